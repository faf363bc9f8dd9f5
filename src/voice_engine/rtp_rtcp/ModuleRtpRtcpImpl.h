// The RTP/RTCP module of one voice channel: a facade over the RTP receiver and sender, the RTCP
// receiver and sender and the bandwidth manager it owns. It demultiplexes received datagrams,
// runs the periodic work (timeouts, dead-or-alive, RTCP reports, paced packets) from the
// engine's process thread and keeps the transport-overhead arithmetic. Each part guards its own
// state; the facade's plain settings are written by set-up calls only.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/rtp_rtcp/BandwidthManagement.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/RTCPReceiver.h"
#include "voice_engine/rtp_rtcp/RTCPSender.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

class ModuleRtpRtcpImpl : public ModuleRtpRtcpPrivate, private TMMBRHelp
{
public:
    static constexpr uint16_t kDefaultPacketOverhead = 28;
    static constexpr int kProcessIntervalMs = 10;

    ModuleRtpRtcpImpl(int32_t id, bool audio);
    ~ModuleRtpRtcpImpl() override;

    // DAVUModule
    int Version(char* szVersion, unsigned long& rulRemainingBufferInBytes, unsigned long& rulPosition) const override;
    int ChangeUniqueId(long lId) override;
    int TimeUntilNextProcess() override;
    int Process() override;

    // Relations between modules.
    int32_t RegisterDefaultModule(DAVUModuleRtpRtcp* module) override;
    int32_t DeRegisterDefaultModule() override;
    int32_t RegisterSyncModule(DAVUModuleRtpRtcp* module) override;
    int32_t DeRegisterSyncModule() override;

    // The receive side.
    int32_t InitReceiver() override;
    int32_t RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback) override;
    int32_t RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback) override;
    int32_t SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS) override;
    int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) override;
    int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) override;
    int32_t RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                   uint32_t rate) override;
    int32_t DeRegisterReceivePayload(int8_t payloadType) override;
    int32_t ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                               int8_t* payloadType) const override;
    int32_t ReceivePayload(int8_t payloadType, char* payloadName, uint32_t* frequency, uint8_t* channels,
                           uint32_t* rate) const override;
    uint32_t RemoteTimestamp() const override;
    int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const override;
    uint32_t RemoteSSRC() const override;
    int32_t RemoteCSRCs(uint32_t* arrOfCSRC) const override;
    int32_t RemoteAudioEnergy(uint8_t* arrOfEnergy) const override;
    int32_t RemotePayload(char* payloadName, int8_t* payloadType, uint32_t* frequency,
                          uint8_t* channels) const override;
    int32_t SSRCFilter(uint32_t& allowedSSRC) const override;
    int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) override;
    int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                          uint32_t* max_jitter) const override;
    int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) override;

    // The send side.
    int32_t InitSender() override;
    int32_t RegisterSendTransport(DAVU_transport* outgoingTransport) override;
    int32_t SetMaxTransferUnit(uint16_t size) override;
    int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead) override;
    uint16_t MaxPayloadLength() const override;
    int32_t SetRTPKeepaliveStatus(bool enable, int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS) override;
    int32_t RTPKeepaliveStatus(bool* enable, int8_t* unknownPayloadType, uint16_t* deltaTransmitTimeMS) const override;
    bool RTPKeepalive() const override;
    int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                uint32_t rate) override;
    int32_t DeRegisterSendPayload(int8_t payloadType) override;
    uint32_t StartTimestamp() const override;
    int32_t SetStartTimestamp(uint32_t timestamp) override;
    uint16_t SequenceNumber() const override;
    int32_t SetSequenceNumber(uint16_t seq) override;
    uint32_t SSRC() const override;
    int32_t SetSSRC(uint32_t ssrc) override;
    int32_t CSRCs(uint32_t* arrOfCSRC) const override;
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) override;
    int32_t SetSendingStatus(bool sending) override;
    bool Sending() const override;
    uint32_t BitrateSent() const override;
    int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const DAVURTPFragmentationHeader* fragmentation = nullptr) override;
    int32_t SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit) override;

    // RTCP.
    int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback) override;
    DAVURTCPMethod RTCP() const override;
    int32_t SetRTCPStatus(DAVURTCPMethod method) override;
    int32_t SetCNAME(const char* cName) override;
    int32_t CNAME(char* cName) override;
    int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const override;
    int32_t RemoteNTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                      uint32_t* RTCPArrivalTimeFrac) const override;
    int32_t AddMixedCNAME(uint32_t SSRC, const char* cName) override;
    int32_t RemoveMixedCNAME(uint32_t SSRC) override;
    int32_t SetRelayCNAME(const char* cName) override;
    int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                uint16_t* maxRTT) const override;
    int32_t ResetRTT(uint32_t remoteSSRC) override;
    int32_t SendRTCP(uint32_t rtcpPacketType = RTCP_FLAG_REPORT) override;
    int32_t ResetStatisticsRTP() override;
    int32_t ResetReceiveDataCountersRTP() override;
    int32_t ResetSendDataCountersRTP() override;
    int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                            uint32_t* packetsReceived) const override;
    int32_t RemoteRTCPStat(DAVURTCPSenderInfo* senderInfo) override;
    int32_t RemoteRTCPStat(uint32_t remoteSSRC, DAVURTCPReportBlock* receiveBlock) override;
    int32_t AddRTCPReportBlock(uint32_t SSRC, const DAVURTCPReportBlock* receiveBlock) override;
    int32_t RemoveRTCPReportBlock(uint32_t SSRC) override;
    int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t length) override;
    int32_t SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric* VoIPMetric) override;
    bool TFRC() const override;
    int32_t SetTFRCStatus(bool enable) override;
    bool TMMBR() const override;
    int32_t SetTMMBRStatus(bool enable) override;
    DAVUNACKMethod NACK() const override;
    int32_t SetNACKStatus(DAVUNACKMethod method) override;
    int32_t SendNACK(const uint16_t* nackList, uint16_t size) override;
    int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore) override;

    // The audio half.
    int32_t RegisterAudioCallback(DAVURtpAudioFeedback* messagesCallback) override;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override;
    int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone) override;
    bool TelephoneEvent() const override;
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const override;
    int32_t SendTelephoneEventOutband(uint8_t key, uint16_t timeMs, uint8_t level) override;
    int32_t SetAudioEnergy(const uint8_t* arrOfEnergy, uint8_t arrLength) override;
    int32_t AudioEnergy(uint8_t* arrOfEnergy, uint8_t& arrLength) const override;
    int32_t SetSendREDPayloadType(int8_t payloadType) override;
    int32_t SendREDPayloadType(int8_t& payloadType) const override;

    // Bandwidth and the video half.
    int32_t AvailableBandwidth(uint16_t& bandwidthKbit) override;
    int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback) override;
    int32_t SendPadData(uint32_t numberOfBytes) override;
    int32_t SetCameraDelay(uint32_t delayMS) override;
    int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) override;
    int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) override;
    int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate) override;
    int32_t SetBackForPacketLossStatus(bool enable) override;
    int32_t SetKeyFrameRequestMethod(DAVUKeyFrameRequestMethod method) override;
    int32_t RequestKeyFrame(DAVUFrameType frameType) override;
    int32_t SetMaxPacketBurstSize(uint16_t maxNumberOfPackets) override;
    int32_t SetH264PacketizationMode(DAVUH264PacketizationMode mode) override;
    int32_t SetH264SendModeNALU_PPS_SPS(bool dataPartitioning) override;
    int32_t SetH264SVCHighestLayer(uint16_t highestLayer, uint8_t value) override;
    int32_t SetRenderRate(uint8_t frameRate) override;
    int32_t SetRenderSize(uint16_t width, uint16_t height) override;
    int32_t SetCaptureSize(uint16_t width, uint16_t height) override;
    int32_t SetLSVXFECStatus(bool enable) override;
    int32_t LSVXFECStatus(bool& enable) override;
    int32_t SendLSVXSLayerInformation(uint8_t numberOfLayers, uint8_t spatialLayer, uint8_t temporalLayer,
                                      const uint16_t* bitrates, const uint8_t* frameRates,
                                      const uint8_t* qualities) override;
    int32_t SetCompleteKeyFrameCounter(uint8_t count) override;

    // ModuleRtpRtcpPrivate: what the parts and related modules call back into.
    int32_t RegisterChildModule(DAVUModuleRtpRtcp* module) override;
    int32_t DeRegisterChildModule(DAVUModuleRtpRtcp* module) override;
    int32_t RegisterVideoModule(DAVUModuleRtpRtcp* videoModule) override;
    void DeRegisterVideoModule() override;
    void SetLSVXVersion(uint8_t version) override;
    void SetRemoteSSRC(uint32_t SSRC) override;
    void OnReceivedNTP() override;
    void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t roundTripTime,
                                      uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitter,
                                      bool fromRelay) override;
    void OnReceivedTFRC(uint32_t value1, uint32_t value2, uint32_t& rResult) override;
    void OnReceivedTMMBR() override;
    void OnReceivedBandwidthEstimateUpdate(uint16_t bwEstimateKbit) override;
    void OnBandwidthEstimateUpdate(uint16_t bandWidthKbit) override;
    void OnReceivedIntraFrameRequest(uint8_t message) override;
    void OnRequestSendReport() override;
    uint16_t RemoteSequenceNumber() const override;
    uint32_t PacketCountSent() const override;
    uint32_t ByteCountSent() const override;
    uint32_t SendTimestampNow(uint32_t delayMs) override;
    uint32_t SendTimeOfSendReport(uint32_t sendReport) override;
    int32_t LastReceivedNTP(uint32_t& rNTPsecs, uint32_t& rNTPfrac, uint32_t& rRemoteSR) override;
    int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                  uint32_t* jitter) override;
    int32_t OnRequestIntraFrame(DAVUFrameType frameType) override;
    void OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers) override;
    int32_t UpdateTMMBR() override;
    int32_t SetTMMBN(const TMMBRSet* boundingSet) override;
    int32_t BoundingSet(bool& rTmmbrOwner, TMMBRSet*& rpBoundingSetRec) override;
    int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const override;

    // The RTP receiver, to which a video module's owner attaches its video half.
    RTPReceiver& RtpReceiver() { return _rtpReceiver; }
    int32_t RequestTMMBR(uint32_t maxBitrateKbit, uint32_t packetOverHead);
    // The bandwidth decision covers children through their parent: the parent is the module
    // whose bandwidth feedback this one passes up, or null.
    DAVUModuleRtpRtcp* DefaultModule() const;
    // The other module of an audio/video sync pair, or null.
    DAVUModuleRtpRtcp* SyncPartner() const;
    // A report block's jitter (timestamp units) in ms at the received payload's clock rate; 0
    // while no clock rate is known.
    static uint32_t JitterMs(uint32_t jitter, uint32_t clockRateHz);
    // What the rate-control loops decided for the own sender (kbit/s).
    uint16_t TargetSendBitrate() const;
    // The RTP sender, to which a video module's owner attaches its video half.
    RTPSender& RtpSender() { return _rtpSender; }

    ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
    ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

private:
    void ProcessDeadOrAlive();
    // A parent being destroyed lets its child go, under the parent's lock.
    void DetachFromDefaultModule(ModuleRtpRtcpImpl* pParent);
    // A child's RTP sender sends a frame for its parent; codec information as given.
    int32_t ChildSendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                  const uint8_t* payloadData, uint32_t payloadSize,
                                  const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo);
    int32_t ChildSendPadData(uint32_t numberOfBytes);
    // The own sender's and bandwidth manager's part of SetSendBitrate.
    int32_t ChildSetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit);
    // The candidate set from the children's TMMBR entries, or from the own receiver's; its size.
    int32_t CollectTMMBRCandidates(TMMBRSet*& rpCandidates);
    static ModuleRtpRtcpImpl* Impl(DAVUModuleRtpRtcp* pModule);
    int32_t IncomingRTCP(const uint8_t* incomingPacket, uint16_t packetLength);

    // Atomics: set-up calls write what the process thread reads.
    std::atomic<int32_t> _id;
    const bool _audio;
    std::atomic<bool> _collisionDetected;
    std::atomic<uint32_t> _lastProcessTime;
    std::atomic<uint16_t> _packetOverHead;

    std::atomic<bool> _deadOrAliveActive;
    std::atomic<uint32_t> _deadOrAliveTimeoutMS;
    std::atomic<uint32_t> _deadOrAliveLastTimer;

    std::atomic<DAVUNACKMethod> _nackMethod;
    std::atomic<uint32_t> _nackLastTimeSent;
    std::atomic<uint16_t> _nackLastSeqNumberSent;
    std::atomic<DAVUKeyFrameRequestMethod> _keyFrameReqMethod;

    // Guards the relations to other modules; held while calling them. A child holds its own lock
    // while it calls its parent; a parent reaches its children only through operations that take
    // no module lock of theirs (so a child's children are not looked at from above). The sync pair
    // takes the audio module's lock before the video module's.
    DAVUCriticalSection* _criticalSectionModulePtrs;
    std::atomic<ModuleRtpRtcpImpl*> _defaultModule;
    ModuleRtpRtcpImpl* _syncModule;   // on a video module: its audio module
    ModuleRtpRtcpImpl* _videoModule;  // on an audio module: its video module
    DAVUList _childModules;           // newest first
    std::atomic<int> _childCount;     // read without the lock on the send path

    RTPReceiver _rtpReceiver;
    RTCPReceiver _rtcpReceiver;
    BandwidthManagement _bandwidthManagement;
    RTPSender _rtpSender;
    RTCPSender _rtcpSender;
};
