#include "voice_engine/platform/DAVUThread.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/thread/PlatformThread.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVULinuxSync.h"
#include "voice_engine/platform/DAVUThreadScheduling.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
constexpr size_t kSTACK_SIZE = 1024 * 1024;
constexpr unsigned long kSTART_WAIT_MS = 10000;
constexpr uint64_t kSTOP_WAIT_MS = 10000;
// Real seconds a stop still waits once a test clock has run past its bound.
constexpr time_t kSIMULATED_STOP_GRACE_S = 2;
constexpr size_t kNAME_SIZE = 64;
// The trace writer's own stop line could not be written any more.
const char* const kSILENT_STOP_NAME = "DAVUTrace";

int HostSetSchedParam(pthread_t thread, int nPolicy, const struct sched_param* pParam)
{
    return pthread_setschedparam(thread, nPolicy, pParam);
}

const SDavuSchedulerOps kHOST_SCHEDULER = {&sched_get_priority_min, &sched_get_priority_max, &HostSetSchedParam};
std::atomic<const SDavuSchedulerOps*> g_pSchedulerOps{&kHOST_SCHEDULER};

// The round-robin priority for one of ours; false for a value outside 1 to 5. The table runs
// from just above the policy's lowest priority to just below the device's audio thread, never
// above it, so that the engine yields to the thread that feeds the card and to the sound server
// above both (see AudioThreadPriority): 1 is min + 1, 2 midway, 3 to 5 the audio thread's less
// 3 to 1, each within [min, the audio thread's less 1].
bool SchedulingPriority(DAVUThreadPriority ePriority, int nMin, int nMax, int& rnPriority)
{
    const int nAudio = platform::AudioThreadPriority(nMin, nMax);
    const int nHighest = std::max(nMin, nAudio - 1);
    int nPriority = 0;
    switch (ePriority)
    {
    case kLowPriority: nPriority = nMin + 1; break;
    case kNormalPriority: nPriority = (nMin + nAudio) / 2; break;
    case kHighPriority: nPriority = nAudio - 3; break;
    case kHighestPriority: nPriority = nAudio - 2; break;
    case kRealtimePriority: nPriority = nAudio - 1; break;
    default: return false;
    }
    rnPriority = std::clamp(nPriority, nMin, nHighest);
    return true;
}

class DAVULinuxThread : public DAVUThread
{
public:
    DAVULinuxThread(ThreadRunFunction pfnRun, void* pObj, DAVUThreadPriority ePriority, const char* szName,
                    const char* szSystemName);
    ~DAVULinuxThread() override;

    bool Construct();

    void SetNotAlive() override { m_bAlive.store(false, std::memory_order_release); }
    bool Start(unsigned int& ruThreadId) override;
    bool Stop() override;
    bool Shutdown() override;

private:
    static void* StartThread(void* pObj);
    void Run();
    bool ApplyPriority();

    std::atomic<ThreadRunFunction> m_pfnRun;
    void* m_pObj;
    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bDead{true};
    DAVUThreadPriority m_ePriority;
    std::unique_ptr<DAVUEvent> m_pStartEvent;
    char m_szName[kNAME_SIZE] = {};
    bool m_bHasName = false;
    // What the system shows (NameThisThread cuts it): the system name, else the name; empty with
    // neither.
    char m_szSystemName[kNAME_SIZE] = {};
    // Joinable, so that a stopped thread has left this object before Stop returns.
    pthread_t m_thread{};
    bool m_bCreated = false;
    bool m_bJoined = false;
    // Where Stop waits for the loop's end.
    pthread_mutex_t m_endMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_endCond;
};

DAVULinuxThread::DAVULinuxThread(ThreadRunFunction pfnRun, void* pObj, DAVUThreadPriority ePriority, const char* szName,
                                 const char* szSystemName)
    : m_pfnRun(pfnRun), m_pObj(pObj), m_ePriority(ePriority)
{
    if (szName != nullptr)
    {
        memcpy(m_szName, szName, strnlen(szName, kNAME_SIZE - 1));
        m_bHasName = true;
    }
    const char* szShown = szSystemName != nullptr ? szSystemName : m_szName;
    memcpy(m_szSystemName, szShown, strnlen(szShown, kNAME_SIZE - 1));
    davu_sync::InitMonotonicCondition(m_endCond);
}

bool DAVULinuxThread::Construct()
{
    m_pStartEvent.reset(DAVUEvent::CreateDavuEvent());
    return m_pStartEvent != nullptr;
}

DAVULinuxThread::~DAVULinuxThread()
{
    if (m_bCreated && !m_bJoined)
    {
        // An ended loop leaves at once; a thread still running was not stopped by its owner.
        if (m_bDead.load(std::memory_order_acquire))
        {
            pthread_join(m_thread, nullptr);
        }
        else
        {
            pthread_detach(m_thread);
        }
    }
    pthread_cond_destroy(&m_endCond);
    pthread_mutex_destroy(&m_endMutex);
}

bool DAVULinuxThread::Start(unsigned int&)
{
    if (m_pfnRun.load(std::memory_order_acquire) == nullptr || (m_bCreated && !m_bJoined))
    {
        return false;
    }
    m_pStartEvent->Reset();
    platform::SThreadStartInfo stInfo;
    if (platform::StartPlatformThread(m_thread, &DAVULinuxThread::StartThread, this, platform::eTHREAD_POLICY_OTHER, 0,
                                      kSTACK_SIZE, stInfo, m_szSystemName) != 0)
    {
        return false;
    }
    m_bCreated = true;
    m_bJoined = false;
    if (m_pStartEvent->Wait(kSTART_WAIT_MS) != kEventSignaled)
    {
        // A thread that starts this late ends at its first turn.
        m_pfnRun.store(nullptr, std::memory_order_release);
        return false;
    }
    return ApplyPriority();
}

bool DAVULinuxThread::ApplyPriority()
{
    const SDavuSchedulerOps* pOps = g_pSchedulerOps.load(std::memory_order_acquire);
    const int nMin = pOps->pfnPriorityMin(SCHED_RR);
    const int nMax = pOps->pfnPriorityMax(SCHED_RR);
    struct sched_param param = {};
    if (nMin == -1 || nMax == -1 || !SchedulingPriority(m_ePriority, nMin, nMax, param.sched_priority))
    {
        return false;
    }
    // Without the privilege for real-time scheduling the thread runs as it is.
    return pOps->pfnSetSchedParam(m_thread, SCHED_RR, &param) != EINVAL;
}

void* DAVULinuxThread::StartThread(void* pObj)
{
    static_cast<DAVULinuxThread*>(pObj)->Run();
    return nullptr;
}

void DAVULinuxThread::Run()
{
    m_bDead.store(false, std::memory_order_release);
    m_bAlive.store(true, std::memory_order_release);
    m_pStartEvent->Set();
    if (m_bHasName)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceUtility, -1, "Thread with name:%s started ", m_szName);
    }
    else
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceUtility, -1, "Thread without name started");
    }
    for (;;)
    {
        const ThreadRunFunction pfnRun = m_pfnRun.load(std::memory_order_acquire);
        if (pfnRun == nullptr || !pfnRun(m_pObj))
        {
            m_bAlive.store(false, std::memory_order_release);
            break;
        }
        if (!m_bAlive.load(std::memory_order_acquire))
        {
            break;
        }
    }
    if (!m_bHasName)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceUtility, -1, "Thread without name stopped");
    }
    else if (strcmp(m_szName, kSILENT_STOP_NAME) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceUtility, -1, "Thread with name:%s stopped", m_szName);
    }
    pthread_mutex_lock(&m_endMutex);
    m_bDead.store(true, std::memory_order_release);
    pthread_cond_broadcast(&m_endCond);
    pthread_mutex_unlock(&m_endMutex);
}

bool DAVULinuxThread::Stop()
{
    m_bAlive.store(false, std::memory_order_release);
    if (!m_bCreated || m_bJoined)
    {
        return true;
    }
    // A thread cannot wait for the end of its own loop.
    if (pthread_equal(pthread_self(), m_thread))
    {
        return false;
    }
    davu_sync::SWakeTarget target = {&m_endMutex, &m_endCond};
    const platform::CClockDeadline deadline(kSTOP_WAIT_MS, &davu_sync::WakeTarget, &target);
    pthread_mutex_lock(&m_endMutex);
    while (!m_bDead.load(std::memory_order_acquire))
    {
        if (davu_sync::WaitOnce(m_endCond, m_endMutex, deadline) != davu_sync::eWAIT_WOKEN)
        {
            break;
        }
    }
    // A test clock may run past the bound while the loop is ending: a moment of real time still
    // tells a loop that ends from one that hangs.
    if (!m_bDead.load(std::memory_order_acquire) && deadline.IsSimulated())
    {
        struct timespec stEnd = {};
        clock_gettime(CLOCK_MONOTONIC, &stEnd);
        stEnd.tv_sec += kSIMULATED_STOP_GRACE_S;
        while (!m_bDead.load(std::memory_order_acquire) &&
               pthread_cond_timedwait(&m_endCond, &m_endMutex, &stEnd) != ETIMEDOUT)
        {
        }
    }
    const bool bDead = m_bDead.load(std::memory_order_acquire);
    pthread_mutex_unlock(&m_endMutex);
    if (bDead)
    {
        pthread_join(m_thread, nullptr);
        m_bJoined = true;
    }
    return bDead;
}

bool DAVULinuxThread::Shutdown()
{
    if (!m_bCreated || m_bJoined)
    {
        return true;
    }
    return pthread_cancel(m_thread) == 0;
}
}  // namespace

DAVUThread* DAVUThread::CreateThread(ThreadRunFunction pfnRun, void* pObj, DAVUThreadPriority ePriority,
                                     const char* szName, const char* szSystemName)
{
    std::unique_ptr<DAVULinuxThread> pThread(new DAVULinuxThread(pfnRun, pObj, ePriority, szName, szSystemName));
    if (!pThread->Construct())
    {
        return nullptr;
    }
    return pThread.release();
}

void DAVUThreadSetSchedulerOps(const SDavuSchedulerOps* pOps)
{
    g_pSchedulerOps.store(pOps != nullptr ? pOps : &kHOST_SCHEDULER, std::memory_order_release);
}
