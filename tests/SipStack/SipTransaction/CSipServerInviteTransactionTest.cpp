#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"

#include "TransactionTestSupport.h"

using namespace txn_test;

namespace
{
class ServerInviteTest : public TransactionTest
{
protected:
    void* Start(ESipTransport eTransport = eUDP, const char* pszPeer = "127.0.0.1")
    {
        void* pHandle = nullptr;
        EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(m_invite),
                                  pHandle, eTransport, nullptr, pszPeer));
        EXPECT_NE(nullptr, pHandle);
        return pHandle;
    }
    std::string Ack(const std::string& rstrBranch, const std::string& rstrToTag)
    {
        SRequest ack = m_invite;
        ack.strMethod = "ACK";
        ack.strBranch = rstrBranch;
        ack.strToTag = rstrToTag;
        return RequestText(ack);
    }
    // The To tag our responses carry (made from the request).
    std::string OurToTag(const char* pszStart = "SIP/2.0 486")
    {
        const auto vec = m_pTransport->PacketsOf(pszStart);
        if (vec.empty())
        {
            return "";
        }
        const std::string str = Header(*vec[0], eHDR_TO);
        return str.substr(str.find("tag=") + 4);
    }
    SRequest m_invite;
};
}  // namespace

TEST_F(ServerInviteTest, TryingGoesOutAt200msOnlyWhenTheUserIsSilent)
{
    Start();
    RunUntil(150);
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(m_invite)));
    EXPECT_TRUE(m_pTransport->m_vecSent.empty()) << "a retransmission before any response gets nothing";
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("No sent packet to retransmit."));
    RunUntil(1000);
    EXPECT_EQ((std::vector<uint64_t>{200}), m_pTransport->TimesOf("SIP/2.0 100 Trying"));
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(m_invite)));
    EXPECT_EQ((std::vector<uint64_t>{200, 1000}), m_pTransport->TimesOf("SIP/2.0 100")) << "the last response again";

    m_pTransport->Clear();
    m_invite.strBranch = "z9hG4bK-quick";
    m_invite.strCallId = "quick";
    void* pHandle = Start();
    RunUntil(m_pClock->GetMs() + 100);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 180));
    RunUntil(m_pClock->GetMs() + 1000);
    EXPECT_TRUE(m_pTransport->TimesOf("SIP/2.0 100").empty()) << "a 180 within 200 ms prevents the 100";
    EXPECT_EQ(1u, m_pTransport->TimesOf("SIP/2.0 180").size());
    EXPECT_EQ(resS_OK, Receive(RequestText(m_invite)));
    EXPECT_EQ(2u, m_pTransport->TimesOf("SIP/2.0 180").size());
}

// Over UDP a refusal, once out, costs only its bytes: the transaction ends (its user hears so
// at once) and the manager sends the refusal again on Timer G until the ACK, answers the INVITE's
// retransmissions with it and absorbs the ACK's.
// Over UDP a 486 goes again on Timer G and for each INVITE retransmission, the same bytes, until
// the ACK; its user hears the end as soon as it is out. The manager keeps it (its bytes only), or
// beyond the manager's caps the transaction does, from the bytes it keeps.
TEST_F(ServerInviteTest, ErrorOverUdpIsRepeatedUntilTheAckAndCostsOnlyItsBytes)
{
    for (const bool bKept : {true, false})
    {
        SCOPED_TRACE(bKept ? "kept by the manager" : "beyond the caps");
        m_pMgr->SetAnswerBounds(bKept ? 8 : 0, 0);
        // A caller that acknowledged a refusal before gets the whole schedule.
        m_pMgr->NoteAcknowledged(CSocketAddr("127.0.0.1", 5070));
        m_invite.strBranch = bKept ? "z9hG4bK-abc" : "z9hG4bK-def";
        m_invite.strCallId = m_invite.strBranch + "@127.0.0.1";
        m_pTransport->Clear();
        m_pUser->m_vecEvents.clear();
        const uint64_t t0 = m_pClock->GetMs();
        void* pHandle = Start();
        RunUntil(t0 + 1000);
        EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 486));
        EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
        EXPECT_EQ(t0 + 1000u, m_pUser->m_vecEvents[1].uAtMs);
        EXPECT_EQ(bKept ? 0u : 1u, m_pMgr->GetTransactionCount());
        EXPECT_EQ(bKept ? 1u : 0u, m_pMgr->GetAnswerCount());
        RunUntil(t0 + 1000 + 16000);
        std::vector<uint64_t> vecTimes;
        for (const uint64_t u : m_pTransport->TimesOf("SIP/2.0 486"))
        {
            vecTimes.push_back(u - t0);
        }
        EXPECT_EQ((std::vector<uint64_t>{1000, 1500, 2500, 4500, 8500, 12500, 16500}), vecTimes);
        EXPECT_EQ(resS_OK, Receive(RequestText(m_invite))) << "an INVITE retransmission";
        const std::vector<const CSipPacket*> vec486 = m_pTransport->PacketsOf("SIP/2.0 486");
        ASSERT_EQ(8u, vec486.size()) << "gets the 486 again";
        for (const CSipPacket* p : vec486)
        {
            EXPECT_EQ(Text(*vec486[0]), Text(*p)) << "the same bytes";
            EXPECT_EQ(vec486[0]->GetPeerAddr(), p->GetPeerAddr());
        }
        EXPECT_EQ(resS_OK, Receive(Ack(m_invite.strBranch, OurToTag())));
        const uint64_t uAckAt = m_pClock->GetMs();
        EXPECT_EQ(resS_OK, Receive(Ack(m_invite.strBranch, OurToTag()))) << "ACK retransmission absorbed";
        RunUntil(uAckAt + 8000);
        EXPECT_EQ(8u, m_pTransport->TimesOf("SIP/2.0 486").size()) << "the ACK stopped Timer G";
        EXPECT_EQ(2u, m_pUser->Names().size());
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount()) << "ended by Timer I";
        RunUntil(t0 + 1000 + 32000);
        EXPECT_EQ(0u, m_pMgr->GetAnswerCount()) << "gone at Timer H";
    }
}

// A caller that has had a provisional response from the user's side no longer retransmits its
// INVITE: once its call rang, the final response (declined, rung out, cancelled while ringing) goes
// on Timer G's whole schedule until the ACK, though its source never acknowledged a refusal, kept
// by the manager or beyond its caps by the transaction. A refusal before anything rang goes at 0
// and T1 only.
TEST_F(ServerInviteTest, AFinalResponseAfterRingingFollowsTimerGUntilTheAckWhateverTheSource)
{
    const struct
    {
        const char* pszName;
        bool bRings;
        bool bCancelled;
        unsigned uStatus;
        std::vector<uint64_t> vecTimes;  // after the response, within 10 s
    } aCases[] = {
        {"refused before it rang", false, false, 486, {0, 500}},
        {"cancelled while ringing", true, true, 487, {0, 500, 1500, 3500, 7500}},
        {"declined by the user", true, false, 603, {0, 500, 1500, 3500, 7500}},
        {"rung out", true, false, 480, {0, 500, 1500, 3500, 7500}},
    };
    unsigned uRound = 0;
    for (const bool bKept : {true, false})
    {
        m_pMgr->SetAnswerBounds(bKept ? 8 : 0, 0);
        for (const auto& c : aCases)
        {
            SCOPED_TRACE(std::string(c.pszName) + (bKept ? ", kept by the manager" : ", beyond the caps"));
            // Each from an address of its own, that never acknowledged a refusal.
            const std::string strPeer = "127.0.0." + std::to_string(10 + ++uRound);
            m_invite.strBranch = "z9hG4bK-rang-" + std::to_string(uRound);
            m_invite.strCallId = m_invite.strBranch + "@127.0.0.1";
            m_pTransport->Clear();
            m_pUser->m_vecEvents.clear();
            void* pHandle = Start(eUDP, strPeer.c_str());
            if (c.bRings)
            {
                RunUntil(m_pClock->GetMs() + 100);
                ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 180, eUDP, strPeer.c_str()));
            }
            RunUntil(m_pClock->GetMs() + 2000);
            if (c.bCancelled)
            {
                SRequest cancel = m_invite;
                cancel.strMethod = "CANCEL";
                EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(cancel), strPeer.c_str()));
                EXPECT_EQ("cancelled", m_pUser->Names().back()) << "the user hears the CANCEL";
            }
            const uint64_t t0 = m_pClock->GetMs();
            ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), c.uStatus, eUDP, strPeer.c_str()));
            RunUntil(t0 + 10000);
            const std::string strFinal = "SIP/2.0 " + std::to_string(c.uStatus);
            std::vector<uint64_t> vecTimes;
            for (const uint64_t u : m_pTransport->TimesOf(strFinal))
            {
                vecTimes.push_back(u - t0);
            }
            EXPECT_EQ(c.vecTimes, vecTimes);
            if (c.bRings)
            {
                EXPECT_EQ(resS_OK, Receive(Ack(m_invite.strBranch, OurToTag(strFinal.c_str())), strPeer.c_str()));
                RunUntil(m_pClock->GetMs() + 10000);
                EXPECT_EQ(c.vecTimes.size(), m_pTransport->TimesOf(strFinal).size()) << "the ACK stopped it";
            }
            RunUntil(m_pClock->GetMs() + 32000);
            EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
        }
    }
}

TEST_F(ServerInviteTest, ErrorOverTcpEndsWithTheAck)
{
    void* pHandle = Start(eTCP);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 486, eTCP));
    RunUntil(10000);
    EXPECT_EQ(1u, m_pTransport->TimesOf("SIP/2.0 486").size());
    EXPECT_EQ(resS_OK, Receive(Ack("z9hG4bK-abc", OurToTag()), "127.0.0.1", 5070, eTCP));
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
}

TEST_F(ServerInviteTest, AfterSuccessRetransmissionsAreAbsorbedAndTheAckGoesOn)
{
    void* pHandle = Start();
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 200));
    EXPECT_EQ(resS_OK, Receive(RequestText(m_invite)));
    EXPECT_EQ(1u, m_pTransport->m_vecSent.size()) << "nothing sent for the retransmission";
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Ack("z9hG4bK-newbranch", "x")));
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Ack("z9hG4bK-abc", "x")))
        << "not even with the INVITE's branch";
    RunUntil(32000);
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(32000u, m_pUser->m_vecEvents[1].uAtMs) << "Timer H";
}

TEST_F(ServerInviteTest, MissingAckEndsAtTimerHWithoutFailure)
{
    void* pHandle = Start();
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 603));
    RunUntil(31950);
    EXPECT_EQ(1u, m_pMgr->GetAnswerCount());
    const size_t uSent = m_pTransport->TimesOf("SIP/2.0 603").size();
    RunUntil(40000);
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
    EXPECT_EQ(uSent, m_pTransport->TimesOf("SIP/2.0 603").size()) << "nothing after Timer H";
}

TEST_F(ServerInviteTest, SendFailuresAreReportedAndChangeNothing)
{
    void* pHandle = Start();
    m_pTransport->m_nResult = static_cast<int>(0x80008402u);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 180));
    ASSERT_EQ((std::vector<std::string>{"responseFailed"}), m_pUser->Names());
    EXPECT_EQ(static_cast<int>(0x80008402u), m_pUser->m_vecEvents[0].nResult);
    m_pTransport->m_nResult = 0;
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_invite), 200));
    EXPECT_EQ((std::vector<std::string>{"responseFailed", "responseSuccess"}), m_pUser->Names());
    EXPECT_EQ(resFE_FAIL, m_pMgr->SendResponse(*m_pTransport->m_vecSent[0].pPacket, nullptr));
}
