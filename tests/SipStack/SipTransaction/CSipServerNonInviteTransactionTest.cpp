#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"

#include "TransactionTestSupport.h"

using namespace txn_test;

namespace
{
class ServerNonInviteTest : public TransactionTest
{
protected:
    ServerNonInviteTest() { m_request.strMethod = "BYE"; }
    void* Start(ESipTransport eTransport = eUDP)
    {
        void* pHandle = nullptr;
        EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITHOUT_MERGED_REQUEST_DETECTION, RequestText(m_request),
                                  pHandle, eTransport));
        return pHandle;
    }
    SRequest m_request;
};
}  // namespace

// Over UDP the transaction ends once its final response is out; the manager keeps only that
// response, and sends it again for each retransmission of the request until Timer J.
TEST_F(ServerNonInviteTest, RetransmissionsGetTheLastResponseUntilTimerJ)
{
    void* pHandle = Start();
    EXPECT_EQ(resS_OK, Receive(RequestText(m_request)));
    EXPECT_TRUE(m_pTransport->m_vecSent.empty()) << "absorbed before any response";
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_request), 100));
    EXPECT_EQ(resS_OK, Receive(RequestText(m_request)));
    EXPECT_EQ(2u, m_pTransport->TimesOf("SIP/2.0 100").size());
    RunUntil(1000);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_request), 200));
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(1u, m_pMgr->GetAnswerCount());
    EXPECT_EQ(resFE_FAIL, Respond(pHandle, RequestText(m_request), 200)) << "the handle is gone";
    RunUntil(1000 + 31950);
    EXPECT_EQ(resS_OK, Receive(RequestText(m_request)));
    const std::vector<const CSipPacket*> vec200 = m_pTransport->PacketsOf("SIP/2.0 200");
    ASSERT_EQ(2u, vec200.size());
    EXPECT_EQ(Text(*vec200[0]), Text(*vec200[1])) << "the same bytes";
    EXPECT_EQ(vec200[0]->GetPeerAddr(), vec200[1]->GetPeerAddr());
    EXPECT_FALSE(m_pTransport->m_vecSent.back().bResultAsked);
    RunUntil(1000 + 32000);
    EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(RequestText(m_request)))
        << "a new request for the layers above";
    EXPECT_EQ(2u, m_pTransport->TimesOf("SIP/2.0 200").size());
}

// Beyond the manager's caps the transaction answers the retransmissions itself until Timer J, from
// the bytes it keeps; its user hears the end as soon as the response is out.
TEST_F(ServerNonInviteTest, BeyondTheKeptCapsTheTransactionAnswersRetransmissionsUntilTimerJ)
{
    m_pMgr->SetAnswerBounds(0, 0);
    void* pHandle = Start();
    RunUntil(1000);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_request), 200));
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(1u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
    for (const uint64_t uAtMs : {uint64_t{2000}, uint64_t{1000 + 31950}})
    {
        RunUntil(uAtMs);
        EXPECT_EQ(resS_OK, Receive(RequestText(m_request)));
    }
    const std::vector<const CSipPacket*> vec200 = m_pTransport->PacketsOf("SIP/2.0 200");
    ASSERT_EQ(3u, vec200.size());
    EXPECT_EQ(Text(*vec200[0]), Text(*vec200[2])) << "the same bytes";
    EXPECT_EQ(vec200[0]->GetPeerAddr(), vec200[2]->GetPeerAddr());
    RunUntil(1000 + 32000);
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(RequestText(m_request)))
        << "a new request for the layers above";
    EXPECT_EQ(2u, m_pUser->Names().size());
}

TEST_F(ServerNonInviteTest, OverTcpTheFinalResponsesResultEndsIt)
{
    void* pHandle = Start(eTCP);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_request), 200, eTCP));
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), m_pUser->Names());
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
}

// Without the final response's result, the transaction keeps its answer itself until Timer J.
// Terminated while that result is still due: a retransmission still gets it (no result asked); a
// failed result then removes the transaction as a success would, and nothing is kept.
TEST_F(ServerNonInviteTest, TerminatedTransactionLeavesTheTableWhateverItsLastResult)
{
    void* pHandle = Start();
    m_pTransport->m_bHoldResults = true;
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(m_request), 200));
    RunUntil(32000);
    EXPECT_EQ(1u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(resS_OK, Receive(RequestText(m_request)));
    ASSERT_EQ(2u, m_pTransport->m_vecSent.size());
    EXPECT_FALSE(m_pTransport->m_vecSent[1].bResultAsked);
    m_pTransport->ReleaseHeld(static_cast<int>(0x80008406u));
    Pump(8);
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
}

TEST_F(ServerNonInviteTest, CancelReachesTheUserOfTheInviteItCancels)
{
    m_request.strMethod = "INVITE";
    m_request.strBranch = "z9hG4bK-inv";
    void* pInvite = Start();
    SRequest cancel = m_request;
    cancel.strMethod = "CANCEL";
    EXPECT_EQ(resS_OK, Receive(RequestText(cancel)));
    ASSERT_EQ((std::vector<std::string>{"cancelled"}), m_pUser->Names());
    EXPECT_EQ(pInvite, m_pUser->m_vecEvents[0].pTransaction);
    EXPECT_TRUE(m_pTransport->m_vecSent.empty()) << "the user answers the CANCEL";
    // The CANCEL's own transaction then takes its retransmissions.
    void* pCancel = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(cancel), pCancel));
    EXPECT_EQ(resS_OK, Respond(pCancel, RequestText(cancel), 200));
    EXPECT_EQ(resS_OK, Receive(RequestText(cancel)));
    EXPECT_EQ(2u, m_pTransport->TimesOf("SIP/2.0 200").size());
    EXPECT_EQ((std::vector<std::string>{"cancelled", "responseSuccess", "terminated"}), m_pUser->Names())
        << "cancelled, then the CANCEL's response sent and its transaction ended; the retransmitted CANCEL is not "
           "reported again";
}
