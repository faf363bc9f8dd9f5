// Each kind of engine record read into its typed event: every value in its named field, in the
// record's order, and each owned value (text, packet, summary, call-log entry) released exactly
// once, whether a handler takes the event or none does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/EngineEvents.h"

namespace
{
using namespace engine_events;
typedef CZevClientManager M;

// Only the address of this variable matters: it stands in for a call handle that records carry and
// Call recognises. Its value is never read.
int g_nCall = 0;
void* const g_pCALL = &g_nCall;

// A record as the facade queues it, built from its values in order; its signal number is read
// before Deliver, as the bridge does.
struct SRecord
{
    explicit SRecord(M::ESignalID e) : eSignal(e) {}
    // Writes the bytes of the pointer itself, not what it points at. Like the other builders it
    // returns the record, so the order of the chained calls is the order of the values, and that
    // order has to match what the reader of the signal extracts.
    SRecord& Handle(void* p) { return Raw(&p, sizeof(p)); }
    // Allocates the CString and puts its pointer into the record, so ownership travels with the
    // record and nothing here frees it. A null argument stays a null pointer, which keeps a
    // missing text distinct from an empty one.
    SRecord& Text(const char* psz)
    {
        CString* p = psz != nullptr ? new CString(psz) : nullptr;
        return Raw(&p, sizeof(p));
    }
    // Writes the same bytes as Handle, but the caller also gives up the object, or one reference
    // to it, to the event that is read from the record.
    SRecord& Owned(const void* p) { return Raw(&p, sizeof(p)); }
    SRecord& U32(uint32_t u) { return Raw(&u, sizeof(u)); }
    // A flag takes exactly one byte in the record, whatever the size of bool is. Another width
    // would shift every value read after it.
    SRecord& Flag(bool b)
    {
        const uint8_t u = b ? 1 : 0;
        return Raw(&u, sizeof(u));
    }
    // The callers pass the address of a parameter or a local variable, so the bytes have to be
    // taken during this call; the address is dead once the caller returns.
    SRecord& Raw(const void* pv, unsigned uSize)
    {
        pRecord->Insert(pv, uSize);
        return *this;
    }

    M::ESignalID eSignal;
    // Comes from the pool and goes back to it in Deliver. The struct has no destructor and its
    // copies share this pointer, so each record has to be delivered once: without that the
    // marshaler is not given back, and a second time would use one already returned.
    CMarshaler* pRecord = CPool<CMarshaler>::New();
};

// A log entry that counts its completions and then deletes itself, so it has to be created with
// new and must not be touched after UpdateComplete.
class CCountingLogEntry : public ISessionLogEntryHandler
{
public:
    explicit CCountingLogEntry(int& rnCompleted) : m_rnCompleted(rnCompleted) {}
    SLogEvent* GetLogEntry() const override { return &m_entry; }
    QvResult UpdateComplete() const override
    {
        // The counter is reached through a member, so it has to be raised before the object
        // deletes itself. It belongs to the test and can still be read afterwards.
        ++m_rnCompleted;
        delete this;
        return resS_OK;
    }

private:
    // Mutable because GetLogEntry is const and yet hands out a pointer through which the entry can
    // be changed.
    mutable SLogEvent m_entry;
    int& m_rnCompleted;
};

// Writes a null text as "null" and an empty one as nothing, so the expected lines can tell the two
// apart.
std::string Str(const engine_events::Text& p)
{
    return p != nullptr ? p->CStr() : "null";
}

// Turns the handle into a word, since an address differs from run to run. "other" shows up when a
// pointer was read from the wrong place in the record.
std::string Call(const void* p)
{
    return p == g_pCALL ? "call" : p == nullptr ? "none" : "other";
}

// Writes each event as one line of its fields.
class CRecordingHandler : public IEngineEventHandler
{
public:
    void EvIncomingCall(const SIncomingCall& r) override
    {
        Add("IncomingCall " + Call(r.pCall) + " " + Str(r.pNumber) + " " + Str(r.pDisplayName) + " " +
            std::to_string(r.uCallType));
    }
    void EvCallAnswered(const SCallPeer& r) override { Add("CallAnswered " + Call(r.pCall) + " " + Str(r.pPeer)); }
    void EvCallFailed(const SCallFailed& r) override
    {
        // The status code prints as a signed number, so a record value of 0xFFFFFFFF appears as
        // -1.
        Add("CallFailed " + Call(r.pCall) + " " + Str(r.pPeer) + " " + std::to_string(r.nStatusCode) + " " +
            Str(r.pReason));
    }
    void EvCallProgress(const SCallProgress& r) override
    {
        // std::to_string has no overload for bool; the flag is promoted to int and appears as 1 or
        // 0.
        Add("CallProgress " + Call(r.pCall) + " " + Str(r.pPeer) + " " + std::to_string(r.uCallType) + " " +
            std::to_string(r.bEarlyMedia));
    }
    void EvCallEstablished(const SCallPeer& r) override
    {
        Add("CallEstablished " + Call(r.pCall) + " " + Str(r.pPeer));
    }
    void EvCallTerminated(const SCallTerminated& r) override
    {
        Add("CallTerminated " + Call(r.pCall) + " " + Str(r.pPeer) + " " + std::to_string(r.nReason));
    }
    void EvRegistrationStatus(const SRegistrationStatus& r) override
    {
        Add("RegistrationStatus " + std::to_string(r.uStatus));
    }
    void EvRingtoneStart() override { Add("RingtoneStart"); }
    void EvRingtoneStop() override { Add("RingtoneStop"); }
    void EvCallWaitingToneStart() override { Add("CallWaitingToneStart"); }
    void EvCallWaitingToneStop() override { Add("CallWaitingToneStop"); }
    void EvAccessPointConnected(const SAccessPointConnected& r) override
    {
        Add("AccessPointConnected " + std::to_string(r.uAccessPoint));
    }
    void EvAccessPointDisconnected(const SAccessPointDisconnected& r) override
    {
        Add("AccessPointDisconnected " + std::to_string(r.uReason));
    }
    void EvMailboxStatus(const SMailboxStatus& r) override
    {
        // The summary may be null, so that is tested before it is asked for waiting messages.
        Add("MailboxStatus " + std::string(r.pSummary == nullptr              ? "null"
                                           : r.pSummary->GetMessagesWaiting() ? "yes"
                                                                              : "no"));
    }
    // The event arrives by non-const reference, unlike the others, because a handler may take the
    // entry out of it.
    void EvNewLogEntry(SNewLogEntry& r) override
    {
        Add("NewLogEntry " + std::string(r.pHandler != nullptr ? "entry" : "null"));
        if (m_bCompleteLogEntries)
        {
            // Letting go of the entry here completes it at once and leaves the pointer null, so
            // the end of the event finds nothing to complete a second time. The line above has to
            // look at the pointer before this.
            r.pHandler.reset();
        }
    }
    void EvRemotePartyUpdate(const SRemotePartyUpdate& r) override
    {
        Add("RemotePartyUpdate " + Call(r.pCall) + " " + Str(r.pNumber));
    }
    void EvEngineInitialized() override { Add("EngineInitialized"); }
    void EvRegisterResponse(const SRegisterResponse& r) override
    {
        Add("RegisterResponse " + std::string(r.pResponse != nullptr ? "packet" : "null"));
    }
    void EvMediaEstablishment(const SMediaEstablishment& r) override
    {
        Add("MediaEstablishment " + std::to_string(r.bInProgress));
    }
    void EvAllMediaStreamsTerminated() override { Add("AllMediaStreamsTerminated"); }
    void EvEngineFinalized(const SEngineFinalized& r) override { Add("EngineFinalized " + std::to_string(r.bInTime)); }
    void EvNoAudioInputDevice() override { Add("NoAudioInputDevice"); }
    void EvTransfereeTransfer(const STransferResult& r) override
    {
        Add("TransfereeTransfer " + Call(r.pCall) + " " + std::to_string(r.uResult));
    }
    void EvTransferorTransferResult(const STransferResult& r) override
    {
        Add("TransferorTransferResult " + Call(r.pCall) + " " + std::to_string(r.uResult));
    }

    void Add(const std::string& rstr) { m_vecEvents.push_back(rstr); }
    std::vector<std::string> m_vecEvents;
    // While false, the entry stays in the event and is completed when the event ends.
    bool m_bCompleteLogEntries = false;
};

// Runs one record through the code under test and returns the lines the handler wrote. It uses the
// record up: afterwards only its eSignal may still be read.
std::vector<std::string> Deliver(SRecord& rRecord, CRecordingHandler& rHandler)
{
    uint32_t uId = 0;
    // The signal number is the first value in the record and is passed on separately, so it has to
    // be taken out first; otherwise it would be read as the first field of the event.
    rRecord.pRecord->Extract(&uId, sizeof(uId));
    engine_events::Deliver(rRecord.eSignal, *rRecord.pRecord, rHandler);
    // Every value was read: nothing of the record is left behind.
    EXPECT_EQ(0u, rRecord.pRecord->GetRemainingSize()) << M::GetSignalEventName(rRecord.eSignal);
    // The marshaler goes back only after its remaining size has been checked, and the record's
    // pointer must not be used from here on.
    CPool<CMarshaler>::Delete(rRecord.pRecord);
    std::vector<std::string> vec;
    // Swapping with an empty vector clears the handler as well, so one handler can serve many
    // records without lines carrying over.
    vec.swap(rHandler.m_vecEvents);
    return vec;
}

// Starts a record with its number in both places it is needed: in eSignal and as the first four
// bytes of the marshaler. Returning by value copies only the pointer to the marshaler.
SRecord Numbered(M::ESignalID e)
{
    SRecord r(e);
    r.U32(static_cast<uint32_t>(e));
    return r;
}
}  // namespace

TEST(EngineEvents, EachRecordKindLandsInItsNamedFields)
{
    struct SCase
    {
        // The builder chain returns a reference to a temporary, which is copied in here while it
        // still exists. Both share one marshaler, and the copy is the one that gets delivered.
        SRecord record;
        // Empty means that the handler must not be called for this record.
        std::string strEvent;
    };
    SCase astCases[] = {
        {Numbered(M::eNEW_ENTERPRISE_CALL).Handle(g_pCALL).Text("100").Text("Alice").U32(1),
         "IncomingCall call 100 Alice 1"},
        {Numbered(M::eCALL_ANSWERED).Handle(g_pCALL).Text("200"), "CallAnswered call 200"},
        {Numbered(M::eCALL_FAILED).Handle(g_pCALL).Text("300").U32(486).Text("Busy Here"),
         "CallFailed call 300 486 Busy Here"},
        // Texts the engine did not have are null, never empty.
        {Numbered(M::eCALL_FAILED).Handle(nullptr).Text(nullptr).U32(0xFFFFFFFF).Text(nullptr),
         "CallFailed none null -1 null"},
        {Numbered(M::eCALL_PROGRESS).Handle(g_pCALL).Text("400").U32(2).Flag(true), "CallProgress call 400 2 1"},
        {Numbered(M::eCALL_PROGRESS).Handle(g_pCALL).Text(nullptr).U32(0).Flag(false), "CallProgress call null 0 0"},
        {Numbered(M::eCALL_ESTABLISHED).Handle(g_pCALL).Text("500"), "CallEstablished call 500"},
        {Numbered(M::eCALL_TERMINATED).Handle(g_pCALL).Text("600").U32(6), "CallTerminated call 600 6"},
        {Numbered(M::eREGISTRATION_STATUS).U32(12), "RegistrationStatus 12"},
        {Numbered(M::eRINGTONE_START), "RingtoneStart"},
        {Numbered(M::eRINGTONE_STOP), "RingtoneStop"},
        {Numbered(M::eCALLWAITINGTONE_START), "CallWaitingToneStart"},
        {Numbered(M::eCALLWAITINGTONE_STOP), "CallWaitingToneStop"},
        {Numbered(M::eAP_CONNECTED).U32(7), "AccessPointConnected 7"},
        {Numbered(M::eAP_DISCONNECTED).U32(13), "AccessPointDisconnected 13"},
        {Numbered(M::eMWI_NOTIFY_RECEIVED).Owned(nullptr), "MailboxStatus null"},
        {Numbered(M::eNEW_LOG_ENTRY).Owned(nullptr), "NewLogEntry null"},
        {Numbered(M::eREMOTE_PARTY_UPDATE).Handle(g_pCALL).Text("700"), "RemotePartyUpdate call 700"},
        {Numbered(M::eREMOTE_PARTY_UPDATE).Handle(g_pCALL).Text(nullptr), "RemotePartyUpdate call null"},
        {Numbered(M::eZUREZADE_ENGINE_INITIALIZED), "EngineInitialized"},
        {Numbered(M::eREGISTER_RESPONSE_RECEIVED).Owned(nullptr), "RegisterResponse null"},
        {Numbered(M::eMEDIA_ESTABLISHEMENT_IN_PROGRESS).Flag(true), "MediaEstablishment 1"},
        {Numbered(M::eALL_MEDIA_STREAMS_TERMINATED), "AllMediaStreamsTerminated"},
        {Numbered(M::eZUREZADE_ENGINE_FINALIZED).Flag(false), "EngineFinalized 0"},
        {Numbered(M::eAUDIO_NO_INPUT_DEVICE_DETECTED), "NoAudioInputDevice"},
        {Numbered(M::eTRANSFEREE_TRANSFER_IN_PROGRESS).Handle(g_pCALL).U32(2), "TransfereeTransfer call 2"},
        {Numbered(M::eTRANSFEROR_TRANSFER_RESULT).Handle(g_pCALL).U32(1), "TransferorTransferResult call 1"},
        // Records no one acts on: their values, texts included, are read and freed.
        {Numbered(M::eNEW_PRIVATE_GSM_CALL).Text("800").U32(3), ""},
        {Numbered(M::eSIP_NETWORK_READY).U32(1).U32(2).U32(3), ""},
        {Numbered(M::eAP_GREYLISTED).U32(1).U32(2), ""},
        {Numbered(M::eVOLUME_CHANGED).U32(5), ""},
        {Numbered(M::eNEW_OUTGOING_GSM_CALL).Text("900"), ""},
        {Numbered(M::eCONNECTION_DTMF_SENT), ""},
        {Numbered(M::eSUBSCRIBED_PRESENCE_STATE_UPDATE), ""},
        // A number beyond the table has no values to read.
        {Numbered(M::eSIGNAL_COUNT), ""},
    };
    CRecordingHandler handler;
    for (SCase& rst : astCases)
    {
        // An empty text becomes an empty list, not a list holding one empty line, so a signal
        // without an event fails if the handler writes anything.
        const std::vector<std::string> vecWanted =
            rst.strEvent.empty() ? std::vector<std::string>() : std::vector<std::string>{rst.strEvent};
        EXPECT_EQ(vecWanted, Deliver(rst.record, handler)) << M::GetSignalEventName(rst.record.eSignal);
    }
}

TEST(EngineEvents, OwnedPacketsSummariesAndLogEntriesAreReleasedOnceHandledOrNot)
{
    CRecordingHandler handler;
    // Packets: the event holds the record's reference and gives it back once, whether the
    // REGISTER response is handled or the INVITE response is not.
    for (M::ESignalID eSignal : {M::eREGISTER_RESPONSE_RECEIVED, M::eINVITE_FINAL_RESPONSE_RECEIVED})
    {
        CSipPacket* pPacket = new CSipPacket();
        // A second reference, held by the test, keeps the packet alive beyond the delivery. The
        // count goes from 2 to 1 when the event ends and to 0 with the Release below; an event
        // that kept its reference would make that Release return 1.
        pPacket->AddRef();
        SRecord record = Numbered(eSignal);
        record.Owned(pPacket);
        const std::vector<std::string> vecEvents = Deliver(record, handler);
        // Only the REGISTER response reaches the handler. The INVITE response writes no line, yet
        // its packet must be given back all the same.
        EXPECT_EQ(eSignal == M::eREGISTER_RESPONSE_RECEIVED ? std::vector<std::string>{"RegisterResponse packet"}
                                                            : std::vector<std::string>(),
                  vecEvents);
        EXPECT_EQ(0u, pPacket->Release()) << M::GetSignalEventName(eSignal);
    }

    CMessageSummary* pSummary = new CMessageSummary();
    const char* pc = "Messages-Waiting: yes\r\n";
    // A result that is negative as a signed number is a failure. The test stops there, since the
    // "yes" expected below depends on the parsed text.
    ASSERT_GE(static_cast<int32_t>(pSummary->Parse(pc)), 0);
    SRecord summary = Numbered(M::eMWI_NOTIFY_RECEIVED);
    // The record takes the summary over, so the test neither deletes it nor touches it again.
    summary.Owned(pSummary);
    EXPECT_EQ(std::vector<std::string>{"MailboxStatus yes"}, Deliver(summary, handler));

    // A log entry is completed once: by the handler that finishes it, else when its event goes.
    for (bool bHandlerCompletes : {true, false})
    {
        int nCompleted = 0;
        handler.m_bCompleteLogEntries = bHandlerCompletes;
        SRecord entry = Numbered(M::eNEW_LOG_ENTRY);
        // The record keeps a bare pointer without its type, so the cast fixes the address to that
        // of the interface before the type is lost.
        entry.Owned(static_cast<const ISessionLogEntryHandler*>(new CCountingLogEntry(nCompleted)));
        EXPECT_EQ(std::vector<std::string>{"NewLogEntry entry"}, Deliver(entry, handler));
        // In the first round the handler's reset makes the count 1 and the end of the event adds
        // nothing; in the second the end of the event alone makes it 1. A result of 0 would be an
        // entry never completed, 2 one completed twice.
        EXPECT_EQ(1, nCompleted) << bHandlerCompletes;
    }
}
