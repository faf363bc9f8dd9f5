/*
 * Runs the reliable provisional response service on both sides of a call: as server, sending
 * responses with an RSeq and waiting for the PRACK, and as client, receiving such responses and
 * sending the PRACK. The fixture attaches the service to a call context, feeds it packets as text
 * and moves time forward; the tests then compare what the transport sent with what the manager
 * recorded. Server tests need Invited before Send183, because the first yields the reliable
 * control and the second learns the tag that later peer requests carry. Client tests start with
 * CallOut and build the peer's answers from the INVITE it returns.
 */
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipTransaction/CSipTransaction.h"

using namespace session_test;

namespace
{
using Strings = std::vector<std::string>;

// Records the service's reports; answers PRACKs with m_uAnswerPrack and PRACKs each new
// reliable response when m_bAutoPrack is set.
class CRelMgr : public ISipReliableProvisionalResponseMgr
{
public:
    // The PRACK is sent from inside the event, before the response is passed on, so by the time
    // Receive returns a test can look for the PRACK on the transport.
    void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                    const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvReliableResponseReceived " + StartLine(r) + " RSeq " + Header(r, eHDR_RSEQ));
        if (m_bAutoPrack)
        {
            ISipClientTransaction* pTransaction = nullptr;
            m_vecPrackResults.push_back(pSvc->Prack(nullptr, nullptr, nullptr, pTransaction));
            // The pointer starts null, so a Prack that hands out no transaction leaves nothing to
            // release; otherwise the reference received here is given back at once.
            if (pTransaction != nullptr)
            {
                pTransaction->ReleaseIfRef();
            }
        }
        // Passing the event on lets the session manager see the response too, which is where the
        // EvProgress entries checked by the client tests come from.
        pCtrl->CallNextClientEvent();
    }
    void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc*, ISipServerEventControl* pCtrl,
                                const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvResponseAcknowledged " + StartLine(r));
        // The answer leaves within this event, so the PRACK's 200 precedes an INVITE response that
        // the service was holding back. Zero leaves the PRACK unanswered.
        if (m_uAnswerPrack != 0)
        {
            pCtrl->SendResponse(m_uAnswerPrack, nullptr, nullptr, nullptr);
        }
    }
    // Sends no answer, because the service has its own for these PRACKs. The result is recorded in
    // hex so that a test can compare the whole entry as text.
    void EvInvalidPrack(ISipReliableProvisionalResponseSvc*, void*, const CSipPacket& r, int nResult) override
    {
        m_vecEvents.push_back("EvInvalidPrack " + Hex(nResult) + " " + StartLine(r));
    }
    void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc*, void*) override
    {
        m_vecEvents.push_back("EvReliableProvisionalResponseTimeout");
    }
    void EvPrackProgress(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                         const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvPrackProgress " + StartLine(r));
        // The result of a PRACK ends here and is not passed on, unlike a reliable response, so the
        // session manager's list holds no entry for it.
        pCtrl->ClearClientEvents();
    }
    void EvPrackSuccess(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvPrackSuccess " + StartLine(r));
        pCtrl->ClearClientEvents();
    }
    void EvPrackFailure(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvPrackFailure " + StartLine(r));
        pCtrl->ClearClientEvents();
    }

    Strings m_vecEvents;
    unsigned m_uAnswerPrack = 200;
    bool m_bAutoPrack = true;
    // One result for each automatic PRACK, so a refusal inside the event handler still reaches the
    // test.
    std::vector<QvResult> m_vecPrackResults;
};
}  // namespace

// Holds one service and one reliable control at a time. Expected send times are multiples of
// m_uT1, counted from the first 183.
class ReliableResponseTest : public CSessionFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in a called function only ends that function; the macro makes it end
        // this one as well.
        ASSERT_NO_FATAL_FAILURE(CSessionFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc());
        // Read from the transaction class, so the expected times follow the timer really in use.
        m_uT1 = CSipTransaction::ms_uGlobalT1Ms;
    }
    void TearDown() override
    {
        // A test that releases the control itself must also set the pointer to null, or it would
        // be released a second time here.
        if (m_pReliable != nullptr)
        {
            m_pReliable->ReleaseIfRef();
            m_pReliable = nullptr;
        }
        // This setting is static and outlives the test. Resetting it here covers a test that stops
        // at a fatal failure before its own reset.
        CSipCoreConfig::ms_b64bitsSequenceNumberSupported = false;
        CSessionFixture::TearDown();
        CSipReliableProvisionalResponseSvc::FinalizeCSipReliableProvisionalResponseSvc();
    }

    // A call whose context carries the service with our manager.
    SCall& NewRelCall()
    {
        SCall& rCall = NewCall();
        // EXPECT_ is used throughout because the ASSERT_ macros need a function returning void,
        // and this one returns the call.
        EXPECT_EQ(resS_OK, rCall.pContext->AttachService(&CLSID_CSipReliableProvisionalResponseSvc));
        // Each new call overwrites m_pSvc, so in a test with several calls it belongs to the
        // latest one.
        m_pSvc = Query<ISipReliableProvisionalResponseSvc>(rCall.pContext, IID_ISipReliableProvisionalResponseSvc);
        EXPECT_NE(nullptr, m_pSvc);
        m_pSvc->ReleaseIfRef();  // the context keeps it
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetManager(nullptr));
        EXPECT_EQ(resS_OK, m_pSvc->SetManager(&m_relMgr));
        return rCall;
    }
    // The cast holds because the object was created from this class's CLSID. Tests need the class
    // itself for GetRelResRelatedInvite.
    CSipReliableProvisionalResponseSvc& Impl() { return *static_cast<CSipReliableProvisionalResponseSvc*>(m_pSvc); }

    // ---- UAS ----

    std::string PeerRequest(const std::string& rstrMethod, unsigned uCSeq, const std::string& rstrExtra)
    {
        // m_strTag is empty until Send183, so the opening INVITE has no To tag and starts a
        // dialog, while requests built after the 183 name the existing one.
        ua_test::SRequest r;
        r.strMethod = rstrMethod;
        r.uCSeq = uCSeq;
        r.strToTag = m_strTag;
        r.strExtra = rstrExtra;
        return ua_test::RequestText(r);
    }
    // The peer's INVITE, left unanswered by the session manager; the reliable control is ready.
    void Invited(const std::string& rstrExtra = "Supported: 100rel\n")
    {
        SCall& rCall = NewRelCall();
        m_mgr.m_vecuAnswerInvite.clear();
        Receive(PeerRequest("INVITE", 1, rstrExtra), rCall.pContext);
        ASSERT_NE(nullptr, m_mgr.m_pInviteCtrl);
        // True for "Require: 100rel" as well, which one test passes instead of the default
        // Supported header: requiring it counts as supporting it.
        ASSERT_TRUE(m_pSvc->IsReliabilitySupportedByPeer());
        // The service is itself a server event control. Asking it to wrap itself must be refused,
        // with the output left null.
        ISipServerEventControl* pOther = nullptr;
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  m_pSvc->MakeReliableServerEventControl(static_cast<ISipServerEventControl*>(&Impl()), pOther));
        EXPECT_EQ(nullptr, pOther);
        // The control comes with a reference that the fixture owns until TearDown.
        ASSERT_EQ(resS_OK, m_pSvc->MakeReliableServerEventControl(m_mgr.m_pInviteCtrl, m_pReliable));
        ASSERT_NE(nullptr, m_pReliable);
    }
    // Sends a reliable 183 and learns our tag from it.
    void Send183()
    {
        ASSERT_EQ(resS_OK, m_pReliable->SendResponse(183, "Session Progress", nullptr, nullptr));
        const CSipPacket* p183 = m_pTransport->Last("SIP/2.0 183");
        ASSERT_NE(nullptr, p183);
        m_strTag = TagOf(Header(*p183, eHDR_TO));
    }
    std::string Prack(unsigned uCSeq, const std::string& rstrRAck)
    {
        // An empty RAck drops the header altogether, which is a different case from an unreadable
        // value. "1 1 INVITE" names RSeq 1, then CSeq 1 and the method of the request that was
        // answered.
        return PeerRequest("PRACK", uCSeq, rstrRAck.empty() ? std::string() : "RAck: " + rstrRAck + "\n");
    }
    // Start lines (with the CSeq) of every response sent, in order.
    Strings Responses() const
    {
        Strings vec;
        for (const SSent& r : m_pTransport->m_vecSent)
        {
            if (r.pPacket->IsResponse())
            {
                // The first 11 characters are "SIP/2.0 " and the three digits of the code. The
                // CSeq is added to tell a PRACK's 200 from the INVITE's.
                vec.push_back(StartLine(*r.pPacket).substr(0, 11) + " " + Header(*r.pPacket, eHDR_CSEQ));
            }
        }
        return vec;
    }

    // ---- UAC ----

    const CSipPacket* CallOut(SCall& rCall, CHeaderList* pExtra = nullptr)
    {
        // The header list is handed over to Invite and not freed by the tests. The INVITE is on
        // the transport only after Pump. The returned packet carries no reference for the caller,
        // so a test that keeps it across further traffic adds its own.
        SetTarget(rCall, "sip:bob@127.0.0.1:5070");
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(resS_OK, rCall.pSession->Invite(nullptr, pExtra, nullptr, pTransaction));
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        Pump();
        return m_pTransport->Last("INVITE");
    }
    std::string Reliable(const CSipPacket& rInvite, unsigned uCode, const std::string& rstrRSeq)
    {
        // The fixed tag b1 keeps all responses to one INVITE in the same dialog. Require and RSeq
        // together mark the response as reliable.
        return ResponseTo(rInvite, uCode, "b1", "Require: 100rel\nRSeq: " + rstrRSeq + "\n");
    }

    uint64_t m_uT1 = 500;
    CRelMgr m_relMgr;
    // Not owned: the call's context keeps the service alive.
    ISipReliableProvisionalResponseSvc* m_pSvc = nullptr;
    ISipServerEventControl* m_pReliable = nullptr;
    std::string m_strTag;
};

// The reliable 183 carries Require: 100rel and RSeq: 1 and is resent at T1, 3T1 and 7T1; a second
// reliable response before the PRACK is refused; the 200 waits for the PRACK's 200 and then leaves,
// ending the retransmissions.
TEST_F(ReliableResponseTest, UasResendsReliable183UntilPrackAndHolds200UntilPrackIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Invited());
    ASSERT_NO_FATAL_FAILURE(Send183());
    const CSipPacket* p183 = m_pTransport->Last("SIP/2.0 183");
    EXPECT_EQ("100rel", Header(*p183, eHDR_REQUIRE));
    EXPECT_EQ("1", Header(*p183, eHDR_RSEQ));
    EXPECT_EQ(resFE_FAIL, m_pReliable->SendResponse(180, nullptr, nullptr, nullptr)) << "one at a time";
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 180").empty());
    // Success here means accepted, not sent: the next check finds no 200 on the transport.
    EXPECT_EQ(resS_OK, m_pReliable->SendResponse(200, nullptr, nullptr, nullptr));
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 200").empty()) << "held until the PRACK is answered";
    EXPECT_EQ(resFE_FAIL, m_pReliable->SendResponse(200, nullptr, nullptr, nullptr)) << "a 2xx is already held";

    // The gaps double: T1, 2T1, 4T1. With T1 at 500 ms the sends fall at 0, 500, 1500 and 3500,
    // and the next would be at 7500, so stopping at 3600 catches exactly four.
    RunUntil(7 * m_uT1 + 100);
    EXPECT_EQ((std::vector<uint64_t>{0, m_uT1, 3 * m_uT1, 7 * m_uT1}), m_pTransport->TimesOf("SIP/2.0 183"));
    for (const CSipPacket* p : m_pTransport->PacketsOf("SIP/2.0 183"))
    {
        EXPECT_EQ("1", Header(*p, eHDR_RSEQ));
    }

    // Emptied so that Responses lists only what the PRACK sets off.
    m_pTransport->Clear();
    Receive(Prack(2, "1 1 INVITE"));
    EXPECT_EQ((Strings{"EvResponseAcknowledged PRACK sip:alice@127.0.0.1 SIP/2.0"}), m_relMgr.m_vecEvents);
    EXPECT_EQ((Strings{"SIP/2.0 200 2 PRACK", "SIP/2.0 200 1 INVITE"}), Responses());
    EXPECT_EQ(CSipReliableProvisionalResponseSvc::eNONE, Impl().GetRelResRelatedInvite());

    m_pTransport->Clear();
    // Without the PRACK, copies would have followed at 15T1 and 31T1, both inside this span.
    RunUntil(40 * m_uT1);
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 183").empty()) << "no retransmission after the PRACK";
    Receive(PeerRequest("ACK", 1, ""));
}

// PRACKs the service answers itself: an RAck naming RSeq 2 while 1 is outstanding, one for
// another CSeq or method get 481; a missing or unreadable RAck 400. The 183 stays outstanding.
TEST_F(ReliableResponseTest, UasAnswersUnmatchedPrack481AndMissingOrBadRAck400)
{
    struct SCase
    {
        const char* pszRAck;
        const char* pszAnswer;
        const char* pszResult;
    };
    // The last entry has 20 digits and exceeds 64 bits, yet counts as a number that matches
    // nothing, hence 481 and not 400. RSeq 0 is likewise readable but unmatched. "1 INVITE" lacks
    // one of the two numbers and so is unreadable.
    const SCase astCases[] = {
        {"2 1 INVITE", "SIP/2.0 481", "8002C402"}, {"1 7 INVITE", "SIP/2.0 481", "8002C402"},
        {"1 1 UPDATE", "SIP/2.0 481", "8002C402"}, {"0 1 INVITE", "SIP/2.0 481", "8002C402"},
        {"", "SIP/2.0 400", "8002C407"},           {"abc", "SIP/2.0 400", "8002C407"},
        {"1 INVITE", "SIP/2.0 400", "8002C407"},   {"99999999999999999999 1 INVITE", "SIP/2.0 481", "8002C402"},
    };
    ASSERT_NO_FATAL_FAILURE(Invited());
    ASSERT_NO_FATAL_FAILURE(Send183());
    // Rises with each PRACK so that each is a new request and not a repeat of the one before: the
    // eight cases use 2 to 9 and the valid PRACK 10.
    unsigned uCSeq = 2;
    for (const SCase& r : astCases)
    {
        SCOPED_TRACE(r.pszRAck);
        m_relMgr.m_vecEvents.clear();
        Receive(Prack(uCSeq++, r.pszRAck));
        const CSipPacket* pLast = m_pTransport->m_vecSent.back().pPacket;
        EXPECT_EQ(r.pszAnswer, StartLine(*pLast).substr(0, 11));
        if (std::string(r.pszResult) == "8002C402")
        {
            EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", StartLine(*pLast));
        }
        else
        {
            // The same reason phrase is used for a header that is present but unreadable.
            EXPECT_EQ("SIP/2.0 400 Missing RAck header", StartLine(*pLast));
        }
        EXPECT_EQ((Strings{std::string("EvInvalidPrack ") + r.pszResult + " PRACK sip:alice@127.0.0.1 SIP/2.0"}),
                  m_relMgr.m_vecEvents);
        // A rejected PRACK must not end the wait, or the valid one after the loop would find
        // nothing to acknowledge.
        EXPECT_EQ(CSipReliableProvisionalResponseSvc::eCURRENT_INVITE_UAS, Impl().GetRelResRelatedInvite());
    }
    // The right one still acknowledges it.
    m_relMgr.m_vecEvents.clear();
    Receive(Prack(uCSeq, "1 1 INVITE"));
    EXPECT_EQ((Strings{"EvResponseAcknowledged PRACK sip:alice@127.0.0.1 SIP/2.0"}), m_relMgr.m_vecEvents);
    EXPECT_EQ(resS_OK, m_pReliable->SendResponse(486, nullptr, nullptr, nullptr));
    Receive(PeerRequest("ACK", 1, ""));
}

// Without a PRACK the 183 is sent seven times (T1, 3T1 ... 63T1), the timeout is reported after
// the last and the held 200 leaves then.
TEST_F(ReliableResponseTest, UasReportsTimeoutAfterSixRetransmissionsAndSendsHeld200)
{
    ASSERT_NO_FATAL_FAILURE(Invited());
    ASSERT_NO_FATAL_FAILURE(Send183());
    ASSERT_EQ(resS_OK, m_pReliable->SendResponse(200, nullptr, nullptr, nullptr));
    // Gaps of 1, 2, 4, 8, 16 and 32 T1 add up to 63 T1. Just before that moment neither the
    // timeout nor the held 200 may show.
    RunUntil(63 * m_uT1 - 50);
    EXPECT_TRUE(m_relMgr.m_vecEvents.empty());
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 200").empty());
    RunUntil(63 * m_uT1 + 50);
    EXPECT_EQ((std::vector<uint64_t>{0, m_uT1, 3 * m_uT1, 7 * m_uT1, 15 * m_uT1, 31 * m_uT1, 63 * m_uT1}),
              m_pTransport->TimesOf("SIP/2.0 183"));
    EXPECT_EQ((Strings{"EvReliableProvisionalResponseTimeout"}), m_relMgr.m_vecEvents);
    EXPECT_EQ((std::vector<uint64_t>{63 * m_uT1}), m_pTransport->TimesOf("SIP/2.0 200"));
    // If the doubling went on, an eighth 183 would leave at 127T1, which this span includes.
    RunUntil(130 * m_uT1);
    EXPECT_EQ(7u, m_pTransport->PacketsOf("SIP/2.0 183").size());
    Receive(PeerRequest("ACK", 1, ""));
}

// After the PRACK's 200 the next reliable response of the same INVITE takes RSeq 2; a PRACK for
// the old one then gets 481.
TEST_F(ReliableResponseTest, UasNextReliableResponseTakesNextRSeq)
{
    ASSERT_NO_FATAL_FAILURE(Invited("Require: 100rel\n"));
    EXPECT_TRUE(m_pSvc->IsReliabilityRequiredByPeer());
    ASSERT_NO_FATAL_FAILURE(Send183());
    Receive(Prack(2, "1 1 INVITE"));
    // Accepted because the PRACK has cleared the 183; with the 183 still outstanding, the same
    // call fails.
    ASSERT_EQ(resS_OK, m_pReliable->SendResponse(180, nullptr, nullptr, nullptr));
    EXPECT_EQ("2", Header(*m_pTransport->Last("SIP/2.0 180"), eHDR_RSEQ));
    // This RAck was valid a moment ago. RSeq 2 is now the outstanding one, so the old number no
    // longer matches.
    Receive(Prack(3, "1 1 INVITE"));
    EXPECT_EQ("SIP/2.0 481", StartLine(*m_pTransport->m_vecSent.back().pPacket).substr(0, 11));
    Receive(Prack(4, "2 1 INVITE"));
    EXPECT_EQ("SIP/2.0 200", StartLine(*m_pTransport->m_vecSent.back().pPacket).substr(0, 11));
    ASSERT_EQ(resS_OK, m_pReliable->SendResponse(200, nullptr, nullptr, nullptr));
    // Two 200s to PRACKs, then the INVITE's at once: nothing is outstanding.
    ASSERT_EQ(3u, m_pTransport->PacketsOf("SIP/2.0 200").size());
    EXPECT_EQ("1 INVITE", Header(*m_pTransport->Last("SIP/2.0 200"), eHDR_CSEQ));
    Receive(PeerRequest("ACK", 1, ""));
}

// An INVITE without 100rel leaves the service out: no reliable control is made.
TEST_F(ReliableResponseTest, UasWithoutPeerSupportMakesNoReliableControl)
{
    SCall& rCall = NewRelCall();
    m_mgr.m_vecuAnswerInvite.clear();
    Receive(PeerRequest("INVITE", 1, "Supported: timer\n"), rCall.pContext);
    ASSERT_NE(nullptr, m_mgr.m_pInviteCtrl);
    EXPECT_FALSE(m_pSvc->IsReliabilitySupportedByPeer());
    ISipServerEventControl* pCtrl = nullptr;
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->MakeReliableServerEventControl(m_mgr.m_pInviteCtrl, pCtrl));
    EXPECT_EQ(nullptr, pCtrl);
    // The plain control still works for the final answer when no reliable one could be made.
    EXPECT_EQ(resS_OK, m_mgr.m_pInviteCtrl->SendResponse(486, nullptr, nullptr, nullptr));
    Receive(PeerRequest("ACK", 1, ""));
}

// Our INVITE offers 100rel once (also when Supported already lists it in capitals) or requires it.
TEST_F(ReliableResponseTest, UacInviteSupportsOrRequires100rel)
{
    SCall& rCall = NewRelCall();
    const CSipPacket* pInvite = CallOut(rCall);
    ASSERT_NE(nullptr, pInvite);
    EXPECT_NE(std::string::npos, ua_test::AllValues(*pInvite, eHDR_SUPPORTED).find("100rel"));
    EXPECT_EQ("<none>", Header(*pInvite, eHDR_REQUIRE));
    Receive(ResponseTo(*pInvite, 486, "b1"));

    SCall& rCaps = NewRelCall();
    CHeaderList* pExtra = new CHeaderList();
    CSipHeader* pSupported = new CSipHeader(eHDR_SUPPORTED);
    // Option tags compare without regard to case, so this entry must count as 100rel already being
    // offered.
    pSupported->GetTokenForm().m_tok1 = "100REL";
    pExtra->Insert(pSupported, CHeaderList::eINSERT_AFTER, false);
    pInvite = CallOut(rCaps, pExtra);
    ASSERT_NE(nullptr, pInvite);
    const std::string strSupported = ua_test::AllValues(*pInvite, eHDR_SUPPORTED);
    // The search is case-sensitive: finding no lower-case tag shows that the service added no
    // second entry beside "100REL".
    EXPECT_EQ(std::string::npos, strSupported.find("100rel")) << strSupported;
    Receive(ResponseTo(*pInvite, 486, "b1"));

    SCall& rRequired = NewRelCall();
    // Must come before CallOut, since it shapes the INVITE being built. It acts on the third call
    // because NewRelCall has just replaced m_pSvc.
    EXPECT_EQ(resS_OK, m_pSvc->LocalRequestsRequireReliability(true));
    pInvite = CallOut(rRequired);
    ASSERT_NE(nullptr, pInvite);
    EXPECT_EQ("100rel", Header(*pInvite, eHDR_REQUIRE));
    Receive(ResponseTo(*pInvite, 486, "b1"));
}

// A reliable 183 is reported once and PRACKed with "RAck: 1 <CSeq> INVITE"; its retransmission is
// dropped, also after the PRACK's 200; RSeq 2 is then accepted and RSeq 4 (out of order) dropped.
TEST_F(ReliableResponseTest, UacPracksInOrderAndDropsRepeatedRSeq)
{
    SCall& rCall = NewRelCall();
    const CSipPacket* pInvite = CallOut(rCall);
    ASSERT_NE(nullptr, pInvite);
    // The INVITE is needed for responses up to the end of the test, so it is held here and
    // released in the last line.
    pInvite->AddRef();
    const std::string strCSeq = Header(*pInvite, eHDR_CSEQ);
    // Takes the number before the space, so "1 INVITE" would give "1"; the RAck must repeat it.
    const std::string strNumber = strCSeq.substr(0, strCSeq.find(' '));

    Receive(Reliable(*pInvite, 183, "1"));
    ASSERT_EQ((std::vector<QvResult>{resS_OK}), m_relMgr.m_vecPrackResults);
    const CSipPacket* pPrack = m_pTransport->Last("PRACK");
    ASSERT_NE(nullptr, pPrack);
    EXPECT_EQ("1 " + strNumber + " INVITE", Header(*pPrack, eHDR_RACK));
    EXPECT_NE(std::string::npos, Header(*pPrack, eHDR_TO).find("tag=b1"));
    Receive(Reliable(*pInvite, 183, "1"));
    EXPECT_EQ(1u, m_relMgr.m_vecEvents.size()) << "retransmission dropped";

    ISipClientTransaction* pTransaction = nullptr;
    // Both refusals in this test return the same code, first because the PRACK has no answer yet,
    // then because its 200 has left no response to acknowledge.
    EXPECT_EQ(resFE_FAIL, m_pSvc->Prack(nullptr, nullptr, nullptr, pTransaction)) << "a PRACK is in progress";
    Receive(ResponseTo(*pPrack, 200, "b1"));
    EXPECT_EQ("EvPrackSuccess SIP/2.0 200 Peer", m_relMgr.m_vecEvents.back());
    EXPECT_EQ(resFE_FAIL, m_pSvc->Prack(nullptr, nullptr, nullptr, pTransaction)) << "nothing left to acknowledge";
    Receive(Reliable(*pInvite, 183, "1"));
    // After RSeq 1 only 2 can follow. The 4 is dropped without an event and does not move the
    // expected number, so the 2 sent next is still accepted.
    Receive(Reliable(*pInvite, 180, "4"));
    EXPECT_EQ(2u, m_relMgr.m_vecEvents.size());
    Receive(Reliable(*pInvite, 180, "2"));
    EXPECT_EQ((Strings{"EvReliableResponseReceived SIP/2.0 183 Peer RSeq 1", "EvPrackSuccess SIP/2.0 200 Peer",
                       "EvReliableResponseReceived SIP/2.0 180 Peer RSeq 2"}),
              m_relMgr.m_vecEvents);
    EXPECT_EQ("2 " + strNumber + " INVITE", Header(*m_pTransport->Last("PRACK"), eHDR_RACK));
    // The session saw only the accepted ones.
    EXPECT_EQ((Strings{"EvProgress SIP/2.0 183 Peer", "EvProgress SIP/2.0 180 Peer"}), Events());
    Receive(ResponseTo(*m_pTransport->Last("PRACK"), 200, "b1"));
    Receive(ResponseTo(*pInvite, 200, "b1"));
    pInvite->Release();
}

// The first RSeq must fit 31 bits (63 with 64-bit sequence numbers); responses that do not
// require 100rel or lack a readable RSeq are not reliable ones.
TEST_F(ReliableResponseTest, UacFirstRSeqRange)
{
    struct SCase
    {
        const char* pszRSeq;
        bool b64;
        bool bAccepted;
    };
    // The limits are 2^31 - 1 = 2147483647 and 2^63 - 1 = 9223372036854775807, each tried with the
    // value one above. 2147483648 appears twice to show that the setting alone decides its fate.
    // Zero is below the range and "x1" is no number.
    const SCase astCases[] = {
        {"2147483647", false, true},
        {"2147483648", false, false},
        {"2147483648", true, true},
        {"9223372036854775807", true, true},
        {"9223372036854775808", true, false},
        {"0", false, false},
        {"x1", false, false},
    };
    for (const SCase& r : astCases)
    {
        SCOPED_TRACE(r.pszRSeq);
        // Set before the call is made, so that the whole exchange runs under the chosen range.
        CSipCoreConfig::ms_b64bitsSequenceNumberSupported = r.b64;
        m_relMgr.m_vecEvents.clear();
        m_mgr.m_vecEvents.clear();
        SCall& rCall = NewRelCall();
        const CSipPacket* pInvite = CallOut(rCall);
        ASSERT_NE(nullptr, pInvite);
        pInvite->AddRef();
        Receive(Reliable(*pInvite, 183, r.pszRSeq));
        EXPECT_EQ(r.bAccepted ? 1u : 0u, m_relMgr.m_vecEvents.size());
        // A refused 183 is kept from the session as well; it is not passed on as an ordinary
        // provisional response.
        EXPECT_EQ(r.bAccepted ? 1u : 0u, Events().size());
        // Only an accepted response led to a PRACK, so only then is there one of this round to
        // answer.
        if (r.bAccepted)
        {
            Receive(ResponseTo(*m_pTransport->Last("PRACK"), 200, "b1"));
        }
        Receive(ResponseTo(*pInvite, 486, "b1"));
        pInvite->Release();
    }
    CSipCoreConfig::ms_b64bitsSequenceNumberSupported = false;
}

// The call's context is cleared while the 183 awaits its PRACK and a 200 is held: nothing more is
// sent, the manager hears nothing and the held response is dropped.
TEST_F(ReliableResponseTest, ClearedContextDropsOutstandingResponseAndHeld200Silently)
{
    ASSERT_NO_FATAL_FAILURE(Invited());
    ASSERT_NO_FATAL_FAILURE(Send183());
    ASSERT_EQ(resS_OK, m_pReliable->SendResponse(200, nullptr, nullptr, nullptr));
    // The test gives up its own control and the session manager's before clearing the context, so
    // neither is still held when the call is torn down.
    m_pReliable->ReleaseIfRef();
    m_pReliable = nullptr;
    m_mgr.ReleaseControls();
    m_vecCalls.front().pContext->Clear();
    // Comes after the context is cleared, so anything found below was sent later.
    m_pTransport->Clear();
    // Runs past 63T1, when the last 183, the timeout report and the held 200 would otherwise have
    // come.
    RunUntil(70 * m_uT1);
    // The prefix matches any 1xx, not just the 183.
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 1").empty());
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 200").empty());
    EXPECT_TRUE(m_relMgr.m_vecEvents.empty());
}
