/*
 * Moves error and dead-or-alive reports from the reporting threads to one callback thread through
 * a fixed ring. Two locks split the work: the queue lock covers the ring for a few instructions,
 * while the manager lock covers the thread pointer and is held during the host's callback, so a
 * slow host delays SetObserver and Terminate but not a reporter. Where both are held, the manager
 * lock is taken first. Emptying m_pThread and then setting the event is what ends the thread.
 */
#include "voice_engine/platform/VECallbackManager.h"

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
constexpr unsigned long kWAIT_MS = 1000;
}  // namespace

VECallbackManager::VECallbackManager()
    : m_pCritSect(DAVUCriticalSection::CreateCriticalSection()),
      m_pEvent(DAVUEvent::CreateDavuEvent()),
      m_pQueueLock(DAVUCriticalSection::CreateCriticalSection())
{
}

VECallbackManager::~VECallbackManager()
{
    Terminate();
    for (std::unique_ptr<DAVUThread>& rpThread : m_vecpRetired)
    {
        // Repeats until Stop succeeds, since a retired thread may still be using this object's
        // locks, event and ring.
        while (!rpThread->Stop())
        {
        }
    }
    m_vecpRetired.clear();
}

void VECallbackManager::Init()
{
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    if (m_pThread)
    {
        return;
    }
    m_pThread.reset(DAVUThread::CreateThread(&VECallbackManager::CallbackThreadRun, this, kNormalPriority,
                                             "DAVU_callback_thread", "ve-callbacks"));
    if (!m_pThread)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, -1, "VECallbackManager::Init() - no callback thread");
        return;
    }
    unsigned int uThreadId = 0;
    if (!m_pThread->Start(uThreadId))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, -1,
                       "VECallbackManager::Init() - the callback thread did not start");
        // Taking the pointer out of m_pThread lets a later Init try again. The event is set so
        // that a thread which runs after all finds m_pThread empty and ends.
        DAVUThread* pThread = m_pThread.release();
        pThread->SetNotAlive();
        m_pEvent->Set();
        Retire(pThread);
    }
}

void VECallbackManager::Terminate()
{
    DAVUThread* pThread;
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (!m_pThread)
        {
            return;
        }
        pThread = m_pThread.release();
        m_pObserver.store(nullptr, std::memory_order_release);
        m_pConnectionObserver.store(nullptr, std::memory_order_release);
    }
    // The thread wakes, finds no thread stored and ends.
    m_pEvent->Set();
    // Called without the manager lock, because the ending thread needs that lock to see that
    // m_pThread is empty.
    Retire(pThread);
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    DAVUCriticalSectionScoped queueLock(*m_pQueueLock);
    // Subtracts only what is still in the ring. A report the thread has already taken is counted
    // off by CallbackThreadProcess, so none is subtracted twice.
    m_uUndelivered.fetch_sub(m_uHeld, std::memory_order_acq_rel);
    m_uFirst = 0;
    m_uHeld = 0;
}

void VECallbackManager::Retire(DAVUThread* pThread)
{
    if (pThread->Stop())
    {
        delete pThread;
        return;
    }
    m_vecpRetired.emplace_back(pThread);
}

int VECallbackManager::SetObserver(ZAVUVodizUverizObserver* pObserver)
{
    // Deliver holds this lock throughout the host's call, so the exchange waits for a delivery in
    // progress.
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    m_pObserver.store(pObserver, std::memory_order_release);
    return 0;
}

void VECallbackManager::GetObserver(ZAVUVodizUverizObserver*& rpObserver)
{
    rpObserver = m_pObserver.load(std::memory_order_acquire);
}

int VECallbackManager::SetPeriodicConnectionObserver(DORIVEConnectionObserver* pObserver)
{
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    m_pConnectionObserver.store(pObserver, std::memory_order_release);
    return 0;
}

DORIVEConnectionObserver* VECallbackManager::PeriodicConnectionObserver() const
{
    return m_pConnectionObserver.load(std::memory_order_acquire);
}

int VECallbackManager::ReportError(int nChannel, int nErrorCode)
{
    return Queue(nChannel, eREPORT_ERROR, nErrorCode);
}

int VECallbackManager::ReportConnectionDeadOrAlive(int nChannel, bool bAlive)
{
    return Queue(nChannel, eREPORT_DEAD_OR_ALIVE, bAlive ? 1 : 0);
}

unsigned VECallbackManager::DroppedReports() const
{
    return m_uDropped.load(std::memory_order_relaxed);
}

unsigned VECallbackManager::UndeliveredReports() const
{
    return m_uUndelivered.load(std::memory_order_acquire);
}

// Returns 0 for a dropped report too; a drop shows only in the counter and the trace.
int VECallbackManager::Queue(int nChannel, EReportKind eKind, int nValue)
{
    bool bQueued = false;
    {
        DAVUCriticalSectionScoped lock(*m_pQueueLock);
        if (m_uHeld < kREPORT_SLOTS)
        {
            // The free slot follows the held ones and wraps: with m_uFirst 60 and 10 reports held,
            // the next goes to slot 70 % 64 = 6.
            m_aReports[(m_uFirst + m_uHeld) % kREPORT_SLOTS] = SReport{nChannel, eKind, nValue, 0};
            ++m_uHeld;
            m_uUndelivered.fetch_add(1, std::memory_order_acq_rel);
            bQueued = true;
        }
    }
    if (!bQueued)
    {
        // Counted and traced after the queue lock is released, so that tracing does not hold up
        // other reporters.
        const unsigned uDropped = m_uDropped.fetch_add(1, std::memory_order_relaxed) + 1;
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, -1,
                       "VECallbackManager - report queue full: report %d on channel %d dropped (%u dropped)", nValue,
                       nChannel, uDropped);
    }
    m_pEvent->Set();
    return 0;
}

bool VECallbackManager::TakeReport(SReport& rReport)
{
    DAVUCriticalSectionScoped lock(*m_pQueueLock);
    if (m_uHeld == 0)
    {
        return false;
    }
    rReport = m_aReports[m_uFirst];
    m_uFirst = (m_uFirst + 1) % kREPORT_SLOTS;
    --m_uHeld;
    return true;
}

bool VECallbackManager::CallbackThreadRun(void* pObj)
{
    return static_cast<VECallbackManager*>(pObj)->CallbackThreadProcess();
}

bool VECallbackManager::CallbackThreadProcess()
{
    // A timeout also goes on to empty the ring; only a signaled wait checks whether the thread
    // should end.
    const int nWait = m_pEvent->Wait(kWAIT_MS);
    if (nWait == kEventSignaled)
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (!m_pThread)
        {
            return false;
        }
    }
    // After a failed wait nothing is taken: the reports stay in the ring for a later turn.
    if (nWait == kEventError)
    {
        return true;
    }
    SReport stReport;
    while (TakeReport(stReport))
    {
        Deliver(stReport);
        // Counted off only after Deliver returns, so a report whose callback is still running
        // remains undelivered.
        m_uUndelivered.fetch_sub(1, std::memory_order_acq_rel);
    }
    return true;
}

void VECallbackManager::Deliver(const SReport& rReport)
{
    // The observer is loaded and called under one hold of the lock, so it cannot be replaced in
    // between. Without an observer the report is discarded.
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    if (rReport.nKind == eREPORT_ERROR)
    {
        if (ZAVUVodizUverizObserver* pObserver = m_pObserver.load(std::memory_order_acquire))
        {
            pObserver->CallbackOnError(rReport.nValue, rReport.nChannel);
        }
    }
    else if (rReport.nKind == eREPORT_DEAD_OR_ALIVE)
    {
        if (DORIVEConnectionObserver* pObserver = m_pConnectionObserver.load(std::memory_order_acquire))
        {
            pObserver->OnPeriodicDeadOrAlive(rReport.nChannel, (rReport.nValue & 0xFF) != 0);
        }
    }
}
