// The text cursor's blink stops after ten seconds without input and comes back with a key or a
// click, on the framework's test clock.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>
#include <memory>

#include "Framework/Kernel/CTestClock.h"
#include "UiTestSupport.h"
#include "platform/ui/CCursorBlinkTimeout.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CCursorBlinkTimeout;
using platform::ui::CRunLoop;

namespace
{
void Advance(CTestClock& rClock, uint64_t uMs)
{
    for (uint64_t u = 0; u < uMs; u += 10)
    {
        rClock.AdvanceMs(10);
        CRunLoop::Main().RunDue();
    }
}
}  // namespace

TEST(CCursorBlinkTimeout, TheBlinkStopsAfterTenQuietSecondsAndInputBringsItBack)
{
    ui_test::App();
    CTestClock clock(100000);
    QStyleHints* pHints = QGuiApplication::styleHints();
    pHints->setCursorFlashTime(1000);
    QWindow window;
    {
        CCursorBlinkTimeout timeout;
        Advance(clock, 9990);
        EXPECT_EQ(1000, pHints->cursorFlashTime());
        Advance(clock, 10);
        EXPECT_EQ(0, pHints->cursorFlashTime());

        QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QCoreApplication::sendEvent(&window, &key);
        EXPECT_EQ(1000, pHints->cursorFlashTime());
        // The wait starts again from the key.
        Advance(clock, 9990);
        EXPECT_EQ(1000, pHints->cursorFlashTime());
        Advance(clock, 10);
        EXPECT_EQ(0, pHints->cursorFlashTime());

        QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &click);
        EXPECT_EQ(1000, pHints->cursorFlashTime());
        Advance(clock, 5000);
    }
    // Gone: the platform's flash time again, and nothing left to run.
    EXPECT_EQ(1000, pHints->cursorFlashTime());
    Advance(clock, 10000);
    EXPECT_EQ(1000, pHints->cursorFlashTime());
}
