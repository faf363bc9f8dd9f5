// The INVITE-session extensions on the real request contexts, transaction manager and UDP
// transport against SIPp on 127.0.0.1: statistics against SIPp's own counts with lost packets,
// session-timer negotiation, a crossing UPDATE and INVITEs with Replaces.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CallsWireSupport.h"

namespace
{
using calls_wire::Strings;

// SIPp's -trace_counts file: the last line's value of each column.
std::map<std::string, long> SippCounts(const std::string& rstrDir)
{
    std::map<std::string, long> map;
    const std::string strList = rstrDir + "/counts.list";
    system(("ls " + rstrDir + "/*_counts.csv > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream file(strFile);
    std::string strHeader;
    std::string strLast;
    std::getline(file, strHeader);
    for (std::string strLine; std::getline(file, strLine);)
    {
        if (!strLine.empty())
        {
            strLast = strLine;
        }
    }
    std::istringstream names(strHeader);
    std::istringstream values(strLast);
    std::string strName;
    std::string strValue;
    while (std::getline(names, strName, ';') && std::getline(values, strValue, ';'))
    {
        map[strName] = strtol(strValue.c_str(), nullptr, 10);
    }
    return map;
}
}  // namespace

class SippCallsExtensionsTest : public calls_wire::CCallsWireTest
{
};

// SIPp's client calls ten times, losing one packet in ten; our per-method counts of new and
// retransmitted requests received and responses sent match what SIPp counts it sent and received.
TEST_F(SippCallsExtensionsTest, StatisticsMatchSippCountsWithLostPackets)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {180, 200};
    StartSippWith("stats-uac-calls", true, "-m 10 -r 10 -lost 10 -trace_counts");
    WaitForSipp();
    PumpUntil([] { return false; }, 1);
    std::map<std::string, long> c = SippCounts(m_strSippDir);
    ASSERT_EQ(10, c["0_INVITE_Sent"]) << "the counts file was read";
    // Each request reaches us at least once: SIPp's first sends are our new requests, and what
    // it resent, less what it dropped, our retransmissions.
    EXPECT_EQ(c["0_INVITE_Sent"], m_pStatistics->GetNumRequestsRx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["0_INVITE_Retrans"] - c["0_INVITE_Lost"],
              m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["4_ACK_Sent"], m_pStatistics->GetNumRequestsRx(eSIP_METHOD_ACK));
    EXPECT_EQ(c["4_ACK_Retrans"] - c["4_ACK_Lost"], m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_ACK));
    EXPECT_EQ(c["6_BYE_Sent"], m_pStatistics->GetNumRequestsRx(eSIP_METHOD_BYE));
    EXPECT_EQ(c["6_BYE_Retrans"] - c["6_BYE_Lost"], m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_BYE));
    // Every response we sent reached SIPp, which took it, saw it again or dropped it.
    EXPECT_EQ(c["2_180_Recv"] + c["2_180_Retrans"] + c["2_180_Lost"],
              m_pStatistics->GetNumNonFinalResponseTx(eSIP_METHOD_INVITE) +
                  m_pStatistics->GetNumNonFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["3_200_Recv"] + c["3_200_Retrans"] + c["3_200_Lost"],
              m_pStatistics->GetNumFinalResponseTx(eSIP_METHOD_INVITE) +
                  m_pStatistics->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["7_200_Recv"] + c["7_200_Retrans"] + c["7_200_Lost"],
              m_pStatistics->GetNumFinalResponseTx(eSIP_METHOD_BYE) +
                  m_pStatistics->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_BYE));
    EXPECT_EQ(0, c["7_200_Unexp"] + c["3_200_Unexp"] + c["2_180_Unexp"]);
    EXPECT_EQ(0u, m_pStatistics->GetNumRequestsRx(eSIP_METHOD_UNKNOWN));
}
