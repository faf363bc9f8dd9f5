// The RTP/RTCP module of one voice channel as its parts see it. DAVUModuleRtpRtcp is the module
// the engine's process thread runs; ModuleRtpRtcpPrivate adds what the module's own parts (RTP
// and RTCP sender and receiver) and sibling modules call back into. The parts are given the
// module as ModuleRtpRtcpPrivate& and reach it only through these operations.
#pragma once

#include <stdint.h>

#include "voice_engine/platform/DAVUModule.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class DAVUCriticalSection;
class DAVU_transport;

class DAVUModuleRtpRtcp : public DAVUModule
{
public:
    static DAVUModuleRtpRtcp* CreateDAVUModuleRtpRtcp(int32_t id, bool audio);
    static void DestroyDAVUModuleRtpRtcp(DAVUModuleRtpRtcp* module);

    // Relations between modules: a child sends its parent's frames and passes its bandwidth
    // feedback up; a video module pairs with an audio module for lip sync. The owner deregisters
    // them before destroying either side (a destroyed parent lets its children go).
    virtual int32_t RegisterDefaultModule(DAVUModuleRtpRtcp* module) = 0;
    virtual int32_t DeRegisterDefaultModule() = 0;
    virtual int32_t RegisterSyncModule(DAVUModuleRtpRtcp* module) = 0;
    virtual int32_t DeRegisterSyncModule() = 0;

    // The receive side.
    virtual int32_t InitReceiver() = 0;
    virtual int32_t RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback) = 0;
    virtual int32_t RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback) = 0;
    // RTP and RTCP timeouts in ms.
    virtual int32_t SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS) = 0;
    // -1 for a period of 0 s, also when disabling.
    virtual int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) = 0;
    virtual int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) = 0;
    virtual int32_t RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                           uint8_t channels, uint32_t rate) = 0;
    virtual int32_t DeRegisterReceivePayload(int8_t payloadType) = 0;
    virtual int32_t ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                                       int8_t* payloadType) const = 0;
    virtual int32_t ReceivePayload(int8_t payloadType, char* payloadName, uint32_t* frequency, uint8_t* channels,
                                   uint32_t* rate) const = 0;
    virtual uint32_t RemoteTimestamp() const = 0;
    virtual int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const = 0;
    virtual uint32_t RemoteSSRC() const = 0;
    // Room for 15 entries; the count.
    virtual int32_t RemoteCSRCs(uint32_t* arrOfCSRC) const = 0;
    virtual int32_t RemoteAudioEnergy(uint8_t* arrOfEnergy) const = 0;
    // The payload type last received; the name needs 32 bytes.
    virtual int32_t RemotePayload(char* payloadName, int8_t* payloadType, uint32_t* frequency,
                                  uint8_t* channels) const = 0;
    virtual int32_t SSRCFilter(uint32_t& allowedSSRC) const = 0;
    virtual int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) = 0;
    virtual int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                  uint32_t* max_jitter) const = 0;
    // A received datagram, RTP or RTCP. -1 for one refused.
    virtual int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength) = 0;

    // The send side.
    virtual int32_t InitSender() = 0;
    virtual int32_t RegisterSendTransport(DAVU_transport* outgoingTransport) = 0;
    // At most 1500; the payload gets what the packet overhead leaves.
    virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
    // Keeps whole packets on the wire at their size when the overhead changes.
    virtual int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead) = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    // An interval of 1000 to 60000 ms and a payload type of 0 or more.
    virtual int32_t SetRTPKeepaliveStatus(bool enable, int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS) = 0;
    virtual int32_t RTPKeepaliveStatus(bool* enable, int8_t* unknownPayloadType,
                                       uint16_t* deltaTransmitTimeMS) const = 0;
    virtual bool RTPKeepalive() const = 0;
    virtual int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                        uint8_t channels, uint32_t rate) = 0;
    virtual int32_t DeRegisterSendPayload(int8_t payloadType) = 0;
    virtual uint32_t StartTimestamp() const = 0;
    // Forced: also while sending.
    virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
    virtual uint32_t SSRC() const = 0;
    virtual int32_t SetSSRC(uint32_t ssrc) = 0;
    virtual int32_t CSRCs(uint32_t* arrOfCSRC) const = 0;
    virtual int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) = 0;
    virtual int32_t SetSendingStatus(bool sending) = 0;
    virtual bool Sending() const = 0;
    virtual uint32_t BitrateSent() const = 0;  // bit/s
    virtual int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                     const uint8_t* payloadData, uint32_t payloadSize,
                                     const DAVURTPFragmentationHeader* fragmentation = nullptr) = 0;
    virtual int32_t SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit) = 0;

    // RTCP.
    virtual int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback) = 0;
    virtual DAVURTCPMethod RTCP() const = 0;
    virtual int32_t SetRTCPStatus(DAVURTCPMethod method) = 0;
    virtual int32_t SetCNAME(const char* cName) = 0;
    virtual int32_t CNAME(char* cName) = 0;
    virtual int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const = 0;
    // NTP time of the last sender report received and its local arrival time.
    virtual int32_t RemoteNTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                              uint32_t* RTCPArrivalTimeFrac) const = 0;
    virtual int32_t AddMixedCNAME(uint32_t SSRC, const char* cName) = 0;
    virtual int32_t RemoveMixedCNAME(uint32_t SSRC) = 0;
    // The CNAME by which a call relay announces itself.
    virtual int32_t SetRelayCNAME(const char* cName) = 0;
    // The last, average, minimum and maximum round-trip time to a remote SSRC in ms; null outputs
    // are skipped. -1 when nothing is known about that source.
    virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                        uint16_t* maxRTT) const = 0;
    virtual int32_t ResetRTT(uint32_t remoteSSRC) = 0;
    virtual int32_t SendRTCP(uint32_t rtcpPacketType = RTCP_FLAG_REPORT) = 0;
    virtual int32_t ResetStatisticsRTP() = 0;
    virtual int32_t ResetReceiveDataCountersRTP() = 0;
    virtual int32_t ResetSendDataCountersRTP() = 0;
    // Null outputs are skipped.
    virtual int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                    uint32_t* packetsReceived) const = 0;
    virtual int32_t RemoteRTCPStat(DAVURTCPSenderInfo* senderInfo) = 0;
    virtual int32_t RemoteRTCPStat(uint32_t remoteSSRC, DAVURTCPReportBlock* receiveBlock) = 0;
    virtual int32_t AddRTCPReportBlock(uint32_t SSRC, const DAVURTCPReportBlock* receiveBlock) = 0;
    virtual int32_t RemoveRTCPReportBlock(uint32_t SSRC) = 0;
    virtual int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                   uint16_t length) = 0;
    virtual int32_t SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric* VoIPMetric) = 0;
    virtual bool TFRC() const = 0;
    virtual int32_t SetTFRCStatus(bool enable) = 0;
    virtual bool TMMBR() const = 0;
    virtual int32_t SetTMMBRStatus(bool enable) = 0;
    virtual DAVUNACKMethod NACK() const = 0;
    virtual int32_t SetNACKStatus(DAVUNACKMethod method) = 0;
    virtual int32_t SendNACK(const uint16_t* nackList, uint16_t size) = 0;
    virtual int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore) = 0;

    // The audio half.
    virtual int32_t RegisterAudioCallback(DAVURtpAudioFeedback* messagesCallback) = 0;
    virtual int32_t SetAudioPacketSize(uint16_t packetSizeSamples) = 0;
    virtual int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone) = 0;
    virtual bool TelephoneEvent() const = 0;
    // True while an event is being sent or ended less than 100 ms ago.
    virtual bool SendTelephoneEventActive(int8_t& telephoneEvent) const = 0;
    virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t timeMs, uint8_t level) = 0;
    virtual int32_t SetAudioEnergy(const uint8_t* arrOfEnergy, uint8_t arrLength) = 0;
    virtual int32_t AudioEnergy(uint8_t* arrOfEnergy, uint8_t& arrLength) const = 0;
    virtual int32_t SetSendREDPayloadType(int8_t payloadType) = 0;
    virtual int32_t SendREDPayloadType(int8_t& payloadType) const = 0;

    // Bandwidth and the video half. A module without a video sender or receiver refuses what
    // only they could do.
    virtual int32_t AvailableBandwidth(uint16_t& bandwidthKbit) = 0;
    virtual int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback) = 0;
    virtual int32_t SendPadData(uint32_t numberOfBytes) = 0;
    virtual int32_t SetCameraDelay(uint32_t delayMS) = 0;
    virtual int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) = 0;
    virtual int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) = 0;
    virtual int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate) = 0;
    virtual int32_t SetBackForPacketLossStatus(bool enable) = 0;
    virtual int32_t SetKeyFrameRequestMethod(DAVUKeyFrameRequestMethod method) = 0;
    virtual int32_t RequestKeyFrame(DAVUFrameType frameType) = 0;
    virtual int32_t SetMaxPacketBurstSize(uint16_t maxNumberOfPackets) = 0;
    virtual int32_t SetH264PacketizationMode(DAVUH264PacketizationMode mode) = 0;
    virtual int32_t SetH264SendModeNALU_PPS_SPS(bool dataPartitioning) = 0;
    virtual int32_t SetH264SVCHighestLayer(uint16_t highestLayer, uint8_t value) = 0;
    virtual int32_t SetRenderRate(uint8_t frameRate) = 0;
    virtual int32_t SetRenderSize(uint16_t width, uint16_t height) = 0;
    virtual int32_t SetCaptureSize(uint16_t width, uint16_t height) = 0;
    virtual int32_t SetLSVXFECStatus(bool enable) = 0;
    virtual int32_t LSVXFECStatus(bool& enable) = 0;
    virtual int32_t SendLSVXSLayerInformation(uint8_t numberOfLayers, uint8_t spatialLayer, uint8_t temporalLayer,
                                              const uint16_t* bitrates, const uint8_t* frameRates,
                                              const uint8_t* qualities) = 0;
    virtual int32_t SetCompleteKeyFrameCounter(uint8_t count) = 0;

protected:
    ~DAVUModuleRtpRtcp() override {}
};

class ModuleRtpRtcpPrivate : public DAVUModuleRtpRtcp
{
public:
    virtual int32_t RegisterChildModule(DAVUModuleRtpRtcp* module) = 0;
    virtual int32_t DeRegisterChildModule(DAVUModuleRtpRtcp* module) = 0;
    virtual int32_t RegisterVideoModule(DAVUModuleRtpRtcp* videoModule) = 0;
    virtual void DeRegisterVideoModule() = 0;

    virtual void SetLSVXVersion(uint8_t version) = 0;
    // The RTP receiver took a new remote source.
    virtual void SetRemoteSSRC(uint32_t SSRC) = 0;
    virtual void OnReceivedNTP() = 0;
    virtual void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t roundTripTime,
                                              uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitter,
                                              bool fromRelay) = 0;
    virtual void OnReceivedTFRC(uint32_t value1, uint32_t value2, uint32_t& rResult) = 0;
    virtual void OnReceivedTMMBR() = 0;
    virtual void OnReceivedBandwidthEstimateUpdate(uint16_t bwEstimateKbit) = 0;
    virtual void OnBandwidthEstimateUpdate(uint16_t bandWidthKbit) = 0;
    virtual void OnReceivedIntraFrameRequest(uint8_t message) = 0;
    virtual void OnRequestSendReport() = 0;

    virtual uint16_t RemoteSequenceNumber() const = 0;
    virtual uint32_t PacketCountSent() const = 0;
    virtual uint32_t ByteCountSent() const = 0;
    // The RTP timestamp the sender's timeline has reached now, delayMs earlier.
    virtual uint32_t SendTimestampNow(uint32_t delayMs) = 0;
    virtual uint32_t SendTimeOfSendReport(uint32_t sendReport) = 0;
    virtual int32_t LastReceivedNTP(uint32_t& rNTPsecs, uint32_t& rNTPfrac, uint32_t& rRemoteSR) = 0;
    virtual int32_t ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                          uint32_t* jitter) = 0;

    virtual int32_t OnRequestIntraFrame(DAVUFrameType frameType) = 0;
    virtual void OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers) = 0;
    virtual int32_t UpdateTMMBR() = 0;
    virtual int32_t SetTMMBN(const TMMBRSet* boundingSet) = 0;
    virtual int32_t BoundingSet(bool& rTmmbrOwner, TMMBRSet*& rpBoundingSetRec) = 0;
    virtual int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const = 0;

protected:
    ~ModuleRtpRtcpPrivate() override {}
};
