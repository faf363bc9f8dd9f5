// The video half of the RTP receiver: reads each received payload's codec header, fills the video
// part of the RTP header, restores what the packetiser took away (RFC 4629's two zero bytes, the
// RFC 2190 bits that belong to the neighbouring packets, an FU-A's NAL unit header) and hands each
// unit to CallbackOfReceivedPayloadData. RED packets go through ULPFEC and protected LSVX packets
// through the LSVX erasure code before they are handed over. Key-frame requests, NACK lists,
// bandwidth and layer information carried in LSVX and VP7 headers are acted on only for the
// module's current remote source. The burst receive rate (the median of the last 35 packet-pair
// samples within frames) goes to the module when it changes.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPVideoReceiverInterface.h"
#include "voice_engine/rtp_rtcp/video/LSVXReceiverFEC.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/ReceiverFEC.h"

class ModuleRtpRtcpPrivate;

class RTPReceiverVideo : public RTPVideoReceiverInterface, private LSVXReceiverFEC, private ReceiverFEC
{
public:
    static constexpr uint16_t kMaxDelivery = 1500;
    static constexpr int kRateHistory = 35;

    RTPReceiverVideo(int32_t id, ModuleRtpRtcpPrivate& rModule);
    ~RTPReceiverVideo() override;

    // What the receiver core supplies. TimeStamp and SequenceNumber are the previous packet's
    // while a packet is parsed.
    virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                  const DAVURTPHeader* rtpHeader) = 0;
    virtual void ChangeUniqueId(int32_t id);
    virtual uint32_t TimeStamp() const = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual int32_t PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& rpPayload) const = 0;
    virtual bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const = 0;

    // One received payload of the given codec; packet is the whole RTP packet (for RED).
    // 0; -1 refused or not delivered; -2 a VP7 delta frame of another key-frame period.
    int32_t ParseVideoCodecSpecific(DAVURTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadDataLength,
                                    DAVURTPVideoCodecTypes videoType, bool isRED,
                                    const uint8_t* incomingRtpPacket) override;
    // A new registry entry for a video payload name or "ULPFEC" (codec 10, which also becomes the
    // parity payload type of the RED stream); null for any other name.
    ModuleRTPUtility::Payload* RegisterReceiveVideoPayload(const char* payloadName, int8_t payloadType) override;
    int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback) override;
    void UpdateBandwidthManagement(uint16_t bitrateKbit, uint8_t fractionLost, uint16_t roundTripTimeMs,
                                   uint32_t value1, uint16_t value2);
    // The VP7 key-frame counter whose key frame the decoder holds.
    int32_t SetCompleteKeyFrameCounter(uint8_t counter) override;
    // Forgets the rate measurement, the key frame seen and the counters. 0.
    int32_t Init() override;

    RTPReceiverVideo(const RTPReceiverVideo&) = delete;
    RTPReceiverVideo& operator=(const RTPReceiverVideo&) = delete;

private:
    using Lock = DAVUCriticalSectionHeld;

    // LSVXReceiverFEC and ReceiverFEC hand their packets back here.
    int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const DAVURTPHeader& rtpHeader) final;
    int32_t ReceiveRecoveredPacketCallback(DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                           uint16_t payloadDataLength) final;

    // Each releases the receive lock once before it delivers or calls the module.
    int32_t ParseVideoCodecSpecificSwitch(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                          uint16_t payloadDataLength, DAVURTPVideoCodecTypes videoType);
    int32_t ReceiveGenericCodec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                uint16_t payloadDataLength);
    int32_t ReceiveH263Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                             uint16_t payloadDataLength, ModuleRTPUtility::VideoCodecs parserType);
    int32_t ReceiveH264Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                             uint16_t payloadDataLength);
    int32_t ReceiveMPEG4Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                              uint16_t payloadDataLength);
    int32_t ReceiveVp7Codec(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                            uint16_t payloadDataLength);
    int32_t ReceiveLSVXCodecCommon(Lock& rLock, DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                   uint16_t payloadDataLength, ModuleRTPUtility::VideoCodecs parserType);
    int32_t ReceiveH263CodecCommon(const ModuleRTPUtility::RTPPayload& parsed, DAVURTPHeader* rtpHeader);
    int32_t ReceiveH264CodecCommon(const ModuleRTPUtility::RTPPayload& parsed, DAVURTPHeader* rtpHeader);
    // The LSVX header's layer, size and rate information to the registered feedback. -1 for more
    // layers than the header can describe.
    int32_t LSVXFeedback(const ModuleRTPUtility::RTPPayloadLSVX& lsvx, uint32_t ssrc);
    int32_t DeliverLSVX(const ModuleRTPUtility::RTPPayload& parsed, DAVURTPHeader* rtpHeader);

    // Under the receive lock: a packet-pair sample; the new median to report, or 0.
    uint16_t MeasureRate(const DAVURTPHeader& rtpHeader, uint16_t payloadDataLength, bool continuesFrame);
    // In-band feedback counts only from the source the receiver locked on.
    bool FromRemoteSource(const DAVURTPHeader& rtpHeader) const;

    int32_t _id;
    DAVUCriticalSection* _criticalSectionFeedback;  // guards _cbVideoFeedback around each call
    DAVURtpVideoFeedback* _cbVideoFeedback;
    ModuleRtpRtcpPrivate& _module;

    // Lock order: the receive lock, then the core's (TimeStamp, SequenceNumber and the others).
    DAVUCriticalSection* _criticalSectionReceiverVideo;  // guards everything below
    std::atomic<int8_t> _payloadTypeFEC;                 // the registered ULPFEC type, -1 none
    bool _rateMeasuring;
    uint32_t _rateLastTimeMs;
    uint16_t _rateHistory[kRateHistory];  // kbit/s, oldest first
    uint16_t _rateReported;
    uint8_t _completeKeyFrameCounter;
    bool _lsvxKeyFrameSeen;
    bool _fecOutputSeen;  // ULPFEC handed packets of the current frame back
};
