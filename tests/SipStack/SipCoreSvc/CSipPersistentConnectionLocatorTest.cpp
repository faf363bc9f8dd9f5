// The persistent connection list locating host names through the stack's server locator on a
// real resolver thread, against dnsmasq; the transport is the recording stand-in.
#include "SipStack/SipCoreSvc/CSipPersistentConnectionLocator.h"

#include "ConnectionSvcTestSupport.h"
#include "SipCoreSvcTestSupport.h"

namespace
{
// Real name lookups with a recorded transport: the resolver answers from its own thread, so tests
// wait with PumpUntil instead of assuming that an answer is there.
class PersistentConnectionLocatorTest : public core_svc_test::SipCoreSvcTest
{
protected:
    // One dnsmasq process serves all tests of the suite; starting it for each test would gain
    // nothing, as the tests do not change it.
    static void SetUpTestSuite() { ms_pDnsmasq = new test_support::CDnsmasq(); }
    static void TearDownTestSuite()
    {
        delete ms_pDnsmasq;
        ms_pDnsmasq = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure inside the base SetUp leaves just that function, so it is checked here
        // to stop this one as well.
        ASSERT_NO_FATAL_FAILURE(core_svc_test::SipCoreSvcTest::SetUp());
        ASSERT_TRUE(RegisterSipConnectionSvcTraceNodes());
        ASSERT_TRUE(ms_pDnsmasq->IsReady()) << "dnsmasq did not start";
        UseNameServer(ms_pDnsmasq->GetPort());
        // The list gets its transport through this static call, so it must come before the list is
        // constructed. TearDown undoes the steps in reverse order.
        CSipPersistentConnectionList::Initialize(m_transport);
        m_pList = new CSipPersistentConnectionList();
    }
    void TearDown() override
    {
        // Null when a test has already released the list itself.
        if (m_pList != nullptr)
        {
            ReleaseList();
        }
        CSipPersistentConnectionList::FinalizeCSipPersistentConnectionList();
        UnregisterSipConnectionSvcTraceNodes();
        core_svc_test::SipCoreSvcTest::TearDown();
    }
    // Shuts down before giving up the reference. With a lookup still running the list outlives
    // this call, so the pointer is cleared and must not be used to ask about it.
    void ReleaseList()
    {
        m_pList->Shutdown();
        m_pList->Release();
        m_pList = nullptr;
        Pump(5);
    }
    // Always asks for port 5090, which is therefore the port expected in the connect commands.
    void* ByHost(const char* pszHost, CSipPersistentConnectionList::ERetryMode eMode)
    {
        void* opq = nullptr;
        EXPECT_EQ(resS_OK, m_pList->Establish(eTCP, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0,
                                              CString(pszHost), 5090, &m_mgr, opq, eMode, 0));
        return opq;
    }

    static test_support::CDnsmasq* ms_pDnsmasq;
    connection_svc_test::CFakeTransportMgr m_transport;
    connection_svc_test::CRecordingConnectionMgr m_mgr;
    CSipPersistentConnectionList* m_pList = nullptr;
};
test_support::CDnsmasq* PersistentConnectionLocatorTest::ms_pDnsmasq = nullptr;
}  // namespace

TEST_F(PersistentConnectionLocatorTest, HostIsLocatedOnTheResolverThreadAndTried)
{
    ByHost("plain.loc.test.kv", CSipPersistentConnectionList::eRETRY_DEFAULT);
    // The lookup has been handed to the other thread and its answer is taken in while pumping, so
    // the count is still 1 here.
    EXPECT_EQ(1u, m_pList->GetPendingResolutions());
    ASSERT_TRUE(PumpUntil([&] { return !m_transport.m_vecCommands.empty(); }));
    EXPECT_EQ("192.0.2.80:5090", connection_svc_test::Text(m_transport.m_vecCommands[0].peer));
    EXPECT_EQ("plain.loc.test.kv", m_transport.m_vecCommands[0].strHost);
    EXPECT_EQ(0u, m_pList->GetPendingResolutions());
    // A numeric host is answered at once, without the resolver.
    ByHost("192.0.2.81", CSipPersistentConnectionList::eRETRY_DEFAULT);
    EXPECT_EQ(0u, m_pList->GetPendingResolutions());
    // No pumping since the call: the connect for the numeric host must already be queued.
    ASSERT_EQ(2u, m_transport.m_vecCommands.size());
    EXPECT_EQ("192.0.2.81:5090", connection_svc_test::Text(m_transport.m_vecCommands[1].peer));
    // Refuses both connects so that no command is left without an answer when the fixture is taken
    // down.
    for (int i = 0; i < 2; ++i)
    {
        connection_svc_test::CFakeTransportMgr::SCommand st = m_transport.Take();
        st.pUser->EvCommandResult(static_cast<int>(0x80008401u), st.pOpaque);
    }
    Pump(5);
}

TEST_F(PersistentConnectionLocatorTest, TerminatingWhileResolvingAndReleasingWithAnAnswerOutAreSafe)
{
    // Removed at once (mode 4): its answer finds nobody and is dropped.
    void* opqGone = ByHost("plain.loc.test.kv", CSipPersistentConnectionList::eRETRY_NONE);
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqGone));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // Removed when its answer comes, without trying the target.
    void* opqWaits = ByHost("plain.loc.test.kv", CSipPersistentConnectionList::eRETRY_FIXED_DELAY);
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqWaits));
    ASSERT_TRUE(PumpUntil([&] { return !m_mgr.m_vecEvents.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // Waited for separately, since the "terminated" event above concerns the second entry and says
    // nothing about the first one's dropped answer.
    ASSERT_TRUE(PumpUntil([&] { return m_pList->GetPendingResolutions() == 0; }));
    EXPECT_TRUE(m_transport.m_vecCommands.empty());

    // Released while a resolution is out: the list lives until the answer, then goes once.
    ByHost("plain.loc.test.kv", CSipPersistentConnectionList::eRETRY_DEFAULT);
    ReleaseList();
    // The list can no longer be asked for its pending count, so the manager's event is the sign
    // that the late answer arrived.
    ASSERT_TRUE(PumpUntil([&] { return !m_mgr.m_vecEvents.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    Pump(5);
}
