// What the RTCP receiver learns from the network: a summary of one received compound packet for
// the callbacks that follow it, and per remote sender the last report block about the own stream
// with the round-trip statistics, and the last report time, FIR state and TMMBR/TMMBN tables.
// They have no locks of their own: the RTCP receiver guards them.
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"

namespace RTCPHelp
{
class RTCPPacketInformation
{
public:
    static constexpr uint16_t kMaxNackItems = 256;

    RTCPPacketInformation();
    ~RTCPPacketInformation();

    // Later numbers are dropped once 256 are held.
    void AddNACKPacket(uint16_t packetID);
    // Starts the list of a new NACK packet.
    void ResetNACKPacketIdArray();
    void AddReportInfo(uint8_t fractionLost, uint16_t rtt, uint32_t extendedHighSeqNum, uint32_t jitter,
                       bool fromRelay);
    // Appends; the data of several APP items and packets are concatenated. Data that would take
    // the total past 65535 bytes is dropped.
    void AddApplicationData(const uint8_t* data, uint16_t size);
    // Keeps a copy, replacing an earlier one.
    void AddVoIPMetric(const DAVURTCPVoIPMetric* metric);

    RTCPPacketInformation(const RTCPPacketInformation&) = delete;
    RTCPPacketInformation& operator=(const RTCPPacketInformation&) = delete;

    uint32_t rtcpPacketTypeFlags;  // RTCP_FLAG_… of what the packet carried and was accepted
    uint16_t nackSequenceNumbers[kMaxNackItems];
    uint16_t nackSequenceNumbersLength;

    uint8_t applicationSubType;
    uint32_t applicationName;
    uint8_t* applicationData;  // owned
    uint16_t applicationLength;

    bool reportFromRelay;
    bool reportInformation;
    uint8_t fractionLost;
    uint16_t roundTripTime;
    uint32_t lastReceivedExtendedHighSeqNum;
    uint32_t jitter;

    uint32_t TFRCValues[4];  // set together with RTCP_FLAG_TFRC

    DAVURTCPVoIPMetric* VoIPMetric;  // owned, null until one arrives
};

class RTCPReportBlockInformation
{
public:
    RTCPReportBlockInformation();

    DAVURTCPReportBlock remoteReceiveBlock;
    uint32_t remoteMaxJitter;
    // ms; 0 = none yet.
    uint16_t RTT;
    uint16_t minRTT;
    uint16_t maxRTT;
    uint16_t avgRTT;
    uint32_t numAverageCalcs;
    uint32_t lastTimeReceived;  // ms of the module clock of the last block stored
};

// The CNAME a remote source announced last, and when.
struct RTCPCnameRecord
{
    RTCPUtility::RTCPCnameInformation cname;
    uint32_t lastTimeReceived = 0;  // ms of the module clock
};

class RTCPReceiveInformation
{
public:
    RTCPReceiveInformation();
    ~RTCPReceiveInformation();

    // Reallocates the three arrays (contents not kept) when they hold fewer than n entries; the
    // caller sets the length to 0 afterwards.
    void VerifyAndAllocateTMMBRSet(uint32_t minimumSize);
    void VerifyAndAllocateBoundingSet(uint32_t minimumSize);

    RTCPReceiveInformation(const RTCPReceiveInformation&) = delete;
    RTCPReceiveInformation& operator=(const RTCPReceiveInformation&) = delete;

    uint32_t lastTimeReceived;  // ms of the module clock; 0 = timed out or never
    int32_t lastFIRSequenceNumber;
    uint32_t lastFIRRequest;

    uint32_t* TmmbrSet;  // kbit/s
    uint32_t* TmmbrPacketOH;
    uint32_t* TmmbrSsrc;
    uint32_t TmmbrSetLength;

    uint32_t* TmmbnBoundingSet;  // kbit/s
    uint32_t* TmmbnPacketOH;
    uint32_t* TmmbnSsrc;
    uint32_t TmmbnBoundingSetLength;

    uint32_t TmmbrSetCapacity;
    uint32_t TmmbnBoundingSetCapacity;
};
}  // namespace RTCPHelp
