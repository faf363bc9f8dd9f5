#include "Rtp/RtpSource/CRtpSourceLearner.h"

bool CRtpSourceLearner::Announce(const SRtpSourceEndpoint& rAnnounced)
{
    if (m_bAnnounced && rAnnounced == m_announced)
    {
        return false;
    }
    *this = CRtpSourceLearner();
    m_announced = rAnnounced;
    m_bAnnounced = true;
    return true;
}

bool CRtpSourceLearner::MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs) const
{
    if (eRank == eRTP_SOURCE_NEVER)
    {
        return false;
    }
    if (!m_bTaken || eRank == eRTP_SOURCE_ANNOUNCED || rSource == m_taken)
    {
        return true;
    }
    if (uNowMs >= m_uLastHeardMs + ms_uSILENCE_MS)
    {
        return true;
    }
    return uNowMs < m_uWindowEndMs && eRank < m_eTakenRank;
}

void CRtpSourceLearner::Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs)
{
    if (!m_bTaken)
    {
        m_uWindowEndMs = uNowMs + ms_uWINDOW_MS;
    }
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_bTaken = true;
    m_uLastHeardMs = uNowMs;
}
