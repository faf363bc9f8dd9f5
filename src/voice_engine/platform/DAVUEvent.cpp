#include "voice_engine/platform/DAVUEvent.h"

#include <atomic>
#include <memory>

#include "voice_engine/platform/DAVULinuxSync.h"
#include "voice_engine/platform/DAVUThread.h"

namespace
{
enum EEventState
{
    eSTATE_SET = 1,
    eSTATE_RESET = 2,
};

class DAVULinuxEvent : public DAVUEvent
{
public:
    DAVULinuxEvent() = default;
    ~DAVULinuxEvent() override;

    bool Construct();

    bool Set() override;
    bool Reset() override;
    int Wait(unsigned long ulMaxTimeMs) override;
    bool StartTimer(bool bPeriodic, unsigned long ulTimeMs) override;
    bool StopTimer() override;

private:
    static bool TimerRun(void* pObj);
    bool TimerPass();
    // Waits until the event is set or the clock reaches uTimeoutMs counted from pstFrom.
    int WaitFor(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom);

    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
    bool m_bCondMade = false;
    bool m_bMutexMade = false;
    std::unique_ptr<DAVUThread> m_pTimerThread;
    std::unique_ptr<DAVULinuxEvent> m_pTimerEvent;
    // Timer grid on the clock of waits: expiries at base + k * period.
    bool m_bTimerBaseSet = false;
    uint64_t m_uTimerBaseMs = 0;
    unsigned long m_ulPeriodMs = 0;
    uint64_t m_uExpiries = 0;
    int m_nState = eSTATE_RESET;
    // Counts Set calls, so that a waiter tells a Set from a wake-up without cause. Written under
    // the mutex; read before it too, so that a Set between a Wait's call and its lock frees it.
    std::atomic<unsigned> m_uSets{0};
};

bool DAVULinuxEvent::Construct()
{
    m_bMutexMade = pthread_mutex_init(&m_mutex, nullptr) == 0;
    if (m_bMutexMade)
    {
        davu_sync::InitMonotonicCondition(m_cond);
        m_bCondMade = true;
    }
    return m_bMutexMade && m_bCondMade;
}

DAVULinuxEvent::~DAVULinuxEvent()
{
    StopTimer();
    if (m_bCondMade)
    {
        pthread_cond_destroy(&m_cond);
    }
    if (m_bMutexMade)
    {
        pthread_mutex_destroy(&m_mutex);
    }
}

bool DAVULinuxEvent::Set()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
    {
        return false;
    }
    m_nState = eSTATE_SET;
    m_uSets.fetch_add(1, std::memory_order_release);
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool DAVULinuxEvent::Reset()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
    {
        return false;
    }
    m_nState = eSTATE_RESET;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

int DAVULinuxEvent::Wait(unsigned long ulMaxTimeMs)
{
    return WaitFor(davu_sync::ClockTimeout(ulMaxTimeMs), nullptr);
}

int DAVULinuxEvent::WaitFor(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom)
{
    // A Set made after this call began frees it, even one that another waiter consumed before this
    // waiter took the mutex.
    const unsigned uSetsBefore = m_uSets.load(std::memory_order_acquire);
    davu_sync::SWakeTarget target = {&m_mutex, &m_cond};
    // Registered before the mutex is taken: the clock wakes us under that mutex.
    const platform::CClockDeadline deadline(uTimeoutMs, &davu_sync::WakeTarget, &target, pstFrom);
    if (pthread_mutex_lock(&m_mutex) != 0)
    {
        return kEventError;
    }
    int nResult = kEventSignaled;
    if (m_nState != eSTATE_SET && m_uSets.load(std::memory_order_relaxed) == uSetsBefore)
    {
        for (;;)
        {
            const davu_sync::EWaitOutcome eOutcome = davu_sync::WaitOnce(m_cond, m_mutex, deadline);
            if (m_uSets != uSetsBefore)
            {
                break;
            }
            if (eOutcome == davu_sync::eWAIT_TIMED_OUT)
            {
                nResult = kEventTimeout;
                break;
            }
            if (eOutcome == davu_sync::eWAIT_FAILED)
            {
                nResult = kEventError;
                break;
            }
        }
    }
    m_nState = eSTATE_RESET;
    pthread_mutex_unlock(&m_mutex);
    return nResult;
}

bool DAVULinuxEvent::StartTimer(bool, unsigned long ulTimeMs)
{
    if (m_pTimerThread)
    {
        return false;
    }
    m_pTimerEvent.reset(static_cast<DAVULinuxEvent*>(CreateDavuEvent()));
    m_pTimerThread.reset(DAVUThread::CreateThread(&DAVULinuxEvent::TimerRun, this, kRealtimePriority,
                                                  "DAVU_timer_thread", "ve-event-timer"));
    if (!m_pTimerEvent || !m_pTimerThread)
    {
        m_pTimerThread.reset();
        m_pTimerEvent.reset();
        return false;
    }
    m_ulPeriodMs = ulTimeMs;
    unsigned int uThreadId = 0;
    return m_pTimerThread->Start(uThreadId);
}

bool DAVULinuxEvent::TimerRun(void* pObj)
{
    return static_cast<DAVULinuxEvent*>(pObj)->TimerPass();
}

bool DAVULinuxEvent::TimerPass()
{
    const platform::SClockReading stNow = platform::ReadClock();
    if (!m_bTimerBaseSet)
    {
        m_uTimerBaseMs = stNow.uMs + m_ulPeriodMs;
        m_bTimerBaseSet = true;
    }
    ++m_uExpiries;
    const uint64_t uDue = m_uTimerBaseMs + static_cast<uint64_t>(m_ulPeriodMs) * m_uExpiries;
    const uint64_t uTimeout = uDue > stNow.uMs ? uDue - stNow.uMs : 0;
    // A set timer event means StopTimer: the pass ends the thread.
    if (m_pTimerEvent->WaitFor(uTimeout, &stNow) != kEventTimeout)
    {
        return false;
    }
    Set();
    return true;
}

bool DAVULinuxEvent::StopTimer()
{
    if (m_pTimerEvent)
    {
        m_pTimerEvent->Set();
    }
    if (m_pTimerThread)
    {
        if (!m_pTimerThread->Stop())
        {
            return false;
        }
        m_pTimerThread.reset();
    }
    m_pTimerEvent.reset();
    m_bTimerBaseSet = false;
    m_uTimerBaseMs = 0;
    m_uExpiries = 0;
    return true;
}
}  // namespace

DAVUEvent* DAVUEvent::CreateDavuEvent()
{
    std::unique_ptr<DAVULinuxEvent> pEvent(new DAVULinuxEvent());
    if (!pEvent->Construct())
    {
        return nullptr;
    }
    return pEvent.release();
}
