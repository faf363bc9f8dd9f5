#include "Framework/ServicingThread/CServicingThread.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CPollSocket.h"
#include "Framework/Network/CUdpSocket.h"
#include "Framework/ServicingThread/ServicingThreadTrace.h"

#define ST_TRACE2(pstNode, pszText) QvTrace2(0, pstNode, "CServicingThread(%p)::" pszText, static_cast<void*>(this))

unsigned CServicingThread::ms_tsdKeyVisitedExecutionContexts = 0;
unsigned CServicingThread::ms_uServicingThreadCounter = 0;
CMutex* CServicingThread::ms_mutexCounterProtect = nullptr;
CSemaphore* CServicingThread::ms_semFinalizeWait = nullptr;

namespace
{
const uint64_t guINFINITE = UINT64_MAX;

uint64_t SaturatingAdd(uint64_t uA, uint64_t uB) { return uA > UINT64_MAX - uB ? UINT64_MAX : uA + uB; }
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
      m_pWakeUpSocket(nullptr),
      m_pPollSocket(new CPollSocket()),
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
        ms_mutexCounterProtect->Lock();
        if (ms_uServicingThreadCounter++ == 0)
        {
            ms_semFinalizeWait->Wait();
        }
        ms_mutexCounterProtect->Unlock();
    }
}

CServicingThread::~CServicingThread()
{
    m_mutex.Lock();
    m_bClosed = true;
    ReleaseQueuedMessages();
    m_mutex.Unlock();

    CPollSocket* pPollSocket = m_pPollSocket;
    m_pPollSocket = nullptr;
    delete pPollSocket;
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
        ms_mutexCounterProtect->Lock();
        if (ms_uServicingThreadCounter != 0 && --ms_uServicingThreadCounter == 0)
        {
            ms_semFinalizeWait->Signal();
        }
        ms_mutexCounterProtect->Unlock();
    }
}

unsigned CServicingThread::GetQueuedMessageCount() const
{
    m_mutex.Lock();
    const unsigned uCount = m_lstMessages.GetSize();
    m_mutex.Unlock();
    return uCount;
}

unsigned CServicingThread::GetInstanceCount()
{
    if (ms_mutexCounterProtect == nullptr)
    {
        return 0;
    }
    ms_mutexCounterProtect->Lock();
    const unsigned uCount = ms_uServicingThreadCounter;
    ms_mutexCounterProtect->Unlock();
    return uCount;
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
    QvResult res = InitializeSocket();
    if (QV_SUCCEEDED(res) && ms_mutexCounterProtect != nullptr)
    {
        // One key for every instance, even when instances start on several threads at once.
        ms_mutexCounterProtect->Lock();
        if (ms_tsdKeyVisitedExecutionContexts == 0)
        {
            res = CThread::CreateKey(nullptr, ms_tsdKeyVisitedExecutionContexts);
            if (QV_FAILED(res))
            {
                ms_tsdKeyVisitedExecutionContexts = 0;
            }
        }
        ms_mutexCounterProtect->Unlock();
    }
    return res;
}

unsigned CServicingThread::NonDelegatingReleaseIfRef()
{
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1)
    {
        // Down to its owner's reference: a pump returns so that the owner can release it.
        m_mutex.Lock();
        m_bReleasePending = true;
        Signal();
        m_mutex.Unlock();
    }
    return uCount;
}

void CServicingThread::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    m_mutex.Lock();
    // An own thread still running its loop deletes the object when the loop has ended.
    const bool bDelete = m_eActivationMode != eMODE_OWN_THREAD || m_bClosed;
    m_bTerminate = true;
    m_bUninitialized = true;
    Signal();
    m_mutex.Unlock();
    *pbDeleteThis = bDelete;
}

void CServicingThread::Behavior()
{
    bool bLastReference = false;
    const QvResult res = Activate(guINFINITE, &bLastReference);
    QvAssert(((int32_t)res >= 0));
}

void CServicingThread::BehaviorTerminating()
{
    m_mutex.Lock();
    const bool bDelete = m_bUninitialized;
    if (!bDelete)
    {
        // The loop ended without a release: no loop will run again, so nothing may wait for one.
        m_bClosed = true;
        ReleaseQueuedMessages();
    }
    m_mutex.Unlock();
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

    // Storage for the completion semaphore: only a waiting post pays for one.
    alignas(CBinarySemaphore) unsigned char auSemaphore[sizeof(CBinarySemaphore)];
    CBinarySemaphore* pCompletion = nullptr;
    SVisitedContexts* pstRecord = nullptr;
    QvResult resHandler = resS_OK;
    if (bWaitForCompletion)
    {
        bool bDeadLock = false;
        if (IsCurrentExecutionContext(&bDeadLock))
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
        void* pvRecord = nullptr;
        if (ms_tsdKeyVisitedExecutionContexts != 0 &&
            QV_SUCCEEDED(CThread::GetSpecific(ms_tsdKeyVisitedExecutionContexts, pvRecord)))
        {
            pstRecord = static_cast<SVisitedContexts*>(pvRecord);
        }
        if (pstRecord != nullptr)
        {
            if (pstRecord->uCount >= SVisitedContexts::uMAX_CONTEXTS)
            {
                ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                          "PostMessage-Out of memory while waiting for completion.");
                return resFE_OUT_OF_MEMORY;
            }
            pstRecord->auContexts[++pstRecord->uCount] = m_uExecutionContextId.load();
        }
        pCompletion = new (auSemaphore) CBinarySemaphore();
    }

    QvResult res = resS_OK;
    m_mutex.Lock();
    if (m_bClosed)
    {
        res = resFE_INVALID_STATE;
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService, "PostMessage-Loop has ended.");
    }
    else
    {
        res = Signal();
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadMessageService,
                     "CServicingThread(%p)::PostMessage-Signal failed (%x).", static_cast<void*>(this), res);
        }
        else
        {
            const SMessage stMessage = {uMessage, pManager, pCompletion, pParameters, pstRecord, &resHandler};
            if (QV_FAILED(m_lstMessages.Append(stMessage)))
            {
                ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService,
                          "PostMessage-Out of memory while having a lock on mutex.");
                res = resFE_OUT_OF_MEMORY;
            }
        }
    }
    m_mutex.Unlock();

    if (pCompletion != nullptr)
    {
        if (QV_SUCCEEDED(res))
        {
            pCompletion->Wait();
            res = resHandler;
        }
        pCompletion->~CBinarySemaphore();
    }
    if (pstRecord != nullptr)
    {
        --pstRecord->uCount;
    }
    QvTrace7(0, &g_stFrameworkServicingThreadCServicingThreadMessageService, "CServicingThread(%p)::PostMessageExit(%x)",
             static_cast<void*>(this), res);
    return res;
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
        rstMessage.pCompletion->Signal();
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
            stMessage.pCompletion->Signal();
        }
        else
        {
            CPool<CMarshaler>::Delete(stMessage.pParameters);
        }
    }
}

QvResult CServicingThread::PostInternal(unsigned uMessage, CMarshaler* pParameters, QvResult* pResult)
{
    const QvResult res = PostMessage(static_cast<IMessageServiceMgr*>(this), true, uMessage, pParameters);
    if (QV_FAILED(res))
    {
        pParameters->ReleaseSegments();
        pParameters->ResetMembers();
        CPool<CMarshaler>::Delete(pParameters);
        return res;
    }
    return *pResult;
}

void CServicingThread::EvMessageServiceMgrAwaken(bool, unsigned uMessage, CMarshaler* pParameters)
{
    if (pParameters == nullptr)
    {
        QvAssert(pParameters != NULL);
        return;
    }
    CMarshaler& rIn = *pParameters;
    QvResult* pResult = nullptr;
    switch (uMessage)
    {
    case eMSG_DISABLE_EVENTS_DETECTION:
    case eMSG_ENABLE_EVENTS_DETECTION:
    {
        int nSocket = -1;
        unsigned uEvents = 0;
        rIn >> nSocket >> uEvents >> pResult;
        *pResult = uMessage == eMSG_ENABLE_EVENTS_DETECTION ? EnableEventsDetection(nSocket, uEvents)
                                                            : DisableEventsDetection(nSocket, uEvents);
        break;
    }
    case eMSG_REGISTER_SOCKET:
    {
        int nSocket = -1;
        ISocketServiceMgr* pManager = nullptr;
        void* pOpaque = nullptr;
        rIn >> nSocket >> pManager >> pOpaque >> pResult;
        *pResult = RegisterSocket(nSocket, pManager, pOpaque);
        break;
    }
    case eMSG_START_TIMER_EXPONENTIAL:
    {
        ITimerServiceMgr* pManager = nullptr;
        unsigned uTimerId = 0;
        uint64_t uInitialMs = 0;
        uint64_t uMaximumMs = 0;
        uint8_t uMultBy = 0;
        uint8_t uDivBy = 0;
        bool bStop = false;
        void* pOpaque = nullptr;
        EPeriodicity ePeriodicity = ePERIODICITY_ONCE;
        rIn >> pManager >> uTimerId >> uInitialMs >> uMaximumMs >> uMultBy >> uDivBy >> bStop >> pOpaque >>
            ePeriodicity >> pResult;
        *pResult = StartTimer(pManager, uTimerId, uInitialMs, uMaximumMs, uMultBy, uDivBy, bStop, pOpaque, ePeriodicity);
        break;
    }
    case eMSG_START_TIMER_LINEAR:
    {
        ITimerServiceMgr* pManager = nullptr;
        unsigned uTimerId = 0;
        uint64_t uPeriodMs = 0;
        void* pOpaque = nullptr;
        EPeriodicity ePeriodicity = ePERIODICITY_ONCE;
        rIn >> pManager >> uTimerId >> uPeriodMs >> pOpaque >> ePeriodicity >> pResult;
        *pResult = StartTimer(pManager, uTimerId, uPeriodMs, pOpaque, ePeriodicity);
        break;
    }
    case eMSG_STOP_ALL_TIMERS:
    {
        ITimerServiceMgr* pManager = nullptr;
        rIn >> pManager >> pResult;
        *pResult = StopAllTimers(pManager);
        break;
    }
    case eMSG_STOP_TIMER:
    {
        ITimerServiceMgr* pManager = nullptr;
        unsigned uTimerId = 0;
        rIn >> pManager >> uTimerId >> pResult;
        *pResult = StopTimer(pManager, uTimerId);
        break;
    }
    case eMSG_UNREGISTER_SOCKET:
    {
        int nSocket = -1;
        void** ppOpaque = nullptr;
        rIn >> nSocket >> ppOpaque >> pResult;
        *pResult = UnregisterSocket(nSocket, ppOpaque);
        break;
    }
    default:
        // Unknown Message
        QvAssert(0);
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadMessageService, "EvMessageServiceMgrAwaken-Unknown message.");
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Activation

QvResult CServicingThread::Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority)
{
    m_mutex.Lock();
    if (m_eActivationMode != eMODE_NOT_ACTIVATED)
    {
        m_mutex.Unlock();
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Invalid argument.");
        return resFE_INVALID_STATE;
    }
    m_eActivationMode = eMODE_OWN_THREAD;
    m_mutex.Unlock();
    const QvResult res = CAliveObj::Activate(pszName, uStackSize, ePriority);
    if (QV_FAILED(res))
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Activation state changed.");
        m_mutex.Lock();
        m_eActivationMode = eMODE_NOT_ACTIVATED;
        m_mutex.Unlock();
    }
    return res;
}

QvResult CServicingThread::Activate(uint64_t uTimeoutMs, bool* pbLastReference)
{
    QvTrace6(0, &g_stFrameworkServicingThreadCServicingThreadActivate, "CServicingThread(%p)::Activate(%llu, %p)",
             static_cast<void*>(this), static_cast<unsigned long long>(uTimeoutMs), static_cast<void*>(pbLastReference));
    m_mutex.Lock();
    if (m_eActivationMode == eMODE_NOT_ACTIVATED)
    {
        m_eActivationMode = eMODE_PUMPED;
        m_bReleasePending = false;
    }
    const uint32_t eMode = m_eActivationMode;
    m_mutex.Unlock();
    if (pbLastReference == nullptr)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate, "Activate-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    const unsigned uCurrentId = CThread::GetCurrentId();
    unsigned uExpected = 0;
    if (!m_uExecutionContextId.compare_exchange_strong(uExpected, uCurrentId) && uExpected != uCurrentId)
    {
        ST_TRACE2(&g_stFrameworkServicingThreadCServicingThreadActivate,
                  "Activate-Calling Activate() from a different thread.");
        return resFE_INVALID_STATE;
    }
    m_stOwnVisited.uCount = 1;
    m_stOwnVisited.auContexts[1] = uCurrentId;
    if (ms_tsdKeyVisitedExecutionContexts != 0)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, &m_stOwnVisited);
    }

    uint64_t uNow = CTimer::GetSystemUpTimeMs();
    const uint64_t uEnd = SaturatingAdd(uNow, uTimeoutMs);
    m_mutex.Lock();
    m_bSignalNeeded = false;
    m_mutex.Unlock();
    QvResult res = resS_OK;
    bool bLeave = false;

    for (;;)
    {
        // One turn: a due timer after a message turn, otherwise the next message, otherwise wait.
        bool bWaited = false;
        STimer* pstNext = GetNextTimer();
        if (m_uTurn == 1 && pstNext != nullptr && pstNext->uDue <= uNow)
        {
            m_uTurn = 0;
            FireTimer(pstNext);
            uNow = CTimer::GetSystemUpTimeMs();
        }
        else
        {
            m_uTurn = 1;
            m_mutex.Lock();
            if (!m_lstMessages.IsEmpty())
            {
                SMessage stMessage = *m_lstMessages.GetFirst();
                m_lstMessages.Erase(0, 1);
                m_mutex.Unlock();
                RunMessage(stMessage);
                uNow = CTimer::GetSystemUpTimeMs();
            }
            else
            {
                m_bSignalNeeded = true;
                const bool bTerminate = m_bTerminate;
                m_mutex.Unlock();
                uNow = CTimer::GetSystemUpTimeMs();
                if (bTerminate)
                {
                    bLeave = true;
                    break;
                }
                if (uNow < uEnd)
                {
                    uint64_t uWaitMs = 0;
                    bool bWait = true;
                    if (pstNext == nullptr || pstNext->uDue > uEnd)
                    {
                        uWaitMs = uEnd == UINT64_MAX ? guINFINITE : uEnd - uNow;
                    }
                    else if (pstNext->uDue > uNow)
                    {
                        uWaitMs = pstNext->uDue - uNow;
                    }
                    else
                    {
                        bWait = false;
                    }
                    if (bWait)
                    {
                        res = Wait(uWaitMs);
                    }
                    uNow = CTimer::GetSystemUpTimeMs();
                }
                else if (uTimeoutMs == 0)
                {
                    res = Wait(0);
                }
                bWaited = true;
            }
        }

        if (!bWaited)
        {
            m_mutex.Lock();
            const bool bTerminate = m_bTerminate;
            m_mutex.Unlock();
            if (bTerminate)
            {
                bLeave = true;
                break;
            }
            if (uNow < uEnd)
            {
                continue;
            }
            if (uTimeoutMs == 0)
            {
                res = Wait(0);
            }
        }

        m_mutex.Lock();
        if (eMode == eMODE_PUMPED && m_bReleasePending)
        {
            m_bTerminate = true;
            m_bReleasePending = false;
        }
        const bool bTerminate = m_bTerminate;
        m_mutex.Unlock();
        if (bTerminate)
        {
            bLeave = true;
            break;
        }
        if (QV_FAILED(res) || uNow >= uEnd)
        {
            break;
        }
    }

    if (bLeave)
    {
        m_mutex.Lock();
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
        m_mutex.Unlock();
    }
    if (ms_tsdKeyVisitedExecutionContexts != 0)
    {
        CThread::SetSpecific(ms_tsdKeyVisitedExecutionContexts, nullptr);
    }
    *pbLastReference = GetReferenceCount() == 1;
    QvTrace7(0, &g_stFrameworkServicingThreadCServicingThreadActivate, "CServicingThread(%p)::ActivateExit(%x)",
             static_cast<void*>(this), res);
    return res;
}

// ---------------------------------------------------------------------------------------------
// Wake-up socket and waiting

QvResult CServicingThread::InitializeSocket()
{
    CUdpSocket* pSocket = new (std::nothrow) CUdpSocket();
    if (pSocket == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const CSocketAddr loopback(CSocketAddr::eINET_ADDR_LOOPBACK, 0);
    CSocketAddr local;
    QvResult res = pSocket->Create(loopback.GetFamily());
    if (QV_SUCCEEDED(res))
    {
        res = pSocket->SetBlocking(false);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pSocket->Bind(&loopback, &local);
    }
    if (QV_SUCCEEDED(res))
    {
        // What it sends arrives on itself.
        res = pSocket->Connect(&local);
    }
    if (QV_FAILED(res))
    {
        pSocket->Release();
        return res;
    }
    m_pWakeUpSocket = pSocket;
    res = m_pPollSocket->RegisterSocket(pSocket->GetHandle(), static_cast<IPolledSocketMgr*>(this), nullptr);
    if (QV_SUCCEEDED(res))
    {
        res = m_pPollSocket->EnableEventsDetection(pSocket->GetHandle(), CPollSocket::eEVENT_READ);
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
        m_pWakeUpSocket->Release();
        m_pWakeUpSocket = nullptr;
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
    m_mutex.Lock();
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
    m_mutex.Unlock();
    return res;
}

QvResult CServicingThread::Wait(uint64_t uTimeoutMs)
{
    QvTrace6(0, &g_stFrameworkServicingThreadCServicingThreadTimerService, "CServicingThread(%p)::Wait(%llu)",
             static_cast<void*>(this), static_cast<unsigned long long>(uTimeoutMs));
    m_mutex.Lock();
    const unsigned uSockets = m_pPollSocket->GetRegisteredSocketCount();
    m_mutex.Unlock();
    if (uSockets == 1)
    {
        return m_semWait.Wait(uTimeoutMs) ? CPollSocket::resS_EVENTS_DISPATCHED : CPollSocket::resS_TIMEOUT;
    }
    return m_pPollSocket->Poll(uTimeoutMs);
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
            m_mutex.Lock();
            if (QV_SUCCEEDED(RefreshBrokenSocket()))
            {
                while (QV_SUCCEEDED(m_pWakeUpSocket->Recv(auBuffer, sizeof(auBuffer), &uReceived)) && uReceived != 0)
                {
                }
            }
            m_mutex.Unlock();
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
    m_mutex.Lock();
    const bool bWakeUp = m_pWakeUpSocket != nullptr && nSocket == m_pWakeUpSocket->GetHandle();
    m_mutex.Unlock();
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
        CMarshaler* pParameters = CPool<CMarshaler>::New();
        if (pParameters == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        QvResult res = resS_OK;
        *pParameters << nSocket << pManager << pOpaque << &res;
        return PostInternal(eMSG_REGISTER_SOCKET, pParameters, &res);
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
    m_mutex.Lock();
    const QvResult res = m_pPollSocket->RegisterSocket(nSocket, static_cast<IPolledSocketMgr*>(this), pRecord);
    m_mutex.Unlock();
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
        CMarshaler* pParameters = CPool<CMarshaler>::New();
        if (pParameters == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        QvResult res = resS_OK;
        *pParameters << nSocket << uEvents << &res;
        return PostInternal(eMSG_ENABLE_EVENTS_DETECTION, pParameters, &res);
    }
    m_mutex.Lock();
    const QvResult res = m_pPollSocket->EnableEventsDetection(nSocket, uEvents);
    m_mutex.Unlock();
    return res;
}

QvResult CServicingThread::DisableEventsDetection(int nSocket, unsigned uEvents)
{
    if (!IsCurrentExecutionContext())
    {
        CMarshaler* pParameters = CPool<CMarshaler>::New();
        if (pParameters == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        QvResult res = resS_OK;
        *pParameters << nSocket << uEvents << &res;
        return PostInternal(eMSG_DISABLE_EVENTS_DETECTION, pParameters, &res);
    }
    m_mutex.Lock();
    const QvResult res = m_pPollSocket->DisableEventsDetection(nSocket, uEvents);
    m_mutex.Unlock();
    return res;
}

QvResult CServicingThread::UnregisterSocket(int nSocket, void** ppOpaque)
{
    if (!IsCurrentExecutionContext())
    {
        CMarshaler* pParameters = CPool<CMarshaler>::New();
        if (pParameters == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        QvResult res = resS_OK;
        *pParameters << nSocket << ppOpaque << &res;
        return PostInternal(eMSG_UNREGISTER_SOCKET, pParameters, &res);
    }
    void* pvRecord = nullptr;
    m_mutex.Lock();
    const QvResult res = m_pPollSocket->UnregisterSocket(nSocket, &pvRecord);
    m_mutex.Unlock();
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
    CServicingThread::ms_semFinalizeWait = new CSemaphore(1, 1, true);
    CServicingThread::ms_mutexCounterProtect = new CMutex();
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
    CServicingThread::ms_mutexCounterProtect->Lock();
    CMutex* pMutex = CServicingThread::ms_mutexCounterProtect;
    CServicingThread::ms_mutexCounterProtect = nullptr;
    pMutex->Unlock();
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
