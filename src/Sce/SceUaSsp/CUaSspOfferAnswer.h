// The call's SDP offer/answer rules: which received SDP fits which state of a negotiation, which
// state a message leads to, which error answers a misplaced offer; and the SDP bodies of SIP
// messages. Pure functions over a state: the call keeps one state for the session SDP and one
// for the early-session SDP.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
struct STraceNode;

class CUaSspOfferAnswer
{
public:
    enum EOfferAnswerState
    {
        eOA_DISABLED = 0,
        eOA_IDLE = 1,
        eOA_OFFER_REQUESTED_FOR_INVITE = 2,
        eOA_OFFER_REQUESTED_FOR_RESPONSE = 3,
        eOA_REQUESTED_OFFER_SENT_IN_INVITE = 4,
        eOA_OFFER_SENT_IN_INVITE = 5,
        eOA_REQUESTED_OFFER_SENT_IN_2XX = 6,
        eOA_OFFER_SENT_IN_2XX = 7,
        eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX = 8,
        eOA_OFFER_SENT_IN_RELIABLE_1XX = 9,
        eOA_OFFER_SENT_IN_UPDATE = 10,
        eOA_EMPTY_INVITE_SENT = 11,
        eOA_OFFER_RECEIVED_IN_INVITE = 12,
        eOA_OFFER_RECEIVED_IN_2XX = 13,
        eOA_OFFER_RECEIVED_IN_RELIABLE_1XX = 14,
        eOA_OFFER_RECEIVED_IN_PRACK = 15,
        eOA_OFFER_RECEIVED_IN_UPDATE = 16
    };

    // The kinds of SDP handed to the media session proxy.
    enum ESdpType
    {
        eSDP_OFFER_IN_UPDATE = 0,
        eSDP_OFFER_IN_RESPONSE_OR_PRACK = 1,
        eSDP_OFFER_IN_INVITE = 2,
        eSDP_PROVISIONAL_ANSWER = 3,
        eSDP_ANSWER = 4
    };

    // What a transition gives. Every field starts as "no change"; the extra headers belong to
    // whoever receives the structure (Reset deletes them).
    struct STransition
    {
        STransition() = default;
        STransition(const STransition&) = delete;
        STransition& operator=(const STransition&) = delete;
        ~STransition();
        void Reset(EOfferAnswerState eCurrent);
        // Hands the extra headers over to the caller.
        CHeaderList* TakeExtraHeaders();

        EOfferAnswerState eNext = eOA_IDLE;
        bool bInternalGlare = false;
        bool bOfferReceived = false;
        bool bAnswerWillFollow = false;
        ESdpType eSdpType = eSDP_OFFER_IN_UPDATE;
        unsigned int uErrorStatus = 0;
        CHeaderList* pExtraHeaders = nullptr;
    };

    // A received INVITE or re-INVITE (bSdp: it carries SDP of this kind).
    static QvResult ForInvite(bool bSdp, EOfferAnswerState eState, STransition& rOut);
    // A received UPDATE.
    static QvResult ForUpdate(bool bSdp, EOfferAnswerState eState, STransition& rOut);
    // The 2xx to our UPDATE.
    static QvResult ForUpdate2xx(bool bSdp, EOfferAnswerState eState, STransition& rOut);
    // A received PRACK.
    static QvResult ForPrack(bool bSdp, EOfferAnswerState eState, STransition& rOut);
    // A reliable provisional response (eOfferState 14) or the 2xx (13) to our INVITE.
    // bProvisionalPayloadReceived: an unreliable provisional response brought a readable body.
    static QvResult ForInviteReliableResponse(bool bSdp, EOfferAnswerState eState, EOfferAnswerState eOfferState,
                                              bool bProvisionalPayloadReceived, STransition& rOut);
    // An INVITE we send without SDP of this kind.
    static QvResult ForSentEmptyInvite(EOfferAnswerState eState, EOfferAnswerState& rNext);
    // A reliable provisional response or the 2xx (b2xx) we send to the INVITE without SDP of
    // this kind.
    static QvResult ForSentEmptyInviteRelResponse(EOfferAnswerState eState, bool b2xx, EOfferAnswerState& rNext);
    // Shutdown: where the state returns and whether the proxy must cancel its offer.
    static void ForEndOfNegotiation(EOfferAnswerState eState, EOfferAnswerState& rNext, bool& rbCancelOffer);

    // The delay before the proxy offers again after a 491 to its own offer: 2.1 to 3.99 s for
    // the side that owns the Call-ID, else 0 to 1.99 s, in steps of 10 ms.
    static unsigned int GlareDelayMs(bool bCallIdOwner);
    // A Retry-After of 1 to 9 s, in a new list (null when out of memory).
    static CHeaderList* NewRetryAfterHeaders();

    // ---- Bodies ----
    // The SDP of a received message that has a body: the session SDP and, when rppEarlySession
    // is not null, the early-session SDP; both point into the packet's parsed body. Both null
    // with 0 when there is no SDP; 0x80000003 for a body that cannot be read, 0x80000001 for a
    // required body that is not understood.
    static QvResult GetPacketPayload(const CSipPacket& rPacket, const CBlob*& rpSession, const CBlob** ppEarlySession,
                                     STraceNode& rstNode, const void* pvThis);
    // A one-part body of the blob (ownership taken, also on failure); null on failure.
    static CSipMessageBody* CreateMessageBody(const char* pszType, const char* pszSubType, const char* pszDisposition,
                                              CBlob* pBlob);
    // Adds pBody (ownership taken) to rpTarget, which becomes multipart/mixed when it already
    // holds a part.
    static QvResult AddMessageBody(CSipMessageBody* pBody, CSipMessageBody*& rpTarget);
    // The session part of a body (ownership of the body taken), or null when it has none.
    static CSipMessageBody* ExtractSessionMessageBody(CSipMessageBody* pBody);
    // The Content-Disposition of a part, null when it has none.
    static const char* DispositionOf(const CSipMessageBody& rBody);

    CUaSspOfferAnswer() = delete;
};
