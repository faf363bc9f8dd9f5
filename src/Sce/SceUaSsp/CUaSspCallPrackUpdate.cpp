// The call's reliable provisional responses (RFC 3262) and UPDATE (RFC 3311): reliable responses
// to its INVITE and its PRACKs, the PRACKs it receives, and UPDATEs in both directions.
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipPacket.h"

using namespace UaSspCall;

namespace
{
// Lets ApplyReliableResponse put the same question to the session state and the early-session
// state.
bool IsOffer(CUaSspCall::EOfferAnswerState e, CUaSspCall::EOfferAnswerState eOfferState)
{
    return e == eOfferState;
}
}  // namespace

// ---- Reliable provisional responses to our INVITE ----

void CUaSspCall::EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                            const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReliableResponseReceived(%p, %p, %p)", this, pSvc, pCtrl,
             &rResponse);
    // Done before any branch, so that none of the early returns below can skip it.
    pCtrl->ClearClientEvents();
    const unsigned int uCode = StatusOf(rResponse);
    // Read once, so the same answer governs the payload, the early-session handling and the
    // progress report, even if a callback changes the flags meanwhile.
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    const bool bTerminating = IsTerminating();
    bool bTerminate = false;
    bool bApplied = false;
    bool bOffer = false;
    IUaSspCallMgr::ETerminationReason eReason = IUaSspCallMgr::eREASON_PROTOCOL_ERROR;
    // A terminating call skips the payload but still goes on to the PRACK below, because the peer
    // repeats a reliable response until it is acknowledged (RFC 3262).
    if (bTerminating)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReliableResponseReceived-call is terminating; ignoring payload.", this);
    }
    else
    {
        QvAssert(m_spMspSession != nullptr);
        CSipHeader* pUnsupported = nullptr;
        if (QV_FAILED(SetPeerSipCapabilities(rResponse, pUnsupported)))
        {
            // A response cannot itself be answered with an Unsupported header, so the header is
            // freed and the call ends instead.
            delete pUnsupported;
            QvTrace2(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::EvReliableResponseReceived-some Require cannot be fulfilled or parsed; terminating "
                "call.",
                this);
            // Only noted here: the shutdown waits until the PRACK has gone out.
            bTerminate = true;
            eReason = IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION;
        }
        else
        {
            // Only the first 180 is reported. A 183 does not pass the test, and a second 180 finds
            // the flag set. The flag is set before the callback, so a nested event cannot report
            // it twice.
            if (uCode == 180 && (m_uFlags & eFLAG_REMOTE_USER_NOTIFIED) == 0 && m_spMspSession != nullptr)
            {
                m_uFlags |= eFLAG_REMOTE_USER_NOTIFIED;
                QvTrace4(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::EvReliableResponseReceived-reporting IMspOfferAnswerSession::RemoteUserNotified()",
                    this);
                m_spMspSession->RemoteUserNotified();
            }
            // A false result always comes with bOffer false, so a response that could not be
            // applied still takes the PRACK branch below before the call ends.
            bApplied = ApplyReliableResponse(rResponse, bEstablished, bOffer);
            bTerminate = !bApplied;
        }
    }
    // An offer in a reliable response is answered in the PRACK (RFC 3262), so in that case no
    // PRACK is sent here; it has to wait for the proxy's answer. Without an offer there is nothing
    // to wait for.
    if (!bOffer)
    {
        ISipClientTransaction* pClientTransaction = nullptr;
        // With a null pSvc nothing else assigns res, so this starting value is what the failure
        // check below judges.
        QvResult res = static_cast<QvResult>(0x80000001u);
        if (pSvc != nullptr)
        {
            res = pSvc->Prack(nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr,
                              pClientTransaction);
        }
        // The call keeps no hold on the PRACK's transaction: its reference drops here.
        AdoptShared(pClientTransaction);
        // A failed PRACK takes precedence over an earlier finding: the reason becomes
        // eREASON_INTERNAL_ERROR even when bTerminate was set for a protocol error or an
        // unsupported extension.
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvReliableResponseReceived-failed to send PRACK; terminating call.", this);
            QvAssert(pClientTransaction == nullptr);
            StartShutdownOrTrace(IUaSspCallMgr::eREASON_INTERNAL_ERROR, "EvReliableResponseReceived");
            return;
        }
        // Comes after the PRACK, so the peer's response is acknowledged before the call is torn
        // down.
        if (bTerminate)
        {
            StartShutdownOrTrace(eReason, "EvReliableResponseReceived");
            return;
        }
        if (bTerminating)
        {
            return;
        }
    }
    // Progress is reported only for a response whose payload was applied, and only until the call
    // is established. This also holds when the response carried an offer and its PRACK is still to
    // come.
    if (bApplied && !bEstablished)
    {
        ReportInviteProgress(rResponse);
    }
}

// Runs the payload through the offer/answer states, the session first and then, until the call is
// established, the early session, and hands the result to the proxy. False means that the call
// must end. The session state is stored before the early session is checked, so a failure in the
// second step leaves the first one advanced; the caller then shuts the call down.
bool CUaSspCall::ApplyReliableResponse(const CSipPacket& rResponse, bool bEstablished, bool& rbOffer)
{
    rbOffer = false;
    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    // A response without a body leaves both pointers null and still goes through the state checks.
    // Once the call is established, null is passed in place of &pEarly, so no early session is
    // looked for.
    if (HasBody(rResponse) && QV_FAILED(GetPacketPayload(rResponse, pSession, bEstablished ? nullptr : &pEarly)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReliableResponseReceived-payload could not be processed; terminating call.", this);
        return false;
    }
    EOfferAnswerState eNext = m_eSessionOfferAnswerState;
    IMspOfferAnswerSession::ESdpType eSessionType = IMspOfferAnswerSession::ESdpType(0);
    // Stays at this value when the early-session step is skipped, so HandleSdp still receives a
    // defined type.
    IMspOfferAnswerSession::ESdpType eEarlyType = IMspOfferAnswerSession::ESdpType(0);
    bool bOfferReceived = false;
    // Also called with a null payload, so that a missing SDP is judged against the current state
    // too.
    if (QV_FAILED(GetNextStateForInviteReliableResponse(pSession, m_eSessionOfferAnswerState,
                                                        eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, eNext, eSessionType,
                                                        bOfferReceived)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReliableResponseReceived-session payload (%p) is not correct for state (%i); "
                 "terminating call.",
                 this, pSession, m_eSessionOfferAnswerState);
        return false;
    }
    m_eSessionOfferAnswerState = eNext;
    if (!bEstablished)
    {
        // In eOA_EMPTY_INVITE_SENT a null pEarly means that no early session was offered, and the
        // state becomes eOA_DISABLED. In that state with a payload, or in any other state even
        // without one, the normal check runs.
        if (pEarly != nullptr || m_eEarlySessionOfferAnswerState != eOA_EMPTY_INVITE_SENT)
        {
            eNext = m_eEarlySessionOfferAnswerState;
            bool bEarlyOffer = false;
            if (QV_FAILED(GetNextStateForInviteReliableResponse(pEarly, m_eEarlySessionOfferAnswerState,
                                                                eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, eNext, eEarlyType,
                                                                bEarlyOffer)))
            {
                QvTrace2(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::EvReliableResponseReceived-early-session payload (%p) is not correct for state "
                    "(%i); terminating call.",
                    this, pEarly, m_eEarlySessionOfferAnswerState);
                return false;
            }
            m_eEarlySessionOfferAnswerState = eNext;
        }
        else
        {
            // The peer did not offer an early session.
            m_eEarlySessionOfferAnswerState = eOA_DISABLED;
        }
    }
    else
    {
        QvAssert(pEarly == nullptr);
    }
    // Without SDP there is nothing to report, and rbOffer stays false, so the caller sends the
    // PRACK itself.
    if ((pSession != nullptr || pEarly != nullptr) && m_spMspSession != nullptr)
    {
        // One offer, in either the session or the early session, is enough. This is worked out
        // before HandleSdp, in case the proxy answers within that call and moves the states on.
        rbOffer = IsOffer(m_eSessionOfferAnswerState, eOA_OFFER_RECEIVED_IN_RELIABLE_1XX) ||
                  IsOffer(m_eEarlySessionOfferAnswerState, eOA_OFFER_RECEIVED_IN_RELIABLE_1XX);
        QvTrace4(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvReliableResponseReceived-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)",
            this, pSession, pEarly, eSessionType, eEarlyType);
        m_spMspSession->HandleSdp(pSession, pEarly, eSessionType, eEarlyType);
    }
    return true;
}

// A provisional response to the PRACK decides nothing for the call; the outcome arrives through
// EvPrackSuccess or EvPrackFailure.
void CUaSspCall::EvPrackProgress(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                 const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackProgress(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
}

void CUaSspCall::EvPrackSuccess(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackSuccess(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackSuccess-terminating; ignoring response.", this);
        return;
    }
    // The normal case: a success response to a PRACK without an offer needs no body, and the
    // exchange ends here.
    if (!HasBody(rResponse))
    {
        return;
    }
    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    if (QV_FAILED(GetPacketPayload(rResponse, pSession, bEstablished ? nullptr : &pEarly)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvPrackSuccess-payload could not be processed; terminating call.", this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvPrackSuccess");
        return;
    }
    // A body that holds neither a session nor an early session leaves both pointers null and is
    // let through.
    if (pSession != nullptr || pEarly != nullptr)
    {
        // Our PRACK never carries an offer.
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvPrackSuccess-payload (%p, %p) received in 200 to PRACK; terminating call.", this,
                 pSession, pEarly);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvPrackSuccess");
    }
}

void CUaSspCall::EvPrackFailure(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackFailure(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackFailure-terminating; ignoring response.", this);
        return;
    }
    QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvPrackFailure-a PRACK should not be rejected; terminating call",
             this);
    // The status code makes no difference: each final failure of a PRACK ends a call that is not
    // already terminating.
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvPrackFailure");
}

// ---- PRACKs we receive ----

void CUaSspCall::AnswerPrack(ISipServerEventControl* pCtrl)
{
    // Sends the 200 without a body, for PRACKs that need no SDP answer. A send failure is only
    // traced, so callers carry on with their next step, such as the shutdown.
    if (QV_FAILED(
            pCtrl->SendResponse(200, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvResponseAcknowledged-failed to send response.", this);
    }
}

// A PRACK that passes the first check is answered with 200 in every branch except when it carries
// an offer; then it is held for the proxy. Errors in the payload do not change the 200: they end
// the call after it.
void CUaSspCall::EvResponseAcknowledged(ISipReliableProvisionalResponseSvc* pSvc, ISipServerEventControl* pCtrl,
                                        const CSipPacket& rPrack)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvResponseAcknowledged(%p, %p, %p)", this, pSvc, pCtrl, &rPrack);
    // Runs before anything else is examined. After a failure this method sends no response of its
    // own and changes no offer/answer state.
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvResponseAcknowledged-PRACK rejected by base class; ignoring request.", this);
        return;
    }
    // The PRACK is still accepted, so that the peer's transaction finishes while the call closes;
    // its payload is not read.
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvResponseAcknowledged-already terminating; accepting PRACK.",
                 this);
        AnswerPrack(pCtrl);
        return;
    }
    // Only one PRACK can be held at a time. The new one is answered through its own control, the
    // held one stays in the member, and the call ends.
    if (m_spPrackServerEventControl != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvResponseAcknowledged-already a PRACK to answer; terminating call.", this);
        AnswerPrack(pCtrl);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvResponseAcknowledged");
        return;
    }
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    bool bFailed = false;
    if (HasBody(rPrack) && QV_FAILED(GetPacketPayload(rPrack, pSession, bEstablished ? nullptr : &pEarly)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvResponseAcknowledged-payload could not be processed; terminating call.", this);
        // Recorded and not returned at once, so that payload errors and state errors share one
        // exit, which answers the PRACK before the shutdown.
        bFailed = true;
    }
    IMspOfferAnswerSession::ESdpType eSessionType = IMspOfferAnswerSession::ESdpType(0);
    IMspOfferAnswerSession::ESdpType eEarlyType = IMspOfferAnswerSession::ESdpType(0);
    bool bOffer = false;
    if (!bFailed)
    {
        EOfferAnswerState eNext = m_eSessionOfferAnswerState;
        bool bSessionOffer = false;
        // The next state goes into a local and is stored only on success, so a refused payload
        // leaves the session state as it was.
        if (QV_FAILED(GetNextStateForPrack(pSession, m_eSessionOfferAnswerState, eNext, eSessionType, bSessionOffer)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvResponseAcknowledged-session payload (%p) is not correct for state (%i); "
                     "terminating call.",
                     this, pSession, m_eSessionOfferAnswerState);
            bFailed = true;
        }
        else
        {
            m_eSessionOfferAnswerState = eNext;
            bOffer = bSessionOffer;
        }
        // The early session is checked only if the session payload was accepted and the call is
        // not yet established.
        if (!bFailed && !bEstablished)
        {
            bool bEarlyOffer = false;
            eNext = m_eEarlySessionOfferAnswerState;
            if (QV_FAILED(
                    GetNextStateForPrack(pEarly, m_eEarlySessionOfferAnswerState, eNext, eEarlyType, bEarlyOffer)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvResponseAcknowledged-early-session payload (%p) is not correct for state "
                         "(%i); terminating call.",
                         this, pEarly, m_eEarlySessionOfferAnswerState);
                bFailed = true;
            }
            else
            {
                m_eEarlySessionOfferAnswerState = eNext;
                // An offer in either payload is enough to hold the PRACK: session false and early
                // true gives true.
                bOffer = bOffer || bEarlyOffer;
            }
        }
        else if (bEstablished)
        {
            QvAssert(pEarly == nullptr);
        }
    }
    if (bFailed)
    {
        AnswerPrack(pCtrl);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvResponseAcknowledged");
        return;
    }
    // Must come before HandleSdp: a proxy that answers within that call has to find the control
    // already held.
    if (bOffer)
    {
        // The 200 goes out with the proxy's answer.
        m_spPrackServerEventControl.Reset(pCtrl);
    }
    if ((pSession != nullptr || pEarly != nullptr) && m_spMspSession != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvResponseAcknowledged-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)",
                 this, pSession, pEarly, eSessionType, eEarlyType);
        m_spMspSession->HandleSdp(pSession, pEarly, eSessionType, eEarlyType);
    }
    // Tests bOffer and not the member, so a PRACK that was held for an offer is not answered a
    // second time here, even if the proxy has already answered it.
    if (!bOffer)
    {
        AnswerPrack(pCtrl);
    }
}

// An invalid PRACK brings only opaque data and no event control, so the data is disposed of and
// the call's state is left alone.
void CUaSspCall::EvInvalidPrack(ISipReliableProvisionalResponseSvc* pSvc, void* opq, const CSipPacket& rPrack,
                                int nResult)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvalidPrack(%p, %p, %p, %x)", this, pSvc, opq, &rPrack, nResult);
    DeleteServerEventData(opq);
}

void CUaSspCall::EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc* pSvc, void* opq)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReliableProvisionalResponseTimeout(%p, %p)", this, pSvc, opq);
    if (IsTerminating())
    {
        TraceAlreadyShuttingDown("EvReliableProvisionalResponseTimeout");
        return;
    }
    // RFC 3262 has the server reject the INVITE with a 5xx when its reliable response is never
    // acknowledged, hence the 500. No reason text or extra headers go with it.
    RejectInitialInvite(500, nullptr, nullptr, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
}

// ---- UPDATEs we receive ----

void CUaSspCall::RespondToUpdate(ISipServerEventControl* pCtrl, unsigned int uStatus, const char* pszReason,
                                 CHeaderList* pExtraHeaders)
{
    // Held until answered: the call's own hold may be the last one.
    const CSharedPtr<ISipServerEventControl> spCtrl(pCtrl);
    // The hold is dropped only if it belongs to this UPDATE. When a second UPDATE is refused
    // because one is pending, pCtrl differs, and the first one stays held.
    if (pCtrl == m_spUpdateServerEventControl.Get())
    {
        m_spUpdateServerEventControl.Reset(nullptr);
    }
    // Every answer to an UPDATE carries the capability headers, rejections included. pExtraHeaders
    // may be null, as it is for the plain 200, 487 and 500 answers.
    CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
    AddHeaders(pHeaders, pExtraHeaders);
    if (QV_FAILED(pCtrl->SendResponse(uStatus, pszReason, pHeaders, nullptr)))
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-failed to send response.", this);
    }
}

// The next states are worked out in locals and stored only after the last check, so a rejected
// UPDATE leaves the offer/answer states unchanged. An accepted one without an offer gets its 200
// here; one with an offer stays held for the proxy's answer, and a glaring one is put aside.
void CUaSspCall::EvUpdated(ISipUpdateSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rUpdate)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated(%p, %p, %p)", this, pSvc, pCtrl, &rUpdate);
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-UPDATE has been rejected by base class; ignoring UPDATE.",
                 this);
        return;
    }
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-terminating; rejecting UPDATE.", this);
        // 487 is SIP's Request Terminated. This UPDATE is not yet held, so RespondToUpdate leaves
        // the member alone.
        RespondToUpdate(pCtrl, 487, nullptr, nullptr);
        return;
    }
    // RFC 3311 calls for a 500 while an earlier UPDATE is still unanswered.
    if (m_spUpdateServerEventControl != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-already an UPDATE to answer; rejecting UPDATE.", this);
        RespondToUpdate(pCtrl, 500, nullptr, nullptr);
        return;
    }
    // Comes before the UPDATE is held, so that a failure leaves the member empty for the next one.
    // Nothing is sent from this branch.
    if (QV_FAILED(VerifyServerRequest(rUpdate, pCtrl)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-unsupported or not parsable Require.",
                 this);
        return;
    }
    // From here on, rejections must go through RespondToUpdate, which also drops this hold;
    // otherwise each later UPDATE would be refused as a second one.
    m_spUpdateServerEventControl.Reset(pCtrl);
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;

    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    if (HasBody(rUpdate) && QV_FAILED(GetPacketPayload(rUpdate, pSession, bEstablished ? nullptr : &pEarly)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-payload could not be processed; rejecting UPDATE.", this);
        // The 415 names identity as the accepted encoding, which tells the peer to send its body
        // without compression.
        CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
        AddHeader(pHeaders, NewTextHeader(eHDR_ACCEPT_ENCODING, "identity"));
        RespondToUpdate(pCtrl, 415, nullptr, pHeaders);
        return;
    }
    EOfferAnswerState eNextSession = m_eSessionOfferAnswerState;
    EOfferAnswerState eNextEarly = m_eEarlySessionOfferAnswerState;
    bool bSessionGlare = false;
    bool bEarlyGlare = false;
    bool bAnswerWillFollow = false;
    IMspOfferAnswerSession::ESdpType eSessionType = IMspOfferAnswerSession::ESdpType(0);
    IMspOfferAnswerSession::ESdpType eEarlyType = IMspOfferAnswerSession::ESdpType(0);
    unsigned int uStatus = 0;
    CHeaderList* pErrorHeaders = nullptr;
    // Also called for an UPDATE without SDP, with pSession null, so that a plain refresh is
    // checked against the state too.
    if (QV_FAILED(GetNextStateForUpdate(pSession, m_eSessionOfferAnswerState, eNextSession, bSessionGlare, eSessionType,
                                        uStatus, pErrorHeaders, bAnswerWillFollow)))
    {
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-session payload (%p) is not correct for state (%i); rejecting "
            "UPDATE.",
            this, pSession, m_eSessionOfferAnswerState);
        // Uses the status that the state check chose and falls back to 500 if it left zero: 488 is
        // sent as 488, and 0 becomes 500.
        RespondToUpdate(pCtrl, uStatus != 0 ? uStatus : 500, nullptr, pErrorHeaders);
        return;
    }
    if (!bEstablished)
    {
        // The session's next state is still only in a local at this point, so refusing the early
        // session does not leave the session half advanced.
        if (QV_FAILED(GetNextStateForUpdate(pEarly, m_eEarlySessionOfferAnswerState, eNextEarly, bEarlyGlare,
                                            eEarlyType, uStatus, pErrorHeaders, bAnswerWillFollow)))
        {
            QvTrace2(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-early-session payload (%p) is not correct for state (%i); "
                "rejecting UPDATE.",
                this, pEarly, m_eEarlySessionOfferAnswerState);
            RespondToUpdate(pCtrl, uStatus != 0 ? uStatus : 500, nullptr, pErrorHeaders);
            return;
        }
        // Only the session payload has a path for glare below, so glare on the early session is
        // not expected.
        QvAssert(bEarlyGlare == false);
    }
    else
    {
        QvAssert(pEarly == nullptr);
    }
    CSipHeader* pUnsupported = nullptr;
    if (QV_FAILED(SetPeerSipCapabilities(rUpdate, pUnsupported)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-unsupported or not parsable Require; rejecting UPDATE.",
                 this);
        CHeaderList* pHeaders = nullptr;
        // Two kinds of failure are told apart by the header: with one, the peer gets 420 (Bad
        // Extension) listing what is not supported; with none, the Require header could not be
        // read, and the answer is 400 with its own reason text.
        if (pUnsupported != nullptr)
        {
            pHeaders = new (std::nothrow) CHeaderList();
            AddHeader(pHeaders, pUnsupported);
        }
        RespondToUpdate(pCtrl, pUnsupported != nullptr ? 420 : 400,
                        pUnsupported != nullptr ? nullptr : "Require Header Not Parsable", pHeaders);
        return;
    }
    // A glaring session offer is not given to the proxy now. Its next state, payload and type go
    // to HoldGlaringOffer, and the method returns without storing the states or sending a
    // response.
    if (bSessionGlare && pSession != nullptr)
    {
        // There is room for one buffered offer, so a further glaring one is refused and the first
        // is kept.
        if (m_pstInternalGlaringData != nullptr)
        {
            QvTrace2(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-UPDATE received while we were already buffering incoming "
                "payload; rejecting UPDATE.",
                this);
            RespondToUpdate(pCtrl, 500, nullptr, nullptr);
            return;
        }
        HoldGlaringOffer(eNextSession, pSession, eSessionType, rUpdate);
        return;
    }
    m_eSessionOfferAnswerState = eNextSession;
    // An UPDATE accepted from the peer calls off the refresh retry that a 491 requested in
    // EvFailure.
    m_bRetrySessionRefresh = false;
    m_eEarlySessionOfferAnswerState = eNextEarly;
    // Taken from the locals and not from the members, so callbacks out of HandleSdp cannot alter
    // the result.
    const bool bOffer = eNextSession == eOA_OFFER_RECEIVED_IN_UPDATE || eNextEarly == eOA_OFFER_RECEIVED_IN_UPDATE;
    if ((pSession != nullptr || pEarly != nullptr) && m_spMspSession != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvUpdated-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)",
                 this, pSession, pEarly, eSessionType, eEarlyType);
        m_spMspSession->HandleSdp(pSession, pEarly, eSessionType, eEarlyType);
    }
    // The control is compared because the UPDATE may already have been answered during HandleSdp;
    // RespondToUpdate would then have cleared the member, and a second response must not follow.
    if (!bOffer && m_spUpdateServerEventControl.Get() == pCtrl)
    {
        // A refresh without SDP: answered at once.
        RespondToUpdate(pCtrl, 200, nullptr, nullptr);
    }
}

void CUaSspCall::EvInvalidUpdate(ISipUpdateSvc* pSvc, void* opq, const CSipPacket& rUpdate, int nResult)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvInvalidUpdate(%p, %p, %p, %x)", this, pSvc, opq,
             &rUpdate, nResult);
    // The invalid UPDATE needs no more than the disposal of its opaque data; a valid UPDATE that
    // is being held is not touched.
    DeleteServerEventData(opq);
}

// ---- Responses to our UPDATE ----

void CUaSspCall::EvProgress(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvProgress(%p, %p, %p)", this, pSvc, pCtrl,
             &rResponse);
    // A provisional response to our UPDATE changes no state; EvSuccess or EvFailure brings the
    // outcome.
    pCtrl->ClearClientEvents();
}

// A 2xx can no longer be refused, so each problem found in it ends the call. Both next states are
// stored only after both checks have passed.
void CUaSspCall::EvSuccess(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess(%p, %p, %p)", this, pSvc, pCtrl,
             &rResponse);
    pCtrl->ClearClientEvents();
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-terminating; ignoring response.",
                 this);
        return;
    }
    CSipHeader* pUnsupported = nullptr;
    if (QV_FAILED(SetPeerSipCapabilities(rResponse, pUnsupported)))
    {
        // There is no response to put the header into, so it is freed before the shutdown starts.
        delete pUnsupported;
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-some Require cannot be fulfilled or parsed; terminating call.",
            this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION, "ISipUpdateMgr::EvSuccess");
        return;
    }
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    if (HasBody(rResponse) && QV_FAILED(GetPacketPayload(rResponse, pSession, bEstablished ? nullptr : &pEarly)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-payload could not be processed; terminating call.", this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "ISipUpdateMgr::EvSuccess");
        return;
    }
    EOfferAnswerState eNextSession = m_eSessionOfferAnswerState;
    EOfferAnswerState eNextEarly = m_eEarlySessionOfferAnswerState;
    IMspOfferAnswerSession::ESdpType eSessionType = IMspOfferAnswerSession::ESdpType(0);
    IMspOfferAnswerSession::ESdpType eEarlyType = IMspOfferAnswerSession::ESdpType(0);
    // A null payload is checked as well, so a 2xx that lacks an expected answer can be caught by
    // the state.
    if (QV_FAILED(GetNextStateForUpdate2xx(pSession, m_eSessionOfferAnswerState, eNextSession, eSessionType)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-session payload (%p) is not correct for state (%i); "
                 "terminating call.",
                 this, pSession, m_eSessionOfferAnswerState);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "ISipUpdateMgr::EvSuccess");
        return;
    }
    // The early session is not consulted once the call is established; eNextEarly then still holds
    // the current state, and storing it below changes nothing.
    if (!bEstablished &&
        QV_FAILED(GetNextStateForUpdate2xx(pEarly, m_eEarlySessionOfferAnswerState, eNextEarly, eEarlyType)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-early-session payload (%p) is not correct for state (%i); "
                 "terminating call.",
                 this, pEarly, m_eEarlySessionOfferAnswerState);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "ISipUpdateMgr::EvSuccess");
        return;
    }
    m_eSessionOfferAnswerState = eNextSession;
    m_eEarlySessionOfferAnswerState = eNextEarly;
    // A refresh that brought no SDP ends with the states stored and nothing reported to the proxy.
    if ((pSession != nullptr || pEarly != nullptr) && m_spMspSession != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::ISipUpdateMgr::EvSuccess-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)",
                 this, pSession, pEarly, eSessionType, eEarlyType);
        m_spMspSession->HandleSdp(pSession, pEarly, eSessionType, eEarlyType);
    }
}

// 491 (Request Pending) is the one failure that the call survives; any other status ends it.
void CUaSspCall::EvFailure(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvFailure(%p, %p, %p)", this, pSvc, pCtrl,
             &rResponse);
    pCtrl->ClearClientEvents();
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvFailure-terminating; ignoring response.",
                 this);
        return;
    }
    if (StatusOf(rResponse) == 491)
    {
        // Our offer is withdrawn so that later offers are possible; the refresh is retried once
        // the glare service allows it.
        const bool bSessionOffer = m_eSessionOfferAnswerState == eOA_OFFER_SENT_IN_UPDATE;
        // Both tests are made before CancelOffer, so that the resets below follow the states as
        // they were when the 491 came, even if the proxy reacts within that call.
        const bool bEarlyOffer = m_eEarlySessionOfferAnswerState == eOA_OFFER_SENT_IN_UPDATE;
        // One CancelOffer covers both offers. A refresh that carried no offer has nothing to
        // withdraw and goes straight to the retry flag.
        if ((bSessionOffer || bEarlyOffer) && m_spMspSession != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::ISipUpdateMgr::EvFailure-reporting IMspOfferAnswerSession::CancelOffer()", this);
            m_spMspSession->CancelOffer();
        }
        // Only a state that was waiting on our UPDATE goes back to idle. With the session in
        // eOA_OFFER_SENT_IN_UPDATE and the early session in eOA_DISABLED, the session becomes
        // eOA_IDLE and the early session stays disabled.
        if (bSessionOffer)
        {
            m_eSessionOfferAnswerState = eOA_IDLE;
        }
        if (bEarlyOffer)
        {
            m_eEarlySessionOfferAnswerState = eOA_IDLE;
        }
        // Set for every 491, with or without an offer; an UPDATE accepted from the peer in
        // EvUpdated clears it again.
        m_bRetrySessionRefresh = true;
        return;
    }
    QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ISipUpdateMgr::EvFailure-UPDATE failed; terminating call.", this);
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "ISipUpdateMgr::EvFailure");
}
