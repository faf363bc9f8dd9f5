// The session service on the real request context, transaction manager and UDP transport
// against SIPp on 127.0.0.1: an outgoing call to SIPp's built-in server and to a server that
// resends its 200, and an incoming call from SIPp's built-in client. Server location and Via
// management are not part of this package: a small connection service of the test sends every
// request to SIPp's port with a Via of our listening port.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SessionTestSupport.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

namespace
{
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
using ua_wire::SippDir;
}  // namespace

class SippSessionTest : public ua_wire::CSessionWireTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaWireTest::SetUp());
        ua_wire::g_pszBranchPrefix = "z9hG4bK-se";
    }
    void InitializeServices() override { ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses()); }
    void FinalizeServices() override { CSipSessionSvc::FinalizeSessionClasses(); }
    std::vector<const SEComGuid*> Services() const override { return {&CLSID_CSipSessionSvc}; }
    void AttachManagers() override
    {
        m_pContext->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&m_pSession));
        ASSERT_NE(nullptr, m_pSession);
        ASSERT_EQ(resS_OK, m_pSession->SetManager(&m_mgr));
        AddAliceContact();
    }
    void ReleaseServices() override
    {
        m_mgr.ReleaseControls();
        if (m_pSession != nullptr)
        {
            m_pSession->ReleaseIfRef();
        }
    }
    void OutgoingCall(const char* pszScenario);

    ISipSessionSvc* m_pSession = nullptr;
    session_test::CTestSessionMgr m_mgr;
};

namespace
{
using ua_test::CountStarting;
}  // namespace

// Our call to a SIPp server: 180 and 200 reported, the ACK, our BYE answered.
void SippSessionTest::OutgoingCall(const char* pszScenario)
{
    TargetBobAtSipp();
    StartSipp(pszScenario, false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvSuccess") == 1; }, 20));
    EXPECT_EQ("EvProgress SIP/2.0 180 Ringing", m_mgr.m_vecEvents.front());
    ASSERT_FALSE(m_mgr.m_vecAckResults.empty());
    EXPECT_EQ(resS_OK, m_mgr.m_vecAckResults.back());
    // Time for a resent 200 and its ACK.
    PumpUntil([] { return false; }, 1);
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTermination") == 1; }, 20));
    EXPECT_EQ("EvTerminationSuccess SIP/2.0 200 OK", m_mgr.m_vecEvents.back());
    WaitForSipp();
}

TEST_F(SippSessionTest, OutgoingCallToSippBuiltInServer)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    OutgoingCall("uas");
}

// The server resends its 200 after our ACK and requires the ACK again.
TEST_F(SippSessionTest, OutgoingCallAcknowledgesEachResent200)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    OutgoingCall("session-uas-200-again");
}

// SIPp's built-in client calls us; the manager answers 180 and 200 by itself, hears the ACK and
// answers SIPp's BYE.
TEST_F(SippSessionTest, IncomingCallFromSippClient)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {180, 200};
    StartSipp("uac", true);
    WaitForSipp();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTerminated") == 1; }, 5));
    ASSERT_EQ(3u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[1].rfind("EvAcknowledged ACK", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[2].rfind("EvTerminated BYE", 0));
}

// A forking server: 180 from A, 180 and 200 from B. B's dialog gets a session of its own in a
// new context, which acknowledges B and ends the call with a BYE to B (checked by SIPp); A's
// early dialog ends with a local 408 when the collection time is over.
TEST_F(SippSessionTest, ForkedCallContinuesOnTheAnsweringFork)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    IPrivateSipContext* pForked = nullptr;
    ISipSessionSvc* pForkedSession = nullptr;
    m_mgr.m_fnNewSession = [&](ISipSessionSvc* pSvc, const CSipPacket& rResponse) {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pForked)));
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipSessionSvc, &ua_wire::CLSID_CWireSvc})
        {
            ASSERT_EQ(resS_OK, pForked->AttachService(pClass));
        }
        IPrivateSipUserAgentSvc* pUa = nullptr;
        pForked->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        ASSERT_NE(nullptr, pUa);
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        EXPECT_EQ(resS_OK, pUa->AddLocalContact(pContact));
        pUa->ReleaseIfRef();
        pForked->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&pForkedSession));
        ASSERT_NE(nullptr, pForkedSession);
        EXPECT_EQ(resS_OK, pForkedSession->SetManager(&m_mgr));
        EXPECT_EQ(resS_OK, pSvc->HandleOriginalInviteResponseNewSession(nullptr, pForkedSession, rResponse));
    };
    // B's BYE must be answered before A's collection time is over, also on a loaded machine.
    CSipTransaction::ms_uTimeoutTimerMs = 4000;
    TargetBobAtSipp();
    StartSipp("session-uas-fork", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvSuccess") == 1; }, 20));
    ASSERT_NE(nullptr, pForkedSession);
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, pForkedSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTermination") == 1; }, 20));
    WaitForSipp();
    // A hears its local 408 once the collection time (the transaction time-out) is over.
    EXPECT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvFailure SIP/2.0 408") == 1; }, 10));
    const std::vector<std::string> vecExpected = {
        "EvProgress SIP/2.0 180 Ringing",      "EvNewSessionNeededForOriginalInviteResponse SIP/2.0 180 Ringing",
        "EvProgress SIP/2.0 180 Ringing",      "EvSuccess SIP/2.0 200 OK",
        "EvTerminationSuccess SIP/2.0 200 OK", "EvFailure SIP/2.0 408 Request Timeout",
    };
    EXPECT_EQ(vecExpected, m_mgr.m_vecEvents);
    pForkedSession->ReleaseIfRef();
    pForked->Clear();
    pForked->ReleaseIfRef();
}

// A caller CANCELs after our 180: the manager hears it and answers the INVITE 487.
TEST_F(SippSessionTest, IncomingCallCancelledAfterRinging)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {180};
    StartSipp("session-uac-cancel", true);
    WaitForSipp();
    ASSERT_EQ(2u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[1].rfind("EvInviteCancelled CANCEL", 0));
}

// A caller that never acknowledges: our 200 is resent until the transaction time-out (1.5 s
// here), the manager hears EvInviteSuccessResponseTimeout and the caller's later BYE is still
// answered on the established session.
TEST_F(SippSessionTest, IncomingCallWithoutAckTimesOut)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {200};
    StartSipp("session-uac-no-ack", true);
    WaitForSipp();
    ASSERT_EQ(3u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ("EvInviteSuccessResponseTimeout SIP/2.0 200 OK", m_mgr.m_vecEvents[1]);
    EXPECT_EQ(0u, m_mgr.m_vecEvents[2].rfind("EvTerminated BYE", 0));
    // SIPp's statistics row of the first 200: messages, then retransmissions received.
    std::ifstream file(m_strSippDir + "/sipp.out");
    unsigned uRetrans = 0;
    for (std::string strLine; std::getline(file, strLine);)
    {
        const size_t u = strLine.find("200 <----------");
        if (u != std::string::npos)
        {
            std::istringstream fields(strLine.substr(u + 15));
            unsigned uMessages = 0;
            fields >> uMessages >> uRetrans;
            break;
        }
    }
    EXPECT_GE(uRetrans, 2u) << "the 200 is resent to SIPp";
}

// A Python peer sends INVITEs without exactly one usable Contact: each is answered 400 with the
// Contact reason phrase below the manager, which hears EvInvalidInvite.
TEST_F(SippSessionTest, InvitesWithoutOneUsableContactAreRefusedOnTheWire)
{
    const std::string strOut = SippDir("bad-invites") + "/bad.out";
    const int nStatus = RunWhilePumping(std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/bad_invites.py " +
                                            std::to_string(g_uLocalPort) + " > " + strOut + " 2>&1",
                                        30);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    std::ifstream file(strOut);
    std::vector<std::string> vecLines;
    for (std::string strLine; std::getline(file, strLine);)
    {
        vecLines.push_back(strLine);
    }
    const std::string strRefusal = " SIP/2.0 400 Missing, Erroneous or Multiple Contact header field(s)";
    const std::vector<std::string> vecExpected = {"two-values" + strRefusal, "two-headers" + strRefusal,
                                                  "wildcard" + strRefusal, "none" + strRefusal, "tel" + strRefusal};
    EXPECT_EQ(vecExpected, vecLines);
    EXPECT_EQ(5u, CountStarting(m_mgr.m_vecEvents, "EvInvalidInvite 8002C400 INVITE"));
}
