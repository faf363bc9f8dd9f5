#ifndef FRAMEWORK_KERNEL_CTESTCLOCK_H
#define FRAMEWORK_KERNEL_CTESTCLOCK_H

// Simulated up-time for tests: while a CTestClock exists, CTimer::GetSystemUpTimeMs() returns
// its value and every timed wait of the framework (CSemaphore::Wait(ms), CTimer::ms_semWait,
// and through them the servicing threads' timer waits) ends only when this clock reaches the
// wait's deadline. Nothing moves the clock but the test, so timer, retransmission and expiry
// behaviour is tested without sleeping and without races against real time.
//
// Typical use:
//
//   CTestClock clock(1000);                 // up-time is now 1000 ms
//   servicingThread->StartTimer(mgr, 500);  // due at 1500
//   ASSERT_TRUE(clock.WaitForWaiters(1));   // the loop is now blocked on its deadline
//   clock.AdvanceMs(499);                   // nothing fires
//   clock.AdvanceMs(1);                     // the loop wakes and fires the timer
//
// Rules:
// - Install before the code under test starts waiting; a wait that began on the real clock
//   stays on it. Only one CTestClock exists at a time (a second one is not installed:
//   IsInstalled() tells).
// - The clock never goes back: SetMs below the current value is refused.
// - A wait's deadline is fixed when the wait begins. WaitForWaiters(n) returns once n waits are
//   blocked on deadlines not yet reached, so advancing after it cannot race with them.
// - Waits without a time limit (CSemaphore::Wait()) and zero-length waits are not counted.
// - WaitForTimerDue(GetMs() + 5000) returns once some servicing thread armed a 5 s timer now:
//   one wait per thread covers its earliest timer only, this sees every timer.
// - Destroying the clock moves waits still running on it to the real clock with the simulated
//   time they had left; the up-time then reads the real up-time again.
// - Waits that do not go through CSemaphore (a poller's select) join the simulated clock with
//   platform::CClockDeadline (base/clock/PlatformClock.h).

#include <stdint.h>

class CTestClock
{
public:
    explicit CTestClock(uint64_t uStartMs = 0);
    ~CTestClock();

    CTestClock(const CTestClock&) = delete;
    CTestClock& operator=(const CTestClock&) = delete;

    bool IsInstalled() const { return m_bInstalled; }

    uint64_t GetMs() const;
    // Both wake the waits whose deadlines are reached. SetMs returns false (and changes
    // nothing) for a value below the current one.
    void AdvanceMs(uint64_t uDeltaMs);
    bool SetMs(uint64_t uMs);
    // Moves the clock to the earliest pending deadline; false when no wait is pending.
    bool AdvanceToNextDeadline();

    // Waits blocked on deadlines not yet reached.
    unsigned GetWaiterCount() const;
    // Blocks for at most uRealTimeoutMs of real time until at least uCount waits are blocked.
    bool WaitForWaiters(unsigned uCount, uint64_t uRealTimeoutMs = 10000) const;
    // Blocks for at most uRealTimeoutMs of real time until a servicing thread has a timer armed
    // that is due at uDueMs. Work handed to another thread (a posted call, a received
    // response) arms its timer there: advancing after this cannot race with it.
    bool WaitForTimerDue(uint64_t uDueMs, uint64_t uRealTimeoutMs = 10000) const;

private:
    bool m_bInstalled;
};

#endif
