// The application's state as the interface knows it: 0 active, 1 inactive (shown, not in front),
// 2 background (hidden, or no window at all is not background: a program without a display
// stays active). A change is posted as ms_pszDID_CHANGE on the default notification centre.
#pragma once

namespace platform
{
namespace ui
{
class CApplicationState
{
public:
    enum EState
    {
        eACTIVE = 0,
        eINACTIVE = 1,
        eBACKGROUND = 2
    };
    static constexpr const char* ms_pszDID_CHANGE = "ApplicationStateDidChange";

    static EState Get();
    // Main thread; posts the notification (with the old state as its object) when it changes.
    static void Set(EState eState);
};
}  // namespace ui
}  // namespace platform
