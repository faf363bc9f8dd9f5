/*
 * Turns the elements of a parsed RTCP packet into per-SSRC records, round-trip figures and
 * notifications. IncomingRTCPPacket walks the parser under the receive lock and passes each
 * element to a handler, which updates three maps (reports, receive information, CNAMEs) and
 * collects what concerns this receiver in an RTCPPacketInformation. TriggerCallbacksFromRTCPPacket
 * is then given that object and informs first the owning module and then the registered callback.
 * One lock guards the receive state and another the callback pointers, and no method here holds
 * both at once. UpdateRTCPReceiveInformationTimers has to run regularly, because it ages out
 * limits and the records of other sources.
 */
#include "voice_engine/rtp_rtcp/RTCPReceiver.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

using namespace RTCPUtility;
using RTCPHelp::RTCPCnameRecord;
using RTCPHelp::RTCPPacketInformation;
using RTCPHelp::RTCPReceiveInformation;
using RTCPHelp::RTCPReportBlockInformation;

namespace
{
// Initial name by which the remote source is recognised as a relay; HandleSDES compares length and
// bytes, and SetRelayCNAME replaces it.
constexpr char kDefaultRelayCNAME[] = "DAVU.ZiRI@";
// HandleFIR demands more than this many milliseconds since the last accepted request, so 17 ms is
// still too soon and 18 ms passes.
constexpr uint32_t kFIRMinIntervalMs = 17;

// Releases a held lock for a call that takes another module lock, and takes it back.
class CUnlocked
{
public:
    // The calling thread must already hold the lock. Whatever it guards may change while this
    // object lives, so pointers into the maps must be looked up again afterwards.
    explicit CUnlocked(DAVUCriticalSection& rLock) : m_rLock(rLock) { m_rLock.Leave(); }
    ~CUnlocked() { m_rLock.Enter(); }
    CUnlocked(const CUnlocked&) = delete;
    CUnlocked& operator=(const CUnlocked&) = delete;

private:
    DAVUCriticalSection& m_rLock;
};

// Empties a map together with its payloads. The map hands its items back as untyped pointers, so T
// must be the type that was inserted, or the wrong destructor runs.
template <typename T>
void ClearMap(DAVUMap& rMap)
{
    while (DAVUMapItem* pItem = rMap.First())
    {
        // Erase gets just the map item, so the record it points to is deleted here first.
        delete static_cast<T*>(pItem->GetItem());
        rMap.Erase(pItem);
    }
}

// Removes one record and its payload; an SSRC that has no entry is left as a no-op. SSRCs are cast
// to int because that is the key type of the map.
template <typename T>
void EraseFrom(DAVUMap& rMap, uint32_t ssrc)
{
    DAVUMapItem* pItem = rMap.Find(static_cast<int>(ssrc));
    if (pItem != nullptr)
    {
        delete static_cast<T*>(pItem->GetItem());
        rMap.Erase(pItem);
    }
}

// Drops the records of T (with a lastTimeReceived) older than the timeout whose SSRC bForeign
// accepts.
template <typename T, typename F>
void DropStale(DAVUMap& rMap, uint32_t uNow, uint32_t uTimeoutMs, F bForeign)
{
    DAVUMapItem* pNext = nullptr;
    for (DAVUMapItem* pItem = rMap.First(); pItem != nullptr; pItem = pNext)
    {
        // The successor is fetched before the item may be erased, since the loop could not step on
        // from an erased item.
        pNext = rMap.Next(pItem);
        T* pInfo = static_cast<T*>(pItem->GetItem());
        // The unsigned subtraction stays right when the millisecond clock wraps: a record stamped
        // 100 ms before the wrap and checked 100 ms after it has an age of 200. A record exactly
        // as old as the timeout is kept.
        if (pInfo != nullptr && uNow - pInfo->lastTimeReceived > uTimeoutMs && bForeign(pItem->GetUnsignedId()))
        {
            delete pInfo;
            rMap.Erase(pItem);
        }
    }
}

// ms from a delay in 1/65536 s, to the nearest: the far end truncates its hold into these units,
// and truncating again would add up to a millisecond to every round trip.
uint32_t DelayToMs(uint32_t delay)
{
    // Whole seconds and the fraction are converted apart so that the products fit in 32 bits.
    // Adding 32768, half the divisor, does the rounding: a delay of 65 units gives (65000 + 32768)
    // / 65536 = 1 ms, where plain truncation would give 0.
    return (delay >> 16) * 1000 + ((delay & 0xFFFF) * 1000 + 32768) / 65536;
}

// The 28 bytes of a VoIP metrics block after its SSRC.
void MetricToWire(const DAVURTCPVoIPMetric& r, char* pOut)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(pOut);
    p[0] = r.lossRate;
    p[1] = r.discardRate;
    p[2] = r.burstDensity;
    p[3] = r.gapDensity;
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 4, r.burstDuration);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 6, r.gapDuration);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 8, r.roundTripDelay);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 10, r.endSystemDelay);
    p[12] = r.signalLevel;
    p[13] = r.noiseLevel;
    p[14] = r.RERL;
    p[15] = r.Gmin;
    p[16] = r.Rfactor;
    p[17] = r.extRfactor;
    p[18] = r.MOSLQ;
    p[19] = r.MOSCQ;
    p[20] = r.RXconfig;
    // No metric field belongs to this byte. It is written all the same because the caller passes
    // an uninitialised buffer.
    p[21] = 0;
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 22, r.JBnominal);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 24, r.JBmax);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 26, r.JBabsMax);
}
}  // namespace

// Starts with RTCP off, no remote source and no relay. Until SetRemoteSSRC is called FromRemote
// rejects every sender, so feedback and APP data are ignored.
RTCPReceiver::RTCPReceiver(int32_t id, ModuleRtpRtcpPrivate& owner)
    : _id(id),
      _rtpRtcp(owner),
      _criticalSectionFeedbacks(DAVUCriticalSection::CreateCriticalSection()),
      _cbRtcpFeedback(nullptr),
      _cbVideoFeedback(nullptr),
      _criticalSectionRTCPReceiver(DAVUCriticalSection::CreateCriticalSection()),
      _method(kRtcpOff),
      _lastReceived(0),
      _SSRC(0),
      _remoteSSRC(0),
      _remoteSSRCKnown(false),
      _relaySSRC(0),
      _relayKnown(false),
      _relayCNAME(),
      _relayCNAMELength(sizeof(kDefaultRelayCNAME) - 1),
      _remoteSenderInfo(),
      _lastReceivedSRNTPsecs(0),
      _lastReceivedSRNTPfrac(0),
      _recordLimitTraced(false),
      _packetTimeOutMS(0)
{
    // The copy takes the terminator along, while _relayCNAMELength leaves it out, because the
    // CNAME in a packet is compared by its length without one.
    memcpy(_relayCNAME, kDefaultRelayCNAME, sizeof(kDefaultRelayCNAME));
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s created", "RTCPReceiver");
}

// Frees the records held by the maps and then both locks. No lock is taken, so no other thread may
// still be inside this object.
RTCPReceiver::~RTCPReceiver()
{
    ClearMap<RTCPReportBlockInformation>(_receivedReportBlockMap);
    ClearMap<RTCPReceiveInformation>(_receivedInfoMap);
    ClearMap<RTCPCnameRecord>(_receivedCnameMap);
    delete _criticalSectionFeedbacks;
    delete _criticalSectionRTCPReceiver;
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s deleted", "~RTCPReceiver");
}

void RTCPReceiver::ChangeUniqueId(int32_t id)
{
    _id = id;
}

// Replaces the callback; null switches it off. Callbacks run under this same lock, so a call from
// another thread waits for a running callback, and the old object gets no further calls once this
// has returned.
int32_t RTCPReceiver::RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    _cbRtcpFeedback = incomingMessagesCallback;
    return 0;
}

int32_t RTCPReceiver::RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    _cbVideoFeedback = incomingMessagesCallback;
    return 0;
}

void RTCPReceiver::SetSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    _SSRC = ssrc;
}

// Selects the source whose sender reports, feedback, APP data and BYE count. The sender
// information and arrival time are cleared even when the SSRC is unchanged, so SenderInfoReceived
// fails until the next sender report. Records of the former source stay in the maps, but now count
// as foreign and can time out.
int32_t RTCPReceiver::SetRemoteSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    memset(&_remoteSenderInfo, 0, sizeof(_remoteSenderInfo));
    _lastReceivedSRNTPsecs = 0;
    _lastReceivedSRNTPfrac = 0;
    if (!_remoteSSRCKnown || ssrc != _remoteSSRC)
    {
        // A relay is believed only while it is the source we receive.
        _relayKnown = false;
        _relaySSRC = 0;
    }
    _remoteSSRC = ssrc;
    // A separate flag is needed because zero is a possible SSRC and cannot stand for an unset one.
    _remoteSSRCKnown = true;
    return 0;
}

DAVURTCPMethod RTCPReceiver::Status() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    return _method;
}

int32_t RTCPReceiver::SetRTCPStatus(DAVURTCPMethod method)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    _method = method;
    return 0;
}

// Sets the silence after which PacketTimeout notifies the callback; zero turns that check off.
int32_t RTCPReceiver::SetPacketTimeout(uint32_t timeoutMS)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    _packetTimeOutMS = timeoutMS;
    return 0;
}

uint32_t RTCPReceiver::LastReceived() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    return _lastReceived;
}

// Replaces the name that marks a relay. A null name, or one that leaves no room for the
// terminator, is refused and the old name stays. A relay already recognised is not judged again by
// the new name.
int32_t RTCPReceiver::SetRelayCNAME(const char* cName)
{
    if (cName == nullptr || strlen(cName) >= static_cast<size_t>(kCnameSize))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SetRelayCNAME");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    _relayCNAMELength = static_cast<uint8_t>(strlen(cName));
    // The extra byte is the terminator, which the length check above has made room for.
    memcpy(_relayCNAME, cName, _relayCNAMELength + 1u);
    return 0;
}

// Looks up a record without creating one. The caller must hold the receive lock, and the pointer
// is good just until the record is erased, which can happen as soon as the lock is let go.
RTCPReceiveInformation* RTCPReceiver::ReceiveInformation(uint32_t remoteSSRC) const
{
    DAVUMapItem* pItem = _receivedInfoMap.Find(static_cast<int>(remoteSSRC));
    return pItem != nullptr ? static_cast<RTCPReceiveInformation*>(pItem->GetItem()) : nullptr;
}

// Finds or creates the record of a sender. The result is null when the list is full for this SSRC,
// when memory runs out or when the map refuses the insert, so callers have to cope without a
// record.
RTCPReceiveInformation* RTCPReceiver::CreateReceiveInformation(uint32_t remoteSSRC)
{
    RTCPReceiveInformation* pInfo = ReceiveInformation(remoteSSRC);
    if (pInfo != nullptr)
    {
        return pInfo;
    }
    if (!RoomForRecord(_receivedInfoMap, remoteSSRC))
    {
        return nullptr;
    }
    pInfo = new (std::nothrow) RTCPReceiveInformation();
    if (pInfo != nullptr && _receivedInfoMap.Insert(static_cast<int>(remoteSSRC), pInfo) != 0)
    {
        // After a failed insert nothing else refers to the record, so it would leak if it were not
        // deleted here.
        delete pInfo;
        pInfo = nullptr;
    }
    return pInfo;
}

RTCPReportBlockInformation* RTCPReceiver::ReportBlockInformation(uint32_t remoteSSRC) const
{
    DAVUMapItem* pItem = _receivedReportBlockMap.Find(static_cast<int>(remoteSSRC));
    return pItem != nullptr ? static_cast<RTCPReportBlockInformation*>(pItem->GetItem()) : nullptr;
}

// Tells whether a sender is the selected remote source. The known flag keeps a sender with SSRC 0
// from matching the initial value of _remoteSSRC.
bool RTCPReceiver::FromRemote(uint32_t senderSSRC) const
{
    return _remoteSSRCKnown && senderSSRC == _remoteSSRC;
}

// Tells whether a record falls under the size cap and the timeout. The remote source and our own
// SSRC are exempt; an own SSRC of zero counts as unset and exempts nothing.
bool RTCPReceiver::Foreign(uint32_t ssrc) const
{
    return !FromRemote(ssrc) && (_SSRC == 0 || ssrc != _SSRC);
}

// Decides whether a new record may be added. The cap applies to foreign sources, so the remote
// source still gets its record when others have filled the list, and a list can therefore grow
// beyond the cap.
bool RTCPReceiver::RoomForRecord(const DAVUMap& rMap, uint32_t ssrc)
{
    if (!Foreign(ssrc) || rMap.Size() < kMaxRecordsPerList)
    {
        return true;
    }
    if (!_recordLimitTraced)
    {
        // One warning covers the whole overload, not one per packet. DropStaleRecords rearms it
        // when all three lists are below the cap again.
        _recordLimitTraced = true;
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                       "RTCP from more than %d sources: no record kept for SSRC %u", kMaxRecordsPerList, ssrc);
    }
    return false;
}

// Handles one compound packet. The receive lock is held throughout, except where HandleReportBlock
// lets it go to ask the module for a send time. No callbacks are made here; the findings are
// gathered in rPacketInformation.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& rPacketInformation, RTCPParserV2* pRtcpParser)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    // Stamped before any parsing, so a packet counts as a sign of life for PacketTimeout whatever
    // it contains, even when the parser pointer is null.
    _lastReceived = ModuleRTPUtility::GetTimeInMS();
    if (pRtcpParser == nullptr)
    {
        return 0;
    }
    RTCPParserV2& rParser = *pRtcpParser;
    RTCPElementKind eKind = rParser.Begin();
    while (eKind != RTCP_ELEM_END)
    {
        // Each handler that returns a kind has already moved the parser to the first element it
        // did not consume. Iterating again after such a call would lose that element.
        switch (eKind)
        {
        case RTCP_ELEM_SR:
        case RTCP_ELEM_RR: eKind = HandleSenderReceiverReport(rParser, rPacketInformation); break;
        case RTCP_ELEM_SDES: eKind = HandleSDES(rParser); break;
        case RTCP_ELEM_BYE: eKind = HandleBYE(rParser); break;
        case RTCP_ELEM_NACK:
        case RTCP_ELEM_PLI:
        case RTCP_ELEM_FIR:
        case RTCP_ELEM_TMMBR:
        case RTCP_ELEM_TMMBN:
        case RTCP_ELEM_TFRC:
        case RTCP_ELEM_SR_REQUEST: eKind = HandleFeedback(rParser, rPacketInformation); break;
        case RTCP_ELEM_XR_VOIP_METRIC:
            // This handler returns nothing and leaves the parser where it is, so the step to the
            // next element is made here.
            HandleXRVoIPMetric(rParser.Packet(), rPacketInformation);
            eKind = rParser.Iterate();
            break;
        case RTCP_ELEM_APP: eKind = HandleAPP(rParser, rPacketInformation); break;
        default: eKind = rParser.Iterate(); break;
        }
    }
    return 0;
}

// Moves past the current header and the run of items of the given kind behind it, and returns the
// first element that is something else.
RTCPElementKind RTCPReceiver::SkipItems(RTCPParserV2& rParser, RTCPElementKind itemKind)
{
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == itemKind)
    {
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Handles an SR or RR header and the report blocks behind it. The blocks are processed even if no
// record could be kept for the sender.
RTCPElementKind RTCPReceiver::HandleSenderReceiverReport(RTCPParserV2& rParser,
                                                         RTCPPacketInformation& rPacketInformation)
{
    const RTCPPacket& rPacket = rParser.Packet();
    const bool bSR = rParser.PacketType() == RTCP_ELEM_SR;
    const uint32_t uSender = bSR ? rPacket.SR.SenderSSRC : rPacket.RR.SenderSSRC;
    const uint8_t uBlocks = bSR ? rPacket.SR.NumberOfReportBlocks : rPacket.RR.NumberOfReportBlocks;
    RTCPReceiveInformation* pInfo = CreateReceiveInformation(uSender);
    if (bSR)
    {
        // Sender information is taken from the remote source alone. An SR from another sender sets
        // no flag, though its report blocks are still looked at below.
        if (uSender == _remoteSSRC)
        {
            rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_SR;
            _remoteSenderInfo.NTPseconds = rPacket.SR.NTPMostSignificant;
            _remoteSenderInfo.NTPfraction = rPacket.SR.NTPLeastSignificant;
            _remoteSenderInfo.RTPtimeStamp = rPacket.SR.RTPTimestamp;
            _remoteSenderInfo.sendPacketCount = rPacket.SR.SenderPacketCount;
            _remoteSenderInfo.sendOctetCount = rPacket.SR.SenderOctetCount;
            // Stores the local arrival time beside the sender's own NTP time. NTP returns the two
            // as a pair, and SenderInfoReceived takes nonzero arrival seconds as proof that a
            // report came in.
            ModuleRTPUtility::CurrentNTP(_lastReceivedSRNTPsecs, _lastReceivedSRNTPfrac);
        }
    }
    else
    {
        rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_RR;
    }
    if (pInfo != nullptr)
    {
        // The time must be stamped before the report blocks are handled: HandleReportBlock lets go
        // of the lock for a while, and the record may be erased in that time.
        pInfo->lastTimeReceived = ModuleRTPUtility::GetTimeInMS();
    }
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_REPORT_BLOCK)
    {
        HandleReportBlock(rParser.Packet(), rPacketInformation, uSender, uBlocks);
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Stores what a sender reports about a stream and, if the stream is ours, works out the round
// trip. There is one record per sender, so a later block from the same sender overwrites an
// earlier one.
void RTCPReceiver::HandleReportBlock(const RTCPPacket& rPacket, RTCPPacketInformation& rPacketInformation,
                                     uint32_t remoteSSRC, uint8_t numberOfReportBlocks)
{
    // Copied: the parser's element stays valid, but the lock is let go below.
    const RTCPPacketReportBlockItem stBlock = rPacket.ReportBlockItem;
    // With several blocks, the ones about other streams must not overwrite ours: given blocks for
    // 5, 7 and 9 and our SSRC 7, just the one for 7 is stored. A lone block is stored whatever
    // stream it is about, and so is every block while our SSRC is zero.
    if (_SSRC != 0 && numberOfReportBlocks >= 2 && stBlock.SSRC != _SSRC)
    {
        return;  // about another stream of a conference
    }
    uint32_t uSendTime = 0;
    {
        // The RTCP sender's lock is taken inside; it may hold it while calling BoundingSet here.
        CUnlocked unlocked(*_criticalSectionRTCPReceiver);
        // Asks when the sender report echoed by this block went out. The code below treats zero as
        // no known time and then skips the round trip.
        uSendTime = _rtpRtcp.SendTimeOfSendReport(stBlock.LastSR);
    }
    // Looked up after the lock has been retaken, because another thread may have erased the record
    // or changed the maps in between.
    RTCPReportBlockInformation* pInfo = ReportBlockInformation(remoteSSRC);
    if (pInfo == nullptr)
    {
        if (!RoomForRecord(_receivedReportBlockMap, remoteSSRC))
        {
            return;
        }
        pInfo = new (std::nothrow) RTCPReportBlockInformation();
        if (pInfo == nullptr || _receivedReportBlockMap.Insert(static_cast<int>(remoteSSRC), pInfo) != 0)
        {
            // This covers both failures: deleting null does nothing, and a record the map refused
            // would otherwise leak.
            delete pInfo;
            return;
        }
    }
    pInfo->lastTimeReceived = ModuleRTPUtility::GetTimeInMS();
    DAVURTCPReportBlock& rStored = pInfo->remoteReceiveBlock;
    rStored.fractionLost = stBlock.FractionLost;
    rStored.cumulativeLost = stBlock.CumulativeNumOfPacketsLost;
    rStored.extendedHighSeqNum = stBlock.ExtendedHighestSequenceNumber;
    rStored.jitter = stBlock.Jitter;
    rStored.delaySinceLastSR = stBlock.DelayLastSR;
    rStored.lastSR = stBlock.LastSR;
    // This is the highest jitter since the record was created; ResetRTT does not clear it.
    if (stBlock.Jitter > pInfo->remoteMaxJitter)
    {
        pInfo->remoteMaxJitter = stBlock.Jitter;
    }
    // A block about another stream ends here: its figures can be read through StatisticsReceived,
    // but it yields no round trip and no loss report for the module.
    if (_SSRC == 0 || stBlock.SSRC != _SSRC)
    {
        return;
    }
    uint16_t uRTT = 0;
    if (uSendTime != 0)
    {
        uint32_t uNtpSecs = 0;
        uint32_t uNtpFrac = 0;
        ModuleRTPUtility::CurrentNTP(uNtpSecs, uNtpFrac);
        const uint32_t uNow = ModuleRTPUtility::ConvertNTPTimeToMS(uNtpSecs, uNtpFrac);
        // Round trip = now - send time - time the far end held the report. Sent at 10000, now
        // 10250 and a delay of 13107 units, which is 200 ms, give 50 ms. The difference is made
        // signed because a hold rounded up can exceed the elapsed time.
        const int32_t nRTT = static_cast<int32_t>(uNow - uSendTime - DelayToMs(stBlock.DelayLastSR));
        // The result is limited to 1..65535. The lower limit keeps a measured value apart from
        // zero, which stands for no measurement in minRTT and in the value passed to
        // AddReportInfo.
        uRTT = static_cast<uint16_t>(nRTT < 1 ? 1 : (nRTT > 0xFFFF ? 0xFFFF : nRTT));
        pInfo->RTT = uRTT;
        if (uRTT > pInfo->maxRTT)
        {
            pInfo->maxRTT = uRTT;
        }
        // Zero means no minimum yet; without that test no sample could ever be smaller and the
        // minimum would stay at zero.
        if (pInfo->minRTT == 0 || uRTT < pInfo->minRTT)
        {
            pInfo->minRTT = uRTT;
        }
        const uint32_t n = pInfo->numAverageCalcs;
        if (n == 0)
        {
            pInfo->avgRTT = uRTT;
        }
        else
        {
            // Running mean in which the old average weighs n and the new sample 1. With n = 1, an
            // average of 100 and a sample of 103, this gives 51.5 + 50 = 101.5, stored as 102.
            const float fAverage =
                static_cast<float>(uRTT) / static_cast<float>(n + 1) +
                static_cast<float>(pInfo->avgRTT) * static_cast<float>(n) / static_cast<float>(n + 1);
            // Adding one half rounds to the nearest value; cutting off the fraction at each step
            // would pull the stored average down over time.
            pInfo->avgRTT = static_cast<uint16_t>(fAverage + 0.5f);
        }
        pInfo->numAverageCalcs = n + 1;
    }
    // A round trip of zero is passed on when the send time was unknown. The last argument tells
    // the module whether the reporter is the recognised relay.
    rPacketInformation.AddReportInfo(stBlock.FractionLost, uRTT, stBlock.ExtendedHighestSequenceNumber, stBlock.Jitter,
                                     _relayKnown && remoteSSRC == _relaySSRC);
}

// Keeps the latest CNAME of each source and watches for the relay name. The relay test reads the
// packet and not the record, so it works even if no record could be stored.
RTCPElementKind RTCPReceiver::HandleSDES(RTCPParserV2& rParser)
{
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_SDES_CNAME)
    {
        const RTCPPacketSDESCName& rCName = rParser.Packet().CName;
        DAVUMapItem* pItem = _receivedCnameMap.Find(static_cast<int>(rCName.SenderSSRC));
        RTCPCnameRecord* pInfo = pItem != nullptr ? static_cast<RTCPCnameRecord*>(pItem->GetItem()) : nullptr;
        if (pInfo == nullptr && RoomForRecord(_receivedCnameMap, rCName.SenderSSRC))
        {
            pInfo = new (std::nothrow) RTCPCnameRecord();
            if (pInfo != nullptr && _receivedCnameMap.Insert(static_cast<int>(rCName.SenderSSRC), pInfo) != 0)
            {
                delete pInfo;
                pInfo = nullptr;
            }
        }
        // A longer name is cut to kCnameSize - 1 characters so that the terminator written below
        // still fits.
        const uint8_t uLength = rCName.CNameLength < kCnameSize ? rCName.CNameLength : kCnameSize - 1;
        if (pInfo != nullptr)
        {
            memcpy(pInfo->cname.name, rCName.CName, uLength);
            pInfo->cname.name[uLength] = '\0';
            pInfo->cname.length = uLength;
            pInfo->lastTimeReceived = ModuleRTPUtility::GetTimeInMS();
        }
        // Only the source we receive can announce itself as the relay.
        if (FromRemote(rCName.SenderSSRC) && uLength == _relayCNAMELength &&
            memcmp(rCName.CName, _relayCNAME, uLength) == 0)
        {
            // A later CNAME that does not match leaves this in place; the relay is forgotten on
            // its BYE or when SetRemoteSSRC picks another source.
            _relaySSRC = rCName.SenderSSRC;
            _relayKnown = true;
        }
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Forgets the remote source's records when it leaves. A BYE from another source changes nothing,
// and its records go by timeout instead.
RTCPElementKind RTCPReceiver::HandleBYE(RTCPParserV2& rParser)
{
    const uint32_t uSender = rParser.Packet().BYE.SenderSSRC;
    if (FromRemote(uSender))
    {
        EraseFrom<RTCPReportBlockInformation>(_receivedReportBlockMap, uSender);
        // Without this record HandleFeedback ignores the source, so its feedback counts again
        // after its next SR or RR has created a new one.
        EraseFrom<RTCPReceiveInformation>(_receivedInfoMap, uSender);
        EraseFrom<RTCPCnameRecord>(_receivedCnameMap, uSender);
        if (_relayKnown && _relaySSRC == uSender)
        {
            _relayKnown = false;
            _relaySSRC = 0;
        }
    }
    return rParser.Iterate();
}

// Sorts a feedback message by type after checking its sender. The header is copied first because
// its SSRCs are still used while the parser moves on through the items.
RTCPElementKind RTCPReceiver::HandleFeedback(RTCPParserV2& rParser, RTCPPacketInformation& rPacketInformation)
{
    const RTCPElementKind eType = rParser.PacketType();
    const RTCPPacketFeedback stHeader = rParser.Packet().Feedback;
    // Kind of the items that follow the header; RTCP_ELEM_END stands for message types without
    // items, such as PLI.
    RTCPElementKind eItem = RTCP_ELEM_END;
    switch (eType)
    {
    case RTCP_ELEM_NACK: eItem = RTCP_ELEM_NACK_ITEM; break;
    case RTCP_ELEM_FIR: eItem = RTCP_ELEM_FIR_ITEM; break;
    case RTCP_ELEM_TMMBR: eItem = RTCP_ELEM_TMMBR_ITEM; break;
    case RTCP_ELEM_TMMBN: eItem = RTCP_ELEM_TMMBN_ITEM; break;
    case RTCP_ELEM_TFRC: eItem = RTCP_ELEM_TFRC_ITEM; break;
    default: break;
    }
    RTCPReceiveInformation* pInfo = ReceiveInformation(stHeader.SenderSSRC);
    // Feedback counts from the source we receive, once it has reported.
    if (pInfo == nullptr || !FromRemote(stHeader.SenderSSRC))
    {
        // Ignored feedback is consumed along with its items, so the caller continues at the next
        // message.
        return eItem != RTCP_ELEM_END ? SkipItems(rParser, eItem) : rParser.Iterate();
    }
    // NACK and PLI name their target in the header. FIR and TMMBR name it in each item, so their
    // handlers make the comparison themselves.
    const bool bForUs = stHeader.MediaSSRC == _SSRC;
    switch (eType)
    {
    case RTCP_ELEM_NACK:
        if (!bForUs)
        {
            return SkipItems(rParser, eItem);
        }
        return HandleNACK(rParser, rPacketInformation);
    case RTCP_ELEM_PLI:
        if (bForUs)
        {
            rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_PLI;
        }
        return rParser.Iterate();
    case RTCP_ELEM_SR_REQUEST: rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_SR_REQUEST; return rParser.Iterate();
    case RTCP_ELEM_FIR: return HandleFIR(rParser, *pInfo, rPacketInformation);
    case RTCP_ELEM_TMMBR: return HandleTMMBR(rParser, *pInfo, rPacketInformation, stHeader.SenderSSRC);
    case RTCP_ELEM_TMMBN: return HandleTMMBN(rParser, *pInfo);
    case RTCP_ELEM_TFRC: return HandleTFRC(rParser, rPacketInformation, stHeader.MediaSSRC);
    default: return rParser.Iterate();
    }
}

// Expands each item into sequence numbers: the packet ID itself and one more for every bit set in
// the mask.
RTCPElementKind RTCPReceiver::HandleNACK(RTCPParserV2& rParser, RTCPPacketInformation& rPacketInformation)
{
    rPacketInformation.ResetNACKPacketIdArray();
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_NACK_ITEM)
    {
        const RTCPPacketNACKItem& rItem = rParser.Packet().NACKItem;
        rPacketInformation.AddNACKPacket(rItem.PacketID);
        for (uint16_t i = 0; i < 16; ++i)
        {
            if ((rItem.BitMask >> i) & 1)
            {
                // Bit i stands for the packet i + 1 after the base: ID 100 with mask 0x0005 gives
                // 100, 101 and 103. The cast makes the numbering wrap, so the packet after 65535
                // is 0.
                rPacketInformation.AddNACKPacket(static_cast<uint16_t>(rItem.PacketID + i + 1));
            }
        }
        eKind = rParser.Iterate();
    }
    // The flag is set even if no item followed; TriggerCallbacksFromRTCPPacket also checks the
    // length before it passes the list on.
    rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_NACK;
    return eKind;
}

// Accepts a key frame request aimed at our SSRC unless it repeats the last sequence number or
// comes too soon after the last accepted one.
RTCPElementKind RTCPReceiver::HandleFIR(RTCPParserV2& rParser, RTCPReceiveInformation& rInfo,
                                        RTCPPacketInformation& rPacketInformation)
{
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_FIR_ITEM)
    {
        const RTCPPacketFIRItem& rItem = rParser.Packet().FIRItem;
        const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
        if (rItem.SSRC == _SSRC && rItem.CommandSequenceNumber != rInfo.lastFIRSequenceNumber &&
            uNow - rInfo.lastFIRRequest > kFIRMinIntervalMs)
        {
            rInfo.lastFIRRequest = uNow;
            // The number is remembered just for accepted requests. If 4 is accepted at 1000 ms, 5
            // is dropped at 1010 ms, and a repeat of 5 at 1020 ms is still accepted because it was
            // not recorded.
            rInfo.lastFIRSequenceNumber = rItem.CommandSequenceNumber;
            rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_FIR;
        }
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Replaces the bandwidth limits this sender has asked of us. They stay in its record until its
// next TMMBR, its BYE or the expiry in UpdateRTCPReceiveInformationTimers.
RTCPElementKind RTCPReceiver::HandleTMMBR(RTCPParserV2& rParser, RTCPReceiveInformation& rInfo,
                                          RTCPPacketInformation& rPacketInformation, uint32_t senderSSRC)
{
    const int32_t nLeft = rParser.LengthLeft();
    // An item takes 8 bytes, so 24 bytes left hold at most 3. This has to be computed before the
    // first Iterate, because the arrays must be sized before items are read.
    const uint32_t uMaxItems = nLeft > 0 ? static_cast<uint32_t>(nLeft) / 8 : 0;
    if (uMaxItems > kMaxTMMBRItems)
    {
        // A message that could hold too many items is passed over whole, and the limits from the
        // previous one stay in force.
        return SkipItems(rParser, RTCP_ELEM_TMMBR_ITEM);
    }
    rInfo.VerifyAndAllocateTMMBRSet(uMaxItems);
    rInfo.TmmbrSetLength = 0;
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_TMMBR_ITEM)
    {
        const RTCPPacketTMMBRItem& rItem = rParser.Packet().TMMBRItem;
        // A rate of zero is not stored as a limit. The capacity test keeps the writes inside the
        // arrays even if they are smaller than requested.
        if (rItem.SSRC == _SSRC && rItem.MaxTotalMediaBitRate != 0 && rInfo.TmmbrSetLength < rInfo.TmmbrSetCapacity)
        {
            rInfo.TmmbrSet[rInfo.TmmbrSetLength] = rItem.MaxTotalMediaBitRate;
            rInfo.TmmbrPacketOH[rInfo.TmmbrSetLength] = rItem.MeasuredOverhead;
            // The entry is filed under the sender that asked for the limit, since the SSRC in the
            // item is our own.
            rInfo.TmmbrSsrc[rInfo.TmmbrSetLength] = senderSSRC;
            ++rInfo.TmmbrSetLength;
            rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_TMMBR;
        }
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Replaces the bounding set announced by this sender, with the same size estimate and upper limit
// as in HandleTMMBR. The items are not filtered by SSRC, because the set names the owners of the
// limits, whoever they are.
RTCPElementKind RTCPReceiver::HandleTMMBN(RTCPParserV2& rParser, RTCPReceiveInformation& rInfo)
{
    const int32_t nLeft = rParser.LengthLeft();
    const uint32_t uMaxItems = nLeft > 0 ? static_cast<uint32_t>(nLeft) / 8 : 0;
    if (uMaxItems > kMaxTMMBRItems)
    {
        return SkipItems(rParser, RTCP_ELEM_TMMBN_ITEM);
    }
    rInfo.VerifyAndAllocateBoundingSet(uMaxItems);
    rInfo.TmmbnBoundingSetLength = 0;
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_TMMBN_ITEM)
    {
        const RTCPPacketTMMBRItem& rItem = rParser.Packet().TMMBRItem;
        if (rInfo.TmmbnBoundingSetLength < rInfo.TmmbnBoundingSetCapacity)
        {
            rInfo.TmmbnBoundingSet[rInfo.TmmbnBoundingSetLength] = rItem.MaxTotalMediaBitRate;
            rInfo.TmmbnPacketOH[rInfo.TmmbnBoundingSetLength] = rItem.MeasuredOverhead;
            // The SSRC from the item is kept here, not the sender's: BoundingSet compares it with
            // ours to find out whether we own a limit.
            rInfo.TmmbnSsrc[rInfo.TmmbnBoundingSetLength] = rItem.SSRC;
            ++rInfo.TmmbnBoundingSetLength;
        }
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Reads at most one item. One for another stream is still consumed, but leaves the values and the
// flag alone.
RTCPElementKind RTCPReceiver::HandleTFRC(RTCPParserV2& rParser, RTCPPacketInformation& rPacketInformation,
                                         uint32_t mediaSSRC)
{
    RTCPElementKind eKind = rParser.Iterate();
    if (eKind == RTCP_ELEM_TFRC_ITEM)
    {
        if (mediaSSRC == _SSRC)
        {
            // The size of the destination decides how much is copied. Words 0 and 1 later go to
            // the module, words 2 and 3 to the callback.
            memcpy(rPacketInformation.TFRCValues, rParser.Packet().TFRCItem.Words,
                   sizeof(rPacketInformation.TFRCValues));
            rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_TFRC;
        }
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Takes over a VoIP metrics block if it describes our stream. It does not move the parser;
// IncomingRTCPPacket does that after the call.
void RTCPReceiver::HandleXRVoIPMetric(const RTCPPacket& rPacket, RTCPPacketInformation& rPacketInformation)
{
    const RTCPPacketXRVOIPMetricItem& r = rPacket.XRVOIPMetricItem;
    if (r.SSRC != _SSRC)
    {
        return;
    }
    DAVURTCPVoIPMetric metric = {};
    metric.lossRate = r.lossRate;
    metric.discardRate = r.discardRate;
    metric.burstDensity = r.burstDensity;
    metric.gapDensity = r.gapDensity;
    metric.burstDuration = r.burstDuration;
    metric.gapDuration = r.gapDuration;
    metric.roundTripDelay = r.roundTripDelay;
    metric.endSystemDelay = r.endSystemDelay;
    metric.signalLevel = r.signalLevel;
    metric.noiseLevel = r.noiseLevel;
    metric.RERL = r.RERL;
    metric.Gmin = r.Gmin;
    metric.Rfactor = r.Rfactor;
    metric.extRfactor = r.extRfactor;
    metric.MOSLQ = r.MOSLQ;
    metric.MOSCQ = r.MOSCQ;
    metric.RXconfig = r.RXconfig;
    metric.JBnominal = r.JBnominal;
    metric.JBmax = r.JBmax;
    metric.JBabsMax = r.JBabsMax;
    rPacketInformation.AddVoIPMetric(&metric);
    rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_XR_VOIP_METRIC;
}

// Collects an application message from the remote source; its payload can arrive in several items,
// which are added in order.
RTCPElementKind RTCPReceiver::HandleAPP(RTCPParserV2& rParser, RTCPPacketInformation& rPacketInformation)
{
    const RTCPPacketAPP stApp = rParser.Packet().APP;
    if (!FromRemote(stApp.SenderSSRC))
    {
        return SkipItems(rParser, RTCP_ELEM_APP_ITEM);
    }
    rPacketInformation.rtcpPacketTypeFlags |= RTCP_FLAG_APP;
    rPacketInformation.applicationSubType = stApp.SubType;
    rPacketInformation.applicationName = stApp.Name;
    RTCPElementKind eKind = rParser.Iterate();
    while (eKind == RTCP_ELEM_APP_ITEM)
    {
        const RTCPPacketAPPItem& rItem = rParser.Packet().APPItem;
        rPacketInformation.AddApplicationData(rItem.Data, rItem.Size);
        eKind = rParser.Iterate();
    }
    return eKind;
}

// Sends out what IncomingRTCPPacket gathered, so it must be given the same object after that call.
// It works from this object without taking the receive lock. The module is informed first, then
// the registered callback.
void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& rPacketInformation)
{
    const uint32_t uFlags = rPacketInformation.rtcpPacketTypeFlags;
    // Copied once so that all notifications for this packet carry the same id, even if
    // ChangeUniqueId is called meanwhile.
    const int32_t nId = _id;
    if ((uFlags & (RTCP_FLAG_SR | RTCP_FLAG_RR)) != 0 && rPacketInformation.reportInformation)
    {
        _rtpRtcp.OnPacketLossStatisticsUpdate(rPacketInformation.fractionLost, rPacketInformation.roundTripTime,
                                              rPacketInformation.lastReceivedExtendedHighSeqNum,
                                              rPacketInformation.jitter, rPacketInformation.reportFromRelay);
    }
    if ((uFlags & RTCP_FLAG_SR) != 0)
    {
        _rtpRtcp.OnReceivedNTP();
    }
    if ((uFlags & RTCP_FLAG_SR_REQUEST) != 0)
    {
        _rtpRtcp.OnRequestSendReport();
    }
    if ((uFlags & RTCP_FLAG_NACK) != 0 && rPacketInformation.nackSequenceNumbersLength > 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, nId, "SIG [RTCP] Incoming NACK to id:%d", nId);
        _rtpRtcp.OnReceivedNACK(rPacketInformation.nackSequenceNumbersLength, rPacketInformation.nackSequenceNumbers);
    }
    // Declared out here because it is passed to the module call for TFRC and then again to
    // OnRateControlUpdate, so the module part has to come first. It is zero if no TFRC arrived.
    uint32_t uRate = 0;
    if ((uFlags & RTCP_FLAG_TFRC) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, nId, "SIG [RTCP] Incoming TFRC to id:%d", nId);
        _rtpRtcp.OnReceivedTFRC(rPacketInformation.TFRCValues[0], rPacketInformation.TFRCValues[1], uRate);
    }
    if ((uFlags & RTCP_FLAG_TMMBR) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, nId, "SIG [RTCP] Incoming TMMBR to id:%d", nId);
        _rtpRtcp.OnReceivedTMMBR();
    }
    // PLI and FIR in the same packet lead to a single key frame request, and the trace then names
    // the PLI.
    if ((uFlags & (RTCP_FLAG_PLI | RTCP_FLAG_FIR)) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, nId,
                       (uFlags & RTCP_FLAG_PLI) != 0 ? "SIG [RTCP] Incoming PLI to id:%d"
                                                     : "SIG [RTCP] Incoming FIR to id:%d",
                       nId);
        _rtpRtcp.OnReceivedIntraFrameRequest(0);
    }
    // Taken after the module calls, so they run without it. The callbacks below do run under it
    // and must not wait for a thread that is registering a callback.
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    if (_cbRtcpFeedback == nullptr)
    {
        return;
    }
    // When a packet carries both kinds, the sender report alone is announced.
    if ((uFlags & RTCP_FLAG_SR) != 0)
    {
        _cbRtcpFeedback->OnSendReportReceived(nId);
    }
    else if ((uFlags & RTCP_FLAG_RR) != 0)
    {
        _cbRtcpFeedback->OnReceiveReportReceived(nId);
    }
    if ((uFlags & RTCP_FLAG_TFRC) != 0)
    {
        _cbRtcpFeedback->OnRateControlUpdate(nId, uRate, rPacketInformation.TFRCValues[2],
                                             rPacketInformation.TFRCValues[3]);
    }
    if ((uFlags & RTCP_FLAG_XR_VOIP_METRIC) != 0 && rPacketInformation.VoIPMetric != nullptr)
    {
        // Sized for MetricToWire, whose last 16-bit value starts at byte 26. The buffer is on the
        // stack, so the callback may use it just during the call.
        char acBlock[28];
        MetricToWire(*rPacketInformation.VoIPMetric, acBlock);
        _cbRtcpFeedback->OnXRVoIPMetricReceived(nId, rPacketInformation.VoIPMetric, acBlock);
    }
    if ((uFlags & RTCP_FLAG_APP) != 0)
    {
        _cbRtcpFeedback->OnApplicationDataReceived(
            nId, rPacketInformation.applicationSubType, rPacketInformation.applicationName,
            rPacketInformation.applicationLength, rPacketInformation.applicationData);
    }
    if (rPacketInformation.reportInformation)
    {
        _cbRtcpFeedback->OnPacketLossStatisticsUpdate(nId, rPacketInformation.fractionLost,
                                                      rPacketInformation.roundTripTime);
    }
}

// Copies the last stored report block of a sender while the lock is held, so the fields belong
// together. On failure the result is -1 and the output is left untouched.
int32_t RTCPReceiver::StatisticsReceived(uint32_t remoteSSRC, DAVURTCPReportBlock* pReceiveBlock) const
{
    if (pReceiveBlock == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "StatisticsReceived");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    const RTCPReportBlockInformation* pInfo = ReportBlockInformation(remoteSSRC);
    if (pInfo == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%d)",
                       static_cast<int>(remoteSSRC));
        return -1;
    }
    *pReceiveBlock = pInfo->remoteReceiveBlock;
    return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(DAVURTCPSenderInfo* pSenderInfo) const
{
    if (pSenderInfo == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SenderInfoReceived");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    // Zero arrival seconds mark that the remote source has sent no sender report since it was
    // selected.
    if (_lastReceivedSRNTPsecs == 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s No received SR", "SenderInfoReceived");
        return -1;
    }
    *pSenderInfo = _remoteSenderInfo;
    return 0;
}

// Returns the NTP time in the last sender report and its local arrival time; a null pointer skips
// that value. Unlike SenderInfoReceived this succeeds before the first report, and the values are
// then zero.
int32_t RTCPReceiver::NTP(uint32_t* pReceivedNTPsecs, uint32_t* pReceivedNTPfrac, uint32_t* pRTCPArrivalTimeSecs,
                          uint32_t* pRTCPArrivalTimeFrac) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    const uint32_t auValues[4] = {_remoteSenderInfo.NTPseconds, _remoteSenderInfo.NTPfraction, _lastReceivedSRNTPsecs,
                                  _lastReceivedSRNTPfrac};
    uint32_t* apOut[4] = {pReceivedNTPsecs, pReceivedNTPfrac, pRTCPArrivalTimeSecs, pRTCPArrivalTimeFrac};
    for (int i = 0; i < 4; ++i)
    {
        if (apOut[i] != nullptr)
        {
            *apOut[i] = auValues[i];
        }
    }
    return 0;
}

// Returns the round-trip figures for a sender, skipping null pointers. A record without a
// measurement gives zeros and still reports success.
int32_t RTCPReceiver::RTT(uint32_t remoteSSRC, uint16_t* pRTT, uint16_t* pAvgRTT, uint16_t* pMinRTT,
                          uint16_t* pMaxRTT) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    const RTCPReportBlockInformation* pInfo = ReportBlockInformation(remoteSSRC);
    if (pInfo == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%d)",
                       static_cast<int>(remoteSSRC));
        return -1;
    }
    const uint16_t auValues[4] = {pInfo->RTT, pInfo->avgRTT, pInfo->minRTT, pInfo->maxRTT};
    uint16_t* apOut[4] = {pRTT, pAvgRTT, pMinRTT, pMaxRTT};
    for (int i = 0; i < 4; ++i)
    {
        if (apOut[i] != nullptr)
        {
            *apOut[i] = auValues[i];
        }
    }
    return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remoteSSRC)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    RTCPReportBlockInformation* pInfo = ReportBlockInformation(remoteSSRC);
    if (pInfo == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%d)",
                       static_cast<int>(remoteSSRC));
        return -1;
    }
    pInfo->RTT = 0;
    pInfo->avgRTT = 0;
    pInfo->minRTT = 0;
    pInfo->maxRTT = 0;
    // The count must be cleared with the average. If it stayed at 4, a first new sample of 100
    // would be averaged with four zeros and give 20.
    pInfo->numAverageCalcs = 0;
    return 0;
}

// Copies the stored name with a terminator. No size is passed in, so the caller's buffer must have
// room for kCnameSize bytes.
int32_t RTCPReceiver::CNAME(uint32_t remoteSSRC, char* cName) const
{
    if (cName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "CNAME");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    DAVUMapItem* pItem = _receivedCnameMap.Find(static_cast<int>(remoteSSRC));
    if (pItem == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tfailed to GetCnameInformation(%d)",
                       static_cast<int>(remoteSSRC));
        return -1;
    }
    const RTCPCnameInformation& rInfo = static_cast<const RTCPCnameRecord*>(pItem->GetItem())->cname;
    memcpy(cName, rInfo.name, rInfo.length);
    cName[rInfo.length] = '\0';
    return 0;
}

// Works in two ways. With a null set it returns accNumCandidates plus the number of stored limits,
// for sizing; with a set it appends the limits from index accNumCandidates on and returns the
// index after the last one. With 1 candidate already there and senders holding 2 and 1 limits,
// both give 4 if the set is large enough. The result is -1 when there are no records at all.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* pCandidateSet) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    if (_receivedInfoMap.Size() == 0)
    {
        return -1;
    }
    uint32_t uIndex = accNumCandidates;
    for (DAVUMapItem* pItem = _receivedInfoMap.First(); pItem != nullptr; pItem = _receivedInfoMap.Next(pItem))
    {
        const RTCPReceiveInformation* pInfo = static_cast<const RTCPReceiveInformation*>(pItem->GetItem());
        if (pInfo == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s failed to get RTCPReceiveInformation",
                           "TMMBRReceived");
            return pCandidateSet == nullptr ? -1 : 0;
        }
        if (pCandidateSet == nullptr)
        {
            uIndex += pInfo->TmmbrSetLength;
            continue;
        }
        // The smaller of the caller's size and the set's own size bounds the writes; limits beyond
        // it are left out.
        const uint32_t uLimit = size < pCandidateSet->sizeOfSet ? size : pCandidateSet->sizeOfSet;
        for (uint32_t i = 0; i < pInfo->TmmbrSetLength && uIndex < uLimit; ++i, ++uIndex)
        {
            pCandidateSet->ptrTmmbrSet[uIndex] = pInfo->TmmbrSet[i];
            pCandidateSet->ptrPacketOHSet[uIndex] = pInfo->TmmbrPacketOH[i];
            pCandidateSet->ptrSsrcSet[uIndex] = pInfo->TmmbrSsrc[i];
        }
    }
    return static_cast<int32_t>(uIndex);
}

// Copies the bounding set last announced by the remote source and returns its length, or -1 if
// there is none to copy.
int32_t RTCPReceiver::BoundingSet(bool& rbOwner, TMMBRSet* pBoundingSet)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    DAVUMapItem* pItem = _receivedInfoMap.Find(static_cast<int>(_remoteSSRC));
    if (pItem == nullptr)
    {
        return -1;
    }
    const RTCPReceiveInformation* pInfo = static_cast<const RTCPReceiveInformation*>(pItem->GetItem());
    if (pInfo == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s failed to get RTCPReceiveInformation",
                       "BoundingSet");
        return -1;
    }
    const uint32_t uLength = pInfo->TmmbnBoundingSetLength;
    if (uLength == 0 || pBoundingSet == nullptr)
    {
        return -1;
    }
    // Room for one entry more than is copied is requested, and the check below insists on it.
    // lengthOfSet still counts just the copied entries.
    pBoundingSet->VerifyAndAllocateSet(uLength + 1);
    if (pBoundingSet->sizeOfSet < uLength + 1)
    {
        return -1;
    }
    for (uint32_t i = 0; i < uLength; ++i)
    {
        pBoundingSet->ptrTmmbrSet[i] = pInfo->TmmbnBoundingSet[i];
        pBoundingSet->ptrPacketOHSet[i] = pInfo->TmmbnPacketOH[i];
        pBoundingSet->ptrSsrcSet[i] = pInfo->TmmbnSsrc[i];
        if (pInfo->TmmbnSsrc[i] == _SSRC)
        {
            // The flag is raised here but not cleared anywhere in this method, so the caller must
            // set it to false beforehand.
            rbOwner = true;
        }
    }
    pBoundingSet->lengthOfSet = uLength;
    return static_cast<int32_t>(uLength);
}

// Notifies the callback when no RTCP has arrived for longer than the configured time. The receive
// lock is released before the feedback lock is taken, so the callback does not run with the
// receive state locked.
void RTCPReceiver::PacketTimeout()
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
        if (_packetTimeOutMS == 0 || _lastReceived == 0 ||
            ModuleRTPUtility::GetTimeInMS() - _lastReceived <= _packetTimeOutMS)
        {
            return;
        }
        // Zero also disarms the check above until IncomingRTCPPacket stamps a new time.
        _lastReceived = 0;  // once per silence
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    if (_cbRtcpFeedback != nullptr)
    {
        _cbRtcpFeedback->OnRTCPPacketTimeout(_id);
    }
}

// Expires the limits of senders that have stopped reporting and drops stale records. It returns
// true if a record expired here or one that still held limits was removed, which tells the caller
// that the limits may have changed.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers()
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
    bool bChanged = false;
    DAVUMapItem* pNext = nullptr;
    for (DAVUMapItem* pItem = _receivedInfoMap.First(); pItem != nullptr; pItem = pNext)
    {
        pNext = _receivedInfoMap.Next(pItem);
        RTCPReceiveInformation* pInfo = static_cast<RTCPReceiveInformation*>(pItem->GetItem());
        if (pInfo == nullptr)
        {
            continue;
        }
        if (pInfo->lastTimeReceived != 0 && uNow - pInfo->lastTimeReceived > kTMMBRExpiryMs)
        {
            pInfo->TmmbrSetLength = 0;
            // Zero marks the record as expired, so the remote source's record, which is kept,
            // expires once and not on every call. Its next SR or RR sets the time again.
            pInfo->lastTimeReceived = 0;
            bChanged = true;
        }
        // Timed out (the record timeout is the TMMBR expiry), or timed out while it was the remote.
        if (pInfo->lastTimeReceived == 0 && Foreign(pItem->GetUnsignedId()))
        {
            // An expired record can hold limits again, because HandleTMMBR refills the set without
            // stamping a time. Removing such a record is therefore a change too.
            bChanged = bChanged || pInfo->TmmbrSetLength != 0;
            delete pInfo;
            _receivedInfoMap.Erase(pItem);
        }
    }
    DropStaleRecords(uNow);
    return bChanged;
}

// Ages the report and CNAME maps; the receive information map has its own loop in the caller
// because its limits expire as well. The receive lock must be held.
void RTCPReceiver::DropStaleRecords(uint32_t now)
{
    const auto bForeign = [this](uint32_t ssrc) { return Foreign(ssrc); };
    DropStale<RTCPReportBlockInformation>(_receivedReportBlockMap, now, kRecordTimeoutMs, bForeign);
    DropStale<RTCPCnameRecord>(_receivedCnameMap, now, kRecordTimeoutMs, bForeign);
    // All three lists must be below the cap, since they share the one warning flag.
    if (_receivedInfoMap.Size() < kMaxRecordsPerList && _receivedReportBlockMap.Size() < kMaxRecordsPerList &&
        _receivedCnameMap.Size() < kMaxRecordsPerList)
    {
        _recordLimitTraced = false;
    }
}

// Counts records, not sources: a sender with a report, receive information and a CNAME adds three.
uint32_t RTCPReceiver::RecordCount() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPReceiver);
    return static_cast<uint32_t>(_receivedInfoMap.Size() + _receivedReportBlockMap.Size() + _receivedCnameMap.Size());
}

// Passes the offset on under the feedback lock, which keeps the callback registered for the length
// of the call; without a callback it does nothing.
void RTCPReceiver::UpdateLipSync(int32_t audioVideoOffset) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    if (_cbRtcpFeedback != nullptr)
    {
        _cbRtcpFeedback->OnLipSyncUpdate(_id, audioVideoOffset);
    }
}

// Forwards a key frame request to the video callback, which is registered apart from the RTCP one
// and may be absent.
void RTCPReceiver::OnReceivedIntraFrameRequest(uint8_t message) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedbacks);
    if (_cbVideoFeedback != nullptr)
    {
        _cbVideoFeedback->OnIntraFrameRequest(_id, message);
    }
}
