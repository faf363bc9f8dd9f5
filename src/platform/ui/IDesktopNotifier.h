// Notices shown by the desktop for the application (an incoming call while the window is not in
// front). Texts are plain: the adapter escapes what the desktop would read as markup.
#pragma once

#include <string>

namespace platform
{
namespace ui
{
class IDesktopNotifier
{
public:
    virtual ~IDesktopNotifier() = default;
    // Shows a notice now; false when there is nothing to show it with (no bus, no server).
    virtual bool PresentNow(const std::string& rstrTitle, const std::string& rstrBody) = 0;
    // Closes every notice this adapter showed.
    virtual void CancelAll() = 0;
};

// Markup-significant characters of a notification body as entities: & < > " '.
std::string EscapeNotificationBody(const std::string& rstrText);
}  // namespace ui
}  // namespace platform
