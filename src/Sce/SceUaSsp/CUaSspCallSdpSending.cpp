// Putting the media session proxy's SDP into SIP messages: the message each negotiation's state
// calls for, the 180 and 200 of an incoming call held until the user asks for them, an offer
// deferred until the ACK of our 2xx, and an offer dropped for a remote one that crossed it.
#include <memory>
#include <new>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"

using namespace UaSspCall;

namespace
{
// Marks "there was no payload", as distinct from success and from an error. UnbufferInviteResponse
// returns it when the 200 has to go out empty, and EvNewSdpToSend turns that back into resS_OK.
// From SendInviteResponse it travels unchanged to the caller of EvNewSdpToSend, meaning that
// nothing was stored and nothing was sent.
constexpr QvResult resNOTHING_TO_HOLD = static_cast<QvResult>(0x40000001u);

// A Require header without a body still counts as a held response, because the message must
// announce the extension even when it carries no SDP.
bool IsHeld(const CSipMessageBody* pBody, const CSipHeader* pRequire)
{
    return pBody != nullptr || pRequire != nullptr;
}

// The call's capability headers plus the Require header, which moves into the list.
CHeaderList* NewHeadersWithRequire(const CSceSipCapabilities& rCapabilities, CSipHeader*& rpRequire)
{
    // Clearing the caller's pointer means that just the first message built through here carries
    // the Require header. A second message sent in the same pass finds rpRequire null and goes
    // without it.
    CHeaderList* pHeaders = NewCapabilityHeaders(rCapabilities, uCAPABILITY_HEADERS);
    AddHeader(pHeaders, rpRequire);
    rpRequire = nullptr;
    return pHeaders;
}
}  // namespace

// The bodies of the messages one EvNewSdpToSend may send, in sending order.
struct CUaSspCall::SSdpMessages
{
    // The struct owns its raw pointers, so copying is forbidden: two copies would delete the same
    // bodies. A sender that hands a body on must null the member first. Whatever is still set when
    // EvNewSdpToSend returns, after a failure or because the call is terminating, is freed by the
    // destructor.
    SSdpMessages() = default;
    SSdpMessages(const SSdpMessages&) = delete;
    SSdpMessages& operator=(const SSdpMessages&) = delete;
    ~SSdpMessages()
    {
        delete pPrackResponse;
        delete pUpdateResponse;
        delete pAck;
        delete pPrack;
        delete pUpdate;
        delete pInvite;
        delete pInviteResponse;
        delete pRequire;
    }

    CSipMessageBody* pPrackResponse = nullptr;
    CSipMessageBody* pUpdateResponse = nullptr;
    CSipMessageBody* pAck = nullptr;
    CSipMessageBody* pPrack = nullptr;
    CSipMessageBody* pUpdate = nullptr;
    CSipMessageBody* pInvite = nullptr;
    CSipMessageBody* pInviteResponse = nullptr;
    CSipHeader* pRequire = nullptr;
    // These two flags ask for a message without SDP, which a null body pointer alone could not
    // tell apart from no message at all. At most one is set, depending on whether an incoming
    // INVITE is still waiting for its response.
    bool bEmptyInvite = false;
    bool bEmptyResponse = false;
};

// Works in two stages: first pick the message for each body and the state each negotiation would
// move to, then send. The new states stay in local variables until the sending has succeeded, so
// an error return normally leaves the members as they were. The exceptions are a terminating call
// and the glare path, which write the state themselves.
QvResult CUaSspCall::EvNewSdpToSend(CBlob* pSession, CBlob* pEarlySession, EMessageTypeForPayload eType,
                                    unsigned int uRequiredExtensions)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend(%p, %p, %i, %u)", this, pSession, pEarlySession,
             eType, uRequiredExtensions);
    // Whatever happens, the blobs are consumed.
    std::unique_ptr<CBlob> session(pSession);
    std::unique_ptr<CBlob> early(pEarlySession);

    // Anything other than a 183 or 180, eMSG_NEXT included, is treated as a success-class 200. The
    // class matters just when the body ends up in an INVITE response; an answer to a PRACK sent
    // with eMSG_NEXT carries the success class too, yet leaves in the PRACK's response.
    unsigned int uCode = 200;
    EInviteResponseClass eClass = eRESPONSE_CLASS_SUCCESS;
    QvResult res = resS_OK;
    if (eType == eMSG_183 || eType == eMSG_180)
    {
        uCode = eType == eMSG_183 ? 183 : 180;
        eClass = eRESPONSE_CLASS_PROVISIONAL;
        // A provisional response needs an INVITE that is still unanswered. SendInviteResponse sets
        // eFLAG_NO_MORE_PROVISIONAL after a 180 has gone out, so a 183 or a second 180 requested
        // after that is refused here.
        if (m_spInviteServerEventControl == nullptr || (m_uFlags & eFLAG_NO_MORE_PROVISIONAL) != 0)
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-cannot send %u (%p, %i).", this, uCode,
                     m_spInviteServerEventControl.Get(), (m_uFlags & eFLAG_NO_MORE_PROVISIONAL) != 0);
            res = resFE_INVALID_STATE;
        }
    }
    else if (eType == eMSG_200 && m_spInviteServerEventControl == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-cannot send 200.", this);
        res = resFE_INVALID_STATE;
    }
    if (QV_FAILED(res))
    {
        QvTrace8(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-An error has been found (%x).", this, res);
        return res;
    }

    SSdpMessages stMessages;
    const bool bNoSdp = session == nullptr && early == nullptr;
    // With no SDP at all, the direction follows from the pending server INVITE: if there is one,
    // it gets an empty response, otherwise an empty INVITE goes out to ask the peer for an offer.
    stMessages.bEmptyInvite = bNoSdp && m_spInviteServerEventControl == nullptr;
    stMessages.bEmptyResponse = bNoSdp && m_spInviteServerEventControl != nullptr;
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    if (m_spContext == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-There is no context on which payload can be sent; ignoring payload.",
                 this);
        return resFE_INVALID_STATE;
    }
    // An INVITE without SDP is accepted just for starting a call. Once the call is established, a
    // request without blobs is valid only as the response to a re-INVITE.
    if (stMessages.bEmptyInvite && bEstablished)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-cannot send empty INVITE in a call.", this);
        return resFE_INVALID_STATE;
    }
    // A new offer while our 2xx waits for its ACK goes out once the ACK has come.
    if ((m_uFlags & eFLAG_ACK_AWAITED) != 0 && session != nullptr && m_eSessionOfferAnswerState == eOA_IDLE &&
        eType == eMSG_NEXT)
    {
        // There is room for one deferred session offer. A second offer, or one that comes with an
        // early-session part, is refused rather than replacing or splitting what is already
        // stored.
        if (early != nullptr || m_pstDeferredSdpToSend != nullptr)
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-cannot defer another offer until the ACK.",
                     this);
            return resFE_INVALID_STATE;
        }
        // The blob is released from its unique_ptr after the allocation has succeeded, so on
        // failure it is still freed on return. The message type and extensions are kept with it so
        // that the same request can be made again after the ACK.
        m_pstDeferredSdpToSend = new (std::nothrow) SDeferredSdpToSend();
        if (m_pstDeferredSdpToSend == nullptr)
        {
            return static_cast<QvResult>(0x80000007u);
        }
        m_pstDeferredSdpToSend->m_pSessionSdp = session.release();
        m_pstDeferredSdpToSend->m_eMessageType = eType;
        m_pstDeferredSdpToSend->m_uRequiredExtensions = uRequiredExtensions;
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-offer deferred until the ACK.", this);
        return resS_OK;
    }
    // A remote offer is being held because it crossed the one the proxy was preparing. The blobs
    // given to this call are that losing offer: they are not sent, and the unique_ptrs free them
    // on return.
    if (m_pstInternalGlaringData != nullptr)
    {
        return HandleInternalGlare();
    }

    // Starting from the current states means that a negotiation no message touches keeps its state
    // when the values are written back at the end.
    EOfferAnswerState eNextSession = m_eSessionOfferAnswerState;
    EOfferAnswerState eNextEarly = m_eEarlySessionOfferAnswerState;
    if (uRequiredExtensions != 0)
    {
        stMessages.pRequire = CSceSipCapabilities::GetRequireHeaders(uRequiredExtensions);
    }

    // A held 180 can serve either a 180 or a 200, while what is held for the 200 can serve a 200
    // alone, and only in an established call. For example, with just a 200 body held, an empty
    // eMSG_180 does not unbuffer and goes out empty, whereas an empty eMSG_200 after the call is
    // established picks the body up.
    const bool bUnbuffer = stMessages.bEmptyResponse && m_pstBufferedInviteResponsePayload != nullptr &&
                           (((eClass == eRESPONSE_CLASS_SUCCESS || uCode == 180) &&
                             IsHeld(m_pstBufferedInviteResponsePayload->m_p180Body,
                                    m_pstBufferedInviteResponsePayload->m_p180RequireHeader)) ||
                            (eClass == eRESPONSE_CLASS_SUCCESS && bEstablished &&
                             IsHeld(m_pstBufferedInviteResponsePayload->m_p200Body,
                                    m_pstBufferedInviteResponsePayload->m_p200RequireHeader)));
    if (bUnbuffer)
    {
        res = UnbufferInviteResponse(uCode, bEstablished, eNextSession, eNextEarly, stMessages.pRequire,
                                     stMessages.pInviteResponse);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to unbuffer payload for %u.", this,
                     uCode);
            return res;
        }
        // This drops resNOTHING_TO_HOLD, which is no error here. In that case no body came back,
        // so bEmptyResponse stays true and an empty 200 is still sent.
        res = resS_OK;
        stMessages.bEmptyResponse = stMessages.pInviteResponse == nullptr;
    }
    else
    {
        // Ownership of both blobs passes to ChooseSdpMessages, which hands them to message bodies
        // or deletes them, so they must not be used after this call.
        res = ChooseSdpMessages(session.release(), early.release(), eClass, stMessages, eNextSession, eNextEarly);
    }

    // This check comes before the one for failure on purpose of order: when the call is ending,
    // the next states are stored and the media negotiations are closed even if choosing failed.
    // The chosen bodies are never sent and are freed with stMessages.
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-terminating; ignoring payloads.", this);
        m_eSessionOfferAnswerState = eNextSession;
        m_eEarlySessionOfferAnswerState = eNextEarly;
        QvAssertResult(EndMspNegotiations());
        return res;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    bool bStatesHeld = false;
    res = SendSdpMessages(stMessages, uCode, eClass, eType, eNextSession, eNextEarly, bStatesHeld);
    // When a response was buffered, or its body was kept for the 200, the new state is stored in
    // the buffer instead. The members then change when UnbufferInviteResponse gives that state
    // back and the message is sent.
    if (QV_SUCCEEDED(res) && !bStatesHeld)
    {
        m_eSessionOfferAnswerState = eNextSession;
        m_eEarlySessionOfferAnswerState = eNextEarly;
    }
    QvTrace7(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSendExit(%x)", this, res);
    return res;
}

QvResult CUaSspCall::HandleInternalGlare()
{
    // The remote offer that crossed the proxy's own wins: the proxy's offer is dropped.
    SInternalGlaringData* pHeld = m_pstInternalGlaringData;
    // The member is cleared before calling into the media session. If CancelOffer or HandleSdp led
    // back into EvNewSdpToSend, that nested call would otherwise find the same data and handle it
    // twice.
    m_pstInternalGlaringData = nullptr;
    QvResult res = resS_OK;
    if (m_eSessionOfferAnswerState == eOA_OFFER_REQUESTED_FOR_INVITE && m_spMspSession != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-reporting IMspOfferAnswerSession::CancelOffer()",
                 this);
        m_spMspSession->CancelOffer();
        QvAssert(pHeld->m_pSessionPayload != nullptr);
        // The state must already say that the remote offer was received before HandleSdp is
        // called, since an answer produced during that call is placed according to this state.
        m_eSessionOfferAnswerState = pHeld->m_eNextState;
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this,
                 pHeld->m_pSessionPayload, nullptr, pHeld->m_eSdpType, 0);
        m_spMspSession->HandleSdp(pHeld->m_pSessionPayload, nullptr, pHeld->m_eSdpType,
                                  IMspOfferAnswerSession::ESdpType(0));
    }
    else
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-this object is having internal glaring payload but is not in the "
                 "correct state to handle it (%i).",
                 this, m_eSessionOfferAnswerState);
        res = resFE_INVALID_STATE;
    }
    delete pHeld;
    return res;
}

// Gives each body to EvNewSdpToSendHelper, then works out what the resulting messages mean for a
// negotiation that contributed no SDP to them. An error is remembered but does not stop the work,
// because EvNewSdpToSend stores both next states for a terminating call even when this method
// fails.
QvResult CUaSspCall::ChooseSdpMessages(CBlob* pSession, CBlob* pEarly, EInviteResponseClass eClass,
                                       SSdpMessages& rstMessages, EOfferAnswerState& reNextSession,
                                       EOfferAnswerState& reNextEarly)
{
    QvResult res = resS_OK;
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    if (pSession != nullptr)
    {
        CSipMessageBody* pBody = CreateMessageBody("application", "sdp", "session", pSession);
        // The helper takes pBody in every case and deletes it when it refuses it, so there is
        // nothing to free on this failure path.
        if (QV_FAILED(EvNewSdpToSendHelper(m_eSessionOfferAnswerState, eClass, pBody, rstMessages.pAck,
                                           rstMessages.pInvite, rstMessages.pPrack, rstMessages.pUpdate,
                                           rstMessages.pInviteResponse, rstMessages.pPrackResponse,
                                           rstMessages.pUpdateResponse, reNextSession)))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-wrong state (%i) to send session payload.",
                     this, m_eSessionOfferAnswerState);
            res = resFE_INVALID_STATE;
        }
    }
    if (pEarly != nullptr)
    {
        const EOfferAnswerState eEarly = m_eEarlySessionOfferAnswerState;
        // These three states are the ones in which the helper would put the early-session body
        // into the INVITE response, and an early session cannot be negotiated in a 2xx. Other
        // states pass even with the success class: an answer to an early offer received in a PRACK
        // goes into the PRACK's response, not into the 2xx.
        const bool bEarlyIn2xx = eClass == eRESPONSE_CLASS_SUCCESS && m_spInviteServerEventControl != nullptr &&
                                 (eEarly == eOA_IDLE || eEarly == eOA_OFFER_REQUESTED_FOR_RESPONSE ||
                                  eEarly == eOA_OFFER_RECEIVED_IN_INVITE);
        if (bEstablished || bEarlyIn2xx)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvNewSdpToSend-cannot negotiate early-session in a call (%i) or in a 2xx to "
                     "INVITE (%i, %i).",
                     this, bEstablished, eClass, eEarly);
            // Here pEarly is still a bare blob that no message body has taken over, so it has to
            // be freed by hand.
            delete pEarly;
            res = resFE_INVALID_STATE;
        }
        else
        {
            CSipMessageBody* pBody = CreateMessageBody("application", "sdp", "early-session", pEarly);
            if (QV_FAILED(EvNewSdpToSendHelper(eEarly, eClass, pBody, rstMessages.pAck, rstMessages.pInvite,
                                               rstMessages.pPrack, rstMessages.pUpdate, rstMessages.pInviteResponse,
                                               rstMessages.pPrackResponse, rstMessages.pUpdateResponse, reNextEarly)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-wrong state (%i) to send early-session payload.", this,
                         eEarly);
                res = resFE_INVALID_STATE;
            }
        }
    }
    // From here on, a negotiation without SDP is considered. If session SDP goes into an INVITE
    // and there is no early-session blob, the early negotiation still took part in that INVITE as
    // "nothing offered", and its state has to follow.
    const bool bInviteOut = rstMessages.bEmptyInvite || rstMessages.pInvite != nullptr;
    const bool bResponseOut = rstMessages.bEmptyResponse || rstMessages.pInviteResponse != nullptr;
    // The value 2 is set by MakeInviteServerControlReliable once the server control is reliable.
    // An empty provisional response that is not reliable takes no part in offer/answer, so it
    // leaves the states alone.
    const bool bReliableProvisional = eClass == eRESPONSE_CLASS_PROVISIONAL && m_eInviteResponseReliability == 2;
    if (pEarly == nullptr)
    {
        if (bInviteOut)
        {
            if (QV_FAILED(GetNextStateForSentEmptyInvite(m_eEarlySessionOfferAnswerState, reNextEarly)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-wrong early-session state (%i) to send empty INVITE.", this,
                         m_eEarlySessionOfferAnswerState);
                res = resFE_INVALID_STATE;
            }
        }
        else if (bResponseOut && eClass == eRESPONSE_CLASS_SUCCESS)
        {
            // The early session ends with the 2xx.
            reNextEarly = eOA_DISABLED;
        }
        else if (bResponseOut && bReliableProvisional)
        {
            if (m_eEarlySessionOfferAnswerState == eOA_OFFER_REQUESTED_FOR_RESPONSE)
            {
                // We decline to offer an early session.
                reNextEarly = eOA_DISABLED;
            }
            else if (QV_FAILED(GetNextStateForSentEmptyInviteRelResponse(m_eEarlySessionOfferAnswerState, false,
                                                                         reNextEarly)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-wrong early-session state (%i) to send empty 2xx or reliable "
                         "1xx to INVITE.",
                         this, m_eEarlySessionOfferAnswerState);
                res = resFE_INVALID_STATE;
            }
        }
    }
    // The session counterpart of the block above. The difference is the 2xx: it ends the early
    // negotiation outright, but the session negotiation goes on in the call, so its next state is
    // looked up for a 2xx as well as for a reliable 1xx.
    if (pSession == nullptr)
    {
        if (bInviteOut)
        {
            if (QV_FAILED(GetNextStateForSentEmptyInvite(m_eSessionOfferAnswerState, reNextSession)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-wrong session state (%i) to send empty INVITE.", this,
                         m_eSessionOfferAnswerState);
                res = resFE_INVALID_STATE;
            }
        }
        else if (bResponseOut && (eClass == eRESPONSE_CLASS_SUCCESS || bReliableProvisional))
        {
            if (QV_FAILED(GetNextStateForSentEmptyInviteRelResponse(m_eSessionOfferAnswerState,
                                                                    eClass == eRESPONSE_CLASS_SUCCESS, reNextSession)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-wrong session state (%i) to send empty 2xx or reliable 1xx to "
                         "INVITE.",
                         this, m_eSessionOfferAnswerState);
                res = resFE_INVALID_STATE;
            }
        }
    }
    return res;
}

// Sends the chosen messages in a fixed order: responses to the peer's PRACK and UPDATE first, then
// our ACK, PRACK, UPDATE and INVITE, and the INVITE response last. The first failure ends the
// pass, and bodies not yet handed over stay in rstMessages, whose destructor frees them.
QvResult CUaSspCall::SendSdpMessages(SSdpMessages& rstMessages, unsigned int uCode, EInviteResponseClass eClass,
                                     EMessageTypeForPayload eType, EOfferAnswerState eNextSession,
                                     EOfferAnswerState eNextEarly, bool& rbStatesHeld)
{
    rbStatesHeld = false;
    if (rstMessages.pPrackResponse != nullptr)
    {
        CHeaderList* pHeaders = NewHeadersWithRequire(m_capabilities, rstMessages.pRequire);
        CSipMessageBody* pBody = rstMessages.pPrackResponse;
        // The member is nulled before the body is given away; otherwise the destructor of
        // rstMessages would delete it a second time. The same pattern is used for each message
        // below.
        rstMessages.pPrackResponse = nullptr;
        if (m_spPrackServerEventControl == nullptr ||
            QV_FAILED(m_spPrackServerEventControl->SendResponse(200, nullptr, pHeaders, pBody)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvNewSdpToSend-failed to send PRACK response containing SDP.", this);
            return resFE_FAIL;
        }
        // A request gets one final response. With the control gone, EvNewSdpToSendHelper refuses
        // another answer to this PRACK; after a failed send the control is kept.
        m_spPrackServerEventControl.Reset(nullptr);
    }
    if (rstMessages.pUpdateResponse != nullptr)
    {
        CHeaderList* pHeaders = NewHeadersWithRequire(m_capabilities, rstMessages.pRequire);
        CSipMessageBody* pBody = rstMessages.pUpdateResponse;
        rstMessages.pUpdateResponse = nullptr;
        if (m_spUpdateServerEventControl == nullptr ||
            QV_FAILED(m_spUpdateServerEventControl->SendResponse(200, nullptr, pHeaders, pBody)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvNewSdpToSend-failed to send UPDATE response containing SDP.", this);
            return resFE_FAIL;
        }
        m_spUpdateServerEventControl.Reset(nullptr);
    }
    if (rstMessages.pAck != nullptr)
    {
        // Exchanging with null moves the body into SendAck in one step. The Require header is not
        // passed along, so it remains available for a later message in this pass.
        if (!SendAck(COwned<CSipMessageBody>(std::exchange(rstMessages.pAck, nullptr))))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to send ACK containing SDP.", this);
            return resFE_FAIL;
        }
    }
    if (rstMessages.pPrack != nullptr)
    {
        const CSharedPtr<ISipReliableProvisionalResponseSvc> spPrackSvc =
            QueryShared<ISipReliableProvisionalResponseSvc>(m_spContext.Get(), IID_ISipReliableProvisionalResponseSvc);
        QvAssert(spPrackSvc.Get() != nullptr);
        CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
        if (rstMessages.pRequire != nullptr)
        {
            // The Require header is copied here, not moved as for the other messages, so an UPDATE
            // or INVITE that follows in the same pass can still carry it.
            AddHeader(pHeaders, new (std::nothrow) CSipHeader(*rstMessages.pRequire));
        }
        CSipMessageBody* pBody = rstMessages.pPrack;
        rstMessages.pPrack = nullptr;
        ISipClientTransaction* pClientTransaction = nullptr;
        QvResult res = resFE_FAIL;
        // Prack takes over the headers and body. Without the service nobody does, so the other
        // branch has to delete them.
        if (spPrackSvc)
        {
            res = spPrackSvc->Prack(nullptr, pHeaders, pBody, pClientTransaction);
        }
        else
        {
            delete pHeaders;
            delete pBody;
        }
        // The call keeps no hold on the PRACK's transaction: its reference drops here.
        AdoptShared(pClientTransaction);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to send PRACK containing SDP.", this);
            QvAssert(pClientTransaction == nullptr);
            return resFE_FAIL;
        }
    }
    if (rstMessages.pUpdate != nullptr)
    {
        // The helper refuses to choose an UPDATE when the peer does not support it, so a body in
        // this slot implies that the flag is set.
        QvAssert(m_bUpdateSupported == true);
        const CSharedPtr<ISipUpdateSvc> spUpdateSvc = QueryShared<ISipUpdateSvc>(m_spContext.Get(), IID_ISipUpdateSvc);
        QvAssert(spUpdateSvc.Get() != nullptr);
        CHeaderList* pHeaders = NewHeadersWithRequire(m_capabilities, rstMessages.pRequire);
        CSipMessageBody* pBody = rstMessages.pUpdate;
        rstMessages.pUpdate = nullptr;
        ISipClientTransaction* pClientTransaction = nullptr;
        QvResult res = resFE_FAIL;
        if (spUpdateSvc)
        {
            // An UPDATE refreshes the remote side's idea of our contact address, so the local
            // contacts must be brought up to date before it is built. A PRACK does not refresh the
            // target, which is why the block above has no such call.
            FollowTheFlowInTheLocalContacts();
            res = spUpdateSvc->Update(nullptr, pHeaders, pBody, pClientTransaction);
        }
        else
        {
            delete pHeaders;
            delete pBody;
        }
        // The call keeps no hold on the UPDATE's transaction: its reference drops here.
        AdoptShared(pClientTransaction);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to send UPDATE containing SDP.",
                     this);
            return resFE_FAIL;
        }
        // Cleared only after the request has gone out, as SendInviteWithSdp does for an INVITE;
        // after a failure the wish to retry stays.
        m_bRetrySessionRefresh = false;
    }
    if (rstMessages.bEmptyInvite || rstMessages.pInvite != nullptr)
    {
        const QvResult res = SendInviteWithSdp(rstMessages, eNextSession, eNextEarly);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    if (rstMessages.bEmptyResponse || rstMessages.pInviteResponse != nullptr)
    {
        // The body is null for an empty response. SendInviteResponse becomes its owner and decides
        // whether it is sent now, buffered, or both.
        CSipMessageBody* pBody = rstMessages.pInviteResponse;
        rstMessages.pInviteResponse = nullptr;
        return SendInviteResponse(uCode, eClass, eType, rstMessages.pRequire, pBody, eNextSession, eNextEarly,
                                  rbStatesHeld);
    }
    return resS_OK;
}

// Sends the first INVITE of a call or a re-INVITE, with or without a body. The two differ in the
// caller preferences, the opaque value, the contact update and the flags recorded afterwards.
QvResult CUaSspCall::SendInviteWithSdp(SSdpMessages& rstMessages, EOfferAnswerState eNextSession,
                                       EOfferAnswerState eNextEarly)
{
    // SIP allows one INVITE transaction at a time in a dialog, in either direction. An empty
    // INVITE or one requested by the media session arrives here without the helper having looked
    // for a pending client INVITE, so the check is needed here.
    if ((m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 || m_spInviteServerEventControl != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-there is already an INVITE transaction", this);
        return resFE_INVALID_STATE;
    }
    const bool bInitial = (m_uFlags & eFLAG_ESTABLISHED) == 0;
    CHeaderList* pHeaders = NewHeadersWithRequire(m_capabilities, rstMessages.pRequire);
    // Caller preferences influence how the first INVITE is routed to a callee. Failing to add them
    // does not stop the call from being placed.
    if (bInitial && pHeaders != nullptr && QV_FAILED(AddCallerPrefs(m_pCallerPreferences, *pHeaders)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-Failed to add the caller preferences; ignoring error.", this);
    }
    CSipMessageBody* pBody = rstMessages.pInvite;
    rstMessages.pInvite = nullptr;
    QvResult res = resFE_FAIL;
    m_spInviteClientTransaction.Reset(nullptr);
    if (const CSharedPtr<ISipSessionSvc> spSessionSvc =
            QueryShared<ISipSessionSvc>(m_spContext.Get(), IID_ISipSessionSvc))
    {
        // The opaque value travels with the transaction and tells the first INVITE from a
        // re-INVITE, which carries null.
        void* opq = bInitial ? InfoBitsAsOpaque(eCLIENT_INFO_INITIAL_INVITE) : nullptr;
        ISipClientTransaction* pTransaction = nullptr;
        if (!bInitial)
        {
            FollowTheFlowInTheLocalContacts();
        }
        res = spSessionSvc->Invite(opq, pHeaders, pBody, pTransaction);
        // The reference is adopted even when Invite reports a failure, so nothing leaks; the
        // failure branch below then lets go of it.
        m_spInviteClientTransaction = AdoptShared(pTransaction);
    }
    else
    {
        delete pHeaders;
        delete pBody;
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to send INVITE.", this);
        m_spInviteClientTransaction.Reset(nullptr);
        return resFE_FAIL;
    }
    // Set only after a successful send, so a failed INVITE can be tried again. While it is set, a
    // second INVITE is refused above and the helper sends new offers in an UPDATE.
    m_uFlags |= eFLAG_CLIENT_INVITE_PENDING;
    NotePhase();
    m_bRetrySessionRefresh = false;
    if (bInitial)
    {
        // Only an offer that had been requested ends in this state: the helper goes from
        // eOA_OFFER_REQUESTED_FOR_INVITE to eOA_REQUESTED_OFFER_SENT_IN_INVITE, while an offer
        // made from eOA_IDLE leads to eOA_OFFER_SENT_IN_INVITE and sets no flag.
        if (eNextSession == eOA_REQUESTED_OFFER_SENT_IN_INVITE)
        {
            m_uFlags |= eFLAG_INVITE_SESSION_OFFER;
        }
        if (eNextEarly == eOA_REQUESTED_OFFER_SENT_IN_INVITE)
        {
            m_uFlags |= eFLAG_INVITE_EARLY_SESSION_OFFER;
        }
    }
    return resS_OK;
}

// Decides between holding and sending. Before the call is accepted a 200 is stored, and before the
// user is notified a 180 is stored; UnbufferInviteResponse takes them out later. rbStatesHeld
// tells EvNewSdpToSend not to store the next states yet.
QvResult CUaSspCall::SendInviteResponse(unsigned int uCode, EInviteResponseClass eClass, EMessageTypeForPayload eType,
                                        CSipHeader*& rpRequire, CSipMessageBody* pBody, EOfferAnswerState eNextSession,
                                        EOfferAnswerState eNextEarly, bool& rbStatesHeld)
{
    // Owns the body from the start, so each early return below frees it unless it was released
    // into the buffer or to the server control.
    std::unique_ptr<CSipMessageBody> body(pBody);
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    const bool bHoldAs200 = eClass == eRESPONSE_CLASS_SUCCESS && !bEstablished;
    const bool bHoldAs180 = uCode == 180 && (m_uFlags & eFLAG_USER_NOTIFIED) == 0 && !bEstablished;
    // SDP in an unreliable 1xx may be lost and does not complete the exchange, so the 200 has to
    // repeat it. Example with reliability 0: a 183 with an answer is sent at once, a copy is kept
    // for the 200, and the state stays eOA_OFFER_RECEIVED_IN_INVITE until that 200 goes out.
    const bool bCopyFor200 =
        eClass == eRESPONSE_CLASS_PROVISIONAL && body != nullptr && m_eInviteResponseReliability == 0;
    if (bHoldAs200 || bHoldAs180 || bCopyFor200)
    {
        // The states change only once the held response goes out.
        rbStatesHeld = true;
        // An empty response without a Require header leaves nothing to store, and it may not be
        // sent yet either. The user's own request to notify or accept will later produce the empty
        // message.
        if (!bCopyFor200 && body == nullptr && rpRequire == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-nothing to buffer; ignoring call.", this);
            return resNOTHING_TO_HOLD;
        }
        // Tested before the copy case, since both can hold for a 180 with SDP at reliability 0.
        // The 180 is then stored whole; when it is finally sent, the user has been notified,
        // bHoldAs180 is false, and the copy for the 200 is made at that point.
        if (bHoldAs180)
        {
            // Anything in the buffer blocks a new 180, even if it is held just for the 200.
            if (m_pstBufferedInviteResponsePayload != nullptr)
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNewSdpToSend-there is already a buffered 180 or 200 (%p, %p, %p, %p); "
                         "cannot buffer another.",
                         this, m_pstBufferedInviteResponsePayload->m_p180Body,
                         m_pstBufferedInviteResponsePayload->m_p180RequireHeader,
                         m_pstBufferedInviteResponsePayload->m_p200Body,
                         m_pstBufferedInviteResponsePayload->m_p200RequireHeader);
                return resFE_INVALID_STATE;
            }
            m_pstBufferedInviteResponsePayload = new (std::nothrow) SBufferedInviteResponsePayload();
            if (m_pstBufferedInviteResponsePayload == nullptr)
            {
                return static_cast<QvResult>(0x80000007u);
            }
            m_pstBufferedInviteResponsePayload->m_p180Body = body.release();
            m_pstBufferedInviteResponsePayload->m_p180RequireHeader = rpRequire;
            rpRequire = nullptr;
            // Both next states are stored, since a 180 may carry an early-session part. The 200
            // needs the session state alone, because UnbufferInviteResponse disables the early
            // session for it.
            m_pstBufferedInviteResponsePayload->m_e180SessionState = eNextSession;
            m_pstBufferedInviteResponsePayload->m_e180EarlySessionState = eNextEarly;
            return resS_OK;
        }
        // An existing buffer is reused, so a 180 that is still held stays in place beside the
        // payload for the 200.
        if (m_pstBufferedInviteResponsePayload == nullptr)
        {
            m_pstBufferedInviteResponsePayload = new (std::nothrow) SBufferedInviteResponsePayload();
            if (m_pstBufferedInviteResponsePayload == nullptr)
            {
                return static_cast<QvResult>(0x80000007u);
            }
        }
        // A later 200 replaces what was held for it, with the state its own body leads to.
        SBufferedInviteResponsePayload& rHeld = *m_pstBufferedInviteResponsePayload;
        delete rHeld.m_p200Body;
        delete rHeld.m_p200RequireHeader;
        rHeld.m_p200Body = nullptr;
        rHeld.m_p200RequireHeader = nullptr;
        rHeld.m_e200SessionState = eNextSession;
        if (bCopyFor200)
        {
            // A copy is kept because the original still has to go out: unlike the branch below,
            // this one falls through to the sending code.
            rHeld.m_p200Body = new (std::nothrow) CSipMessageBody(*body);
            rHeld.m_p200RequireHeader = rpRequire != nullptr ? new (std::nothrow) CSipHeader(*rpRequire) : nullptr;
        }
        else
        {
            rHeld.m_p200Body = body.release();
            rHeld.m_p200RequireHeader = rpRequire;
            rpRequire = nullptr;
            return resS_OK;
        }
    }

    // The value 1 means that reliability is wanted but not yet set up. SDP in a 1xx triggers the
    // change, after which the value is 2; a 1xx without a body goes out through the ordinary
    // control and leaves the value at 1.
    if (eClass == eRESPONSE_CLASS_PROVISIONAL && body != nullptr && m_eInviteResponseReliability == 1)
    {
        const QvResult res = MakeInviteServerControlReliable();
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    if (m_spInviteServerEventControl == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Remembered for the trace, because body has been released by the time the send can fail.
    const bool bEmpty = body == nullptr;
    CHeaderList* pHeaders = NewHeadersWithRequire(m_capabilities, rpRequire);
    if (eClass == eRESPONSE_CLASS_SUCCESS && bEstablished)
    {
        // The 2xx to a re-INVITE refreshes this UA's target as our own re-INVITE would.
        FollowTheFlowInTheLocalContacts();
    }
    if (QV_FAILED(m_spInviteServerEventControl->SendResponse(uCode, nullptr, pHeaders, body.release())))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSend-failed to send INVITE response (%u with %i).",
                 this, uCode, bEmpty);
        return resFE_FAIL;
    }
    if (eClass == eRESPONSE_CLASS_SUCCESS)
    {
        // Until the ACK arrives, EvNewSdpToSend defers a new session offer. Dropping the control
        // marks the INVITE as answered, so the helper no longer aims later bodies at its response.
        m_uFlags |= eFLAG_ACK_AWAITED;
        m_spInviteServerEventControl.Reset(nullptr);
    }
    else if (eType == eMSG_180)
    {
        // The notification has been used up by this 180. Setting the other flag makes
        // EvNewSdpToSend refuse further provisional responses; a 183 changes neither flag.
        m_uFlags &= ~static_cast<uint32_t>(eFLAG_USER_NOTIFIED);
        m_uFlags |= eFLAG_NO_MORE_PROVISIONAL;
    }
    return resS_OK;
}

// Replaces the INVITE's server control with a reliable one, so that provisional responses sent
// through it are confirmed by a PRACK. The old control and the reliability value change only after
// success, so a failure leaves both as they were.
QvResult CUaSspCall::MakeInviteServerControlReliable()
{
    const CSharedPtr<ISipReliableProvisionalResponseSvc> spSvc =
        QueryShared<ISipReliableProvisionalResponseSvc>(m_spContext.Get(), IID_ISipReliableProvisionalResponseSvc);
    if (!spSvc)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-need to send reliable response but cannot get "
                 "ISipReliableProvisionalResponseSvc.",
                 this);
        return resFE_INVALID_STATE;
    }
    ISipServerEventControl* pReliable = nullptr;
    const QvResult res = spSvc->MakeReliableServerEventControl(m_spInviteServerEventControl.Get(), pReliable);
    // Adopted before the result is checked, so that a reference handed out along with an error is
    // released as well.
    CSharedPtr<ISipServerEventControl> spReliable = AdoptShared(pReliable);
    if (QV_FAILED(res) || !spReliable)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNewSdpToSend-our configuration mandates us to send a reliable provisional response "
                 "but there is no service.",
                 this);
        return resFE_FAIL;
    }
    m_spInviteServerEventControl = std::move(spReliable);
    NotePhase();
    m_eInviteResponseReliability = 2;
    return resS_OK;
}

// Maps the state of one negotiation to the message that may carry its next SDP and to the state
// that follows. Cases set a target even when they also report a failure; the check after the
// switch decides. The method takes ownership of pBody whatever the result.
QvResult CUaSspCall::EvNewSdpToSendHelper(EOfferAnswerState eState, EInviteResponseClass eClass, CSipMessageBody* pBody,
                                          CSipMessageBody*& rpAckBody, CSipMessageBody*& rpInviteBody,
                                          CSipMessageBody*& rpPrackBody, CSipMessageBody*& rpUpdateBody,
                                          CSipMessageBody*& rpInviteResponseBody, CSipMessageBody*& rpPrackResponseBody,
                                          CSipMessageBody*& rpUpdateResponseBody, EOfferAnswerState& reNext)
{
    // An answer completes the exchange, so the cases for received offers leave this default
    // untouched. The cases that send an offer overwrite it with a state that waits for the answer.
    reNext = eOA_IDLE;
    const bool bServerInvite = m_spInviteServerEventControl != nullptr;
    const bool bProvisional = eClass == eRESPONSE_CLASS_PROVISIONAL;
    const char* pszFailure = nullptr;
    CSipMessageBody** ppTarget = nullptr;
    switch (eState)
    {
    case eOA_DISABLED: pszFailure = "media is disabled; cannot send payload."; break;
    // Nothing is outstanding, so this SDP is a new offer. It goes into the response of a pending
    // incoming INVITE, into an UPDATE while our own INVITE is pending, or otherwise into a new
    // INVITE.
    case eOA_IDLE:
        if (bServerInvite)
        {
            QvAssert(eClass == eRESPONSE_CLASS_SUCCESS || bProvisional);
            // An offer may not travel in an unreliable 1xx. Reliability 1 is accepted, because
            // SendInviteResponse switches to a reliable control before it sends the body.
            if (bProvisional && m_eInviteResponseReliability == 0)
            {
                pszFailure = "pending server INVITE, reliable 1xx not supported; cannot send offer in this state.";
            }
            ppTarget = &rpInviteResponseBody;
            reNext = bProvisional ? eOA_OFFER_SENT_IN_RELIABLE_1XX : eOA_OFFER_SENT_IN_2XX;
        }
        else if ((m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0)
        {
            if (!m_bUpdateSupported)
            {
                pszFailure = "pending client INVITE and UPDATE not supported; cannot send payload in this state.";
            }
            ppTarget = &rpUpdateBody;
            reNext = eOA_OFFER_SENT_IN_UPDATE;
        }
        else
        {
            ppTarget = &rpInviteBody;
            reNext = eOA_OFFER_SENT_IN_INVITE;
        }
        break;
    // The offer was asked for by this call, and the resulting state keeps that apart from an offer
    // made spontaneously in eOA_IDLE; SendInviteWithSdp relies on the difference.
    case eOA_OFFER_REQUESTED_FOR_INVITE:
        ppTarget = &rpInviteBody;
        reNext = eOA_REQUESTED_OFFER_SENT_IN_INVITE;
        break;
    case eOA_OFFER_REQUESTED_FOR_RESPONSE:
        if (!bServerInvite)
        {
            pszFailure = "no ISipServerEventControl to send reliable response with offer (state error).";
        }
        else if (bProvisional && m_eInviteResponseReliability == 0)
        {
            pszFailure = "pending server INVITE, reliable 1xx not supported; cannot send offer in this state.";
        }
        ppTarget = &rpInviteResponseBody;
        reNext = bProvisional ? eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX : eOA_REQUESTED_OFFER_SENT_IN_2XX;
        break;
    // Unlike an offer, an answer is allowed in a 1xx at reliability 0. SendInviteResponse then
    // keeps a copy for the 200 and holds back the move to eOA_IDLE.
    case eOA_OFFER_RECEIVED_IN_INVITE:
        if (!bServerInvite)
        {
            pszFailure = "cannot send response to INVITE.";
        }
        ppTarget = &rpInviteResponseBody;
        break;
    // The answer goes into the request that acknowledges the message with the offer: the ACK for a
    // 2xx, the PRACK for a reliable 1xx.
    case eOA_OFFER_RECEIVED_IN_2XX: ppTarget = &rpAckBody; break;
    case eOA_OFFER_RECEIVED_IN_RELIABLE_1XX: ppTarget = &rpPrackBody; break;
    case eOA_OFFER_RECEIVED_IN_PRACK:
        if (m_spPrackServerEventControl == nullptr)
        {
            pszFailure = "cannot send response to PRACK.";
        }
        ppTarget = &rpPrackResponseBody;
        break;
    case eOA_OFFER_RECEIVED_IN_UPDATE:
        if (m_spUpdateServerEventControl == nullptr)
        {
            pszFailure = "cannot send response to UPDATE.";
        }
        ppTarget = &rpUpdateResponseBody;
        break;
    case eOA_EMPTY_INVITE_SENT: pszFailure = "cannot send new SDP when waiting for an offer."; break;
    default:
        QvAssert(eState <= eOA_OFFER_RECEIVED_IN_UPDATE);
        pszFailure = "cannot send new SDP when waiting for an answer.";
        break;
    }
    if (pszFailure != nullptr || ppTarget == nullptr || pBody == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSendHelper-%s", this,
                 pszFailure != nullptr ? pszFailure : "no body.");
        delete pBody;
        // Restores the current state over whatever a case wrote, since a terminating call stores
        // the next states even after a failure.
        reNext = eState;
        return resFE_INVALID_STATE;
    }
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNewSdpToSendHelper-next state=%i.", this, reNext);
    // The slot may already hold the other negotiation's body. With session and early-session SDP
    // both bound for the INVITE, both are added to the same slot and leave in one message.
    AddMessageBody(pBody, *ppTarget);
    return resS_OK;
}

// Takes a held response out of the buffer and returns its body, Require header and next states for
// sending. A 200 prefers the session SDP of a 180 that was never sent; a 180 leaves anything held
// for the 200 in place.
QvResult CUaSspCall::UnbufferInviteResponse(unsigned int uCode, bool bAccepted, EOfferAnswerState& reSessionState,
                                            EOfferAnswerState& reEarlySessionState, CSipHeader*& rpRequire,
                                            CSipMessageBody*& rpBody)
{
    reSessionState = eOA_IDLE;
    reEarlySessionState = eOA_IDLE;
    rpBody = nullptr;
    SBufferedInviteResponsePayload* pHeld = m_pstBufferedInviteResponsePayload;
    QvAssert(pHeld != nullptr);
    if (pHeld == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Takes a held Require header unless one is already given.
    auto takeRequire = [&rpRequire](CSipHeader*& rpHeld) {
        // A header given by the current request wins over the held one, which is then deleted.
        // Either way the buffer no longer points to it.
        if (rpRequire == nullptr)
        {
            rpRequire = rpHeld;
        }
        else
        {
            delete rpHeld;
        }
        rpHeld = nullptr;
    };
    // Both answers are taken before any pointer is moved out, because the code below empties the
    // fields they depend on.
    const bool b180 = IsHeld(pHeld->m_p180Body, pHeld->m_p180RequireHeader);
    const bool b200 = IsHeld(pHeld->m_p200Body, pHeld->m_p200RequireHeader);
    if (uCode == 200)
    {
        // The buffer is left untouched here, so the held payload can still go out once the call
        // has been accepted.
        if (!bAccepted)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::UnbufferInviteResponse-AcceptCall must be used to send the 200 for the original "
                     "INVITE.",
                     this);
            return resFE_INVALID_STATE;
        }
        QvResult res = resS_OK;
        if (b180)
        {
            CSipMessageBody* p180 = pHeld->m_p180Body;
            pHeld->m_p180Body = nullptr;
            // The held 180 may combine session and early-session SDP, and a 2xx can carry the
            // session part alone. A null result means that the 180 held no session SDP.
            rpBody = ExtractSessionMessageBody(p180);
            if (rpBody != nullptr)
            {
                // An offer meant for a reliable provisional response now goes in the 2xx.
                reSessionState = pHeld->m_e180SessionState;
                // For example, a held 180 with a requested offer has
                // eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX stored; sent as a 200 it becomes
                // eOA_REQUESTED_OFFER_SENT_IN_2XX, so the answer is expected in the ACK and not in
                // a PRACK. A state such as eOA_IDLE, left by an answer, needs no change.
                if (reSessionState == eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX)
                {
                    reSessionState = eOA_REQUESTED_OFFER_SENT_IN_2XX;
                }
                else if (reSessionState == eOA_OFFER_SENT_IN_RELIABLE_1XX)
                {
                    reSessionState = eOA_OFFER_SENT_IN_2XX;
                }
                takeRequire(pHeld->m_p200RequireHeader);
            }
            else if (b200)
            {
                rpBody = pHeld->m_p200Body;
                pHeld->m_p200Body = nullptr;
                reSessionState = pHeld->m_e200SessionState;
                takeRequire(pHeld->m_p200RequireHeader);
            }
            else
            {
                QvTrace4(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::UnbufferInviteResponse-only early-session payload was bufffered. Sending "
                         "empty 200 response.",
                         this);
                res = resNOTHING_TO_HOLD;
            }
        }
        else
        {
            QvAssert(b200);
            rpBody = pHeld->m_p200Body;
            pHeld->m_p200Body = nullptr;
            reSessionState = pHeld->m_e200SessionState;
            takeRequire(pHeld->m_p200RequireHeader);
        }
        reEarlySessionState = eOA_DISABLED;
        // After the 2xx no 180 can follow, so the whole buffer goes, including parts that were not
        // used.
        delete pHeld;
        m_pstBufferedInviteResponsePayload = nullptr;
        return res;
    }
    QvAssert(uCode == 180);
    // SendInviteResponse holds a 180 as long as this same flag is clear, so a body taken out now
    // would end up being held again instead of sent.
    if ((m_uFlags & eFLAG_USER_NOTIFIED) == 0)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::UnbufferInviteResponse-CallUserNotified must be used to send a 180 for the original "
                 "INVITE.",
                 this);
        return resFE_INVALID_STATE;
    }
    QvAssert(b180);
    rpBody = pHeld->m_p180Body;
    pHeld->m_p180Body = nullptr;
    takeRequire(pHeld->m_p180RequireHeader);
    reSessionState = pHeld->m_e180SessionState;
    reEarlySessionState = pHeld->m_e180EarlySessionState;
    // A payload held for the 200 must survive the 180, so the buffer is deleted only when nothing
    // else is in it.
    if (!b200)
    {
        delete pHeld;
        m_pstBufferedInviteResponsePayload = nullptr;
    }
    return resS_OK;
}
