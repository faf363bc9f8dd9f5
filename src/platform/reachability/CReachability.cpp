/*
 * Links one host name to a judge and an observer. Start attaches to the judge, which calls Update
 * at once and again on later changes; Stop detaches.
 */
#include "platform/reachability/CReachability.h"

#include "platform/reachability/CReachabilityJudge.h"

namespace platform
{

// A null host is kept as "", so Judge never gets a null pointer from here. The judge must outlive
// this object.
CReachability::CReachability(CReachabilityJudge& rJudge, const char* pszHost, IReachabilityObserver* pObserver)
    : m_rJudge(rJudge),
      m_strHost(pszHost != nullptr ? pszHost : ""),
      m_pObserver(pObserver),
      m_eStatus(eREACHABILITY_NONE),
      m_bReported(false),
      m_bStarted(false)
{
}

CReachability::~CReachability()
{
    Stop();
}

void CReachability::Start()
{
    if (m_bStarted)
    {
        return;
    }
    // Both flags are set before Attach, which already calls Update and so reads m_bReported.
    m_bStarted = true;
    m_bReported = false;
    // Attached before it is judged: a change meanwhile is then not missed.
    m_rJudge.Attach(this);
}

void CReachability::Stop()
{
    if (m_bStarted)
    {
        m_rJudge.Detach(this);
        m_bStarted = false;
    }
}

void CReachability::Update()
{
    const EReachabilityStatus eStatus = m_rJudge.Judge(m_strHost.c_str());
    const EReachabilityStatus eOld = m_eStatus.exchange(eStatus);
    // m_bReported lets the first result through even when it equals the initial NONE; a second
    // NONE is then silent.
    if ((eOld != eStatus || !m_bReported) && m_pObserver != nullptr)
    {
        m_bReported = true;
        m_pObserver->EvReachabilityChanged(m_strHost.c_str(), eStatus);
    }
}

}  // namespace platform
