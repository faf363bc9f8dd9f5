// Message waiting: the per-user configuration, both components' refusals of what does not apply
// to them, the subscribed form against SIPp as a voicemail server and a scripted notifier, and
// the unsolicited form taking out-of-dialog NOTIFYs routed by the handler.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RunOutTransactions.h"
#include "support/AssertRecorder.h"
#include "Framework/Kernel/CTestClock.h"
#include "MwiTestSupport.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipUri.h"
#include "support/LoopbackPort.h"
#include "support/SceEngineHarness.h"
#include "support/SipUdpPeer.h"
#include "support/TestFiles.h"

namespace
{
using sce_test::CSceEngineHarness;
using test_support::CSipUdpPeer;

using mwi_test::CMailboxRecorder;

using test_support::UdpPortTaken;

CSipUri* ServerUri(uint16_t uPort)
{
    CNameAddr address;
    const std::string strUri = "<sip:vmail@127.0.0.1:" + std::to_string(uPort) + ";transport=udp>";
    const char* pcPos = strUri.c_str();
    address.Parse(pcPos, CNameAddr::eANGLE_BRACKETS_REQUIRED);
    return address.InternalGetSipUri() != nullptr ? new CSipUri(*address.InternalGetSipUri()) : nullptr;
}

// Fixture for both message waiting components: a real engine on a loopback port, one account
// "alice", a scripted UDP peer and a recorder that turns the components' events into text lines.
// Engine objects are created, used and released inside m_engine.Run, while the peer is driven from
// the test's own thread.
class CUaSspMwiTest : public ::testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    void SetUp() override
    {
        // The test clock has to be in place before the engine starts, because the stack's
        // transaction timers run on it; TearDown relies on that to run them out.
        m_pClock.reset(new CTestClock(1000));
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uEnginePort = m_engine.ListenUdp();
        ASSERT_NE(0, m_uEnginePort);
        // The peer can only send its NOTIFYs once it knows the port the engine was given.
        m_peer.SetRemotePort(m_uEnginePort);
        m_pUser = NewUser();
        ASSERT_NE(nullptr, m_pUser);
        // Started as the last step here and checked as the last step of TearDown, so the watch
        // spans the test body and the whole shutdown.
        m_assertWatch.Start();
    }
    void TearDown() override
    {
        // The components go before the user they were configured with, and all of it on the core
        // thread while the engine still runs. The scripted user is a member of this fixture, so
        // the engine's configuration must drop its pointer before the fixture is destroyed.
        m_engine.Run([&] {
            for (IUaSspMwi* p : m_vecpMwis)
            {
                p->ReleaseIfRef();
            }
            m_pUser->ReleaseIfRef();
            if (m_bUserRegistered)
            {
                m_engine.m_pConfig->UnregisterUser(&m_scriptedUser);
            }
        });
        // The stack's shutdown waits for its transactions, whose timers run on the test clock.
        test_support::RunOutTransactions(*m_pClock);
        // The reverse of SetUp: the engine first, then the library's initializer, and the clock
        // last because the engine uses it until it is down.
        m_engine.TearDown();
        CSceUaSspInitializer::Finalize();
        m_pClock.reset();
        // A count above zero means that somebody kept a reference to the account's configuration,
        // for instance a component that was not terminated properly or a test that did not release
        // what a getter handed it.
        EXPECT_EQ(0u, CSceUserConfig::GetInstanceCount());
        m_assertWatch.Check();
    }

    ISceUserConfig* NewUser()
    {
        ISceUserConfig* p = nullptr;
        m_engine.Run([&] {
            CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&p));
            CNameAddr address;
            address.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            p->SetUserAddress(address);
        });
        return p;
    }
    // Returns a borrowed pointer: the reference that QueryIf added is given back at once, so the
    // result is good only while m_pUser lives and the caller must not release it. Null when the
    // user has no such interface. The tests call it from within m_engine.Run.
    IUaSspMwiConfig* MwiConfig()
    {
        IUaSspMwiConfig* p = nullptr;
        m_pUser->QueryIf(&IID_IUaSspMwiConfig, reinterpret_cast<void**>(&p));
        if (p != nullptr)
        {
            p->ReleaseIfRef();  // the user holds it
        }
        return p;
    }
    // A component of the class, managed by the recorder and released at the end.
    IUaSspMwi* NewMwi(const SEComGuid& rClsid)
    {
        IUaSspMwi* p = nullptr;
        m_engine.Run([&] {
            CreateEComInstance(&rClsid, nullptr, &IID_IUaSspMwi, reinterpret_cast<void**>(&p));
            if (p != nullptr)
            {
                // The manager is set before any configuration or subscription, so the recorder
                // hears the component's first event too.
                p->SetManager(&m_recorder);
                // Only components that were really created are listed, which is why TearDown can
                // release each entry without a null check.
                m_vecpMwis.push_back(p);
            }
        });
        return p;
    }
    // Runs one call on the core thread and brings its result back to the test's thread. The result
    // starts as a failure, so a function that was never run cannot pass for a success.
    QvResult OnCore(const std::function<QvResult()>& rfn)
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] { res = rfn(); });
        return res;
    }
    // The engine hands every request to this user, with its configuration.
    void ClaimRequestsForTheUser()
    {
        // The scripted user is filled in before it is registered, since the engine may hand it a
        // request from that moment on.
        m_scriptedUser.m_res = resS_OK;
        m_scriptedUser.m_pConfig = m_pUser;
        // The flag is set only on success and tells TearDown whether there is a registration to
        // undo.
        m_engine.Run([&] { m_bUserRegistered = m_engine.m_pConfig->RegisterUser(&m_scriptedUser) == resS_OK; });
        ASSERT_TRUE(m_bUserRegistered);
    }
    // Sends a NOTIFY outside any dialog (its To has no tag) from the scripted peer and returns the
    // engine's response as text. An empty type leaves out the Content-Type header, and an empty
    // body gives Content-Length: 0.
    std::string UnsolicitedNotify(const std::string& rstrEvent, const std::string& rstrType,
                                  const std::string& rstrBody)
    {
        // The counter makes the branch, the From tag and the Call-ID new for each NOTIFY. With a
        // repeated branch the stack would take the next one for a retransmission and repeat its
        // former response instead of looking at the body.
        static unsigned s_uCall = 0;
        ++s_uCall;
        std::string strText = "NOTIFY sip:alice@127.0.0.1:" + std::to_string(m_uEnginePort) +
                              " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_peer.GetPort()) +
                              ";branch=z9hG4bK-vm" + std::to_string(s_uCall) +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:vmail@127.0.0.1>;tag=vm" + std::to_string(s_uCall) +
                              "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: unsolicited-" + std::to_string(s_uCall) +
                              "\r\nCSeq: 1 NOTIFY\r\nEvent: " + rstrEvent + "\r\n";
        if (!rstrType.empty())
        {
            strText += "Content-Type: " + rstrType + "\r\n";
        }
        strText += "Content-Length: " + std::to_string(rstrBody.size()) + "\r\n\r\n" + rstrBody;
        m_peer.Send(strText);
        return m_peer.ReceiveResponse("NOTIFY");
    }

    std::unique_ptr<CTestClock> m_pClock;
    CSceEngineHarness m_engine;
    uint16_t m_uEnginePort = 0;
    CSipUdpPeer m_peer;
    // The components hold a plain pointer to this recorder as their manager, so they have to be
    // released in TearDown, before the members are destroyed.
    CMailboxRecorder m_recorder;
    ISceUserConfig* m_pUser = nullptr;
    // One reference per component made by NewMwi, given back in TearDown; a test that calls
    // Terminate on one must still not release it.
    std::vector<IUaSspMwi*> m_vecpMwis;
    sce_test::CScriptedUser m_scriptedUser;
    bool m_bUserRegistered = false;
};

TEST_F(CUaSspMwiTest, TheConfigurationKeepsItsValuesAndRefusesEmptyOnes)
{
    m_engine.Run([&] {
        IUaSspMwiConfig* pConfig = MwiConfig();
        ASSERT_NE(nullptr, pConfig);
        EXPECT_EQ(3600u, pConfig->GetSubscriptionExpirationTime());
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pConfig->SetSubscriptionExpirationTime(0));
        // The refused 0 must leave the former value alone, so the default of 3600 is read again
        // before a valid 600 replaces it.
        EXPECT_EQ(3600u, pConfig->GetSubscriptionExpirationTime());
        EXPECT_EQ(resS_OK, pConfig->SetSubscriptionExpirationTime(600));
        EXPECT_EQ(600u, pConfig->GetSubscriptionExpirationTime());
        EXPECT_EQ(nullptr, pConfig->GetMwiServerAddress());
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pConfig->SetMwiServerAddress(nullptr));
        EXPECT_EQ(resS_OK, pConfig->SetMwiServerAddress(ServerUri(5060)));
        EXPECT_EQ(resS_OK, pConfig->SetMwiServerAddress(ServerUri(5070))) << "the previous one is freed";
        // Port 5070 shows that the second address replaced the first, 5060.
        EXPECT_EQ(5070, pConfig->GetMwiServerAddress()->GetHostPort().GetPort());
        // The pointer starts as a non-null dummy, so reading null afterwards proves that
        // GetComponent wrote to it rather than left it untouched.
        IEComUnknown* pComponent = reinterpret_cast<IEComUnknown*>(1);
        pConfig->GetComponent(&pComponent);
        EXPECT_EQ(nullptr, pComponent);
    });
}

// The checks on the subscribed form follow its states and depend on their order: no configuration,
// a configuration refused for want of a server address, one accepted, then a second one refused.
// That the same component accepts the user at the second try shows that the failed attempt did not
// use up its only configuration.
TEST_F(CUaSspMwiTest, EachFormRefusesWhatDoesNotApplyToIt)
{
    IUaSspMwi* pMwi = NewMwi(CLSID_CUaSspMwi);
    IUaSspMwi* pBlind = NewMwi(CLSID_CUaSspBlindMwi);
    ASSERT_NE(nullptr, pMwi);
    ASSERT_NE(nullptr, pBlind);
    m_engine.Run([&] {
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pMwi->SetManager(nullptr));
        EXPECT_EQ(resFE_INVALID_STATE, pMwi->Subscribe(new CSceCallerPreferences())) << "before its configuration";
        EXPECT_EQ(resFE_FAIL, pMwi->SetConfiguration(m_pUser)) << "no server address";
        MwiConfig()->SetMwiServerAddress(ServerUri(5060));
        EXPECT_EQ(resS_OK, pMwi->SetConfiguration(m_pUser));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pMwi->SetConfiguration(m_pUser)) << "only once";
        void* pv = nullptr;
        EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE, pMwi->QueryIf(&IID_ISceSubscriber, &pv));
        EXPECT_EQ(nullptr, pv);
        ISceBasicExtensionControl* pExtension = nullptr;
        EXPECT_EQ(resS_OK, pMwi->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pExtension)))
            << "the subscriber's extension control is reached through the component";
        if (pExtension != nullptr)
        {
            pExtension->ReleaseIfRef();
        }
        ISceUserConfig* pConfig = nullptr;
        pMwi->GetConfiguration(pConfig);
        EXPECT_EQ(m_pUser, pConfig);
        // GetConfiguration hands out a reference of its own; keeping it would make the instance
        // count in TearDown fail.
        if (pConfig != nullptr)
        {
            pConfig->ReleaseIfRef();
        }

        // The unsolicited form has not been configured here, yet it answers "not implemented" and
        // not "invalid state": the refusal does not depend on its state.
        EXPECT_EQ(resFE_NOT_IMPLEMENTED, pBlind->Subscribe(new CSceCallerPreferences()));
        EXPECT_EQ(resFE_NOT_IMPLEMENTED, pBlind->Unsubscribe());
    });
}

// The two refusals differ: a component that is already configured gets an invalid argument, while
// a second component finds the user taken and gets a plain failure. Terminate on the first reports
// "status 8" and frees the user, so a third component is accepted although the first has not been
// released yet.
TEST_F(CUaSspMwiTest, OneUnsolicitedComponentPerUserUntilItIsTerminated)
{
    IUaSspMwi* pFirst = NewMwi(CLSID_CUaSspBlindMwi);
    IUaSspMwi* pSecond = NewMwi(CLSID_CUaSspBlindMwi);
    EXPECT_EQ(resS_OK, OnCore([&] { return pFirst->SetConfiguration(m_pUser); }));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, OnCore([&] { return pFirst->SetConfiguration(m_pUser); }));
    EXPECT_EQ(resFE_FAIL, OnCore([&] { return pSecond->SetConfiguration(m_pUser); }));
    m_engine.Run([&] { pFirst->Terminate(); });
    EXPECT_EQ(std::vector<std::string>{"status 8"}, m_recorder.Lines());
    IUaSspMwi* pThird = NewMwi(CLSID_CUaSspBlindMwi);
    EXPECT_EQ(resS_OK, OnCore([&] { return pThird->SetConfiguration(m_pUser); }));
}

TEST_F(CUaSspMwiTest, SubscribedFormAgainstSippReportsEachSummary)
{
    if (system("command -v sipp >/dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strDir =
        std::string(::testing::TempDir()) + "/sipp-mwi-" + std::to_string(getpid()) + "-" + std::to_string(uSippPort);
    // SIPp ends by itself after one call (-m 1) or, through -timeout 20 with -timeout_error, with
    // a failing exit status, so the thread that runs it can always be joined.
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir + " && sipp -sf " KV_TEST_DATA +
                                   std::string("/sip/sipp/uas-mwi-subscribe-notify.xml -t u1 -i 127.0.0.1 -p ") +
                                   std::to_string(uSippPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer([&] {
        // The status is written before the flag, and the test reads it only after joining the
        // thread.
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // The SUBSCRIBE must not leave before SIPp has its port open. The wait also ends when SIPp has
    // already exited, so a broken start shows up in the checks below instead of using up the whole
    // wait.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return bDone.load() || UdpPortTaken(uSippPort); }));

    IUaSspMwi* pMwi = NewMwi(CLSID_CUaSspMwi);
    m_engine.Run([&] { MwiConfig()->SetMwiServerAddress(ServerUri(uSippPort)); });
    EXPECT_EQ(resS_OK, OnCore([&] { return pMwi->SetConfiguration(m_pUser); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return pMwi->Subscribe(nullptr); }));
    // This is the second summary; waiting for it before unsubscribing makes sure that both were
    // reported while the subscription was active.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Heard("mailbox yes 3/8 (1/2)"); }, 20))
        << ::testing::PrintToString(m_recorder.Lines());
    EXPECT_EQ(resS_OK, OnCore([&] { return pMwi->Unsubscribe(); }));
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Heard("status 8"); }, 20))
        << ::testing::PrintToString(m_recorder.Lines());
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp reports a failed call; see " << strDir;
    // The whole sequence is compared, so an additional, missing or misplaced report fails too.
    // Between the two summaries the new messages go from 2 to 3 and the urgent new ones from 0 to
    // 1, with 8 and 2 old ones unchanged.
    EXPECT_EQ((std::vector<std::string>{"status 1", "status 3", "mailbox yes 2/8 (0/2)", "status 3",
                                        "mailbox yes 3/8 (1/2)", "status 5", "status 8"}),
              m_recorder.Lines());
}

// Sends three bodies within a single subscription: a summary inside a multipart, a multipart
// without a summary, and a summary that cannot be parsed. The last has to stay last, because its
// refusal ends the subscription.
TEST_F(CUaSspMwiTest, SubscribedFormAnswersEveryKindOfBody)
{
    IUaSspMwi* pMwi = NewMwi(CLSID_CUaSspMwi);
    m_engine.Run([&] { MwiConfig()->SetMwiServerAddress(ServerUri(m_peer.GetPort())); });
    EXPECT_EQ(resS_OK, OnCore([&] { return pMwi->SetConfiguration(m_pUser); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return pMwi->Subscribe(nullptr); }));
    const std::string strSubscribe = m_peer.ReceiveRequest("SUBSCRIBE");
    // The server's Expires is the configuration's default, as this test sets no other expiration
    // time.
    EXPECT_EQ("3600", CSipUdpPeer::Header(strSubscribe, "Expires"));
    CSipUdpPeer::SDialog stDialog = m_peer.Accept(strSubscribe);
    const std::string strSummary = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3842-summary.txt");

    // The text part is optional: only the summary must be understood.
    const std::string strText = "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: render;handling=optional"
                                "\r\n\r\nhello\r\n";
    const std::string strMixed = strText +
                                 "--b1\r\n"
                                 "Content-Type: application/simple-message-summary\r\n\r\n" +
                                 strSummary + "\r\n--b1--\r\n";
    m_peer.Notify(stDialog, "active;expires=3600", "multipart/mixed;boundary=b1", strMixed);
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    EXPECT_TRUE(m_recorder.Heard("mailbox yes 2/8 (0/2)")) << ::testing::PrintToString(m_recorder.Lines());

    // Clearing the recorder lets the next check compare complete lines: a body without a summary
    // is accepted and yields the status alone, with no mailbox line.
    m_recorder.Clear();
    m_peer.Notify(stDialog, "active;expires=3600", "multipart/mixed;boundary=b1", strText + "--b1--\r\n");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY"))) << "no summary in it";
    EXPECT_EQ(std::vector<std::string>{"status 3"}, m_recorder.Lines());

    m_recorder.Clear();
    // A message summary must begin with its Messages-Waiting line, which is left out here; the
    // counts alone are well formed but do not make a valid body.
    m_peer.Notify(stDialog, "active;expires=3600", "application/simple-message-summary", "Voice-Message: 2/8\r\n");
    const std::string strRefused = m_peer.ReceiveResponse("NOTIFY");
    EXPECT_EQ(488, CSipUdpPeer::StatusCode(strRefused));
    EXPECT_EQ("Payload Parsing Error", CSipUdpPeer::ReasonPhrase(strRefused));
    EXPECT_FALSE(m_recorder.Heard("mailbox yes 2/8 (0/2)"));
    // The end of the subscription may be reported after the 488 has already reached the peer,
    // hence the wait.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Heard("status 6"); }))
        << "a refused NOTIFY ends the subscription";
}

// Goes from no component to a configured one, then through a summary that is taken, an invalid
// one, an empty NOTIFY, a foreign content type and a foreign event package. Only the first valid
// summary may reach the recorder.
TEST_F(CUaSspMwiTest, UnsolicitedNotifiesAreAnsweredAndOnlyChangeTheIndicator)
{
    ASSERT_NO_FATAL_FAILURE(ClaimRequestsForTheUser());
    const std::string strSummary = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3842-summary.txt");
    EXPECT_EQ(481, CSipUdpPeer::StatusCode(
                       UnsolicitedNotify("message-summary", "application/simple-message-summary", strSummary)))
        << "without an unsolicited component the NOTIFY is not taken";

    IUaSspMwi* pBlind = NewMwi(CLSID_CUaSspBlindMwi);
    EXPECT_EQ(resS_OK, OnCore([&] { return pBlind->SetConfiguration(m_pUser); }));
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(
                       UnsolicitedNotify("message-summary", "application/simple-message-summary", strSummary)));
    // The 200 leaves before the report: let the core thread finish the NOTIFY first.
    m_engine.Run([] {});
    EXPECT_EQ(std::vector<std::string>{"mailbox yes 2/8 (0/2)"}, m_recorder.Lines());

    m_recorder.Clear();
    const std::string strRefused =
        UnsolicitedNotify("message-summary", "application/simple-message-summary", "Voice-Message: 2/8\r\n");
    // The same malformed body gets a 488 in the subscribed form; here it is a 400 with a reason
    // phrase of its own, and the component goes on taking NOTIFYs.
    EXPECT_EQ(400, CSipUdpPeer::StatusCode(strRefused));
    EXPECT_EQ("Missing or invalid message-summary", CSipUdpPeer::ReasonPhrase(strRefused));
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(UnsolicitedNotify("message-summary", "", ""))) << "nothing to report";
    EXPECT_EQ(415, CSipUdpPeer::StatusCode(UnsolicitedNotify("message-summary", "application/pidf+xml", "<x/>")));
    EXPECT_NE(200,
              CSipUdpPeer::StatusCode(UnsolicitedNotify("presence", "application/simple-message-summary", strSummary)))
        << "another event package is not message waiting's";
    // An empty task on the core thread returns only after the work before it, so a late report
    // from one of the four NOTIFYs above would be in the recorder by the time it is found empty.
    m_engine.Run([] {});
    EXPECT_TRUE(m_recorder.Lines().empty()) << ::testing::PrintToString(m_recorder.Lines());
    // Terminated only after the check for an empty recorder, since the termination itself reports
    // a status line.
    m_engine.Run([&] { pBlind->Terminate(); });
}
}  // namespace
