#include "Rtp/RtpCore/CRtpSession.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/RtpCore/CRtpPacket.h"
#include "Rtp/RtpCore/CRtpPacketPool.h"

std::atomic<unsigned> CRtpSession::ms_atomicSessionIdCounter{0};

namespace
{
constexpr unsigned uDEFAULT_CLOCK_RATE = 8000;

// The incoming and outgoing chains differ only in their interfaces and in how equal ranks are ordered.
struct SIncomingChain
{
    using Step = IPrivateRtpIncomingStep;
    using Head = IPrivateRtpIncoming;
    static const SEComGuid& StepIid() { return IID_IPrivateRtpIncomingStep; }
    static const SEComGuid& HeadIid() { return IID_IPrivateRtpIncoming; }
    static Step* Next(const Step* pStep) { return pStep->GetNextIncomingStep(); }
    static QvResult SetNext(Step* pStep, Step* pNext) { return pStep->SetNextIncomingStep(pNext); }
    static bool GoesBefore(const Step* pStep, unsigned uRank) { return pStep->GetIncomingRank() < uRank; }
    static unsigned Rank(const Step* pStep) { return pStep->GetIncomingRank(); }
};

struct SOutgoingChain
{
    using Step = IPrivateRtpOutgoingStep;
    using Head = IRtpOutgoing;
    static const SEComGuid& StepIid() { return IID_IPrivateRtpOutgoingStep; }
    static const SEComGuid& HeadIid() { return IID_IRtpOutgoing; }
    static Step* Next(const Step* pStep) { return pStep->GetNextOutgoingStep(); }
    static QvResult SetNext(Step* pStep, Step* pNext) { return pStep->SetNextOutgoingStep(pNext); }
    static bool GoesBefore(const Step* pStep, unsigned uRank) { return pStep->GetOutgoingRank() <= uRank; }
    static unsigned Rank(const Step* pStep) { return pStep->GetOutgoingRank(); }
};

// Links pStep into the chain headed by rpFirst, kept sorted by rank. The steps each hold the next;
// rpFirst only borrows the first.
template <class TChain>
QvResult InsertChainStep(typename TChain::Head*& rpFirst, typename TChain::Step* pStep)
{
    using Step = typename TChain::Step;
    using Head = typename TChain::Head;
    const unsigned uRank = TChain::Rank(pStep);
    CSharedPtr<Step> spPrevious;
    CSharedPtr<Step> spCurrent = QueryShared<Step>(rpFirst, TChain::StepIid());
    while (spCurrent && TChain::GoesBefore(spCurrent.Get(), uRank))
    {
        spPrevious = std::move(spCurrent);
        spCurrent = AdoptShared(TChain::Next(spPrevious.Get()));
    }
    QvResult res = TChain::SetNext(pStep, spCurrent.Get());
    if (QV_SUCCEEDED(res))
    {
        if (!spPrevious)
        {
            Head* const pHead = QueryShared<Head>(pStep, TChain::HeadIid()).Get();
            if (pHead != nullptr)
            {
                rpFirst = pHead;
            }
            else
            {
                res = resFE_TARVOFW_ECOM_NO_INTERFACE;
            }
        }
        else
        {
            res = TChain::SetNext(spPrevious.Get(), pStep);
        }
        if (QV_FAILED(res))
        {
            TChain::SetNext(pStep, nullptr);
        }
    }
    return res;
}

// Unlinks pStep from the chain headed by rpFirst, if it is there.
template <class TChain>
void RemoveChainStep(typename TChain::Head*& rpFirst, typename TChain::Step* pStep)
{
    using Step = typename TChain::Step;
    using Head = typename TChain::Head;
    if (pStep == nullptr || rpFirst == nullptr)
    {
        return;
    }
    CSharedPtr<Step> spPrevious;
    CSharedPtr<Step> spCurrent = QueryShared<Step>(rpFirst, TChain::StepIid());
    while (spCurrent && !IsEqualECom(spCurrent.Get(), pStep))
    {
        spPrevious = std::move(spCurrent);
        spCurrent = AdoptShared(TChain::Next(spPrevious.Get()));
    }
    if (!spCurrent)
    {
        return;
    }
    const CSharedPtr<Step> spNext = AdoptShared(TChain::Next(spCurrent.Get()));
    if (spPrevious)
    {
        TChain::SetNext(spPrevious.Get(), spNext.Get());
    }
    else
    {
        rpFirst = spNext ? QueryShared<Head>(spNext.Get(), TChain::HeadIid()).Get() : nullptr;
    }
}

// A 32-bit value from the secure generator.
QvResult DrawSecure32(unsigned* puValue)
{
    uint8_t auBytes[4] = {};
    const QvResult res = CSecurePrngTarvoFw::Generate(sizeof(auBytes), auBytes);
    if (QV_SUCCEEDED(res))
    {
        *puValue = (static_cast<unsigned>(auBytes[0]) << 24) | (static_cast<unsigned>(auBytes[1]) << 16) |
                   (static_cast<unsigned>(auBytes[2]) << 8) | auBytes[3];
    }
    return res;
}
}  // namespace

CRtpSession::CRtpSession()
    : CEComUnknown(nullptr),
      m_pPacketPool(nullptr),
      m_eTransportMode(eMODE_CLOSED),
      m_uLocalSsrc(0),
      m_bSsrcValid(false),
      m_uSequenceNumber(0),
      m_bSequenceNumberValid(false),
      m_uTimestampClockRate(uDEFAULT_CLOCK_RATE),
      m_bMediaPathIsLocked(false),
      m_pPrivEventDispatcher(nullptr),
      m_pPubEventDispatcher(nullptr),
      m_pFirstOutgoingStep(nullptr),
      m_pFirstIncomingStep(nullptr),
      m_uSessionId(++ms_atomicSessionIdCounter)
{
    QvTrace6(0, &g_stRtpStack, "CRtpSession(%p)::CRtpSession(%p)", static_cast<void*>(this),
             static_cast<void*>(nullptr));
}

CRtpSession::~CRtpSession()
{
}

QvResult CRtpSession::CreateInstance(IEComUnknown* /*pOuter*/, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpSession* pObject = new (std::nothrow) CRtpSession();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpSession::InitializeCRtpSession()
{
    ms_atomicSessionIdCounter = 0;
    return RegisterECom(&CLSID_CRtpSession, &CRtpSession::CreateInstance);
}

QvResult CRtpSession::FinalizeCRtpSession()
{
    return UnregisterECom(&CLSID_CRtpSession);
}

QvResult CRtpSession::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpEventDispatcher))
    {
        if (m_spEventDispatcher == nullptr)
        {
            *ppInterface = nullptr;
            return resFE_TARVOFW_ECOM_NO_INTERFACE;
        }
        return m_spEventDispatcher->QueryIf(pIid, ppInterface);
    }
    if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpSession))
    {
        *ppInterface = static_cast<IPrivateRtpSession*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpSession))
    {
        *ppInterface = static_cast<IRtpSession*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpTransportSyncSocket))
    {
        *ppInterface = static_cast<IRtpTransportSyncSocket*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpTransportAsyncSocket))
    {
        *ppInterface = static_cast<IRtpTransportAsyncSocket*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpPacketAllocator))
    {
        *ppInterface = static_cast<IRtpPacketAllocator*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpEventDispatcher))
    {
        *ppInterface = static_cast<IRtpEventDispatcher*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpEncodingCfgContainer))
    {
        *ppInterface = static_cast<IRtpEncodingCfgContainer*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpIncoming))
    {
        *ppInterface = static_cast<IPrivateRtpIncoming*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpMediaPathBinding))
    {
        *ppInterface = static_cast<IPrivateRtpMediaPathBinding*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpOutgoing))
    {
        *ppInterface = static_cast<IRtpOutgoing*>(this);
    }
    else
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CRtpSession::InitializeInstance()
{
    QvResult res = CEComUnknown::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    res = CreateEComInstance(&CLSID_CRtpEventDispatcher, GetNonDelegatingIEComUnknown(), &IID_IEComUnknown,
                             m_spEventDispatcher.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    // The aggregated object's interfaces count on this object: keep them without a reference.
    // Faces of the dispatcher this session holds: borrowed.
    m_pPrivEventDispatcher =
        QueryShared<IPrivateRtpEventDispatcher>(m_spEventDispatcher.Get(), IID_IPrivateRtpEventDispatcher).Get();
    m_pPubEventDispatcher = QueryShared<IRtpEventDispatcher>(m_spEventDispatcher.Get(), IID_IRtpEventDispatcher).Get();
    if (m_pPrivEventDispatcher == nullptr || m_pPubEventDispatcher == nullptr)
    {
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    res = m_pPrivEventDispatcher->Initialize(CRtpCoreEvent::eCORE_EVENT_COUNT);
    if (QV_SUCCEEDED(res))
    {
        res = m_pPubEventDispatcher->RegisterEventHandler(CRtpCoreEvent::eSSRC_COLLISION, this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = CreateEComInstance(&CLSID_CRtpEncodingCfgContainer, nullptr, &IID_IRtpEncodingCfgContainer,
                                 m_spEncodingCfgContainer.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        const CSharedPtr<IPrivateRtpEncodingCfgContainer> spPrivate = QueryShared<IPrivateRtpEncodingCfgContainer>(
            m_spEncodingCfgContainer.Get(), IID_IPrivateRtpEncodingCfgContainer);
        IPrivateRtpEncodingCfgContainer* const pPrivate = spPrivate.Get();
        res = pPrivate != nullptr ? pPrivate->Initialize() : resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    return res;
}

void CRtpSession::UninitializeInstance(bool* pbDeleteThis)
{
    NonDelegatingAddIfRef();
    QvAssert(m_eTransportMode == eMODE_CLOSED);
    if (m_spStackMgr != nullptr)
    {
        Reset();
        const QvResult res = UnbindEndSystem();
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
        RemoveTransport();
        RemoveSsrcCollisionMgr();
        RemoveMultiplexer();
        m_spStackMgr.Reset(nullptr);
    }
    m_spEncodingCfgContainer.Reset(nullptr);
    if (m_spEventDispatcher != nullptr)
    {
        if (m_pPubEventDispatcher != nullptr)
        {
            m_pPubEventDispatcher->UnregisterEventHandler(CRtpCoreEvent::eSSRC_COLLISION, this);
        }
        m_pPrivEventDispatcher = nullptr;
        m_pPubEventDispatcher = nullptr;
        m_spEventDispatcher.Reset(nullptr);
    }
    CEComUnknown::UninitializeInstance(pbDeleteThis);
}

// ---- Chains ----

QvResult CRtpSession::InsertIncomingStep(IPrivateRtpIncomingStep* pStep)
{
    return InsertChainStep<SIncomingChain>(m_pFirstIncomingStep, pStep);
}

QvResult CRtpSession::InsertOutgoingStep(IPrivateRtpOutgoingStep* pStep)
{
    return InsertChainStep<SOutgoingChain>(m_pFirstOutgoingStep, pStep);
}

void CRtpSession::RemoveIncomingStep(IPrivateRtpIncomingStep* pStep)
{
    RemoveChainStep<SIncomingChain>(m_pFirstIncomingStep, pStep);
}

void CRtpSession::RemoveOutgoingStep(IPrivateRtpOutgoingStep* pStep)
{
    RemoveChainStep<SOutgoingChain>(m_pFirstOutgoingStep, pStep);
}

QvResult CRtpSession::AddStep(IPrivateRtpStep* pStep)
{
    const CSharedPtr<IPrivateRtpIncomingStep> spIncoming =
        QueryShared<IPrivateRtpIncomingStep>(pStep, IID_IPrivateRtpIncomingStep);
    IPrivateRtpIncomingStep* const pIncoming = spIncoming.Get();
    const CSharedPtr<IPrivateRtpOutgoingStep> spOutgoing =
        QueryShared<IPrivateRtpOutgoingStep>(pStep, IID_IPrivateRtpOutgoingStep);
    IPrivateRtpOutgoingStep* const pOutgoing = spOutgoing.Get();
    QvResult res = resS_OK;
    if (pIncoming != nullptr)
    {
        res = InsertIncomingStep(pIncoming);
    }
    if (QV_SUCCEEDED(res) && pOutgoing != nullptr)
    {
        res = InsertOutgoingStep(pOutgoing);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pStep->Initialize(static_cast<IRtpSession*>(this));
    }
    if (QV_FAILED(res))
    {
        RemoveIncomingStep(pIncoming);
        RemoveOutgoingStep(pOutgoing);
    }
    return res;
}

void CRtpSession::RemoveStep(IPrivateRtpStep* pStep)
{
    if (pStep == nullptr)
    {
        return;
    }
    pStep->Terminate();
    RemoveIncomingStep(QueryShared<IPrivateRtpIncomingStep>(pStep, IID_IPrivateRtpIncomingStep).Get());
    RemoveOutgoingStep(QueryShared<IPrivateRtpOutgoingStep>(pStep, IID_IPrivateRtpOutgoingStep).Get());
}

QvResult CRtpSession::AddMultiplexer()
{
    QvResult res =
        CreateEComInstance(&CLSID_CRtpMultiplexer, nullptr, &IID_IPrivateRtpMultiplexer, m_spMultiplexer.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<IPrivateRtpStep> spStep = QueryShared<IPrivateRtpStep>(m_spMultiplexer.Get(), IID_IPrivateRtpStep);
    IPrivateRtpStep* const pStep = spStep.Get();
    res = pStep != nullptr ? AddStep(pStep) : resFE_TARVOFW_ECOM_NO_INTERFACE;
    if (QV_FAILED(res))
    {
        m_spMultiplexer.Reset(nullptr);
    }
    return res;
}

void CRtpSession::RemoveMultiplexer()
{
    if (m_spMultiplexer == nullptr)
    {
        return;
    }
    // The step's hold goes before the multiplexer's last reference.
    RemoveStep(QueryShared<IPrivateRtpStep>(m_spMultiplexer.Get(), IID_IPrivateRtpStep).Get());
    m_spMultiplexer.Reset(nullptr);
}

QvResult CRtpSession::AddSsrcCollisionMgr()
{
    QvResult res =
        CreateEComInstance(&CLSID_CRtpSsrcCollisionMgr, nullptr, &IID_IPrivateRtpStep, m_spSsrcCollisionMgr.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    res = AddStep(m_spSsrcCollisionMgr.Get());
    if (QV_FAILED(res))
    {
        m_spSsrcCollisionMgr.Reset(nullptr);
    }
    return res;
}

void CRtpSession::RemoveSsrcCollisionMgr()
{
    if (m_spSsrcCollisionMgr == nullptr)
    {
        return;
    }
    RemoveStep(m_spSsrcCollisionMgr.Get());
    m_spSsrcCollisionMgr.Reset(nullptr);
}

QvResult CRtpSession::AddTransport(const SEComGuid* pClassId)
{
    QvResult res = CreateEComInstance(pClassId, nullptr, &IID_IPrivateRtpTransport, m_spPrivateRtpTransport.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<IPrivateRtpStep> spStep =
        QueryShared<IPrivateRtpStep>(m_spPrivateRtpTransport.Get(), IID_IPrivateRtpStep);
    IPrivateRtpStep* const pStep = spStep.Get();
    if (pStep == nullptr || pStep->GetId() != uRTP_STEP_ID_TRANSPORT)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        res = AddStep(pStep);
    }
    if (QV_FAILED(res))
    {
        m_spPrivateRtpTransport.Reset(nullptr);
        return res;
    }
    res = m_spPrivateRtpTransport->BindIncomingRtpPacketHandler(static_cast<IPrivateRtpIncoming*>(this),
                                                                static_cast<IRtpPacketAllocator*>(this));
    QvAssert(QV_SUCCEEDED(res));
    return res;
}

void CRtpSession::RemoveTransport()
{
    if (m_spPrivateRtpTransport == nullptr)
    {
        return;
    }
    m_spPrivateRtpTransport->UnbindIncomingRtpPacketHandler();
    // The step's hold goes before the transport's last reference is counted.
    RemoveStep(QueryShared<IPrivateRtpStep>(m_spPrivateRtpTransport.Get(), IID_IPrivateRtpStep).Get());
    // Its count tells whether anyone else still holds the transport.
    if (m_spPrivateRtpTransport.Detach()->ReleaseIfRef() != 0)
    {
        QvTrace2(0, &g_stRtpStack,
                 "[SesId:%u] CRtpSession(%p)::RemoveTransport() - Error: You must release all your references on the "
                 "transport component before releasing the RTP session.",
                 m_uSessionId, static_cast<void*>(this));
    }
}

bool CRtpSession::IsSessionClosedAndSettingServices()
{
    QvAssert(m_spPrivateRtpTransport != nullptr);
    if (m_spPrivateRtpTransport == nullptr)
    {
        return false;
    }
    return m_eTransportMode == eMODE_CLOSED && !m_bSsrcValid && !m_spPrivateRtpTransport->IsAbleToReceive() &&
           !m_spPrivateRtpTransport->IsAbleToSendRtp() && !m_spPrivateRtpTransport->IsAbleToSendRtcp();
}

QvResult CRtpSession::AddService(const SEComGuid* pClassId)
{
    CScopedLock lock(m_spStackMgr.Get());
    QvAssert(m_spPrivateRtpTransport != nullptr);
    if (!IsSessionClosedAndSettingServices())
    {
        return resFE_INVALID_STATE;
    }
    CSharedPtr<IPrivateRtpStep> spStep;
    QvResult res = CreateEComInstance(pClassId, nullptr, &IID_IPrivateRtpStep, spStep.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    IPrivateRtpStep* const pStep = spStep.Get();
    const unsigned uId = pStep->GetId();
    if (uId == uRTP_STEP_ID_TRANSPORT || uId == uRTP_STEP_ID_MULTIPLEXER)
    {
        res = resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    else if (uId > eSVC_LAST)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else if (m_aspServices[uId] != nullptr)
    {
        res = resFE_DUPLICATE;
    }
    else
    {
        res = AddStep(pStep);
        if (QV_SUCCEEDED(res))
        {
            m_aspServices[uId] = QueryShared<IEComUnknown>(pStep, IID_IEComUnknown);
            Dispatch(CRtpCoreEvent::eSERVICE_ADDED, m_aspServices[uId].Get());
        }
    }
    return res;
}

void CRtpSession::RemoveServiceHelper(unsigned uService)
{
    IEComUnknown* const pService = m_aspServices[uService].Get();
    if (pService == nullptr)
    {
        return;
    }
    Dispatch(CRtpCoreEvent::eSERVICE_REMOVED, pService);
    // The step's hold goes before the service's last reference is counted.
    RemoveStep(QueryShared<IPrivateRtpStep>(pService, IID_IPrivateRtpStep).Get());
    // Its count tells whether anyone else still holds the service.
    if (m_aspServices[uService].Detach()->ReleaseIfRef() != 0)
    {
        QvTrace2(0, &g_stRtpStack,
                 "[SesId:%u] CRtpSession(%p)::RemoveServiceHelper() - Error: You must release all your references on "
                 "the service %u before releasing the RTP session.",
                 m_uSessionId, static_cast<void*>(this), uService);
    }
}

QvResult CRtpSession::RemoveService(ECoreSvc eService)
{
    CScopedLock lock(m_spStackMgr.Get());
    if (!IsSessionClosedAndSettingServices())
    {
        return resFE_INVALID_STATE;
    }
    if (eService > eSVC_LAST)
    {
        for (unsigned u = 0; u <= eSVC_LAST; ++u)
        {
            RemoveServiceHelper(u);
        }
    }
    else
    {
        RemoveServiceHelper(eService);
    }
    return resS_OK;
}

QvResult CRtpSession::GetService(ECoreSvc eService, const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_spStackMgr.Get());
    if (eService <= eSVC_LAST && m_aspServices[eService] != nullptr)
    {
        return m_aspServices[eService]->QueryIf(pIid, ppInterface);
    }
    *ppInterface = nullptr;
    return resFE_INVALID_ARGUMENT;
}

QvResult CRtpSession::Initialize(IRtpStackMgr* pStackMgr, CRtpPacketPool* pPool, const SEComGuid* pTransportClassId)
{
    QvAssert(pStackMgr != nullptr && pPool != nullptr && m_eTransportMode == eMODE_CLOSED);
    if (pStackMgr == nullptr || pPool == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_spStackMgr.Reset(pStackMgr);
    m_pPacketPool = pPool;
    QvResult res = AddMultiplexer();
    if (QV_SUCCEEDED(res))
    {
        res = AddSsrcCollisionMgr();
    }
    if (QV_SUCCEEDED(res))
    {
        res = AddTransport(pTransportClassId);
    }
    if (QV_FAILED(res))
    {
        RemoveTransport();
        RemoveSsrcCollisionMgr();
        RemoveMultiplexer();
        m_spStackMgr.Reset(nullptr);
        m_pPacketPool = nullptr;
        return res;
    }
    for (unsigned e = 0; e < IRtpEncodingCfg::eRTP_ENCODING_MAX; ++e)
    {
        const CSharedPtr<IRtpEncodingCfg> spCfg =
            AdoptShared(m_spEncodingCfgContainer->GetRtpEncodingCfg(static_cast<IRtpEncodingCfg::ERtpEncoding>(e)));
        IRtpEncodingCfg* const pCfg = spCfg.Get();
        if (pCfg != nullptr)
        {
            const CSharedPtr<IPrivateRtpEncodingCfg> spPrivate =
                QueryShared<IPrivateRtpEncodingCfg>(pCfg, IID_IPrivateRtpEncodingCfg);
            IPrivateRtpEncodingCfg* const pPrivate = spPrivate.Get();
            if (pPrivate != nullptr)
            {
                pPrivate->SetSession(static_cast<IRtpSession*>(this));
            }
        }
    }
    return resS_OK;
}

void CRtpSession::Process()
{
    QvAssert(m_eTransportMode != eMODE_CLOSED);
    Dispatch(CRtpCoreEvent::ePROCESS, nullptr);
}

IPrivateRtpTransport* CRtpSession::GetTransport()
{
    // The caller's own reference.
    return CSharedPtr<IPrivateRtpTransport>(m_spPrivateRtpTransport).Detach();
}

void CRtpSession::Dispatch(uint32_t uEvent, void* pData)
{
    if (m_pPrivEventDispatcher != nullptr)
    {
        m_pPrivEventDispatcher->DispatchEvent(CRtpCoreEvent(uEvent, pData));
    }
}

// ---- End system and modes ----

QvResult CRtpSession::BindEndSystem(IRtpIncoming* pEndSystem)
{
    if (pEndSystem == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_spStackMgr.Get());
    if (m_spMultiplexer == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (m_spMultiplexer->IsHandlerRegistered())
    {
        QvTrace2(0, &g_stRtpStack,
                 "CRtpSession(%p)::BindEndSystem() - Error: Cannot bind an incoming packet handler (end system) when "
                 "there is already one registered.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return m_spMultiplexer->SetPacketHandler(IRtpEncodingCfg::eRTP_ENCODING_MAX, pEndSystem);
}

QvResult CRtpSession::UnbindEndSystem()
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_spMultiplexer == nullptr || !m_spMultiplexer->IsHandlerRegistered())
    {
        return resS_OK;
    }
    if (m_bMediaPathIsLocked)
    {
        QvTrace2(0, &g_stRtpStack,
                 "CRtpSession(%p)::UnbindEndSystem() - Error: Cannot unbind the incoming packet handler (end system) "
                 "when the media path is locked by a media tool.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_eTransportMode == eMODE_RECEIVE_ONLY || m_eTransportMode == eMODE_SEND_RECEIVE)
    {
        QvTrace2(0, &g_stRtpStack,
                 "CRtpSession(%p)::UnbindEndSystem() - Error: Cannot unbind the incoming packet handler (end system) "
                 "when the transport mode allows the reception of packets.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return m_spMultiplexer->SetPacketHandler(IRtpEncodingCfg::eRTP_ENCODING_MAX, nullptr);
}

IRtpIncoming* CRtpSession::GetEndSystem()
{
    CScopedLock lock(m_spStackMgr.Get());
    return GetIncomingPacketHandler();
}

IRtpStackMgr* CRtpSession::GetStackMgr()
{
    // The caller's own reference.
    return CSharedPtr<IRtpStackMgr>(m_spStackMgr).Detach();
}

QvResult CRtpSession::ValidateNewTransportMode(ETransportMode eMode)
{
    const bool bReceive = m_spPrivateRtpTransport != nullptr && m_spPrivateRtpTransport->IsAbleToReceive();
    const bool bSend = m_spPrivateRtpTransport != nullptr && m_spPrivateRtpTransport->IsAbleToSendRtp();
    const bool bEndSystem = m_spMultiplexer != nullptr && m_spMultiplexer->IsHandlerRegistered();
    bool bValid = false;
    const char* pszMessage = "Requested mode is invalid";
    switch (eMode)
    {
    case eMODE_CLOSED:
        pszMessage = "Error: Cannot set the transport mode to CLOSED without using theIRtpSession::Close() method.";
        break;
    case eMODE_OPEN_NO_MEDIA:
        bValid = bReceive;
        pszMessage = "Error: Invalid local transport address";
        break;
    case eMODE_SEND_ONLY:
        bValid = bReceive && bSend;
        pszMessage = "Error: Invalid local and/or remote transport address";
        break;
    case eMODE_RECEIVE_ONLY:
        bValid = bReceive && bEndSystem;
        pszMessage = "Error: Invalid local transport address and/or end system";
        break;
    case eMODE_SEND_RECEIVE:
        bValid = bReceive && bSend && bEndSystem;
        pszMessage = "Error: Invalid local and/or remote transport address and/or end system";
        break;
    }
    if (!bValid)
    {
        QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpSession(%p)::ValidateNewTransportMode(): %s", m_uSessionId,
                 static_cast<void*>(this), pszMessage);
        return resFE_INVALID_ARGUMENT;
    }
    return resS_OK;
}

void CRtpSession::SetTransportModeHelper(ETransportMode eMode)
{
    uint32_t auModes[2] = {m_eTransportMode, eMode};
    m_eTransportMode = eMode;
    Dispatch(CRtpCoreEvent::eTRANSPORT_MODE_CHANGED, auModes);
    QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpSession(%p) - ::SetTransportModeHelper() -Mode change: %u -> %u",
             m_uSessionId, static_cast<void*>(this), auModes[0], auModes[1]);
}

void CRtpSession::DefineSsrc(unsigned uSsrc)
{
    m_uLocalSsrc = uSsrc;
    m_bSsrcValid = true;
    Dispatch(CRtpCoreEvent::eLOCAL_SSRC_DEFINED, &m_uLocalSsrc);
}

void CRtpSession::InvalidateSsrc()
{
    if (m_bSsrcValid)
    {
        Dispatch(CRtpCoreEvent::eLOCAL_SSRC_INVALIDATED, &m_uLocalSsrc);
        m_bSsrcValid = false;
    }
}

QvResult CRtpSession::Open(ETransportMode eMode)
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        return resFE_INVALID_STATE;
    }
    QvResult res = ValidateNewTransportMode(eMode);
    if (QV_FAILED(res))
    {
        return res;
    }
    // Unpredictable SSRC and first sequence number (RFC 3550 sections 5.1 and 8.1).
    unsigned uSsrc = m_uLocalSsrc;
    unsigned uSequence = m_uSequenceNumber;
    if (!m_bSsrcValid)
    {
        res = DrawSecure32(&uSsrc);
    }
    if (QV_SUCCEEDED(res) && !m_bSequenceNumberValid)
    {
        res = DrawSecure32(&uSequence);
        uSequence &= 0x7FFF;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<IPrivateRtpStackMgr> spPrivateStackMgr =
        QueryShared<IPrivateRtpStackMgr>(m_spStackMgr.Get(), IID_IPrivateRtpStackMgr);
    IPrivateRtpStackMgr* const pPrivateStackMgr = spPrivateStackMgr.Get();
    res = pPrivateStackMgr != nullptr ? pPrivateStackMgr->AddOpenedSession(static_cast<IPrivateRtpSession*>(this))
                                      : resFE_TARVOFW_ECOM_NO_INTERFACE;
    if (QV_FAILED(res))
    {
        return res;
    }
    if (!m_bSequenceNumberValid)
    {
        m_uSequenceNumber = static_cast<uint16_t>(uSequence);
        m_bSequenceNumberValid = true;
    }
    if (!m_bSsrcValid)
    {
        DefineSsrc(uSsrc);
    }
    SetTransportModeHelper(eMode);
    return resS_OK;
}

void CRtpSession::Close()
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode == eMODE_CLOSED)
    {
        return;
    }
    InvalidateSsrc();
    const CSharedPtr<IPrivateRtpStackMgr> spPrivateStackMgr =
        QueryShared<IPrivateRtpStackMgr>(m_spStackMgr.Get(), IID_IPrivateRtpStackMgr);
    IPrivateRtpStackMgr* const pPrivateStackMgr = spPrivateStackMgr.Get();
    if (pPrivateStackMgr != nullptr)
    {
        pPrivateStackMgr->RemoveOpenedSession(static_cast<IPrivateRtpSession*>(this));
    }
    SetTransportModeHelper(eMODE_CLOSED);
    ReleaseAllAddresses();
    m_bSequenceNumberValid = false;
    m_uTimestampClockRate = uDEFAULT_CLOCK_RATE;
}

QvResult CRtpSession::SetTransportMode(ETransportMode eMode)
{
    CScopedLock lock(m_spStackMgr.Get());
    if (eMode == m_eTransportMode)
    {
        return resS_OK;
    }
    if (m_eTransportMode == eMODE_CLOSED)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = ValidateNewTransportMode(eMode);
    if (QV_SUCCEEDED(res))
    {
        SetTransportModeHelper(eMode);
    }
    return res;
}

void CRtpSession::ReleaseAllAddresses()
{
    if (m_spPrivateRtpTransport != nullptr)
    {
        m_spPrivateRtpTransport->ReleaseAllAddresses();
    }
}

QvResult CRtpSession::ClearTransportAddresses()
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        QvTrace2(0, &g_stRtpStack,
                 "CRtpSession(%p)::ClearTransportAddresses() - Error: Cannot be called when the session is opened.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    ReleaseAllAddresses();
    return resS_OK;
}

void CRtpSession::Reset()
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        Close();
    }
    else
    {
        ReleaseAllAddresses();
    }
    InvalidateSsrc();
    m_bSequenceNumberValid = false;
    m_uTimestampClockRate = uDEFAULT_CLOCK_RATE;
    if (m_spPrivateRtpTransport != nullptr)
    {
        RemoveService(eSVC_ALL);
    }
    ResetContainer();
}

QvResult CRtpSession::GetLocalSsrc(unsigned* puSsrc)
{
    if (puSsrc == nullptr)
    {
        QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpSession(%p)::GetLocalSsrc(): null pointer.", m_uSessionId,
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_spStackMgr.Get());
    if (!m_bSsrcValid)
    {
        QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpSession(%p)::GetLocalSsrc(): The local SSRC is invalid.",
                 m_uSessionId, static_cast<void*>(this));
        return resFE_FAIL;
    }
    *puSsrc = m_uLocalSsrc;
    return resS_OK;
}

QvResult CRtpSession::SetLocalSsrc(unsigned uSsrc)
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        QvTrace4(0, &g_stRtpStack,
                 "[SesId:%u] CRtpSession(%p)::SetLocalSsrc(): Can't set the local SSRC of an opened session.",
                 m_uSessionId, static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    InvalidateSsrc();
    DefineSsrc(uSsrc);
    return resS_OK;
}

QvResult CRtpSession::SetInitialSequenceNumber(uint16_t uSequence)
{
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        QvTrace4(0, &g_stRtpStack,
                 "CRtpSession(%p)::SetInitialSequenceNumber(): Can't set the initial sequence number of an opened "
                 "session.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_uSequenceNumber = uSequence;
    m_bSequenceNumberValid = true;
    return resS_OK;
}

unsigned CRtpSession::GetTimestampClockRate()
{
    CScopedLock lock(m_spStackMgr.Get());
    return m_uTimestampClockRate;
}

QvResult CRtpSession::SetTimestampClockRate(unsigned uRateHz)
{
    if (uRateHz == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_spStackMgr.Get());
    if (m_eTransportMode != eMODE_CLOSED)
    {
        QvTrace4(0, &g_stRtpStack,
                 "CRtpSession(%p)::SetTimestampClockRate() : Can't set the timestamp clock rate of an opened session.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_uTimestampClockRate = uRateHz;
    return resS_OK;
}

// ---- Transport addresses ----

IRtpTransportSyncSocket* CRtpSession::QuerySyncSocket()
{
    return QueryShared<IRtpTransportSyncSocket>(m_spPrivateRtpTransport.Get(), IID_IRtpTransportSyncSocket).Detach();
}

QvResult CRtpSession::SetLocalAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp, uint16_t uValue)
{
    CScopedLock lock(m_spStackMgr.Get());
    const CSharedPtr<IRtpTransportSyncSocket> spSocket = AdoptShared(QuerySyncSocket());
    IRtpTransportSyncSocket* const pSocket = spSocket.Get();
    const QvResult res =
        pSocket != nullptr ? pSocket->SetLocalAddresses(pRtp, pRtcp, uValue) : resFE_TARVOFW_ECOM_NO_INTERFACE;
    if (QV_FAILED(res) && m_eTransportMode != eMODE_CLOSED)
    {
        Close();
    }
    return res;
}

QvResult CRtpSession::SetRemoteAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp)
{
    CScopedLock lock(m_spStackMgr.Get());
    const CSharedPtr<IRtpTransportSyncSocket> spSocket = AdoptShared(QuerySyncSocket());
    IRtpTransportSyncSocket* const pSocket = spSocket.Get();
    const QvResult res =
        pSocket != nullptr ? pSocket->SetRemoteAddresses(pRtp, pRtcp) : resFE_TARVOFW_ECOM_NO_INTERFACE;
    if (QV_FAILED(res) && m_eTransportMode != eMODE_CLOSED)
    {
        Close();
    }
    return res;
}

#define RTP_FORWARD_SYNC(call, failure)                                                                                \
    CScopedLock lock(m_spStackMgr.Get());                                                                              \
    const CSharedPtr<IRtpTransportSyncSocket> spSocket = AdoptShared(QuerySyncSocket());                               \
    if (spSocket == nullptr)                                                                                           \
    {                                                                                                                  \
        return failure;                                                                                                \
    }                                                                                                                  \
    return spSocket->call

QvResult CRtpSession::GetRtpLocalAddress(CSocketAddr* pOut)
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    RTP_FORWARD_SYNC(GetRtpLocalAddress(pOut), resFE_TARVOFW_ECOM_NO_INTERFACE);
}
QvResult CRtpSession::GetRtcpLocalAddress(CSocketAddr* pOut)
{
    RTP_FORWARD_SYNC(GetRtcpLocalAddress(pOut), resFE_TARVOFW_ECOM_NO_INTERFACE);
}
QvResult CRtpSession::GetRtpRemoteAddress(CSocketAddr* pOut)
{
    RTP_FORWARD_SYNC(GetRtpRemoteAddress(pOut), resFE_TARVOFW_ECOM_NO_INTERFACE);
}
QvResult CRtpSession::GetRtcpRemoteAddress(CSocketAddr* pOut)
{
    RTP_FORWARD_SYNC(GetRtcpRemoteAddress(pOut), resFE_TARVOFW_ECOM_NO_INTERFACE);
}
int CRtpSession::GetRtpSocketHandle()
{
    RTP_FORWARD_SYNC(GetRtpSocketHandle(), -1);
}
int CRtpSession::GetRtcpSocketHandle()
{
    RTP_FORWARD_SYNC(GetRtcpSocketHandle(), -1);
}
#undef RTP_FORWARD_SYNC

QvResult CRtpSession::SetRtpSocket(IAsyncSocket* pSocket)
{
    CScopedLock lock(m_spStackMgr.Get());
    CSharedPtr<IRtpTransportAsyncSocket> spAsync;
    QvResult res = m_spPrivateRtpTransport == nullptr
                       ? resFE_INVALID_STATE
                       : m_spPrivateRtpTransport->QueryIf(&IID_IRtpTransportAsyncSocket, spAsync.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spAsync->SetRtpSocket(pSocket);
    }
    return res;
}

QvResult CRtpSession::SetRtcpSocket(IAsyncSocket* pSocket)
{
    CScopedLock lock(m_spStackMgr.Get());
    CSharedPtr<IRtpTransportAsyncSocket> spAsync;
    QvResult res = m_spPrivateRtpTransport == nullptr
                       ? resFE_INVALID_STATE
                       : m_spPrivateRtpTransport->QueryIf(&IID_IRtpTransportAsyncSocket, spAsync.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spAsync->SetRtcpSocket(pSocket);
    }
    return res;
}

// ---- Packets ----

CRtpPacket* CRtpSession::CreateRtpPacket(uint16_t uFixHdrSize)
{
    void* pSlot = m_pPacketPool != nullptr ? m_pPacketPool->AllocatePacket() : nullptr;
    if (pSlot == nullptr)
    {
        return nullptr;
    }
    CRtpPacket* pPacket = new (pSlot) CRtpPacket;
    pPacket->Initialize(uFixHdrSize);
    return pPacket;
}

CRtpPacket* CRtpSession::CreateRtpPacket(const CRtpPacket& rSource)
{
    void* pSlot = m_pPacketPool != nullptr ? m_pPacketPool->AllocatePacket() : nullptr;
    if (pSlot == nullptr)
    {
        return nullptr;
    }
    CRtpPacket* pPacket = new (pSlot) CRtpPacket;
    *pPacket = rSource;
    return pPacket;
}

void CRtpSession::ReleaseRtpPacket(CRtpPacket* pPacket)
{
    if (pPacket != nullptr && m_pPacketPool != nullptr)
    {
        m_pPacketPool->ReleasePacket(pPacket);
    }
}

QvResult CRtpSession::RegisterEventHandler(unsigned uEvent, IRtpEventHandler* pHandler)
{
    CScopedLock lock(m_spStackMgr.Get());
    return m_pPubEventDispatcher != nullptr ? m_pPubEventDispatcher->RegisterEventHandler(uEvent, pHandler)
                                            : resFE_INVALID_STATE;
}

QvResult CRtpSession::UnregisterEventHandler(unsigned uEvent, IRtpEventHandler* pHandler)
{
    CScopedLock lock(m_spStackMgr.Get());
    return m_pPubEventDispatcher != nullptr ? m_pPubEventDispatcher->UnregisterEventHandler(uEvent, pHandler)
                                            : resFE_INVALID_STATE;
}

QvResult CRtpSession::CopyContainerFrom(const IRtpEncodingCfgContainer* pSource)
{
    CScopedLock lock(m_spStackMgr.Get());
    return m_spEncodingCfgContainer->CopyContainerFrom(pSource);
}

IRtpEncodingCfg* CRtpSession::GetRtpEncodingCfg(IRtpEncodingCfg::ERtpEncoding eEncoding) const
{
    return m_spEncodingCfgContainer->GetRtpEncodingCfg(eEncoding);
}

IRtpEncodingCfg::ERtpEncoding CRtpSession::GetRtpEncoding(uint8_t uPayloadType,
                                                          IRtpEncodingCfg::EPayloadTypeDirection eDirection) const
{
    return m_spEncodingCfgContainer->GetRtpEncoding(uPayloadType, eDirection);
}

QvResult CRtpSession::ResetContainer()
{
    CScopedLock lock(m_spStackMgr.Get());
    return m_spEncodingCfgContainer != nullptr ? m_spEncodingCfgContainer->ResetContainer() : resFE_INVALID_STATE;
}

QvResult CRtpSession::ProcessIncomingRtpPacket(CRtpPacket* pPacket)
{
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_eTransportMode != eMODE_RECEIVE_ONLY && m_eTransportMode != eMODE_SEND_RECEIVE)
    {
        return resFE_INVALID_STATE;
    }
    // 72 marks "no payload type" on configurations; 73 to 76 are never payload types.
    const uint8_t uPayloadType = pPacket->GetPayloadType();
    if (uPayloadType >= IRtpEncodingCfg::uPT_NONE && uPayloadType <= 76)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    const IRtpEncodingCfg::ERtpEncoding eEncoding =
        m_spEncodingCfgContainer->GetRtpEncoding(uPayloadType, IRtpEncodingCfg::ePT_INCOMING);
    if (eEncoding >= IRtpEncodingCfg::eRTP_ENCODING_MAX)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    pPacket->SetPayloadEncoding(eEncoding);
    const CSharedPtr<IRtpEncodingCfg> spCfg = AdoptShared(m_spEncodingCfgContainer->GetRtpEncodingCfg(eEncoding));
    IRtpEncodingCfg* const pCfg = spCfg.Get();
    const bool bEnabled = pCfg != nullptr && pCfg->GetEnable();
    if (!bEnabled || m_pFirstIncomingStep == nullptr)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    return m_pFirstIncomingStep->ProcessIncomingRtpPacket(pPacket);
}

QvResult CRtpSession::SendRtpPacket(CRtpPacket* pPacket)
{
    if (pPacket == nullptr || pPacket->GetPayloadEncoding() >= IRtpEncodingCfg::eRTP_ENCODING_MAX)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const CSharedPtr<IRtpEncodingCfg> spCfg =
        AdoptShared(m_spEncodingCfgContainer->GetRtpEncodingCfg(pPacket->GetPayloadEncoding()));
    IRtpEncodingCfg* const pCfg = spCfg.Get();
    if (pCfg == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const bool bEnabled = pCfg->GetEnable();
    const uint8_t uPayloadType = pCfg->GetPayloadType(IRtpEncodingCfg::ePT_OUTGOING);
    if (!bEnabled)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_eTransportMode != eMODE_SEND_ONLY && m_eTransportMode != eMODE_SEND_RECEIVE)
    {
        return resFE_INVALID_STATE;
    }
    pPacket->SetSequenceNumber(m_uSequenceNumber++);
    pPacket->SetSsrc(m_uLocalSsrc);
    pPacket->SetPayloadType(uPayloadType);
    if (m_pFirstOutgoingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_pFirstOutgoingStep->ProcessOutgoingRtpPacket(pPacket);
}

QvResult CRtpSession::SetIncomingPacketHandler(IRtpIncoming* pHandler)
{
    if (pHandler != nullptr)
    {
        const QvResult res = BindEndSystem(pHandler);
        if (QV_SUCCEEDED(res))
        {
            m_bMediaPathIsLocked = true;
        }
        return res;
    }
    QvAssert(m_bMediaPathIsLocked && GetIncomingPacketHandler() != nullptr);
    m_bMediaPathIsLocked = false;
    const QvResult res = UnbindEndSystem();
    if (QV_FAILED(res))
    {
        m_bMediaPathIsLocked = true;
    }
    return res;
}

IRtpIncoming* CRtpSession::GetIncomingPacketHandler()
{
    IRtpIncoming* pHandler = nullptr;
    if (m_spMultiplexer != nullptr)
    {
        m_spMultiplexer->GetPacketHandler(IRtpEncodingCfg::eRTP_ENCODING_PCMU, &pHandler);
    }
    return pHandler;
}

IRtpSession* CRtpSession::GetRtpSession()
{
    NonDelegatingAddIfRef();
    return static_cast<IRtpSession*>(this);
}

QvResult CRtpSession::ProcessOutgoingRtpPacket(CRtpPacket* pPacket)
{
    CScopedLock lock(m_spStackMgr.Get());
    return SendRtpPacket(pPacket);
}

QvResult CRtpSession::HandleEvent(const CRtpEvent& rEvent)
{
    QvAssert(rEvent.GetType() == CRtpEvent::eTYPE_CORE);
    return resS_OK;
}
