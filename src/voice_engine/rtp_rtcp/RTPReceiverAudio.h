// The audio half of the RTP receiver: it knows the telephone-event and comfort-noise payload
// types, makes the registry entries of audio payloads, keeps the clock rate of the audio being
// received, and splits each received audio payload before it goes to the jitter buffer: RFC 4733
// event blocks become start and end notifications, comfort noise is marked in the header, a RED
// packet with a single block is unwrapped and a multi-channel payload is cut into one payload per
// channel. The hand-over itself is supplied by the receiver core.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

class DAVUCriticalSection;

class RTPReceiverAudio
{
public:
    // The fixed area in which a sample-based multi-channel payload is regrouped.
    static constexpr uint16_t kMultiChannelWorkArea = 1500;

    explicit RTPReceiverAudio(int32_t id);
    virtual ~RTPReceiverAudio();

    virtual void ChangeUniqueId(int32_t id);
    // Hands one payload (or one channel's share of it) to the data sink; its result.
    virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                  const DAVURTPHeader* rtpHeader) = 0;

    // Forgets the special payload types, the events in progress and the clock rate; the feedback
    // stays registered. 0.
    int32_t Init();

    // The clock rate of the audio last received (not of telephone events), Hz.
    uint32_t AudioFrequency() const;
    int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone);
    bool TelephoneEvent() const;
    bool TelephoneEventPayloadType(int8_t payloadType) const;
    // True with the rate (8, 16 or 32 kHz) of a comfort-noise payload type.
    bool CNGPayloadType(int8_t payloadType, uint32_t& rFrequency) const;
    int32_t RegisterIncomingAudioCallback(DAVURtpAudioFeedback* incomingMessagesCallback);

    // A new registry entry (the caller owns it), or null for a name of 32 characters or more or
    // comfort noise at another rate than 8, 16 or 32 kHz. Telephone-event and comfort-noise types
    // are noted here and stay noted when the entry is removed.
    ModuleRTPUtility::Payload* RegisterReceiveAudioPayload(const char* payloadName, int8_t payloadType,
                                                           uint32_t frequency, uint8_t channels, uint32_t rate);

    // Splits one received payload and hands it over; the result of the last hand-over, 0 for a
    // payload that goes nowhere, -1 for one that cannot be split.
    int32_t ParseAudioCodecSpecific(DAVURTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadLength,
                                    const ModuleRTPUtility::AudioPayload& audioSpecific, bool isRED);

    RTPReceiverAudio(const RTPReceiverAudio&) = delete;
    RTPReceiverAudio& operator=(const RTPReceiverAudio&) = delete;

private:
    static constexpr int kMaxEventBlocks = 10;

    // Under the feedback lock: notes starts and ends of the blocks; false for a length that is
    // not whole blocks. Tells whether the payload goes on to the decoder.
    bool ParseTelephoneEvents(const uint8_t* payloadData, uint16_t payloadLength, bool& rForward);
    bool EventInProgress(uint8_t event) const;
    void SetEventInProgress(uint8_t event, bool inProgress);
    // The smallest code in progress, or -1.
    int SmallestEventInProgress() const;

    int32_t SplitChannels(DAVURTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadLength,
                          const ModuleRTPUtility::AudioPayload& audioSpecific);
    int32_t HandOverBlocks(DAVURTPHeader* rtpHeader, const uint8_t* blocks, uint16_t blockLength, uint8_t channels);

    std::atomic<int32_t> _id;
    std::atomic<uint32_t> _frequency;

    std::atomic<bool> _telephoneEvent;
    std::atomic<bool> _telephoneEventForwardToDecoder;
    std::atomic<bool> _telephoneEventDetectEndOfTone;
    std::atomic<int8_t> _telephoneEventPayloadType;

    std::atomic<int8_t> _cngNBPayloadType;
    std::atomic<int8_t> _cngWBPayloadType;
    std::atomic<int8_t> _cngSWBPayloadType;

    DAVUCriticalSection* _criticalSectionFeedback;  // guards the two below
    // One bit per event code: events started and not yet ended.
    uint64_t _eventsInProgress[4];
    DAVURtpAudioFeedback* _cbAudioFeedback;
};
