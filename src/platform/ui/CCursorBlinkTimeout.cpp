/*
 * Stops the text cursor's blinking after a time without input and starts it again on the next key,
 * mouse press, touch or input-method event. It watches the whole application through an event
 * filter and changes Qt's global flash time.
 */
#include "platform/ui/CCursorBlinkTimeout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

#include "platform/ui/CRunLoop.h"

namespace platform
{
namespace ui
{
// The flash time is saved before Blink can set it to 0, as it is the value restored later.
CCursorBlinkTimeout::CCursorBlinkTimeout() : m_nFlashMs(QGuiApplication::styleHints()->cursorFlashTime())
{
    Restart();
    qApp->installEventFilter(this);
}

CCursorBlinkTimeout::~CCursorBlinkTimeout()
{
    qApp->removeEventFilter(this);
    // The queued call holds a raw pointer to this object, so it is cancelled before the object
    // goes.
    CRunLoop::Main().CancelPerforms(&StopBlinking, this, nullptr);
    Blink(true);
}

bool CCursorBlinkTimeout::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::InputMethod:
        Blink(true);
        Restart();
        break;
    default: break;
    }
    return QObject::eventFilter(pWatched, pEvent);
}

void CCursorBlinkTimeout::StopBlinking(void* pTarget, void*)
{
    static_cast<CCursorBlinkTimeout*>(pTarget)->Blink(false);
}

void CCursorBlinkTimeout::Restart()
{
    // Cancelling first makes the timeout count from the latest input.
    CRunLoop::Main().CancelPerforms(&StopBlinking, this, nullptr);
    CRunLoop::Main().PerformAfterDelay(&StopBlinking, this, nullptr, dTIMEOUT_S);
}

void CCursorBlinkTimeout::Blink(bool bBlink)
{
    if (bBlink == m_bBlinking)
    {
        return;
    }
    m_bBlinking = bBlink;
    // A flash time of 0 shows the cursor lit without blinking.
    QGuiApplication::styleHints()->setCursorFlashTime(bBlink ? m_nFlashMs : 0);
}
}  // namespace ui
}  // namespace platform
