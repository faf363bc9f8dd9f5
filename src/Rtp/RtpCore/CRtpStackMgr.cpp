#include "Rtp/RtpCore/CRtpStackMgr.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/RtpCore/CRtpPacketPool.h"

CRtpStackMgr::CRtpStackMgr()
    : CEComUnknown(nullptr), m_bStackIsActive(false), m_pPacketPool(nullptr), m_pProcessingMgr(nullptr)
{
}

CRtpStackMgr::~CRtpStackMgr()
{
    QvTrace6(0, &g_stRtpStack, "CRtpStackMgr(%p)::~CRtpStackMgr()", static_cast<void*>(this));
    Uninitialize();
    QvTrace7(0, &g_stRtpStack, "CRtpStackMgr(%p)::~CRtpStackMgrExit()", static_cast<void*>(this));
}

QvResult CRtpStackMgr::CreateInstance(IEComUnknown* /*pOuter*/, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpStackMgr* pObject = new (std::nothrow) CRtpStackMgr();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpStackMgr::InitializeCRtpStackMgr()
{
    return RegisterECom(&CLSID_CRtpStackMgr, &CRtpStackMgr::CreateInstance);
}

QvResult CRtpStackMgr::FinalizeCRtpStackMgr()
{
    return UnregisterECom(&CLSID_CRtpStackMgr);
}

QvResult CRtpStackMgr::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IRtpStackMgr))
    {
        *ppInterface = static_cast<IRtpStackMgr*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpStackMgr))
    {
        *ppInterface = static_cast<IPrivateRtpStackMgr*>(this);
    }
    else
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

void CRtpStackMgr::UninitializeInstance(bool* pbDeleteThis)
{
    QvTrace6(0, &g_stRtpStack, "CRtpStackMgr(%p)::UninitializeInstance()", static_cast<void*>(this));
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    // Destroyed on its servicing thread, after the work already queued for it.
    *pbDeleteThis = false;
    CEventDriven::Release();
    QvTrace7(0, &g_stRtpStack, "CRtpStackMgr(%p)::UninitializeInstanceExit()", static_cast<void*>(this));
}

void CRtpStackMgr::ReleaseInstance()
{
    delete this;
}

QvResult CRtpStackMgr::Initialize(unsigned uPacketPoolSize, IEComUnknown* pServicingThread,
                                  IRtpStackProcessingMgr* pProcessingMgr, CThread::EPriority ePriority)
{
    QvAssert(!m_bStackIsActive);
    m_pPacketPool = new (std::nothrow) CRtpPacketPool();
    if (m_pPacketPool == nullptr)
    {
        QvTrace2(0, &g_stRtpStack, "CRtpStackMgr (%p) - ::Initialize(): Unable to create the RTP packet pool.",
                 static_cast<void*>(this));
        Uninitialize();
        return resFE_OUT_OF_MEMORY;
    }
    if (!m_pPacketPool->Initialize(uPacketPoolSize))
    {
        QvTrace2(0, &g_stRtpStack,
                 "CRtpStackMgr(%p)::Initialize(): Unable to initialize the RTP packet pool.  The likely cause is a "
                 "failure to allocate the required memory.",
                 static_cast<void*>(this));
        Uninitialize();
        return resFE_FAIL;
    }
    const QvResult res = pServicingThread != nullptr ? Activate(pServicingThread)
                                                     : Activate(nullptr, "RTP internal thread", 0, ePriority);
    if (QV_FAILED(res))
    {
        Uninitialize();
        return res;
    }
    m_pProcessingMgr = pProcessingMgr;
    m_bStackIsActive = true;
    return resS_OK;
}

void CRtpStackMgr::Uninitialize()
{
    QvAssert(m_lstRtpSessions.GetSize() == 0);
    m_bStackIsActive = false;
    if (m_pPacketPool != nullptr)
    {
        m_pPacketPool->Terminate();
        delete m_pPacketPool;
        m_pPacketPool = nullptr;
    }
}

QvResult CRtpStackMgr::CreateRtpSession(IRtpSession** ppSession, const SEComGuid* pTransportClassId)
{
    QvAssert(m_bStackIsActive);
    if (ppSession == nullptr)
    {
        QvTrace2(0, &g_stRtpStack, "CRtpStackMgr::CreateRtpSession(): ppSession is NULL.");
        return resFE_INVALID_ARGUMENT;
    }
    *ppSession = nullptr;
    CSharedPtr<IPrivateRtpSession> spSession;
    QvResult res = CreateEComInstance(&CLSID_CRtpSession, nullptr, &IID_IPrivateRtpSession, spSession.Receive());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stRtpStack, "CRtpStackMgr::CreateRtpSession(): Unable to create the RTP session instance.");
        return res;
    }
    res = spSession->Initialize(static_cast<IRtpStackMgr*>(this), m_pPacketPool,
                                pTransportClassId != nullptr ? pTransportClassId : &CLSID_CRtpTransportSyncUdpSocket);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stRtpStack, "CRtpStackMgr (%p) - ::CreateRtpSession(): Unable to initialize the RTP session.",
                 static_cast<void*>(this));
    }
    else
    {
        res = spSession->QueryIf(&IID_IRtpSession, reinterpret_cast<void**>(ppSession));
    }
    return res;
}

QvResult CRtpStackMgr::Process()
{
    QvAssert(m_bStackIsActive);
    if (m_pProcessingMgr == nullptr)
    {
        return resFE_FAIL;
    }
    ProcessHelper();
    return resS_OK;
}

void CRtpStackMgr::ProcessHelper()
{
    CScopedLock lock(this);
    for (CSharedPtr<IPrivateRtpSession>* pspSession = m_lstRtpSessions.GetFirst(); pspSession != nullptr;
         pspSession = m_lstRtpSessions.GetNext(pspSession))
    {
        (*pspSession)->Process();
    }
}

QvResult CRtpStackMgr::AddOpenedSession(IPrivateRtpSession* pSession)
{
    QvAssert(m_bStackIsActive && pSession != nullptr);
    if (pSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(this);
    const QvResult res = m_lstRtpSessions.Insert(m_lstRtpSessions.GetSize(), CSharedPtr<IPrivateRtpSession>(pSession));
    if (QV_FAILED(res))
    {
        return res;
    }
    if (m_lstRtpSessions.GetSize() == 1)
    {
        PostMessage(false, eMSG_START_TIMER, nullptr);
    }
    return res;
}

void CRtpStackMgr::RemoveOpenedSession(IPrivateRtpSession* pSession)
{
    QvAssert(m_bStackIsActive && pSession != nullptr);
    CScopedLock lock(this);
    if (m_lstRtpSessions.GetSize() == 1)
    {
        PostMessage(false, eMSG_STOP_TIMER, nullptr);
    }
    unsigned uIndex = 0;
    while (uIndex < m_lstRtpSessions.GetSize() && m_lstRtpSessions[uIndex].Get() != pSession)
    {
        ++uIndex;
    }
    QvAssert(uIndex < m_lstRtpSessions.GetSize());
    if (uIndex < m_lstRtpSessions.GetSize())
    {
        m_lstRtpSessions.Erase(uIndex, 1);
    }
}

void CRtpStackMgr::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_START_TIMER:
        if (QV_FAILED(StartTimer(uTIMER_RTPSTACK_PROCESSING, uPROCESSING_PERIOD_MS, nullptr,
                                 ITimerService::ePERIODICITY_CATCH_UP)))
        {
            QvTrace2(0, &g_stRtpStack,
                     "CRtpStackMgr(%p)::EvMessageServiceMgrAwaken-Timer uTIMER_RTPSTACK_PROCESSING not started.",
                     static_cast<const void*>(this));
        }
        break;
    case eMSG_STOP_TIMER: StopTimer(uTIMER_RTPSTACK_PROCESSING); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CRtpStackMgr::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* /*pOpaque*/)
{
    QvAssert(uTimerId == uTIMER_RTPSTACK_PROCESSING);
    if (bStopped || IsReleaseStarted())
    {
        return;
    }
    if (m_pProcessingMgr != nullptr)
    {
        m_pProcessingMgr->EvRtpStackProcessingRequest();
    }
    else
    {
        ProcessHelper();
    }
}
