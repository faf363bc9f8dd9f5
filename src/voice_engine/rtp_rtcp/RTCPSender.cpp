/*
 * Builds outgoing RTCP packets part by part and hands them to the registered transport. The
 * setters store state under the data lock; SendRTCP turns the requested flags and that state into
 * one packet in a local buffer and sends it once the data lock is released. The builders run with
 * that lock held and write at the context's position, which they move past a finished part, so
 * each starts where the one before it ended. Sender reports are remembered by their compact time,
 * so that one echoed by the remote can be traced back to when it was sent.
 */
#include "voice_engine/rtp_rtcp/RTCPSender.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;
using ModuleRTPUtility::AssignUWord16ToBuffer;
using ModuleRTPUtility::AssignUWord24ToBuffer;
using ModuleRTPUtility::AssignUWord32ToBuffer;

namespace
{
// Format values are numbered separately per packet type: NACK and PLI are both 1, TMMBN and FIR
// both 4. Only the packet type written beside them, kPtRTPFB or kPtPSFB, tells them apart, so the
// two must be paired correctly in WriteHeader calls.
constexpr uint8_t kFmtNACK = 1;
constexpr uint8_t kFmtTFRC = 2;
constexpr uint8_t kFmtTMMBR = 3;
constexpr uint8_t kFmtTMMBN = 4;
constexpr uint8_t kFmtPLI = 1;
constexpr uint8_t kFmtFIR = 4;
constexpr uint8_t kSdesCName = 1;

// These equal the intervals SetNextReportTime yields for a random part of 0, leaving aside its
// bitrate rule for video.
constexpr uint32_t kFirstAudioReportMs = 2500;
constexpr uint32_t kFirstVideoReportMs = 500;
constexpr uint32_t kReportAfterSSRCChangeMs = 100;
constexpr uint32_t kKeyFrameAheadMs = 100;
constexpr uint32_t kNtpUnitsPerMs = 4294967;  // 2^32 / 1000
constexpr uint16_t kMaxNackItems = 253;       // the length field holds 2 + items in one byte

// A packet may end at most one byte before the buffer does.
bool Fits(uint32_t uPos, uint32_t uLength)
{
    return uPos + uLength < RTCPSender::kMaxPacketLength;
}

// The middle 32 bits of a 64-bit NTP time: the low 16 bits of the seconds and the high 16 bits of
// the fraction, in units of 1/65536 s. 10.5 s becomes 10 * 65536 + 32768 = 688128. Report blocks
// carry times in this form.
uint32_t CompactNtp(uint32_t uSecs, uint32_t uFrac)
{
    return (uSecs << 16) + (uFrac >> 16);
}

// 0x80 is protocol version 2 without padding. The length counts 32-bit words less one, as RTCP
// demands, so a 12-byte packet passes 2. The mask keeps a large count from running into the
// version bits.
void WriteHeader(uint8_t* p, uint8_t uCountOrFormat, uint8_t uPacketType, uint16_t uLengthWords)
{
    p[0] = static_cast<uint8_t>(0x80 | (uCountOrFormat & 0x1F));
    p[1] = uPacketType;
    AssignUWord16ToBuffer(p + 2, uLengthWords);
}

// RFC 5104 §4.2.1.1: a 6-bit exponent, a 17-bit mantissa of the bit rate and a 9-bit overhead.
void EncodeTMMBRItem(uint8_t* p, uint32_t uBitrateKbit, uint32_t uOverhead)
{
    const uint32_t uRate = uBitrateKbit * 1000u;
    uint32_t uExponent = 0;
    // Takes the smallest exponent whose 17-bit mantissa can hold the rate, which loses the least
    // precision. The limit is shifted in 64 bits because 0x1FFFF << e outgrows 32 bits for the
    // larger exponents.
    for (uint32_t e = 0; e < 32; ++e)
    {
        if (uint64_t{uRate} <= (uint64_t{0x1FFFF} << e))
        {
            uExponent = e;
            break;
        }
    }
    // Bits shifted out are lost, so the rate sent is never above the one asked for. 1000 kbit/s is
    // 1000000 bit/s: exponent 2 reaches only 524284, exponent 3 reaches 1048568, and the mantissa
    // is 125000. With an overhead of 40 the four bytes are 0F D0 90 28.
    const uint32_t uMantissa = uRate >> uExponent;
    p[0] = static_cast<uint8_t>((uExponent << 2) | ((uMantissa >> 15) & 0x03));
    p[1] = static_cast<uint8_t>(uMantissa >> 7);
    p[2] = static_cast<uint8_t>(((uMantissa & 0x7F) << 1) | ((uOverhead >> 8) & 0x01));
    p[3] = static_cast<uint8_t>(uOverhead);
}

// A CNAME chunk: SSRC, item type and length, text, then 1 to 4 zero bytes to the next word.
uint32_t CNameChunkLength(uint32_t uTextLength)
{
    // The item is the type byte, the length byte and the text. Five characters make an item of 7
    // and one zero byte, 12 in all; six make an item of 8, which still needs a terminating zero
    // and so gets four, 16 in all.
    const uint32_t uItem = 2 + uTextLength;
    return 4 + uItem + (4 - uItem % 4);
}

// Writes exactly the length CNameChunkLength computes and returns it, so the caller's room check
// and its write position rest on the same rule.
uint32_t WriteCNameChunk(uint8_t* p, uint32_t uSSRC, const char* pText, uint8_t uTextLength)
{
    const uint32_t uChunk = CNameChunkLength(uTextLength);
    AssignUWord32ToBuffer(p, uSSRC);
    p[4] = kSdesCName;
    p[5] = uTextLength;
    memcpy(p + 6, pText, uTextLength);
    memset(p + 6 + uTextLength, 0, uChunk - 6 - uTextLength);
    return uChunk;
}

// The bound keeps the result at most kCnameSize - 1, the longest text SetCNAME accepts.
uint8_t CNameLength(const char* szText)
{
    return static_cast<uint8_t>(strnlen(szText, RTCPUtility::kCnameSize - 1));
}
}  // namespace

RTCPSender::RTCPSender(int32_t id, bool audio, ModuleRtpRtcpPrivate& owner)
    : _id(id),
      _audio(audio),
      _rtpRtcp(owner),
      _criticalSectionTransport(DAVUCriticalSection::CreateCriticalSection()),
      _cbTransport(nullptr),
      _criticalSectionRTCPSender(DAVUCriticalSection::CreateCriticalSection()),
      _method(kRtcpOff),
      _sending(false),
      _sendTMMBN(false),
      _tmmbnSet(false),
      _TMMBR(false),
      _TFRC(false),
      _nextTimeToSendRTCP(0),
      _SSRC(0),
      _remoteSSRC(0),
      _CNAME(),
      _cameraDelayMS(0),
      _lastSendReport(),
      _lastRTCPTime(),
      _CSRCs(0),
      _CSRC(),
      _sequenceNumberFIR(0),
      _lastTimeFIR(0),
      _tmmbr_Send(0),
      _packetOH_Send(0),
      _lastTimeTFRCUs(0),
      _appSend(false),
      _appSubType(0),
      _appName(0),
      _appData(nullptr),
      _appLength(0),
      _xrSendVoIPMetric(false),
      _xrVoIPMetric()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s created", "RTCPSender");
}

// The two maps hold plain pointers, so their items are deleted here before the maps themselves go.
// The locks are deleted after the data they guard.
RTCPSender::~RTCPSender()
{
    delete[] _appData;
    ClearReportBlocks();
    ClearMixedCNames();
    delete _criticalSectionTransport;
    delete _criticalSectionRTCPSender;
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s deleted", "~RTCPSender");
}

// The block is deleted before its map item, since the item is the only way to reach it. Taking the
// first item anew each time avoids stepping on from an erased one.
void RTCPSender::ClearReportBlocks()
{
    while (DAVUMapItem* pItem = _reportBlocks.First())
    {
        delete static_cast<DAVURTCPReportBlock*>(pItem->GetItem());
        _reportBlocks.Erase(pItem);
    }
}

void RTCPSender::ClearMixedCNames()
{
    while (DAVUMapItem* pItem = _csrcCNAMEs.First())
    {
        delete static_cast<RTCPUtility::RTCPCnameInformation*>(pItem->GetItem());
        _csrcCNAMEs.Erase(pItem);
    }
}

// The two locks are taken one after the other, never nested. A next report time of 0 has no effect
// while the method is off, because TimeToSendRTCPReport tests the method first. Clearing the
// report history makes SendTimeOfSendReport answer 0 until a new sender report is built.
int32_t RTCPSender::Init()
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionTransport);
        _cbTransport = nullptr;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _method = kRtcpOff;
    _sending = false;
    _sendTMMBN = false;
    _tmmbnSet = false;
    _TMMBR = false;
    _TFRC.store(false, std::memory_order_relaxed);
    _SSRC = 0;
    _remoteSSRC = 0;
    _cameraDelayMS = 0;
    _sequenceNumberFIR = 0;
    _lastTimeFIR = 0;
    _tmmbr_Send = 0;
    _packetOH_Send = 0;
    _nextTimeToSendRTCP = 0;
    _CSRCs = 0;
    _appSend = false;
    _appSubType = 0;
    _appName = 0;
    delete[] _appData;
    _appData = nullptr;
    _appLength = 0;
    _xrSendVoIPMetric = false;
    memset(&_xrVoIPMetric, 0, sizeof(_xrVoIPMetric));
    memset(_CNAME, 0, sizeof(_CNAME));
    memset(_lastSendReport, 0, sizeof(_lastSendReport));
    memset(_lastRTCPTime, 0, sizeof(_lastRTCPTime));
    return 0;
}

void RTCPSender::ChangeUniqueId(int32_t id)
{
    _id.store(id, std::memory_order_relaxed);
}

// SendRTCP holds the same lock during its call into the transport. Once this returns, no call into
// the previous transport through this object is still running, and null stops further sending.
int32_t RTCPSender::RegisterSendTransport(DAVU_transport* pTransport)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionTransport);
    _cbTransport = pTransport;
    return 0;
}

DAVURTCPMethod RTCPSender::Status() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    return _method;
}

// Setting a method other than off restarts the wait for the next report, even if RTCP was already
// on.
int32_t RTCPSender::SetRTCPStatus(DAVURTCPMethod method)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _method = method;
    if (method != kRtcpOff)
    {
        _nextTimeToSendRTCP = ModuleRTPUtility::GetTimeInMS() + (_audio ? kFirstAudioReportMs : kFirstVideoReportMs);
    }
    return 0;
}

bool RTCPSender::Sending() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    return _sending;
}

int32_t RTCPSender::SetSendingStatus(bool sending)
{
    bool bSendBye = false;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
        // A BYE is due only when sending really stops; repeating the same status sends nothing.
        // The decision is made under the lock, but SendRTCP runs after it is released because it
        // takes the same lock itself. By then _sending is false, so in compound mode the BYE
        // follows a receiver report.
        bSendBye = _method != kRtcpOff && _sending && !sending;
        _sending = sending;
    }
    return bSendBye ? SendRTCP(RTCP_FLAG_BYE) : 0;
}

int32_t RTCPSender::SetSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    // The first SSRC leaves the schedule alone; only replacing an existing one brings the report
    // forward.
    if (_SSRC != 0)
    {
        // The new identity is announced soon.
        _nextTimeToSendRTCP = ModuleRTPUtility::GetTimeInMS() + kReportAfterSSRCChangeMs;
    }
    _SSRC = ssrc;
    return 0;
}

int32_t RTCPSender::SetRemoteSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _remoteSSRC = ssrc;
    return 0;
}

int32_t RTCPSender::SetCNAME(const char* cName)
{
    if (cName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SetCNAME");
        return -1;
    }
    // The search stops after kCnameSize characters, so a text without a terminator in that range
    // is rejected and not read further. An accepted text leaves room for the terminator, which the
    // copy includes.
    const size_t uLength = strnlen(cName, RTCPUtility::kCnameSize);
    if (uLength >= static_cast<size_t>(RTCPUtility::kCnameSize))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument, too long cName", "SetCNAME");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    memcpy(_CNAME, cName, uLength + 1);
    return 0;
}

// Copies the whole array, whatever the length of the text, so the caller's buffer must hold
// kCnameSize characters.
int32_t RTCPSender::CNAME(char* cName) const
{
    if (cName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "CNAME");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    memcpy(cName, _CNAME, sizeof(_CNAME));
    return 0;
}

// The copied name becomes a further chunk, under the given SSRC, in the SDES that follows a sender
// report. It stays there until RemoveMixedCNAME is called for that SSRC.
int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char* cName)
{
    if (cName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "AddMixedCNAME");
        return -1;
    }
    const size_t uLength = strnlen(cName, RTCPUtility::kCnameSize);
    if (uLength >= static_cast<size_t>(RTCPUtility::kCnameSize))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument, too long cName",
                       "AddMixedCNAME");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (_csrcCNAMEs.Size() >= kMaxMixedCNames)
    {
        return -1;
    }
    RTCPUtility::RTCPCnameInformation* pInfo = new (std::nothrow) RTCPUtility::RTCPCnameInformation();
    if (pInfo == nullptr)
    {
        return -1;
    }
    memcpy(pInfo->name, cName, uLength + 1);
    pInfo->length = static_cast<uint8_t>(uLength);
    _csrcCNAMEs.Insert(static_cast<int>(ssrc), pInfo);
    return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    DAVUMapItem* pItem = _csrcCNAMEs.Find(static_cast<int>(ssrc));
    if (pItem == nullptr)
    {
        return -1;
    }
    // The map does not free what its items point to, so the name goes first and the item after it.
    delete static_cast<RTCPUtility::RTCPCnameInformation*>(pItem->GetItem());
    _csrcCNAMEs.Erase(pItem);
    return 0;
}

// Stores a copy, so the caller keeps its own block. The copy is repeated in later reports with the
// same values until it is removed; new figures need a new block.
int32_t RTCPSender::AddReportBlock(uint32_t ssrc, const DAVURTCPReportBlock* pReportBlock)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (pReportBlock == nullptr || _reportBlocks.Size() >= kMaxReportBlocks)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlock");
        return -1;
    }
    DAVURTCPReportBlock* pCopy = new (std::nothrow) DAVURTCPReportBlock(*pReportBlock);
    if (pCopy == nullptr)
    {
        return -1;
    }
    _reportBlocks.Insert(static_cast<int>(ssrc), pCopy);
    return 0;
}

int32_t RTCPSender::RemoveReportBlock(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    DAVUMapItem* pItem = _reportBlocks.Find(static_cast<int>(ssrc));
    if (pItem == nullptr)
    {
        return -1;
    }
    delete static_cast<DAVURTCPReportBlock*>(pItem->GetItem());
    _reportBlocks.Erase(pItem);
    return 0;
}

// A length of 0 clears the list and may come with a null pointer. The count limits what BuildBYE
// reads, so older entries beyond it do no harm.
int32_t RTCPSender::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength)
{
    if (arrLength > kRtpCsrcSize || (arrLength > 0 && arrOfCSRC == nullptr))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SetCSRCs");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (arrLength > 0)
    {
        memcpy(_CSRC, arrOfCSRC, arrLength * sizeof(uint32_t));
    }
    _CSRCs = arrLength;
    return 0;
}

// BuildSR sets its report time back by this delay, which is why the value is bounded before it is
// stored.
int32_t RTCPSender::SetCameraDelay(uint32_t delayMs)
{
    if (delayMs > kMaxCameraDelayMs)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                       "%s invalid argument, delay can't be larger than 1 sec", "SetCameraDelay");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _cameraDelayMS = delayMs;
    return 0;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length)
{
    // The sub-type fills the 5-bit count field.
    if (length % 4 != 0 || subType > kMaxAppSubType || (length > 0 && data == nullptr))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument",
                       "SetApplicationSpecificData");
        return -1;
    }
    // Without data one byte is still allocated, because BuildAPP takes a null pointer to mean that
    // nothing was ever set. The copy is made before the lock is taken, so a failed allocation
    // leaves the earlier data in force.
    uint8_t* pCopy = new (std::nothrow) uint8_t[length > 0 ? length : 1];
    if (pCopy == nullptr)
    {
        return -1;
    }
    if (length > 0)
    {
        memcpy(pCopy, data, length);
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    delete[] _appData;
    _appData = pCopy;
    _appLength = length;
    _appSubType = subType;
    _appName = name;
    _appSend = true;
    return 0;
}

// Stored for one packet: AddPendingFlags clears the mark when it asks for the XR part. A second
// call before that replaces the first metric.
int32_t RTCPSender::SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric* pVoIPMetric)
{
    if (pVoIPMetric == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SetRTCPVoIPMetrics");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _xrVoIPMetric = *pVoIPMetric;
    _xrSendVoIPMetric = true;
    return 0;
}

bool RTCPSender::TMMBR() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    return _TMMBR;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    _TMMBR = enable;
    return 0;
}

// Only stores the request. A later SendRTCP, while TMMBR is on, lets TMMBRWanted decide whether it
// goes out; a bitrate of 0 means there is nothing to ask for.
int32_t RTCPSender::RequestTMMBR(uint32_t maxBitrateKbit, uint32_t packetOverHead)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (!_TMMBR)
    {
        return -1;
    }
    _tmmbr_Send = maxBitrateKbit;
    _packetOH_Send = packetOverHead;
    return 0;
}

// _sendTMMBN asks for one announcement and is cleared when it is picked up. _tmmbnSet stays, so
// that a caller who passes RTCP_FLAG_TMMBN later can repeat the stored set.
int32_t RTCPSender::SetTMMBN(const TMMBRSet* pBoundingSet)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (SetTMMBRBoundingSetToSend(pBoundingSet) != 0)
    {
        return -1;
    }
    _sendTMMBN = true;
    _tmmbnSet = true;
    return 0;
}

bool RTCPSender::TFRC() const
{
    return _TFRC.load(std::memory_order_relaxed);
}

int32_t RTCPSender::SetTFRCStatus(bool enable)
{
    _TFRC.store(enable, std::memory_order_relaxed);
    return 0;
}

// Only answers whether a report is due and changes nothing; the next time is set when SendRTCP
// builds a report.
bool RTCPSender::TimeToSendRTCPReport(bool keyFrameAhead) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    if (_method == kRtcpOff)
    {
        return false;
    }
    uint32_t now = ModuleRTPUtility::GetTimeInMS();
    // With a key frame about to be sent, a video report due within the next 100 ms counts as due
    // now. Audio ignores the hint.
    if (!_audio && keyFrameAhead)
    {
        now += kKeyFrameAheadMs;
    }
    // The plain comparison misses a wrap: a report set for 0xFFFFFC00 is overdue at 0x200, yet the
    // set time is the larger number. The test below catches that case.
    if (_nextTimeToSendRTCP < now)
    {
        return true;
    }
    // The millisecond clock wrapped since the time was set.
    return now < 0xFFFF && _nextTimeToSendRTCP > 0xFFFF0000u;
}

// The random part keeps the participants of a call from reporting in step. Without a bitrate rule,
// video waits between 500 and 1499 ms. Call with the data lock held.
void RTCPSender::SetNextReportTime(uint32_t now)
{
    const uint32_t r = ModuleRTPUtility::RandomUWord32() % 1000;
    uint32_t uInterval = 500 + r;
    if (_audio)
    {
        // 2.5 s to 7.495 s, 5 s on average.
        uInterval = 2500 + 5 * r;
    }
    else if (_sending)
    {
        // The faster a video sender sends, the more often it may report. At 720 kbit/s uMax is 500
        // and the interval lies between 250 and 749 ms. Below 360 kbit/s uMax passes 1000 and the
        // plain interval stays, as it does for a rate of 0 or one so high that the division gives
        // 0.
        const uint32_t uRateKbit = _rtpRtcp.BitrateSent() / 1000;
        const uint32_t uMax = uRateKbit != 0 ? 360000 / uRateKbit : 0;
        if (uMax != 0 && uMax <= 1000)
        {
            uInterval = uMax / 2 + (r * uMax) / 1000;
        }
    }
    _nextTimeToSendRTCP = now + uInterval;
}

// Fills the block about the remote stream. Without receive statistics it stays invalid and reports
// leave it out; without a sender report from the remote, lastSR and the delay stay 0, which tells
// the remote that no round trip can be computed.
void RTCPSender::RemoteReportBlock(uint32_t uNtpSecs, uint32_t uNtpFrac, SRemoteBlock& rBlock)
{
    rBlock.bValid = false;
    memset(&rBlock.stBlock, 0, sizeof(rBlock.stBlock));
    DAVURTCPReportBlock& r = rBlock.stBlock;
    if (_rtpRtcp.ReportBlockStatistics(&r.fractionLost, &r.cumulativeLost, &r.extendedHighSeqNum, &r.jitter) != 0)
    {
        return;
    }
    rBlock.bValid = true;
    uint32_t uArrivalSecs = 0;
    uint32_t uArrivalFrac = 0;
    uint32_t uRemoteSR = 0;
    if (_rtpRtcp.LastReceivedNTP(uArrivalSecs, uArrivalFrac, uRemoteSR) == 0)
    {
        r.lastSR = uRemoteSR;
        if (uArrivalSecs != 0)
        {
            // The difference is in 1/65536 s: a report that arrived at 10.0 s and is answered at
            // 12.5 s gives 819200 - 655360 = 163840. Unsigned subtraction stays correct when the
            // 16-bit seconds wrap in between.
            r.delaySinceLastSR = CompactNtp(uNtpSecs, uNtpFrac) - CompactNtp(uArrivalSecs, uArrivalFrac);
        }
    }
}

// Adds what the setters left waiting to what the caller asked for. TMMBR is added for as long as
// it is switched on; APP, XR and TMMBN are added once per request, because their marks are cleared
// here. The data lock must be held, or two senders could both take the same mark.
uint32_t RTCPSender::AddPendingFlags(uint32_t uFlags)
{
    if (_TMMBR)
    {
        uFlags |= RTCP_FLAG_TMMBR;
    }
    if (_appSend)
    {
        uFlags |= RTCP_FLAG_APP;
        _appSend = false;
    }
    if (_xrSendVoIPMetric)
    {
        uFlags |= RTCP_FLAG_XR_VOIP_METRIC;
        _xrSendVoIPMetric = false;
    }
    if (_sendTMMBN)
    {
        uFlags |= RTCP_FLAG_TMMBN;
        _sendTMMBN = false;
    }
    // The current sending state picks the report: a sender report while sending, a receiver report
    // otherwise. In compound mode each packet gets one, in the other mode only when a report is
    // asked for.
    if (_method == kRtcpCompound || (uFlags & RTCP_FLAG_REPORT) != 0)
    {
        uFlags |= _sending ? RTCP_FLAG_SR : RTCP_FLAG_RR;
    }
    return uFlags;
}

// Works in three steps with different locks: gather the remote's figures without the data lock,
// build under it, send under the transport lock. Returns -1 when RTCP is off, a part failed, no
// transport is registered or the transport reports an error; a packet with nothing in it counts as
// success.
int32_t RTCPSender::SendRTCP(uint32_t rtcpPacketTypeFlags, int32_t nackSize, const uint16_t* nackList, uint32_t rttMs,
                             uint32_t tfrcTimestampEcho, uint32_t tfrcArrivalTimeUs)
{
    DAVURTCPMethod eMethod = kRtcpOff;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
        eMethod = _method;
    }
    if (eMethod == kRtcpOff)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s invalid state", "SendRTCP");
        return -1;
    }
    uint32_t uNtpSecs = 0;
    uint32_t uNtpFrac = 0;
    // Zeroed, so the remote block is invalid unless it is filled in below.
    SRemoteBlock stRemote = {};
    if (eMethod == kRtcpCompound || (rtcpPacketTypeFlags & (RTCP_FLAG_REPORT | RTCP_FLAG_SR | RTCP_FLAG_RR)) != 0)
    {
        ModuleRTPUtility::CurrentNTP(uNtpSecs, uNtpFrac);
        // Reads the RTP receiver and the RTCP receiver: not under the data lock.
        RemoteReportBlock(uNtpSecs, uNtpFrac, stRemote);
    }
    uint8_t auBuffer[kMaxPacketLength];
    SBuildContext stContext = {auBuffer, 0,        uNtpSecs, uNtpFrac,          &stRemote,
                               nackSize, nackList, rttMs,    tfrcTimestampEcho, tfrcArrivalTimeUs};
    EBuild eResult = EBuild::eDone;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
        const uint32_t uFlags = AddPendingFlags(rtcpPacketTypeFlags);
        if ((uFlags & (RTCP_FLAG_SR | RTCP_FLAG_RR)) != 0)
        {
            // Every report restarts the interval, including one sent early for another reason, so
            // the regular one does not follow right behind it.
            SetNextReportTime(ModuleRTPUtility::GetTimeInMS());
        }
        eResult = BuildCompound(uFlags, stContext);
    }
    if (eResult == EBuild::eFailed)
    {
        return -1;
    }
    if (stContext.uPos == 0)
    {
        // Every part asked for had nothing to say (a FIR inside its repeat gap, say).
        return 0;
    }
    // The data lock is free by now, so the setters and getters that use it do not wait for the
    // network.
    DAVUCriticalSectionScoped lock(*_criticalSectionTransport);
    if (_cbTransport == nullptr)
    {
        return -1;
    }
    return _cbTransport->SendRTCPPacket(_id, auBuffer, static_cast<int>(stContext.uPos)) >= 0 ? 0 : -1;
}

// The report comes first and the remaining parts follow in table order. A part that finds no room
// ends the packet, while one that fails discards it all. With neither report flag the packet
// consists of the requested parts alone.
RTCPSender::EBuild RTCPSender::BuildCompound(uint32_t uFlags, SBuildContext& rContext)
{
    struct SPart
    {
        uint32_t uFlag;
        EBuild (RTCPSender::*pfnBuild)(SBuildContext&);
    };
    static constexpr SPart kParts[] = {
        {RTCP_FLAG_PLI, &RTCPSender::BuildPLI},           {RTCP_FLAG_FIR, &RTCPSender::BuildFIR},
        {RTCP_FLAG_BYE, &RTCPSender::BuildBYE},           {RTCP_FLAG_APP, &RTCPSender::BuildAPP},
        {RTCP_FLAG_TFRC, &RTCPSender::BuildTFRC},         {RTCP_FLAG_TMMBR, &RTCPSender::BuildTMMBR},
        {RTCP_FLAG_TMMBN, &RTCPSender::BuildTMMBN},       {RTCP_FLAG_NACK, &RTCPSender::BuildNACK},
        {RTCP_FLAG_XR_VOIP_METRIC, &RTCPSender::BuildXR},
    };
    EBuild eResult = EBuild::eDone;
    if ((uFlags & RTCP_FLAG_SR) != 0)
    {
        eResult = BuildSR(rContext);
        if (eResult == EBuild::eDone)
        {
            eResult = BuildSDES(rContext);
        }
    }
    else if ((uFlags & RTCP_FLAG_RR) != 0)
    {
        eResult = BuildRR(rContext);
    }
    for (const SPart& rPart : kParts)
    {
        if (eResult != EBuild::eDone)
        {
            break;
        }
        if ((uFlags & rPart.uFlag) != 0)
        {
            eResult = (this->*rPart.pfnBuild)(rContext);
        }
    }
    // The builders answer eNoRoom before they move the position, so the packet still ends after
    // its last complete part and can be sent as it stands.
    return eResult == EBuild::eNoRoom ? EBuild::eDone : eResult;
}

RTCPSender::EBuild RTCPSender::BuildSR(SBuildContext& rContext)
{
    // Asks for room for the 28 bytes of sender information and one report block; BuildReportBlocks
    // checks the real number of blocks.
    if (!Fits(rContext.uPos, 28 + kReportBlockLength))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "BuildSR");
        return EBuild::eNoRoom;
    }
    // Moves the history back by one entry, oldest first so that none is overwritten before it is
    // copied. Index 0 is then free for the newest report.
    for (int i = kSentReportHistory - 1; i > 0; --i)
    {
        _lastSendReport[i] = _lastSendReport[i - 1];
        _lastRTCPTime[i] = _lastRTCPTime[i - 1];
    }
    // The media time of the report lags by the capture delay.
    const uint64_t uNtp = (uint64_t{rContext.uNtpSecs} << 32) | rContext.uNtpFrac;
    // In 64 bits the subtraction borrows from the seconds when the fraction is too small: a delay
    // of 250 ms at exactly 100 s gives 99 s and a fraction of about three quarters.
    const uint64_t uDelayed = uNtp - uint64_t{_cameraDelayMS} * kNtpUnitsPerMs;
    const uint32_t uSecs = static_cast<uint32_t>(uDelayed >> 32);
    const uint32_t uFrac = static_cast<uint32_t>(uDelayed);
    // The remote echoes the time it reads in the packet, so the delayed value is the key to look
    // up. The time kept beside it is the undelayed one, so a round trip measured from it does not
    // include the capture delay.
    _lastSendReport[0] = CompactNtp(uSecs, uFrac);
    _lastRTCPTime[0] = ModuleRTPUtility::ConvertNTPTimeToMS(rContext.uNtpSecs, rContext.uNtpFrac);

    uint32_t uRtpTimestamp = 0;
    if (_audio)
    {
        // The sender's own timeline, so that the report maps it to wall-clock time.
        uRtpTimestamp = _rtpRtcp.SendTimestampNow(_cameraDelayMS);
    }
    else
    {
        // Converts to the 90 kHz video clock without 64-bit arithmetic. The division turns the
        // fraction into tenths of a millisecond, each worth 9 ticks: half a second gives 5000 and
        // so 45000 ticks.
        uRtpTimestamp = 90000u * uSecs + 9u * ((uFrac / 8) / 53687);
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, uSecs);
    AssignUWord32ToBuffer(p + 12, uFrac);
    AssignUWord32ToBuffer(p + 16, uRtpTimestamp);
    AssignUWord32ToBuffer(p + 20, _rtpRtcp.PacketCountSent());
    AssignUWord32ToBuffer(p + 24, _rtpRtcp.ByteCountSent());
    const uint32_t uStart = rContext.uPos;
    rContext.uPos += 28;
    uint8_t uCount = 0;
    const EBuild eBlocks = BuildReportBlocks(rContext, uCount);
    if (eBlocks != EBuild::eDone)
    {
        return eBlocks;
    }
    // Written last, since the number of blocks decides both count and length. With one block the
    // packet has 52 bytes, and the length field gets 52 / 4 - 1 = 12.
    WriteHeader(p, uCount, kPtSR, static_cast<uint16_t>((rContext.uPos - uStart) / 4 - 1));
    return EBuild::eDone;
}

// Without a valid remote block and without stored ones this is still a proper report of 8 bytes,
// with a count of 0 and a length of 1.
RTCPSender::EBuild RTCPSender::BuildRR(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 8 + kReportBlockLength))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    AssignUWord32ToBuffer(p + 4, _SSRC);
    const uint32_t uStart = rContext.uPos;
    rContext.uPos += 8;
    uint8_t uCount = 0;
    const EBuild eBlocks = BuildReportBlocks(rContext, uCount);
    if (eBlocks != EBuild::eDone)
    {
        return eBlocks;
    }
    WriteHeader(p, uCount, kPtRR, static_cast<uint16_t>((rContext.uPos - uStart) / 4 - 1));
    return EBuild::eDone;
}

// Appends the blocks to a report whose fixed part the caller has already stepped over, and returns
// their number for the header, which the caller writes afterwards.
RTCPSender::EBuild RTCPSender::BuildReportBlocks(SBuildContext& rContext, uint8_t& rCount)
{
    rCount = 0;
    const bool bRemote = rContext.pRemoteBlock->bValid;
    const uint32_t uTotal = (bRemote ? 1u : 0u) + static_cast<uint32_t>(_reportBlocks.Size());
    // The count field holds 31: the block on the remote stream goes first, the last stored one
    // stays out.
    const uint32_t uBlocks = uTotal > kMaxReportBlocks ? kMaxReportBlocks : uTotal;
    // This is eFailed and not eNoRoom because the position already lies behind a report without
    // its header; sending what is there would put unfinished bytes on the wire.
    if (!Fits(rContext.uPos, kReportBlockLength * uBlocks))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlocks");
        return EBuild::eFailed;
    }
    auto write = [&rContext](uint32_t uSSRC, const DAVURTCPReportBlock& r) {
        uint8_t* const p = rContext.pBuffer + rContext.uPos;
        AssignUWord32ToBuffer(p, uSSRC);
        p[4] = r.fractionLost;
        AssignUWord24ToBuffer(p + 5, r.cumulativeLost);
        AssignUWord32ToBuffer(p + 8, r.extendedHighSeqNum);
        AssignUWord32ToBuffer(p + 12, r.jitter);
        AssignUWord32ToBuffer(p + 16, r.lastSR);
        AssignUWord32ToBuffer(p + 20, r.delaySinceLastSR);
        rContext.uPos += kReportBlockLength;
    };
    if (bRemote)
    {
        write(_remoteSSRC, rContext.pRemoteBlock->stBlock);
        ++rCount;
    }
    for (DAVUMapItem* pItem = _reportBlocks.First(); pItem != nullptr; pItem = _reportBlocks.Next(pItem))
    {
        // With a valid remote block and 31 stored ones the total of 32 is cut to 31, so the loop
        // stops after 30 stored blocks.
        if (rCount == uBlocks)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                           "AddReportBlocks report block of SSRC:%u left out", pItem->GetUnsignedId());
            break;
        }
        write(pItem->GetUnsignedId(), *static_cast<const DAVURTCPReportBlock*>(pItem->GetItem()));
        ++rCount;
    }
    return EBuild::eDone;
}

// First adds up the chunk lengths, then writes the same chunks. Both passes run under one hold of
// the data lock, so the list cannot change between them and the room checked is the room used.
RTCPSender::EBuild RTCPSender::BuildSDES(SBuildContext& rContext)
{
    const uint8_t uOwnLength = CNameLength(_CNAME);
    uint32_t uLength = 4 + CNameChunkLength(uOwnLength);
    for (DAVUMapItem* pItem = _csrcCNAMEs.First(); pItem != nullptr; pItem = _csrcCNAMEs.Next(pItem))
    {
        uLength += CNameChunkLength(static_cast<const RTCPUtility::RTCPCnameInformation*>(pItem->GetItem())->length);
    }
    if (!Fits(rContext.uPos, uLength))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "BuildSDEC");
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    // The count is the number of chunks, the own one included. Chunks are whole words, so the
    // division is exact: an own name of five characters alone gives 16 bytes and a length of 3.
    WriteHeader(p, static_cast<uint8_t>(1 + _csrcCNAMEs.Size()), kPtSDES, static_cast<uint16_t>(uLength / 4 - 1));
    uint32_t uAt = 4;
    uAt += WriteCNameChunk(p + uAt, _SSRC, _CNAME, uOwnLength);
    for (DAVUMapItem* pItem = _csrcCNAMEs.First(); pItem != nullptr; pItem = _csrcCNAMEs.Next(pItem))
    {
        const RTCPUtility::RTCPCnameInformation* pInfo =
            static_cast<const RTCPUtility::RTCPCnameInformation*>(pItem->GetItem());
        uAt += WriteCNameChunk(p + uAt, pItem->GetUnsignedId(), pInfo->name, pInfo->length);
    }
    rContext.uPos += uLength;
    return EBuild::eDone;
}

// Names the remote source in the media field and needs no further data, so the packet is always
// three words.
RTCPSender::EBuild RTCPSender::BuildPLI(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 12))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    WriteHeader(p, kFmtPLI, kPtPSFB, 2);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, _remoteSSRC);
    rContext.uPos += 12;
    return EBuild::eDone;
}

// Spaces out key-frame requests by the round-trip time. With 100 ms, nothing is sent within 103 ms
// of the last request, the same number is sent again from 103 to 216 ms, and a new number is used
// from 217 ms on.
RTCPSender::EBuild RTCPSender::BuildFIR(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 20))
    {
        return EBuild::eNoRoom;
    }
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    const uint64_t uElapsed = now - _lastTimeFIR;
    if (uElapsed < uint64_t{rContext.uRttMs} + 3)
    {
        // Nothing was written, but the result is eDone so that the remaining parts of the packet
        // are still built.
        return EBuild::eDone;
    }
    // A request older than a round trip and a margin is answered: a new one gets a new number,
    // a younger one is repeated with the same number.
    if (uElapsed >= 2 * uint64_t{rContext.uRttMs} + 17)
    {
        ++_sequenceNumberFIR;
    }
    _lastTimeFIR = now;
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    WriteHeader(p, kFmtFIR, kPtPSFB, 4);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    // In a FIR the media field is 0; the source asked for a key frame stands in the entry that
    // follows, beside the sequence number.
    AssignUWord32ToBuffer(p + 8, 0);
    AssignUWord32ToBuffer(p + 12, _remoteSSRC);
    p[16] = _sequenceNumberFIR;
    p[17] = 0;
    p[18] = 0;
    p[19] = 0;
    rContext.uPos += 20;
    return EBuild::eDone;
}

// Signs off the own SSRC and the contributing sources together. Three CSRCs make 20 bytes, a count
// of 4 and a length of 4.
RTCPSender::EBuild RTCPSender::BuildBYE(SBuildContext& rContext)
{
    const uint32_t uLength = 8 + 4u * _CSRCs;
    if (!Fits(rContext.uPos, uLength))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    WriteHeader(p, static_cast<uint8_t>(1 + _CSRCs), kPtBYE, static_cast<uint16_t>(1 + _CSRCs));
    AssignUWord32ToBuffer(p + 4, _SSRC);
    for (uint8_t i = 0; i < _CSRCs; ++i)
    {
        AssignUWord32ToBuffer(p + 8 + 4 * i, _CSRC[i]);
    }
    rContext.uPos += uLength;
    return EBuild::eDone;
}

// Sends the data last stored. Asking for APP before any was stored fails the whole packet, whereas
// data that does not fit only ends it.
RTCPSender::EBuild RTCPSender::BuildAPP(SBuildContext& rContext)
{
    if (_appData == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s invalid state", "BuildAPP");
        return EBuild::eFailed;
    }
    if (!Fits(rContext.uPos, 12u + _appLength))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "BuildAPP");
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    // The sub-type takes the place of the count. The fixed 12 bytes are three words, hence the 2;
    // 8 bytes of data give a length of 4.
    WriteHeader(p, _appSubType, kPtAPP, static_cast<uint16_t>(_appLength / 4 + 2));
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, _appName);
    memcpy(p + 12, _appData, _appLength);
    rContext.uPos += 12u + _appLength;
    return EBuild::eDone;
}

RTCPSender::EBuild RTCPSender::BuildTFRC(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 28))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    WriteHeader(p, kFmtTFRC, kPtRTPFB, 6);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, _remoteSSRC);
    AssignUWord32ToBuffer(p + 12, rContext.uTfrcEcho);
    // The microseconds the echoed packet spent here before this answer, so that the remote can
    // subtract them from its round trip. The unsigned difference survives a wrap of the clock.
    AssignUWord32ToBuffer(p + 16, ModuleRTPUtility::GetTimeInMicroSeconds() - rContext.uTfrcArrivalUs);
    AssignUWord32ToBuffer(p + 20, 0);
    AssignUWord32ToBuffer(p + 24, 0);
    rContext.uPos += 28;
    return EBuild::eDone;
}

// Decides whether the own limit is worth sending, given what the remote announced last. It uses
// the candidate set as working space, so its earlier contents are lost, and runs under the data
// lock held by SendRTCP.
bool RTCPSender::TMMBRWanted()
{
    if (_tmmbr_Send == 0)
    {
        return false;
    }
    bool bOwner = false;
    TMMBRSet* pCandidates = CandidateSet();
    // The remote's last bounding set, with room for one more entry.
    const int32_t nLength = _rtpRtcp.BoundingSet(bOwner, pCandidates);
    // No announced set, or an empty one, means that no limit is known to be in force, so the
    // request goes out.
    if (nLength <= 0 || pCandidates == nullptr)
    {
        return true;
    }
    const uint32_t uLength = static_cast<uint32_t>(nLength);
    // The own request may be appended at index uLength below, which needs one entry more than the
    // set has.
    if (pCandidates->sizeOfSet < uLength + 1)
    {
        return false;
    }
    for (uint32_t i = 0; i < uLength; ++i)
    {
        // Who owns the matching entry does not matter: the same rate and overhead already bind the
        // remote.
        if (pCandidates->ptrTmmbrSet[i] == _tmmbr_Send && pCandidates->ptrPacketOHSet[i] == _packetOH_Send)
        {
            return false;  // already announced as is
        }
    }
    // The own SSRC is in the set, but with other values than the current ones, so the remote must
    // learn of the change.
    if (bOwner)
    {
        return true;
    }
    // Otherwise the set is worked out again with the own request added. It is sent only if the own
    // SSRC ends up among the owners, since a limit that others already undercut would change
    // nothing.
    pCandidates->ptrTmmbrSet[uLength] = _tmmbr_Send;
    pCandidates->ptrPacketOHSet[uLength] = _packetOH_Send;
    pCandidates->ptrSsrcSet[uLength] = _SSRC;
    pCandidates->lengthOfSet = uLength + 1;
    TMMBRSet* pBoundingSet = nullptr;
    const int32_t nBounding = FindTMMBRBoundingSet(pBoundingSet);
    return nBounding > 0 && IsOwner(_SSRC, static_cast<uint32_t>(nBounding));
}

// A request that is not wanted writes nothing and lets the next parts go on. As in a FIR, the
// media field is 0 and the source addressed stands in the item.
RTCPSender::EBuild RTCPSender::BuildTMMBR(SBuildContext& rContext)
{
    if (!TMMBRWanted())
    {
        return EBuild::eDone;
    }
    if (!Fits(rContext.uPos, 20))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    WriteHeader(p, kFmtTMMBR, kPtRTPFB, 4);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, 0);
    AssignUWord32ToBuffer(p + 12, _remoteSSRC);
    EncodeTMMBRItem(p + 16, _tmmbr_Send, _packetOH_Send);
    rContext.uPos += 20;
    return EBuild::eDone;
}

// Announces the stored bounding set. An empty set still makes a packet of 12 bytes, which says
// that no limit applies.
RTCPSender::EBuild RTCPSender::BuildTMMBN(SBuildContext& rContext)
{
    if (!_tmmbnSet)
    {
        return EBuild::eFailed;
    }
    const TMMBRSet* pSet = BoundingSetToSend();
    if (!Fits(rContext.uPos, 12 + 8 * pSet->lengthOfSet))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "BuildTMMBN");
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, 0);
    uint32_t uItems = 0;
    for (uint32_t i = 0; i < pSet->lengthOfSet; ++i)
    {
        // Entries with a rate of 0 carry no limit and are skipped. uItems counts those written, so
        // the items stay adjacent; the room check above used the full length and is therefore on
        // the large side.
        if (pSet->ptrTmmbrSet[i] == 0)
        {
            continue;
        }
        uint8_t* const pItem = p + 12 + 8 * uItems;
        AssignUWord32ToBuffer(pItem, pSet->ptrSsrcSet[i]);
        EncodeTMMBRItem(pItem + 4, pSet->ptrTmmbrSet[i], pSet->ptrPacketOHSet[i]);
        ++uItems;
    }
    // The length follows the items really written: of three entries with one at 0, two remain,
    // which make 28 bytes and a length of 6.
    WriteHeader(p, kFmtTMMBN, kPtRTPFB, static_cast<uint16_t>(2 * (uItems + 1)));
    rContext.uPos += 12 + 8 * uItems;
    return EBuild::eDone;
}

// Packs the lost sequence numbers into items of one packet number and a bit mask for those shortly
// after it. An ascending list packs best: 100, 101, 105 and 130 become 100 with mask 0x0011 and
// 130 with mask 0. Other orders only cost more items.
RTCPSender::EBuild RTCPSender::BuildNACK(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 16))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "BuildNACK");
        return EBuild::eNoRoom;
    }
    if (rContext.nNackSize <= 0 || rContext.puNackList == nullptr)
    {
        return EBuild::eDone;  // a NACK needs one item at least
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    AssignUWord32ToBuffer(p + 4, _SSRC);
    AssignUWord32ToBuffer(p + 8, _remoteSSRC);
    const uint16_t* const puList = rContext.puNackList;
    const int32_t nSize = rContext.nNackSize;
    uint32_t uPos = rContext.uPos + 12;
    uint16_t uItems = 0;
    int32_t i = 0;
    while (i < nSize && uItems < kMaxNackItems)
    {
        const uint16_t uPacketId = puList[i++];
        const uint16_t uLimit = static_cast<uint16_t>(uPacketId + 16);
        uint16_t uBitMask = 0;
        for (; i < nSize; ++i)
        {
            const uint16_t uEntry = puList[i];
            if (uEntry == uPacketId)
            {
                continue;  // listed twice
            }
            const bool bBelowLimit = uEntry < uLimit && (uLimit <= 0xFF00 || uEntry > 4094);
            // Bit 0 stands for the number right after the first. The 16-bit difference carries
            // across the wrap: 65534 followed by 2 gives bit 3. A number before the first one
            // gives a huge value, which the test below turns into a new item.
            const uint16_t uBit = static_cast<uint16_t>(uEntry - uPacketId - 1);
            if (!bBelowLimit || uBit >= 16)
            {
                break;
            }
            uBitMask = static_cast<uint16_t>(uBitMask | (1u << uBit));
        }
        AssignUWord16ToBuffer(rContext.pBuffer + uPos, uPacketId);
        AssignUWord16ToBuffer(rContext.pBuffer + uPos + 2, uBitMask);
        uPos += 4;
        ++uItems;
        // When the next item would not fit, the list is cut here and the items so far are sent;
        // the remaining numbers are left out of this packet.
        if (!Fits(uPos, 4))
        {
            break;
        }
    }
    WriteHeader(p, kFmtNACK, kPtRTPFB, static_cast<uint16_t>(2 + uItems));
    rContext.uPos = uPos;
    return EBuild::eDone;
}

// One extended report with a single VoIP metric block: 8 bytes of packet header and 36 of block
// make 44, so the packet length is 10.
RTCPSender::EBuild RTCPSender::BuildXR(SBuildContext& rContext)
{
    if (!Fits(rContext.uPos, 44))
    {
        return EBuild::eNoRoom;
    }
    uint8_t* const p = rContext.pBuffer + rContext.uPos;
    const DAVURTCPVoIPMetric& r = _xrVoIPMetric;
    WriteHeader(p, 0, kPtXR, 10);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    p[8] = kXRVoIPMetricBlock;
    p[9] = 0;
    // The block has its own length field, again in words less one: nine words give 8. It has to
    // change together with the packet length if the layout does.
    AssignUWord16ToBuffer(p + 10, 8);
    AssignUWord32ToBuffer(p + 12, _remoteSSRC);
    p[16] = r.lossRate;
    p[17] = r.discardRate;
    p[18] = r.burstDensity;
    p[19] = r.gapDensity;
    AssignUWord16ToBuffer(p + 20, r.burstDuration);
    AssignUWord16ToBuffer(p + 22, r.gapDuration);
    AssignUWord16ToBuffer(p + 24, r.roundTripDelay);
    AssignUWord16ToBuffer(p + 26, r.endSystemDelay);
    p[28] = r.signalLevel;
    p[29] = r.noiseLevel;
    p[30] = r.RERL;
    p[31] = r.Gmin;
    p[32] = r.Rfactor;
    p[33] = r.extRfactor;
    p[34] = r.MOSLQ;
    p[35] = r.MOSCQ;
    p[36] = r.RXconfig;
    p[37] = 0;
    AssignUWord16ToBuffer(p + 38, r.JBnominal);
    AssignUWord16ToBuffer(p + 40, r.JBmax);
    AssignUWord16ToBuffer(p + 42, r.JBabsMax);
    rContext.uPos += 44;
    return EBuild::eDone;
}

// Answers a received TFRC packet, at most once per minIntervalUs. The time taken here goes along
// as the arrival time, from which BuildTFRC computes the delay.
void RTCPSender::IncomingTFRC(uint32_t minIntervalUs, uint32_t timestampEcho)
{
    if (!_TFRC.load(std::memory_order_relaxed))
    {
        return;
    }
    const uint32_t now = ModuleRTPUtility::GetTimeInMicroSeconds();
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
        if (now - _lastTimeTFRCUs <= minIntervalUs)
        {
            return;
        }
        // Claimed under the lock before sending, so a second thread arriving now sees the interval
        // as used. SendRTCP must wait until the lock is released, as it takes it too.
        _lastTimeTFRCUs = now;
    }
    SendRTCP(RTCP_FLAG_TFRC, 0, nullptr, 0, timestampEcho, now);
}

// Finds the local sending time, in ms, of the sender report whose compact time the remote echoed.
// Only the last kSentReportHistory reports are known; for older or foreign values the answer is 0,
// which callers must treat as unknown.
uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTCPSender);
    // Unused history entries are 0, so a 0 must not reach the search, where it would match one of
    // them.
    if (sendReport == 0 || _lastSendReport[0] == 0)
    {
        return 0;
    }
    for (int i = 0; i < kSentReportHistory; ++i)
    {
        if (_lastSendReport[i] == sendReport)
        {
            return _lastRTCPTime[i];
        }
    }
    return 0;
}
