// Notices shown by the desktop for the application (an incoming call while the window is not in
// front). Texts are plain: the adapter escapes what the desktop would read as markup.
#pragma once

#include <functional>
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
    // What the user chose on a call notice: "default" (the notice itself), "answer" or "decline".
    using FnCallAction = std::function<void(const std::string& rstrAction)>;
    // A notice of an incoming call, which leads to it: its own click, and "Answer" and "Decline"
    // where the desktop offers buttons. Without those, a plain notice.
    virtual bool PresentCall(const std::string& rstrTitle, const std::string& rstrBody, const std::string& rstrAnswer,
                             const std::string& rstrDecline, FnCallAction fnAction)
    {
        static_cast<void>(rstrAnswer);
        static_cast<void>(rstrDecline);
        static_cast<void>(fnAction);
        return PresentNow(rstrTitle, rstrBody);
    }
};

// Markup-significant characters of a notification body as entities: & < > " '.
std::string EscapeNotificationBody(const std::string& rstrText);
}  // namespace ui
}  // namespace platform
