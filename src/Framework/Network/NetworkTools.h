// Choice of the local IPv4 address the phone uses toward a peer, read from the device's
// interface list. The blocking DNS lookups of the network tools are declared with the resolver
// (Framework/Resolver/NetworkTools.h), which includes this header.
#pragma once

#include "Framework/Network/CSocketAddr.h"

struct ifaddrs;

// The local address toward the peer, port 0: 127.0.0.1 for the peer 127.0.0.1 or for a peer
// that is this device; else the source the system's routing picks toward a known peer; without a
// route (or a peer), the interface list's choice (ChooseLocalIPv4Addr).
CSocketAddr GetLocalIPv4Addr(const CSocketAddr& rPeer);
// GetLocalIPv4Addr whatever the peer's family.
CSocketAddr GetLocalIPAddr(const CSocketAddr& rPeer);

// The choice over a given interface list (null with bListRead false: the list could not be
// read): a running ppp/utun point-to-point link before any other interface; else the last running
// ordinary interface; 0.0.0.0 when nothing fits or the list cannot be read.
CSocketAddr ChooseLocalIPv4Addr(const CSocketAddr& rPeer, const ifaddrs* pstInterfaces, bool bListRead);
