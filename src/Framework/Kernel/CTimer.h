#ifndef FRAMEWORK_KERNEL_CTIMER_H
#define FRAMEWORK_KERNEL_CTIMER_H

// The framework's up-time clock: milliseconds since the framework first started (0 before),
// the time base of every timer, retransmission and expiry. It runs on the host's monotonic
// clock, so setting the wall clock never moves it, and it never goes back: later start-ups of
// the framework in the same process keep the first origin.
//
// Tests replace it with a simulated clock through CTestClock (Framework/Kernel/CTestClock.h).

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Kernel/CSemaphore.h"

namespace platform
{
struct SClockReading;
}

class CTimer
{
public:
    // Milliseconds of up-time; the simulated value while a test clock is installed.
    static uint64_t GetSystemUpTimeMs();
    // The same, with the clock reading it was made from, for a wait measured from this instant.
    static uint64_t GetSystemUpTimeMs(platform::SClockReading* pstReading);

    // A semaphore that nothing signals: a timed wait on it is a sleep on the framework clock.
    static CSemaphore ms_semWait;

    CTimer() = delete;
};

QvResult InitializeCTimer();
QvResult FinalizeCTimer();

#endif
