#include "voice_engine/platform/DAVUConditionVariable.h"

#include <atomic>
#include <optional>

#include "voice_engine/platform/DAVULinuxSync.h"

namespace
{
class DAVUConditionVariableLinux : public DAVUConditionVariable
{
public:
    DAVUConditionVariableLinux() { davu_sync::InitMonotonicCondition(m_cond); }
    ~DAVUConditionVariableLinux() override { pthread_cond_destroy(&m_cond); }

    void SleepCS(DAVUCriticalSection& rCritSect) override { pthread_cond_wait(&m_cond, &Native(rCritSect)); }

    bool SleepCS(DAVUCriticalSection& rCritSect, unsigned long ulMaxTimeMs) override
    {
        pthread_mutex_t& rMutex = Native(rCritSect);
        davu_sync::SWakeTarget target = {&rMutex, &m_cond};
        // The simulated clock wakes every sleeper of this condition when one deadline is reached;
        // the wake count tells a real wake-up from the clock's.
        std::optional<platform::CClockDeadline> deadline;
        deadline.emplace(davu_sync::ClockTimeout(ulMaxTimeMs), &davu_sync::WakeTarget, &target);
        const unsigned uWakesBefore = m_uWakes.load(std::memory_order_acquire);
        bool bWoken = true;
        for (;;)
        {
            const davu_sync::EWaitOutcome eOutcome = davu_sync::WaitOnce(m_cond, rMutex, *deadline);
            if (eOutcome == davu_sync::eWAIT_TIMED_OUT)
            {
                bWoken = false;
                break;
            }
            if (eOutcome == davu_sync::eWAIT_FAILED || !deadline->IsSimulated() ||
                m_uWakes.load(std::memory_order_acquire) != uWakesBefore)
            {
                break;
            }
        }
        // The deadline's end waits for a clock wake still running on it, and that wake takes this
        // mutex: it ends with the mutex let go, as during the wait itself.
        pthread_mutex_unlock(&rMutex);
        deadline.reset();
        pthread_mutex_lock(&rMutex);
        return bWoken;
    }

    void Wake() override
    {
        m_uWakes.fetch_add(1, std::memory_order_acq_rel);
        pthread_cond_signal(&m_cond);
    }

    void WakeAll() override
    {
        m_uWakes.fetch_add(1, std::memory_order_acq_rel);
        pthread_cond_broadcast(&m_cond);
    }

private:
    static pthread_mutex_t& Native(DAVUCriticalSection& rCritSect)
    {
        return static_cast<DAVULinuxCriticalSection&>(rCritSect).NativeMutex();
    }

    pthread_cond_t m_cond;
    std::atomic<unsigned> m_uWakes{0};
};
}  // namespace

DAVUConditionVariable* DAVUConditionVariable::CreateConditionVariable()
{
    return new DAVUConditionVariableLinux();
}
