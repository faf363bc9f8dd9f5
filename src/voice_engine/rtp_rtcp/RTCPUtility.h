// The walk over one received RTCP compound packet: a flat sequence of elements, one per packet
// header understood (SR, RR, SDES, BYE, APP, transport-layer and payload-specific feedback, the
// VoIP-metrics extended report) followed by one per item inside it. The parser allocates nothing,
// reads only within the datagram it was given, and copies only into its current element.
#pragma once

#include <stdint.h>

namespace RTCPUtility
{
constexpr int kCnameSize = 256;
constexpr int kAppItemSize = 128;

enum RTCPElementKind
{
    RTCP_ELEM_END = 0,
    RTCP_ELEM_RR = 1,
    RTCP_ELEM_SR = 2,
    RTCP_ELEM_REPORT_BLOCK = 3,
    RTCP_ELEM_SDES = 4,
    RTCP_ELEM_SDES_CNAME = 5,
    RTCP_ELEM_BYE = 6,
    RTCP_ELEM_NACK = 7,
    RTCP_ELEM_NACK_ITEM = 8,
    RTCP_ELEM_PLI = 9,
    RTCP_ELEM_TFRC = 10,
    RTCP_ELEM_TFRC_ITEM = 11,
    RTCP_ELEM_TMMBR = 12,
    RTCP_ELEM_TMMBR_ITEM = 13,
    RTCP_ELEM_TMMBN = 14,
    RTCP_ELEM_TMMBN_ITEM = 15,
    RTCP_ELEM_FIR = 16,
    RTCP_ELEM_FIR_ITEM = 17,
    RTCP_ELEM_SR_REQUEST = 18,
    RTCP_ELEM_XR_VOIP_METRIC = 19,
    RTCP_ELEM_APP = 20,
    RTCP_ELEM_APP_ITEM = 21,
};

struct RTCPPacketRR
{
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
};

struct RTCPPacketSR
{
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
    uint32_t NTPMostSignificant;
    uint32_t NTPLeastSignificant;
    uint32_t RTPTimestamp;
    uint32_t SenderPacketCount;
    uint32_t SenderOctetCount;
};

struct RTCPPacketReportBlockItem
{
    uint32_t SSRC;
    uint8_t FractionLost;
    uint32_t CumulativeNumOfPacketsLost;  // 24 bits
    uint32_t ExtendedHighestSequenceNumber;
    uint32_t Jitter;
    uint32_t LastSR;
    uint32_t DelayLastSR;
};

struct RTCPPacketSDESCName
{
    uint32_t SenderSSRC;
    char CName[kCnameSize];  // not terminated
    uint8_t CNameLength;
};

struct RTCPPacketBYE
{
    uint32_t SenderSSRC;
};

// The header of every feedback packet (NACK, PLI, TFRC, TMMBR, TMMBN, FIR).
struct RTCPPacketFeedback
{
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketNACKItem
{
    uint16_t PacketID;
    uint16_t BitMask;  // bit i: PacketID + i + 1 lost
};

struct RTCPPacketTFRCItem
{
    uint32_t Words[4];
};

struct RTCPPacketTMMBRItem
{
    uint32_t SSRC;
    uint32_t MaxTotalMediaBitRate;  // kbit/s
    uint32_t MeasuredOverhead;      // bytes, 9 bits
};

struct RTCPPacketFIRItem
{
    uint32_t SSRC;
    uint8_t CommandSequenceNumber;
};

struct RTCPPacketXRVOIPMetricItem
{
    uint32_t SSRC;
    uint8_t lossRate;
    uint8_t discardRate;
    uint8_t burstDensity;
    uint8_t gapDensity;
    uint16_t burstDuration;
    uint16_t gapDuration;
    uint16_t roundTripDelay;
    uint16_t endSystemDelay;
    uint8_t signalLevel;
    uint8_t noiseLevel;
    uint8_t RERL;
    uint8_t Gmin;
    uint8_t Rfactor;
    uint8_t extRfactor;
    uint8_t MOSLQ;
    uint8_t MOSCQ;
    uint8_t RXconfig;
    uint16_t JBnominal;
    uint16_t JBmax;
    uint16_t JBabsMax;
};

struct RTCPPacketAPP
{
    uint8_t SubType;
    uint32_t Name;
    uint32_t SenderSSRC;
};

struct RTCPPacketAPPItem
{
    uint8_t Data[kAppItemSize];
    uint16_t Size;
};

// The current element; the variant follows the element kind.
union RTCPPacket
{
    RTCPPacketRR RR;
    RTCPPacketSR SR;
    RTCPPacketReportBlockItem ReportBlockItem;
    RTCPPacketSDESCName CName;
    RTCPPacketBYE BYE;
    RTCPPacketFeedback Feedback;
    RTCPPacketNACKItem NACKItem;
    RTCPPacketTFRCItem TFRCItem;
    RTCPPacketTMMBRItem TMMBRItem;
    RTCPPacketFIRItem FIRItem;
    RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
    RTCPPacketAPP APP;
    RTCPPacketAPPItem APPItem;
};

// The stored form of one CNAME.
struct RTCPCnameInformation
{
    RTCPCnameInformation() : name(), length(0) {}

    char name[kCnameSize];
    uint8_t length;
};

class RTCPParserV2
{
public:
    // With rtcpReducedSizeEnable a compound packet need not begin with SR or RR.
    RTCPParserV2(const uint8_t* rtcpData, uint32_t rtcpDataLength, bool rtcpReducedSizeEnable);

    bool IsValid() const;
    RTCPElementKind Begin();
    RTCPElementKind Iterate();
    RTCPElementKind PacketType() const;
    // Valid until the next Iterate.
    const RTCPPacket& Packet() const;
    // Bytes from the read position to the end of the datagram.
    int32_t LengthLeft() const;

    RTCPParserV2(const RTCPParserV2&) = delete;
    RTCPParserV2& operator=(const RTCPParserV2&) = delete;

private:
    enum class EState
    {
        eTopLevel,
        eReportBlocks,
        eSdesChunks,
        eBye,
        eNackItems,
        eTfrcItem,
        eTmmbrItems,
        eTmmbnItems,
        eFirItems,
        eAppData,
    };

    // Offsets from the start of the datagram: pointers never step past its end.
    uint32_t Left() const { return _packetEnd - _pos; }
    void EndIteration();
    void SkipPacket();
    // True when an element was produced.
    bool IterateTopLevel();
    bool ParseSR();
    bool ParseRR();
    bool ParseSDES();
    bool ParseBYE();
    bool ParseAPP();
    bool ParseFeedback(uint8_t packetType, uint8_t format);
    bool ParseXR();
    bool IterateReportBlock();
    bool IterateSDESChunk();
    // One chunk from the read position: -1 breach, 0 no CNAME, 1 CNAME found.
    int ParseSDESChunk();
    bool IterateNACKItem();
    bool IterateTFRCItem();
    bool IterateTMMBRItem(RTCPElementKind kind);
    bool IterateFIRItem();
    bool IterateAPPItem();

    const uint8_t* const _ptrRTCPDataBegin;
    const bool _RTCPReducedSizeEnable;
    const uint32_t _length;
    bool _validPacket;
    uint32_t _pos;
    uint32_t _packetEnd;
    EState _state;
    uint8_t _numberOfBlocks;
    RTCPElementKind _packetType;
    RTCPPacket _packet;
};
}  // namespace RTCPUtility
