/*
 * Exercises the privacy service through its static mask check, the edits it makes to packets about
 * to be sent, and its judgement of where received requests come from. The fixture builds a context
 * holding the service, and each simulated request gets a fresh request context that the service
 * may join through GetReqCtxCoreSvcInstance. From there UpdatePacket drives the sending path and
 * ProcessEvents the receiving path. Manager callbacks are stored as text, so a test compares what
 * was reported, and in what order, with one string.
 */
#include "SipStack/SipUserAgent/CSipPrivacySvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "PolicyTestSupport.h"

using namespace policy_test;

namespace
{
class CPrivacyMgr : public ISipPrivacyMgr
{
public:
    // The value put in ropq is only a marker and is not dereferenced. A later test reads it back
    // with GetOpaque, which shows that the manager's opaque reaches the request context.
    void EvUncertifiedPrivacy(ISipPrivacySvc*, const CSipPacket&, void*& ropq) override
    {
        vec.push_back("uncertified");
        ropq = reinterpret_cast<void*>(0x55);
    }
    void EvPrivacyDnsResolutionCompleted(ISipPrivacySvc*, bool bShared) override
    {
        vec.push_back(bShared ? "resolved shared" : "resolved instance");
    }
    // Joins the recorded events with " | " and empties the list, so a check sees only what came
    // after the previous Take. An empty string means that no callback ran.
    std::string Take()
    {
        std::string str;
        for (const std::string& s : vec)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        vec.clear();
        return str;
    }
    std::vector<std::string> vec;
};

}  // namespace

TEST(CSipPrivacySvc, PrivacyTypesFollowTheirRules)
{
    // The argument is a bit mask, and bits cannot be judged one by one. 8 passes alone, yet 9
    // (8+1), 24 (16+8) and 63 (55+8) fail, so 8 combines with nothing tested here. 16 fails alone
    // but passes as 17 (16+1).
    for (unsigned u : {8u, 1u, 17u, 55u, 32u, 33u})
    {
        EXPECT_TRUE(CSipPrivacySvc::IsValidPrivacyType(u)) << u;
    }
    for (unsigned u : {16u, 0u, 24u, 63u, 64u, 9u})
    {
        EXPECT_FALSE(CSipPrivacySvc::IsValidPrivacyType(u)) << u;
    }
}

class PrivacyTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        // An ASSERT in the base SetUp returns only from that function, so this wrapper is what
        // stops the derived SetUp after a base failure.
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        g_pCoreThread = m_pThread;
        g_pResolverThread = m_pThread;
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        ASSERT_EQ(resS_OK, CSipPrivacySvc::InitializeCSipPrivacySvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipPrivacySvc});
        m_pSvc = Query<ISipPrivacySvc>(m_pContext, IID_ISipPrivacySvc);
        ASSERT_NE(nullptr, m_pSvc);
        // The same object seen through its core service interface. No reference is added, so
        // TearDown releases m_pSvc only.
        m_pCore = static_cast<CSipPrivacySvc*>(m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void TearDown() override
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Work still queued on the thread gets its chance to run while the global thread pointers
        // and the class registration are still in place.
        for (int i = 0; i < 5; ++i)
        {
            Pump();
        }
        CSipPrivacySvc::FinalizeCSipPrivacySvc();
        g_pCoreThread = nullptr;
        g_pResolverThread = nullptr;
        m_pThread->ReleaseIfRef();
        FinalizeCServicingThread();
        CPolicyFixture::TearDown();
    }
    // Activates the servicing thread four times from the test's own thread, so queued work runs at
    // a known point. The count is fixed and bLast is ignored.
    void Pump()
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (int i = 0; i < 4; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }
    // Replaces the previous request context, so the returned pointer is borrowed and lasts until
    // the next NewCtx or TearDown. If the service declines to join, the vector stays empty and
    // element 0 must not be read.
    CPolicyReqCtx* NewCtx(const CSipPacket& rRequest, ISipCoreSvc::EDirection eDirection)
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pCtx = new CPolicyReqCtx();
        ISipReqCtxCoreSvc* pJoin = m_pCore->GetReqCtxCoreSvcInstance(rRequest, eDirection);
        if (pJoin != nullptr)
        {
            pJoin->AddRcsRef();
            m_pCtx->GetCoreSvcVector().push_back(pJoin);
        }
        return m_pCtx;
    }
    // The request as it leaves.
    CSipPacket* Outgoing(const std::string& rstrExtra)
    {
        SRequest r;
        r.strMethod = "INVITE";
        r.strExtra = rstrExtra;
        CSipPacket* p = Parse(RequestText(r));
        NewCtx(*p, ISipCoreSvc::eTO_SEND)->UpdatePacket(*p);
        // The caller owns the returned packet and must release it.
        return p;
    }
    void Receive(const CSocketAddr& rFrom)
    {
        CSipPacket* p = Parse(RequestText(SRequest()));
        // The peer address set here is what the service has to go by when it decides whether the
        // request is certified.
        p->SetPeerAddr(rFrom);
        NewCtx(*p, ISipCoreSvc::eRECEIVED)->ProcessEvents(*p);
        p->Release();
    }

    IEComUnknown* m_pThread = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    ISipPrivacySvc* m_pSvc = nullptr;
    ISipCoreSvc* m_pCore = nullptr;
    CPolicyReqCtx* m_pCtx = nullptr;
    CPrivacyMgr m_mgr;
};

TEST_F(PrivacyTest, RequestLosesRevealingHeadersAndAsksForPrivacy)
{
    CSipPacket* p = Outgoing("User-Agent: Kavelo/1\nSubject: hello\nOrganization: Org\nCall-Info: <http://x>\n"
                             "Reply-To: <sip:r@h>\nIn-Reply-To: x@y\n");
    for (ESipHeaderType eType :
         {eHDR_USER_AGENT, eHDR_SUBJECT, eHDR_ORGANIZATION, eHDR_CALL_INFO, eHDR_REPLY_TO, eHDR_IN_REPLY_TO})
    {
        EXPECT_EQ("<none>", AllValues(*p, eType)) << eType;
    }
    EXPECT_EQ("privacy", AllValues(*p, eHDR_PROXY_REQUIRE));
    // No privacy type was set in this test, so this is the service's default value.
    EXPECT_EQ("header;id", AllValues(*p, eHDR_PRIVACY));
    EXPECT_NE("<none>", AllValues(*p, eHDR_FROM)) << "identity headers stay";
    p->Release();
}

TEST_F(PrivacyTest, ResponseLosesServerAndWarningAndGetsNoProxyRequire)
{
    CSipPacket* pRequest = Parse(RequestText(SRequest()));
    NewCtx(*pRequest, ISipCoreSvc::eRECEIVED);
    CSipPacket* pResponse = Parse(ResponseText(200, "cid-1", "lt", "rt", "1 INFO",
                                               "Server: Kavelo/1\nWarning: 399 h \"x\"\nUser-Agent: Kavelo/1\n"));
    // The response goes through the service instance that joined for the received request, so
    // NewCtx must have found one to join.
    m_pCtx->GetCoreSvcVector()[0]->UpdatePacket(*m_pCtx, *pResponse);
    EXPECT_EQ("<none>", AllValues(*pResponse, eHDR_SERVER));
    EXPECT_EQ("<none>", AllValues(*pResponse, eHDR_WARNING));
    EXPECT_EQ("<none>", AllValues(*pResponse, eHDR_USER_AGENT));
    EXPECT_EQ("<none>", AllValues(*pResponse, eHDR_PROXY_REQUIRE));
    EXPECT_EQ("header;id", AllValues(*pResponse, eHDR_PRIVACY));
    pResponse->Release();
    pRequest->Release();
}

TEST_F(PrivacyTest, PrivacyValuesFollowTheApplicationsAndNoneReplacesThem)
{
    ASSERT_EQ(resS_OK, m_pSvc->SetPrivacyType(ISipPrivacySvc::ePRIV_USER | ISipPrivacySvc::ePRIV_CRITICAL));
    CSipPacket* p = Outgoing("Privacy: session\n");
    // The application's own "session" stays in front and the configured types follow it.
    EXPECT_EQ("session;user;critical", AllValues(*p, eHDR_PRIVACY));
    p->Release();
    ASSERT_EQ(resS_OK, m_pSvc->SetPrivacyType(ISipPrivacySvc::ePRIV_NONE));
    test_support::CTraceLines::Instance().Clear();
    p = Outgoing("Privacy: id\n");
    // With the none type the application's "id" is dropped instead of being kept in front.
    EXPECT_EQ("none", AllValues(*p, eHDR_PRIVACY));
    p->Release();
    // 16 is also refused by IsValidPrivacyType, as the first test shows.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetPrivacyType(16));
    ASSERT_EQ(resS_OK, m_pSvc->AddProxyRequire(false));
    m_pSvc->EnableHeaderRemoval(false);
    p = Outgoing("User-Agent: Kavelo/1\n");
    EXPECT_EQ("<none>", AllValues(*p, eHDR_PROXY_REQUIRE));
    EXPECT_EQ("Kavelo/1", AllValues(*p, eHDR_USER_AGENT));
    p->Release();
}

TEST_F(PrivacyTest, RequestsFromThePrivacyServiceAddressAreCertifiedOnAnyPort)
{
    ASSERT_EQ(resS_OK, m_pSvc->SetInstancePrivacyService(SipUri("sip:127.0.0.1:5070")));
    EXPECT_EQ("resolved instance", m_mgr.Take());
    Receive(CSocketAddr("127.0.0.1", 5070));
    Receive(CSocketAddr("127.0.0.1", 5999));
    EXPECT_EQ("", m_mgr.Take());
    Receive(CSocketAddr("127.0.0.2", 5070));
    EXPECT_EQ("uncertified", m_mgr.Take());
    EXPECT_EQ(reinterpret_cast<void*>(0x55), m_pCtx->GetOpaque());
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->SetSharedPrivacyService(SipUri("sip:127.0.0.3")))
        << "an instance list is in use";
}

TEST_F(PrivacyTest, WithoutManagerARequestIsAnswered500)
{
    // Clearing the service drops the manager set in SetUp, so the request is answered without any
    // callback.
    m_pCore->ClearCoreSvc();
    Receive(CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ((std::vector<std::string>{"500 Missing manager: ISipPrivacySvc"}), g_wire.vecAnswers);
}
