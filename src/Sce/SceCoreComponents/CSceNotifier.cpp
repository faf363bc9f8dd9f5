/*
 * Runs the notifier side of one SIP event subscription. HandleIncomingSubscribe builds a context
 * and gives the SUBSCRIBE to the notifier service, which reports back through EvSubscribed or
 * EvFetched. The manager then hears of it and answers with AcceptSubscription or
 * RejectSubscription. Notify sends a state and remembers it with a copy of the body, from which
 * retries and refreshes are built. ReleaseContext is the common end and reports
 * EvNotifierTerminated. SetManager and SetConfiguration must come before the SUBSCRIBE.
 */
#include "Sce/SceCoreComponents/CSceNotifier.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

using SceCoreComponents::CopyBody;
using SceCoreComponents::TypedSlot;
using SceCoreComponents::uCAPABILITY_HEADERS;

namespace
{
// A header whose value is one unsigned number (Expires, Retry-After).
CSipHeader* NumberHeader(ESipHeaderType eType, unsigned int uValue)
{
    // Returns null when memory runs out; callers test for that and send their message without the
    // header.
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader != nullptr)
    {
        pHeader->GetTokenForm().m_tok1 = uValue;
    }
    return pHeader;
}
}  // namespace

// Until Notify succeeds, the remembered state is pending without a body, and that is what a
// refresh repeats. The retry count starts at zero and is filled by ConfigureComponent or by a
// NOTIFY.
CSceNotifier::CSceNotifier(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceNotifier, g_stSceNotifierEcom),
      m_pTraceNode(&g_stSceNotifier),
      m_pOpaque(nullptr),
      m_pMgr(nullptr),
      m_uExpirationS(uDEFAULT_EXPIRATION_S),
      m_uMinimumExpirationS(uDEFAULT_MINIMUM_EXPIRATION_S),
      m_uRetryDelayMs(uDEFAULT_RETRY_DELAY_MS),
      m_uMaxRetries(uDEFAULT_MAX_RETRIES),
      m_uRetriesLeft(0),
      m_eLastState(eNOTIFIER_STATE_PENDING),
      m_pLastBody(nullptr),
      m_bUserEventMgrAdded(false)
{
}

CSceNotifier::~CSceNotifier()
{
    delete m_pLastBody;
}

QvResult CSceNotifier::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceNotifier(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceNotifier::InitializeCSceNotifier()
{
    const QvResult res = RegisterECom(&CLSID_CSceNotifier, &CSceNotifier::CreateInstance);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceNotifierInitialization,
                 "CSceNotifier(static)::InitializeCSceNotifier-Unable to register ECOM (%x)", res);
    }
    return res;
}

void CSceNotifier::FinalizeCSceNotifier()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CSceNotifier)))
    {
        QvTrace2(0, &g_stSceNotifierInitialization,
                 "CSceNotifier(static)::FinalizeCSceNotifier-Unable to unregister ECOM");
    }
}

QvResult CSceNotifier::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceNotifier))
    {
        *ppInterface = CSharedPtr<ISceNotifier>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned int CSceNotifier::GetSupportedServicesBitset() const
{
    // The extra bit makes AttachServices attach the notifier service, which GetNotifierSvc later
    // looks up on the context.
    return CSceBaseComponent::GetSupportedServicesBitset() | uSCE_SVC_NOTIFIER;
}

void CSceNotifier::UninitializeInstance(bool* pbDeleteThis)
{
    // Timers stop first, so that no retry works on a notifier being taken apart.
    StopAllTimers();
    // Needs m_spUserConfig, so it runs ahead of the base's own clean-up.
    RemoveUserEventMgr();
    ReleaseTerminationTransaction();
    if (m_spServerEventControl)
    {
        // A SUBSCRIBE that was neither accepted nor rejected still gets a final answer before its
        // control is let go.
        AnswerWithCapabilities(m_spServerEventControl.Get(), 500, "UninitializeInstance");
        m_spServerEventControl.Reset(nullptr);
    }
    // From here on nothing more is reported to the manager.
    m_pMgr = nullptr;
    ReleaseInternalSipContext();
    delete m_pLastBody;
    m_pLastBody = nullptr;
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// ---- Configuration ----

QvResult CSceNotifier::SetManager(ISceNotifierMgr* pMgr)
{
    // Null is refused; the manager is cleared by the notifier itself when it ends.
    if (pMgr == nullptr)
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::SetManager-Manager is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSceNotifier::SetConfiguration(IEComUnknown* pConfig)
{
    if (pConfig == nullptr)
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::SetConfig-Config cannot be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const CSharedPtr<ISceUserConfig> spUserConfig = QueryShared<ISceUserConfig>(pConfig, IID_ISceUserConfig);
    if (!spUserConfig)
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::SetConfig-Could not query user configuration interface.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = SetUserConfig(spUserConfig.Get());
    // Registers for user events once, however often a configuration is set.
    if (QV_SUCCEEDED(res) && !m_bUserEventMgrAdded)
    {
        if (const CSharedPtr<ISceUserEventControl> spEvents =
                QueryShared<ISceUserEventControl>(m_spUserConfig.Get(), IID_ISceUserEventControl))
        {
            // The flag records a successful registration only, so RemoveUserEventMgr does not undo
            // one that failed. A configuration without user events is still accepted; the notifier
            // then just hears nothing of a rejected registration.
            m_bUserEventMgrAdded = QV_SUCCEEDED(spEvents->AddUserEventMgr(this));
        }
    }
    return res;
}

void CSceNotifier::ConfigureComponent(unsigned int uExpirationS, unsigned int uMinimumExpirationS,
                                      unsigned int uRetryDelayMs, unsigned int uMaxRetries)
{
    m_uExpirationS = uExpirationS;
    m_uMinimumExpirationS = uMinimumExpirationS;
    m_uRetryDelayMs = uRetryDelayMs;
    m_uMaxRetries = uMaxRetries;
    // The new maximum also replaces what is left of the current count, so it applies to a NOTIFY
    // already under way.
    m_uRetriesLeft = uMaxRetries;
}

void CSceNotifier::OverrideTracingNodes(STraceNode& rNode, STraceNode&)
{
    // The base keeps the nodes it was built with; the notifier's own traces follow the override.
    m_pTraceNode = &rNode;
}

void CSceNotifier::RemoveUserEventMgr()
{
    // Does nothing unless SetConfiguration registered this object, so it can be called more than
    // once.
    if (!m_bUserEventMgrAdded || m_spUserConfig == nullptr)
    {
        return;
    }
    if (const CSharedPtr<ISceUserEventControl> spEvents =
            QueryShared<ISceUserEventControl>(m_spUserConfig.Get(), IID_ISceUserEventControl))
    {
        spEvents->RemoveUserEventMgr(this);
    }
    m_bUserEventMgrAdded = false;
}

// ---- The SUBSCRIBE ----

QvResult CSceNotifier::HandleIncomingSubscribe(const CSipPacket& rSubscribe)
{
    // The conditions below do the work as well as test it: creating the context, attaching
    // services and configuring the user agent run in this order, and each runs only if the step
    // before it succeeded. The first failure sets the text to trace.
    const char* pszFailure = nullptr;
    if (m_spContext != nullptr)
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-Already processing a request, cannot proceed!";
    }
    else if (m_pMgr == nullptr)
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-Manager is NULL, cannot proceed!";
    }
    else if (m_spUserConfig == nullptr)
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-No ISceUserConfig set, cannot proceed to create the "
                     "context.";
    }
    else if (QV_FAILED(CreateInternalSipContext()) || m_spContext == nullptr)
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-Context is NULL, cannot proceed!";
    }
    else if (QV_FAILED(AttachServices(GetSupportedServicesBitset())))
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-Failed to attach services.";
    }
    else if (QV_FAILED(ConfigureUserAgentSvc(rSubscribe)))
    {
        pszFailure = "CSceNotifier(%p)::HandleIncomingSubscribe-Failed to configure user agent SVC.";
    }
    if (pszFailure != nullptr)
    {
        QvTrace2(0, m_pTraceNode, pszFailure, static_cast<void*>(this));
        ReleaseInternalSipContext();
        return resFE_FAIL;
    }

    // Starts as a failure, so a missing notifier service or Event header ends in the error branch
    // below.
    QvResult res = resFE_FAIL;
    const CSharedPtr<ISipNotifierSvc> spSvc = GetNotifierSvc();
    const CSipHeader* pEvent = rSubscribe.GetHeaderList().Get(eHDR_EVENT, nullptr, 0);
    if (spSvc && pEvent != nullptr)
    {
        const CString strEvent(pEvent->GetTokenForm().m_tok1.CStr());
        // The service must know whom to report to before the SUBSCRIBE reaches it, since
        // EvSubscribed and EvFetched come back through this manager.
        res = spSvc->SetManager(this);
        if (QV_SUCCEEDED(res))
        {
            res = spSvc->AddEvent(strEvent, m_uExpirationS);
        }
        if (QV_SUCCEEDED(res))
        {
            // Refers to the event by name, so it follows AddEvent.
            res = spSvc->SetMinimumExpiration(strEvent, m_uMinimumExpirationS);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // The event is set up by now, so the service can match the SUBSCRIBE to it.
        res = HandleInitialServerRequest(rSubscribe);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::HandleIncomingSubscribe-Unable to hand the SUBSCRIBE over (%x).",
                 static_cast<void*>(this), res);
        ReleaseInternalSipContext();
        // Callers see one general failure; the exact code is found in the trace.
        return resFE_FAIL;
    }
    return res;
}

void CSceNotifier::EvSubscribed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                                const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe)
{
    EvNewSubscriptionHelper(pCtrl, rstrEvent, rstrId, uExpiresS, rSubscribe, false);
}

void CSceNotifier::EvFetched(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                             const CString& rstrId, const CSipPacket& rSubscribe)
{
    // A fetch asks for the state once and sets up no lasting subscription, hence the expiry of 0.
    EvNewSubscriptionHelper(pCtrl, rstrEvent, rstrId, 0, rSubscribe, true);
}

// Common path for a subscription and a fetch: collects the event data, checks the extensions the
// peer requires, stores what identifies the subscription and reports it. On an error it ends the
// notifier through ReleaseContext, so the manager hears EvNotifierTerminated and not
// EvNewSubscription.
void CSceNotifier::EvNewSubscriptionHelper(ISipServerEventControl* pCtrl, const CString& rstrEvent,
                                           const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe,
                                           bool bFetch)
{
    CSharedPtr<ISceGenericEventInfo> spEventInfo;
    if (QV_FAILED(
            HandleServerEventData(pCtrl != nullptr ? pCtrl->GetOpaque() : nullptr, pCtrl, TypedSlot(spEventInfo))))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvSubscribed-Error processing event data, response sent.",
                 static_cast<void*>(this));
        // The response has already gone out, so only the clean-up remains.
        ReleaseContext();
        return;
    }
    // The check of required extensions is skipped for a fetch.
    if (!bFetch)
    {
        CSipHeader* pUnsupported = nullptr;
        if (QV_FAILED(UpdatePeerCapabilities(rSubscribe, pUnsupported)))
        {
            QvTrace2(0, m_pTraceNode,
                     "CSceNotifier(%p)::EvSubscribed-Some remotely required extension is not supported locally.",
                     static_cast<void*>(this));
            // The unsupported extensions form a chain of headers, and each gets its own trace.
            for (const CSipHeader* p = pUnsupported; p != nullptr; p = p->InternalGetNextHeader(0))
            {
                QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvSubscribed-Unsupported extension: \"%s\".",
                         static_cast<void*>(this), p->GetTokenForm().m_tok1.CStr());
            }
            CHeaderList* pHeaders = CreateCapabilityHeaders();
            // The failure has two forms. With a list of unsupported extensions the answer is 420
            // and names them; without one the Require header could not be read, and the answer
            // becomes 400.
            unsigned int uCode = 420;
            if (pUnsupported == nullptr)
            {
                uCode = 400;
            }
            else if (pHeaders != nullptr)
            {
                // The header list takes over the chain. Without a list it has to be deleted here,
                // as in the last branch.
                pHeaders->Insert(pUnsupported, CHeaderList::eINSERT_AFTER, false);
            }
            else
            {
                delete pUnsupported;
            }
            if (pCtrl != nullptr)
            {
                // The headers go along with the response; with no control to send it, they are
                // deleted instead.
                pCtrl->SendResponse(uCode, uCode == 420 ? QvGetDefaultReasonPhrase(420) : "Require Header Not Parsable",
                                    pHeaders, nullptr);
            }
            else
            {
                delete pHeaders;
            }
            spEventInfo.Reset(nullptr);
            ReleaseContext();
            return;
        }
        // Frees any chain left by a successful check; deleting null does nothing.
        delete pUnsupported;
    }

    // Only one SUBSCRIBE may be waiting for the manager's decision.
    QvAssert(m_spServerEventControl == nullptr);
    // Event and id name the subscription in later NOTIFYs and let EvRefreshed recognise its own.
    // While both are empty, EvInvalidSubscribe takes a bad SUBSCRIBE for the initial one.
    m_strEvent = rstrEvent;
    m_strId = rstrId;
    // Must be in place before the report below, because the manager may accept or reject from
    // within that call.
    m_spServerEventControl.Reset(pCtrl);
    const CHeaderList& rHeaders = rSubscribe.GetHeaderList();
    const CSipHeader* pFrom = rHeaders.Get(eHDR_FROM, nullptr, 0);
    const CSipHeader* pTo = rHeaders.Get(eHDR_TO, nullptr, 0);
    const CSipHeader* pEvent = rHeaders.Get(eHDR_EVENT, nullptr, 0);
    // The type comes from the Event header of the request; the name given by the service is the
    // fallback.
    const ESipEventType eEvent =
        GetEventType(pEvent != nullptr ? pEvent->GetTokenForm().m_tok1.CStr() : rstrEvent.CStr());
    // From and To are passed on by reference, so there is no report without them.
    if (m_pMgr != nullptr && pFrom != nullptr && pTo != nullptr)
    {
        QvTrace4(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvSubscribed-Reporting EvNewSubscription(%p, %p, %p, %i, %u, %p, %p).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<ISceNotifier*>(this)),
                 static_cast<const void*>(&pFrom->GetInternalNameAddr()),
                 static_cast<const void*>(&pTo->GetInternalNameAddr()), static_cast<int>(eEvent), uExpiresS,
                 static_cast<const void*>(rSubscribe.GetSipMessageBody()), static_cast<void*>(spEventInfo.Get()));
        m_pMgr->EvNewSubscription(this, pFrom->GetInternalNameAddr(), pTo->GetInternalNameAddr(), eEvent, uExpiresS,
                                  rSubscribe.GetSipMessageBody(), spEventInfo.Get());
    }
}

// Answers the waiting SUBSCRIBE and nothing more; the state itself is sent separately with Notify.
QvResult CSceNotifier::AcceptSubscription(ESubscriptionState eState, unsigned int uExpiresS)
{
    if (m_spServerEventControl == nullptr)
    {
        QvTrace2(0, m_pTraceNode,
                 "CSceNotifier(%p)::AcceptSubscription-Cannot accept subscription, server event control is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    CHeaderList* pHeaders = CreateCapabilityHeaders();
    // If the list or the Expires header cannot be created, the response goes out without it.
    if (pHeaders != nullptr)
    {
        CSipHeader* pExpires = NumberHeader(eHDR_EXPIRES, uExpiresS);
        if (pExpires != nullptr)
        {
            pHeaders->ReplaceHeaderTypeWith(pExpires);
        }
    }
    // An active subscription is answered with 200, and every other state with 202.
    const unsigned int uCode = eState == eNOTIFIER_STATE_ACTIVE ? 200 : 202;
    const QvResult res =
        m_spServerEventControl->SendResponse(uCode, QvGetDefaultReasonPhrase(uCode), pHeaders, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pTraceNode,
                 "CSceNotifier(%p)::AcceptSubscription-Cannot accept subscription, response sending failed.",
                 static_cast<void*>(this));
        // The control is kept, so the SUBSCRIBE can still be accepted or rejected by another call.
        return res;
    }
    // The request is answered. Later calls to accept or reject find no control and return
    // resFE_INVALID_STATE.
    m_spServerEventControl.Reset(nullptr);
    return res;
}

QvResult CSceNotifier::RejectSubscription(unsigned short uCode, CHeaderList* pHeaders)
{
    // Takes the headers over at once, so they are freed even if there is nothing to reject.
    COwned<CHeaderList> pOwnedHeaders(pHeaders);
    if (m_spServerEventControl == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // A caller without headers of its own still needs a list to hold the capability headers.
    if (pOwnedHeaders == nullptr)
    {
        pOwnedHeaders.reset(new (std::nothrow) CHeaderList());
    }
    if (pOwnedHeaders != nullptr)
    {
        m_capabilities.GetCapabilitiesHeaders(uCAPABILITY_HEADERS, *pOwnedHeaders);
    }
    const QvResult res = m_spServerEventControl->SendResponse(uCode, nullptr, pOwnedHeaders.release(), nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    m_spServerEventControl.Reset(nullptr);
    // Rejection ends the notifier: the manager gets EvNotifierTerminated before this method
    // returns.
    ReleaseContext();
    return res;
}

// ---- NOTIFYs ----

CSharedPtr<ISipNotifierSvc> CSceNotifier::GetNotifierSvc() const
{
    // An empty result is how the callers notice that the context has been released.
    return QueryShared<ISipNotifierSvc>(m_spContext.Get(), IID_ISipNotifierSvc);
}

// pCtrl must not be null. pszWhere is the name of the calling method and appears only in the trace
// of a failed response.
void CSceNotifier::AnswerWithCapabilities(ISipServerEventControl* pCtrl, unsigned int uCode, const char* pszWhere)
{
    const QvResult res =
        pCtrl->SendResponse(uCode, QvGetDefaultReasonPhrase(uCode), CreateCapabilityHeaders(), nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::%s-Cannot send response.", static_cast<void*>(this), pszWhere);
    }
}

// Sends one NOTIFY for both Notify and SendNotifyHelper, without touching the remembered state or
// the retry count. The body is taken over even when there is no service to send it.
QvResult CSceNotifier::SendNotify(ESubscriptionState eState, CSipMessageBody* pBody)
{
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const CSharedPtr<ISipNotifierSvc> spSvc = GetNotifierSvc();
    if (!spSvc)
    {
        return resFE_INVALID_STATE;
    }
    ISipClientTransaction* pTransaction = nullptr;
    // Every state other than active is sent as pending; the end of a subscription goes through
    // TerminateSubscription instead.
    const QvResult res = spSvc->Notify(
        m_strEvent, m_strId, eState == eNOTIFIER_STATE_ACTIVE ? ISipNotifierSvc::eACTIVE : ISipNotifierSvc::ePENDING, 0,
        nullptr, CreateCapabilityHeaders(), pOwnedBody.release(), nullptr, pTransaction);
    // The NOTIFY's transaction is not followed.
    const CSharedPtr<ISipClientTransaction> spTransaction = AdoptShared(pTransaction);
    return res;
}

// Sends a new state and, once that has worked, makes it the one to repeat. The body belongs to
// this method on every path.
QvResult CSceNotifier::Notify(ESubscriptionState eState, CSipMessageBody* pBody)
{
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (!GetNotifierSvc())
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::Notify-Cannot send a NOTIFY, context has been released.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // The final NOTIFY is already out, and no other may follow it.
    if (m_spTerminationTransaction)
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::Notify-Cannot send a NOTIFY, awaiting a termination response.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Copied beforehand, because SendNotify gives the original away.
    CSipMessageBody* pCopy = CopyBody(pOwnedBody.get());
    const QvResult res = SendNotify(eState, pOwnedBody.release());
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::Notify-Cannot send a NOTIFY, problems sending it (%x).",
                 static_cast<void*>(this), res);
        delete pCopy;
        return res;
    }
    // State and body are replaced only after a successful send, so a failed call leaves the
    // earlier pair ready for repeats.
    m_eLastState = eState;
    delete m_pLastBody;
    m_pLastBody = pCopy;
    // A new NOTIFY starts with the full number of retries, whatever the one before it used up.
    m_uRetriesLeft = m_uMaxRetries;
    return res;
}

// Repeats the last state. Refreshes and capability changes pass true and get a full set of
// retries; the retry timer passes false, as its count would otherwise never run down.
bool CSceNotifier::SendNotifyHelper(bool bResetRetries)
{
    // Sends a copy, so that m_pLastBody remains for the next repeat.
    if (QV_FAILED(SendNotify(m_eLastState, CopyBody(m_pLastBody))))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::SendNotifyHelper-Could not send NOTIFY.",
                 static_cast<void*>(this));
        return false;
    }
    if (bResetRetries)
    {
        m_uRetriesLeft = m_uMaxRetries;
    }
    return true;
}

void CSceNotifier::EvProgress(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                              const CSipPacket&)
{
    // A provisional response settles nothing, so the retry count and state stay as they are.
    pCtrl->ClearClientEvents();
}

void CSceNotifier::EvSuccess(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                             const CSipPacket&)
{
    // With no tries left, a retry timer that still fires returns without sending.
    m_uRetriesLeft = 0;
    pCtrl->ClearClientEvents();
    // A held transaction means that TerminateSubscription has sent the final NOTIFY; its success
    // ends the notifier.
    if (m_spTerminationTransaction != nullptr)
    {
        QvTrace4(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvSuccess-Success response received for final NOTIFY, releasing context.",
                 static_cast<void*>(this));
        ReleaseTerminationTransaction();
        ReleaseContext();
    }
}

void CSceNotifier::EvFailure(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                             const CSipPacket&)
{
    pCtrl->ClearClientEvents();
    // The final NOTIFY is not retried: the subscription is over whether or not the peer accepted
    // it.
    if (m_spTerminationTransaction != nullptr)
    {
        QvTrace4(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvFailure-Failure response received for final NOTIFY, releasing context "
                 "regardless.",
                 static_cast<void*>(this));
        ReleaseTerminationTransaction();
        ReleaseContext();
        return;
    }
    // The count goes down when the timer fires, not here. With a maximum of 2, the first failure
    // finds 2 left and the second finds 1; the third finds 0 and releases the context, after three
    // NOTIFYs in all.
    if (m_uRetriesLeft > 0)
    {
        QvTrace4(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvFailure-Failure response received for a NOTIFY, starting timer for next retry. "
                 "(%u tries left)",
                 static_cast<void*>(this), m_uRetriesLeft);
        if (QV_FAILED(StartTimer(uRETRY_TIMER, m_uRetryDelayMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvFailure-Retry timer not started.", static_cast<void*>(this));
        }
        return;
    }
    QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::EvFailure-All retries failed, releasing context.",
             static_cast<void*>(this));
    ReleaseContext();
}

void CSceNotifier::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // Timers other than the retry timer belong to the base.
    if (uTimerId != uRETRY_TIMER)
    {
        CSceBaseComponent::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // Ignores a wake-up that comes from stopping the timer, that follows a success or StopRetries
    // (both set the count to 0), or that comes after the final NOTIFY.
    if (bStopped || m_uRetriesLeft == 0 || m_spTerminationTransaction != nullptr)
    {
        return;
    }
    // Counted before sending, so an attempt that cannot even be sent uses up a try as well.
    --m_uRetriesLeft;
    // Once it is sent, EvSuccess or EvFailure decides what happens next.
    if (SendNotifyHelper(false))
    {
        return;
    }
    // A NOTIFY that was not sent brings no response and so no EvFailure; the next try has to be
    // scheduled here.
    if (m_uRetriesLeft > 0)
    {
        QvTrace4(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvTimerServiceMgrAwaken-Could not send NOTIFY, starting timer for next retry. (%u "
                 "tries left)",
                 static_cast<void*>(this), m_uRetriesLeft);
        if (QV_FAILED(StartTimer(uRETRY_TIMER, m_uRetryDelayMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvTimerServiceMgrAwaken-Retry timer not started.",
                     static_cast<void*>(this));
        }
        return;
    }
    QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::EvTimerServiceMgrAwaken-All retries failed, releasing context.",
             static_cast<void*>(this));
    ReleaseContext();
}

// Clears the count as well as the timer, so that a wake-up still arriving has nothing left to
// send.
void CSceNotifier::StopRetries()
{
    m_uRetriesLeft = 0;
    StopTimer(uRETRY_TIMER);
}

// ---- What the subscriber does ----

void CSceNotifier::EvRefreshed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                               const CString& rstrId, unsigned int, const CSipPacket&)
{
    // Both event and id must match, since one dialog can carry several subscriptions.
    if (!(rstrEvent == m_strEvent) || !(rstrId == m_strId))
    {
        QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvRefreshed-Refresh of another subscription ignored.",
                 static_cast<void*>(this));
        return;
    }
    AnswerWithCapabilities(pCtrl, 200, "EvRefreshed");
    // SIP expects a NOTIFY after each accepted SUBSCRIBE, so the last state is repeated once the
    // 200 has been sent.
    SendNotifyHelper(true);
}

void CSceNotifier::EvTerminated(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                                const CSipPacket&)
{
    // The subscription is gone, so neither a pending retry nor the remembered body may be used
    // again.
    StopRetries();
    delete m_pLastBody;
    m_pLastBody = nullptr;
    AnswerWithCapabilities(pCtrl, 200, "EvTerminated");
    if (m_pMgr != nullptr)
    {
        QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::EvTerminated-Reporting EvSubscriptionTerminated(%p, 0).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<ISceNotifier*>(this)));
        // The second argument tells the reasons apart: 0 when the subscriber ends the
        // subscription, 1 in EvExpired when it runs out.
        m_pMgr->EvSubscriptionTerminated(this, 0);
    }
}

void CSceNotifier::EvExpired(ISipNotifierSvc*, const CString&, const CString&)
{
    // The same clean-up as in EvTerminated, but no request came in, so there is nothing to answer.
    StopRetries();
    delete m_pLastBody;
    m_pLastBody = nullptr;
    if (m_pMgr != nullptr)
    {
        QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::EvExpired-Reporting EvSubscriptionTerminated(%p, 1).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<ISceNotifier*>(this)));
        m_pMgr->EvSubscriptionTerminated(this, 1);
    }
}

void CSceNotifier::EvInvalidSubscribe(ISipNotifierSvc*, void*, const CSipPacket&, QvResult)
{
    // Both names are empty until EvNewSubscriptionHelper stores them, which marks this as the
    // initial SUBSCRIBE. No subscription exists then, and the context has no further use.
    if (m_strEvent.GetSize() == 0 && m_strId.GetSize() == 0)
    {
        QvTrace2(0, m_pTraceNode,
                 "CSceNotifier(%p)::EvInvalidSubscribe-Received an invalid initial subscribe, release "
                 "context.",
                 static_cast<void*>(this));
        ReleaseContext();
        return;
    }
    // A bad refresh leaves the existing subscription and its context as they are.
    QvTrace2(0, m_pTraceNode, "CSceNotifier(%p)::EvInvalidSubscribe-Received an invalid subscribe refresh.",
             static_cast<void*>(this));
}

// ---- The end ----

QvResult CSceNotifier::TerminateSubscription(ETerminatedReason eReason, CSipMessageBody* pBody,
                                             unsigned int* puRetryAfterS)
{
    // The body is owned from here on and is freed if the call is refused below.
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const CSharedPtr<ISipNotifierSvc> spSvc = GetNotifierSvc();
    // The final NOTIFY can be sent once; a second call while its response is awaited is refused.
    if (!spSvc || m_spTerminationTransaction)
    {
        QvTrace2(0, m_pTraceNode,
                 !spSvc
                     ? "CSceNotifier(%p)::TerminateSubscription-Cannot send a NOTIFY, context has been released."
                     : "CSceNotifier(%p)::TerminateSubscription-Cannot send a NOTIFY, awaiting a termination response.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    CHeaderList* pHeaders = CreateCapabilityHeaders();
    // puRetryAfterS is optional; null leaves the header out.
    if (pHeaders != nullptr && puRetryAfterS != nullptr)
    {
        CSipHeader* pRetryAfter = NumberHeader(eHDR_RETRY_AFTER, *puRetryAfterS);
        if (pRetryAfter != nullptr)
        {
            pHeaders->ReplaceHeaderTypeWith(pRetryAfter);
        }
    }
    const unsigned int uReason = static_cast<unsigned int>(eReason);
    // Reasons are carried over by value, so both enumerations must number them alike up to
    // eNORESOURCE. Anything above that is sent without a reason; being unsigned, a negative value
    // would also land there.
    const ISipNotifierSvc::EReason eSvcReason = uReason > ISipNotifierSvc::eNORESOURCE
                                                    ? ISipNotifierSvc::eNO_REASON
                                                    : static_cast<ISipNotifierSvc::EReason>(uReason);
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = spSvc->Terminate(m_strEvent, m_strId, eSvcReason, 0, nullptr, pHeaders, pOwnedBody.release(),
                                          nullptr, pTransaction);
    // Holding the transaction marks the subscription as ending: Notify, the retry timer and a
    // second termination all check it.
    m_spTerminationTransaction = AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pTraceNode,
                 "CSceNotifier(%p)::TerminateSubscription-Cannot send a NOTIFY, problems sending it.(%x)",
                 static_cast<void*>(this), res);
        // Without this, a failed attempt would block later NOTIFYs. The remembered state and the
        // retries are still untouched, so the subscription goes on.
        ReleaseTerminationTransaction();
        return res;
    }
    // The final NOTIFY replaces any pending repeat of an earlier state.
    StopRetries();
    delete m_pLastBody;
    m_pLastBody = nullptr;
    return res;
}

void CSceNotifier::ReleaseTerminationTransaction()
{
    m_spTerminationTransaction.Reset(nullptr);
}

// Reports the end to the manager but leaves the context and any retries alone, unlike
// ReleaseContext.
void CSceNotifier::TerminateNotifier()
{
    if (m_pMgr != nullptr)
    {
        ISceNotifierMgr* pMgr = m_pMgr;
        // Cleared before the call, so that neither a nested call nor a later ReleaseContext
        // reports the end twice.
        m_pMgr = nullptr;
        QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::TerminateNotifier-Reporting EvNotifierTerminated(%p).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<ISceNotifier*>(this)));
        pMgr->EvNotifierTerminated(this);
    }
}

// Ends the notifier for good: stops the retries, releases the context, frees the remembered body
// and then informs the manager. Without a manager, the clean-up is still done.
void CSceNotifier::ReleaseContext()
{
    StopRetries();
    ReleaseInternalSipContext();
    delete m_pLastBody;
    m_pLastBody = nullptr;
    if (m_pMgr != nullptr)
    {
        ISceNotifierMgr* pMgr = m_pMgr;
        m_pMgr = nullptr;
        QvTrace4(0, m_pTraceNode, "CSceNotifier(%p)::ReleaseContext-Reporting EvNotifierTerminated(%p).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<ISceNotifier*>(this)));
        // Comes last, when everything else has been cleaned up, and no member is used after it.
        pMgr->EvNotifierTerminated(this);
    }
}

// ---- User events and capabilities ----

void CSceNotifier::EvUserConfigEvent(EUserEvent eEvent, IEComUnknown*, void*)
{
    // Other user events do not concern a subscription. The result is not needed: without a
    // context, or with the end already under way, TerminateSubscription refuses by itself.
    if (eEvent == eREGISTRATION_REJECTED)
    {
        TerminateSubscription(eTERMINATED_REASON_REJECTED, nullptr, nullptr);
    }
}

void CSceNotifier::OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities)
{
    // Without a context there are no local contacts to update and no subscriber to inform.
    if (m_spContext == nullptr)
    {
        return;
    }
    if (const CSharedPtr<ISipUserAgentSvc> spUaSvc =
            QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc))
    {
        // Taken by reference to the pointer, so the helper works on the service's own entry and
        // not on a copy of it.
        for (CSipHeader*& rpContact : spUaSvc->GetLocalContactVector())
        {
            UpdateUaCapabilitiesHelper(eCONTACT_USER, pCapabilities, rpContact);
        }
    }
    // Repeating the last NOTIFY is how the peer learns of the changed contacts. In any other state
    // nothing is sent, and the updated contacts stay in the service.
    if (m_eLastState == eNOTIFIER_STATE_ACTIVE && !SendNotifyHelper(true))
    {
        QvTrace2(0, m_pTraceNode,
                 "CSceNotifier(%p)::OnUaCapabilitiesChanged-Failed to send a refresh of UA capabilities.",
                 static_cast<void*>(this));
    }
}
