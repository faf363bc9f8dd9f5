// Decides a host's reachability and tells the hosts it judges when the network changed, so
// that each judges itself again. The real judge asks the kernel's routes; a fake one answers
// what a test set.
#pragma once

#include <mutex>

#include "platform/reachability/ReachabilityStatus.h"

namespace platform
{

class CReachability;

class CReachabilityJudge
{
public:
    virtual ~CReachabilityJudge() = default;

    virtual EReachabilityStatus Judge(const char* pszHost) = 0;

    // Watches the host from now on and judges it once.
    void Attach(CReachability* pHost);
    void Detach(CReachability* pHost);

protected:
    // Every attached host judges itself again (on the caller's thread).
    void NotifyChange();

private:
    static constexpr unsigned uMAX_HOSTS = 8;
    // Held while the hosts update, so that a host is not detached while it is judged.
    std::recursive_mutex m_mutexHosts;
    CReachability* m_apHosts[uMAX_HOSTS] = {};
    unsigned m_uHostCount = 0;
};

}  // namespace platform
