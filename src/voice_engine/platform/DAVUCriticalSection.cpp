/*
 * Implements the engine's lock as a recursive pthread mutex, along with the wait helpers shared by
 * events and condition variables. A waiter calls WaitOnce with its mutex held and repeats it until
 * its own condition is met; a deadline on the simulated clock ends through WakeTarget instead of a
 * timed wait.
 */
#include "voice_engine/platform/DAVUCriticalSection.h"

#include <errno.h>

#include "voice_engine/platform/DAVULinuxSync.h"

DAVUCriticalSection* DAVUCriticalSection::CreateCriticalSection()
{
    return new DAVULinuxCriticalSection();
}

DAVULinuxCriticalSection::DAVULinuxCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

DAVULinuxCriticalSection::~DAVULinuxCriticalSection()
{
    pthread_mutex_destroy(&m_mutex);
}

void DAVULinuxCriticalSection::Enter(DAVU::TraceLevel, const char*, ...)
{
    pthread_mutex_lock(&m_mutex);
}

void DAVULinuxCriticalSection::Leave(DAVU::TraceLevel, const char*, ...)
{
    pthread_mutex_unlock(&m_mutex);
}

namespace davu_sync
{
void InitMonotonicCondition(pthread_cond_t& rCond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits are given a monotonic deadline, so the condition must count on the same clock;
    // setting the wall clock then cannot stretch or cut a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&rCond, &attr);
    pthread_condattr_destroy(&attr);
}

void WakeTarget(void* pOpaque)
{
    SWakeTarget* pTarget = static_cast<SWakeTarget*>(pOpaque);
    // Under the waiter's mutex, so that the wake cannot slip between its test and its wait.
    pthread_mutex_lock(pTarget->pMutex);
    // Broadcast, because several threads may sleep on this condition and a single signal could
    // wake one whose deadline has not come.
    pthread_cond_broadcast(pTarget->pCond);
    pthread_mutex_unlock(pTarget->pMutex);
}

EWaitOutcome WaitOnce(pthread_cond_t& rCond, pthread_mutex_t& rMutex, const platform::CClockDeadline& rDeadline)
{
    // Tested with the mutex held: a simulated deadline reached before the wait has already sent
    // its wake, and sleeping now would miss it.
    if (rDeadline.Expired())
    {
        return eWAIT_TIMED_OUT;
    }
    int nRes;
    if (rDeadline.RemainingMs() == UINT64_MAX || rDeadline.IsSimulated())
    {
        nRes = pthread_cond_wait(&rCond, &rMutex);
    }
    else
    {
        const struct timespec tsDeadline = rDeadline.MonotonicDeadline();
        nRes = pthread_cond_timedwait(&rCond, &rMutex, &tsDeadline);
    }
    if (nRes == ETIMEDOUT)
    {
        return eWAIT_TIMED_OUT;
    }
    // Woken includes wake-ups without cause, so the caller must test its own state again.
    return nRes == 0 ? eWAIT_WOKEN : eWAIT_FAILED;
}
}  // namespace davu_sync
