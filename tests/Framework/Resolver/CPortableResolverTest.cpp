// The transport against the scripted responder, on the test clock: retransmission, server
// switching, local failure answers, and which responses are accepted.
#include <chrono>
#include <set>
#include <thread>

#include "Framework/Resolver/CResolverCache.h"
#include "ResolverFixture.h"
#include "ResolverPeers.h"

using namespace resolver_test;

namespace
{
class CPortableResolverTest : public ResolverThreadTest
{
protected:
    // The query bytes with the id set to 0.
    static std::vector<uint8_t> MaskId(std::vector<uint8_t> vecBytes)
    {
        if (vecBytes.size() >= 2)
        {
            vecBytes[0] = 0;
            vecBytes[1] = 0;
        }
        return vecBytes;
    }
    static std::vector<uint8_t> StandardQuery(const std::string& rstrName, unsigned uType)
    {
        CWire wire;
        wire.Header(0, 0x01, 0x00, 1, 0, 0, 0).Question(rstrName, uType);
        return wire.Vector();
    }
    // The addresses of the cached answer to (name, A), or nothing when none is cached.
    std::vector<std::string> CachedAddresses(const char* pszName)
    {
        CDnsPacket* pPacket = nullptr;
        std::vector<std::string> vec;
        if (m_pResolver->GetCache().Query(CDnsPacket::SQuestion(pszName, 1, 1), pPacket) == CResolverCache::ms_resFOUND)
        {
            for (CDnsPacket::SRecord* const* pp = pPacket->m_lstpAnswer.GetFirst(); pp != nullptr;
                 pp = pPacket->m_lstpAnswer.GetNext(pp))
            {
                vec.push_back((*pp)->GetAddress() != nullptr ? (*pp)->GetAddress()->GetAddress(false).CStr() : "-");
            }
        }
        return vec;
    }

    CRecordingUser m_user;
};

TEST_F(CPortableResolverTest, SilentServerGetsSixSendsThenALocalServfail)
{
    CResponder server("silent");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, &m_user, CSocketAddr::eINET));
    std::vector<uint64_t> vecTimes;
    std::set<unsigned> setIds;
    for (unsigned uSend = 0; uSend < 6; ++uSend)
    {
        if (uSend > 0)
        {
            Advance(1000);
        }
        const std::optional<SLoggedQuery> query = server.NextQuery();
        ASSERT_TRUE(query.has_value()) << "send " << uSend;
        EXPECT_EQ(StandardQuery("host.test.kv", 1), MaskId(query->vecBytes));
        vecTimes.push_back(m_pClock->GetMs());
        setIds.insert(query->uId);
        EXPECT_EQ(0u, m_user.CallCount());
    }
    EXPECT_EQ((std::vector<uint64_t>{1000, 2000, 3000, 4000, 5000, 6000}), vecTimes);
    EXPECT_EQ(1u, setIds.size()) << "every retransmission keeps the id";
    Advance(1000);
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(SCallback::eADDRESSES, m_user.Calls()[0].eKind);
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    EXPECT_TRUE(server.Quiet());
}

TEST_F(CPortableResolverTest, TwoSilentServersAlternateTwelveTimes)
{
    CResponder first("silent");
    CResponder second("silent");
    ASSERT_TRUE(first.IsReady() && second.IsReady());
    ASSERT_EQ(resS_OK, SetServers({first.GetPort(), second.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetServicesA("_sip._udp.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    std::set<unsigned> setPorts;
    for (unsigned uSend = 0; uSend < 12; ++uSend)
    {
        if (uSend > 0)
        {
            Advance(1000);
        }
        CResponder& rExpected = uSend % 2 == 0 ? first : second;
        const std::optional<SLoggedQuery> query = rExpected.NextQuery();
        ASSERT_TRUE(query.has_value()) << "send " << uSend;
        EXPECT_EQ(33u, query->uType);
        setPorts.insert(query->uSourcePort);
    }
    EXPECT_EQ(12u, setPorts.size()) << "every move to a server opens a fresh socket";
    Advance(1000);
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(SCallback::eSERVICES, m_user.Calls()[0].eKind);
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    EXPECT_TRUE(first.Quiet(100));
    EXPECT_TRUE(second.Quiet(100));
}

struct SRcodeCase
{
    const char* pszName;
    unsigned uRcode;
    bool bNextServerAsked;
};

class CPortableResolverRcode : public CPortableResolverTest, public ::testing::WithParamInterface<SRcodeCase>
{};

TEST_P(CPortableResolverRcode, ServerErrorsMoveOnAtOnceOtherAnswersAreFinal)
{
    const SRcodeCase& rCase = GetParam();
    CResponder first("rcode:" + std::to_string(rCase.uRcode));
    CResponder second("answer");
    ASSERT_TRUE(first.IsReady() && second.IsReady());
    ASSERT_EQ(resS_OK, SetServers({first.GetPort(), second.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    const std::optional<SLoggedQuery> asked = first.NextQuery();
    ASSERT_TRUE(asked.has_value());
    // No clock move: the next server is asked on the error answer itself.
    ASSERT_TRUE(m_user.WaitForCalls(1));
    const std::vector<std::string> vecExpected =
        rCase.bNextServerAsked ? std::vector<std::string>{"192.0.2.1"} : std::vector<std::string>{};
    EXPECT_EQ(vecExpected, m_user.Calls()[0].vecItems);
    if (rCase.bNextServerAsked)
    {
        const std::optional<SLoggedQuery> next = second.NextQuery();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(asked->uId, next->uId) << "the same id on the next server";
    }
    else
    {
        EXPECT_TRUE(second.Quiet(200));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CPortableResolverRcode,
                         ::testing::Values(SRcodeCase{"Refused", 5, true}, SRcodeCase{"Servfail", 2, true},
                                           SRcodeCase{"NotImplemented", 4, true}, SRcodeCase{"NotAuth", 9, true},
                                           SRcodeCase{"NotZone", 10, true}, SRcodeCase{"NxDomain", 3, false},
                                           SRcodeCase{"FormErr", 1, false}),
                         [](const ::testing::TestParamInfo<SRcodeCase>& rInfo) {
                             return std::string(rInfo.param.pszName);
                         });

TEST_F(CPortableResolverTest, TruncatedAnswerIsAskedAgainOverTcpAndOnlyThatAnswerCounts)
{
    // The truncated datagram carries 6.6.6.6: only the answer over TCP may be used and cached.
    CResponder server("tc-first");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    const std::optional<SLoggedQuery> datagram = server.NextQuery();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_FALSE(datagram->bTcp);
    const std::optional<SLoggedQuery> stream = server.NextQuery();
    ASSERT_TRUE(stream.has_value()) << "asked again without waiting for the timer";
    EXPECT_TRUE(stream->bTcp);
    EXPECT_EQ(datagram->uId, stream->uId);
    EXPECT_EQ(MaskId(datagram->vecBytes), MaskId(stream->vecBytes));
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, CachedAddresses("host.test.kv"));
}

TEST_F(CPortableResolverTest, ServiceAnswerTooLargeForADatagramArrivesOverTcp)
{
    CResponder server("srv-tc:40");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetServicesA("_sip._udp.big.kv", &m_user, nullptr, CSocketAddr::eINET));
    const std::optional<SLoggedQuery> datagram = server.NextQuery();
    const std::optional<SLoggedQuery> stream = server.NextQuery();
    ASSERT_TRUE(datagram.has_value() && stream.has_value());
    EXPECT_FALSE(datagram->bTcp);
    EXPECT_TRUE(stream->bTcp);
    EXPECT_EQ(33u, stream->uType);
    ASSERT_TRUE(m_user.WaitForCalls(1));
    const std::vector<std::string> vecServices = m_user.Calls()[0].vecItems;
    ASSERT_EQ(40u, vecServices.size());
    std::set<std::string> setServices(vecServices.begin(), vecServices.end());
    for (unsigned u = 1; u <= 40; ++u)
    {
        const std::string strExpected =
            "10 10 " + std::to_string(5060 + u) + " t" + std::to_string(u) + ".big.kv 192.0.2." + std::to_string(u);
        EXPECT_EQ(1u, setServices.count(strExpected)) << strExpected;
    }
    EXPECT_TRUE(server.Quiet(100)) << "the addresses came with the answer";
}

// A server that sends more than 512 bytes in one datagram and no TC: the answer is read as it
// came, with no retransmission and no move to TCP.
TEST_F(CPortableResolverTest, AnswersOverFiveHundredTwelveBytesWithoutTruncationAreRead)
{
    const unsigned uCount = 40;
    CResponder server("big:" + std::to_string(uCount));
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    struct SCase
    {
        SCallback::EKind eKind;
        const char* pszName;
    };
    const SCase astCases[] = {
        {SCallback::eADDRESSES, "host.big.kv"},
        {SCallback::eSERVICES, "_sip._udp.big.kv"},
        {SCallback::ePOINTERS, "big.kv"},
    };
    size_t uCalls = 0;
    for (const SCase& r : astCases)
    {
        SCOPED_TRACE(r.pszName);
        const CString strName(r.pszName);
        switch (r.eKind)
        {
        case SCallback::eADDRESSES:
            ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA(strName, &m_user, nullptr, CSocketAddr::eINET));
            break;
        case SCallback::eSERVICES:
            ASSERT_EQ(resS_OK, m_pResolver->GetServicesA(strName, &m_user, nullptr, CSocketAddr::eINET));
            break;
        default:
            ASSERT_EQ(resS_OK, m_pResolver->GetNamingAuthorityPointersA(strName, &m_user, nullptr, CSocketAddr::eINET));
            break;
        }
        // No clock move: the first datagram of each question is the answer.
        ASSERT_TRUE(m_user.WaitForCalls(++uCalls));
        const SCallback call = m_user.Calls().back();
        EXPECT_EQ(r.eKind, call.eKind);
        ASSERT_EQ(uCount, call.vecItems.size());
        const std::set<std::string> setItems(call.vecItems.begin(), call.vecItems.end());
        for (unsigned u = 1; u <= uCount; ++u)
        {
            const std::string strAddress = "192.0.2." + std::to_string(u);
            const std::string strService =
                "10 10 " + std::to_string(5060 + u) + " t" + std::to_string(u) + ".big.kv " + strAddress;
            if (r.eKind == SCallback::eADDRESSES)
            {
                EXPECT_EQ(1u, setItems.count(strAddress)) << strAddress;
            }
            else if (r.eKind == SCallback::eSERVICES)
            {
                EXPECT_EQ(1u, setItems.count(strService)) << strService;
            }
            else
            {
                // In order, each with every service of the one replacement.
                const std::string& rstrPointer = call.vecItems[u - 1];
                EXPECT_EQ(0u, rstrPointer.rfind(std::to_string(u) + " 10 s SIP+D2U _sip._udp.big.kv {", 0))
                    << rstrPointer;
                EXPECT_NE(std::string::npos, rstrPointer.find("{" + strService + "}")) << rstrPointer;
            }
        }
    }
    // Each question went out once, over UDP (the NAPTR walk's SRV follow-up may come from the
    // cache).
    std::set<std::string> setAsked;
    for (std::optional<SLoggedQuery> query = server.NextQuery(100); query.has_value(); query = server.NextQuery(100))
    {
        EXPECT_FALSE(query->bTcp) << query->strName;
        EXPECT_TRUE(setAsked.insert(query->strName + "/" + std::to_string(query->uType)).second) << query->strName;
    }
    EXPECT_GE(setAsked.size(), 3u);
}

class CPortableResolverTcpForgery : public CPortableResolverTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(CPortableResolverTcpForgery, MismatchedAnswerOverTcpIsIgnoredLikeADatagram)
{
    CResponder server(std::string("tc-tcp:") + GetParam());
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(server.NextQuery().has_value());
    const std::optional<SLoggedQuery> stream = server.NextQuery();
    ASSERT_TRUE(stream.has_value() && stream->bTcp);
    // The wrong answer comes first on the connection, the genuine one right after it.
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, CachedAddresses("host.test.kv"));
    EXPECT_TRUE(CachedAddresses("other.test.kv").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CPortableResolverTcpForgery,
                         ::testing::Values("wrong-id", "qr-clear", "other-question"),
                         [](const ::testing::TestParamInfo<const char*>& rInfo) {
                             std::string strName = rInfo.param;
                             strName.erase(std::remove(strName.begin(), strName.end(), '-'), strName.end());
                             return strName;
                         });

TEST_F(CPortableResolverTest, TcpConnectionClosedWithoutAnswerMovesToTheNextServer)
{
    CResponder first("tc-tcp:close");
    CResponder second("answer");
    ASSERT_TRUE(first.IsReady() && second.IsReady());
    ASSERT_EQ(resS_OK, SetServers({first.GetPort(), second.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(first.NextQuery().has_value());
    const std::optional<SLoggedQuery> stream = first.NextQuery();
    ASSERT_TRUE(stream.has_value() && stream->bTcp);
    // No clock move: the failed stream is the server failing.
    ASSERT_TRUE(second.NextQuery().has_value());
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
}

TEST_F(CPortableResolverTest, ServfailFromTheOnlyServerIsRetriedOnTheTimerNotAtOnce)
{
    CResponder server("rcode:2");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    std::vector<uint64_t> vecTimes;
    for (unsigned uSend = 0; uSend < 6; ++uSend)
    {
        if (uSend > 0)
        {
            EXPECT_TRUE(server.Quiet(200)) << "no retry before the timer, send " << uSend;
            Advance(1000);
        }
        ASSERT_TRUE(server.NextQuery().has_value()) << "send " << uSend;
        vecTimes.push_back(m_pClock->GetMs());
    }
    EXPECT_EQ((std::vector<uint64_t>{1000, 2000, 3000, 4000, 5000, 6000}), vecTimes);
    EXPECT_EQ(0u, m_user.CallCount());
    Advance(1000);
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    EXPECT_TRUE(server.Quiet(100));
}

TEST_F(CPortableResolverTest, AnswersWhoseNamesDifferInCaseResolve)
{
    {
        CResponder server("upper:answer");
        ASSERT_TRUE(server.IsReady());
        ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
        ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
        ASSERT_TRUE(m_user.WaitForCalls(1));
        EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
    }
    CResponder server("upper:srv:2");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetServicesA("_sip._udp.case.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(m_user.WaitForCalls(2));
    // Equal weights: the order is drawn.
    std::vector<std::string> vecServices = m_user.Calls()[1].vecItems;
    std::sort(vecServices.begin(), vecServices.end());
    EXPECT_EQ((std::vector<std::string>{"10 10 5061 t1.case.kv 192.0.2.1", "10 10 5062 t2.case.kv 192.0.2.2"}),
              vecServices);
}

class CPortableResolverForgery : public CPortableResolverTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(CPortableResolverForgery, MismatchedAnswerIsIgnoredAndNotCached)
{
    CResponder server(GetParam());
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(server.NextQuery().has_value());
    // The wrong answer comes first, the genuine one right after it.
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, CachedAddresses("host.test.kv"));
    EXPECT_TRUE(CachedAddresses("other.test.kv").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CPortableResolverForgery,
                         ::testing::Values("wrong-id", "qr-clear", "opcode", "other-question", "forged-source",
                                           "oversize"),
                         [](const ::testing::TestParamInfo<const char*>& rInfo) {
                             std::string strName = rInfo.param;
                             strName.erase(std::remove(strName.begin(), strName.end(), '-'), strName.end());
                             return strName;
                         });

TEST_F(CPortableResolverTest, SocketStillHearsTheAnswerThatFollowsAnOversizedDatagramLater)
{
    // The oversized datagram comes alone; the genuine answer only once the resolver has dropped
    // it and waits again, so the socket must have been watched anew after the drop.
    CResponder server("oversize-only");
    ASSERT_TRUE(server.IsReady());
    const std::string strDropped = std::string("ReadyToRecv-") + QvResultGetMsgStr(resFE_TARVOFW_NET_SOCK_MSGSIZE);
    CResolverTraceCounter dropped(strDropped.c_str());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(server.NextQuery().has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dropped.Count() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1u, dropped.Count());
    ASSERT_TRUE(m_pClock->WaitForWaiters(1)) << "the resolver's thread waits again";
    EXPECT_EQ(0u, m_user.CallCount());
    server.AnswerLast("192.0.2.1");
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, m_user.Calls()[0].vecItems);
}

TEST_F(CPortableResolverTest, LateAnswerFromThePreviousServerIsIgnored)
{
    CResponder first("silent");
    CResponder second("silent");
    ASSERT_TRUE(first.IsReady() && second.IsReady());
    ASSERT_EQ(resS_OK, SetServers({first.GetPort(), second.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(first.NextQuery().has_value());
    Advance(1000);
    ASSERT_TRUE(second.NextQuery().has_value());
    first.AnswerLast("6.6.6.6");
    EXPECT_FALSE(m_user.WaitForCalls(1, 300));
    second.AnswerLast("192.0.2.2");
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.2"}, m_user.Calls()[0].vecItems);
}

TEST_F(CPortableResolverTest, EveryQueryGoesOutFromAFreshRandomPortWithARandomId)
{
    CResponder server("answer");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    std::vector<unsigned> vecPorts;
    std::set<unsigned> setIds;
    const unsigned uQueries = 8;
    for (unsigned u = 0; u < uQueries; ++u)
    {
        const std::string strName = "host" + std::to_string(u) + ".test.kv";
        ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA(strName.c_str(), &m_user, nullptr, CSocketAddr::eINET));
        const std::optional<SLoggedQuery> query = server.NextQuery();
        ASSERT_TRUE(query.has_value());
        vecPorts.push_back(query->uSourcePort);
        setIds.insert(query->uId);
        ASSERT_TRUE(m_user.WaitForCalls(u + 1));
    }
    EXPECT_EQ(uQueries, std::set<unsigned>(vecPorts.begin(), vecPorts.end()).size());
    EXPECT_EQ(uQueries, setIds.size());
    // Ports taken one after the other by the system would differ by one; drawn ports do not.
    unsigned uConsecutive = 0;
    for (size_t u = 1; u < vecPorts.size(); ++u)
    {
        uConsecutive += vecPorts[u] == vecPorts[u - 1] + 1 ? 1 : 0;
    }
    EXPECT_LT(uConsecutive, 2u);
}

TEST_F(CPortableResolverTest, OverlongLabelIsAnsweredLocallyAndNothingIsSent)
{
    CResponder server("answer");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    const std::string strName = std::string(64, 'a') + ".test.kv";
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA(strName.c_str(), &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(m_user.WaitForCalls(1));
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("next.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    const std::optional<SLoggedQuery> query = server.NextQuery();
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ("next.test.kv", query->strName) << "the overlong name never reached the wire";
}

TEST_F(CPortableResolverTest, ConcurrentLookupsOfOneNameShareOneDatagram)
{
    CResponder server("silent");
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(resS_OK, SetServers({server.GetPort()}));
    CRecordingUser other;
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("shared.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("shared.test.kv", &other, nullptr, CSocketAddr::eINET));
    ASSERT_TRUE(server.NextQuery().has_value());
    EXPECT_TRUE(server.Quiet(200));
    server.AnswerLast("192.0.2.7");
    ASSERT_TRUE(m_user.WaitForCalls(1));
    ASSERT_TRUE(other.WaitForCalls(1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.7"}, m_user.Calls()[0].vecItems);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.7"}, other.Calls()[0].vecItems);
    EXPECT_EQ(1u, m_pResolver->GetCache().GetSize());
}

TEST_F(CPortableResolverTest, UnreachableServerBacksOffInsteadOfSpinning)
{
    // Every send there draws a refusal from the system.
    const CRefusingPort closed;
    ASSERT_NE(0u, closed.GetPort());
    CResolverTraceCounter failures("ServerFailed");
    ASSERT_EQ(resS_OK, SetServers({closed.GetPort()}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    uint64_t uAdvanced = 0;
    while (!m_user.WaitForCalls(1, 50) && uAdvanced < 20000)
    {
        Advance(250);
        uAdvanced += 250;
    }
    ASSERT_EQ(1u, m_user.CallCount());
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    // Six attempts; those that fall while the server backs off pass silently on their timer, so
    // the lookup ends only as the clock moves, after a few real sends.
    EXPECT_GE(uAdvanced, 2000u);
    EXPECT_LE(uAdvanced, 6000u);
    EXPECT_GE(failures.Count(), 1u);
    EXPECT_LE(failures.Count(), 3u);
}

TEST_F(CPortableResolverTest, TransactionWhoseSocketCannotBeMadeStillTimesOut)
{
    // Without the UDP socket class the factory makes no socket: nothing ever connects.
    FinalizeCAsyncUdpSocket();
    ASSERT_EQ(resS_OK, SetServers({53}));
    ASSERT_EQ(resS_OK, m_pResolver->GetHostByNameA("host.test.kv", &m_user, nullptr, CSocketAddr::eINET));
    uint64_t uAdvanced = 0;
    while (!m_user.WaitForCalls(1, 20) && uAdvanced < 20000)
    {
        Advance(1000);
        uAdvanced += 1000;
    }
    ASSERT_EQ(1u, m_user.CallCount());
    EXPECT_TRUE(m_user.Calls()[0].vecItems.empty());
    EXPECT_EQ(6000u, uAdvanced) << "six attempts of 1000 ms";
    ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
}

TEST_F(CPortableResolverTest, NameServerListIsCheckedAndCompleted)
{
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", 0));
    lstServers.Append(CSocketAddr("127.0.0.2", 5353));
    lstServers.Append(CSocketAddr("::1", 53));
    ASSERT_EQ(resS_OK, m_pResolver->SetNameServers(lstServers));
    CList<CSocketAddr> lstRead;
    ASSERT_EQ(resS_OK, m_pResolver->GetNameServers(lstRead));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2"}), AddressTexts(lstRead)) << "IPv6 skipped";
    ASSERT_EQ(2u, lstRead.GetSize());
    EXPECT_EQ(53, lstRead.GetFirst()->GetPort());
    EXPECT_EQ(5353, lstRead.GetLast()->GetPort());
    EXPECT_EQ(2u, m_pResolver->GetNameServerCount());

    CList<CSocketAddr> lstBad;
    lstBad.Append(CSocketAddr("127.0.0.1", 53));
    lstBad.Append(CSocketAddr("0.0.0.0", 53));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pResolver->SetNameServers(lstBad));
    ASSERT_EQ(resS_OK, m_pResolver->GetNameServers(lstRead));
    EXPECT_EQ(2u, lstRead.GetSize()) << "the old list stays";
}
}  // namespace
