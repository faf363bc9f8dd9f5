// What the transaction manager knows to decide whether a new request may make a server
// transaction: the live ones (and the new requests waiting for the core), overall, per source
// address and per dialog, the account's registrar and proxy addresses, the dialogs the program has
// (and had in the last 32 s), and when each source was last told 503. Strangers fill the overall
// bound at most; the ceiling above it is a reserve for the registrar's and proxy's addresses and
// the live dialogs. Out-of-dialog requests other than INVITE (what a proxy relays of anyone: OPTIONS,
// MESSAGE) fill three quarters of each bound at most, so that what is left is for the calls: the
// INVITEs and the requests inside the dialogs we have. Beyond half of those three quarters, a
// source's out-of-dialog requests pass only while it holds less than an even part of the half:
// however many sources flood, a bystander finds room. Not locked: the manager calls it under its
// own lock.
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

    CSipServerBounds(unsigned int uOverall, unsigned int uPerSource, size_t uOverallBytes, size_t uPerSourceBytes);

    // 0 lifts a bound.
    void SetBounds(unsigned int uOverall, unsigned int uPerSource);
    // The same in bytes received: a request of 30 KB costs its size.
    void SetByteBounds(size_t uOverall, size_t uPerSource);
    // A live server transaction or a waiting new request of the source (and of the dialog its
    // request names, rstrDialog: DialogKey, empty for none) of uBytes, added or gone.
    void Count(const CSocketAddr& rSource, const std::string& rstrDialog, size_t uBytes, bool bAdded);
    unsigned int GetLive() const { return m_live.uCount; }
    size_t GetLiveBytes() const { return m_live.uBytes; }
    unsigned int GetMaxPerSource() const { return m_uMaxPerSource; }
    // True while the source's own live requests fill its bound.
    bool IsSourceFull(const CSocketAddr& rSource) const;

    // Whether a new request (no transaction of its own yet) may make one. An ACK passes. A request
    // inside a live dialog (one noted, not any To tag) passes every bound but the ceiling while its
    // dialog has fewer than uMAX_PER_DIALOG open; beyond, it is its source's. A source passes up to
    // its own bound (the registrar's and proxy's is uTRUSTED_FACTOR times a stranger's) while the
    // live requests are under the overall bound, the registrar and proxy up to the ceiling
    // (uCEILING_FACTOR times it); an out-of-dialog request other than INVITE up to three quarters
    // of each, and beyond half of that only within its source's even part.
    EAdmission Admit(const CSipPacket& rRequest, ESipMethod eMethod, uint64_t uNowMs);

    // The source acknowledged a refusal with the refusal's own To tag: it is a caller that hears
    // us, not a forged address.
    void NoteAcknowledged(const std::string& rstrSource, uint64_t uNowMs);
    // Whether it did so within the last uACKNOWLEDGING_MEMORY_MS.
    bool IsAcknowledging(const std::string& rstrSource, uint64_t uNowMs) const;
    // Sources remembered as acknowledging, at most, and for how long.
    static constexpr unsigned int uMAX_ACKNOWLEDGING = 4096;
    static constexpr uint64_t uACKNOWLEDGING_MEMORY_MS = 300000;

    // Where the account's registrations go: requests from there are the proxy's.
    void NoteTrustedSource(const CSocketAddr& rDestination);
    // A dialog of ours, live or ended (see ISipDialogRegistry); each remote tag (each early dialog
    // of a forked INVITE) its own.
    void NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag, const std::string& rstrRemoteTag,
                    bool bLive, uint64_t uNowMs);
    size_t GetDialogCount() const { return m_mapDialogs.size(); }
    // Whether a DialogKey names a dialog of ours, live or lately ended, as the admission finds it.
    bool IsKnownDialog(const std::string& rstrKey, uint64_t uNowMs);
    // The key of the dialog a received packet names (Call-ID, our tag and the peer's: a request's
    // To and From tags, a response's From and To tags), empty without our tag.
    static std::string DialogKey(const CSipPacket& rPacket);
    // The packet's To tag in lower case, empty without one.
    static std::string ToTag(const CSipPacket& rPacket);

    // Source addresses told 503 within the last second, at most.
    static constexpr unsigned int uMAX_REFUSED_SOURCES = 4096;
    // Dialogs remembered, at most (the ended go first when full), and how long an ended one is.
    static constexpr unsigned int uMAX_DIALOGS = 4096;
    static constexpr uint64_t uDIALOG_AFTERLIFE_MS = 32000;
    // Open server transactions a dialog's requests may hold beyond the bounds.
    static constexpr unsigned int uMAX_PER_DIALOG = 8;
    // The registrar's and proxy's own bound, as a multiple of a stranger's.
    static constexpr unsigned int uTRUSTED_FACTOR = 2;
    // Registrar and proxy addresses remembered, at most (the newest).
    static constexpr unsigned int uMAX_TRUSTED_SOURCES = 4;
    static constexpr uint64_t uREFUSAL_INTERVAL_MS = 1000;
    // Live requests at most, as a multiple of the overall bound, with those that pass it.
    static constexpr unsigned int uCEILING_FACTOR = 2;

    // The bound's key of a source: its address, whatever the port.
    static std::string SourceKey(const CSocketAddr& rSource);

private:
    // By Call-ID, local tag and remote tag; the remote tag empty while not known: any.
    struct SDialog
    {
        // 0 while live.
        uint64_t uEndedMs;
        unsigned int uOpen;
    };

    // Requests, and their bytes.
    struct SLoad
    {
        unsigned int uCount;
        size_t uBytes;
    };
    // Whether a request of uBytes fits beside rLoad within rBound (0: none), less rReserve unless
    // bCall: an INVITE or a request inside a dialog, which may fill the bound whole.
    static bool Fits(const SLoad& rLoad, size_t uBytes, const SLoad& rBound, const SLoad& rReserve, bool bCall);
    bool IsFull(const std::string& rstrSource, bool bCall, size_t uBytes) const;
    // Whether an out-of-dialog request of uBytes from the source fits the half of the strangers'
    // share any source may fill, or else its source's even part of that half.
    bool HasFairPart(const std::string& rstrSource, size_t uBytes) const;
    bool IsTrusted(const std::string& rstrSource) const;
    // The live (or lately ended) dialog of a DialogKey, or null.
    std::unordered_map<std::string, SDialog>::iterator FindEntry(const std::string& rstrKey);
    const SDialog* FindDialog(const std::string& rstrKey, uint64_t uNowMs);
    EAdmission Refuse(const std::string& rstrSource, uint64_t uNowMs);
    void ForgetEndedDialogs(uint64_t uNowMs, bool bAll);

    unsigned int m_uMaxOverall;
    unsigned int m_uMaxPerSource;
    size_t m_uMaxBytes;
    size_t m_uMaxBytesPerSource;
    SLoad m_live;
    std::unordered_map<std::string, SLoad> m_mapLivePerSource;
    // Source → when it was last answered 503.
    std::unordered_map<std::string, uint64_t> m_mapLastRefusal;
    uint64_t m_uRefusalsSweptMs;
    std::vector<std::string> m_vecstrTrusted;
    // Source → when it last acknowledged a refusal.
    std::unordered_map<std::string, uint64_t> m_mapAcknowledging;
    // DialogKey → the dialog.
    std::unordered_map<std::string, SDialog> m_mapDialogs;
    uint64_t m_uDialogsSweptMs;
};
