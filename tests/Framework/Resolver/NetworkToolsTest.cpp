// The network tools: blocking lookups through the synchronous resolver (against dnsmasq and the
// scripted responder, with the test clock where the waits are long) and the choice of the local
// address (made-up interface lists, and the host's own against `ip route get`).
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Framework/Resolver/CResolver.h"
#include "Framework/Resolver/NetworkTools.h"
#include "ResolverFixture.h"
#include "ResolverPeers.h"
#include "support/OwnNetworkNamespace.h"

using namespace resolver_test;

namespace
{
// ---------------------------------------------------------------------------------------------
// Local address choice

struct SInterface
{
    const char* pszName;
    unsigned uFlags;
    const char* pszAddress;  // null: an entry without address
};

constexpr unsigned uUP_RUNNING = IFF_UP | IFF_RUNNING;
constexpr unsigned uPPP_UP = IFF_UP | IFF_POINTOPOINT;
constexpr unsigned uPPP_RUNNING = IFF_UP | IFF_POINTOPOINT | IFF_RUNNING;

// An interface list in the form getifaddrs gives it.
class CInterfaceList
{
public:
    explicit CInterfaceList(const std::vector<SInterface>& rvecInterfaces)
        : m_vecEntries(rvecInterfaces.size()), m_vecAddresses(rvecInterfaces.size())
    {
        for (size_t u = 0; u < rvecInterfaces.size(); ++u)
        {
            ifaddrs& rEntry = m_vecEntries[u];
            rEntry = ifaddrs{};
            rEntry.ifa_next = u + 1 < rvecInterfaces.size() ? &m_vecEntries[u + 1] : nullptr;
            rEntry.ifa_name = const_cast<char*>(rvecInterfaces[u].pszName);
            rEntry.ifa_flags = rvecInterfaces[u].uFlags;
            if (rvecInterfaces[u].pszAddress != nullptr)
            {
                m_vecAddresses[u].sin_family = AF_INET;
                inet_pton(AF_INET, rvecInterfaces[u].pszAddress, &m_vecAddresses[u].sin_addr);
                rEntry.ifa_addr = reinterpret_cast<sockaddr*>(&m_vecAddresses[u]);
            }
        }
    }
    const ifaddrs* Get() const { return m_vecEntries.empty() ? nullptr : &m_vecEntries[0]; }

private:
    std::vector<ifaddrs> m_vecEntries;
    std::vector<sockaddr_in> m_vecAddresses;
};

struct SChoiceCase
{
    const char* pszName;
    const char* pszPeer;
    std::vector<SInterface> vecInterfaces;
    bool bListRead;
    const char* pszExpected;
};

class CLocalAddressChoice : public ::testing::TestWithParam<SChoiceCase>
{};

TEST_P(CLocalAddressChoice, FollowsThePreferenceOrder)
{
    const SChoiceCase& rCase = GetParam();
    const CInterfaceList list(rCase.vecInterfaces);
    const CSocketAddr result = ChooseLocalIPv4Addr(CSocketAddr(rCase.pszPeer, 5060), list.Get(), rCase.bListRead);
    EXPECT_STREQ(rCase.pszExpected, result.GetAddress(false).CStr());
    EXPECT_EQ(0, result.GetPort());
}

const SInterface g_lo{"lo", uUP_RUNNING | IFF_LOOPBACK, "127.0.0.1"};
const SInterface g_eth0{"eth0", uUP_RUNNING, "10.0.0.5"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CLocalAddressChoice,
    ::testing::Values(
        SChoiceCase{"LoopbackPeer", "127.0.0.1", {g_lo, g_eth0}, true, "127.0.0.1"},
        SChoiceCase{"OtherLoopbackPeerReadsTheList", "127.0.0.2", {g_lo, g_eth0}, true, "10.0.0.5"},
        SChoiceCase{"OrdinaryInterface", "192.0.2.1", {g_lo, g_eth0}, true, "10.0.0.5"},
        SChoiceCase{
            "RunningPppWins", "192.0.2.1", {g_lo, g_eth0, {"ppp0", uPPP_RUNNING, "100.64.0.1"}}, true, "100.64.0.1"},
        SChoiceCase{"RunningTunnelWinsAtOnce",
                    "192.0.2.1",
                    {{"utun1", uPPP_RUNNING, "100.64.0.2"}, g_eth0, {"ppp0", uPPP_RUNNING, "100.64.0.1"}},
                    true,
                    "100.64.0.2"},
        SChoiceCase{
            "PppNotRunningBeatsOrdinary", "192.0.2.1", {{"ppp0", uPPP_UP, "100.64.0.1"}, g_eth0}, true, "100.64.0.1"},
        SChoiceCase{"LaterPppReplacesEarlierOne",
                    "192.0.2.1",
                    {{"ppp0", uPPP_UP, "100.64.0.1"}, {"ppp1", uPPP_UP, "100.64.0.3"}},
                    true,
                    "100.64.0.3"},
        SChoiceCase{"PppDownIsIgnored",
                    "192.0.2.1",
                    {g_eth0, {"ppp0", IFF_POINTOPOINT | IFF_RUNNING, "100.64.0.1"}},
                    true,
                    "10.0.0.5"},
        SChoiceCase{"LastOrdinaryWins", "192.0.2.1", {g_eth0, {"wlan0", uUP_RUNNING, "10.1.0.7"}}, true, "10.1.0.7"},
        SChoiceCase{"OtherPointToPointOnlyWhenNothingElse",
                    "192.0.2.1",
                    {{"gif0", uPPP_UP, "100.64.0.9"}, {"en1", IFF_UP, "10.9.9.9"}},
                    true,
                    "100.64.0.9"},
        SChoiceCase{"OtherPointToPointLosesToRunning",
                    "192.0.2.1",
                    {g_eth0, {"gif0", uPPP_UP, "100.64.0.9"}},
                    true,
                    "10.0.0.5"},
        SChoiceCase{
            "EntriesWithoutAddressSkipped", "192.0.2.1", {{"eth1", uUP_RUNNING, nullptr}, g_eth0}, true, "10.0.0.5"},
        SChoiceCase{"PeerIsThisDevice", "10.0.0.5", {g_lo, g_eth0}, true, "127.0.0.1"},
        SChoiceCase{"OnlyLoopback", "192.0.2.1", {g_lo}, true, "0.0.0.0"},
        SChoiceCase{"EmptyList", "192.0.2.1", {}, true, "0.0.0.0"},
        SChoiceCase{"UnreadableList", "192.0.2.1", {}, false, "0.0.0.0"}),
    [](const ::testing::TestParamInfo<SChoiceCase>& rInfo) { return std::string(rInfo.param.pszName); });

// The source address `ip route get` names toward the peer, or nothing.
std::string RouteSource(const char* pszPeer)
{
    const std::string strCommand = std::string("/usr/sbin/ip -4 route get ") + pszPeer + " 2>/dev/null";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return "";
    }
    std::string strOutput;
    char acLine[512];
    while (fgets(acLine, sizeof(acLine), pPipe) != nullptr)
    {
        strOutput += acLine;
    }
    pclose(pPipe);
    const size_t uSource = strOutput.find(" src ");
    if (uSource == std::string::npos)
    {
        return "";
    }
    std::istringstream stream(strOutput.substr(uSource + 5));
    std::string strAddress;
    stream >> strAddress;
    return strAddress;
}

TEST(LocalAddress, HostChoiceMatchesTheRouteOfTheSystem)
{
    ifaddrs* pstInterfaces = nullptr;
    ASSERT_EQ(0, getifaddrs(&pstInterfaces));
    unsigned uCandidates = 0;
    for (const ifaddrs* p = pstInterfaces; p != nullptr; p = p->ifa_next)
    {
        const bool bIpv4 = p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET;
        uCandidates += bIpv4 && (p->ifa_flags & IFF_UP) != 0 && strncmp(p->ifa_name, "lo", 2) != 0 ? 1 : 0;
    }
    freeifaddrs(pstInterfaces);
    const std::string strRouteSource = RouteSource("192.0.2.200");
    if (uCandidates != 1 || strRouteSource.empty())
    {
        GTEST_SKIP() << "the host needs exactly one non-loopback interface and a route for the comparison";
    }
    EXPECT_EQ(strRouteSource, GetLocalIPAddr(CSocketAddr("192.0.2.200", 5060)).GetAddress(false).CStr());
    EXPECT_STREQ("127.0.0.1", GetLocalIPv4Addr(CSocketAddr("127.0.0.1", 0)).GetAddress(false).CStr());
    EXPECT_STREQ("127.0.0.1", GetLocalIPv4Addr(CSocketAddr(strRouteSource.c_str(), 0)).GetAddress(false).CStr())
        << "a peer with this device's own address";
}

// In the outer run: runs the test again in a network namespace of its own (rstrSetup adds
// interfaces) and checks that it passed; rbOuter tells the caller to return.
void RunInOwnNamespace(const char* pszTest, const std::string& rstrSetup, bool& rbOuter)
{
    rbOuter = !test_support::InOwnNetworkNamespace();
    if (!rbOuter)
    {
        return;
    }
    int nStatus = -1;
    std::string strOutput;
    if (!test_support::RunInOwnNetworkNamespace(pszTest, nStatus, strOutput, rstrSetup))
    {
        GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[       OK ]")) << strOutput;
}

// Two interfaces in a namespace of the test's own: each peer gets the address of the interface
// that reaches it, not whichever interface comes last; a peer no route reaches falls back to the
// list.
TEST(LocalAddress, FollowsTheRouteTowardThePeerAmongTwoInterfaces)
{
    bool bOuter = false;
    RunInOwnNamespace("LocalAddress.FollowsTheRouteTowardThePeerAmongTwoInterfaces",
                      "ip link add kv1 type veth peer name kv1p && ip addr add 10.1.0.1/24 dev kv1 && "
                      "ip link set kv1p up && ip link set kv1 up && ip link add kv2 type veth peer name kv2p && "
                      "ip addr add 10.2.0.1/24 dev kv2 && ip link set kv2p up && ip link set kv2 up",
                      bOuter);
    if (bOuter)
    {
        return;
    }
    const struct
    {
        const char* pszPeer;
        const char* pszExpected;
    } astCases[] = {
        {"10.1.0.7", "10.1.0.1"},   {"10.2.0.9", "10.2.0.1"},  {"10.1.0.1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.1"}, {"192.0.2.1", "10.2.0.1"},  // no route: the list's last running interface
    };
    for (const auto& rCase : astCases)
    {
        EXPECT_STREQ(rCase.pszExpected, GetLocalIPAddr(CSocketAddr(rCase.pszPeer, 5060)).GetAddress(false).CStr())
            << rCase.pszPeer;
    }
}

// With loopback only, every peer on this machine is reached from 127.0.0.1.
TEST(LocalAddress, LoopbackOnlyReachesPeersOnThisMachineFrom127001)
{
    bool bOuter = false;
    RunInOwnNamespace("LocalAddress.LoopbackOnlyReachesPeersOnThisMachineFrom127001", std::string(), bOuter);
    if (bOuter)
    {
        return;
    }
    EXPECT_STREQ("127.0.0.1", GetLocalIPAddr(CSocketAddr("127.0.0.5", 5060)).GetAddress(false).CStr());
    EXPECT_STREQ("0.0.0.0", GetLocalIPAddr(CSocketAddr("192.0.2.1", 5060)).GetAddress(false).CStr())
        << "nothing reaches it";
}

// ---------------------------------------------------------------------------------------------
// Blocking lookups against dnsmasq

std::vector<std::string> SrvTexts(const CList<SSrvRecord>& rlst)
{
    std::vector<std::string> vec;
    for (const SSrvRecord* p = rlst.GetFirst(); p != nullptr; p = rlst.GetNext(p))
    {
        std::string strText = std::to_string(p->uPriority) + " " + std::to_string(p->uWeight) + " " +
                              std::to_string(p->uPort) + " " + p->strTarget.CStr();
        for (const std::string& rstr : AddressTexts(p->lstSocketAddr))
        {
            strText += " " + rstr;
        }
        vec.push_back(strText);
    }
    return vec;
}

class NetworkToolsDnsmasq : public ResolverThreadTest
{
protected:
    bool UsesTestClock() const override { return false; }
    static void SetUpTestSuite() { ms_pDnsmasq = new CDnsmasq(); }
    static void TearDownTestSuite()
    {
        delete ms_pDnsmasq;
        ms_pDnsmasq = nullptr;
    }
    void SetUp() override
    {
        ResolverThreadTest::SetUp();
        ASSERT_TRUE(ms_pDnsmasq->IsReady()) << "dnsmasq did not start";
        CList<CSocketAddr> lstServers;
        lstServers.Append(CSocketAddr("127.0.0.1", ms_pDnsmasq->GetPort()));
        ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    }
    static inline CDnsmasq* ms_pDnsmasq = nullptr;
};

TEST_F(NetworkToolsDnsmasq, HostLookupReplacesTheListOnlyWhenSomethingIsFound)
{
    CList<CSocketAddr> lstAddresses;
    lstAddresses.Append(CSocketAddr("10.9.9.9", 0));
    EXPECT_TRUE(GetHostByName("multi.test.kv", lstAddresses, CSocketAddr::eINET));
    std::vector<std::string> vecFound = AddressTexts(lstAddresses);
    std::sort(vecFound.begin(), vecFound.end());
    EXPECT_EQ((std::vector<std::string>{"192.0.2.21", "192.0.2.22"}), vecFound);

    EXPECT_FALSE(GetHostByName("missing.test.kv", lstAddresses, CSocketAddr::eINET));
    EXPECT_EQ(2u, lstAddresses.GetSize()) << "left as it was";

    CSocketAddr address("10.9.9.9", 0);
    EXPECT_TRUE(GetHostByName("alias2.test.kv", address, CSocketAddr::eINET));
    EXPECT_STREQ("192.0.2.11", address.GetAddress(false).CStr());
    EXPECT_EQ(CResolver::ms_resNO_RECORDS,
              CResolver::GetHostByName("v6only.test.kv", lstAddresses, CSocketAddr::eINET));
}

TEST_F(NetworkToolsDnsmasq, SrvLookupAppendsRecordsWithTheirAddresses)
{
    CList<SSrvRecord> lstRecords;
    ASSERT_TRUE(GetSrvRecord("sip", "tcp", "test.kv", lstRecords, CSocketAddr::eINET));
    EXPECT_EQ(std::vector<std::string>{"10 10 5060 sip2.test.kv 192.0.2.12"}, SrvTexts(lstRecords));
    ASSERT_TRUE(GetSrvRecord("_sip._udp.test.kv", lstRecords, CSocketAddr::eINET));
    const std::vector<std::string> vecTexts = SrvTexts(lstRecords);
    ASSERT_EQ(4u, vecTexts.size());
    EXPECT_EQ("10 10 5060 sip2.test.kv 192.0.2.12", vecTexts[0]) << "the second answer comes after the first";
    EXPECT_EQ("10 60 5060 sip1.test.kv 192.0.2.11", vecTexts[1]);
    EXPECT_FALSE(GetSrvRecord("", "udp", "test.kv", lstRecords, CSocketAddr::eINET));
    EXPECT_FALSE(GetSrvRecord("sip", nullptr, "test.kv", lstRecords, CSocketAddr::eINET));
    EXPECT_FALSE(GetSrvRecord("sip", "sctp", "test.kv", lstRecords, CSocketAddr::eINET));
    EXPECT_EQ(4u, lstRecords.GetSize());
}

TEST_F(NetworkToolsDnsmasq, NaptrLookupGivesOrderedRecordsWithServices)
{
    CList<SNaptrRecord> lstRecords;
    ASSERT_TRUE(GetNaptrRecord("test.kv", lstRecords, CSocketAddr::eINET));
    ASSERT_EQ(2u, lstRecords.GetSize());
    const SNaptrRecord& rFirst = *lstRecords.GetFirst();
    const SNaptrRecord& rSecond = *lstRecords.GetLast();
    EXPECT_EQ(10, rFirst.uOrder);
    EXPECT_STREQ("SIP+D2U", rFirst.strServices.CStr());
    EXPECT_STREQ("_sip._udp.test.kv", rFirst.strReplacement.CStr());
    EXPECT_EQ(3u, rFirst.lstSrvRecord.GetSize());
    EXPECT_EQ(20, rSecond.uOrder);
    EXPECT_EQ(std::vector<std::string>{"10 10 5060 sip2.test.kv 192.0.2.12"}, SrvTexts(rSecond.lstSrvRecord));
    CList<SNaptrRecord> lstNone;
    EXPECT_FALSE(GetNaptrRecord("missing.test.kv", lstNone, CSocketAddr::eINET));
    EXPECT_TRUE(lstNone.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Blocking lookups that take long, on the test clock

class NetworkToolsClock : public ResolverThreadTest
{
protected:
    // Runs the blocking call on its own thread; once fnReady tells that the exchanges needing the
    // peer are over, moves the clock from deadline to deadline (whenever the resolver and the
    // caller both wait) until the call returns. The clock value then.
    template <class F, class R>
    uint64_t RunBlocking(F fnCall, R fnReady)
    {
        std::atomic<bool> bDone{false};
        std::thread caller([&] {
            fnCall();
            bDone = true;
        });
        EXPECT_TRUE(fnReady());
        unsigned uSteps = 0;
        while (!bDone && uSteps < 100)
        {
            if (m_pClock->WaitForWaiters(2, 100) && !bDone)
            {
                m_pClock->AdvanceToNextDeadline();
                ++uSteps;
            }
        }
        caller.join();
        return m_pClock->GetMs();
    }
};

TEST_F(NetworkToolsClock, SilentServerEndsTheLookupAfterSixAttempts)
{
    CResponder server("silent");
    ASSERT_TRUE(server.IsReady());
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", server.GetPort()));
    ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    CList<SSrvRecord> lstRecords;
    bool bFound = true;
    const uint64_t uEndMs =
        RunBlocking([&] { bFound = GetSrvRecord("sip", "udp", "silent.kv", lstRecords, CSocketAddr::eINET); },
                    [&] { return server.NextQuery().has_value(); });
    EXPECT_FALSE(bFound);
    EXPECT_EQ(1000u + 6000u, uEndMs);
}

TEST_F(NetworkToolsClock, BlockingWaitIsBoundedWhenTheLookupTakesLonger)
{
    // The SRV answer comes, but its two targets are never answered: 12 s of attempts.
    CResponder server("srv:2:silent");
    ASSERT_TRUE(server.IsReady());
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", server.GetPort()));
    ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    CList<CDnsPacket::SSrvRecordData> lstServices;
    QvResult res = resS_OK;
    // The clock moves only once the first target is asked: the SRV answer has then arrived.
    const uint64_t uEndMs =
        RunBlocking([&] { res = CResolver::GetServices("_sip._udp.slow.kv", lstServices, CSocketAddr::eINET); },
                    [&] { return server.NextQuery().has_value() && server.NextQuery().has_value(); });
    EXPECT_EQ(resFE_TIMEOUT, res);
    EXPECT_EQ(1000u + CResolver::ms_uWAIT_PER_SERVER_MS + CResolver::ms_uWAIT_MARGIN_MS, uEndMs);
    EXPECT_TRUE(lstServices.IsEmpty());
    // The abandoned lookup was cancelled: it never writes into the caller's list afterwards.
    for (unsigned u = 0; u < 8; ++u)
    {
        if (m_pClock->WaitForWaiters(1, 100))
        {
            m_pClock->AdvanceToNextDeadline();
        }
    }
    EXPECT_TRUE(lstServices.IsEmpty());
}

TEST_F(NetworkToolsClock, ShutdownEndsABlockedLookupWithAnError)
{
    CResponder server("silent");
    ASSERT_TRUE(server.IsReady());
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", server.GetPort()));
    ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    CList<CSocketAddr> lstAddresses;
    lstAddresses.Append(CSocketAddr("10.9.9.9", 0));
    std::atomic<bool> bDone{false};
    QvResult res = resS_OK;
    std::thread caller([&] {
        res = CResolver::GetHostByName("never.kv", lstAddresses, CSocketAddr::eINET);
        bDone = true;
    });
    ASSERT_TRUE(server.NextQuery().has_value()) << "the lookup is out";
    FinalizeCAsyncResolver();
    // Ended by the shutdown, with the clock standing still.
    for (unsigned u = 0; u < 500 && !bDone; ++u)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(bDone) << "still waiting for a resolver that is gone";
    EXPECT_EQ(1000u, m_pClock->GetMs());
    // Otherwise its wait runs out now: nothing of the gone resolver may be touched then.
    for (unsigned u = 0; u < 20 && !bDone; ++u)
    {
        if (m_pClock->WaitForWaiters(1, 100) && !bDone)
        {
            m_pClock->AdvanceToNextDeadline();
        }
    }
    caller.join();
    EXPECT_EQ(resFE_INVALID_STATE, res);
    EXPECT_EQ(std::vector<std::string>{"10.9.9.9"}, AddressTexts(lstAddresses)) << "left as it was";
    // Once the resolver is gone a lookup fails at once.
    EXPECT_EQ(resFE_INVALID_STATE, CResolver::GetHostByName("never.kv", lstAddresses, CSocketAddr::eINET));
}
}  // namespace
