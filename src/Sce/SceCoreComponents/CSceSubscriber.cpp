// Life of the subscriber's subscription: SUBSCRIBE, refreshes, responses, retries, expiry and
// the end of the subscription.
#include "Sce/SceCoreComponents/CSceSubscriber.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/ITimerService.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/IUri.h"

using SceCoreComponents::CopyBody;

namespace
{
// Clearing the pointer after the delete lets the release code run more than once: a second pass
// deletes null, which does nothing.
template <class T>
void DeleteAndClear(T*& rp)
{
    delete rp;
    rp = nullptr;
}
}  // namespace

// The retry wait doubles as the idle state before the first Subscribe, although no timer runs yet.
// Unsubscribe does not mistake it for a real wait, because it first asks for a resource address.
// The default retry delay is 60000 ms, that is 60 s, and both body parsers are given this object
// as their owner.
CSceSubscriber::CSceSubscriber(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceSubscriber, g_stSceSubscriberEcom),
      m_opqApplication(nullptr),
      m_uRetryDelayMs(60000),
      m_pMgr(nullptr),
      m_eSubscriptionStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY),
      m_pResourceAor(nullptr),
      m_pRequestUri(nullptr),
      m_pCallerPrefs(nullptr),
      m_pEventParams(nullptr),
      m_pBody(nullptr),
      m_pRefreshBody(nullptr),
      m_eEventType(eSIPEVENTTYPE_UNKNOWN),
      m_uSubscriptionPeriodS(0),
      m_pstPendingNotify(nullptr),
      m_bNotificationParsing(true),
      m_b2xxReceived(false),
      m_bTerminatingNotifyAnswered(false),
      m_bFailureReceived(false),
      m_bRequestOutstanding(false),
      m_bRegistrationRejected(false),
      m_ePendingRequest(ePENDING_REQUEST_NONE),
      m_pstNode(&g_stSceSubscriber),
      m_pstEcomNode(&g_stSceSubscriberEcom),
      m_bWatcherInfo(false),
      m_bInSubscribeHelper(false),
      m_bStartFailed(false),
      m_watcherInfoParser(*this),
      m_resourceListParser(*this)
{
    QvTrace4(0, &g_stSceSubscriberInitialization, "CSceSubscriber(%p)::CSceSubscriber(%p)", static_cast<void*>(this),
             static_cast<void*>(pOuter));
}

CSceSubscriber::~CSceSubscriber()
{
    QvTrace4(0, m_pstEcomNode, "CSceSubscriber(%p)::~CSceSubscriber()", static_cast<void*>(this));
}

QvResult CSceSubscriber::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceSubscriber(pOuter);
    // The nothrow new gives null when memory runs out, so the failure comes back as a result code
    // and not as an exception.
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Registers the class, then declares to the core configuration the two body types and the option
// tag for event lists. Each failure is traced and returned before the next step is tried.
QvResult CSceSubscriber::InitializeCSceSubscriber()
{
    QvResult res = RegisterECom(&CLSID_CSceSubscriber, &CSceSubscriber::CreateInstance);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceSubscriberInitialization,
                 "CSceSubscriber(static)::InitializeCSceSubscriber-Unable to register ECOM (%x).", res);
        return res;
    }
    CSharedPtr<ISceCoreConfig> spConfig;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, spConfig.Receive());
    if (!spConfig)
    {
        QvTrace2(0, &g_stSceSubscriberInitialization,
                 "CSceSubscriber(static)::InitializeCSceSubscriber-Unable to obtain the Core Config interface.");
        return resFE_FAIL;
    }
    spConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_RLMI_XML);
    spConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_WATCHERINFO_XML);
    spConfig->RegisterSupportedExtension(eSIPOPTIONTAG_EVENTLIST);
    return resS_OK;
}

void CSceSubscriber::FinalizeCSceSubscriber()
{
    UnregisterECom(&CLSID_CSceSubscriber);
}

QvResult CSceSubscriber::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceSubscriber))
    {
        *ppInterface = CSharedPtr<ISceSubscriber>(this).Detach();
        // Detach has passed the temporary pointer's reference to the caller, who must release it.
        // Other interfaces, and null arguments, go to the base class.
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

// Undoes the set-up in an order that keeps callbacks out: timers and user events are stopped
// first, then the manager is dropped, and the subscription's resources go last, before the base
// class finishes.
void CSceSubscriber::UninitializeInstance(bool* pbDeleteThis)
{
    QvTrace4(0, m_pstEcomNode, "CSceSubscriber(%p)::UninitializeInstance()", static_cast<void*>(this));
    StopAllTimers();
    if (m_spUserEventControl)
    {
        m_spUserEventControl->RemoveUserEventMgr(this);
        m_spUserEventControl.Reset(nullptr);
    }
    // With the manager cleared before the release, ReportStatus returns early, so nothing set off
    // by the release reaches the manager.
    m_pMgr = nullptr;
    ReleaseResources();
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// ---- ISceSubscriber ----

QvResult CSceSubscriber::SetManager(ISceSubscriberMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SetManager-Manager is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSceSubscriber::SetConfiguration(IEComUnknown* pConfig)
{
    if (pConfig == nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SetConfig-Config cannot be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The configuration can be set once; a second call is refused and the first stays in force.
    if (m_spUserConfig != nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SetConfig-Configuration already set.", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISceUserConfig> spUserConfig = QueryShared<ISceUserConfig>(pConfig, IID_ISceUserConfig);
    if (!spUserConfig)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SetConfig-Could not query user configuration interface.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const QvResult res = SetUserConfig(spUserConfig.Get());
    if (QV_SUCCEEDED(res))
    {
        // This control delivers the rejected-registration event to EvUserConfigEvent. It is
        // optional: a configuration without it is traced and the call still succeeds.
        m_spUserEventControl = QueryShared<ISceUserEventControl>(spUserConfig.Get(), IID_ISceUserEventControl);
        if (m_spUserEventControl)
        {
            // Paired with RemoveUserEventMgr in UninitializeInstance.
            m_spUserEventControl->AddUserEventMgr(this);
        }
        else
        {
            QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::SetConfig-No user event control in the configuration.",
                     static_cast<void*>(this));
        }
    }
    return res;
}

void CSceSubscriber::SetSubscriptionRetryDelay(unsigned int uDelayS)
{
    // Widened before the multiplication so that long delays do not wrap: 5000000 s is 5000000000
    // ms, more than 32 bits can hold.
    m_uRetryDelayMs = static_cast<uint64_t>(uDelayS) * 1000;
}

unsigned int CSceSubscriber::GetSubscriptionRetryDelay() const
{
    return static_cast<unsigned int>(m_uRetryDelayMs / 1000);
}

QvResult CSceSubscriber::EnableNotificationParsing(bool bEnable)
{
    // The service exists while a subscription is starting or running, so the parsing mode cannot
    // change halfway through one.
    if (m_spSubscriberSvc != nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EnableNotificationParsing-A subscription is ongoing.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_bNotificationParsing = bEnable;
    return resS_OK;
}

QvResult CSceSubscriber::Subscribe(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                                   unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                                   CGenParamList* pEventParams, CSipMessageBody* pBody)
{
    QvTrace6(0, m_pstNode, "CSceSubscriber(%p)::Subscribe(%p, %p, %i, %u, %p, %p, %p)", static_cast<void*>(this),
             static_cast<void*>(pResourceAor), static_cast<void*>(pRequestUri), eEvent, uSubscriptionPeriodS,
             static_cast<void*>(pCallerPrefs), static_cast<void*>(pEventParams), static_cast<void*>(pBody));
    // The state is checked here but acted on in StartSubscription, which owns the arguments and so
    // can free them when the call is refused.
    const char* pszRefusal =
        m_spUserConfig == nullptr || m_pMgr == nullptr || m_spSubscriberSvc != nullptr
            ? "CSceSubscriber(%p)::Subscribe-Configuration not completed or manager is not set or more than one "
              "subscription."
            : nullptr;
    return StartSubscription(pszRefusal, pResourceAor, pRequestUri, eEvent, uSubscriptionPeriodS, pCallerPrefs,
                             pEventParams, true, pBody, false);
}

QvResult CSceSubscriber::SubscribeWatcherInfo(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                                              unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                                              CSipMessageBody* pBody)
{
    QvTrace6(0, m_pstNode, "CSceSubscriber(%p)::SubscribeWatcherInfo(%p, %p, %i, %u, %p, %p)", static_cast<void*>(this),
             static_cast<void*>(pResourceAor), static_cast<void*>(pRequestUri), eEvent, uSubscriptionPeriodS,
             static_cast<void*>(pCallerPrefs), static_cast<void*>(pBody));
    // As in Subscribe, the text both marks the refusal and serves as its trace format.
    const char* pszRefusal = nullptr;
    if (m_spUserConfig == nullptr || m_pMgr == nullptr)
    {
        pszRefusal = "CSceSubscriber(%p)::SubscribeWatcherInfo-Configuration not completed.";
    }
    else if (m_spSubscriberSvc != nullptr)
    {
        pszRefusal = "CSceSubscriber(%p)::SubscribeWatcherInfo-A subscription already exists.";
    }
    // The null parameters go with a false replace flag, so m_pEventParams is left as it is. The
    // last argument makes CompleteSubscription add the watcher-information suffix to the event.
    return StartSubscription(pszRefusal, pResourceAor, pRequestUri, eEvent, uSubscriptionPeriodS, pCallerPrefs, nullptr,
                             false, pBody, true);
}

// Common body of Subscribe and SubscribeWatcherInfo. pszRefusal is null when the caller found the
// state acceptable; otherwise it is a trace format that takes exactly one pointer. Ownership of
// the five objects passes in, whatever the result.
QvResult CSceSubscriber::StartSubscription(const char* pszRefusal, CNameAddr* pResourceAor, IUri* pRequestUri,
                                           ESipEventType eEvent, unsigned int uSubscriptionPeriodS,
                                           CSceCallerPreferences* pCallerPrefs, CGenParamList* pEventParams,
                                           bool bReplaceEventParams, CSipMessageBody* pBody, bool bWatcherInfo)
{
    // Ownership is taken before the first check, so a return frees whatever has not yet been moved
    // into a member.
    COwned<CNameAddr> pOwnedResourceAor(pResourceAor);
    COwned<IUri> pOwnedRequestUri(pRequestUri);
    COwned<CSceCallerPreferences> pOwnedCallerPrefs(pCallerPrefs);
    COwned<CGenParamList> pOwnedEventParams(pEventParams);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const bool bBadArguments =
        pOwnedResourceAor == nullptr || pOwnedResourceAor->GetUri() == nullptr || uSubscriptionPeriodS == 0;
    if (pszRefusal != nullptr || bBadArguments)
    {
        // Refused calls free what they were given.
        QvTrace2(0, m_pstNode,
                 pszRefusal != nullptr
                     ? pszRefusal
                     : "CSceSubscriber(%p)::Subscribe-pResourceAor or uSubscriptionPeriodS cannot be 0.",
                 static_cast<void*>(this));
        // A wrong state outranks bad arguments: when both apply, the caller gets
        // resFE_INVALID_STATE.
        return pszRefusal != nullptr ? resFE_INVALID_STATE : resFE_INVALID_ARGUMENT;
    }
    delete m_pResourceAor;
    m_pResourceAor = pOwnedResourceAor.release();
    delete m_pRequestUri;
    m_pRequestUri = pOwnedRequestUri.release();
    delete m_pCallerPrefs;
    m_pCallerPrefs = pOwnedCallerPrefs.release();
    if (bReplaceEventParams)
    {
        delete m_pEventParams;
        m_pEventParams = pOwnedEventParams.release();
    }
    delete m_pBody;
    m_pBody = pOwnedBody.release();
    // RefreshHelper prefers the refresh body to m_pBody, so one left from earlier would displace
    // the body just given.
    DeleteAndClear(m_pRefreshBody);
    m_uSubscriptionPeriodS = uSubscriptionPeriodS;
    m_eEventType = eEvent;
    m_bWatcherInfo = bWatcherInfo;
    // A request buffered earlier must not be replayed on the answer to this subscription's first
    // SUBSCRIBE.
    m_ePendingRequest = ePENDING_REQUEST_NONE;

    // The stored values must be in place before this call, because the configuration may complete
    // inside it and send the SUBSCRIBE at once.
    const QvResult res = SubscribeHelper();
    if (QV_FAILED(res))
    {
        // A subscription that cannot start ends failed, its resources freed, so that the next
        // Subscribe starts afresh.
        if (m_eSubscriptionStatus != ISceSubscriberMgr::eSUBSCRIPTION_FAILED || m_pResourceAor != nullptr)
        {
            // The test prevents a second failure report. A failed status with no resource address
            // means the subscription has already been ended; a failed status with an address is
            // left over from the previous subscription, and this one still has to be ended.
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
        return resFE_FAIL;
    }
    return res;
}

// Starts a subscription on a fresh context, for the first attempt as well as for retries, expiry
// and a too-short interval. It needs m_pResourceAor. The SUBSCRIBE is not sent here:
// ConfigureUserAgentSvc leads to OnUserAgentServiceConfigured, which calls CompleteSubscription.
// Failures are returned without a status change, which is left to the caller.
QvResult CSceSubscriber::SubscribeHelper()
{
    // On a retry the previous service and context are still held; they must go before new ones are
    // created. With none held this does nothing.
    ReleaseSubscriberSvcAndContext();
    // Every new subscription numbers its documents from the start again.
    m_watcherInfoParser.ResetVersion();
    m_resourceListParser.ResetVersions();
    // Cleared so that the test after the configuration sees a failure of this attempt and not of
    // an earlier one.
    m_bStartFailed = false;

    QvResult res = CreateInternalSipContext();
    if (QV_FAILED(res))
    {
        ReleaseInternalSipContext();
        return res;
    }
    // The bitset includes the subscriber service, which the query below depends on.
    res = AttachServices(GetSupportedServicesBitset());
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::CreateAndConfigNewContext-Failed to attach services.",
                 static_cast<void*>(this));
        ReleaseInternalSipContext();
        return res;
    }
    // The order of the tests matters: the service pointer is checked after the query and before
    // SetManager is called through it.
    if (m_spContext == nullptr ||
        QV_FAILED(m_spContext->QueryIf(&IID_ISipSubscriberSvc, m_spSubscriberSvc.Receive())) || !m_spSubscriberSvc ||
        QV_FAILED(m_spSubscriberSvc->SetManager(this)))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::CreateAndConfigNewContext-No subscriber service.",
                 static_cast<void*>(this));
        ReleaseSubscriberSvcAndContext();
        return resFE_FAIL;
    }
    // An explicit request URI wins; without one the request goes to the resource's own URI.
    // StartSubscription has made sure that URI is not null.
    const IUri* pTarget = m_pRequestUri != nullptr ? m_pRequestUri : m_pResourceAor->GetUri();
    // Tells OnUserAgentServiceConfigured whether it is being called from within this method or
    // later, which decides how it passes on a failure.
    m_bInSubscribeHelper = true;
    res = ConfigureUserAgentSvc(*m_pResourceAor, pTarget);
    m_bInSubscribeHelper = false;
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::CreateAndConfigNewContext-Failed to configure user agent SVC.",
                 static_cast<void*>(this));
        ReleaseSubscriberSvcAndContext();
        return res;
    }
    // A failure met inside the callback does not show in res; it is left in this flag and turned
    // into an error here, once the base has returned.
    if (m_bStartFailed)
    {
        m_bStartFailed = false;
        return resFE_FAIL;
    }
    // Failures have returned above, so a value this high is a success with a qualification: the
    // SUBSCRIBE goes out when the callback arrives.
    if (res > 0x3FFFFFFF)
    {
        QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::CreateAndConfigNewContext-Configuration completes later (%x).",
                 static_cast<void*>(this), res);
    }
    // The qualified success is passed on unchanged, so the caller of Subscribe can see it too.
    return res;
}

// Continues the start once the target is resolved. It may run inside SubscribeHelper or long after
// it, and has no caller to return an error to, so a failure is left in m_bStartFailed for one of
// two places to pick up.
void CSceSubscriber::OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris)
{
    // Ownership of both results arrives with the call, so they are freed on each path out.
    COwned<CTelUri> pOwnedTelUri(pTelUri);
    COwned<CList<CSipUri>> pOwned_plstSipUris(plstSipUris);
    QvResult res = static_cast<QvResult>(nResult);
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, m_pstNode,
            "CSceSubscriber(%p)::OnUserAgentServiceConfigured-Error performing ENUM resolution for %s. [%x \"%s\"]",
            static_cast<void*>(this), m_strEvent.CStr(), res, QvResultGetMsgStr(res));
    }
    else
    {
        // Sends the SUBSCRIBE. A failure to send joins the failed resolution in the handling
        // below.
        res = CompleteSubscription();
        if (QV_FAILED(res))
        {
            QvTrace2(0, m_pstNode,
                     "CSceSubscriber(%p)::OnUserAgentServiceConfigured-Error completing the subscription [%x \"%s\"]",
                     static_cast<void*>(this), res, QvResultGetMsgStr(res));
        }
    }
    if (QV_SUCCEEDED(res))
    {
        return;
    }
    // The base is still running its configuration: the failure is applied once it returns
    // (SubscribeHelper), or from timer 0 when the configuration completed late.
    m_bStartFailed = true;
    if (!m_bInSubscribeHelper)
    {
        // Any retry or guard timer is stopped first because it has the same id. The zero-delay
        // timer then brings EvTimerServiceMgrAwaken, which looks at m_bStartFailed before it looks
        // at the state.
        StopAllTimers();
        if (QV_FAILED(StartTimer(uTIMER_SUBSCRIPTION, 0, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pstNode,
                     "CSceSubscriber(%p)::OnUserAgentServiceConfigured-Timer uTIMER_SUBSCRIPTION not started.",
                     static_cast<const void*>(this));
        }
    }
}

// Seconds of warning wanted before expiry, so that EvExpiring leaves time for a refresh. A period
// of 3600 gives 60, 179 gives 59, 9 gives 3 and 8 gives 2. The steps join up: 180 / 3 is 60, the
// upper limit.
unsigned int CSceSubscriber::GetExpiringThreshold(unsigned int uPeriodS)
{
    if (uPeriodS > 179)
    {
        return 60;
    }
    if (uPeriodS <= 8)
    {
        return 2;
    }
    return uPeriodS / 3;
}

// Registers the event with the service and sends the first SUBSCRIBE. An error return leaves the
// status to the caller, and a success can also mean that the manager ended the subscription before
// anything was sent.
QvResult CSceSubscriber::CompleteSubscription()
{
    // A configuration that completes late may find the service already released, for example by
    // Abort.
    if (m_spSubscriberSvc == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Built as a new text: the event's text belongs to the shared type table.
    m_strEvent.Format(0, m_bWatcherInfo ? "%s.winfo" : "%s", GetEventType(m_eEventType).CStr());
    // The event text is now, for example, "presence" or "presence.winfo". The threshold, the
    // SUBSCRIBE, refreshes and the termination use this same text, so it must not change while the
    // service is in use.
    QvResult res = m_spSubscriberSvc->AddEvent(m_strEvent, m_uSubscriptionPeriodS);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = m_spSubscriberSvc->SetExpiringThreshold(m_strEvent, GetExpiringThreshold(m_uSubscriptionPeriodS),
                                                  ISipSubscriberSvc::eTHRESHOLD_AS_SET);
    if (QV_FAILED(res))
    {
        return res;
    }
    // From here on the headers must be either handed to the service or deleted.
    CHeaderList* pHeaders = CreateCapabilityHeaders();
    if (pHeaders == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Must be tested before the state changes below. The preferences are added when starting from
    // an idle state, and the block is skipped for a resend from EvIntervalTooSmall, where the
    // state is still subscribing. Failing to add them is traced and the SUBSCRIBE goes out without
    // them.
    if ((m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY ||
         m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_FAILED ||
         m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED) &&
        m_pCallerPrefs != nullptr && QV_FAILED(AddCallerPrefs(m_pCallerPrefs, *pHeaders)))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::CompleteSubscription-Failed to add the caller preferences.",
                 static_cast<void*>(this));
    }
    // The state changes before the request is sent, so the guard timer is running and the answer
    // flags are clear by the time a response can come.
    ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, 0);
    if (m_spSubscriberSvc == nullptr)
    {
        // The manager ended the subscription from the status report.
        delete pHeaders;
        return resS_OK;
    }
    // The parameters go to the service with the request, so the member is cleared to avoid a
    // second delete. The body is sent as a copy, which leaves m_pBody for retries and refreshes.
    CGenParamList* pParams = m_pEventParams;
    m_pEventParams = nullptr;
    ISipClientTransaction* pTransaction = nullptr;
    res = m_spSubscriberSvc->Subscribe(m_strEvent, CString(""), m_uSubscriptionPeriodS, nullptr, pHeaders,
                                       CopyBody(m_pBody), pParams, pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::CompleteSubscription- Failed to send SUBSCRIBE.",
                 static_cast<void*>(this));
        return res;
    }
    // Set after a successful send and cleared by the final response. While it is set, a refresh or
    // an unsubscribe is buffered instead of sent.
    m_bRequestOutstanding = true;
    AdoptShared(pTransaction).Reset(nullptr);  // the transaction is not followed
    return res;
}

// Takes ownership of both arguments, also when it refuses. A refresh asked for while a request is
// unanswered is buffered, and the caller gets resSW_ASYNC_PENDING.
QvResult CSceSubscriber::Refresh(CGenParamList* pEventParams, CSipMessageBody* pBody)
{
    COwned<CGenParamList> pOwnedEventParams(pEventParams);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    // Relies on the order of the enumerators: unsubscribing and the values after it accept no
    // refresh.
    if (m_eSubscriptionStatus >= ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING || m_spSubscriberSvc == nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::Refresh- cannot refresh in this state (%i, %p).",
                 static_cast<void*>(this), m_eSubscriptionStatus, static_cast<void*>(m_spSubscriberSvc.Get()));
        return resFE_INVALID_STATE;
    }
    // There is room for one buffered request, and a waiting unsubscribe must not be displaced by a
    // refresh. A second refresh is accepted; its parameters and body replace those of the first.
    if (m_bRequestOutstanding && m_ePendingRequest != ePENDING_REQUEST_NONE &&
        m_ePendingRequest != ePENDING_REQUEST_REFRESH)
    {
        QvTrace2(0, m_pstNode,
                 "CSceSubscriber(%p)::Refresh- a request (%i) is already buffered; refresh cannot be buffered.",
                 static_cast<void*>(this), m_ePendingRequest);
        return resFE_INVALID_STATE;
    }
    delete m_pEventParams;
    m_pEventParams = pOwnedEventParams.release();
    delete m_pRefreshBody;
    m_pRefreshBody = pOwnedBody.release();
    return RefreshHelper(true);
}

// Sends a refresh, or buffers it when a request is still unanswered. With bWithBody false neither
// body nor event parameters are sent, and both stay stored. On a failed send the former state is
// restored and the error returned; several callers then end the subscription as failed.
QvResult CSceSubscriber::RefreshHelper(bool bWithBody)
{
    if (m_bRequestOutstanding)
    {
        // The bWithBody choice is not kept: HandlePendingRequest replays a buffered refresh with
        // the body.
        m_ePendingRequest = ePENDING_REQUEST_REFRESH;
        return resSW_ASYNC_PENDING;
    }
    if (m_spSubscriberSvc == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    CSipMessageBody* pBody = nullptr;
    CGenParamList* pParams = nullptr;
    if (bWithBody)
    {
        // The body given to Refresh wins over the one from the first SUBSCRIBE. A copy is sent
        // because the original is still needed if the send fails or the request has to be
        // repeated.
        pBody = CopyBody(m_pRefreshBody != nullptr ? m_pRefreshBody : m_pBody);
        pParams = m_pEventParams;
        m_pEventParams = nullptr;
    }
    // Remembered before ChangeState overwrites it, for the way back when the send fails.
    const ISceSubscriberMgr::ESubscriptionStatus eRemembered = m_eSubscriptionStatus;
    ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING, 0);
    if (m_spSubscriberSvc == nullptr)
    {
        // The manager ended the subscription from the status report. The body copy and the
        // parameters have not been handed over, so they are freed here, and the result is a
        // success because nothing went wrong.
        delete pBody;
        delete pParams;
        return resS_OK;
    }
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = m_spSubscriberSvc->Refresh(m_strEvent, m_strId, m_uSubscriptionPeriodS, nullptr,
                                                    CreateCapabilityHeaders(), pBody, pTransaction, pParams);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::RefreshHelperExit- failed to send a refresh SUBSCRIBE.",
                 static_cast<void*>(this));
        // Goes back to the earlier state and reports it again to the manager. The delay matters
        // just for the retry wait; ChangeState ignores it for the other states.
        ChangeState(eRemembered, m_uRetryDelayMs);
        return res;
    }
    // The refresh body becomes the regular one after a successful send, so a later subscription
    // attempt carries the newer body.
    if (bWithBody && m_pRefreshBody != nullptr)
    {
        delete m_pBody;
        m_pBody = m_pRefreshBody;
        m_pRefreshBody = nullptr;
    }
    AdoptShared(pTransaction).Reset(nullptr);  // the transaction is not followed
    m_bRequestOutstanding = true;
    return res;
}

void CSceSubscriber::RefreshAfterMissedUpdate(bool bWithBody)
{
    // A refresh under way makes the notifier send its state again, so a second one would gain
    // nothing.
    if (m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING)
    {
        return;
    }
    // A failure is traced and goes no further: when the send fails, RefreshHelper has already
    // restored the previous state, and the subscription carries on.
    if (QV_FAILED(RefreshHelper(bWithBody)))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::RefreshAfterMissedUpdate- Failed to send a refresh.",
                 static_cast<void*>(this));
    }
}

// Ends the subscription by the means its state calls for: a request at once, a request buffered
// until the outstanding one is answered, or a purely local end.
QvResult CSceSubscriber::Unsubscribe()
{
    QvTrace6(0, m_pstNode, "CSceSubscriber(%p)::Unsubscribe()", static_cast<void*>(this));
    // The resource address is freed when a subscription ends, so a null one means that there is
    // nothing to unsubscribe.
    if (m_spUserConfig == nullptr || m_pMgr == nullptr || m_pResourceAor == nullptr)
    {
        QvTrace2(0, m_pstNode,
                 "CSceSubscriber(%p)::Unsubscribe-Configuration not completed or manager is not set or no subscription "
                 "in progress.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    switch (m_eSubscriptionStatus)
    {
    case ISceSubscriberMgr::eSUBSCRIPTION_PENDING:
    case ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED: return UnsubscribeHelper();
    case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
    case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
        // A request that has been answered, or none outstanding, lets the unsubscribe go out now.
        // Otherwise it waits, and HandlePendingRequest sends it when the final response comes.
        if (m_b2xxReceived || m_bFailureReceived || !m_bRequestOutstanding)
        {
            return UnsubscribeHelper();
        }
        m_ePendingRequest = ePENDING_REQUEST_UNSUBSCRIBE;
        return resS_OK;
    case ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY:
        // During the retry wait nothing is sent: the state goes straight to terminated, which also
        // stops the retry timer.
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED, 0);
        return resS_OK;
    // Unsubscribing, failed and terminated end up here, as there is no further end to ask for.
    default: return resFE_FAIL;
    }
}

// Returns resS_OK on each path, which is why HandlePendingRequest can ignore the result. The end
// itself is reported later, from HandleEventsWhileInUnsubscribingState or the guard timer.
QvResult CSceSubscriber::UnsubscribeHelper()
{
    // Starts the guard timer before the request is sent, so the subscription ends even if the send
    // fails or no answer comes.
    ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING, 0);
    if (m_spSubscriberSvc == nullptr)
    {
        return resS_OK;
    }
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = m_spSubscriberSvc->Terminate(m_strEvent, CString(""), nullptr, CreateCapabilityHeaders(),
                                                      nullptr, pTransaction);
    if (QV_FAILED(res))
    {
        // The guard timer ends the subscription.
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::UnsubscribeHelper- Failed to send SUBSCRIBE.",
                 static_cast<void*>(this));
        return resS_OK;
    }
    m_bRequestOutstanding = true;
    AdoptShared(pTransaction).Reset(nullptr);  // the transaction is not followed
    return resS_OK;
}

// Ends the subscription locally and at once, without an unsubscribe request. It is also accepted
// in the failed state and is refused when already terminated.
QvResult CSceSubscriber::Abort()
{
    QvTrace6(0, m_pstNode, "CSceSubscriber(%p)::Abort()", static_cast<void*>(this));
    if (m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED)
    {
        return resFE_INVALID_STATE;
    }
    ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED, 0);
    return resS_OK;
}

void CSceSubscriber::OverrideTracingNodes(STraceNode& rstNode, STraceNode& rstEcomNode)
{
    // The addresses are kept, so both nodes must outlive the subscriber.
    m_pstNode = &rstNode;
    m_pstEcomNode = &rstEcomNode;
}

// ---- Status ----

void CSceSubscriber::ChangeState(ISceSubscriberMgr::ESubscriptionStatus eStatus, uint64_t uDelayMs)
{
    QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::ChangeState(%i -> %i, %llu)", static_cast<void*>(this),
             m_eSubscriptionStatus, eStatus, static_cast<unsigned long long>(uDelayMs));
    // One timer id serves all states, so the old timer must go before a new one starts; a leftover
    // retry timer would otherwise act on the new state. Pending and activated start none.
    StopAllTimers();
    switch (eStatus)
    {
    case ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY:
        // uDelayMs is used in this case alone. When the timer fires, SubscribeHelper starts again
        // from the stored arguments.
        if (QV_FAILED(StartTimer(uTIMER_SUBSCRIPTION, uDelayMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::ChangeState-Timer uTIMER_SUBSCRIPTION not started.",
                     static_cast<const void*>(this));
        }
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
    case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
        // Both flags describe the answer to the latest request. Unsubscribe reads them, so a value
        // from an earlier request would make it send too soon.
        m_b2xxReceived = false;
        m_bFailureReceived = false;
        // Guards against a request that never leads anywhere: if the state has not changed when it
        // fires, the subscription goes to the retry wait.
        if (QV_FAILED(StartTimer(uTIMER_SUBSCRIPTION, ms_uGUARD_DELAY_MS, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::ChangeState-Timer uTIMER_SUBSCRIPTION not started.",
                     static_cast<const void*>(this));
        }
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING:
        m_b2xxReceived = false;
        m_bFailureReceived = false;
        // Cleared so that the end waits for a terminating NOTIFY answered after this point;
        // EvUserConfigEvent restores the earlier value on purpose.
        m_bTerminatingNotifyAnswered = false;
        if (QV_FAILED(StartTimer(uTIMER_SUBSCRIPTION, ms_uGUARD_DELAY_MS, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::ChangeState-Timer uTIMER_SUBSCRIPTION not started.",
                     static_cast<const void*>(this));
        }
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_FAILED:
    // The resources go before the report below, so a manager that calls Subscribe from the report
    // finds the subscriber free.
    case ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED: ReleaseCurrentSubscriptionResources(); break;
    default: break;
    }
    // Stored before it is reported, because the manager may call back into methods that read or
    // change it. For the same reason, code that goes on to send after ChangeState tests
    // m_spSubscriberSvc again.
    m_eSubscriptionStatus = eStatus;
    ReportStatus(eStatus);
}

void CSceSubscriber::ReportStatus(ISceSubscriberMgr::ESubscriptionStatus eStatus)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    // Just the reported value is replaced; m_eSubscriptionStatus remains terminated, so the checks
    // on it work as usual.
    if (eStatus == ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED && m_bRegistrationRejected)
    {
        eStatus = ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED_BY_USER_EVENT;
    }
    QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::ChangeState- reporting ISceSubscriberMgr::EvSubscriptionStatus(%p, %i)",
             static_cast<void*>(this), static_cast<void*>(static_cast<ISceSubscriber*>(this)), eStatus);
    m_pMgr->EvSubscriptionStatus(this, eStatus);
}

// ---- Responses to SUBSCRIBE ----

void CSceSubscriber::CheckId(const char* pszWhere, const CString& rstrId, bool bAlways)
{
    // The id is adopted while a subscription is being set up and compared once it is established,
    // or whenever bAlways is set. A mismatch is traced and does not stop the caller.
    const bool bMustMatch = bAlways || m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_PENDING ||
                            m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED ||
                            m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING;
    if (!bMustMatch)
    {
        m_strId = rstrId;
    }
    else if (!(m_strId == rstrId))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::%s- unexpected subscription id \"%s\" (\"%s\").",
                 static_cast<void*>(this), pszWhere, rstrId.CStr(), m_strId.CStr());
    }
}

void CSceSubscriber::EvProgress(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&,
                                const CString& rstrId, const CSipPacket&)
{
    // A provisional response settles nothing: the request stays outstanding and the guard timer
    // keeps running.
    CheckId("EvProgress", rstrId, false);
    if (pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
}

void CSceSubscriber::EvSuccess(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString& rstrId,
                               const CSipPacket&)
{
    // Must come first: with the flag still set, a replayed refresh would see a request in progress
    // and be buffered again.
    m_bRequestOutstanding = false;
    CheckId("EvSuccess", rstrId, false);
    m_b2xxReceived = true;
    // A buffered request takes over the flow. Without one, the 2xx changes the status here just
    // when unsubscribing, where it is half of what ends the subscription.
    if (!HandlePendingRequest() && m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING)
    {
        HandleEventsWhileInUnsubscribingState();
    }
    if (pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
}

void CSceSubscriber::EvFailure(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                               const CSipPacket& rResponse)
{
    // Cleared before the buffered request is replayed, for the same reason as in EvSuccess.
    m_bRequestOutstanding = false;
    m_bFailureReceived = true;
    // With a request buffered, the response code is not looked at: the replay decides what happens
    // next.
    if (!HandlePendingRequest())
    {
        // A response without a status line counts as code 0 and takes the branch for permanent
        // failures.
        const unsigned int uCode =
            rResponse.GetStatusLine() != nullptr ? rResponse.GetStatusLine()->GetStatusCode() : 0;
        switch (m_eSubscriptionStatus)
        {
        case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
        case ISceSubscriberMgr::eSUBSCRIPTION_PENDING:
        case ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED:
        case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
            // Timeout and temporarily unavailable are passing conditions, so the subscription is
            // kept and tried again after the configured delay.
            if (uCode == 408 || uCode == 480)
            {
                ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, m_uRetryDelayMs);
            }
            else if (uCode == 503)
            {
                uint64_t uDelayMs = 0;
                // The server's own delay takes the place of the configured one: "Retry-After: 120"
                // gives a wait of 120000 ms.
                if (GetRetryAfterMs(rResponse, uDelayMs))
                {
                    QvTrace4(0, m_pstNode,
                             "CSceSubscriber(%p)::EvFailure-Retry-After header found, starting timer in %u msec",
                             static_cast<void*>(this), static_cast<unsigned int>(uDelayMs));
                }
                else
                {
                    QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::EvFailure-No Retry-After header found.",
                             static_cast<void*>(this));
                    uDelayMs = m_uRetryDelayMs;
                }
                ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, uDelayMs);
            }
            else
            {
                // Other codes, such as 403 or 489, end the subscription and free its resources, so
                // a new one needs another Subscribe.
                ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
            }
            break;
        // A refused unsubscribe still ends the subscription, since m_bFailureReceived is enough on
        // its own.
        case ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING: HandleEventsWhileInUnsubscribingState(); break;
        default: break;
        }
    }
    if (pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
}

void CSceSubscriber::EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, unsigned int uMinExpiresS,
                                        const CString&, const CString&, const CSipPacket&)
{
    m_bRequestOutstanding = false;
    // The server's minimum replaces the period for later requests as well. If 60 s was asked for
    // and the minimum is 300, the resend asks for 300, and the warning threshold set by a new
    // subscription grows from 20 to 60.
    m_uSubscriptionPeriodS = uMinExpiresS;
    m_bFailureReceived = true;
    // Held through the resend, which may end the request the control belongs to.
    const CSharedPtr<ISipClientEventControl> spCtrl(pCtrl);
    // A buffered request is sent instead of the repeat, and it already uses the new period.
    if (!HandlePendingRequest())
    {
        switch (m_eSubscriptionStatus)
        {
        case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
            // The interval is registered with the service when the event is added, so the
            // subscription is built again from the start and not merely resent.
            if (QV_FAILED(SubscribeHelper()))
            {
                ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
            }
            break;
        case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
            // Repeats the refresh without body or parameters. It cannot be buffered at this point,
            // because the outstanding flag was cleared above.
            if (QV_FAILED(RefreshHelper(false)))
            {
                QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvIntervalTooSmall- Failed to send a refresh.",
                         static_cast<void*>(this));
                ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
            }
            break;
        case ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING: HandleEventsWhileInUnsubscribingState(); break;
        default: break;
        }
    }
    if (spCtrl)
    {
        spCtrl->ClearClientEvents();
    }
}

// Sends the request that was held back while another was unanswered. It returns true when there
// was one, even if sending it failed, and the caller then skips its own handling of the response.
bool CSceSubscriber::HandlePendingRequest()
{
    const EPendingRequest ePending = m_ePendingRequest;
    // The slot is emptied before the replay, because the helpers report to the manager, which may
    // buffer a new request that must not be wiped afterwards.
    m_ePendingRequest = ePENDING_REQUEST_NONE;
    switch (ePending)
    {
    case ePENDING_REQUEST_SUBSCRIBE:
        if (QV_FAILED(SubscribeHelper()))
        {
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
        return true;
    case ePENDING_REQUEST_REFRESH:
        if (QV_FAILED(RefreshHelper(true)))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::HandlePendingRequest- failed to refresh.",
                     static_cast<void*>(this));
            // Whoever asked for the refresh was told it was pending and has long returned, so the
            // failure is made known through the status.
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
        return true;
    case ePENDING_REQUEST_UNSUBSCRIBE: UnsubscribeHelper(); return true;
    default: return false;
    }
}

void CSceSubscriber::HandleEventsWhileInUnsubscribingState()
{
    // The 2xx and the answered final NOTIFY can come in either order, so the end waits for both. A
    // failure response ends it alone, and the guard timer covers the case where one of the two
    // stays away.
    if ((m_b2xxReceived && m_bTerminatingNotifyAnswered) || m_bFailureReceived)
    {
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED, 0);
    }
}

// ---- Expiry and timers ----

void CSceSubscriber::EvExpiring(ISipSubscriberSvc*, const CString&, const CString& rstrId)
{
    // Expiry concerns an existing subscription, so the id must match in any state.
    CheckId("EvExpiring", rstrId, true);
    // Just an activated subscription is renewed here; in the refreshing state a renewal is already
    // on its way.
    if (m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED && QV_FAILED(RefreshHelper(false)))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvExpiring- Failed to send a refresh.", static_cast<void*>(this));
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
    }
}

void CSceSubscriber::EvExpired(ISipSubscriberSvc*, const CString&, const CString& rstrId)
{
    CheckId("EvExpired", rstrId, true);
    switch (m_eSubscriptionStatus)
    {
    // It expired before it was established, so it is given up and not retried.
    case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING: ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0); break;
    case ISceSubscriberMgr::eSUBSCRIPTION_PENDING:
    case ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED:
        // An established subscription that ran out is replaced by a new one. The address, URI and
        // body are still stored, as they are freed when the state becomes failed or terminated.
        if (QV_FAILED(SubscribeHelper()))
        {
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
        m_b2xxReceived = false;
        m_bFailureReceived = false;
        // The refresh still in progress now serves as a new subscription. The state is set
        // directly, not through ChangeState, so that the guard timer started for that refresh
        // keeps running.
        m_eSubscriptionStatus = ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING;
        ReportStatus(m_eSubscriptionStatus);
        break;
    default: break;
    }
}

void CSceSubscriber::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // Timers with other ids belong to the base class.
    if (uTimerId != uTIMER_SUBSCRIPTION)
    {
        CSceBaseComponent::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // A stopped timer is reported here as well. Acting on it would carry out a state's timeout
    // each time ChangeState stops the timers.
    if (bStopped)
    {
        return;
    }
    // Tested before the state because this zero-delay timer shares the subscription timer's id;
    // otherwise a failed start in the retry wait would be taken for the end of that wait.
    if (m_bStartFailed)
    {
        m_bStartFailed = false;
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        return;
    }
    switch (m_eSubscriptionStatus)
    {
    case ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY:
        // The retry delay is over; a start that fails at once ends the subscription instead of
        // waiting again.
        if (QV_FAILED(SubscribeHelper()))
        {
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING:
    case ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING:
        // The guard delay passed without the subscription being settled, so it is tried again
        // later from the start.
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, m_uRetryDelayMs);
        break;
    case ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING:
        QvTrace2(0, m_pstNode,
                 "CSceSubscriber(%p)::EvTimerServiceMgrAwaken-UNSUBSCRIBING timeout, the final NOTIFY + OK was not "
                 "received.",
                 static_cast<void*>(this));
        // The user wanted it ended, so silence from the server is taken as the end and not as a
        // failure.
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED, 0);
        break;
    default:
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvTimerServiceMgrAwaken-Invalid condition state = %i",
                 static_cast<void*>(this), m_eSubscriptionStatus);
        // ChangeState starts no timer for the states left over, so a timer firing in one of them
        // is treated as a failure.
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        break;
    }
}

// ---- User events and capabilities ----

void CSceSubscriber::EvUserConfigEvent(EUserEvent eEvent, IEComUnknown*, void*)
{
    if (eEvent != eREGISTRATION_REJECTED)
    {
        return;
    }
    // Set before Unsubscribe, because from the retry wait the end is reported within that call,
    // and ReportStatus must already know the cause.
    m_bRegistrationRejected = true;
    // Unsubscribing clears this flag. Saving and restoring it lets a terminating NOTIFY that was
    // already answered still count towards the end.
    const bool bAnswered = m_bTerminatingNotifyAnswered;
    static_cast<ISceSubscriber*>(this)->Unsubscribe();
    m_bTerminatingNotifyAnswered = bAnswered;
}

unsigned int CSceSubscriber::GetSupportedServicesBitset() const
{
    // Adds the subscriber service to those of the base class; without this bit SubscribeHelper
    // would attach no such service to the context.
    return CSceBaseComponent::GetSupportedServicesBitset() | uSCE_SVC_SUBSCRIBER;
}

void CSceSubscriber::OnUaCapabilitiesChanged(const CSceSipFeatureSet*)
{
    // Without a context there is no Contact to rebuild.
    if (m_spContext == nullptr)
    {
        return;
    }
    // The Contact is built again with the new feature set; the refresh carries it.
    ClientUpdateContactHelper();
    // Just an activated subscription is refreshed at once; in other states no request is sent from
    // here.
    if (m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED && QV_FAILED(RefreshHelper(false)))
    {
        QvTrace2(0, m_pstNode,
                 "CSceSubscriber(%p)::OnUaCapabilitiesChanged- Failed to send a refresh of UA capabilities.",
                 static_cast<void*>(this));
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
    }
}

// ---- Resources ----

bool CSceSubscriber::GetRetryAfterMs(const CSipPacket& rPacket, uint64_t& ruDelayMs) const
{
    QvResult res = resS_OK;
    const CSipHeader* pRetryAfter = rPacket.GetHeaderList().Get(eHDR_RETRY_AFTER, &res, 0);
    if (pRetryAfter == nullptr)
    {
        // Tells EvFailure that the server named no delay, so the configured one applies.
        return false;
    }
    // Starts as a failure so that a value skipped by the size test below, being empty or too long,
    // is handled like one that does not parse.
    int nResult = resFE_FAIL;
    const CToken& rtokSeconds = pRetryAfter->GetTokenForm().m_tok1;
    // Ten digits are enough for any 32-bit number of seconds, and the limit keeps the
    // multiplication below within 64 bits: 9999999999 s becomes 9999999999000 ms.
    uint64_t uSeconds = QV_SUCCEEDED(res) && rtokSeconds.GetSize() != 0 && rtokSeconds.GetSize() <= 10
                            ? QvStringToUint(rtokSeconds.CStr(), eBASE_10, &nResult, nullptr)
                            : 0;
    if (QV_FAILED(nResult))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::GetRetryAfterMs- failed to get Retry-After value; ignoring header.",
                 static_cast<const void*>(this));
        uSeconds = 0;
    }
    ruDelayMs = uSeconds * 1000;
    // The limit is applied after the conversion because it is in milliseconds; it keeps a server
    // from putting off the retry without bound.
    if (ruDelayMs > ms_uMAX_RETRY_AFTER_MS)
    {
        ruDelayMs = ms_uMAX_RETRY_AFTER_MS;
    }
    return true;
}

void CSceSubscriber::ReleaseSubscriberSvcAndContext()
{
    // The service was obtained from the context, so its reference is dropped first.
    m_spSubscriberSvc.Reset(nullptr);
    ReleaseInternalSipContext();
}

void CSceSubscriber::ReleaseCurrentSubscriptionResources()
{
    // A NOTIFY still waiting is answered 487 as its record goes.
    SNotifyTransaction* pstPending = m_pstPendingNotify;
    // The member is cleared before the delete, so code reached while the record goes does not find
    // it half destroyed. This happens before the service and context are released, so the answer
    // goes out while they still exist.
    m_pstPendingNotify = nullptr;
    delete pstPending;
    ReleaseSubscriberSvcAndContext();
    DeleteAndClear(m_pResourceAor);
    DeleteAndClear(m_pRequestUri);
    DeleteAndClear(m_pCallerPrefs);
    DeleteAndClear(m_pEventParams);
    DeleteAndClear(m_pBody);
    DeleteAndClear(m_pRefreshBody);
    // With the context gone, no response will come to clear this flag; left set, it would make the
    // next subscription buffer its refreshes.
    m_bRequestOutstanding = false;
    m_ePendingRequest = ePENDING_REQUEST_NONE;
    // A start failure still waiting for its timer belongs to the subscription that has just ended.
    m_bStartFailed = false;
}

void CSceSubscriber::ReleaseResources()
{
    ReleaseCurrentSubscriptionResources();
}
