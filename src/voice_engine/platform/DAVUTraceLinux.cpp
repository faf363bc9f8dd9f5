// The platform's columns of a trace line: time of day, thread and the file header's rows.
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/clock/PlatformClock.h"
#include "voice_engine/platform/DAVUTraceImpl.h"

namespace
{
const char kBUILD_INFO[] = "Jun 22 2010 15:57:03 r";
constexpr int kTIME_COLUMN = 22;
constexpr int kTHREAD_COLUMN = 12;
constexpr uint32_t kMAX_SANE_GAP_S = 0x0FFFFFFF;
constexpr uint32_t kMAX_PRINTED_GAP_S = 99999;

// Seconds of the time of day; under a test clock its simulated time, so that lines are the same
// on every run.
uint32_t NowSeconds()
{
    const platform::SClockReading stReading = platform::ReadClock();
    if (stReading.bSimulated)
    {
        return static_cast<uint32_t>(stReading.uMs / 1000u);
    }
    return static_cast<uint32_t>(time(nullptr));
}

// The kernel's thread number: it fits the column's ten digits, as a pthread_t would not.
unsigned long ThreadNumber()
{
    thread_local const unsigned long t_ulTid = static_cast<unsigned long>(syscall(SYS_gettid));
    return t_ulTid;
}

class DAVUTraceLinux : public DAVUTraceImpl
{
public:
    DAVUTraceLinux()
    {
        const uint32_t uNow = NowSeconds();
        m_uPrevApiSeconds.store(uNow, std::memory_order_relaxed);
        m_uPrevSeconds.store(uNow, std::memory_order_relaxed);
    }

protected:
    int AddThreadId(char* szTrace) const override
    {
        snprintf(szTrace, kTHREAD_COLUMN + 1, "%10lu; ", ThreadNumber());
        return kTHREAD_COLUMN;
    }

    int AddTime(char* szTrace, DAVU::TraceLevel level) const override
    {
        const uint32_t uNow = NowSeconds();
        std::atomic<uint32_t>& ruPrev = level == DAVU::kTraceApiCall ? m_uPrevApiSeconds : m_uPrevSeconds;
        uint32_t uGap = uNow - ruPrev.exchange(uNow, std::memory_order_relaxed);
        if (uGap > kMAX_SANE_GAP_S)
        {
            uGap = 0;
        }
        if (uGap > kMAX_PRINTED_GAP_S)
        {
            uGap = kMAX_PRINTED_GAP_S;
        }
        const unsigned uDay = uNow % 86400u;
        snprintf(szTrace, kTIME_COLUMN + 1, "(%2u:%2u:%2u:%3u |%5lu) ", uDay / 3600u, uDay / 60u % 60u, uDay % 60u, 0u,
                 static_cast<unsigned long>(uGap));
        return kTIME_COLUMN;
    }

    int AddBuildInfo(char* szTrace) const override
    {
        return snprintf(szTrace, kLINE_BYTES, "Build info: %s", kBUILD_INFO) + 1;
    }

    int AddDateTimeInfo(char* szTrace) const override
    {
        const time_t tNow = time(nullptr);
        char szDate[64] = {};
        ctime_r(&tNow, szDate);
        szDate[strcspn(szDate, "\n")] = '\0';
        return snprintf(szTrace, kLINE_BYTES, "Local Date: %s", szDate) + 1;
    }

private:
    mutable std::atomic<uint32_t> m_uPrevApiSeconds{0};
    mutable std::atomic<uint32_t> m_uPrevSeconds{0};
};
}  // namespace

DAVUTraceImpl* CreateTracePlatform()
{
    return new DAVUTraceLinux();
}
