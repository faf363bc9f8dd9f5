// The ranking of a stream's sources against the announced address and the learning of the one
// heard: address classes, ranks, and the rules of who takes the stream over played as scripts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

#include "base/rtpsource/CRtpSourceLearner.h"

namespace
{
// "a.b.c.d:port", "[v6]:port" or an address alone (port 0).
SRtpSourceEndpoint Endpoint(const std::string& rstrText)
{
    std::string strAddress = rstrText;
    uint16_t uPort = 0;
    const size_t uColon = rstrText.rfind(':');
    const bool bBracketed = rstrText[0] == '[';
    // A single colon can only be the one before a port, so a bare IPv6 address, which has at least
    // two, stays whole: in "::1" the first colon is at 0 and the last at 1. An IPv6 address with a
    // port therefore needs its brackets, and text that opens with a bracket must carry a port,
    // since the last colon is taken as the start of it.
    if (bBracketed || (uColon != std::string::npos && rstrText.find(':') == uColon))
    {
        // The length leaves out both brackets: in "[fd00::5]:4000" the closing one is at 8, so
        // seven characters from 1 on give "fd00::5".
        strAddress = bBracketed ? rstrText.substr(1, rstrText.find(']') - 1) : rstrText.substr(0, uColon);
        // std::stoul throws on text that is not a number, which ends the test at a mistyped row. A
        // number above 65535 is not noticed: the cast keeps its low 16 bits.
        uPort = static_cast<uint16_t>(std::stoul(rstrText.substr(uColon + 1)));
    }
    // Sixteen bytes hold either family; an IPv4 address fills only the first four, in network
    // order.
    uint8_t auAddress[16] = {};
    if (inet_pton(AF_INET, strAddress.c_str(), auAddress) == 1)
    {
        return SRtpSourceEndpoint::FromIpv4(auAddress, uPort);
    }
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning an
    // endpoint cannot do. A mistyped address thus fails the test, named by its text, and the
    // function still returns an endpoint.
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
        // The address is printed with a failure, as the line number is the same for every row;
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(rCase.m_bCanBePublic, RtpAddressCanBePublic(Endpoint(rCase.m_pszAddress))) << rCase.m_pszAddress;
    }
}

TEST(RtpSourceRank, RanksTheAnnouncedAddressThenItsHostThenOtherHostsWhereAllowed)
{
    struct SCase
    {
        const char* m_pszAnnounced;
        const char* m_pszSource;
        // Matters only where the announced address is a public one: it lifts a foreign host from
        // never to other host. It does not lift it further, not even when that host is the
        // signalling one, as the last row shows.
        bool m_bAnyHost;
        ERtpSourceRank m_eRank;
        // Rows that leave it out test the ranking with no signalling host known, which is a null
        // pointer in the call and not an address of zeros.
        const char* m_pszSignalling = nullptr;  // the host the signalling comes from, when known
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
        // Behind a private address the signalling host is the peer's public one, at any port.
        {"192.168.1.10:4000", "203.0.113.9:6000", false, eRTP_SOURCE_ANNOUNCED_HOST, "203.0.113.9"},
        {"10.1.2.3:4000", "[::ffff:203.0.113.9]:7", false, eRTP_SOURCE_ANNOUNCED_HOST, "203.0.113.9"},
        {"192.168.1.10:4000", "198.51.100.7:6000", false, eRTP_SOURCE_OTHER_HOST, "203.0.113.9"},
        // There the private announced address and port rank with the signalling host: a host of
        // our own network may hold the same address. Signalled from that very host, they rank first.
        {"192.168.1.10:4002", "192.168.1.10:4002", false, eRTP_SOURCE_ANNOUNCED_HOST, "203.0.113.9"},
        {"192.168.1.10:4002", "192.168.1.10:4004", false, eRTP_SOURCE_ANNOUNCED_HOST, "203.0.113.9"},
        {"[fd00::5]:4000", "[fd00::5]:4000", false, eRTP_SOURCE_ANNOUNCED_HOST, "2001:db8::9"},
        {"192.168.1.10:4002", "192.168.1.10:4002", false, eRTP_SOURCE_ANNOUNCED, "192.168.1.10"},
        {"203.0.113.5:4000", "203.0.113.5:4000", false, eRTP_SOURCE_ANNOUNCED, "203.0.113.9"},
        // A public announced address is the peer's own: its signalling host ranks for nothing.
        {"203.0.113.5:4000", "203.0.113.9:6000", false, eRTP_SOURCE_NEVER, "203.0.113.9"},
        {"203.0.113.5:4000", "203.0.113.9:6000", true, eRTP_SOURCE_OTHER_HOST, "203.0.113.9"},
    };
    for (const SCase& rCase : astCases)
    {
        const SRtpSourceEndpoint signalling =
            Endpoint(rCase.m_pszSignalling != nullptr ? rCase.m_pszSignalling : "0.0.0.0");
        EXPECT_EQ(rCase.m_eRank, RankRtpSource(Endpoint(rCase.m_pszAnnounced),
                                               rCase.m_pszSignalling != nullptr ? &signalling : nullptr,
                                               Endpoint(rCase.m_pszSource), rCase.m_bAnyHost))
            << rCase.m_pszAnnounced << " " << rCase.m_pszSource;
    }
}

// A script of announcements, signalling hosts, streams and datagrams offered to the learner
// (their source, SSRC, sequence number and whether they authenticate) at times of the caller's
// clock; after each step, the source taken ("" for none). Each SSRC's sequence numbers go on from
// where it stopped, wherever it sends from, unless a step sets them. The ranks and the hand-over
// rules are the data: the first proven is taken at once; a contested stream goes to a better rank
// at once, to an equal rank after its second of silence or of sending less than a voice stream,
// and comes back on its own stream after a pause; a stream that ran alone two seconds is the
// peer's, followed only by its SSRC and sequence, SRTP, a re-offer or a vouched-for better rank.
TEST(CRtpSourceLearner, TakesTheFirstProvenThenFollowsTheTakenStreamAndHandsItOverOnlyAsItsRulesAllow)
{
    // The actions differ in how they treat the clock. An offer, a start, a stop and an until first
    // deliver what the running streams send before the step's time; an announcement, a signalling
    // host and a hear act at once and leave the streams where they were.
    enum EAction
    {
        eANNOUNCE,  // the peer's address is (re)negotiated
        eSIGNAL,    // the peer's signalling is seen to come from this host
        eOFFER,     // a datagram of the source: taken when the learner allows it (its own: heard)
        eHEAR,      // the taken source sends on
        eSTART,     // the source streams, a datagram each m_uEveryMs from m_uAtMs on...
        eSTOP,      // ...until here
        eUNTIL      // the streams run until m_uAtMs
    };
    // Each SSRC has its own run of sequence numbers, so the choice of constant decides whether a
    // datagram can pass as the continuation of a stream. The restarted value is for a peer that
    // begins a new stream: nothing in its datagrams ties it to the old one, and it has to win by
    // rank, silence, authentication or a re-offer.
    const uint32_t uPEER = 0x11223344;
    const uint32_t uPEER_RESTARTED = 0x55667788;
    const uint32_t uSTRANGER = 0x7A5E0001;
    // The fields are filled by position, so a step that needs a late one has to write those before
    // it, even where its action ignores them: an offer with its own sequence number carries a 20
    // for the interval that only a start reads.
    struct SStep
    {
        EAction m_eAction;
        // What it names depends on the action: the announced address, the signalling host, or the
        // source that sends. For a hear it only labels the step, since the learner is told the
        // time alone; for an until it is empty and must not be parsed.
        const char* m_pszEndpoint;
        // Checked after every step, including those that should change nothing, so a hand-over
        // that comes too early fails at the step where it happens and not at the end of the
        // script.
        const char* m_pszTaken;
        uint32_t m_uSsrc = 0;
        // Read by offers only; a stream's datagrams go out unauthenticated.
        bool m_bAuthenticated = false;
        // A step that leaves the time out happens at 0, not at the time of the step before it.
        // Signalling steps do not pass their time on at all.
        uint64_t m_uAtMs = 0;
        // The interval picks the rule under test. A stranger at 700 ms is never silent for a whole
        // second, so it can lose the stream only for sending less than a voice stream; at 1 ms it
        // floods a peer sending every 20 ms, which must keep the stream all the same.
        uint64_t m_uEveryMs = 20;
        // An int, so that -1 lies outside the 16-bit range and 0 remains a number a script can ask
        // for.
        int m_nSeq = -1;  // of an offered datagram, instead of the SSRC's next (-1)
    };
    // Scripts open with an announcement, since the ranks are measured against it. The name states
    // the rule the steps play out and is what a failure prints.
    struct SScript
    {
        const char* m_pszName;
        std::vector<SStep> m_vecSteps;
    } const astScripts[] = {
        {"a public announced address: other hosts are never taken; its host's other port only with the stream",
         {{eANNOUNCE, "203.0.113.5:4000", ""},
          {eOFFER, "198.51.100.7:5000", "", uSTRANGER},
          {eOFFER, "203.0.113.5:4000", "203.0.113.5:4000", uPEER},
          {eOFFER, "198.51.100.7:5000", "203.0.113.5:4000", uSTRANGER},
          {eOFFER, "198.51.100.7:5000", "203.0.113.5:4000", uPEER},
          {eOFFER, "203.0.113.5:4002", "203.0.113.5:4000", uSTRANGER},
          {eOFFER, "203.0.113.5:4002", "203.0.113.5:4002", uPEER},
          {eOFFER, "203.0.113.5:4000", "203.0.113.5:4000", uSTRANGER}}},
        {"the announced host's other port first, the announced port takes over and holds through a pause",
         {{eANNOUNCE, "203.0.113.5:4000", ""},
          {eOFFER, "203.0.113.5:4002", "203.0.113.5:4002", uPEER},
          {eOFFER, "203.0.113.5:4000", "203.0.113.5:4000", uPEER},
          {eOFFER, "203.0.113.5:4002", "203.0.113.5:4000", uSTRANGER, false, 60000}}},
        {"behind NAT, no signalling host: a stranger first holds while it sends, the peer takes over a second "
         "after its last",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER},
          {eOFFER, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 100},
          {eHEAR, "198.51.100.7:5000", "198.51.100.7:5000", 0, false, 4980},
          {eOFFER, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 5500},
          {eOFFER, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 5979},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 5980},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 6000}}},
        {"behind NAT, no signalling host: an equal rank takes a pause of a second, and gives it back after its own",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 900},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 1899},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, false, 1900},
          {eOFFER, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 2000},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 2900}}},
        {"behind NAT, the signalling host known: a stranger first is heard until the peer, never after, pause or not",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, false, 0},
          {eHEAR, "198.51.100.7:5000", "198.51.100.7:5000", 0, false, 140},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 160},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 3000},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 60000}}},
        {"behind NAT, the signalling host known: the peer's host at another port takes over only after a second "
         "of the taken port's silence",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 0},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 2900},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6000", uSTRANGER, false, 3000},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6000", uSTRANGER, false, 3899},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6002", uSTRANGER, false, 3900}}},
        {"behind NAT, the signalling host known but silent: another host is heard at once, until the peer's host",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "198.51.100.20:5000", "198.51.100.20:5000", uPEER, false, 100},
          {eOFFER, "198.51.100.7:5000", "198.51.100.20:5000", uSTRANGER, false, 500},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER_RESTARTED, false, 9000}}},
        {"behind NAT, the signalling host known: the private announced address and port take a live stream of "
         "the peer's host only by the hand-over rule",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 0},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 5000},
          {eOFFER, "192.168.1.10:4000", "203.0.113.9:6000", uSTRANGER, false, 5010},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 5020},
          {eOFFER, "192.168.1.10:4000", "203.0.113.9:6000", uSTRANGER, false, 6000},
          {eOFFER, "192.168.1.10:4000", "192.168.1.10:4000", uSTRANGER, false, 6020}}},
        {"on the same private network, signalling from its own host: the announced port ranks first and holds",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "192.168.1.10", ""},
          {eOFFER, "192.168.1.10:4002", "192.168.1.10:4002", uSTRANGER},
          {eOFFER, "192.168.1.10:4000", "192.168.1.10:4000", uPEER},
          {eOFFER, "192.168.1.10:4002", "192.168.1.10:4000", uSTRANGER, false, 60000}}},
        {"an equal rank that authenticates takes over at once",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "198.51.100.20:5000", "198.51.100.20:5000", uPEER, false, 0},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, true, 10}}},
        {"the signalling host learnt after a stranger was taken still takes over",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER},
          {eSIGNAL, "203.0.113.9", "198.51.100.7:5000"},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER}}},
        {"the signalling host learnt after its private announced address was taken ranks that no better than it",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eOFFER, "10.1.2.3:4000", "10.1.2.3:4000", uSTRANGER},
          {eSIGNAL, "203.0.113.9", "10.1.2.3:4000"},
          {eOFFER, "203.0.113.9:6000", "10.1.2.3:4000", uPEER, false, 500},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 1000}}},
        {"a peer on the same private network holds through its pauses",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eOFFER, "192.168.1.10:4000", "192.168.1.10:4000", uPEER},
          {eOFFER, "192.168.1.66:5000", "192.168.1.10:4000", uSTRANGER, false, 60000},
          {eOFFER, "198.51.100.7:5000", "192.168.1.10:4000", uSTRANGER, false, 60000}}},
        {"a better rank takes over at any time, a worse one never",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER},
          {eOFFER, "192.168.1.10:4002", "192.168.1.10:4002", uPEER},
          {eOFFER, "198.51.100.7:5000", "192.168.1.10:4002", uSTRANGER, false, 60000},
          {eOFFER, "192.168.1.10:4000", "192.168.1.10:4000", uPEER},
          {eOFFER, "192.168.1.10:4002", "192.168.1.10:4000", uSTRANGER, false, 60000}}},
        {"a NAT moving the peer's mapping: its stream is followed at once, to any port of any host allowed",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER},
          {eOFFER, "203.0.113.9:6100", "203.0.113.9:6100", uPEER},
          {eOFFER, "198.51.100.20:6200", "198.51.100.20:6200", uPEER},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uSTRANGER}}},
        {"a public peer's NAT moves its port: followed by the stream, a new host is not",
         {{eANNOUNCE, "203.0.113.5:4000", ""},
          {eOFFER, "203.0.113.5:4000", "203.0.113.5:4000", uPEER},
          {eOFFER, "203.0.113.5:4010", "203.0.113.5:4010", uPEER},
          {eOFFER, "203.0.113.6:4010", "203.0.113.5:4010", uPEER}}},
        {"a stream that authenticates takes over from any source the announcement allows",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, true},
          {eOFFER, "198.51.100.20:6200", "198.51.100.20:6200", 0x55667788, true},
          {eOFFER, "198.51.100.7:5000", "198.51.100.20:6200", uSTRANGER}}},
        {"the peer back from hold from a new port with a new SSRC and no re-offer: taken at once after its silence",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 0},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 1000},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 3000},
          {eOFFER, "203.0.113.9:7000", "203.0.113.9:7000", uPEER_RESTARTED, false, 6000}}},
        {"a re-offer of the same address reopens learning for the peer's hosts until the taken stream is heard",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 0},
          {eHEAR, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 300},
          {eANNOUNCE, "10.1.2.3:4000", "203.0.113.9:6000"},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 310},
          {eOFFER, "203.0.113.9:7000", "203.0.113.9:7000", uPEER_RESTARTED, false, 320},
          {eANNOUNCE, "10.1.2.3:4000", "203.0.113.9:7000"},
          {eHEAR, "203.0.113.9:7000", "203.0.113.9:7000", 0, false, 330},
          {eOFFER, "203.0.113.9:7100", "203.0.113.9:7000", uSTRANGER, false, 340},
          {eOFFER, "10.1.2.3:4000", "203.0.113.9:7000", uSTRANGER, false, 340}}},
        {"a re-offer moving the media port keeps the taken source against strangers and reopens the peer's hosts",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 0},
          {eANNOUNCE, "10.1.2.3:4100", "203.0.113.9:6000"},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 10},
          {eOFFER, "203.0.113.9:7000", "203.0.113.9:7000", uPEER_RESTARTED, false, 20},
          {eOFFER, "10.1.2.3:4100", "203.0.113.9:7000", uSTRANGER, false, 30}}},
        {"the same address again keeps what was learnt, a new one learns again",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER},
          {eANNOUNCE, "192.168.1.10:4000", "203.0.113.9:6000"},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 5000},
          {eANNOUNCE, "192.168.1.20:4000", ""},
          {eOFFER, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, false, 5000},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 5100},
          {eANNOUNCE, "203.0.113.5:4000", ""},
          {eOFFER, "203.0.113.9:6000", "", uPEER}}},
        {"a proven peer behind NAT, no signalling host, pauses while a stranger of its rank streams: the stranger "
         "takes nothing, and the peer goes on",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eSTOP, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 3000},
          {eSTART, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 4200},
          {eSTART, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 5500},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 9000}}},
        {"a proven peer behind NAT pauses while another subscriber behind its NAT streams: the stranger takes nothing",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eSTOP, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 3000},
          {eSTART, "203.0.113.9:6002", "203.0.113.9:6000", uSTRANGER, false, 4200},
          {eSTART, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 5500},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 9000}}},
        {"a contested peer pauses: the stranger contesting it takes it after a second, and the peer takes it back at "
         "its first datagram, its sequence going on",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eSTART, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 500},
          {eSTOP, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 1000},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 1970},
          {eUNTIL, "", "198.51.100.7:5000", 0, false, 2000},
          {eOFFER, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 2590, 20, 9000},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 2605},
          {eSTART, "203.0.113.9:6000", "203.0.113.9:6000", uPEER, false, 2620},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 8000}}},
        {"a stranger that sent first and then trickles loses the stream to the peer streaming, and never takes it back",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "198.51.100.7:5000", "", uSTRANGER},
          {eSTART, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 300},
          {eSTOP, "198.51.100.7:5000", "198.51.100.7:5000", 0, false, 1000},
          {eSTART, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, false, 1300, 700},
          {eUNTIL, "", "198.51.100.7:5000", 0, false, 1500},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 2500},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 30000}}},
        {"a stranger that sent first and then trickles one a second loses the stream to the peer, and never takes it "
         "back",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "198.51.100.7:5000", "", uSTRANGER},
          {eSTART, "203.0.113.9:6000", "198.51.100.7:5000", uPEER, false, 300},
          {eSTOP, "198.51.100.7:5000", "198.51.100.7:5000", 0, false, 1000},
          {eSTART, "198.51.100.7:5000", "198.51.100.7:5000", uSTRANGER, false, 1000, 1000},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 2500},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 30000}}},
        {"a contest the taken stream keeps up at a voice stream's rate, against a flood, it keeps",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eSTART, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 100, 1},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 5000}}},
        {"a stranger carrying the taken SSRC with unrelated sequence numbers takes nothing, contested or proven; the "
         "SSRC with its sequence going on is followed",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSIGNAL, "203.0.113.9", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6000", uPEER, false, 500, 20, 40000},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6000", uPEER, false, 1000, 20, 0},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 3000},
          {eSTOP, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 3100},
          {eOFFER, "203.0.113.9:6002", "203.0.113.9:6000", uPEER, false, 5000, 20, 50000},
          {eOFFER, "203.0.113.9:6100", "203.0.113.9:6100", uPEER, false, 6000}}},
        {"behind a private announced address and no signalling host, a proven stream keeps the call against the "
         "announced address and port: two datagrams, then a second of them",
         {{eANNOUNCE, "192.168.1.10:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eOFFER, "192.168.1.10:4000", "203.0.113.9:6000", uSTRANGER, false, 4100},
          {eOFFER, "192.168.1.10:4000", "203.0.113.9:6000", uSTRANGER, false, 4120},
          {eSTART, "192.168.1.10:4000", "203.0.113.9:6000", uSTRANGER, false, 6000},
          {eSTOP, "192.168.1.10:4000", "203.0.113.9:6000", 0, false, 7000},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 9000}}},
        {"a proven stream gives way at once to a better rank the signalling host or a public address stands for",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "198.51.100.20:6200", "", uPEER},
          {eUNTIL, "", "198.51.100.20:6200", 0, false, 3000},
          {eSIGNAL, "203.0.113.9", "198.51.100.20:6200"},
          {eOFFER, "203.0.113.9:6000", "203.0.113.9:6000", uPEER_RESTARTED, false, 3010},
          {eANNOUNCE, "203.0.113.5:4000", "", 0, false, 4000},
          {eSTART, "203.0.113.5:4002", "", uSTRANGER, false, 4000},
          {eUNTIL, "", "203.0.113.5:4002", 0, false, 7000},
          {eOFFER, "203.0.113.5:4000", "203.0.113.5:4000", uPEER, false, 7010}}},
        {"a proven stream gives way at once to a stream that authenticates",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 3000},
          {eOFFER, "198.51.100.7:5000", "203.0.113.9:6000", uSTRANGER, false, 3010},
          {eOFFER, "198.51.100.20:6200", "198.51.100.20:6200", uPEER_RESTARTED, true, 3020}}},
        {"a proven peer restarting its stream elsewhere with a new SSRC is heard after the next re-offer",
         {{eANNOUNCE, "10.1.2.3:4000", ""},
          {eSTART, "203.0.113.9:6000", "", uPEER},
          {eSTOP, "203.0.113.9:6000", "203.0.113.9:6000", 0, false, 3000},
          {eSTART, "203.0.113.9:7000", "203.0.113.9:6000", uPEER_RESTARTED, false, 6000},
          {eUNTIL, "", "203.0.113.9:6000", 0, false, 9000},
          {eANNOUNCE, "10.1.2.3:4000", "203.0.113.9:6000", 0, false, 9000},
          {eUNTIL, "", "203.0.113.9:7000", 0, false, 9100}}},
    };
    for (const SScript& rScript : astScripts)
    {
        SCOPED_TRACE(rScript.m_pszName);
        // A new learner, new counters and no streams for each script, so nothing learnt in one can
        // decide another and their order does not matter.
        CRtpSourceLearner learner;
        // Keyed by SSRC and not by source, so a stream that moves to another port goes on with the
        // next number, which is how the learner can recognise it. An SSRC not seen before starts
        // at 0, and the 16-bit value wraps from 65535 to 0 as in RTP. A refused datagram uses up a
        // number too: in the first script the peer's SSRC sends 0, is refused from a foreign host
        // with 1, and is followed to port 4002 with 2.
        std::map<uint32_t, uint16_t> mapNextSeq;
        struct SStream
        {
            SRtpSourceEndpoint m_source;
            uint32_t m_uSsrc;
            uint64_t m_uEveryMs;
            // When the next datagram is due. It starts at the step's time, so the first one goes
            // out at the start itself and not an interval later.
            uint64_t m_uNextMs;
        };
        std::vector<SStream> vecStreams;
        // A datagram of the source: heard when it is the taken one, else offered.
        const auto Deliver = [&](const SRtpSourceEndpoint& rSource, uint32_t uSsrc, bool bAuthenticated, uint64_t uAtMs,
                                 int nSeq) {
            // A number set by the step leaves the counter alone. In the contested script the peer
            // has sent 0 to 49 by its stop at 1000 ms; the offer with 9000 is refused as
            // unrelated, and the next offer carries 50 and takes the stream back.
            const uint16_t uSeq = nSeq >= 0 ? static_cast<uint16_t>(nSeq) : mapNextSeq[uSsrc]++;
            // Asked anew for each datagram, because the one before may have moved the stream. A
            // source that has just lost it is no longer heard but has to compete like the others.
            if (learner.IsTaken(rSource))
            {
                // The taken source's datagrams carry SSRC and sequence number to the learner,
                // which lets it later tell the same stream at another source from a stranger. They
                // also carry the time, from which silence and rate are measured.
                learner.TakenSends(uSsrc, uSeq, uAtMs);
                return;
            }
            // Ranked at each datagram and not once per stream, since an announcement or a
            // signalling host learnt in between changes the rank of the same source. The same rank
            // goes to the question and to the taking, so that both speak of one state.
            const ERtpSourceRank eRank = learner.Rank(rSource, bAuthenticated);
            // The silence rule is exact to the millisecond. With the taken source last heard at
            // 4980, an equal rank is refused at 5979, after 999 ms, and accepted at 5980. In
            // streams, a peer stopped at 1000 sent last at 980; the stranger's datagram of 1960 is
            // refused and that of 1980 takes over, which is why the script expects the peer until
            // 1970 and the stranger at 2000.
            if (learner.MayTake(rSource, eRank, uSsrc, uSeq, bAuthenticated, uAtMs))
            {
                learner.Take(rSource, eRank, uSsrc, uSeq, uAtMs);
            }
        };
        // Every datagram the streams send before uUntilMs, in the order they are sent.
        const auto RunUntil = [&](uint64_t uUntilMs) {
            // One datagram per turn, the earliest of all streams, so that they interleave as on a
            // network. Running each stream to the end in turn would show the learner long silences
            // that the script does not contain.
            for (;;)
            {
                SStream* pNext = nullptr;
                for (SStream& rStream : vecStreams)
                {
                    // Both comparisons are strict. A datagram due exactly at uUntilMs stays for
                    // the next step, and of two due at the same time the stream earlier in the
                    // list goes first. A stream stopped and started again moves to the end of the
                    // list: in the script with one datagram a second, the peer's datagram of 2000
                    // ms therefore comes before the stranger's of the same time.
                    pNext = rStream.m_uNextMs < uUntilMs && (pNext == nullptr || rStream.m_uNextMs < pNext->m_uNextMs)
                                ? &rStream
                                : pNext;
                }
                // Also the way out when no stream runs, so scripts made of single offers pass
                // through here without effect.
                if (pNext == nullptr)
                {
                    return;
                }
                Deliver(pNext->m_source, pNext->m_uSsrc, false, pNext->m_uNextMs, -1);
                // The interval must be above 0: with 0 the stream would stay due for ever and the
                // loop would not end. The pointer into the vector is good here because nothing
                // adds or removes streams while they run.
                pNext->m_uNextMs += pNext->m_uEveryMs;
            }
        };
        unsigned uStep = 0;
        for (const SStep& rStep : rScript.m_vecSteps)
        {
            ++uStep;
            switch (rStep.m_eAction)
            {
            case eANNOUNCE: learner.Announce(Endpoint(rStep.m_pszEndpoint), rStep.m_uAtMs); break;
            // Given without a port, as only the host counts. Learning it moves nothing by itself:
            // a stranger already taken is still expected after this step, and loses the stream at
            // the next datagram from the signalling host.
            case eSIGNAL: learner.SetSignallingHost(Endpoint(rStep.m_pszEndpoint)); break;
            // Tells the learner only that the taken source was heard, with no SSRC or sequence
            // number, and the SSRC's counter does not move. It pushes back the start of the
            // silence that an equal rank has to wait out.
            case eHEAR: learner.Heard(rStep.m_uAtMs); break;
            case eOFFER:
                // The streams come first so that the learner sees times in order. A stream's
                // datagram due at the very time of the offer follows it: the offer at 500 ms goes
                // in before the peer's own datagram of 500.
                RunUntil(rStep.m_uAtMs);
                Deliver(Endpoint(rStep.m_pszEndpoint), rStep.m_uSsrc, rStep.m_bAuthenticated, rStep.m_uAtMs,
                        rStep.m_nSeq);
                break;
            case eSTART:
                RunUntil(rStep.m_uAtMs);
                // Only entered in the list here; its first datagram goes out with a later step.
                // The check after a start therefore shows the state before the stream is heard,
                // which is why a start at 0 expects no source taken.
                vecStreams.push_back({Endpoint(rStep.m_pszEndpoint), rStep.m_uSsrc, rStep.m_uEveryMs, rStep.m_uAtMs});
                break;
            case eSTOP:
                // Sends what was due before the stop and drops what is due at it: a stream from 0
                // every 20 ms stopped at 3000 has sent last at 2980, and silence counts from
                // there.
                RunUntil(rStep.m_uAtMs);
                for (size_t u = 0; u < vecStreams.size(); ++u)
                {
                    // Streams are found by source, so a script should run one stream per source at
                    // a time: only the first match is removed, and a stop that names no running
                    // stream does nothing.
                    if (vecStreams[u].m_source == Endpoint(rStep.m_pszEndpoint))
                    {
                        vecStreams.erase(vecStreams.begin() + static_cast<long>(u));
                        // Erasing shifts the later streams down by one, so the search must not go
                        // on with the same index.
                        break;
                    }
                }
                break;
            case eUNTIL: RunUntil(rStep.m_uAtMs); break;
            }
            // The step's number, counted from 1, tells apart steps that share an endpoint, and is
            // the only mark of an until step, whose endpoint is empty.
            const std::string strWhere = "step " + std::to_string(uStep) + ", " + rStep.m_pszEndpoint;
            // An empty expectation is a check of its own: it means that no source at all is taken,
            // and the empty text could not be parsed as an address.
            if (*rStep.m_pszTaken == '\0')
            {
                EXPECT_FALSE(learner.HasTaken()) << strWhere;
            }
            else
            {
                // Compares address and port, so a stream taken from the right host at the wrong
                // port fails. The script goes on after a failure; as later steps build on the
                // state of earlier ones, the first failure printed for a script is the one to look
                // at.
                EXPECT_TRUE(learner.IsTaken(Endpoint(rStep.m_pszTaken))) << strWhere;
            }
        }
    }
}
}  // namespace
