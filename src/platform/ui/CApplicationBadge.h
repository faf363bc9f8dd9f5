// The application's badge: how many things wait for the user (missed calls and new voicemail
// messages), shown where the desktop shows it (the tray icon). A change is posted as
// ms_pszDID_CHANGE on the default notification centre.
#pragma once

namespace platform
{
namespace ui
{
class CApplicationBadge
{
public:
    static constexpr const char* ms_pszDID_CHANGE = "ApplicationBadgeDidChange";

    static int Get();
    // Main thread; a negative count is 0. Posts the notification when the count changes.
    static void Set(int nCount);
};
}  // namespace ui
}  // namespace platform
