// The kernel's routing answers over rtnetlink: the interface a packet to an address would leave
// by, and the interface of the default route.
#pragma once

#include <sys/socket.h>

#include "platform/reachability/ReachabilityStatus.h"

namespace platform
{

class CNetlinkRoutes
{
public:
    // The outgoing interface's index; 0 when no route leads there, -1 when the kernel cannot be
    // asked.
    static int RouteInterface(const sockaddr* pAddr);
    // The interface of the main table's default route of the family (AF_INET, AF_INET6); 0 none.
    static int DefaultRouteInterface(int nFamily);
    // None for no interface; a mobile data interface ("ww…", as wwan0 or wwp0s20u4) is WWAN;
    // any other, loopback too, is local.
    static EReachabilityStatus StatusOfInterface(int nIndex);
    static EReachabilityStatus StatusOfInterfaceName(const char* pszName);
};

}  // namespace platform
