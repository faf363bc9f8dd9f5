/*
 * Drives the asserted identity service with parsed SIP packets and checks three things: which
 * senders it trusts, what it reports to its manager, and which identities it writes into outgoing
 * requests. A packet is built from text, stamped with a peer address and transport, and passed
 * through a new request context that holds the service's per-request object. The manager turns
 * callbacks into strings, and the tests take and compare them after a step. One fixture uses
 * numeric proxies and a single servicing thread pumped by hand. The other resolves a proxy name
 * through dnsmasq on a separate running thread, so its tests must pump until the answer arrives.
 * Both publish the global thread pointers before initializing the service and clear them after
 * finalizing it.
 */
#include "SipStack/SipUserAgent/CSipUaAssertedIdentitySvc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Resolver/CAsyncResolver.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "PolicyTestSupport.h"
#include "support/DnsPeers.h"

using namespace policy_test;

namespace
{
// Gives the serialized URI, or "-" when the address or its URI is missing. The placeholder keeps
// the two identity positions fixed in an event string, so "- tel:+1555" means no SIP identity and
// "sip:a@h -" means no tel identity.
std::string IdentityText(const CNameAddr* pAddr)
{
    if (pAddr == nullptr || pAddr->GetUri() == nullptr)
    {
        return "-";
    }
    CBlob blob;
    pAddr->GetUri()->Serialize(blob);
    // The blob's size is passed along, so the text needs no terminating null.
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// Parses the text into a name-address. The parser hands over a heap URI that this function owns
// and deletes once it has been assigned. EXPECT is used because gtest's ASSERT macros work only in
// functions returning void.
CNameAddr NameAddr(const char* pszUri)
{
    IUri* pUri = nullptr;
    const char* pc = pszUri;
    EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
    CNameAddr addr;
    addr = *pUri;
    delete pUri;
    return addr;
}

// Manager double that appends one string per callback. The request and response forms of a
// callback are overloads told apart by their parameters: the response forms carry an
// ISipClientEventControl, so the word "request" or "response" in the string shows which one the
// service chose.
class CIdMgr : public ISipUaAssertedIdentityMgr
{
public:
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*& ropq) override
    {
        vec.push_back("untrusted request");
        // An arbitrary recognizable value. The trust test reads it back through GetOpaque() on the
        // request context to show that what the manager stores here survives the callback.
        ropq = reinterpret_cast<void*>(0x77);
    }
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("untrusted response");
    }
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr* pSip, const CNameAddr* pTel, bool bId,
                            const CSipPacket&, void*&) override
    {
        // The order is SIP identity, tel identity, then " id" if the flag is set, for example
        // "asserted request sip:a@h - id".
        vec.push_back("asserted request " + IdentityText(pSip) + " " + IdentityText(pTel) + (bId ? " id" : ""));
    }
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr* pSip, const CNameAddr* pTel, bool bId,
                            ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("asserted response " + IdentityText(pSip) + " " + IdentityText(pTel) + (bId ? " id" : ""));
    }
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*, int nResult) override
    {
        char sz[32];
        // The result is printed as eight hex digits, so a failure code that is negative as an int
        // reads as 80000001. The text needs 16 + 8 characters and the terminator, 25 in all, which
        // fits the 32-byte buffer.
        snprintf(sz, sizeof(sz), "invalid request %08x", static_cast<unsigned>(nResult));
        vec.push_back(sz);
    }
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, ISipClientEventControl*, const CSipPacket&,
                                   int nResult) override
    {
        char sz[32];
        snprintf(sz, sizeof(sz), "invalid response %08x", static_cast<unsigned>(nResult));
        vec.push_back(sz);
    }
    void EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc*, bool bShared) override
    {
        vec.push_back(bShared ? "resolved shared" : "resolved instance");
    }
    // Joins the recorded events with " | " and empties the record, so an expectation covers just
    // what happened since the previous Take(). Events "a" and "b" give "a | b", and an empty
    // result proves that nothing was reported.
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
    // Left public so that a test can poll for the arrival of an event without consuming it.
    std::vector<std::string> vec;
};
}  // namespace

// Fixture for proxies given by numeric address. One servicing thread object stands in for both the
// core and the resolver thread, and it makes progress when Pump() activates it from the test.
class AssertedIdentityTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp() returns from that function alone. The wrapper
        // makes this one stop as well, before it builds on a half-prepared fixture.
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        // The thread object is activated once before the globals below make it visible to the
        // stack.
        Pump();
        g_pCoreThread = m_pThread;
        g_pResolverThread = m_pThread;
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        ASSERT_EQ(resS_OK, CSipUaAssertedIdentitySvc::InitializeCSipUaAssertedIdentitySvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipUaAssertedIdentitySvc});
        // The query yields a reference of the fixture's own, released in TearDown() separately
        // from the context's.
        m_pSvc = Query<ISipUaAssertedIdentitySvc>(m_pContext, IID_ISipUaAssertedIdentitySvc);
        ASSERT_NE(nullptr, m_pSvc);
        // The cast goes down to the concrete class and then to its ISipCoreSvc base, which offers
        // GetReqCtxCoreSvcInstance() and ClearCoreSvc(). It adds no reference, so the pointer is
        // valid as long as m_pSvc is held.
        m_pCore = static_cast<CSipUaAssertedIdentitySvc*>(m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    // Undoes SetUp() from the outside in: the request context, service and context go first, then
    // the pumps run what those releases may have queued. The service class, the globals and the
    // thread must still exist during those pumps, so they are taken down afterwards.
    void TearDown() override
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Five pumps of four activations give 20 rounds, so work that queues further work also
        // gets its turn.
        for (int i = 0; i < 5; ++i)
        {
            Pump();
        }
        CSipUaAssertedIdentitySvc::FinalizeCSipUaAssertedIdentitySvc();
        g_pCoreThread = nullptr;
        g_pResolverThread = nullptr;
        m_pThread->ReleaseIfRef();
        FinalizeCServicingThread();
        CPolicyFixture::TearDown();
    }
    // Runs the thread's pending work on the calling thread. Four rounds with a zero timeout let a
    // task posted in one round run in a later one. QueryIf() adds a reference, which is dropped at
    // the end.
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
    // Replaces the current request context with a new one that holds just this service's
    // per-request object. The old context is released here and not after its packet, so a test can
    // still inspect it, as the opaque check does. The returned pointer belongs to the fixture and
    // must not be released by the caller.
    CPolicyReqCtx* NewCtx(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection)
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pCtx = new CPolicyReqCtx();
        ISipReqCtxCoreSvc* pJoin = m_pCore->GetReqCtxCoreSvcInstance(rPacket, eDirection);
        // The vector takes a plain pointer, so the reference that goes with its entry is added by
        // hand.
        pJoin->AddRcsRef();
        m_pCtx->GetCoreSvcVector().push_back(pJoin);
        return m_pCtx;
    }
    // A request received from the address over the transport.
    void ReceiveRequest(const std::string& rstrExtra, const CSocketAddr& rFrom, ESipTransport eTransport = eUDP,
                        const char* pszMethod = "INVITE")
    {
        SRequest r;
        r.strMethod = pszMethod;
        r.strExtra = rstrExtra;
        CSipPacket* p = Parse(RequestText(r));
        // Address and transport must be stamped on before ProcessEvents(), because the service
        // compares both with its proxy list.
        p->SetPeerAddr(rFrom);
        p->SetTransport(eTransport);
        NewCtx(*p, ISipCoreSvc::eRECEIVED)->ProcessEvents(*p);
        p->Release();
    }
    void ReceiveResponse(const std::string& rstrExtra, const CSocketAddr& rFrom)
    {
        // The answer is a 200 to an INVITE, and it carries the peer address from the start, so
        // only the extra headers and the source vary between tests.
        CSipPacket* p = Response(ResponseText(200, "cid-1", "lt", "rt", "1 INVITE", rstrExtra), rFrom);
        NewCtx(*p, ISipCoreSvc::eRECEIVED)->ProcessEvents(*p);
        p->Release();
    }
    // The P-Preferred-Identity values an outgoing request of the method leaves with.
    std::string Outgoing(const char* pszMethod, const std::string& rstrExtra = "")
    {
        SRequest r;
        r.strMethod = pszMethod;
        r.strExtra = rstrExtra;
        CSipPacket* p = Parse(RequestText(r));
        NewCtx(*p, ISipCoreSvc::eTO_SEND)->UpdatePacket(*p);
        const std::string str = AllValues(*p, eHDR_P_PREFERRED_IDENTITY);
        p->Release();
        return str;
    }
    // Installs one instance proxy and consumes its completion event, which leaves the record empty
    // for the test that follows. The event can be taken straight away, without a Pump(), since a
    // numeric host needs no lookup.
    void TrustProxyAt5070()
    {
        CVector<CSipUri> vec;
        vec.Append(SipUri("sip:127.0.0.1:5070"));
        ASSERT_EQ(resS_OK, m_pSvc->SetInstanceTrustedProxy(vec));
        EXPECT_EQ("resolved instance", m_mgr.Take()) << "a numeric host is answered before the call returns";
    }

    IEComUnknown* m_pThread = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUaAssertedIdentitySvc* m_pSvc = nullptr;
    ISipCoreSvc* m_pCore = nullptr;
    // Context of the latest packet, owned by the fixture until the next NewCtx() or TearDown().
    CPolicyReqCtx* m_pCtx = nullptr;
    CIdMgr m_mgr;
};

TEST_F(AssertedIdentityTest, TrustsOnlyTheExactAddressPortAndTransportOfTheProxy)
{
    TrustProxyAt5070();
    const std::string strPai = "P-Asserted-Identity: <sip:alice@kavelo.test>, <tel:+15551234>\nPrivacy: id\n";
    ReceiveRequest(strPai, CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("asserted request sip:alice@kavelo.test tel:+15551234 id", m_mgr.Take());
    // The id flag must also be found when "id" is one of several privacy values, here the second
    // in "header;id".
    ReceiveRequest("P-Asserted-Identity: <sip:alice@kavelo.test>\nPrivacy: header;id\n",
                   CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("asserted request sip:alice@kavelo.test - id", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <tel:+1555>\n", CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("asserted request - tel:+1555", m_mgr.Take());
    // Another port of the proxy's host, and another host, are anyone.
    ReceiveRequest(strPai, CSocketAddr("127.0.0.1", 5071));
    EXPECT_EQ("untrusted request", m_mgr.Take());
    // m_pCtx still refers to the context of the request just processed.
    EXPECT_EQ(reinterpret_cast<void*>(0x77), m_pCtx->GetOpaque()) << "the manager's opaque value is kept";
    ReceiveRequest(strPai, CSocketAddr("127.0.0.2", 5070));
    EXPECT_EQ("untrusted request", m_mgr.Take());
    // Responses are checked against the same proxy list but come back through the response
    // overload.
    ReceiveResponse(strPai, CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("asserted response sip:alice@kavelo.test tel:+15551234 id", m_mgr.Take());
    ReceiveResponse("", CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("", m_mgr.Take()) << "no identity, no report";
}

// At most one SIP-type and one tel identity are accepted. sip plus sips counts as two of the same
// kind, and so do two tel values, even when split over two headers. Both give 80000001, while a
// URI of another scheme gives a different code, 8002c40a.
TEST_F(AssertedIdentityTest, UnusableIdentitiesAreRefusedWith400)
{
    TrustProxyAt5070();
    const CSocketAddr proxy("127.0.0.1", 5070);
    ReceiveRequest("P-Asserted-Identity: <sip:a@h>, <sips:b@h>\n", proxy);
    EXPECT_EQ("invalid request 80000001", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <tel:+1>\nP-Asserted-Identity: <tel:+2>\n", proxy);
    EXPECT_EQ("invalid request 80000001", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <mailto:a@h>\n", proxy);
    EXPECT_EQ("invalid request 8002c40a", m_mgr.Take());
    // The answers accumulate over the three requests, so this one comparison covers them all.
    EXPECT_EQ((std::vector<std::string>{"400 Too many or erroneous P-Asserted-Identity header(s)",
                                        "400 Too many or erroneous P-Asserted-Identity header(s)",
                                        "400 Too many or erroneous P-Asserted-Identity header(s)"}),
              g_wire.vecAnswers);
    // Emptied first, so that the final check can prove the bad response caused no answer.
    g_wire.vecAnswers.clear();
    ReceiveResponse("P-Asserted-Identity: <sip:a@h>, <sip:b@h>\n", proxy);
    EXPECT_EQ("invalid response 80000001", m_mgr.Take());
    EXPECT_TRUE(g_wire.vecAnswers.empty()) << "nothing is sent for a response";
}

// The configured identities replace what the application wrote in an INVITE, leave an ACK's header
// as it was and add nothing to a CANCEL. After one untrusted request the INVITE loses even the
// application's own value.
TEST_F(AssertedIdentityTest, PreferredIdentitiesGoOutUntilAnUntrustedSourceIsSeen)
{
    TrustProxyAt5070();
    CNameAddr sip = NameAddr("sip:alice@kavelo.test");
    CNameAddr tel = NameAddr("tel:+15551234");
    // The first argument takes a SIP identity and the second a tel identity. Swapping them is
    // refused, and the valid call below still succeeds.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetPreferredIdentities(&tel, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetPreferredIdentities(nullptr, &sip));
    ASSERT_EQ(resS_OK, m_pSvc->SetPreferredIdentities(&sip, &tel));
    EXPECT_EQ("<sip:alice@kavelo.test>, <tel:+15551234>",
              Outgoing("INVITE", "P-Preferred-Identity: <sip:app@kavelo.test>\n"));
    EXPECT_EQ("<sip:app@kavelo.test>", Outgoing("ACK", "P-Preferred-Identity: <sip:app@kavelo.test>\n"));
    EXPECT_EQ("<none>", Outgoing("CANCEL"));
    // The request carries no identity at all. Its unlisted source port is enough to count as
    // untrusted and to stop the identities.
    ReceiveRequest("", CSocketAddr("127.0.0.1", 5071));
    EXPECT_EQ("untrusted request", m_mgr.Take());
    EXPECT_EQ("<none>", Outgoing("INVITE", "P-Preferred-Identity: <sip:app@kavelo.test>\n"));
}

// An empty list is applied within the call. No completion event is reported, and the proxy trusted
// a moment earlier is untrusted for the next request.
TEST_F(AssertedIdentityTest, EmptyInstanceListClearsAtOnceWithoutResolving)
{
    TrustProxyAt5070();
    CVector<CSipUri> vecNone;
    ASSERT_EQ(resS_OK, m_pSvc->SetInstanceTrustedProxy(vecNone));
    EXPECT_EQ("", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <sip:a@h>\n", CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ("untrusted request", m_mgr.Take());
    // The service may be set again afterwards.
    TrustProxyAt5070();
}

// A shared list applies while the instance has none of its own. The proxy URI asks for TCP, so the
// same address and port over UDP is not trusted.
TEST_F(AssertedIdentityTest, SharedListServesInstancesWithoutTheirOwn)
{
    CVector<CSipUri> vec;
    vec.Append(SipUri("sip:127.0.0.1:5080;transport=tcp"));
    ASSERT_EQ(resS_OK, m_pSvc->SetSharedTrustedProxy(vec));
    EXPECT_EQ("resolved shared", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <sip:a@h>\n", CSocketAddr("127.0.0.1", 5080), eTCP);
    EXPECT_EQ("asserted request sip:a@h -", m_mgr.Take());
    ReceiveRequest("P-Asserted-Identity: <sip:a@h>\n", CSocketAddr("127.0.0.1", 5080), eUDP);
    EXPECT_EQ("untrusted request", m_mgr.Take()) << "the proxy was given over TCP only";
    TrustProxyAt5070();
    // Once this instance has its own list, changing the shared one is refused with an invalid
    // state.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->SetSharedTrustedProxy(vec)) << "an instance list is in use";
}

// Clearing the service removes its manager. With nobody to report to, a received request is
// answered 500 with an empty reason phrase, hence the trailing space in the expected text.
TEST_F(AssertedIdentityTest, WithoutManagerRequestsAre500)
{
    m_pCore->ClearCoreSvc();
    ReceiveRequest("", CSocketAddr("127.0.0.1", 5070));
    EXPECT_EQ((std::vector<std::string>{"500 "}), g_wire.vecAnswers);
}

// A trusted proxy named in DNS (dnsmasq on loopback), resolved on a resolver thread of its own.
class AssertedIdentityDnsTest : public CPolicyFixture
{
protected:
    // One dnsmasq process serves the tests of this suite and is stopped after the last of them.
    static void SetUpTestSuite() { ms_pDnsmasq = new test_support::CDnsmasq(); }
    static void TearDownTestSuite()
    {
        delete ms_pDnsmasq;
        ms_pDnsmasq = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        if (!ms_pDnsmasq->IsReady())
        {
            // The skip returns from SetUp() before the thread is created, but gtest still calls
            // TearDown(), which recognizes this case by the null m_pThread.
            GTEST_SKIP() << "dnsmasq did not start";
        }
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
        ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
        ASSERT_EQ(resS_OK, CAsyncResolver::GetInstance()->Activate());
        CList<CSocketAddr> lstServers;
        lstServers.Append(CSocketAddr("127.0.0.1", ms_pDnsmasq->GetPort()));
        // The resolver is pointed at the local dnsmasq and its port, so the lookups do not depend
        // on the machine's own DNS settings.
        ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pResolverThread)));
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pResolverThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        // This call gives the resolver object a running thread of its own. The core thread object
        // is not started like this and advances when the test pumps it, so a DNS answer can be
        // produced in the background but is reported during a pump.
        ASSERT_EQ(resS_OK, pActivation->Activate("UaResolverTest", 0, CThread::eNORMAL));
        pActivation->ReleaseIfRef();
        Pump();
        g_pCoreThread = m_pThread;
        g_pResolverThread = m_pResolverThread;
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        ASSERT_EQ(resS_OK, CSipUaAssertedIdentitySvc::InitializeCSipUaAssertedIdentitySvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipUaAssertedIdentitySvc});
        m_pSvc = Query<ISipUaAssertedIdentitySvc>(m_pContext, IID_ISipUaAssertedIdentitySvc);
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void TearDown() override
    {
        // Reached after a skipped SetUp(): nothing beyond the base fixture was brought up, so only
        // that is taken down.
        if (m_pThread == nullptr)
        {
            CPolicyFixture::TearDown();
            return;
        }
        ReleaseContext();
        // Answers still on their way come in, and the locators go on the resolver thread.
        PumpFor(300);
        // The service is finalized after the context is gone and the pumping is over, so late
        // answers still find it in place.
        CSipUaAssertedIdentitySvc::FinalizeCSipUaAssertedIdentitySvc();
        g_pCoreThread = nullptr;
        g_pResolverThread = nullptr;
        m_pThread->ReleaseIfRef();
        m_pResolverThread->ReleaseIfRef();
        FinalizeCAsyncResolver();
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The resolver thread ends on its own time after its last release. The wait, at most 10
        // seconds, lets it finish before the socket and servicing-thread classes are finalized
        // underneath it.
        while (CServicingThread::GetInstanceCount() != 0 && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(0u, CServicingThread::GetInstanceCount()) << "every servicing thread is gone";
        FinalizeCAsyncTcpSocket();
        FinalizeCAsyncUdpSocket();
        FinalizeAsyncSocketFactory();
        FinalizeCServicingThread();
        CPolicyFixture::TearDown();
    }
    // Drops the fixture's references and nulls each pointer, so a test can call it in mid-run and
    // TearDown() can call it again without releasing twice.
    void ReleaseContext()
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
            m_pCtx = nullptr;
        }
        if (m_pSvc != nullptr)
        {
            m_pSvc->ReleaseIfRef();
            m_pSvc = nullptr;
        }
        if (m_pContext != nullptr)
        {
            m_pContext->Clear();
            m_pContext->ReleaseIfRef();
            m_pContext = nullptr;
        }
    }
    // Does a single activation with a zero timeout, so callers repeat it while waiting for the
    // resolver thread.
    void Pump()
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        bool bLast = false;
        pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        pActivation->ReleaseIfRef();
    }
    // Pumps for the full time even if something happens early, which suits checks that no event
    // arrives.
    void PumpFor(unsigned uMs)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Pumps until the condition holds, or returns false after 10 seconds. The condition is tested
    // first, so one that already holds costs no pump. The steady clock keeps the limit independent
    // of changes to the system time.
    bool PumpUntil(const std::function<bool()>& rfnDone)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!rfnDone())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    void ReceiveRequest(const std::string& rstrExtra, const CSocketAddr& rFrom, ESipTransport eTransport)
    {
        // The values are positional and depend on the field order of SRequest: method, Call-ID,
        // From tag, an empty To tag, CSeq number and extra headers.
        CSipPacket* p = Parse(RequestText(SRequest{"INVITE", "cid-1", "rt", "", 1, rstrExtra}));
        p->SetPeerAddr(rFrom);
        p->SetTransport(eTransport);
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pCtx = new CPolicyReqCtx();
        ISipReqCtxCoreSvc* pJoin =
            static_cast<CSipUaAssertedIdentitySvc*>(m_pSvc)->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eRECEIVED);
        pJoin->AddRcsRef();
        m_pCtx->GetCoreSvcVector().push_back(pJoin);
        m_pCtx->ProcessEvents(*p);
        p->Release();
    }

    static inline test_support::CDnsmasq* ms_pDnsmasq = nullptr;
    IEComUnknown* m_pThread = nullptr;
    // Runs in the background, unlike m_pThread, so two references have to be released before the
    // servicing-thread count can reach zero.
    IEComUnknown* m_pResolverThread = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUaAssertedIdentitySvc* m_pSvc = nullptr;
    CPolicyReqCtx* m_pCtx = nullptr;
    CIdMgr m_mgr;
};

TEST_F(AssertedIdentityDnsTest, ProxyNameResolvesToTheAddressesPortsAndTransportsOfItsRecords)
{
    CVector<CSipUri> vec;
    vec.Append(SipUri("sip:test.kv"));
    ASSERT_EQ(resS_OK, m_pSvc->SetInstanceTrustedProxy(vec));
    // Nothing has been pumped since the first call, so its result has not been delivered and a
    // second list is refused.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->SetInstanceTrustedProxy(vec)) << "one resolution at a time";
    ASSERT_TRUE(PumpUntil([&] { return !m_mgr.vec.empty(); }));
    EXPECT_EQ("resolved instance", m_mgr.Take());
    const std::string strPai = "P-Asserted-Identity: <sip:a@test.kv>\n";
    ReceiveRequest(strPai, CSocketAddr("192.0.2.12", 5070), eUDP);
    EXPECT_EQ("asserted request sip:a@test.kv -", m_mgr.Take());
    ReceiveRequest(strPai, CSocketAddr("192.0.2.12", 5060), eTCP);
    EXPECT_EQ("asserted request sip:a@test.kv -", m_mgr.Take());
    ReceiveRequest(strPai, CSocketAddr("192.0.2.12", 5071), eUDP);
    EXPECT_EQ("untrusted request", m_mgr.Take());
    ReceiveRequest(strPai, CSocketAddr("192.0.2.12", 5060), eUDP);
    EXPECT_EQ("untrusted request", m_mgr.Take()) << "UDP on the TCP target's port";
}

// Releases the service while its lookup is still open, then pumps long enough for the answer to
// come in. The empty record shows that the manager is not called any more.
TEST_F(AssertedIdentityDnsTest, ReleaseDuringResolutionWaitsForTheAnswer)
{
    CVector<CSipUri> vec;
    vec.Append(SipUri("sip:test.kv"));
    ASSERT_EQ(resS_OK, m_pSvc->SetInstanceTrustedProxy(vec));
    // The service outlives its context until the answer comes, then goes without a report.
    ReleaseContext();
    PumpFor(500);
    EXPECT_EQ("", m_mgr.Take());
}
