// The call's end: the user's termination operations, the received BYE and the ordered shutdown
// sequence that answers, cancels, waits, says BYE, tears down and reports EvTerminated once.
#include <memory>
#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CString.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

// Ends a call by running a fixed list of steps, one after another, on behalf of the user, the
// peer's BYE or a media error. The entry points record a reason and pass through StartShutdown,
// while Abort sets a flag and drives the sequence directly. ExecuteNextShutdownStep advances
// m_eShutdownStep until a step has to wait for the network; ResumeShutdownStep continues when the
// awaited event comes. The first reason stands unless an abort overrides it. The call holds a
// reference to itself while the sequence runs, and dropping that may free it, so members must not
// be touched after a successful start.
#define CALL_TRACE (&g_stSceUaSspCall)

using UaSspCall::AddHeader;
using UaSspCall::NewCapabilityHeaders;
using UaSspCall::uCAPABILITY_HEADERS;

namespace
{
// Smaller header set used for the 200 that answers a received BYE; the other responses here, and
// our own BYE, use uCAPABILITY_HEADERS.
constexpr unsigned int uBYE_RESPONSE_HEADERS = CSceSipCapabilities::uHEADER_ALLOW |
                                               CSceSipCapabilities::uHEADER_ALLOW_EVENTS |
                                               CSceSipCapabilities::uHEADER_SUPPORTED;
// Default final status for a pending INVITE or UPDATE when the shutdown finds no other answer
// chosen.
constexpr unsigned int uREQUEST_TERMINATED = 487;
constexpr unsigned int uMOVED_TEMPORARILY = 302;

// The step loop tests for failure first, so a pending result is a kind of success that asks the
// loop to stop and wait.
bool IsWaitResult(QvResult res)
{
    return res == resSW_ASYNC_PENDING;
}
}  // namespace

// ---- The user's operations ----

void CUaSspCall::TerminateCall()
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::TerminateCall()", static_cast<void*>(this));
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_LOCAL_TERMINATED)))
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::TerminateCall-Call is already shutting down; ignoring call to this method as the "
                 "current step is %i.",
                 static_cast<void*>(this), static_cast<int>(m_eShutdownStep));
    }
}

// Same as TerminateCall, but with a reason chosen by the caller and the refusal handed back. The
// result is kept in a local because the call may not outlive StartShutdown.
QvResult CUaSspCall::InternalTerminateCall(IUaSspCallMgr::ETerminationReason eReason)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::InternalTerminateCall(%i)", static_cast<void*>(this),
             static_cast<int>(eReason));
    const QvResult res = StartShutdown(eReason);
    if (QV_FAILED(res))
    {
        TraceAlreadyShuttingDown("InternalTerminateCall");
    }
    return res;
}

// Bypasses StartShutdown so that it also works on a shutdown already under way: it replaces the
// reason, and the flag makes later steps skip CANCEL, the ACK wait and BYE. After eFLAG_TERMINATED
// is set it does nothing, since the reason is already on its way to the manager.
void CUaSspCall::Abort(bool bTerminateMspSession)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::Abort(%i)", static_cast<void*>(this),
             static_cast<int>(bTerminateMspSession));
    if ((m_uFlags & eFLAG_TERMINATED) != 0)
    {
        return;
    }
    m_uFlags |= eFLAG_ABORTED;
    m_eTerminationReason = IUaSspCallMgr::eREASON_ABORTED;
    m_bTerminateMspSession = bTerminateMspSession;
    // Nothing has started yet, so the sequence runs from its first step. With the abort flag set
    // no pending result stops the loop, and it reaches the end before this method returns.
    if (m_eShutdownStep == eSTEP_NONE)
    {
        ExecuteNextShutdownStep();
        return;
    }
    // A running step sees the flag itself; only a wait is moved on, once.
    if (!m_bShutdownStepRunning && m_eWaitingShutdownStep != eSTEP_NONE)
    {
        // Cleared before moving on, so a late event for the abandoned wait is ignored by
        // ResumeShutdownStep instead of advancing the sequence a second time.
        m_eWaitingShutdownStep = eSTEP_NONE;
        ExecuteNextShutdownStep();
    }
}

// Builds the extra headers for a refusal and leaves the rest to CallRejectedByApplication. A
// status below 400 is not a refusal, so 302 has to go through ForwardCall.
QvResult CUaSspCall::RejectCall(uint16_t uStatus, const char* pszReason, unsigned int uRetryAfterSec)
{
    if (uStatus < 400)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::RejectCall-can not reject call with this status-code (%i).",
                 static_cast<void*>(this), static_cast<int>(uStatus));
        return resFE_INVALID_ARGUMENT;
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Zero means no Retry-After header. If the header can't be allocated, the refusal still goes
    // out without it.
    if (uRetryAfterSec != 0)
    {
        CSipHeader* pRetryAfter = new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER);
        if (pRetryAfter != nullptr)
        {
            pRetryAfter->GetTokenForm().m_tok1 = uRetryAfterSec;
            pHeaders->Insert(pRetryAfter, CHeaderList::eINSERT_AFTER, false);
        }
    }
    // A call flagged eFLAG_OOD_OPTIONS also gets the user agent's local contact in its answer,
    // provided the service and the memory for the header are there.
    if ((m_uFlags & eFLAG_OOD_OPTIONS) != 0)
    {
        const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
        if (spUa)
        {
            CSipHeader* pContact = new (std::nothrow) CSipHeader(spUa->GetLocalContact());
            if (pContact != nullptr)
            {
                pHeaders->Insert(pContact, CHeaderList::eINSERT_AFTER, false);
            }
        }
    }
    return CallRejectedByApplication(uStatus, pszReason, pHeaders, IUaSspCallMgr::eREASON_LOCAL_REJECTED);
}

// Turns the incoming call away with a 302 whose Contact is rTarget. A target without a URI is
// refused before anything is allocated or changed.
QvResult CUaSspCall::ForwardCall(const CNameAddr& rTarget)
{
    if (rTarget.GetUri() == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::ForwardCall-rRemoteUri contains no IUri!", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    CSipHeader* pContact = new (std::nothrow) CSipHeader(eHDR_CONTACT);
    if (pHeaders == nullptr || pContact == nullptr)
    {
        // Either allocation may have succeeded alone, so both are deleted; deleting a null pointer
        // has no effect.
        delete pHeaders;
        delete pContact;
        return resFE_OUT_OF_MEMORY;
    }
    pContact->GetInternalNameAddr() = rTarget;
    pHeaders->Insert(pContact, CHeaderList::eINSERT_AFTER, false);
    return CallRejectedByApplication(uMOVED_TEMPORARILY, nullptr, pHeaders, IUaSspCallMgr::eREASON_LOCAL_FORWARDED);
}

// Owns pHeaders from the first line, so the caller must not free them even when the state is
// refused. An answer by the application needs an unanswered incoming INVITE, no INVITE of ours
// pending, no established call and no shutdown in progress.
QvResult CUaSspCall::CallRejectedByApplication(unsigned int uStatus, const char* pszReason, CHeaderList* pHeaders,
                                               IUaSspCallMgr::ETerminationReason eReason)
{
    COwned<CHeaderList> pOwnedHeaders(pHeaders);
    if (m_spInviteServerEventControl == nullptr ||
        (m_uFlags & (eFLAG_CLIENT_INVITE_PENDING | eFLAG_ESTABLISHED)) != 0 || IsTerminating())
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::CallRejectedByApplication-wrong state (%p, %i, %i).",
                 static_cast<void*>(this), static_cast<void*>(m_spInviteServerEventControl.Get()),
                 static_cast<int>((m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0),
                 static_cast<int>((m_uFlags & eFLAG_ESTABLISHED) != 0));
        return resFE_INVALID_STATE;
    }
    // The result isn't needed: StartShutdown refuses on IsTerminating, which was false just above.
    // Success therefore means that the shutdown was started, not that the response was sent
    // without error.
    RejectInitialInvite(uStatus, pszReason, pOwnedHeaders.release(), eReason);
    return resS_OK;
}

// Sends nothing itself. It stores status, phrase and headers in m_pstShutdownData, and the
// shutdown started at the end sends them from RejectPendingRequests. If the data can't be
// allocated the call still ends, with the default 487.
QvResult CUaSspCall::RejectInitialInvite(unsigned int uStatus, const char* pszReason, CHeaderList* pHeaders,
                                         IUaSspCallMgr::ETerminationReason eReason)
{
    COwned<CHeaderList> pOwnedHeaders(pHeaders);
    if (m_pstShutdownData == nullptr)
    {
        m_pstShutdownData = new (std::nothrow) SShutdownData();
    }
    // All three fields must still be unset, so an earlier answer is never mixed with a later one.
    // With 486 stored, a later 603 changes nothing and its headers are freed by pOwnedHeaders.
    if (m_pstShutdownData != nullptr && m_pstShutdownData->m_uInviteFinalStatusCode == 0 &&
        m_pstShutdownData->m_pstrInviteFinalReasonPhrase == nullptr &&
        m_pstShutdownData->m_pInviteFinalResponseExtraHeaders == nullptr)
    {
        m_pstShutdownData->m_uInviteFinalStatusCode = uStatus;
        if (pszReason != nullptr)
        {
            // The text is copied because pszReason belongs to the caller. If the copy fails the
            // pointer stays null and the response is sent without a phrase of its own.
            m_pstShutdownData->m_pstrInviteFinalReasonPhrase = new (std::nothrow) CString(pszReason);
        }
        m_pstShutdownData->m_pInviteFinalResponseExtraHeaders = pOwnedHeaders.release();
    }
    else
    {
        // A response was already chosen (or none can be stored): the first one stands.
        QvAssert(m_pstShutdownData != nullptr && m_pstShutdownData->m_uInviteFinalStatusCode == 0);
    }
    const QvResult res = StartShutdown(eReason);
    if (QV_FAILED(res))
    {
        TraceAlreadyShuttingDown("RejectInitialInvite");
    }
    return res;
}

// ---- The sequence ----

void CUaSspCall::TraceAlreadyShuttingDown(const char* pszOperation)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::%s-Call is already shutting down as the current step is %i.",
             static_cast<void*>(this), pszOperation, static_cast<int>(m_eShutdownStep));
}

// Common gate for the ways to end a call other than Abort. Once a shutdown is under way a further
// request fails and leaves the first reason in place.
QvResult CUaSspCall::StartShutdown(IUaSspCallMgr::ETerminationReason eReason)
{
    if (IsTerminating())
    {
        return resFE_INVALID_STATE;
    }
    // Set before the first step runs, because SendBye chooses its headers by this reason and
    // CallEvTerminated reports it.
    m_eTerminationReason = eReason;
    ExecuteNextShutdownStep();
    return resS_OK;
}

// Tells the sequence that the event eStep waits for has happened. The event may come while the
// step is still on the stack, for example a BYE answered inside Bye(): then it is only noted, and
// the loop goes on when the step returns pending. Otherwise the sequence must be waiting at
// exactly that step; late or repeated events are dropped.
void CUaSspCall::ResumeShutdownStep(EShutdownStep eStep)
{
    if (m_bShutdownStepRunning && m_eShutdownStep == eStep)
    {
        m_bShutdownStepCompletedEarly = true;
        return;
    }
    // eSTEP_NONE is excluded explicitly, since it is also the value of m_eWaitingShutdownStep when
    // nothing is awaited and would otherwise match.
    if (m_eWaitingShutdownStep != eStep || eStep == eSTEP_NONE)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ResumeShutdownStep-not waiting at step %i (%i); ignoring.",
                 static_cast<void*>(this), static_cast<int>(eStep), static_cast<int>(m_eWaitingShutdownStep));
        return;
    }
    // Cleared first, so that a repeat of the event finds no wait and the following steps can
    // record a wait of their own.
    m_eWaitingShutdownStep = eSTEP_NONE;
    ExecuteNextShutdownStep();
}

// Runs steps until one waits or the last is done. Steps are reached by adding one, so the
// enumerators must keep consecutive values in the order of execution, ending with
// eSTEP_REPORT_TERMINATED. A new step needs both its place in the enum and a case below.
void CUaSspCall::ExecuteNextShutdownStep()
{
    while (m_eShutdownStep < eSTEP_REPORT_TERMINATED)
    {
        // Advanced before the step runs, so m_eShutdownStep names the step in progress or awaited,
        // not the next one.
        m_eShutdownStep = static_cast<EShutdownStep>(m_eShutdownStep + 1);
        NotePhase();
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ExecuteNextShutdownStep-Processing %i step.", static_cast<void*>(this),
                 static_cast<int>(m_eShutdownStep));
        m_bShutdownStepRunning = true;
        // Reset for each step, so that an early completion noted for one can't cancel the wait of
        // the next.
        m_bShutdownStepCompletedEarly = false;
        QvResult res = resS_OK;
        switch (m_eShutdownStep)
        {
        case eSTEP_INITIAL: res = InitialShutdownStep(); break;
        case eSTEP_END_MSP_NEGOTIATIONS: res = EndMspNegotiations(); break;
        case eSTEP_PRE_TERMINATE_MSP_SESSION: res = PreTerminateMspSession(); break;
        case eSTEP_REJECT_PENDING_REQUESTS: res = RejectPendingRequests(); break;
        case eSTEP_TERMINATE_OUTGOING_REQUESTS: res = TerminateOutgoingRequests(); break;
        case eSTEP_COMPLETE_TRANSFEROR_TRANSFER: res = CompleteTransferorTransfer(); break;
        case eSTEP_END_TRANSFEREE_NOTIFICATION: res = EndTransfereeNotification(); break;
        case eSTEP_WAIT_FOR_FINAL_INVITE_ACK: res = WaitForFinalInviteAckIfNeeded(); break;
        case eSTEP_SEND_BYE: res = SendBye(); break;
        case eSTEP_TERMINATE_MSP_SESSION: res = TerminateMspSession(); break;
        case eSTEP_RELEASE_SIP_CONTEXT:
            ReleaseContextUnlessNotifying();
            res = resS_OK;
            break;
        case eSTEP_REPORT_TERMINATED: res = CallEvTerminated(); break;
        default:
            QvAssert(false);
            res = resFE_UNEXPECTED;
            break;
        }
        m_bShutdownStepRunning = false;
        // A failed step doesn't stop the shutdown and is not waited for: after a failed CANCEL,
        // for instance, the loop goes straight on, and EvTerminated is still reported.
        if (QV_FAILED(res))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::ExecuteNextShutdownStep-Shutdown step %i failed ; ignoring error.",
                     static_cast<void*>(this), static_cast<int>(m_eShutdownStep));
        }
        else if (IsWaitResult(res) && !m_bShutdownStepCompletedEarly)
        {
            // An Abort during the step turns the wait into a success.
            if ((m_uFlags & eFLAG_ABORTED) == 0)
            {
                QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ExecuteNextShutdownStep-Waiting for an asynchronous event.",
                         static_cast<void*>(this));
                // Remembers which event may continue the sequence. The self-reference taken in the
                // initial step stays, keeping the call alive during the wait.
                m_eWaitingShutdownStep = m_eShutdownStep;
                return;
            }
        }
    }

    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ExecuteNextShutdownStep-Completed Call Shutdown Process.",
             static_cast<void*>(this));
    delete m_pstShutdownData;
    m_pstShutdownData = nullptr;
    if (m_pstDeferredSdpToSend != nullptr)
    {
        delete m_pstDeferredSdpToSend->m_pSessionSdp;
        delete m_pstDeferredSdpToSend;
        m_pstDeferredSdpToSend = nullptr;
    }
    if (m_bContextKeptForNotify && IsTransfereeNotifyPending())
    {
        // The reference goes with the context, once the transferee's last NOTIFY is done.
        return;
    }
    if (m_bContextKeptForNotify)
    {
        // The NOTIFY ended after the context was kept but before the sequence was over.
        // ReleaseContextKeptForNotify refuses to act while a step runs, so the release is made
        // here.
        m_bContextKeptForNotify = false;
        ReleaseInternalSipContext();
    }
    // May free the call.
    m_spShutdownHold.Reset(nullptr);
}

bool CUaSspCall::IsTransfereeNotifyPending() const
{
    return m_pstTransfereeNotifierData != nullptr && m_pstTransfereeNotifierData->m_bNotifyPending;
}

// Drops the SIP context, or postpones that while a transferee NOTIFY still needs it. An aborted
// call doesn't wait for the NOTIFY.
void CUaSspCall::ReleaseContextUnlessNotifying()
{
    if ((m_uFlags & eFLAG_ABORTED) == 0 && IsTransfereeNotifyPending())
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ReleaseContextUnlessNotifying-keeping the context for a NOTIFY.",
                 static_cast<void*>(this));
        // Also tells the end of the sequence to keep the self-reference, so that call and context
        // both last until the NOTIFY is done.
        m_bContextKeptForNotify = true;
        return;
    }
    ReleaseInternalSipContext();
}

// Finishes the release postponed by ReleaseContextUnlessNotifying. Both parts of the test for the
// end are needed: eFLAG_TERMINATED is set at the start of the last step, so during the manager's
// callback the flag is set while the step still runs.
void CUaSspCall::ReleaseContextKeptForNotify()
{
    // Only once the shutdown sequence is over: until then its own end releases both.
    const bool bShutdownOver = (m_uFlags & eFLAG_TERMINATED) != 0 && !m_bShutdownStepRunning;
    if (!m_bContextKeptForNotify || !bShutdownOver || IsTransfereeNotifyPending())
    {
        return;
    }
    m_bContextKeptForNotify = false;
    ReleaseInternalSipContext();
    // May free the call.
    m_spShutdownHold.Reset(nullptr);
}

QvResult CUaSspCall::InitialShutdownStep()
{
    // The call refers to itself from here on, so it survives others letting go of it in the middle
    // of a step. The cycle is broken at the end of the sequence or in ReleaseContextKeptForNotify.
    m_spShutdownHold.Reset(this);
    m_spReplacedCall.Reset(nullptr);
    return resS_OK;
}

// Works out the state after an aborted negotiation without touching the call. The three
// requested-offer states become idle and ask for CancelOffer; a sent offer or an empty INVITE
// becomes idle without it; other states stay as they are. So eOA_REQUESTED_OFFER_SENT_IN_2XX gives
// idle and true, eOA_OFFER_SENT_IN_2XX idle and false.
void CUaSspCall::EndMspNegotiationHelper(EOfferAnswerState eState, EOfferAnswerState& reNext, bool& rbCancelOffer)
{
    reNext = eState;
    rbCancelOffer = false;
    switch (eState)
    {
    case eOA_REQUESTED_OFFER_SENT_IN_INVITE:
    case eOA_REQUESTED_OFFER_SENT_IN_2XX:
    case eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX:
        reNext = eOA_IDLE;
        rbCancelOffer = true;
        break;
    case eOA_OFFER_SENT_IN_INVITE:
    case eOA_OFFER_SENT_IN_2XX:
    case eOA_OFFER_SENT_IN_RELIABLE_1XX:
    case eOA_OFFER_SENT_IN_UPDATE:
    case eOA_EMPTY_INVITE_SENT: reNext = eOA_IDLE; break;
    default: break;
    }
}

QvResult CUaSspCall::EndMspNegotiations()
{
    // Every 2xx is acknowledged: one whose offer is still unanswered gets its ACK before the BYE.
    if ((m_uFlags & eFLAG_ABORTED) == 0)
    {
        AcknowledgeUnansweredOffer();
    }
    bool bCancelSession = false;
    bool bCancelEarly = false;
    EOfferAnswerState eNext = m_eSessionOfferAnswerState;
    EndMspNegotiationHelper(m_eSessionOfferAnswerState, eNext, bCancelSession);
    m_eSessionOfferAnswerState = eNext;
    // eNext can be reused because the helper overwrites both outputs before it looks at the state.
    EndMspNegotiationHelper(m_eEarlySessionOfferAnswerState, eNext, bCancelEarly);
    m_eEarlySessionOfferAnswerState = eNext;
    // The main and the early negotiation share one media session, so it is told once even if both
    // had an offer to cancel.
    if ((bCancelSession || bCancelEarly) && m_spMspSession != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EndMspNegotiations-reporting IMspOfferAnswerSession::CancelOffer()",
                 static_cast<void*>(this));
        m_spMspSession->CancelOffer();
    }
    return resS_OK;
}

QvResult CUaSspCall::PreTerminateMspSession()
{
    if (!m_bTerminateMspSession)
    {
        // After Abort(false) the media session is left alone and pending requests are answered one
        // step sooner. The regular reject step then finds the controls already reset and does
        // nothing.
        return RejectPendingRequests();
    }
    if (m_spMspSession != nullptr)
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::PreTerminateMspSession-reporting IMspOfferAnswerSession::PreTerminateSession()",
                 static_cast<void*>(this));
        m_spMspSession->PreTerminateSession();
    }
    return resS_OK;
}

// Answers what the peer still waits for: PRACK with 200, UPDATE with 487, INVITE with the stored
// answer or 487. Each control is dropped after its response, even a failed one, so a second pass
// can't answer twice. One failure doesn't keep the others from being answered; it only shows in
// the result.
QvResult CUaSspCall::RejectPendingRequests()
{
    QvResult res = resS_OK;
    if (m_spPrackServerEventControl != nullptr)
    {
        if (QV_FAILED(m_spPrackServerEventControl->SendResponse(
                200, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr)))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::RejectPendingRequests-failed to send response for PRACK.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        m_spPrackServerEventControl.Reset(nullptr);
    }
    if (m_spUpdateServerEventControl != nullptr)
    {
        if (QV_FAILED(m_spUpdateServerEventControl->SendResponse(
                uREQUEST_TERMINATED, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr)))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::RejectPendingRequests-failed to send response for UPDATE.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        m_spUpdateServerEventControl.Reset(nullptr);
    }
    if (m_spInviteServerEventControl != nullptr)
    {
        CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
        unsigned int uStatus = uREQUEST_TERMINATED;
        const char* pszReason = nullptr;
        if (m_pstShutdownData != nullptr)
        {
            // Zero means that no status was chosen. After RejectCall(486, "Busy", 0) the INVITE
            // gets 486 with "Busy"; after a plain TerminateCall it gets 487 and a null phrase.
            if (m_pstShutdownData->m_uInviteFinalStatusCode != 0)
            {
                uStatus = m_pstShutdownData->m_uInviteFinalStatusCode;
            }
            if (m_pstShutdownData->m_pstrInviteFinalReasonPhrase != nullptr &&
                m_pstShutdownData->m_pstrInviteFinalReasonPhrase->GetSize() != 0)
            {
                pszReason = m_pstShutdownData->m_pstrInviteFinalReasonPhrase->CStr();
            }
            if (m_pstShutdownData->m_pInviteFinalResponseExtraHeaders != nullptr)
            {
                // The stored headers are joined to the capability headers, or deleted if that list
                // couldn't be allocated. The pointer is cleared either way, as the shutdown data
                // no longer owns them.
                if (pHeaders != nullptr)
                {
                    pHeaders->Append(m_pstShutdownData->m_pInviteFinalResponseExtraHeaders);
                }
                else
                {
                    delete m_pstShutdownData->m_pInviteFinalResponseExtraHeaders;
                }
                m_pstShutdownData->m_pInviteFinalResponseExtraHeaders = nullptr;
            }
        }
        if (QV_FAILED(m_spInviteServerEventControl->SendResponse(uStatus, pszReason, pHeaders, nullptr)))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::RejectPendingRequests-failed to send response for INVITE.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        if (m_pstShutdownData != nullptr)
        {
            // Freed only after SendResponse, because pszReason points into this string.
            delete m_pstShutdownData->m_pstrInviteFinalReasonPhrase;
            m_pstShutdownData->m_pstrInviteFinalReasonPhrase = nullptr;
        }
        m_spInviteServerEventControl.Reset(nullptr);
        NotePhase();
    }
    return res;
}

// Cancels our own pending INVITE and waits for its outcome, since a CANCEL only asks the peer to
// stop and the INVITE still gets a final response of its own. An abort neither cancels nor waits.
QvResult CUaSspCall::TerminateOutgoingRequests()
{
    if ((m_uFlags & eFLAG_ABORTED) != 0)
    {
        return resS_OK;
    }
    if (m_spInviteClientTransaction != nullptr)
    {
        const QvResult res = m_spInviteClientTransaction->CancelRequest(nullptr, nullptr);
        // Dropped whether or not the CANCEL went out; the local result decides between waiting and
        // moving on.
        m_spInviteClientTransaction.Reset(nullptr);
        if (QV_FAILED(res))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::TerminateOutgoingRequests-failed to send CANCEL.",
                     static_cast<void*>(this));
            return resFE_FAIL;
        }
        return resSW_ASYNC_PENDING;
    }
    // There is no transaction left to cancel, but an INVITE still marked as pending has to finish
    // before the later steps run.
    return (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 ? resSW_ASYNC_PENDING : resS_OK;
}

// SIP doesn't let the side that answered send a BYE before the ACK to its 2xx has arrived, so this
// wait comes before SendBye. A BYE from the peer ends it too, through EvTerminated.
QvResult CUaSspCall::WaitForFinalInviteAckIfNeeded()
{
    if ((m_uFlags & eFLAG_ACK_AWAITED) != 0 && (m_uFlags & eFLAG_ABORTED) == 0)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::WaitForFinalInviteAckIfNeeded-waiting for final ACK to INVITE...",
                 static_cast<void*>(this));
        return resSW_ASYNC_PENDING;
    }
    return resS_OK;
}

// Says BYE only for an established call that wasn't aborted. A BYE from the peer clears
// eFLAG_ESTABLISHED, so it isn't answered with one of ours. The session service comes from the SIP
// context, which is why the context is released in a later step.
QvResult CUaSspCall::SendBye()
{
    if ((m_uFlags & eFLAG_ABORTED) != 0 || (m_uFlags & eFLAG_ESTABLISHED) == 0)
    {
        return resS_OK;
    }
    // Cleared before sending, so the call no longer counts as established if the answer arrives
    // while Bye() is still running.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_ESTABLISHED);
    NotePhase();
    const CSharedPtr<ISipSessionSvc> spSession = QueryShared<ISipSessionSvc>(m_spContext.Get(), IID_ISipSessionSvc);
    QvAssert(spSession.Get() != nullptr);
    if (!spSession)
    {
        return resFE_FAIL;
    }
    CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
    if (m_eTerminationReason == IUaSspCallMgr::eREASON_NEGOTIATION_FAILURE)
    {
        // The peer learns why the call it answered ends at once: its media and ours have no codec
        // in common. The program's own media failures are not the peer's to hear about.
        std::unique_ptr<CSipHeader> spReason(new (std::nothrow) CSipHeader(eHDR_REASON));
        if (spReason != nullptr)
        {
            spReason->GetTokenForm().m_tok1 = "SIP";
            // The quotes are part of the text value, giving SIP;cause=488;text="Incompatible
            // media". If either parameter can't be set the header is discarded and the BYE goes
            // without it.
            if (QV_SUCCEEDED(spReason->SetParam("cause", CString("488"))) &&
                QV_SUCCEEDED(spReason->SetParam("text", CString("\"Incompatible media\""))))
            {
                AddHeader(pHeaders, spReason.release());
            }
        }
    }
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = spSession->Bye(reinterpret_cast<void*>(static_cast<uintptr_t>(eCLIENT_INFO_BYE)), pHeaders,
                                        nullptr, pTransaction);
    // The call keeps no hold on the BYE's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SendBye-failed to send BYE.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    // EvTerminationSuccess or EvTerminationFailure ends this wait; a provisional response does
    // not.
    return resSW_ASYNC_PENDING;
}

// Ends the media session after the BYE exchange. When Abort asked to keep the session, its pointer
// and the offer/answer states stay untouched and the SIP context is given up here.
QvResult CUaSspCall::TerminateMspSession()
{
    if (!m_bTerminateMspSession)
    {
        ReleaseContextUnlessNotifying();
        return resS_OK;
    }
    if (m_spMspSession != nullptr)
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::TerminateMspSession-reporting IMspOfferAnswerSession::TerminateSession()",
                 static_cast<void*>(this));
        m_spMspSession->TerminateSession();
        m_spMspSession.Reset(nullptr);
        m_eSessionOfferAnswerState = eOA_IDLE;
        m_eEarlySessionOfferAnswerState = eOA_IDLE;
    }
    return resS_OK;
}

QvResult CUaSspCall::CallEvTerminated()
{
    // Set before the manager is called, so an Abort made from inside EvTerminated returns at once.
    m_uFlags |= eFLAG_TERMINATED;
    NotePhase();
    // The manager is forgotten before its last report: nothing reaches it afterwards.
    IUaSspCallMgr* pMgr = m_pMgr;
    m_pMgr = nullptr;
    // The shutdown's own reference outlasts this one.
    const CSharedPtr<IUaSspCall> spSelf = std::move(m_spSelfForOptions);
    // With no manager set, the sequence ends without a report.
    if (pMgr != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::CallEvTerminated-reporting IUaSspCallMgr::EvTerminated(%p, %i).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspCall*>(this)),
                 static_cast<int>(m_eTerminationReason));
        pMgr->EvTerminated(this, m_eTerminationReason);
    }
    return resS_OK;
}

// ---- Events that end the call ----

void CUaSspCall::EvTerminated(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket& rBye)
{
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::EvTerminated(%p)", static_cast<void*>(this), static_cast<void*>(pCtrl));
    if (pCtrl == nullptr)
    {
        return;
    }
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::EvTerminated-BYE has been rejected by base class.",
                 static_cast<void*>(this));
        return;
    }
    if (QV_FAILED(VerifyServerRequest(rBye, pCtrl)))
    {
        return;
    }
    // Makes the coming shutdown skip SendBye, as the peer has already ended the session.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_ESTABLISHED);
    NotePhase();
    if (QV_FAILED(
            pCtrl->SendResponse(200, nullptr, NewCapabilityHeaders(m_capabilities, uBYE_RESPONSE_HEADERS), nullptr)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::EvTerminated-failed to send response; ignoring error.",
                 static_cast<void*>(this));
    }
    // Must be cleared before StartShutdown, which may run straight into
    // WaitForFinalInviteAckIfNeeded and would otherwise wait for an ACK there.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_ACK_AWAITED);
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_REMOTE_TERMINATED)))
    {
        TraceAlreadyShuttingDown("EvTerminated");
        // A BYE while the shutdown waits for our 2xx's ACK: none will come now.
        ResumeShutdownStep(eSTEP_WAIT_FOR_FINAL_INVITE_ACK);
    }
}

// A provisional answer to the BYE changes nothing; the sequence goes on waiting for the final one.
void CUaSspCall::EvTerminationProgress(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    if (pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
}

void CUaSspCall::EvTerminationSuccess(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    if (pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
    // True both while the step runs and while it is awaited; ResumeShutdownStep tells the two
    // apart. At another step the event starts a shutdown with the reason already stored, or is
    // traced if one is under way.
    if (m_eShutdownStep == eSTEP_SEND_BYE)
    {
        ResumeShutdownStep(eSTEP_SEND_BYE);
    }
    else if (QV_FAILED(StartShutdown(m_eTerminationReason)))
    {
        TraceAlreadyShuttingDown("EvTerminationSuccess");
    }
}

// A refused BYE ends the call just like an accepted one, so the shutdown can't stay stuck on the
// peer's answer.
void CUaSspCall::EvTerminationFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    EvTerminationSuccess(pSvc, pCtrl, rResponse);
}

void CUaSspCall::EvTerminalFailure()
{
    QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::EvTerminalFailure-error on MSP; terminating call.",
             static_cast<void*>(this));
    // Unlike eREASON_NEGOTIATION_FAILURE, this reason adds no Reason header to the BYE, so the
    // peer isn't told of the media error.
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_MEDIA_FAILURE)))
    {
        TraceAlreadyShuttingDown("EvTerminalFailure");
    }
}

void CUaSspCall::EvMediaIncompatible()
{
    QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::EvMediaIncompatible-no media in common with the peer; terminating call.",
             static_cast<void*>(this));
    // This reason is what makes SendBye add the 488 cause when the call was already established.
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_NEGOTIATION_FAILURE, "EvMediaIncompatible");
}

// Ends the call as an internal error; if a shutdown is already running, its own reason stays and
// the event is only traced.
void CUaSspCall::OnInitialServerTransactionError()
{
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_INTERNAL_ERROR)))
    {
        TraceAlreadyShuttingDown("OnInitialServerTransactionError");
    }
}
