// Which source of a stream is heard and sent to, as careful media relays latch (RFC 7362): the
// best-ranked source whose stream proved itself is taken, first come among equal ranks. While the
// peer's public host is known from its signalling, another host waits out a short window from the
// first stream seen, for the peer's own to come; the first other host proven keeps its place
// meanwhile while it sends. Then the taken stream is followed, not raced: another source takes
// over only when it is of a better rank, carries the taken stream's SSRC (a NAT that moved its
// mapping) or authenticates itself (SRTP). Silence never hands the stream over: a pause is no
// chance for a stranger. Times are milliseconds of the caller's clock (the framework's, so tests
// run on theirs).
#pragma once

#include "base/rtpsource/RtpSourceRank.h"

class CRtpSourceLearner
{
public:
    static constexpr uint64_t ms_uWINDOW_MS = 2000;

    // A new announced address forgets what was learnt; the same one again (a re-offer that keeps
    // it) keeps it. The signalling host stays. True when it was new.
    bool Announce(const SRtpSourceEndpoint& rAnnounced);
    const SRtpSourceEndpoint& Announced() const { return m_announced; }
    // The host the peer's signalling comes from (its port is not looked at); see RankRtpSource.
    void SetSignallingHost(const SRtpSourceEndpoint& rHost);
    void ClearSignallingHost() { m_bSignalling = false; }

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

    // Whether a source of that rank, whose stream of that SSRC proves itself (bAuthenticated: its
    // packets authenticate), may be taken now. The first asked opens the window.
    bool MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc, bool bAuthenticated,
                 uint64_t uNowMs);
    // Once its stream proved itself (before any of it is heard): whether it is taken now, or waits
    // out the window (another host while the peer's public host is known).
    bool MayTakeProven(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, bool bAuthenticated, uint64_t uNowMs);
    // The source and its stream are taken, or heard again when they already are.
    void Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint32_t uSsrc);
    // The source is taken on a datagram that names no stream: no SSRC is followed.
    void TakeWithoutStream(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank);
    // The taken source sends a stream of that SSRC: it is the one followed.
    void TakenSends(uint32_t uSsrc)
    {
        m_uTakenSsrc = uSsrc;
        m_bTakenSsrc = m_bTaken;
    }

private:
    SRtpSourceEndpoint m_announced;
    SRtpSourceEndpoint m_signalling;
    SRtpSourceEndpoint m_taken;
    ERtpSourceRank m_eTakenRank = eRTP_SOURCE_NEVER;
    uint32_t m_uTakenSsrc = 0;
    bool m_bTaken = false;
    bool m_bTakenSsrc = false;
    bool m_bAnnounced = false;
    bool m_bSignalling = false;
    bool m_bWindowOpen = false;
    uint64_t m_uWindowEndMs = 0;
    // The first other host proven within the window, and when it was last.
    SRtpSourceEndpoint m_pending;
    bool m_bPending = false;
    uint64_t m_uPendingSeenMs = 0;
};
