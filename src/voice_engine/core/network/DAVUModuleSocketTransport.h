// The engine's own UDP transport for one channel's RTP and RTCP: receive sockets on the local
// ports, optional source sockets, the destination, a source filter on what is received, type of
// service and QoS on what is sent. Several transports may share one local port through the relay
// map, which holds a hidden owner transport with the real sockets.
#pragma once

#include <stdint.h>

#include "voice_engine/platform/DAVUModule.h"
#include "voice_engine/platform/DAVUSocket.h"
#include "voice_engine/platform/DAVU_transport.h"

class DAVUSocketTransportObserver;

// The channel's receiver of what the transport's sockets receive. fromIP is valid only during
// the call; fromPort is in host order.
class DAVUSocketTransportData
{
public:
    virtual ~DAVUSocketTransportData() {}
    virtual void IncomingRTPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) = 0;
    virtual void IncomingRTCPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) = 0;
};

class DAVUModuleSocketTransport : public DAVUModule, public DAVU_transport
{
public:
    // The module's last error codes.
    enum
    {
        kBindFailed = 1,
        kInvalidAddress = 2,
        kSocketMissing = 4,
        kPortZero = 5,
        kTosRefused = 6,
        kMulticastTtlFailed = 7,
        kQosRefused = 8,
        kIpV6Refused = 10,
        kFilterAddressRefused = 11,
        kStartReceivingFailed = 12,
        kStopReceivingFailed = 13,
        kSourcePortsInRelay = 15,
        kTosInRelay = 16,
    };

    static DAVUModuleSocketTransport* CreateDAVUModuleSocketTransport(long id, unsigned char& numSocketThreads,
                                                                      DAVUSocketTransportObserver* observer);
    static void DestroyDAVUModuleSocketTransport(DAVUModuleSocketTransport* module);
    // A literal IPv4 or IPv6 address of the platform's own syntax ("a.b.c.d" is not one).
    static bool IsIpAddressValid(const char* ipaddr, bool ipV6);

    virtual int InitializeSendSockets(const char* ipaddr, unsigned short rtpPort, unsigned short rtcpPort) = 0;
    // A null packetCallback closes the receive side. With relay the local port is shared.
    virtual int InitializeReceiveSockets(DAVUSocketTransportData* packetCallback, unsigned short rtpPort,
                                         const char* ipaddr, const char* multicastIpAddr, unsigned short rtcpPort,
                                         bool relay) = 0;
    virtual int InitializeSourcePorts(unsigned short rtpPort, unsigned short rtcpPort) = 0;
    virtual int SourcePorts(unsigned short& rtpPort, unsigned short& rtcpPort) const = 0;
    // Address buffers take 64 bytes.
    virtual int ReceiveSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort,
                                         char* multicastIpAddr, bool& relay) const = 0;
    virtual int SendSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort) const = 0;
    virtual int RemoteSocketInformation(char* ipaddr, unsigned short& rtpPort, unsigned short& rtcpPort) const = 0;
    virtual int SetQoS(bool enable, long serviceType, unsigned long maxBitrate, long overrideDSCP, bool audio) = 0;
    virtual int QoS(bool& enabled, long& serviceType, long& overrideDSCP) const = 0;
    virtual int SetToS(long DSCP, bool useSetSockopt) = 0;
    virtual int ToS(long& DSCP, bool& useSetSockopt) const = 0;
    virtual int EnableIpV6() = 0;
    // Asking fixes the IPv6 choice.
    virtual bool IpV6Enabled() const = 0;
    // Null clears the address filter; "0.0.0.0" or "::" accepts every source explicitly.
    virtual int SetFilterIP(const char* ipaddr) = 0;
    virtual int FilterIP(char* ipaddr) const = 0;
    virtual int SetFilterPorts(unsigned short rtpFilterPort, unsigned short rtcpFilterPort) = 0;
    virtual int FilterPorts(unsigned short& rtpFilterPort, unsigned short& rtcpFilterPort) const = 0;
    virtual int StartReceiving(unsigned long numberOfSocketBuffers) = 0;
    virtual int StopReceiving() = 0;
    virtual bool Receiving() const = 0;
    virtual bool SendSocketsInitialized() const = 0;
    virtual bool SourcePortsInitialized() const = 0;
    virtual bool ReceiveSocketsInitialized() const = 0;
    virtual int SendRaw(const char* data, unsigned long length, long isRTCP, unsigned short portnr, const char* ip) = 0;
    virtual int SendRTPPacketTo(const char* data, unsigned long length, const davu_sockaddr_storage& to) = 0;
    virtual int SendRTCPPacketTo(const char* data, unsigned long length, const davu_sockaddr_storage& to) = 0;
    // Returns 2 itself (not -1) for an invalid address.
    virtual int SetSendIP(const char* ipaddr) = 0;
    virtual int SetSendPorts(unsigned short rtpPort, unsigned short rtcpPort) = 0;
    virtual int LastError() const = 0;
    // Datagrams the source filter kept from the channel.
    virtual unsigned long DroppedBySourceFilter() const = 0;
    // The host the peer's signalling comes from (null: unknown). Behind a private destination it
    // is the peer's public host: its RTP is learnt before another host's.
    virtual int SetSignallingHost(const char* ipaddr) = 0;

    ~DAVUModuleSocketTransport() override {}
};
