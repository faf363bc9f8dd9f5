// The incoming half of the socket transport: starting and stopping, the source filter, the last
// source, and relay mode (sharing the local port through the relay map).
#include <arpa/inet.h>
#include <string.h>

#include "base/clock/PlatformClock.h"
#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"
#include "voice_engine/core/network/DAVURelaySocketTransportMap.h"
#include "voice_engine/platform/DAVUTrace.h"

// Datagrams enter through the two static callbacks and meet in IncomingFunction, which checks the
// source, records it and then hands the packet to the data callback or, where there is none, to
// the relay map, whose transports get it in DeliverRelayed. With no address filter set, the source
// check also steers sending: a newly accepted source rewrites the destinations. Filter, learner,
// candidates and destinations are shared under the socket lock, the data callback has its own
// lock, and neither is held when the relay map is called. A relay transport joins its port through
// EnterRelay, and StartReceiving then only opens the gate that DeliverRelayed checks.
#define TRACE_TRANSPORT(level, ...) DAVUTrace::Add(level, DAVU::kTraceTransport, _id, __VA_ARGS__)

// The owner pointer is the transport itself. Whether a datagram counts as RTP or RTCP is decided
// by which callback the socket calls, not by its content.
void DAVUModuleSocketTransportImpl::IncomingRTPCallback(void* owner, const char* data, long length,
                                                        const davu_sockaddr_storage* from)
{
    static_cast<DAVUModuleSocketTransportImpl*>(owner)->IncomingFunction(false, data, length, from);
}

void DAVUModuleSocketTransportImpl::IncomingRTCPCallback(void* owner, const char* data, long length,
                                                         const davu_sockaddr_storage* from)
{
    static_cast<DAVUModuleSocketTransportImpl*>(owner)->IncomingFunction(true, data, length, from);
}

namespace
{
// Addresses of different families never match, so an IPv4 address and its IPv6-mapped form count
// as two hosts. Ports are left to SameEndpoint.
bool SameAddress(const davu_sockaddr_storage& rA, const davu_sockaddr_storage& rB)
{
    if (rA.family != rB.family)
    {
        return false;
    }
    return rA.family == AF_INET ? rA.v4.sin_addr.s_addr == rB.v4.sin_addr.s_addr
                                : memcmp(&rA.v6.sin6_addr, &rB.v6.sin6_addr, sizeof(in6_addr)) == 0;
}

// An RTP datagram a peer's stream could send: version 2, a whole header, a payload type outside
// the range RTCP's packet types take.
bool LooksLikeRtp(const char* data, long length)
{
    // The length is tested before any header byte is read, and 12 bytes is the fixed RTP header.
    // SsrcOf and SeqOf rely on this check, as they read up to byte 11 without one of their own. A
    // first byte of 0x80 gives 0x80 >> 6 = 2 and passes.
    if (data == nullptr || length < 12 || (static_cast<uint8_t>(data[0]) >> 6) != 2)
    {
        return false;
    }
    // Masking drops the marker bit. RTCP types 200 to 204 have that bit set, so 200 (0xC8) reads
    // as 72 and 204 as 76, which are the bounds refused below.
    const unsigned uPayloadType = static_cast<uint8_t>(data[1]) & 0x7F;
    return uPayloadType < 72 || uPayloadType > 76;
}
}  // namespace

namespace
{
// Of a datagram LooksLikeRtp passed.
uint32_t SsrcOf(const char* data)
{
    // Network byte order. Each char goes through uint8_t first, since a negative char would
    // otherwise spread its sign bits over the higher bytes.
    return (static_cast<uint32_t>(static_cast<uint8_t>(data[8])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[9])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[10])) << 8) | static_cast<uint8_t>(data[11]);
}

// Bytes 2 and 3, high byte first: 0x12 0x34 gives 0x1234. Needs a datagram LooksLikeRtp passed.
uint16_t SeqOf(const char* data)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(data[2]) << 8) | static_cast<uint8_t>(data[3]));
}

// In host order, as SetPort takes it, so callers can do arithmetic on the result and write it
// back.
uint16_t PortOf(const davu_sockaddr_storage& rAddress)
{
    return ntohs(rAddress.family == AF_INET ? rAddress.v4.sin_port : rAddress.v6.sin6_port);
}

void SetPort(davu_sockaddr_storage& rAddress, uint16_t uPort)
{
    (rAddress.family == AF_INET ? rAddress.v4.sin_port : rAddress.v6.sin6_port) = htons(uPort);
}

bool SameEndpoint(const davu_sockaddr_storage& rA, const davu_sockaddr_storage& rB)
{
    return SameAddress(rA, rB) && PortOf(rA) == PortOf(rB);
}
}  // namespace

// The address bytes stay in network order while the port is converted to host order. Any family
// but IPv6 is read as IPv4, so the family must be known beforehand; SourceAllowed refuses other
// families before a datagram's source gets here.
SRtpSourceEndpoint DAVUModuleSocketTransportImpl::EndpointOf(const davu_sockaddr_storage& rAddress)
{
    return rAddress.family == AF_INET6
               ? SRtpSourceEndpoint::FromIpv6(rAddress.v6.sin6_addr.s6_addr, PortOf(rAddress))
               : SRtpSourceEndpoint::FromIpv4(reinterpret_cast<const uint8_t*>(&rAddress.v4.sin_addr.s_addr),
                                              PortOf(rAddress));
}

// Whether an RTP datagram from a source not yet taken completes its probation: kPROBATION packets
// in sequence of one SSRC from one address and port. Each source runs in a slot of its own, so
// sources sending at the same time do not break each other's runs; a new source takes the slot
// used longest ago.
bool DAVUModuleSocketTransportImpl::CompletesProbation(const davu_sockaddr_storage& from, const char* data)
{
    const uint32_t uSsrc = SsrcOf(data);
    const uint16_t uSeq = SeqOf(data);
    // Starting from slot 0, the search keeps the slot with the smallest uLastUse unless the source
    // already has one. Unused slots hold 0 and therefore go first: with slot 0 in use and the
    // others empty, slot 1 is chosen.
    SCandidate* pCandidate = &_candidates[0];
    for (SCandidate& rSlot : _candidates)
    {
        // A run of 0 marks a slot never filled, whose zeroed address must not be compared.
        if (rSlot.uRun > 0 && SameEndpoint(rSlot.from, from))
        {
            pCandidate = &rSlot;
            break;
        }
        if (rSlot.uLastUse < pCandidate->uLastUse)
        {
            pCandidate = &rSlot;
        }
    }
    SCandidate& rCandidate = *pCandidate;
    // Sequence 100, 101, 102, 103 brings the run to 4 and passes on 103. A gap, a repeat, a
    // reordered packet or a new SSRC starts again at 1 in the same slot: after 100, 101, 103 the
    // source still needs 104, 105 and 106.
    if (rCandidate.uRun > 0 && SameEndpoint(rCandidate.from, from) && rCandidate.uSsrc == uSsrc &&
        rCandidate.uNextSeq == uSeq)
    {
        ++rCandidate.uRun;
    }
    else
    {
        rCandidate.from = from;
        rCandidate.uSsrc = uSsrc;
        rCandidate.uRun = 1;
    }
    // The cast makes 65535 be followed by 0, so a run survives the wrap of the sequence number.
    rCandidate.uNextSeq = static_cast<uint16_t>(uSeq + 1);
    rCandidate.uLastUse = ++_candidateUses;
    return rCandidate.uRun >= kPROBATION;
}

// Records the source with the learner and points both destinations at it. Called under the socket
// lock, because sending uses the same destinations.
void DAVUModuleSocketTransportImpl::TakeSource(const davu_sockaddr_storage& from, const SRtpSourceEndpoint& source,
                                               ERtpSourceRank eRank, const char* pRtp)
{
    // Read before the learner is updated, as the warning below concerns what was taken before this
    // source.
    const bool bOtherWasTaken = _learner.HasTaken();
    const uint64_t uNowMs = platform::ClockNowMs();
    if (pRtp != nullptr)
    {
        _learner.Take(source, eRank, SsrcOf(pRtp), SeqOf(pRtp), uNowMs);
    }
    else
    {
        _learner.TakeWithoutStream(source, eRank, uNowMs);
    }
    // The announced source gets back both announced addresses, including its own RTCP port,
    // instead of one derived from the RTP port.
    if (eRank == eRTP_SOURCE_ANNOUNCED)
    {
        _destinationRtp = _announcedRtp;
        _destinationRtcp = _announcedRtcp;
        if (bOtherWasTaken)
        {
            TRACE_TRANSPORT(DAVU::kTraceWarning, "%s", "The announced address is heard: it takes the call back");
        }
        return;
    }
    _destinationRtp = from;
    _destinationRtcp = from;
    // Until the source's RTCP is heard, its port is assumed to be the one after RTP: RTP from
    // 40000 sends RTCP to 40001. RtcpSourceAllowed later replaces this with the address and port
    // RTCP really comes from.
    SetPort(_destinationRtcp, static_cast<uint16_t>(PortOf(from) + 1));
    TRACE_TRANSPORT(DAVU::kTraceWarning, "%s", "RTP source differs from the announced address: taken, and sent to");
}

int DAVUModuleSocketTransportImpl::SetSignallingHost(const char* ipaddr)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetSignallingHost");
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (ipaddr == nullptr)
    {
        _learner.ClearSignallingHost();
        return 0;
    }
    davu_sockaddr_storage host{};
    // Tried as IPv4 first and then as IPv6, whatever family the transport itself uses. The port is
    // 0 because only the host matters. On failure the learner keeps the host it had.
    if (!DavuSockaddrFromText(ipaddr, 0, false, host) && !DavuSockaddrFromText(ipaddr, 0, true, host))
    {
        _lastError = 11;
        return -1;
    }
    _learner.SetSignallingHost(EndpointOf(host));
    return 0;
}

// RTCP selects nothing: it is heard from the host whose RTP is (the announced one until another
// is taken). A taken source's RTCP shows where its NAT maps RTCP: the reports go back there.
bool DAVUModuleSocketTransportImpl::RtcpSourceAllowed(const davu_sockaddr_storage& from,
                                                      const SRtpSourceEndpoint& source)
{
    const bool bOtherTaken = _learner.HasTakenOther();
    // Only the host is compared, since RTCP comes from another port than RTP and a NAT may map it
    // to any number.
    if (!source.IsSameHost(bOtherTaken ? _learner.Taken() : _learner.Announced()))
    {
        return false;
    }
    // While the announced source holds the call its RTCP destination stays as announced; only for
    // another source does each accepted RTCP datagram set it anew.
    if (bOtherTaken)
    {
        _destinationRtcp = from;
    }
    return true;
}

// No filter chosen, a unicast destination known: the source is learnt by rank against the
// announced destination and the signalling host (CRtpSourceLearner). The announced address and
// port, where they rank first, are heard at once, whatever they send; another source once its RTP
// passed the probation (at once with the taken stream's SSRC, which a NAT moved) and the learner
// lets it be taken, and RTP and RTCP are then sent there.
bool DAVUModuleSocketTransportImpl::LatchedSourceAllowed(bool bRtcp, const davu_sockaddr_storage& from,
                                                         const char* data, long length)
{
    const davu_sockaddr_storage& rPeer = _announcedRtp;
    // Without a destination there is nothing to rank a source against, and a multicast group never
    // appears as a sender's address, so everything is accepted and nothing is learnt. IN_MULTICAST
    // expects host order, hence the ntohl.
    if (_destinationRtpPort == 0 || rPeer.family == 0 ||
        (rPeer.family == AF_INET && IN_MULTICAST(ntohl(rPeer.v4.sin_addr.s_addr))))
    {
        return true;
    }
    const SRtpSourceEndpoint source = EndpointOf(from);
    if (bRtcp)
    {
        return RtcpSourceAllowed(from, source);
    }
    const bool bRtp = LooksLikeRtp(data, length);
    const uint64_t uNowMs = platform::ClockNowMs();
    // The taken source skips ranking and probation. Its RTP keeps the learner's SSRC and sequence
    // current, which is what ContinuesTakenStream is later asked about; anything else only counts
    // as a sign of life.
    if (_learner.IsTaken(source))
    {
        if (bRtp)
        {
            _learner.TakenSends(SsrcOf(data), SeqOf(data), uNowMs);
        }
        else
        {
            _learner.Heard(uNowMs);
        }
        return true;
    }
    const ERtpSourceRank eRank = _learner.Rank(source, false);
    // The zeros stand in for a datagram that is not RTP. They reach MayTake only for the announced
    // rank, because the condition below ends earlier for every other rank without RTP.
    const uint32_t uSsrc = bRtp ? SsrcOf(data) : 0;
    const uint16_t uSeq = bRtp ? SeqOf(data) : 0;
    // The learner is asked before the probation, so a datagram refused here adds nothing to a
    // candidate's run.
    if (eRank == eRTP_SOURCE_NEVER || (eRank != eRTP_SOURCE_ANNOUNCED && !bRtp) ||
        !_learner.MayTake(source, eRank, uSsrc, uSeq, false, uNowMs))
    {
        return false;
    }
    // A source that is not announced is known to be RTP by now, so CompletesProbation may read the
    // header. The datagram that completes the run is itself let through; the ones before it are
    // dropped.
    if (eRank != eRTP_SOURCE_ANNOUNCED && !_learner.ContinuesTakenStream(uSsrc, uSeq) &&
        !CompletesProbation(from, data))
    {
        return false;
    }
    TakeSource(from, source, eRank, bRtp ? data : nullptr);
    return true;
}

// Called under the socket lock for each incoming datagram. It is more than a test: without a
// filter it can take a new source and change where the transport sends.
bool DAVUModuleSocketTransportImpl::SourceAllowed(bool bRtcp, const davu_sockaddr_storage& from, const char* data,
                                                  long length)
{
    if (from.family != AF_INET && from.family != AF_INET6)
    {
        return false;
    }
    // Family 0 means no filter was set. An explicit any-address has a family, so it accepts every
    // IPv4 or IPv6 source of that family without the learning and leaves the destinations alone.
    if (_filter.family == 0)
    {
        return LatchedSourceAllowed(bRtcp, from, data, length);
    }
    if (_filter.family != from.family)
    {
        return true;
    }
    if (from.family == AF_INET)
    {
        const uint32_t uFilter = _filter.v4.sin_addr.s_addr;
        return uFilter == 0 || uFilter == from.v4.sin_addr.s_addr;
    }
    // A zero word of the filter matches anything, so a prefix can be given.
    uint32_t auFilter[4];
    uint32_t auFrom[4];
    // Copied into words so they can be compared four bytes at a time. Both sides stay in network
    // order, which is enough for a test of equality.
    memcpy(auFilter, &_filter.v6.sin6_addr, sizeof(auFilter));
    memcpy(auFrom, &from.v6.sin6_addr, sizeof(auFrom));
    // With the filter 2001:db8:: only the first word is set, so 2001:db8:5::1 passes and
    // 2001:db9::1 does not. A prefix can thus be given in steps of 32 bits.
    for (int n = 0; n < 4; ++n)
    {
        if (auFilter[n] != 0 && auFilter[n] != auFrom[n])
        {
            return false;
        }
    }
    return true;
}

// Works in two stages: source checks and bookkeeping under the socket lock, then delivery without
// it. The socket lock must be released first, because delivery may go to the relay map, whose lock
// comes before a transport's locks.
void DAVUModuleSocketTransportImpl::IncomingFunction(bool bRtcp, const char* data, long length,
                                                     const davu_sockaddr_storage* from)
{
    char szFrom[kADDRESS_TEXT] = "";
    uint16_t uFromPort = 0;
    uint16_t uLocalRtpPort = 0;
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        // Copied while the lock is held, since the relay map is asked by this port after the lock
        // is gone.
        uLocalRtpPort = _localRtpPort;
        if (!SourceAllowed(bRtcp, *from, data, length))
        {
            _filterDrops.fetch_add(1, std::memory_order_relaxed);
            TRACE_TRANSPORT(DAVU::kTraceStream, bRtcp ? "Incoming RTCP packet blocked by IP filter"
                                                      : "Incoming RTP packet blocked by IP filter");
            return;
        }
        // A source that cannot be written as text is not dropped here: it goes on with an empty
        // address and port 0. If a port filter is set, port 0 differs from it and the datagram is
        // blocked below.
        if (DavuSockaddrToText(*from, szFrom, sizeof(szFrom), uFromPort))
        {
            memcpy(_lastSourceAddress, szFrom, sizeof(szFrom));
        }
        else
        {
            TRACE_TRANSPORT(DAVU::kTraceError,
                            bRtcp
                                ? "DAVUModuleSocketTransportImpl::IncomingRTCPFunction - Cannot get sender information"
                                : "DAVUModuleSocketTransportImpl::IncomingRTPFunction - Cannot get sender information");
            uFromPort = 0;
            szFrom[0] = '\0';
        }
        // Port 0 switches the port filter off. RTP and RTCP have separate ports, and the check
        // applies in addition to the address check above.
        const uint16_t uFilterPort = bRtcp ? _filterRtcpPort : _filterRtpPort;
        if (uFilterPort != 0 && uFilterPort != uFromPort)
        {
            if (!bRtcp)
            {
                _lastSourceAddress[0] = '\0';
            }
            _filterDrops.fetch_add(1, std::memory_order_relaxed);
            TRACE_TRANSPORT(DAVU::kTraceStream,
                            bRtcp ? "Incoming RTCP packet blocked by filter incoming from port:%d allowed port:%d"
                                  : "Incoming RTP packet blocked by filter incoming from port:%d allowed port:%d",
                            uFromPort, uFilterPort);
            return;
        }
        (bRtcp ? _lastSourceRtcpPort : _lastSourceRtpPort) = uFromPort;
    }
    bool bDelivered = false;
    {
        // Held during the callback, so the data callback cannot be exchanged under this lock while
        // a packet is being delivered to it.
        DAVUCriticalSectionScoped lock(*_callbackLock);
        if (_dataCallback != nullptr)
        {
            TRACE_TRANSPORT(DAVU::kTraceStream,
                            bRtcp ? "Incoming RTCP packet from ip:%s port:%d"
                                  : "Incoming RTP packet from ip:%s port:%d",
                            szFrom, uFromPort);
            if (bRtcp)
            {
                _dataCallback->IncomingRTCPPacket(data, length, szFrom, uFromPort);
            }
            else
            {
                _dataCallback->IncomingRTPPacket(data, length, szFrom, uFromPort);
            }
            bDelivered = true;
        }
    }
    // The owner of a shared port has no data callback of its own.
    if (!bDelivered)
    {
        // Called with neither lock held, since the map in turn takes the locks of the transports
        // it delivers to. RTCP is looked up by the local RTP port too, as that is the key a shared
        // port is registered under.
        DAVURelaySocketTransportMap& rMap = DAVURelaySocketTransportMap::Instance();
        if (bRtcp)
        {
            rMap.DeliverIncomingRTCPPacket(uLocalRtpPort, data, length, from);
        }
        else
        {
            rMap.DeliverIncomingRTPPacket(uLocalRtpPort, data, length, from);
        }
    }
}

// No source check is made here: the port's owner has already run its own in IncomingFunction.
void DAVUModuleSocketTransportImpl::DeliverRelayed(bool bRtcp, const char* data, long length, const char* fromIP,
                                                   unsigned short fromPort)
{
    // Read from the atomic flag without the socket lock. A delivery already past this point can
    // still finish after StopReceiving has returned.
    if (!Receiving())
    {
        return;
    }
    DAVUCriticalSectionScoped lock(*_callbackLock);
    if (_dataCallback == nullptr)
    {
        return;
    }
    if (bRtcp)
    {
        _dataCallback->IncomingRTCPPacket(data, length, fromIP, fromPort);
    }
    else
    {
        _dataCallback->IncomingRTPPacket(data, length, fromIP, fromPort);
    }
}

// The buffer count is ignored. Calling it again while receiving succeeds and does nothing.
int DAVUModuleSocketTransportImpl::StartReceiving(unsigned long)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "StartReceiving");
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (_receiving)
    {
        return 0;
    }
    // A relay transport receives through its port's owner, which always receives.
    if (!_relay)
    {
        if (_rtpReceive != nullptr && !_rtpReceive->StartReceiving())
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "Failed to start receive on RTP socket");
            _lastError = kStartReceivingFailed;
            return -1;
        }
        if (_rtcpReceive != nullptr && !_rtcpReceive->StartReceiving())
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "Failed to start receive on RTCP socket");
            _lastError = kStartReceivingFailed;
            return -1;
        }
        // One of the two sockets is enough; only having neither is an error.
        if (_rtpReceive == nullptr && _rtcpReceive == nullptr)
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "Failed to StartReceiving, no socket initialized");
            _lastError = kStartReceivingFailed;
            return -1;
        }
    }
    // Set last, so after a failure Receiving() stays false and a further call tries the sockets
    // again.
    _receiving = true;
    return 0;
}

int DAVUModuleSocketTransportImpl::StopReceiving()
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "StopReceiving");
    DAVUCriticalSectionScoped lock(*_socketLock);
    // Cleared before the sockets are stopped, so it holds even if stopping fails. For a relay
    // transport this flag is what ends delivery, while the port's owner goes on receiving for the
    // others.
    _receiving = false;
    if (_rtpReceive != nullptr && !_rtpReceive->StopReceiving())
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "Failed to stop receiving on RTP socket");
        _lastError = kStopReceivingFailed;
        return -1;
    }
    if (_rtcpReceive != nullptr && !_rtcpReceive->StopReceiving())
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "Failed to stop receiving on RTCP socket");
        _lastError = kStopReceivingFailed;
        return -1;
    }
    return 0;
}

int DAVUModuleSocketTransportImpl::SetFilterIP(const char* ipaddr)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetFilterIP");
    // Asking fixes the IPv6 choice, and this happens even when the call only clears the filter, so
    // EnableIpV6 has to come earlier.
    const bool bIpV6 = IpV6Enabled();
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (ipaddr == nullptr)
    {
        // All zero gives family 0, which SourceAllowed reads as no filter: sources are learnt
        // again from the next datagram on.
        memset(&_filter, 0, sizeof(_filter));
        TRACE_TRANSPORT(DAVU::kTraceDebug, "Filter IP reset");
        return 0;
    }
    // Parsed into a local, so a refused text cannot leave a partly written address in the filter.
    davu_sockaddr_storage filter;
    if (!DavuSockaddrFromText(ipaddr, 0, bIpV6, filter))
    {
        TRACE_TRANSPORT(DAVU::kTraceError,
                        bIpV6 ? "Failed to set filter IP for IPv6" : "Failed to set filter IP for IPv4");
        // The family is set and the address kept: an address never given reads as the any-address.
        _filter.family = bIpV6 ? AF_INET6 : AF_INET;
        _lastError = kFilterAddressRefused;
        return -1;
    }
    _filter = filter;
    TRACE_TRANSPORT(DAVU::kTraceDebug, "Filter IP set");
    return 0;
}

// The buffer must hold kADDRESS_TEXT bytes. Having no filter is reported as -1, while an explicit
// any-address is a filter and is returned as text.
int DAVUModuleSocketTransportImpl::FilterIP(char* ipaddr) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "FilterIP");
    if (ipaddr == nullptr)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "FilterIP: Invalid argument");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (_filter.family == 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "No Filter configured");
        return -1;
    }
    uint16_t uPort = 0;
    return DavuSockaddrToText(_filter, ipaddr, kADDRESS_TEXT, uPort) ? 0 : -1;
}

// Ports are in host order and 0 accepts any port. They are independent of the address filter, so
// clearing one leaves the other in force.
int DAVUModuleSocketTransportImpl::SetFilterPorts(unsigned short rtpFilterPort, unsigned short rtcpFilterPort)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetFilterPorts");
    DAVUCriticalSectionScoped lock(*_socketLock);
    _filterRtpPort = rtpFilterPort;
    _filterRtcpPort = rtcpFilterPort;
    return 0;
}

int DAVUModuleSocketTransportImpl::FilterPorts(unsigned short& rtpFilterPort, unsigned short& rtcpFilterPort) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "FilterPorts");
    DAVUCriticalSectionScoped lock(*_socketLock);
    rtpFilterPort = _filterRtpPort;
    rtcpFilterPort = _filterRtcpPort;
    return 0;
}

// ---- Relay mode ----

uint16_t DAVUModuleSocketTransportImpl::AddressKey() const
{
    // The lock ends with this function, so EnterRelay has the key in hand before it calls the
    // relay map. The key reflects the filter as it stands at the moment of joining.
    DAVUCriticalSectionScoped lock(*_socketLock);
    return DAVURelaySocketTransportMap::AddressKey(_filter);
}

// Joins the port's owner if there is one, otherwise creates an owner with the real sockets and
// registers both. Must be called without the socket lock, as it calls the relay map.
int DAVUModuleSocketTransportImpl::EnterRelay(DAVUSocketTransportData*, unsigned short rtpPort, const char* ipaddr,
                                              const char* multicastIpAddr, unsigned short rtcpPort)
{
    DAVURelaySocketTransportMap& rMap = DAVURelaySocketTransportMap::Instance();
    const uint16_t uKey = AddressKey();
    bool bOwnerIpV6 = false;
    // Joining a port with an owner is a success: the transport is registered and receives.
    if (rMap.InsertCallbackIfOwned(rtpPort, this, uKey, bOwnerIpV6))
    {
        _relay = true;
        // The shared sockets already exist, so the joining transport adopts their address family
        // whatever it had chosen itself.
        _ipV6 = bOwnerIpV6;
        return 0;
    }
    // The owner has no observer and, below, no data callback. That is what makes its
    // IncomingFunction pass each accepted datagram to the relay map.
    auto* pOwner = new (std::nothrow) DAVUModuleSocketTransportImpl(-1, 0, nullptr);
    if (pOwner == nullptr)
    {
        return -1;
    }
    // Has to precede the socket setup, which needs the address family settled.
    if (IpV6Enabled())
    {
        pOwner->EnableIpV6();
    }
    // The owner is not itself a relay transport, so its StartReceiving takes the path that starts
    // real sockets. It must be receiving before it is registered, because transports joining later
    // start no socket.
    if (pOwner->SetUpReceiveSockets(nullptr, rtpPort, ipaddr, multicastIpAddr, rtcpPort, false, true) != 0 ||
        pOwner->StartReceiving(0) != 0)
    {
        // The error is copied before the owner is deleted, so the caller finds the cause in this
        // transport's LastError.
        _lastError = pOwner->LastError();
        delete pOwner;
        return -1;
    }
    _relay = true;
    // Looking for an owner and inserting one are separate calls, so another transport may have set
    // up the same port in between. An owner the map hands back is deleted here; deleting null does
    // nothing.
    delete rMap.InsertOwnerAndCallback(rtpPort, pOwner, this, uKey);
    return 0;
}

void DAVUModuleSocketTransportImpl::LeaveRelay()
{
    // Makes a repeated call, or one on a transport that never shared a port, do nothing.
    if (!_relay)
    {
        return;
    }
    DAVURelaySocketTransportMap& rMap = DAVURelaySocketTransportMap::Instance();
    // Repeats until the map no longer lists this transport, and only then clears the relay flag.
    // The socket lock must not be held here, as the map may hold its own lock while taking a
    // transport's.
    while (rMap.IsCallbackRegistered(this))
    {
        rMap.RemoveCallback(this);
    }
    _relay = false;
}
