// What the transaction manager knows to decide whether a new request may make a server
// transaction: the live ones (and the new requests waiting for the core), overall and per source
// address, the sources and dialogs that pass the overall bound, and when each source was last
// told 503. Not locked: the manager calls it under its own lock.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "SipStack/SipParser/SipMethod.h"

class CSipPacket;
class CSocketAddr;

class CSipServerBounds
{
public:
    enum EAdmission
    {
        eADMITTED = 0,
        // Refused, and told so with a 503.
        eREFUSED_ANSWERED = 1,
        // Refused without an answer: its source was told less than a second ago.
        eREFUSED_SILENTLY = 2
    };

    CSipServerBounds(unsigned int uOverall, unsigned int uPerSource);

    // 0 lifts a bound.
    void SetBounds(unsigned int uOverall, unsigned int uPerSource);
    // A live server transaction or a waiting new request of the source, added or gone.
    void Count(const CSocketAddr& rSource, bool bAdded);
    unsigned int GetLive() const { return m_uLive; }
    // True while the source's own live requests fill its bound.
    bool IsSourceFull(const CSocketAddr& rSource) const;

    // Whether a new request (no transaction of its own yet) may make one. Every request counts
    // against its source's bound; the overall bound is passed by an ACK, and by the account's
    // registrar or proxy and a request inside one of our dialogs up to uCEILING_FACTOR times it.
    EAdmission Admit(const CSipPacket& rRequest, ESipMethod eMethod, uint64_t uNowMs);

    // Where the account's registrations go: requests from there are the proxy's.
    void NoteTrustedSource(const CSocketAddr& rDestination);
    // A tag this end put on a dialog (its From tag in a request, its To tag in an answer): a
    // request naming it in its To header is inside one of our dialogs.
    void NoteLocalTag(const CSipPacket& rPacket, bool bFromHeader, uint64_t uNowMs);

    // Source addresses told 503 within the last second, at most.
    static constexpr unsigned int uMAX_REFUSED_SOURCES = 4096;
    // Local tags remembered, at most; the least recently used half goes when full.
    static constexpr unsigned int uMAX_LOCAL_TAGS = 1024;
    // Registrar and proxy addresses remembered, at most (the newest).
    static constexpr unsigned int uMAX_TRUSTED_SOURCES = 4;
    static constexpr uint64_t uREFUSAL_INTERVAL_MS = 1000;
    // Live requests at most, as a multiple of the overall bound, with those that pass it.
    static constexpr unsigned int uCEILING_FACTOR = 2;

    // The bound's key of a source: its address, whatever the port.
    static std::string SourceKey(const CSocketAddr& rSource);

private:
    bool IsFull(const std::string& rstrSource) const;
    bool IsTrusted(const std::string& rstrSource) const;
    bool IsInLocalDialog(const CSipPacket& rRequest, uint64_t uNowMs);
    EAdmission Refuse(const std::string& rstrSource, uint64_t uNowMs);
    void ForgetLeastUsedTags();

    unsigned int m_uMaxOverall;
    unsigned int m_uMaxPerSource;
    unsigned int m_uLive;
    std::unordered_map<std::string, unsigned int> m_mapLivePerSource;
    // Source → when it was last answered 503.
    std::unordered_map<std::string, uint64_t> m_mapLastRefusal;
    uint64_t m_uRefusalsSweptMs;
    std::vector<std::string> m_vecstrTrusted;
    // Local tag (in lower case) → when it was last seen.
    std::unordered_map<std::string, uint64_t> m_mapLocalTags;
};
