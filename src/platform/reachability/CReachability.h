// One host watched for reachability: judged when it starts and again on every network change,
// and its observer told each time the status differs from the last one.
#pragma once

#include <atomic>
#include <string>

#include "platform/reachability/ReachabilityStatus.h"

namespace platform
{

class CReachabilityJudge;

class IReachabilityObserver
{
public:
    // On the judge's thread.
    virtual void EvReachabilityChanged(const char* pszHost, EReachabilityStatus eStatus) = 0;
    virtual ~IReachabilityObserver() = default;
};

class CReachability
{
public:
    CReachability(CReachabilityJudge& rJudge, const char* pszHost, IReachabilityObserver* pObserver);
    ~CReachability();
    CReachability(const CReachability&) = delete;
    CReachability& operator=(const CReachability&) = delete;

    // Judges the host and follows the network from now on; the first status is reported too.
    void Start();
    void Stop();
    EReachabilityStatus GetStatus() const { return m_eStatus; }
    const char* GetHost() const { return m_strHost.c_str(); }

    // Judges again; the observer hears of a change.
    void Update();

private:
    CReachabilityJudge& m_rJudge;
    std::string m_strHost;
    IReachabilityObserver* m_pObserver;
    std::atomic<EReachabilityStatus> m_eStatus;
    bool m_bReported;
    bool m_bStarted;
};

}  // namespace platform
