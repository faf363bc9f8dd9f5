// The engine's signal records as typed events: each record the facade queued is read once, its
// values land in named fields, and what it owns (texts, a packet, a message summary, a call-log
// entry) is released by the event that holds it, once. Main thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <tuple>

class CMarshaler;
class CMessageSummary;
class CSipPacket;
class CString;
class ISessionLogEntryHandler;

namespace engine_events
{
// How each owned kind is given back; defined where the types are whole.
struct STextDelete
{
    void operator()(CString* p) const;
};
struct SPacketRelease
{
    void operator()(const CSipPacket* p) const;
};
struct SSummaryDelete
{
    void operator()(CMessageSummary* p) const;
};
// Completing an entry stores it in the call log and deletes its handler.
struct SLogComplete
{
    void operator()(const ISessionLogEntryHandler* p) const;
};

// Null where the engine had none.
using Text = std::unique_ptr<CString, STextDelete>;
using Packet = std::unique_ptr<const CSipPacket, SPacketRelease>;
using Summary = std::unique_ptr<CMessageSummary, SSummaryDelete>;
// Completed when dropped; a handler that must finish the entry first resets it itself.
using LogEntry = std::unique_ptr<const ISessionLogEntryHandler, SLogComplete>;

// A struct per event (two events with the same values share one); InRecordOrder lists its fields
// in the order the record holds them. Call handles are the call manager's, never owned here.
struct SIncomingCall
{
    void* pCall = nullptr;
    Text pNumber;
    Text pDisplayName;
    uint32_t uCallType = 0;

    auto InRecordOrder() { return std::tie(pCall, pNumber, pDisplayName, uCallType); }
};

struct SCallPeer
{
    void* pCall = nullptr;
    Text pPeer;

    auto InRecordOrder() { return std::tie(pCall, pPeer); }
};

struct SCallFailed
{
    void* pCall = nullptr;
    Text pPeer;
    int32_t nStatusCode = 0;
    Text pReason;

    auto InRecordOrder() { return std::tie(pCall, pPeer, nStatusCode, pReason); }
};

struct SCallProgress
{
    void* pCall = nullptr;
    Text pPeer;
    uint32_t uCallType = 0;
    // The provisional response carried a body: the far end plays its own tones.
    bool bEarlyMedia = false;

    auto InRecordOrder() { return std::tie(pCall, pPeer, uCallType, bEarlyMedia); }
};

struct SCallTerminated
{
    void* pCall = nullptr;
    Text pPeer;
    int32_t nReason = 0;

    auto InRecordOrder() { return std::tie(pCall, pPeer, nReason); }
};

struct SRegistrationStatus
{
    uint32_t uStatus = 0;

    auto InRecordOrder() { return std::tie(uStatus); }
};

struct SAccessPointConnected
{
    uint32_t uAccessPoint = 0;

    auto InRecordOrder() { return std::tie(uAccessPoint); }
};

struct SAccessPointDisconnected
{
    uint32_t uReason = 0;

    auto InRecordOrder() { return std::tie(uReason); }
};

struct SMailboxStatus
{
    Summary pSummary;

    auto InRecordOrder() { return std::tie(pSummary); }
};

struct SNewLogEntry
{
    LogEntry pHandler;

    auto InRecordOrder() { return std::tie(pHandler); }
};

struct SRemotePartyUpdate
{
    void* pCall = nullptr;
    Text pNumber;

    auto InRecordOrder() { return std::tie(pCall, pNumber); }
};

struct SRegisterResponse
{
    Packet pResponse;

    auto InRecordOrder() { return std::tie(pResponse); }
};

struct SMediaEstablishment
{
    bool bInProgress = false;

    auto InRecordOrder() { return std::tie(bInProgress); }
};

struct SEngineFinalized
{
    // False when the shutdown guard cut the client engine short.
    bool bInTime = false;

    auto InRecordOrder() { return std::tie(bInTime); }
};

struct STransferResult
{
    void* pCall = nullptr;
    uint32_t uResult = 0;

    auto InRecordOrder() { return std::tie(pCall, uResult); }
};

// One handler per event the interface acts on; the others are freed unread.
class IEngineEventHandler
{
public:
    // A new incoming call, not yet admitted by the interface.
    virtual void EvIncomingCall(const SIncomingCall& rEv) = 0;
    // The far end answered an outgoing call.
    virtual void EvCallAnswered(const SCallPeer& rEv) = 0;
    // A call could not be set up.
    virtual void EvCallFailed(const SCallFailed& rEv) = 0;
    // An outgoing call got a provisional response.
    virtual void EvCallProgress(const SCallProgress& rEv) = 0;
    // A call is established.
    virtual void EvCallEstablished(const SCallPeer& rEv) = 0;
    // A call ended.
    virtual void EvCallTerminated(const SCallTerminated& rEv) = 0;
    // The registration changed its status.
    virtual void EvRegistrationStatus(const SRegistrationStatus& rEv) = 0;
    // The ringtone of an incoming call starts, or stops.
    virtual void EvRingtoneStart() = 0;
    virtual void EvRingtoneStop() = 0;
    // The call-waiting tone of a second incoming call starts, or stops.
    virtual void EvCallWaitingToneStart() = 0;
    virtual void EvCallWaitingToneStop() = 0;
    // Network access came up.
    virtual void EvAccessPointConnected(const SAccessPointConnected& rEv) = 0;
    // Network access went away.
    virtual void EvAccessPointDisconnected(const SAccessPointDisconnected& rEv) = 0;
    // The voicemail server reported its message counts.
    virtual void EvMailboxStatus(const SMailboxStatus& rEv) = 0;
    // A call ended and its call-log entry waits to be completed.
    virtual void EvNewLogEntry(SNewLogEntry& rEv) = 0;
    // The far end of a call has a new number.
    virtual void EvRemotePartyUpdate(const SRemotePartyUpdate& rEv) = 0;
    // The engine runs.
    virtual void EvEngineInitialized() = 0;
    // A REGISTER response arrived.
    virtual void EvRegisterResponse(const SRegisterResponse& rEv) = 0;
    // A call's media is being set up.
    virtual void EvMediaEstablishment(const SMediaEstablishment& rEv) = 0;
    // The last media stream of all calls ended.
    virtual void EvAllMediaStreamsTerminated() = 0;
    // The engine stopped.
    virtual void EvEngineFinalized(const SEngineFinalized& rEv) = 0;
    // The engine started, or the SIP network became ready, without an audio input device.
    virtual void EvNoAudioInputDevice() = 0;
    // A transfer the far end asked of us made progress.
    virtual void EvTransfereeTransfer(const STransferResult& rEv) = 0;
    // A transfer we asked of the far end ended.
    virtual void EvTransferorTransferResult(const STransferResult& rEv) = 0;

protected:
    ~IEngineEventHandler() = default;
};

// Reads the values of a record whose signal number (one of the facade's signal ids) was taken, as
// the event of that signal, and hands them to rHandler. Whatever no handler takes is freed before
// this returns; the record itself stays the caller's.
void Deliver(uint32_t uSignal, CMarshaler& rRecord, IEngineEventHandler& rHandler);
}  // namespace engine_events
