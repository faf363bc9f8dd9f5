/*
 * Turns received video RTP payloads into payload callbacks, with the video part of the RTP header
 * filled in per codec. ParseVideoCodecSpecific takes the receive lock, measures the burst rate,
 * and either stores a RED packet for error correction or passes the lock to a codec handler. The
 * handler parses, reads the shared state it needs and releases the lock before it delivers the
 * packet directly. Recovered packets enter through ReceiveRecoveredPacketCallback and reach the
 * same handlers. The receive lock covers the rate, key frame and error correction state; a second
 * lock covers the feedback callback.
 */
#include "voice_engine/rtp_rtcp/video/RTPReceiverVideo.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"

using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadLSVX;
using ModuleRTPUtility::RTPPayloadParser;

namespace
{
// Anything the parser did not mark kIFrame becomes a delta frame, including kNoFrame.
DAVUFrameType KeyOrDelta(const RTPPayload& parsed)
{
    return parsed.codedFrameType == ModuleRTPUtility::kIFrame ? kVideoFrameKey : kVideoFrameDelta;
}

// Folds every callback failure into -1, so that -2 from ReceiveVp7Codec keeps its own meaning of a
// missing key frame.
int32_t DeliveryResult(int32_t nCallback)
{
    return nCallback != 0 ? -1 : 0;
}
}  // namespace

// Both locks must exist before the body runs, because Init takes the receive lock. The module is
// held by reference and must outlive this object. A FEC payload type of -1 means that none has
// been registered.
RTPReceiverVideo::RTPReceiverVideo(int32_t id, ModuleRtpRtcpPrivate& rModule)
    : ReceiverFEC(id),
      _id(id),
      _criticalSectionFeedback(DAVUCriticalSection::CreateCriticalSection()),
      _cbVideoFeedback(nullptr),
      _module(rModule),
      _criticalSectionReceiverVideo(DAVUCriticalSection::CreateCriticalSection()),
      _payloadTypeFEC(-1)
{
    Init();
}

RTPReceiverVideo::~RTPReceiverVideo()
{
    delete _criticalSectionReceiverVideo;
    delete _criticalSectionFeedback;
}

// Resets the stream state only. The registered feedback callback and the FEC payload type survive
// a call.
int32_t RTPReceiverVideo::Init()
{
    DAVUCriticalSectionScoped lock(*_criticalSectionReceiverVideo);
    _rateMeasuring = false;
    _rateLastTimeMs = 0;
    memset(_rateHistory, 0, sizeof(_rateHistory));
    _rateReported = 0;
    _completeKeyFrameCounter = 0;
    _lsvxKeyFrameSeen = false;
    _fecOutputSeen = false;
    return 0;
}

void RTPReceiverVideo::ChangeUniqueId(int32_t id)
{
    _id = id;
}

// A null pointer switches feedback off. The callbacks in this code run under the same lock, so
// once this returns, a call already running on another thread has finished and the old object can
// be released.
int32_t RTPReceiverVideo::RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
    _cbVideoFeedback = incomingMessagesCallback;
    return 0;
}

// Called with the feedback lock held, so the callback object cannot be exchanged in the middle of
// the call.
void RTPReceiverVideo::UpdateBandwidthManagement(uint16_t bitrateKbit, uint8_t fractionLost, uint16_t roundTripTimeMs,
                                                 uint32_t value1, uint16_t value2)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
    if (_cbVideoFeedback != nullptr)
    {
        _cbVideoFeedback->OnBandwidthManagementUpdate(_id, bitrateKbit, fractionLost, roundTripTimeMs, value1, value2);
    }
}

// Tells ReceiveVp7Codec which key frame the decoder last completed; delta frames carrying another
// counter are turned away there.
int32_t RTPReceiverVideo::SetCompleteKeyFrameCounter(uint8_t counter)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionReceiverVideo);
    _completeKeyFrameCounter = counter;
    return 0;
}

ModuleRTPUtility::Payload* RTPReceiverVideo::RegisterReceiveVideoPayload(const char* payloadName, int8_t payloadType)
{
    // A null name is given the length limit itself, so the one check below refuses both a missing
    // name and one that is too long.
    const size_t uLength = payloadName != nullptr ? strlen(payloadName) : ModuleRTPUtility::kPayloadNameSize;
    if (uLength >= ModuleRTPUtility::kPayloadNameSize)
    {
        return nullptr;
    }
    DAVURTPVideoCodecTypes type = kRtpNoVideo;
    if (!RTPSenderVideo::VideoCodecTypeOfName(payloadName, type))
    {
        // The length test keeps a longer name that merely starts with these six characters from
        // matching.
        if (uLength != 6 || !ModuleRTPUtility::StringCompare(payloadName, "ULPFEC", 6))
        {
            return nullptr;
        }
        type = kRtpFecVideo;
        // Taken over by the next packet under the receive lock: the core registers under its own
        // lock, which the receive path takes after the receive lock.
        _payloadTypeFEC.store(payloadType);
    }
    // Null is returned when memory runs out as well as for an unknown name. The receiver keeps no
    // pointer to the new record, so it belongs to the caller.
    ModuleRTPUtility::Payload* pPayload = new (std::nothrow) ModuleRTPUtility::Payload{};
    if (pPayload != nullptr)
    {
        // The terminator is not copied: the record starts out value-initialized, and uLength is
        // below kPayloadNameSize, so a byte remains after the name.
        memcpy(pPayload->name, payloadName, uLength);
        pPayload->audio = false;
        pPayload->typeSpecific.Video.videoCodecType = type;
    }
    return pPayload;
}

// Gates the feedback found inside a payload, so that only the peer this module is receiving from
// can steer the local sender.
bool RTPReceiverVideo::FromRemoteSource(const DAVURTPHeader& rtpHeader) const
{
    return rtpHeader.ssrc == _module.RemoteSSRC();
}

// ---- The burst receive rate ----

uint16_t RTPReceiverVideo::MeasureRate(const DAVURTPHeader& rtpHeader, uint16_t payloadDataLength, bool continuesFrame)
{
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    if (!continuesFrame)
    {
        // A gap in the sequence numbers ends the measurement for the rest of this frame; the next
        // new timestamp starts it again.
        _rateMeasuring = false;
        return 0;
    }
    // Unsigned subtraction stays correct when the millisecond clock wraps around.
    const uint32_t uElapsed = now - _rateLastTimeMs;
    // Packets arriving in the same millisecond are skipped, which also avoids a division by zero.
    // The start time is left alone, so the next packet measures from the older moment.
    if (!_rateMeasuring || uElapsed == 0)
    {
        return 0;
    }
    // Bits per millisecond equal kbit/s. A 12-byte header and 1188 payload bytes arriving after 4
    // ms give 1200 * 8 / 4 = 2400.
    const uint32_t uRate = (static_cast<uint32_t>(rtpHeader.headerLength) + payloadDataLength) * 8u / uElapsed;
    _rateLastTimeMs = now;
    // Drops the oldest sample and frees the last slot, so the history stays in order of arrival;
    // sorting is done on a copy for that reason.
    memmove(_rateHistory, _rateHistory + 1, sizeof(_rateHistory) - sizeof(_rateHistory[0]));
    // Clamped rather than cut off, so that a very fast burst does not wrap to a small number.
    _rateHistory[kRateHistory - 1] = static_cast<uint16_t>(std::min<uint32_t>(uRate, 0xFFFF));
    uint16_t auSorted[kRateHistory];
    memcpy(auSorted, _rateHistory, sizeof(auSorted));
    std::sort(auSorted, auSorted + kRateHistory);
    // Zeros are mostly slots not filled since Init. Leaving them out lets the median work before
    // the history is full.
    const uint16_t* pFirstNonZero = std::upper_bound(auSorted, auSorted + kRateHistory, uint16_t{0});
    const ptrdiff_t nNonZero = auSorted + kRateHistory - pFirstNonZero;
    if (nNonZero == 0)
    {
        return 0;
    }
    // Takes the lower middle for an even count: for 300, 500, 700 and 900 the index is (4 - 1) / 2
    // = 1, which gives 500.
    const uint16_t uMedian = pFirstNonZero[(nNonZero - 1) / 2];
    // An unchanged median is not reported again, so the module hears only of changes.
    if (uMedian == _rateReported)
    {
        return 0;
    }
    _rateReported = uMedian;
    return uMedian;
}

// ---- Entry ----

int32_t RTPReceiverVideo::ParseVideoCodecSpecific(DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                                  uint16_t payloadDataLength, DAVURTPVideoCodecTypes videoType,
                                                  bool isRED, const uint8_t* incomingRtpPacket)
{
    if (rtpHeader == nullptr || (payloadData == nullptr && payloadDataLength > 0))
    {
        return -1;
    }
    Lock lock(*_criticalSectionReceiverVideo);
    SetPayloadTypeFEC(_payloadTypeFEC.load());
    const bool bNewTimestamp = rtpHeader->timestamp != TimeStamp();
    // The cast makes the comparison follow the 16-bit wrap: after 65535 the expected number is 0.
    const bool bContinues = !bNewTimestamp && rtpHeader->sequenceNumber == static_cast<uint16_t>(SequenceNumber() + 1);
    // Must run before the restart below. For a new timestamp it clears _rateMeasuring, which would
    // undo the restart if the two were swapped.
    const uint16_t uNewRate = MeasureRate(*rtpHeader, payloadDataLength, bContinues);
    if (bNewTimestamp)
    {
        // The first packet of a frame only sets the starting time; the second one gives the first
        // rate.
        _rateMeasuring = true;
        _rateLastTimeMs = ModuleRTPUtility::GetTimeInMS();
    }
    int32_t nResult = 0;
    if (isRED)
    {
        if (bNewTimestamp)
        {
            // A new timestamp closes the previous frame, so its stored packets are processed
            // before the new packet is added.
            nResult = ProcessReceivedFEC(true);
            // Cleared after the call above, so that a packet recovered from the previous frame
            // during that call cannot leave the flag set and block the new frame.
            _fecOutputSeen = false;
        }
        if (nResult != 0 || incomingRtpPacket == nullptr)
        {
            nResult = -1;
        }
        else if (!_fecOutputSeen)
        {
            nResult = AddReceivedFECPacket(rtpHeader, incomingRtpPacket, payloadDataLength);
            // The marker bit ends the frame, so recovery is tried at once instead of waiting for
            // the next timestamp.
            if (nResult == 0 && rtpHeader->markerBit != 0)
            {
                nResult = ProcessReceivedFEC(false);
            }
        }
        // Released here because the module is called below; in the other branch the codec handler
        // has already let the lock go.
        lock.Leave();
    }
    else
    {
        if (bNewTimestamp && (videoType == kRtpLSVXVideo || videoType == kRtpLSVXScalableVideo))
        {
            // Flushes the LSVX blocks held for the previous frame before this packet can add its
            // own.
            ProcessReceivedLSVX_FEC(true);
        }
        nResult = ParseVideoCodecSpecificSwitch(lock, rtpHeader, payloadData, payloadDataLength, videoType);
    }
    // Only -1 suppresses the report. A VP7 packet refused with -2 still arrived over the network,
    // so its rate counts.
    if (nResult != -1 && uNewRate != 0)
    {
        _module.OnBandwidthEstimateUpdate(uNewRate);
    }
    return nResult;
}

// The codec is looked up from the recovered packet's own payload type, since the caller does not
// supply it. An unregistered or audio type gives -1. No rate is measured here, because a rebuilt
// packet has no arrival time of its own.
int32_t RTPReceiverVideo::ReceiveRecoveredPacketCallback(DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                                         uint16_t payloadDataLength)
{
    Lock lock(*_criticalSectionReceiverVideo);
    // Tells ParseVideoCodecSpecific to stop storing RED packets for the current timestamp.
    _fecOutputSeen = true;
    ModuleRTPUtility::Payload* pPayload = nullptr;
    if (PayloadTypeToPayload(rtpHeader->payloadType, pPayload) != 0 || pPayload == nullptr || pPayload->audio)
    {
        return -1;
    }
    return ParseVideoCodecSpecificSwitch(lock, rtpHeader, payloadData, payloadDataLength,
                                         pPayload->typeSpecific.Video.videoCodecType);
}

int32_t RTPReceiverVideo::CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                        const DAVURTPHeader& rtpHeader)
{
    return CallbackOfReceivedPayloadData(payloadData, payloadSize, &rtpHeader);
}

// Must be entered with the lock held and returns with it released on every path, the default case
// included.
int32_t RTPReceiverVideo::ParseVideoCodecSpecificSwitch(Lock& rLock, DAVURTPHeader* rtpHeader,
                                                        const uint8_t* payloadData, uint16_t payloadDataLength,
                                                        DAVURTPVideoCodecTypes videoType)
{
    // Handlers set only the fields their codec has. Clearing first keeps the rest at 0 instead of
    // values left from earlier use of the header.
    memset(&rtpHeader->type.Video, 0, sizeof(rtpHeader->type.Video));
    switch (videoType)
    {
    case kRtpNoVideo: return ReceiveGenericCodec(rLock, rtpHeader, payloadData, payloadDataLength);
    case kRtpH263Video:
        return ReceiveH263Codec(rLock, rtpHeader, payloadData, payloadDataLength, ModuleRTPUtility::kH263);
    case kRtpH2631998Video:
        return ReceiveH263Codec(rLock, rtpHeader, payloadData, payloadDataLength, ModuleRTPUtility::kH2631998);
    case kRtpH264Video:
    case kRtpH264SVCVideo: return ReceiveH264Codec(rLock, rtpHeader, payloadData, payloadDataLength);
    case kRtpVp7Video: return ReceiveVp7Codec(rLock, rtpHeader, payloadData, payloadDataLength);
    case kRtpMpeg4Video: return ReceiveMPEG4Codec(rLock, rtpHeader, payloadData, payloadDataLength);
    case kRtpLSVXVideo:
        return ReceiveLSVXCodecCommon(rLock, rtpHeader, payloadData, payloadDataLength, ModuleRTPUtility::kLSVX);
    case kRtpLSVXScalableVideo:
        return ReceiveLSVXCodecCommon(rLock, rtpHeader, payloadData, payloadDataLength, ModuleRTPUtility::kLSVXS);
    default: rLock.Leave(); return -1;
    }
}

// ---- Per codec ----

int32_t RTPReceiverVideo::ReceiveGenericCodec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                              uint16_t payloadDataLength)
{
    rtpHeader->type.Video.frameType = kVideoFrameKey;
    // Needs both an unbroken sequence and a new timestamp: after a gap the true first packet may
    // be the one that was lost. Worked out before the lock is released, as it compares with the
    // receiver's stored position.
    rtpHeader->type.Video.isFirstPacket =
        rtpHeader->sequenceNumber == static_cast<uint16_t>(SequenceNumber() + 1) && rtpHeader->timestamp != TimeStamp();
    rLock.Leave();
    if (payloadDataLength > kMaxDelivery)
    {
        return -1;
    }
    return DeliveryResult(CallbackOfReceivedPayloadData(payloadData, payloadDataLength, rtpHeader));
}

int32_t RTPReceiverVideo::ReceiveH263Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                           uint16_t payloadDataLength, ModuleRTPUtility::VideoCodecs parserType)
{
    RTPPayload parsed;
    const bool bParsed = RTPPayloadParser(parserType, payloadData, payloadDataLength).Parse(parsed);
    // The record is on this stack and points into the caller's payload, so nothing after this
    // needs the lock.
    rLock.Leave();
    if (!bParsed)
    {
        return -1;
    }
    const ModuleRTPUtility::RTPPayloadH263& r = parsed.info.H263;
    // Counts the two restored bytes too, because payload and prefix must fit together in the
    // buffer of ReceiveH263CodecCommon. A payload of kMaxDelivery - 1 bytes that needs them is
    // refused.
    if (r.payloadLength + (r.restoreTwoZeroBytes != 0 ? 2u : 0u) > kMaxDelivery)
    {
        return -1;
    }
    return ReceiveH263CodecCommon(parsed, rtpHeader);
}

// Builds the delivered bytes in a local buffer, since zeros may have to be added and edge bits
// cleared while the received payload is const. It relies on ReceiveH263Codec for the size check.
int32_t RTPReceiverVideo::ReceiveH263CodecCommon(const RTPPayload& parsed, DAVURTPHeader* rtpHeader)
{
    const ModuleRTPUtility::RTPPayloadH263& r = parsed.info.H263;
    DAVUVideoHeader& rVideo = rtpHeader->type.Video;
    rVideo.codec = kVideoHeaderH263;
    rVideo.frameType = KeyOrDelta(parsed);
    rVideo.isFirstPacket = r.pictureStartFound;
    rVideo.codecBytes[0] = r.startsAtSyncPoint;
    rVideo.codecBytes[1] = r.ignoredStartBits != 0 ? 1 : 0;
    rVideo.width = r.pictureWidth;
    rVideo.height = r.pictureHeight;
    uint8_t auData[kMaxDelivery];
    uint32_t uStart = 0;
    if (r.restoreTwoZeroBytes != 0)
    {
        auData[0] = 0;
        auData[1] = 0;
        uStart = 2;
    }
    // An empty payload has no first or last byte to mask.
    if (r.payloadLength > 0)
    {
        memcpy(auData + uStart, r.payloadData, r.payloadLength);
        // The bits outside this packet's share belong to the neighbouring packets.
        auData[uStart] &= static_cast<uint8_t>(0xFF >> r.ignoredStartBits);
        // With a one-byte payload both masks act on the same byte. For 3 ignored start bits and 2
        // ignored end bits, 0x1F and 0xFC together keep 0x1C.
        auData[uStart + r.payloadLength - 1] &= static_cast<uint8_t>(0xFF << r.ignoredEndBits);
    }
    return CallbackOfReceivedPayloadData(auData, static_cast<uint16_t>(uStart + r.payloadLength), rtpHeader);
}

int32_t RTPReceiverVideo::ReceiveH264Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                           uint16_t payloadDataLength)
{
    RTPPayload parsed;
    const bool bParsed = RTPPayloadParser(ModuleRTPUtility::kH264, payloadData, payloadDataLength).Parse(parsed);
    rLock.Leave();
    if (!bParsed)
    {
        return -1;
    }
    return ReceiveH264CodecCommon(parsed, rtpHeader);
}

// Delivers one callback per NAL unit or fragment. codecBytes[2] says that the data starts a unit
// and codecBytes[3] that it ends one; both begin as 1 and only fragments change them.
int32_t RTPReceiverVideo::ReceiveH264CodecCommon(const RTPPayload& parsed, DAVURTPHeader* rtpHeader)
{
    const ModuleRTPUtility::RTPPayloadH264& r = parsed.info.H264;
    DAVUVideoHeader& rVideo = rtpHeader->type.Video;
    rVideo.codec = kVideoHeaderH264;
    rVideo.frameType = KeyOrDelta(parsed);
    rVideo.codecBytes[2] = 1;
    rVideo.codecBytes[3] = 1;
    switch (r.aggregationMode)
    {
    case ModuleRTPUtility::kH264SingleMode:
        if (r.unitCount < 1)
        {
            return -1;
        }
        rVideo.isFirstPacket = r.beginsPicture;
        rVideo.codecBytes[0] = 1;
        // Narrowing loses nothing, as the unit lies inside a payload whose length is itself 16
        // bits.
        return CallbackOfReceivedPayloadData(r.unitStart[0], static_cast<uint16_t>(r.unitLength[0]), rtpHeader);
    case ModuleRTPUtility::kH264StapA:
        for (int32_t i = 0; i < r.unitCount; ++i)
        {
            // Each unit gets its own copy of the header, so the changes for one do not leak into
            // the next.
            DAVURTPHeader unitHeader = *rtpHeader;
            // Only the last unit keeps the packet's marker bit, or the frame would seem to end
            // early. Three units in a marked packet are delivered with 0, 0, 1.
            unitHeader.markerBit = i + 1 == r.unitCount ? rtpHeader->markerBit : 0;
            unitHeader.type.Video.isFirstPacket = i == 0 ? r.beginsPicture : 0;
            unitHeader.type.Video.codecBytes[0] = 1;
            unitHeader.type.Video.codecBytes[1] = i == 0 ? 0 : 1;
            if (CallbackOfReceivedPayloadData(r.unitStart[i], static_cast<uint16_t>(r.unitLength[i]), &unitHeader) != 0)
            {
                // A refusal drops the remaining units, yet the packet itself still counts as
                // handled and gives 0.
                break;
            }
        }
        return 0;
    case ModuleRTPUtility::kH264FuA:
        // A middle or last fragment needs no rebuilt header and goes out straight from the
        // payload. Only the last one sets codecBytes[3].
        if (r.fuStart == 0)
        {
            rVideo.codecBytes[2] = 0;
            rVideo.codecBytes[3] = r.fuEnd;
            CallbackOfReceivedPayloadData(r.unitStart[0], static_cast<uint16_t>(r.unitLength[0]), rtpHeader);
            return 0;
        }
        else
        {
            // The FU header's byte becomes the NAL unit's own header again.
            if (r.unitLength[0] > kMaxDelivery)
            {
                return -1;
            }
            uint8_t auUnit[kMaxDelivery];
            memcpy(auUnit, r.unitStart[0], r.unitLength[0]);
            // For nri 3 and type 5 this gives 0x60 | 0x05 = 0x65. The byte is written in a copy
            // because the payload is const.
            auUnit[0] = static_cast<uint8_t>(r.nri << 5 | r.unitType[0]);
            rVideo.isFirstPacket = r.beginsPicture;
            rVideo.codecBytes[0] = 1;
            // The unit continues in later packets, so its end is not announced yet.
            rVideo.codecBytes[3] = 0;
            CallbackOfReceivedPayloadData(auUnit, static_cast<uint16_t>(r.unitLength[0]), rtpHeader);
            return 0;
        }
    default: return -1;
    }
}

int32_t RTPReceiverVideo::ReceiveMPEG4Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                            uint16_t payloadDataLength)
{
    RTPPayload parsed;
    const bool bParsed = RTPPayloadParser(ModuleRTPUtility::kMPEG4, payloadData, payloadDataLength).Parse(parsed);
    rLock.Leave();
    if (!bParsed)
    {
        return -1;
    }
    rtpHeader->type.Video.frameType = KeyOrDelta(parsed);
    rtpHeader->type.Video.isFirstPacket = parsed.info.MPEG4.beginsWithStartCode;
    return DeliveryResult(
        CallbackOfReceivedPayloadData(parsed.info.MPEG4.payloadData, parsed.info.MPEG4.payloadLength, rtpHeader));
}

int32_t RTPReceiverVideo::ReceiveVp7Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                          uint16_t payloadDataLength)
{
    RTPPayload parsed;
    const bool bParsed = RTPPayloadParser(ModuleRTPUtility::kVP7, payloadData, payloadDataLength).Parse(parsed);
    // Read while the lock is held, since SetCompleteKeyFrameCounter can change it from another
    // thread.
    const uint8_t uComplete = _completeKeyFrameCounter;
    rLock.Leave();
    if (!bParsed)
    {
        return -1;
    }
    // The frame type comes from this table and not from KeyOrDelta, which cannot express golden or
    // alternate reference frames. The order must match the frameKind codes.
    static constexpr DAVUFrameType kFrameTypeOfKind[] = {kVideoFrameKey, kVideoFrameGolden, kVideoFrameDelta,
                                                         kVideoFrameAltRef};
    const ModuleRTPUtility::RTPPayloadVP7& r = parsed.info.VP7;
    const DAVUFrameType frameType = kFrameTypeOfKind[r.frameKind & 3];
    // The peer's requests are handled before the packet can be refused below, so they are not lost
    // with an undecodable frame. A key frame request takes precedence over one for a golden frame.
    if (FromRemoteSource(*rtpHeader))
    {
        if (r.keyFrameRequest != 0)
        {
            _module.OnReceivedIntraFrameRequest(kVideoFrameKey);
        }
        else if (r.goldenFrameRequest != 0)
        {
            _module.OnReceivedIntraFrameRequest(kVideoFrameGolden);
        }
    }
    // A key frame passes with any counter, as it does not depend on an earlier one. A delta frame
    // with counter 5 while the decoder has completed 4 is refused.
    if (r.keyFrameCounter != uComplete && frameType != kVideoFrameKey)
    {
        // The decoder lacks the key frame this delta frame builds on.
        _module.OnRequestIntraFrame(kVideoFrameKey);
        return -2;
    }
    // A gap in the sequence asks for a golden frame as a repair, but this packet is still
    // delivered. Packets without payload do not trigger it.
    if (r.payloadLength > 0 && rtpHeader->sequenceNumber != static_cast<uint16_t>(_module.RemoteSequenceNumber() + 1))
    {
        _module.OnRequestIntraFrame(kVideoFrameGolden);
    }
    DAVUVideoHeader& rVideo = rtpHeader->type.Video;
    rVideo.frameType = frameType;
    rVideo.isFirstPacket = r.firstPacket;
    rVideo.codec = kVideoHeaderVP7;
    rVideo.codecBytes[0] = r.keyFrameCounter;
    return DeliveryResult(CallbackOfReceivedPayloadData(r.payloadData, r.payloadLength, rtpHeader));
}

// ---- LSVX ----

int32_t RTPReceiverVideo::ReceiveLSVXCodecCommon(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                                 uint16_t payloadDataLength, ModuleRTPUtility::VideoCodecs parserType)
{
    RTPPayload parsed;
    if (!RTPPayloadParser(parserType, payloadData, payloadDataLength).Parse(parsed))
    {
        rLock.Leave();
        return -1;
    }
    const RTPPayloadLSVX& r = parsed.info.LSVX;
    rtpHeader->type.Video.codec = kVideoHeaderLSVX;
    rtpHeader->type.Video.frameType = KeyOrDelta(parsed);
    // The first packet is required, so joining in the middle of a key frame does not count as
    // having one.
    const bool bKeyFrameStart = parsed.codedFrameType == ModuleRTPUtility::kIFrame && r.firstPacket != 0;
    if (!_lsvxKeyFrameSeen)
    {
        // Packets without payload pass even before the first key frame, so the feedback in their
        // headers still gets through.
        if (r.payloadLength > 0 && !bKeyFrameStart)
        {
            // Nothing before a key frame can be decoded.
            rLock.Leave();
            _module.OnRequestIntraFrame(kVideoFrameKey);
            return 0;
        }
        _lsvxKeyFrameSeen = bKeyFrameStart;
    }
    // An old packet sent again repeats the requests in its header. The result is used below to
    // avoid answering the same key frame request or NACK twice.
    const bool bRetransmission = RetransmitOfOldPacket(rtpHeader->sequenceNumber, rtpHeader->timestamp);
    rLock.Leave();

    const bool bRemote = FromRemoteSource(*rtpHeader);
    if (bRemote)
    {
        // The local sender answers in the version the peer sends.
        _module.SetLSVXVersion(r.version);
        if (r.bandwidthPresent != 0)
        {
            _module.OnReceivedBandwidthEstimateUpdate(r.bandwidth);
        }
        if (r.keyFrameRequest != 0 && !bRetransmission)
        {
            DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, _id,
                           "SIG [LSVX] Incoming i-frame request from SSRC 0x%x to ch %d", rtpHeader->ssrc, _id);
            _module.OnReceivedIntraFrameRequest(r.layer);
        }
        if (LSVXFeedback(r, rtpHeader->ssrc) != 0)
        {
            return -1;
        }
    }
    // Its content has already been passed on by LSVXFeedback when it came from the remote source,
    // so there is no picture data to deliver.
    if (parserType == ModuleRTPUtility::kLSVXS && r.payloadLength == 0 && r.bitratesPresent != 0)
    {
        return 0;  // a layer information packet
    }
    if (r.pictureSizeKnown != 0)
    {
        rtpHeader->type.Video.width = r.width;
        rtpHeader->type.Video.height = r.height;
    }
    const int32_t nResult = DeliverLSVX(parsed, rtpHeader);
    // Reported after delivery and whatever its result, so a refused payload does not cost the peer
    // its retransmission.
    if (bRemote && r.nackPresent != 0 && r.nackCount > 0 && !bRetransmission)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, _id,
                       "SIG [LSVX] Incoming NACK from SSRC 0x%x to ch %d", rtpHeader->ssrc, _id);
        _module.OnReceivedNACK(r.nackCount, r.nackList);
    }
    return nResult;
}

// Passes layer details and the peer's render size to the application under the feedback lock.
// Without a callback it does nothing and returns 0; -1 makes the caller drop the packet.
int32_t RTPReceiverVideo::LSVXFeedback(const RTPPayloadLSVX& r, uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
    if (_cbVideoFeedback == nullptr)
    {
        return 0;
    }
    // The callback gets a single count for all three arrays, so they must agree. With 3 bitrates,
    // 3 frame rates and 2 flags, the branch below reports the layer count without arrays.
    const bool bLayerTable = r.bitratesPresent != 0 && r.frameRatesPresent != 0 && r.layerFlagsPresent != 0 &&
                             r.bitrateCount == r.frameRateCount && r.bitrateCount == r.layerFlagCount;
    if (bLayerTable)
    {
        // The record's layer arrays have 8 entries each.
        if (r.bitrateCount > 8)
        {
            return -1;
        }
        _cbVideoFeedback->OnLSVXLayerInformation(_id, 1, 0, r.bitrateCount, r.layerBitrate, r.layerFrameRates,
                                                 r.layerFlags);
    }
    else if (r.layerInfoPresent != 0 || r.bitratesPresent != 0 || r.frameRatesPresent != 0 || r.layerFlagsPresent != 0)
    {
        _cbVideoFeedback->OnLSVXLayerInformation(_id, 0, r.layerFrameRate, r.numberOfLayers, nullptr, nullptr, nullptr);
    }
    if (r.renderSizePresent != 0)
    {
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceRtpRtcp, _id,
                       "SIG [LSVX] Incoming RemoteRenderSize (%dx%d@%d) from SSRC 0x%x to ch %d", r.renderWidth,
                       r.renderHeight, r.renderFrameRate, ssrc, _id);
        _cbVideoFeedback->OnRemoteRenderSize(_id, r.renderWidth, r.renderHeight, r.renderFrameRate);
    }
    return 0;
}

// Version 2 and unprotected version 3 payloads go straight to the callback; a protected version 3
// payload is held for error correction. Any other version gives -1.
int32_t RTPReceiverVideo::DeliverLSVX(const RTPPayload& parsed, DAVURTPHeader* rtpHeader)
{
    const RTPPayloadLSVX& r = parsed.info.LSVX;
    DAVUVideoHeader& rVideo = rtpHeader->type.Video;
    if (r.version == 2)
    {
        rVideo.isFirstPacket = r.firstPacket;
        // Checked before the length is narrowed to 16 bits.
        if (r.payloadLength == 0 || r.payloadLength > kMaxDelivery)
        {
            return -1;
        }
        return DeliveryResult(
            CallbackOfReceivedPayloadData(r.payloadData, static_cast<uint16_t>(r.payloadLength), rtpHeader));
    }
    if (r.version != 3 || r.payloadLength > kMaxDelivery)
    {
        return -1;
    }
    // Version 3 reports its packet position and layer through codecBytes instead of isFirstPacket.
    rVideo.codecBytes[0] = r.firstPacket;
    rVideo.codecBytes[1] = r.lastPacket;
    rVideo.codecBytes[2] = r.independentLayer;
    rVideo.codecBytes[3] = r.layer;
    rVideo.packetCounter = r.packetCounter;
    if (r.fecProtected == 0)
    {
        return DeliveryResult(
            CallbackOfReceivedPayloadData(r.payloadData, static_cast<uint16_t>(r.payloadLength), rtpHeader));
    }
    Received_FEC_LSVX record;
    if (!record.Fill(*rtpHeader, r))
    {
        return -1;
    }
    // The held blocks are the receive lock's, though the lock was let go before the module calls.
    DAVUCriticalSectionScoped lock(*_criticalSectionReceiverVideo);
    // The packet is held rather than delivered here, so the 0 below means that it was accepted.
    // The marker bit triggers processing at once; otherwise the next timestamp does it in
    // ParseVideoCodecSpecific.
    AddReceivedLSVX_FEC(record);
    if (rtpHeader->markerBit != 0)
    {
        ProcessReceivedLSVX_FEC(false);
    }
    return 0;
}
