/*
 * Answers Judge from a table guarded by m_mutex; each setter stores its value first and notifies
 * afterwards.
 */
#include "platform/reachability/CFakeReachability.h"

namespace platform
{

EReachabilityStatus CFakeReachability::Judge(const char* pszHost)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapHosts.find(pszHost);
    return it != m_mapHosts.end() ? it->second : m_eDefault;
}

void CFakeReachability::SetHostStatus(const char* pszHost, EReachabilityStatus eStatus)
{
    {
        // The block releases the lock before NotifyChange, whose updates call Judge on this same
        // thread and would deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapHosts[pszHost] = eStatus;
    }
    NotifyChange();
}

void CFakeReachability::SetDefaultStatus(EReachabilityStatus eStatus)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eDefault = eStatus;
    }
    NotifyChange();
}

}  // namespace platform
