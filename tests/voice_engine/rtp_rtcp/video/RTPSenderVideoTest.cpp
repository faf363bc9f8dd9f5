// Video frames through a video sender's SendOutgoingData: H.264 access units after RFC 6184,
// H.263 pictures after RFC 2190 and RFC 4629, and the other packetisers, checked by reading the
// payloads back and by tshark's decoders.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "H263Generated.h"
#include "H263Stream.h"
#include "VideoPayloads.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"

namespace
{
using test_support::Bytes;
using video_test::AnnexB;
using video_test::Filler;
using video_test::kFecPt;
using video_test::kH263;
using video_test::kH263p;
using video_test::kH264;
using video_test::kI420;
using video_test::kRedPt;
using video_test::kVp7;
using video_test::Marker;
using video_test::Nalu;

constexpr int32_t kVideoSenderModuleId = 7;

using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;
using test_support::CTeeTransport;

constexpr int8_t kH264Svc = 97;
constexpr int8_t kMp4 = 100;

// A baseline QCIF sequence parameter set and its picture parameter set that tshark parses whole.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0xDA, 0x0B, 0x13, 0x90};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// A video sender at the simulated time 1000 s, sending to memory and to a pcap file, with every
// packetised payload name registered.
class VideoSender : public ::testing::Test
{
protected:
    // The initialisers depend on the order of the members: the pcap writer needs the file name,
    // the tee needs both transports, and the video sender needs the core.
    VideoSender()
        : m_clock(1000000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path()),
          m_tee(m_memory, m_pcap),
          m_videoCore(kVideoSenderModuleId, false),
          m_videoSender(kVideoSenderModuleId, m_videoCore)
    {
        m_videoCore.RegisterSendTransport(&m_tee);
        m_videoCore.SetVideoSender(&m_videoSender);
        for (const auto& [pszName, iPt] : {std::pair<const char*, int8_t>{"H264", kH264},
                                           {"h264-svc", kH264Svc},
                                           {"H263", kH263},
                                           {"H263-2000", kH263p},
                                           {"VP71", kVp7},
                                           {"MP4V-ES", kMp4},
                                           {"I420", kI420}})
        {
            EXPECT_EQ(0, m_videoCore.RegisterPayload(pszName, iPt, 90000, 0, 0)) << pszName;
        }
        m_videoCore.SetSendingStatus(true);
    }

    // Frames are key frames unless a test says otherwise. An empty vector goes as a null pointer
    // with length 0, on which H.263 returns 0 and sends nothing, while VP7 sends a packet of
    // headers alone.
    int32_t SendFrame(int8_t iPt, const Bytes& rvec, DAVUFrameType type = kVideoFrameKey)
    {
        return m_videoCore.SendOutgoingData(type, iPt, 3000, rvec.empty() ? nullptr : rvec.data(),
                                            static_cast<uint32_t>(rvec.size()), nullptr, nullptr);
    }

    std::vector<Bytes> Payloads() const
    {
        std::vector<Bytes> vec;
        for (const Bytes& rPacket : Sent())
        {
            vec.emplace_back(rPacket.begin() + 12, rPacket.end());
        }
        return vec;
    }

    // The access unit rebuilt from the payloads as a receiver would, with 4-byte start codes.
    Bytes Depacketise(ModuleRTPUtility::VideoCodecs codec) const
    {
        Bytes vecAu;
        for (const Bytes& rPayload : Payloads())
        {
            RTPPayloadParser parser(codec, rPayload.data(), static_cast<uint16_t>(rPayload.size()));
            RTPPayload parsed;
            EXPECT_TRUE(parser.Parse(parsed));
            const auto& h = parsed.info.H264;
            for (int32_t i = 0; i < h.unitCount; ++i)
            {
                // A payload yields several units for an aggregate and one for a fragment or a
                // single unit. Each unit gets a start code, but a fragmented one only before its
                // starting fragment, so that the later fragments join straight on.
                const bool bFragment = h.aggregationMode == ModuleRTPUtility::kH264FuA;
                if (!bFragment || h.fuStart)
                {
                    vecAu.insert(vecAu.end(), {0, 0, 0, 1});
                }
                size_t uFrom = vecAu.size();
                vecAu.insert(vecAu.end(), h.unitStart[i], h.unitStart[i] + h.unitLength[i]);
                if (bFragment && h.fuStart)
                {
                    // FU-A splits the unit's header over two bytes: the top three bits stay in the
                    // first, the type moves to the second. 0x7C and 0x85 thus give back 0x65,
                    // which overwrites the first byte copied from the starting fragment.
                    vecAu[uFrom] = static_cast<uint8_t>((rPayload[0] & 0xE0) | (rPayload[1] & 0x1F));
                }
            }
        }
        return vecAu;
    }

    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> vec;
        for (const auto& rPacket : m_memory.Rtp())
        {
            vec.push_back(rPacket.vecData);
        }
        return vec;
    }

    // tshark's fields of every packet written so far (the pcap is closed first).
    std::vector<std::vector<std::string>> Wire(const std::string& rstrOptions,
                                               const std::vector<std::string>& rvecFields)
    {
        // Closing completes the file for tshark, so tests call this after their last frame.
        // m_memory.Clear() leaves the file alone, so the rows can include packets that Sent() no
        // longer returns.
        m_pcap.Close();
        return test_support::TsharkFields(m_pcapName.Path(), "-d udp.port==5004,rtp " + rstrOptions, rvecFields);
    }

    CTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    test_support::CMemoryTransport m_memory;
    test_support::CPcapTransport m_pcap;
    CTeeTransport m_tee;
    RTPSender m_videoCore;
    RTPSenderVideo m_videoSender;
};

// Names match whole but in either case: "h264" and "H264-SVC" are taken, "H26" is not. I420 is
// accepted as kRtpNoVideo, which is not a refusal; -1 in the table means that. On success the
// caller owns the new Payload, hence the delete.
TEST_F(VideoSender, PayloadNamesPickTheirCodecs)
{
    ModuleRTPUtility::Payload* pPayload = nullptr;
    const std::pair<const char*, int> kNames[] = {{"H263-2000", kRtpH2631998Video},
                                                  {"h264", kRtpH264Video},
                                                  {"H264-SVC", kRtpH264SVCVideo},
                                                  {"LSVX-S", kRtpLSVXScalableVideo},
                                                  {"I420", kRtpNoVideo},
                                                  {"ULPFEC", -1},
                                                  {"H26", -1}};
    for (const auto& [pszName, iType] : kNames)
    {
        pPayload = nullptr;
        ASSERT_EQ(iType < 0 ? -1 : 0, m_videoSender.RegisterVideoPayload(pszName, 96, pPayload)) << pszName;
        if (iType >= 0)
        {
            EXPECT_EQ(pPayload->typeSpecific.Video.videoCodecType, iType) << pszName;
            EXPECT_FALSE(pPayload->audio);
            delete pPayload;
        }
    }
}

// Mode 1 allows aggregation. A STAP-A header takes the highest NRI among its units: the parameter
// sets have 3 and the slice, 0x45, has 2, so the byte is 0x78. tshark lists that outer header
// first and then the three units.
TEST_F(VideoSender, H264ParameterSetsAndSliceShareOneStapA)
{
    m_videoSender.SetH264PacketizationMode(1);
    const Bytes au = AnnexB({kSps, kPps, Nalu(0x45, 200, 3)});
    ASSERT_EQ(0, SendFrame(kH264, au));
    const auto vecPackets = Sent();
    ASSERT_EQ(vecPackets.size(), 1u);
    EXPECT_TRUE(Marker(vecPackets[0]));
    EXPECT_EQ(vecPackets[0][12], 0x60 | 24);  // NRI 3 of the SPS over NRI 2 of the slice
    EXPECT_EQ(Depacketise(ModuleRTPUtility::kH264), au);

    const auto vecWire = Wire("-d rtp.pt==96,h264", {"h264.nal_unit_hdr", "h264.nal_nri"});
    ASSERT_EQ(vecWire.size(), 1u);
    EXPECT_EQ(vecWire[0][0], "24,7,8,5");
    EXPECT_EQ(vecWire[0][1], "3,3,3,2");
}

// The first byte of a fragment stays 0x7C, while the second is 0x85 at the start, 0x05 in between
// and 0x45 at the end: start bit, end bit and type 5. Five packets or more mean the STAP-A and at
// least four fragments, so middle ones are covered. In tshark's rows the STAP-A is row 0 and has
// no fragment bits to check.
TEST_F(VideoSender, H264LargeSliceGoesAsFuA)
{
    m_videoSender.SetH264PacketizationMode(1);
    const Bytes au = AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, 5000, 3)});
    ASSERT_EQ(0, SendFrame(kH264, au));
    const auto vecPayloads = Payloads();
    const auto vecPackets = Sent();
    ASSERT_GE(vecPayloads.size(), 5u);
    EXPECT_EQ(vecPayloads[0][0] & 0x1F, 24);  // SPS and PPS
    EXPECT_FALSE(Marker(vecPackets[0]));
    for (size_t u = 1; u < vecPayloads.size(); ++u)
    {
        SCOPED_TRACE(u);
        const bool bFirst = u == 1;
        const bool bLast = u + 1 == vecPayloads.size();
        EXPECT_EQ(vecPayloads[u][0], 0x60 | 28);
        EXPECT_EQ(vecPayloads[u][1], (bFirst ? 0x80 : 0) | (bLast ? 0x40 : 0) | 5);
        EXPECT_EQ(Marker(vecPackets[u]), bLast);
        EXPECT_LE(vecPackets[u].size(), RTPSender::kDefaultMaxPayloadLength);
    }
    EXPECT_EQ(Depacketise(ModuleRTPUtility::kH264), au);

    const auto vecWire = Wire("-d rtp.pt==96,h264", {"h264.start.bit", "h264.end.bit"});
    ASSERT_EQ(vecWire.size(), vecPayloads.size());
    EXPECT_EQ(vecWire[1][0], "1");
    EXPECT_EQ(vecWire[1][1], "0");
    EXPECT_EQ(vecWire[2][0], "0");
    EXPECT_EQ(vecWire.back()[0], "0");
    EXPECT_EQ(vecWire.back()[1], "1");
}

// Mode 0 is in force until another is set, and the 3000-byte slice exceeds the 1388 bytes left
// behind the RTP header, so it is refused. Mode 2 refuses even a slice that would fit. In mode 0
// each unit is a packet of its own, and only the last of the access unit has the marker.
TEST_F(VideoSender, H264ModesAndParameterSets)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    // single NAL unit mode cannot fragment; interleaved mode is not supported
    EXPECT_EQ(-1, SendFrame(kH264, AnnexB({Nalu(0x65, 3000, 1)})));
    m_videoSender.SetH264PacketizationMode(2);
    EXPECT_EQ(-1, SendFrame(kH264, AnnexB({Nalu(0x65, 100, 1)})));
    EXPECT_TRUE(Sent().empty());

    m_videoSender.SetH264PacketizationMode(0);
    const Bytes au = AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, 1000, 3)});
    ASSERT_EQ(0, SendFrame(kH264, au));
    ASSERT_EQ(Payloads().size(), 3u);
    EXPECT_EQ(Depacketise(ModuleRTPUtility::kH264), au);
    EXPECT_EQ(Marker(Sent()[1]), false);
    EXPECT_EQ(Marker(Sent()[2]), true);

    // parameter sets off: never sent, in either mode
    m_videoSender.SetH264SendModeNALU_PPS_SPS(true);
    // 1000 bytes fit one packet in mode 0, while 3000 force fragments in mode 1. Either way the
    // marker has to stay on the last packet although the units ahead of the slice were dropped.
    for (const auto& [iMode, uSlice] : {std::pair<int, size_t>{0, 1000}, {1, 3000}})
    {
        m_memory.Clear();
        m_videoSender.SetH264PacketizationMode(iMode);
        ASSERT_EQ(0, SendFrame(kH264, AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, uSlice, 3)})));
        EXPECT_EQ(Depacketise(ModuleRTPUtility::kH264), AnnexB({Nalu(0x65, uSlice, 3)})) << iMode;
        EXPECT_TRUE(Marker(Sent().back()));
    }
}

TEST_F(VideoSender, H264SvcStapAStartsWithPacsi)
{
    m_videoSender.SetH264PacketizationMode(1);
    // base layer: SPS, PPS, IDR and P slices; then two enhancement slices of one layer (type 20)
    Bytes ext1 = Nalu(0x74, 300, 4);
    // Type 20 units have three more header bytes after the first, set here by hand. The dependency
    // id is in bits 4 to 6 of the second of them, so 0x10 means 1.
    ext1[1] = 0x40;
    ext1[2] = 0x10;  // DID 1
    ext1[3] = 0x03;
    Bytes ext2 = ext1;
    ext2[50] = 0x33;
    const Bytes au =
        AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, 1400, 3), Nalu(0x41, 1300, 5), ext1, ext2});
    ASSERT_EQ(0, SendFrame(kH264Svc, au));
    const auto vecPayloads = Payloads();
    ASSERT_EQ(vecPayloads.size(), 3u);
    // the SPS starts the base layer; the P slice continues it; the first type-20 unit starts a layer
    const int kExpectedS[] = {1, 0, 1};
    for (size_t u = 0; u < vecPayloads.size(); ++u)
    {
        SCOPED_TRACE(u);
        const Bytes& rPayload = vecPayloads[u];
        EXPECT_EQ(rPayload[0] & 0x1F, 24);
        // The STAP-A byte is followed by the first unit's 2-byte size and then the unit, so
        // payload byte 3 is the PACSI's first byte. Its 5 bytes are a 4-byte header and one byte
        // of flags, which holds the S bit checked below.
        EXPECT_EQ(ModuleRTPUtility::BufferToUWord16(rPayload.data() + 1), 5);
        EXPECT_EQ(rPayload[3] & 0x1F, 30);
        EXPECT_EQ(rPayload[3] & 0x60, rPayload[0] & 0x60);
        RTPPayloadParser parser(ModuleRTPUtility::kH264SVC, rPayload.data(), static_cast<uint16_t>(rPayload.size()));
        RTPPayload parsed;
        ASSERT_TRUE(parser.Parse(parsed));
        EXPECT_EQ(parsed.info.H264.pacsiPresent, 1);
        EXPECT_EQ(parsed.info.H264.pacsiS, kExpectedS[u]);
    }
    EXPECT_EQ(Depacketise(ModuleRTPUtility::kH264SVC), au);
}
}  // namespace

namespace
{
using h263_test::Picture;
using h263_test::SGob;

// GOB entries every 200 bytes of a 3000-byte CIF picture (QCIF has too few GOBs for that).
Bytes Cif3000()
{
    std::vector<SGob> vecGobs;
    // GOB 0 begins with the picture itself and gets no entry. Offsets are in bits: GOB 1 is at
    // 1600 and GOB 14 at 22400, which is byte 2800 and leaves 200 bytes to the end.
    for (uint8_t gn = 1; gn < 15; ++gn)
    {
        vecGobs.push_back({gn * 200u * 8u, gn});
    }
    return Picture(3, vecGobs, 3000);
}

// A mode A packet holds 1400 - 12 - 4 = 1384 data bytes, so the furthest GOB starts it can be cut
// at are 1200 and then 2400, and 3000 bytes need three packets. The starts lie on whole bytes,
// hence SBIT and EBIT 0.
TEST_F(VideoSender, H263ModeAPacketsEndAtGobStarts)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    const Bytes pic = Cif3000();
    ASSERT_EQ(0, SendFrame(kH263, pic));
    const auto vecPackets = Sent();
    ASSERT_EQ(vecPackets.size(), 3u);
    Bytes vecData;
    for (size_t u = 0; u < vecPackets.size(); ++u)
    {
        const Bytes& r = vecPackets[u];
        EXPECT_LE(r.size(), 1400u);
        EXPECT_EQ(Marker(r), u + 1 == vecPackets.size());
        EXPECT_EQ(r[12], 0x00);    // mode A, SBIT and EBIT 0
        EXPECT_EQ(r[13], 3 << 5);  // CIF, intra
        const size_t uEnd = vecData.size() + r.size() - 16;
        if (u + 1 < vecPackets.size())
        {
            EXPECT_EQ(uEnd % 200, 0u);  // the next packet starts with a GOB start code
        }
        vecData.insert(vecData.end(), r.begin() + 16, r.end());
    }
    EXPECT_EQ(vecData, pic);

    const auto vecWire = Wire("", {"rfc2190.ftype", "rfc2190.srcformat", "rfc2190.sbit", "rfc2190.ebit"});
    ASSERT_EQ(vecWire.size(), 3u);
    for (const auto& row : vecWire)
    {
        EXPECT_EQ(row, (std::vector<std::string>{"0", "3", "0", "0"}));
    }
}

// The GOB starts 3 bits into byte 1000. The first packet takes that byte as its 1001st and marks 5
// bits to ignore; the second repeats the whole byte and marks 3. As 5 + 3 = 8, each bit of the
// shared byte counts once.
TEST_F(VideoSender, H263GobStartInsideAByteIsCarried)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    const Bytes pic = Picture(2, {{1000 * 8 + 3, 4}}, 2000);
    ASSERT_EQ(0, SendFrame(kH263, pic));
    const auto vecPackets = Sent();
    ASSERT_EQ(vecPackets.size(), 2u);
    EXPECT_EQ(vecPackets[0][12], 0x05);  // EBIT 5
    EXPECT_EQ(vecPackets[0].size(), 16u + 1001u);
    EXPECT_EQ(vecPackets[1][12], 3 << 3);  // SBIT 3
    EXPECT_EQ(vecPackets[1][16], pic[1000]);
    EXPECT_EQ(Bytes(vecPackets[1].begin() + 17, vecPackets[1].end()), Bytes(pic.begin() + 1001, pic.end()));
    EXPECT_TRUE(Marker(vecPackets[1]));

    const auto vecWire = Wire("", {"rfc2190.srcformat", "rfc2190.sbit", "rfc2190.ebit"});
    ASSERT_EQ(vecWire.size(), 2u);
    EXPECT_EQ(vecWire[0], (std::vector<std::string>{"2", "0", "5"}));
    EXPECT_EQ(vecWire[1], (std::vector<std::string>{"2", "3", "0"}));
}

// The picture bits that RFC 2190 payloads carry, each payload's SBIT and EBIT bits left out, and
// where each packet's bits end.
struct SRfc2190Bits
{
    std::vector<bool> bits;
    std::vector<size_t> ends;
};

// Leaving out the ignored bits at both ends makes a byte shared by two packets count once. The
// result can be compared with BitsOf() of the picture, and each entry in ends is also a bit
// position in the picture.
SRfc2190Bits Rfc2190Bits(const std::vector<Bytes>& rvecPayloads)
{
    SRfc2190Bits r;
    for (const Bytes& rPayload : rvecPayloads)
    {
        // The top bit tells mode A, with 4 header bytes, from mode B, with 8. Mode C sets it too
        // but has 12, so such payloads must not be passed in.
        const size_t uHeader = (rPayload[0] & 0x80) != 0 ? 8 : 4;
        const size_t uSbit = rPayload[0] >> 3 & 7;
        const size_t uEbit = rPayload[0] & 7;
        const size_t uBits = (rPayload.size() - uHeader) * 8;
        for (size_t u = uSbit; u + uEbit < uBits; ++u)
        {
            r.bits.push_back((rPayload[uHeader + u / 8] >> (7 - u % 8) & 1) != 0);
        }
        r.ends.push_back(r.bits.size());
    }
    return r;
}

std::vector<bool> BitsOf(const Bytes& rvec)
{
    std::vector<bool> vec;
    for (uint8_t u : rvec)
    {
        for (int i = 7; i >= 0; --i)
        {
            vec.push_back((u >> i & 1) != 0);
        }
    }
    return vec;
}

// The 7-bit two's complement of a motion vector field as tshark prints it.
std::string Mv7(int iValue)
{
    return std::to_string(iValue & 0x7F);
}

// MBA and VMV1 of a mode B header at their RFC 2190 bit positions: tshark 4.0 reads both three
// bits early (MBA from bits 18-26, VMV1 from bits 46-52), so they are read here.
uint32_t Mba(const Bytes& rPayload)
{
    // MBA has 9 bits: the low 3 of byte 2 and the upper 6 of byte 3, whose last two bits are
    // reserved.
    return (rPayload[2] & 0x07u) << 6 | rPayload[3] >> 2;
}

int Vmv1(const Bytes& rPayload)
{
    // VMV1 has 7 bits, the low 5 of byte 5 and the top 2 of byte 6. Values from 64 up are
    // negative, so 125 becomes -3.
    const int iValue = (rPayload[5] & 0x1F) << 2 | rPayload[6] >> 6;
    return iValue >= 64 ? iValue - 128 : iValue;
}

// GOB 0 is too large for a packet and has no start code inside it, so it must be cut between
// macroblocks, which takes mode B headers; the small GOBs after it share one mode A packet. The
// cut is checked against the generator's record of where each macroblock ends.
TEST_F(VideoSender, H263LargeGobGoesInModeBAtMacroblockEnds)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    // QCIF: GOB 0 of about 2000 bytes, then eight small GOBs
    const h263_test::SGenerated gen = h263_test::Generate("format=2 gobs=1,2,3,4,5,6,7,8 heavy=0 heavyevents=62");
    ASSERT_GT(gen.mbs.size(), 11u);
    const uint32_t uGob1 = gen.mbs[10].endBit;  // GOB 1 starts where GOB 0's last macroblock ends
    // A mode B packet holds at most 1400 - 12 - 8 = 1380 data bytes, so more than 1900 makes sure
    // that GOB 0 has to be split.
    ASSERT_GT(uGob1 / 8, 1900u);
    ASSERT_EQ(0, SendFrame(kH263, gen.picture));
    const auto vecPackets = Sent();
    const auto vecPayloads = Payloads();
    ASSERT_EQ(vecPackets.size(), 3u);
    const SRfc2190Bits bits = Rfc2190Bits(vecPayloads);
    EXPECT_EQ(bits.bits, BitsOf(gen.picture));
    // two mode B packets for GOB 0, cut at a macroblock end and at GOB 1's start, then mode A
    EXPECT_EQ(vecPayloads[0][0] & 0x80, 0x80);
    EXPECT_EQ(vecPayloads[1][0] & 0x80, 0x80);
    EXPECT_EQ(vecPayloads[2][0] & 0x80, 0);
    size_t uCutMb = 0;
    // Finds the macroblock that ends at the first cut. A result of 11 means none does, and 10 is
    // the GOB's last one, which would mean no split at all, so the check below wants less than 10.
    // That also keeps uCutMb + 1 within the GOB.
    while (uCutMb < 11 && gen.mbs[uCutMb].endBit != bits.ends[0])
    {
        ++uCutMb;
    }
    ASSERT_LT(uCutMb, 10u) << "the first packet ends inside a macroblock";
    EXPECT_GE(gen.mbs[uCutMb + 1].endBit / 8, 1400u - 12 - 10) << "a further macroblock would have fitted";
    EXPECT_EQ(bits.ends[1], uGob1);
    for (size_t u = 0; u < vecPackets.size(); ++u)
    {
        EXPECT_LE(vecPackets[u].size(), 1400u);
        EXPECT_EQ(Marker(vecPackets[u]), u + 1 == vecPackets.size());
    }

    EXPECT_EQ(Mba(vecPayloads[0]), 0u);
    EXPECT_EQ(Mba(vecPayloads[1]), uCutMb + 1);

    const auto vecWire = Wire("", {"rfc2190.ftype", "rfc2190.srcformat", "rfc2190.quant", "rfc2190.gobn",
                                   "rfc2190.hmv1", "rfc2190.sbit", "rfc2190.ebit"});
    ASSERT_EQ(vecWire.size(), 3u);
    // A cut 3 bits into a byte gives (8 - 3) % 8 = 5, and the next packet's SBIT is 3. The outer
    // remainder turns the 8 of a byte-aligned cut into 0.
    const std::string strEbit0 = std::to_string((8 - bits.ends[0] % 8) % 8);
    const std::string strEbit1 = std::to_string((8 - uGob1 % 8) % 8);
    const std::string strSbit1 = std::to_string(bits.ends[0] % 8);
    const std::string strSbit2 = std::to_string(uGob1 % 8);
    // GOB 0 has no GOB header, so even the first packet states the quantiser, 10, where a packet
    // that starts at a GOB header has 0.
    EXPECT_EQ(vecWire[0], (std::vector<std::string>{"1", "2", "10", "0", "0", "0", strEbit0}));
    EXPECT_EQ(vecWire[1], (std::vector<std::string>{"1", "2", "10", "0", "0", strSbit1, strEbit1}));
    EXPECT_EQ(vecWire[2][0], "0");
    EXPECT_EQ(vecWire[2][5], strSbit2);
    EXPECT_EQ(vecWire[2][6], "0");
}

// A CIF GOB has 22 macroblocks, so GOB 3 starts at index 66 and MBA counts from there. The first
// mode B packet starts at the GOB header with MBA 0 and the later ones inside the GOB; mode A rows
// are skipped, so the final count guards against an empty loop. The expected quantiser 12 differs
// from the picture's 7, so a header filled from the picture would fail.
TEST_F(VideoSender, H263ModeBHeadersOfAnInterGob)
{
    m_videoCore.SetMaxPayloadLength(1000, 28);
    // CIF, P picture: GOB 3 too large for one packet, its macroblocks with motion vectors
    const h263_test::SGenerated gen = h263_test::Generate(
        "format=3 inter=1 quant=7 gobs=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17 heavy=3 heavyevents=40 events=1");
    ASSERT_EQ(gen.mbs.size(), 396u);
    ASSERT_EQ(0, SendFrame(kH263, gen.picture));
    const auto vecPayloads = Payloads();
    EXPECT_EQ(Rfc2190Bits(vecPayloads).bits, BitsOf(gen.picture));
    const auto vecWire =
        Wire("", {"rfc2190.ftype", "rfc2190.quant", "rfc2190.gobn", "rfc2190.hmv1", "rfc2190.picture_coding_type"});
    ASSERT_EQ(vecWire.size(), vecPayloads.size());
    size_t uModeB = 0;
    for (size_t u = 0; u < vecWire.size(); ++u)
    {
        SCOPED_TRACE(u);
        if (vecWire[u][0] != "1")
        {
            continue;
        }
        const uint32_t uMba = Mba(vecPayloads[u]);
        ASSERT_LT(uMba, 22u);
        const h263_test::SGeneratedMb& rMb = gen.mbs[3 * 22 + uMba];
        EXPECT_EQ(vecWire[u][1], uMba == 0 ? "0" : "12");  // a packet at the GOB header has QUANT 0
        EXPECT_EQ(vecWire[u][2], "3");
        EXPECT_EQ(vecWire[u][3], Mv7(rMb.h));
        EXPECT_EQ(Vmv1(vecPayloads[u]), rMb.v);
        EXPECT_EQ(vecWire[u][4], "1");
        EXPECT_EQ(uModeB == 0, uMba == 0);
        ++uModeB;
    }
    EXPECT_GE(uModeB, 2u);
}

TEST_F(VideoSender, H263RefusedPictures)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    // a GOB of 2000 bytes goes at macroblock ends, but this one holds no macroblock layer
    EXPECT_EQ(-1, SendFrame(kH263, Picture(3, {{2000 * 8, 1}}, 2100)));
    // a macroblock larger than a packet
    m_videoCore.SetMaxPayloadLength(500, 28);
    const h263_test::SGenerated gen = h263_test::Generate("format=2 gobs=1,2,3,4,5,6,7,8 big=13");
    EXPECT_EQ(-1, SendFrame(kH263, gen.picture));
    m_videoCore.SetMaxPayloadLength(1400, 28);
    // Only the two calls after this are held to sending nothing; the test does not rule out
    // packets sent before the refusals above.
    m_memory.Clear();
    EXPECT_EQ(-1, SendFrame(kH263, Picture(6, {}, 100)));
    EXPECT_EQ(0, SendFrame(kH263, {}));
    EXPECT_TRUE(Sent().empty());
}

// The 2-byte header has the P bit, 0x04, when the payload starts at a start code, whose two zero
// bytes are then left out. The 300-byte picture travels as 2 + 298 bytes, and the receiver puts
// the zeros back, as the loop below does.
TEST_F(VideoSender, Rfc4629PacketsDropTheStartCodesZeroBytes)
{
    const Bytes small = Picture(2, {}, 300);
    ASSERT_EQ(0, SendFrame(kH263p, small));
    ASSERT_EQ(Sent().size(), 1u);
    const Bytes r = Sent()[0];
    EXPECT_EQ(r[12], 0x04);
    EXPECT_EQ(r[13], 0x00);
    EXPECT_EQ(Bytes(r.begin() + 14, r.end()), Bytes(small.begin() + 2, small.end()));

    m_memory.Clear();
    m_videoCore.SetMaxPayloadLength(1400, 28);
    const Bytes pic = Cif3000();
    ASSERT_EQ(0, SendFrame(kH263p, pic));
    Bytes vecData;
    for (const Bytes& rPacket : Sent())
    {
        EXPECT_EQ(rPacket[12], 0x04);  // every packet starts at a GOB start code
        vecData.insert(vecData.end(), {0, 0});
        vecData.insert(vecData.end(), rPacket.begin() + 14, rPacket.end());
    }
    EXPECT_EQ(vecData, pic);
    const auto vecWire = Wire("-d rtp.pt==98,h263p", {"h263p.p", "h263p.v", "h263p.plen"});
    ASSERT_GE(vecWire.size(), 3u);
    EXPECT_EQ(vecWire.back(), (std::vector<std::string>{"1", "0", "0"}));
}

// Seven key frames come first so that the eighth, whose counter is 0, leaves the second header
// byte holding the packet index alone. Packets carry 100 - 12 - 2 = 86 data bytes, so 86 * 40 + 10
// bytes make 41 of them, enough to show the index stopping at 31 instead of wrapping.
TEST_F(VideoSender, Vp7CountersAndPacketIndex)
{
    m_videoSender.SetKeyFrameRequest(kVideoFrameKey);  // refused: the codec is not VP7 yet
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_EQ(0, SendFrame(kVp7, Bytes(10, 1), kVideoFrameKey));
    }
    m_memory.Clear();
    // Accepted now that VP7 frames have been sent. The request shows in the first packet only,
    // 0x21 there against 0x20 in the next.
    EXPECT_EQ(0, m_videoSender.SetKeyFrameRequest(kVideoFrameGolden));
    m_videoCore.SetMaxPayloadLength(100, 28);
    ASSERT_EQ(0, SendFrame(kVp7, Bytes(86 * 40 + 10, 2), kVideoFrameKey));
    const auto vecPackets = Sent();
    ASSERT_EQ(vecPackets.size(), 41u);
    EXPECT_EQ(vecPackets[0][12], 0x21);  // key frame and the golden-frame request
    EXPECT_EQ(vecPackets[1][12], 0x20);
    EXPECT_EQ(vecPackets[0][13], 0x00);  // the eighth key frame's counter is 0; index 0
    EXPECT_EQ(vecPackets[8][13], 8);
    EXPECT_EQ(vecPackets[39][13], 31);
    EXPECT_EQ(vecPackets[40][13], 31);
    EXPECT_TRUE(Marker(vecPackets[40]));

    m_memory.Clear();
    ASSERT_EQ(0, SendFrame(kVp7, {}, kVideoFrameDelta));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].size(), 14u);
    EXPECT_EQ(Sent()[0][12], 0x2C);
    EXPECT_EQ(Sent()[0][13], 0x00);
}

// 988 bytes fit behind the RTP header. The start code at 600 is within reach of 0 and the one at
// 1500 within reach of 600, and the last 900 bytes fit whole. An oversized frame with no start
// code to cut at is refused.
TEST_F(VideoSender, Mpeg4SplitsAtStartCodes)
{
    m_videoCore.SetMaxPayloadLength(1000, 28);
    Bytes vop = Filler(2400, 9);
    for (size_t u : {600u, 1500u})
    {
        vop[u] = 0;
        vop[u + 1] = 0;
        vop[u + 2] = 1;
    }
    ASSERT_EQ(0, SendFrame(kMp4, vop));
    const auto vecPayloads = Payloads();
    ASSERT_EQ(vecPayloads.size(), 3u);
    EXPECT_EQ(vecPayloads[0].size(), 600u);
    EXPECT_EQ(vecPayloads[1].size(), 900u);
    EXPECT_TRUE(Marker(Sent()[2]));
    EXPECT_EQ(-1, SendFrame(kMp4, Filler(2400, 9)));
    // the byte after an examined offset lies past the frame
    Bytes tail = Filler(989, 9);
    tail[988] = 0;
    EXPECT_EQ(-1, SendFrame(kMp4, tail));
}

TEST_F(VideoSender, I420PacketCounts)
{
    m_videoCore.SetMaxPayloadLength(1400, 28);
    // 1388 is the limit less the RTP header, so one byte more needs a second packet. A QCIF
    // picture has 38016 bytes, or 27.4 packets, rounded up to 28.
    const std::pair<size_t, size_t> kCases[] = {{1, 1}, {1388, 1}, {1389, 2}, {176 * 144 * 3 / 2, 28}};
    for (const auto& [uSize, uPackets] : kCases)
    {
        m_memory.Clear();
        ASSERT_EQ(0, SendFrame(kI420, Filler(uSize, 1)));
        EXPECT_EQ(Sent().size(), uPackets) << uSize;
        EXPECT_TRUE(Marker(Sent().back()));
    }
}
}  // namespace

#include "voice_engine/rtp_rtcp/video/ReceiverFEC.h"

namespace
{
// Collects what ReceiverFEC hands back, received and rebuilt packets alike. Add() the packets
// first, then call ProcessReceivedFEC(), then read m_vecDelivered, which holds copies and so stays
// valid after the callback.
class CCollectingReceiver : public ReceiverFEC
{
public:
    CCollectingReceiver() : ReceiverFEC(3) { SetPayloadTypeFEC(kFecPt); }
    int32_t Add(const Bytes& rvec)
    {
        DAVURTPHeader header{};
        uint32_t u1 = 0, u2 = 0;
        ModuleRTPUtility::RTPHeaderParser(rvec.data(), static_cast<uint32_t>(rvec.size())).Parse(header, u1, u2);
        // The whole packet is passed, but the length counts only the bytes behind the RTP header.
        return AddReceivedFECPacket(&header, rvec.data(), static_cast<uint16_t>(rvec.size() - header.headerLength));
    }
    std::vector<std::pair<uint16_t, Bytes>> m_vecDelivered;

protected:
    int32_t ReceiveRecoveredPacketCallback(DAVURTPHeader* header, const uint8_t* payload, uint16_t length) override
    {
        m_vecDelivered.emplace_back(header->sequenceNumber, Bytes(payload, payload + length));
        return 0;
    }
};

// Media and parity share the RED payload type and one run of sequence numbers; the single RED byte
// at offset 12 names the type inside, so media data starts at 13. The marker stays on the last
// media packet, although parity packets follow it.
TEST_F(VideoSender, GenericFecSendsRedMediaThenParity)
{
    m_videoCore.SetMaxPayloadLength(1000, 28);
    m_videoSender.SetGenericFECStatus(true, kRedPt, kFecPt);
    m_videoSender.SetFECCodeRate(128, 0);
    EXPECT_EQ(m_videoCore.MaxPayloadLength(), 1000 - m_videoSender.FECPacketOverhead());
    const Bytes frame = Filler(2500, 4);
    ASSERT_EQ(0, SendFrame(kI420, frame, kVideoFrameKey));
    const auto vecPackets = Sent();
    ASSERT_GT(vecPackets.size(), 3u);
    const size_t uMedia = 3;
    Bytes vecData;
    for (size_t u = 0; u < vecPackets.size(); ++u)
    {
        SCOPED_TRACE(u);
        const Bytes& r = vecPackets[u];
        EXPECT_EQ(r[1] & 0x7F, kRedPt);
        EXPECT_LE(r.size(), 1000u);
        // The cast matters when the numbers wrap: 65535 + 1 is 65536 in the wider type but 0 in
        // the packet.
        EXPECT_EQ(ModuleRTPUtility::BufferToUWord16(r.data() + 2),
                  static_cast<uint16_t>(ModuleRTPUtility::BufferToUWord16(vecPackets[0].data() + 2) + u));
        EXPECT_EQ(Marker(r), u == uMedia - 1);
        EXPECT_EQ(r[12], u < uMedia ? kI420 : kFecPt);
        if (u < uMedia)
        {
            vecData.insert(vecData.end(), r.begin() + 13, r.end());
        }
    }
    EXPECT_EQ(vecData, frame);

    // a receiver missing the second media packet rebuilds it from the parity
    CCollectingReceiver receiver;
    for (size_t u = 0; u < vecPackets.size(); ++u)
    {
        if (u != 1)
        {
            ASSERT_EQ(0, receiver.Add(vecPackets[u]));
        }
    }
    ASSERT_EQ(0, receiver.ProcessReceivedFEC(true));
    ASSERT_EQ(receiver.m_vecDelivered.size(), uMedia);
    // MaxPayloadLength() is already reduced by the FEC overhead, so less the 12-byte header it is
    // the data size of a full media packet. The lost second packet therefore held the bytes from
    // uChunk to 2 * uChunk.
    const size_t uChunk = m_videoCore.MaxPayloadLength() - 12u;
    EXPECT_EQ(receiver.m_vecDelivered[1].second, Bytes(frame.begin() + uChunk, frame.begin() + 2 * uChunk));

    const auto vecWire = Wire("-d rtp.pt==116,rtp_rfc2198", {"rtp.p_type", "rtp.follow"});
    ASSERT_EQ(vecWire.size(), vecPackets.size());
    // 116 is the type in the RTP header, and 101 or 117 the one in the RED header inside. A follow
    // bit of 0 says that no further block comes after this one.
    EXPECT_EQ(vecWire[0][0], "116,101");
    EXPECT_EQ(vecWire.back()[0], "116,117");
    EXPECT_EQ(vecWire.back()[1], "0");
}
}  // namespace
