// Where a media peer may be heard from, by rank against the address it announced: the announced
// address and port, then the announced host at another port (a NAT that moves ports) and, where
// the announced address cannot be the peer's public one (an address of a private, shared,
// loopback, link-local or unique-local range, the sign of a peer behind NAT), the host its
// signalling comes from (its public one), then any other host, but only behind such an address.
// Behind such an address with the signalling from another host, the announced address and port
// rank no better than the signalling host: a host of our own network may hold the same address.
// A source on another host than a public announced address is never heard and never sent to.
#pragma once

#include <stdint.h>

// An IP address (network byte order, IPv4 in the first four bytes) and a port (host order). An
// IPv4 address mapped into IPv6 is kept as IPv4, so both socket families compare alike.
struct SRtpSourceEndpoint
{
    bool m_bIpv6 = false;
    uint8_t m_auAddress[16] = {};
    uint16_t m_uPort = 0;

    static SRtpSourceEndpoint FromIpv4(const uint8_t* puAddress, uint16_t uPort);
    static SRtpSourceEndpoint FromIpv6(const uint8_t* puAddress, uint16_t uPort);

    bool IsSameHost(const SRtpSourceEndpoint& rOther) const;
    bool operator==(const SRtpSourceEndpoint& rOther) const { return m_uPort == rOther.m_uPort && IsSameHost(rOther); }
    bool operator!=(const SRtpSourceEndpoint& rOther) const { return !(*this == rOther); }
};

// Lower is better.
enum ERtpSourceRank : uint8_t
{
    eRTP_SOURCE_ANNOUNCED = 1,       // the announced address and port (see above)
    eRTP_SOURCE_ANNOUNCED_HOST = 2,  // the announced address at another port, or the signalling host
    eRTP_SOURCE_OTHER_HOST = 3,      // another host, where the announcement allows it
    eRTP_SOURCE_NEVER = 4            // never heard
};

// False for the addresses a host behind NAT announces: 10/8, 172.16/12, 192.168/16, 100.64/10,
// 127/8, 169.254/16, ::1, fe80::/10 and fc00::/7.
bool RtpAddressCanBePublic(const SRtpSourceEndpoint& rAddress);

// The rank of a source against the announced address and the signalling host (null: unknown);
// bAnyHost (a stream that authenticates itself, so a stranger cannot forge it) lets any other
// host rank as another host.
ERtpSourceRank RankRtpSource(const SRtpSourceEndpoint& rAnnounced, const SRtpSourceEndpoint* pSignalling,
                             const SRtpSourceEndpoint& rSource, bool bAnyHost);
