// The component base on the wire against SIPp: the requests it builds for an account, digest
// challenges answered from the account's stored credentials (checked by SIPp's verifyauth),
// challenges of foreign realms left unanswered, redirections followed a bounded number of times
// with the application's opaque value kept, and the anonymous From of privacy.
#include "SceComponentTestSupport.h"

namespace
{
using namespace sce_component_test;

class CSceBaseComponentWireTest : public CComponentWireTest
{};

TEST_F(CSceBaseComponentWireTest, AnswersItsRealmsChallengeFromStoredCredentialsAndNoForeignOne)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-auth"));
    CreateComponent();
    m_engine.Run([&] { EXPECT_EQ(std::vector<int>{0}, m_pComponent->m_vecConfigured); });
    EXPECT_EQ(1u, m_side.m_uContexts.load());

    SendMessage(17);
    SendMessage(18);
    WaitForSipp();

    EXPECT_EQ((std::vector<std::string>{"17 200", "18 401"}), m_side.Responses());
    EXPECT_EQ((std::vector<std::string>{"401", "200", "401"}), m_side.Incoming());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    ASSERT_EQ(3u, vecSent.size());
    const std::string strTarget = "MESSAGE sip:bob@127.0.0.1:" + std::to_string(m_uSippPort) + " SIP/2.0";
    for (const std::string& rstrSent : vecSent)
    {
        EXPECT_EQ(strTarget, RequestLine(rstrSent));
        EXPECT_NE(std::string::npos, HeaderLine(rstrSent, "From").find("<sip:alice@kavelo.test>")) << rstrSent;
    }
    EXPECT_EQ("<none>", HeaderLine(vecSent[0], "Authorization"));
    const std::string strAuthorization = HeaderLine(vecSent[1], "Authorization");
    EXPECT_NE(std::string::npos, strAuthorization.find("realm=\"kavelo.test\"")) << strAuthorization;
    EXPECT_NE(std::string::npos, strAuthorization.find("opaque=\"op1\"")) << strAuthorization;
    // The foreign realm's challenge is the request's failure: no credentials go to it, and the
    // request is not sent again.
    EXPECT_EQ(std::string::npos, vecSent[2].find("foreign.test")) << vecSent[2];
}

TEST_F(CSceBaseComponentWireTest, FollowsFiveRedirectionsWithTheOriginalOpaqueAndFailsOnTheSixth)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-redirect"));
    CreateComponent();
    SendMessage(33);
    WaitForSipp();

    EXPECT_EQ(std::vector<std::string>{"33 302"}, m_side.Responses());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    std::vector<std::string> vecTargets;
    for (const std::string& rstrSent : vecSent)
    {
        vecTargets.push_back(RequestLine(rstrSent));
    }
    const std::string strPort = std::to_string(m_uSippPort);
    std::vector<std::string> vecExpected = {"MESSAGE sip:bob@127.0.0.1:" + strPort + " SIP/2.0"};
    for (unsigned u = 1; u <= 5; ++u)
    {
        vecExpected.push_back("MESSAGE sip:hop" + std::to_string(u) + "@127.0.0.1:" + strPort + " SIP/2.0");
    }
    EXPECT_EQ(vecExpected, vecTargets);
}

TEST_F(CSceBaseComponentWireTest, PrivacyModeTwoSendsTheAnonymousFrom)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-200"));
    SetPrivacyMode(2);
    CreateComponent();
    SendMessage(1);
    SendMessage(2);
    WaitForSipp();

    EXPECT_EQ((std::vector<std::string>{"1 200", "2 200"}), m_side.Responses());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    ASSERT_EQ(2u, vecSent.size());
    const std::string strFrom = HeaderLine(vecSent[0], "From");
    EXPECT_EQ(0u, strFrom.find("From: \"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=")) << strFrom;
    EXPECT_EQ(std::string::npos, vecSent[0].find("alice")) << vecSent[0];
}
}  // namespace

namespace
{
using namespace sce_component_test;

// Privacy mode 3 through a proxy whose name the stack resolves: the requests made while the
// name is resolved leave, in the order they were made, once the DNS peer answers.
class CSceBaseComponentPrivacyTest : public CComponentWireTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CComponentWireTest::SetUp());
        if (m_bNoSipp)
        {
            return;
        }
        m_pResponder = new test_support::CResponder(Mode());
        if (!m_pResponder->IsReady())
        {
            return;
        }
        CList<CSocketAddr> lstServers;
        lstServers.Append(CSocketAddr("127.0.0.1", m_pResponder->GetPort()));
        ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    }
    void TearDown() override
    {
        CComponentWireTest::TearDown();
        delete m_pResponder;
    }

    static CSipHeader* NewRoute(const std::string& rstrRoute)
    {
        IUri* pUri = nullptr;
        const char* pc = rstrRoute.c_str();
        EXPECT_EQ(resS_OK, CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri));
        CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
        if (pUri != nullptr)
        {
            pRoute->GetInternalNameAddr() = *pUri;
        }
        delete pUri;
        return pRoute;
    }

    virtual const char* Mode() const { return "silent"; }

    test_support::CResponder* m_pResponder = nullptr;
};

// Stands for a component's request handler: every request no user took is the component's.
class CForwardingHandler : public CEComUnknown, public ISceRequestHandler
{
public:
    CForwardingHandler() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
        {
            *ppInterface = static_cast<ISceRequestHandler*>(this);
            NonDelegatingAddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown*) override
    {
        if (m_pComponent == nullptr)
        {
            return resFE_FAIL;
        }
        m_vecResults.push_back(m_pComponent->HandleInitialServerRequest(rRequest));
        return resS_OK;
    }
    CTestComponent* m_pComponent = nullptr;
    std::vector<QvResult> m_vecResults;
};

TEST_F(CSceBaseComponentPrivacyTest, HoldsInitialRequestsWhileThePrivacyServerIsResolvedAndHandsThemOverInOrder)
{
    if (m_bNoSipp || !m_pResponder->IsReady())
    {
        GTEST_SKIP() << "sipp or the DNS responder is not available";
    }
    m_bCheckContextsEnded = false;
    m_uSippPort = test_support::FreePort(SOCK_DGRAM);
    SetPrivacyMode(3);
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pUserConfig->SetPreLoadedRoute(NewRoute("sip:proxy.kavelo.test;lr"))); });
    CreateComponent();
    CForwardingHandler* pHandler = new CForwardingHandler();
    m_engine.Run([&] {
        pHandler->m_pComponent = m_pComponent;
        EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterRequestHandler(pHandler));
    });
    ASSERT_TRUE(m_pResponder->NextQuery().has_value());
    CUdpPeer peer;
    const std::string strUri = "sip:alice@127.0.0.1:" + std::to_string(m_uEnginePort);
    peer.Send(m_uEnginePort, "MESSAGE", strUri);
    peer.Send(m_uEnginePort, "MESSAGE", strUri);
    EXPECT_TRUE(CSceEngineHarness::WaitUntil(
        [&] {
            size_t uCount = 0;
            m_engine.Run([&] { uCount = pHandler->m_vecResults.size(); });
            return uCount == 2;
        },
        5));
    EXPECT_TRUE(m_side.Unhandled().empty());
    // The name goes through NAPTR, SRV and A queries: each is answered as it comes.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil(
        [&] {
            m_pResponder->AnswerAll("127.0.0.1");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return m_side.Unhandled().size() >= 2;
        },
        10));
    const std::string strFirst = peer.Receive();
    const std::string strSecond = peer.Receive();
    EXPECT_EQ(0u, strFirst.find("SIP/2.0 200")) << strFirst;
    EXPECT_EQ(0u, strSecond.find("SIP/2.0 200")) << strSecond;
    const std::string strPid = std::to_string(getpid());
    EXPECT_EQ((std::vector<std::string>{"dh1-" + strPid + "@127.0.0.1", "dh2-" + strPid + "@127.0.0.1"}),
              m_side.Unhandled());
    m_engine.Run([&] {
        EXPECT_EQ((std::vector<QvResult>{resS_OK, resS_OK}), pHandler->m_vecResults);
        pHandler->m_pComponent = nullptr;
        pHandler->ReleaseIfRef();
    });
}

// The same with a DNS peer that knows no name.
class CSceBaseComponentNoPrivacyServerTest : public CSceBaseComponentPrivacyTest
{
protected:
    const char* Mode() const override { return "rcode:3"; }
};

TEST_F(CSceBaseComponentPrivacyTest, ModeThreeAsksPrivacyAndSendsRequestsMadeDuringTheResolutionInOrder)
{
    if (m_bNoSipp || !m_pResponder->IsReady())
    {
        GTEST_SKIP() << "sipp or the DNS responder is not available";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-200"));
    SetPrivacyMode(3);
    // The privacy server (the pre-loaded Route) has a name to resolve; the requests themselves
    // follow the numeric service Route and wait for nothing but the privacy server.
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, m_pUserConfig->SetPreLoadedRoute(NewRoute("sip:proxy.kavelo.test;lr")));
        EXPECT_EQ(resS_OK,
                  m_pUserConfig->SetServiceRoute(NewRoute("sip:127.0.0.1:" + std::to_string(m_uSippPort) + ";lr")));
        m_pUserConfig->SetServiceRouteTreatment(ISceUserConfig::eSERVICE_ROUTE_SERVICE_ONLY);
    });
    CreateComponent();
    // The privacy server's name is being resolved: both requests are made before any answer.
    ASSERT_TRUE(m_pResponder->NextQuery().has_value());
    QvResult res1 = resFE_FAIL;
    QvResult res2 = resFE_FAIL;
    m_engine.Run([&] {
        res1 = m_pComponent->SendRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(1), nullptr, nullptr, nullptr);
        res2 = m_pComponent->SendRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(2), nullptr, nullptr, nullptr);
    });
    ASSERT_EQ(resS_OK, res1);
    ASSERT_EQ(resS_OK, res2);
    // Both reached the component's output control while the resolution went on: held there.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_side.Outgoing().size() == 2; }, 5));
    m_engine.Run([&] { EXPECT_TRUE(m_pComponent->m_bPrivacyResolutionPending); });
    EXPECT_TRUE(m_side.Incoming().empty());
    EXPECT_TRUE(CSceEngineHarness::WaitUntil(
        [&] {
            m_pResponder->AnswerAll("127.0.0.1");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return m_side.m_uFinals >= 2;
        },
        20));
    WaitForSipp();

    // SIPp answers in the order the requests reached it.
    EXPECT_EQ((std::vector<std::string>{"1 200", "2 200"}), m_side.Responses());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    ASSERT_EQ(2u, vecSent.size());
    for (const std::string& rstrSent : vecSent)
    {
        EXPECT_EQ("Privacy: header;critical;id", HeaderLine(rstrSent, "Privacy")) << rstrSent;
        EXPECT_EQ("Proxy-Require: privacy", HeaderLine(rstrSent, "Proxy-Require")) << rstrSent;
        EXPECT_EQ(0u, HeaderLine(rstrSent, "From").find("From: \"Anonymous\" <sip:anonymous@anonymous.invalid>"))
            << rstrSent;
    }
}
}  // namespace

namespace
{
using namespace sce_component_test;

TEST_F(CSceBaseComponentNoPrivacyServerTest, ModeThreeFailsRequestsLocallyWhenThePrivacyServerIsUnknownOrMissing)
{
    if (m_bNoSipp || !m_pResponder->IsReady())
    {
        GTEST_SKIP() << "sipp or the DNS responder is not available";
    }
    SetPrivacyMode(3);
    m_uSippPort = test_support::FreePort(SOCK_DGRAM);
    // Without any Route the request is refused as it is made.
    CreateComponent();
    m_engine.Run([&] {
        EXPECT_EQ(resFE_INVALID_STATE, m_pComponent->SendRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(1),
                                                                 nullptr, nullptr, nullptr));
        EXPECT_EQ(resS_OK, m_pUserConfig->SetPreLoadedRoute(NewRoute("sip:proxy.kavelo.test;lr")));
        m_pComponent->SetSipPacketObserver(nullptr);
        m_pComponent->SetBasicExtensionManager(nullptr);
        m_pComponent->Drop();
        m_pComponent = nullptr;
    });
    CreateComponent();
    EXPECT_TRUE(CSceEngineHarness::WaitUntil(
        [&] {
            bool bPending = true;
            m_engine.Run([&] { bPending = m_pComponent->m_bPrivacyResolutionPending; });
            return !bPending;
        },
        10));
    // With a Route whose name does not resolve it fails at once (nobody listens on that port:
    // a request that left would only time out).
    SendMessage(2);
    EXPECT_EQ((std::vector<std::string>{"2 503"}), m_side.Responses());
}
}  // namespace
