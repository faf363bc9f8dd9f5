// The audio half of the RTP sender: each encoded frame becomes one RTP packet (marker, optional
// RFC 2198 redundancy, optional audio-level extension), and queued telephone events go out as
// RFC 4733 events in place of the audio while they last. The core operations it needs (header,
// send, lengths) are supplied by RTPSender.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/dtmf/DTMFqueue.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

class DAVUCriticalSection;

class RTPSenderAudio : public DTMFqueue
{
public:
    explicit RTPSenderAudio(int32_t id);
    ~RTPSenderAudio() override;

    virtual void ChangeUniqueId(int32_t id);
    // At most 15 levels, one per contributing source; 0 switches the extension off.
    virtual int32_t SetAudioEnergy(const uint8_t* levels, uint8_t count);

    // Supplied by the sender core.
    virtual uint32_t Timestamp() const = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    virtual uint16_t RTPHeaderLength() const = 0;
    virtual int32_t SendToNetwork(const uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                  uint32_t& bytes, uint32_t& packets, bool dontStore) = 0;
    virtual int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                   bool timeStampProvided, bool incSequenceNumber) = 0;

    // Forgets the special payload types, the levels and the queued events.
    int32_t Init();

    // Keeps the special payload types (comfort noise per rate, G.722, telephone event) and makes
    // a registry entry for every name but "telephone-event". -1 for a name of 32 characters or
    // more, or comfort noise at a rate other than 8, 16 or 32 kHz.
    int32_t RegisterAudioPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                 uint32_t rate, ModuleRTPUtility::Payload*& rpPayload);

    // One frame (or, during a telephone event, the event's next packet); 0 / -1.
    int32_t SendAudio(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                      const uint8_t* payloadData, uint32_t payloadSize,
                      const DAVURTPFragmentationHeader* fragmentation);

    // Queues an event; it starts with the next frame. -1 without a telephone-event payload type or
    // with 20 events waiting.
    int32_t SendTelephoneEvent(uint8_t key, uint16_t timeMs, uint8_t level);
    // True while an event is active or ended less than 100 ms ago, with its key; else -1, false.
    bool SendTelephoneEventActive(int8_t& rTelephoneEvent) const;
    // Three copies for an end packet, one otherwise; the result of the last send.
    int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration, bool markerBit);

    // -1 switches redundancy off; below -1 refused.
    int32_t SetRED(int8_t payloadType);
    // -1 while none is set.
    int32_t RED(int8_t& rPayloadType) const;

    int32_t AudioEnergy(uint8_t* levels, uint8_t& rCount) const;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
    void SetAudioFrequency(uint32_t frequency);
    uint32_t AudioFrequency() const;
    int32_t RegisterAudioCallback(DAVURtpAudioFeedback* pMessagesCallback);

    RTPSenderAudio(const RTPSenderAudio&) = delete;
    RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

private:
    enum class EEventStep
    {
        eNone,     // no event: the frame is sent
        eHandled,  // the event took the frame; its result is the call's
    };

    void StartQueuedEvent(int8_t payloadType, uint32_t captureTimeStamp);
    EEventStep ContinueEvent(DAVUFrameType frameType, uint32_t captureTimeStamp, int32_t& rResult);
    bool MarkerFor(DAVUFrameType frameType, int8_t payloadType);
    bool IsCNPayloadType(int8_t payloadType) const;
    // Writes the payload after the header; the payload length, or -1.
    int32_t BuildPayload(uint8_t* dataBuffer, uint16_t& rHeaderLength, int8_t payloadType, bool redundancy,
                         uint32_t timestampOffset, const uint8_t* payloadData, uint32_t payloadSize,
                         const DAVURTPFragmentationHeader* fragmentation);
    uint16_t AppendLevelExtension(uint8_t* dataBuffer, uint16_t headerLength) const;

    int32_t _id;

    DAVUCriticalSection* _sendAudioCritsect;  // guards the callback
    DAVURtpAudioFeedback* _audioFeedback;

    DAVUCriticalSection* _audioCritsect;  // guards everything below
    uint32_t _frequency;
    uint16_t _packetSizeSamples;

    uint8_t _numEnergy;
    uint8_t _arrOfEnergy[kRtpCsrcSize];

    bool _dtmfEventIsOn;
    int8_t _dtmfPayloadType;
    uint32_t _dtmfTimestamp;
    uint8_t _dtmfKey;
    uint32_t _dtmfLengthSamples;
    uint8_t _dtmfLevel;
    uint32_t _dtmfTimeLastSent;
    uint32_t _dtmfTimestampLastSent;

    int8_t _payloadTypeG722;
    std::atomic<int8_t> _REDPayloadType;  // read and set without the lock

    bool _inbandVADactive;  // type-2 frames were sent under an unchanged payload type
    int8_t _cngNBPayloadType;
    int8_t _cngWBPayloadType;
    int8_t _cngSWBPayloadType;
    int8_t _lastPayloadType;
};
