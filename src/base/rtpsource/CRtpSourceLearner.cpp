#include "base/rtpsource/CRtpSourceLearner.h"

bool CRtpSourceLearner::Announce(const SRtpSourceEndpoint& rAnnounced)
{
    if (m_bAnnounced && rAnnounced == m_announced)
    {
        return false;
    }
    m_announced = rAnnounced;
    m_bAnnounced = true;
    m_taken = SRtpSourceEndpoint();
    m_eTakenRank = eRTP_SOURCE_NEVER;
    m_uTakenSsrc = 0;
    m_bTaken = false;
    m_bTakenSsrc = false;
    m_bWindowOpen = false;
    return true;
}

void CRtpSourceLearner::SetSignallingHost(const SRtpSourceEndpoint& rHost)
{
    m_signalling = rHost;
    m_signalling.m_uPort = 0;
    m_bSignalling = true;
}

bool CRtpSourceLearner::MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc,
                                bool bAuthenticated, uint64_t uNowMs)
{
    if (eRank == eRTP_SOURCE_NEVER)
    {
        return false;
    }
    if (!m_bWindowOpen)
    {
        m_bWindowOpen = true;
        m_uWindowEndMs = uNowMs + ms_uWINDOW_MS;
    }
    if (!m_bTaken)
    {
        // The peer's public host is known: a stranger sending first is not taken before it.
        const bool bPeerHostKnown = m_bSignalling && !RtpAddressCanBePublic(m_announced);
        return eRank != eRTP_SOURCE_OTHER_HOST || bAuthenticated || !bPeerHostKnown || uNowMs >= m_uWindowEndMs;
    }
    if (rSource == m_taken)
    {
        return true;
    }
    return eRank < m_eTakenRank || IsTakenSsrc(uSsrc) || bAuthenticated;
}

void CRtpSourceLearner::Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc)
{
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_uTakenSsrc = uSsrc;
    m_bTaken = true;
    m_bTakenSsrc = true;
}

void CRtpSourceLearner::TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank)
{
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_bTaken = true;
    m_bTakenSsrc = false;
}
