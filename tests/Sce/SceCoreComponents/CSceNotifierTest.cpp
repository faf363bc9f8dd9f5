// The engine's notifier against a SIPp subscriber on 127.0.0.1, with its retries on the test
// clock: the application accepts the SUBSCRIBE with 202 and Expires 600, a refresh is answered
// and re-notified by the notifier itself, and a NOTIFY the subscriber keeps failing is re-sent
// five times a minute apart before the notifier ends.
#include <memory>

#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceCoreComponents/CSceNotifier.h"
#include "Sce/SceCoreComponents/CSceNotifierHandler.h"
#include "SceBodyTestSupport.h"
#include "SceComponentTestSupport.h"

namespace
{
using namespace sce_component_test;

// Runs the engine's notifier against a real SIP subscriber over UDP. A SUBSCRIBE sent to the
// engine's port reaches the notifier handler, which gives the application a new notifier; the
// application logs its events and attaches the packet observer m_side. The tests then call the
// notifier inside m_engine.Run, on the engine's thread, and wait for the log or for the codes
// m_side saw to change. The engine's thread writes the log while the test thread reads it, so a
// mutex guards it. Retry time passes only when a test advances the clock.
CSipMessageBody* SummaryBody(const std::string& rstrWaiting)
{
    return TextBody("application/simple-message-summary", "Messages-Waiting: " + rstrWaiting + "\r\n");
}

// The application: takes each new notifier, logs what it hears.
class CNotifierApp : public ISceNewNotifierMgr, public ISceNotifierMgr
{
public:
    void EvNewNotifierObject(ISceNotifier* pNotifier, ISceUserConfig* pUserConfig, const CSipPacket&) override
    {
        // Logged before m_pNotifier is stored, so seeing this entry does not yet mean the pointer
        // is set. The tests wait for a second entry, which the later subscription event adds.
        Add(std::string("new notifier") + (pUserConfig != nullptr ? " with user" : ""));
        pNotifier->SetManager(this);
        // The application holds its own reference until TearDown. It lets a test still call the
        // notifier after "notifier terminated" and read the state error it returns.
        pNotifier->AddIfRef();
        m_pNotifier = pNotifier;
        ISceBasicExtensionControl* pControl = nullptr;
        pNotifier->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        if (pControl != nullptr && m_pObserver != nullptr)
        {
            // Attached while the notifier is being handed over, so that m_side sees the answers to
            // the NOTIFY requests, which CountIncoming counts.
            pControl->SetSipPacketObserver(m_pObserver);
            pControl->ReleaseIfRef();
        }
    }
    void EvNewSubscription(ISceNotifier*, const CNameAddr& rFrom, const CNameAddr&, ESipEventType eEvent,
                           unsigned int uExpirationS, const CSipMessageBody*, ISceGenericEventInfo*) override
    {
        const IUri* pUri = rFrom.GetUri();
        // Gives for example "subscription message-summary 600 from sip"; the suffix appears only
        // when the From URI exists and is of the sip type.
        Add("subscription " + std::string(GetEventType(eEvent).CStr()) + " " + std::to_string(uExpirationS) +
            (pUri != nullptr && pUri->GetUriType() == IUri::eSIP ? " from sip" : ""));
    }
    void EvSubscriptionTerminated(ISceNotifier*, int nReason) override
    {
        Add("subscription terminated " + std::to_string(nReason));
    }
    void EvNotifierTerminated(ISceNotifier*) override { Add("notifier terminated"); }

    // Returns a copy made under the lock, so the caller can walk it while the engine's thread
    // appends.
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }
    // Matches a whole entry, not a part of one.
    bool Heard(const std::string& rstr)
    {
        const std::vector<std::string> vec = Log();
        return std::find(vec.begin(), vec.end(), rstr) != vec.end();
    }

    // The latest notifier. The tests use it only inside m_engine.Run.
    ISceNotifier* m_pNotifier = nullptr;
    ISceSipPacketObserver* m_pObserver = nullptr;

private:
    void Add(const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(rstr);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

class CSceNotifierTest : public CComponentWireTest
{
protected:
    void SetUp() override
    {
        // Made before the base SetUp and destroyed after the base TearDown, so the clock exists
        // for as long as the engine runs.
        m_pClock.reset(new CTestClock(1000));
        ASSERT_NO_FATAL_FAILURE(CComponentWireTest::SetUp());
        // Without SIPp neither the user nor the handler is set up. Each test checks the same flag
        // and skips, and TearDown leaves out the matching cleanup.
        if (m_bNoSipp)
        {
            return;
        }
        // Has to be set before the first SUBSCRIBE, because EvNewNotifierObject attaches it only
        // at that moment.
        m_app.m_pObserver = &m_side;
        m_engine.Run([&] {
            m_engine.m_pConfig->RegisterSupportedMethod(eSIPMETHODTYPE_SUBSCRIBE);
            m_engine.m_pConfig->RegisterSupportedMethod(eSIPMETHODTYPE_NOTIFY);
            // The only event package registered here; the last test relies on presence being
            // absent to get its 489.
            m_engine.m_pConfig->RegisterSupportedEvent(eSIPEVENTTYPE_MESSAGE_SUMMARY);
            m_user.m_res = resS_OK;
            m_user.m_pConfig = m_pUserConfig;
            ASSERT_EQ(resS_OK, m_engine.m_pConfig->RegisterUser(&m_user));
            // The handler the engine registered at start-up.
            m_engine.m_pConfig->GetHandlerInterface(&IID_ISceNotifierHandler, reinterpret_cast<void**>(&m_pHandler));
            // A failed ASSERT leaves only this lambda, which is enough to keep the next line from
            // using a null handler. The reference obtained here is released in TearDown.
            ASSERT_NE(nullptr, m_pHandler);
            m_pHandler->SetManager(&m_app);
        });
    }

    void TearDown() override
    {
        if (!m_bNoSipp)
        {
            // Undone on the engine's thread: the application's reference goes first, then the
            // user, and the handler forgets m_app before its own reference is dropped.
            m_engine.Run([&] {
                if (m_app.m_pNotifier != nullptr)
                {
                    m_app.m_pNotifier->ReleaseIfRef();
                    m_app.m_pNotifier = nullptr;
                }
                m_engine.m_pConfig->UnregisterUser(&m_user);
                if (m_pHandler != nullptr)
                {
                    m_pHandler->SetManager(nullptr);
                    m_pHandler->ReleaseIfRef();
                    m_pHandler = nullptr;
                }
            });
        }
        // Transactions end on their timers.
        for (unsigned u = 0; u < 4 && m_pClock != nullptr; ++u)
        {
            // Four steps make 160 s in all. A timer that is set while one step is being handled
            // can still fall due in a later one.
            m_pClock->AdvanceMs(40000);
        }
        CComponentWireTest::TearDown();
        m_pClock.reset();
    }

    // SIPp as the subscriber, sending to the engine's port; started again when another
    // process took its port first.
    bool StartSubscriber(const char* pszScenario)
    {
        // Up to three attempts. After a failed one the thread must be joined, since assigning to a
        // std::thread that is still joinable ends the process, and m_bDone must be cleared, or the
        // next attempt would look finished at once.
        for (unsigned u = 0; u < 3; ++u)
        {
            if (StartSubscriberOnce(pszScenario))
            {
                return true;
            }
            if (m_peer.joinable())
            {
                m_peer.join();
            }
            m_bDone = false;
        }
        return false;
    }

    bool StartSubscriberOnce(const char* pszScenario)
    {
        // The port is free only at the moment of asking; another process can take it before SIPp
        // binds it, hence the retries above.
        m_uSippPort = test_support::FreePort(SOCK_DGRAM);
        // The scenario name and process id keep the traces of parallel test runs apart.
        m_strDir = std::string(::testing::TempDir()) + "/sipp-sce-" + pszScenario + "-" + std::to_string(getpid());
        // SIPp plays one call and gives up with an error after 30 s of real time, so a stuck
        // scenario cannot hold the joining thread for ever.
        const std::string strCommand =
            "mkdir -p " + m_strDir + " && cd " + m_strDir + " && sipp 127.0.0.1:" + std::to_string(m_uEnginePort) +
            " -sf " KV_TEST_DATA + std::string("/sip/sipp/") + pszScenario + ".xml -t u1 -i 127.0.0.1 -p " +
            std::to_string(m_uSippPort) + " -m 1 -nostdin -timeout 30 -timeout_error -trace_err > sipp.out 2>&1";
        m_peer = std::thread([this, strCommand] {
            // The status is stored before m_bDone is set, so whoever sees m_bDone true can read
            // the status.
            m_nStatus = system(strCommand.c_str());
            m_bDone = true;
        });
        // Succeeds only if the port became taken while the command was still running. A SIPp that
        // exits early sets m_bDone, which ends the wait and yields false.
        return CSceEngineHarness::WaitUntil([&] { return m_bDone.load() || UdpPortTaken(m_uSippPort); }) &&
               !m_bDone.load();
    }

    std::string Uri() const { return "sip:alice@127.0.0.1:" + std::to_string(m_uEnginePort); }

    // Counts over the whole test, not since the last call, so expected values add up from one step
    // to the next.
    size_t CountIncoming(const std::string& rstrCode)
    {
        const std::vector<std::string> vec = m_side.Incoming();
        return static_cast<size_t>(std::count(vec.begin(), vec.end(), rstrCode));
    }

    std::unique_ptr<CTestClock> m_pClock;
    CUdpPeer m_udp;
    CNotifierApp m_app;
    sce_test::CScriptedUser m_user;
    ISceNotifierHandler* m_pHandler = nullptr;
};

TEST_F(CSceNotifierTest, AcceptsRefreshesAndResendsAFailedNotifyFiveTimesAMinuteApart)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSubscriber("sce-uac-subscribe-notifier"));
    // Two entries mean that the notifier is stored and its subscription announced, so m_pNotifier
    // can be used from here on.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Log().size() >= 2; }))
        << ::testing::PrintToString(m_app.Log());
    EXPECT_EQ((std::vector<std::string>{"new notifier with user", "subscription message-summary 600 from sip"}),
              m_app.Log());

    // Starts as a failure so that a lambda that never assigns it cannot pass. It is checked
    // outside the lambda, where ASSERT ends the test itself.
    QvResult res = resFE_FAIL;
    m_engine.Run([&] {
        EXPECT_TRUE(QV_FAILED(m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_ACTIVE, nullptr)))
            << "no NOTIFY before the SUBSCRIBE is answered";
        res = m_app.m_pNotifier->AcceptSubscription(ISceNotifier::eNOTIFIER_STATE_PENDING, 600);
        // The call above has already answered the SUBSCRIBE, so a second acceptance is refused.
        EXPECT_EQ(resFE_INVALID_STATE, m_app.m_pNotifier->AcceptSubscription(ISceNotifier::eNOTIFIER_STATE_ACTIVE, 60));
    });
    ASSERT_EQ(resS_OK, res);
    // Of the two 200s awaited below, one answers this NOTIFY and the other the NOTIFY that the
    // refresh causes.
    m_engine.Run([&] { res = m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_PENDING, SummaryBody("no")); });
    ASSERT_EQ(resS_OK, res);
    // The refresh is answered and re-notified without the application.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return CountIncoming("200") == 2; }))
        << ::testing::PrintToString(m_side.Incoming());

    m_engine.Run([&] { res = m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_ACTIVE, SummaryBody("yes")); });
    ASSERT_EQ(resS_OK, res);
    // Round n waits for the n-th 500 and then provokes re-send n. The first 500 answers the NOTIFY
    // sent above, so five rounds cause five re-sends.
    for (size_t uFailures = 1; uFailures <= 5; ++uFailures)
    {
        ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return CountIncoming("500") == uFailures; }))
            << uFailures << " " << ::testing::PrintToString(m_side.Incoming());
        // The observer hears the 500 before the notifier, on the engine's thread: the retry
        // timer starts once that turn ends, and the minute counts from there.
        m_engine.Run([] {});
        // Taken after the failure is handled and before the clock moves, so any growth is the
        // re-send.
        const size_t uSent = m_side.Outgoing().size();
        m_pClock->AdvanceMs(59000);
        // A wait that should fail uses up its whole limit, so the limit is kept short.
        EXPECT_FALSE(CSceEngineHarness::WaitUntil([&] { return m_side.Outgoing().size() > uSent; }, 1))
            << "re-sent before a minute passed, after failure " << uFailures;
        // 59000 + 1000 = 60000 ms, exactly the minute.
        m_pClock->AdvanceMs(1000);
        EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_side.Outgoing().size() > uSent; }))
            << "not re-sent a minute after failure " << uFailures;
    }
    // The clock is not moved again: the failure of the fifth re-send ends the notifier by itself.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Heard("notifier terminated"); }))
        << ::testing::PrintToString(m_app.Log());
    // One first NOTIFY plus five re-sends.
    EXPECT_EQ(6u, CountIncoming("500"));
    m_engine.Run([&] {
        EXPECT_EQ(resFE_INVALID_STATE, m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_ACTIVE, nullptr));
    });
    WaitForSipp();
}
TEST_F(CSceNotifierTest, TerminatesWithReasonRetryAfterAndTheLastBodyAndEndsOnItsAnswer)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSubscriber("sce-uac-subscribe-terminated"));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Log().size() >= 2; }))
        << ::testing::PrintToString(m_app.Log());
    QvResult res = resFE_FAIL;
    // The first NOTIFY goes out only if the acceptance succeeded, so res keeps the earliest
    // failure.
    m_engine.Run([&] {
        res = m_app.m_pNotifier->AcceptSubscription(ISceNotifier::eNOTIFIER_STATE_ACTIVE, 3600);
        if (res == resS_OK)
        {
            res = m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_ACTIVE, SummaryBody("no"));
        }
    });
    ASSERT_EQ(resS_OK, res);
    // The first NOTIFY must be answered before the termination, so that the terminating one is the
    // only request outstanding below.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return CountIncoming("200") == 1; }));
    m_engine.Run([&] {
        unsigned int uRetryAfter = 120;
        res = m_app.m_pNotifier->TerminateSubscription(ISceNotifier::eTERMINATED_REASON_TIMEOUT, SummaryBody("no"),
                                                       &uRetryAfter);
        // Both refusals are checked in the same turn of the engine's thread as the termination. In
        // a later turn the answer might already have arrived.
        EXPECT_EQ(resFE_INVALID_STATE, m_app.m_pNotifier->Notify(ISceNotifier::eNOTIFIER_STATE_ACTIVE, nullptr))
            << "the terminating NOTIFY is outstanding";
        EXPECT_EQ(resFE_INVALID_STATE,
                  m_app.m_pNotifier->TerminateSubscription(ISceNotifier::eTERMINATED_REASON_GIVEUP, nullptr, nullptr));
    });
    ASSERT_EQ(resS_OK, res);
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Heard("notifier terminated"); }))
        << ::testing::PrintToString(m_app.Log());
    WaitForSipp();
}

// Requests the notifier handler does not take go on to the next handler; a SUBSCRIBE it takes
// but whose Require cannot be met is refused and the notifier ends.
TEST_F(CSceNotifierTest, LeavesUnsupportedPackagesToTheNextHandlerAndRefusesUnmetRequirements)
{
    // This test starts no SIPp, but SetUp registers the user and the handler's manager only when
    // SIPp is installed.
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const std::string strPresence =
        m_udp.Exchange(m_uEnginePort, "SUBSCRIBE", Uri(), "Event: presence\r\nExpires: 60\r\n");
    // The first 11 characters are the version, a space and the three-digit code.
    EXPECT_EQ("SIP/2.0 489", strPresence.substr(0, 11)) << strPresence;
    // An empty log shows that the application was never offered a notifier for this request.
    EXPECT_TRUE(m_app.Log().empty()) << ::testing::PrintToString(m_app.Log());

    const std::string strRequire =
        m_udp.Exchange(m_uEnginePort, "SUBSCRIBE", Uri(), "Event: message-summary\r\nRequire: foo\r\n");
    EXPECT_EQ("SIP/2.0 420", strRequire.substr(0, 11)) << strRequire;
    EXPECT_NE(std::string::npos, HeaderLine(strRequire, "Unsupported").find("foo")) << strRequire;
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Heard("notifier terminated"); }))
        << ::testing::PrintToString(m_app.Log());
    // Here the application did get a notifier before the request was refused, unlike with the
    // presence request.
    EXPECT_EQ("new notifier with user", m_app.Log().front());
}
}  // namespace
