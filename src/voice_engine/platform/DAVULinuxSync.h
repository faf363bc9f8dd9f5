// Inside the platform layer: the POSIX objects behind the lock interfaces, and the clock-aware
// wait that every timed wait of the engine goes through.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "base/clock/PlatformClock.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

class DAVULinuxCriticalSection : public DAVUCriticalSection
{
public:
    DAVULinuxCriticalSection();
    ~DAVULinuxCriticalSection() override;

    void Enter(DAVU::TraceLevel level, const char* szFormat, ...) override;
    void Leave(DAVU::TraceLevel level, const char* szFormat, ...) override;

    pthread_mutex_t& NativeMutex() { return m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

namespace davu_sync
{
// Waits of this length have no limit.
constexpr unsigned long kINFINITE_MS = 0xFFFFFFFFul;

// The clock's timeout for a wait given in the engine's milliseconds.
inline uint64_t ClockTimeout(unsigned long ulMs)
{
    return ulMs == kINFINITE_MS ? UINT64_MAX : static_cast<uint64_t>(ulMs);
}

// A condition on CLOCK_MONOTONIC, so that setting the time of day moves no deadline.
void InitMonotonicCondition(pthread_cond_t& rCond);

// What the clock wakes when a simulated deadline is reached: the waiter's mutex and condition.
struct SWakeTarget
{
    pthread_mutex_t* pMutex;
    pthread_cond_t* pCond;
};
void WakeTarget(void* pOpaque);

enum EWaitOutcome
{
    eWAIT_WOKEN,
    eWAIT_TIMED_OUT,
    eWAIT_FAILED,
};

// One wait on rCond with rMutex held, ending no later than the deadline (which must have been
// built with WakeTarget on the same mutex and condition). A wake-up without cause is reported
// as eWAIT_WOKEN: callers test their own state.
EWaitOutcome WaitOnce(pthread_cond_t& rCond, pthread_mutex_t& rMutex, const platform::CClockDeadline& rDeadline);
}  // namespace davu_sync
