// Life cycle, SIP context and service attachment of the component base.
#include "Sce/SceCoreComponents/CSceBaseComponent.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CSipCoreOutputControllingSvc.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"
#include "SipStack/SipCoreSvc/CSipSymmetricUdpSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCoreSvc/ISipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/ISipDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipCoreSvc/ISipStatisticsSvc.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipGlareSvc.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/CSipPrivacySvc.h"
#include "SipStack/SipUserAgent/CSipPublishSvc.h"
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"
#include "SipStack/SipUserAgent/CSipReplacesSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/CSipTransferSvc07.h"
#include "SipStack/SipUserAgent/CSipUaAssertedIdentitySvc.h"
#include "SipStack/SipUserAgent/CSipUpdateSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"

namespace
{
// Reliable provisional responses have no service class in this stack yet: attaching it fails
// quietly, as for any plain service.
constexpr SEComGuid CLSID_CSipReliableProvisionalResponseSvc = MakeEComGuid("CSipReliableProvisionalResponseSvc");

// Makes pManager the manager of the context's service; false when the context lacks it.
template <class T, class M>
bool SetManagerOf(ISipContext* pContext, const SEComGuid& rIid, M* pManager)
{
    // The service is referenced only during this call. The result of SetManager is not looked at,
    // so true means that the service was found.
    const CSharedPtr<T> spSvc = QueryShared<T>(pContext, rIid);
    if (!spSvc)
    {
        return false;
    }
    spSvc->SetManager(pManager);
    return true;
}

}  // namespace

// A constructed component is not ready for use yet: InitializeInstance still has to activate it on
// the core thread.
CSceBaseComponent::CSceBaseComponent(IEComUnknown* pOuter, STraceNode& rTraceNode, STraceNode& rEcomTraceNode)
    : CEComDelegatingUnknown(pOuter),
      CEventDriven(),
      m_pstTraceNode(rTraceNode),
      m_pstEcomTraceNode(rEcomTraceNode),
      m_pPacketObserver(nullptr),
      m_pBasicExtensionMgr(nullptr),
      m_bTrustedProxyResolutionPending(false),
      m_bPrivacyResolutionPending(false),
      m_bPersistentConnectionUp(false),
      m_opqBufferedOutgoingPacket(nullptr),
      m_pPendingTarget(nullptr),
      m_pUaCapabilities(nullptr),
      m_pReceivedCallerPrefs(nullptr),
      m_bAuthenticationCallback(false),
      m_uAuthenticationCallbackFlags(0)
{
    LoadCapabilitiesFromCoreConfig();

    // The component's own identity part: a privacy mode for this component only.
    CreateEComInstance(&CLSID_CSceUserIdentityConfig, GetOuterIEComUnknown(), &IID_IEComUnknown,
                       m_spComponentIdentityConfig.Receive());
    const CSharedPtr<ISceUserIdentityConfig> spUserIdentityConfig =
        QueryShared<ISceUserIdentityConfig>(m_spComponentIdentityConfig.Get(), IID_ISceUserIdentityConfig);
    QvAssert(spUserIdentityConfig.Get() != nullptr);
    if (spUserIdentityConfig)
    {
        // With this mode GetUserIdentityPrivacyMode falls back to the user configuration until a
        // mode is set on the component itself.
        spUserIdentityConfig->SetPrivacyMode(ISceUserIdentityConfig::ePRIVACY_INHERIT);
    }
}

// Copies the engine-wide masks once, at construction. Methods, extensions, payloads or events
// registered with the core configuration later are not picked up by this copy, so they should be
// registered before components are created.
void CSceBaseComponent::LoadCapabilitiesFromCoreConfig()
{
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    QvAssert(spConfig.Get() != nullptr);
    if (spConfig)
    {
        m_capabilities.m_uMethods = spConfig->GetSupportedMethods();
        // The bit for unknown option tags is taken out, so that it cannot be announced as a
        // supported extension.
        m_capabilities.m_uExtensions =
            spConfig->GetSupportedExtensions() & ~static_cast<uint32_t>(eSIPOPTIONTAG_UNKNOWN);
        m_capabilities.m_uPayloads = spConfig->GetSupportedPayloads();
        m_capabilities.m_uEvents = spConfig->GetSupportedEvents();
    }
}

// The list belongs to the caller, who must delete it. It is null when the allocation fails.
CHeaderList* CSceBaseComponent::CreateCapabilityHeaders(unsigned int uMask) const
{
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        m_capabilities.GetCapabilitiesHeaders(uMask, *pHeaders);
    }
    return pHeaders;
}

// The temporary shared pointer adds a reference and Detach gives it up without releasing it. The
// result is null before SetUserConfig and after UninitializeInstance.
void CSceBaseComponent::GetUserConfigRef(ISceUserConfig*& rpConfig) const
{
    rpConfig = m_spUserConfig.Get();
    CSharedPtr<ISceUserConfig>(rpConfig).Detach();  // the caller's reference
}

// Nothing is freed here because UninitializeInstance has already let go of the held objects.
CSceBaseComponent::~CSceBaseComponent()
{
}

// Answers for the component itself, without going through an outer object. The interfaces it
// implements leave with one reference for the caller, made by a temporary shared pointer whose
// Detach keeps the count raised.
QvResult CSceBaseComponent::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr || pIid == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISceBasicExtensionControl))
    {
        *ppInterface = CSharedPtr<ISceBasicExtensionControl>(this).Detach();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISceUaCapabilitiesConfig))
    {
        *ppInterface = CSharedPtr<ISceUaCapabilitiesConfig>(this).Detach();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_IPrivateSceBaseComponent))
    {
        *ppInterface = CSharedPtr<IPrivateSceBaseComponent>(this).Detach();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISceUserIdentityConfig))
    {
        // This interface is answered by the aggregated identity part, so a caller reaches the
        // component's own privacy mode and not the user's. The part is gone after
        // UninitializeInstance, and then the output is set to null.
        if (!m_spComponentIdentityConfig)
        {
            *ppInterface = nullptr;
            return resFE_TARVOFW_ECOM_NO_INTERFACE;
        }
        return m_spComponentIdentityConfig->QueryIf(pIid, ppInterface);
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceBaseComponent::InitializeInstance()
{
    QvTrace4(0, &m_pstEcomTraceNode, "CSceBaseComponent(%p)::InitializeInstance()", static_cast<void*>(this));
    // A component can only be initialized once the core thread exists, as its event-driven half is
    // activated on that thread.
    if (g_pCoreThread == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = Activate(g_pCoreThread);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &m_pstEcomTraceNode,
                 "CSceBaseComponent(%p)::InitializeInstance-Core thread activation failed. (%x)",
                 static_cast<void*>(this), res);
    }
    return res;
}

// Lets go of what the component holds and then ends its life through CEventDriven. The order
// matters at both ends: the observer is unregistered while the user configuration is still there,
// and the event-driven base is released last.
void CSceBaseComponent::UninitializeInstance(bool* pbDeleteThis)
{
    QvTrace4(0, &m_pstEcomTraceNode, "CSceBaseComponent(%p)::UninitializeInstance()", static_cast<void*>(this));
    if (m_spUserConfig != nullptr)
    {
        // The list knows the observer by its user configuration, so this has to come before the
        // reset below. It is done whether or not SetUserConfig registered the component.
        const CSharedPtr<IScePersistentConnectionList> spList = CreateShared<IScePersistentConnectionList>(
            CLSID_CScePersistentConnectionList, IID_IScePersistentConnectionList);
        if (spList)
        {
            spList->UnregisterObserver(m_spUserConfig.Get(), this);
        }
        m_spUserConfig.Reset(nullptr);
    }
    m_spComponentIdentityConfig.Reset(nullptr);
    // The owner pointer has no reference of its own, so it is cleared together with the reference
    // that keeps the object alive.
    if (m_spTransactionStats)
    {
        m_spTransactionStats.Reset(nullptr);
        m_pTransactionStatsOwner = nullptr;
    }
    // A target that still waits for the persistent connection belongs to the component; otherwise
    // ConfigureUserAgentSvcHelper deletes it after use.
    delete m_pPendingTarget;
    m_pPendingTarget = nullptr;
    // Only the references are released; the emptied entries stay in the list.
    for (CSharedPtr<ISipClientTransaction>* pspTransaction = m_lstpClientTransactions.GetFirst();
         pspTransaction != nullptr; pspTransaction = m_lstpClientTransactions.GetNext(pspTransaction))
    {
        pspTransaction->Reset(nullptr);
    }
    delete m_pUaCapabilities;
    m_pUaCapabilities = nullptr;
    m_spLastReceivedPacket.Reset(nullptr);
    // Packets held for a resolution that never ended go with the component.
    m_spBufferedOutgoingPacket.Reset(nullptr);
    m_spBufferedIncomingPacket.Reset(nullptr);
    m_lstHeldOutgoingPackets.Erase(0, m_lstHeldOutgoingPackets.GetSize());
    m_lstHeldIncomingPackets.Erase(0, m_lstHeldIncomingPackets.GetSize());
    delete m_pReceivedCallerPrefs;
    m_pReceivedCallerPrefs = nullptr;

    // The base gets the flag first and it is set to false afterwards, so that the caller does not
    // delete the object: that is left to the release below.
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    // The object may be gone when this returns, so it must stay the last statement.
    CEventDriven::Release();
}

void CSceBaseComponent::SetSipPacketObserver(ISceSipPacketObserver* pObserver)
{
    m_pPacketObserver = pObserver;
}

// Null turns off the report made by NotifyExtensionMgrOfCreatedSipContext.
void CSceBaseComponent::SetBasicExtensionManager(ISceBasicExtensionMgr* pMgr)
{
    m_pBasicExtensionMgr = pMgr;
}

void CSceBaseComponent::GetLastReceivedPacket(const CSipPacket*& rpPacket)
{
    // A copy is detached, so the component keeps its own reference. The result is null when no
    // packet has been kept.
    rpPacket = CPacketRef(m_spLastReceivedPacket).Detach();  // the caller's reference
}

void CSceBaseComponent::GetSipContext(ISipContext** ppContext)
{
    if (ppContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::GetSipContext- ppContext is NULL.",
                 static_cast<void*>(this));
        return;
    }
    *ppContext = CSharedPtr<ISipContext>(m_spContext).Detach();  // the caller's reference
}

// Has to come before CreateInternalSipContext and works once only. GetSupportedServicesBitset and
// AttachCoreSvcs look at the statistics when services are chosen and attached, so an object set
// after that would not reach the statistics service.
QvResult CSceBaseComponent::SetTransactionStats(IEComUnknown* pTransactionStats)
{
    if (m_spTransactionStats || m_spContext != nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::SetTransactionStats-Stats have already been set (%p) or context is already "
                 "created (%p).",
                 static_cast<void*>(this), static_cast<void*>(m_spTransactionStats.Get()),
                 static_cast<void*>(m_spContext.Get()));
        return resFE_INVALID_STATE;
    }
    m_spTransactionStats = QueryShared<ISipTransactionStatistics>(pTransactionStats, IID_ISipTransactionStatistics);
    if (!m_spTransactionStats)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::SetTransactionStats-pTransactionStats(%p) is NULL or "
                 "ISipTransactionStatistics could not be queried on it.",
                 static_cast<void*>(this), static_cast<void*>(pTransactionStats));
        return resFE_INVALID_ARGUMENT;
    }
    // Both hold the same object's count: the statistics reference is the only one kept.
    m_pTransactionStatsOwner = pTransactionStats;
    return resS_OK;
}

void CSceBaseComponent::GetTransactionStats(IEComUnknown** ppTransactionStats) const
{
    // Past this check the output is always written: the pointer once given to SetTransactionStats,
    // or null when there is none.
    if (ppTransactionStats == nullptr)
    {
        return;
    }
    // The caller's reference.
    *ppTransactionStats = CSharedPtr<IEComUnknown>(m_spTransactionStats ? m_pTransactionStatsOwner : nullptr).Detach();
}

// Gives the component its user, and a second user is refused. It has to precede AttachServices
// when the user agent, digest authentication, privacy or asserted identity service is wanted,
// since each of these gives resFE_INVALID_STATE without a user configuration.
QvResult CSceBaseComponent::SetUserConfig(ISceUserConfig* pUserConfig)
{
    if (pUserConfig == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::SetUserConfig-User config cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spUserConfig != nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::SetUserConfig-User config already set",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_spUserConfig.Reset(pUserConfig);

    // Without an instance identifier a GRUU could never be asked for.
    if (m_spUserConfig->GetInstanceId().GetSize() == 0)
    {
        m_capabilities.m_uExtensions &= ~static_cast<uint32_t>(eSIPOPTIONTAG_GRUU);
    }
    // Called once the extension mask is settled, after the GRUU bit may have been taken out.
    SetUaCapabilities(nullptr);

    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    // Only a user with persistent TLS connections makes the component an observer, which brings
    // the EvConnectionEstablished, EvErrorOnConnection and EvConnectionTerminated calls. A
    // configuration without the security interface counts as not having them.
    if (spSecurity && spSecurity->IsPersistentTlsConnectionEnabled())
    {
        const CSharedPtr<IScePersistentConnectionList> spList = CreateShared<IScePersistentConnectionList>(
            CLSID_CScePersistentConnectionList, IID_IScePersistentConnectionList);
        // A failed registration, or a list that could not be created, is asserted but does not
        // change the result: the user configuration stays set and resS_OK is returned.
        const QvResult tempRes = spList ? spList->RegisterObserver(m_spUserConfig.Get(), this) : resFE_FAIL;
        QvAssert(tempRes == resS_OK);
    }
    return resS_OK;
}

// Creates an empty context; AttachServices fills it afterwards. A second call keeps the existing
// context, so ReleaseInternalSipContext has to come first when a fresh one is needed.
QvResult CSceBaseComponent::CreateInternalSipContext()
{
    if (m_spContext != nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::CreateInternalSipContext-Could not create the ISipContext, one already "
                 "existed.",
                 static_cast<void*>(this));
        return resSW_ALREADY_EXISTS;
    }
    m_spContext = CreateShared<ISipContext>(CLSID_CSipContext, IID_ISipContext);
    if (m_spContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::CreateInternalSipContext-Could not create the ISipContext.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // The context keeps the bare pointer: it never outlives the component.
    const CSharedPtr<IEComUnknown> spEComUnknown =
        QueryShared<IEComUnknown>(static_cast<ISceBasicExtensionControl*>(this), IID_IEComUnknown);
    QvAssert(spEComUnknown.Get() != nullptr);
    // The opaque value is the component's IEComUnknown pointer and not a class pointer, so whoever
    // reads it back must treat it as such and query from there. The cast above picks one of the
    // component's several interface bases to start the query from.
    m_spContext->SetOpaque(spEComUnknown.Get());
    return resS_OK;
}

// Does nothing without a context, so it may be called twice.
void CSceBaseComponent::ReleaseInternalSipContext()
{
    if (m_spContext != nullptr)
    {
        // The way back to the component is cut first, so that nothing running during Clear can
        // reach it through the opaque pointer.
        m_spContext->SetOpaque(nullptr);
        m_spContext->Clear();
        m_spContext.Reset(nullptr);
    }
}

// Has to follow CreateInternalSipContext: without a context only a trace is written and the
// manager is not called.
void CSceBaseComponent::NotifyExtensionMgrOfCreatedSipContext()
{
    if (m_pBasicExtensionMgr == nullptr)
    {
        return;
    }
    if (m_spContext == nullptr)
    {
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::NotifyExtensionMgrOfCreatedSipContext- no ISipContext to report.",
                 static_cast<void*>(this));
        return;
    }
    ISceBasicExtensionControl* pControl = this;
    QvTrace4(0, &m_pstTraceNode,
             "CSceBaseComponent(%p)::NotifyExtensionMgrOfCreatedSipContext- reporting "
             "ISceBasicExtensionMgr::EvSipContextCreated(%p, %p)",
             static_cast<void*>(this), static_cast<void*>(pControl), static_cast<void*>(m_spContext.Get()));
    m_pBasicExtensionMgr->EvSipContextCreated(pControl, m_spContext.Get());
}

// The statistics bit is there only after SetTransactionStats has succeeded, so the set should be
// read after that call.
unsigned int CSceBaseComponent::GetSupportedServicesBitset() const
{
    return m_spTransactionStats ? (uSCE_SVC_BASE_SET | uSCE_SVC_STATISTICS) : uSCE_SVC_BASE_SET;
}

// The result is dropped on purpose of the contract: a service that cannot be attached is simply
// absent from the context and does not change what AttachServices returns. The context must exist,
// which AttachServices checks.
void CSceBaseComponent::AttachPlainSvc(const SEComGuid* pClsid)
{
    m_spContext->AttachService(pClsid);
}

// Fills the context with the services whose bits are set in uServices; the packet observer is
// attached whatever the mask says. It needs CreateInternalSipContext first. A failure in the
// result does not mean that the context is empty, because the services that could be attached
// remain on it.
QvResult CSceBaseComponent::AttachServices(unsigned int uServices)
{
    if (m_spContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::AttachServices-Internal context must not be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }

    // The packet observer comes first so that it sees every packet before any other service.
    QvResult res = m_spContext->AttachService(&CLSID_CSipPacketObserverSvc);
    // If the observer cannot be attached, res keeps the failure and the other services still
    // follow.
    if (QV_SUCCEEDED(res))
    {
        const bool bManaged = SetManagerOf<ISipPacketObserverSvc>(m_spContext.Get(), IID_ISipPacketObserverSvc, this);
        QvAssert(bManaged);
    }
    // In this order; a failure is kept (the worst one) and later services are attached all the same.
    AttachDialogSvcs(uServices, res);
    AttachAuthenticationAndRoutingSvcs(uServices, res);
    // This group has no part in the result, so it is not given res.
    AttachCoreSvcs(uServices);
    return res;
}

// rres comes in with the result so far and can only get worse. For example, with resS_OK coming in
// and no user configuration, the user agent bit turns it into resFE_INVALID_STATE, and a later
// service that attaches well does not hide that.
void CSceBaseComponent::AttachDialogSvcs(unsigned int uServices, QvResult& rres)
{
    if ((uServices & uSCE_SVC_USER_AGENT) != 0)
    {
        rres = QvRGetWorstOf(rres, m_spUserConfig == nullptr ? resFE_INVALID_STATE
                                                             : m_spContext->AttachService(&CLSID_CSipUserAgentSvc));
    }
    if ((uServices & uSCE_SVC_GENERIC) != 0)
    {
        // The attach result is not read: a missing service shows when the manager cannot be set.
        m_spContext->AttachService(&CLSID_CSipGenericSvc);
        const bool bManaged = SetManagerOf<ISipGenericSvc>(m_spContext.Get(), IID_ISipGenericSvc, this);
        QvAssert(bManaged);
    }

    // Services that need neither a manager nor a say in the result. The order of the rows is the
    // order of attachment, so a new row has to go where its service belongs in that order.
    static const struct
    {
        unsigned int m_uBit;
        const SEComGuid* m_pClsid;
    } s_astDialogServices[] = {
        {uSCE_SVC_NOTIFIER, &CLSID_CSipNotifierSvc},
        {uSCE_SVC_REFEREE, &CLSID_CSipRefereeSvc},
        {uSCE_SVC_REFERRER, &CLSID_CSipReferrerSvc},
        {uSCE_SVC_REGISTRATION, &CLSID_CSipRegistrationSvc},
        {uSCE_SVC_SESSION, &CLSID_CSipSessionSvc},
        {uSCE_SVC_SUBSCRIBER, &CLSID_CSipSubscriberSvc},
        {uSCE_SVC_TRANSFER, &CLSID_CSipTransferSvc07},
        {uSCE_SVC_UPDATE, &CLSID_CSipUpdateSvc},
        {uSCE_SVC_RELIABLE_PROVISIONAL, &CLSID_CSipReliableProvisionalResponseSvc},
    };
    // With only the session and update bits set, the walk passes all nine rows and attaches two
    // services, the session service first.
    for (const auto& rstEntry : s_astDialogServices)
    {
        if ((uServices & rstEntry.m_uBit) != 0)
        {
            AttachPlainSvc(rstEntry.m_pClsid);
        }
    }

    if ((uServices & uSCE_SVC_UA_ASSERTED_IDENTITY) != 0)
    {
        // Besides attaching, this may start the resolution of the trusted proxy and so set
        // m_bTrustedProxyResolutionPending.
        rres = QvRGetWorstOf(rres, AttachUaAssertedIdSvc());
    }

    if ((uServices & uSCE_SVC_REPLACES) != 0)
    {
        // This service and the two after it follow the asserted identity service; as rows of the
        // table above they would be attached before it.
        AttachPlainSvc(&CLSID_CSipReplacesSvc);
    }
    if ((uServices & uSCE_SVC_GLARE) != 0)
    {
        AttachPlainSvc(&CLSID_CSipGlareSvc);
    }
    if ((uServices & uSCE_SVC_SESSION_TIMER) != 0)
    {
        AttachPlainSvc(&CLSID_CSipSessionTimerSvc);
    }
}

// Continues with the result of the dialog group in rres. Digest, generic authentication and
// privacy can make it worse, while redirection and publish leave it as it is.
void CSceBaseComponent::AttachAuthenticationAndRoutingSvcs(unsigned int uServices, QvResult& rres)
{
    // The lowest bit of the callback flags switches digest off: flags 0 or 2 let it be attached,
    // flags 1 or 3 do not, whatever uServices asks for.
    if ((uServices & uSCE_SVC_DIGEST_CLIENT_AUTH) != 0 && (m_uAuthenticationCallbackFlags & 0x1) == 0)
    {
        rres = QvRGetWorstOf(rres, AttachDigestClientAuthSvc());
    }

    // This service depends on the callback setting and not on a bit of uServices. It can be
    // attached next to digest when the lowest flag bit is clear.
    if (m_bAuthenticationCallback)
    {
        rres = QvRGetWorstOf(rres, m_spContext->AttachService(&CLSID_CSipGenericClientAuthenticationSvc));
        if (QV_SUCCEEDED(rres))
        {
            const bool bManaged = SetManagerOf<ISipGenericClientAuthenticationSvc>(
                m_spContext.Get(), IID_ISipGenericClientAuthenticationSvc, this);
            QvAssert(bManaged);
        }
    }

    if ((uServices & uSCE_SVC_REDIRECTION) != 0)
    {
        m_spContext->AttachService(&CLSID_CSipRedirectionSvc);
        // The manager is what ties redirection to this component; a context that lacks the service
        // is asserted, but rres is left alone.
        const bool bManaged = SetManagerOf<ISipRedirectionSvc>(m_spContext.Get(), IID_ISipRedirectionSvc, this);
        QvAssert(bManaged);
    }
    if ((uServices & uSCE_SVC_PRIVACY) != 0)
    {
        // May start the resolution of the privacy server as well, and fails without a user
        // configuration.
        rres = QvRGetWorstOf(rres, AttachPrivacySvc());
    }
    if ((uServices & uSCE_SVC_PUBLISH) != 0)
    {
        AttachPlainSvc(&CLSID_CSipPublishSvc);
    }
}

// Attaches the services below the dialog level, first from a table in row order and then those
// that need more than attaching. It returns nothing, so a caller that depends on one of them has
// to query the context for it.
void CSceBaseComponent::AttachCoreSvcs(unsigned int uServices)
{
    static const struct
    {
        unsigned int m_uBit;
        const SEComGuid* m_pClsid;
    } s_astCoreServices[] = {
        {uSCE_SVC_DESTINATION_SELECTION, &CLSID_CSipDestinationSelectionSvc},
        {uSCE_SVC_SERVER_LOCATION, &CLSID_CSipServerLocationSvc},
        {uSCE_SVC_PERSISTENT_CONNECTION, &CLSID_CSipPersistentConnectionSvc},
        {uSCE_SVC_VIA_MANAGEMENT, &CLSID_CSipViaManagementSvc},
        {uSCE_SVC_SYMMETRIC_UDP, &CLSID_CSipSymmetricUdpSvc},
    };
    for (const auto& rstEntry : s_astCoreServices)
    {
        if ((uServices & rstEntry.m_uBit) != 0)
        {
            AttachPlainSvc(rstEntry.m_pClsid);
        }
    }

    if ((uServices & uSCE_SVC_STATISTICS) != 0)
    {
        m_spContext->AttachService(&CLSID_CSipStatisticsSvc);
        // The statistics service is attached even without an object from SetTransactionStats; it
        // is then just not given one.
        if (m_spTransactionStats)
        {
            const CSharedPtr<ISipStatisticsSvc> spSipStatisticsSvc =
                QueryShared<ISipStatisticsSvc>(m_spContext.Get(), IID_ISipStatisticsSvc);
            QvAssert(spSipStatisticsSvc.Get() != nullptr);
            if (spSipStatisticsSvc)
            {
                spSipStatisticsSvc->SetTransactionStatistics(m_spTransactionStats.Get());
            }
        }
    }
    if ((uServices & uSCE_SVC_OUTPUT_CONTROLLING) != 0)
    {
        m_spContext->AttachService(&CLSID_CSipCoreOutputControllingSvc);
        // Unlike the other managed services, a context that lacks this one is accepted without an
        // assert.
        SetManagerOf<ISipCoreOutputControllingSvc>(m_spContext.Get(), IID_ISipCoreOutputControllingSvc, this);
    }
    if ((uServices & uSCE_SVC_CONNECTION_BLACKLIST) != 0)
    {
        AttachPlainSvc(&CLSID_CSipConnectionBlacklistSvc);
    }
}

// Whether the service can be found on the context afterwards decides the result, not what
// AttachService returned.
QvResult CSceBaseComponent::AttachDigestClientAuthSvc()
{
    if (m_spUserConfig == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_spContext->AttachService(&CLSID_CSipDigestClientAuthSvc);
    const bool bManaged = SetManagerOf<ISipDigestClientAuthSvc>(m_spContext.Get(), IID_ISipDigestClientAuthSvc, this);
    QvAssert(bManaged);
    return bManaged ? resS_OK : resFE_FAIL;
}

// Looks in two places: the component's own mode wins unless it is ePRIVACY_INHERIT, and then the
// user's mode counts. With the component on inherit and the user on mode 3 the result is 3; with
// the component on mode 2 it is 2, whatever the user has.
unsigned int CSceBaseComponent::GetUserIdentityPrivacyMode() const
{
    const CSharedPtr<ISceUserIdentityConfig> spUserIdentityConfig =
        QueryShared<ISceUserIdentityConfig>(m_spComponentIdentityConfig.Get(), IID_ISceUserIdentityConfig);
    QvAssert(spUserIdentityConfig.Get() != nullptr);
    // A missing identity part is treated like inherit, so the user configuration still gets its
    // turn.
    const unsigned int uMode =
        spUserIdentityConfig ? spUserIdentityConfig->GetPrivacyMode() : ISceUserIdentityConfig::ePRIVACY_INHERIT;
    if (uMode != ISceUserIdentityConfig::ePRIVACY_INHERIT)
    {
        return uMode;
    }
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::GetUserIdentityPrivacyMode-User configuration is NULL, defaulting to "
                 "DISABLED.",
                 static_cast<const void*>(this));
        return ISceUserIdentityConfig::ePRIVACY_DISABLED;
    }
    const CSharedPtr<ISceUserIdentityConfig> spUserIdConfig =
        QueryShared<ISceUserIdentityConfig>(m_spUserConfig.Get(), IID_ISceUserIdentityConfig);
    // A user configuration without the identity interface means that no privacy is asked for.
    return spUserIdConfig ? spUserIdConfig->GetPrivacyMode() : ISceUserIdentityConfig::ePRIVACY_DISABLED;
}

// Attaches the privacy service, sets its type from the mode and then names the privacy server
// taken from the preloaded Route. Having no usable Route still gives resS_OK: that case is
// recorded in m_bPrivacyServerMissing for the modes that need a server.
QvResult CSceBaseComponent::AttachPrivacySvc()
{
    if (m_spUserConfig == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const unsigned int uMode = GetUserIdentityPrivacyMode();
    // Disabled privacy is a success without a service, so AttachServices does not report it as a
    // failure.
    if (uMode == ISceUserIdentityConfig::ePRIVACY_DISABLED)
    {
        return resS_OK;
    }
    m_spContext->AttachService(&CLSID_CSipPrivacySvc);
    const CSharedPtr<ISipPrivacySvc> spSvc = QueryShared<ISipPrivacySvc>(m_spContext.Get(), IID_ISipPrivacySvc);
    QvAssert(spSvc.Get() != nullptr);
    if (!spSvc)
    {
        return resFE_FAIL;
    }
    ISipPrivacySvc* const pSvc = spSvc.Get();
    // The manager is set before the server is resolved further down, so that it is in place when
    // the completion comes.
    pSvc->SetManager(this);
    // Mode 2 differs from disabled: the service is attached and told to use ePRIV_NONE. Mode 4 is
    // mode 3 with ePRIV_SESSION added. Both also ask for Proxy-Require, by which a SIP proxy that
    // does not know the option refuses the request instead of passing it on without privacy.
    switch (uMode)
    {
    case 2: pSvc->SetPrivacyType(ISipPrivacySvc::ePRIV_NONE); break;
    case 3:
        pSvc->SetPrivacyType(ISipPrivacySvc::ePRIV_HEADER | ISipPrivacySvc::ePRIV_CRITICAL | ISipPrivacySvc::ePRIV_ID);
        pSvc->AddProxyRequire(true);
        break;
    case 4:
        pSvc->SetPrivacyType(ISipPrivacySvc::ePRIV_HEADER | ISipPrivacySvc::ePRIV_SESSION |
                             ISipPrivacySvc::ePRIV_CRITICAL | ISipPrivacySvc::ePRIV_ID);
        pSvc->AddProxyRequire(true);
        break;
    default: break;
    }

    // pUri ends up null both when there is no Route and when the Route's address has no URI; the
    // branches below tell the two apart.
    const CSipHeader* pRoute = m_spUserConfig->GetPreLoadedRoute();
    const IUri* pUri = pRoute != nullptr ? pRoute->GetInternalNameAddr().GetUri() : nullptr;
    // Modes 3 and 4 ask a privacy server for privacy: without one it would not be given.
    const bool bNeedsServer = uMode == ISceUserIdentityConfig::ePRIVACY_HEADER_ID ||
                              uMode == ISceUserIdentityConfig::ePRIVACY_HEADER_SESSION_ID;
    if (pRoute == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AttachPrivacySvc- Need a preloaded Route when using privacy.",
                 static_cast<void*>(this));
        // Without a Route, mode 3 sets this to true and mode 2 to false.
        m_bPrivacyServerMissing = bNeedsServer;
    }
    else if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        // A tel URI ends here as well. Only sip and sips URIs get past this test, which is what
        // makes the cast to CSipUri below valid.
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AttachPrivacySvc- Need a sip or sips preloaded Route when using privacy.",
                 static_cast<void*>(this));
        m_bPrivacyServerMissing = bNeedsServer;
    }
    else
    {
        // Set before the call, so that a completion arriving during the call is not overwritten by
        // a late true.
        m_bPrivacyResolutionPending = true;
        const QvResult res = pSvc->SetInstancePrivacyService(*static_cast<const CSipUri*>(pUri));
        QvAssert(QV_SUCCEEDED(res));
        if (QV_FAILED(res))
        {
            // No completion will come: do not hold packets for it.
            m_bPrivacyResolutionPending = false;
        }
    }
    return resS_OK;
}

// Attaches the asserted identity service and gives it the trusted proxy from the preloaded Route
// and the user's preferred identities. Unlike privacy, the mode is read from the user
// configuration alone; the component's own identity part is not asked.
QvResult CSceBaseComponent::AttachUaAssertedIdSvc()
{
    if (m_spUserConfig == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISceUserIdentityConfig> spIdConfig =
        QueryShared<ISceUserIdentityConfig>(m_spUserConfig.Get(), IID_ISceUserIdentityConfig);
    QvAssert(spIdConfig.Get() != nullptr);
    // The default mode needs no service, and neither does a configuration without the identity
    // interface: both count as success.
    if (!spIdConfig || spIdConfig->GetNetworkAssertedIdentityMode() == ISceUserIdentityConfig::eNAI_DEFAULT)
    {
        return resS_OK;
    }
    m_spContext->AttachService(&CLSID_CSipUaAssertedIdentitySvc);
    const CSharedPtr<ISipUaAssertedIdentitySvc> spSvc =
        QueryShared<ISipUaAssertedIdentitySvc>(m_spContext.Get(), IID_ISipUaAssertedIdentitySvc);
    QvAssert(spSvc.Get() != nullptr);
    if (!spSvc)
    {
        return resFE_FAIL;
    }
    ISipUaAssertedIdentitySvc* const pSvc = spSvc.Get();
    pSvc->SetManager(this);

    const CSipHeader* pRoute = m_spUserConfig->GetPreLoadedRoute();
    const IUri* pUri = pRoute != nullptr ? pRoute->GetInternalNameAddr().GetUri() : nullptr;
    if (pRoute == nullptr)
    {
        // The service stays attached, but with neither a trusted proxy nor preferred identities,
        // and the result is still resS_OK. The same holds for a Route with an unsuitable URI.
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AttachUaAssertedIdSvc- Need a preloaded Route when using network asserted "
                 "identity.",
                 static_cast<void*>(this));
    }
    else if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AttachUaAssertedIdSvc- Need a sip or sips preloaded Route when using "
                 "network asserted identity.",
                 static_cast<void*>(this));
    }
    else
    {
        // Raised before the call for the same reason as the privacy flag: the completion may come
        // before the call returns.
        m_bTrustedProxyResolutionPending = true;
        const QvResult res = pSvc->SetInstanceTrustedProxy(*static_cast<const CSipUri*>(pUri));
        QvAssert(QV_SUCCEEDED(res));
        if (QV_FAILED(res))
        {
            // A call that failed brings no completion, so the flag must not stay up waiting for
            // one.
            m_bTrustedProxyResolutionPending = false;
        }
        // Both start as null, so an identity that the configuration does not fill in is passed on
        // as null. They are handed over even when setting the trusted proxy failed.
        const CNameAddr* pSipIdentity = nullptr;
        const CNameAddr* pTelIdentity = nullptr;
        spIdConfig->GetPreferredIdentity(pSipIdentity, pTelIdentity);
        pSvc->SetPreferredIdentities(pSipIdentity, pTelIdentity);
    }
    return resS_OK;
}

// The flag goes up first, so that both the helper and the hook run with the connection marked as
// up. If a target was waiting for the connection, its configuration is finished and the hook is
// not called; OnEvConnectionEstablished sees only the connections nobody waited for.
void CSceBaseComponent::EvConnectionEstablished(ISceUserConfig* pUserConfig)
{
    m_bPersistentConnectionUp = true;
    if (m_pPendingTarget != nullptr)
    {
        // The helper deletes the pending target once it is used.
        ConfigureUserAgentSvcHelper(m_pPendingTarget, false);
        return;
    }
    OnEvConnectionEstablished(pUserConfig);
}

// The flag is cleared before the hook runs, so an override sees the connection as down. A pending
// target is not touched here, so a later EvConnectionEstablished can still use it.
void CSceBaseComponent::EvErrorOnConnection(ISceUserConfig* pUserConfig)
{
    m_bPersistentConnectionUp = false;
    OnEvErrorOnConnection(pUserConfig);
}

// Same order as for an error: the flag first, then the hook. The two events have separate hooks so
// that a component can tell a failed connection from one that ended.
void CSceBaseComponent::EvConnectionTerminated(ISceUserConfig* pUserConfig)
{
    m_bPersistentConnectionUp = false;
    OnEvConnectionTerminated(pUserConfig);
}

void CSceBaseComponent::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
}

// This hook and the ones below do nothing by default and return nothing, so a component that has
// no use for an event needs no code for it.
void CSceBaseComponent::OnInitialServerTransactionError()
{
}

// Not called when the new connection was used for a pending target.
void CSceBaseComponent::OnEvConnectionEstablished(ISceUserConfig*)
{
}

void CSceBaseComponent::OnEvErrorOnConnection(ISceUserConfig*)
{
}

void CSceBaseComponent::OnEvConnectionTerminated(ISceUserConfig*)
{
}

void CSceBaseComponent::OnUaCapabilitiesChanged(const CSceSipFeatureSet*)
{
}
