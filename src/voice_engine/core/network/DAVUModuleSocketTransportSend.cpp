// The outgoing half of the socket transport: packets to the destination or any address, the
// socket made on demand for a transport that sends first, type of service and QoS.
#include <arpa/inet.h>
#include <string.h>

#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"
#include "voice_engine/core/network/DAVURelaySocketTransportMap.h"
#include "voice_engine/platform/DAVUTrace.h"

// Reads the member _id, so it compiles only inside a method that can see that member. The variadic
// part starts with the format string.
#define TRACE_TRANSPORT(level, ...) DAVUTrace::Add(level, DAVU::kTraceTransport, _id, __VA_ARGS__)

namespace
{
// Flow parameters of an enabled QoS: token rate, bucket size and peak bandwidth.
struct SFlow
{
    long lTokenRate;
    long lBucketSize;
    long lPeakBandwidth;
};
constexpr long kMIN_POLICED_SIZE = 12;
constexpr long kMAX_SDU_SIZE = 1500;
}  // namespace

// The first argument is ignored. Both public senders differ only in the flag they pass to SendOn,
// which selects the RTP or RTCP destination, port and socket.
int DAVUModuleSocketTransportImpl::SendPacket(int, const void* data, int length)
{
    TRACE_TRANSPORT(DAVU::kTraceStream, "%s", "SendPacket");
    return SendOn(false, static_cast<const char*>(data), length);
}

int DAVUModuleSocketTransportImpl::SendRTCPPacket(int, const void* data, int length)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendRTCPPacket");
    return SendOn(true, static_cast<const char*>(data), length);
}

// Sends to the configured destination by one of two routes. In relay mode the hidden owner of the
// local port sends; otherwise this transport's own socket does, made here if there is none yet.
// Returns -1 for null or empty data, a missing destination or no usable socket.
int DAVUModuleSocketTransportImpl::SendOn(bool bRtcp, const char* data, long length)
{
    if (data == nullptr || length <= 0)
    {
        return -1;
    }
    if (_relay)
    {
        davu_sockaddr_storage to;
        uint16_t uPort;
        {
            // Only the copies are made under the socket lock. It has to be released before the map
            // is called, because the map's lock comes before any transport's lock and the map then
            // takes the owner's.
            DAVUCriticalSectionScoped lock(*_socketLock);
            to = bRtcp ? _destinationRtcp : _destinationRtp;
            uPort = _localRtpPort;
        }
        DAVURelaySocketTransportMap& rMap = DAVURelaySocketTransportMap::Instance();
        // RTCP also passes the local RTP port, since the map looks up the owner by that one port;
        // the flag only chooses which of the owner's sockets sends.
        return bRtcp ? rMap.SendRTCPPacket(uPort, to, data, length) : rMap.SendRTPPacket(uPort, to, data, length);
    }
    // Sending fixes the family, as asking would (without a trace line per packet).
    _ipV6Frozen = true;
    // Sockets taken out of the members under the lock are kept here, so that they can be closed
    // after the lock's scope has ended.
    DAVUSocket* apTaken[2] = {nullptr, nullptr};
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        // An empty address or a zero port means that no destination is set for this kind of
        // packet. The check comes before a socket is made, because the on-demand socket borrows
        // the destination's port as its local port.
        if (_destinationAddress[0] == '\0' || (bRtcp ? _destinationRtcpPort : _destinationRtpPort) == 0)
        {
            return -1;
        }
        if (Sender(bRtcp) == nullptr)
        {
            // When setup fails, both receive sockets are given up, not just the one that failed,
            // and the transport no longer counts as receiving. The members are cleared under the
            // lock, so another thread finds null rather than a socket about to be closed.
            if (SetUpSocketOnDemand(bRtcp) != 0)
            {
                apTaken[0] = _rtpReceive;
                apTaken[1] = _rtcpReceive;
                _rtpReceive = _rtcpReceive = nullptr;
                _receiving = false;
            }
        }
        // Asked again because the setup above may have filled the member that was null a moment
        // ago.
        DAVUSocket* pSender = Sender(bRtcp);
        if (pSender != nullptr)
        {
            return static_cast<int>(pSender->SendTo(data, length, bRtcp ? _destinationRtcp : _destinationRtp));
        }
    }
    for (DAVUSocket* pSocket : apTaken)
    {
        if (pSocket != nullptr)
        {
            pSocket->CloseBlocking();
        }
    }
    return -1;
}

// Under the socket lock: the same local port then sends and receives.
int DAVUModuleSocketTransportImpl::SetUpSocketOnDemand(bool bRtcp)
{
    // SendOn has already frozen the family, so one plain read serves both the socket and the
    // wildcard address below.
    const bool bIpV6 = _ipV6.load();
    TRACE_TRANSPORT(DAVU::kTraceStateInfo, bRtcp
                                               ? "Creating RTCP socket since no receive or source socket is configured"
                                               : "Creating RTP socket since no receive or source socket is configured");
    // A reference to the member, so the new socket is stored where the rest of the transport looks
    // for it. On a failed bind it stays there, and SendOn takes it out and closes it.
    DAVUSocket*& rSocket = bRtcp ? _rtcpReceive : _rtpReceive;
    rSocket = DAVUSocket::CreateSocket(_id, _socketManager, this, bRtcp ? &IncomingRTCPCallback : &IncomingRTPCallback,
                                       bIpV6);
    // The wildcard address in the text form of the chosen family. Address and port are stored
    // before BindLocal, which is told only which of the two sockets to bind.
    strcpy(_localAddress, bIpV6 ? "0000:0000:0000:0000:0000:0000:0000:0000" : "0.0.0.0");
    if (bRtcp)
    {
        // With a destination RTCP port of 5005, for example, the local RTCP port becomes 5005 too.
        _localRtcpPort = _destinationRtcpPort;
    }
    else
    {
        _localRtpPort = _destinationRtpPort;
    }
    const int nResult = BindLocal(bRtcp);
    if (nResult != 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, bRtcp ? "SendRTCPPacket() failed to bind RTCP socket"
                                                 : "SendPacket() failed to bind RTP socket");
        _lastError = nResult;
        return -1;
    }
    // A transport that was already receiving expects incoming packets on this socket as well;
    // otherwise the socket is only used for sending for now.
    if (_receiving && rSocket != nullptr)
    {
        rSocket->StartReceiving();
    }
    return 0;
}

// Reached through the relay map, which holds its own lock while this method takes the socket lock,
// in the order the map requires. No socket is made on demand here: without a sender the result is
// -1.
int DAVUModuleSocketTransportImpl::SendRTPPacketTo(const char* data, unsigned long length,
                                                   const davu_sockaddr_storage& to)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendRTPPacketTo");
    DAVUCriticalSectionScoped lock(*_socketLock);
    DAVUSocket* pSender = Sender(false);
    return pSender == nullptr ? -1 : static_cast<int>(pSender->SendTo(data, static_cast<long>(length), to));
}

int DAVUModuleSocketTransportImpl::SendRTCPPacketTo(const char* data, unsigned long length,
                                                    const davu_sockaddr_storage& to)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendRTCPPacketTo");
    DAVUCriticalSectionScoped lock(*_socketLock);
    DAVUSocket* pSender = Sender(true);
    return pSender == nullptr ? -1 : static_cast<int>(pSender->SendTo(data, static_cast<long>(length), to));
}

// Sends to the given address, or to the configured destination when the address is null or the
// port is 0. An address without a port therefore counts as not given, and its text is not even
// parsed.
int DAVUModuleSocketTransportImpl::SendRaw(const char* data, unsigned long length, long isRTCP, unsigned short portnr,
                                           const char* ip)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendRaw");
    const bool bIpV6 = IpV6Enabled();
    const bool bRtcp = isRTCP != 0;
    davu_sockaddr_storage to{};
    const bool bGiven = ip != nullptr && portnr != 0;
    // The text has to parse in the transport's own family, as the sending socket is of that
    // family.
    if (bGiven && !DavuSockaddrFromText(ip, portnr, bIpV6, to))
    {
        return -1;
    }
    if (_relay)
    {
        // In relay mode there is no fallback to the configured destination: address and port must
        // both be passed.
        if (!bGiven)
        {
            return -1;
        }
        uint16_t uPort;
        {
            // Held just long enough to copy the port, again so that the map is not entered with a
            // transport's lock held.
            DAVUCriticalSectionScoped lock(*_socketLock);
            uPort = _localRtpPort;
        }
        DAVURelaySocketTransportMap& rMap = DAVURelaySocketTransportMap::Instance();
        return bRtcp ? rMap.SendRTCPPacket(uPort, to, data, static_cast<long>(length))
                     : rMap.SendRTPPacket(uPort, to, data, static_cast<long>(length));
    }
    DAVUCriticalSectionScoped lock(*_socketLock);
    DAVUSocket* pSender = Sender(bRtcp);
    if (pSender == nullptr)
    {
        return -1;
    }
    if (!bGiven)
    {
        to = bRtcp ? _destinationRtcp : _destinationRtp;
    }
    return static_cast<int>(pSender->SendTo(data, static_cast<long>(length), to));
}

// Marks the packets of both sockets with a DSCP, either through a socket option or through the
// socket's own SetTOS. It is refused in relay mode and while QoS is on; SetQoS in turn refuses
// while a nonzero DSCP is set.
int DAVUModuleSocketTransportImpl::SetToS(long DSCP, bool useSetSockopt)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetToS");
    const bool bIpV6 = IpV6Enabled();
    if (_relay)
    {
        _lastError = kTosInRelay;
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (_qosEnabled)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QoS already enabled");
        _lastError = kQosRefused;
        return -1;
    }
    // The cast turns a negative value into a very large one, so a single comparison refuses both
    // -1 and 64 and leaves 0 to 63.
    if (static_cast<unsigned long>(DSCP) > 63)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "Invalid DSCP");
        _lastError = kTosRefused;
        return -1;
    }
    // The method can change only while the stored DSCP is 0. To go from 46 through the socket
    // option to 46 without it, call SetToS(0, true) first and then SetToS(46, false).
    if (_tos != 0 && useSetSockopt != _tosThroughSockopt)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "Can't switch SetSockOpt method without diabling TOS first");
        _lastError = kTosRefused;
        return -1;
    }
    // Both senders are used below without a null check, so both sockets have to be valid before
    // either is touched.
    if (!SocketValid(false) || !SocketValid(true))
    {
        _lastError = kSocketMissing;
        return -1;
    }
    if (useSetSockopt)
    {
        TRACE_TRANSPORT(DAVU::kTraceDebug, "\tSetting TOS using SetSockopt");
        // The DSCP fills the upper six bits of the type-of-service byte (traffic class for IPv6).
        const int32_t nTos = static_cast<int32_t>(DSCP) * 4;
        const long lLevel = bIpV6 ? IPPROTO_IPV6 : IPPROTO_IP;
        const long lOption = bIpV6 ? IPV6_TCLASS : IP_TOS;
        for (const bool bRtcp : {false, true})
        {
            if (!Sender(bRtcp)->SetSockopt(lLevel, lOption, reinterpret_cast<const char*>(&nTos), sizeof(nTos)))
            {
                TRACE_TRANSPORT(DAVU::kTraceError, bRtcp ? "Could not sSetSockopt tos value on RTCP socket"
                                                         : "Could not SetSockopt tos value on RTP socket");
                _lastError = kTosRefused;
                return -1;
            }
        }
    }
    else
    {
        TRACE_TRANSPORT(DAVU::kTraceDebug, "\tSetting TOS NOT using SetSockopt");
        for (const bool bRtcp : {false, true})
        {
            if (Sender(bRtcp)->SetTOS(DSCP) != 0)
            {
                TRACE_TRANSPORT(DAVU::kTraceError, bRtcp ? "Could not set tos value on RTCP socket"
                                                         : "Could not set tos value on RTP socket");
                _lastError = kTosInRelay;
                return -1;
            }
        }
    }
    // Stored only after both sockets took the value, so ToS reports the last setting that was
    // fully accepted.
    _tosThroughSockopt = useSetSockopt;
    _tos = DSCP;
    return 0;
}

// Both values are read under one lock, so they belong to the same SetToS call.
int DAVUModuleSocketTransportImpl::ToS(long& DSCP, bool& useSetSockopt) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "ToS");
    DAVUCriticalSectionScoped lock(*_socketLock);
    DSCP = _tos;
    useSetSockopt = _tosThroughSockopt;
    return 0;
}

// Turns QoS on or off for both sockets. The RTP socket decides the result: if it refuses, the call
// fails and the stored state stays as it was, while a refusal by the RTCP socket is only noted in
// _lastError and the call still returns 0.
int DAVUModuleSocketTransportImpl::SetQoS(bool enable, long serviceType, unsigned long maxBitrate, long overrideDSCP,
                                          bool audio)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetQoS");
    const bool bIpV6 = IpV6Enabled();
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (!enable)
    {
        // Turning off what is not on succeeds without needing any socket.
        if (!_qosEnabled)
        {
            return 0;
        }
        if (!SocketValid(false) || !SocketValid(true))
        {
            TRACE_TRANSPORT(DAVU::kTraceError,
                            !SocketValid(false)
                                ? "QOS is enabled but not started since we have not yet created the RTP socket"
                                : "QOS is enabled but not started since we have not yet created the RTCP socket");
            return -1;
        }
        // Service type 0 with -1 for the flow values is the request that ends QoS; the destination
        // and the stored override go along with it.
        if (!Sender(false)->SetQos(0, -1, -1, -1, -1, -1, _destinationRtp, _qosOverrideDSCP))
        {
            _lastError = kQosRefused;
            return -1;
        }
        if (!Sender(true)->SetQos(0, -1, -1, -1, -1, -1, _destinationRtcp, _qosOverrideDSCP))
        {
            _lastError = kQosRefused;
        }
        _qosEnabled = false;
        return 0;
    }
    if (_relay)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QOS is enabled but will be ignored since relay mode is enabled");
        _lastError = kQosRefused;
        return -1;
    }
    if (bIpV6)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QOS is enabled but will be ignored since IPv6 is enabled");
        _lastError = kQosRefused;
        return -1;
    }
    if (_tos != 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "TOS already enabled, can't use TOS and QoS at the same time");
        _lastError = kQosRefused;
        return -1;
    }
    // The flow is set up towards the destination, which is passed to SetQos, so it has to be known
    // first.
    if (_destinationRtpPort == 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError,
                        "QOS is enabled but not started since we have not yet configured the send destination");
        return -1;
    }
    // While QoS is on, going from no override to one is refused. After QoS is turned off the same
    // override is accepted, since the check applies only while it is enabled.
    if (_qosEnabled && _qosOverrideDSCP == 0 && overrideDSCP != 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QOS is already enabled and overrideDSCP differs, not allowed");
        return -1;
    }
    if (!SocketValid(false))
    {
        TRACE_TRANSPORT(DAVU::kTraceError,
                        "QOS is enabled but not started since we have not yet created the RTP socket");
        return -1;
    }
    if (!SocketValid(true))
    {
        TRACE_TRANSPORT(DAVU::kTraceError,
                        "QOS is enabled but not started since we have not yet created the RTCP socket");
        return -1;
    }
    // A rate of 0 selects the fixed default flows below; the comparison is made on the signed
    // value.
    const long m = static_cast<long>(maxBitrate);
    SFlow rtp;
    SFlow rtcp;
    if (audio)
    {
        // With m = 64 the audio RTP flow is 8000 token rate, 512 bucket size and 8000 peak. The
        // RTCP flow does not depend on the bitrate.
        rtp = m > 0 ? SFlow{125 * m, 8 * m, 125 * m} : SFlow{30000, 2000, 30000};
        rtcp = SFlow{200, 200, 400};
        if (m > 0)
        {
            TRACE_TRANSPORT(DAVU::kTraceStateInfo, "Enable QOS for audio with max bitrate:%d", static_cast<int>(m));
        }
        else
        {
            TRACE_TRANSPORT(DAVU::kTraceStateInfo, "Enable QOS for audio with default max bitrate");
        }
    }
    else
    {
        // Video has a larger bucket for the same rate: m = 1000 gives 125000, 31000 and 125000,
        // where audio would get a bucket of 8000.
        rtp = m > 0 ? SFlow{125 * m, 31 * m, 125 * m} : SFlow{128000, 32000, 256000};
        rtcp = SFlow{5000, 100, 10000};
        if (m > 0)
        {
            TRACE_TRANSPORT(DAVU::kTraceStateInfo, "Enable QOS for video with max bitrate:%d", static_cast<int>(m));
        }
        else
        {
            TRACE_TRANSPORT(DAVU::kTraceStateInfo, "Enable QOS for video with default max bitrate");
        }
    }
    if (!Sender(false)->SetQos(serviceType, rtp.lTokenRate, rtp.lBucketSize, rtp.lPeakBandwidth, kMIN_POLICED_SIZE,
                               kMAX_SDU_SIZE, _destinationRtp, overrideDSCP))
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QOS failed on the RTP socket");
        _lastError = kQosRefused;
        return -1;
    }
    if (!Sender(true)->SetQos(serviceType, rtcp.lTokenRate, rtcp.lBucketSize, rtcp.lPeakBandwidth, kMIN_POLICED_SIZE,
                              kMAX_SDU_SIZE, _destinationRtcp, _qosEnabled ? _qosOverrideDSCP : 0))
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "QOS failed on the RTCP socket");
        _lastError = kQosRefused;
    }
    // Set only once the RTP socket has accepted the flow. From here on SetToS is refused, and a
    // later disable hands the stored override back to the sockets.
    _qosEnabled = true;
    _qosServiceType = serviceType;
    _qosMaxBitrate = maxBitrate;
    _qosOverrideDSCP = overrideDSCP;
    return 0;
}

// Turning QoS off clears only the enabled flag, so the service type and override reported here may
// be those of an earlier, ended QoS. Read them together with enabled.
int DAVUModuleSocketTransportImpl::QoS(bool& enabled, long& serviceType, long& overrideDSCP) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "QoS");
    DAVUCriticalSectionScoped lock(*_socketLock);
    enabled = _qosEnabled;
    serviceType = _qosServiceType;
    overrideDSCP = _qosOverrideDSCP;
    return 0;
}
