/*
 * Turns a host name into addresses, asks CNetlinkRoutes which interface each would leave by, and
 * takes the status from that interface. Start opens a netlink socket and a stop event, then runs
 * Listen on its own thread. Listen calls NotifyChange there, so the attached hosts are judged, and
 * their observers called, on that thread. Stop signals the event, joins the thread and only then
 * closes the descriptors.
 */
#include "platform/reachability/CNetlinkReachability.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/reachability/CNetlinkRoutes.h"

namespace platform
{
namespace
{
EReachabilityStatus JudgeByDefaultRoute()
{
    int nIndex = CNetlinkRoutes::DefaultRouteInterface(AF_INET);
    // IPv6 is asked only when IPv4 has no usable default route.
    if (nIndex <= 0)
    {
        nIndex = CNetlinkRoutes::DefaultRouteInterface(AF_INET6);
    }
    return CNetlinkRoutes::StatusOfInterface(nIndex);
}
}  // namespace

// The thread uses this object, so it must have ended before the members go; destroying a joinable
// std::thread would also terminate the program.
CNetlinkReachability::~CNetlinkReachability()
{
    Stop();
}

EReachabilityStatus CNetlinkReachability::Judge(const char* pszHost)
{
    if (pszHost == nullptr || *pszHost == '\0')
    {
        return JudgeByDefaultRoute();
    }
    addrinfo stHints{};
    stHints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing each address once per type; nothing is sent.
    stHints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(pszHost, nullptr, &stHints, &pResult) != 0 || pResult == nullptr)
    {
        return JudgeByDefaultRoute();
    }
    // The first address with a route decides.
    EReachabilityStatus eStatus = eREACHABILITY_NONE;
    for (const addrinfo* p = pResult; p != nullptr && eStatus == eREACHABILITY_NONE; p = p->ai_next)
    {
        eStatus = CNetlinkRoutes::StatusOfInterface(CNetlinkRoutes::RouteInterface(p->ai_addr));
    }
    freeaddrinfo(pResult);
    return eStatus;
}

bool CNetlinkReachability::Start()
{
    if (m_thread.joinable())
    {
        return true;
    }
    // Non-blocking, so that the drain in Listen ends with an error once the queue is empty instead
    // of waiting there.
    m_nNetlinkFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    m_nStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_nl stLocal{};
    stLocal.nl_family = AF_NETLINK;
    stLocal.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // On failure Stop closes whichever descriptor did open and resets both to -1, so Start can be
    // tried again.
    if (m_nNetlinkFd < 0 || m_nStopFd < 0 ||
        bind(m_nNetlinkFd, reinterpret_cast<sockaddr*>(&stLocal), sizeof(stLocal)) != 0)
    {
        Stop();
        return false;
    }
    m_thread = std::thread([this] { Listen(); });
    return true;
}

// Must not be called from an observer's callback during a network change: that runs on the
// listening thread, which cannot join itself. A second call does nothing.
void CNetlinkReachability::Stop()
{
    if (m_thread.joinable())
    {
        const uint64_t uOne = 1;
        (void)!write(m_nStopFd, &uOne, sizeof(uOne));
        m_thread.join();
    }
    if (m_nNetlinkFd >= 0)
    {
        close(m_nNetlinkFd);
        m_nNetlinkFd = -1;
    }
    if (m_nStopFd >= 0)
    {
        close(m_nStopFd);
        m_nStopFd = -1;
    }
}

void CNetlinkReachability::Listen()
{
    alignas(nlmsghdr) char acBuffer[16384];
    for (;;)
    {
        pollfd astFds[2] = {{m_nNetlinkFd, POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
        if (poll(astFds, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return;
        }
        if (astFds[1].revents != 0)
        {
            return;
        }
        // Only the kernel's messages count; one judging follows the whole burst. An overrun
        // (ENOBUFS) lost some, which is a change as well.
        bool bChanged = false;
        for (;;)
        {
            sockaddr_nl stFrom{};
            socklen_t uFromLength = sizeof(stFrom);
            const ssize_t nRead = recvfrom(m_nNetlinkFd, acBuffer, sizeof(acBuffer), 0,
                                           reinterpret_cast<sockaddr*>(&stFrom), &uFromLength);
            if (nRead < 0)
            {
                if (errno == ENOBUFS)
                {
                    bChanged = true;
                    continue;
                }
                if (errno == EINTR)
                {
                    continue;
                }
                // Usually EAGAIN: the burst is drained. Three queued messages thus give one
                // NotifyChange.
                break;
            }
            if (stFrom.nl_pid == 0 && nRead > 0)
            {
                bChanged = true;
            }
        }
        if (bChanged)
        {
            NotifyChange();
        }
    }
}

}  // namespace platform
