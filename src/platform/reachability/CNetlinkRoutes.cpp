/*
 * Builds rtnetlink requests by hand, sends each over a socket of its own and walks the replies for
 * an interface index. RouteInterface asks for the route to one address, while
 * DefaultRouteInterface dumps a family's routes and picks a default one from the main table. Both
 * number their request from g_uSequence and ignore replies with another number. StatusOfInterface
 * then turns the index into a status by way of the interface's name, and treats 0 and -1 alike as
 * no reachability.
 */
#include "platform/reachability/CNetlinkRoutes.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

namespace platform
{
namespace
{
// Atomic because queries may run on several threads at once, each needing its own number.
std::atomic<unsigned> g_uSequence{0};

// One netlink socket per query, closed on every path.
class CNetlinkSocket
{
public:
    // The descriptor may be -1 here; Send then reports failure, and the callers return before they
    // receive.
    CNetlinkSocket() : m_nFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        if (m_nFd >= 0)
        {
            // A kernel that never answers must not hang the caller.
            timeval stTimeout{2, 0};
            setsockopt(m_nFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
        }
    }
    ~CNetlinkSocket()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }
    // A copy would close the same descriptor a second time.
    CNetlinkSocket(const CNetlinkSocket&) = delete;
    CNetlinkSocket& operator=(const CNetlinkSocket&) = delete;

    // True only when the whole message was taken. The zeroed nl_pid in the address means the
    // kernel.
    bool Send(nlmsghdr* pRequest)
    {
        sockaddr_nl stKernel{};
        stKernel.nl_family = AF_NETLINK;
        return m_nFd >= 0 && sendto(m_nFd, pRequest, pRequest->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&stKernel),
                                    sizeof(stKernel)) == static_cast<ssize_t>(pRequest->nlmsg_len);
    }

    // One datagram from the kernel (other senders are dropped); its length, or -1.
    ssize_t Receive(char* pBuffer, size_t uSize)
    {
        for (;;)
        {
            sockaddr_nl stFrom{};
            socklen_t uFromLength = sizeof(stFrom);
            const ssize_t nRead =
                recvfrom(m_nFd, pBuffer, uSize, 0, reinterpret_cast<sockaddr*>(&stFrom), &uFromLength);
            if (nRead < 0 && errno == EINTR)
            {
                continue;
            }
            if (nRead >= 0 && stFrom.nl_pid != 0)
            {
                continue;
            }
            // Besides real errors, -1 also comes when the receive timeout runs out, which is what
            // ends a caller's loop when no answer arrives.
            return nRead;
        }
    }

private:
    int m_nFd;
};

// Laid out as it is sent: the netlink header, the route message, then room for attributes.
// nlmsg_len says how much of it is in use, so the unused tail is not sent.
struct SRouteRequest
{
    nlmsghdr m_stHeader;
    rtmsg m_stRoute;
    char m_acAttributes[64];
};

// Appends at the aligned end of the message and moves nlmsg_len past the new attribute. With the
// 16-byte header and the 12-byte rtmsg the length starts at 28; an IPv4 destination adds 4 + 4
// bytes and makes it 36. There is no bounds check: the caller must stay within m_acAttributes. The
// largest request here, an IPv6 destination with a scope, uses 20 + 8 of its 64 bytes.
void AddAttribute(SRouteRequest& rRequest, unsigned short uType, const void* pData, size_t uLength)
{
    rtattr* pAttr =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&rRequest) + NLMSG_ALIGN(rRequest.m_stHeader.nlmsg_len));
    pAttr->rta_type = uType;
    pAttr->rta_len = static_cast<unsigned short>(RTA_LENGTH(uLength));
    memcpy(RTA_DATA(pAttr), pData, uLength);
    rRequest.m_stHeader.nlmsg_len = NLMSG_ALIGN(rRequest.m_stHeader.nlmsg_len) + RTA_ALIGN(pAttr->rta_len);
}

// The outgoing interface of one route message; 0 when it has none or is not usable.
int InterfaceOfRoute(const nlmsghdr* pMessage)
{
    const rtmsg* pRoute = static_cast<const rtmsg*>(NLMSG_DATA(pMessage));
    // Blackhole, unreachable and prohibit routes exist in the table but carry no traffic.
    // RTN_LOCAL stays in, since it is the answer for the machine's own addresses.
    if (pRoute->rtm_type != RTN_UNICAST && pRoute->rtm_type != RTN_LOCAL)
    {
        return 0;
    }
    if ((pRoute->rtm_flags & RTNH_F_LINKDOWN) != 0)
    {
        return 0;
    }
    int nLength = static_cast<int>(RTM_PAYLOAD(pMessage));
    // RTA_NEXT lowers nLength as it advances, and RTA_OK stops the walk at the end or at an
    // attribute cut short.
    for (const rtattr* pAttr = RTM_RTA(pRoute); RTA_OK(pAttr, nLength); pAttr = RTA_NEXT(pAttr, nLength))
    {
        if (pAttr->rta_type == RTA_OIF && RTA_PAYLOAD(pAttr) >= sizeof(int))
        {
            int nIndex;
            memcpy(&nIndex, RTA_DATA(pAttr), sizeof(nIndex));
            return nIndex;
        }
        // A route with several next hops is represented by its first one.
        if (pAttr->rta_type == RTA_MULTIPATH && RTA_PAYLOAD(pAttr) >= sizeof(rtnexthop))
        {
            rtnexthop stHop;
            memcpy(&stHop, RTA_DATA(pAttr), sizeof(stHop));
            return stHop.rtnh_ifindex;
        }
    }
    return 0;
}

// rtm_table has only 8 bits, so a larger table number is carried in the RTA_TABLE attribute, which
// wins when present. For table 1000 the field cannot hold the number, but the attribute gives
// 1000.
unsigned TableOfRoute(const nlmsghdr* pMessage)
{
    const rtmsg* pRoute = static_cast<const rtmsg*>(NLMSG_DATA(pMessage));
    unsigned uTable = pRoute->rtm_table;
    int nLength = static_cast<int>(RTM_PAYLOAD(pMessage));
    for (const rtattr* pAttr = RTM_RTA(pRoute); RTA_OK(pAttr, nLength); pAttr = RTA_NEXT(pAttr, nLength))
    {
        if (pAttr->rta_type == RTA_TABLE && RTA_PAYLOAD(pAttr) >= sizeof(uint32_t))
        {
            memcpy(&uTable, RTA_DATA(pAttr), sizeof(uint32_t));
        }
    }
    return uTable;
}

// Must hold before InterfaceOfRoute or TableOfRoute is called, as both read the rtmsg without
// checking that the message is long enough for it.
bool IsCompleteRoute(const nlmsghdr* pMessage)
{
    return pMessage->nlmsg_type == RTM_NEWROUTE && pMessage->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg));
}
}  // namespace

int CNetlinkRoutes::RouteInterface(const sockaddr* pAddr)
{
    SRouteRequest stRequest{};
    stRequest.m_stHeader.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    stRequest.m_stHeader.nlmsg_type = RTM_GETROUTE;
    stRequest.m_stHeader.nlmsg_flags = NLM_F_REQUEST;
    stRequest.m_stHeader.nlmsg_seq = ++g_uSequence;
    stRequest.m_stRoute.rtm_family = static_cast<unsigned char>(pAddr->sa_family);
    if (pAddr->sa_family == AF_INET)
    {
        // The full prefix length, 32 bits here and 128 for IPv6, asks about this single address.
        stRequest.m_stRoute.rtm_dst_len = 32;
        AddAttribute(stRequest, RTA_DST, &reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr, 4);
    }
    else if (pAddr->sa_family == AF_INET6)
    {
        const sockaddr_in6* pIn6 = reinterpret_cast<const sockaddr_in6*>(pAddr);
        stRequest.m_stRoute.rtm_dst_len = 128;
        AddAttribute(stRequest, RTA_DST, &pIn6->sin6_addr, 16);
        // A link-local address can exist on several links, so its scope, an interface index, is
        // passed along to name the link.
        if (pIn6->sin6_scope_id != 0)
        {
            const int nScope = static_cast<int>(pIn6->sin6_scope_id);
            AddAttribute(stRequest, RTA_OIF, &nScope, sizeof(nScope));
        }
    }
    else
    {
        return 0;
    }
    CNetlinkSocket socket;
    if (!socket.Send(&stRequest.m_stHeader))
    {
        return -1;
    }
    alignas(nlmsghdr) char acBuffer[8192];
    for (;;)
    {
        const ssize_t nRead = socket.Receive(acBuffer, sizeof(acBuffer));
        if (nRead < 0)
        {
            return -1;
        }
        // Signed, because NLMSG_NEXT subtracts the aligned message length from it, which can step
        // past the end.
        int nLength = static_cast<int>(nRead);
        for (const nlmsghdr* pMessage = reinterpret_cast<const nlmsghdr*>(acBuffer); NLMSG_OK(pMessage, nLength);
             pMessage = NLMSG_NEXT(pMessage, nLength))
        {
            if (pMessage->nlmsg_seq != stRequest.m_stHeader.nlmsg_seq)
            {
                continue;
            }
            if (pMessage->nlmsg_type == NLMSG_ERROR)
            {
                // No route (unreachable, prohibited, no such network): not reachable.
                return 0;
            }
            if (IsCompleteRoute(pMessage))
            {
                return InterfaceOfRoute(pMessage);
            }
        }
    }
}

// Reads the dump until its end mark and keeps the first usable default route. A failed send, a
// timeout or an error message yields what was found so far, 0 if nothing, so unlike RouteInterface
// it never returns -1.
int CNetlinkRoutes::DefaultRouteInterface(int nFamily)
{
    SRouteRequest stRequest{};
    stRequest.m_stHeader.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    stRequest.m_stHeader.nlmsg_type = RTM_GETROUTE;
    stRequest.m_stHeader.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    stRequest.m_stHeader.nlmsg_seq = ++g_uSequence;
    stRequest.m_stRoute.rtm_family = static_cast<unsigned char>(nFamily);
    CNetlinkSocket socket;
    if (!socket.Send(&stRequest.m_stHeader))
    {
        return 0;
    }
    alignas(nlmsghdr) char acBuffer[16384];
    int nFound = 0;
    for (;;)
    {
        const ssize_t nRead = socket.Receive(acBuffer, sizeof(acBuffer));
        if (nRead <= 0)
        {
            return nFound;
        }
        int nLength = static_cast<int>(nRead);
        for (const nlmsghdr* pMessage = reinterpret_cast<const nlmsghdr*>(acBuffer); NLMSG_OK(pMessage, nLength);
             pMessage = NLMSG_NEXT(pMessage, nLength))
        {
            if (pMessage->nlmsg_seq != stRequest.m_stHeader.nlmsg_seq)
            {
                continue;
            }
            if (pMessage->nlmsg_type == NLMSG_DONE || pMessage->nlmsg_type == NLMSG_ERROR)
            {
                return nFound;
            }
            // A prefix length of 0 marks a default route. One whose link is down gives 0 and
            // leaves nFound at 0, so the search goes on: a dead default followed by one on
            // interface 3 returns 3.
            if (nFound == 0 && IsCompleteRoute(pMessage) &&
                static_cast<const rtmsg*>(NLMSG_DATA(pMessage))->rtm_dst_len == 0 &&
                TableOfRoute(pMessage) == RT_TABLE_MAIN)
            {
                nFound = InterfaceOfRoute(pMessage);
            }
        }
    }
}

EReachabilityStatus CNetlinkRoutes::StatusOfInterface(int nIndex)
{
    if (nIndex <= 0)
    {
        return eREACHABILITY_NONE;
    }
    char szName[IF_NAMESIZE];
    // Fails when the interface disappeared after the route was read, which counts as not
    // reachable.
    if (if_indextoname(static_cast<unsigned>(nIndex), szName) == nullptr)
    {
        return eREACHABILITY_NONE;
    }
    return StatusOfInterfaceName(szName);
}

EReachabilityStatus CNetlinkRoutes::StatusOfInterfaceName(const char* pszName)
{
    // Two letters decide: "wwan0" is WWAN, whereas "wlan0" differs at the second letter and is
    // local.
    return strncmp(pszName, "ww", 2) == 0 ? eREACHABILITY_WWAN : eREACHABILITY_LOCAL;
}

}  // namespace platform
