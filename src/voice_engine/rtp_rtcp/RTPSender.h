// The sending half of one RTP/RTCP module: the stream's identity (SSRC, sequence number,
// timestamps, CSRCs), the registry of payload types that may be sent, the RTP header of every
// packet, a send queue that limits bursts, and the counts of what was sent. Finished packets go to
// the registered DAVU_transport. The audio packetisation is the RTPSenderAudio base; a sender built
// for video hands payload names and frames to the video half attached to it, and refuses them
// while none is.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "voice_engine/platform/DAVUList.h"
#include "voice_engine/platform/DAVUMap.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/RTPSenderAudio.h"

class DAVUCriticalSection;
class DAVU_transport;
class RTPVideoSenderInterface;
class SSRCDatabase;

class RTPSender : public RTPSenderAudio
{
public:
    static constexpr uint16_t kDefaultMaxPayloadLength = 1472;
    static constexpr uint16_t kDefaultPacketOverhead = 28;
    static constexpr uint16_t kQueuedPacketSize = 1500;

    RTPSender(int32_t id, bool audio);
    ~RTPSender() override;

    void ChangeUniqueId(int32_t id) override;
    // -1 while TFRC is on, or for a count other than 0 or the CSRC count.
    int32_t SetAudioEnergy(const uint8_t* levels, uint8_t count) override;

    uint32_t Timestamp() const override;
    // The largest packet (header and payload) the sender hands on.
    uint16_t MaxPayloadLength() const override;
    // 12 + 4 × CSRC count; the TFRC extension is not counted.
    uint16_t RTPHeaderLength() const override;
    // Sends header and payload from the caller's buffer, or queues a copy while the queue holds
    // packets or the burst limit is reached. A null buffer pulls the oldest queued packet. The
    // counters belong to the caller and grow before the transport is called. 0 / -1.
    int32_t SendToNetwork(const uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength, uint32_t& bytes,
                          uint32_t& packets, bool dontStore) override;
    // Writes the header into a buffer of at least 72 bytes (84 with TFRC); its length.
    int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                           bool timeStampProvided, bool incSequenceNumber) override;

    // Empties the registry, the queue and the statistics and draws a new sequence number; a
    // remote SSRC (0 = none) is entered in the SSRC register, and the own SSRC changes if equal.
    virtual int32_t Init(uint32_t remoteSSRC);
    // A known payload type is accepted again only with the same name and clock rate and a
    // compatible rate; the keep-alive payload type is refused.
    virtual int32_t RegisterPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                    uint32_t rate);
    virtual uint32_t StartTimestamp() const;
    // The last frame's timestamp carried on to now, delayMs earlier, at the payload clock rate.
    uint32_t TimestampNow(uint32_t delayMs) const;
    virtual uint32_t SSRC() const;
    // The sequence number before the increment.
    virtual uint16_t IncrementSequenceNumber();

    int32_t RegisterSendTransport(DAVU_transport* pTransport);
    // The video half of a video sender (not owned; null detaches it). Attach before sending.
    void SetVideoSender(RTPVideoSenderInterface* pVideo);
    RTPVideoSenderInterface* VideoSender() const { return _video.load(); }
    int32_t DeRegisterSendPayload(int8_t payloadType);
    // 100 … 1500 bytes.
    int32_t SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead);
    int32_t SetTargetSendBitrate(uint16_t kbit);
    uint16_t TargetSendBitrate() const;
    // 0 = no limit.
    int32_t SetMaxPacketBurstSize(uint16_t maxPacketBurstSize);
    int32_t SetMaxConfiguredBitrate(uint16_t kbit);
    // The time the send queue is due (ms of the module clock), 0 = none.
    uint32_t PacketToBeSentTimeOut() const;

    // Starting fixes the start timestamp from the clock (unless set explicitly); stopping draws a
    // new SSRC and sequence number (unless set explicitly).
    void SetSendingStatus(bool enabled);
    uint16_t SequenceNumber() const;
    int32_t SetSequenceNumber(uint16_t seq);
    int32_t SetSSRC(uint32_t ssrc);
    // 0 and no change while the SSRC was set explicitly.
    uint32_t GenerateNewSSRC();
    int32_t SetStartTimestamp(uint32_t timestamp, bool force);
    // The count, or -1 for a null list.
    int32_t CSRCs(uint32_t* arrOfCSRC) const;
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength);

    int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo);
    int32_t CheckPayloadType(int8_t payloadType, DAVURTPVideoCodecTypes& rVideoType);
    // Sends half a burst from the queue and sets the next deadline.
    int32_t SendQueuedPackets();

    // -1 while audio levels are set.
    int32_t SetTFRCStatus(bool enable);
    void IncomingTFRC(uint32_t value1, uint32_t value2, uint32_t& rResult);
    // Closes the rate window once it is over a second long.
    void ProcessBitrate();
    uint32_t Packets() const;
    uint32_t Bytes() const;
    uint32_t PacketRate() const;
    uint32_t Bitrate() const;  // bit/s
    int32_t ResetDataCounters();

    // -1 for a registered send payload type.
    int32_t EnableRTPKeepalive(int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS);
    int32_t DisableRTPKeepalive();
    bool RTPKeepalive() const;
    int32_t RTPKeepaliveStatus(bool* pEnable, int8_t* pUnknownPayloadType, uint16_t* pDeltaTransmitTimeMS) const;
    bool TimeToSendRTPKeepalive() const;
    // A header-only packet of the keep-alive payload type, its timestamp carried on through the
    // silence; 0.
    int32_t SendRTPKeepalivePacket();
    // Valid RTP padding packets (P bit, at most 255 padding octets, each its own sequence number)
    // until what is left of numberOfBytes is 64 or less. The sum of the send results.
    int32_t SendPadData(uint32_t numberOfBytes);

    // The packet history that answers NACKs. 0 / -1 (enabling twice, or with 0 slots).
    int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore);
    bool StorePackets() const;
    // The stored packet sent again unchanged: its byte count, 0 when it was resent less than
    // minResendTimeMs ago, -1 when it is not in the history or the send fails.
    int32_t ReSendToNetwork(uint16_t packetID, uint32_t minResendTimeMs);
    void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
    // Whether the bytes resent in the last second leave room under the target bitrate.
    bool ProcessNACKBitRate(uint32_t now);

private:
    static constexpr int kNackHistory = 60;

    // One slot of the ring of sent packets; the buffers are one block of slots × the maximum
    // payload length, allocated on the first store.
    struct SHistorySlot
    {
        uint16_t sequenceNumber;
        uint16_t length;
        uint32_t resendTimeMs;
    };

    struct SendQueueEntry
    {
        uint8_t packet[kQueuedPacketSize];
        uint16_t payloadLength;
        uint16_t rtpHeaderLength;
        bool dontStore;
    };

    // Under the send-queue lock: queues a copy; 0 / -1.
    int32_t QueuePacket(const uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength, bool dontStore);
    // Copies a packet about to go out into the history, under its own sequence number.
    void StorePacket(const uint8_t* buffer, uint16_t length);
    // Under the history lock: the slot holding packetID, or -1.
    int32_t FindSlot(uint16_t packetID) const;
    void FreeHistoryBuffers();
    void ClearSendQueue();
    void ClearPayloadRegistry();
    // Under the sender lock: a new own SSRC and timestamp offset.
    void DrawNewSSRC();

    int32_t _id;
    const bool _audio;
    std::atomic<RTPVideoSenderInterface*> _video;

    DAVUCriticalSection* _sendCritsect;
    DAVUCriticalSection* _transportCritsect;
    DAVU_transport* _transport;

    std::atomic<uint16_t> _maxPayloadLength;
    std::atomic<uint16_t> _targetSendBitrate;
    std::atomic<uint16_t> _packetOverHead;

    DAVUCriticalSection* _sendQueueCritsect;
    std::atomic<uint16_t> _maxPacketBurst;
    std::atomic<uint16_t> _maxConfiguredBitrate;
    std::atomic<uint32_t> _timeToSendQueue;
    DAVUList _sendQueue;

    int8_t _payloadType;  // the last one sent
    DAVUMap _payloadTypeMap;

    bool _TFRC;
    uint32_t _TFRCValue;

    std::atomic<bool> _keepAliveIsActive;
    int8_t _keepAlivePayloadType;
    uint32_t _keepAliveLastSent;
    uint16_t _keepAliveDeltaTimeSend;

    std::atomic<uint32_t> _packetsSent;
    std::atomic<uint32_t> _payloadBytesSent;
    std::atomic<uint32_t> _packetRate;
    std::atomic<uint32_t> _bitrate;
    uint32_t _bitrateWindowStart;
    uint32_t _bytesInWindow;
    uint32_t _packetsInWindow;

    DAVUCriticalSection* _historyCritsect;
    std::atomic<bool> _storePackets;
    uint16_t _storeSlots;
    int32_t _storeWritePos;
    uint16_t _storeBufferLength;  // bytes per slot of _storeBuffers
    std::unique_ptr<SHistorySlot[]> _storeSlotInfo;
    std::unique_ptr<uint8_t[]> _storeBuffers;

    uint32_t _nackByteCountTimes[kNackHistory];
    uint32_t _nackByteCount[kNackHistory];

    bool _startTimeStampForced;
    uint32_t _startTimeStamp;
    // Added to the clock's RTP time when the start timestamp is fixed, so that the timeline does
    // not give the wall clock away (RFC 3550 §5.1); drawn with each new SSRC.
    uint32_t _timeStampOffset;
    SSRCDatabase* _ssrcDB;
    bool _sequenceNumberForced;
    uint16_t _sequenceNumber;
    bool _ssrcForced;
    uint32_t _ssrc;
    uint32_t _timeStamp;
    uint32_t _timeStampTimeMs;  // when the last frame's timestamp was taken
    uint8_t _CSRCs;
    uint32_t _CSRC[kRtpCsrcSize];
};
