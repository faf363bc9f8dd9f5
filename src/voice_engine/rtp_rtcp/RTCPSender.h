// The RTCP sending half of one RTP/RTCP module: it builds every compound packet (the periodic
// sender report with source description or receiver report, and on request BYE, APP, generic
// NACK, PLI, FIR, TMMBR, TMMBN, TFRC feedback and the VoIP-metrics extended report), decides when
// the next report is due, remembers the sender reports it sent so that round-trip times can be
// computed, and hands each packet to the registered transport.
//
// Two locks: the data lock guards the state and is held while a packet is built (the module's
// bounding set, read then, takes the RTCP receiver's lock after it); the transport lock guards
// the transport, which is never called with the data lock held.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/platform/DAVUMap.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

class DAVUCriticalSection;
class DAVU_transport;
class ModuleRtpRtcpPrivate;

class RTCPSender : private TMMBRHelp
{
public:
    static constexpr uint16_t kMaxPacketLength = 1500;
    static constexpr int kMaxReportBlocks = 31;
    static constexpr int kMaxMixedCNames = 15;
    static constexpr int kSentReportHistory = 60;
    static constexpr uint32_t kMaxCameraDelayMs = 1000;
    static constexpr uint8_t kMaxAppSubType = 31;

    RTCPSender(int32_t id, bool audio, ModuleRtpRtcpPrivate& owner);
    ~RTCPSender() override;

    // Back to the constructed state, the stored report blocks and mixed CNAMEs excepted. 0.
    int32_t Init();
    void ChangeUniqueId(int32_t id);
    int32_t RegisterSendTransport(DAVU_transport* pTransport);

    DAVURTCPMethod Status() const;
    // The first report is due 2500 ms (audio) or 500 ms (video) later. 0.
    int32_t SetRTCPStatus(DAVURTCPMethod method);
    bool Sending() const;
    // Stopping while RTCP is on sends a BYE at once: that send's result; else 0.
    int32_t SetSendingStatus(bool sending);

    // Replacing an own SSRC moves the next report to 100 ms from now.
    int32_t SetSSRC(uint32_t ssrc);
    int32_t SetRemoteSSRC(uint32_t ssrc);
    int32_t SetCNAME(const char* cName);
    // Copies the whole 256-character field.
    int32_t CNAME(char* cName) const;
    int32_t AddMixedCNAME(uint32_t ssrc, const char* cName);
    int32_t RemoveMixedCNAME(uint32_t ssrc);
    int32_t AddReportBlock(uint32_t ssrc, const DAVURTCPReportBlock* pReportBlock);
    int32_t RemoveReportBlock(uint32_t ssrc);
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength);
    int32_t SetCameraDelay(uint32_t delayMs);
    // Sent once with the next compound packet. -1 for a sub-type above 31 or a length that is
    // not whole words.
    int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
    int32_t SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric* pVoIPMetric);

    bool TMMBR() const;
    int32_t SetTMMBRStatus(bool enable);
    // -1 while TMMBR is off.
    int32_t RequestTMMBR(uint32_t maxBitrateKbit, uint32_t packetOverHead);
    // The next compound packet announces the set. 0 / -1.
    int32_t SetTMMBN(const TMMBRSet* pBoundingSet);
    bool TFRC() const;
    int32_t SetTFRCStatus(bool enable);

    // keyFrameAhead lets a video report due within 100 ms go now.
    bool TimeToSendRTCPReport(bool keyFrameAhead = false) const;
    // One compound packet with the packets asked for (RTCP_FLAG_…) and what is pending. 0 when the
    // transport took it or nothing was left to send; -1 with RTCP off, for a part that cannot be
    // built, without a transport or when the transport failed.
    int32_t SendRTCP(uint32_t rtcpPacketTypeFlags, int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                     uint32_t rttMs = 0, uint32_t tfrcTimestampEcho = 0, uint32_t tfrcArrivalTimeUs = 0);
    // The TFRC values of a received RTP packet: feedback at most every minIntervalUs.
    void IncomingTFRC(uint32_t minIntervalUs, uint32_t timestampEcho);
    // The time (ms of the NTP clock) the sender report with this compact NTP time left; 0 when
    // it is not remembered.
    uint32_t SendTimeOfSendReport(uint32_t sendReport);

    RTCPSender(const RTCPSender&) = delete;
    RTCPSender& operator=(const RTCPSender&) = delete;

private:
    enum class EBuild
    {
        eDone,    // the part was written (or had nothing to write)
        eNoRoom,  // the packet ends before this part: what was built goes out
        eFailed,  // the whole packet is abandoned
    };

    struct SRemoteBlock
    {
        bool bValid;
        DAVURTCPReportBlock stBlock;
    };

    struct SBuildContext
    {
        uint8_t* pBuffer;
        uint32_t uPos;
        uint32_t uNtpSecs;
        uint32_t uNtpFrac;
        const SRemoteBlock* pRemoteBlock;
        int32_t nNackSize;
        const uint16_t* puNackList;
        uint32_t uRttMs;
        uint32_t uTfrcEcho;
        uint32_t uTfrcArrivalUs;
    };

    // Without the data lock: the report block on the remote stream, when receive statistics exist.
    void RemoteReportBlock(uint32_t uNtpSecs, uint32_t uNtpFrac, SRemoteBlock& rBlock);
    // Under the data lock.
    uint32_t AddPendingFlags(uint32_t uFlags);
    void SetNextReportTime(uint32_t now);
    EBuild BuildCompound(uint32_t uFlags, SBuildContext& rContext);
    EBuild BuildSR(SBuildContext& rContext);
    EBuild BuildRR(SBuildContext& rContext);
    EBuild BuildReportBlocks(SBuildContext& rContext, uint8_t& rCount);
    EBuild BuildSDES(SBuildContext& rContext);
    EBuild BuildPLI(SBuildContext& rContext);
    EBuild BuildFIR(SBuildContext& rContext);
    EBuild BuildBYE(SBuildContext& rContext);
    EBuild BuildAPP(SBuildContext& rContext);
    EBuild BuildTFRC(SBuildContext& rContext);
    EBuild BuildTMMBR(SBuildContext& rContext);
    EBuild BuildTMMBN(SBuildContext& rContext);
    EBuild BuildNACK(SBuildContext& rContext);
    EBuild BuildXR(SBuildContext& rContext);
    // Whether the TMMBR request would belong to the remote's bounding set with it.
    bool TMMBRWanted();
    void ClearReportBlocks();
    void ClearMixedCNames();

    std::atomic<int32_t> _id;
    const bool _audio;
    ModuleRtpRtcpPrivate& _rtpRtcp;

    DAVUCriticalSection* _criticalSectionTransport;
    DAVU_transport* _cbTransport;

    DAVUCriticalSection* _criticalSectionRTCPSender;  // guards everything below
    DAVURTCPMethod _method;
    bool _sending;
    bool _sendTMMBN;
    bool _tmmbnSet;  // a bounding set was handed over at least once
    bool _TMMBR;
    std::atomic<bool> _TFRC;
    uint32_t _nextTimeToSendRTCP;
    uint32_t _SSRC;
    uint32_t _remoteSSRC;
    char _CNAME[RTCPUtility::kCnameSize];
    DAVUMap _reportBlocks;  // SSRC → DAVURTCPReportBlock
    DAVUMap _csrcCNAMEs;    // SSRC → RTCPUtility::RTCPCnameInformation
    uint32_t _cameraDelayMS;

    // Compact NTP times of the sender reports sent, newest first, and beside them their send
    // times in ms of the NTP clock; 0 = empty.
    uint32_t _lastSendReport[kSentReportHistory];
    uint32_t _lastRTCPTime[kSentReportHistory];

    uint8_t _CSRCs;
    uint32_t _CSRC[kRtpCsrcSize];

    uint8_t _sequenceNumberFIR;
    uint32_t _lastTimeFIR;

    uint32_t _tmmbr_Send;  // kbit/s
    uint32_t _packetOH_Send;
    uint32_t _lastTimeTFRCUs;

    bool _appSend;
    uint8_t _appSubType;
    uint32_t _appName;
    uint8_t* _appData;  // owned
    uint16_t _appLength;

    bool _xrSendVoIPMetric;
    DAVURTCPVoIPMetric _xrVoIPMetric;
};
