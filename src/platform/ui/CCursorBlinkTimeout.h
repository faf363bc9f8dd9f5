// The text cursor blinks while the user works and stops after a while without a key or a click,
// staying lit, as desktops do (GTK's cursor-blink-timeout): an idle window then draws nothing.
// Main thread; the wait runs on the interface's run loop.
#pragma once

#include <QObject>

namespace platform
{
namespace ui
{
class CCursorBlinkTimeout : public QObject
{
public:
    static constexpr double dTIMEOUT_S = 10.0;

    // Watches the application's input from now on; the blink goes back to the flash time the
    // platform gave when the object goes.
    CCursorBlinkTimeout();
    ~CCursorBlinkTimeout() override;
    CCursorBlinkTimeout(const CCursorBlinkTimeout&) = delete;
    CCursorBlinkTimeout& operator=(const CCursorBlinkTimeout&) = delete;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    static void StopBlinking(void* pTarget, void* pObject);
    void Blink(bool bBlink);
    void Restart();

    int m_nFlashMs = 0;
    bool m_bBlinking = true;
};
}  // namespace ui
}  // namespace platform
