/*
 * Forwards a test's clock control to the platform clock functions. The simulated time lives there,
 * not in the object, which keeps only whether its own installation succeeded.
 */
#include "Framework/Kernel/CTestClock.h"

#include "base/clock/PlatformClock.h"

CTestClock::CTestClock(uint64_t uStartMs) : m_bInstalled(platform::InstallTestClock(uStartMs))
{
}

CTestClock::~CTestClock()
{
    // A clock that was not installed must not remove the one that is.
    if (m_bInstalled)
    {
        platform::UninstallTestClock();
    }
}

uint64_t CTestClock::GetMs() const
{
    return platform::ClockNowMs();
}

void CTestClock::AdvanceMs(uint64_t uDeltaMs)
{
    platform::AdvanceTestClockMs(uDeltaMs);
}

bool CTestClock::SetMs(uint64_t uMs)
{
    return platform::SetTestClockMs(uMs);
}

bool CTestClock::AdvanceToNextDeadline()
{
    uint64_t uDeadline = 0;
    // Without a pending deadline the && stops before the initial 0 could be set as the time.
    return platform::GetTestClockNextDeadlineMs(uDeadline) && platform::SetTestClockMs(uDeadline);
}

unsigned CTestClock::GetWaiterCount() const
{
    return platform::GetTestClockWaiterCount();
}

bool CTestClock::WaitForWaiters(unsigned uCount, uint64_t uRealTimeoutMs) const
{
    return platform::WaitForTestClockWaiters(uCount, uRealTimeoutMs);
}

bool CTestClock::WaitForTimerDue(uint64_t uDueMs, uint64_t uRealTimeoutMs) const
{
    return platform::WaitForTestClockTimer(uDueMs, uRealTimeoutMs);
}
