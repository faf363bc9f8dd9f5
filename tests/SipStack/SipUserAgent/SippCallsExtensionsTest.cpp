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

// SIPp's message log of the run.
std::string FirstMessageLog(const std::string& rstrDir)
{
    const std::string strList = rstrDir + "/logs.txt";
    system(("ls " + rstrDir + "/*_messages.log > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream file(strFile);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Responses to the method that SIPp received for calls it had already ended.
long DeadCallAnswers(const std::string& rstrLog, const std::string& rstrMethod)
{
    long n = 0;
    for (size_t u = rstrLog.find("Dead call "); u != std::string::npos; u = rstrLog.find("Dead call ", u + 1))
    {
        const size_t uEnd = rstrLog.find("-----", u);
        const std::string strBlock = rstrLog.substr(u, uEnd == std::string::npos ? std::string::npos : uEnd - u);
        if (strBlock.find("\nSIP/2.0 ") != std::string::npos &&
            strBlock.find(" " + rstrMethod + "\n") != std::string::npos)
        {
            ++n;
        }
    }
    return n;
}

// How many requests of the method SIPp put on the wire, as its message log shows them (a send it
// dropped on purpose is logged without the message).
long SentRequests(const std::string& rstrLog, const std::string& rstrMethod)
{
    long n = 0;
    const std::string strLine = "\n" + rstrMethod + " sip:";
    for (size_t u = rstrLog.find(strLine); u != std::string::npos; u = rstrLog.find(strLine, u + 1))
    {
        ++n;
    }
    return n;
}
}  // namespace

class SippCallsExtensionsTest : public calls_wire::CCallsWireTest
{};

// SIPp's client calls ten times, losing one packet in ten; our per-method counts of new and
// retransmitted requests received and responses sent match what SIPp counts it sent and received.
TEST_F(SippCallsExtensionsTest, StatisticsMatchSippCountsWithLostPackets)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {180, 200};
    // Transactions live long enough for all of SIPp's resends of a request whose answer it dropped
    // (0.5, 1.5, 3.5, 7.5 and 11.5 s): a BYE resent after its transaction ended would meet no
    // dialog. The INVITE's wait for its ACK covers an INVITE resent after our 2xx.
    CSipTransaction::ms_uTimeoutTimerMs = 12000;
    CSipServerInviteTransaction::ms_uTimerHMs = 4000;
    StartSippWith("stats-uac-calls", true, "-m 10 -r 10 -lost 10 -trace_counts");
    WaitForSipp();
    PumpUntil([] { return false; }, 1);
    std::map<std::string, long> c = SippCounts(m_strSippDir);
    ASSERT_EQ(10, c["0_INVITE_Sent"]) << "the counts file was read";
    std::string strCounts;
    for (const auto& r : c)
    {
        strCounts += r.first + "=" + std::to_string(r.second) + " ";
    }
    SCOPED_TRACE(strCounts + "; see " + m_strSippDir);
    const std::string strLog = FirstMessageLog(m_strSippDir);
    // Each INVITE and BYE reaches us at least once (its call completes): SIPp's first sends are
    // our new requests, and what it resent, less what it dropped, our retransmissions. An ACK
    // may be lost for good: its copies that arrived are counted. They are read from SIPp's log, as
    // its counts leave out the ACK it sends for a 200 resent after its call ended.
    EXPECT_EQ(c["0_INVITE_Sent"], m_pStatistics->GetNumRequestsRx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["0_INVITE_Retrans"] - c["0_INVITE_Lost"],
              m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["6_BYE_Sent"], m_pStatistics->GetNumRequestsRx(eSIP_METHOD_BYE));
    EXPECT_EQ(c["6_BYE_Retrans"] - c["6_BYE_Lost"], m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_BYE));
    EXPECT_EQ(SentRequests(strLog, "ACK"), m_pStatistics->GetNumRequestsRx(eSIP_METHOD_ACK) +
                                               m_pStatistics->GetNumRequestRetransmissionsRx(eSIP_METHOD_ACK));
    // Every response we sent reached SIPp, which took it, saw it again or dropped it; a 200 resent
    // after SIPp's call ended reaches a dead call, which SIPp logs but does not count.
    EXPECT_EQ(c["2_180_Recv"] + c["2_180_Retrans"] + c["2_180_Lost"],
              m_pStatistics->GetNumNonFinalResponseTx(eSIP_METHOD_INVITE) +
                  m_pStatistics->GetNumNonFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    // A 200 resent for an ACK lost for good may leave after SIPp has gone, where nobody counts it:
    // each call's first 200 is certain, and every copy SIPp saw was one of ours.
    EXPECT_EQ(c["0_INVITE_Sent"], m_pStatistics->GetNumFinalResponseTx(eSIP_METHOD_INVITE));
    EXPECT_LE(c["3_200_Recv"] + c["3_200_Retrans"] + c["3_200_Lost"] + DeadCallAnswers(strLog, "INVITE"),
              m_pStatistics->GetNumFinalResponseTx(eSIP_METHOD_INVITE) +
                  m_pStatistics->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(c["7_200_Recv"] + c["7_200_Retrans"] + c["7_200_Lost"] + DeadCallAnswers(strLog, "BYE"),
              m_pStatistics->GetNumFinalResponseTx(eSIP_METHOD_BYE) +
                  m_pStatistics->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_BYE));
    EXPECT_EQ(0, c["7_200_Unexp"] + c["3_200_Unexp"] + c["2_180_Unexp"]);
    EXPECT_EQ(0u, m_pStatistics->GetNumRequestsRx(eSIP_METHOD_UNKNOWN));
}

// A SIPp client supporting "timer" asks for 60 s: 422 with Min-SE 90 (SIPp checks), and the
// session never hears of the INVITE.
TEST_F(SippCallsExtensionsTest, SessionExpires60FromTimerPeerGets422WithMinSE90)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {200};
    StartSippWith("st-uac-422", true, "-m 1");
    WaitForSipp();
    EXPECT_EQ(1u, m_log.Count("EvSessionIntervalTooShortSent"));
    EXPECT_EQ(0u, m_log.Count("EvInvited"));
}

// Without "timer" support the 60 s are taken as 90 (SIPp checks the 200's Session-Expires).
TEST_F(SippCallsExtensionsTest, SessionExpires60FromPeerWithoutTimerIsRaisedTo90)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {200};
    StartSippWith("st-uac-raised", true, "-m 1");
    WaitForSipp();
    ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvTerminated") == 1; }, 5));
    ASSERT_EQ(1u, m_vecpContexts.size());
    EXPECT_EQ(90u, Service<ISipSessionTimerSvc>(m_vecpContexts[0], IID_ISipSessionTimerSvc)->GetSessionExpiresSec());
    EXPECT_EQ(0u, m_log.Count("EvSessionIntervalTooShortSent"));
}

// Our call to SIPp servers whose 200 sets the interval and makes us (the UAC) the refresher: 1800
// is taken as it is; 4294968 is held to 86,400 s and does not end the call early.
TEST_F(SippCallsExtensionsTest, AnsweredSessionExpiresMakesUsRefresherAndHugeValueIsClamped)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    struct SCase
    {
        const char* pszSessionExpires;
        unsigned uTaken;
    };
    for (const SCase& r : {SCase{"1800;refresher=uac", 1800u}, SCase{"4294968;refresher=uac", 86400u}})
    {
        SCOPED_TRACE(r.pszSessionExpires);
        m_log.vec.clear();
        StartSippWith("st-uas-se", false, std::string("-m 1 -key se '") + r.pszSessionExpires + "'");
        IPrivateSipContext* pCall = CallOut();
        ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvSuccess") == 1; }, 10));
        CSipSessionTimerSvc* pTimer =
            static_cast<CSipSessionTimerSvc*>(Service<ISipSessionTimerSvc>(pCall, IID_ISipSessionTimerSvc));
        EXPECT_TRUE(pTimer->IsSessionTimerInUse());
        EXPECT_EQ(CSipSessionTimerSvc::eREFRESHER_LOCAL, pTimer->GetCurrentRefresher());
        EXPECT_EQ(r.uTaken, pTimer->GetSessionExpiresSec());
        PumpUntil([] { return false; }, 1);
        Bye(pCall);
        ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvTerminationSuccess") == 1; }, 10));
        WaitForSipp();
        EXPECT_EQ(0u, m_log.Count("EvSessionExpired"));
        EXPECT_EQ(0u, m_log.Count("EvSessionMustRefresh"));
    }
}

// SIPp's UPDATE crosses ours: theirs gets 491 and ours its 200. Their next UPDATE is held by the
// manager; a second one meanwhile gets 500 with Retry-After 1 to 9 (SIPp checks).
TEST_F(SippCallsExtensionsTest, CrossingUpdateGets491AndSecondReceivedOne500)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {200};
    m_sessionMgr.m_bUpdateOnAck = true;
    m_updateMgr.m_bHold = true;
    StartSippWith("up-uac-crossing", true, "-m 1");
    ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvInvalidUpdate") == 2; }, 10));
    ASSERT_EQ(1u, m_updateMgr.m_vecpHeld.size());
    EXPECT_EQ(resS_OK, m_updateMgr.m_vecpHeld[0]->SendResponse(200, nullptr, nullptr, nullptr));
    WaitForSipp();
    ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvTerminated") == 1; }, 5));
    EXPECT_EQ((std::vector<QvResult>{resS_OK}), m_sessionMgr.m_vecUpdateResults);
    Strings vecUpdates;
    for (const std::string& r : m_log.vec)
    {
        if (r.find("Update") != std::string::npos)
        {
            vecUpdates.push_back(r);
        }
    }
    EXPECT_EQ((Strings{"EvInvalidUpdate 8002C403", "EvUpdateSuccess SIP/2.0 200 OK", "EvUpdated",
                       "EvInvalidUpdate 8002C403"}),
              vecUpdates);
}

namespace
{
using ua_test::TagOf;

// The status line of the first final response in SIPp's message log, or "".
std::string FinalAnswerIn(const std::string& rstrDir)
{
    const std::string strList = rstrDir + "/logs.txt";
    system(("ls " + rstrDir + "/*_messages.log > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream file(strFile);
    for (std::string strLine; std::getline(file, strLine);)
    {
        if (strLine.rfind("SIP/2.0 ", 0) == 0 && strLine.rfind("SIP/2.0 1", 0) != 0)
        {
            return strLine;
        }
    }
    return std::string();
}
}  // namespace

// While SIPp's first call is up, other SIPp clients send INVITEs naming its dialog: rightly (the
// manager hears of it, confirmed, with the sender's address), with the tags swapped (481) and
// without from-tag (400 and EvInvalidReplaces 0x80000003).
TEST_F(SippCallsExtensionsTest, InvitesWithReplacesNamingSippDialog)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_sessionMgr.m_vecuAnswerInvite = {200};
    StartSippWith("rp-uac-call", true, "-m 1");
    ASSERT_TRUE(PumpUntil([this] { return m_log.Count("EvAcknowledged") == 1; }, 10));
    const std::string strCallId = m_sessionMgr.m_strAckCallId;
    const std::string strTheirs = TagOf(m_sessionMgr.m_strAckFrom);
    const std::string strOurs = TagOf(m_sessionMgr.m_strAckTo);
    ASSERT_FALSE(strTheirs.empty());
    ASSERT_FALSE(strOurs.empty());
    IPrivateSipContext* pFirst = m_vecpContexts.at(0);

    struct SCase
    {
        std::string strReplaces;
        const char* pszAnswer;
        const char* pszEvent;
    };
    const SCase astCases[] = {
        {strCallId + ";to-tag=" + strOurs + ";from-tag=" + strTheirs, "SIP/2.0 200",
         "EvReplaces confirmed from 127.0.0.1"},
        {strCallId + ";to-tag=" + strTheirs + ";from-tag=" + strOurs, "SIP/2.0 481", "EvInvalidReplaces 80000001"},
        {strCallId + ";to-tag=" + strOurs, "SIP/2.0 400", "EvInvalidReplaces 80000003"},
    };
    for (const SCase& r : astCases)
    {
        SCOPED_TRACE(r.strReplaces);
        m_log.vec.clear();
        std::string strDir;
        const int nStatus = RunOtherSipp("rp-uac-replaces", "-key replaces '" + r.strReplaces + "'", strDir);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strDir;
        EXPECT_EQ(r.pszAnswer, FinalAnswerIn(strDir).substr(0, 11));
        EXPECT_EQ(1u, m_log.Count(r.pszEvent)) << (m_log.vec.empty() ? std::string() : m_log.vec.front());
    }
    Bye(pFirst);
    WaitForSipp();
}

// A Python peer's malformed headers: Session-Expires and Min-SE that are not numbers are traced
// and the call goes on; a PRACK whose RAck does not parse gets 400 and EvInvalidPrack 0x8002C407
// while the right one still acknowledges the 183; an INVITE with two Replaces headers gets 400.
TEST_F(SippCallsExtensionsTest, MalformedExtensionHeadersFromPythonPeer)
{
    m_sessionMgr.m_vecuAnswerInvite = {183, 200};
    m_sessionMgr.m_bReliable = true;
    const std::string strOut = ua_wire::SippDir("bad-extensions") + "/bad.out";
    const int nStatus =
        RunWhilePumping(std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/bad_extensions.py calls " +
                            std::to_string(ua_wire::g_uLocalPort) + " > " + strOut + " 2>&1",
                        30);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    EXPECT_EQ((Strings{"timer-values SIP/2.0 200 OK", "timer-values-bye SIP/2.0 200 OK",
                       "rack-183 SIP/2.0 183 Session Progress", "rack-prack SIP/2.0 400 Missing RAck header",
                       "rack-prack-right SIP/2.0 200 OK", "rack-invite SIP/2.0 200 OK", "rack-bye SIP/2.0 200 OK",
                       "replaces-two SIP/2.0 400 Bad Request"}),
              ua_wire::LinesOf(strOut));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid Session-Expires in incoming request"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid Min-SE in incoming request"));
    EXPECT_EQ(1u, m_log.Count("EvInvalidPrack 8002C407"));
    EXPECT_EQ(1u, m_log.Count("EvResponseAcknowledged"));
    // The second Replaces is refused with the message by the transport's header check: neither
    // the session nor the Replaces service ever sees that INVITE.
    EXPECT_EQ(2u, m_log.Count("EvInvited"));
    EXPECT_EQ(0u, m_log.Count("EvReplaces"));
    EXPECT_EQ(0u, m_log.Count("EvInvalidReplaces"));
}

// A Python server answers our INVITE 422 without Min-SE: traced, ACKed, nothing else happens.
TEST_F(SippCallsExtensionsTest, Received422WithoutMinSEIsTracedAndAcknowledged)
{
    const std::string strPortFile = ua_wire::SippDir("uas-422") + "/port";
    const std::string strOut = strPortFile + ".out";
    unlink(strPortFile.c_str());
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    const std::string strCommand = std::string("/usr/bin/python3 ") + KV_TEST_DATA +
                                   "/sip/ua/bad_extensions.py uas-422 " + strPortFile + " > " + strOut + " 2>&1";
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return access(strPortFile.c_str(), R_OK) == 0 || bDone.load(); }, 10));
    std::ifstream portFile(strPortFile);
    unsigned uPort = 0;
    portFile >> uPort;
    ua_wire::g_uPeerPort = static_cast<uint16_t>(uPort);
    m_fnConfigureTimer = [](ISipSessionTimerSvc& r) { r.SetSessionTimerDemanded(true, false); };
    CallOut();
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 20));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    EXPECT_EQ(Strings{"422-sent ack"}, ua_wire::LinesOf(strOut));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid or missing Min-SE header in incoming 422"));
    EXPECT_EQ(0u, m_log.Count("EvSessionIntervalTooShortRecv"));
}
