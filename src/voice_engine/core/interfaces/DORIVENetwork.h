// The engine's network interface: a channel's packets through the host's transport and back in,
// the packet time-out and the periodic dead-or-alive reports.
#pragma once

class DAVU_transport;
class DORIVEConnectionObserver;
class ZAVUVodizUveriz;

class DORIVENetwork
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVENetwork* GetInterface(ZAVUVodizUveriz* zazedErovir);

    // The transport is borrowed; its SendPacket must not hand packets back in on the same thread.
    virtual int DORIVE_SetExternalTransport(int channel, bool enable, DAVU_transport* transport) = 0;
    // 12 to 807 bytes, on a channel with an external transport; any thread.
    virtual int DORIVE_ReceivedRTPPacket(int channel, const void* data, unsigned int length) = 0;
    // 4 to 1500 bytes.
    virtual int DORIVE_ReceivedRTCPPacket(int channel, const void* data, unsigned int length) = 0;
    // The source of the last packets on the channel's own sockets; empty and 0 before any.
    virtual int DORIVE_GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                                     unsigned int ipaddrLength) = 0;
    virtual int DORIVE_GetLocalIP(char* ipaddr, unsigned int ipaddrLength, bool ipv6) = 0;
    virtual int DORIVE_EnableIPv6(int channel) = 0;
    // A truth value, not 0/-1; asking fixes the channel's IPv6 choice.
    virtual int DORIVE_IPv6IsEnabled(int channel) = 0;
    // Ports 0 and a null address clear the filter; "0.0.0.0" or "::" lets every source through.
    virtual int DORIVE_SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char* ipaddr) = 0;
    virtual int DORIVE_GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                                       unsigned int ipaddrLength) = 0;
    virtual int DORIVE_SetSendTOS(int channel, int DSCP, bool useSetSockopt) = 0;
    virtual int DORIVE_GetSendTOS(int channel, int& DSCP, bool& useSetSockopt) = 0;
    virtual int DORIVE_SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP) = 0;
    virtual int DORIVE_GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) = 0;
    // 2 to 149 s without RTP gives 8035 to the observer, RTP again 8082.
    virtual int DORIVE_SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) = 0;
    virtual int DORIVE_SetDeadOrAliveObserver(DORIVEConnectionObserver* observer) = 0;
    // Switching off needs no sample time.
    virtual int DORIVE_SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds) = 0;
    // An extra packet on a sending channel's own RTP or RTCP socket.
    virtual int DORIVE_SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                                     bool useRTCP) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVENetwork() {}
};
