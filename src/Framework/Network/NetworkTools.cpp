#include "Framework/Network/NetworkTools.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Framework/Network/NetworkTrace.h"

namespace
{
// Name prefix of the tunnel links that win like ppp links: the first three characters of "utun0".
constexpr const char* pszTUNNEL_PREFIX = "utu";

bool HasPrefix(const char* pszName, const char* pszPrefix)
{
    return pszName != nullptr && strncmp(pszName, pszPrefix, strlen(pszPrefix)) == 0;
}

bool IsIpv4(const ifaddrs* pstEntry)
{
    return pstEntry->ifa_addr != nullptr && pstEntry->ifa_addr->sa_family == AF_INET;
}

CSocketAddr AddressOf(const ifaddrs* pstEntry)
{
    const sockaddr_in* pstAddress = reinterpret_cast<const sockaddr_in*>(pstEntry->ifa_addr);
    return CSocketAddr(reinterpret_cast<const uint8_t*>(&pstAddress->sin_addr), g_uSIZE_OF_IPV4_ADDRESS,
                       CSocketAddr::eINET, 0);
}
}  // namespace

CSocketAddr ChooseLocalIPv4Addr(const CSocketAddr& rPeer, const ifaddrs* pstInterfaces, bool bListRead)
{
    CSocketAddr result(CSocketAddr::eINET_ADDR_ANY, 0);
    if (rPeer.IsInetAddressLoopback())
    {
        return CSocketAddr(CSocketAddr::eINET_ADDR_LOOPBACK, 0);
    }
    if (!bListRead)
    {
        QvTrace2(0, &g_stFrameworkNetwork, "NetworkTools::GetLocalIPv4AddrExit-getifaddrs()");
    }
    else
    {
        for (const ifaddrs* pstEntry = pstInterfaces; pstEntry != nullptr; pstEntry = pstEntry->ifa_next)
        {
            if (IsIpv4(pstEntry))
            {
                QvTrace4(0, &g_stFrameworkNetwork,
                         "NetworkTools::GetLocalIPv4Addr-stCurrentAddress->ifa_name=%s "
                         "stCurrentAddress->ifa_addr->sa_family=%i "
                         "pstCurrentAddress->ifa_flags=0x%08X Address=%s",
                         pstEntry->ifa_name != nullptr ? pstEntry->ifa_name : "", pstEntry->ifa_addr->sa_family,
                         pstEntry->ifa_flags, AddressOf(pstEntry).GetAddress(true).CStr());
            }
        }
        bool bTunnelTaken = false;
        for (const ifaddrs* pstEntry = pstInterfaces; pstEntry != nullptr; pstEntry = pstEntry->ifa_next)
        {
            if ((pstEntry->ifa_flags & IFF_UP) == 0 || !IsIpv4(pstEntry) || HasPrefix(pstEntry->ifa_name, "lo"))
            {
                continue;
            }
            const bool bPointToPoint = (pstEntry->ifa_flags & IFF_POINTOPOINT) != 0;
            const bool bRunning = (pstEntry->ifa_flags & IFF_RUNNING) != 0;
            const CSocketAddr candidate = AddressOf(pstEntry);
            if (bPointToPoint &&
                (HasPrefix(pstEntry->ifa_name, "ppp") || HasPrefix(pstEntry->ifa_name, pszTUNNEL_PREFIX)))
            {
                result = candidate;
                if (bRunning)
                {
                    break;
                }
                bTunnelTaken = true;
            }
            else if (bRunning && !bTunnelTaken)
            {
                result = candidate;
            }
            else if (bPointToPoint && !result.IsValidAddress())
            {
                result = candidate;
            }
        }
    }
    if (result.IsEqualAddress(rPeer) && rPeer.IsValidAddress())
    {
        result.SetAddress("127.0.0.1", 0);
    }
    return result;
}

namespace
{
// The source address the kernel's routing picks toward the peer: a UDP socket connected to it
// (nothing is sent) tells it. False when there is no route or the peer is no IPv4 unicast address.
bool RouteSourceIPv4(const CSocketAddr& rPeer, CSocketAddr* pOut)
{
    sockaddr_in stPeer = {};
    stPeer.sin_family = AF_INET;
    stPeer.sin_port = htons(9);
    if (!rPeer.IsValidAddress() || inet_pton(AF_INET, rPeer.GetAddress(false).CStr(), &stPeer.sin_addr) != 1 ||
        stPeer.sin_addr.s_addr == htonl(INADDR_ANY) || IN_MULTICAST(ntohl(stPeer.sin_addr.s_addr)))
    {
        return false;
    }
    const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
    {
        return false;
    }
    sockaddr_in stLocal = {};
    socklen_t uLength = sizeof(stLocal);
    const bool bRouted = connect(nFd, reinterpret_cast<const sockaddr*>(&stPeer), sizeof(stPeer)) == 0 &&
                         getsockname(nFd, reinterpret_cast<sockaddr*>(&stLocal), &uLength) == 0 &&
                         stLocal.sin_addr.s_addr != htonl(INADDR_ANY);
    close(nFd);
    if (bRouted)
    {
        *pOut = CSocketAddr(reinterpret_cast<const uint8_t*>(&stLocal.sin_addr), g_uSIZE_OF_IPV4_ADDRESS,
                            CSocketAddr::eINET, 0);
    }
    return bRouted;
}
}  // namespace

CSocketAddr GetLocalIPv4Addr(const CSocketAddr& rPeer)
{
    QvTrace6(0, &g_stFrameworkNetwork, "NetworkTools::GetLocalIPv4Addr(%p)", static_cast<const void*>(&rPeer));
    CSocketAddr result;
    if (rPeer.IsInetAddressLoopback())
    {
        result = ChooseLocalIPv4Addr(rPeer, nullptr, true);
    }
    else if (RouteSourceIPv4(rPeer, &result))
    {
        // A peer that is this device is reached over the loopback interface.
        if (result.IsEqualAddress(rPeer))
        {
            result.SetAddress("127.0.0.1", 0);
        }
    }
    else
    {
        ifaddrs* pstInterfaces = nullptr;
        const bool bRead = getifaddrs(&pstInterfaces) == 0;
        result = ChooseLocalIPv4Addr(rPeer, bRead ? pstInterfaces : nullptr, bRead);
        if (bRead)
        {
            freeifaddrs(pstInterfaces);
        }
    }
    QvTrace7(0, &g_stFrameworkNetwork, "NetworkTools::GetLocalIPv4AddrExit(%p)", static_cast<const void*>(&result));
    return result;
}

CSocketAddr GetLocalIPAddr(const CSocketAddr& rPeer)
{
    QvTrace6(0, &g_stFrameworkNetwork, "NetworkTools::GetLocalIPAddr(%p)", static_cast<const void*>(&rPeer));
    const CSocketAddr result = GetLocalIPv4Addr(rPeer);
    QvTrace7(0, &g_stFrameworkNetwork, "NetworkTools::GetLocalIPAddrExit(%p)", static_cast<const void*>(&result));
    return result;
}
