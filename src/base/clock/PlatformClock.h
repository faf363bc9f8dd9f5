#ifndef PLATFORM_CLOCK_PLATFORMCLOCK_H
#define PLATFORM_CLOCK_PLATFORMCLOCK_H

// The one clock behind the framework's up-time and every timed wait.
//
// Normally it is the host's monotonic clock (CLOCK_MONOTONIC): it never goes back when the
// wall clock is set. A test may install a simulated clock instead (see InstallTestClock);
// then NowMs() returns the simulated value and every timed wait made through
// CClockDeadline ends when the simulated time reaches its deadline, not before, however
// much real time passes. That lets timers, retransmissions and expiries be tested without
// sleeping. Production code never installs the simulated clock.
//
// How a timed wait cooperates with the clock (semaphores do this; a select-based poller
// must do the same):
//
//   CClockDeadline deadline(timeoutMs, &WakeMe, this);   // before taking the waiter's lock
//   lock(waiter's mutex);
//   while (!condition) {
//       if (deadline.Expired()) break;
//       if (deadline.IsSimulated()) wait without time limit;     // WakeMe interrupts it
//       else wait until deadline.MonotonicDeadline();            // absolute CLOCK_MONOTONIC
//   }
//   unlock(waiter's mutex);
//   // ~CClockDeadline unregisters; it waits for a WakeMe call still running.
//
// WakeMe(opaque) is called from the thread that advances the simulated clock, without any
// clock lock held: it must lock the waiter's own mutex (so that it cannot slip between the
// waiter's Expired() test and its wait) and wake the waiter, or write to a wake-up socket.
// Deadlines are fixed when the CClockDeadline is constructed, so a test that has seen the
// waiter registered (WaitForTestClockWaiters) can advance the clock without a race.

#include <stdint.h>
#include <time.h>

namespace platform
{

// Milliseconds of CLOCK_MONOTONIC (arbitrary origin, never goes back).
uint64_t MonotonicNowMs();

// The clock of timed waits: the simulated time when a test clock is installed, else MonotonicNowMs().
uint64_t ClockNowMs();

// One reading of that clock, with the clock it was taken on.
struct SClockReading
{
    uint64_t uMs;
    bool bSimulated;
};
SClockReading ReadClock();

// A deadline registered with the clock for the duration of one timed wait.
class CClockDeadline
{
public:
    // uTimeoutMs of UINT64_MAX never expires. pfnWake may be null for a wait that only polls
    // Expired() (it is then never woken early). A timeout of 0 never registers.
    // pstFrom counts the timeout from that earlier reading rather than from now, so that a
    // loop which read the clock, worked, then waits ends at the instant it computed, however
    // far the clock moved meanwhile. A reading taken on the other clock (a test clock was
    // installed or removed since) is ignored.
    CClockDeadline(uint64_t uTimeoutMs, void (*pfnWake)(void*), void* pOpaque, const SClockReading* pstFrom = nullptr);
    ~CClockDeadline();

    CClockDeadline(const CClockDeadline&) = delete;
    CClockDeadline& operator=(const CClockDeadline&) = delete;

    // True while the simulated clock measures this wait; a wait that began on the simulated
    // clock moves to the real clock, with the simulated time it still had, when the test
    // clock is removed.
    bool IsSimulated() const;
    bool Expired() const;
    // Milliseconds left on the clock that measures this wait (UINT64_MAX: never expires).
    uint64_t RemainingMs() const;
    // Absolute CLOCK_MONOTONIC time at which a real wait ends (far future when it never does).
    struct timespec MonotonicDeadline() const;

private:
    friend struct SClockState;

    struct SWaiter
    {
        SWaiter* pNext;
        SWaiter* pPrev;
        uint64_t uDeadlineMs;  // on the simulated clock
        void (*pfnWake)(void*);
        void* pOpaque;
        unsigned uPins;  // wake calls still running
        bool bRegistered;
        bool bMovedToReal;         // the test clock was removed during the wait
        uint64_t uRealDeadlineMs;  // set when moved
    };

    bool m_bNever;
    uint64_t m_uRealDeadlineMs;
    mutable SWaiter m_waiter;
};

// --- Test clock control (tests only) ---

// Installs the simulated clock at uStartMs; false when one is installed already.
bool InstallTestClock(uint64_t uStartMs);
// Removes it; waits still running on it continue on the real clock with the time they had left.
void UninstallTestClock();
bool IsTestClockInstalled();
// Moves the simulated time forward (never back: a value below the current one is ignored
// and false returned) and wakes every registered waiter whose deadline is reached.
bool SetTestClockMs(uint64_t uMs);
void AdvanceTestClockMs(uint64_t uDeltaMs);
// Number of waits currently registered on the simulated clock.
unsigned GetTestClockWaiterCount();
// Blocks (bounded by uRealTimeoutMs of real time) until at least uCount waits are
// registered; true when they are.
bool WaitForTestClockWaiters(unsigned uCount, uint64_t uRealTimeoutMs);
// Earliest deadline not yet reached among the registered waits; false when there is none.
bool GetTestClockNextDeadlineMs(uint64_t& ruDeadlineMs);
// The servicing threads tell the installed clock each timer they arm and each they drop, by its
// due time; nothing is kept while no clock is installed.
void NoteTestClockTimer(uint64_t uDueMs, bool bArmed);
// Blocks (bounded by uRealTimeoutMs of real time) until a timer due at uDueMs is armed.
bool WaitForTestClockTimer(uint64_t uDueMs, uint64_t uRealTimeoutMs);

}  // namespace platform

#endif
