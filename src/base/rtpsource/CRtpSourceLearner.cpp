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
    m_bPending = false;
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
    if (!m_bTaken || rSource == m_taken)
    {
        return true;
    }
    return eRank < m_eTakenRank || IsTakenSsrc(uSsrc) || bAuthenticated;
}

bool CRtpSourceLearner::MayTakeProven(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, bool bAuthenticated,
                                      uint64_t uNowMs)
{
    // The peer's public host is known: a stranger sending first is not taken before it.
    const bool bPeerHostKnown = m_bSignalling && !RtpAddressCanBePublic(m_announced);
    if (m_bTaken || eRank != eRTP_SOURCE_OTHER_HOST || bAuthenticated || !bPeerHostKnown)
    {
        return true;
    }
    if (m_bPending && rSource == m_pending)
    {
        m_uPendingSeenMs = uNowMs;
    }
    else if (!m_bPending || uNowMs >= m_uPendingSeenMs + ms_uWINDOW_MS)
    {
        m_pending = rSource;
        m_bPending = true;
        m_uPendingSeenMs = uNowMs;
    }
    else
    {
        return false;
    }
    return uNowMs >= m_uWindowEndMs;
}

void CRtpSourceLearner::Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc)
{
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_uTakenSsrc = uSsrc;
    m_bTaken = true;
    m_bTakenSsrc = true;
    m_bPending = false;
}

void CRtpSourceLearner::TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank)
{
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_bTaken = true;
    m_bTakenSsrc = false;
    m_bPending = false;
}
