// The RTP/RTCP module of one voice channel as its parts see it. DAVUModuleRtpRtcp is the module
// the engine's process thread runs; ModuleRtpRtcpPrivate adds what the module's own parts (RTP
// and RTCP sender and receiver) and sibling modules call back into. The parts are given the
// module as ModuleRtpRtcpPrivate& and reach it only through these operations.
#pragma once

#include <stdint.h>

#include "voice_engine/platform/DAVUModule.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class DAVUModuleRtpRtcp : public DAVUModule
{
public:
    // The last, average, minimum and maximum round-trip time to a remote SSRC in ms; null outputs
    // are skipped. -1 when nothing is known about that source.
    virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                        uint16_t* maxRTT) const = 0;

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
