#include "base/rtpsource/CRtpSourceLearner.h"

bool CRtpSourceLearner::Announce(const SRtpSourceEndpoint& rAnnounced)
{
    if (m_bAnnounced && rAnnounced == m_announced)
    {
        // Back from hold the peer may send from elsewhere: its own hosts prove themselves anew.
        m_bReopened = m_bTaken;
        return false;
    }
    if (m_bAnnounced && m_bTaken && rAnnounced.IsSameHost(m_announced))
    {
        // The media port moved: the peer's own hosts prove themselves anew, nobody else does.
        m_announced = rAnnounced;
        m_eTakenRank = Rank(m_taken, true);
        m_bReopened = true;
        return true;
    }
    m_announced = rAnnounced;
    m_bAnnounced = true;
    m_taken = SRtpSourceEndpoint();
    m_eTakenRank = eRTP_SOURCE_NEVER;
    m_uTakenSsrc = 0;
    m_bTaken = false;
    m_bTakenSsrc = false;
    m_bReopened = false;
    return true;
}

void CRtpSourceLearner::SetSignallingHost(const SRtpSourceEndpoint& rHost)
{
    m_signalling = rHost;
    m_signalling.m_uPort = 0;
    m_bSignalling = true;
    // The taken source's rank follows what is now known of the peer.
    if (m_bTaken)
    {
        m_eTakenRank = Rank(m_taken, true);
    }
}

void CRtpSourceLearner::ClearSignallingHost()
{
    m_bSignalling = false;
    if (m_bTaken)
    {
        m_eTakenRank = Rank(m_taken, true);
    }
}

bool CRtpSourceLearner::IsPeersHost(const SRtpSourceEndpoint& rSource) const
{
    return rSource.IsSameHost(m_announced) || (m_bSignalling && rSource.IsSameHost(m_signalling));
}

bool CRtpSourceLearner::MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc,
                                bool bAuthenticated, uint64_t uNowMs) const
{
    if (eRank == eRTP_SOURCE_NEVER)
    {
        return false;
    }
    if (!m_bTaken || rSource == m_taken || eRank < m_eTakenRank || IsTakenSsrc(uSsrc) || bAuthenticated)
    {
        return true;
    }
    if (m_bReopened && IsPeersHost(rSource))
    {
        return true;
    }
    return eRank <= m_eTakenRank && uNowMs >= m_uTakenHeardMs + ms_uSILENCE_MS;
}

void CRtpSourceLearner::Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint64_t uNowMs)
{
    TakeWithoutStream(rSource, eRank, uNowMs);
    m_uTakenSsrc = uSsrc;
    m_bTakenSsrc = true;
}

void CRtpSourceLearner::TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs)
{
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_bTaken = true;
    m_bTakenSsrc = false;
    Heard(uNowMs);
}
