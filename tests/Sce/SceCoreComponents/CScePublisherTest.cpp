// The engine's publisher: RFC 3903 against a SIPp compositor on 127.0.0.1 with its retry and
// refresh timers on the test clock, the retry delays it takes from failures, its refusals, and
// the end of a publication whose user-agent configuration fails.
#include <memory>

#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceCoreComponents/CScePublisher.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SceBodyTestSupport.h"
#include "SceComponentTestSupport.h"

namespace
{
using namespace sce_component_test;

// A one-tuple presence document, sent as the body both against SIPp and in the
// configuration-failure test.
const char* const pszPIDF =
    "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:alice@kavelo.test\">"
    "<tuple id=\"t1\"><status><basic>open</basic></status></tuple></presence>";

// The publisher calls this manager on the engine's thread while the test reads from its own, so
// both sides go through m_mutex and Status() hands out a copy.
class CPublisherApp : public IScePublisherMgr
{
public:
    void EvPublicationStatus(IScePublisher*, EPublicationStatus eStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept as int so that a whole history can be compared with a plain list of numbers and
        // printed when it differs.
        m_vecStatus.push_back(static_cast<int>(eStatus));
    }
    std::vector<int> Status()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStatus;
    }
    // Waits for at least uCount entries, not exactly that many. A surplus status therefore ends
    // the wait too, and shows up in the comparison of the full vector that follows.
    bool Reached(size_t uCount)
    {
        return CSceEngineHarness::WaitUntil([&] { return Status().size() >= uCount; });
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_vecStatus;
};

// A publisher whose user-agent configuration completes when the test says so.
class CWaitingPublisher : public CScePublisher
{
public:
    CWaitingPublisher() : CScePublisher(nullptr) {}
    // Returning the waiting code makes Publish() stop in the configuring state. Nothing completes
    // it until the test calls OnUserAgentServiceConfigured, which the using declaration below
    // makes callable from outside the class.
    QvResult ConfigureUserAgentSvc(const CNameAddr&, const IUri*) override
    {
        return resSW_SCE_WAITING_PERSISTENT_CONNECTION;
    }
    using CScePublisher::OnUserAgentServiceConfigured;
};

class CScePublisherTest : public CComponentWireTest
{
protected:
    void SetUp() override
    {
        // The clock has to exist before the base class starts the engine, whose timers run on it.
        m_pClock.reset(new CTestClock(1000));
        ASSERT_NO_FATAL_FAILURE(CComponentWireTest::SetUp());
    }

    void TearDown() override
    {
        // The publisher is released on the engine's thread, where it was created and used, and
        // before the clock moves, so that its own retry or refresh timers cannot send anything
        // during the steps below.
        m_engine.Run([&] {
            if (m_pPublisher != nullptr)
            {
                m_pPublisher->ReleaseIfRef();
                m_pPublisher = nullptr;
            }
        });
        // Four steps of 40 s make 160 s of test time. Going in steps lets a timer that is armed
        // when an earlier one fires still expire before the engine is torn down.
        for (unsigned u = 0; u < 4 && m_pClock != nullptr; ++u)
        {
            m_pClock->AdvanceMs(40000);
        }
        CComponentWireTest::TearDown();
        // Last, because the engine uses the clock until its teardown has finished.
        m_pClock.reset();
    }

    // SIPp on a free port; started again when another process took the port first.
    bool StartSippRetrying(const char* pszScenario)
    {
        // Three attempts at most. Before the next one the thread of the failed run is joined,
        // since a thread object that is still joinable can be neither reassigned nor destroyed
        // without ending the process, and m_bDone is cleared so that the old run does not count as
        // the new one's end.
        for (unsigned u = 0; u < 3; ++u)
        {
            if (StartSipp(pszScenario))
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

    // A presence publisher of alice towards bob on SIPp's port.
    void CreatePublisher(bool bWithManager = true)
    {
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CScePublisher, nullptr, &IID_IScePublisher,
                                                  reinterpret_cast<void**>(&m_pPublisher)));
            // Left out for the refusal test, which needs a publisher that has everything except a
            // manager.
            if (bWithManager)
            {
                ASSERT_EQ(resS_OK, m_pPublisher->SetManager(&m_app));
            }
            ASSERT_EQ(resS_OK, m_pPublisher->SetConfiguration(m_pUserConfig));
            ASSERT_EQ(resS_OK, m_pPublisher->SetEventType(eSIPEVENTTYPE_PRESENCE));
            CNameAddr peer;
            peer.SetSipUri(CString("127.0.0.1"), m_uSippPort, CString("bob"), CSipUri::eUNSECURE, CString());
            ASSERT_EQ(resS_OK, m_pPublisher->SetPeerAddr(peer));
        });
    }

    QvResult Publish()
    {
        // Starts as a failure, so a call that never ran cannot pass for a success. Run() returns
        // after the lambda is done, which is why res can be read right behind it.
        QvResult res = resFE_FAIL;
        m_engine.Run(
            [&] { res = m_pPublisher->Publish(nullptr, nullptr, TextBody("application/pidf+xml", pszPIDF), nullptr); });
        return res;
    }

    std::unique_ptr<CTestClock> m_pClock;
    CPublisherApp m_app;
    IScePublisher* m_pPublisher = nullptr;
};

TEST_F(CScePublisherTest, RetriesAfterRetryAfterRefreshesWithTheETagReissuesAfter412AndRemovesOnTerminate)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSippRetrying("sce-uas-publish"));
    CreatePublisher();
    // Success here means just that the publication has started; its outcome arrives later through
    // the manager.
    ASSERT_EQ(resS_OK, Publish());
    // 503 with Retry-After 30 from the only server (the stack tries TCP to it as well, refused):
    // the component sees that 503, and the re-send waits half a minute.
    ASSERT_TRUE(m_app.Reached(2)) << ::testing::PrintToString(m_app.Status());
    // 1 came with the first PUBLISH and 0 with its 503.
    EXPECT_EQ((std::vector<int>{1, 0}), m_app.Status());
    // The status is reported just before the retry timer starts, on the engine's thread.
    m_engine.Run([] {});
    // 29 s and then 1 s add up to the 30 s of Retry-After, so a re-send that comes too early is
    // told apart from one on time.
    m_pClock->AdvanceMs(29000);
    // A third status would mean an early re-send. The short limit keeps this wait for nothing from
    // costing the full default time.
    EXPECT_FALSE(CSceEngineHarness::WaitUntil([&] { return m_app.Status().size() > 2; }, 1));
    m_pClock->AdvanceMs(1000);
    ASSERT_TRUE(m_app.Reached(4)) << ::testing::PrintToString(m_app.Status());
    // The re-send adds 1 again, and the accepted answer adds 2.
    EXPECT_EQ((std::vector<int>{1, 0, 1, 2}), m_app.Status());

    // Granted 120 s: the refresh leaves a minute before expiry; its 412 re-issues at once.
    m_engine.Run([] {});
    m_pClock->AdvanceMs(60000);
    ASSERT_TRUE(m_app.Reached(8)) << ::testing::PrintToString(m_app.Status());
    // The refresh adds 3, its 412 adds 0, the PUBLISH issued in its place adds 3 and its
    // acceptance 2. No clock step lies between them.
    EXPECT_EQ((std::vector<int>{1, 0, 1, 2, 3, 0, 3, 2}), m_app.Status());
    // Both calls share one lambda, so the engine's thread cannot handle the answer to the removal
    // in between: the second call is refused because termination is already under way.
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, m_pPublisher->Terminate());
        EXPECT_EQ(resFE_INVALID_STATE, m_pPublisher->Terminate());
    });
    ASSERT_TRUE(m_app.Reached(10)) << ::testing::PrintToString(m_app.Status());
    EXPECT_EQ((std::vector<int>{1, 0, 1, 2, 3, 0, 3, 2, 4, 5}), m_app.Status());
    // A terminated publisher does not start again.
    EXPECT_EQ(resFE_INVALID_STATE, Publish());
    WaitForSipp();
}

TEST_F(CScePublisherTest, TakesTheRetryDelayFromTheFailureCappedAtADay)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CreatePublisher();
    // 45 appears in no Retry-After below, so a result of 45 can come from this setting alone.
    m_engine.Run([&] { m_pPublisher->SetPublicationRetryDelay(45); });
    struct SCase
    {
        unsigned uCode;
        const char* pszRetryAfter;
        uint64_t uExpected;
    };
    // An absent, zero or malformed Retry-After gives the configured 45 for 503, 500 and 408. A 404
    // gives 0 without the header but follows it when present, while 403 and 302 give 0 even with
    // one. The last three values exceed a day, the final one even 64 bits, and all end at 86400
    // instead of wrapping.
    const SCase astCases[] = {
        {503, "30", 30},
        {503, nullptr, 45},
        {500, "0", 45},
        {408, "x7", 45},
        {486, "120;duration=5", 120},
        {404, nullptr, 0},
        {404, "10", 10},
        {403, "10", 0},
        {302, "20", 0},
        {600, "99999999999", 86400},
        {603, "18446744073709551615", 86400},
        {503, "99999999999999999999999", 86400},
    };
    for (const SCase& rstCase : astCases)
    {
        std::string strText = "SIP/2.0 " + std::to_string(rstCase.uCode) +
                              " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: <sip:a@b>;tag=1\r\n"
                              "To: <sip:a@b>\r\nCall-ID: c\r\nCSeq: 1 PUBLISH\r\n";
        if (rstCase.pszRetryAfter != nullptr)
        {
            strText += std::string("Retry-After: ") + rstCase.pszRetryAfter + "\r\n";
        }
        strText += "Content-Length: 0\r\n\r\n";
        CSipPacket* pResponse = sip_test::ReceiveHeaderBlock(strText);
        // No case expects 1, so a delay that was not written would be noticed.
        uint64_t uDelay = 1;
        m_engine.Run([&] { uDelay = static_cast<CScePublisher*>(m_pPublisher)->GetRetryTime(*pResponse); });
        EXPECT_EQ(rstCase.uExpected, uDelay)
            << rstCase.uCode << " " << (rstCase.pszRetryAfter != nullptr ? rstCase.pszRetryAfter : "-");
        pResponse->Release();
    }
}

TEST_F(CScePublisherTest, RefusesToPublishWithoutManagerEventOrPeerAndKeepsItsSettingsOnceStarted)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CreatePublisher(false);
    // The headers, body and caller preferences are taken in every case (LSan checks them).
    m_engine.Run([&] {
        // Configuration, event type and peer are all set here, which leaves the manager as the
        // reason for the refusal.
        EXPECT_EQ(resFE_INVALID_STATE, m_pPublisher->Publish(nullptr, new CHeaderList(), TextBody("text/plain", "x"),
                                                             new CSceCallerPreferences()));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pPublisher->SetManager(nullptr));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pPublisher->SetConfiguration(nullptr));
    });
    IScePublisher* pOther = nullptr;
    // This publisher gets its settings one at a time, so each refusal is tied to the next one
    // still unset: first the event type, then the peer.
    m_engine.Run([&] {
        CreateEComInstance(&CLSID_CScePublisher, nullptr, &IID_IScePublisher, reinterpret_cast<void**>(&pOther));
        ASSERT_NE(nullptr, pOther);
        pOther->SetManager(&m_app);
        EXPECT_EQ(resFE_INVALID_STATE, pOther->Publish(nullptr, nullptr, nullptr, nullptr)) << "no event type";
        pOther->SetEventType(eSIPEVENTTYPE_PRESENCE);
        EXPECT_EQ(resFE_INVALID_STATE, pOther->Publish(nullptr, nullptr, nullptr, nullptr)) << "no peer";
        pOther->ReleaseIfRef();
    });
    // Refusals are told through the return value and never reach the manager.
    EXPECT_TRUE(m_app.Status().empty());
}

// The ruling: a configuration that fails ends the publication with the error status rather
// than leave it configuring with its data held.
TEST_F(CScePublisherTest, APublicationWhoseConfigurationFailsEndsWithTheErrorStatus)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CWaitingPublisher* pPublisher = nullptr;
    m_engine.Run([&] {
        // Built with new instead of through CreateEComInstance, hence the explicit
        // InitializeInstance() before its first use.
        pPublisher = new CWaitingPublisher();
        ASSERT_EQ(resS_OK, pPublisher->InitializeInstance());
        pPublisher->SetManager(&m_app);
        pPublisher->SetConfiguration(m_pUserConfig);
        pPublisher->SetEventType(eSIPEVENTTYPE_PRESENCE);
        CNameAddr peer;
        peer.SetSipUri(CString("127.0.0.1"), 9, CString("bob"), CSipUri::eUNSECURE, CString());
        pPublisher->SetPeerAddr(peer);
        // Waiting for the configuration counts as success for the caller; a later failure can be
        // told through the manager alone.
        EXPECT_EQ(resS_OK, pPublisher->Publish(nullptr, nullptr, TextBody("application/pidf+xml", pszPIDF), nullptr));
        EXPECT_EQ(CScePublisher::eSTATE_CONFIGURING, pPublisher->GetState());
        // The event type is frozen from the moment the publication starts configuring.
        EXPECT_EQ(resFE_INVALID_STATE, pPublisher->SetEventType(eSIPEVENTTYPE_DIALOG));
        pPublisher->OnUserAgentServiceConfigured(resFE_FAIL, nullptr, nullptr);
        EXPECT_EQ(CScePublisher::eSTATE_TERMINATED, pPublisher->GetState());
        pPublisher->GetNonDelegatingIEComUnknown()->ReleaseIfRef();
    });
    // Just the error status: no 1 precedes it because no PUBLISH was sent.
    EXPECT_EQ(std::vector<int>{6}, m_app.Status());
}
}  // namespace
