/*
 * Keeps the notifier side of SIP event subscriptions: it judges incoming SUBSCRIBE requests, sends
 * NOTIFY requests and tracks when each subscription runs out. A SUBSCRIBE passes through
 * OnPacketReceived and CallEvent to ProcessSubscribe, which refuses it or hands it to the manager;
 * a 2xx sent through SendResponse then creates or refreshes the subscription. Notify and Terminate
 * build their headers in SendNotifyHelper, and the answer to the NOTIFY comes back through
 * CallEvent to ProcessNotifyResponse. These paths share the subscription list, whose expiry times
 * are system uptime in milliseconds, with 0 for an ended subscription. Code that changes an expiry
 * calls VerifyExpiration afterwards, because one timer serves the whole list.
 */
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"

#include <limits>
#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipNotifierSvc)

namespace
{
// Tags that OnPacketReceived queues and ProcessNotifyResponse compares. They are small integers
// dressed as pointers and must not be dereferenced; the first one equals a null pointer, so a null
// test cannot tell whether a tag was given.
void* const opqEV_NOTIFY_PROVISIONAL = reinterpret_cast<void*>(static_cast<uintptr_t>(0));
void* const opqEV_SUCCESS = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
void* const opqEV_OTHER = reinterpret_cast<void*>(static_cast<uintptr_t>(2));

const unsigned uTIMER_ID = 0;
// Expiry of a subscription that has no time limit. It compares greater than any real uptime, so
// the "expired" test in Notify lets such a subscription through.
const uint64_t uNEVER = std::numeric_limits<uint64_t>::max();

// Terminate indexes this table directly with the EReason value, so the strings must stay in the
// order of the enumerators that come before eNO_REASON.
const char* const aszReasons[] = {"deactivated", "probation", "rejected", "timeout", "giveup", "noresource"};

using SipPacketLookup::FindHeader;
using SipPacketLookup::FindParam;
using SipPacketLookup::IsNotify;

// A decimal unsigned 32-bit value; anything else counts as 0.
unsigned int ReadSecondsOrZero(const CToken& rtok)
{
    unsigned int u = 0;
    return QV_SUCCEEDED(rtok.GetUint32(u)) ? u : 0;
}

// Durations become 64-bit times: 4294968 s never wraps to 704 ms.
uint64_t ExpiryAfter(uint64_t uNow, unsigned int uSeconds)
{
    return uNow + static_cast<uint64_t>(uSeconds) * 1000;
}

// The request line is read after the IsRequest test, so responses can be passed in too.
bool IsSubscribe(const CSipPacket& rPacket)
{
    return rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_SUBSCRIBE;
}

// An Event header without an id gives an empty string, which is itself a valid key: "no id" and
// "id=7" of the same event are two subscriptions. SendNotifyHelper turns the empty string back
// into an absent parameter.
CString IdOf(const CSipHeader& rEvent)
{
    const CToken* pId = FindParam(rEvent, "id");
    return pId != nullptr ? CString(*pId) : CString();
}

// Creates the list on first use, so callers can start from null and chain calls. They must go on
// with the returned pointer, which is null when the list could not be allocated.
CGenParamList* AddParam(CGenParamList* pList, const char* pszName, const CString& rstrValue)
{
    if (pList == nullptr)
    {
        pList = new (std::nothrow) CGenParamList();
    }
    if (pList != nullptr)
    {
        pList->Append(new (std::nothrow) CGenericParam(CGenericParam::eCS_SIP_HEADER, CString(pszName), rstrValue));
    }
    return pList;
}

CString Decimal(uint64_t u)
{
    // The largest 64-bit value has 20 digits, so 24 characters hold it with its terminator.
    char sz[24];
    snprintf(sz, sizeof(sz), "%llu", static_cast<unsigned long long>(u));
    return CString(sz);
}
}  // namespace

// ---- Class registration and life ----

QvResult CSipNotifierSvc::InitializeCSipNotifierSvc()
{
    return RegisterSvcClass(&CLSID_CSipNotifierSvc, &CSipNotifierSvc::CreateInstance, "CSipNotifierSvc", TRACE_NODE);
}

void CSipNotifierSvc::FinalizeCSipNotifierSvc()
{
    UnregisterECom(&CLSID_CSipNotifierSvc);
}

QvResult CSipNotifierSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateOnCoreThread<CSipNotifierSvc>(pOuter, ppCreated, "CSipNotifierSvc", TRACE_NODE);
}

CSipNotifierSvc::CSipNotifierSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter), CSipEventCoreSvc("CSipNotifierSvc", TRACE_NODE), m_pMgr(nullptr), m_uTimerDelayMs(0)
{
}

CSipNotifierSvc::~CSipNotifierSvc()
{
    // Timers stop before the subscriptions are deleted, because the timer callback walks the same
    // list.
    StopAllTimers();
    DeleteSubscriptionsAndEvents(m_vecpstSubscriptions, m_mapEvents);
}

CSipNotifierSvc::SSubscription::SSubscription(const CToken& rtokEvent, const CString& rstrId, EType eType)
    : m_tokEvent(rtokEvent), m_strId(rstrId), m_eType(eType)
{
}

CSipNotifierSvc::SSubscription::~SSubscription()
{
    // A subscription can be deleted while its NOTIFY is still unanswered, so the request context
    // it holds is given up here.
    QvEndServiceRequestContext(m_spNotifyReqCtx);
}

QvResult CSipNotifierSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Each branch converts to the requested interface before the pointer becomes void*, since the
    // bases of this class lie at different addresses. Detach leaves the reference with the caller,
    // who must release it.
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipNotifierSvc))
    {
        *ppInterface = CSharedPtr<ISipNotifierSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// ---- Lookups ----

CSipNotifierSvc::SSubscription* CSipNotifierSvc::GetSubscription(const CToken& rtokEvent, const CString& rstrId) const
{
    return FindSubscription(m_vecpstSubscriptions, rtokEvent, rstrId);
}

// Finds the subscription whose unanswered NOTIFY runs in this context. Once ProcessNotifyResponse
// has handled a final answer the link is gone, and the same context finds nothing.
CSipNotifierSvc::SSubscription* CSipNotifierSvc::GetSubscription(const ISipRequestContext& rContext) const
{
    return FindSubscription(m_vecpstSubscriptions, &SSubscription::m_spNotifyReqCtx, rContext);
}

// Finds the subscription named by the Event header. A missing header, an empty event name and an
// event that was not registered all give null, the same result as an unknown subscription.
CSipNotifierSvc::SSubscription* CSipNotifierSvc::GetSubscription(const CHeaderList& rHeaders) const
{
    const CSipHeader* pEvent = FindHeader(rHeaders, eHDR_EVENT);
    if (pEvent == nullptr || pEvent->GetTokenForm().m_tok1.IsEmpty())
    {
        return nullptr;
    }
    const CToken tokEvent(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1);
    if (GetEventInfo(tokEvent) == nullptr)
    {
        return nullptr;
    }
    return GetSubscription(tokEvent, IdOf(*pEvent));
}

const CSipNotifierSvc::SEventInfo* CSipNotifierSvc::GetEventInfo(const CToken& rtokEvent) const
{
    return FindEventInfo(m_mapEvents, rtokEvent);
}

// Builds one Allow-Events header per registered event, for the 489 answer. The caller owns the
// list; null means no events or no memory, and an event whose header cannot be allocated is left
// out.
CHeaderList* CSipNotifierSvc::GetAllowEvents() const
{
    if (m_mapEvents.empty())
    {
        return nullptr;
    }
    CHeaderList* pList = new (std::nothrow) CHeaderList();
    if (pList == nullptr)
    {
        return nullptr;
    }
    for (const auto& rEntry : m_mapEvents)
    {
        CSipHeader* pAllow = new (std::nothrow) CSipHeader(eHDR_ALLOW_EVENTS);
        if (pAllow != nullptr)
        {
            pAllow->GetTokenForm().m_tok1 = rEntry.first;
            pList->Insert(pAllow, CHeaderList::eINSERT_AFTER, false);
        }
    }
    return pList;
}

// A missing Expires header means the event's default, but one that is present and unreadable
// counts as 0. ProcessSubscribe then treats the request as a fetch or an unsubscription, not as a
// request for the default time.
unsigned int CSipNotifierSvc::RequestedDuration(const CSipPacket& rSubscribe, const SEventInfo& rInfo) const
{
    const CSipHeader* pExpires = FindHeader(rSubscribe.GetHeaderList(), eHDR_EXPIRES);
    return pExpires != nullptr ? ReadSecondsOrZero(pExpires->GetTokenForm().m_tok1) : rInfo.m_uDefaultExpirationS;
}

// Returns a point in system uptime, not the time left. 0 means the subscription has ended; uNEVER
// is returned both for one without a time limit and for one that is not in the list.
uint64_t CSipNotifierSvc::GetExpirationMs(const CString& rstrEvent, const CString& rstrId) const
{
    const SSubscription* p = GetSubscription(CToken(CToken::eCS_SIP_HEADER, rstrEvent), rstrId);
    return p != nullptr ? p->m_ullExpirationMs : uNEVER;
}

// ---- Operations ----

QvResult CSipNotifierSvc::AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS)
{
    return AddEventInfo(m_mapEvents, rstrEvent, uDefaultExpirationS);
}

// The event must have been added before. The minimum is compared when a SUBSCRIBE arrives, so
// running subscriptions keep their time, and 0 switches the check off.
QvResult CSipNotifierSvc::SetMinimumExpiration(const CString& rstrEvent, unsigned int uMinimumS)
{
    const auto it = m_mapEvents.find(CToken(CToken::eCS_SIP_HEADER, rstrEvent));
    if (it == m_mapEvents.end())
    {
        return resFE_INVALID_ARGUMENT;
    }
    it->second->m_uMinimumExpirationS = uMinimumS;
    return resS_OK;
}

// Event and id together form the key, and a second subscription with the same pair is refused. An
// ended subscription stays in the list with expiry 0 and still counts as present, which is how
// ProcessSubscribe can tell it from a new one.
QvResult CSipNotifierSvc::AddSubscription(const CToken& rtokEvent, const CString& rstrId, unsigned int uExpiresS,
                                          EType eType)
{
    if (!UserAgent())
    {
        QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::AddSubscription-missing User-Agent service",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (GetSubscription(rtokEvent, rstrId) != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::AddSubscription-Unable to add subscription for event=%s; id = %s",
                 static_cast<void*>(this), rtokEvent.CStr(), rstrId.CStr());
        return resFE_INVALID_ARGUMENT;
    }
    SSubscription* pSubscription = new (std::nothrow) SSubscription(rtokEvent, rstrId, eType);
    if (pSubscription == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (uExpiresS != 0)
    {
        pSubscription->m_ullExpirationMs =
            eType == eNO_EXPIRATION ? uNEVER : ExpiryAfter(CTimer::GetSystemUpTimeMs(), uExpiresS);
    }
    m_vecpstSubscriptions.push_back(pSubscription);
    // Runs after the insertion so that the timer also covers the new subscription, which may
    // expire before all the others.
    VerifyExpiration();
    return resS_OK;
}

// Does two jobs in one pass: it ends the subscriptions whose time is up, and it sets the timer for
// the nearest expiry left. With uptime 10000 and expiries 9000, 15000 and 40000, the first is set
// to 0 and reported, and the timer is started with 5000 ms.
void CSipNotifierSvc::VerifyExpiration()
{
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    const size_t uCount = m_vecpstSubscriptions.size();
    uint64_t uEarliest = uNEVER;
    bool bCandidate = false;
    for (size_t u = 0; u < uCount && u < m_vecpstSubscriptions.size(); ++u)
    {
        SSubscription& r = *m_vecpstSubscriptions[u];
        if (r.m_eType == eNO_EXPIRATION || r.m_ullExpirationMs == 0)
        {
            continue;
        }
        if (r.m_ullExpirationMs <= uNow)
        {
            // Cleared before the manager is told, because the manager may call back into methods
            // that run VerifyExpiration again. The nested pass skips an expiry of 0, so the same
            // subscription is not reported twice.
            r.m_ullExpirationMs = 0;
            // A subscription the peer has already cancelled was reported through EvTerminated, so
            // it ends here without a second report.
            if (m_pMgr != nullptr && !r.m_bUnsubscribed)
            {
                m_pMgr->EvExpired(this, r.m_tokEvent, r.m_strId);
                // The manager can be cleared from inside EvExpired. The scan then stops, but the
                // timer is still set from the candidates found so far.
                if (m_pMgr == nullptr)
                {
                    break;
                }
            }
            // Tests the expiry again because the manager may have called
            // ExtendImplicitSubscription from EvExpired. If it did, the new time lies in the
            // future and competes for the timer like the others; if not, the value is still 0 and
            // the entry is skipped.
            if (r.m_ullExpirationMs <= uNow)
            {
                continue;
            }
        }
        // Both ways of reaching this line leave an expiry later than uNow, so the unsigned
        // subtraction cannot wrap.
        const uint64_t uLeft = r.m_ullExpirationMs - uNow;
        if (!bCandidate || uLeft < uEarliest)
        {
            uEarliest = uLeft;
            bCandidate = true;
        }
    }
    // The old timer goes first, since the nearest expiry may have moved either way or vanished.
    // The delay then stays 0 unless a candidate was found.
    if (uCount != 0)
    {
        StopTimer(uTIMER_ID);
    }
    m_uTimerDelayMs = 0;
    if (bCandidate)
    {
        m_uTimerDelayMs = uEarliest;
        if (QV_FAILED(StartTimer(uTIMER_ID, uEarliest, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::VerifyExpiration-starting the timer failed",
                     static_cast<void*>(this));
        }
    }
}

void CSipNotifierSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    QvAssert(uTimerId == uTIMER_ID);
    // A stop notice is ignored: VerifyExpiration stops the timer itself, and reacting to that
    // would start the check again from within.
    if (bStopped)
    {
        return;
    }
    // Holds a reference for the whole call, because the manager called from VerifyExpiration may
    // drop the last one held elsewhere.
    const CSharedPtr<CSipNotifierSvc> spSelf(this);
    VerifyExpiration();
}

// Adds a subscription without a SUBSCRIBE from the peer. A manager must be set and the event
// registered; a duration of 0 selects the event's default.
QvResult CSipNotifierSvc::CreateSubscription(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS,
                                             EType eType)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    const SEventInfo* pInfo = GetEventInfo(tokEvent);
    if (pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return AddSubscription(tokEvent, rstrId, uExpiresS != 0 ? uExpiresS : pInfo->m_uDefaultExpirationS, eType);
}

// Sets a new expiry counted from now; it does not add to the time left. With 20 s left, a call
// with 60 gives 60 s, not 80. An expiry of 0 is accepted as the starting point, so the manager can
// revive an implicit subscription from within EvExpired.
QvResult CSipNotifierSvc::ExtendImplicitSubscription(const CString& rstrEvent, const CString& rstrId,
                                                     unsigned int uExpiresS)
{
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    SSubscription* pSubscription = GetSubscription(tokEvent, rstrId);
    if (pSubscription == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pSubscription->m_eType != eIMPLICIT)
    {
        return resFE_INVALID_STATE;
    }
    if (uExpiresS == 0)
    {
        const SEventInfo* pInfo = GetEventInfo(tokEvent);
        // If the default is 0 as well, the expiry becomes 0 and the subscription ends without an
        // EvExpired report, because VerifyExpiration skips such entries.
        uExpiresS = pInfo != nullptr ? pInfo->m_uDefaultExpirationS : 0;
    }
    pSubscription->m_ullExpirationMs = uExpiresS != 0 ? ExpiryAfter(CTimer::GetSystemUpTimeMs(), uExpiresS) : 0;
    // The new expiry takes effect at once, also when no timer is running.
    VerifyExpiration();
    return resS_OK;
}

QvResult CSipNotifierSvc::Notify(const CString& rstrEvent, const CString& rstrId, EState eState, unsigned int uExpiresS,
                                 void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                 CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction)
{
    // The three objects belong to this method from the first line on, also when it fails, so the
    // caller must not free or reuse them after any result.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedEventParams(pEventParams);
    rpTransaction = nullptr;
    QvResult res = resS_OK;
    if (const CSharedPtr<IPrivateSipUserAgentSvc> spUa = PrivateUserAgent(); !spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::Notify-can't get UserAgentSvc from the context",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        const QvResult resValid = spUa->Validate();
        if (QV_FAILED(resValid))
        {
            res = resValid;
        }
    }
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    SSubscription* pSubscription = QV_SUCCEEDED(res) ? GetSubscription(tokEvent, rstrId) : nullptr;
    uint64_t uRemainingS = 0;
    if (QV_SUCCEEDED(res) && pSubscription == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    if (QV_SUCCEEDED(res))
    {
        const uint64_t uNow = CTimer::GetSystemUpTimeMs();
        if (pSubscription->m_eType == eNO_EXPIRATION)
        {
            // Without a time limit there is nothing to count down, so the NOTIFY announces the
            // largest 32-bit number of seconds.
            uRemainingS = pSubscription->m_ullExpirationMs != 0 ? 4294967295u : 0;
        }
        else if (pSubscription->m_ullExpirationMs > uNow)
        {
            // Rounds down so that the NOTIFY does not promise more than is left: 59999 ms gives 59
            // s, and a caller asking for 60 is refused below.
            uRemainingS = (pSubscription->m_ullExpirationMs - uNow) / 1000;
        }
        if (pSubscription->m_ullExpirationMs == 0 || pSubscription->m_ullExpirationMs <= uNow)
        {
            QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::Notify-subscription %s is expired or terminated",
                     static_cast<void*>(this), rstrId.CStr());
            res = resFE_INVALID_STATE;
        }
        else if (uExpiresS > uRemainingS && pSubscription->m_eType != eNO_EXPIRATION)
        {
            QvTrace2(0, TRACE_NODE, "CSipNotifierSvc(%p)::Notify-%u is higher than the remaining time to subscription",
                     static_cast<void*>(this), uExpiresS);
            res = resFE_INVALID_ARGUMENT;
        }
        else if (eState != eACTIVE && eState != ePENDING)
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    // A caller that passes 0 announces the full time left. The value also matters locally:
    // SendRequest reads it back from the header, and the 2xx to the NOTIFY makes it the new
    // duration.
    const uint64_t uExpires = uExpiresS != 0 ? uExpiresS : uRemainingS;
    CGenParamList* pStateParams = AddParam(nullptr, "expires", Decimal(uExpires));
    return SendNotifyHelper(opq, tokEvent, rstrId, eState == eACTIVE ? "active" : "pending", pStateParams,
                            pOwnedExtraHeaders.release(), pOwnedBody.release(), pOwnedEventParams.release(),
                            rpTransaction);
}

// Sends the last NOTIFY. It does not look at the expiry, so it also works after the time has run
// out, for example from EvExpired. Nothing is marked as ended here: the header carries no
// "expires", SendRequest therefore records 0, and the 2xx closes the subscription in
// ProcessNotifyResponse.
QvResult CSipNotifierSvc::Terminate(const CString& rstrEvent, const CString& rstrId, EReason eReason,
                                    unsigned int uRetryAfterS, void* opq, CHeaderList* pExtraHeaders,
                                    CSipMessageBody* pBody, CGenParamList* pEventParams,
                                    ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedEventParams(pEventParams);
    rpTransaction = nullptr;
    const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
    if (GetSubscription(tokEvent, rstrId) == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CGenParamList* pStateParams = nullptr;
    // The range test guards the table lookup; eNO_REASON or a value outside the range sends the
    // NOTIFY without a reason.
    if (eReason >= eDEACTIVATED && eReason < eNO_REASON)
    {
        pStateParams = AddParam(pStateParams, "reason", CString(aszReasons[eReason]));
    }
    if (uRetryAfterS != 0)
    {
        pStateParams = AddParam(pStateParams, "retry-after", Decimal(uRetryAfterS));
    }
    return SendNotifyHelper(opq, tokEvent, rstrId, "terminated", pStateParams, pOwnedExtraHeaders.release(),
                            pOwnedBody.release(), pOwnedEventParams.release(), rpTransaction);
}

void CSipNotifierSvc::GetCurrentSubscriptions(std::vector<SSubscriptionInfo>& rvecInfo)
{
    rvecInfo.clear();
    for (const SSubscription* p : m_vecpstSubscriptions)
    {
        // Ended subscriptions remain in the list with expiry 0 and are left out of the result.
        if (p->m_ullExpirationMs != 0)
        {
            rvecInfo.push_back(SSubscriptionInfo{CString(p->m_tokEvent), p->m_strId});
        }
    }
}

// Takes ownership of all five objects, including on failure. Event and Subscription-State replace
// headers of the same type in the extra headers, so the arguments decide what is sent.
QvResult CSipNotifierSvc::SendNotifyHelper(void* opq, const CToken& rtokEvent, const CString& rstrId,
                                           const char* pszState, CGenParamList* pStateParams,
                                           CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                           CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction)
{
    COwned<CGenParamList> pOwnedStateParams(pStateParams);
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CGenParamList> pOwnedEventParams(pEventParams);
    rpTransaction = nullptr;
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    CSipHeader* pEvent = new (std::nothrow) CSipHeader(eHDR_EVENT);
    CSipHeader* pState = new (std::nothrow) CSipHeader(eHDR_SUBSCRIPTION_STATE);
    if (pOwnedExtraHeaders == nullptr || pEvent == nullptr || pState == nullptr)
    {
        // These two are still plain pointers at this point, and either may have been allocated
        // while something else failed.
        delete pEvent;
        delete pState;
        return resFE_OUT_OF_MEMORY;
    }
    pEvent->GetTokenForm().m_tok1 = rtokEvent;
    if (pOwnedEventParams != nullptr)
    {
        // An id given among the event parameters is dropped, so the header cannot name a different
        // subscription from the one the caller looked up with rstrId.
        pOwnedEventParams->Remove(CString("id"));
    }
    if (!rstrId.IsEmpty())
    {
        // The list is released before the call and the result stored again, because AddParam may
        // return a list it has just created.
        pOwnedEventParams.reset(AddParam(pOwnedEventParams.release(), "id", rstrId));
    }
    if (pOwnedEventParams != nullptr && !pOwnedEventParams->IsEmpty())
    {
        // The header type takes parameters, so the list is always taken.
        static_cast<void>(pEvent->SetParamList(pOwnedEventParams.release()));
    }
    else
    {
        pOwnedEventParams.reset();
    }
    pOwnedExtraHeaders->ReplaceHeaderTypeWith(pEvent);
    pState->GetTokenForm().m_tok1 = pszState;
    if (pOwnedStateParams != nullptr)
    {
        // The header type takes parameters, so the list is always taken.
        static_cast<void>(pState->SetParamList(pOwnedStateParams.release()));
    }
    pOwnedExtraHeaders->ReplaceHeaderTypeWith(pState);
    return SendBuiltRequest(*this, static_cast<void*>(this), "SendNotifyHelper", "NOTIFY", opq,
                            pOwnedExtraHeaders.release(), pOwnedBody.release(), rpTransaction);
}

// Finds the subscription again from the Event header and lends its context slot to the sending
// code, so that the answer can later be matched by context. Extra headers are required, and dialog
// grouping is not supported here.
QvResult CSipNotifierSvc::SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                      CSipMessageBody* pMessageBody, void* opqService,
                                      ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                      ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod)
{
    rpClientTransaction = nullptr;
    QvAssert(pExtraHeaders != nullptr && pGrouperMgr == nullptr && pGrouperMethod == nullptr);
    SSubscription* pSubscription = pExtraHeaders != nullptr ? GetSubscription(*pExtraHeaders) : nullptr;
    // The slot is empty when no NOTIFY is waiting for an answer. While one is, its recorded
    // duration must stay, since its 2xx will apply that value.
    if (pSubscription != nullptr && pSubscription->m_spNotifyReqCtx == nullptr)
    {
        // The NOTIFY goes: the duration it grants counts from its 2xx.
        const CSipHeader* pState = FindHeader(*pExtraHeaders, eHDR_SUBSCRIPTION_STATE);
        const CToken* pExpires = pState != nullptr ? FindParam(*pState, "expires") : nullptr;
        pSubscription->m_uNotifyExpiresS = pExpires != nullptr ? ReadSecondsOrZero(*pExpires) : 0;
    }
    return SendForSubscription(*this, static_cast<void*>(this), "NOTIFY",
                               pSubscription != nullptr ? &pSubscription->m_spNotifyReqCtx : nullptr, opqApplication,
                               rMethod, pExtraHeaders, pMessageBody, opqService, rpClientTransaction, ppPacket);
}

// ---- Request contexts ----

void CSipNotifierSvc::GetRequestContext(void* opqApplication, const CToken&, ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = QvCreateServiceRequestContext(static_cast<ISipNotifierSvc*>(this), this, opqApplication);
}

// A SUBSCRIBE for an unregistered event is still claimed, with lower confidence, so that
// ProcessSubscribe can answer it with 489 and the list of known events.
ISipCoreSvc::EOwnerConfidenceLevel CSipNotifierSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    if (!IsSubscribe(rPacket))
    {
        return eCANNOT_HANDLE;
    }
    const CSipHeader* pEvent = FindHeader(rPacket.GetHeaderList(), eHDR_EVENT);
    return pEvent != nullptr && GetEventInfo(CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1)) != nullptr
               ? eEXPECTED
               : eUNEXPECTED;
}

// Drops the manager but keeps subscriptions and the timer. Later expiries are then processed
// without a report, and answers to a NOTIFY are cleared instead of delivered.
QvResult CSipNotifierSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

QvResult CSipNotifierSvc::HandlePacket(const CSipPacket& rPacket)
{
    return ServeOwnedRequest(*this, static_cast<ISipNotifierSvc&>(*this), rPacket, eSIP_METHOD_SUBSCRIBE, "SUBSCRIBE");
}

// Queues an event and changes no state; the work follows in CallEvent or ClearEvent. A failure
// answer is queued when its context still belongs to a subscription.
void CSipNotifierSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                       CSipCoreEventList& rEvents)
{
    if (rPacket.IsRequest())
    {
        rEvents.AddEvent(opqEV_OTHER, this, false);
        return;
    }
    const ESipStatusClass eClass = QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode());
    if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
    {
        rEvents.AddEvent(opqEV_NOTIFY_PROVISIONAL, this, false);
    }
    else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        rEvents.AddEvent(opqEV_SUCCESS, this, false);
    }
    else if (GetSubscription(rContext) != nullptr)
    {
        rEvents.AddEvent(opqEV_OTHER, this, false);
    }
}

// Chooses by context first: one that belongs to a pending NOTIFY carries its answer, and any other
// is expected to carry a SUBSCRIBE. The extra reference keeps this object alive through the
// manager's callbacks.
void CSipNotifierSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    const CSharedPtr<CSipNotifierSvc> spSelf(this);
    SSubscription* pSubscription = GetSubscription(rContext);
    if (pSubscription != nullptr)
    {
        ProcessNotifyResponse(rContext, *pSubscription, opqEvent, &rPacket);
    }
    else if (IsSubscribe(rPacket))
    {
        ProcessSubscribe(rContext, rPacket);
    }
}

// The event is being dropped, but the outcome of the NOTIFY still counts. Passing no response
// updates the expiry and the context while the manager hears nothing.
void CSipNotifierSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    const CSharedPtr<CSipNotifierSvc> spSelf(this);
    SSubscription* pSubscription = GetSubscription(rContext);
    if (pSubscription != nullptr)
    {
        ProcessNotifyResponse(rContext, *pSubscription, opqEvent, nullptr);
    }
}

void CSipNotifierSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
}

// The order of the tests decides the answer: unknown event, ended subscription, zero duration, too
// short a duration, then new or refresh. Accepted requests change no expiry here; the manager
// answers through SendResponse, and its 2xx does that.
void CSipNotifierSvc::ProcessSubscribe(ISipRequestContext& rContext, const CSipPacket& rSubscribe)
{
    const CSharedPtr<ISipServerEventControl> spCtrl = ServerControlOrRefusal(rContext, m_pMgr != nullptr);
    ISipServerEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        return;
    }
    const CSipHeader* pEvent = FindHeader(rSubscribe.GetHeaderList(), eHDR_EVENT);
    const SEventInfo* pInfo = pEvent != nullptr && !pEvent->GetTokenForm().m_tok1.IsEmpty()
                                  ? GetEventInfo(CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1))
                                  : nullptr;
    if (pInfo == nullptr)
    {
        pCtrl->SendResponse(489, "Bad Event", GetAllowEvents(), nullptr);
        m_pMgr->EvInvalidSubscribe(this, pCtrl->GetOpaque(), rSubscribe, resFE_SIPUA_BAD_EVENT);
        return;
    }
    const CString strEvent(pEvent->GetTokenForm().m_tok1);
    const CString strId(IdOf(*pEvent));
    SSubscription* pSubscription = GetSubscription(CToken(CToken::eCS_SIP_HEADER, strEvent), strId);
    if (pSubscription != nullptr && pSubscription->m_ullExpirationMs == 0)
    {
        pCtrl->SendResponse(481, "Subscription Does Not Exist", nullptr, nullptr);
        m_pMgr->EvInvalidSubscribe(this, pCtrl->GetOpaque(), rSubscribe, resFE_SIPUA_SUBSCRIPTION_INACTIVE);
        return;
    }
    const unsigned int uDuration = RequestedDuration(rSubscribe, *pInfo);
    // Tested before the minimum, so that a fetch or an unsubscription is not refused as too brief.
    if (uDuration == 0)
    {
        if (pSubscription == nullptr)
        {
            m_pMgr->EvFetched(this, pCtrl, strEvent, strId, rSubscribe);
        }
        else
        {
            // Set before the manager is called. If it answers with a 2xx granting 0 s,
            // SendResponse sets the expiry to the current time and runs VerifyExpiration, which
            // would otherwise report EvExpired on top of EvTerminated.
            pSubscription->m_bUnsubscribed = true;
            m_pMgr->EvTerminated(this, pCtrl, strEvent, strId, rSubscribe);
        }
    }
    else if (pInfo->m_uMinimumExpirationS != 0 && uDuration < pInfo->m_uMinimumExpirationS)
    {
        CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
        CSipHeader* pMin = new (std::nothrow) CSipHeader(eHDR_MIN_EXPIRES);
        if (pHeaders != nullptr && pMin != nullptr)
        {
            pMin->GetTokenForm().m_tok1 = pInfo->m_uMinimumExpirationS;
            pHeaders->Insert(pMin, CHeaderList::eINSERT_AFTER, false);
            // The list owns the header now. Clearing the pointer makes the delete below act just
            // when the header was allocated but the list was not.
            pMin = nullptr;
        }
        delete pMin;
        pCtrl->SendResponse(423, "Interval Too Brief", pHeaders, nullptr);
        m_pMgr->EvInvalidSubscribe(this, pCtrl->GetOpaque(), rSubscribe, resFE_SIPUA_INTERVAL_TOO_SMALL);
    }
    else if (pSubscription == nullptr)
    {
        m_pMgr->EvSubscribed(this, pCtrl, strEvent, strId, uDuration, rSubscribe);
    }
    else
    {
        m_pMgr->EvRefreshed(this, pCtrl, strEvent, strId, uDuration, rSubscribe);
    }
}

// The flag is set only when the user agent accepted the dialog, so after a failure the next
// successful answer to a refresh tries again.
void CSipNotifierSvc::CreateDialog(SSubscription& rSubscription, const CSipPacket& rResponse)
{
    const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent();
    if (spUa && QV_SUCCEEDED(spUa->Establish(rResponse, ISipUserAgentSvc::eSENT)))
    {
        rSubscription.m_bInDialog = true;
    }
}

// Answers a SUBSCRIBE and, for a 2xx to a registered event, brings the subscription in line with
// what was granted. Such a 2xx gets an Expires header even if the manager supplied none.
QvResult CSipNotifierSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rSubscribe, unsigned int uCode,
                                       const char* pszReason, CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    const CSipHeader* pEvent = FindHeader(rSubscribe.GetHeaderList(), eHDR_EVENT);
    QvAssert(IsSubscribe(rSubscribe));
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    CSharedPtr<IPrivateSipUserAgentSvc> spUa;
    unsigned int uGranted = 0;
    const SEventInfo* pInfo =
        pEvent != nullptr ? GetEventInfo(CToken(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1)) : nullptr;
    if (eClass == eSIP_STATUS_CLASS_SUCCESS && pInfo != nullptr)
    {
        uGranted = RequestedDuration(rSubscribe, *pInfo);
        if (pExtraHeaders == nullptr)
        {
            pExtraHeaders = new (std::nothrow) CHeaderList();
        }
        if (pExtraHeaders != nullptr)
        {
            const CSipHeader* pGiven = FindHeader(*pExtraHeaders, eHDR_EXPIRES);
            if (pGiven != nullptr)
            {
                // The manager may grant less than asked.
                uGranted = ReadSecondsOrZero(pGiven->GetTokenForm().m_tok1);
            }
            CSipHeader* pExpires = new (std::nothrow) CSipHeader(eHDR_EXPIRES);
            if (pExpires != nullptr)
            {
                pExpires->GetTokenForm().m_tok1 = uGranted;
                pExtraHeaders->ReplaceHeaderTypeWith(pExpires);
            }
            spUa = PrivateUserAgent();
            if (spUa)
            {
                ReplaceContactWithDummy(*pExtraHeaders);
            }
        }
    }
    IPrivateSipUserAgentSvc* const pUa = spUa.Get();
    CSipPacket* pResponse = NewResponse(rSubscribe, uCode, pszReason, pUa, pExtraHeaders, pBody);
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const auto spResponse = AdoptShared<SRefReleasePolicy>(pResponse);
    bool bAsync = false;
    const QvResult res =
        QvUpdateAndSendResponse(rContext, *pResponse, rSubscribe, bFinal, true, static_cast<ISipNotifierSvc&>(*this),
                                TRACE_NODE, "CSipNotifierSvc", static_cast<void*>(this), bAsync);
    // The user agent pointer is set just for a 2xx to a registered event, so it doubles as the
    // test for that case. Waiting for the send result means that a failed answer leaves the
    // subscription as it was.
    if (pUa != nullptr && QV_SUCCEEDED(res) && pEvent != nullptr)
    {
        const CToken tokEvent(CToken::eCS_SIP_HEADER, pEvent->GetTokenForm().m_tok1);
        const CString strId(IdOf(*pEvent));
        SSubscription* pSubscription = GetSubscription(tokEvent, strId);
        if (pSubscription == nullptr)
        {
            // A fetch also comes this way with 0 s granted. The entry lets Terminate find the
            // subscription and send the NOTIFY that answers the fetch.
            if (QV_SUCCEEDED(AddSubscription(tokEvent, strId, uGranted, eEXPLICIT)))
            {
                pSubscription = GetSubscription(tokEvent, strId);
                CreateDialog(*pSubscription, *pResponse);
            }
        }
        else
        {
            // A grant of 0 is stored as the current time, not as 0, so that VerifyExpiration takes
            // it through the normal expiry path. A stored 0 would count as already ended and be
            // skipped.
            pSubscription->m_ullExpirationMs =
                uGranted != 0 ? ExpiryAfter(CTimer::GetSystemUpTimeMs(), uGranted) : CTimer::GetSystemUpTimeMs();
            VerifyExpiration();
            if (!pSubscription->m_bInDialog)
            {
                CreateDialog(*pSubscription, *pResponse);
            }
        }
        const CSipHeader* pContact = FindHeader(rSubscribe.GetHeaderList(), eHDR_CONTACT);
        // The peer may have moved since its last request, so its latest Contact becomes the target
        // for requests sent to it.
        if (pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
        {
            pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(), ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
        }
    }
    // After a provisional answer the context must keep its owner, because the final one is still
    // to come. The owner also stays when the send was reported as asynchronous.
    if (bFinal && !bAsync)
    {
        rContext.SetOwner(nullptr);
    }
    return res;
}

// Updates the subscription first and calls the manager last, so the manager sees the new state and
// can send the next NOTIFY from its callback. A failure answer leaves the expiry unchanged; what
// follows is up to the manager or the timer.
void CSipNotifierSvc::ProcessNotifyResponse(ISipRequestContext& rContext, SSubscription& rSubscription, void* opqEvent,
                                            const CSipPacket* pResponse)
{
    if (opqEvent == opqEV_SUCCESS)
    {
        // The accepted NOTIFY granted no further time, as one from Terminate does, so the
        // subscription ends and its use of the dialog is given back.
        if (rSubscription.m_uNotifyExpiresS == 0)
        {
            rSubscription.m_ullExpirationMs = 0;
            if (rSubscription.m_bInDialog)
            {
                if (const CSharedPtr<ISipUserAgentSvc> spUa = UserAgent())
                {
                    spUa->TerminateUsage();
                }
                rSubscription.m_bInDialog = false;
            }
        }
        else if (rSubscription.m_eType != eNO_EXPIRATION)
        {
            // The time counts from the arrival of the 2xx: a NOTIFY with expires=300 confirmed at
            // uptime 50000 gives 350000. This can shorten a subscription as well as extend it.
            rSubscription.m_ullExpirationMs = ExpiryAfter(CTimer::GetSystemUpTimeMs(), rSubscription.m_uNotifyExpiresS);
        }
        VerifyExpiration();
    }
    if (opqEvent != opqEV_NOTIFY_PROVISIONAL)
    {
        // Moving the context out empties the slot for the next NOTIFY, while the local reference
        // keeps the context alive until its owner has been cleared.
        const CSharedPtr<ISipRequestContext> spReqCtx = std::move(rSubscription.m_spNotifyReqCtx);
        rContext.SetOwner(nullptr);
    }
    if (pResponse == nullptr)
    {
        return;
    }
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        return;
    }
    // Without a manager nobody would act on the event through the control object, so it is cleared
    // here.
    if (m_pMgr == nullptr)
    {
        pCtrl->ClearClientEvents();
    }
    else if (opqEvent == opqEV_NOTIFY_PROVISIONAL)
    {
        m_pMgr->EvProgress(this, pCtrl, rSubscription.m_tokEvent, rSubscription.m_strId, *pResponse);
    }
    else if (opqEvent == opqEV_SUCCESS)
    {
        m_pMgr->EvSuccess(this, pCtrl, rSubscription.m_tokEvent, rSubscription.m_strId, *pResponse);
    }
    else
    {
        m_pMgr->EvFailure(this, pCtrl, rSubscription.m_tokEvent, rSubscription.m_strId, *pResponse);
    }
}

void CSipNotifierSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    UpdateContactOfSent(rPacket, eSIP_METHOD_NOTIFY);
}
