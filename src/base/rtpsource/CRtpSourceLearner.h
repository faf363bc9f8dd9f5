// Which source of a stream is heard and sent to, as careful media relays latch (RFC 7362): the
// first source whose stream proved itself is taken at once, and one of a better rank takes over
// from it at once. Then the taken stream is followed, not raced.
// - While it is contested (it has not run at a voice stream's rate for about two seconds since
//   the answer or the last re-offer, or another source of its rank sent meanwhile), an equal rank
//   takes over once the taken source has been silent a second, or has sent for a second less
//   than a voice stream's rate and a quarter of the contender's: a trickle holds nothing. A
//   stream that ran at a voice stream's rate while contested and lost a second's silence (the
//   peer's pause) takes itself back at once, its SSRC and its sequence going on, from whatever
//   took it that is still contested.
// - Once it ran alone that long it is the peer's: silence never hands it over, and it moves only
//   to its own SSRC with its sequence going on (a NAT that moved its mapping), to a source that
//   authenticates itself (SRTP), to the peer's own hosts after a re-offer, or to a better rank
//   the peer's signalling host or a public announced host stands for (a private announced
//   address alone stands for nothing: a host of our own network may hold it).
// A re-offer of the same host reopens learning for the peer's own hosts (the announced one and
// the signalling one) until the taken stream is heard again. Times are milliseconds of the
// caller's clock (the framework's, so tests run on theirs).
#pragma once

#include "base/rtpsource/RtpSourceRank.h"

class CRtpSourceLearner
{
public:
    // How long the taken source must be silent before an equal rank may take a contested stream.
    static constexpr uint64_t ms_uSILENCE_MS = 1000;
    // How long a taken stream runs alone before it is the peer's.
    static constexpr uint64_t ms_uPROOF_MS = 2000;
    // A longer gap between two datagrams breaks a run at a voice stream's rate.
    static constexpr uint64_t ms_uRUN_GAP_MS = 300;
    // The least datagrams a second of a voice stream (a packet each 100 ms).
    static constexpr unsigned ms_uVOICE_PER_SECOND = 10;
    // How far ahead of the last one a sequence number goes on a stream (a pause, lost packets).
    static constexpr uint16_t ms_uSEQ_AHEAD = 3000;

    // A new announced host forgets what was learnt; the same address again (a re-offer that keeps
    // it) or another port of its host (a re-offer that moves the media port) reopens learning for
    // the peer's own hosts. The signalling host stays. The taken stream proves itself from here.
    // True when the address is new.
    bool Announce(const SRtpSourceEndpoint& rAnnounced, uint64_t uNowMs);
    const SRtpSourceEndpoint& Announced() const { return m_announced; }
    // The host the peer's signalling comes from (its port is not looked at); see RankRtpSource.
    void SetSignallingHost(const SRtpSourceEndpoint& rHost);
    void ClearSignallingHost();

    ERtpSourceRank Rank(const SRtpSourceEndpoint& rSource, bool bAnyHost) const
    {
        return RankRtpSource(m_announced, m_bSignalling ? &m_signalling : nullptr, rSource, bAnyHost);
    }

    bool HasTaken() const { return m_bTaken; }
    const SRtpSourceEndpoint& Taken() const { return m_taken; }
    bool IsTaken(const SRtpSourceEndpoint& rSource) const { return m_bTaken && rSource == m_taken; }
    // The taken stream ran alone long enough to be the peer's.
    bool IsProven() const { return m_bTaken && m_bProven; }
    // A datagram of that SSRC and sequence number goes on with the taken stream, from wherever it
    // now comes, or with the contested stream taken before it that fell silent (see above).
    bool ContinuesTakenStream(uint32_t uSsrc, uint16_t uSeq) const
    {
        return (m_bTaken && m_bTakenSsrc && uSsrc == m_uTakenSsrc && Continues(m_uTakenSeq, uSeq)) ||
               IsReturning(uSsrc, uSeq);
    }
    // A source other than the announced address and port is taken: it is sent to.
    bool HasTakenOther() const { return m_bTaken && m_taken != m_announced; }

    // An RTP datagram (of that SSRC and sequence number; bAuthenticated: it authenticates) of a
    // source not taken, of that rank: whether the source may be taken now. Each one counts
    // against the taken stream's proof and in the contest for it.
    bool MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint16_t uSeq,
                 bool bAuthenticated, uint64_t uNowMs);
    // The source and its stream are taken, or heard again when they already are.
    void Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint16_t uSeq, uint64_t uNowMs);
    // The source is taken on a datagram that names no stream: no SSRC is followed.
    void TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs);
    // The taken source sent a datagram.
    void Heard(uint64_t uNowMs);
    // The taken source sends a stream of that SSRC: it is the one followed.
    void TakenSends(uint32_t uSsrc, uint16_t uSeq, uint64_t uNowMs)
    {
        m_uTakenSsrc = uSsrc;
        m_uTakenSeq = uSeq;
        m_bTakenSsrc = m_bTaken;
        Heard(uNowMs);
    }

private:
    // Datagrams of the last second, in five steps of 200 ms.
    class CSecondCount
    {
    public:
        void Add(uint64_t uNowMs);
        unsigned LastSecond(uint64_t uNowMs);
        void Clear() { *this = CSecondCount(); }

    private:
        void Roll(uint64_t uNowMs);
        uint64_t m_uStep = 0;
        uint16_t m_auCounts[5] = {};
    };

    static bool Continues(uint16_t uLast, uint16_t uSeq)
    {
        const uint16_t uAhead = static_cast<uint16_t>(uSeq - uLast);
        return uAhead != 0 && uAhead <= ms_uSEQ_AHEAD;
    }
    bool IsReturning(uint32_t uSsrc, uint16_t uSeq) const
    {
        return m_bTaken && !m_bProven && m_bFormer && uSsrc == m_uFormerSsrc && Continues(m_uFormerSeq, uSeq);
    }
    // The source is the announced host or the signalling host.
    bool IsPeersHost(const SRtpSourceEndpoint& rSource) const;
    // What the peer's signalling shows stands for the source: the signalling host, or the
    // announced host where it is a public one or the signalling comes from it.
    bool IsVouchedFor(const SRtpSourceEndpoint& rSource) const;
    // A source of the taken rank or better sent: the taken stream proves itself anew, and the
    // source is counted as the contender (one at a time, the first until it falls silent).
    void NoteContender(const SRtpSourceEndpoint& rSource, uint64_t uNowMs);
    // The contender sent for a second while the taken source sent less than a voice stream.
    bool ContenderOutstreams(const SRtpSourceEndpoint& rSource, uint64_t uNowMs);
    void RestartProof(uint64_t uNowMs)
    {
        m_uProofFromMs = uNowMs;
        m_uProofCount = 0;
    }

    SRtpSourceEndpoint m_announced;
    SRtpSourceEndpoint m_signalling;
    SRtpSourceEndpoint m_taken;
    SRtpSourceEndpoint m_contender;
    ERtpSourceRank m_eTakenRank = eRTP_SOURCE_NEVER;
    uint32_t m_uTakenSsrc = 0;
    uint32_t m_uFormerSsrc = 0;
    uint16_t m_uTakenSeq = 0;
    uint16_t m_uFormerSeq = 0;
    uint64_t m_uTakenHeardMs = 0;
    uint64_t m_uProofFromMs = 0;
    uint64_t m_uContestFromMs = 0;
    uint64_t m_uContenderHeardMs = 0;
    unsigned m_uProofCount = 0;
    unsigned m_uRunCount = 0;
    CSecondCount m_takenCount;
    CSecondCount m_contenderCount;
    bool m_bTaken = false;
    bool m_bTakenSsrc = false;
    bool m_bAnnounced = false;
    bool m_bSignalling = false;
    bool m_bReopened = false;
    bool m_bProven = false;
    bool m_bContender = false;
    bool m_bFormer = false;
};
