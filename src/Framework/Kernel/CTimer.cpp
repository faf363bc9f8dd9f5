#include "Framework/Kernel/CTimer.h"

#include <atomic>

#include "base/clock/PlatformClock.h"

CSemaphore CTimer::ms_semWait(0, 1, true);

namespace
{
// Monotonic reading at the first framework start-up; 0 until then.
std::atomic<uint64_t> gs_uOriginMs{0};
}  // namespace

uint64_t CTimer::GetSystemUpTimeMs()
{
    return GetSystemUpTimeMs(nullptr);
}

uint64_t CTimer::GetSystemUpTimeMs(platform::SClockReading* pstReading)
{
    const platform::SClockReading stReading = platform::ReadClock();
    if (pstReading != nullptr)
    {
        *pstReading = stReading;
    }
    if (stReading.bSimulated)
    {
        return stReading.uMs;
    }
    uint64_t uOrigin = gs_uOriginMs.load(std::memory_order_acquire);
    if (uOrigin == 0)
    {
        return 0;
    }
    return stReading.uMs > uOrigin ? stReading.uMs - uOrigin : 0;
}

QvResult InitializeCTimer()
{
    // The monotonic clock counts from boot, so a reading is never 0 and 0 can mean "not set".
    uint64_t uExpected = 0;
    uint64_t uNow = platform::MonotonicNowMs();
    gs_uOriginMs.compare_exchange_strong(uExpected, uNow != 0 ? uNow : 1, std::memory_order_acq_rel);
    return resS_OK;
}

QvResult FinalizeCTimer()
{
    return resS_OK;
}
