// The network interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/platform/DAVURefCount.h"

// Shares one DORIVEBaseImpl with other implementations through virtual inheritance, and gets the
// channel checks, Trace() and Fail() from its bases. The class itself stores nothing but the
// count; channel settings live in the channel state and its modules.
class DORIVENetworkImpl : public DORIVENetwork, public virtual DORIVEBaseImpl
{
public:
    // The largest packets taken in: an Ethernet payload for RTCP, the jitter buffer's for RTP.
    static constexpr unsigned kMAX_RTP_PACKET = 807;
    // Both limits are inclusive and are compared by CheckPacketEntry(). Raising one lets larger
    // packets through to the engine core, which must then have room for them.
    static constexpr unsigned kMAX_RTCP_PACKET = 1500;

    int DORIVE_SetExternalTransport(int channel, bool enable, DAVU_transport* transport) override;
    int DORIVE_ReceivedRTPPacket(int channel, const void* data, unsigned int length) override;
    int DORIVE_ReceivedRTCPPacket(int channel, const void* data, unsigned int length) override;
    int DORIVE_GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                             unsigned int ipaddrLength) override;
    int DORIVE_GetLocalIP(char* ipaddr, unsigned int ipaddrLength, bool ipv6) override;
    int DORIVE_EnableIPv6(int channel) override;
    // Returns 1 or 0, and 0 also when the channel check fails.
    int DORIVE_IPv6IsEnabled(int channel) override;
    // A null ipaddr switches the address filter off.
    int DORIVE_SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char* ipaddr) override;
    int DORIVE_GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                               unsigned int ipaddrLength) override;
    int DORIVE_SetSendTOS(int channel, int DSCP, bool useSetSockopt) override;
    int DORIVE_GetSendTOS(int channel, int& DSCP, bool& useSetSockopt) override;
    int DORIVE_SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP) override;
    int DORIVE_GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) override;
    int DORIVE_SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) override;
    int DORIVE_SetDeadOrAliveObserver(DORIVEConnectionObserver* observer) override;
    int DORIVE_SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds) override;
    // transmittedBytes is written on success, and set to 0 when the send itself fails.
    int DORIVE_SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                             bool useRTCP) override;
    // Gives up one hold on this interface; the count of another interface in the same object stays
    // as it is.
    int Release() override { return ReleaseInterface(_refCount, "DORIVENetwork"); }
    // Hands out the count by reference, so the caller can change it.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    // Construction and destruction are left to derived classes; holders use Release().
    DORIVENetworkImpl();
    ~DORIVENetworkImpl() override;

private:
    // Returns -1 after setting kVeNotSupported.
    int NotSupported();
    // Own sockets, and room for an address with its NUL.
    int AddressOutCheck(int channel, const char* ipaddr, unsigned int ipaddrLength);
    // The channel check and the external-transport check of the packet entries.
    int CheckPacketEntry(int channel, const void* data, unsigned int length, unsigned minLength, unsigned maxLength);

    DAVURefCount _refCount;
};
