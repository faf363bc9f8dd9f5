// The subscriber's NOTIFYs: checks, answers, body parsing or hand-over to the manager, and the
// effect of each answer on the subscription.
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/CSceSubscriber.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"

// Keeps one record for the NOTIFY in hand and turns its final answer into the subscription's next
// state. Both service events enter HandleNotify, which installs the record in m_pstPendingNotify,
// runs its checks in order, then answers at once or passes the component itself to the manager as
// the control to answer on. Once the record is installed, its answers go through SendResponse,
// which detaches it, sends, and either puts it back or applies the outcome and deletes it. State
// changes can call out and end the subscription, so the record must be compared again with
// m_pstPendingNotify after one.
CSceSubscriber::SNotifyTransaction::SNotifyTransaction(ISipServerEventControl* pCtrl, const CSipPacket& rNotify,
                                                       ISceSubscriberMgr::ESubscriptionStatus eStatusAtArrival)
    : m_spNotifyServerEventControl(pCtrl),
      m_eState(eNOTIFY_STATE_NONE),
      m_spNotify(&rNotify),
      m_eStatusAtArrival(eStatusAtArrival)
{
}

// A control still held here means that no final answer was sent, so SendResponse must reset it
// before deleting an answered record. The explicit reset at the end is needed because members are
// destroyed in reverse order of declaration, which would otherwise release the packet first.
CSceSubscriber::SNotifyTransaction::~SNotifyTransaction()
{
    if (m_spNotifyServerEventControl &&
        QV_FAILED(m_spNotifyServerEventControl->SendResponse(487, nullptr, nullptr, nullptr)))
    {
        QvTrace2(0, &g_stSceSubscriber,
                 "CSceSubscriber::SNotifyTransaction(%p)::~SNotifyTransaction- failed to send response on %p.",
                 static_cast<void*>(this), static_cast<void*>(m_spNotifyServerEventControl.Get()));
    }
    // The control goes before the NOTIFY.
    m_spNotifyServerEventControl.Reset(nullptr);
}

// Compares the first token of the header without regard to case, so "Active" counts as active. A
// missing or unparsable header gives NONE and an unknown word gives OTHER; HandleNotify answers
// 400 to both.
CSceSubscriber::ENotifyState CSceSubscriber::GetSubscriptionStateHelper(const CSipPacket& rNotify)
{
    QvResult res = resS_OK;
    const CSipHeader* pState = rNotify.GetHeaderList().Get(eHDR_SUBSCRIPTION_STATE, &res, 0);
    if (pState == nullptr || QV_FAILED(res))
    {
        return eNOTIFY_STATE_NONE;
    }
    const CToken& rtokState = pState->GetTokenForm().m_tok1;
    if (rtokState.CaseInsCmp("active") == 0)
    {
        return eNOTIFY_STATE_ACTIVE;
    }
    if (rtokState.CaseInsCmp("pending") == 0)
    {
        return eNOTIFY_STATE_PENDING;
    }
    if (rtokState.CaseInsCmp("terminated") == 0)
    {
        return eNOTIFY_STATE_TERMINATED;
    }
    return eNOTIFY_STATE_OTHER;
}

void CSceSubscriber::EvNotified(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&,
                                const CString& rstrId, const CSipPacket& rNotify)
{
    CheckId("EvNotified", rstrId, false);
    HandleNotify(pCtrl, rNotify, false);
}

void CSceSubscriber::EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                                  const CSipPacket& rNotify)
{
    HandleNotify(pCtrl, rNotify, true);
}

void CSceSubscriber::EvInvalidNotify(ISipSubscriberSvc*, void* opqNotify, const CSipPacket&, QvResult nResult)
{
    QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::EvInvalidNotify- NOTIFY refused by the service (%x).",
             static_cast<void*>(this), nResult);
    // No record is made and no response is sent from here; only the data attached to the NOTIFY is
    // released.
    DeleteServerEventData(opqNotify);
}

void CSceSubscriber::HandleNotify(ISipServerEventControl* pCtrl, const CSipPacket& rNotify, bool bTerminating)
{
    const char* pszWhere = bTerminating ? "EvTerminated" : "EvNotified";
    if (pCtrl == nullptr)
    {
        return;
    }
    // Runs before a record exists, so a rejection here leaves an earlier pending NOTIFY untouched.
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        if (bTerminating)
        {
            QvTrace2(0, m_pstNode,
                     "CSceSubscriber(%p)::EvTerminated- base component rejected NOTIFY; ignoring request.",
                     static_cast<void*>(this));
        }
        else
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- server event data telling to reject NOTIFY.",
                     static_cast<void*>(this));
        }
        return;
    }
    if (!bTerminating)
    {
        if (QV_FAILED(VerifyServerRequest(rNotify, pCtrl)))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- unsupported or unparsable Require.",
                     static_cast<void*>(this));
            return;
        }
        if (m_pstPendingNotify != nullptr)
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- already handling a server NOTIFY; rejecting new.",
                     static_cast<void*>(this));
            // Answered directly on the new control, because SendResponse would answer the older
            // NOTIFY that holds the pending slot. The subscription's state is not affected.
            if (QV_FAILED(pCtrl->SendResponse(491, nullptr, CreateCapabilityHeaders(), nullptr)))
            {
                QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- failed to send response; ignoring error.",
                         static_cast<void*>(this));
            }
            return;
        }
    }
    else if (m_pstPendingNotify != nullptr)
    {
        // The earlier NOTIFY is answered 487 as its record goes: none stays open.
        SNotifyTransaction* pstEarlier = m_pstPendingNotify;
        // The slot is emptied first so that nothing reached from the destructor's send can find
        // the dying record. Deleting it, rather than calling SendResponse with 487, also avoids
        // the failure branch there, which would move the subscription to FAILED before the
        // termination is handled.
        m_pstPendingNotify = nullptr;
        delete pstEarlier;
    }

    // The status is captured before the state change further down, because SendResponse may have
    // to go back to it.
    SNotifyTransaction* pstRecord = new (std::nothrow) SNotifyTransaction(pCtrl, rNotify, m_eSubscriptionStatus);
    if (pstRecord == nullptr)
    {
        // Without a record SendResponse has nothing to work on, so the control is answered
        // directly.
        pCtrl->SendResponse(500, nullptr, nullptr, nullptr);
        return;
    }
    m_pstPendingNotify = pstRecord;
    // A NOTIFY from EvTerminated counts as terminated whatever its header says, so the 400 check
    // below cannot refuse it.
    pstRecord->m_eState = bTerminating ? eNOTIFY_STATE_TERMINATED : GetSubscriptionStateHelper(rNotify);
    const CSipMessageBody* pBody = rNotify.CreateSipMessageBody();

    if (pstRecord->m_eState == eNOTIFY_STATE_OTHER || pstRecord->m_eState == eNOTIFY_STATE_NONE)
    {
        AnswerPendingNotify(pszWhere, 400, "Invalid Subscription-State Header", false);
        return;
    }
    // Relies on the numeric order of the status values from SUBSCRIBING to REFRESHING. Terminating
    // NOTIFYs skip the test because they must still be accepted while unsubscribing.
    if (!bTerminating && (m_eSubscriptionStatus < ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING ||
                          m_eSubscriptionStatus > ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- Invalid state (%i).", static_cast<void*>(this),
                 m_eSubscriptionStatus);
        AnswerPendingNotify(pszWhere, 500, nullptr, false);
        return;
    }
    if (!AreSupportedMediaTypes(pBody))
    {
        AnswerPendingNotify(pszWhere, 415, nullptr, true);
        return;
    }
    if (!bTerminating)
    {
        // The state moves before the body is delivered, so the manager learns of the new status
        // ahead of the resource update.
        ChangeState(pstRecord->m_eState == eNOTIFY_STATE_ACTIVE ? ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED
                                                                : ISceSubscriberMgr::eSUBSCRIPTION_PENDING,
                    0);
        // Only the pointers are compared: the record may already be deleted and must not be read
        // before this test.
        if (m_pstPendingNotify != pstRecord)
        {
            // The manager ended the subscription from the report; the NOTIFY was answered then.
            return;
        }
    }
    const CBlob* pPayload = rNotify.GetPayload();
    if (pPayload == nullptr || pPayload->GetSize() == 0)
    {
        // An empty NOTIFY carries state only, so neither a parser nor EvResourceStateUpdate is
        // called. For a terminating one, this 200 is what applies the termination reason.
        AnswerPendingNotify(pszWhere, 200, nullptr, false);
        return;
    }
    QvResult res = resS_OK;
    const CSipHeader* pContentType = rNotify.GetHeaderList().Get(eHDR_CONTENT_TYPE, &res, 0);
    if (pContentType == nullptr || QV_FAILED(res) || pBody == nullptr)
    {
        AnswerPendingNotify(pszWhere, bTerminating ? 488 : 415, nullptr, !bTerminating);
        return;
    }
    if (m_bNotificationParsing && m_bWatcherInfo &&
        CSceResourceListParser::IsMediaType(pContentType, "application", "watcherinfo+xml"))
    {
        // The record stays pending while the parser runs. If it was answered in the meantime, the
        // answer below finds no pending NOTIFY and is only traced.
        res = m_watcherInfoParser.ProcessWatcherInfo(pBody);
        AnswerPendingNotify(pszWhere, QV_FAILED(res) ? 488 : 200, nullptr, false);
        return;
    }
    // Resource lists are parsed only while the subscription goes on; in a terminating NOTIFY such
    // a body is handed to the manager instead.
    if (!bTerminating && m_bNotificationParsing &&
        (CSceResourceListParser::IsMediaType(pContentType, "application", "rlmi+xml") ||
         CSceResourceListParser::IsRlmiMultipart(pContentType)))
    {
        res = m_resourceListParser.ProcessResourceList(pBody);
        if (QV_FAILED(res))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::EvNotified- Invalid resource list payload.",
                     static_cast<void*>(this));
        }
        AnswerPendingNotify(pszWhere, QV_FAILED(res) ? 488 : 200, nullptr, false);
        return;
    }
    if (m_pMgr == nullptr)
    {
        // With no manager nobody else could answer, and the record would block later NOTIFYs with
        // 491.
        AnswerPendingNotify(pszWhere, 200, nullptr, false);
        return;
    }
    QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::%s- reporting ISceSubscriberMgr::EvResourceStateUpdate(%p, %p, %p)",
             static_cast<void*>(this), pszWhere, static_cast<void*>(static_cast<ISceSubscriber*>(this)),
             static_cast<void*>(static_cast<ISipServerEventControl*>(this)), static_cast<const void*>(pBody));
    // The manager answers by calling SendResponse on the second argument, during this call or
    // later. Until a final answer, further non-terminating NOTIFYs get 491. The record must not be
    // touched after this call, since an immediate answer deletes it.
    m_pMgr->EvResourceStateUpdate(this, this, *pBody);
}

void CSceSubscriber::AnswerPendingNotify(const char* pszWhere, unsigned int uCode, const char* pszReason,
                                         bool bAcceptEncodingIdentity)
{
    // Running out of memory costs only the extra headers; the answer is still sent. SendResponse
    // takes ownership of the list on every path.
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        if (bAcceptEncodingIdentity)
        {
            CSipHeader* pAcceptEncoding = new (std::nothrow) CSipHeader(eHDR_ACCEPT_ENCODING);
            if (pAcceptEncoding != nullptr)
            {
                pAcceptEncoding->GetTokenForm().m_tok1 = "identity";
                pHeaders->Insert(pAcceptEncoding, CHeaderList::eINSERT_AFTER, false);
            }
        }
        m_capabilities.GetCapabilitiesHeaders(15, *pHeaders);
    }
    if (QV_FAILED(SendResponse(uCode, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::%s- failed to send response; ignoring error.",
                 static_cast<void*>(this), pszWhere);
    }
}

QvResult CSceSubscriber::SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                      CSipMessageBody* pBody)
{
    // Both arguments are owned from the start, so they are freed even when the call is refused for
    // want of a NOTIFY.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (m_pstPendingNotify == nullptr)
    {
        QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- no server NOTIFY.", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    QvResult resHeader = resS_OK;
    // Must be read before the headers are released to the control below.
    const bool bRetryAfter = pOwnedExtraHeaders != nullptr && uCode >= 300 &&
                             pOwnedExtraHeaders->Get(eHDR_RETRY_AFTER, &resHeader, 0) != nullptr;
    SNotifyTransaction* pstRecord = m_pstPendingNotify;
    // Detached while sending, so a nested call cannot answer the same NOTIFY twice or free the
    // record in use.
    m_pstPendingNotify = nullptr;
    const QvResult res = pstRecord->m_spNotifyServerEventControl->SendResponse(
        uCode, pszReason, pOwnedExtraHeaders.release(), pOwnedBody.release());
    if (QV_FAILED(res) || uCode < 200)
    {
        if (QV_FAILED(res))
        {
            QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- failed to send NOTIFY response (%x).",
                     static_cast<void*>(this), res);
        }
        else
        {
            QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- provisional response sent (%u).",
                     static_cast<void*>(this), uCode);
        }
        // A failed send or a provisional code such as 100 leaves the NOTIFY open, so the record
        // goes back to await a final answer.
        m_pstPendingNotify = pstRecord;
        return res;
    }
    // Answered: its destruction below must not answer again.
    pstRecord->m_spNotifyServerEventControl.Reset(nullptr);

    // For an active or pending NOTIFY a 2xx changes nothing here, as HandleNotify has already
    // moved the state.
    if (uCode < 300)
    {
        if (pstRecord->m_eState == eNOTIFY_STATE_TERMINATED)
        {
            m_bTerminatingNotifyAnswered = true;
            if (m_eSubscriptionStatus >= ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING &&
                m_eSubscriptionStatus <= ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING)
            {
                ApplyTerminationReason(*pstRecord);
            }
            else if (m_eSubscriptionStatus == ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING)
            {
                HandleEventsWhileInUnsubscribingState();
            }
            else
            {
                QvTrace2(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- Invalid state (%i); no state transition.",
                         static_cast<void*>(this), m_eSubscriptionStatus);
            }
        }
    }
    else if (!bRetryAfter)
    {
        // A refusal without Retry-After ends the subscription, and a termination reason is then
        // not consulted: a terminating NOTIFY with reason "timeout" answered 488 gives FAILED, not
        // a retry.
        if (m_eSubscriptionStatus <= ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING)
        {
            QvTrace2(0, m_pstNode,
                     "CSceSubscriber(%p)::SendResponse- sending failure response; terminating subscription.",
                     static_cast<void*>(this));
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        }
    }
    else if (pstRecord->m_eState != eNOTIFY_STATE_TERMINATED && pstRecord->m_eStatusAtArrival != m_eSubscriptionStatus)
    {
        // A refusal with Retry-After undoes the NOTIFY's effect. If it arrived in SUBSCRIBING and
        // moved the state to ACTIVATED, a 503 with Retry-After returns it to SUBSCRIBING.
        ChangeState(pstRecord->m_eStatusAtArrival, 0);
    }
    delete pstRecord;
    return res;
}

// Chooses between a new attempt and failure once a terminating NOTIFY has been accepted. A missing
// reason is treated as an empty string and, like an unknown one, leads to a retry.
void CSceSubscriber::ApplyTerminationReason(const SNotifyTransaction& rstRecord)
{
    QvResult res = resS_OK;
    const CSipHeader* pState = rstRecord.m_spNotify->GetHeaderList().Get(eHDR_SUBSCRIPTION_STATE, &res, 0);
    const CToken* pReason = pState != nullptr && QV_SUCCEEDED(res) ? pState->GetParam("reason", &res) : nullptr;
    const char* pszReason = pReason != nullptr ? pReason->CStr() : "";
    uint64_t uRetryAfterMs = 0;
    const bool bRetryAfter = GetRetryAfterMs(*rstRecord.m_spNotify, uRetryAfterMs);

    if (QvStringCaseCompare(pszReason, "deactivated") == 0 || QvStringCaseCompare(pszReason, "timeout") == 0)
    {
        // A NOTIFY can overtake the response to its SUBSCRIBE. With a response already in, a new
        // attempt waits 2000 ms, whatever Retry-After says; otherwise the attempt is only noted as
        // the pending request.
        if (m_b2xxReceived || m_bFailureReceived)
        {
            ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, ms_uTIMEOUT_RETRY_DELAY_MS);
        }
        else
        {
            // There is a single slot, so a request already waiting would be overwritten.
            QvAssert(m_ePendingRequest == ePENDING_REQUEST_NONE);
            m_ePendingRequest = ePENDING_REQUEST_SUBSCRIBE;
        }
        return;
    }
    if (QvStringCaseCompare(pszReason, "rejected") == 0 || QvStringCaseCompare(pszReason, "noresource") == 0)
    {
        // These reasons mean that trying again is pointless, so even a Retry-After is ignored.
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, 0);
        return;
    }
    const bool bTraced =
        QvStringCaseCompare(pszReason, "probation") == 0 || QvStringCaseCompare(pszReason, "giveup") == 0;
    // Applies to every remaining reason, named or not; bTraced affects only the traces. A
    // Retry-After of 120 seconds gives a wait of 120000 ms.
    if (bRetryAfter)
    {
        if (bTraced)
        {
            // The narrowing cast loses nothing, because the delay is capped at 86400000 ms, which
            // fits in 32 bits.
            QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- Retry-After header found, retrying in %u msec",
                     static_cast<void*>(this), static_cast<unsigned int>(uRetryAfterMs));
        }
        ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, uRetryAfterMs);
        return;
    }
    if (bTraced)
    {
        QvTrace4(0, m_pstNode, "CSceSubscriber(%p)::SendResponse- No Retry-After header found.",
                 static_cast<void*>(this));
    }
    // With no delay given by the peer, the subscriber's own retry delay is used.
    ChangeState(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY, m_uRetryDelayMs);
}
