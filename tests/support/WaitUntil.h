// Test support: polls a condition until it holds or the seconds run out.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace test_support
{
// The default allows a machine three times slower than a developer's, under a sanitizer with its
// other cores busy: it decides only how long a failing run waits.
template <typename F>
bool WaitUntil(F&& fnCondition, int nSeconds = 30)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fnCondition())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Joins a thread blocked in a wait on the test clock once it set rbDone. A wait still blocked
// after a few seconds of real time has missed its instant: it is let go by moving the clock far,
// so that the test fails rather than hangs. True when the wait ended by itself.
template <typename TClock>
bool JoinOrLetGo(TClock& rClock, std::thread& rWaiter, const std::atomic<bool>& rbDone)
{
    const bool bEnded = WaitUntil([&] { return rbDone.load(); }, 5);
    if (!bEnded)
    {
        rClock.AdvanceMs(24ull * 3600 * 1000);
    }
    rWaiter.join();
    return bEnded;
}
}  // namespace test_support
