// The RTCP compound-packet parser: every packet type it reads, checked against tshark's reading of
// the same bytes, and the edge cases of short, malformed and unknown packets.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Rtp/RtcpCore/RtcpTestTools.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"

using namespace RTCPUtility;
using Bytes = std::vector<uint8_t>;

namespace
{
// Goes through a local array because the helper writes into existing storage, and the vector has
// none past its end until the insert.
void PutWord32(Bytes& rvec, uint32_t u)
{
    uint8_t au[4];
    ModuleRTPUtility::AssignUWord32ToBuffer(au, u);
    rvec.insert(rvec.end(), au, au + 4);
}

// Writes the high byte first, which is network order whatever the host's own order: 0x8005 goes
// out as 80 05.
void PutWord16(Bytes& rvec, uint16_t u)
{
    rvec.push_back(static_cast<uint8_t>(u >> 8));
    rvec.push_back(static_cast<uint8_t>(u));
}

// One packet: the common header with the length from the body, which must fill whole words.
Bytes RtcpPacket(uint8_t uCount, uint8_t uType, const Bytes& rvecBody)
{
    // 0x80 puts version 2 in the top two bits and leaves the padding bit clear. The count shares
    // this byte and isn't masked, so it must stay below 32 or it would spill into those bits.
    Bytes vec = {static_cast<uint8_t>(0x80 | uCount), uType};
    // RTCP's length field is the packet's size in words minus one. The header is itself one word,
    // so the body's word count is the right value: an RR with only an SSRC has a 4-byte body and
    // starts 80 C9 00 01. The division drops a remainder, so a body of 6 bytes would claim 1 word
    // and the next packet would be looked for in the wrong place.
    PutWord16(vec, static_cast<uint16_t>(rvecBody.size() / 4));
    vec.insert(vec.end(), rvecBody.begin(), rvecBody.end());
    return vec;
}

Bytes ReportBlock(uint32_t uSsrc, uint8_t uFraction, uint32_t uCumulative, uint32_t uExtended, uint32_t uJitter,
                  uint32_t uLsr, uint32_t uDlsr)
{
    Bytes vec;
    PutWord32(vec, uSsrc);
    // The fraction takes the top 8 bits and the cumulative loss the lower 24, so 64 and 3 give
    // 0x40000003. The loss isn't masked: a value above 0xFFFFFF would change the fraction.
    PutWord32(vec, static_cast<uint32_t>(uFraction) << 24 | uCumulative);
    PutWord32(vec, uExtended);
    PutWord32(vec, uJitter);
    PutWord32(vec, uLsr);
    PutWord32(vec, uDlsr);
    return vec;
}

// A negative nCount writes the true number of blocks into the header. Passing a number overrides
// it without changing the body or the length, which is how an edge case claims 3 blocks while
// holding 2.
Bytes Rr(uint32_t uSsrc, const std::vector<Bytes>& rvecBlocks = {}, int nCount = -1)
{
    Bytes vecBody;
    PutWord32(vecBody, uSsrc);
    for (const Bytes& r : rvecBlocks)
    {
        vecBody.insert(vecBody.end(), r.begin(), r.end());
    }
    return RtcpPacket(static_cast<uint8_t>(nCount < 0 ? rvecBlocks.size() : nCount), 201, vecBody);
}

Bytes Sr(uint32_t uSsrc, const std::vector<Bytes>& rvecBlocks = {})
{
    Bytes vecBody;
    // The SSRC is followed by the five words of sender info: NTP high and low words, RTP
    // timestamp, packet count and octet count. That makes a 24-byte body, so an SR without blocks
    // is 28 bytes long with a length field of 6.
    for (uint32_t u : {uSsrc, 0x83AA7E80u, 0x80000000u, 1234u, 50u, 8000u})
    {
        PutWord32(vecBody, u);
    }
    for (const Bytes& r : rvecBlocks)
    {
        vecBody.insert(vecBody.end(), r.begin(), r.end());
    }
    return RtcpPacket(static_cast<uint8_t>(rvecBlocks.size()), 200, vecBody);
}

// A chunk's items {type, text}, terminated and padded.
Bytes Chunk(uint32_t uSsrc, const std::vector<std::pair<uint8_t, std::string>>& rvecItems)
{
    Bytes vec;
    PutWord32(vec, uSsrc);
    for (const auto& rItem : rvecItems)
    {
        vec.push_back(rItem.first);
        // The length is one byte, so a text can have at most 255 characters; a longer one would
        // wrap and no longer match the bytes that follow.
        vec.push_back(static_cast<uint8_t>(rItem.second.size()));
        vec.insert(vec.end(), rItem.second.begin(), rItem.second.end());
    }
    // One zero is written even when the items already end on a word, since it terminates the item
    // list; the loop then pads. With "abc" the chunk is 4 + 2 + 3 = 9 bytes, 10 with the
    // terminator and 12 padded. With "ab" it is 8 bytes and still grows to 12.
    vec.push_back(0);
    while (vec.size() % 4 != 0)
    {
        vec.push_back(0);
    }
    return vec;
}

Bytes SdesPacket(const std::vector<Bytes>& rvecChunks)
{
    Bytes vecBody;
    for (const Bytes& r : rvecChunks)
    {
        vecBody.insert(vecBody.end(), r.begin(), r.end());
    }
    return RtcpPacket(static_cast<uint8_t>(rvecChunks.size()), 202, vecBody);
}

Bytes ByePacket(const std::vector<uint32_t>& rvecSsrcs)
{
    Bytes vecBody;
    for (uint32_t u : rvecSsrcs)
    {
        PutWord32(vecBody, u);
    }
    return RtcpPacket(static_cast<uint8_t>(rvecSsrcs.size()), 203, vecBody);
}

// uData must be a multiple of 4, as the header counts whole words. The data runs through the
// alphabet again and again, so the first letter of a later piece shows which offset it was cut
// from.
Bytes AppPacket(uint8_t uSubType, size_t uData)
{
    Bytes vecBody;
    PutWord32(vecBody, 7);
    for (char c : std::string("KVTS"))
    {
        vecBody.push_back(static_cast<uint8_t>(c));
    }
    for (size_t u = 0; u < uData; ++u)
    {
        vecBody.push_back(static_cast<uint8_t>('a' + u % 26));
    }
    return RtcpPacket(uSubType, 204, vecBody);
}

// In feedback packets the five bits that hold a count elsewhere hold the format, so uFormat is
// passed in the count's place. Without items the packet is 12 bytes: the header and the two SSRCs.
Bytes FeedbackPacket(uint8_t uType, uint8_t uFormat, const Bytes& rvecItems = {}, uint32_t uSender = 0x5E5E5E5E,
                     uint32_t uMedia = 0x4D4D4D4D)
{
    Bytes vecBody;
    PutWord32(vecBody, uSender);
    PutWord32(vecBody, uMedia);
    vecBody.insert(vecBody.end(), rvecItems.begin(), rvecItems.end());
    return RtcpPacket(uFormat, uType, vecBody);
}

Bytes TmmbrItem(uint32_t uSsrc, uint32_t uExponent, uint32_t uMantissa, uint32_t uOverhead)
{
    Bytes vec;
    PutWord32(vec, uSsrc);
    // The word holds 6 bits of exponent, 17 of mantissa and 9 of overhead. Exponent 10, mantissa
    // 1000 and overhead 40 give 0x2807D028. Nothing is masked, so a mantissa above 0x1FFFF or an
    // overhead above 0x1FF would run into its neighbour.
    PutWord32(vec, uExponent << 26 | uMantissa << 9 | uOverhead);
    return vec;
}

Bytes XrBlock(uint8_t uType)
{
    Bytes vec = {uType, 0};
    // The block length leaves out the block's own 4-byte header. What follows is 4 + 4 + 8 + 10 +
    // 6 = 32 bytes, or 8 words, so the whole block is 36 bytes. Adding or removing a value below
    // means changing this number.
    PutWord16(vec, 8);
    PutWord32(vec, 0x00C0FFEE);
    for (uint8_t u : {10, 20, 30, 40})
    {
        vec.push_back(u);
    }
    for (uint16_t u : {100, 200, 50, 60})
    {
        PutWord16(vec, u);
    }
    for (uint8_t u : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0})
    {
        vec.push_back(u);
    }
    for (uint16_t u : {40, 80, 120})
    {
        PutWord16(vec, u);
    }
    return vec;
}

Bytes Xr(const std::vector<Bytes>& rvecBlocks)
{
    Bytes vecBody;
    PutWord32(vecBody, 3);
    for (const Bytes& r : rvecBlocks)
    {
        vecBody.insert(vecBody.end(), r.begin(), r.end());
    }
    // An XR header has no block count, so the count bits stay 0 and a reader must find the blocks
    // by their own lengths.
    return RtcpPacket(0, 207, vecBody);
}

Bytes JoinPackets(const std::vector<Bytes>& rvecPackets)
{
    Bytes vec;
    for (const Bytes& r : rvecPackets)
    {
        vec.insert(vec.end(), r.begin(), r.end());
    }
    return vec;
}

const char* KindName(RTCPElementKind eKind)
{
    // The kind's numeric value is the index, so the names must stand in the enumerators' order. A
    // kind added to the enum needs its name at the same position here, or the walks will be
    // spelled wrongly.
    static const char* const s_apszNames[] = {
        "END",   "RR",    "SR",        "BLOCK", "SDES",      "CNAME", "BYE",     "NACK",  "NITEM", "PLI", "TFRC",
        "TITEM", "TMMBR", "TMMBRITEM", "TMMBN", "TMMBNITEM", "FIR",   "FIRITEM", "SRREQ", "XR",    "APP", "APPITEM",
    };
    return s_apszNames[eKind];
}

// The walk as "RR BLOCK SDES CNAME ..."; "INVALID" when the parser refuses the datagram.
std::string Walk(const Bytes& rvec, bool bWaiver = true, std::vector<RTCPPacket>* pvecElements = nullptr)
{
    // The parser is given a pointer and a length, so rvec has to outlive the walk. A valid
    // datagram that yields no element returns an empty string, which keeps it apart from
    // "INVALID".
    RTCPParserV2 parser(rvec.data(), static_cast<uint32_t>(rvec.size()), bWaiver);
    if (!parser.IsValid())
    {
        return "INVALID";
    }
    std::string str;
    for (RTCPElementKind eKind = parser.Begin(); eKind != RTCP_ELEM_END; eKind = parser.Iterate())
    {
        str += str.empty() ? "" : " ";
        str += KindName(eKind);
        if (pvecElements != nullptr)
        {
            // Taken before the next Iterate moves the parser on. One entry is added for each word
            // of the walk, so a word's position in the string is also its index in the vector,
            // provided the caller passed an empty one.
            pvecElements->push_back(parser.Packet());
        }
    }
    // Iterating past the end must keep answering END rather than start again or read on.
    EXPECT_EQ(RTCP_ELEM_END, parser.Iterate());
    return str;
}

TEST(RTCPParserV2, ReadsEveryPacketTypeAsTsharkDoes)
{
    Bytes vecNack;
    // Each item is a packet ID and a mask in which bit i stands for ID + i + 1. 0x8005 has bits 0,
    // 2 and 15 set, so the first item reports 1000, 1001, 1003 and 1016; the second reports 2000
    // and 2001.
    PutWord16(vecNack, 1000);
    PutWord16(vecNack, 0x8005);
    PutWord16(vecNack, 2000);
    PutWord16(vecNack, 0x0001);
    Bytes vecFir;
    PutWord32(vecFir, 0x0F1F1F1F);
    // After the SSRC comes the command sequence number, 42, and three reserved bytes that fill the
    // word.
    vecFir.insert(vecFir.end(), {42, 0, 0, 0});
    Bytes vecTfrc;
    for (uint32_t u : {11u, 22u, 0u, 0u})
    {
        PutWord32(vecTfrc, u);
    }
    // The walk below runs without the waiver, so a report has to come first. The order also fixes
    // the indexes used to pick elements further down: inserting a packet shifts the later ones.
    const Bytes vec = JoinPackets({
        Sr(0x11111111, {ReportBlock(0x22222222, 64, 3, 65537, 40, 0x12345678, 65536)}),
        Rr(0x33333333, {ReportBlock(0x44444444, 255, 0xFFFFFF, 7, 0, 0, 0)}),
        SdesPacket({Chunk(0x11111111, {{1, "user@host.example"}})}),
        ByePacket({0x11111111}),
        AppPacket(5, 8),
        FeedbackPacket(205, 1, vecNack),
        FeedbackPacket(205, 2, vecTfrc),
        FeedbackPacket(205, 3, TmmbrItem(0x66666666, 10, 1000, 40)),
        FeedbackPacket(205, 4, TmmbrItem(0x77777777, 3, 0x1FFFF, 200), 0x5E5E5E5E, 0),
        FeedbackPacket(205, 5),
        FeedbackPacket(206, 1),
        FeedbackPacket(206, 4, vecFir, 0x5E5E5E5E, 0),
        Xr({XrBlock(7)}),
    });
    std::vector<RTCPPacket> vecElements;
    // An ASSERT, because the references below index into vecElements and would reach past its end
    // if the walk were shorter.
    ASSERT_EQ("SR BLOCK RR BLOCK SDES CNAME BYE APP APPITEM NACK NITEM NITEM TFRC TITEM TMMBR TMMBRITEM TMMBN "
              "TMMBNITEM SRREQ PLI FIR FIRITEM XR",
              Walk(vec, false, &vecElements));

    // The position here is the column number in vecWire, so a new field belongs at the end unless
    // the indexes below are changed too.
    const std::vector<std::string> vecFields = {
        "rtcp.senderssrc",
        "rtcp.sender.packetcount",
        "rtcp.timestamp.ntp.msw",
        "rtcp.ssrc.identifier",
        "rtcp.ssrc.fraction",
        "rtcp.ssrc.cum_nr",
        "rtcp.ssrc.ext_high",
        "rtcp.ssrc.jitter",
        "rtcp.ssrc.lsr",
        "rtcp.ssrc.dlsr",
        "rtcp.sdes.text",
        "rtcp.app.name",
        "rtcp.app.subtype",
        "rtcp.rtpfb.nack_pid",
        "rtcp.rtpfb.nack_blp",
        "rtcp.rtpfb.tmmbr.fci.ssrc",
        "rtcp.rtpfb.tmmbr.fci.exp",
        "rtcp.rtpfb.tmmbr.fci.mantissa",
        "rtcp.rtpfb.tmmbr.fci.measuredoverhead",
        "rtcp.psfb.fir.fci.ssrc",
        "rtcp.psfb.fir.fci.csn",
        "rtcp.rtpfb.fmt",
        "rtcp.psfb.fmt",
        "rtcp.xr.voipmetrics.burstdensity",
        "rtcp.xr.voipmetrics.rtdelay",
        "rtcp.xr.voipmetrics.moslq",
        "rtcp.xr.voipmetrics.jbabsmax",
    };
    // Tabs separate the fields, and commas join the values of a field that occurs in more than one
    // packet. Asking for all occurrences lets one run check several packets at once.
    std::string strArgs = "-T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& r : vecFields)
    {
        strArgs += " -e " + r;
    }
    std::string strLine = rtcp_test::Tshark(vec, strArgs);
    ASSERT_FALSE(strLine.empty()) << "tshark and text2pcap are needed";
    // Without this the newline would stay attached to the last column and its comparison would
    // fail.
    if (strLine.back() == '\n')
    {
        strLine.pop_back();
    }
    std::vector<std::string> vecWire;
    size_t uStart = 0;
    // Splits by hand so that empty columns are kept: a field tshark didn't find still takes its
    // place and the later columns stay aligned. The piece after the last tab is added before the
    // loop ends.
    for (;;)
    {
        const size_t uTab = strLine.find('\t', uStart);
        vecWire.push_back(strLine.substr(uStart, uTab == std::string::npos ? std::string::npos : uTab - uStart));
        if (uTab == std::string::npos)
        {
            break;
        }
        uStart = uTab + 1;
    }
    // Guards the fixed column indexes below; the raw line is printed to show which field went
    // astray.
    ASSERT_EQ(vecFields.size(), vecWire.size()) << strLine;
    // Gives "0x" and eight digits, ten characters in all, which is why the sender SSRC below is
    // compared with the first ten characters of its column.
    auto hex = [](uint32_t u) {
        char ac[16];
        snprintf(ac, sizeof(ac), "0x%08x", u);
        return std::string(ac);
    };
    // Our reading of the same bytes, in tshark's notation.
    const RTCPPacket& rSr = vecElements[0];
    const RTCPPacket& rBlock = vecElements[1];
    const RTCPPacket& rRrBlock = vecElements[3];
    const RTCPPacket& rCname = vecElements[5];
    const RTCPPacket& rApp = vecElements[7];
    const RTCPPacket& rNack1 = vecElements[10];
    const RTCPPacket& rNack2 = vecElements[11];
    const RTCPPacket& rTmmbr = vecElements[15];
    const RTCPPacket& rTmmbn = vecElements[17];
    const RTCPPacket& rFir = vecElements[21];
    const RTCPPacket& rXr = vecElements[22];
    EXPECT_EQ(hex(rSr.SR.SenderSSRC), vecWire[0].substr(0, 10));
    EXPECT_EQ(std::to_string(rSr.SR.SenderPacketCount), vecWire[1]);
    EXPECT_EQ(std::to_string(rSr.SR.NTPMostSignificant), vecWire[2]);
    // tshark lists the report blocks' values first, then those of the SDES, BYE and XR.
    EXPECT_EQ(0u, vecWire[3].find(hex(rBlock.ReportBlockItem.SSRC) + "," + hex(rRrBlock.ReportBlockItem.SSRC) + ","));
    EXPECT_EQ(0u, vecWire[4].find(std::to_string(rBlock.ReportBlockItem.FractionLost) + "," +
                                  std::to_string(rRrBlock.ReportBlockItem.FractionLost) + ","));
    // tshark shows the cumulative loss as RFC 3550's signed 24-bit value; it is kept unsigned here.
    auto signed24 = [](uint32_t u) { return std::to_string(static_cast<int64_t>(u) - (u & 0x800000 ? 0x1000000 : 0)); };
    // The loss of 0xFFFFFF in the second block has bit 23 set, so it becomes 16777215 - 16777216 =
    // -1 and the column should read "3,-1".
    EXPECT_EQ(signed24(rBlock.ReportBlockItem.CumulativeNumOfPacketsLost) + "," +
                  signed24(rRrBlock.ReportBlockItem.CumulativeNumOfPacketsLost),
              vecWire[5]);
    EXPECT_EQ(std::to_string(rBlock.ReportBlockItem.ExtendedHighestSequenceNumber) + "," +
                  std::to_string(rRrBlock.ReportBlockItem.ExtendedHighestSequenceNumber),
              vecWire[6]);
    EXPECT_EQ(std::to_string(rBlock.ReportBlockItem.Jitter) + ",0", vecWire[7]);
    EXPECT_EQ(std::to_string(rBlock.ReportBlockItem.LastSR) + ",0", vecWire[8]);
    // Only the two report blocks' values are compared: the cut keeps everything up to the first
    // comma and the one digit after it, here "65536,0".
    EXPECT_EQ(std::to_string(rBlock.ReportBlockItem.DelayLastSR) + ",0",
              vecWire[9].substr(0, vecWire[9].find(',') + 2));
    EXPECT_EQ(std::string(rCname.CName.CName, rCname.CName.CNameLength), vecWire[10]);
    char acName[5] = {};
    // The parser holds the name as a number, so it is written back as four bytes. The array's
    // fifth byte stays zero and ends the string.
    ModuleRTPUtility::AssignUWord32ToBuffer(reinterpret_cast<uint8_t*>(acName), rApp.APP.Name);
    EXPECT_EQ(std::string(acName), vecWire[11]);
    EXPECT_EQ(std::to_string(rApp.APP.SubType), vecWire[12]);
    // tshark lists every packet a NACK item reports lost: the ID, then one per mask bit.
    std::string strLost;
    for (const RTCPPacket* p : {&rNack1, &rNack2})
    {
        strLost += (strLost.empty() ? "" : ",") + std::to_string(p->NACKItem.PacketID);
        // The sum is made in int, so it wouldn't wrap past 65535 as sequence numbers do; the IDs
        // used here stay well below that.
        for (int i = 0; i < 16; ++i)
        {
            if (p->NACKItem.BitMask >> i & 1)
            {
                strLost += "," + std::to_string(p->NACKItem.PacketID + i + 1);
            }
        }
    }
    EXPECT_EQ(strLost, vecWire[13]);
    EXPECT_EQ(std::string("0x8005,0x0001"), vecWire[14]);
    EXPECT_EQ(0x8005, rNack1.NACKItem.BitMask);
    EXPECT_EQ(hex(rTmmbr.TMMBRItem.SSRC) + "," + hex(rTmmbn.TMMBRItem.SSRC), vecWire[15]);
    EXPECT_EQ("10,3", vecWire[16]);
    EXPECT_EQ("1000,131071", vecWire[17]);
    EXPECT_EQ(std::to_string(rTmmbr.TMMBRItem.MeasuredOverhead) + "," +
                  std::to_string(rTmmbn.TMMBRItem.MeasuredOverhead),
              vecWire[18]);
    // The parser keeps the rate in kbit/s: 1000 shifted left by 10 is 1024000, and divided by 1000
    // gives 1024. The TMMBN on the next line gives 131071 × 8 = 1048568, which rounds down to
    // 1048.
    EXPECT_EQ(1024u, rTmmbr.TMMBRItem.MaxTotalMediaBitRate) << "1000 × 2^10 bit/s";
    EXPECT_EQ((0x1FFFFu << 3) / 1000, rTmmbn.TMMBRItem.MaxTotalMediaBitRate);
    EXPECT_EQ(hex(rFir.FIRItem.SSRC), vecWire[19]);
    EXPECT_EQ(std::to_string(rFir.FIRItem.CommandSequenceNumber), vecWire[20]);
    // The five transport feedback packets in the order they were joined: NACK, TFRC, TMMBR, TMMBN
    // and SRREQ. The payload-specific ones follow as 1 for PLI and 4 for FIR.
    EXPECT_EQ("1,2,3,4,5", vecWire[21]);
    EXPECT_EQ("1,4", vecWire[22]);
    EXPECT_EQ(std::to_string(rXr.XRVOIPMetricItem.burstDensity), vecWire[23]);
    EXPECT_EQ(std::to_string(rXr.XRVOIPMetricItem.roundTripDelay), vecWire[24]);
    // tshark shows MOS values in tenths.
    EXPECT_EQ(std::to_string(rXr.XRVOIPMetricItem.MOSLQ / 10) + "." + std::to_string(rXr.XRVOIPMetricItem.MOSLQ % 10),
              vecWire[25]);
    EXPECT_EQ(std::to_string(rXr.XRVOIPMetricItem.JBabsMax), vecWire[26]);
    // These last three have no tshark column and are checked against the bytes XrBlock wrote: its
    // SSRC, the first of its single bytes and the first of its closing 16-bit values.
    EXPECT_EQ(0x00C0FFEEu, rXr.XRVOIPMetricItem.SSRC);
    EXPECT_EQ(10, rXr.XRVOIPMetricItem.lossRate);
    EXPECT_EQ(40, rXr.XRVOIPMetricItem.JBnominal);
}

// One datagram and the walk expected of it. pszWalk is "INVALID" if the parser should refuse the
// datagram outright, and empty if it should accept it but find no element. With bWaiver false, a
// datagram that doesn't start with a report is refused.
struct SEdgeCase
{
    const char* pszName;
    Bytes vecDatagram;
    bool bWaiver;
    const char* pszWalk;
};

// Cuts the bytes but leaves the length fields as they were, so a header then claims more than is
// there. A uLength above the present size would append zeros instead.
Bytes Truncated(Bytes vec, size_t uLength)
{
    vec.resize(uLength);
    return vec;
}

// Changes only what the header claims; the body keeps its size. For an 8-byte RR, 0x3FFF claims
// 16384 words, far more than it holds, while 0xC001 still reads as 1 once its top two bits are
// ignored.
Bytes WithLengthField(Bytes vec, uint16_t uLength)
{
    vec[2] = static_cast<uint8_t>(uLength >> 8);
    vec[3] = static_cast<uint8_t>(uLength);
    return vec;
}

std::vector<SEdgeCase> EdgeCases()
{
    const Bytes vecSdes = SdesPacket({Chunk(1, {{1, "abc"}})});
    // A CNAME whose text runs to the packet's end: no terminator.
    Bytes vecOpenCname = RtcpPacket(1, 202, {0, 0, 0, 1, 1, 6, 'a', 'b', 'c', 'd', 'e', 'f'});
    // An SR whose length says 24 bytes.
    Bytes vecShortSr = Truncated(Sr(1), 24);
    // 24 bytes are 6 words, so the field is 5. The header agrees with the bytes, and the packet is
    // one word too short for an SR's sender info.
    vecShortSr[3] = 5;
    // A TFRC item takes 16 bytes after the 12-byte start of the packet. One packet has none of
    // them and the other only 12, so both should give TFRC without TITEM.
    Bytes vecTfrc12 = FeedbackPacket(205, 2);
    Bytes vecTfrc24 = FeedbackPacket(205, 2, Bytes(12, 0));
    // Most cases put an RR in front, so that the datagram is accepted, and a BYE or SDES behind,
    // which shows whether the walk carried on after the odd packet. Where the bytes are cut, the
    // sizes matter: 16 bytes keep the 8-byte RR and only 8 of the BYE's 12, and an XR block of 32
    // bytes still claims 36.
    return {
        {"sdes first with waiver", JoinPackets({vecSdes, Rr(1)}), true, "SDES CNAME RR"},
        {"sdes first without waiver", JoinPackets({vecSdes, Rr(1)}), false, "INVALID"},
        {"three bytes", Bytes{0x80, 201, 0}, true, "INVALID"},
        {"length 0x3FFF", WithLengthField(Rr(1), 0x3FFF), true, "INVALID"},
        {"top length bits ignored", WithLengthField(Rr(1), 0xC001), true, "RR"},
        {"short sr ends the walk", JoinPackets({vecShortSr, vecSdes}), false, ""},
        {"rr without blocks", JoinPackets({Rr(1), vecSdes}), false, "RR SDES CNAME"},
        {"rr claims 3 blocks, holds 2",
         JoinPackets({Rr(1, {ReportBlock(2, 0, 0, 0, 0, 0, 0), ReportBlock(3, 0, 0, 0, 0, 0, 0)}, 3), ByePacket({9})}),
         false, "RR BLOCK BLOCK BYE"},
        {"cname with '|' abandons the sdes",
         JoinPackets({Rr(1), SdesPacket({Chunk(1, {{1, "a|b"}}), Chunk(2, {{1, "ok"}})}), ByePacket({9})}), false,
         "RR SDES BYE"},
        {"cname with a tab", JoinPackets({Rr(1), SdesPacket({Chunk(1, {{1, "a\tb"}})}), ByePacket({9})}), false,
         "RR SDES BYE"},
        {"cname with '%'", JoinPackets({Rr(1), SdesPacket({Chunk(1, {{1, "50%"}})}), ByePacket({9})}), false,
         "RR SDES BYE"},
        {"cname without terminator", JoinPackets({Rr(1), vecOpenCname, ByePacket({9})}), false, "RR SDES BYE"},
        {"chunk without cname", JoinPackets({Rr(1), SdesPacket({Chunk(1, {{2, "name"}}), Chunk(2, {{1, "x"}})})}),
         false, "RR SDES CNAME"},
        {"two chunks with cnames",
         JoinPackets({Rr(1), SdesPacket({Chunk(1, {{1, "x"}}), Chunk(2, {{3, "e"}, {1, "y"}})})}), false,
         "RR SDES CNAME CNAME"},
        {"bye of three", JoinPackets({Rr(1), ByePacket({7, 8, 9}), vecSdes}), false, "RR BYE SDES CNAME"},
        {"bye without ssrc", JoinPackets({Rr(1), RtcpPacket(0, 203, {}), vecSdes}), false, "RR SDES CNAME"},
        {"unknown feedback formats",
         JoinPackets({Rr(1), FeedbackPacket(205, 6), FeedbackPacket(206, 2), ByePacket({9})}), false, "RR BYE"},
        {"unknown packet type", JoinPackets({Rr(1), RtcpPacket(0, 199, Bytes(8, 0)), ByePacket({9})}), false, "RR BYE"},
        {"rfc 2032 intra request then pli", JoinPackets({RtcpPacket(0, 192, {0, 0, 0, 9}), FeedbackPacket(206, 1)}),
         true, "PLI"},
        {"nack without items", JoinPackets({Rr(1), FeedbackPacket(205, 1), ByePacket({9})}), false, "RR NACK BYE"},
        {"tfrc of 12 bytes", JoinPackets({Rr(1), vecTfrc12, ByePacket({9})}), false, "RR TFRC BYE"},
        {"tfrc of 24 bytes", JoinPackets({Rr(1), vecTfrc24, ByePacket({9})}), false, "RR TFRC BYE"},
        {"pli of 16 bytes", JoinPackets({Rr(1), FeedbackPacket(206, 1, Bytes(4, 0xEE)), ByePacket({9})}), false,
         "RR PLI BYE"},
        {"xr of another block type", JoinPackets({Rr(1), Xr({XrBlock(4)}), ByePacket({9})}), false, "RR BYE"},
        {"xr with a further block", JoinPackets({Rr(1), Xr({XrBlock(7), XrBlock(7)}), ByePacket({9})}), false,
         "RR XR BYE"},
        {"xr metrics cut short", JoinPackets({Rr(1), Xr({Truncated(XrBlock(7), 32)}), ByePacket({9})}), false,
         "RR BYE"},
        {"packet longer than the datagram", Truncated(JoinPackets({Rr(1), ByePacket({7, 8})}), 16), false, "RR"},
        {"version 1 ends the walk", JoinPackets({Rr(1), {0x40, 203, 0, 1, 0, 0, 0, 9}, ByePacket({9})}), false, "RR"},
        {"app of 300 bytes", JoinPackets({Rr(1), AppPacket(1, 300)}), false, "RR APP APPITEM APPITEM APPITEM"},
    };
}

TEST(RTCPParserV2, EdgeCasesEndSkipOrAbandonAsTheyShould)
{
    for (const SEdgeCase& rCase : EdgeCases())
    {
        // An EXPECT, so one failing case doesn't hide the rest; the name tells which one it was.
        EXPECT_EQ(rCase.pszWalk, Walk(rCase.vecDatagram, rCase.bWaiver)) << rCase.pszName;
    }
}

TEST(RTCPParserV2, ItemsCarryTheirValues)
{
    std::vector<RTCPPacket> vec;
    ASSERT_EQ("RR APP APPITEM APPITEM APPITEM", Walk(JoinPackets({Rr(1), AppPacket(1, 300)}), false, &vec));
    // The 300 data bytes come out in pieces of at most 128: 128 + 128 + 44.
    EXPECT_EQ(128, vec[2].APPItem.Size);
    EXPECT_EQ(128, vec[3].APPItem.Size);
    EXPECT_EQ(44, vec[4].APPItem.Size);
    // The third piece starts at offset 256, and 256 % 26 is 22, so its first letter should be 'w'.
    EXPECT_EQ('a' + 256 % 26, vec[4].APPItem.Data[0]);

    // Walk appends to the vector, so it has to be emptied before each use for the indexes to match
    // the new walk.
    vec.clear();
    // 255 is the longest text the one-byte length can describe, so this covers the upper limit of
    // what the parser must hold.
    const std::string str255(255, 'n');
    ASSERT_EQ("RR SDES CNAME", Walk(JoinPackets({Rr(1), SdesPacket({Chunk(0xABCD, {{1, str255}})})}), false, &vec));
    EXPECT_EQ(255, vec[2].CName.CNameLength);
    EXPECT_EQ(0xABCDu, vec[2].CName.SenderSSRC);
    EXPECT_EQ(str255, std::string(vec[2].CName.CName, 255));

    vec.clear();
    ASSERT_EQ("RR SDES CNAME", Walk(JoinPackets({Rr(1), SdesPacket({Chunk(5, {{1, "123456789"}})})}), false, &vec));
    EXPECT_EQ(9, vec[2].CName.CNameLength);

    vec.clear();
    ASSERT_EQ("RR BYE", Walk(JoinPackets({Rr(1), ByePacket({7, 8, 9})}), false, &vec));
    // The header counts three SSRCs, but the walk gives a single BYE element, and it carries the
    // first of them.
    EXPECT_EQ(7u, vec[1].BYE.SenderSSRC);

    // Exponents that shift the mantissa out of 32 bits, or by 32 and more.
    struct STmmbr
    {
        uint32_t uExponent;
        uint32_t uMantissa;
        uint32_t uKbit;
    };
    // The expected rates follow 32-bit arithmetic. Mantissa 0x1FFFF shifted by 20 keeps only
    // 0xFFF00000, which gives 4293918 kbit/s. C++ leaves a shift of a 32-bit value by 32 or more
    // undefined, so the exponents 32, 40 and 63 check that the result is a plain 0.
    for (const STmmbr& r : {STmmbr{10, 1000, 1024}, STmmbr{40, 1000, 0}, STmmbr{32, 1, 0}, STmmbr{63, 0x1FFFF, 0},
                            STmmbr{31, 1, 0x80000000u / 1000}, STmmbr{20, 0x1FFFF, (0x1FFFFu << 20) / 1000}})
    {
        vec.clear();
        ASSERT_EQ(
            "RR TMMBR TMMBRITEM",
            Walk(JoinPackets({Rr(1), FeedbackPacket(205, 3, TmmbrItem(1, r.uExponent, r.uMantissa, 5))}), false, &vec));
        EXPECT_EQ(r.uKbit, vec[2].TMMBRItem.MaxTotalMediaBitRate) << r.uExponent;
        EXPECT_EQ(5u, vec[2].TMMBRItem.MeasuredOverhead);
    }
    vec.clear();
    // 0x1FF is the largest overhead and fills all its bits, while mantissa 1 has the bit just
    // above set, so a field read too wide or too narrow would show.
    ASSERT_EQ("RR TMMBN TMMBNITEM",
              Walk(JoinPackets({Rr(1), FeedbackPacket(205, 4, TmmbrItem(1, 0, 1, 0x1FF))}), false, &vec));
    EXPECT_EQ(0x1FFu, vec[2].TMMBRItem.MeasuredOverhead) << "nine bits";
}

TEST(RTCPParserV2, LengthLeftCountsToTheDatagramsEnd)
{
    const Bytes vec = JoinPackets({Rr(1), ByePacket({7})});
    RTCPParserV2 parser(vec.data(), static_cast<uint32_t>(vec.size()), false);
    ASSERT_TRUE(parser.IsValid());
    EXPECT_EQ(RTCP_ELEM_RR, parser.Begin());
    // The datagram is 8 + 8 = 16 bytes. Once Begin has returned the RR, its 8 bytes no longer
    // count, and the BYE's 8 remain.
    EXPECT_EQ(static_cast<int32_t>(vec.size() - 8), parser.LengthLeft());
    EXPECT_EQ(RTCP_ELEM_BYE, parser.Iterate());
    // Asking for the type reports the current element and doesn't advance, so the next Iterate
    // still finds the end.
    EXPECT_EQ(RTCP_ELEM_BYE, parser.PacketType());
    EXPECT_EQ(RTCP_ELEM_END, parser.Iterate());
    EXPECT_EQ(0, parser.LengthLeft());
    // A null buffer must be refused even with a plausible length and the waiver on, and iterating
    // afterwards must give END instead of reading through the pointer.
    RTCPParserV2 nothing(nullptr, 100, true);
    EXPECT_FALSE(nothing.IsValid());
    EXPECT_EQ(RTCP_ELEM_END, nothing.Iterate());
}
}  // namespace
