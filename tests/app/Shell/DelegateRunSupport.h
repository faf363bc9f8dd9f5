// Test support: a delegate launched inside the test process on the framework's test clock, its
// events served from the test's thread and its orderly stop.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "Framework/Kernel/CTestClock.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "support/WaitUntil.h"

namespace shell_test
{
// Events served until the condition holds, at most a few seconds of real time.
template <typename F>
bool ServeUntil(F&& fn)
{
    return test_support::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return fn();
    });
}

// The orderly stop; its waits (some on this thread) see the test clock moved by another thread.
// The clock runs at twice real time: faster, the engine's stop guard could cut short an
// un-REGISTER that a loaded machine answers in a few hundred milliseconds. The exit code of the
// main loop, 99 when it did not end within 20 s.
inline int StopDelegate(QCoreApplication& rApp, CAppDelegate& rDelegate, CTestClock& rClock)
{
    std::atomic<bool> bStopped(false);
    std::thread ticker([&] {
        while (!bStopped)
        {
            rClock.AdvanceMs(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    CAppDelegate::AskStop();
    const int nExit = rApp.exec();
    rDelegate.Terminate();
    bStopped = true;
    ticker.join();
    return nExit;
}
}  // namespace shell_test
