#include "Framework/ServicingThread/CServicingThread.h"

#include <new>
#include <optional>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CPollSocket.h"
#include "Framework/Network/CUdpSocket.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/ServicingThreadInternal.h"
#include "Framework/ServicingThread/ServicingThreadTrace.h"
#include "base/mainloop/CMainLoop.h"

#define ST_TRACE2(pstNode, pszText) QvTrace2(0, pstNode, "CServicingThread(%p)::" pszText, static_cast<void*>(this))

unsigned CServicingThread::ms_tsdKeyVisitedExecutionContexts = 0;
unsigned CServicingThread::ms_uServicingThreadCounter = 0;
CMutex* CServicingThread::ms_mutexCounterProtect = nullptr;
CSemaphore* CServicingThread::ms_semFinalizeWait = nullptr;

namespace
{
const uint64_t guINFINITE = UINT64_MAX;

using ServicingThreadInternal::SaturatingAdd;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and destruction

QvResult CServicingThread::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CServicingThread(pOuterIEComUnknown);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

CServicingThread::CServicingThread(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_semWait(0, 1, true),
      m_uExecutionContextId(0),
      m_stOwnVisited(),
      m_pPollSocket(new (std::nothrow) CPollSocket()),
      m_bSignalNeeded(false),
      m_uTurn(0),
      m_eActivationMode(eMODE_NOT_ACTIVATED),
      m_bReleasePending(false),
      m_bTerminate(false),
      m_bUninitialized(false),
      m_bClosed(false),
      m_pFreeRecords(nullptr),
      m_uWakeUpSignals(0),
      m_pFiringManager(nullptr),
      m_uFiringTimerId(0)
{
    m_treeTimers.SetComparisonFunction(&CServicingThread::CompareTimer, nullptr);
    m_treeTimerManagers.SetComparisonFunction(&CServicingThread::CompareTimerManager, nullptr);
    if (ms_mutexCounterProtect != nullptr)
    {
        CScopedLock lock(ms_mutexCounterProtect);
        if (ms_uServicingThreadCounter++ == 0)
        {
            ms_semFinalizeWait->Wait();
        }
    }
}

CServicingThread::~CServicingThread()
{
    {
        CScopedLock lock(m_mutex);
        m_bClosed = true;
        ReleaseQueuedMessages();
    }

    m_pPollSocket.reset();
    UninitializeSocket();
    m_pFreeRecords = nullptr;
    for (unsigned i = 0; i < m_vecpRecords.GetSize(); ++i)
    {
        delete *m_vecpRecords.GetAt(i);
    }
    if (!m_treeTimers.IsEmpty() || !m_treeTimerManagers.IsEmpty())
    {
        QvTrace4(0, &g_stFrameworkServicingThreadCServicingThread,
                 "CServicingThread(%p)::~CServicingThread-Erasing timers should be done by user.",
                 static_cast<void*>(this));
        FreeTimers();
    }
    m_uExecutionContextId.store(0);

    if (ms_mutexCounterProtect != nullptr)
    {
        CScopedLock lock(ms_mutexCounterProtect);
        if (ms_uServicingThreadCounter != 0 && --ms_uServicingThreadCounter == 0)
        {
            ms_semFinalizeWait->Signal();
        }
    }
}

unsigned CServicingThread::GetQueuedMessageCount() const
{
    CScopedLock lock(m_mutex);
    return m_lstMessages.GetSize();
}

unsigned CServicingThread::GetInstanceCount()
{
    if (ms_mutexCounterProtect == nullptr)
    {
        return 0;
    }
    CScopedLock lock(ms_mutexCounterProtect);
    return ms_uServicingThreadCounter;
}

QvResult CServicingThread::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThread, "NonDelegatingQueryIf-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    QvAssert(*ppInterface == NULL);
    IEComUnknown* pInterface = nullptr;
    if (IsEqualSEComGuid(pIid, &IID_IActivationService))
    {
        pInterface = static_cast<IActivationService*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IMessageService))
    {
        pInterface = static_cast<IMessageService*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISocketService))
    {
        pInterface = static_cast<ISocketService*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ITimerService))
    {
        pInterface = static_cast<ITimerService*>(this);
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    pInterface->AddIfRef();
    *ppInterface = pInterface;
    return resS_OK;
}

QvResult CServicingThread::InitializeInstance()
{
    if (m_pPollSocket == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = InitializeSocket();
    if (QV_SUCCEEDED(res) && ms_mutexCounterProtect != nullptr)
    {
        // One key for every instance, even when instances start on several threads at once.
        CScopedLock lock(ms_mutexCounterProtect);
        if (ms_tsdKeyVisitedExecutionContexts == 0)
        {
            res = CThread::CreateKey(nullptr, ms_tsdKeyVisitedExecutionContexts);
            if (QV_FAILED(res))
            {
                ms_tsdKeyVisitedExecutionContexts = 0;
            }
        }
    }
    return res;
}

unsigned CServicingThread::NonDelegatingReleaseIfRef()
{
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1)
    {
        // Down to its owner's reference: a pump returns so that the owner can release it.
        CScopedLock lock(m_mutex);
        m_bReleasePending = true;
        Signal();
    }
    return uCount;
}

void CServicingThread::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    CScopedLock lock(m_mutex);
    // An own thread still running its loop deletes the object when the loop has ended.
    *pbDeleteThis = m_eActivationMode != eMODE_OWN_THREAD || m_bClosed;
    m_bTerminate = true;
    m_bUninitialized = true;
    Signal();
}

void CServicingThread::Behavior()
{
    bool bLastReference = false;
    const QvResult res = Activate(guINFINITE, &bLastReference);
    QvAssert(((int32_t)res >= 0));
}

void CServicingThread::BehaviorTerminating()
{
    bool bDelete = false;
    {
        CScopedLock lock(m_mutex);
        bDelete = m_bUninitialized;
        if (!bDelete)
        {
            // The loop ended without a release: no loop will run again, so nothing may wait for one.
            m_bClosed = true;
            ReleaseQueuedMessages();
        }
    }
    if (bDelete)
    {
        delete this;
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CServicingThread::IsCurrentExecutionContextAlreadyVisited() const
{
    const unsigned uOwnId = m_uExecutionContextId.load();
    void* pvRecord = nullptr;
    if (uOwnId == 0 || ms_tsdKeyVisitedExecutionContexts == 0 ||
        QV_FAILED(CThread::GetSpecific(ms_tsdKeyVisitedExecutionContexts, pvRecord)) || pvRecord == nullptr)
    {
        return false;
    }
    const SVisitedContexts* pstRecord = static_cast<const SVisitedContexts*>(pvRecord);
    for (unsigned i = 1; i <= pstRecord->uCount && i <= SVisitedContexts::uMAX_CONTEXTS; ++i)
    {
        if (pstRecord->auContexts[i] == uOwnId)
        {
            return true;
        }
    }
    return false;
}

bool CServicingThread::IsCurrentExecutionContext(bool* pbDeadLock)
{
    *pbDeadLock = false;
    const unsigned uOwnId = m_uExecutionContextId.load();
    if (uOwnId != 0 && uOwnId == CThread::GetCurrentId())
    {
        return true;
    }
    *pbDeadLock = IsCurrentExecutionContextAlreadyVisited();
    return *pbDeadLock;
}

bool CServicingThread::IsCurrentExecutionContext()
{
    bool bDeadLock = false;
    return IsCurrentExecutionContext(&bDeadLock);
}

QvResult CServicingThread::PostMessage(IMessageServiceMgr* pManager, bool bWaitForCompletion, unsigned uMessage,
                                       CMarshaler* pParameters)
{
    QvTrace6(0, &g_stFrameworkServicingThreadCServicingThreadMessageService,
             "CServicingThread(%p)::PostMessage(%p, %i, %u, %p)", static_cast<void*>(this),
             static_cast<void*>(pManager), bWaitForCompletion, uMessage, static_cast<void*>(pParameters));
    if (pManager == nullptr)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService, "PostMessage-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }

    // Only a waiting post pays for a completion semaphore.
    std::optional<CBinarySemaphore> completion;
    SVisitedContexts* pstRecord = nullptr;
    if (bWaitForCompletion)
    {
        bool bDeadLock = false;
        if (IsCurrentExecutionContext(&bDeadLock))
        {
            return RunInsteadOfWaiting(pManager, uMessage, pParameters, bDeadLock);
        }
        const QvResult res = JoinWaitingChain(&pstRecord);
        if (QV_FAILED(res))
        {
            return res;
        }
        completion.emplace();
    }

    QvResult resHandler = resS_OK;
    CBinarySemaphore* pCompletion = completion.has_value() ? &*completion : nullptr;
    const bool bServeMainLoop = pCompletion != nullptr && platform::CMainLoop::Main().IsMainThread();
    QvResult res = Enqueue({uMessage, pManager, pCompletion, pParameters, pstRecord, &resHandler, bServeMainLoop});
    if (pCompletion != nullptr && QV_SUCCEEDED(res))
    {
        WaitForCompletion(*pCompletion, bServeMainLoop);
        res = resHandler;
    }
    if (pstRecord != nullptr)
    {
        --pstRecord->uCount;
    }
    QvTrace7(0, &g_stFrameworkServicingThreadCServicingThreadMessageService,
             "CServicingThread(%p)::PostMessageExit(%x)", static_cast<void*>(this), res);
    return res;
}

// The poster already runs this loop (or a chain of waiting posters holds it): waiting would
// never end, so the handler runs here and now.
QvResult CServicingThread::RunInsteadOfWaiting(IMessageServiceMgr* pManager, unsigned uMessage, CMarshaler* pParameters,
                                               bool bDeadLock)
{
    if (bDeadLock)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                  "PostMessage-Dead lock found and fixed.");
    }
    pManager->EvMessageServiceMgrAwaken(true, uMessage, pParameters);
    CPool<CMarshaler>::Delete(pParameters);
    QvTrace7(0, &g_stFrameworkServicingThreadCServicingThreadMessageService,
             "CServicingThread(%p)::PostMessageExit(%x)", static_cast<void*>(this), resS_OK);
    return resS_OK;
}

// Adds this loop to the calling thread's chain of loops it waits on; the record (null when the
// thread has none) is the one to step back once the wait is over.
QvResult CServicingThread::JoinWaitingChain(SVisitedContexts** ppstRecord)
{
    void* pvRecord = nullptr;
    if (ms_tsdKeyVisitedExecutionContexts == 0 ||
        QV_FAILED(CThread::GetSpecific(ms_tsdKeyVisitedExecutionContexts, pvRecord)) || pvRecord == nullptr)
    {
        return resS_OK;
    }
    SVisitedContexts* pstRecord = static_cast<SVisitedContexts*>(pvRecord);
    if (pstRecord->uCount >= SVisitedContexts::uMAX_CONTEXTS)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                  "PostMessage-Out of memory while waiting for completion.");
        return resFE_OUT_OF_MEMORY;
    }
    pstRecord->auContexts[++pstRecord->uCount] = m_uExecutionContextId.load();
    *ppstRecord = pstRecord;
    return resS_OK;
}

// The handler may itself wait for the main loop (an audio-session operation does): a main thread
// that only slept here would never let it end.
void CServicingThread::WaitForCompletion(CBinarySemaphore& rCompletion, bool bServeMainLoop)
{
    if (!bServeMainLoop)
    {
        rCompletion.Wait();
        return;
    }
    platform::CMainLoop::Main().WaitServing(
        [](void* pContext) { return static_cast<CBinarySemaphore*>(pContext)->Wait(0); }, &rCompletion);
}

void CServicingThread::SignalCompletion(const SMessage& rstMessage)
{
    // Read first: once signalled, the poster may return and the message be gone.
    const bool bWakeMainLoop = rstMessage.bPosterServesMainLoop;
    rstMessage.pCompletion->Signal();
    if (bWakeMainLoop)
    {
        platform::CMainLoop::Main().Wake();
    }
}

// Queues the message and wakes the loop; refused once no loop will run again.
QvResult CServicingThread::Enqueue(const SMessage& rstMessage)
{
    CScopedLock lock(m_mutex);
    if (m_bClosed)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService, "PostMessage-Loop has ended.");
        return resFE_INVALID_STATE;
    }
    QvResult res = Signal();
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadMessageService,
                 "CServicingThread(%p)::PostMessage-Signal failed (%x).", static_cast<void*>(this), res);
        return res;
    }
    if (QV_FAILED(m_lstMessages.Append(rstMessage)))
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                  "PostMessage-Out of memory while having a lock on mutex.");
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

void CServicingThread::RunMessage(SMessage& rstMessage)
{
    if (rstMessage.pVisited != nullptr)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, rstMessage.pVisited);
    }
    rstMessage.pManager->EvMessageServiceMgrAwaken(rstMessage.pCompletion != nullptr, rstMessage.uMessage,
                                                   rstMessage.pParameters);
    if (rstMessage.pVisited != nullptr)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, &m_stOwnVisited);
    }
    CMarshaler* pParameters = rstMessage.pParameters;
    if (rstMessage.pCompletion != nullptr)
    {
        SignalCompletion(rstMessage);
    }
    CPool<CMarshaler>::Delete(pParameters);
}

void CServicingThread::ReleaseQueuedMessages()
{
    while (!m_lstMessages.IsEmpty())
    {
        const SMessage stMessage = *m_lstMessages.GetFirst();
        m_lstMessages.Erase(0, 1);
        if (stMessage.pCompletion != nullptr)
        {
            // The waiting poster gets its parameters back with the failure.
            *stMessage.pResult = resFE_INVALID_STATE;
            SignalCompletion(stMessage);
        }
        else
        {
            CPool<CMarshaler>::Delete(stMessage.pParameters);
        }
    }
}

void CServicingThread::EvMessageServiceMgrAwaken(bool, unsigned uMessage, CMarshaler* pParameters)
{
    using EventDrivenPosting::RunWaited;
    if (pParameters == nullptr)
    {
        QvAssert(pParameters != NULL);
        return;
    }
    // Every operation is waited for: the poster's result address comes first, then the arguments.
    auto fnStartTimer = [this](auto... args) { return StartTimer(args...); };
    switch (uMessage)
    {
    case eMSG_DISABLE_EVENTS_DETECTION:
        RunWaited<int, unsigned>(
            pParameters, [this](int nSocket, unsigned uEvents) { return DisableEventsDetection(nSocket, uEvents); });
        break;
    case eMSG_ENABLE_EVENTS_DETECTION:
        RunWaited<int, unsigned>(
            pParameters, [this](int nSocket, unsigned uEvents) { return EnableEventsDetection(nSocket, uEvents); });
        break;
    case eMSG_REGISTER_SOCKET:
        RunWaited<int, ISocketServiceMgr*, void*>(pParameters,
                                                  [this](int nSocket, ISocketServiceMgr* pManager, void* pOpaque) {
                                                      return RegisterSocket(nSocket, pManager, pOpaque);
                                                  });
        break;
    case eMSG_START_TIMER_EXPONENTIAL:
        RunWaited<ITimerServiceMgr*, unsigned, uint64_t, uint64_t, uint8_t, uint8_t, bool, void*, EPeriodicity>(
            pParameters, fnStartTimer);
        break;
    case eMSG_START_TIMER_LINEAR:
        RunWaited<ITimerServiceMgr*, unsigned, uint64_t, void*, EPeriodicity>(pParameters, fnStartTimer);
        break;
    case eMSG_STOP_ALL_TIMERS:
        RunWaited<ITimerServiceMgr*>(pParameters,
                                     [this](ITimerServiceMgr* pManager) { return StopAllTimers(pManager); });
        break;
    case eMSG_STOP_TIMER:
        RunWaited<ITimerServiceMgr*, unsigned>(pParameters, [this](ITimerServiceMgr* pManager, unsigned uTimerId) {
            return StopTimer(pManager, uTimerId);
        });
        break;
    case eMSG_UNREGISTER_SOCKET:
        RunWaited<int, void**>(pParameters,
                               [this](int nSocket, void** ppOpaque) { return UnregisterSocket(nSocket, ppOpaque); });
        break;
    default:
        // Unknown Message
        QvAssert(0);
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                  "EvMessageServiceMgrAwaken-Unknown message.");
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Activation

QvResult CServicingThread::Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority)
{
    {
        CScopedLock lock(m_mutex);
        if (m_eActivationMode != eMODE_NOT_ACTIVATED)
        {
            ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Invalid argument.");
            return resFE_INVALID_STATE;
        }
        m_eActivationMode = eMODE_OWN_THREAD;
    }
    const QvResult res = CAliveObj::Activate(pszName, uStackSize, ePriority);
    if (QV_FAILED(res))
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Activation state changed.");
        CScopedLock lock(m_mutex);
        m_eActivationMode = eMODE_NOT_ACTIVATED;
    }
    return res;
}

QvResult CServicingThread::Activate(uint64_t uTimeoutMs, bool* pbLastReference)
{
    QvTrace6(0, &g_stFrameworkServicingThreadCServicingThreadActivate, "CServicingThread(%p)::Activate(%llu, %p)",
             static_cast<void*>(this), static_cast<unsigned long long>(uTimeoutMs),
             static_cast<void*>(pbLastReference));
    const uint32_t eMode = EnterActivationMode();
    if (pbLastReference == nullptr)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!BindToCurrentThread())
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate,
                  "Activate-Calling Activate() from a different thread.");
        return resFE_INVALID_STATE;
    }

    platform::SClockReading stRead = {};
    const uint64_t uStart = CTimer::GetSystemUpTimeMs(&stRead);
    SLoopTime stTime = {uStart, SaturatingAdd(uStart, uTimeoutMs), uTimeoutMs, stRead};
    {
        CScopedLock lock(m_mutex);
        m_bSignalNeeded = false;
    }
    QvResult res = resS_OK;
    bool bLeave = false;
    for (;;)
    {
        // One turn: a due timer after a message turn, otherwise the next message.
        const bool bWorked = FireDueTimer(stTime.uNow) || RunNextMessage();
        stTime.uNow = CTimer::GetSystemUpTimeMs(&stTime.stRead);
        if (ShouldLeave(eMode, false))
        {
            bLeave = true;
            break;
        }
        if (bWorked && stTime.uNow < stTime.uEnd)
        {
            continue;
        }
        WaitForWork(stTime, res);
        if (ShouldLeave(eMode, true))
        {
            bLeave = true;
            break;
        }
        if (QV_FAILED(res) || stTime.uNow >= stTime.uEnd)
        {
            break;
        }
    }
    LeaveActivation(eMode, bLeave);
    *pbLastReference = GetReferenceCount() == 1;
    QvTrace7(0, &g_stFrameworkServicingThreadCServicingThreadActivate, "CServicingThread(%p)::ActivateExit(%x)",
             static_cast<void*>(this), res);
    return res;
}

// A first Activate without a thread of its own makes the loop a pump.
uint32_t CServicingThread::EnterActivationMode()
{
    CScopedLock lock(m_mutex);
    if (m_eActivationMode == eMODE_NOT_ACTIVATED)
    {
        m_eActivationMode = eMODE_PUMPED;
        m_bReleasePending = false;
    }
    return m_eActivationMode;
}

// The loop runs on one thread only: the first to activate it, for good.
bool CServicingThread::BindToCurrentThread()
{
    const unsigned uCurrentId = CThread::GetCurrentId();
    unsigned uExpected = 0;
    if (!m_uExecutionContextId.compare_exchange_strong(uExpected, uCurrentId) && uExpected != uCurrentId)
    {
        return false;
    }
    m_stOwnVisited.uCount = 1;
    m_stOwnVisited.auContexts[1] = uCurrentId;
    if (ms_tsdKeyVisitedExecutionContexts != 0)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, &m_stOwnVisited);
    }
    return true;
}

// Fires the first timer when it is due and the last turn went to a message (so that a stream of
// messages and a stream of timers take turns); otherwise the next turn goes to the messages.
bool CServicingThread::FireDueTimer(uint64_t uNow)
{
    STimer* pstNext = GetNextTimer();
    if (m_uTurn == 1 && pstNext != nullptr && pstNext->uDue <= uNow)
    {
        m_uTurn = 0;
        FireTimer(pstNext);
        return true;
    }
    m_uTurn = 1;
    return false;
}

// Runs the first queued message; with none queued, announces that the loop is about to wait so
// that the next post wakes it.
bool CServicingThread::RunNextMessage()
{
    SMessage stMessage = {};
    {
        CScopedLock lock(m_mutex);
        if (m_lstMessages.IsEmpty())
        {
            m_bSignalNeeded = true;
            return false;
        }
        stMessage = *m_lstMessages.GetFirst();
        m_lstMessages.Erase(0, 1);
    }
    RunMessage(stMessage);
    return true;
}

// Sleeps until the first timer is due, the activation time is over or a wake-up comes; a call
// without time polls once. res keeps its value when nothing was waited for.
void CServicingThread::WaitForWork(SLoopTime& rstTime, QvResult& rres)
{
    if (rstTime.uNow >= rstTime.uEnd)
    {
        if (rstTime.uTimeoutMs == 0)
        {
            rres = Wait(0);
        }
        return;
    }
    const STimer* pstNext = GetNextTimer();
    if (pstNext == nullptr || pstNext->uDue > rstTime.uEnd)
    {
        rres = Wait(rstTime.uEnd == UINT64_MAX ? guINFINITE : rstTime.uEnd - rstTime.uNow, &rstTime.stRead);
    }
    else if (pstNext->uDue > rstTime.uNow)
    {
        // Counted from the reading uNow came from: the clock may have moved since.
        rres = Wait(pstNext->uDue - rstTime.uNow, &rstTime.stRead);
    }
    rstTime.uNow = CTimer::GetSystemUpTimeMs(&rstTime.stRead);
}

// The loop leaves when told to terminate. A pump whose owner holds the last reference leaves
// too, but only once it has nothing left to do (bIdle).
bool CServicingThread::ShouldLeave(uint32_t eMode, bool bIdle)
{
    CScopedLock lock(m_mutex);
    if (bIdle && eMode == eMODE_PUMPED && m_bReleasePending)
    {
        m_bTerminate = true;
        m_bReleasePending = false;
    }
    return m_bTerminate;
}

void CServicingThread::LeaveActivation(uint32_t eMode, bool bLeave)
{
    if (bLeave)
    {
        CScopedLock lock(m_mutex);
        if (eMode == eMODE_OWN_THREAD)
        {
            QvAssert(m_lstMessages.IsEmpty());
            QvAssert(m_pPollSocket->GetRegisteredSocketCount() == 1);
            QvAssert(m_treeTimerManagers.IsEmpty());
            QvAssert(m_treeTimers.IsEmpty());
        }
        else
        {
            // A pumped servicing thread can be pumped again.
            m_bTerminate = false;
        }
    }
    if (ms_tsdKeyVisitedExecutionContexts != 0)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Wake-up socket and waiting

QvResult CServicingThread::InitializeSocket()
{
    COwnedByRelease<CUdpSocket> pSocket(new (std::nothrow) CUdpSocket());
    if (pSocket == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Local, not on 127.0.0.1: posts must still wake the loop when loopback's address is
    // taken away, or no command (a stop of listening among them) would reach the thread.
    QvResult res = pSocket->CreateConnectedToItself();
    if (QV_SUCCEEDED(res))
    {
        res = pSocket->SetBlocking(false);
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    m_pWakeUpSocket = std::move(pSocket);
    const int nHandle = m_pWakeUpSocket->GetHandle();
    res = m_pPollSocket->RegisterSocket(nHandle, static_cast<IPolledSocketMgr*>(this), nullptr);
    if (QV_SUCCEEDED(res))
    {
        res = m_pPollSocket->EnableEventsDetection(nHandle, CPollSocket::eEVENT_READ);
    }
    return res;
}

QvResult CServicingThread::UninitializeSocket()
{
    if (m_pWakeUpSocket != nullptr)
    {
        if (m_pPollSocket != nullptr)
        {
            m_pPollSocket->UnregisterSocket(m_pWakeUpSocket->GetHandle(), nullptr);
        }
        m_pWakeUpSocket.reset();
    }
    return resS_OK;
}

QvResult CServicingThread::RefreshBrokenSocket()
{
    UninitializeSocket();
    return InitializeSocket();
}

QvResult CServicingThread::Signal()
{
    CScopedLock lock(m_mutex);
    QvResult res = resS_OK;
    if (m_pPollSocket->GetRegisteredSocketCount() == 1)
    {
        // The loop sleeps on the semaphore while it watches no socket of its users.
        m_semWait.Signal();
    }
    else if (m_bSignalNeeded && m_pWakeUpSocket != nullptr)
    {
        const uint8_t uByte = 0;
        unsigned uSent = 0;
        res = m_pWakeUpSocket->Send(&uByte, 1, &uSent);
        if (res == resFE_TARVOFW_NET_SOCK_NOTCONN)
        {
            QvTrace4(0, &g_stFrameworkServicingThreadCServicingThread,
                     "CServicingThread(%p)::Signal-Handling broken pipe error", static_cast<void*>(this));
            res = RefreshBrokenSocket();
            if (QV_SUCCEEDED(res))
            {
                res = m_pWakeUpSocket->Send(&uByte, 1, &uSent);
            }
        }
        if (QV_SUCCEEDED(res) || res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            if (QV_SUCCEEDED(res))
            {
                m_uWakeUpSignals.fetch_add(1, std::memory_order_relaxed);
            }
            // A byte is on its way (or already pending): one per announced wait is enough.
            m_bSignalNeeded = false;
            res = resS_OK;
        }
    }
    return res;
}

QvResult CServicingThread::Wait(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom)
{
    QvTrace6(0, &g_stFrameworkServicingThreadCServicingThreadTimerService, "CServicingThread(%p)::Wait(%llu)",
             static_cast<void*>(this), static_cast<unsigned long long>(uTimeoutMs));
    unsigned uSockets = 0;
    {
        CScopedLock lock(m_mutex);
        uSockets = m_pPollSocket->GetRegisteredSocketCount();
    }
    if (uSockets == 1)
    {
        return m_semWait.Wait(uTimeoutMs, pstFrom) ? CPollSocket::resS_EVENTS_DISPATCHED : CPollSocket::resS_TIMEOUT;
    }
    return m_pPollSocket->Poll(uTimeoutMs, pstFrom);
}

void CServicingThread::DrainWakeUpSocket()
{
    uint8_t auBuffer[2];
    for (;;)
    {
        unsigned uReceived = 0;
        const QvResult res = m_pWakeUpSocket->Recv(auBuffer, sizeof(auBuffer), &uReceived);
        if (res == resFE_TARVOFW_NET_SOCK_NOTCONN)
        {
            QvTrace4(0, &g_stFrameworkServicingThreadCServicingThread,
                     "CServicingThread(%p)::EvPolledSocketMgrEventDetected-Handling broken pipe error",
                     static_cast<void*>(this));
            CScopedLock lock(m_mutex);
            if (QV_SUCCEEDED(RefreshBrokenSocket()))
            {
                while (QV_SUCCEEDED(m_pWakeUpSocket->Recv(auBuffer, sizeof(auBuffer), &uReceived)) && uReceived != 0)
                {
                }
            }
            return;
        }
        if (QV_FAILED(res) || uReceived == 0)
        {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Socket service

void CServicingThread::EvPolledSocketMgrEventDetected(int nSocket, unsigned uEvents, void* pOpaque)
{
    bool bWakeUp = false;
    {
        CScopedLock lock(m_mutex);
        bWakeUp = m_pWakeUpSocket != nullptr && nSocket == m_pWakeUpSocket->GetHandle();
    }
    if (bWakeUp)
    {
        DrainWakeUpSocket();
        return;
    }
    SSocketRecord* pRecord = static_cast<SSocketRecord*>(pOpaque);
    DisableEventsDetection(nSocket, uEvents);
    pRecord->pManager->EvSocketServiceMgrAwaken(nSocket, uEvents, pRecord->pOpaque);
}

QvResult CServicingThread::RegisterSocket(int nSocket, ISocketServiceMgr* pManager, void* pOpaque)
{
    if (pManager == nullptr)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadSocketService, "RegisterSocket-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_REGISTER_SOCKET), nSocket, pManager, pOpaque);
    }
    SSocketRecord* pRecord = m_pFreeRecords;
    if (pRecord != nullptr)
    {
        m_pFreeRecords = pRecord->pNextFree;
    }
    else
    {
        pRecord = new (std::nothrow) SSocketRecord();
        if (pRecord == nullptr || QV_FAILED(m_vecpRecords.Append(pRecord)))
        {
            delete pRecord;
            return resFE_OUT_OF_MEMORY;
        }
    }
    pRecord->pManager = pManager;
    pRecord->pOpaque = pOpaque;
    pRecord->pNextFree = nullptr;
    QvResult res = resS_OK;
    {
        CScopedLock lock(m_mutex);
        res = m_pPollSocket->RegisterSocket(nSocket, static_cast<IPolledSocketMgr*>(this), pRecord);
    }
    if (QV_FAILED(res))
    {
        pRecord->pNextFree = m_pFreeRecords;
        m_pFreeRecords = pRecord;
    }
    return res;
}

QvResult CServicingThread::EnableEventsDetection(int nSocket, unsigned uEvents)
{
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_ENABLE_EVENTS_DETECTION), nSocket, uEvents);
    }
    CScopedLock lock(m_mutex);
    return m_pPollSocket->EnableEventsDetection(nSocket, uEvents);
}

QvResult CServicingThread::DisableEventsDetection(int nSocket, unsigned uEvents)
{
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_DISABLE_EVENTS_DETECTION), nSocket, uEvents);
    }
    CScopedLock lock(m_mutex);
    return m_pPollSocket->DisableEventsDetection(nSocket, uEvents);
}

QvResult CServicingThread::UnregisterSocket(int nSocket, void** ppOpaque)
{
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_UNREGISTER_SOCKET), nSocket, ppOpaque);
    }
    void* pvRecord = nullptr;
    QvResult res = resS_OK;
    {
        CScopedLock lock(m_mutex);
        res = m_pPollSocket->UnregisterSocket(nSocket, &pvRecord);
    }
    if (QV_SUCCEEDED(res) && pvRecord != nullptr)
    {
        SSocketRecord* pRecord = static_cast<SSocketRecord*>(pvRecord);
        if (ppOpaque != nullptr)
        {
            *ppOpaque = pRecord->pOpaque;
        }
        pRecord->pNextFree = m_pFreeRecords;
        m_pFreeRecords = pRecord;
    }
    return res;
}

// ---------------------------------------------------------------------------------------------
// Module

QvResult InitializeCServicingThread()
{
    CServicingThread::ms_tsdKeyVisitedExecutionContexts = 0;
    CServicingThread::ms_uServicingThreadCounter = 0;
    CServicingThread::ms_semFinalizeWait = new (std::nothrow) CSemaphore(1, 1, true);
    CServicingThread::ms_mutexCounterProtect = new (std::nothrow) CMutex();
    if (CServicingThread::ms_semFinalizeWait == nullptr || CServicingThread::ms_mutexCounterProtect == nullptr)
    {
        delete CServicingThread::ms_semFinalizeWait;
        CServicingThread::ms_semFinalizeWait = nullptr;
        delete CServicingThread::ms_mutexCounterProtect;
        CServicingThread::ms_mutexCounterProtect = nullptr;
        return resFE_OUT_OF_MEMORY;
    }
    return RegisterECom(&CLSID_CServicingThread, &CServicingThread::CreateInstance);
}

QvResult FinalizeCServicingThread()
{
    if (CServicingThread::ms_semFinalizeWait == nullptr)
    {
        return resS_OK;
    }
    // Every instance is gone once the unit can be taken.
    CServicingThread::ms_semFinalizeWait->Wait();
    UnregisterECom(&CLSID_CServicingThread);
    CMutex* pMutex = CServicingThread::ms_mutexCounterProtect;
    {
        CScopedLock lock(pMutex);
        CServicingThread::ms_mutexCounterProtect = nullptr;
    }
    delete pMutex;
    delete CServicingThread::ms_semFinalizeWait;
    CServicingThread::ms_semFinalizeWait = nullptr;
    if (CServicingThread::ms_tsdKeyVisitedExecutionContexts != 0)
    {
        CThread::DeleteKey(CServicingThread::ms_tsdKeyVisitedExecutionContexts);
        CServicingThread::ms_tsdKeyVisitedExecutionContexts = 0;
    }
    return resS_OK;
}
