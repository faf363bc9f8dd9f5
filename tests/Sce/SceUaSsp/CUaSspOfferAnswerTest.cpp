/*
 * Checks the SDP offer/answer rules of CUaSspOfferAnswer as a table of state changes. Most tests
 * pass in whether a message carries SDP and the current state, then read back a result code and
 * the next state, either in an STransition or in an output argument. The state is an argument of
 * each call, so a test can start from whichever state it wants without playing the messages that
 * lead there. The last tests cover the random glare delays and the way session and early-session
 * bodies are joined in one multipart body and taken apart again. Every fixture test runs between
 * Initialize and Finalize of the component.
 */
#include <gtest/gtest.h>

#include "support/AssertRecorder.h"
#include "Sce/SceUaSsp/CUaSspOfferAnswer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace
{
using OA = CUaSspOfferAnswer;

class CUaSspOfferAnswerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Initialization comes before the watch starts, so the watched span begins with the
        // component already up.
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        m_assertWatch.Start();
    }
    void TearDown() override
    {
        // Finalize runs before Check so that an assertion raised while shutting down still falls
        // inside the watched span.
        CSceUaSspInitializer::Finalize();
        m_assertWatch.Check();
    }
    test_support::CAssertWatch m_assertWatch;
};

// Gives 0 when the list is null, the header is absent or its token does not parse as a number. As
// 0 lies outside the accepted 1 to 9, each of these cases fails the caller's lower bound check.
unsigned RetryAfterOf(const CHeaderList* pHeaders)
{
    const CSipHeader* p = pHeaders != nullptr ? pHeaders->Get(eHDR_RETRY_AFTER, nullptr, 0) : nullptr;
    unsigned u = 0;
    return p != nullptr && QV_SUCCEEDED(p->GetTokenForm().m_tok1.GetUint32(u)) ? u : 0;
}

// A received offer (re-INVITE or UPDATE) in every state: accepted in 1 (and 2, as glare), refused
// 491 while our own request's exchange is open, 500 with a Retry-After of 1 to 9 s while the
// peer's is.
TEST_F(CUaSspOfferAnswerTest, OffersInRequestsAreRefusedByWhoOpenedTheExchange)
{
    struct SRow
    {
        OA::EOfferAnswerState eState;
        unsigned uStatus;  // 0: accepted
    };
    // What counts is whose request carries the exchange, not who sent the SDP. An offer we sent in
    // a 2xx answers the peer's INVITE, so the row says 500; an offer we received in a 2xx answers
    // our own INVITE, so it says 491.
    const SRow astRows[] = {{OA::eOA_DISABLED, 500},
                            {OA::eOA_IDLE, 0},
                            {OA::eOA_OFFER_REQUESTED_FOR_INVITE, 0},
                            {OA::eOA_OFFER_REQUESTED_FOR_RESPONSE, 500},
                            {OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE, 491},
                            {OA::eOA_OFFER_SENT_IN_INVITE, 491},
                            {OA::eOA_REQUESTED_OFFER_SENT_IN_2XX, 500},
                            {OA::eOA_OFFER_SENT_IN_2XX, 500},
                            {OA::eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX, 500},
                            {OA::eOA_OFFER_SENT_IN_RELIABLE_1XX, 500},
                            {OA::eOA_OFFER_SENT_IN_UPDATE, 491},
                            {OA::eOA_EMPTY_INVITE_SENT, 491},
                            {OA::eOA_OFFER_RECEIVED_IN_INVITE, 500},
                            {OA::eOA_OFFER_RECEIVED_IN_2XX, 491},
                            {OA::eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, 491},
                            {OA::eOA_OFFER_RECEIVED_IN_PRACK, 500},
                            {OA::eOA_OFFER_RECEIVED_IN_UPDATE, 500}};
    for (const SRow& r : astRows)
    {
        for (bool bUpdate : {false, true})
        {
            // A fresh transition for each call keeps the result of one row from satisfying the
            // checks of the next.
            OA::STransition t;
            QvResult res = bUpdate ? OA::ForUpdate(true, r.eState, t) : OA::ForInvite(true, r.eState, t);
            // The checks below do not print the state themselves, so this trace is what ties a
            // failure to its row and method.
            SCOPED_TRACE(testing::Message() << "state " << r.eState << (bUpdate ? " UPDATE" : " INVITE"));
            if (r.uStatus == 0)
            {
                EXPECT_EQ(resS_OK, res);
                EXPECT_EQ(bUpdate ? OA::eOA_OFFER_RECEIVED_IN_UPDATE : OA::eOA_OFFER_RECEIVED_IN_INVITE, t.eNext);
                EXPECT_EQ(bUpdate ? OA::eSDP_OFFER_IN_UPDATE : OA::eSDP_OFFER_IN_INVITE, t.eSdpType);
                // Glare is flagged for just one accepted state: we were about to send an INVITE
                // with an offer when the peer's offer came in. From idle the same offer is
                // accepted without the flag.
                EXPECT_EQ(r.eState == OA::eOA_OFFER_REQUESTED_FOR_INVITE, t.bInternalGlare);
                continue;
            }
            EXPECT_EQ(static_cast<QvResult>(0x80000001u), res);
            EXPECT_EQ(r.uStatus, t.uErrorStatus);
            EXPECT_EQ(r.eState, t.eNext) << "a refused offer changes nothing";
            // The disabled state also answers 500 but adds no Retry-After, and a 491 adds none
            // either. For those rows the extra headers must stay null.
            const bool bRetryAfter = r.uStatus == 500 && r.eState != OA::eOA_DISABLED;
            EXPECT_EQ(bRetryAfter, t.pExtraHeaders != nullptr);
            if (bRetryAfter)
            {
                unsigned u = RetryAfterOf(t.pExtraHeaders);
                EXPECT_GE(u, 1u);
                EXPECT_LE(u, 9u);
            }
        }
    }
}

TEST_F(CUaSspOfferAnswerTest, RequestsWithoutSdp)
{
    // The loop counts through the enum as an int, so it relies on the enumerators being
    // contiguous, with disabled first and offer-received-in-UPDATE last. A state added after that
    // last one would be skipped here and in the shutdown test.
    for (int e = OA::eOA_DISABLED; e <= OA::eOA_OFFER_RECEIVED_IN_UPDATE; ++e)
    {
        OA::STransition t;
        EXPECT_EQ(resS_OK, OA::ForUpdate(false, static_cast<OA::EOfferAnswerState>(e), t)) << e;
        EXPECT_EQ(e, t.eNext) << "an UPDATE without SDP is a refresh in every state";
    }
    OA::STransition t;
    // An INVITE without SDP asks us for the offer, so the next state records that our response
    // must carry it. If we were about to send an INVITE ourselves, the outcome is the same but
    // flagged as glare; a disabled negotiation just stays disabled.
    EXPECT_EQ(resS_OK, OA::ForInvite(false, OA::eOA_IDLE, t));
    EXPECT_EQ(OA::eOA_OFFER_REQUESTED_FOR_RESPONSE, t.eNext);
    EXPECT_EQ(resS_OK, OA::ForInvite(false, OA::eOA_OFFER_REQUESTED_FOR_INVITE, t));
    EXPECT_EQ(OA::eOA_OFFER_REQUESTED_FOR_RESPONSE, t.eNext);
    EXPECT_TRUE(t.bInternalGlare);
    EXPECT_EQ(resS_OK, OA::ForInvite(false, OA::eOA_DISABLED, t));
    EXPECT_EQ(OA::eOA_DISABLED, t.eNext);
}

TEST_F(CUaSspOfferAnswerTest, PrackAndUpdateAnswers)
{
    OA::STransition t;
    // SDP in a PRACK is read according to the state: it is the answer if our reliable 1xx carried
    // an offer, and a new offer if the exchange was idle.
    EXPECT_EQ(resS_OK, OA::ForPrack(true, OA::eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX, t));
    EXPECT_EQ(OA::eOA_IDLE, t.eNext);
    EXPECT_EQ(OA::eSDP_ANSWER, t.eSdpType);
    EXPECT_EQ(resS_OK, OA::ForPrack(true, OA::eOA_IDLE, t));
    EXPECT_EQ(OA::eOA_OFFER_RECEIVED_IN_PRACK, t.eNext);
    EXPECT_TRUE(t.bOfferReceived);
    EXPECT_NE(resS_OK, OA::ForPrack(false, OA::eOA_OFFER_SENT_IN_RELIABLE_1XX, t)) << "the answer was due";
    // The peer's INVITE offer is still unanswered here, so a second offer in the PRACK fails,
    // while a PRACK without SDP passes.
    EXPECT_NE(resS_OK, OA::ForPrack(true, OA::eOA_OFFER_RECEIVED_IN_INVITE, t));
    EXPECT_EQ(resS_OK, OA::ForPrack(false, OA::eOA_OFFER_RECEIVED_IN_INVITE, t));

    // SDP in the 2xx to an UPDATE must match what our UPDATE carried: required if it held an
    // offer, an error if nothing was open. The four calls cover both states with and without SDP.
    EXPECT_EQ(resS_OK, OA::ForUpdate2xx(true, OA::eOA_OFFER_SENT_IN_UPDATE, t));
    EXPECT_EQ(OA::eOA_IDLE, t.eNext);
    EXPECT_NE(resS_OK, OA::ForUpdate2xx(false, OA::eOA_OFFER_SENT_IN_UPDATE, t));
    EXPECT_NE(resS_OK, OA::ForUpdate2xx(true, OA::eOA_IDLE, t));
    EXPECT_EQ(resS_OK, OA::ForUpdate2xx(false, OA::eOA_IDLE, t));
}

// The third argument is the state to enter if the SDP turns out to be an offer, and it also tells
// a 2xx from a reliable 1xx. The fourth says that an unreliable provisional response already
// brought the answer. When the SDP is an answer, the next state is idle whatever the third
// argument holds.
TEST_F(CUaSspOfferAnswerTest, ResponsesToOurInvite)
{
    OA::STransition t;
    // Answer to our offer in a reliable 183 or in the 2xx.
    EXPECT_EQ(resS_OK, OA::ForInviteReliableResponse(true, OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE,
                                                     OA::eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, false, t));
    EXPECT_EQ(OA::eOA_IDLE, t.eNext);
    EXPECT_EQ(OA::eSDP_ANSWER, t.eSdpType);
    // Offer after our empty INVITE.
    EXPECT_EQ(resS_OK, OA::ForInviteReliableResponse(true, OA::eOA_EMPTY_INVITE_SENT,
                                                     OA::eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, false, t));
    EXPECT_EQ(OA::eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, t.eNext);
    EXPECT_EQ(OA::eSDP_OFFER_IN_RESPONSE_OR_PRACK, t.eSdpType);
    // With nothing open, SDP in the response counts as a new offer, and the next state is the one
    // passed in as third argument.
    EXPECT_EQ(resS_OK, OA::ForInviteReliableResponse(true, OA::eOA_IDLE, OA::eOA_OFFER_RECEIVED_IN_2XX, false, t));
    EXPECT_EQ(OA::eOA_OFFER_RECEIVED_IN_2XX, t.eNext);
    // A 2xx without SDP: fine after an answer in an unreliable provisional response, else the
    // answer is missing.
    EXPECT_NE(resS_OK, OA::ForInviteReliableResponse(false, OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE,
                                                     OA::eOA_OFFER_RECEIVED_IN_2XX, false, t));
    EXPECT_EQ(resS_OK, OA::ForInviteReliableResponse(false, OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE,
                                                     OA::eOA_OFFER_RECEIVED_IN_2XX, true, t));
    EXPECT_EQ(OA::eOA_IDLE, t.eNext);
    // Same call as the failing one above except for the 1xx state as third argument: the answer
    // may still come later, so the state is kept and the call succeeds.
    EXPECT_EQ(resS_OK, OA::ForInviteReliableResponse(false, OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE,
                                                     OA::eOA_OFFER_RECEIVED_IN_RELIABLE_1XX, false, t));
    EXPECT_EQ(OA::eOA_REQUESTED_OFFER_SENT_IN_INVITE, t.eNext) << "a reliable 1xx need not carry the answer";
    // The earlier provisional answer is no excuse after an empty INVITE, because there the 2xx
    // owes us an offer rather than an answer.
    EXPECT_NE(resS_OK,
              OA::ForInviteReliableResponse(false, OA::eOA_EMPTY_INVITE_SENT, OA::eOA_OFFER_RECEIVED_IN_2XX, true, t));
    EXPECT_NE(resS_OK, OA::ForInviteReliableResponse(true, OA::eOA_OFFER_RECEIVED_IN_INVITE,
                                                     OA::eOA_OFFER_RECEIVED_IN_2XX, false, t));
}

TEST_F(CUaSspOfferAnswerTest, MessagesWeSendWithoutSdp)
{
    OA::EOfferAnswerState eNext;
    EXPECT_EQ(resS_OK, OA::ForSentEmptyInvite(OA::eOA_OFFER_REQUESTED_FOR_INVITE, eNext));
    EXPECT_EQ(OA::eOA_EMPTY_INVITE_SENT, eNext);
    EXPECT_EQ(resS_OK, OA::ForSentEmptyInvite(OA::eOA_DISABLED, eNext));
    EXPECT_EQ(OA::eOA_DISABLED, eNext);
    // An empty INVITE cannot be sent while our own offer is open. The exact code is checked, not
    // just the failure.
    EXPECT_EQ(static_cast<QvResult>(0x80000003u), OA::ForSentEmptyInvite(OA::eOA_OFFER_SENT_IN_INVITE, eNext));

    // The second argument tightens the rule: with an offer open from the peer's INVITE or from our
    // UPDATE, a response without SDP passes with false and fails with true.
    EXPECT_EQ(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_OFFER_RECEIVED_IN_INVITE, false, eNext));
    EXPECT_NE(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_OFFER_RECEIVED_IN_INVITE, true, eNext));
    // This state follows an INVITE that came without SDP, so the response has to carry our offer
    // and leaving it out fails even with false.
    EXPECT_NE(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_OFFER_REQUESTED_FOR_RESPONSE, false, eNext));
    EXPECT_EQ(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_OFFER_SENT_IN_UPDATE, false, eNext));
    EXPECT_NE(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_OFFER_SENT_IN_UPDATE, true, eNext));
    EXPECT_NE(resS_OK, OA::ForSentEmptyInviteRelResponse(OA::eOA_EMPTY_INVITE_SENT, false, eNext));
}

TEST_F(CUaSspOfferAnswerTest, ShutdownCancelsOnlyOffersTheCallAskedFor)
{
    for (int e = OA::eOA_DISABLED; e <= OA::eOA_OFFER_RECEIVED_IN_UPDATE; ++e)
    {
        OA::EOfferAnswerState eNext;
        // Starts as true so that a call which leaves the flag untouched is caught in the states
        // that must not cancel.
        bool bCancel = true;
        OA::ForEndOfNegotiation(static_cast<OA::EOfferAnswerState>(e), eNext, bCancel);
        // The literals are enum values, so reordering the enumerators breaks both checks. Counted
        // from 0 in the table of the first test, 4, 6 and 8 are the REQUESTED_OFFER_SENT states
        // and 4 to 11 are all those where we sent something. State 5 thus goes to idle without a
        // cancel, and state 12 is left as it is.
        EXPECT_EQ(e == 4 || e == 6 || e == 8, bCancel) << e;
        EXPECT_EQ((e >= 4 && e <= 11) ? OA::eOA_IDLE : e, eNext) << e;
    }
}

TEST_F(CUaSspOfferAnswerTest, GlareDelaysAreTenMillisecondStepsInTheirRanges)
{
    // The delays vary from call to call, so many draws are checked against the bounds. The two
    // ranges do not overlap: the longest delay for false, 1990 ms, ends before the shortest for
    // true, 2100 ms, so the two sides do not retry at the same moment.
    for (int i = 0; i < 500; ++i)
    {
        unsigned uOwner = OA::GlareDelayMs(true);
        unsigned uOther = OA::GlareDelayMs(false);
        EXPECT_TRUE(uOwner >= 2100 && uOwner <= 3990 && uOwner % 10 == 0) << uOwner;
        EXPECT_TRUE(uOther <= 1990 && uOther % 10 == 0) << uOther;
    }
}

CBlob* NewBlob(const char* psz)
{
    CBlob* p = new CBlob();
    // strlen leaves out the terminating zero, so the blob holds just the text: "v=0 s\r\n" gives 7
    // bytes, the size checked after extraction.
    p->Insert(0, reinterpret_cast<const unsigned char*>(psz), static_cast<unsigned>(strlen(psz)));
    return p;
}

TEST_F(CUaSspOfferAnswerTest, SessionAndEarlySessionShareAMultipartMixedBodySessionFirst)
{
    // Must start as null: AddMessageBody updates this pointer through a reference. The first body
    // becomes the message body itself, and the second one turns it into a multipart that holds
    // both.
    CSipMessageBody* pBody = nullptr;
    ASSERT_EQ(resS_OK,
              OA::AddMessageBody(OA::CreateMessageBody("application", "sdp", "session", NewBlob("v=0 s\r\n")), pBody));
    ASSERT_FALSE(pBody->IsMultipart());
    ASSERT_EQ(resS_OK, OA::AddMessageBody(
                           OA::CreateMessageBody("application", "sdp", "early-session", NewBlob("v=0 e\r\n")), pBody));
    ASSERT_TRUE(pBody->IsMultipart());
    ASSERT_EQ(2u, pBody->GetNbSipMessageBodies());
    EXPECT_STREQ("session", OA::DispositionOf(*pBody->GetSipMessageBody(0)));
    EXPECT_STREQ("early-session", OA::DispositionOf(*pBody->GetSipMessageBody(1)));
    const CSipHeader* pType = pBody->GetContentType();
    ASSERT_NE(nullptr, pType);
    EXPECT_TRUE(pType->GetTokenForm().m_tok2 == "mixed");

    // The test deletes the returned part but not pBody, so the call is treated as taking over the
    // body it is given; pBody is not used again afterwards.
    CSipMessageBody* pSession = OA::ExtractSessionMessageBody(pBody);
    ASSERT_NE(nullptr, pSession);
    EXPECT_FALSE(pSession->IsMultipart());
    EXPECT_STREQ("session", OA::DispositionOf(*pSession));
    ASSERT_NE(nullptr, pSession->GetContent());
    EXPECT_EQ(7u, pSession->GetContent()->GetSize());
    delete pSession;

    // A null result means there is no session part, which leaves the caller nothing to delete.
    EXPECT_EQ(nullptr, OA::ExtractSessionMessageBody(
                           OA::CreateMessageBody("application", "sdp", "early-session", NewBlob("v=0\r\n"))))
        << "an early-session body alone has no session part";
}
}  // namespace
