/*
 * Implements the semaphore in two modes fixed at construction: a count guarded by a mutex and
 * condition, or a host semaphore. Signal and both Wait overloads branch on that mode, and counted
 * waits end in WaitCounted, which loops until it takes a unit, its deadline expires or the host
 * reports an error. WakeWaiters is the callback through which the framework clock makes blocked
 * waits test their deadlines again.
 */
#include "Framework/Kernel/CSemaphore.h"

#include <errno.h>
#include <sched.h>

#include "Framework/Basic/QvAssert.h"
#include "base/clock/PlatformClock.h"

CSemaphore::CSemaphore(unsigned uInitialCount, unsigned uMaximumCount, bool bAllowTimedWait)
    : m_uCount(uInitialCount),
      m_uMaximum(uMaximumCount),
      m_bAllowTimedWait(bAllowTimedWait),
      m_bCountedMode(bAllowTimedWait || uMaximumCount == 1)
{
    // With (0, 1, false) the maximum of 1 selects counting; with (0, 5, false) the host semaphore
    // is used and the 5 is never consulted.
    if (m_bCountedMode)
    {
        pthread_mutex_init(&m_mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Timed waits must not move when the wall clock is set.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&m_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    else
    {
        m_hostSemaphore.Create(uInitialCount);
    }
}

CSemaphore::~CSemaphore()
{
    if (m_bCountedMode)
    {
        pthread_cond_destroy(&m_cond);
        pthread_mutex_destroy(&m_mutex);
    }
    else
    {
        m_hostSemaphore.Destroy();
    }
}

void CSemaphore::Signal(bool bYield) const
{
    if (m_bCountedMode)
    {
        pthread_mutex_lock(&m_mutex);
        if (m_uCount < m_uMaximum)
        {
            ++m_uCount;
        }
        pthread_cond_signal(&m_cond);
        pthread_mutex_unlock(&m_mutex);
    }
    else
    {
        m_hostSemaphore.Signal();
    }
    if (bYield)
    {
        sched_yield();
    }
}

bool CSemaphore::Wait() const
{
    return Wait(uINFINITE_WAIT_MS);
}

bool CSemaphore::Wait(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom) const
{
    if (!m_bCountedMode)
    {
        if (uTimeoutMs == uINFINITE_WAIT_MS)
        {
            return m_hostSemaphore.Wait();
        }
        if (uTimeoutMs == 0)
        {
            return m_hostSemaphore.TryWait();
        }
        // Always fails here: allowing timed waits would have selected counted mode.
        QvAssert(m_bAllowTimedWait == true);
        return false;
    }
    if (uTimeoutMs != 0 && uTimeoutMs != uINFINITE_WAIT_MS && !m_bAllowTimedWait)
    {
        QvAssert(m_bAllowTimedWait == true);
        return false;
    }
    return WaitCounted(uTimeoutMs, pstFrom);
}

void CSemaphore::WakeWaiters(void* pOpaque)
{
    const CSemaphore* pThis = static_cast<const CSemaphore*>(pOpaque);
    // Taking the mutex orders the wake after the waiter's deadline test.
    pthread_mutex_lock(&pThis->m_mutex);
    // Broadcast, because the waiters may have different deadlines and each must test its own.
    pthread_cond_broadcast(&pThis->m_cond);
    pthread_mutex_unlock(&pThis->m_mutex);
}

bool CSemaphore::WaitCounted(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom) const
{
    // Registered before the mutex is taken: the clock wakes us under that mutex.
    platform::CClockDeadline deadline(uTimeoutMs, &CSemaphore::WakeWaiters, const_cast<CSemaphore*>(this), pstFrom);
    bool bTaken = false;
    pthread_mutex_lock(&m_mutex);
    for (;;)
    {
        // Tested before the deadline, so a unit that arrives just as time runs out is still taken.
        if (m_uCount > 0)
        {
            --m_uCount;
            bTaken = true;
            break;
        }
        if (uTimeoutMs != uINFINITE_WAIT_MS && deadline.Expired())
        {
            break;
        }
        int nRes;
        if (uTimeoutMs == uINFINITE_WAIT_MS || deadline.IsSimulated())
        {
            // A simulated deadline means nothing to the host's timed wait, so this blocks until
            // Signal or WakeWaiters wakes it.
            nRes = pthread_cond_wait(&m_cond, &m_mutex);
        }
        else
        {
            struct timespec tsDeadline = deadline.MonotonicDeadline();
            nRes = pthread_cond_timedwait(&m_cond, &m_mutex, &tsDeadline);
        }
        // A timeout does not leave the loop directly: the next pass looks for a unit once more,
        // then lets the deadline decide.
        if (nRes != 0 && nRes != ETIMEDOUT)
        {
            break;
        }
    }
    pthread_mutex_unlock(&m_mutex);
    return bTaken;
}
