// The ranking of a stream's sources against the announced address and the learning of the one
// heard: address classes, ranks, and the window and silence rules played as timed scripts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "Rtp/RtpSource/CRtpSourceLearner.h"

namespace
{
// "a.b.c.d:port", "[v6]:port" or an address alone (port 0).
SRtpSourceEndpoint Endpoint(const std::string& rstrText)
{
    std::string strAddress = rstrText;
    uint16_t uPort = 0;
    const size_t uColon = rstrText.rfind(':');
    const bool bBracketed = rstrText[0] == '[';
    if (bBracketed || (uColon != std::string::npos && rstrText.find(':') == uColon))
    {
        strAddress = bBracketed ? rstrText.substr(1, rstrText.find(']') - 1) : rstrText.substr(0, uColon);
        uPort = static_cast<uint16_t>(std::stoul(rstrText.substr(uColon + 1)));
    }
    uint8_t auAddress[16] = {};
    if (inet_pton(AF_INET, strAddress.c_str(), auAddress) == 1)
    {
        return SRtpSourceEndpoint::FromIpv4(auAddress, uPort);
    }
    EXPECT_EQ(1, inet_pton(AF_INET6, strAddress.c_str(), auAddress)) << rstrText;
    return SRtpSourceEndpoint::FromIpv6(auAddress, uPort);
}

TEST(RtpSourceRank, OnlyAddressesOfOnesOwnNetworkCannotBeAPeersPublicOne)
{
    struct SCase
    {
        const char* m_pszAddress;
        bool m_bCanBePublic;
    } const astCases[] = {
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"9.255.255.255", true},
        {"11.0.0.0", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"192.168.1.1", false},
        {"192.169.0.1", true},
        {"192.167.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"128.0.0.1", true},
        {"169.254.1.1", false},
        {"169.255.0.1", true},
        {"192.0.2.1", true},
        {"198.51.100.7", true},
        {"203.0.113.5", true},
        {"8.8.8.8", true},
        {"::1", false},
        {"::2", true},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"fc00::1", false},
        {"fdff::1", false},
        {"fe00::1", true},
        {"2001:db8::1", true},
        {"::ffff:10.0.0.1", false},
        {"::ffff:203.0.113.5", true},
    };
    for (const SCase& rCase : astCases)
    {
        EXPECT_EQ(rCase.m_bCanBePublic, RtpAddressCanBePublic(Endpoint(rCase.m_pszAddress))) << rCase.m_pszAddress;
    }
}

TEST(RtpSourceRank, RanksTheAnnouncedAddressThenItsHostThenOtherHostsWhereAllowed)
{
    struct SCase
    {
        const char* m_pszAnnounced;
        const char* m_pszSource;
        bool m_bAnyHost;
        ERtpSourceRank m_eRank;
    } const astCases[] = {
        {"203.0.113.5:4000", "203.0.113.5:4000", false, eRTP_SOURCE_ANNOUNCED},
        {"203.0.113.5:4000", "203.0.113.5:4002", false, eRTP_SOURCE_ANNOUNCED_HOST},
        {"203.0.113.5:4000", "203.0.113.6:4000", false, eRTP_SOURCE_NEVER},
        {"203.0.113.5:4000", "198.51.100.7:4000", true, eRTP_SOURCE_OTHER_HOST},
        {"192.168.1.10:4000", "198.51.100.7:4000", false, eRTP_SOURCE_OTHER_HOST},
        {"100.64.3.4:4000", "198.51.100.7:9", false, eRTP_SOURCE_OTHER_HOST},
        {"127.0.0.1:4000", "127.0.0.2:4000", false, eRTP_SOURCE_OTHER_HOST},
        {"[2001:db8::5]:4000", "[2001:db8::5]:4000", false, eRTP_SOURCE_ANNOUNCED},
        {"[2001:db8::5]:4000", "[2001:db8::6]:4000", false, eRTP_SOURCE_NEVER},
        {"[fd00::5]:4000", "[2001:db8::6]:4000", false, eRTP_SOURCE_OTHER_HOST},
        {"[fe80::5]:4000", "198.51.100.7:4000", false, eRTP_SOURCE_OTHER_HOST},
        // An IPv4 peer heard through an IPv6 socket is the same host.
        {"203.0.113.5:4000", "[::ffff:203.0.113.5]:4000", false, eRTP_SOURCE_ANNOUNCED},
        {"203.0.113.5:4000", "[::ffff:203.0.113.5]:4001", false, eRTP_SOURCE_ANNOUNCED_HOST},
        // The same bytes in the other family are another host.
        {"[::cb00:7105]:4000", "203.0.113.5:4000", false, eRTP_SOURCE_NEVER},
    };
    for (const SCase& rCase : astCases)
    {
        EXPECT_EQ(rCase.m_eRank,
                  RankRtpSource(Endpoint(rCase.m_pszAnnounced), Endpoint(rCase.m_pszSource), rCase.m_bAnyHost))
            << rCase.m_pszAnnounced << " " << rCase.m_pszSource;
    }
}

// A script of announcements, proven streams offered to the learner and packets of the taken
// source heard, each at its time; after each step, the source taken ("" for none).
TEST(CRtpSourceLearner, TakesTheBestRankWithinTheWindowThenHoldsUntilSilenceOrTheAnnouncedAddress)
{
    enum EAction
    {
        eANNOUNCE,  // the peer's address is (re)negotiated
        eOFFER,     // a stream from the source proved itself: taken when the learner allows it
        eHEAR       // the taken source is heard
    };
    struct SStep
    {
        uint64_t m_uAtMs;
        EAction m_eAction;
        const char* m_pszEndpoint;
        const char* m_pszTaken;
    };
    struct SScript
    {
        const char* m_pszName;
        std::vector<SStep> m_vecSteps;
    } const astScripts[] = {
        {"a public announced address: other hosts are never taken, its host's other port after silence",
         {{0, eANNOUNCE, "203.0.113.5:4000", ""},
          {0, eOFFER, "198.51.100.7:5000", ""},
          {10, eOFFER, "203.0.113.5:4000", "203.0.113.5:4000"},
          {20, eOFFER, "198.51.100.7:5000", "203.0.113.5:4000"},
          {30, eOFFER, "203.0.113.5:4002", "203.0.113.5:4000"},
          {1990, eHEAR, nullptr, "203.0.113.5:4000"},
          {3980, eOFFER, "203.0.113.5:4002", "203.0.113.5:4000"},
          {9000, eOFFER, "198.51.100.7:5000", "203.0.113.5:4000"},
          {9000, eOFFER, "203.0.113.5:4002", "203.0.113.5:4002"}}},
        {"the announced host's other port first, the announced port takes over and holds",
         {{0, eANNOUNCE, "203.0.113.5:4000", ""},
          {0, eOFFER, "203.0.113.5:4002", "203.0.113.5:4002"},
          {100, eOFFER, "203.0.113.5:4000", "203.0.113.5:4000"},
          {200, eOFFER, "203.0.113.5:4002", "203.0.113.5:4000"}}},
        {"a private announced address: a stranger first holds against an equal rank until silent",
         {{0, eANNOUNCE, "192.168.1.10:4000", ""},
          {0, eOFFER, "198.51.100.7:5000", "198.51.100.7:5000"},
          {80, eOFFER, "203.0.113.9:6000", "198.51.100.7:5000"},
          {1990, eHEAR, nullptr, "198.51.100.7:5000"},
          {3000, eOFFER, "203.0.113.9:6000", "198.51.100.7:5000"},
          {3989, eOFFER, "203.0.113.9:6000", "198.51.100.7:5000"},
          {3990, eOFFER, "203.0.113.9:6000", "203.0.113.9:6000"},
          {3995, eOFFER, "198.51.100.7:5000", "203.0.113.9:6000"}}},
        {"within the window a better rank takes over, a worse one does not",
         {{0, eANNOUNCE, "192.168.1.10:4000", ""},
          {0, eOFFER, "198.51.100.7:5000", "198.51.100.7:5000"},
          {1999, eOFFER, "192.168.1.10:4002", "192.168.1.10:4002"},
          {2000, eOFFER, "198.51.100.7:5000", "192.168.1.10:4002"}}},
        {"after the window a better rank waits for silence, the announced address does not",
         {{0, eANNOUNCE, "192.168.1.10:4000", ""},
          {0, eOFFER, "198.51.100.7:5000", "198.51.100.7:5000"},
          {1900, eHEAR, nullptr, "198.51.100.7:5000"},
          {2000, eOFFER, "192.168.1.10:4002", "198.51.100.7:5000"},
          {2010, eOFFER, "192.168.1.10:4000", "192.168.1.10:4000"},
          {2020, eOFFER, "198.51.100.7:5000", "192.168.1.10:4000"}}},
        {"the same address again keeps what was learnt, a new one learns again in a new window",
         {{0, eANNOUNCE, "192.168.1.10:4000", ""},
          {0, eOFFER, "198.51.100.7:5000", "198.51.100.7:5000"},
          {2500, eHEAR, nullptr, "198.51.100.7:5000"},
          {2600, eANNOUNCE, "192.168.1.10:4000", "198.51.100.7:5000"},
          {2700, eANNOUNCE, "192.168.1.20:4000", ""},
          {2800, eOFFER, "203.0.113.9:6000", "203.0.113.9:6000"},
          {4000, eHEAR, nullptr, "203.0.113.9:6000"},
          {4700, eOFFER, "192.168.1.20:4002", "192.168.1.20:4002"},
          {4710, eANNOUNCE, "203.0.113.5:4000", ""},
          {4720, eOFFER, "192.168.1.20:4002", ""}}},
    };
    for (const SScript& rScript : astScripts)
    {
        SCOPED_TRACE(rScript.m_pszName);
        CRtpSourceLearner learner;
        for (const SStep& rStep : rScript.m_vecSteps)
        {
            switch (rStep.m_eAction)
            {
            case eANNOUNCE: learner.Announce(Endpoint(rStep.m_pszEndpoint)); break;
            case eOFFER:
            {
                const SRtpSourceEndpoint source = Endpoint(rStep.m_pszEndpoint);
                const ERtpSourceRank eRank = learner.Rank(source, false);
                if (learner.MayTake(source, eRank, rStep.m_uAtMs))
                {
                    learner.Take(source, eRank, rStep.m_uAtMs);
                }
                break;
            }
            case eHEAR: learner.Heard(rStep.m_uAtMs); break;
            }
            const std::string strWhere = std::to_string(rStep.m_uAtMs) + " ms, " +
                                         (rStep.m_pszEndpoint != nullptr ? rStep.m_pszEndpoint : "heard");
            if (*rStep.m_pszTaken == '\0')
            {
                EXPECT_FALSE(learner.HasTaken()) << strWhere;
            }
            else
            {
                EXPECT_TRUE(learner.IsTaken(Endpoint(rStep.m_pszTaken))) << strWhere;
            }
        }
    }
}
}  // namespace
