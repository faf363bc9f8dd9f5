// Operations of the call whose behaviour is not written yet: each answers as a call that cannot
// do it. A definition leaves this file when its behaviour is written in its own source.
#include "Sce/SceUaSsp/CUaSspCall.h"

#include "Framework/Cap/CBlob.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "SipStack/SipParser/CSipMessageBody.h"

// ---- Offer/answer, SDP sending (media session proxy) ----

QvResult CUaSspCall::SetMspSession(IEComUnknown* pMspSession)
{
    // The argument and state checks run before anything is stored, so a refused call leaves the
    // current session untouched. A null pointer and an object without the offer/answer interface
    // both give resFE_INVALID_ARGUMENT.
    if (pMspSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A session is accepted once: this method neither replaces nor clears one that is already
    // held.
    if (m_pMspSession != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The query fills a local and not the member, so a failed query cannot leave m_pMspSession
    // half set.
    IMspOfferAnswerSession* pSession = nullptr;
    if (QV_FAILED(pMspSession->QueryIf(&IID_IMspOfferAnswerSession, reinterpret_cast<void**>(&pSession))))
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMspSession = pSession;
    // The member is set first, so a callback made during this registration already finds the
    // session in place.
    m_pMspSession->SetMspOfferAnswerSessionManager(this);
    return resS_OK;
}

// Takes ownership of both blobs: they are freed here, so the caller must not use either one
// afterwards. Either may be null, since delete ignores null.
QvResult CUaSspCall::EvNewSdpToSend(CBlob* pSession, CBlob* pEarlySession, EMessageTypeForPayload, unsigned int)
{
    // Dropped: a failure here would make the proxy give the call up.
    delete pSession;
    delete pEarlySession;
    return resS_OK;
}

void CUaSspCall::EvNegotiationFailure(ENegotiationFailureReason, unsigned short) {}

// Fails without moving the offer/answer state: reNext gets back the state passed in. The other
// outputs are filled as well, so a caller that reads them after the failure finds defined values.
// The payload is not looked at, so null and non-null give the same answer.
QvResult CUaSspCall::GetNextStateForInvite(const CBlob*, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                           bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                           unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders)
{
    reNext = eState;
    rbInternalGlare = false;
    reSdpType = IMspOfferAnswerSession::ESdpType(0);
    // 500 is SIP's Server Internal Error, which gives the caller a status it can send with its
    // refusal.
    ruErrorStatus = 500;
    rpErrorHeaders = nullptr;
    return resFE_NOT_IMPLEMENTED;
}

// EvUpdated asks this for the session payload first and, before the call is established, for the
// early-session payload. On failure it rejects the UPDATE with ruErrorStatus, so the peer gets
// 500, even for an UPDATE without a body, because the payload is not examined.
QvResult CUaSspCall::GetNextStateForUpdate(const CBlob*, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                           bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                           unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders,
                                           bool& rbAnswerWillFollow)
{
    reNext = eState;
    rbInternalGlare = false;
    reSdpType = IMspOfferAnswerSession::ESdpType(0);
    ruErrorStatus = 500;
    // EvUpdated passes this on to RespondToUpdate as the extra headers, so null means that only
    // the capability headers go out.
    rpErrorHeaders = nullptr;
    rbAnswerWillFollow = false;
    return resFE_NOT_IMPLEMENTED;
}

// A failure here makes the UPDATE version of EvSuccess shut the call down with
// eREASON_PROTOCOL_ERROR, whatever the payload was. The caller stores reNext only on success, so
// its state does not move.
QvResult CUaSspCall::GetNextStateForUpdate2xx(const CBlob*, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                              IMspOfferAnswerSession::ESdpType& reSdpType)
{
    reNext = eState;
    reSdpType = IMspOfferAnswerSession::ESdpType(0);
    return resFE_NOT_IMPLEMENTED;
}

// On this failure EvResponseAcknowledged answers the PRACK with 200 and then starts the shutdown.
QvResult CUaSspCall::GetNextStateForPrack(const CBlob*, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                          IMspOfferAnswerSession::ESdpType& reSdpType, bool& rbOfferReceived)
{
    reNext = eState;
    reSdpType = IMspOfferAnswerSession::ESdpType(0);
    // Reporting no offer matches the failure: there is no answer to wait for before the PRACK is
    // answered.
    rbOfferReceived = false;
    return resFE_NOT_IMPLEMENTED;
}

// The unnamed state is the one that the caller wants entered when the payload is an offer. On this
// failure ApplyReliableResponse returns false, and EvReliableResponseReceived then sends the PRACK
// and ends the call.
QvResult CUaSspCall::GetNextStateForInviteReliableResponse(const CBlob*, EOfferAnswerState eState,
                                                           EOfferAnswerState, EOfferAnswerState& reNext,
                                                           IMspOfferAnswerSession::ESdpType& reSdpType,
                                                           bool& rbOfferReceived)
{
    reNext = eState;
    reSdpType = IMspOfferAnswerSession::ESdpType(0);
    rbOfferReceived = false;
    return resFE_NOT_IMPLEMENTED;
}

// Passes the state through unchanged beside the error: eOA_IDLE in gives eOA_IDLE out.
QvResult CUaSspCall::GetNextStateForSentEmptyInvite(EOfferAnswerState eState, EOfferAnswerState& reNext)
{
    reNext = eState;
    return resFE_NOT_IMPLEMENTED;
}

// The bool has no influence: both values leave the state as it was and return the same error.
QvResult CUaSspCall::GetNextStateForSentEmptyInviteRelResponse(EOfferAnswerState eState, bool,
                                                               EOfferAnswerState& reNext)
{
    reNext = eState;
    return resFE_NOT_IMPLEMENTED;
}

// There is no result code here, so the two outputs are all the caller learns: the state stays as
// it is, and the initial INVITE is not to be rejected.
void CUaSspCall::EvNegotiationFailureHelper(EOfferAnswerState eState, unsigned int, const CHeaderList*,
                                            EOfferAnswerState& reNext, bool& rbRejectInitialInvite)
{
    reNext = eState;
    rbRejectInitialInvite = false;
}

// Both outputs are cleared before the failure is returned, so no caller is left with a stale
// payload pointer. The PRACK and UPDATE handlers call this only when the packet has a body, so a
// packet without one never meets this error.
QvResult CUaSspCall::GetPacketPayload(const CSipPacket&, const CBlob*& rpSessionSdp, const CBlob** ppEarlySessionSdp)
{
    rpSessionSdp = nullptr;
    // Callers pass null once the call is established, because no early session is looked for then;
    // the check avoids writing through that null.
    if (ppEarlySessionSdp != nullptr)
    {
        *ppEarlySessionSdp = nullptr;
    }
    return resFE_NOT_IMPLEMENTED;
}

// Takes ownership of pBlob and frees it although no body is made, so the caller must not free it
// again and must cope with a null result.
CSipMessageBody* CUaSspCall::CreateMessageBody(const char*, const char*, const char*, CBlob* pBlob)
{
    delete pBlob;
    return nullptr;
}

// Takes ownership of pBody. With an empty target, body A is stored; a second call with body B
// keeps A and frees B. pBody must therefore be a different object from the one already in
// rpTarget.
void CUaSspCall::AddMessageBody(CSipMessageBody* pBody, CSipMessageBody*& rpTarget)
{
    if (rpTarget == nullptr)
    {
        rpTarget = pBody;
        return;
    }
    delete pBody;
}

// Returns the same object and not a copy, so argument and result are one body that must be freed
// only once.
CSipMessageBody* CUaSspCall::ExtractSessionMessageBody(CSipMessageBody* pBody)
{
    return pBody;
}

// Only the status is written; the reason text and the header list stay as the caller set them.
QvResult CUaSspCall::TransformServerEvCtrlIfNeeded(unsigned int& ruStatus, const char*&, CHeaderList*&)
{
    ruStatus = 500;
    return resFE_NOT_IMPLEMENTED;
}

// Takes ownership of pBody and frees it. The body slots passed by reference are not written, so
// the caller must initialise them itself. Unlike the GetNextState methods, reNext becomes eOA_IDLE
// whatever state was passed in.
QvResult CUaSspCall::EvNewSdpToSendHelper(EOfferAnswerState, EInviteResponseClass, CSipMessageBody* pBody,
                                          CSipMessageBody*&, CSipMessageBody*&, CSipMessageBody*&, CSipMessageBody*&,
                                          CSipMessageBody*&, CSipMessageBody*&, CSipMessageBody*&,
                                          EOfferAnswerState& reNext)
{
    delete pBody;
    reNext = eOA_IDLE;
    return resFE_NOT_IMPLEMENTED;
}

// Resets both states and the body, but does not write the header reference, which keeps the value
// the caller gave it.
QvResult CUaSspCall::UnbufferInviteResponse(unsigned int, bool, EOfferAnswerState& reSessionState,
                                            EOfferAnswerState& reEarlySessionState, CSipHeader*&,
                                            CSipMessageBody*& rpBody)
{
    reSessionState = eOA_IDLE;
    reEarlySessionState = eOA_IDLE;
    rpBody = nullptr;
    return resFE_NOT_IMPLEMENTED;
}

// ---- Session signalling ----

void CUaSspCall::EvInvited(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CUaSspCall::EvReInvited(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket&) {}
// This event brings the bare opaque pointer and no event control, so the data kept for the INVITE
// is disposed of here.
void CUaSspCall::EvAcknowledged(ISipSessionSvc*, void* opqInvite, const CSipPacket&)
{
    DeleteServerEventData(opqInvite);
}
void CUaSspCall::EvInviteCancelled(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CUaSspCall::EvReInviteCancelled(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CUaSspCall::EvInvalidInvite(ISipSessionSvc*, void* opqRequest, const CSipPacket&, int)
{
    DeleteServerEventData(opqRequest);
}
void CUaSspCall::EvProgress(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvSuccess(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvFailure(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) {}
// When the success response times out, the INVITE's opaque data is disposed of here, just as
// EvAcknowledged does when the ACK arrives.
void CUaSspCall::EvInviteSuccessResponseTimeout(ISipSessionSvc*, void* opqInvite, const CSipPacket&)
{
    DeleteServerEventData(opqInvite);
}

// ---- PRACK and UPDATE ----

void CUaSspCall::EvReliableResponseReceived(ISipReliableProvisionalResponseSvc*, ISipClientEventControl*,
                                            const CSipPacket&)
{
}
void CUaSspCall::EvResponseAcknowledged(ISipReliableProvisionalResponseSvc*, ISipServerEventControl*,
                                        const CSipPacket&)
{
}
void CUaSspCall::EvInvalidPrack(ISipReliableProvisionalResponseSvc*, void* opq, const CSipPacket&, int)
{
    DeleteServerEventData(opq);
}
void CUaSspCall::EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc*, void*) {}
void CUaSspCall::EvPrackProgress(ISipReliableProvisionalResponseSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvPrackSuccess(ISipReliableProvisionalResponseSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvPrackFailure(ISipReliableProvisionalResponseSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvUpdated(ISipUpdateSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CUaSspCall::EvInvalidUpdate(ISipUpdateSvc*, void* opq, const CSipPacket&, int)
{
    DeleteServerEventData(opq);
}
void CUaSspCall::EvProgress(ISipUpdateSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvSuccess(ISipUpdateSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvFailure(ISipUpdateSvc*, ISipClientEventControl*, const CSipPacket&) {}

// ---- Transfer and Replaces ----

QvResult CUaSspCall::Transfer(const CNameAddr&)
{
    return resFE_NOT_IMPLEMENTED;
}
QvResult CUaSspCall::Transfer(IUaSspCall*)
{
    return resFE_NOT_IMPLEMENTED;
}
QvResult CUaSspCall::DeclineTransfer()
{
    return resFE_NOT_IMPLEMENTED;
}
QvResult CUaSspCall::AcceptTransfer(IUaSspCall*)
{
    return resFE_NOT_IMPLEMENTED;
}
// Answers with a state error and not with resFE_NOT_IMPLEMENTED: AcceptTransfer does not succeed,
// so there is no accepted transfer whose progress could be reported.
QvResult CUaSspCall::ReportTransferProgress(const CSipStatusLine&)
{
    return resFE_INVALID_STATE;
}
QvResult CUaSspCall::SetTransfereeNotifier(IUaSspCall*)
{
    return resFE_NOT_IMPLEMENTED;
}
QvResult CUaSspCall::SendTransferNotify(const CSipStatusLine&, bool, unsigned int)
{
    return resFE_NOT_IMPLEMENTED;
}
void CUaSspCall::TransferorTransferCompleted(IUaSspCallMgr::ETransferReport) {}
void CUaSspCall::TransfereeTransferCompleted(IUaSspCallMgr::ETransferReport) {}
// Reports success because no transfer can have been started through Transfer, which leaves nothing
// to complete; a caller that winds down is not stopped by an error.
QvResult CUaSspCall::CompleteTransferorTransfer()
{
    return resS_OK;
}
// Succeeds for the same reason as CompleteTransferorTransfer: there is no notification running
// that would have to be ended.
QvResult CUaSspCall::EndTransfereeNotification()
{
    return resS_OK;
}
void CUaSspCall::EvReferProgress(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvReferSuccess(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvReferFailure(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvProgressReport(ISipTransferSvc07*, ISipServerEventControl*, ISipReferrerMgr::EState,
                                  const CSipStatusLine&, const CHeaderList*, const CSipPacket&)
{
}
void CUaSspCall::EvFinalReport(ISipTransferSvc07*, ISipServerEventControl*, const CSipStatusLine&, const CHeaderList*,
                               const CSipPacket&)
{
}
void CUaSspCall::EvReportingExpired(ISipTransferSvc07*) {}
void CUaSspCall::EvTransferred(ISipTransferSvc07*, ISipServerEventControl*, const CNameAddr&, const CSipPacket&) {}
void CUaSspCall::EvNotifyProgress(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvNotifySuccess(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvNotifyFailure(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) {}
void CUaSspCall::EvFinalStatusRequired(ISipTransferSvc07*, const CSipPacket*) {}
void CUaSspCall::EvInvalidRequest(ISipTransferSvc07*, void* opq, const CSipPacket&, QvResult)
{
    DeleteServerEventData(opq);
}
// The opaque reference is left as the caller set it, so no data is attached to the request here.
void CUaSspCall::EvReplaces(ISipReplacesSvc*, ISipUserAgentSvc*, bool, const CSipPacket&, void*&,
                            const SSipReplacesFacts&)
{
}
void CUaSspCall::EvInvalidReplaces(ISipReplacesSvc*, void* opq, const CSipPacket&, int)
{
    DeleteServerEventData(opq);
}
