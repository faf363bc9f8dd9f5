#include "base/rtpsource/CRtpSourceLearner.h"

void CRtpSourceLearner::CSecondCount::Roll(uint64_t uNowMs)
{
    const uint64_t uStep = uNowMs / 200;
    if (uStep <= m_uStep)
    {
        return;
    }
    const uint64_t uSteps = sizeof(m_auCounts) / sizeof(m_auCounts[0]);
    for (uint64_t u = uStep - m_uStep >= uSteps ? uStep - uSteps + 1 : m_uStep + 1; u <= uStep; ++u)
    {
        m_auCounts[u % uSteps] = 0;
    }
    m_uStep = uStep;
}

void CRtpSourceLearner::CSecondCount::Add(uint64_t uNowMs)
{
    Roll(uNowMs);
    uint16_t& ruCount = m_auCounts[m_uStep % (sizeof(m_auCounts) / sizeof(m_auCounts[0]))];
    ruCount = ruCount == UINT16_MAX ? ruCount : static_cast<uint16_t>(ruCount + 1);
}

unsigned CRtpSourceLearner::CSecondCount::LastSecond(uint64_t uNowMs)
{
    Roll(uNowMs);
    unsigned uSum = 0;
    for (uint16_t uCount : m_auCounts)
    {
        uSum += uCount;
    }
    return uSum;
}

bool CRtpSourceLearner::Announce(const SRtpSourceEndpoint& rAnnounced, uint64_t uNowMs)
{
    // What the answer or a re-offer negotiates, the taken stream proves itself for anew: a peer
    // that restarted its stream elsewhere is heard after the next re-offer.
    m_bProven = false;
    RestartProof(uNowMs);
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
    const SRtpSourceEndpoint signalling = m_signalling;
    const bool bSignalling = m_bSignalling;
    *this = CRtpSourceLearner();
    m_signalling = signalling;
    m_bSignalling = bSignalling;
    m_announced = rAnnounced;
    m_bAnnounced = true;
    RestartProof(uNowMs);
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

bool CRtpSourceLearner::IsVouchedFor(const SRtpSourceEndpoint& rSource) const
{
    if (m_bSignalling && rSource.IsSameHost(m_signalling))
    {
        return true;
    }
    return rSource.IsSameHost(m_announced) &&
           (RtpAddressCanBePublic(m_announced) || (m_bSignalling && m_signalling.IsSameHost(m_announced)));
}

void CRtpSourceLearner::NoteContender(const SRtpSourceEndpoint& rSource, uint64_t uNowMs)
{
    if (!m_bProven)
    {
        RestartProof(uNowMs);
    }
    if (!m_bContender || (rSource != m_contender && uNowMs >= m_uContenderHeardMs + ms_uSILENCE_MS))
    {
        m_contender = rSource;
        m_bContender = true;
        m_contenderCount.Clear();
        m_uContestFromMs = uNowMs;
    }
    if (rSource == m_contender)
    {
        m_contenderCount.Add(uNowMs);
        m_uContenderHeardMs = uNowMs;
    }
}

bool CRtpSourceLearner::ContenderOutstreams(const SRtpSourceEndpoint& rSource, uint64_t uNowMs)
{
    if (!m_bContender || rSource != m_contender || uNowMs < m_uContestFromMs + ms_uSILENCE_MS)
    {
        return false;
    }
    const unsigned uTaken = m_takenCount.LastSecond(uNowMs);
    const unsigned uContender = m_contenderCount.LastSecond(uNowMs);
    // Silence is the other rule's: a stream lost to it may come back (see Take), a trickle never.
    return uTaken > 0 && uContender >= ms_uVOICE_PER_SECOND && uTaken < ms_uVOICE_PER_SECOND && 4 * uTaken < uContender;
}

bool CRtpSourceLearner::MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint16_t uSeq,
                                bool bAuthenticated, uint64_t uNowMs)
{
    if (eRank == eRTP_SOURCE_NEVER)
    {
        return false;
    }
    if (!m_bTaken || rSource == m_taken || bAuthenticated || ContinuesTakenStream(uSsrc, uSeq))
    {
        return true;
    }
    if (m_bReopened && IsPeersHost(rSource))
    {
        return true;
    }
    if (eRank > m_eTakenRank)
    {
        return false;
    }
    NoteContender(rSource, uNowMs);
    if (eRank < m_eTakenRank)
    {
        return !m_bProven || IsVouchedFor(rSource);
    }
    return !m_bProven && (uNowMs >= m_uTakenHeardMs + ms_uSILENCE_MS || ContenderOutstreams(rSource, uNowMs));
}

void CRtpSourceLearner::Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint16_t uSeq,
                             uint64_t uNowMs)
{
    const bool bSameStream =
        m_bTaken && (rSource == m_taken || (m_bTakenSsrc && uSsrc == m_uTakenSsrc && Continues(m_uTakenSeq, uSeq)));
    if (bSameStream)
    {
        // The source sends on, or its stream goes on from where a NAT moved it: still the peer's.
        m_taken = rSource;
        m_eTakenRank = eRank;
        TakenSends(uSsrc, uSeq, uNowMs);
        return;
    }
    // A contested stream that ran at a voice stream's rate, lost for a second's silence to the
    // source contesting it, may come back on its own SSRC and sequence: the peer's pause.
    const bool bFellSilent = m_bTaken && !m_bProven && m_bTakenSsrc && eRank == m_eTakenRank &&
                             uNowMs >= m_uTakenHeardMs + ms_uSILENCE_MS && m_uRunCount >= ms_uVOICE_PER_SECOND &&
                             m_bContender && rSource == m_contender && m_uContestFromMs <= m_uTakenHeardMs;
    const bool bKeepFormer = bFellSilent && !IsReturning(uSsrc, uSeq);
    const uint32_t uFormerSsrc = m_uTakenSsrc;
    const uint16_t uFormerSeq = m_uTakenSeq;
    TakeWithoutStream(rSource, eRank, uNowMs);
    m_bFormer = bKeepFormer;
    m_uFormerSsrc = uFormerSsrc;
    m_uFormerSeq = uFormerSeq;
    m_uTakenSsrc = uSsrc;
    m_uTakenSeq = uSeq;
    m_bTakenSsrc = true;
}

void CRtpSourceLearner::TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs)
{
    if (m_bTaken && rSource == m_taken)
    {
        m_eTakenRank = eRank;
        Heard(uNowMs);
        return;
    }
    m_taken = rSource;
    m_eTakenRank = eRank;
    m_bTaken = true;
    m_bTakenSsrc = false;
    m_bProven = false;
    m_bContender = false;
    m_bFormer = false;
    m_uRunCount = 0;
    m_takenCount.Clear();
    m_contenderCount.Clear();
    Heard(uNowMs);
}

void CRtpSourceLearner::Heard(uint64_t uNowMs)
{
    if (m_uRunCount == 0 || uNowMs > m_uTakenHeardMs + ms_uRUN_GAP_MS)
    {
        // A gap breaks the run: the stream proves itself from here.
        m_uRunCount = 0;
        if (!m_bProven)
        {
            RestartProof(uNowMs);
        }
    }
    ++m_uRunCount;
    m_uTakenHeardMs = uNowMs;
    m_bReopened = false;
    m_takenCount.Add(uNowMs);
    if (!m_bProven && ++m_uProofCount >= 2 * ms_uVOICE_PER_SECOND && uNowMs >= m_uProofFromMs + ms_uPROOF_MS)
    {
        m_bProven = true;
        m_bFormer = false;
    }
}
