/*
 * Maps a SIP message and the current negotiation state to the next state without storing either,
 * so the caller passes its state in and keeps the one it gets back. The transitions for received
 * messages reset an STransition and then fill in the next state, the SDP type and, for a refused
 * INVITE or UPDATE, the error status; those for sent messages and for shutdown return the next
 * state by reference. A transition that fails leaves the next state equal to the state passed in.
 * The body functions find SDP in packets and build, join and split message bodies, where ownership
 * travels with the non-const pointers.
 */
#include "Sce/SceUaSsp/CUaSspOfferAnswer.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"

namespace
{
// An exchange the peer opened with a request is still open: the peer must retry later.
bool IsPeerExchangeOpen(CUaSspOfferAnswer::EOfferAnswerState e)
{
    switch (e)
    {
    // Besides offers received in peer requests, this covers the offers we sent in a 2xx or
    // reliable 1xx, because the peer's INVITE opened those exchanges too. States 13 and 14 fall to
    // the default: their offers came in responses to our own INVITE, so they lead to 491.
    case CUaSspOfferAnswer::eOA_OFFER_REQUESTED_FOR_RESPONSE:
    case CUaSspOfferAnswer::eOA_REQUESTED_OFFER_SENT_IN_2XX:
    case CUaSspOfferAnswer::eOA_OFFER_SENT_IN_2XX:
    case CUaSspOfferAnswer::eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX:
    case CUaSspOfferAnswer::eOA_OFFER_SENT_IN_RELIABLE_1XX:
    case CUaSspOfferAnswer::eOA_OFFER_RECEIVED_IN_INVITE:
    case CUaSspOfferAnswer::eOA_OFFER_RECEIVED_IN_PRACK:
    case CUaSspOfferAnswer::eOA_OFFER_RECEIVED_IN_UPDATE: return true;
    default: return false;
    }
}

// The offer is refused: 491 when our own request opened the exchange, else 500 with a
// Retry-After so that the peer does not retry at once.
QvResult RefuseOffer(CUaSspOfferAnswer::EOfferAnswerState e, CUaSspOfferAnswer::STransition& rOut,
                     const char* pszPeerText, const char* pszOurText)
{
    // Only the 500 carries headers. A peer that gets 491 picks its own random delay, as
    // GlareDelayMs does for our side.
    if (IsPeerExchangeOpen(e))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(static)::OfferAnswer-%s", pszPeerText);
        rOut.uErrorStatus = 500;
        rOut.pExtraHeaders = CUaSspOfferAnswer::NewRetryAfterHeaders();
    }
    else
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(static)::OfferAnswer-%s", pszOurText);
        rOut.uErrorStatus = 491;
    }
    return resFE_FAIL;
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. A null on
// either side compares unequal, even to another null, which lets callers pass the result of
// DispositionOf unchecked.
bool EqualNoCase(const char* pszA, const char* pszB)
{
    if (pszA == nullptr || pszB == nullptr)
    {
        return false;
    }
    for (; *pszA != '\0' && *pszB != '\0'; ++pszA, ++pszB)
    {
        char a = *pszA;
        char b = *pszB;
        a = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        b = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
        if (a != b)
        {
            return false;
        }
    }
    // The loop stops at the end of the shorter string, so the strings are equal only if both end
    // here. "session" against "session-x" stops with '\0' against '-' and gives false.
    return *pszA == *pszB;
}
}  // namespace

// Headers that nobody took with TakeExtraHeaders are freed here.
CUaSspOfferAnswer::STransition::~STransition()
{
    delete pExtraHeaders;
}

// Each transition that fills an STransition calls this first, so one structure can serve several
// calls in a row. The headers of an earlier refusal are deleted here, so a caller that wants them
// must take them before the next transition.
void CUaSspOfferAnswer::STransition::Reset(EOfferAnswerState eCurrent)
{
    eNext = eCurrent;
    bInternalGlare = false;
    bOfferReceived = false;
    bAnswerWillFollow = false;
    eSdpType = eSDP_OFFER_IN_UPDATE;
    uErrorStatus = 0;
    delete pExtraHeaders;
    pExtraHeaders = nullptr;
}

// Clearing the member is what moves the ownership: without it the destructor or the next Reset
// would delete the list the caller now holds. A second call returns null.
CHeaderList* CUaSspOfferAnswer::STransition::TakeExtraHeaders()
{
    CHeaderList* p = pExtraHeaders;
    pExtraHeaders = nullptr;
    return p;
}

// A new exchange can start only from idle, or from state 2, which is treated as idle. From state
// 5, for example, the INVITE is refused with 491 and eNext stays 5; from state 12 it is refused
// with 500.
QvResult CUaSspOfferAnswer::ForInvite(bool bSdp, EOfferAnswerState eState, STransition& rOut)
{
    rOut.Reset(eState);
    QvAssert(eState <= eOA_OFFER_RECEIVED_IN_UPDATE);
    // A disabled kind of SDP stays disabled: an INVITE without it passes unchanged, and one that
    // carries it is refused with a plain 500 that has no Retry-After.
    if (eState == eOA_DISABLED)
    {
        if (bSdp)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(static)::GetNextStateForInvite-payload received for disabled payload.");
            rOut.uErrorStatus = 500;
            return resFE_FAIL;
        }
        return resS_OK;
    }
    // Our offer was requested but no INVITE has carried it yet, so the peer's INVITE goes first.
    // The flag tells the caller about the collision, and the local state becomes idle so that the
    // normal path below picks the next state.
    if (eState == eOA_OFFER_REQUESTED_FOR_INVITE)
    {
        rOut.bInternalGlare = true;
        eState = eOA_IDLE;
    }
    if (eState == eOA_IDLE)
    {
        if (bSdp)
        {
            rOut.eNext = eOA_OFFER_RECEIVED_IN_INVITE;
            rOut.eSdpType = eSDP_OFFER_IN_INVITE;
        }
        else
        {
            // An INVITE without SDP asks us for the offer. ForSentEmptyInviteRelResponse then
            // rejects any reliable response without SDP while this state lasts.
            rOut.eNext = eOA_OFFER_REQUESTED_FOR_RESPONSE;
        }
        return resS_OK;
    }
    return RefuseOffer(eState, rOut, "received INVITE while preparing peer requested payload.",
                       "received INVITE while waiting for peer payload.");
}

QvResult CUaSspOfferAnswer::ForUpdate(bool bSdp, EOfferAnswerState eState, STransition& rOut)
{
    rOut.Reset(eState);
    QvAssert(eState <= eOA_OFFER_RECEIVED_IN_UPDATE);
    // An UPDATE without SDP touches no negotiation, so it is accepted in every state, including
    // disabled ones and those with an open exchange.
    if (!bSdp)
    {
        return resS_OK;
    }
    if (eState == eOA_DISABLED)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(static)::GetNextStateForUpdate-this media is disabled.");
        rOut.uErrorStatus = 500;
        return resFE_FAIL;
    }
    // As for an INVITE, an offer requested but not yet sent gives way to the peer's offer, and the
    // caller learns of it through bInternalGlare.
    if (eState == eOA_OFFER_REQUESTED_FOR_INVITE)
    {
        rOut.bInternalGlare = true;
        eState = eOA_IDLE;
    }
    if (eState == eOA_IDLE)
    {
        rOut.eNext = eOA_OFFER_RECEIVED_IN_UPDATE;
        rOut.eSdpType = eSDP_OFFER_IN_UPDATE;
        rOut.bAnswerWillFollow = true;
        return resS_OK;
    }
    return RefuseOffer(eState, rOut, "received an offer while answering.", "received an offer while offering.");
}

// SDP and state must agree: only state 10 may receive SDP here, and state 10 must receive it. Both
// mismatches fail with uErrorStatus still 0, since a response cannot itself be answered with an
// error.
QvResult CUaSspOfferAnswer::ForUpdate2xx(bool bSdp, EOfferAnswerState eState, STransition& rOut)
{
    rOut.Reset(eState);
    if (bSdp)
    {
        if (eState == eOA_OFFER_SENT_IN_UPDATE)
        {
            rOut.eNext = eOA_IDLE;
            rOut.eSdpType = eSDP_ANSWER;
            return resS_OK;
        }
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForUpdate2xx-wrong state (%i) to receive payload.", eState);
        return resFE_FAIL;
    }
    if (eState == eOA_OFFER_SENT_IN_UPDATE)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForUpdate2xx-expected answer has not been received in UPDATE.");
        return resFE_FAIL;
    }
    return resS_OK;
}

// SDP in a PRACK is read according to who offered last. After our offer in a reliable 1xx (state 8
// or 9) it is the answer and must be there; in idle it is a new offer from the peer.
QvResult CUaSspOfferAnswer::ForPrack(bool bSdp, EOfferAnswerState eState, STransition& rOut)
{
    rOut.Reset(eState);
    const bool bOurOffer =
        eState == eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX || eState == eOA_OFFER_SENT_IN_RELIABLE_1XX;
    if (bSdp)
    {
        if (bOurOffer)
        {
            rOut.eNext = eOA_IDLE;
            rOut.eSdpType = eSDP_ANSWER;
            return resS_OK;
        }
        // The reliable 1xx has already completed one exchange, so the PRACK may open the next. Any
        // other state fails without setting an error status, which leaves the reply to the caller.
        if (eState == eOA_IDLE)
        {
            rOut.eNext = eOA_OFFER_RECEIVED_IN_PRACK;
            rOut.eSdpType = eSDP_OFFER_IN_RESPONSE_OR_PRACK;
            rOut.bOfferReceived = true;
            return resS_OK;
        }
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForPrack-invalid state (%i) to receive payload in PRACK.", eState);
        return resFE_FAIL;
    }
    if (bOurOffer)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForPrack-expected answer has not been received in PRACK.");
        return resFE_FAIL;
    }
    return resS_OK;
}

// The same SDP is an answer if our INVITE carried an offer (state 4 or 5), and an offer if the
// INVITE was empty or the exchange is already complete. Only states 1, 4, 5 and 11 accept SDP
// here.
QvResult CUaSspOfferAnswer::ForInviteReliableResponse(bool bSdp, EOfferAnswerState eState,
                                                      EOfferAnswerState eOfferState, bool bProvisionalPayloadReceived,
                                                      STransition& rOut)
{
    rOut.Reset(eState);
    const bool b2xx = eOfferState == eOA_OFFER_RECEIVED_IN_2XX;
    const bool bOurOffer = eState == eOA_REQUESTED_OFFER_SENT_IN_INVITE || eState == eOA_OFFER_SENT_IN_INVITE;
    // The answer came earlier in an unreliable provisional response: the 2xx confirms it. In
    // any other state a 2xx without SDP changes nothing (there is nothing to hand on).
    if (!bSdp && b2xx && bProvisionalPayloadReceived && bOurOffer)
    {
        rOut.eNext = eOA_IDLE;
        rOut.eSdpType = eSDP_ANSWER;
        return resS_OK;
    }
    if (!bSdp)
    {
        // An empty INVITE needs the offer in the first reliable response, whether 1xx or 2xx. When
        // we made the offer, a reliable 1xx may still come without an answer, but the 2xx is the
        // last chance: state 5 with eOfferState 14 passes unchanged, with 13 it fails.
        if (eState == eOA_EMPTY_INVITE_SENT || (b2xx && bOurOffer && !bProvisionalPayloadReceived))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(static)::GetNextStateForInviteReliableResponse-expected payload (%i) has not been "
                     "received.",
                     eState);
            return resFE_FAIL;
        }
        return resS_OK;
    }
    if (bOurOffer)
    {
        rOut.eNext = eOA_IDLE;
        rOut.eSdpType = eSDP_ANSWER;
        return resS_OK;
    }
    if (eState == eOA_EMPTY_INVITE_SENT || eState == eOA_IDLE)
    {
        // The next state is the caller's eOfferState, so it records which response brought the
        // offer: 14 for a reliable 1xx, 13 for a 2xx.
        rOut.eNext = eOfferState;
        rOut.eSdpType = eSDP_OFFER_IN_RESPONSE_OR_PRACK;
        rOut.bOfferReceived = true;
        return resS_OK;
    }
    QvTrace2(0, &g_stSceUaSspCall,
             "CUaSspCall(static)::GetNextStateForInviteReliableResponse-received payload in invalid state (%i).",
             eState);
    return resFE_FAIL;
}

// State 2 is accepted like idle: the INVITE leaves without the offer that was requested for it,
// and the peer is now expected to make one. In an open exchange the call fails and rNext keeps the
// old state.
QvResult CUaSspOfferAnswer::ForSentEmptyInvite(EOfferAnswerState eState, EOfferAnswerState& rNext)
{
    rNext = eState;
    switch (eState)
    {
    case eOA_IDLE:
    case eOA_OFFER_REQUESTED_FOR_INVITE: rNext = eOA_EMPTY_INVITE_SENT; return resS_OK;
    case eOA_DISABLED: return resS_OK;
    default:
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForSentEmptyInvite-wrong state (%i) to send empty INVITE.", eState);
        return resFE_INVALID_ARGUMENT;
    }
}

// Checks whether the response may leave without SDP and never changes the state, so rNext equals
// eState on every path. With the peer's offer from the INVITE open (state 12), a reliable 1xx may
// go out empty, but the 2xx has to carry the answer.
QvResult CUaSspOfferAnswer::ForSentEmptyInviteRelResponse(EOfferAnswerState eState, bool b2xx, EOfferAnswerState& rNext)
{
    rNext = eState;
    switch (eState)
    {
    case eOA_DISABLED:
    case eOA_IDLE: return resS_OK;
    case eOA_OFFER_REQUESTED_FOR_RESPONSE:
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForSentEmptyInviteRelResponse-must send payload in reliable response "
                 "in state %i.",
                 eState);
        return resFE_INVALID_STATE;
    // These exchanges end with a PRACK, an UPDATE or their responses, so a further reliable 1xx
    // does not disturb them, while the 2xx has to wait until they are closed.
    case eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX:
    case eOA_OFFER_SENT_IN_RELIABLE_1XX:
    case eOA_OFFER_SENT_IN_UPDATE:
    case eOA_OFFER_RECEIVED_IN_PRACK:
    case eOA_OFFER_RECEIVED_IN_UPDATE:
        if (!b2xx)
        {
            return resS_OK;
        }
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForSentEmptyInviteRelResponse-cannot send 2xx in state %i.", eState);
        return resFE_INVALID_STATE;
    case eOA_OFFER_RECEIVED_IN_INVITE:
        if (!b2xx)
        {
            return resS_OK;
        }
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForSentEmptyInviteRelResponse-must send payload in reliable response "
                 "in state %i.",
                 eState);
        return resFE_INVALID_STATE;
    default:
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(static)::GetNextStateForSentEmptyInviteRelResponse-cannot send reliable 1xx in state %i.",
                 eState);
        return resFE_INVALID_STATE;
    }
}

// The proxy has to cancel only in the three states whose offer was requested and then sent (4, 6
// and 8). The other sent offers and the empty INVITE just return to idle, and the rest, such as
// received offers, keep their state.
void CUaSspOfferAnswer::ForEndOfNegotiation(EOfferAnswerState eState, EOfferAnswerState& rNext, bool& rbCancelOffer)
{
    rNext = eState;
    rbCancelOffer = false;
    switch (eState)
    {
    case eOA_REQUESTED_OFFER_SENT_IN_INVITE:
    case eOA_REQUESTED_OFFER_SENT_IN_2XX:
    case eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX:
        rNext = eOA_IDLE;
        rbCancelOffer = true;
        break;
    case eOA_OFFER_SENT_IN_INVITE:
    case eOA_OFFER_SENT_IN_2XX:
    case eOA_OFFER_SENT_IN_RELIABLE_1XX:
    case eOA_OFFER_SENT_IN_UPDATE:
    case eOA_EMPTY_INVITE_SENT: rNext = eOA_IDLE; break;
    default: break;
    }
}

// The two ranges do not overlap, so after a collision the side that does not own the Call-ID
// offers first, at least 110 ms ahead by these timers.
unsigned int CUaSspOfferAnswer::GlareDelayMs(bool bCallIdOwner)
{
    if (bCallIdOwner)
    {
        // The remainder runs from 0 to 189: 57 gives 2100 + 570 = 2670 ms, and 189 gives the upper
        // limit of 3990 ms.
        return 2100 + (CSipUaRandom::Next31() % 190) * 10;
    }
    return (CSipUaRandom::Next31() % 200) * 10;
}

CHeaderList* CUaSspOfferAnswer::NewRetryAfterHeaders()
{
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    CSipHeader* pRetryAfter = new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER);
    // Deleting a null pointer does nothing, so one branch covers the failure of either allocation.
    // RefuseOffer then still refuses with 500, only without the header.
    if (pHeaders == nullptr || pRetryAfter == nullptr)
    {
        delete pHeaders;
        delete pRetryAfter;
        return nullptr;
    }
    // The remainder is 0 to 8, and adding 1 keeps the value from being 0, which would invite an
    // immediate retry.
    pRetryAfter->GetTokenForm().m_tok1 = static_cast<unsigned int>(CSipUaRandom::Next31() % 9 + 1);
    pHeaders->ReplaceHeaderTypeWith(pRetryAfter);
    return pHeaders;
}

// ---- Bodies ----

QvResult CUaSspOfferAnswer::GetPacketPayload(const CSipPacket& rPacket, const CBlob*& rpSession,
                                             const CBlob** ppEarlySession, STraceNode& rstNode, const void* pvThis)
{
    // The outputs are cleared before the first check and set again only at the end, so every
    // failure leaves them null.
    rpSession = nullptr;
    if (ppEarlySession != nullptr)
    {
        *ppEarlySession = nullptr;
    }
    if (rPacket.GetHeaderList().Get(eHDR_CONTENT_TYPE, nullptr, 0) == nullptr)
    {
        QvTrace2(0, &rstNode, "CUaSspCall(%p)::GetPacketPayload-no Content-Type header.", pvThis);
        return resFE_INVALID_ARGUMENT;
    }
    const CSipMessageBody* pBody = rPacket.CreateSipMessageBody();
    if (pBody == nullptr)
    {
        QvTrace2(0, &rstNode,
                 "CUaSspCall(%p)::GetPacketPayload-payload in %p is malformed (CSipMessageBody creation failed).",
                 pvThis, &rPacket);
        return resFE_INVALID_ARGUMENT;
    }
    const CBlob* pSession = nullptr;
    const CBlob* pEarly = nullptr;
    CVector<CSceBaseComponent::SSearchedBody> vecSearched;
    // Each entry holds the address of a local pointer through which the search reports its match,
    // so both locals must outlive the GetBodies call.
    vecSearched.Append({"application", "sdp", "session", &pSession});
    if (ppEarlySession != nullptr)
    {
        vecSearched.Append({"application", "sdp", "early-session", &pEarly});
    }
    if (QV_FAILED(CSceBaseComponent::GetBodies(*pBody, rstNode, vecSearched)))
    {
        QvTrace2(0, &rstNode, "CUaSspCall(%p)::GetPacketPayload-some required bodies in %p are not understood.", pvThis,
                 &rPacket);
        return resFE_FAIL;
    }
    // Finding no SDP is still a success, so callers must test the pointers and not just the
    // result.
    if (pSession == nullptr && pEarly == nullptr)
    {
        QvTrace4(0, &rstNode, "CUaSspCall(%p)::GetPacketPayload-payload present in %p but no SDP in it.", pvThis,
                 &rPacket);
    }
    rpSession = pSession;
    if (ppEarlySession != nullptr)
    {
        *ppEarlySession = pEarly;
    }
    return resS_OK;
}

// The four objects are allocated before any is used, so a single branch can free whatever exists,
// including the caller's blob. The caller must not touch pBlob after this call, whatever it
// returns.
CSipMessageBody* CUaSspOfferAnswer::CreateMessageBody(const char* pszType, const char* pszSubType,
                                                      const char* pszDisposition, CBlob* pBlob)
{
    CSipMessageBody* pBody = new (std::nothrow) CSipMessageBody();
    CSipHeader* pType = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
    CHeaderList* pMime = new (std::nothrow) CHeaderList();
    CSipHeader* pDisposition = new (std::nothrow) CSipHeader(eHDR_CONTENT_DISPOSITION);
    if (pBody == nullptr || pType == nullptr || pMime == nullptr || pDisposition == nullptr)
    {
        delete pBody;
        delete pType;
        delete pMime;
        delete pDisposition;
        delete pBlob;
        return nullptr;
    }
    pType->GetTokenForm().m_tok1 = pszType;
    pType->GetTokenForm().m_tok2 = pszSubType;
    pDisposition->GetTokenForm().m_tok1 = pszDisposition;
    pMime->ReplaceHeaderTypeWith(pDisposition);
    if (QV_FAILED(pBody->AddBody(pBlob, pType, pMime)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(static)::CreateMessageBody-Failed to add data to %p.", pBody);
        delete pBody;
        return nullptr;
    }
    return pBody;
}

// An empty target simply takes the body, a multipart one gets a further part, and a single body is
// first wrapped in a new multipart. A null pBody, such as a failed CreateMessageBody gives, is
// reported without changing rpTarget.
QvResult CUaSspOfferAnswer::AddMessageBody(CSipMessageBody* pBody, CSipMessageBody*& rpTarget)
{
    if (pBody == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (rpTarget == nullptr)
    {
        rpTarget = pBody;
        return resS_OK;
    }
    if (rpTarget->IsMultipart())
    {
        return rpTarget->AddBody(pBody);
    }
    CSipMessageBody* pMultipart = new (std::nothrow) CSipMessageBody();
    CSipHeader* pType = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
    // Up to this point rpTarget still holds the old body, so a failure here costs the caller only
    // pBody.
    if (pMultipart == nullptr || pType == nullptr)
    {
        delete pMultipart;
        delete pType;
        delete pBody;
        return static_cast<QvResult>(0x80000007u);
    }
    pType->GetTokenForm().m_tok1 = CSipMessageBody::ms_pszCONTENT_TYPE_MULTIPART_MEDIA_TYPE;
    pType->GetTokenForm().m_tok2 = "mixed";
    QvResult res = pMultipart->SetExternalMimeHeaders(pType, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(static)::AddMessageBody-failed to set the Content-Type.");
        QvAssert(false);
        delete pMultipart;
        delete pBody;
        return res;
    }
    // The old body goes in first and pBody second, and ExtractSessionMessageBody relies on that
    // order: the session part must be added before the early-session part. rpTarget is then moved
    // to the wrapper, which now holds the old body.
    QvResult resAddBody = pMultipart->AddBody(rpTarget);
    rpTarget = pMultipart;
    QvAssert(QV_SUCCEEDED(resAddBody));
    return pMultipart->AddBody(pBody);
}

const char* CUaSspOfferAnswer::DispositionOf(const CSipMessageBody& rBody)
{
    const CHeaderList* pHeaders = rBody.GetExternalMimeHeaders();
    if (pHeaders == nullptr)
    {
        return nullptr;
    }
    const CSipHeader* pDisposition = pHeaders->Get(eHDR_CONTENT_DISPOSITION, nullptr, 0);
    // The string belongs to the header inside rBody, so it must not be used after the body is
    // deleted.
    return pDisposition != nullptr ? pDisposition->GetTokenForm().m_tok1.CStr() : nullptr;
}

// The input is consumed on every path: it is returned itself, or it is deleted and null or a copy
// of its first part is returned. The caller must go on with the result only.
CSipMessageBody* CUaSspOfferAnswer::ExtractSessionMessageBody(CSipMessageBody* pBody)
{
    if (pBody == nullptr)
    {
        return nullptr;
    }
    if (!pBody->IsMultipart())
    {
        const char* pszDisposition = DispositionOf(*pBody);
        // A single part without a Content-Disposition counts as session, the default for SDP, but
        // a part without any MIME headers is dropped.
        if (pBody->GetExternalMimeHeaders() != nullptr &&
            (pszDisposition == nullptr || EqualNoCase(pszDisposition, "session")))
        {
            return pBody;
        }
        delete pBody;
        return nullptr;
    }
    QvAssert(pBody->GetNbSipMessageBodies() == 2);
    CSipMessageBody* pBodyToKeep = pBody->GetSipMessageBody(0);
    CSipMessageBody* pEarly = pBody->GetSipMessageBody(1);
    CSipMessageBody* pKept = nullptr;
    // Within a multipart both dispositions must be written out, session first and early-session
    // second. A missing one fails here, because EqualNoCase returns false for null.
    if (pBodyToKeep != nullptr && pEarly != nullptr && EqualNoCase(DispositionOf(*pBodyToKeep), "session") &&
        EqualNoCase(DispositionOf(*pEarly), "early-session"))
    {
        // The part belongs to pBody, which is deleted below, so it has to be copied before that.
        // If the copy cannot be allocated, the caller gets null, just as when there is no session
        // part.
        pKept = new (std::nothrow) CSipMessageBody(*pBodyToKeep);
    }
    else
    {
        QvAssert(false);
    }
    delete pBody;
    return pKept;
}
