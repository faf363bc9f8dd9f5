// The whole user agent on one engine against peers on 127.0.0.1: an account registers with
// digest, subscribes to its mailbox, calls out and answers a call to its registered contact, with
// media through the real proxy over the recording engine stand-in; requests to the contact that
// are not the account's; and a shutdown with a registration, a subscription and a call alive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/AssertRecorder.h"
#include "CallTestSupport.h"
#include "MwiTestSupport.h"
#include "RegistrationTestSupport.h"
#include "Sce/SceCoreComponents/ISceUaCapabilitiesConfig.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "support/SceCallHandlerHook.h"
#include "support/SipUdpPeer.h"
#include "support/TestFiles.h"

namespace
{
using call_test::CCallRecorder;
using call_test::CMediaSide;
using call_test::NameAddr;
using reg_test::CStatusRecorder;
using reg_test::SSipp;
using sce_test::CSceEngineHarness;
using test_support::CSipUdpPeer;
using M = IUaSspRegistrationMgr;

using mwi_test::CMailboxRecorder;

// Sends one request from a socket of its own (UDP or TCP) and returns the final status ("<none>"
// when none came); a failure is acknowledged so that the engine's transaction ends.
std::string RequestFromTheWire(uint16_t uPort, const std::string& rstrMethod, const std::string& rstrUri, bool bTcp,
                               const std::string& rstrExtra = std::string(),
                               const std::string& rstrBody = std::string())
{
    // Numbers the requests of this process. With the process id it makes the branch and Call-ID
    // new for each one, for example "z9hG4bK-whole-4711-3" for the third request of process 4711,
    // so the engine cannot take a request for a retransmission of an earlier one.
    static unsigned s_uRun = 0;
    ++s_uRun;
    const int nFd = socket(AF_INET, bTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in stLocal{};
    stLocal.sin_family = AF_INET;
    stLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a port. It is read back with getsockname() because the Via and
    // Contact headers must name it before anything is sent.
    bind(nFd, reinterpret_cast<sockaddr*>(&stLocal), sizeof(stLocal));
    socklen_t uLength = sizeof(stLocal);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&stLocal), &uLength);
    // Bounds each recv() to 5 s. A request that gets no answer thus ends the read loop instead of
    // hanging the test.
    timeval stTimeout{5, 0};
    setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    sockaddr_in stPeer{};
    stPeer.sin_family = AF_INET;
    stPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stPeer.sin_port = htons(uPort);
    // Only TCP needs a connection. Over UDP the peer's address goes along with each sendto().
    if (bTcp && connect(nFd, reinterpret_cast<sockaddr*>(&stPeer), sizeof(stPeer)) != 0)
    {
        close(nFd);
        return "<no connection>";
    }
    // Kept for reuse: the ACK for a failed INVITE must repeat this Via with the same branch, or
    // the engine could not match it to its transaction.
    const std::string strVia = std::string("SIP/2.0/") + (bTcp ? "TCP" : "UDP") +
                               " 127.0.0.1:" + std::to_string(ntohs(stLocal.sin_port)) + ";branch=z9hG4bK-whole-" +
                               std::to_string(getpid()) + "-" + std::to_string(s_uRun);
    const std::string strCallId = "whole-" + std::to_string(getpid()) + "-" + std::to_string(s_uRun);
    const std::string strFrom = "<sip:bob@127.0.0.1>;tag=b" + std::to_string(s_uRun);
    // The To header has no tag, so the request stands outside any dialog. rstrExtra goes in as it
    // is, directly before Content-Length, so each header line in it must bring its own line end.
    const std::string strRequest =
        rstrMethod + " " + rstrUri + " SIP/2.0\r\nVia: " + strVia + "\r\nMax-Forwards: 70\r\nFrom: " + strFrom +
        "\r\nTo: <" + rstrUri + ">\r\nCall-ID: " + strCallId + "\r\nCSeq: 1 " + rstrMethod +
        "\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(ntohs(stLocal.sin_port)) + ">\r\n" + rstrExtra +
        "Content-Length: " + std::to_string(rstrBody.size()) + "\r\n\r\n" + rstrBody;
    sendto(nFd, strRequest.data(), strRequest.size(), 0, reinterpret_cast<sockaddr*>(&stPeer), sizeof(stPeer));
    std::string strStatus = "<none>";
    std::string strFinal;
    std::string strPending;
    for (;;)
    {
        char acBuffer[4096];
        const ssize_t nRead = recv(nFd, acBuffer, sizeof(acBuffer), 0);
        if (nRead <= 0)
        {
            break;
        }
        // Appended rather than replaced, since a TCP read may end in the middle of a response and
        // the rest comes with the next one.
        strPending.append(acBuffer, static_cast<size_t>(nRead));
        // Over TCP several responses may come in one read: take them one by one.
        size_t uStart = 0;
        bool bFinal = false;
        while (!bFinal)
        {
            // The space in the search text matters: it finds status lines only, while the
            // "SIP/2.0/UDP" of a Via header has a slash there.
            const size_t uPos = strPending.find("SIP/2.0 ", uStart);
            // 8 characters of "SIP/2.0 " and 3 of the code make 11. With fewer in the buffer the
            // code is incomplete, and the outer loop reads on.
            if (uPos == std::string::npos || strPending.size() < uPos + 11)
            {
                break;
            }
            strStatus = strPending.substr(uPos + 8, 3);
            uStart = uPos + 11;
            if (strStatus[0] != '1')
            {
                // Cut so that it starts at the status line; character 8 is therefore the first
                // digit of the code, which the ACK decision below relies on.
                strFinal = strPending.substr(uPos);
                bFinal = true;
            }
        }
        if (bFinal)
        {
            break;
        }
    }
    // A 2xx is left out because its ACK is a request of its own with a new branch. For a failure
    // the ACK belongs to the INVITE's transaction and takes over its Via, Call-ID and CSeq number,
    // with the To tag from the answer.
    if (rstrMethod == "INVITE" && !strFinal.empty() && strFinal[8] != '2')
    {
        const std::string strTo = CSipUdpPeer::Header(strFinal, "To", "t");
        const std::string strAck = "ACK " + rstrUri + " SIP/2.0\r\nVia: " + strVia +
                                   "\r\nMax-Forwards: 70\r\nFrom: " + strFrom + "\r\nTo: " + strTo +
                                   "\r\nCall-ID: " + strCallId + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        sendto(nFd, strAck.data(), strAck.size(), 0, reinterpret_cast<sockaddr*>(&stPeer), sizeof(stPeer));
    }
    // A second, different final answer (another status or To tag) shows as "486+404"; a
    // retransmission of the first does not.
    if (!strFinal.empty() && !bTcp)
    {
        const std::string strTo = CSipUdpPeer::Header(strFinal, "To", "t");
        // 300000 microseconds, so each further read waits at most 0.3 s. The loop ends at the
        // first quiet spell of that length.
        timeval stShort{0, 300000};
        setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &stShort, sizeof(stShort));
        char acBuffer[4096];
        // More than 12 bytes are required, so reading character 8 and the three digits from there
        // stays inside the datagram. A timeout gives -1 and ends the loop as well.
        for (ssize_t nRead = 0; (nRead = recv(nFd, acBuffer, sizeof(acBuffer), 0)) > 12;)
        {
            const std::string strMore(acBuffer, static_cast<size_t>(nRead));
            // Both status and To tag are compared: two components answering with the same code
            // would still differ in the tag they add.
            if (strMore.rfind("SIP/2.0 ", 0) == 0 && strMore[8] != '1' &&
                (strMore.substr(8, 3) != strStatus || CSipUdpPeer::Header(strMore, "To", "t") != strTo))
            {
                strStatus += "+" + strMore.substr(8, 3);
            }
        }
    }
    close(nFd);
    return strStatus;
}

// Every test gets an engine listening on UDP and builds its account on it. All engine objects are
// touched inside m_engine.Run(), while SIPp runs in processes of its own and the recorders collect
// what the callbacks report.
class CUaSspWholeAgentTest : public ::testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    void SetUp() override
    {
        // Checked before anything is initialized. TearDown() runs even after a skip, which is why
        // it asks m_bInitialized first.
        if (!call_test::HaveSipp())
        {
            GTEST_SKIP() << "sipp is not installed";
        }
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
        // Set before the engine starts, so that a failed start is still torn down and both
        // libraries are finalized.
        m_bInitialized = true;
        ASSERT_NO_FATAL_FAILURE(reg_test::StartEngineOnUdp(m_engine, m_uPort));
        m_assertWatch.Start();
    }

    void TearDown() override
    {
        if (!m_bInitialized)
        {
            return;
        }
        // The order matters: the objects go first, then the engine they live on, then the
        // libraries in the reverse order of SetUp(). The assertion watch is read after that, so it
        // covers the teardown too, and the count of accounts can only be zero once the engine has
        // let go of them.
        ReleaseAll();
        m_engine.TearDown();
        m_vecpSipp.clear();
        CMspInitializer::Finalize();
        CSceUaSspInitializer::Finalize();
        m_assertWatch.Check();
        EXPECT_EQ(0u, CSceUserConfig::GetInstanceCount()) << "an account outlived the engine";
    }

    // What the phone engine drops before it shuts the engine down: its calls (their proxies),
    // the mailbox, the registration and the account, without ending any of them first.
    void ReleaseAll()
    {
        // May run twice: tests call it before their shutdown and TearDown() calls it again. Each
        // pointer is set to null after its release, so the second run skips it.
        m_engine.Run([&] {
            // The call manager goes first, so that no new call is reported to m_calls while its
            // calls are being released.
            test_support::SetCallManager(m_engine.m_pConfig, nullptr);
            m_calls.ReleaseAll();
            if (m_pMwi != nullptr)
            {
                m_pMwi->ReleaseIfRef();
                m_pMwi = nullptr;
            }
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->ReleaseIfRef();
                m_pRegistration = nullptr;
            }
            if (m_pUser != nullptr)
            {
                m_pUser->ReleaseIfRef();
                m_pUser = nullptr;
            }
        });
    }

    // SIPp with these arguments on a free port of its own; its port is 0 when it did not start.
    SSipp& StartSipp(const std::string& rstrArgs, const std::string& rstrName, int nTimeoutS = 20)
    {
        // Held through a pointer so that the object stays where it is when the vector grows. The
        // thread below and the reference given to the test both point into it.
        m_vecpSipp.push_back(std::make_unique<SSipp>());
        SSipp& rSipp = *m_vecpSipp.back();
        const uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
        // Process id and port make the directory unique, so SIPps running side by side keep their
        // logs apart.
        rSipp.m_strDir = std::string(::testing::TempDir()) + "/sipp-whole-" + rstrName + "-" +
                         std::to_string(getpid()) + "-" + std::to_string(uPort);
        // One call (-m 1) ends the process, and -timeout_error turns a peer that hangs into a
        // failing exit status. The thread below therefore gets an end to wait for in both cases.
        const std::string strCommand = "mkdir -p " + rSipp.m_strDir + " && cd " + rSipp.m_strDir + " && sipp " +
                                       rstrArgs + " -t u1 -i 127.0.0.1 -p " + std::to_string(uPort) +
                                       " -m 1 -nostdin -timeout " + std::to_string(nTimeoutS) +
                                       " -timeout_error -trace_err -trace_msg > sipp.out 2>&1";
        SSipp* pSipp = &rSipp;
        rSipp.m_thread = std::thread([pSipp, strCommand] {
            // The status is written before m_bDone is set, so whoever sees the flag can read the
            // final status.
            pSipp->m_nStatus = system(strCommand.c_str());
            pSipp->m_bDone = true;
        });
        // A taken port shows that SIPp is ready to receive. If the process ended first, for
        // instance over a bad scenario, m_uPort stays 0 and the test's ASSERT_NE catches it.
        if (CSceEngineHarness::WaitUntil([&] { return rSipp.m_bDone.load() || call_test::UdpPortTaken(uPort); }) &&
            !rSipp.m_bDone)
        {
            rSipp.m_uPort = uPort;
        }
        return rSipp;
    }
    // Gives the option together with the path, so that callers can append more arguments such as
    // "-mp" and a media port.
    static std::string Scenario(const char* pszName)
    {
        return std::string("-sf ") + KV_TEST_DATA + "/sip/sipp/" + pszName + ".xml";
    }
    // SIPp ended on its own with every call passed.
    static bool Passed(SSipp& rSipp)
    {
        // The limit of 30 lies above StartSipp's default timeout of 20, so a stuck SIPp normally
        // ends by itself and leaves an exit status.
        if (!CSceEngineHarness::WaitUntil([&] { return rSipp.m_bDone.load(); }, 30))
        {
            return false;
        }
        // Ask once per SIPp only: a thread that has been joined cannot be joined again, and join()
        // would throw.
        rSipp.m_thread.join();
        const bool bPassed = WIFEXITED(rSipp.m_nStatus) && WEXITSTATUS(rSipp.m_nStatus) == 0;
        // The directory is removed only after a success. On a failure its logs stay, and the tests
        // print the path.
        if (bPassed)
        {
            system(("rm -rf " + rSipp.m_strDir).c_str());
        }
        return bPassed;
    }

    // The account alice@kavelo.test (digest alice / s3cret) with its registrar, its mailbox on
    // the voicemail server and the call handler reporting to the call recorder; the registration
    // component is configured for it (it then claims requests to its contact).
    void NewAccount(uint16_t uRegistrarPort, uint16_t uVoicemailPort,
                    const std::function<void(ISceUserConfig*)>& rfnPrepare = nullptr)
    {
        // ASSERTs in here leave only the lambda. After a failure the remaining setup is skipped,
        // and m_pRegistration may still be null.
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                                  reinterpret_cast<void**>(&m_pUser)));
            m_pUser->SetUserAddress(NameAddr("sip:alice@kavelo.test"));
            m_pUser->SetInstanceId(CString("urn:uuid:0b5e0c3a-6d1f-4c2e-9a7b-5d3c2b1a0f9e"));
            ISceUserAuthentication* pAuth = nullptr;
            ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&pAuth)));
            pAuth->AddCredentials(CString("kavelo.test"), CString("alice"), CString("s3cret"), CString("ALL"));
            pAuth->ReleaseIfRef();
            IUaSspRegistrationConfig* pRegConfig = nullptr;
            ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pRegConfig)));
            pRegConfig->AddRegistrar(new CHostPort(CString("127.0.0.1"), uRegistrarPort));
            // A delay other than 0 makes a failed registration final, so no retry can mix with the
            // statuses a test expects.
            pRegConfig->SetRegistrationRetryDelay(60);
            // With monitoring off the account sends no SUBSCRIBE for its registration state, a
            // request the SIPp registrar would have to serve. A test that wants it switches it on
            // through rfnPrepare.
            pRegConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_OFF);
            pRegConfig->ReleaseIfRef();
            // Port 0 means an account without a mailbox; Subscribe() needs one with a voicemail
            // port.
            if (uVoicemailPort != 0)
            {
                IUaSspMwiConfig* pMwiConfig = nullptr;
                ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_IUaSspMwiConfig, reinterpret_cast<void**>(&pMwiConfig)));
                CNameAddr server = NameAddr("sip:vmail@127.0.0.1:" + std::to_string(uVoicemailPort));
                // The URI is copied because the parsed address is a local that ends with this
                // block. The test does not delete the copy itself.
                pMwiConfig->SetMwiServerAddress(new CSipUri(*server.InternalGetSipUri()));
                pMwiConfig->ReleaseIfRef();
            }
            // Runs after the defaults, so it can overwrite them, and before SetConfiguration(), so
            // the registration component is configured with the changed values.
            if (rfnPrepare)
            {
                rfnPrepare(m_pUser);
            }
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspRegistration, nullptr, &IID_IUaSspRegistration,
                                                  reinterpret_cast<void**>(&m_pRegistration)));
            EXPECT_EQ(resS_OK, m_pRegistration->SetManager(&m_registration));
            EXPECT_EQ(resS_OK, m_pRegistration->SetConfiguration(m_pUser));
            // The user part of the account's contact. ContactUri() and the SIPp caller build their
            // request URIs from it.
            m_strContactId = m_pUser->GetLocalContactIdentity().CStr();
            ASSERT_EQ(resS_OK, test_support::SetCallManager(m_engine.m_pConfig, &m_calls));
        });
    }
    // For registrars that answer by themselves. It expects exactly two statuses, so it fits only
    // the first registration on a fresh recorder. Tests that play the registrar by hand call
    // Register() on the component instead, because they must reply while it is waiting.
    void Register()
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] { res = m_pRegistration->Register(); });
        ASSERT_EQ(resS_OK, res);
        ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_registration.Count() >= 2; }, 15));
        ASSERT_EQ(reg_test::Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED}), m_registration.Statuses());
    }
    // Returns once the SUBSCRIBE is started, not when it is answered. The test has to wait for the
    // mailbox or serve the request itself.
    void Subscribe()
    {
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK,
                      CreateEComInstance(&CLSID_CUaSspMwi, nullptr, &IID_IUaSspMwi, reinterpret_cast<void**>(&m_pMwi)));
            EXPECT_EQ(resS_OK, m_pMwi->SetManager(&m_mailbox));
            EXPECT_EQ(resS_OK, m_pMwi->SetConfiguration(m_pUser));
            EXPECT_EQ(resS_OK, m_pMwi->Subscribe(nullptr));
        });
    }
    // An outgoing call of the account to this URI.
    IUaSspCall* Call(const std::string& rstrUri)
    {
        // Stays null when no call could be made, as the ASSERT leaves only the lambda; callers
        // check for it. The call remains with m_calls, which releases it in ReleaseAll().
        IUaSspCall* pCall = nullptr;
        m_engine.Run([&] {
            pCall = m_calls.NewCall(m_pUser);
            ASSERT_NE(nullptr, pCall);
            EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(rstrUri), nullptr));
        });
        return pCall;
    }
    std::string ContactUri() const { return "sip:" + m_strContactId + "@127.0.0.1:" + std::to_string(m_uPort); }
    // One more listening point on 127.0.0.1; false when the stack did not confirm it.
    bool Listen(uint16_t uPort, ESipTransport eTransport)
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            // Cleared first, so that whatever is found here later is the outcome of this listen
            // and not of an earlier one.
            m_engine.m_listen.m_vecResults.clear();
            ISipCoreConfig* pStack = nullptr;
            CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, reinterpret_cast<void**>(&pStack));
            void* opqListen = nullptr;
            res =
                pStack->ListenA(m_engine.m_opqLocalAddress, uPort, eTransport, &m_engine.m_listen, nullptr, opqListen);
            pStack->ReleaseIfRef();
        });
        int nResult = -1;
        // The outcome arrives later through m_listen. It is looked up inside Run(), where the
        // callback cannot be changing the vector at the same time. If ListenA() refuses right
        // away, nothing is waited for.
        const bool bDone = res == resS_OK && CSceEngineHarness::WaitUntil([&] {
                               bool bHeard = false;
                               m_engine.Run([&] {
                                   bHeard = !m_engine.m_listen.m_vecResults.empty();
                                   nResult = bHeard ? m_engine.m_listen.m_vecResults.back() : -1;
                               });
                               return bHeard;
                           });
        // nResult starts at -1 and 0 is success, so a refusal, a timeout and a reported error all
        // give false.
        return bDone && nResult == 0;
    }

    bool m_bInitialized = false;
    CSceEngineHarness m_engine;
    uint16_t m_uPort = 0;
    std::vector<std::unique_ptr<SSipp>> m_vecpSipp;
    // This and the next two pointers each hold a reference and are null when there is none.
    // ReleaseAll() relies on that.
    ISceUserConfig* m_pUser = nullptr;
    IUaSspRegistration* m_pRegistration = nullptr;
    IUaSspMwi* m_pMwi = nullptr;
    CStatusRecorder m_registration;
    CMailboxRecorder m_mailbox;
    CCallRecorder m_calls;
    std::string m_strContactId;
};

TEST_F(CUaSspWholeAgentTest, RegistersSubscribesCallsOutAnswersACallAndShutsDown)
{
    const uint16_t uCalleeMedia = test_support::FreeSippMediaPort();
    // The three peers come before the account because their ports go into its configuration and
    // into the URI to call.
    SSipp& rRegistrar = StartSipp(Scenario("whole-uas-registrar"), "registrar");
    SSipp& rVoicemail = StartSipp(Scenario("uas-mwi-subscribe-notify"), "voicemail");
    SSipp& rCallee = StartSipp(Scenario("call-uas-answer") + " -mp " + std::to_string(uCalleeMedia), "callee");
    ASSERT_NE(0u, rRegistrar.m_uPort);
    ASSERT_NE(0u, rVoicemail.m_uPort);
    ASSERT_NE(0u, rCallee.m_uPort);
    ASSERT_NO_FATAL_FAILURE(NewAccount(rRegistrar.m_uPort, rVoicemail.m_uPort));

    // REGISTER, 401, REGISTER with credentials SIPp verifies, 200.
    ASSERT_NO_FATAL_FAILURE(Register());

    // The mailbox: the RFC 3842 summary, then an update.
    ASSERT_NO_FATAL_FAILURE(Subscribe());
    // Waits for the second summary. Both must then be there in the order sent, and the list below
    // is compared as a whole, so a summary reported twice would fail.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_mailbox.Heard("mailbox yes 3/8 (1/2)"); }, 15))
        << ::testing::PrintToString(m_mailbox.Lines());
    EXPECT_EQ((std::vector<std::string>{"mailbox yes 2/8 (0/2)", "mailbox yes 3/8 (1/2)"}), m_mailbox.Mailbox());

    // An outgoing call: offer, 180, 200 with SIPp's media, ACK, then our BYE.
    IUaSspCall* pOutgoing = Call("sip:bob@127.0.0.1:" + std::to_string(rCallee.m_uPort));
    ASSERT_NE(nullptr, pOutgoing);
    ASSERT_TRUE(m_calls.WaitFor("EvAnswered")) << m_calls.Joined();
    EXPECT_EQ(1u, m_calls.Count("EvProgress(180)")) << m_calls.Joined();
    // A call ended by our own TerminateCall() reports reason 1; compare 1000 further down, where
    // the peer hangs up.
    m_engine.Run([&] { pOutgoing->TerminateCall(); });
    ASSERT_TRUE(m_calls.WaitFor("EvTerminated(1)")) << m_calls.Joined();
    EXPECT_TRUE(Passed(rCallee)) << "see " << rCallee.m_strDir;

    // An incoming call to the registered contact: the registration claims it, the call handler
    // makes the call, the user answers it, the peer hangs up.
    m_calls.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->CallUserNotified()); };
    // Taken apart from the callee's port, so that the media check at the end can tell the two
    // calls from each other.
    const uint16_t uCallerMedia = test_support::FreeSippMediaPort();
    // SIPp's built-in caller. -s puts the contact identity into the request URI, which is what
    // lets the registration claim the INVITE for the account.
    SSipp& rCaller = StartSipp("-sn uac -s " + m_strContactId + " -mp " + std::to_string(uCallerMedia) +
                                   " 127.0.0.1:" + std::to_string(m_uPort),
                               "caller");
    ASSERT_NE(0u, rCaller.m_uPort);
    ASSERT_TRUE(m_calls.WaitFor("EvCalled")) << m_calls.Joined();
    m_engine.Run([&] {
        // Call 0 is the outgoing one, so the incoming call has index 1.
        ASSERT_EQ(2u, m_calls.CallCount());
        EXPECT_EQ(resS_OK, m_calls.Call(1)->AcceptCall());
    });
    ASSERT_TRUE(m_calls.WaitFor("EvTerminated(1000)")) << m_calls.Joined();
    EXPECT_TRUE(Passed(rCaller)) << "see " << rCaller.m_strDir;
    // One only, although there were two calls: the outgoing call was made by the test through
    // NewCall(), not by the call handler.
    EXPECT_EQ(1u, m_calls.Count("EvNewCallObject"));
    m_engine.Run([&] {
        // In the order of the calls: index 0 had the callee's media port, index 1 the caller's.
        // The ended calls can still be inspected because m_calls keeps them until ReleaseAll().
        const uint16_t auSippMedia[] = {uCalleeMedia, uCallerMedia};
        for (size_t u = 0; u < m_calls.CallCount(); ++u)
        {
            const CMediaSide* pMedia = m_calls.MediaOf(m_calls.Call(u));
            ASSERT_NE(nullptr, pMedia);
            EXPECT_EQ(auSippMedia[u], pMedia->m_engine.m_rtpRemote.GetPort()) << "call " << u << " had SIPp's media";
            EXPECT_TRUE(std::find(pMedia->m_engine.m_vecCalls.begin(), pMedia->m_engine.m_vecCalls.end(),
                                  "BindToMediaEngine") != pMedia->m_engine.m_vecCalls.end())
                << "call " << u;
            // The media engine was bound during the call, as the list of its calls shows, and must
            // be unbound again now that the call is over.
            EXPECT_FALSE(pMedia->m_engine.m_bBound) << "call " << u << "'s stand-in is released";
        }
    });

    // The mailbox is left, the account unregistered.
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pMwi->Unsubscribe()); });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_mailbox.Heard("status 8"); }, 15))
        << ::testing::PrintToString(m_mailbox.Lines());
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pRegistration->Unregister()); });
    // The third status after eREG_REGISTERING and eREG_REGISTERED.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_registration.Count() >= 3; }, 15));
    EXPECT_EQ(M::eREG_TERMINATED, m_registration.Statuses().back());
    EXPECT_TRUE(Passed(rVoicemail)) << "see " << rVoicemail.m_strDir;
    EXPECT_TRUE(Passed(rRegistrar)) << "see " << rRegistrar.m_strDir;

    // The references go before the shutdown, because the stack waits for the request contexts that
    // held objects keep. TearDown() then finds nothing left to release.
    ReleaseAll();
    EXPECT_TRUE(m_engine.Shutdown()) << "ShutdownA completes";
}

// The registrar's registration-state document rejects this device's contact while a call is up:
// the call ends with the registration's reason (2000) and says BYE, the registration reports
// eREG_REJECTED and ends once its subscription has.
TEST_F(CUaSspWholeAgentTest, ARejectedContactEndsARunningCallAndTheRegistration)
{
    // Registrar and reg-event notifier in one; the address of record names it.
    CSipUdpPeer registrar;
    // The peer is played by hand from this thread: each request is fetched with ReceiveRequest()
    // and answered only when the test says so.
    registrar.SetRemotePort(m_uPort);
    // The address of record points at the peer's own port, so the SUBSCRIBE for the registration
    // state arrives at the same socket as the REGISTER.
    const std::string strAor = "sip:alice@127.0.0.1:" + std::to_string(registrar.GetPort()) + ";transport=udp";
    const uint16_t uCalleeMedia = test_support::FreeSippMediaPort();
    SSipp& rCallee = StartSipp(Scenario("call-uas-answer") + " -mp " + std::to_string(uCalleeMedia), "callee");
    ASSERT_NE(0u, rCallee.m_uPort);
    ASSERT_NO_FATAL_FAILURE(NewAccount(registrar.GetPort(), 0, [&](ISceUserConfig* pUser) {
        CNameAddr address;
        // The angle brackets keep ";transport=udp" part of the URI. Without them SIP reads it as a
        // parameter of the header.
        const std::string strAddress = "<" + strAor + ">";
        const char* pcPos = strAddress.c_str();
        ASSERT_EQ(resS_OK, address.Parse(pcPos, CNameAddr::eANGLE_BRACKETS_REQUIRED));
        pUser->SetUserAddress(address);
        IUaSspRegistrationConfig* pConfig = nullptr;
        ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pConfig)));
        // Overrides the eMONITORING_OFF that NewAccount() has set just before this runs.
        pConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_REG_EVENT);
        pConfig->SetRegistrationStateSubscriptionDuration(1800);
        pConfig->ReleaseIfRef();
    }));

    // Not the fixture's Register(), which would wait for eREG_REGISTERED although the 200 is only
    // sent further down.
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pRegistration->Register()); });
    const std::string strRegister = registrar.ReceiveRequest("REGISTER");
    ASSERT_FALSE(strRegister.empty());
    const std::string strContact = CSipUdpPeer::AddressOf(CSipUdpPeer::Header(strRegister, "Contact", "m"));
    // The 200 repeats the contact just registered with an expiry of 3600, so the account finds its
    // own binding in the answer.
    registrar.Reply(strRegister, 200, "OK", "Contact: <" + strContact + ">;expires=3600\r\n");
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_registration.Count() >= 2; }));
    const std::string strSubscribe = registrar.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSubscribe.empty()) << "no reg-event SUBSCRIBE";
    CSipUdpPeer::SDialog stDialog = registrar.Accept(strSubscribe, 200, "1800");

    // The call must be up before the rejection arrives, as it is the running call that has to end
    // with it.
    IUaSspCall* pCall = Call("sip:bob@127.0.0.1:" + std::to_string(rCallee.m_uPort));
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_calls.WaitFor("EvAnswered")) << m_calls.Joined();

    // RFC 3680's example, its first contact this device's, terminated with the event "rejected".
    std::string strDocument = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3680-reginfo.xml");
    // Replaces every occurrence. The search goes on behind the inserted text, so a replacement
    // that contains the searched text cannot loop forever.
    const auto fnReplace = [&](const std::string& rstrFrom, const std::string& rstrTo) {
        for (size_t uPos = strDocument.find(rstrFrom); uPos != std::string::npos;
             uPos = strDocument.find(rstrFrom, uPos + rstrTo.size()))
        {
            strDocument.replace(uPos, rstrFrom.size(), rstrTo);
        }
    };
    // The example is turned into this account's document: its address of record, then the contact
    // exactly as sent in the REGISTER, then the state. The last replacement needs the attribute
    // text to match literally; if it is not found the contact stays active and the wait for
    // EvTerminated(2000) fails.
    fnReplace("sip:user@example.com", strAor);
    fnReplace("sip:user@pc887.example.com", strContact);
    fnReplace("id=\"76\" state=\"active\" event=\"registered\"", "id=\"76\" state=\"terminated\" event=\"rejected\"");
    registrar.Notify(stDialog, "active;expires=1800", "application/reginfo+xml", strDocument);
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(registrar.ReceiveResponse("NOTIFY")));

    ASSERT_TRUE(m_calls.WaitFor("EvTerminated(2000)")) << m_calls.Joined();
    EXPECT_TRUE(Passed(rCallee)) << "the callee got our BYE; see " << rCallee.m_strDir;
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_registration.Count() >= 3; }));
    EXPECT_EQ(reg_test::Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REJECTED}),
              m_registration.Statuses());

    // The subscription ends on the same user event, and with it the registration.
    const std::string strUnsubscribe = registrar.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strUnsubscribe.empty());
    // Expires 0 marks the request as the end of the subscription and not a refresh.
    EXPECT_EQ("0", CSipUdpPeer::Header(strUnsubscribe, "Expires"));
    // The closing NOTIFY goes out before the SUBSCRIBE itself is answered, so the component has to
    // manage with that order.
    registrar.Notify(stDialog, "terminated;reason=rejected");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(registrar.ReceiveResponse("NOTIFY")));
    registrar.Reply(strUnsubscribe, 200, "OK", "Expires: 0\r\n");
    // Polled, because the subscriber disappears some time after the last message. While it exists
    // the query succeeds and hands out a reference.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] {
        QvResult res = resS_OK;
        m_engine.Run([&] {
            void* pInterface = nullptr;
            res = m_pRegistration->QuerySubscriber(&IID_IEComUnknown, &pInterface);
            // Given back on each round; otherwise the polling itself would hold on to the
            // subscriber.
            if (pInterface != nullptr)
            {
                static_cast<IEComUnknown*>(pInterface)->ReleaseIfRef();
            }
        });
        return res == resFE_INVALID_STATE;
    })) << "the subscriber is let go";
    m_engine.Run([&] { EXPECT_EQ(resFE_INVALID_STATE, m_pRegistration->Register()) << "the registration is over"; });
    // A short wait to show that no new REGISTER follows the rejection.
    EXPECT_TRUE(registrar.ReceiveRequest("REGISTER", 300).empty());
    EXPECT_EQ(1u, m_calls.Count("EvTerminated(2000)")) << m_calls.Joined();
    EXPECT_EQ(1u, m_calls.Count("EvAnswered")) << m_calls.Joined();
}

// The registration claims an INVITE to its contact for the account, and the call handler gets
// it; another user, port or transport is nobody's (404); an account that only does audio cannot
// take a call that requires video (480).
TEST_F(CUaSspWholeAgentTest, AnInviteToTheContactReachesTheCallHandlerOthersAre404Or480)
{
    // The account is never registered here and its registrar's port has nobody behind it.
    // Configuring the registration component is enough for it to claim requests to the contact.
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0, [](ISceUserConfig* pUser) {
        ISceUaCapabilitiesConfig* pCaps = nullptr;
        ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_ISceUaCapabilitiesConfig, reinterpret_cast<void**>(&pCaps)));
        CSceSipFeatureSet* pSet = new CSceSipFeatureSet();
        pSet->AddFeatureTag(eSIPFEATURETAG_AUDIO, true);
        pCaps->SetUaCapabilities(pSet);
        pCaps->ReleaseIfRef();
    }));
    // A TCP listener too, on another port, for the request that comes over the wrong transport.
    const uint16_t uTcpPort = test_support::FreePort(SOCK_STREAM);
    ASSERT_TRUE(Listen(uTcpPort, eTCP));

    // Refusing inside the callback gives the INVITE its final 486 without a step of the test
    // thread.
    m_calls.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0)); };
    const std::string strPort = std::to_string(m_uPort);
    // The matching request comes first. It shows that the contact works, so the 404s below are due
    // to what each case changes.
    EXPECT_EQ("486", RequestFromTheWire(m_uPort, "INVITE", ContactUri(), false))
        << "the account's call, refused by its user";
    EXPECT_EQ(1u, m_calls.Count("EvNewCallObject")) << m_calls.Joined();
    EXPECT_EQ(1u, m_calls.Count("EvCalled")) << m_calls.Joined();

    struct SCase
    {
        const char* m_pszName;
        std::string m_strUri;
        bool m_bTcp;
        std::string m_strExtra;
        const char* m_pszStatus;
    };
    // The "another port" case changes only the URI and still sends to m_uPort. The exclusive or
    // with 1 flips the lowest bit, so 5070 becomes 5071 and 5071 becomes 5070: always a different
    // port. The "another transport" case sends the unchanged contact to the TCP listener.
    const std::vector<SCase> vecCases = {
        {"another user", "sip:0123456789abcdef@127.0.0.1:" + strPort, false, "", "404"},
        {"another port", "sip:" + m_strContactId + "@127.0.0.1:" + std::to_string(m_uPort ^ 1), false, "", "404"},
        {"another transport", ContactUri(), true, "", "404"},
        {"video required", ContactUri(), false, "Accept-Contact: *;video;require\r\n", "480"},
    };
    for (const SCase& rCase : vecCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        EXPECT_EQ(rCase.m_pszStatus, RequestFromTheWire(rCase.m_bTcp ? uTcpPort : m_uPort, "INVITE", rCase.m_strUri,
                                                        rCase.m_bTcp, rCase.m_strExtra));
    }
    // A request no user claimed still makes a call object, which cannot take it without an
    // account and ends at once; the default handler then answers 404.
    EXPECT_EQ(4u, m_calls.Count("EvNewCallObject")) << m_calls.Joined();
    // The five INVITEs add up like this: the refused call and the three answered 404 make four
    // call objects. The 480 made none, as the account's capabilities rule it out before a call
    // exists.
    EXPECT_EQ(3u, m_calls.Count("EvTerminated(3006)")) << m_calls.Joined();
    EXPECT_EQ(1u, m_calls.Count("EvCalled")) << m_calls.Joined();
    EXPECT_EQ(1u, m_calls.Count("EvTerminated(3)")) << m_calls.Joined();
}

// The phone engine shuts the engine down with an account registered, its mailbox subscribed and a
// call up, dropping them before or after: the shutdown completes and nothing stays behind.
class CUaSspEverythingAliveTest : public CUaSspWholeAgentTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(CUaSspEverythingAliveTest, AShutdownWithARegistrationASubscriptionAndACallAliveFreesThemAll)
{
    // true lets go of all objects before ShutdownA(), false only while it is under way.
    const bool bReleaseFirst = GetParam();
    CSipUdpPeer registrar;
    CSipUdpPeer voicemail;
    registrar.SetRemotePort(m_uPort);
    voicemail.SetRemotePort(m_uPort);
    const uint16_t uCalleeMedia = test_support::FreeSippMediaPort();
    SSipp& rCallee = StartSipp(Scenario("whole-uas-callee") + " -mp " + std::to_string(uCalleeMedia), "callee");
    ASSERT_NE(0u, rCallee.m_uPort);
    ASSERT_NO_FATAL_FAILURE(NewAccount(registrar.GetPort(), voicemail.GetPort()));

    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pRegistration->Register()); });
    const std::string strRegister = registrar.ReceiveRequest("REGISTER");
    ASSERT_FALSE(strRegister.empty());
    // The Contact header is returned as received, brackets included, with only the expiry added.
    registrar.Reply(strRegister, 200, "OK",
                    "Contact: " + CSipUdpPeer::Header(strRegister, "Contact", "m") + ";expires=3600\r\n");
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_registration.Count() >= 2; }));

    ASSERT_NO_FATAL_FAILURE(Subscribe());
    const std::string strSubscribe = voicemail.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSubscribe.empty());
    // From here the peer holds a dialog of its own, which the NOTIFY below is sent in.
    CSipUdpPeer::SDialog stDialog = voicemail.Accept(strSubscribe);
    voicemail.Notify(stDialog, "active;expires=3600", "application/simple-message-summary",
                     test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3842-summary.txt"));
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(voicemail.ReceiveResponse("NOTIFY")));
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_mailbox.Heard("mailbox yes 2/8 (0/2)"); }));

    IUaSspCall* pCall = Call("sip:bob@127.0.0.1:" + std::to_string(rCallee.m_uPort));
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_calls.WaitFor("EvAnswered")) << m_calls.Joined();

    // SIPp's script is over while our call is still up, so the shutdown meets a call whose peer no
    // longer takes part.
    EXPECT_TRUE(Passed(rCallee)) << "see " << rCallee.m_strDir;
    if (bReleaseFirst)
    {
        ReleaseAll();
        EXPECT_TRUE(m_engine.Shutdown()) << "ShutdownA completes";
        return;
    }
    // The stack's shutdown waits for the request contexts the held objects keep; it ends once
    // the phone engine lets them go.
    QvResult res = resFE_FAIL;
    // Calls ShutdownA() directly, because its completion cannot be waited for before the objects
    // are let go.
    m_engine.Run([&] { res = m_engine.m_pConfig->ShutdownA(&m_engine.m_shutdown, this); });
    ASSERT_EQ(resS_OK, res);
    // Gives the shutdown time to get going while the account, the mailbox and the call are still
    // held, so that the release really falls into the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReleaseAll();
    // Exactly 1: a completion reported twice by then would not pass.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_engine.m_shutdown.m_uCompleted.load() == 1; }))
        << "ShutdownA completes";
}
INSTANTIATE_TEST_SUITE_P(ReleasedBeforeOrAfterTheShutdown, CUaSspEverythingAliveTest, ::testing::Bool());

// Requests to the account's contact that a component answers itself, or refuses, get one final
// answer each: neither the call, the mailbox nor the default handler answers what another did.
TEST_F(CUaSspWholeAgentTest, EachRequestToTheContactIsAnsweredOnce)
{
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0));
    // Takes mailbox summaries nobody subscribed to. It is a local of this test that ReleaseAll()
    // does not know, so it is ended and released at the end of the test. It reports to the same
    // recorder as the fixture's mailbox.
    IUaSspMwi* pBlind = nullptr;
    m_engine.Run([&] {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspBlindMwi, nullptr, &IID_IUaSspMwi,
                                              reinterpret_cast<void**>(&pBlind)));
        EXPECT_EQ(resS_OK, pBlind->SetManager(&m_mailbox));
        EXPECT_EQ(resS_OK, pBlind->SetConfiguration(m_pUser));
    });
    m_calls.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0)); };
    const std::string strSummary = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3842-summary.txt");
    // A minimal audio offer. The cases send it as it is, under a Content-Encoding, or replace it
    // with text that is no SDP.
    const std::string strSdp = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 40000 RTP/AVP 0\r\n";
    struct SCase
    {
        const char* m_pszName;
        const char* m_pszMethod;
        std::string m_strExtra;
        std::string m_strBody;
        const char* m_pszStatus;
    };
    // 486 shows that the request got as far as the user. The other codes come from before that:
    // body, extension or method were turned down, or the summary was taken.
    const std::vector<SCase> vecCases = {
        {"a call the user refuses", "INVITE", "Content-Type: application/sdp\r\n", strSdp, "486"},
        {"an OPTIONS the user refuses", "OPTIONS", "", "", "486"},
        {"a compressed offer", "INVITE", "Content-Type: application/sdp\r\nContent-Encoding: gzip\r\n", strSdp, "415"},
        {"an offer that is not SDP", "INVITE", "Content-Type: application/sdp\r\n", "garbage\r\n", "488"},
        {"an OPTIONS with a multipart body without boundary", "OPTIONS", "Content-Type: multipart/mixed\r\n", "x",
         "415"},
        {"an extension the call lacks", "INVITE", "Require: foo\r\n", "", "420"},
        {"an unsolicited mailbox summary", "NOTIFY",
         "Event: message-summary\r\nContent-Type: application/simple-message-summary\r\n", strSummary, "200"},
        {"a MESSAGE nobody serves", "MESSAGE", "Content-Type: text/plain\r\n", "hi", "405"},
    };
    for (const SCase& rCase : vecCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        // Sent over UDP because only then does the helper listen for a second final answer. Two
        // components answering the same request would show as something like "415+405" and fail
        // the comparison.
        EXPECT_EQ(rCase.m_pszStatus, RequestFromTheWire(m_uPort, rCase.m_pszMethod, ContactUri(), false,
                                                        rCase.m_strExtra, rCase.m_strBody));
    }
    EXPECT_EQ(std::vector<std::string>{"mailbox yes 2/8 (0/2)"}, m_mailbox.Mailbox()) << "reported once";
    // Terminated before its reference is given up, and while the engine is still running.
    m_engine.Run([&] {
        pBlind->Terminate();
        pBlind->ReleaseIfRef();
    });
}

// A call still ringing when the phone engine lets it go and shuts down: the shutdown completes.
TEST_F(CUaSspWholeAgentTest, AShutdownWithACallStillRingingCompletes)
{
    CSipUdpPeer callee;
    // Needed because the peer sends a 180 itself.
    callee.SetRemotePort(m_uPort);
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0));
    IUaSspCall* pCall = Call("sip:bob@127.0.0.1:" + std::to_string(callee.GetPort()));
    ASSERT_NE(nullptr, pCall);
    const std::string strInvite = callee.ReceiveRequest("INVITE");
    ASSERT_FALSE(strInvite.empty());
    // "ring1" is the To tag, which makes the 180 open an early dialog. No final answer follows, so
    // the INVITE stays open.
    callee.Reply(strInvite, 180, "Ringing", "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.GetPort()) + ">\r\n",
                 "ring1");
    ASSERT_TRUE(m_calls.WaitFor("EvProgress(180)")) << m_calls.Joined();
    // The call is dropped as it is, with no TerminateCall() before it. The shutdown must cope with
    // the unfinished INVITE.
    ReleaseAll();
    EXPECT_TRUE(m_engine.Shutdown()) << "ShutdownA completes";
}

// Two accounts on one engine: each INVITE to a contact is claimed once, by its own account, and
// the call made for it carries that account.
TEST_F(CUaSspWholeAgentTest, TwoAccountsEachTakeTheCallsToTheirOwnContact)
{
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0));
    // The first account is set aside and the members are cleared, so that NewAccount() can fill
    // them again. ReleaseAll() no longer knows these two references, so the test has to release
    // them itself.
    ISceUserConfig* pFirstUser = m_pUser;
    IUaSspRegistration* pFirstRegistration = m_pRegistration;
    // Taken now, since the second NewAccount() overwrites the contact identity ContactUri() is
    // built from.
    const std::string strFirstUri = ContactUri();
    m_pUser = nullptr;
    m_pRegistration = nullptr;
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0));
    // Both accounts have the same address and instance id, so only the contact identity tells
    // their requests apart.
    ASSERT_NE(strFirstUri, ContactUri());

    std::vector<ISceUserConfig*> vecAccounts;
    m_calls.m_fnOnCalled = [&](IUaSspCall* pCall) {
        ISceUserConfig* pConfig = nullptr;
        pCall->GetConfiguration(pConfig);
        // Stored before the call is refused, so the entry is there by the time the 486 reaches the
        // test. Only the pointer's identity is compared later; the reference is given back right
        // away.
        vecAccounts.push_back(pConfig);
        if (pConfig != nullptr)
        {
            pConfig->ReleaseIfRef();
        }
        EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0));
    };
    EXPECT_EQ("486", RequestFromTheWire(m_uPort, "INVITE", ContactUri(), false));
    EXPECT_EQ("486", RequestFromTheWire(m_uPort, "INVITE", strFirstUri, false));
    // The second account was called first, so m_pUser comes first in the list.
    EXPECT_EQ((std::vector<ISceUserConfig*>{m_pUser, pFirstUser}), vecAccounts);
    EXPECT_EQ(2u, m_calls.Count("EvNewCallObject")) << m_calls.Joined();
    // Releases the first account only. The engine and the second account go on working.
    m_engine.Run([&] {
        pFirstRegistration->ReleaseIfRef();
        pFirstUser->ReleaseIfRef();
    });
    // The account let go is no user any more; the other one still is.
    EXPECT_EQ("404", RequestFromTheWire(m_uPort, "INVITE", strFirstUri, false));
    // Asked last, to show that the 404 came from the missing account and not from a call handler
    // that had stopped working.
    EXPECT_EQ("486", RequestFromTheWire(m_uPort, "INVITE", ContactUri(), false));
}

// The device listens on a second UDP port: a request to the contact at that port, arriving there,
// is the account's too, not only one at the first port.
TEST_F(CUaSspWholeAgentTest, TheContactAtAnyListeningPortOfItsTransportIsTheAccounts)
{
    ASSERT_NO_FATAL_FAILURE(NewAccount(test_support::FreePort(SOCK_DGRAM), 0));
    const uint16_t uSecondPort = test_support::FreePort(SOCK_DGRAM);
    // Opened after the account was set up, so the contact has to be recognized at a port that did
    // not exist when the registration component was configured.
    ASSERT_TRUE(Listen(uSecondPort, eUDP));
    m_calls.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0)); };
    // Names the second port and is also sent there, so the URI and the place of arrival agree.
    // This is what separates it from the "another port" case above, which gets a 404.
    const std::string strSecondUri = "sip:" + m_strContactId + "@127.0.0.1:" + std::to_string(uSecondPort);
    EXPECT_EQ("486", RequestFromTheWire(uSecondPort, "INVITE", strSecondUri, false));
    EXPECT_EQ("486", RequestFromTheWire(m_uPort, "INVITE", ContactUri(), false));
    // Both INVITEs reached the user, one through each port.
    EXPECT_EQ(2u, m_calls.Count("EvCalled")) << m_calls.Joined();
}

// A REGISTER and a SUBSCRIBE still unanswered when the phone engine lets their components go and
// shuts down: the shutdown completes.
TEST_F(CUaSspWholeAgentTest, AShutdownWithRequestsStillUnansweredCompletes)
{
    // Neither peer gets a remote port because neither sends anything: they only take the requests
    // in.
    CSipUdpPeer registrar;
    CSipUdpPeer voicemail;
    ASSERT_NO_FATAL_FAILURE(NewAccount(registrar.GetPort(), voicemail.GetPort()));
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pRegistration->Register()); });
    // Receiving the REGISTER proves it is on its way and pending before the release. The same goes
    // for the SUBSCRIBE below.
    ASSERT_FALSE(registrar.ReceiveRequest("REGISTER").empty());
    ASSERT_NO_FATAL_FAILURE(Subscribe());
    ASSERT_FALSE(voicemail.ReceiveRequest("SUBSCRIBE").empty());
    // Both components go while their transactions are still waiting for an answer, and the
    // shutdown has to complete without one.
    ReleaseAll();
    EXPECT_TRUE(m_engine.Shutdown()) << "ShutdownA completes";
}
}  // namespace
