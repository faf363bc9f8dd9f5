// The receive half of one RTP/RTCP module. Each parsed RTP packet is filtered by SSRC, checked
// for a new remote source, a new payload type and changed contributing sources (each reported to
// the registered feedback), split by the audio half and handed to the data sink, and counted in
// the RFC 3550 receive statistics. It keeps the table of payload types that may be received,
// notices the end of the stream (packet timeout) and reports the dead-or-alive state.
//
// A different SSRC while a source is live is taken only after two consecutive in-order packets
// (RFC 3550 A.1 probation); until then its packets are dropped, so that one stray packet does not
// restart the statistics and the decoder. The first source, and the first after a timeout, is
// taken at once.
//
// A receiver built for video hands its payloads to the video half set on it, and refuses them
// without one.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/platform/DAVUMap.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPReceiverAudio.h"

class DAVUCriticalSection;
class ModuleRtpRtcpPrivate;
class RTPVideoReceiverInterface;

class RTPReceiver : public RTPReceiverAudio
{
public:
    RTPReceiver(int32_t id, bool audio, ModuleRtpRtcpPrivate& owner);
    ~RTPReceiver() override;

    void ChangeUniqueId(int32_t id) override;
    // The data sink's result, -1 without one.
    int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const DAVURTPHeader* rtpHeader) override;
    virtual uint32_t TimeStamp() const;
    virtual uint16_t SequenceNumber() const;
    // Under the state lock held by IncomingRTPPacket: whether an old packet is a retransmission.
    virtual bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const;
    // RetransmitOfOldPacket under the state lock, for the video half.
    bool RetransmissionOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const;
    // The entry stays valid until its payload type is deregistered.
    virtual int32_t PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& rpPayload) const;

    // Resets the state and the statistics and empties the registry; callbacks stay. 0.
    int32_t Init();
    // A video receiver's media half; null detaches it. Ignored on an audio receiver.
    void SetVideoReceiver(RTPVideoReceiverInterface* pVideo);
    // Handed to the video half; -1 without one.
    int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback);
    int32_t SetCompleteKeyFrameCounter(uint8_t counter);

    int32_t RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback);
    int32_t RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback);

    int32_t RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                   uint32_t rate);
    int32_t DeRegisterReceivePayload(int8_t payloadType);
    int32_t ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                               int8_t* payloadType) const;
    // Null outputs are skipped; the name takes 32 bytes.
    int32_t ReceivePayload(int8_t payloadType, char* payloadName, uint32_t* frequency, uint8_t* channels,
                           uint32_t* rate) const;
    // The payload type last received; the name (32 bytes) is required.
    int32_t RemotePayload(char* payloadName, int8_t* payloadType, uint32_t* frequency, uint8_t* channels) const;

    // 0 for a packet taken; -1 for one refused (malformed, filtered, on probation, unknown
    // payload type, or not splittable).
    int32_t IncomingRTPPacket(DAVURTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                              int32_t incomingRtpPacketLength);

    int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC);
    int32_t SSRCFilter(uint32_t& rAllowedSSRC) const;
    uint32_t SSRC() const;
    // The clock rate of the payload received (Hz).
    uint32_t ClockRate() const;
    // Copies the current list (15 entries room); the count.
    int32_t CSRCs(uint32_t* arrOfCSRC) const;
    // Copies the current levels (15 entries room); the count.
    int32_t Energy(uint8_t* arrOfEnergy) const;

    int32_t SetPacketTimeout(uint32_t timeoutMS);
    // Reports OnPacketTimeout once the timeout passed without a packet.
    void PacketTimeout();
    void ProcessDeadOrAlive(bool RTCPalive, uint32_t now);

    // Receive statistics.
    void UpdateStatistics(const DAVURTPHeader* rtpHeader, uint16_t bytes, bool oldPacket);
    // The values of the last report (reset false), or a new report (reset true). Null outputs
    // are skipped. -1 when nothing was received, or with reset false before the first report.
    int32_t Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                       uint32_t* max_jitter, bool reset) const;
    int32_t DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const;
    int32_t ResetStatistics();
    int32_t ResetDataCounters();
    int32_t SetNACKStatus(DAVUNACKMethod method);
    uint16_t PacketOHReceived() const;
    int32_t EstimatedRemoteTimeStamp(uint32_t& rTimestamp) const;

    RTPReceiver(const RTPReceiver&) = delete;
    RTPReceiver& operator=(const RTPReceiver&) = delete;

private:
    enum class ESourceCheck
    {
        eSame,       // the live source
        eNew,        // taken as the new source
        eProbation,  // a new SSRC still on probation: the packet is dropped
    };

    ESourceCheck CheckSSRCChanged(const DAVURTPHeader* rtpHeader);
    int32_t CheckPayloadChanged(const DAVURTPHeader* rtpHeader, uint8_t firstPayloadByte,
                                ModuleRTPUtility::AudioPayload& rAudioSpecific, bool& rIsRED);
    void CheckCSRC(const DAVURTPHeader* rtpHeader);
    // Under the state lock: the decoder parameters of a payload type for a restart.
    void DecoderParameters(int8_t payloadType, char* payloadName, uint32_t& rFrequency, uint8_t& rChannels,
                           uint32_t& rRate) const;
    // Under the state lock.
    bool InOrderPacket(uint16_t sequenceNumber) const;
    void ResetStatisticsLocked();
    void ClearPayloadRegistry();

    int32_t _id;
    const bool _audio;
    std::atomic<RTPVideoReceiverInterface*> _video;
    DAVUCriticalSection* _criticalSectionCbs;  // guards the two callbacks, held around each call
    ModuleRtpRtcpPrivate& _rtpRtcp;
    DAVURtpFeedback* _cbRtpFeedback;
    DAVURtpData* _cbRtpData;

    DAVUCriticalSection* _criticalSectionRTPReceiver;  // guards everything below
    uint32_t _lastReceiveTime;                         // 0 = idle
    uint16_t _lastReceivedPayloadLength;
    int8_t _lastReceivedPayloadType;
    int8_t _lastReceivedMediaPayloadType;
    ModuleRTPUtility::AudioPayload _lastReceivedAudioSpecific;
    DAVURTPVideoCodecTypes _lastReceivedVideoCodecType;
    uint32_t _packetTimeOutMS;
    int8_t _redPayloadType;
    DAVUMap _payloadTypeMap;

    uint32_t _SSRC;
    uint8_t _numCSRCs;
    uint32_t _currentRemoteCSRC[kRtpCsrcSize];
    uint8_t _numEnergy;
    uint8_t _currentRemoteEnergy[kRtpCsrcSize];
    bool _useSSRCFilter;
    uint32_t _SSRCFilter;

    // A new SSRC heard while another source is live, with the last sequence number it sent.
    bool _probationActive;
    uint32_t _probationSSRC;
    uint16_t _probationMaxSeq;

    // Receive statistics of the current source.
    uint32_t _jitter;             // RTP units × 16
    mutable uint32_t _jitterMax;  // RTP units × 16, grows at reports
    mutable uint32_t _cumulativeLoss;
    uint32_t _localTimeLastReceivedTimeStamp;  // RTP units; 0 = none
    uint32_t _lastReceivedTimestamp;
    uint16_t _lastReceivedSequenceNumber;
    bool _receivedFirst;  // the source's first packet was counted
    uint16_t _receivedSeqFirst;
    uint16_t _receivedSeqMax;
    uint16_t _receivedSeqWraps;
    uint16_t _receivedPacketOH;
    uint32_t _receivedByteCount;
    uint32_t _receivedOldPacketCount;
    uint32_t _receivedInorderPacketCount;
    // Report baselines; the data counters are reset apart from them (the baselines move along).
    mutable bool _reportMade;
    mutable uint32_t _lastReportInorderPackets;
    mutable uint32_t _lastReportOldPackets;
    mutable uint32_t _lastReportExtendedHighSeqNum;  // extended base − 1 before the first report
    mutable uint8_t _lastReportFractionLost;
    mutable uint32_t _lastReportCumulativeLost;
    mutable uint32_t _lastReportJitter;  // RTP units
    DAVUNACKMethod _nackMethod;
};
