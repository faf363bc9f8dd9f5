// Which source of a stream is heard and sent to, as careful media relays latch (RFC 7362): the
// first source whose stream proved itself is taken at once, and one of a better rank takes over
// from it at once. Then the taken stream is followed, not raced: another source takes over only
// when it is of a better rank, carries the taken stream's SSRC (a NAT that moved its mapping),
// authenticates itself (SRTP), or is of an equal rank once the taken source has been silent for
// about a second (a peer that restarted its stream elsewhere is never locked out; a worse rank
// never gains a pause). A re-offer of the same host reopens learning for the peer's own hosts
// (the announced one and the signalling one) until the taken stream is heard again. Times are
// milliseconds of the caller's clock (the framework's, so tests run on theirs).
#pragma once

#include "base/rtpsource/RtpSourceRank.h"

class CRtpSourceLearner
{
public:
    // How long the taken source must be silent before an equal rank may take over.
    static constexpr uint64_t ms_uSILENCE_MS = 1000;

    // A new announced host forgets what was learnt; the same address again (a re-offer that keeps
    // it) or another port of its host (a re-offer that moves the media port) reopens learning for
    // the peer's own hosts. The signalling host stays. True when the address is new.
    bool Announce(const SRtpSourceEndpoint& rAnnounced);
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
    // The SSRC of the taken stream continues it, from wherever it now comes.
    bool IsTakenSsrc(uint32_t uSsrc) const { return m_bTaken && m_bTakenSsrc && uSsrc == m_uTakenSsrc; }
    // A source other than the announced address and port is taken: it is sent to.
    bool HasTakenOther() const { return m_bTaken && m_taken != m_announced; }

    // Whether a source of that rank, whose stream of that SSRC is to prove itself (bAuthenticated:
    // its packets authenticate), may be taken now.
    bool MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, bool bAuthenticated,
                 uint64_t uNowMs) const;
    // The source and its stream are taken, or heard again when they already are.
    void Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, uint64_t uNowMs);
    // The source is taken on a datagram that names no stream: no SSRC is followed.
    void TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs);
    // The taken source sent a datagram.
    void Heard(uint64_t uNowMs)
    {
        m_uTakenHeardMs = uNowMs;
        m_bReopened = false;
    }
    // The taken source sends a stream of that SSRC: it is the one followed.
    void TakenSends(uint32_t uSsrc, uint64_t uNowMs)
    {
        m_uTakenSsrc = uSsrc;
        m_bTakenSsrc = m_bTaken;
        Heard(uNowMs);
    }

private:
    // The source is the announced host or the signalling host.
    bool IsPeersHost(const SRtpSourceEndpoint& rSource) const;

    SRtpSourceEndpoint m_announced;
    SRtpSourceEndpoint m_signalling;
    SRtpSourceEndpoint m_taken;
    ERtpSourceRank m_eTakenRank = eRTP_SOURCE_NEVER;
    uint32_t m_uTakenSsrc = 0;
    uint64_t m_uTakenHeardMs = 0;
    bool m_bTaken = false;
    bool m_bTakenSsrc = false;
    bool m_bAnnounced = false;
    bool m_bSignalling = false;
    bool m_bReopened = false;
};
