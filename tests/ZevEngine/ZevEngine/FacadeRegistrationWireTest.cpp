// The engine started through its facade against SIPp registrars on 127.0.0.1, the network
// reported reachable as the application does: each final answer to REGISTER becomes its
// registration status, and an out-of-service or silent registrar is retried three times 30 s
// apart (test clock).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Kernel/CTestClock.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Config/CZezuzSettingsHelper.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/CZevServerCommManager.h"
#include "ZevEngine/ZevEngine/CZevSipEngine.h"
#include "ZevEngine/ZevEngine/ZevTraceFiles.h"
#include "platform/dnsservers/CDnsServers.h"
#include "support/DnsPeers.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/OwnNetworkNamespace.h"
#include "support/SipUdpPeer.h"
#include "support/TextFileScan.h"
#include "support/WaitUntil.h"

namespace
{
using namespace engine_test;

// SIPp as a registrar with a scenario of tests/data/sip/sipp, its placeholders filled in.
class CSippRegistrar
{
public:
    ~CSippRegistrar()
    {
        if (m_nPid > 0 && !Done())
        {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    bool Start(const std::string& rstrDir, const char* pszScenario, const std::map<std::string, std::string>& rmapKeys,
               unsigned uCalls = 1)
    {
        m_strDir = rstrDir;
        system(("mkdir -p " + m_strDir).c_str());
        std::ofstream(m_strDir + "/scenario.xml") << SippScenario(pszScenario, rmapKeys);
        m_uPort = test_support::FreePort(SOCK_DGRAM);
        const std::string strPort = std::to_string(m_uPort);
        const std::string strScenarioPath = m_strDir + "/scenario.xml";
        const std::string strOut = m_strDir + "/sipp.out";
        const std::string strCalls = std::to_string(uCalls);
        m_nPid = fork();
        if (m_nPid == 0)
        {
            if (chdir(m_strDir.c_str()) != 0 || freopen(strOut.c_str(), "w", stdout) == nullptr ||
                freopen(strOut.c_str(), "a", stderr) == nullptr)
            {
                _exit(126);
            }
            execlp("sipp", "sipp", "-sf", strScenarioPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p", strPort.c_str(),
                   "-m", strCalls.c_str(), "-nostdin", "-timeout", "60", "-timeout_error", "-trace_msg",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_nPid > 0 && WaitFor([&] { return Done() || test_support::UdpPortTaken(m_uPort); }, 30000) && !Done();
    }
    bool Done()
    {
        if (m_nPid > 0 && !m_bDone && waitpid(m_nPid, &m_nStatus, WNOHANG) == m_nPid)
        {
            m_bDone = true;
        }
        return m_bDone;
    }
    std::string Output() const { return ReadFile(m_strDir + "/sipp.out"); }
    std::string Trace() const
    {
        system(("cat " + m_strDir + "/*_messages.log > " + m_strDir + "/all.txt 2>/dev/null").c_str());
        return ReadFile(m_strDir + "/all.txt");
    }
    // REGISTERs SIPp received so far (its message trace).
    size_t Registers() const { return Lines("^REGISTER sip:"); }
    // Lines of SIPp's message trace matching a basic regular expression.
    size_t Lines(const std::string& rstrPattern) const
    {
        std::string strCommand = "cat " + m_strDir + "/*_messages.log 2>/dev/null | grep -c '" + rstrPattern + "' > " +
                                 m_strDir + "/count.txt";
        system(strCommand.c_str());
        std::ifstream in(m_strDir + "/count.txt");
        size_t n = 0;
        in >> n;
        return n;
    }
    uint16_t m_uPort = 0;
    std::string m_strDir;
    pid_t m_nPid = -1;
    bool m_bDone = false;
    int m_nStatus = -1;
};

std::string ControllerLines()
{
    std::string str;
    for (const std::string& r : CTraceLines::Instance().Lines())
    {
        if (r.find("CSipNetworkController") != std::string::npos)
        {
            str += r + "\n";
        }
    }
    return str;
}

class FacadeRegistrationWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (system("command -v sipp > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "sipp is not installed";
        }
    }
    void TearDown() override
    {
        if (m_pFacade != nullptr)
        {
            if (m_bStarted)
            {
                m_pFacade->StopEngineA();
                EXPECT_TRUE(test_support::WaitUntil([&] {
                    Drain();
                    return m_bFinalized;
                }));
            }
            m_pFacade->Finalize();
            m_pFacade = nullptr;
            // A stop the guard cut short still ends before the next test starts an engine.
            EXPECT_TRUE(WaitForFacadeGone()) << "the engine did not end";
        }
    }
    void Start(uint16_t uRegistrarPort)
    {
        m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_pFacade->Initialize("Kavelo-vumo/test", false, m_dir.Path().c_str(), &m_sink));
        // The controller's lines explain a failed run.
        QvTraceEnableNode("/Q7KZevClient/ZevNetwork", true);
        CTraceLines::Instance().Clear();
        CZezuzAccountSettings* pAccount = m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(m_strPassword.c_str());
        pAccount->SetRegistrarAddress(m_strRegistrar.c_str());
        pAccount->SetRegistrarPort(uRegistrarPort);
        m_uLocalPort = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocalPort);
        pAccount->SetLocalSipPortRangeEnd(m_uLocalPort);
        pAccount->EnableMwi(m_bMwiEnabled);
        pAccount->Enable(true, true);
        if (m_fnAccount)
        {
            m_fnAccount(*pAccount);
        }
        pAccount->Release();
        ASSERT_EQ(resS_OK, m_pFacade->StartEngine(nullptr));
        m_bStarted = true;
        // The application's report: the registrar's host is reachable over Wi-Fi.
        ASSERT_NE(nullptr, m_pFacade->GetIIPhoneReachabilityMgr());
        if (m_bReachable)
        {
            m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        }
    }
    // Takes every queued record; registration statuses are kept in order.
    void Drain()
    {
        for (CMarshaler* p = m_pFacade->GetNextEvent(); p != nullptr; p = m_pFacade->GetNextEvent())
        {
            uint32_t uId = 0;
            p->Extract(&uId, sizeof(uId));
            if (uId == CZevClientManager::eREGISTRATION_STATUS)
            {
                uint32_t uStatus = 0;
                p->Extract(&uStatus, sizeof(uStatus));
                m_vecStatuses.push_back(uStatus);
            }
            else if (uId == CZevClientManager::eREGISTER_RESPONSE_RECEIVED)
            {
                const CSipPacket* pPacket = nullptr;
                p->Extract(&pPacket, sizeof(pPacket));
                if (pPacket != nullptr)
                {
                    pPacket->Release();
                }
            }
            else if (uId == CZevClientManager::eZUREZADE_ENGINE_FINALIZED)
            {
                m_bFinalized = true;
            }
            else if (uId == CZevClientManager::eSIP_NETWORK_READY)
            {
                m_bNetworkReady = true;
            }
            // The other records of these runs carry numbers only.
            p->ReleaseSegments();
            CPool<CMarshaler>::Delete(p);
        }
    }
    bool WaitForStatus(uint32_t uStatus, int nMs)
    {
        return WaitFor(
            [&] {
                Drain();
                for (uint32_t u : m_vecStatuses)
                {
                    if (u == uStatus)
                    {
                        return true;
                    }
                }
                return false;
            },
            nMs);
    }

    // Returns once the SCE core thread, where the controller and the registration run, has
    // handled everything queued before. What other threads hand it (a send's result, a status)
    // may still be on its way on a slow run: it is waited for again once that had time to come.
    void WaitForCoreThread()
    {
        ASSERT_NE(nullptr, m_pFacade->GetSipEngine());
        ASSERT_EQ(resS_OK, m_pFacade->GetSipEngine()->PostMessage(true, 0, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(resS_OK, m_pFacade->GetSipEngine()->PostMessage(true, 0, nullptr));
    }

    // After the clock moved: a timer of the core thread due by now fires before a message
    // posted there is handled, so on return it has run.
    void FenceCoreThread()
    {
        ASSERT_NE(nullptr, m_pFacade->GetSipEngine());
        ASSERT_EQ(resS_OK, m_pFacade->GetSipEngine()->PostMessage(true, 0, nullptr));
    }

    // The facade hears the network is ready just before the SIP engine, on the SIP core
    // thread: once the facade's record is seen, a waited post to the engine follows its handling.
    void WaitForEngineAtNetworkReady()
    {
        ASSERT_TRUE(WaitFor(
            [&] {
                Drain();
                return m_bNetworkReady;
            },
            5000));
        ASSERT_NE(nullptr, m_pFacade->GetSipEngine());
        ASSERT_EQ(resS_OK, m_pFacade->GetSipEngine()->PostMessage(true, 0, nullptr));
    }

    // Kamailio on uPort challenging realm 127.0.0.1 (the account's domain), once it listens; this
    // process's SIP trace goes to SipTracePath(), the stack's own record of the exchange.
    void StartKamailio(CKamailioRegistrar& rKamailio, uint16_t uPort)
    {
        rKamailio.SetRealm("127.0.0.1");
        rKamailio.EnableControl();
        ASSERT_TRUE(rKamailio.Start(m_dir.Path() + "/kamailio", uPort));
        ASSERT_TRUE(rKamailio.WaitForControl());
        snprintf(g_szAPPLICATION_SIP_TRACE_FILENAME, sizeof(g_szAPPLICATION_SIP_TRACE_FILENAME), "%s",
                 SipTracePath().c_str());
    }
    std::string SipTracePath() const { return m_dir.Path() + "/sip.txt"; }
    std::string SipTrace() const { return ReadFile(SipTracePath()); }

    CTempDir m_dir;
    CNullSink m_sink;
    // The one port of the account's local SIP range.
    uint16_t m_uLocalPort = 0;
    CZevClientManager* m_pFacade = nullptr;
    bool m_bStarted = false;
    bool m_bFinalized = false;
    bool m_bMwiEnabled = true;
    // False: the application never reports the registrar's host reachable.
    bool m_bReachable = true;
    bool m_bNetworkReady = false;
    std::string m_strRegistrar = "127.0.0.1";
    std::string m_strPassword = CKamailioRegistrar::ms_pszPassword;
    // Changes the account as stored, after the usual values.
    std::function<void(CZezuzAccountSettings&)> m_fnAccount;
    std::vector<uint32_t> m_vecStatuses;
};

TEST_F(FacadeRegistrationWire, EachFinalAnswerBecomesItsRegistrationStatus)
{
    // 401 without a challenge the digest could answer is final; 423 without a Min-Expires the
    // registration could follow too.
    const struct
    {
        const char* pszCode;
        uint32_t uStatus;
    } astCases[] = {{"401", 3}, {"403", 4}, {"404", 3}, {"405", 5}, {"423", 6}, {"484", 5}};
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszCode);
        CSippRegistrar sipp;
        ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-" + r.pszCode, "ua-uas-register-answer",
                               {{"code", r.pszCode}, {"hdr", "Server: test registrar"}}));
        Start(sipp.m_uPort);
        EXPECT_TRUE(WaitForStatus(r.uStatus, 30000)) << ::testing::PrintToString(m_vecStatuses);
        // Rejections are not retried.
        EXPECT_EQ(1u, sipp.Registers());
        TearDown();
        m_bStarted = false;
        m_bFinalized = false;
        m_vecStatuses.clear();
    }
}

TEST_F(FacadeRegistrationWire, AMessageSummarySubscriptionToTheRegistrarFollowsTheRegistration)
{
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-mwi", "zev-uas-register-subscribe", {}, 4)) << sipp.Output();
    Start(sipp.m_uPort);
    ASSERT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    WaitForEngineAtNetworkReady();
    EXPECT_TRUE(m_pFacade->GetSipEngine()->HasMwiSubscription());
    EXPECT_TRUE(m_pFacade->GetSipEngine()->HasBlindMwi());
    // Addressed to the registrar URI, for the message-summary package.
    const std::string strUri = "^SUBSCRIBE sip:alice@127.0.0.1:" + std::to_string(sipp.m_uPort) + " SIP/2.0";
    EXPECT_TRUE(WaitFor([&] { return sipp.Lines(strUri) == 1; }, 15000)) << sipp.Lines("^SUBSCRIBE ");
    EXPECT_EQ(1u, sipp.Lines("^Event: *message-summary"));
    EXPECT_EQ(1u, sipp.Registers());
    // Stopping the engine ends the subscription, in its dialog.
    TearDown();
    m_bStarted = false;
    EXPECT_TRUE(WaitFor([&] { return sipp.Lines("^SUBSCRIBE sip:vmail@") >= 1; }, 15000)) << sipp.Trace();
}

TEST_F(FacadeRegistrationWire, NoSubscriptionLeavesWhenTheAccountDisablesMessageWaiting)
{
    m_bMwiEnabled = false;
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-no-mwi", "zev-uas-register-subscribe", {}, 4)) << sipp.Output();
    Start(sipp.m_uPort);
    ASSERT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    WaitForEngineAtNetworkReady();
    EXPECT_FALSE(m_pFacade->GetSipEngine()->HasMwiSubscription());
    EXPECT_TRUE(m_pFacade->GetSipEngine()->HasBlindMwi());
    // Anything sent at the network's start has reached SIPp by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, sipp.Lines("^SUBSCRIBE "));
    EXPECT_EQ(1u, sipp.Registers());
}

TEST_F(FacadeRegistrationWire, TheRegistrarsUserAgentVersionTurnsTheInfoCallThroughOn)
{
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-b2bua", "ua-uas-register-answer",
                           {{"code", "200"}, {"hdr", "User-Agent: ComdasysB2BUA3.1.0"}}));
    Start(sipp.m_uPort);
    ASSERT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses);
    ASSERT_NE(nullptr, CZevServerCommManager::Instance());
    EXPECT_STREQ("FDial:DTMF =", CZevServerCommManager::Instance()->GetSipInfoFeatureString());
    EXPECT_TRUE(CZevServerCommManager::Instance()->IsSipInfoCallthroughEnabled());
}

TEST_F(FacadeRegistrationWire, AnOutOfServiceRegistrarIsRetriedThreeTimesThirtySecondsApart)
{
    CTestClock clock(1000);
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-503", "zev-uas-register-503-four", {}));
    Start(sipp.m_uPort);
    ASSERT_TRUE(WaitForStatus(8, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    EXPECT_EQ(1u, sipp.Registers());
    for (size_t uRetry = 2; uRetry <= 4; ++uRetry)
    {
        m_vecStatuses.clear();
        // The status is reported before the retry is scheduled: the retry's timer is waited for.
        ASSERT_TRUE(clock.WaitForTimerDue(clock.GetMs() + 30000)) << "retry " << uRetry << ControllerLines();
        clock.AdvanceMs(29000);
        ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
        EXPECT_EQ(uRetry - 1, sipp.Registers()) << "retry " << uRetry << " came early";
        clock.AdvanceMs(1000);
        EXPECT_TRUE(WaitForStatus(8, 30000)) << "retry " << uRetry;
        EXPECT_TRUE(WaitFor([&] { return sipp.Registers() == uRetry; }, 15000)) << "retry " << uRetry;
    }
    // No fourth retry.
    ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
    clock.AdvanceMs(30000);
    ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
    EXPECT_EQ(4u, sipp.Registers());
}
TEST_F(FacadeRegistrationWire, RefreshAndUnregisterCommandsReachTheRegistrar)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.SetMinExpires(30);
    ASSERT_NO_FATAL_FAILURE(StartKamailio(kamailio, port.GetPort()));
    auto Trace = [&] { return SipTrace(); };
    auto Count = [](const std::string& rText, const char* pszWhat) {
        return test_support::CountOccurrences(rText, pszWhat);
    };
    Start(port.GetPort());
    ASSERT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses) << Trace();
    const size_t uAnswered = Count(Trace(), "SIP/2.0 200 OK");

    m_pFacade->RefreshRegistration();
    EXPECT_TRUE(WaitFor([&] { return Count(Trace(), "SIP/2.0 200 OK") == uAnswered + 1; }, 15000)) << Trace();

    m_vecStatuses.clear();
    EXPECT_EQ(resS_OK, m_pFacade->Unregister());
    EXPECT_TRUE(WaitForStatus(12, 15000)) << ::testing::PrintToString(m_vecStatuses);
    EXPECT_NE(std::string::npos, Trace().find(";expires=0")) << Trace();
    TearDown();
    g_szAPPLICATION_SIP_TRACE_FILENAME[0] = '\0';
}
// The registrar stops, so the refresh and then the un-REGISTER go unanswered (Timer F each, test
// clock); it starts again. The SIP port answers an OPTIONS at once, without the clock moving, and
// the account registers again from the same address once the failed server's wait is over.
TEST_F(FacadeRegistrationWire, TheSipPortAnswersAtOnceWhenTheRegistrarComesBackAndTheAccountRegistersAgain)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.EnableRegisterLog();
    ASSERT_NO_FATAL_FAILURE(StartKamailio(kamailio, port.GetPort()));
    Start(port.GetPort());
    ASSERT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    const std::string strContact = "contact=<sip:alice@127.0.0.1:" + std::to_string(m_uLocalPort) + ">";
    const std::string strLog = kamailio.Dir() + "/kamailio.log";
    ASSERT_EQ(1u, test_support::CountOccurrences(ReadFile(strLog), strContact)) << ReadFile(strLog);

    test_support::CSipUdpPeer peer;
    peer.SetRemotePort(m_uLocalPort);
    unsigned uProbe = 0;
    // The status code of the answer to an OPTIONS, 0 when none came within the real time given.
    auto Probe = [&](int nTimeoutMs) {
        const std::string strN = std::to_string(++uProbe);
        const std::string strPeer = "127.0.0.1:" + std::to_string(peer.GetPort());
        peer.Send("OPTIONS sip:alice@127.0.0.1:" + std::to_string(m_uLocalPort) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                  strPeer + ";branch=z9hG4bK-probe" + strN + "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + strPeer +
                  ">;tag=p" + strN + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: probe" + strN +
                  "@127.0.0.1\r\nCSeq: " + strN + " OPTIONS\r\nContent-Length: 0\r\n\r\n");
        return test_support::CSipUdpPeer::StatusCode(peer.ReceiveResponse("OPTIONS", nTimeoutMs));
    };
    ASSERT_EQ(200, Probe(5000));

    kamailio.Stop();
    m_vecStatuses.clear();
    m_pFacade->RefreshRegistration();
    // The refresh fails (7), then the un-REGISTER that follows ends unanswered (12).
    for (int i = 0; i < 70 && !WaitForStatus(12, 1); ++i)
    {
        WaitForCoreThread();
        clock.AdvanceMs(1000);
    }
    ASSERT_TRUE(WaitForStatus(12, 15000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    EXPECT_TRUE(WaitForStatus(7, 1)) << ::testing::PrintToString(m_vecStatuses);
    WaitForCoreThread();

    unlink((m_dir.Path() + "/kamailio/ctl").c_str());
    ASSERT_NO_FATAL_FAILURE(StartKamailio(kamailio, port.GetPort()));
    EXPECT_EQ(200, Probe(2000)) << ControllerLines();

    // Registered again, at the address the registrar had before.
    m_vecStatuses.clear();
    for (int i = 0; i < 120 && !WaitForStatus(2, 1); ++i)
    {
        WaitForCoreThread();
        clock.AdvanceMs(1000);
    }
    EXPECT_TRUE(WaitForStatus(2, 15000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    // At least once: the clock moves a second at a step, so a loaded machine may see the REGISTER
    // retransmitted before its answer is read.
    EXPECT_TRUE(WaitFor([&] { return test_support::CountOccurrences(ReadFile(strLog), strContact) >= 1; }, 15000))
        << ReadFile(strLog);
    EXPECT_EQ(200, Probe(2000));
}
// A refused password is sent once: REGISTER, 401, REGISTER with credentials, 401, reported as
// refused (3); nothing more on the wire for 30 s (test clock) until the settings change.
TEST_F(FacadeRegistrationWire, AWrongPasswordIsSentOnceAndTheRefusalReported)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    ASSERT_NO_FATAL_FAILURE(StartKamailio(kamailio, port.GetPort()));
    auto Trace = [&] { return SipTrace(); };
    using test_support::CountOccurrences;
    m_strPassword = "not-the-password";
    Start(port.GetPort());
    ASSERT_TRUE(WaitForStatus(3, 30000)) << ::testing::PrintToString(m_vecStatuses) << Trace();
    WaitForCoreThread();
    EXPECT_EQ(2u, CountOccurrences(Trace(), "REGISTER sip:")) << Trace();
    EXPECT_EQ(1u, CountOccurrences(Trace(), "Authorization: Digest")) << Trace();
    EXPECT_EQ(2u, CountOccurrences(Trace(), "SIP/2.0 401")) << Trace();
    for (int i = 0; i < 30; ++i)
    {
        clock.AdvanceMs(1000);
        WaitForCoreThread();
    }
    const std::string strAfter = Trace();
    EXPECT_LE(CountOccurrences(strAfter, "REGISTER sip:"), 4u) << strAfter;
    EXPECT_LE(CountOccurrences(strAfter, "Authorization: Digest"), 2u) << strAfter;

    // The user puts the right password in: the account registers.
    m_vecStatuses.clear();
    CZezuzAccountSettings* pAccount = m_pFacade->GetSettings()->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
    EXPECT_EQ(resS_OK, m_pFacade->ResetRegistration());
    for (int i = 0; i < 100 && !WaitForStatus(2, 100); ++i)
    {
        clock.AdvanceMs(1000);
    }
    EXPECT_TRUE(WaitForStatus(2, 1000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines() << Trace();
    TearDown();
    g_szAPPLICATION_SIP_TRACE_FILENAME[0] = '\0';
}

// A registrar port that is no port, or a line break in the registrar or a name: nothing goes out,
// the account's trace names the value and the registration fails with status 5.
TEST_F(FacadeRegistrationWire, SettingsNoRegisterCouldCarryFailTheRegistrationAndSendNothing)
{
    const struct
    {
        const char* pszName1;
        const char* pszName2;
        const char* pszValue;
        const char* pszTrace;
    } astCases[] = {
        {"Registrar", "Port", "99999999999", "the registrar port \"99999999999\" is not a port number"},
        {"Registrar", "Address", "127.0.0.1\r\nX-Injected: 1", "the registrar address has a line break"},
        {"Username", nullptr, "alice\r\nX-Injected: 1", "the user name has a line break"},
        {"AuthUsername", nullptr, "alice\nX-Injected: 1", "the authentication user name has a line break"},
    };
    // A registrar that reads what comes and answers nothing.
    const int nRegistrar = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(nRegistrar, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)));
    socklen_t uLength = sizeof(stAddr);
    getsockname(nRegistrar, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszTrace);
        m_fnAccount = [&](CZezuzAccountSettings& rAccount) {
            CZezuzSettings::SetText(
                CZezuzSettingsHelper::FindOrCreateElement(rAccount.GetXmlElement(), 0, r.pszName1, r.pszName2, nullptr),
                r.pszValue);
            QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzAccountSettings", false);
        };
        Start(ntohs(stAddr.sin_port));
        EXPECT_TRUE(WaitForStatus(5, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
        bool bTraced = false;
        for (const std::string& rLine : CTraceLines::Instance().Lines())
        {
            bTraced = bTraced || rLine.find(r.pszTrace) != std::string::npos;
        }
        EXPECT_TRUE(bTraced);
        WaitForCoreThread();
        char acBuffer[2048];
        EXPECT_GT(0, recv(nRegistrar, acBuffer, sizeof(acBuffer), MSG_DONTWAIT)) << "something was sent";
        TearDown();
        m_bStarted = false;
        m_bFinalized = false;
        m_vecStatuses.clear();
    }
    close(nRegistrar);
}

// A line break in the registrar's name: no lookup of that name ever answers, so the network never
// comes, and still the account's check names the value and fails the registration at once, as it
// does for a line break in the user name.
TEST_F(FacadeRegistrationWire, ALineBreakInTheRegistrarFailsTheRegistrationWithoutAWaitForTheNetwork)
{
    m_bReachable = false;
    for (const char* pszName1 : {"Registrar", "Username"})
    {
        SCOPED_TRACE(pszName1);
        m_fnAccount = [&](CZezuzAccountSettings& rAccount) {
            CZezuzSettings::SetText(
                CZezuzSettingsHelper::FindOrCreateElement(rAccount.GetXmlElement(), 0, pszName1,
                                                          std::string(pszName1) == "Registrar" ? "Address" : nullptr,
                                                          nullptr),
                std::string(pszName1) == "Registrar" ? "registrar.example\r\nX-Injected: 1" : "alice\r\nX-Injected: 1");
            QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzAccountSettings", false);
        };
        Start(5060);
        EXPECT_TRUE(WaitForStatus(5, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
        bool bTraced = false;
        for (const std::string& rLine : CTraceLines::Instance().Lines())
        {
            bTraced = bTraced || rLine.find("has a line break") != std::string::npos;
        }
        EXPECT_TRUE(bTraced);
        TearDown();
        m_bStarted = false;
        m_bFinalized = false;
        m_vecStatuses.clear();
    }
}

// A stale nonce is answered once: the credentials go out twice, the second refusal ends it.
TEST_F(FacadeRegistrationWire, AStaleNonceIsAnsweredOnceAndTheNextRefusalEndsTheRegistration)
{
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-stale", "zev-uas-register-stale", {})) << sipp.Output();
    Start(sipp.m_uPort);
    ASSERT_TRUE(WaitForStatus(3, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    // The scenario waits 3 s for a REGISTER that should not come.
    ASSERT_TRUE(WaitFor([&] { return sipp.Done(); }, 30000)) << sipp.Trace();
    EXPECT_EQ(3u, sipp.Registers()) << sipp.Trace();
    EXPECT_EQ(2u, sipp.Lines("^Authorization: Digest")) << sipp.Trace();
    EXPECT_EQ(1u, sipp.Lines("^Authorization: .*nonce=\"n2\"")) << sipp.Trace();
}

// Timer F (64 T1) ends each unanswered REGISTER with status 7; the controller tries again 30 s
// later, three times, then gives up. Every step waits for the SCE core thread before the clock
// moves: a retry scheduled after the clock moved would be due 30 s after the wrong instant.
TEST_F(FacadeRegistrationWire, ARegistrarThatNeverAnswersIsRetriedThreeTimesThirtySecondsApartAfterTimerF)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    // A registrar that reads nothing and answers nothing.
    const int nSilent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(nSilent, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)));
    socklen_t uLength = sizeof(stAddr);
    getsockname(nSilent, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
    // REGISTERs with a CSeq not seen before (retransmissions repeat theirs; keep-alives are no
    // requests).
    std::vector<std::string> vecCSeqs;
    auto Receive = [&] {
        char acBuffer[4096];
        ssize_t n;
        while ((n = recv(nSilent, acBuffer, sizeof(acBuffer) - 1, MSG_DONTWAIT)) > 0)
        {
            const std::string strMessage(acBuffer, static_cast<size_t>(n));
            if (strMessage.rfind("REGISTER ", 0) != 0)
            {
                continue;
            }
            const size_t u = strMessage.find("CSeq: ");
            const std::string strCSeq =
                u == std::string::npos ? std::string() : strMessage.substr(u, strMessage.find('\r', u) - u);
            if (std::find(vecCSeqs.begin(), vecCSeqs.end(), strCSeq) == vecCSeqs.end())
            {
                vecCSeqs.push_back(strCSeq);
            }
        }
        return vecCSeqs.size();
    };
    Start(ntohs(stAddr.sin_port));
    ASSERT_TRUE(WaitFor([&] { return Receive() == 1; }, 15000));
    for (size_t uRegister = 1; uRegister <= 4; ++uRegister)
    {
        SCOPED_TRACE("REGISTER " + std::to_string(uRegister));
        // Sent at this instant of the clock: Timer F is due 32 s later, not before.
        m_vecStatuses.clear();
        ASSERT_TRUE(clock.WaitForTimerDue(clock.GetMs() + 32000)) << ControllerLines();
        clock.AdvanceMs(31999);
        ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
        Drain();
        EXPECT_EQ(m_vecStatuses.end(), std::find(m_vecStatuses.begin(), m_vecStatuses.end(), 7u))
            << "Timer F came early " << ::testing::PrintToString(m_vecStatuses);
        clock.AdvanceMs(1);
        ASSERT_TRUE(WaitForStatus(7, 15000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
        // The retry is scheduled on the core thread after the status is reported.
        if (uRegister < 4)
        {
            ASSERT_TRUE(clock.WaitForTimerDue(clock.GetMs() + 30000)) << ControllerLines();
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
        }
        EXPECT_EQ(uRegister, Receive());
        clock.AdvanceMs(29999);
        ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
        EXPECT_EQ(uRegister, Receive()) << "retry came early";
        clock.AdvanceMs(1);
        if (uRegister < 4)
        {
            ASSERT_TRUE(WaitFor([&] { return Receive() == uRegister + 1; }, 15000)) << ControllerLines();
        }
    }
    // No fourth retry.
    clock.AdvanceMs(29999);
    ASSERT_NO_FATAL_FAILURE(FenceCoreThread());
    EXPECT_EQ(4u, Receive()) << ::testing::PrintToString(vecCSeqs);
    close(nSilent);
}
// A registrar known only by its domain: the REGISTER goes where the domain's SIP SRV record, served
// by dnsmasq, points. In a network namespace of its own: dnsmasq on port 53, where the resolver
// asks, and an ordinary interface that gives the local address.
TEST_F(FacadeRegistrationWire, RegistersAtTheServerTheDomainsSrvRecordFromDnsmasqNames)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        if (access("/usr/sbin/dnsmasq", X_OK) != 0)
        {
            GTEST_SKIP() << "dnsmasq is not installed";
        }
        int nStatus = -1;
        std::string strOutput;
        if (!test_support::RunInOwnNetworkNamespace(
                "FacadeRegistrationWire.RegistersAtTheServerTheDomainsSrvRecordFromDnsmasqNames", nStatus, strOutput,
                "ip link add v0 type veth peer name v1 && ip addr add 10.9.9.9/24 dev v0 && ip link set v0 up && "
                "ip link set v1 up && ip route add default dev v0"))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, nStatus) << strOutput;
        // Run, not skipped, inside.
        EXPECT_NE(std::string::npos, strOutput.find("[       OK ]")) << strOutput;
        return;
    }
    CSippRegistrar sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-srv", "ua-uas-register-answer",
                           {{"code", "200"}, {"hdr", "Server: test registrar"}}))
        << sipp.Output();
    const std::string strZone = m_dir.Path() + "/srv.conf";
    std::ofstream(strZone) << "local=/kavelo.test/\n"
                           << "srv-host=_sip._udp.kavelo.test,reg.kavelo.test," << sipp.m_uPort << ",10,10\n"
                           << "host-record=reg.kavelo.test,127.0.0.1\n";
    test_support::CDnsmasq dnsmasq(strZone, 53);
    ASSERT_TRUE(dnsmasq.IsReady());
    const std::string strResolv = m_dir.Path() + "/resolv.conf";
    std::ofstream(strResolv) << "nameserver 127.0.0.1\n";
    platform::CDnsServers::SetPath(strResolv.c_str());
    m_strRegistrar = "kavelo.test";
    Start(0);
    EXPECT_TRUE(WaitForStatus(2, 30000)) << ::testing::PrintToString(m_vecStatuses) << ControllerLines();
    EXPECT_EQ(1u, sipp.Lines("^REGISTER sip:kavelo.test SIP/2.0")) << sipp.Trace();
    TearDown();
    platform::CDnsServers::SetPath(nullptr);
}
}  // namespace
