// A judge for tests: each host has the status the test set (or the default one), and setting
// one tells every watched host at once, on the test's thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/reachability/CReachabilityJudge.h"

namespace platform
{

class CFakeReachability : public CReachabilityJudge
{
public:
    EReachabilityStatus Judge(const char* pszHost) override;

    void SetHostStatus(const char* pszHost, EReachabilityStatus eStatus);
    // The status of every host without one of its own.
    void SetDefaultStatus(EReachabilityStatus eStatus);

private:
    std::mutex m_mutex;
    std::map<std::string, EReachabilityStatus> m_mapHosts;
    EReachabilityStatus m_eDefault = eREACHABILITY_LOCAL;
};

}  // namespace platform
