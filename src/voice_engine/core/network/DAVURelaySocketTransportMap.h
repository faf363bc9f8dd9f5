// The process-wide map of transports sharing one local port: each port has a hidden owner
// transport with the real sockets and any number of registered transports, each under the
// 16-bit key of its source filter address (0 matches every source). A datagram of the port goes
// to the data callbacks of the matching registered transports, never back out.
//
// Lock order: the map's lock is taken before any transport's lock and never under one; owners
// are deleted only after the map's lock is released, since their sockets' workers may be waiting
// to deliver into the map.
#pragma once

#include <stdint.h>

#include <map>
#include <shared_mutex>

#include "voice_engine/platform/DAVUSocket.h"

class DAVUModuleSocketTransportImpl;

class DAVURelaySocketTransportMap
{
public:
    static DAVURelaySocketTransportMap& Instance();

    bool ListeningToPort(uint16_t port) const;
    // Registers the transport when the port has an owner; ruOwnerIpV6 then tells the owner's family.
    bool InsertCallbackIfOwned(uint16_t port, DAVUModuleSocketTransportImpl* transport, uint16_t addressKey,
                               bool& rbOwnerIpV6);
    // Registers the transport with a new owner; when another owner came first the transport joins
    // that one and the new owner is returned for the caller to delete (outside any lock).
    DAVUModuleSocketTransportImpl* InsertOwnerAndCallback(uint16_t port, DAVUModuleSocketTransportImpl* owner,
                                                          DAVUModuleSocketTransportImpl* transport,
                                                          uint16_t addressKey);
    // Removes one registration of the transport; the port's owner goes with the port's last one.
    int RemoveCallback(const DAVUModuleSocketTransportImpl* transport);
    bool IsCallbackRegistered(const DAVUModuleSocketTransportImpl* transport) const;
    bool IpV6Enabled(uint16_t port) const;
    int SendRTPPacket(uint16_t port, const davu_sockaddr_storage& to, const char* data, long length) const;
    int SendRTCPPacket(uint16_t port, const davu_sockaddr_storage& to, const char* data, long length) const;
    void DeliverIncomingRTPPacket(uint16_t port, const char* data, long length,
                                  const davu_sockaddr_storage* from) const;
    void DeliverIncomingRTCPPacket(uint16_t port, const char* data, long length,
                                   const davu_sockaddr_storage* from) const;

    // The key of an address: its first two bytes for IPv4, bytes 12 and 13 for IPv6, low first.
    static uint16_t AddressKey(const davu_sockaddr_storage& address);

private:
    void Deliver(bool bRtcp, uint16_t port, const char* data, long length, const davu_sockaddr_storage* from) const;

    mutable std::shared_mutex _lock;
    // Key: address key x 65536 + port; several entries may share one.
    std::multimap<uint32_t, DAVUModuleSocketTransportImpl*> _callbacks;
    std::map<uint16_t, DAVUModuleSocketTransportImpl*> _owners;
};
