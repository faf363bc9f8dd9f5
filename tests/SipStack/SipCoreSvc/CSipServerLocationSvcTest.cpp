/*
 * Drives the server location service and checks which peer address, transport and size limit end
 * up on a packet. NewRequest prepares the packet and its services, Locate runs one location and
 * waits if the answer comes later, Fail reports a target that did not work so that the next Locate
 * moves on, and Where condenses the outcome into one string. Reordering, sorting and dropping
 * targets are tested on hand-built record lists instead. The failover tests run against dnsmasq on
 * a test clock, and the last test uses a name server that stays silent.
 */
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"

#include "SipCoreSvcTestSupport.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipTransport/SipTransportResult.h"

using namespace core_svc_test;

namespace
{
SNaptrRecord Naptr(const char* pszServices, const char* pszAddress, uint16_t uPort)
{
    SNaptrRecord naptr;
    naptr.strServices = pszServices;
    SSrvRecord srv;
    srv.uPort = uPort;
    srv.strTarget = pszAddress;
    srv.lstSocketAddr.Append(CSocketAddr(pszAddress, 0));
    naptr.lstSrvRecord.Append(srv);
    return naptr;
}

// Holds one set of services and one current packet, both given back in TearDown. A test may fill
// the two pointers through NewRequest or set them itself.
class ServerLocationTest : public SipCoreSvcTest
{
protected:
    // The packet and the services go first and the pump lets queued work finish, so that whatever
    // they held on the context is given back before the count is read. A count above 1 means that
    // a reference was kept.
    void TearDown() override
    {
        if (m_pPacket != nullptr)
        {
            m_pPacket->Release();
        }
        delete m_pServices;
        Pump(5);
        EXPECT_EQ(1u, m_context.Refs()) << "every reference on the request context given back";
        SipCoreSvcTest::TearDown();
    }
    // A request to the next hop through a context with server location alone.
    void NewRequest(const std::string& rstrNextHop, bool bBlacklist = false)
    {
        // The services are built once and reused by later calls in the same test, so bBlacklist
        // has an effect only on the call that creates them. A second NewRequest without the flag
        // still runs with the blacklist service if the first one asked for it.
        if (m_pServices == nullptr)
        {
            std::vector<const SEComGuid*> vec = {&CLSID_CSipServerLocationSvc};
            if (bBlacklist)
            {
                vec.push_back(&CLSID_CSipConnectionBlacklistSvc);
            }
            m_pServices = new CContextWithServices(vec);
        }
        if (m_pPacket != nullptr)
        {
            m_pPacket->Release();
        }
        // The qualified name is needed because this method hides the helper of the same name.
        m_pPacket = core_svc_test::NewRequest("sip:b@example.kv");
        std::unique_ptr<IUri> pHop(NewUri(rstrNextHop));
        // The cast is unchecked, so rstrNextHop must parse as a SIP URI.
        m_pPacket->SetTargetUri(*static_cast<CSipUri*>(pHop.get()));
        // Each packet gets fresh per-request parts, so a new request starts from the full target
        // list and not from what an earlier packet had left.
        m_pServices->NewParts(*m_pPacket);
    }
    // Locates the packet, waiting for an asynchronous answer; the result given.
    QvResult Locate()
    {
        // Counted before the call, so that an update which arrives before the wait begins is still
        // seen as new.
        const size_t uBefore = m_context.Updates().size();
        const QvResult res = m_pServices->Update(m_context, *m_pPacket);
        if (res != resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
        {
            return res;
        }
        EXPECT_TRUE(PumpUntil([&] { return m_context.Updates().size() > uBefore; }));
        // ASSERT macros need a function returning void, so the timeout is recorded by the EXPECT
        // above and handled here with a failure result, before back() is used on a list that may
        // be empty.
        if (m_context.Updates().size() <= uBefore)
        {
            return resFE_FAIL;
        }
        const CRecordingContext::SUpdate update = m_context.Updates().back();
        EXPECT_EQ(m_pPacket, update.pPacket);
        return static_cast<QvResult>(update.nResult);
    }
    std::string Where() const
    {
        return AddressText(m_pPacket->GetPeerAddr()) + " " +
               CSipTransportTools::ConvertTransportId(m_pPacket->GetTransport()) + " " +
               std::to_string(m_pPacket->GetMaxSize());
    }

    // Collects the results reported after Update has returned; an answer given at once leaves it
    // empty.
    CRecordingContext m_context;
    CContextWithServices* m_pServices = nullptr;
    // One reference is held here; NewRequest releases it when it replaces the packet, TearDown
    // otherwise.
    CSipPacket* m_pPacket = nullptr;
};
}  // namespace

TEST_F(ServerLocationTest, NumericNextHopIsLocatedAtOnceWithTheUdpLimit)
{
    NewRequest("sip:192.0.2.10:5070");
    // Both settings are the opposite of what location should leave behind, so the checks below
    // prove that the service overwrote them.
    m_pPacket->SetNewConnectionAllowed(false);
    m_pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    // Update is called directly because Locate would hide a wait; a numeric host must be answered
    // in the call itself.
    EXPECT_EQ(resS_OK, m_pServices->Update(m_context, *m_pPacket));
    EXPECT_EQ("192.0.2.10:5070 UDP 1300", Where());
    EXPECT_TRUE(m_pPacket->GetNewConnectionAllowed());
    EXPECT_EQ("0.0.0.0:0", AddressText(m_pPacket->GetLocalAddr())) << "the transport picks the local address";
    EXPECT_TRUE(m_context.Updates().empty());
}

// One address gives three attempts: UDP limited to 1300, TCP without a limit after the packet
// proved too large, then UDP without a limit. The URI names no port, so 5060 is used for each of
// them.
TEST_F(ServerLocationTest, TooLargeForUdpGoesOverTcpAndOnlyTheFirstUdpAttemptIsLimited)
{
    NewRequest("sip:192.0.2.10");
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.10:5060 UDP 1300", Where());
    ASSERT_TRUE(m_pServices->Fail(m_context, *m_pPacket, resFE_SIPTRANSPORT_PACKET_TOO_LARGE));
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.10:5060 TCP -1", Where());
    // TCP refused: back to UDP, now without a limit.
    ASSERT_TRUE(m_pServices->Fail(m_context, *m_pPacket, static_cast<QvResult>(0x80008401u)));
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.10:5060 UDP -1", Where());
    // This failure uses up the last target and Fail returns false. The next one finds nothing left
    // to drop, which is told apart by its own trace line.
    EXPECT_FALSE(m_pServices->Fail(m_context, *m_pPacket, static_cast<QvResult>(0x80008401u)));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("All target tried"));
    EXPECT_FALSE(m_pServices->Fail(m_context, *m_pPacket, static_cast<QvResult>(0x80008401u)));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("No more target to try."));
}

// With failover restricted to UDP, a packet that is too large is not moved to TCP. The same
// address is tried again and only the limit changes, from 1300 to -1.
TEST_F(ServerLocationTest, AllUdpTargetsResendOverUdpWithoutLimit)
{
    // The mode is static and would carry over into later tests, so it is set back to 0 at the end.
    CServerLocator::SetFailoverMode(CServerLocator::nFAILOVER_MODE_UDP_ONLY);
    NewRequest("sip:192.0.2.10");
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.10:5060 UDP 1300", Where());
    ASSERT_TRUE(m_pServices->Fail(m_context, *m_pPacket, resFE_SIPTRANSPORT_PACKET_TOO_LARGE));
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.10:5060 UDP -1", Where());
    CServerLocator::SetFailoverMode(0);
}

// The order within a transport is not kept. From U1 T2 U3 T4 the first UDP record changes places
// with the last TCP record, giving T4 T2 U3 U1, and then all UDP records are already last.
TEST(CSipReqCtxServerLocationSvc, MovesUdpRecordsLastBySwapping)
{
    test_support::InitializeBaseModules();
    {
        // The inner block destroys the list before the base modules are finalized.
        CList<SNaptrRecord> lst;
        lst.Append(Naptr("SIP+D2U", "192.0.2.1", 1));
        lst.Append(Naptr("SIP+D2T", "192.0.2.2", 2));
        lst.Append(Naptr("SIP+D2U", "192.0.2.3", 3));
        lst.Append(Naptr("SIP+D2T", "192.0.2.4", 4));
        CSipReqCtxServerLocationSvc::MoveUdpRecordsLast(lst);
        EXPECT_EQ(
            (std::vector<std::string>{"SIP+D2T  | 4 192.0.2.4 192.0.2.4:0", "SIP+D2T  | 2 192.0.2.2 192.0.2.2:0",
                                      "SIP+D2U  | 3 192.0.2.3 192.0.2.3:0", "SIP+D2U  | 1 192.0.2.1 192.0.2.1:0"}),
            TargetTexts(lst));
    }
    test_support::FinalizeBaseModules();
}

// Records are exchanged only with others of equal priority. The input 10b 5c 10a 5B has priority
// 10 at the first and third positions, which receive a and b, and priority 5 at the second and
// fourth, which receive B and c because an upper-case B has a lower byte value than c.
TEST(CSipReqCtxServerLocationSvc, StatelessSortOrdersEqualPrioritiesByTarget)
{
    test_support::InitializeBaseModules();
    {
        CList<SSrvRecord> lst;
        const struct
        {
            uint16_t uPriority;
            const char* pszTarget;
        } aRecords[] = {{10, "b"}, {5, "c"}, {10, "a"}, {5, "B"}};
        for (const auto& r : aRecords)
        {
            SSrvRecord srv;
            srv.uPriority = r.uPriority;
            srv.strTarget = r.pszTarget;
            lst.Append(srv);
        }
        CSipReqCtxServerLocationSvc::SortSrvRecords(lst);
        std::string strOrder;
        for (const SSrvRecord* p = lst.GetFirst(); p != nullptr; p = lst.GetNext(p))
        {
            strOrder += std::to_string(p->uPriority) + p->strTarget.CStr() + " ";
        }
        EXPECT_EQ("10a 5B 10b 5c ", strOrder) << "priorities keep their positions; bytes order the names";
    }
    test_support::FinalizeBaseModules();
}

// Each drop removes one address; a record goes when its last address does, and a NAPTR record when
// its last SRV record does. Three addresses on port 5060, one on 5061 and one on 5062 thus take
// five drops.
TEST_F(ServerLocationTest, ThreeAddressesBehindOneRecordAreTriedInTurn)
{
    CList<SNaptrRecord> lst;
    SNaptrRecord naptr = Naptr("SIP+D2T", "192.0.2.1", 5060);
    naptr.lstSrvRecord.GetFirst()->lstSocketAddr.Append(CSocketAddr("192.0.2.2", 0));
    naptr.lstSrvRecord.GetFirst()->lstSocketAddr.Append(CSocketAddr("192.0.2.3", 0));
    // A throwaway NAPTR record is built just to take its SRV record, which becomes the second one
    // behind the same NAPTR record.
    naptr.lstSrvRecord.Append(Naptr("SIP+D2T", "192.0.2.4", 5061).lstSrvRecord[0]);
    lst.Append(naptr);
    lst.Append(Naptr("SIP+D2U", "192.0.2.5", 5062));
    std::vector<std::string> vecFirst;
    // The loop ends only because every call shortens the list by one target.
    while (!lst.IsEmpty())
    {
        const SSrvRecord& rSrv = *lst.GetFirst()->lstSrvRecord.GetFirst();
        vecFirst.push_back(std::string(rSrv.lstSocketAddr.GetFirst()->GetAddress(false).CStr()) + ":" +
                           std::to_string(rSrv.uPort));
        CSipReqCtxServerLocationSvc::DropFirstTarget(lst);
    }
    EXPECT_EQ((std::vector<std::string>{"192.0.2.1:5060", "192.0.2.2:5060", "192.0.2.3:5060", "192.0.2.4:5061",
                                        "192.0.2.5:5062"}),
              vecFirst);
}

TEST_F(ServerLocationTest, UdpResponseWithoutRportIsNotLocated)
{
    m_pServices = new CContextWithServices({&CLSID_CSipServerLocationSvc});
    CSipPacket* pRequest = core_svc_test::NewRequest("sip:b@example.kv");
    m_pPacket = new CSipPacket(*pRequest, 200, nullptr, CSipPacket::eCOPY_RECORD_ROUTE, nullptr, nullptr, false);
    pRequest->Release();
    m_pPacket->SetNewConnectionAllowed(false);
    m_pPacket->SetTransport(eUDP);
    m_pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    m_pPacket->SetPeerAddr(CSocketAddr("192.0.2.50", 5070));
    m_pServices->NewParts(*m_pPacket);
    EXPECT_EQ(resS_OK, m_pServices->Update(m_context, *m_pPacket));
    EXPECT_EQ("127.0.0.1:0", AddressText(m_pPacket->GetLocalAddr()));
    EXPECT_TRUE(m_pPacket->GetNewConnectionAllowed());
    EXPECT_EQ("192.0.2.50:5070", AddressText(m_pPacket->GetPeerAddr()));
}

TEST_F(ServerLocationTest, ModifierReplacementHandsBackThePreviousOne)
{
    m_pServices = new CContextWithServices({&CLSID_CSipServerLocationSvc});
    ISipServerLocationSvc* pSvc = m_pServices->Get<ISipServerLocationSvc>(IID_ISipServerLocationSvc);
    ASSERT_NE(nullptr, pSvc);
    PFNServerLocationListModifier pfnPrevious = nullptr;
    // Starts as a non-null value, so that finding null later proves the call wrote it.
    void* pvPrevious = &pfnPrevious;
    // A null modifier is refused. The next call still hands back null as the previous one, so the
    // refused call stored nothing.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSvc->SetServerLocationListModifier(nullptr, nullptr, pfnPrevious, pvPrevious));
    // Static because the lambda must have no captures to convert to a plain function pointer.
    static unsigned s_uCalls = 0;
    PFNServerLocationListModifier pfn = [](const CHostPort&, CList<SNaptrRecord>& rlst, void*) {
        ++s_uCalls;
        rlst.Erase(0, 1);
    };
    EXPECT_EQ(resS_OK, pSvc->SetServerLocationListModifier(pfn, this, pfnPrevious, pvPrevious));
    EXPECT_EQ(nullptr, pfnPrevious);
    EXPECT_EQ(nullptr, pvPrevious);
    EXPECT_EQ(resS_OK, pSvc->SetServerLocationListModifier(pfn, nullptr, pfnPrevious, pvPrevious));
    EXPECT_EQ(pfn, pfnPrevious);
    EXPECT_EQ(this, pvPrevious);
    // The modifier drops the UDP record of sip:192.0.2.10.
    NewRequest("sip:192.0.2.10");
    // NewRequest found the services already present and kept them, so the modifier registered
    // above still applies. With the first record erased, location starts at TCP.
    EXPECT_EQ(resS_OK, Locate());
    EXPECT_EQ(1u, s_uCalls);
    EXPECT_EQ("192.0.2.10:5060 TCP -1", Where());
}

// ---------------------------------------------------------------------------------------------
// Failover with the blacklist, against dnsmasq, on the test clock

class ServerLocationFailover : public ServerLocationTest
{
protected:
    // Lets the blacklist duration pass by moving the clock instead of waiting.
    bool UsesTestClock() const override { return true; }
    // The server is started once and shared by the tests of this suite; SetUp checks for each test
    // that it is ready.
    static void SetUpTestSuite() { ms_pDnsmasq = new test_support::CDnsmasq(); }
    static void TearDownTestSuite()
    {
        delete ms_pDnsmasq;
        ms_pDnsmasq = nullptr;
    }
    // The base fixture comes first, then lookups are directed to the port of dnsmasq. The
    // blacklist instance is created before any test builds a context that uses it.
    void SetUp() override
    {
        ServerLocationTest::SetUp();
        ASSERT_TRUE(ms_pDnsmasq->IsReady()) << "dnsmasq did not start";
        UseNameServer(ms_pDnsmasq->GetPort());
        ASSERT_EQ(resS_OK, CSipConnectionBlacklist::CreateStackInstance());
    }
    // Static because gtest creates a new fixture object for every test.
    static inline test_support::CDnsmasq* ms_pDnsmasq = nullptr;
};

TEST_F(ServerLocationFailover, FailedTargetsAreBlacklistedAndSkippedForFiveMinutes)
{
    const QvResult resREFUSED = static_cast<QvResult>(0x80008401u);
    CSipConnectionBlacklist* pBlacklist = CSipConnectionBlacklist::GetStackInstance();
    NewRequest("sip:fail.loc.test.kv;transport=tcp", true);
    // One attach result for each requested service, location and blacklist.
    ASSERT_EQ((std::vector<QvResult>{resS_OK, resS_OK}), m_pServices->m_vecAttach);
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.81:5081 TCP -1", Where());
    ASSERT_TRUE(m_pServices->Fail(m_context, *m_pPacket, resREFUSED));
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.82:5082 TCP -1", Where());
    ASSERT_TRUE(m_pServices->Fail(m_context, *m_pPacket, resREFUSED));
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.83:5083 TCP -1", Where());
    // The third target worked, so only the two that failed are on the blacklist.
    m_pServices->Succeed(m_context, *m_pPacket);
    EXPECT_EQ(2u, pBlacklist->GetSize());
    EXPECT_TRUE(pBlacklist->IsBlacklisted(CSocketAddr("192.0.2.81", 5081), eTCP));
    EXPECT_TRUE(pBlacklist->IsBlacklisted(CSocketAddr("192.0.2.82", 5082), eTCP));

    // The next request goes straight to the third.
    NewRequest("sip:fail.loc.test.kv;transport=tcp");
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.83:5083 TCP -1", Where());

    // Five minutes later both entries are gone.
    m_pClock->AdvanceMs(CSipConnectionBlacklist::ms_uBLACKLIST_DURATION_MS - 1);
    Pump(3);
    EXPECT_EQ(2u, pBlacklist->GetSize());
    m_pClock->AdvanceMs(1);
    ASSERT_TRUE(PumpUntil([&] { return pBlacklist->GetSize() == 0; }));
    NewRequest("sip:fail.loc.test.kv;transport=tcp");
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.81:5081 TCP -1", Where());
}

// When every target is blacklisted the first is used anyway, so a request is not left without a
// destination.
TEST_F(ServerLocationFailover, EverythingBlacklistedKeepsTheFirstTargetAndSuccessClearsIt)
{
    CSipConnectionBlacklist* pBlacklist = CSipConnectionBlacklist::GetStackInstance();
    for (uint16_t u = 1; u <= 3; ++u)
    {
        pBlacklist->AddToBlacklist(CSocketAddr(("192.0.2.8" + std::to_string(u)).c_str(), 5080 + u), eTCP);
    }
    NewRequest("sip:fail.loc.test.kv;transport=tcp", true);
    ASSERT_EQ(resS_OK, Locate());
    EXPECT_EQ("192.0.2.81:5081 TCP -1", Where());
    m_pServices->Succeed(m_context, *m_pPacket);
    EXPECT_FALSE(pBlacklist->IsBlacklisted(CSocketAddr("192.0.2.81", 5081), eTCP)) << "a success removes an entry";
    EXPECT_EQ(2u, pBlacklist->GetSize());
    // The other two targets are still blacklisted and are not brought back, so failing the first
    // one ends the search.
    EXPECT_FALSE(m_pServices->Fail(m_context, *m_pPacket, static_cast<QvResult>(0x80008406u)));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("All target tried"));
}

// ---------------------------------------------------------------------------------------------
// A name server that never answers

class ServerLocationSilent : public ServerLocationTest
{
protected:
    bool UsesTestClock() const override { return true; }
};

TEST_F(ServerLocationSilent, SilentNameServerGivesNoTargetAndAFailure)
{
    test_support::CResponder server("silent");
    ASSERT_TRUE(server.IsReady());
    UseNameServer(server.GetPort());
    NewRequest("sip:silent.kv");
    ASSERT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, m_pServices->Update(m_context, *m_pPacket));
    // Shows that a query did reach the server, so the failure below comes from its silence and not
    // from a lookup that was never sent.
    ASSERT_TRUE(server.NextQuery().has_value());
    // Every lookup waits for the resolver's attempts: move the clock whenever the lookup waits.
    for (unsigned uSteps = 0; m_context.Updates().empty() && uSteps < 400; ++uSteps)
    {
        if (m_pClock->WaitForWaiters(2, 50))
        {
            m_pClock->AdvanceToNextDeadline();
        }
        Pump();
    }
    ASSERT_EQ(1u, m_context.Updates().size());
    EXPECT_EQ(static_cast<int>(resFE_FAIL), m_context.Updates()[0].nResult);
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("no NAPTR records available"));
    EXPECT_EQ("192.0.2.50:5070", AddressText(m_pPacket->GetPeerAddr())) << "nothing located";
}
