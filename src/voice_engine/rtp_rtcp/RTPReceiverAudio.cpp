/*
 * Turns received audio payloads into calls of CallbackOfReceivedPayloadData, one per channel.
 * RegisterReceiveAudioPayload builds the codec description for a payload type and notes which
 * types carry telephone events and comfort noise; ParseAudioCodecSpecific later relies on those
 * notes to route each packet. Telephone event packets first update the set of events in progress,
 * which decides both the feedback calls and whether the packet goes on to the sink. Multi-channel
 * payloads are separated by SplitChannels according to the bits per sample stored at registration.
 * The event set and the audio callback share one lock, released before payload data is handed on.
 */
#include "voice_engine/rtp_rtcp/RTPReceiverAudio.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
constexpr uint8_t kLastDtmfEvent = 15;
constexpr uint8_t kEventEndBit = 0x80;
// Top bit of a RED block header (RFC 2198): set when another block follows, clear on the last one.
constexpr uint8_t kRedRedundancyBit = 0x80;

struct SBitsPerSample
{
    const char* pszPrefix;
    uint8_t uBits;
};

// Tried in order; the first prefix that matches decides. "G7221" is frame-based.
constexpr SBitsPerSample kBitsPerSample[] = {
    {"DVI4", 4},    {"G7221", 0}, {"G722", 8}, {"G726-40", 5}, {"G726-32", 4}, {"G726-24", 3},
    {"G726-16", 2}, {"L8", 8},    {"L16", 16}, {"PCMU", 8},    {"PCMA", 8},
};

// 0 covers both frame-based codecs and names without a match; SplitChannels then cuts the payload
// into equal consecutive shares instead of separating samples.
uint8_t BitsPerSample(const char* payloadName)
{
    for (const SBitsPerSample& rEntry : kBitsPerSample)
    {
        const uint32_t uLength = static_cast<uint32_t>(strlen(rEntry.pszPrefix));
        if (strlen(payloadName) >= uLength && ModuleRTPUtility::StringCompare(payloadName, rEntry.pszPrefix, uLength))
        {
            return rEntry.uBits;
        }
    }
    return 0;
}

// Bits [uBitOffset, uBitOffset + uBits) of a most-significant-first bit stream of uLength bytes;
// a byte beyond the end reads as 0.
uint8_t ReadBits(const uint8_t* pData, uint32_t uLength, uint32_t uBitOffset, uint8_t uBits)
{
    const uint32_t uByte = uBitOffset / 8;
    const uint32_t uNext = uByte + 1 < uLength ? pData[uByte + 1] : 0u;
    // Two bytes are joined because a sample may straddle a byte boundary. With 5 bits at offset
    // 15, the window starts at byte 1, the shift is 16 - 7 - 5 = 4, and the sample is the last bit
    // of byte 1 plus the first four of byte 2. uBits up to 8 always fits; uByte itself must lie
    // inside the data.
    const uint32_t uWindow = (static_cast<uint32_t>(pData[uByte]) << 8) | uNext;
    const uint32_t uShift = 16 - (uBitOffset % 8) - uBits;
    return static_cast<uint8_t>((uWindow >> uShift) & ((1u << uBits) - 1));
}

// ORs uBits bits into a zeroed bit stream of uLength bytes at uBitOffset.
void WriteBits(uint8_t* pData, uint32_t uLength, uint32_t uBitOffset, uint8_t uBits, uint8_t uValue)
{
    const uint32_t uByte = uBitOffset / 8;
    const uint32_t uShift = 16 - (uBitOffset % 8) - uBits;
    // uValue must have no bits above uBits, or they would be ORed into the preceding sample.
    const uint32_t uWindow = static_cast<uint32_t>(uValue) << uShift;
    pData[uByte] |= static_cast<uint8_t>(uWindow >> 8);
    if ((uWindow & 0xFF) != 0 && uByte + 1 < uLength)
    {
        pData[uByte + 1] |= static_cast<uint8_t>(uWindow);
    }
}
}  // namespace

RTPReceiverAudio::RTPReceiverAudio(int32_t id)
    : _id(id),
      _frequency(8000),
      _telephoneEvent(false),
      _telephoneEventForwardToDecoder(false),
      _telephoneEventDetectEndOfTone(false),
      _telephoneEventPayloadType(-1),
      _cngNBPayloadType(-1),
      _cngWBPayloadType(-1),
      _cngSWBPayloadType(-1),
      _criticalSectionFeedback(DAVUCriticalSection::CreateCriticalSection()),
      _eventsInProgress(),
      _cbAudioFeedback(nullptr)
{
}

RTPReceiverAudio::~RTPReceiverAudio()
{
    delete _criticalSectionFeedback;
}

void RTPReceiverAudio::ChangeUniqueId(int32_t id)
{
    _id = id;
}

// The registered audio callback survives; payload types of -1 mean that none is registered.
int32_t RTPReceiverAudio::Init()
{
    _frequency = 8000;
    _telephoneEvent = false;
    _telephoneEventForwardToDecoder = false;
    _telephoneEventDetectEndOfTone = false;
    _telephoneEventPayloadType = -1;
    _cngNBPayloadType = -1;
    _cngWBPayloadType = -1;
    _cngSWBPayloadType = -1;
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
    memset(_eventsInProgress, 0, sizeof(_eventsInProgress));
    return 0;
}

uint32_t RTPReceiverAudio::AudioFrequency() const
{
    return _frequency;
}

// The three flags act separately: enable gates the feedback calls only, detectEndOfTone adds the
// end reports to them, and forwardToDecoder works even with enable false.
int32_t RTPReceiverAudio::SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone)
{
    _telephoneEvent = enable;
    _telephoneEventForwardToDecoder = forwardToDecoder;
    _telephoneEventDetectEndOfTone = detectEndOfTone;
    return 0;
}

bool RTPReceiverAudio::TelephoneEvent() const
{
    return _telephoneEvent;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payloadType) const
{
    return _telephoneEventPayloadType == payloadType;
}

// rFrequency is written only when the result is true.
bool RTPReceiverAudio::CNGPayloadType(int8_t payloadType, uint32_t& rFrequency) const
{
    if (_cngNBPayloadType == payloadType)
    {
        rFrequency = 8000;
        return true;
    }
    if (_cngWBPayloadType == payloadType)
    {
        rFrequency = 16000;
        return true;
    }
    if (_cngSWBPayloadType == payloadType)
    {
        rFrequency = 32000;
        return true;
    }
    return false;
}

int32_t RTPReceiverAudio::RegisterIncomingAudioCallback(DAVURtpAudioFeedback* incomingMessagesCallback)
{
    // Feedback calls are made under this lock, so once the callback is replaced here, no other
    // thread is still inside a call to the old one.
    DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
    _cbAudioFeedback = incomingMessagesCallback;
    return 0;
}

// The returned entry is allocated here and not kept, so the caller owns it. Null means the name is
// too long, the comfort noise rate is not 8000, 16000 or 32000, or memory ran out.
ModuleRTPUtility::Payload* RTPReceiverAudio::RegisterReceiveAudioPayload(const char* payloadName, int8_t payloadType,
                                                                         uint32_t frequency, uint8_t channels,
                                                                         uint32_t rate)
{
    const size_t uNameLength = strlen(payloadName);
    // Leaves room for the terminator that the memcpy below copies along.
    if (uNameLength >= ModuleRTPUtility::kPayloadNameSize)
    {
        return nullptr;
    }
    if (ModuleRTPUtility::StringCompare(payloadName, "telephone-event", 15))
    {
        _telephoneEventPayloadType = payloadType;
    }
    if (ModuleRTPUtility::StringCompare(payloadName, "cn", 2))
    {
        switch (frequency)
        {
        case 8000: _cngNBPayloadType = payloadType; break;
        case 16000: _cngWBPayloadType = payloadType; break;
        case 32000: _cngSWBPayloadType = payloadType; break;
        default: return nullptr;
        }
    }
    ModuleRTPUtility::Payload* pPayload = new (std::nothrow) ModuleRTPUtility::Payload();
    if (pPayload == nullptr)
    {
        return nullptr;
    }
    memcpy(pPayload->name, payloadName, uNameLength + 1);
    pPayload->audio = true;
    pPayload->typeSpecific.Audio.frequency = frequency;
    pPayload->typeSpecific.Audio.channels = channels;
    pPayload->typeSpecific.Audio.bitsPerSample = BitsPerSample(payloadName);
    pPayload->typeSpecific.Audio.rate = rate;
    return pPayload;
}

bool RTPReceiverAudio::EventInProgress(uint8_t event) const
{
    // One bit per event code in 64-bit words: event 70 is bit 6 of word 1, and 255, the highest,
    // is the last bit of word 3.
    return (_eventsInProgress[event / 64] >> (event % 64) & 1u) != 0;
}

void RTPReceiverAudio::SetEventInProgress(uint8_t event, bool inProgress)
{
    const uint64_t uBit = uint64_t{1} << (event % 64);
    _eventsInProgress[event / 64] =
        inProgress ? (_eventsInProgress[event / 64] | uBit) : (_eventsInProgress[event / 64] & ~uBit);
}

int RTPReceiverAudio::SmallestEventInProgress() const
{
    for (int i = 0; i < 4; ++i)
    {
        // The zero test is required, as __builtin_ctzll is undefined for 0.
        if (_eventsInProgress[i] != 0)
        {
            return i * 64 + __builtin_ctzll(_eventsInProgress[i]);
        }
    }
    return -1;
}

// The caller must hold the feedback lock. Each 4-byte block holds the event code, then a byte
// whose top bit marks the end. Only changes of state are reported: packets start, start, end, end
// for event 5 give one start and one end, so repeated packets stay silent, as does an end whose
// start was not seen.
bool RTPReceiverAudio::ParseTelephoneEvents(const uint8_t* payloadData, uint16_t payloadLength, bool& rForward)
{
    if (payloadLength % 4 != 0)
    {
        return false;
    }
    uint8_t auStarted[kMaxEventBlocks];
    uint8_t auEnded[kMaxEventBlocks];
    int nStarted = 0;
    int nEnded = 0;
    // The cap keeps both arrays in bounds, since a block adds at most one entry; blocks beyond it
    // are ignored.
    const int nBlocks = payloadLength / 4 < kMaxEventBlocks ? payloadLength / 4 : kMaxEventBlocks;
    for (int i = 0; i < nBlocks; ++i)
    {
        const uint8_t uEvent = payloadData[4 * i];
        const bool bEnd = (payloadData[4 * i + 1] & kEventEndBit) != 0;
        if (EventInProgress(uEvent) && bEnd)
        {
            SetEventInProgress(uEvent, false);
            auEnded[nEnded++] = uEvent;
        }
        else if (!EventInProgress(uEvent) && !bEnd)
        {
            SetEventInProgress(uEvent, true);
            auStarted[nStarted++] = uEvent;
        }
    }
    // The set was updated above even with reporting off, because the forwarding decision below
    // depends on it.
    if (_telephoneEvent && _cbAudioFeedback != nullptr)
    {
        for (int i = 0; i < nStarted; ++i)
        {
            _cbAudioFeedback->OnReceivedTelephoneEvent(_id, auStarted[i], false);
        }
        for (int i = 0; _telephoneEventDetectEndOfTone && i < nEnded; ++i)
        {
            _cbAudioFeedback->OnReceivedTelephoneEvent(_id, auEnded[i], true);
        }
    }
    // A tone the jitter buffer cannot play (above the DTMF codes) stays away from it while it
    // lasts; its end packets, once nothing is in progress, pass.
    const int nSmallest = SmallestEventInProgress();
    // Event 16 alone is held back, while 5 and 16 together pass because the smallest is 5.
    rForward = _telephoneEventForwardToDecoder && (nSmallest < 0 || nSmallest <= kLastDtmfEvent);
    return true;
}

int32_t RTPReceiverAudio::ParseAudioCodecSpecific(DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                                  uint16_t payloadLength,
                                                  const ModuleRTPUtility::AudioPayload& audioSpecific, bool isRED)
{
    // Later steps read payloadData[0], so an empty payload ends here as a success.
    if (payloadLength == 0)
    {
        return 0;
    }
    const bool bTelephoneEvent = TelephoneEventPayloadType(static_cast<int8_t>(rtpHeader->payloadType));
    bool bForward = false;
    if (bTelephoneEvent)
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionFeedback);
        if (!ParseTelephoneEvents(payloadData, payloadLength, bForward))
        {
            return -1;
        }
    }
    else
    {
        // Event packets leave this untouched, so AudioFrequency keeps the rate of the last other
        // payload.
        _frequency = audioSpecific.frequency;
    }
    uint32_t uCngFrequency = 0;
    rtpHeader->type.Audio.isCNG = CNGPayloadType(static_cast<int8_t>(rtpHeader->payloadType), uCngFrequency) ? 1 : 0;
    if (bTelephoneEvent && !bForward)
    {
        // The events have been handled, so the packet counts as taken although the sink does not
        // get it.
        return 0;
    }
    if (isRED && (payloadData[0] & kRedRedundancyBit) == 0)
    {
        // One block and no redundancy: the block's own payload type and data.
        rtpHeader->payloadType = payloadData[0];
        return CallbackOfReceivedPayloadData(payloadData + 1, static_cast<uint16_t>(payloadLength - 1), rtpHeader);
    }
    // A channel count of 0 is handled as mono, which also keeps SplitChannels from dividing by
    // zero.
    if (audioSpecific.channels < 2)
    {
        rtpHeader->type.Audio.channel = 1;
        return CallbackOfReceivedPayloadData(payloadData, payloadLength, rtpHeader);
    }
    return SplitChannels(rtpHeader, payloadData, payloadLength, audioSpecific);
}

// Blocks lie back to back, and channels are numbered from 1. The first nonzero result stops the
// loop and is returned, so later channels are not delivered.
int32_t RTPReceiverAudio::HandOverBlocks(DAVURTPHeader* rtpHeader, const uint8_t* blocks, uint16_t blockLength,
                                         uint8_t channels)
{
    int32_t nResult = 0;
    for (uint8_t i = 1; i <= channels; ++i)
    {
        rtpHeader->type.Audio.channel = i;
        nResult = CallbackOfReceivedPayloadData(blocks + (i - 1) * blockLength, blockLength, rtpHeader);
        if (nResult != 0)
        {
            break;
        }
    }
    return nResult;
}

int32_t RTPReceiverAudio::SplitChannels(DAVURTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadLength,
                                        const ModuleRTPUtility::AudioPayload& audioSpecific)
{
    const uint8_t uChannels = audioSpecific.channels;
    const uint8_t uBits = audioSpecific.bitsPerSample;
    const uint16_t uShare = static_cast<uint16_t>(payloadLength / uChannels);
    if (uBits == 0)
    {
        return HandOverBlocks(rtpHeader, payloadData, uShare, uChannels);
    }
    // Leaves 1 to 8 and 16 bits, the widths the copy loops below can handle.
    if (uBits > 16 || (uBits > 8 && uBits < 16))
    {
        return -1;
    }
    // Every channel's block must fit its share, and all of them the work area: otherwise one
    // channel's samples would run into the next block or past the area.
    if (payloadLength > kMultiChannelWorkArea)
    {
        return -1;
    }
    // Whole sample groups only: 16-bit stereo needs a multiple of 4 bytes, so 6 bytes are refused.
    if (uBits % 8 == 0 && payloadLength % (uChannels * (uBits / 8)) != 0)
    {
        return -1;
    }
    const uint32_t uSamplesPerChannel = (static_cast<uint32_t>(payloadLength) * 8 / uBits) / uChannels;
    // Packed samples can need more room than the rounded-down share. At 3 bits and 2 channels, 5
    // bytes give 13 samples, 6 per channel, which take 18 bits or 3 bytes, but the share is 2, so
    // it is refused; 6 bytes give 8 per channel in exactly 3 bytes.
    if (uBits < 8 && (uSamplesPerChannel * uBits + 7) / 8 > uShare)
    {
        return -1;
    }
    uint8_t auWork[kMultiChannelWorkArea];
    // WriteBits only ORs, so the area must start at zero; this also clears unused bits at the end
    // of a block.
    memset(auWork, 0, static_cast<size_t>(uChannels) * uShare);
    for (uint8_t j = 0; j < uChannels; ++j)
    {
        uint8_t* pBlock = auWork + j * uShare;
        if (uBits == 8)
        {
            for (uint32_t k = 0; k < uShare; ++k)
            {
                // Stereo bytes a b c d become a c for channel 1 and b d for channel 2.
                pBlock[k] = payloadData[k * uChannels + j];
            }
        }
        else if (uBits == 16)
        {
            for (uint32_t k = 0; k < uShare / 2u; ++k)
            {
                // Both bytes of a sample are copied in their received order, so the byte order
                // does not change.
                pBlock[2 * k] = payloadData[(k * uChannels + j) * 2];
                pBlock[2 * k + 1] = payloadData[(k * uChannels + j) * 2 + 1];
            }
        }
        else
        {
            for (uint32_t k = 0; k < uSamplesPerChannel; ++k)
            {
                // At 5 bits and 2 channels, sample 1 of the second channel is read at bit (1 * 2 +
                // 1) * 5 = 15 and written at bit 5 of its own block.
                const uint8_t uSample = ReadBits(payloadData, payloadLength, (k * uChannels + j) * uBits, uBits);
                WriteBits(pBlock, uShare, k * uBits, uBits, uSample);
            }
        }
    }
    // auWork lives on this stack frame, so the pointers given to the sink are valid only during
    // each call.
    return HandOverBlocks(rtpHeader, auWork, uShare, uChannels);
}
