// The desktop's idle timer (screen saver and screen lock): kept from running while a call is up,
// through org.freedesktop.ScreenSaver's Inhibit on the session bus. Calls never block; without a
// session bus nothing happens. Main thread.
#pragma once

namespace platform
{
namespace ui
{
class CIdleTimer
{
public:
    // true: the desktop is asked to inhibit idleness; false: that request is withdrawn.
    static void SetDisabled(bool bDisabled);
    static bool IsDisabled();
    // The inhibition the desktop granted and that is still held (its cookie came back).
    static bool IsInhibited();
};
}  // namespace ui
}  // namespace platform
