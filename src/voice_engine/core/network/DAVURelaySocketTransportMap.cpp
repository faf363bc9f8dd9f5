/*
 * Lets several transports share one local port through a hidden owner that holds the real sockets.
 * Registering adds a transport under a key of address filter and port, joining an existing owner
 * or bringing a new one. Outgoing packets are handed to the owner of the port, and incoming ones
 * go to the registered transports whose filter fits the source. One shared mutex guards both maps:
 * lookups, sends and deliveries hold it shared, registration and removal hold it exclusively.
 */
#include "voice_engine/core/network/DAVURelaySocketTransportMap.h"

#include <arpa/inet.h>

#include <mutex>

#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"

namespace
{
// Filter in the upper half, port in the lower: key 0xA8C0 with port 5004 (0x138C) gives
// 0xA8C0138C.
uint32_t CallbackKey(uint16_t port, uint16_t addressKey)
{
    return (static_cast<uint32_t>(addressKey) << 16) | port;
}
}  // namespace

DAVURelaySocketTransportMap& DAVURelaySocketTransportMap::Instance()
{
    static DAVURelaySocketTransportMap s_map;
    return s_map;
}

uint16_t DAVURelaySocketTransportMap::AddressKey(const davu_sockaddr_storage& address)
{
    const uint8_t* pBytes = nullptr;
    if (address.family == AF_INET)
    {
        pBytes = reinterpret_cast<const uint8_t*>(&address.v4.sin_addr);
    }
    else if (address.family == AF_INET6)
    {
        pBytes = reinterpret_cast<const uint8_t*>(&address.v6.sin6_addr) + 12;
    }
    else
    {
        return 0;
    }
    return static_cast<uint16_t>(pBytes[0] | (pBytes[1] << 8));
}

// The answer can be outdated once the lock is released. Registration therefore relies on
// InsertCallbackIfOwned, which checks and inserts under one lock.
bool DAVURelaySocketTransportMap::ListeningToPort(uint16_t port) const
{
    std::shared_lock<std::shared_mutex> lock(_lock);
    return _owners.count(port) != 0;
}

bool DAVURelaySocketTransportMap::InsertCallbackIfOwned(uint16_t port, DAVUModuleSocketTransportImpl* transport,
                                                        uint16_t addressKey, bool& rbOwnerIpV6)
{
    std::unique_lock<std::shared_mutex> lock(_lock);
    const auto it = _owners.find(port);
    if (it == _owners.end())
    {
        return false;
    }
    rbOwnerIpV6 = it->second->IpV6Enabled();
    _callbacks.emplace(CallbackKey(port, addressKey), transport);
    return true;
}

DAVUModuleSocketTransportImpl* DAVURelaySocketTransportMap::InsertOwnerAndCallback(
    uint16_t port, DAVUModuleSocketTransportImpl* owner, DAVUModuleSocketTransportImpl* transport, uint16_t addressKey)
{
    std::unique_lock<std::shared_mutex> lock(_lock);
    DAVUModuleSocketTransportImpl* pSurplus = nullptr;
    // emplace leaves an existing owner in place, so of two threads bringing an owner for the same
    // port the first one wins.
    if (!_owners.emplace(port, owner).second)
    {
        pSurplus = owner;
    }
    _callbacks.emplace(CallbackKey(port, addressKey), transport);
    return pSurplus;
}

int DAVURelaySocketTransportMap::RemoveCallback(const DAVUModuleSocketTransportImpl* transport)
{
    DAVUModuleSocketTransportImpl* pOwner = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(_lock);
        for (auto it = _callbacks.begin(); it != _callbacks.end(); ++it)
        {
            if (it->second != transport)
            {
                continue;
            }
            // Copied before the erase, which ends the life of the entry it is read from.
            const uint16_t port = static_cast<uint16_t>(it->first & 0xFFFF);
            _callbacks.erase(it);
            bool bPortInUse = false;
            // The port sits in the low bits of the key, so entries of one port are spread over the
            // map and all of them have to be looked at.
            for (const auto& rEntry : _callbacks)
            {
                bPortInUse = bPortInUse || (rEntry.first & 0xFFFF) == port;
            }
            const auto itOwner = _owners.find(port);
            if (!bPortInUse && itOwner != _owners.end())
            {
                pOwner = itOwner->second;
                _owners.erase(itOwner);
            }
            // Needed after the erase, because the loop must not advance an erased iterator. A
            // transport registered twice keeps its other entry.
            break;
        }
    }
    delete pOwner;
    return 0;
}

bool DAVURelaySocketTransportMap::IsCallbackRegistered(const DAVUModuleSocketTransportImpl* transport) const
{
    std::shared_lock<std::shared_mutex> lock(_lock);
    for (const auto& rEntry : _callbacks)
    {
        if (rEntry.second == transport)
        {
            return true;
        }
    }
    return false;
}

bool DAVURelaySocketTransportMap::IpV6Enabled(uint16_t port) const
{
    std::shared_lock<std::shared_mutex> lock(_lock);
    const auto it = _owners.find(port);
    return it != _owners.end() && it->second->IpV6Enabled();
}

int DAVURelaySocketTransportMap::SendRTPPacket(uint16_t port, const davu_sockaddr_storage& to, const char* data,
                                               long length) const
{
    // Held throughout the send, so RemoveCallback, which needs the lock exclusively to take an
    // owner out, cannot delete this one meanwhile.
    std::shared_lock<std::shared_mutex> lock(_lock);
    const auto it = _owners.find(port);
    return it == _owners.end() ? -1 : it->second->SendRTPPacketTo(data, static_cast<unsigned long>(length), to);
}

int DAVURelaySocketTransportMap::SendRTCPPacket(uint16_t port, const davu_sockaddr_storage& to, const char* data,
                                                long length) const
{
    std::shared_lock<std::shared_mutex> lock(_lock);
    const auto it = _owners.find(port);
    return it == _owners.end() ? -1 : it->second->SendRTCPPacketTo(data, static_cast<unsigned long>(length), to);
}

void DAVURelaySocketTransportMap::DeliverIncomingRTPPacket(uint16_t port, const char* data, long length,
                                                           const davu_sockaddr_storage* from) const
{
    Deliver(false, port, data, length, from);
}

void DAVURelaySocketTransportMap::DeliverIncomingRTCPPacket(uint16_t port, const char* data, long length,
                                                            const davu_sockaddr_storage* from) const
{
    Deliver(true, port, data, length, from);
}

// Requires a non-null source address. A datagram whose source cannot be put into text is dropped
// for all receivers.
void DAVURelaySocketTransportMap::Deliver(bool bRtcp, uint16_t port, const char* data, long length,
                                          const davu_sockaddr_storage* from) const
{
    char szFrom[DAVUModuleSocketTransportImpl::kADDRESS_TEXT] = "";
    uint16_t fromPort = 0;
    if (!DavuSockaddrToText(*from, szFrom, sizeof(szFrom), fromPort))
    {
        return;
    }
    const uint16_t sourceKey = AddressKey(*from);
    // Held shared while the transports are called, so removal waits until the delivery is done.
    // Code run from DeliverRelayed must not register or remove a transport on this thread, as it
    // would wait for a lock the thread itself holds.
    std::shared_lock<std::shared_mutex> lock(_lock);
    for (const auto& rEntry : _callbacks)
    {
        const uint16_t key = static_cast<uint16_t>(rEntry.first >> 16);
        // A filter key of 0xA8C0 takes sources from 192.168 only, while 0 takes any. Several
        // entries can match, and each then gets the datagram.
        if ((rEntry.first & 0xFFFF) == port && (key == 0 || key == sourceKey) && rEntry.second != nullptr)
        {
            rEntry.second->DeliverRelayed(bRtcp, data, length, szFrom, fromPort);
        }
    }
}
