/*
 * Ranks the source of a media packet by how well it fits the address the peer announced. FromIpv4
 * and FromIpv6 bring addresses into one form, IsSameHost compares them without their ports, and
 * RtpAddressCanBePublic tells whether the announced address hints at NAT. RankRtpSource combines
 * these, testing the announced host first, then the signalling host, then the rule for other
 * hosts. Nothing is stored between calls.
 */
#include "base/rtpsource/RtpSourceRank.h"

#include <string.h>

namespace
{
const uint8_t g_auV4_MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Whether the address is in the range of the given first two bytes and prefix (16 bits at most).
bool InIpv4Range(const uint8_t* puAddress, uint8_t uFirst, uint8_t uSecond, unsigned uPrefixBits)
{
    const uint32_t uAddress = static_cast<uint32_t>(puAddress[0]) << 24 | static_cast<uint32_t>(puAddress[1]) << 16;
    const uint32_t uRange = static_cast<uint32_t>(uFirst) << 24 | static_cast<uint32_t>(uSecond) << 16;
    // For 172.16/12 the shift by 20 gives the mask 0xFFF00000, so 172.31.x.x matches and
    // 172.32.x.x does not. uPrefixBits must not be 0, since a shift by 32 is undefined.
    const uint32_t uMask = ~0u << (32 - uPrefixBits);
    return (uAddress & uMask) == (uRange & uMask);
}
}  // namespace

SRtpSourceEndpoint SRtpSourceEndpoint::FromIpv4(const uint8_t* puAddress, uint16_t uPort)
{
    SRtpSourceEndpoint st;
    memcpy(st.m_auAddress, puAddress, 4);
    st.m_uPort = uPort;
    return st;
}

SRtpSourceEndpoint SRtpSourceEndpoint::FromIpv6(const uint8_t* puAddress, uint16_t uPort)
{
    if (memcmp(puAddress, g_auV4_MAPPED_PREFIX, sizeof(g_auV4_MAPPED_PREFIX)) == 0)
    {
        return FromIpv4(puAddress + sizeof(g_auV4_MAPPED_PREFIX), uPort);
    }
    SRtpSourceEndpoint st;
    st.m_bIpv6 = true;
    memcpy(st.m_auAddress, puAddress, 16);
    st.m_uPort = uPort;
    return st;
}

bool SRtpSourceEndpoint::IsSameHost(const SRtpSourceEndpoint& rOther) const
{
    // The family is compared first, as it also picks how many bytes count: 4 or 16.
    return m_bIpv6 == rOther.m_bIpv6 && memcmp(m_auAddress, rOther.m_auAddress, m_bIpv6 ? 16 : 4) == 0;
}

bool RtpAddressCanBePublic(const SRtpSourceEndpoint& rAddress)
{
    const uint8_t* pu = rAddress.m_auAddress;
    if (!rAddress.m_bIpv6)
    {
        return !(InIpv4Range(pu, 10, 0, 8) || InIpv4Range(pu, 172, 16, 12) || InIpv4Range(pu, 192, 168, 16) ||
                 InIpv4Range(pu, 100, 64, 10) || InIpv4Range(pu, 127, 0, 8) || InIpv4Range(pu, 169, 254, 16));
    }
    static const uint8_t s_auLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The mask 0xC0 keeps the top two bits of the second byte, so fe80 to febf match and fec0 does
    // not.
    const bool bLinkLocal = pu[0] == 0xFE && (pu[1] & 0xC0) == 0x80;
    const bool bUniqueLocal = (pu[0] & 0xFE) == 0xFC;
    return !(bLinkLocal || bUniqueLocal || memcmp(pu, s_auLoopback, sizeof(s_auLoopback)) == 0);
}

ERtpSourceRank RankRtpSource(const SRtpSourceEndpoint& rAnnounced, const SRtpSourceEndpoint* pSignalling,
                             const SRtpSourceEndpoint& rSource, bool bAnyHost)
{
    const bool bBehindNat = !RtpAddressCanBePublic(rAnnounced);
    if (rSource.IsSameHost(rAnnounced))
    {
        // Signalling from elsewhere puts the peer behind NAT: a host of our own network holding
        // its private address is not the peer, so the address earns no more than the peer's host.
        const bool bPeerElsewhere = bBehindNat && pSignalling != nullptr && !pSignalling->IsSameHost(rAnnounced);
        return rSource.m_uPort == rAnnounced.m_uPort && !bPeerElsewhere ? eRTP_SOURCE_ANNOUNCED
                                                                        : eRTP_SOURCE_ANNOUNCED_HOST;
    }
    // Reached only when the source is not the announced host; a null pSignalling leaves the
    // decision to the last line.
    if (bBehindNat && pSignalling != nullptr && rSource.IsSameHost(*pSignalling))
    {
        return eRTP_SOURCE_ANNOUNCED_HOST;
    }
    return bAnyHost || bBehindNat ? eRTP_SOURCE_OTHER_HOST : eRTP_SOURCE_NEVER;
}
