// The engine's out-of-dialog sender: a MESSAGE challenged 407 by a SIPp proxy on 127.0.0.1 and
// re-issued with alice's credentials, its answers reported with the request's opaque value;
// requests made while the configuration completes wait and leave in order, or, when they can
// never leave, are reported with a local 503.
#include "Sce/SceCoreComponents/CSceOodRequestSender.h"
#include "SceComponentTestSupport.h"

namespace
{
using namespace sce_component_test;

class CSenderApp : public ISceOodRequestSenderMgr
{
public:
    void EvOodResponse(ISceOodRequestSender*, ISceUserConfig* pUserConfig, void* opq,
                       const CSipPacket& rResponse) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " +
                           std::to_string(rResponse.GetStatusLine()->GetStatusCode()) +
                           (rResponse.IsGeneratedLocally() ? " local" : "") +
                           (pUserConfig == nullptr ? " no user" : ""));
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

// A sender whose user-agent configuration completes when the test says so, as with a user
// whose persistent connection comes up later.
class CWaitingSender : public CSceOodRequestSender
{
public:
    CWaitingSender() : CSceOodRequestSender(nullptr) {}
    QvResult ConfigureUserAgentSvc(const CNameAddr& rPeer, const IUri* pTarget) override
    {
        if (m_bWait)
        {
            m_peer = rPeer;
            return resSW_SCE_WAITING_PERSISTENT_CONNECTION;
        }
        return CSceOodRequestSender::ConfigureUserAgentSvc(rPeer, pTarget);
    }
    // Completes the held configuration as the base does once the connection is up.
    void Complete()
    {
        m_bWait = false;
        CSceOodRequestSender::ConfigureUserAgentSvc(m_peer, m_peer.GetUri());
    }
    using CSceOodRequestSender::OnUserAgentServiceConfigured;

    bool m_bWait = true;
    CNameAddr m_peer;
};

class CSceOodRequestSenderTest : public CComponentWireTest
{
protected:
    // SIPp on a free port; started again when another process took the port first.
    bool StartSippRetrying(const char* pszScenario)
    {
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

    CNameAddr Bob() const
    {
        CNameAddr peer;
        peer.SetSipUri(CString("127.0.0.1"), m_uSippPort, CString("bob"), CSipUri::eUNSECURE, CString());
        return peer;
    }
    CSenderApp m_app;
};

TEST_F(CSceOodRequestSenderTest, AMessageChallenged407IsReissuedAndItsAnswersReportedWithItsOpaque)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSippRetrying("sce-uas-message-407"));
    ISceOodRequestSender* pSender = nullptr;
    m_engine.Run([&] {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceOodRequestSender, nullptr, &IID_ISceOodRequestSender,
                                              reinterpret_cast<void**>(&pSender)));
        EXPECT_EQ(resFE_INVALID_STATE, pSender->SetPeerAddr(Bob())) << "no user yet";
        ASSERT_EQ(resS_OK, pSender->SetOodRequestSenderManager(&m_app));
        EXPECT_EQ(resFE_INVALID_STATE, pSender->SetOodRequestSenderManager(&m_app));
        ASSERT_EQ(resS_OK, pSender->SetConfig(m_pUserConfig));
        ASSERT_EQ(resS_OK, pSender->SetPeerAddr(Bob()));
        ISceBasicExtensionControl* pControl = nullptr;
        pSender->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        pControl->SetSipPacketObserver(&m_side);
        pControl->ReleaseIfRef();
        ASSERT_EQ(resS_OK, pSender->SendOodRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(77), nullptr,
                                                   nullptr, nullptr));
        EXPECT_EQ(resFE_INVALID_STATE, pSender->SetPeerAddr(Bob())) << "a request is outstanding";
    });
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] {
        const std::vector<std::string> vec = m_app.Log();
        return !vec.empty() && vec.back() != "77 407";
    })) << ::testing::PrintToString(m_app.Log());
    WaitForSipp();
    // Both answers reach the engine's packet observer; the challenge is the user's
    // authentication's to answer, and the request's outcome, with its opaque, the manager's.
    EXPECT_EQ((std::vector<std::string>{"407", "200"}), m_side.Incoming());
    EXPECT_EQ(std::vector<std::string>{"77 200"}, m_app.Log());
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, pSender->SetPeerAddr(Bob())) << "nothing outstanding after the 200";
        ISceBasicExtensionControl* pControl = nullptr;
        pSender->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        pControl->SetSipPacketObserver(nullptr);
        pControl->ReleaseIfRef();
        pSender->ReleaseIfRef();
    });
}

TEST_F(CSceOodRequestSenderTest, QueuedRequestsLeaveInOrderOnceConfiguredOrAreReportedWithALocal503)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSippRetrying("sce-uas-message-200"));
    CWaitingSender* pSender = nullptr;
    m_engine.Run([&] {
        pSender = new CWaitingSender();
        ASSERT_EQ(resS_OK, pSender->InitializeInstance());
        pSender->SetOodRequestSenderManager(&m_app);
        pSender->SetConfig(m_pUserConfig);
        pSender->SetSipPacketObserver(&m_side);
        ASSERT_EQ(resS_OK, pSender->SetPeerAddr(Bob()));
        EXPECT_EQ(resS_OK, pSender->SendOodRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(1), nullptr, nullptr,
                                                   nullptr));
        EXPECT_EQ(resS_OK, pSender->SendOodRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(2), nullptr, nullptr,
                                                   nullptr));
    });
    EXPECT_FALSE(CSceEngineHarness::WaitUntil([&] { return !m_side.Outgoing().empty(); }, 1)) << "sent too early";
    m_engine.Run([&] { pSender->Complete(); });
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_app.Log().size() == 2; }))
        << ::testing::PrintToString(m_app.Log());
    EXPECT_EQ((std::vector<std::string>{"1 200", "2 200"}), m_app.Log());
    WaitForSipp();

    // A configuration that fails: the queued request is reported, not lost in silence.
    m_engine.Run([&] {
        pSender->m_bWait = true;
        ASSERT_EQ(resS_OK, pSender->SetPeerAddr(Bob()));
        EXPECT_EQ(resS_OK, pSender->SendOodRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(3), nullptr, nullptr,
                                                   nullptr));
        pSender->OnUserAgentServiceConfigured(resFE_FAIL, nullptr, nullptr);
        pSender->SetSipPacketObserver(nullptr);
        pSender->GetNonDelegatingIEComUnknown()->ReleaseIfRef();
    });
    EXPECT_EQ((std::vector<std::string>{"1 200", "2 200", "3 503 local"}), m_app.Log());
}
}  // namespace
