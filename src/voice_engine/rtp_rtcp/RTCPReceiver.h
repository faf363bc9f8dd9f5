// The RTCP receiving half of one RTP/RTCP module: it walks each received compound packet, keeps
// per remote sender what it learns (the report blocks about the own stream with their round-trip
// times, the last report time, CNAMEs, TMMBR requests and TMMBN sets) and the remote source's last
// sender report, summarises the datagram for the callbacks that follow it, and runs the RTCP
// timeout and the TMMBR expiry.
//
// Only the current remote source is obeyed: feedback (NACK, PLI, FIR, TMMBR, TMMBN, TFRC), APP,
// sender-report requests, BYE and the relay's CNAME are acted on only when they come from the
// remote SSRC that the RTP receiver took; reports from others are kept but change nothing.
// Authenticating the packets is the transport's job (SRTCP).
//
// Anyone who reaches the port can make up SSRCs, so the records of other sources are bounded: they
// are dropped after the RTCP timeout without news from their source, and a source met while a
// list is full gets no record. The remote source's and the own SSRC's records are always kept.
//
// The data lock guards the records and is never held while the module is called; the callback
// lock guards the registered feedback and is held across each call into it.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/platform/DAVUMap.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/RTCPReceiverHelp.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"

class DAVUCriticalSection;
class ModuleRtpRtcpPrivate;
class TMMBRSet;

class RTCPReceiver
{
public:
    static constexpr uint32_t kTMMBRExpiryMs = 25000;
    static constexpr uint32_t kMaxTMMBRItems = 200;
    // Five of the shortest report intervals (5 s) without a report: the source has left.
    static constexpr uint32_t kRecordTimeoutMs = kTMMBRExpiryMs;
    // Per list. A call has one remote source and a conference mixer reports on a few dozen at
    // most; the limit only stops a flood of made-up SSRCs within the timeout, since every packet
    // searches the lists item by item.
    static constexpr int kMaxRecordsPerList = 64;

    RTCPReceiver(int32_t id, ModuleRtpRtcpPrivate& owner);
    virtual ~RTCPReceiver();

    void ChangeUniqueId(int32_t id);
    int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback);
    int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback);

    void SetSSRC(uint32_t ssrc);
    // Forgets the remote's last sender report, and the relay when the source changes.
    int32_t SetRemoteSSRC(uint32_t ssrc);
    DAVURTCPMethod Status() const;
    int32_t SetRTCPStatus(DAVURTCPMethod method);
    // ms; 0 switches the timeout off.
    int32_t SetPacketTimeout(uint32_t timeoutMS);
    // The module time of the last datagram; 0 before one and after a timeout.
    uint32_t LastReceived() const;
    // The CNAME by which a call relay announces itself (at most 255 characters). -1 for null or
    // longer text.
    int32_t SetRelayCNAME(const char* cName);

    // Walks a valid compound packet and summarises it in rPacketInformation. 0.
    int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& rPacketInformation,
                               RTCPUtility::RTCPParserV2* pRtcpParser);
    // The module's handlers and the registered feedback for one summarised packet.
    void TriggerCallbacksFromRTCPPacket(RTCPHelp::RTCPPacketInformation& rPacketInformation);

    // The last report block this remote sender sent about the own stream.
    int32_t StatisticsReceived(uint32_t remoteSSRC, DAVURTCPReportBlock* pReceiveBlock) const;
    int32_t SenderInfoReceived(DAVURTCPSenderInfo* pSenderInfo) const;
    // The remote's last sender-report time and its local arrival time; null outputs are skipped.
    // 0.
    int32_t NTP(uint32_t* pReceivedNTPsecs, uint32_t* pReceivedNTPfrac, uint32_t* pRTCPArrivalTimeSecs,
                uint32_t* pRTCPArrivalTimeFrac) const;
    int32_t RTT(uint32_t remoteSSRC, uint16_t* pRTT, uint16_t* pAvgRTT, uint16_t* pMinRTT, uint16_t* pMaxRTT) const;
    int32_t ResetRTT(uint32_t remoteSSRC);
    // Copies the stored text and a terminator into 256 characters.
    int32_t CNAME(uint32_t remoteSSRC, char* cName) const;
    // Without a set: accNumCandidates plus the TMMBR entries held. With a set: the entries copied
    // from index accNumCandidates on (below size), and the new index.
    int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* pCandidateSet) const;
    // The remote's last TMMBN set copied into pBoundingSet (room for one entry more); rbOwner set
    // when it holds the own SSRC. Its length, or -1 when there is none.
    int32_t BoundingSet(bool& rbOwner, TMMBRSet* pBoundingSet);

    // Reports OnRTCPPacketTimeout once the timeout passed without a datagram.
    void PacketTimeout();
    // Empties the TMMBR tables of senders silent for 25 s and drops the records of sources other
    // than the remote and the own one that were not renewed for the record timeout; true when a
    // TMMBR table was emptied or dropped.
    bool UpdateRTCPReceiveInformationTimers();
    // The records held in the three lists together.
    uint32_t RecordCount() const;

    void UpdateLipSync(int32_t audioVideoOffset) const;
    void OnReceivedIntraFrameRequest(uint8_t message) const;

    RTCPReceiver(const RTCPReceiver&) = delete;
    RTCPReceiver& operator=(const RTCPReceiver&) = delete;

private:
    // Under the data lock.
    RTCPHelp::RTCPReceiveInformation* ReceiveInformation(uint32_t remoteSSRC) const;
    RTCPHelp::RTCPReceiveInformation* CreateReceiveInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPReportBlockInformation* ReportBlockInformation(uint32_t remoteSSRC) const;
    bool FromRemote(uint32_t senderSSRC) const;
    // Neither the remote source nor the own SSRC: its records may be dropped or refused.
    bool Foreign(uint32_t ssrc) const;
    // False, traced once until the lists have room again, when a new record of ssrc would take
    // rMap past the limit.
    bool RoomForRecord(const DAVUMap& rMap, uint32_t ssrc);
    void DropStaleRecords(uint32_t now);

    // Each consumes its packet's items and answers the element after them.
    RTCPUtility::RTCPElementKind HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& rParser,
                                                            RTCPHelp::RTCPPacketInformation& rPacketInformation);
    void HandleReportBlock(const RTCPUtility::RTCPPacket& rPacket, RTCPHelp::RTCPPacketInformation& rPacketInformation,
                           uint32_t remoteSSRC, uint8_t numberOfReportBlocks);
    RTCPUtility::RTCPElementKind HandleSDES(RTCPUtility::RTCPParserV2& rParser);
    RTCPUtility::RTCPElementKind HandleBYE(RTCPUtility::RTCPParserV2& rParser);
    RTCPUtility::RTCPElementKind HandleFeedback(RTCPUtility::RTCPParserV2& rParser,
                                                RTCPHelp::RTCPPacketInformation& rPacketInformation);
    RTCPUtility::RTCPElementKind HandleNACK(RTCPUtility::RTCPParserV2& rParser,
                                            RTCPHelp::RTCPPacketInformation& rPacketInformation);
    RTCPUtility::RTCPElementKind HandleFIR(RTCPUtility::RTCPParserV2& rParser, RTCPHelp::RTCPReceiveInformation& rInfo,
                                           RTCPHelp::RTCPPacketInformation& rPacketInformation);
    RTCPUtility::RTCPElementKind HandleTMMBR(RTCPUtility::RTCPParserV2& rParser,
                                             RTCPHelp::RTCPReceiveInformation& rInfo,
                                             RTCPHelp::RTCPPacketInformation& rPacketInformation, uint32_t senderSSRC);
    RTCPUtility::RTCPElementKind HandleTMMBN(RTCPUtility::RTCPParserV2& rParser,
                                             RTCPHelp::RTCPReceiveInformation& rInfo);
    RTCPUtility::RTCPElementKind HandleTFRC(RTCPUtility::RTCPParserV2& rParser,
                                            RTCPHelp::RTCPPacketInformation& rPacketInformation, uint32_t mediaSSRC);
    void HandleXRVoIPMetric(const RTCPUtility::RTCPPacket& rPacket,
                            RTCPHelp::RTCPPacketInformation& rPacketInformation);
    RTCPUtility::RTCPElementKind HandleAPP(RTCPUtility::RTCPParserV2& rParser,
                                           RTCPHelp::RTCPPacketInformation& rPacketInformation);
    // Steps over the items of the current packet.
    static RTCPUtility::RTCPElementKind SkipItems(RTCPUtility::RTCPParserV2& rParser,
                                                  RTCPUtility::RTCPElementKind itemKind);

    std::atomic<int32_t> _id;
    ModuleRtpRtcpPrivate& _rtpRtcp;

    DAVUCriticalSection* _criticalSectionFeedbacks;
    DAVURtcpFeedback* _cbRtcpFeedback;
    DAVURtpVideoFeedback* _cbVideoFeedback;

    DAVUCriticalSection* _criticalSectionRTCPReceiver;  // guards everything below
    DAVURTCPMethod _method;
    uint32_t _lastReceived;
    uint32_t _SSRC;
    uint32_t _remoteSSRC;
    bool _remoteSSRCKnown;
    uint32_t _relaySSRC;
    bool _relayKnown;
    char _relayCNAME[RTCPUtility::kCnameSize];
    uint8_t _relayCNAMELength;

    DAVURTCPSenderInfo _remoteSenderInfo;
    uint32_t _lastReceivedSRNTPsecs;  // local arrival time; 0 = no sender report
    uint32_t _lastReceivedSRNTPfrac;

    DAVUMap _receivedReportBlockMap;  // SSRC → RTCPReportBlockInformation
    DAVUMap _receivedInfoMap;         // SSRC → RTCPReceiveInformation
    DAVUMap _receivedCnameMap;        // SSRC → RTCPCnameRecord
    bool _recordLimitTraced;

    uint32_t _packetTimeOutMS;
};
