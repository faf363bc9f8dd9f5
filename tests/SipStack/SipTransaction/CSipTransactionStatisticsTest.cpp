#include "TransactionTestSupport.h"

using namespace txn_test;

namespace
{
class CStatistics : public ISipTransactionStatistics
{
public:
    explicit CStatistics(std::vector<std::string>& rLog, const char* pszName) : m_rLog(rLog), m_strName(pszName) {}
    unsigned AddIfRef() override { return ++m_uRefs; }
    unsigned ReleaseIfRef() override { return --m_uRefs; }
    void NotifySentPacket(const CSipPacket& r, bool b) override { Add("sent", r, b); }
    void NotifyReceivedPacket(const CSipPacket& r, bool b) override { Add("received", r, b); }
    void NotifyTransactionStart() override { m_rLog.push_back(m_strName + " start"); }
    void NotifyTransactionEnd() override { m_rLog.push_back(m_strName + " end"); }
    unsigned m_uRefs = 1;

private:
    void Add(const char* psz, const CSipPacket& r, bool bRetransmission)
    {
        const std::string strLine = StartLine(r);
        const std::string strWhat = r.IsRequest() ? strLine.substr(0, strLine.find(' ')) : strLine.substr(0, 11);
        m_rLog.push_back(m_strName + " " + psz + " " + strWhat + (bRetransmission ? " again" : ""));
    }
    std::vector<std::string>& m_rLog;
    std::string m_strName;
};

class TransactionStatisticsTest : public TransactionTest
{};
}  // namespace

// Every packet of a transaction is counted once, retransmissions as such, and the start and
// end are announced once each, the end to the sink held at the end. A refusal over UDP ends its
// transaction once out: its retransmissions count after the end, to the same sink, which the kept
// refusal holds until Timer H.
TEST_F(TransactionStatisticsTest, ServerInviteCountsItsPacketsAndAnnouncesStartAndEndOnce)
{
    std::vector<std::string> vecLog;
    CStatistics first(vecLog, "A");
    CStatistics second(vecLog, "B");
    SRequest invite;
    CSipPacket* pInvite = Parse(RequestText(invite));
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, m_pMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, *pInvite,
                                                 m_pUser, &first, pHandle, nullptr));
    pInvite->Release();
    EXPECT_EQ(2u, first.m_uRefs);
    RunUntil(300);  // the 100 Trying
    EXPECT_EQ(resS_OK, Receive(RequestText(invite)));
    m_pMgr->SetTransactionStatistics(pHandle, &second);
    EXPECT_EQ(1u, first.m_uRefs) << "the old sink was released";
    EXPECT_EQ(2u, second.m_uRefs);
    EXPECT_EQ(resS_OK, Respond(pHandle, RequestText(invite), 486));
    RunUntil(800);  // one retransmission of the 486
    SRequest ack = invite;
    ack.strMethod = "ACK";
    const std::string strTo = Header(*m_pTransport->PacketsOf("SIP/2.0 486")[0], eHDR_TO);
    ack.strToTag = strTo.substr(strTo.find("tag=") + 4);
    EXPECT_EQ(resS_OK, Receive(RequestText(ack)));
    RunUntil(6000);
    EXPECT_EQ((std::vector<std::string>{"A start", "A sent SIP/2.0 100", "A received INVITE again",
                                        "A sent SIP/2.0 100 again", "B end", "B sent SIP/2.0 486 again"}),
              vecLog);
    RunUntil(33000);
    EXPECT_EQ(1u, second.m_uRefs);
}
