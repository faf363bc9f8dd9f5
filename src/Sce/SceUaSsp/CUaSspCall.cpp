/*
 * Holds together one SIP call: its configuration, its SIP context and services, session refreshes,
 * incoming OPTIONS and the final cleanup. SetConfiguration stores the user, and CreateContext then
 * builds a context whose services report back to this object. Many handlers first ask
 * IsTerminating, because a call on its way out must not start new requests. The flags, the held
 * INVITE control and the shutdown step are the shared state from which GetPhase derives the call's
 * phase. NotePhase checks each move between phases and should follow a change to that state.
 */
#include "Sce/SceUaSsp/CUaSspCall.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipUserAgent/ISipRedirectionSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

#define CALL_TRACE (&g_stSceUaSspCall)
#define CALL_ECOM_TRACE (&g_stSceUaSspCallEcom)

namespace
{
// Added to the base class's services by GetSupportedServicesBitset. CreateContext takes the
// reliable-provisional and update bits out again when the configuration disables them.
constexpr unsigned int uCALL_SERVICES = uSCE_SVC_GLARE | uSCE_SVC_RELIABLE_PROVISIONAL | uSCE_SVC_REPLACES |
                                        uSCE_SVC_SESSION | uSCE_SVC_SESSION_TIMER | uSCE_SVC_TRANSFER | uSCE_SVC_UPDATE;
// In seconds: the smallest Min-SE value that RFC 4028 permits.
constexpr unsigned int uMIN_SE_S = 90;
constexpr unsigned int uALL_CAPABILITY_HEADERS =
    CSceSipCapabilities::uHEADER_ACCEPT | CSceSipCapabilities::uHEADER_ALLOW |
    CSceSipCapabilities::uHEADER_ALLOW_EVENTS | CSceSipCapabilities::uHEADER_SUPPORTED;

// Makes pManager the manager of the context's service, which the call cannot do without.
template <typename T, typename M>
QvResult SetManagerOfRequired(ISipContext* pContext, const SEComGuid& rIid, M* pManager)
{
    const CSharedPtr<T> spSvc = QueryShared<T>(pContext, rIid);
    QvAssert(spSvc.Get() != nullptr);
    // A missing service is a setup error: it asserts and also returns a failure, which makes
    // ConfigureServices stop and CreateContext drop the context.
    return spSvc ? spSvc->SetManager(pManager) : resFE_FAIL;
}

// Closes a server transaction that nobody answered, since the peer would otherwise go on waiting
// for a final response. The pointer comes in by reference, so the caller's member is empty
// afterwards; an empty one is left alone.
void AnswerAndRelease(CSharedPtr<ISipServerEventControl>& rspCtrl, const char* pszText, const void* pThis)
{
    if (rspCtrl == nullptr)
    {
        return;
    }
    QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::UninitializeInstance-%s", pThis, pszText);
    rspCtrl->SendResponse(500, nullptr, nullptr, nullptr);
    rspCtrl.Reset(nullptr);
}
}  // namespace

// ---- Owned structures ----

CUaSspCall::SBufferedInviteResponsePayload::~SBufferedInviteResponsePayload()
{
    // The structure owns all four parts. Deleting null does nothing, so it may be destroyed when
    // only some were filled in.
    delete m_p180Body;
    delete m_p180RequireHeader;
    delete m_p200Body;
    delete m_p200RequireHeader;
}

CUaSspCall::STransfereeNotifierData::~STransfereeNotifierData()
{
    delete m_pTransferTarget;
    delete m_pBufferedFinalStatus;
}

CUaSspCall::SShutdownData::~SShutdownData()
{
    delete m_pstrInviteFinalReasonPhrase;
    delete m_pInviteFinalResponseExtraHeaders;
}

// ---- Construction and ECom ----

CUaSspCall::CUaSspCall(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceUaSspCall, g_stSceUaSspCallEcom),
      m_opaque(nullptr),
      m_pMgr(nullptr),
      m_eInviteResponseReliability(0),
      m_bUpdateSupported(false),
      m_eSessionOfferAnswerState(eOA_IDLE),
      m_eEarlySessionOfferAnswerState(eOA_IDLE),
      m_uFlags(0),
      m_bProvisionalPayloadReceived(false),
      m_pstBufferedInvitePayload(nullptr),
      m_pstBufferedInviteResponsePayload(nullptr),
      m_pstDeferredSdpToSend(nullptr),
      m_bRetrySessionRefresh(false),
      m_pstInternalGlaringData(nullptr),
      m_bTransferorTransferPending(false),
      m_pstTransfereeNotifierData(nullptr),
      m_pCallerPreferences(nullptr),
      m_pstSupplementalCallData(nullptr),
      m_eShutdownStep(eSTEP_NONE),
      m_bTerminateMspSession(true),
      m_pstShutdownData(nullptr),
      m_eTerminationReason(IUaSspCallMgr::eREASON_UNSPECIFIED),
      m_eWaitingShutdownStep(eSTEP_NONE),
      m_bShutdownStepRunning(false),
      m_bShutdownStepCompletedEarly(false),
      m_bContextKeptForNotify(false),
      m_eNotedPhase(ePHASE_IDLE)
{
    QvTrace6(0, CALL_ECOM_TRACE, "CUaSspCall(%p)::CUaSspCall()", static_cast<void*>(this));
}

CUaSspCall::~CUaSspCall()
{
    QvTrace6(0, CALL_ECOM_TRACE, "CUaSspCall(%p)::~CUaSspCall()", static_cast<void*>(this));
    // A deferred offer still held when the call goes without a completed shutdown.
    if (m_pstDeferredSdpToSend != nullptr)
    {
        // UninitializeInstance does not free this member, so it is done here. The SDP goes first
        // because it is reached through its holder.
        delete m_pstDeferredSdpToSend->m_pSessionSdp;
        delete m_pstDeferredSdpToSend;
    }
}

// A null ppCreated is refused before anything is allocated. If the allocation fails, *ppCreated is
// null and the result says so.
QvResult CUaSspCall::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspCall(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Announces the events, extensions, methods and payloads a call handles, and registers the class
// only afterwards, so that no call is created through the factory before the core configuration
// knows of them. Without a core configuration the class stays unregistered.
QvResult CUaSspCall::InitializeCUaSspCall()
{
    CSharedPtr<ISceCoreConfig> spCore;
    if (QV_FAILED(CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, spCore.Receive())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(static)::InitializeCUaSspCall-could not create CSceCoreConfig.");
        return resFE_FAIL;
    }
    ISceCoreConfig* const pCore = spCore.Get();
    pCore->RegisterSupportedEvent(eSIPEVENTTYPE_REFER);
    for (ESipOptionTag eTag : {eSIPOPTIONTAG_100REL, eSIPOPTIONTAG_TIMER, eSIPOPTIONTAG_REPLACES})
    {
        pCore->RegisterSupportedExtension(eTag);
    }
    for (ESipMethodType eMethod : {eSIPMETHODTYPE_ACK, eSIPMETHODTYPE_BYE, eSIPMETHODTYPE_CANCEL, eSIPMETHODTYPE_INVITE,
                                   eSIPMETHODTYPE_NOTIFY, eSIPMETHODTYPE_PRACK, eSIPMETHODTYPE_REFER,
                                   eSIPMETHODTYPE_SUBSCRIBE, eSIPMETHODTYPE_UPDATE, eSIPMETHODTYPE_OPTIONS})
    {
        pCore->RegisterSupportedMethod(eMethod);
    }
    for (ESipMediaType ePayload :
         {eSIPMEDIATYPE_APPLICATION_SDP, eSIPMEDIATYPE_MESSAGE_SIPFRAG, eSIPMEDIATYPE_MULTIPART_MIXED})
    {
        pCore->RegisterSupportedPayload(ePayload);
    }
    spCore.Reset(nullptr);
    return RegisterECom(&CLSID_CUaSspCall, &CUaSspCall::CreateInstance);
}

void CUaSspCall::FinalizeCUaSspCall()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspCall)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(static)::FinalizeCUaSspCall-unable to unregister ECOM");
    }
}

// Each match returns a pointer converted to exactly the interface asked for, with a reference the
// caller must release. The two private interfaces are served in the same way as the public one.
QvResult CUaSspCall::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspCall))
    {
        *ppInterface = CSharedPtr<IUaSspCall>(this).Detach();
        return resS_OK;
    }
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IPrivateUaSspCallReplaces))
    {
        *ppInterface = CSharedPtr<IPrivateUaSspCallReplaces>(this).Detach();
        return resS_OK;
    }
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IPrivateUaSspCallOptions))
    {
        *ppInterface = CSharedPtr<IPrivateUaSspCallOptions>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

void CUaSspCall::UninitializeInstance(bool* pbDeleteThis)
{
    QvTrace6(0, CALL_ECOM_TRACE, "CUaSspCall(%p)::UninitializeInstance()", static_cast<void*>(this));
    // Undoes the AddUserEventMgr of SetConfiguration before anything else is released, so that no
    // user event reaches a half-dismantled call. A call that was never configured has no user to
    // leave.
    if (m_spUserConfig != nullptr)
    {
        CSharedPtr<ISceUserEventControl> spEvents;
        if (QV_SUCCEEDED(m_spUserConfig->QueryIf(&IID_ISceUserEventControl, spEvents.Receive())))
        {
            spEvents->RemoveUserEventMgr(this);
        }
    }
    m_spMspSession.Reset(nullptr);
    ReleaseInternalSipContext();
    m_spInviteClientTransaction.Reset(nullptr);

    // These controls are still set only if a request was never answered. Each one then gets a 500,
    // and its member is emptied.
    AnswerAndRelease(m_spInviteServerEventControl, "INVITE ISipServerEventControl was not used!", this);
    AnswerAndRelease(m_spPrackServerEventControl, "PRACK ISipServerEventControl was not used!", this);
    AnswerAndRelease(m_spUpdateServerEventControl, "UPDATE ISipServerEventControl was not used!", this);

    // Each pointer is set to null after its deletion, so that nothing running later can use or
    // free it again.
    delete m_pstBufferedInvitePayload;
    m_pstBufferedInvitePayload = nullptr;
    delete m_pstBufferedInviteResponsePayload;
    m_pstBufferedInviteResponsePayload = nullptr;
    delete m_pstInternalGlaringData;
    m_pstInternalGlaringData = nullptr;
    delete m_pstTransfereeNotifierData;
    m_pstTransfereeNotifierData = nullptr;
    m_spTransfereeNotifier.Reset(nullptr);
    delete m_pCallerPreferences;
    m_pCallerPreferences = nullptr;
    m_spReplacedCall.Reset(nullptr);
    delete m_pstSupplementalCallData;
    m_pstSupplementalCallData = nullptr;
    delete m_pstShutdownData;
    m_pstShutdownData = nullptr;

    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// ---- IUaSspCall: configuration ----

QvResult CUaSspCall::SetManager(IUaSspCallMgr* pMgr)
{
    // Null is refused and the previous manager stays, so this method cannot be used to detach one.
    if (pMgr == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SetManager-pMgr cannot be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Requires an object that offers both the user and the call configuration. Both are checked before
// SetUserConfig, so a wrong object leaves the call unchanged. User events are optional: without
// them the call still works but does not learn of a rejected registration.
QvResult CUaSspCall::SetConfiguration(IEComUnknown* pConfig)
{
    if (pConfig == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SetConfiguration-The configuration cannot be NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    CSharedPtr<ISceUserConfig> spUserConfig;
    if (QV_FAILED(pConfig->QueryIf(&IID_ISceUserConfig, spUserConfig.Receive())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SetConfiguration-Cannot access the ISceUserConfig interface on %p.",
                 static_cast<void*>(this), static_cast<void*>(pConfig));
        return resFE_INVALID_ARGUMENT;
    }
    {
        // Queried only to prove that the interface exists. The reference ends with this block, and
        // later code gets its own through GetCallConfig.
        CSharedPtr<IUaSspCallConfig> spCallConfig;
        if (QV_FAILED(spUserConfig->QueryIf(&IID_IUaSspCallConfig, spCallConfig.Receive())))
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::SetConfiguration-Cannot access the IUaSspCallConfig interface on %p.",
                     static_cast<void*>(this), static_cast<void*>(pConfig));
            return resFE_INVALID_ARGUMENT;
        }
    }
    QvResult res = SetUserConfig(spUserConfig.Get());
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SetConfiguration-failed to set configuration object.",
                 static_cast<void*>(this));
        return res;
    }
    CSharedPtr<ISceUserEventControl> spEvents;
    if (QV_SUCCEEDED(spUserConfig->QueryIf(&IID_ISceUserEventControl, spEvents.Receive())))
    {
        // UninitializeInstance makes the matching RemoveUserEventMgr call.
        spEvents->AddUserEventMgr(this);
        spEvents.Reset(nullptr);
    }
    else
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::SetConfiguration-Cannot access the ISceUserEventControl interface on %p.",
                 static_cast<void*>(this), static_cast<void*>(pConfig));
    }
    return resS_OK;
}

QvResult CUaSspCall::GetConfiguration(ISceUserConfig*& rpConfig)
{
    // The caller's reference.
    rpConfig = CSharedPtr<ISceUserConfig>(m_spUserConfig).Detach();
    return resS_OK;
}

// Success does not mean that there is a session: before one exists, the result is resS_OK with a
// null pointer, which the caller must check.
QvResult CUaSspCall::GetMspSession(IEComUnknown** ppMspSession)
{
    if (ppMspSession == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::GetMspSession-ppMspSession is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The caller's reference.
    *ppMspSession = CSharedPtr<IMspOfferAnswerSession>(m_spMspSession).Detach();
    return resS_OK;
}

QvResult CUaSspCall::GetUserAgentSvc(ISipUserAgentSvc*& rpUaSvc)
{
    rpUaSvc = GetUaSvc().Detach();  // the caller's reference
    if (rpUaSvc == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::GetUserAgentSvc-failed to get ISipUserAgentSvc",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

bool CUaSspCall::IsInEarlyDialog()
{
    const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
    // The service must be there and in state 0, and the call must not carry the established flag;
    // otherwise the answer is false.
    return spUa && static_cast<int>(spUa->GetState()) == 0 && (m_uFlags & eFLAG_ESTABLISHED) == 0;
}

CSharedPtr<ISipUserAgentSvc> CUaSspCall::GetUaSvc()
{
    return QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
}

CSharedPtr<IUaSspCallConfig> CUaSspCall::GetCallConfig()
{
    return QueryShared<IUaSspCallConfig>(m_spUserConfig.Get(), IID_IUaSspCallConfig);
}

// ---- Context and services ----

unsigned int CUaSspCall::GetSupportedServicesBitset() const
{
    return CSceBaseComponent::GetSupportedServicesBitset() | uCALL_SERVICES;
}

// Creates the context, trims the services to the call configuration, then attaches and configures
// them. A failure after the creation releases the context again, so the caller ends up with a
// fully configured context or with none.
QvResult CUaSspCall::CreateContext(ISceUserConfig* pUserConfig)
{
    QvResult res = CreateInternalSipContext();
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::CreateContext-could not create ISipContext.",
                 static_cast<void*>(this));
        return res;
    }
    CSharedPtr<IUaSspCallConfig> spCallConfig;
    if (pUserConfig == nullptr || QV_FAILED(pUserConfig->QueryIf(&IID_IUaSspCallConfig, spCallConfig.Receive())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::CreateContext-need IUaSspCallConfig to create context.",
                 static_cast<void*>(this));
        ReleaseInternalSipContext();
        return resFE_FAIL;
    }
    IUaSspCallConfig* const pCallConfig = spCallConfig.Get();
    unsigned int uServices = GetSupportedServicesBitset();
    // Reliable provisional responses have to be switched off in every place at once: the 100rel
    // extension, the PRACK method, the early offer/answer state and the service bit. If one were
    // left, the call would announce something it has no service for.
    if (pCallConfig->GetReliable1xxConfig() == IUaSspCallConfig::eREL1XX_DISABLED)
    {
        m_capabilities.m_uExtensions &= ~static_cast<uint32_t>(eSIPOPTIONTAG_100REL);
        m_capabilities.m_uMethods &= ~static_cast<uint32_t>(eSIPMETHODTYPE_PRACK);
        m_eEarlySessionOfferAnswerState = eOA_DISABLED;
        uServices &= ~uSCE_SVC_RELIABLE_PROVISIONAL;
    }
    if (pCallConfig->GetUpdateConfig() != IUaSspCallConfig::eUPDATE_DISABLED)
    {
        // RefreshSession reads this flag when it chooses between UPDATE and a new INVITE.
        m_bUpdateSupported = true;
    }
    else
    {
        m_capabilities.m_uMethods &= ~static_cast<uint32_t>(eSIPMETHODTYPE_UPDATE);
        uServices &= ~uSCE_SVC_UPDATE;
    }
    // The services must be on the context before ConfigureServices runs, because it finds each of
    // them by querying the context.
    res = AttachServices(uServices);
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::CreateContext-a service could not be attached or configured on the internal "
                 "context.",
                 static_cast<void*>(this));
    }
    else
    {
        res = ConfigureServices(pCallConfig);
    }
    spCallConfig.Reset(nullptr);
    if (QV_FAILED(res))
    {
        ReleaseInternalSipContext();
    }
    return res;
}

QvResult CUaSspCall::ConfigureServices(IUaSspCallConfig* pCallConfig)
{
    // Makes this call the manager of each service and stops at the first failure, leaving the
    // release of the context to CreateContext. Glare, replaces, session, session timer and
    // transfer must be present. Reliable provisional responses and update may be missing, since
    // the configuration can disable them.
    QvResult res = SetManagerOfRequired<ISipGlareSvc>(m_spContext.Get(), IID_ISipGlareSvc, this);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = ConfigureReliableProvisionalSvc(*pCallConfig);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = SetManagerOfRequired<ISipReplacesSvc>(m_spContext.Get(), IID_ISipReplacesSvc, this);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = SetManagerOfRequired<ISipSessionSvc>(m_spContext.Get(), IID_ISipSessionSvc, this);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = ConfigureSessionTimerSvc(*pCallConfig);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = SetManagerOfRequired<ISipTransferSvc07>(m_spContext.Get(), IID_ISipTransferSvc07, this);
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<ISipUpdateSvc> spUpdate = QueryShared<ISipUpdateSvc>(m_spContext.Get(), IID_ISipUpdateSvc);
    // A missing update service is no error: res still holds the success of the transfer step and
    // is returned.
    return spUpdate ? spUpdate->SetManager(this) : res;
}

QvResult CUaSspCall::ConfigureReliableProvisionalSvc(IUaSspCallConfig& rCallConfig)
{
    const CSharedPtr<ISipReliableProvisionalResponseSvc> spRel =
        QueryShared<ISipReliableProvisionalResponseSvc>(m_spContext.Get(), IID_ISipReliableProvisionalResponseSvc);
    // The service is absent when the configuration disabled it, which counts as success.
    if (!spRel)
    {
        return resS_OK;
    }
    if (QV_FAILED(spRel->SetManager(this)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::ConfigureServices-failed to set this object as the manager of %p.",
                 static_cast<void*>(this), static_cast<void*>(spRel.Get()));
        return resFE_FAIL;
    }
    // Reliability is demanded only for eREL1XX_REQUIRED. For other settings the second operand is
    // not evaluated, so the service keeps its own default.
    if (rCallConfig.GetReliable1xxConfig() == IUaSspCallConfig::eREL1XX_REQUIRED &&
        QV_FAILED(spRel->LocalRequestsRequireReliability(true)))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::ConfigureServices-failed to require reliability of provisional responses.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CUaSspCall::ConfigureSessionTimerSvc(IUaSspCallConfig& rCallConfig)
{
    const CSharedPtr<ISipSessionTimerSvc> spTimer =
        QueryShared<ISipSessionTimerSvc>(m_spContext.Get(), IID_ISipSessionTimerSvc);
    QvAssert(spTimer.Get() != nullptr);
    if (!spTimer)
    {
        return resFE_FAIL;
    }
    QvResult res = spTimer->SetManager(this);
    if (QV_FAILED(res))
    {
        return res;
    }
    // Zero turns the timer demand off. For example, 1800 sets a minimum of 90 and an expiry of
    // 1800 seconds and demands the timer with (true, true), while 0 sets neither value and passes
    // (false, false).
    const unsigned int uExpiration = rCallConfig.GetSessionExpiration();
    bool bConfigured = true;
    if (uExpiration != 0)
    {
        // The expiry is set only if the minimum was accepted, and a failure of either one fails
        // the whole configuration.
        bConfigured =
            QV_SUCCEEDED(spTimer->SetMinSESec(uMIN_SE_S)) && QV_SUCCEEDED(spTimer->SetSessionExpiresSec(uExpiration));
    }
    if (!bConfigured)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::ConfigureServices-failed to configure the ISipSessionTimerSvc.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    spTimer->SetSessionTimerDemanded(uExpiration != 0, uExpiration != 0);
    return resS_OK;
}

// ---- Session refresh and session-timer events ----

void CUaSspCall::RefreshSession()
{
    // Falls back to preferring UPDATE when the call configuration cannot be reached.
    const IUaSspCallConfig::ESessionRefreshConfig eMethod = [this] {
        const CSharedPtr<IUaSspCallConfig> spCallConfig = GetCallConfig();
        return spCallConfig ? spCallConfig->GetSessionRefreshMethod() : IUaSspCallConfig::eREFRESH_PREFER_UPDATE;
    }();

    // UPDATE needs both a setting that allows it and m_bUpdateSupported. A configuration that
    // prefers UPDATE therefore still ends in a new INVITE when CreateContext found UPDATE
    // disabled.
    if (eMethod != IUaSspCallConfig::eREFRESH_REINVITE && m_bUpdateSupported)
    {
        const CSharedPtr<ISipUpdateSvc> spUpdate = QueryShared<ISipUpdateSvc>(m_spContext.Get(), IID_ISipUpdateSvc);
        QvAssert(spUpdate.Get() != nullptr);
        if (!spUpdate)
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::RefreshSession-ISipUpdateSvc interface is required to perform refresh (%i, %i).",
                     static_cast<void*>(this), static_cast<int>(eMethod), static_cast<int>(m_bUpdateSupported));
            return;
        }
        // A failed allocation is tolerated: the UPDATE then goes out without the capability
        // headers.
        CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
        if (pHeaders != nullptr)
        {
            m_capabilities.GetCapabilitiesHeaders(uALL_CAPABILITY_HEADERS, *pHeaders);
        }
        ISipClientTransaction* pTransaction = nullptr;
        FollowTheFlowInTheLocalContacts();
        if (QV_FAILED(spUpdate->Update(nullptr, pHeaders, nullptr, pTransaction)))
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::RefreshSession-Failed to send UPDATE request to refresh session; ignoring error.",
                     static_cast<void*>(this));
        }
        // The call keeps no hold on the UPDATE's transaction: its reference drops here.
        AdoptShared(pTransaction);
    }
    else
    {
        // No INVITE is sent here. The state records what the offer is for, and the media session
        // is asked to prepare one. The state is set first, so that an offer delivered from within
        // PrepareOffer already finds it.
        m_eSessionOfferAnswerState = eOA_OFFER_REQUESTED_FOR_INVITE;
        if (m_spMspSession != nullptr)
        {
            QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::RefreshSession-reporting IMspOfferAnswerSession::PrepareOffer()",
                     static_cast<void*>(this));
            m_spMspSession->PrepareOffer();
        }
    }
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::RefreshSession-Refreshing session using \"%s\" request.",
             static_cast<void*>(this),
             m_eSessionOfferAnswerState == eOA_OFFER_REQUESTED_FOR_INVITE ? "INVITE" : "UPDATE");
}

void CUaSspCall::EvSessionMustRefresh(ISipSessionTimerSvc* pSvc)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvSessionMustRefresh(%p)", static_cast<void*>(this),
             static_cast<void*>(pSvc));
    // Skips the refresh while an offer/answer exchange, a client INVITE, or a received INVITE or
    // UPDATE is still open. By RFC 4028 such a request can refresh the session itself, and a
    // second one would collide with it.
    if (m_eSessionOfferAnswerState != eOA_IDLE || (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 ||
        m_spInviteServerEventControl != nullptr || m_spUpdateServerEventControl != nullptr)
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::EvSessionMustRefresh-A request is already under way, no explicit refresh required.",
                 static_cast<void*>(this));
        return;
    }
    RefreshSession();
}

void CUaSspCall::EvSessionExpired(ISipSessionTimerSvc* pSvc)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvSessionExpired(%p)-Session expired, terminating call.",
             static_cast<void*>(this), static_cast<void*>(pSvc));
    // A failure to start is taken to mean that a shutdown is already running, so it is traced and
    // nothing more is done.
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_SESSION_EXPIRED)))
    {
        TraceAlreadyShuttingDown("EvSessionExpired");
    }
}

void CUaSspCall::EvSessionIntervalTooShortSent(ISipSessionTimerSvc*, void* opq, const CSipPacket& rRequest)
{
    // Freed before the tests below, so the event data does not leak on the paths where the call
    // carries on.
    DeleteServerEventData(opq);
    const CRequestLine* pLine = rRequest.GetRequestLine();
    // Only the INVITE that was to set up the call ends it. On an established call a refresh with
    // too short an interval is refused, but the call stays up. StartShutdown is the last operand,
    // so it runs only when all the other conditions hold.
    if ((m_uFlags & eFLAG_ESTABLISHED) == 0 && pLine != nullptr && pLine->GetMethod() == eSIP_METHOD_INVITE &&
        QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_SESSION_INTERVAL_TOO_SHORT)))
    {
        TraceAlreadyShuttingDown("EvSessionIntervalTooShortSent");
    }
}

void CUaSspCall::EvSessionIntervalTooShortRecv(ISipSessionTimerSvc*, ISipClientEventControl* pCtrl,
                                               const CSipPacket& rResponse)
{
    if (pCtrl == nullptr)
    {
        return;
    }
    // A call that is terminating must not send the request again, so the response goes on to the
    // next handler.
    if (IsTerminating())
    {
        pCtrl->CallNextClientEvent();
        return;
    }
    ISipClientTransaction* pNew = nullptr;
    if (QV_FAILED(pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pNew)) || pNew == nullptr)
    {
        return;
    }
    const CSharedPtr<ISipClientTransaction> spNew = AdoptShared(pNew);
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rResponse.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    // CSeq holds a number and then a method, so "2 INVITE" gives INVITE from the second token. The
    // stored INVITE transaction must then move to the new one, or it would refer to the request
    // that was refused. For "3 UPDATE" the member stays, and the new reference is dropped on
    // return.
    if (QV_SUCCEEDED(res) && pCSeq != nullptr && QvConvertSipMethod(pCSeq->GetTokenForm().m_tok2) == eSIP_METHOD_INVITE)
    {
        m_spInviteClientTransaction = spNew;
    }
}

void CUaSspCall::EvReadyToRetry(ISipGlareSvc* pSvc, bool)
{
    // The glare service can report readiness for other requests too. Only a refresh that was
    // marked for retry is repeated here.
    if (!m_bRetrySessionRefresh)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvReadyToRetry-not refreshing the session.", static_cast<void*>(this));
        return;
    }
    // Cleared before the retry, so that one mark leads to one attempt and a new collision can set
    // it again.
    m_bRetrySessionRefresh = false;
    CSharedPtr<ISipSessionTimerSvc> spTimer;
    if (pSvc != nullptr)
    {
        pSvc->QueryIf(&IID_ISipSessionTimerSvc, spTimer.Receive());
    }
    QvAssert(spTimer.Get() != nullptr);
    // The refresh goes through the usual checks, so it is skipped if another request has started
    // meanwhile. The timer pointer is used there only for tracing, so a null one does no harm.
    EvSessionMustRefresh(spTimer.Get());
}

// ---- Redirection, re-issue, capabilities ----

void CUaSspCall::EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    // A terminating call does not follow the redirection and lets the next handler have the
    // response.
    if (IsTerminating())
    {
        if (pCtrl != nullptr)
        {
            pCtrl->CallNextClientEvent();
        }
        return;
    }
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    // The manager hears of the redirection as progress, with the status, the reason and the
    // contact. The contact is null when the service has no contact header to give.
    if (m_pMgr != nullptr && pStatus != nullptr)
    {
        const CSipHeader* pContacts = pSvc != nullptr ? pSvc->GetContacts() : nullptr;
        const CNameAddr* pContact = pContacts != nullptr ? &pContacts->GetInternalNameAddr() : nullptr;
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvRedirected-Reporting EvProgress(%p, %u, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspCall*>(this)),
                 static_cast<unsigned>(pStatus->GetStatusCode()), static_cast<const void*>(&pStatus->GetReasonPhrase()),
                 static_cast<const void*>(pContact));
        m_pMgr->EvProgress(this, pStatus->GetStatusCode(), pStatus->GetReasonPhrase(), pContact);
    }
    if (m_spMspSession != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvRedirected-reporting IMspOfferAnswerSession::ResetNegotiation()",
                 static_cast<void*>(this));
        // The offer made so far belonged to the request that was redirected. The negotiation
        // starts over before the base class carries on with the redirection.
        m_spMspSession->ResetNegotiation();
    }
    CSceBaseComponent::EvRedirected(pSvc, pCtrl, rResponse);
}

void CUaSspCall::TransactionChanged(ISipClientTransaction* pOld, ISipClientTransaction* pNew)
{
    // Keeps the held INVITE transaction current when a request is sent again under a new one. The
    // null test matters: with no INVITE held, a null pOld would compare equal, and an unrelated
    // transaction would be stored as the INVITE. Other transactions go to the base class.
    if (pOld != nullptr && pOld == m_spInviteClientTransaction.Get())
    {
        m_spInviteClientTransaction.Reset(pNew);
        return;
    }
    CSceBaseComponent::TransactionChanged(pOld, pNew);
}

QvResult CUaSspCall::ReIssueRequestHelper(ISipClientEventControl* pCtrl)
{
    // The opaque value of a client request is a set of bits stored in the pointer itself, not an
    // address, so it must not be dereferenced. A missing control counts as no bits set.
    const unsigned int uInfo =
        pCtrl != nullptr ? static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pCtrl->GetOpaque())) : 0;
    // Once the call is terminating, only a BYE may be sent again, because the shutdown itself
    // depends on it. An INVITE in the same situation is not reissued, and its response goes on to
    // the next handler.
    if (!IsTerminating() || (uInfo & eCLIENT_INFO_BYE) != 0)
    {
        return CSceBaseComponent::ReIssueRequestHelper(pCtrl);
    }
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ReIssueRequestHelper-terminating; we will not reissue.",
             static_cast<void*>(this));
    return pCtrl != nullptr ? pCtrl->CallNextClientEvent() : resFE_INVALID_ARGUMENT;
}

void CUaSspCall::OnUaCapabilitiesChanged(const CSceSipFeatureSet* pFeatureSet)
{
    {
        const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
        if (!spUa)
        {
            return;
        }
        // Each element is taken by reference to the pointer, so the helper can also replace the
        // header stored in the vector.
        for (CSipHeader*& rpContact : spUa->GetLocalContactVector())
        {
            UpdateUaCapabilitiesHelper(eCONTACT_USER, pFeatureSet, rpContact);
        }
    }
    // Only an established call has a session through which the peer can be told at once. Before
    // that, just the stored contacts change.
    if ((m_uFlags & eFLAG_ESTABLISHED) != 0)
    {
        RefreshSession();
    }
}

QvResult CUaSspCall::VerifyExpiresHeader(const CSipPacket& rRequest)
{
    QvResult res = resS_OK;
    const CSipHeader* pExpires = rRequest.GetHeaderList().Get(eHDR_EXPIRES, &res, 1);
    // The header is optional, so a lookup that fails or finds nothing passes.
    if (QV_FAILED(res) || pExpires == nullptr)
    {
        return resS_OK;
    }
    unsigned int uValue = 0;
    // A value that does not parse is treated like zero. "Expires: 180" passes, while "Expires: 0"
    // and "Expires: abc" both fail with the same trace.
    if (QV_FAILED(pExpires->GetTokenForm().m_tok1.GetUint32(uValue)) || uValue == 0)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::VerifyExpiresHeader-Error Expires is 0.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

void CUaSspCall::EvUserConfigEvent(EUserEvent eEvent, IEComUnknown*, void*)
{
    // Only a rejected registration matters to the call. The termination is the second operand, so
    // other events do not trigger it.
    if (eEvent == eREGISTRATION_REJECTED &&
        QV_FAILED(InternalTerminateCall(IUaSspCallMgr::eREASON_REGISTRATION_REJECTED)))
    {
        TraceAlreadyShuttingDown("EvUserConfigEvent");
    }
}

// ---- Out-of-dialog OPTIONS ----

void CUaSspCall::EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rRequest)
{
    if (pCtrl == nullptr)
    {
        return;
    }
    ISceGenericEventInfo* pEventInfo = nullptr;
    const QvResult resData = HandleServerEventData(pCtrl->GetOpaque(), pCtrl, &pEventInfo);
    // Adopted before the result is tested, so that the reference is released on the failure path
    // as well.
    const CSharedPtr<ISceGenericEventInfo> spEventInfo = AdoptShared(pEventInfo);
    if (QV_FAILED(resData))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::EvRequest-request has been rejected by base class; ignoring request.",
                 static_cast<void*>(this));
        // The base class has already dealt with the rejection, so no second response is sent here.
        return;
    }
    const CRequestLine* pLine = rRequest.GetRequestLine();
    if (pLine != nullptr && pLine->GetMethod() == eSIP_METHOD_OPTIONS)
    {
        HandleOptionsRequest(pCtrl, rRequest, spEventInfo.Get());
    }
    else
    {
        CSceBaseComponent::EvRequest(pSvc, pCtrl, rRequest);
    }
}

// Checks an OPTIONS step by step; uStatus stays 0 as long as nothing speaks against it, and later
// checks run only while it is 0. Inside a dialog the answer goes straight out through pCtrl.
// Outside one, the request takes the place of an initial INVITE, so a rejection also shuts the
// call down and an accepted one goes to the capabilities answer or to the manager. Every path must
// either pass pHeaders on or delete it.
void CUaSspCall::HandleOptionsRequest(ISipServerEventControl* pCtrl, const CSipPacket& rRequest,
                                      ISceGenericEventInfo* pEventInfo)
{
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        m_capabilities.GetCapabilitiesHeaders(uALL_CAPABILITY_HEADERS, *pHeaders);
    }
    if (IsTerminating())
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleOptionsRequest-already terminating; rejecting OPTIONS request.",
                 static_cast<void*>(this));
        // This comes before any state is touched, so an OPTIONS that arrives during the shutdown
        // neither sets a flag nor replaces the held control.
        if (QV_FAILED(pCtrl->SendResponse(487, nullptr, pHeaders, nullptr)))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleOptionsRequest-Failed to send response to OPTIONS request.",
                     static_cast<void*>(this));
        }
        return;
    }

    const bool bInDialog = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    ISipServerEventControl* pRejectCtrl = pCtrl;
    CSipHeader* pAcceptEncoding = nullptr;
    unsigned int uStatus = 0;
    if (!bInDialog)
    {
        // Set before the control is stored, because GetPhase uses it to tell an OPTIONS from an
        // INVITE. With the flag, NotePhase below still sees an idle call; without it, the same
        // control would count as setting up.
        m_uFlags |= eFLAG_OOD_OPTIONS;
        if (m_spInviteServerEventControl != nullptr)
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::HandleOptionsRequest-wrong state : already has an ISipServerEventControl (%p).",
                     static_cast<void*>(this), static_cast<void*>(m_spInviteServerEventControl.Get()));
            // There is room for one pending request. The earlier one is answered with 500 here,
            // and the new one takes its place only to be rejected with 500 further down.
            m_spInviteServerEventControl->SendResponse(500, nullptr, nullptr, nullptr);
            uStatus = 500;
        }
        m_spInviteServerEventControl.Reset(pCtrl);
        NotePhase();
        // Outside a dialog the rejection goes through the held control and the shutdown, not
        // through this pointer.
        pRejectCtrl = nullptr;
    }
    if (uStatus == 0)
    {
        if (!UaSspCall::IsCallableTarget(rRequest))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleOptionsRequest-unsupported URI scheme.",
                     static_cast<void*>(this));
            uStatus = 416;
        }
    }
    // Skipped when a status has already been chosen, since VerifyServerRequest answers by itself
    // on failure and the request would get two responses.
    if (uStatus == 0 && QV_FAILED(VerifyServerRequest(rRequest, pCtrl)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleOptionsRequest-unsupported or not parsable Require.",
                 static_cast<void*>(this));
        if (!bInDialog)
        {
            // VerifyServerRequest answered through the control.
            m_spInviteServerEventControl.Reset(nullptr);
            if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION)))
            {
                TraceAlreadyShuttingDown("HandleOptionsRequest");
            }
        }
        // No response sent here takes these headers along, so they are freed.
        delete pHeaders;
        return;
    }
    // A missing or empty payload is acceptable. One that cannot be processed leads to 415, with
    // identity named as the accepted encoding.
    if (uStatus == 0 && rRequest.GetPayload() != nullptr && rRequest.GetPayload()->GetSize() != 0)
    {
        const CBlob* pSession = nullptr;
        if (QV_FAILED(GetPacketPayload(rRequest, pSession, nullptr)))
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::HandleOptionsRequest-payload could not be processed; rejecting OPTIONS.",
                     static_cast<void*>(this));
            pAcceptEncoding = new (std::nothrow) CSipHeader(eHDR_ACCEPT_ENCODING);
            if (pAcceptEncoding != nullptr)
            {
                pAcceptEncoding->GetTokenForm().m_tok1 = "identity";
            }
            uStatus = 415;
        }
    }

    if (uStatus != 0)
    {
        if (bInDialog)
        {
            if (pAcceptEncoding != nullptr && pHeaders != nullptr)
            {
                // The list takes the header over. Setting the local pointer to null keeps the
                // delete at the end of this branch from freeing it a second time.
                pHeaders->Insert(pAcceptEncoding, CHeaderList::eINSERT_AFTER, false);
                pAcceptEncoding = nullptr;
            }
            pRejectCtrl->SendResponse(uStatus, nullptr, pHeaders, nullptr);
        }
        else
        {
            // The shutdown adds the capability headers itself: only the extra header goes along.
            delete pHeaders;
            pHeaders = nullptr;
            if (pAcceptEncoding != nullptr)
            {
                pHeaders = new (std::nothrow) CHeaderList();
                if (pHeaders != nullptr)
                {
                    pHeaders->Insert(pAcceptEncoding, CHeaderList::eINSERT_AFTER, false);
                    pAcceptEncoding = nullptr;
                }
            }
            // The shutdown path needs a final rejection. The values possible here are 500, 416 and
            // 415, so the condition holds.
            QvAssert(uStatus >= 300);
            RejectInitialInvite(uStatus, nullptr, pHeaders, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
        }
        // Still set only if no list was available to take the header.
        delete pAcceptEncoding;
        return;
    }

    if (bInDialog)
    {
        const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
        QvAssert(spUa.Get() != nullptr);
        // Within a dialog the 200 also carries the local contact. It is copied because the list
        // takes ownership, and if the copy or the service is missing, the 200 is sent without it.
        if (spUa && pHeaders != nullptr)
        {
            CSipHeader* pContact = new (std::nothrow) CSipHeader(spUa->GetLocalContact());
            if (pContact != nullptr)
            {
                pHeaders->Insert(pContact, CHeaderList::eINSERT_AFTER, false);
            }
        }
        pCtrl->SendResponse(200, nullptr, pHeaders, nullptr);
        return;
    }
    // Neither of the two remaining paths receives this list, so it is released before they part.
    delete pHeaders;
    // With this flag the call answers from its own capabilities. Otherwise the request is reported
    // as an incoming call, and its control stays held until an answer is given.
    if ((m_uFlags & eFLAG_OPTIONS_FROM_CAPABILITIES) != 0)
    {
        AnswerOutOfDialogOptions();
        return;
    }
    ReportEvCalledHelper(rRequest, pEventInfo, nullptr, true);
}

CUaSspCall::EPhase CUaSspCall::GetPhase() const
{
    // The phase is worked out afresh from the state, and the order of the tests decides. An
    // established call that has begun its shutdown still carries the established flag but counts
    // as terminating, because the step is tested first.
    if ((m_uFlags & eFLAG_TERMINATED) != 0)
    {
        return ePHASE_TERMINATED;
    }
    if (m_eShutdownStep != eSTEP_NONE)
    {
        return ePHASE_TERMINATING;
    }
    if ((m_uFlags & eFLAG_ESTABLISHED) != 0)
    {
        return ePHASE_ESTABLISHED;
    }
    // An out-of-dialog OPTIONS holds its server transaction like an INVITE but sets up nothing.
    const bool bServerInvite = m_spInviteServerEventControl != nullptr && (m_uFlags & eFLAG_OOD_OPTIONS) == 0;
    // The condition covers both operands of ||: a pending client INVITE or a held server INVITE
    // means setting up, and neither means idle.
    return (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 || bServerInvite ? ePHASE_SETTING_UP : ePHASE_IDLE;
}

// Staying in the same phase is legal for every phase. The terminated phase can be entered only
// from terminating: ESTABLISHED to TERMINATING is accepted, ESTABLISHED to TERMINATED is not. A
// call being set up may fall back to idle, but an ended one cannot start again.
bool CUaSspCall::IsLegalPhaseChange(EPhase eFrom, EPhase eTo)
{
    switch (eFrom)
    {
    case ePHASE_IDLE: return eTo == ePHASE_IDLE || eTo == ePHASE_SETTING_UP || eTo == ePHASE_TERMINATING;
    case ePHASE_SETTING_UP: return eTo != ePHASE_TERMINATED;
    case ePHASE_ESTABLISHED: return eTo != ePHASE_SETTING_UP && eTo != ePHASE_TERMINATED;
    case ePHASE_TERMINATING: return eTo == ePHASE_TERMINATING || eTo == ePHASE_TERMINATED;
    case ePHASE_TERMINATED: return eTo == ePHASE_TERMINATED;
    }
    // Reached only for a value outside the listed phases.
    return false;
}

void CUaSspCall::NotePhase()
{
    const EPhase ePhase = GetPhase();
    // The check compares with the phase noted last, so a change made without a following NotePhase
    // shows up only at the next call, perhaps as an illegal jump. The new phase is stored in
    // either case.
    QvAssert(IsLegalPhaseChange(m_eNotedPhase, ePhase));
    m_eNotedPhase = ePhase;
}
