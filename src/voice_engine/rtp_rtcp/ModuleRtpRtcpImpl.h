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

    // The receive side.
    int32_t InitReceiver() override;
    int32_t RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback) override;
    int32_t RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback) override;
    int32_t SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS) override;
    int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) override;
    int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) override;
    int32_t RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                   uint32_t rate) override;
    uint32_t RemoteSSRC() const override;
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
    int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                uint32_t rate) override;
    uint32_t SSRC() const override;
    int32_t SetSSRC(uint32_t ssrc) override;
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) override;
    int32_t SetSendingStatus(bool sending) override;
    bool Sending() const override;
    int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const DAVURTPFragmentationHeader* fragmentation = nullptr) override;
    int32_t SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit) override;

    // RTCP.
    int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback) override;
    DAVURTCPMethod RTCP() const override;
    int32_t SetRTCPStatus(DAVURTCPMethod method) override;
    int32_t SetCNAME(const char* cName) override;
    int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const override;
    int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                uint16_t* maxRTT) const override;
    int32_t ResetRTT(uint32_t remoteSSRC) override;
    int32_t SendRTCP(uint32_t rtcpPacketType = RTCP_FLAG_REPORT) override;
    int32_t RemoteRTCPStat(DAVURTCPSenderInfo* senderInfo) override;
    int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t length) override;

    // ModuleRtpRtcpPrivate: what the parts call back into. Child modules and the feedback
    // handlers that act on the rate come later; until then those do nothing.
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
    uint32_t BitrateSent() const override;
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

    ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
    ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

private:
    void ProcessDeadOrAlive();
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

    RTPReceiver _rtpReceiver;
    RTCPReceiver _rtcpReceiver;
    BandwidthManagement _bandwidthManagement;
    RTPSender _rtpSender;
    RTCPSender _rtcpSender;
};
