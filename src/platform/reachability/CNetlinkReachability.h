// The real judge: a host's status is that of the interface the kernel routes its address by;
// a name that does not resolve (a domain with SRV records only) is judged by the default route.
// Once started, a thread of its own listens for link, address and route messages and has every
// watched host judged again after each burst of them.
#pragma once

#include <thread>

#include "platform/reachability/CReachabilityJudge.h"

namespace platform
{

class CNetlinkReachability : public CReachabilityJudge
{
public:
    CNetlinkReachability() = default;
    ~CNetlinkReachability() override;
    CNetlinkReachability(const CNetlinkReachability&) = delete;
    CNetlinkReachability& operator=(const CNetlinkReachability&) = delete;

    EReachabilityStatus Judge(const char* pszHost) override;

    // False when the kernel's messages cannot be followed.
    bool Start();
    void Stop();

private:
    void Listen();

    std::thread m_thread;
    int m_nNetlinkFd = -1;
    int m_nStopFd = -1;
};

}  // namespace platform
