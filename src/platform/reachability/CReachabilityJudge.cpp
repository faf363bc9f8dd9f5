/*
 * Keeps raw pointers to the attached hosts and runs their updates under one lock. The lock is
 * recursive because an observer called from Update may attach or detach on the same thread. Other
 * threads wait until the judging is over.
 */
#include "platform/reachability/CReachabilityJudge.h"

#include "platform/reachability/CReachability.h"

namespace platform
{

void CReachabilityJudge::Attach(CReachability* pHost)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutexHosts);
    for (unsigned i = 0; i < m_uHostCount; ++i)
    {
        if (m_apHosts[i] == pHost)
        {
            return;
        }
    }
    if (m_uHostCount < uMAX_HOSTS)
    {
        m_apHosts[m_uHostCount++] = pHost;
    }
    // Judged under the same lock as every later change, so updates of one host never overlap.
    pHost->Update();
}

void CReachabilityJudge::Detach(CReachability* pHost)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutexHosts);
    for (unsigned i = 0; i < m_uHostCount; ++i)
    {
        if (m_apHosts[i] == pHost)
        {
            // The last host fills the gap, so order is not kept: detaching A from A, B, C leaves
            // C, B.
            m_apHosts[i] = m_apHosts[--m_uHostCount];
            m_apHosts[m_uHostCount] = nullptr;
            return;
        }
    }
}

void CReachabilityJudge::NotifyChange()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutexHosts);
    for (unsigned i = 0; i < m_uHostCount; ++i)
    {
        m_apHosts[i]->Update();
    }
}

}  // namespace platform
