/*
 * Checks which targets CServerLocator finds for a SIP, SIPS or IM URI, and in which order. One
 * fixture asks a dnsmasq that serves real records; the other uses a responder that logs queries
 * and knows no name, to show what is asked or not asked. Results are turned into text by
 * TargetTexts and compared whole, so order counts. ResolveAll answers on the test's thread, while
 * ResolveUri either answers at once or calls a manager back on the resolver thread. Transports,
 * query kinds and failover mode are static settings of the locator, set before each lookup that
 * depends on them.
 */
#include "SipStack/SipCoreSvc/CServerLocator.h"

#include <condition_variable>
#include <memory>

#include "SipCoreSvcTestSupport.h"

using namespace core_svc_test;

namespace
{
// Lets a unique_ptr end a locator through FinalizeAndReleaseA instead of delete, also when an
// ASSERT leaves the test early.
struct SLocatorRelease
{
    void operator()(CServerLocator* p) const { p->FinalizeAndReleaseA(); }
};
using LocatorPtr = std::unique_ptr<CServerLocator, SLocatorRelease>;

// Hears the locator's answers on the resolver thread.
class CRecordingMgr : public IServerLocatorMgr
{
public:
    // Runs on the resolver thread, so everything is stored under the lock before the waiting test
    // is woken. The list is turned into text right here; only its pointer is kept, and the test
    // that made it still has to delete it.
    void OnAllTargetsResolved(CList<SNaptrRecord>* plst, void* opaque) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecTexts = TargetTexts(*plst);
        m_plst = plst;
        m_opaque = opaque;
        m_uCalls++;
        m_cond.notify_all();
    }
    // These answers for single targets must not come when the whole result was asked for. They are
    // counted, and the test compares the count with 0 on its own thread.
    void OnTargetResolved(CList<SNaptrRecord>*, void*) override { Unexpected(); }
    void OnTargetResolved(CList<SSrvRecord>*, void*) override { Unexpected(); }
    void OnTargetResolved(CList<CSocketAddr>*, void*) override { Unexpected(); }

    bool WaitForCall()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before sleeping, so an answer that came before the wait began
        // is not missed. After 10 s without one the result is false.
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_uCalls > 0; });
    }
    void Unexpected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uUnexpected++;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    unsigned m_uCalls = 0;
    unsigned m_uUnexpected = 0;
    std::vector<std::string> m_vecTexts;
    CList<SNaptrRecord>* m_plst = nullptr;
    void* m_opaque = nullptr;
};

class ServerLocatorDnsmasq : public SipCoreSvcTest
{
protected:
    // One server process is started for the whole suite, not for each test. SetUp then checks that
    // it is ready and points the resolver at its port.
    static void SetUpTestSuite() { ms_pDnsmasq = new test_support::CDnsmasq(); }
    static void TearDownTestSuite()
    {
        delete ms_pDnsmasq;
        ms_pDnsmasq = nullptr;
    }
    void SetUp() override
    {
        SipCoreSvcTest::SetUp();
        ASSERT_TRUE(ms_pDnsmasq->IsReady()) << "dnsmasq did not start";
        UseNameServer(ms_pDnsmasq->GetPort());
    }
    // The targets of the URI, located on the test's thread.
    static std::vector<std::string> Locate(const std::string& rstrUri)
    {
        // A new locator for each URI keeps no state from the case before; what differs between
        // cases comes from the static settings.
        LocatorPtr pLocator(new CServerLocator(nullptr));
        std::unique_ptr<IUri> pUri(NewUri(rstrUri));
        CList<SNaptrRecord> lst;
        if (pUri == nullptr)
        {
            // A marker and not an empty list, because some cases expect no targets and would
            // otherwise pass with a URI that failed to parse.
            return {"<bad uri>"};
        }
        EXPECT_EQ(resS_OK, pLocator->ResolveAll(*pUri, lst));
        return TargetTexts(lst);
    }
    static inline test_support::CDnsmasq* ms_pDnsmasq = nullptr;
};

struct SLocateCase
{
    const char* pszName;
    const char* pszUri;
    // A bit mask, as the cases show: 1 leaves UDP only, 4 leaves TLS only, 7 allows all three and
    // 0 gives no target at all.
    int nTransports;  // supported transports
    // With 3 both NAPTR and SRV are asked, with 2 only SRV, and with 0 neither, which leaves the
    // plain address lookup.
    int nQueries;     // supported DNS queries
    int nFailoverMode;
    // In the order the locator must return them; an empty list means the lookup succeeds without a
    // target.
    std::vector<std::string> vecTargets;
};

const char* const g_pszTCP_SRV = "SIP+D2T _sip._tcp.loc.test.kv | 5071 tcp1.loc.test.kv 192.0.2.71:0 | 5072 "
                                 "tcp2.loc.test.kv 192.0.2.72:0";
const char* const g_pszUDP_SRV = "SIP+D2U _sip._udp.loc.test.kv | 5073 udp1.loc.test.kv 192.0.2.73:0";
const char* const g_pszTLS_SRV = "SIPS+D2T _sips._tcp.loc.test.kv | 5074 tls1.loc.test.kv 192.0.2.74:0";

const SLocateCase g_astLocateCases[] = {
    {"NaptrOrderThenSrvPriority", "sip:loc.test.kv", 7, 3, 0, {g_pszTCP_SRV, g_pszUDP_SRV, g_pszTLS_SRV}},
    {"SipsKeepsOnlySecureNaptr", "sips:loc.test.kv", 7, 3, 0, {g_pszTLS_SRV}},
    {"UnsupportedTransportsAreDropped", "sip:loc.test.kv", 1, 3, 0, {g_pszUDP_SRV}},
    {"TransportParameterSkipsNaptr", "sip:loc.test.kv;transport=TCP", 7, 3, 0, {g_pszTCP_SRV}},
    {"NoNaptrNoSrvGivesUdpAndTcpOn5060",
     "sip:plain.loc.test.kv",
     7,
     3,
     0,
     {"SIP+D2U _sip._udp.plain.loc.test.kv | 5060 _sip._udp.plain.loc.test.kv 192.0.2.80:5060",
      "SIP+D2T _sip._tcp.plain.loc.test.kv | 5060 _sip._tcp.plain.loc.test.kv 192.0.2.80:5060"}},
    {"FailoverModeOneKeepsUdpOnly",
     "sip:plain.loc.test.kv",
     7,
     3,
     1,
     {"SIP+D2U _sip._udp.plain.loc.test.kv | 5060 _sip._udp.plain.loc.test.kv 192.0.2.80:5060"}},
    {"ExplicitPortSkipsNaptrAndSrv",
     "sip:loc.test.kv:5090",
     7,
     3,
     0,
     {"SIP+D2U _sip._udp.loc.test.kv | 5090 _sip._udp.loc.test.kv 192.0.2.70:5090",
      "SIP+D2T _sip._tcp.loc.test.kv | 5090 _sip._tcp.loc.test.kv 192.0.2.70:5090"}},
    {"SecureAddressFallbackOn5061",
     "sips:plain.loc.test.kv",
     7,
     3,
     0,
     {"SIPS+D2T _sips._tcp.plain.loc.test.kv | 5061 _sips._tcp.plain.loc.test.kv 192.0.2.80:5061"}},
    {"NoDnsQueriesLeavesTheAddressFallback",
     "sip:loc.test.kv",
     7,
     0,
     0,
     {"SIP+D2U _sip._udp.loc.test.kv | 5060 _sip._udp.loc.test.kv 192.0.2.70:5060",
      "SIP+D2T _sip._tcp.loc.test.kv | 5060 _sip._tcp.loc.test.kv 192.0.2.70:5060"}},
    {"SrvQueriesWithoutNaptr",
     "sip:loc.test.kv",
     7,
     2,
     0,
     {"SIP+D2U _sip._udp.loc.test.kv | 5073 udp1.loc.test.kv 192.0.2.73:0",
      "SIP+D2T _sip._tcp.loc.test.kv | 5071 tcp1.loc.test.kv 192.0.2.71:0 | 5072 tcp2.loc.test.kv 192.0.2.72:0",
      "SIPS+D2T _sips._tcp.loc.test.kv | 5074 tls1.loc.test.kv 192.0.2.74:0"}},
    {"ImUriAsksImSrvThenAddress",
     "im:alice@loc.test.kv",
     7,
     3,
     0,
     {"SIP+D2T _im._tcp.loc.test.kv | 5060 _im._tcp.loc.test.kv 192.0.2.70:5060"}},
    {"UnknownHostGivesNoTarget", "sip:missing.loc.test.kv", 7, 3, 0, {}},
    {"NoTransportGivesNoTarget", "sip:loc.test.kv", 0, 3, 0, {}},
};
}  // namespace

TEST_F(ServerLocatorDnsmasq, FollowsRfc3263SectionFourTable)
{
    for (const SLocateCase& rCase : g_astLocateCases)
    {
        CServerLocator::SetSupportedSipTransport(rCase.nTransports);
        CServerLocator::SetSupportedDnsQueries(rCase.nQueries);
        CServerLocator::SetFailoverMode(rCase.nFailoverMode);
        EXPECT_EQ(rCase.vecTargets, Locate(rCase.pszUri)) << rCase.pszName;
    }
    // The mode is static and outlives the locators, so it is put back for the tests that follow.
    CServerLocator::SetFailoverMode(0);
}

TEST_F(ServerLocatorDnsmasq, AnswersANameOnTheResolverThread)
{
    LocatorPtr pLocator(new CServerLocator(nullptr));
    ASSERT_EQ(resS_OK, pLocator->Activate(m_pResolverThread));
    CRecordingMgr mgr;
    CList<SNaptrRecord>* plst = new CList<SNaptrRecord>();
    // Starts out non-null so that the check below proves the call cleared it: a null here means
    // the answer will come through the manager.
    CList<SNaptrRecord>* plstAtOnce = plst;
    int nOpaque = 0;
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE,
              pLocator->ResolveUri(NewUri("sips:loc.test.kv"), plst, &mgr, &nOpaque, true, plstAtOnce));
    EXPECT_EQ(nullptr, plstAtOnce);
    ASSERT_TRUE(mgr.WaitForCall());
    EXPECT_EQ(plst, mgr.m_plst) << "the caller's list comes back";
    EXPECT_EQ(&nOpaque, mgr.m_opaque);
    EXPECT_EQ(std::vector<std::string>{g_pszTLS_SRV}, mgr.m_vecTexts);
    EXPECT_EQ(0u, mgr.m_uUnexpected);
    // The locator only fills the list and hands it back, so the test that created it also frees
    // it.
    delete plst;
}

// ---------------------------------------------------------------------------------------------
// What reaches the name server, seen by the logging responder (which knows no name)

class ServerLocatorQueries : public SipCoreSvcTest
{
protected:
    void SetUp() override
    {
        SipCoreSvcTest::SetUp();
        ASSERT_TRUE(m_responder.IsReady());
        UseNameServer(m_responder.GetPort());
    }
    // A member of the fixture, so each test gets its own responder and sees no queries from the
    // one before.
    test_support::CResponder m_responder{"rcode:3"};
};

TEST_F(ServerLocatorQueries, NumericHostIsAnsweredAtOnceWithoutQuery)
{
    const struct
    {
        // The rows cover the default ports, 5060 and 5061 for TLS, and an explicit port that
        // replaces them. With only TLS allowed (4), even a sip: URI yields a SIPS target. For IPv6
        // the name keeps its brackets while the address is printed in upper case without them.
        const char* pszUri;
        int nTransports;
        std::vector<std::string> vecTargets;
    } aCases[] = {
        {"sip:192.0.2.1",
         7,
         {"SIP+D2U _sip._udp.192.0.2.1 | 5060 _sip._udp.192.0.2.1 192.0.2.1:5060",
          "SIP+D2T _sip._tcp.192.0.2.1 | 5060 _sip._tcp.192.0.2.1 192.0.2.1:5060"}},
        {"sip:192.0.2.1", 4, {"SIPS+D2T _sips._tcp.192.0.2.1 | 5061 _sips._tcp.192.0.2.1 192.0.2.1:5061"}},
        {"sips:192.0.2.1:5070", 7, {"SIPS+D2T _sips._tcp.192.0.2.1 | 5070 _sips._tcp.192.0.2.1 192.0.2.1:5070"}},
        {"sip:192.0.2.1;transport=tcp", 7, {"SIP+D2T _sip._tcp.192.0.2.1 | 5060 _sip._tcp.192.0.2.1 192.0.2.1:5060"}},
        {"sip:[2001:db8::1]:5080;transport=udp",
         7,
         {"SIP+D2U _sip._udp.[2001:db8::1] | 5080 _sip._udp.[2001:db8::1] 2001:DB8::1:5080"}},
        {"im:bob@192.0.2.5", 7, {"SIP+D2T _im._tcp.192.0.2.5 | 5060 _im._tcp.192.0.2.5 192.0.2.5:5060"}},
    };
    LocatorPtr pLocator(new CServerLocator(nullptr));
    ASSERT_EQ(resS_OK, pLocator->Activate(m_pResolverThread));
    CRecordingMgr mgr;
    for (const auto& rCase : aCases)
    {
        CServerLocator::SetSupportedSipTransport(rCase.nTransports);
        CList<SNaptrRecord> lst;
        CList<SNaptrRecord>* plstAtOnce = nullptr;
        // A numeric host needs no lookup, so the call returns resS_OK and points plstAtOnce at the
        // caller's own list. That list can live on the stack here because nothing is left running
        // that could write to it later.
        EXPECT_EQ(resS_OK, pLocator->ResolveUri(NewUri(rCase.pszUri), &lst, &mgr, nullptr, true, plstAtOnce))
            << rCase.pszUri;
        EXPECT_EQ(&lst, plstAtOnce);
        EXPECT_EQ(rCase.vecTargets, TargetTexts(lst)) << rCase.pszUri;
    }
    EXPECT_TRUE(m_responder.Quiet(300)) << "no DNS query";
    EXPECT_EQ(0u, mgr.m_uCalls) << "no callback follows an answer given at once";
}

TEST_F(ServerLocatorQueries, TransportParameterAsksItsSrvNameAndNeverNaptr)
{
    LocatorPtr pLocator(new CServerLocator(nullptr));
    std::unique_ptr<IUri> pUri(NewUri("sip:far.kv;transport=TCP"));
    CList<SNaptrRecord> lst;
    // Names that don't exist are not an error: the call succeeds and the list stays empty.
    EXPECT_EQ(resS_OK, pLocator->ResolveAll(*pUri, lst));
    EXPECT_TRUE(lst.IsEmpty());
    std::vector<std::string> vecQueries;
    // Collects queries until none is left to read, so a NAPTR query sent late in the lookup would
    // be found too.
    while (std::optional<test_support::SLoggedQuery> query = m_responder.NextQuery(500))
    {
        vecQueries.push_back(query->strName + " " + std::to_string(query->uType));
    }
    ASSERT_FALSE(vecQueries.empty());
    // Type 33 is SRV and 35 is NAPTR. The name is built in lower case although the parameter was
    // written as TCP. The space in the search below ties the 35 to the type, so digits inside a
    // name don't count.
    EXPECT_EQ("_sip._tcp.far.kv 33", vecQueries.front());
    for (const std::string& rstr : vecQueries)
    {
        EXPECT_EQ(std::string::npos, rstr.find(" 35")) << "no NAPTR query: " << rstr;
    }
}

TEST_F(ServerLocatorQueries, InvalidArgumentsAreRefused)
{
    LocatorPtr pLocator(new CServerLocator(nullptr));
    CRecordingMgr mgr;
    CList<SNaptrRecord> lst;
    CList<SNaptrRecord>* plstAtOnce = &lst;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pLocator->ResolveUri(nullptr, &lst, &mgr, nullptr, true, plstAtOnce));
    EXPECT_EQ(nullptr, plstAtOnce);
    std::unique_ptr<IUri> pUri(NewUri("sip:a.kv"));
    // When ResolveUri refuses, the URI stays with the caller, so the unique_ptr keeps it and frees
    // it. A URI passed to a call that is accepted is given away, as the raw NewUri results in the
    // other tests show.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pLocator->ResolveUri(pUri.get(), nullptr, &mgr, nullptr, true, plstAtOnce));
    // ResolveA and ResolveAllA take what they were given even when refusing.
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              pLocator->ResolveAllA(NewUri("sip:a.kv"), new CList<SNaptrRecord>(), nullptr, nullptr));
}
