/*
 * Turns each call to SendAudio into at most one audio packet, unless a telephone event takes the
 * frame over. A call first lets a waiting event start, then lets a running one send its own
 * packet. Only if no event is running does it choose the marker, build the header, append the
 * levels and copy the payload. State shared between threads sits behind _audioCritsect, which is
 * released before the header, send and callback calls. A second lock covers only the callback
 * pointer, and the redundancy payload type is atomic.
 */
#include "voice_engine/rtp_rtcp/RTPSenderAudio.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
constexpr uint32_t kEventGapMs = 100;  // between the end of one event and the start of the next
constexpr uint32_t kMaxEventDuration = 0xFFFF;
constexpr uint32_t kREDMaxTimestampOffset = 0x3FFF;  // 14 bits
constexpr uint32_t kREDMaxBlockLength = 0x3FF;       // 10 bits
// One flag bit, 7 bits of payload type, 14 of timestamp offset and 10 of length make 32 bits.
constexpr uint16_t kREDBlockHeaderLength = 4;
constexpr uint16_t kEnergyProfile = 0xF0F0;
constexpr int kPacketBufferSize = 1500;
constexpr uint16_t kFixedHeaderLength = 12;
// One byte of key, one of end flag and level, two of duration.
constexpr uint16_t kEventPayloadLength = 4;

// True when [offset, offset + length) lies within a payload of size bytes.
bool FragmentFits(const DAVURTPFragmentationHeader& rFragmentation, uint16_t uIndex, uint32_t size)
{
    // The length is compared with what remains after the offset, because a sum of the two could
    // wrap. With size 100 and offset 60, a length of 40 fits and 41 does not; the offset is tested
    // first so that the subtraction cannot go below zero.
    const uint32_t uOffset = rFragmentation.fragmentationOffset[uIndex];
    return uOffset <= size && rFragmentation.fragmentationLength[uIndex] <= size - uOffset;
}
}  // namespace

RTPSenderAudio::RTPSenderAudio(int32_t id)
    : _id(id),
      _sendAudioCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _audioFeedback(nullptr),
      _audioCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _frequency(8000),
      _packetSizeSamples(160),
      _numEnergy(0),
      _arrOfEnergy(),
      _dtmfEventIsOn(false),
      _dtmfPayloadType(-1),
      _dtmfTimestamp(0),
      _dtmfKey(0),
      _dtmfLengthSamples(0),
      _dtmfLevel(0),
      _dtmfTimeLastSent(0),
      _dtmfTimestampLastSent(0),
      _payloadTypeG722(-1),
      _REDPayloadType(-1),
      _inbandVADactive(false),
      _cngNBPayloadType(-1),
      _cngWBPayloadType(-1),
      _cngSWBPayloadType(-1),
      _lastPayloadType(-1)
{
}

RTPSenderAudio::~RTPSenderAudio()
{
    // Both locks were created in the constructor and belong to this object. The callback object
    // does not, so it is left alone.
    delete _sendAudioCritsect;
    delete _audioCritsect;
}

void RTPSenderAudio::ChangeUniqueId(int32_t id)
{
    _id = id;
}

// Puts every special payload type back to -1, the value that means "not registered". The callback,
// the frequency and the packet size keep their values.
int32_t RTPSenderAudio::Init()
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    _numEnergy = 0;
    _inbandVADactive = false;
    _dtmfTimeLastSent = 0;
    _dtmfTimestampLastSent = 0;
    _dtmfPayloadType = -1;
    _cngNBPayloadType = -1;
    _cngWBPayloadType = -1;
    _cngSWBPayloadType = -1;
    _payloadTypeG722 = -1;
    _lastPayloadType = -1;
    _REDPayloadType.store(-1, std::memory_order_relaxed);
    ResetDTMF();
    return 0;
}

// A special payload type is recorded before the registry entry is allocated, so it stays recorded
// even if the allocation then fails. On success the caller receives the new entry through
// rpPayload and takes it over. In every other case, including "telephone-event", which returns 0,
// rpPayload is left untouched, so a caller must not rely on it from the result alone.
int32_t RTPSenderAudio::RegisterAudioPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                             uint8_t channels, uint32_t rate, ModuleRTPUtility::Payload*& rpPayload)
{
    const size_t uNameLength = strlen(payloadName);
    // The longest name accepted leaves one byte for the terminator, which the memcpy below copies
    // along with the name.
    if (uNameLength > ModuleRTPUtility::kPayloadNameSize - 1)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    // Comfort noise is kept per sampling rate so that MarkerFor can recognise it later; it then
    // goes on to get a registry entry like a speech codec.
    if (ModuleRTPUtility::StringCompare(payloadName, "cn", 2))
    {
        switch (frequency)
        {
        case 8000: _cngNBPayloadType = payloadType; break;
        case 16000: _cngWBPayloadType = payloadType; break;
        case 32000: _cngSWBPayloadType = payloadType; break;
        default: return -1;
        }
    }
    if (ModuleRTPUtility::StringCompare(payloadName, "G722", 4))
    {
        _payloadTypeG722 = payloadType;
    }
    if (ModuleRTPUtility::StringCompare(payloadName, "telephone-event", 15))
    {
        _dtmfPayloadType = payloadType;
        return 0;
    }
    ModuleRTPUtility::Payload* pPayload = new (std::nothrow) ModuleRTPUtility::Payload();
    if (pPayload == nullptr)
    {
        return -1;
    }
    memcpy(pPayload->name, payloadName, uNameLength + 1);
    pPayload->audio = true;
    pPayload->typeSpecific.Audio.frequency = frequency;
    pPayload->typeSpecific.Audio.channels = channels;
    pPayload->typeSpecific.Audio.rate = rate;
    rpPayload = pPayload;
    return 0;
}

int32_t RTPSenderAudio::SendAudio(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                  const uint8_t* payloadData, uint32_t payloadSize,
                                  const DAVURTPFragmentationHeader* fragmentation)
{
    const uint16_t maxPayloadLength = MaxPayloadLength();
    // The order matters: an event started here is seen by ContinueEvent in the same call, so the
    // frame that starts it is already withheld.
    StartQueuedEvent(payloadType, captureTimeStamp);
    int32_t nEventResult = 0;
    if (ContinueEvent(frameType, captureTimeStamp, nEventResult) == EEventStep::eHandled)
    {
        return nEventResult;
    }
    // A frame without data is an error unless it is an empty one, which serves only to keep events
    // moving while there is no audio.
    if (payloadData == nullptr || payloadSize == 0)
    {
        return frameType == kFrameEmpty ? 0 : -1;
    }
    // MarkerFor changes the silence state, so it must run just once per frame and before
    // _lastPayloadType is updated below.
    const bool markerBit = MarkerFor(frameType, payloadType);
    // Loaded once, so that the test and the header use the same value even if SetRED runs
    // meanwhile.
    const int8_t redPayloadType = _REDPayloadType.load(std::memory_order_relaxed);
    const bool redundancy =
        fragmentation != nullptr && redPayloadType != -1 && fragmentation->fragmentationVectorSize >= 2 && !markerBit;

    uint8_t dataBuffer[kPacketBufferSize];
    int32_t nHeaderLength = 0;
    uint32_t timestampOffset = 0;
    if (redundancy)
    {
        // Read before the new header is built. The offset is the distance from this earlier
        // timestamp to the one just written at bytes 4 to 7: 1000 followed by 1160 gives 160.
        const uint32_t oldTimeStamp = Timestamp();
        nHeaderLength = BuildRTPheader(dataBuffer, redPayloadType, false, captureTimeStamp, true, true);
        timestampOffset = static_cast<uint16_t>(ModuleRTPUtility::BufferToUWord32(dataBuffer + 4) - oldTimeStamp);
    }
    else
    {
        nHeaderLength = BuildRTPheader(dataBuffer, payloadType, markerBit, captureTimeStamp, true, true);
    }
    if (nHeaderLength <= 0)
    {
        return -1;
    }
    uint16_t rtpHeaderLength = static_cast<uint16_t>(nHeaderLength);
    int32_t nPayloadLength = 0;
    {
        DAVUCriticalSectionScoped lock(*_audioCritsect);
        // The extension lengthens the header, so it has to be in place before the room left for
        // the payload is worked out.
        rtpHeaderLength = AppendLevelExtension(dataBuffer, rtpHeaderLength);
        // The whole frame must fit, even where only a part of it is copied.
        if (rtpHeaderLength > maxPayloadLength ||
            payloadSize > static_cast<uint32_t>(maxPayloadLength - rtpHeaderLength))
        {
            return -1;
        }
        nPayloadLength = BuildPayload(dataBuffer, rtpHeaderLength, payloadType, redundancy, timestampOffset,
                                      payloadData, payloadSize, fragmentation);
        // BuildPayload may have moved rtpHeaderLength on by 1 or 5 bytes and added a second block,
        // so the total is compared with the limit again.
        if (nPayloadLength < 0 || rtpHeaderLength + nPayloadLength > maxPayloadLength)
        {
            return -1;
        }
        // Recorded before the send, so a packet the network call refuses still counts as the last
        // type for the next marker decision.
        _lastPayloadType = payloadType;
    }
    uint32_t bytes = 0;
    uint32_t packets = 0;
    return SendToNetwork(dataBuffer, static_cast<uint16_t>(nPayloadLength), rtpHeaderLength, bytes, packets, false);
}

// Takes the next event from the queue if none is running and the last one ended more than
// kEventGapMs ago. The frame's capture time becomes the event's start, from which ContinueEvent
// measures all progress.
void RTPSenderAudio::StartQueuedEvent(int8_t payloadType, uint32_t captureTimeStamp)
{
    bool bStarted = false;
    signed char cKey = -1;
    uint16_t uLengthMs = 0;
    uint8_t uLevel = 0;
    {
        DAVUCriticalSectionScoped lock(*_audioCritsect);
        if (_dtmfEventIsOn || !PendingDTMF())
        {
            return;
        }
        if (ModuleRTPUtility::GetTimeInMS() - _dtmfTimeLastSent <= kEventGapMs)
        {
            return;
        }
        cKey = NextDTMF(&uLengthMs, &uLevel);
        if (cKey < 0)
        {
            return;
        }
        _dtmfKey = static_cast<uint8_t>(cKey);
        _dtmfLevel = uLevel;
        _dtmfTimestamp = captureTimeStamp;
        // The length is held in timestamp units so that it can be compared with capture times. At
        // 8000 Hz, 100 ms gives 8 * 100 = 800; for G.722 at 16000 Hz, 1600 is halved to the same
        // 800.
        _dtmfLengthSamples = (_frequency / 1000) * uLengthMs;
        if (payloadType == _payloadTypeG722)
        {
            // G.722's RTP clock runs at half its sampling rate.
            _dtmfLengthSamples /= 2;
        }
        _dtmfEventIsOn = true;
        bStarted = true;
    }
    if (bStarted)
    {
        // The callback runs after _audioCritsect has been released, so it can call methods that
        // take that lock without holding it up. It does run under _sendAudioCritsect, so
        // RegisterAudioCallback waits until it has returned.
        DAVUCriticalSectionScoped lock(*_sendAudioCritsect);
        if (_audioFeedback != nullptr)
        {
            _audioFeedback->OnPlayTelephoneEvent(_id, static_cast<uint8_t>(cKey), uLengthMs, uLevel);
        }
    }
}

// Decides under the lock what is to be sent and sends it after the lock is released. With
// 160-sample packets and a length of 800, the starting frame sends nothing, elapsed 160 sends the
// first packet with the marker, 320, 480 and 640 send updates, and 800 sends the end packets.
// Differences of timestamps are unsigned, so they stay right when the RTP timestamp wraps.
RTPSenderAudio::EEventStep RTPSenderAudio::ContinueEvent(DAVUFrameType frameType, uint32_t captureTimeStamp,
                                                         int32_t& rResult)
{
    bool bEnded = false;
    bool bMarker = false;
    uint32_t elapsed = 0;
    uint32_t eventTimestamp = 0;
    {
        DAVUCriticalSectionScoped lock(*_audioCritsect);
        if (!_dtmfEventIsOn)
        {
            return EEventStep::eNone;
        }
        rResult = 0;
        // Event packets go out at most once per packet interval.
        if (frameType == kFrameEmpty && captureTimeStamp - _dtmfTimestampLastSent < _packetSizeSamples)
        {
            return EEventStep::eHandled;
        }
        _dtmfTimestampLastSent = captureTimeStamp;
        elapsed = captureTimeStamp - _dtmfTimestamp;
        if (elapsed < _dtmfLengthSamples)
        {
            // Nothing of the event has elapsed yet, so there is no duration to report; the audio
            // frame is still withheld.
            if (elapsed == 0)
            {
                return EEventStep::eHandled;
            }
        }
        else
        {
            bEnded = true;
            // Cleared before the end packets go out, so the next frame is treated as audio again.
            // The time noted here starts the gap before another event.
            _dtmfEventIsOn = false;
            _dtmfTimeLastSent = ModuleRTPUtility::GetTimeInMS();
        }
        eventTimestamp = _dtmfTimestamp;
        // True for the first packet of an event only if frames arrive exactly one packet size
        // apart, so SetAudioPacketSize has to match the real frame length.
        bMarker = elapsed == _packetSizeSamples;
        if (elapsed > kMaxEventDuration)
        {
            // A long event goes on in a new segment that starts now.
            _dtmfTimestamp = captureTimeStamp;
            _dtmfLengthSamples -= kMaxEventDuration;
        }
    }
    if (elapsed <= kMaxEventDuration)
    {
        rResult = SendTelephoneEventPacket(bEnded, eventTimestamp, static_cast<uint16_t>(elapsed), bMarker);
    }
    else
    {
        SendTelephoneEventPacket(bEnded, eventTimestamp, static_cast<uint16_t>(kMaxEventDuration), false);
        rResult = SendTelephoneEventPacket(bEnded, captureTimeStamp, static_cast<uint16_t>(elapsed - kMaxEventDuration),
                                           false);
    }
    return EEventStep::eHandled;
}

bool RTPSenderAudio::IsCNPayloadType(int8_t payloadType) const
{
    // Unregistered types are also -1, so without the first test a payload type of -1 would pass
    // for comfort noise. The caller holds _audioCritsect.
    return payloadType != -1 &&
           (payloadType == _cngNBPayloadType || payloadType == _cngWBPayloadType || payloadType == _cngSWBPayloadType);
}

// The marker opens each talk spurt after silence frames and each change to a new speech payload
// type; a change to a separate comfort-noise payload type carries none.
bool RTPSenderAudio::MarkerFor(DAVUFrameType frameType, int8_t payloadType)
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    // Under an unchanged type, silence is known only from the frame type. Speech, noise, speech
    // gives no marker, no marker, marker: the noise frame sets _inbandVADactive, and the next
    // speech frame reads and clears it.
    if (payloadType == _lastPayloadType)
    {
        if (frameType == kAudioFrameCN)
        {
            _inbandVADactive = true;
            return false;
        }
        const bool bMarker = _inbandVADactive;
        _inbandVADactive = false;
        return bMarker;
    }
    // The noise type becomes _lastPayloadType once its packet is built, so the return to speech
    // counts as a change of type and gets the marker.
    if (IsCNPayloadType(payloadType))
    {
        return false;
    }
    // A stream that opens with silence has no talk spurt yet; the flag leaves the marker to the
    // first speech frame.
    if (_lastPayloadType == -1 && frameType == kAudioFrameCN)
    {
        _inbandVADactive = true;
        return false;
    }
    _inbandVADactive = frameType == kAudioFrameCN;
    return true;
}

// Adds a header extension with one byte per level, padded with zeros to whole 32-bit words, and
// returns the new header length. Five levels need (5 + 3) / 4 = 2 words, so a 12-byte header grows
// by 4 + 8 to 24. The caller holds _audioCritsect.
uint16_t RTPSenderAudio::AppendLevelExtension(uint8_t* dataBuffer, uint16_t headerLength) const
{
    if (_numEnergy == 0)
    {
        return headerLength;
    }
    const uint16_t uWords = static_cast<uint16_t>((_numEnergy + 3) / 4);
    // Sets the X bit, without which a receiver would take the extension for payload.
    dataBuffer[0] |= 0x10;
    uint8_t* p = dataBuffer + headerLength;
    ModuleRTPUtility::AssignUWord16ToBuffer(p, kEnergyProfile);
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 2, uWords);
    memset(p + 4, 0, 4u * uWords);
    memcpy(p + 4, _arrOfEnergy, _numEnergy);
    return static_cast<uint16_t>(headerLength + 4 + 4 * uWords);
}

// Writes either the plain primary block, or the redundant block followed by the primary one. Block
// headers are added to rHeaderLength, not to the returned length, which counts block data only.
// Fragment 0 is the primary block and fragment 1 the redundant one; without fragments the whole
// payload is primary. The caller holds _audioCritsect.
int32_t RTPSenderAudio::BuildPayload(uint8_t* dataBuffer, uint16_t& rHeaderLength, int8_t payloadType, bool redundancy,
                                     uint32_t timestampOffset, const uint8_t* payloadData, uint32_t payloadSize,
                                     const DAVURTPFragmentationHeader* fragmentation)
{
    const bool bFragmented = fragmentation != nullptr && fragmentation->fragmentationVectorSize > 0;
    if (bFragmented && !FragmentFits(*fragmentation, 0, payloadSize))
    {
        return -1;
    }
    const uint8_t* pPrimary = bFragmented ? payloadData + fragmentation->fragmentationOffset[0] : payloadData;
    const uint32_t uPrimaryLength = bFragmented ? fragmentation->fragmentationLength[0] : payloadSize;
    uint8_t* p = dataBuffer + rHeaderLength;
    if (!redundancy)
    {
        memcpy(p, pPrimary, uPrimaryLength);
        return static_cast<int32_t>(uPrimaryLength);
    }
    if (timestampOffset > kREDMaxTimestampOffset)
    {
        // The offset cannot be written: the primary block alone.
        p[0] = static_cast<uint8_t>(payloadType);
        rHeaderLength = static_cast<uint16_t>(rHeaderLength + 1);
        memcpy(p + 1, pPrimary, uPrimaryLength);
        return static_cast<int32_t>(uPrimaryLength);
    }
    if (fragmentation->fragmentationVectorSize > 2 || !FragmentFits(*fragmentation, 1, payloadSize))
    {
        return -1;
    }
    const uint32_t uRedundantLength = fragmentation->fragmentationLength[1];
    if (uRedundantLength > kREDMaxBlockLength)
    {
        return -1;
    }
    // RFC 2198: the redundant block's header (F set), the primary's (F clear), then both blocks.
    p[0] = static_cast<uint8_t>(0x80 | payloadType);
    // Offset and length share 24 bits, which is why both were limited above. Offset 160 and length
    // 20 give (160 << 10) | 20 = 0x028014.
    ModuleRTPUtility::AssignUWord24ToBuffer(p + 1, (timestampOffset << 10) | uRedundantLength);
    p[kREDBlockHeaderLength] = static_cast<uint8_t>(payloadType);
    rHeaderLength = static_cast<uint16_t>(rHeaderLength + kREDBlockHeaderLength + 1);
    p += kREDBlockHeaderLength + 1;
    memcpy(p, payloadData + fragmentation->fragmentationOffset[1], uRedundantLength);
    memcpy(p + uRedundantLength, pPrimary, uPrimaryLength);
    return static_cast<int32_t>(uRedundantLength + uPrimaryLength);
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration, bool markerBit)
{
    // The end packet is repeated because losing it would leave the receiver without the end of the
    // event. Each copy gets a header of its own but the same timestamp and duration.
    const int nCopies = ended ? 3 : 1;
    uint32_t bytes = 0;
    uint32_t packets = 0;
    int32_t nResult = 0;
    for (int n = 0; n < nCopies; ++n)
    {
        int8_t payloadType = -1;
        uint8_t key = 0;
        uint8_t level = 0;
        {
            // The values are copied out so that the lock is not held during the header and send
            // calls.
            DAVUCriticalSectionScoped lock(*_audioCritsect);
            payloadType = _dtmfPayloadType;
            key = _dtmfKey;
            level = _dtmfLevel;
        }
        uint8_t dataBuffer[kPacketBufferSize];
        if (BuildRTPheader(dataBuffer, payloadType, markerBit, dtmfTimeStamp, true, true) <= 0)
        {
            return -1;
        }
        // No CSRCs and no extension: the event payload follows the fixed header.
        dataBuffer[0] &= 0xE0;
        // For key 5, level 10 and duration 800, an end packet carries 0x05, 0x8A and 0x0320.
        dataBuffer[12] = key;
        dataBuffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0x00) | level);
        ModuleRTPUtility::AssignUWord16ToBuffer(dataBuffer + 14, duration);
        nResult = SendToNetwork(dataBuffer, kEventPayloadLength, kFixedHeaderLength, bytes, packets, false);
        if (nResult != 0)
        {
            break;
        }
    }
    return nResult;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t timeMs, uint8_t level)
{
    {
        DAVUCriticalSectionScoped lock(*_audioCritsect);
        if (_dtmfPayloadType < 0)
        {
            return -1;
        }
    }
    return AddDTMF(key, timeMs, level);
}

bool RTPSenderAudio::SendTelephoneEventActive(int8_t& rTelephoneEvent) const
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    if (_dtmfEventIsOn || ModuleRTPUtility::GetTimeInMS() - _dtmfTimeLastSent < kEventGapMs)
    {
        rTelephoneEvent = static_cast<int8_t>(_dtmfKey);
        return true;
    }
    rTelephoneEvent = -1;
    return false;
}

int32_t RTPSenderAudio::SetRED(int8_t payloadType)
{
    if (payloadType < -1)
    {
        return -1;
    }
    // Relaxed order is enough, since no other data is published along with this value.
    _REDPayloadType.store(payloadType, std::memory_order_relaxed);
    return 0;
}

int32_t RTPSenderAudio::RED(int8_t& rPayloadType) const
{
    const int8_t payloadType = _REDPayloadType.load(std::memory_order_relaxed);
    if (payloadType == -1)
    {
        return -1;
    }
    rPayloadType = payloadType;
    return 0;
}

int32_t RTPSenderAudio::SetAudioEnergy(const uint8_t* levels, uint8_t count)
{
    // A null pointer is accepted only with a count of 0. The upper bound protects the fixed array
    // and keeps the count within the extension built later.
    if (count > kRtpCsrcSize || (count > 0 && levels == nullptr))
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    _numEnergy = count;
    if (count > 0)
    {
        memcpy(_arrOfEnergy, levels, count);
    }
    return 0;
}

int32_t RTPSenderAudio::AudioEnergy(uint8_t* levels, uint8_t& rCount) const
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    // The caller's buffer must have room for up to kRtpCsrcSize bytes, as its size is not passed
    // in. With no levels set it is not touched.
    if (_numEnergy > 0)
    {
        memcpy(levels, _arrOfEnergy, _numEnergy);
    }
    rCount = _numEnergy;
    return 0;
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    _packetSizeSamples = packetSizeSamples;
    return 0;
}

void RTPSenderAudio::SetAudioFrequency(uint32_t frequency)
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    // Takes effect from the next event started; one already running keeps the length worked out at
    // its start.
    _frequency = frequency;
}

uint32_t RTPSenderAudio::AudioFrequency() const
{
    DAVUCriticalSectionScoped lock(*_audioCritsect);
    return _frequency;
}

int32_t RTPSenderAudio::RegisterAudioCallback(DAVURtpAudioFeedback* pMessagesCallback)
{
    DAVUCriticalSectionScoped lock(*_sendAudioCritsect);
    _audioFeedback = pMessagesCallback;
    return 0;
}
