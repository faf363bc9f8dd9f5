/*
 * Turns one engine signal and its marshalled record into a call on an IEngineEventHandler. Deliver
 * looks up the kinds of the record's values, puts a CRecordReader over both and picks the handler
 * method by signal; Hand then fills the event, drops what is left and makes the call. Texts,
 * packets, summaries and log entries leave the record as owned pointers, and the deleters at the
 * top give each back in its own way. Record and table are walked together, so an event has to list
 * its fields in the table's order.
 */
#include "app/Shell/Engine/EngineEvents.h"

#include <tuple>
#include <type_traits>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"

namespace engine_events
{
// Defined here, where CString is a complete type, so that the delete runs its destructor.
void STextDelete::operator()(CString* p) const
{
    delete p;
}

// Gives back one reference instead of deleting, as others may still hold the packet. The pointer
// must not be null.
void SPacketRelease::operator()(const CSipPacket* p) const
{
    p->Release();
}

void SSummaryDelete::operator()(CMessageSummary* p) const
{
    delete p;
}

// A log entry is not freed from here: its handler is told that the reader has finished with it.
// The pointer must not be null.
void SLogComplete::operator()(const ISessionLogEntryHandler* p) const
{
    p->UpdateComplete();
}

namespace
{
typedef CZevClientManager M;

// The values of one record in the order the facade's table lists their kinds. Each read names
// the kind it expects, so that a reader out of step with the table reads nothing rather than
// taking a number for a pointer.
class CRecordReader
{
public:
    // The record is held by reference and the table by pointer, so both must outlive the reader. A
    // null table is allowed and counts as an empty one.
    CRecordReader(CMarshaler& rRecord, const M::EParameter* paeKinds) : m_rRecord(rRecord), m_paeKinds(paeKinds) {}

    // The type of the event's field selects the overload and with it the kind expected, so
    // changing a field's type also changes what the table must list. A handle is passed on as a
    // plain pointer and is not released here.
    void Take(void*& rp) { rp = Pointer<void>(M::ePARAM_HANDLE); }
    void Take(Text& rp) { rp.reset(Pointer<CString>(M::ePARAM_TEXT)); }
    void Take(Packet& rp) { rp.reset(Pointer<const CSipPacket>(M::ePARAM_PACKET)); }
    void Take(Summary& rp) { rp.reset(Pointer<CMessageSummary>(M::ePARAM_SUMMARY)); }
    void Take(LogEntry& rp) { rp.reset(Pointer<const ISessionLogEntryHandler>(M::ePARAM_LOG)); }
    void Take(uint32_t& ru)
    {
        // Set first, so that a read out of step leaves 0 and not an uninitialised value.
        ru = 0;
        if (Next(M::ePARAM_U32))
        {
            m_rRecord.Extract(&ru, sizeof(ru));
        }
    }
    // Signed values travel as their 32 bits.
    void Take(int32_t& rn)
    {
        uint32_t u = 0;
        Take(u);
        // The bit pattern is kept: 0xFFFFFFFF in the record becomes -1.
        rn = static_cast<int32_t>(u);
    }
    void Take(bool& rb)
    {
        uint8_t u = 0;
        if (Next(M::ePARAM_BOOL))
        {
            m_rRecord.Extract(&u, sizeof(u));
        }
        // The byte is read into an integer and then tested, so any value but 0 gives true; copying
        // a byte such as 2 straight into a bool would be undefined.
        rb = u != 0;
    }

    // Every value no event read, taken as its kind and dropped: what it owns is freed.
    void DropRest()
    {
        // Ends because each pass takes exactly the kind that Peek() returned, which moves m_uNext
        // on by one.
        for (M::EParameter eKind = Peek(); eKind != M::ePARAM_END; eKind = Peek())
        {
            switch (eKind)
            {
            case M::ePARAM_U32: Drop<uint32_t>(); break;
            case M::ePARAM_BOOL: Drop<bool>(); break;
            case M::ePARAM_TEXT: Drop<Text>(); break;
            case M::ePARAM_PACKET: Drop<Packet>(); break;
            case M::ePARAM_SUMMARY: Drop<Summary>(); break;
            case M::ePARAM_LOG: Drop<LogEntry>(); break;
            // Handles end here and are dropped without being freed. A new kind that owns
            // something, or that is not the size of a pointer, needs a case of its own, or it
            // would leak or shift the reads after it.
            default: Pointer<void>(eKind); break;
            }
        }
    }

private:
    template <typename T>
    void Drop()
    {
        // Starts empty, takes the value over and releases it on leaving the scope, through the
        // same deleter an event would use.
        T value{};
        Take(value);
    }
    M::EParameter Peek() const
    {
        // The bound also ends a row that uses all uMAX_PARAMETERS places and so has no room for
        // ePARAM_END.
        return m_paeKinds != nullptr && m_uNext < M::uMAX_PARAMETERS ? m_paeKinds[m_uNext] : M::ePARAM_END;
    }
    bool Next(M::EParameter eKind)
    {
        // On a mismatch neither the table position nor the record moves, so the value stays for a
        // later read or for DropRest(). With U32, TEXT in the table and a text asked for first,
        // the text comes back null, and DropRest() then takes the number and frees the text.
        const bool bInStep = Peek() == eKind;
        QvAssert(bInStep);
        m_uNext += bInStep ? 1 : 0;
        return bInStep;
    }
    template <typename T>
    T* Pointer(M::EParameter eKind)
    {
        void* p = nullptr;
        if (Next(eKind))
        {
            // The record holds the address itself, not the object's contents, so it has a meaning
            // only within this process.
            m_rRecord.Extract(&p, sizeof(p));
        }
        return static_cast<T*>(p);
    }

    CMarshaler& m_rRecord;
    const M::EParameter* m_paeKinds;
    unsigned m_uNext = 0;
};

// The event is read whole before its handler runs, and what it owns is released when it goes.
template <typename TArg>
void Hand(CRecordReader& rReader, IEngineEventHandler& rHandler, void (IEngineEventHandler::*pfnEvent)(TArg&))
{
    // The handler's parameter may be const, but the event has to be writable here to be filled.
    std::remove_const_t<TArg> ev;
    // The fold over the comma operator runs from left to right, so the fields are read in the
    // order InRecordOrder() gives them.
    std::apply([&rReader](auto&... rField) { (rReader.Take(rField), ...); }, ev.InRecordOrder());
    // Frees the values the table lists beyond the event's fields before the handler runs.
    rReader.DropRest();
    (rHandler.*pfnEvent)(ev);
}

void Hand(CRecordReader& rReader, IEngineEventHandler& rHandler, void (IEngineEventHandler::*pfnEvent)())
{
    // An event without arguments may still have values in its record, and these must be freed too.
    rReader.DropRest();
    (rHandler.*pfnEvent)();
}
}  // namespace

void Deliver(uint32_t uSignal, CMarshaler& rRecord, IEngineEventHandler& rHandler)
{
    const auto eSignal = static_cast<M::ESignalID>(uSignal);
    // The table is chosen by the same signal as the handler below, so the two have to agree on the
    // record's layout.
    CRecordReader r(rRecord, M::GetSignalParameters(eSignal));
    typedef IEngineEventHandler H;
    switch (eSignal)
    {
    case M::eNEW_ENTERPRISE_CALL: Hand(r, rHandler, &H::EvIncomingCall); break;
    case M::eCALL_ANSWERED: Hand(r, rHandler, &H::EvCallAnswered); break;
    case M::eCALL_FAILED: Hand(r, rHandler, &H::EvCallFailed); break;
    case M::eCALL_PROGRESS: Hand(r, rHandler, &H::EvCallProgress); break;
    case M::eCALL_ESTABLISHED: Hand(r, rHandler, &H::EvCallEstablished); break;
    case M::eCALL_TERMINATED: Hand(r, rHandler, &H::EvCallTerminated); break;
    case M::eREGISTRATION_STATUS: Hand(r, rHandler, &H::EvRegistrationStatus); break;
    case M::eRINGTONE_START: Hand(r, rHandler, &H::EvRingtoneStart); break;
    case M::eRINGTONE_STOP: Hand(r, rHandler, &H::EvRingtoneStop); break;
    case M::eCALLWAITINGTONE_START: Hand(r, rHandler, &H::EvCallWaitingToneStart); break;
    case M::eCALLWAITINGTONE_STOP: Hand(r, rHandler, &H::EvCallWaitingToneStop); break;
    case M::eAP_CONNECTED: Hand(r, rHandler, &H::EvAccessPointConnected); break;
    case M::eAP_DISCONNECTED: Hand(r, rHandler, &H::EvAccessPointDisconnected); break;
    case M::eMWI_NOTIFY_RECEIVED: Hand(r, rHandler, &H::EvMailboxStatus); break;
    case M::eNEW_LOG_ENTRY: Hand(r, rHandler, &H::EvNewLogEntry); break;
    case M::eREMOTE_PARTY_UPDATE: Hand(r, rHandler, &H::EvRemotePartyUpdate); break;
    case M::eZUREZADE_ENGINE_INITIALIZED: Hand(r, rHandler, &H::EvEngineInitialized); break;
    case M::eREGISTER_RESPONSE_RECEIVED: Hand(r, rHandler, &H::EvRegisterResponse); break;
    case M::eMEDIA_ESTABLISHEMENT_IN_PROGRESS: Hand(r, rHandler, &H::EvMediaEstablishment); break;
    case M::eALL_MEDIA_STREAMS_TERMINATED: Hand(r, rHandler, &H::EvAllMediaStreamsTerminated); break;
    case M::eZUREZADE_ENGINE_FINALIZED: Hand(r, rHandler, &H::EvEngineFinalized); break;
    case M::eAUDIO_NO_INPUT_DEVICE_DETECTED: Hand(r, rHandler, &H::EvNoAudioInputDevice); break;
    case M::eTRANSFEREE_TRANSFER_IN_PROGRESS: Hand(r, rHandler, &H::EvTransfereeTransfer); break;
    case M::eTRANSFEROR_TRANSFER_RESULT: Hand(r, rHandler, &H::EvTransferorTransferResult); break;
    // A signal without a handler still has its record emptied, or the objects it owns would leak.
    default: r.DropRest(); break;
    }
}
}  // namespace engine_events
