// The tray icon, where the desktop has one: a StatusNotifierItem on the session bus, registered
// with org.kde.StatusNotifierWatcher (again whenever a watcher appears). It carries the
// application's badge (the count drawn on the icon and told in its tool tip, status
// "NeedsAttention" while the count is above 0), shows the window when activated and has a menu
// (show the window, quit). Every call
// to the bus is asynchronous: without a bus or without a watcher a trace line says so and
// nothing waits.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QImage;
class QWindow;

namespace platform
{
namespace ui
{
class CStatusNotifierItem
{
public:
    static constexpr const char* ms_pszPATH = "/StatusNotifierItem";

    // The icon is the application's; the window is shown and raised on activation (it may go
    // away before the item); the menu's Quit runs fnQuit.
    CStatusNotifierItem(const QImage& rIcon, QWindow* pWindow, std::function<void()> fnQuit = nullptr);
    ~CStatusNotifierItem();
    CStatusNotifierItem(const CStatusNotifierItem&) = delete;
    CStatusNotifierItem& operator=(const CStatusNotifierItem&) = delete;

    // A watcher has taken the item.
    bool IsRegistered() const;
    // And the watcher says a tray shows its items.
    bool IsShown() const;
    // "org.kde.StatusNotifierItem-<pid>-<n>"; empty without a session bus.
    std::string ServiceName() const;

    // Shows the window (restored when minimized), raises it and asks for the focus.
    static void BringUp(QWindow& rWindow);

    struct SPrivate;

private:
    std::unique_ptr<SPrivate> m_p;
};
}  // namespace ui
}  // namespace platform
