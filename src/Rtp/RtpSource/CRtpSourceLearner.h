// Which source of a stream is heard and sent to. Within a short window from the first source
// taken (the stream's start, and again after a new announced address) the best-ranked source
// whose stream proved itself is taken, and a better rank arriving later takes over. After the
// window the taken source holds: the announced address and port still win it back at any time,
// and another source of an allowed rank takes over only once the taken one has been silent for a
// while. Times are milliseconds of the caller's clock (the framework's, so tests run on theirs).
#pragma once

#include "Rtp/RtpSource/RtpSourceRank.h"

class CRtpSourceLearner
{
public:
    static constexpr uint64_t ms_uWINDOW_MS = 2000;
    static constexpr uint64_t ms_uSILENCE_MS = 2000;

    // A new announced address forgets what was learnt and opens a new window; the same one again
    // (a re-offer that keeps it) keeps it. True when it was new.
    bool Announce(const SRtpSourceEndpoint& rAnnounced);
    const SRtpSourceEndpoint& Announced() const { return m_announced; }

    ERtpSourceRank Rank(const SRtpSourceEndpoint& rSource, bool bAnyHost) const
    {
        return RankRtpSource(m_announced, rSource, bAnyHost);
    }

    bool HasTaken() const { return m_bTaken; }
    const SRtpSourceEndpoint& Taken() const { return m_taken; }
    bool IsTaken(const SRtpSourceEndpoint& rSource) const { return m_bTaken && rSource == m_taken; }
    // A source other than the announced address and port is taken: it is sent to.
    bool HasTakenOther() const { return m_bTaken && m_taken != m_announced; }

    // Whether a source of that rank, whose stream has proved itself, may be taken now.
    bool MayTake(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs) const;
    // The source is taken (the first one opens the window), or heard again when it already is.
    void Take(const SRtpSourceEndpoint& rSource, ERtpSourceRank eRank, uint64_t uNowMs);
    // The taken source was heard.
    void Heard(uint64_t uNowMs) { m_uLastHeardMs = uNowMs; }

private:
    SRtpSourceEndpoint m_announced;
    SRtpSourceEndpoint m_taken;
    ERtpSourceRank m_eTakenRank = eRTP_SOURCE_NEVER;
    bool m_bTaken = false;
    bool m_bAnnounced = false;
    uint64_t m_uWindowEndMs = 0;
    uint64_t m_uLastHeardMs = 0;
};
