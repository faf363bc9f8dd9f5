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
    virtual uint32_t RemoteSSRC() const = 0;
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
    virtual int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                        uint8_t channels, uint32_t rate) = 0;
    virtual uint32_t SSRC() const = 0;
    virtual int32_t SetSSRC(uint32_t ssrc) = 0;
    virtual int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) = 0;
    virtual int32_t SetSendingStatus(bool sending) = 0;
    virtual bool Sending() const = 0;
    virtual int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                     const uint8_t* payloadData, uint32_t payloadSize,
                                     const DAVURTPFragmentationHeader* fragmentation = nullptr) = 0;
    virtual int32_t SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit) = 0;

    // RTCP.
    virtual int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback) = 0;
    virtual DAVURTCPMethod RTCP() const = 0;
    virtual int32_t SetRTCPStatus(DAVURTCPMethod method) = 0;
    virtual int32_t SetCNAME(const char* cName) = 0;
    virtual int32_t RemoteCNAME(uint32_t remoteSSRC, char* cName) const = 0;
    // The last, average, minimum and maximum round-trip time to a remote SSRC in ms; null outputs
    // are skipped. -1 when nothing is known about that source.
    virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                        uint16_t* maxRTT) const = 0;
    virtual int32_t ResetRTT(uint32_t remoteSSRC) = 0;
    virtual int32_t SendRTCP(uint32_t rtcpPacketType = RTCP_FLAG_REPORT) = 0;
    virtual int32_t RemoteRTCPStat(DAVURTCPSenderInfo* senderInfo) = 0;
    virtual int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                   uint16_t length) = 0;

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
    virtual uint32_t BitrateSent() const = 0;  // bit/s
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
