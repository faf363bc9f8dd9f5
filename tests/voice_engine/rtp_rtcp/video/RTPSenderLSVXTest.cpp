// LSVX frames through a video sender's SendOutgoingData: version 2 and 3 headers with their
// feedback fields, layer runs, acknowledgement packets, NACK lists, and frames sent as FEC
// blocks whose parity packets are checked against a slow Python GF(2^8) (lsvx_parity_oracle.py)
// and against the erasure decoder rebuilding lost media packets.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "H263Stream.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/codecs/lsvx_fec/lsvx_fec.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"
#include "VideoPayloads.h"

namespace
{
using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;
using test_support::Bytes;
using video_test::kLsvx;
using video_test::kLsvxS;
using video_test::Marker;

constexpr int32_t kLsvxSenderModuleId = 9;

// Taking the sum modulo 251 and adding one keeps the bytes from 1 to 251, never zero: seed 1 gives
// 2, 15, 28. So no start code arises by accident, and the GOB test's frames hold only those it
// places.
Bytes LsvxFiller(size_t uSize, uint8_t uSeed)
{
    Bytes vec(uSize);
    for (size_t u = 0; u < uSize; ++u)
    {
        vec[u] = static_cast<uint8_t>(1 + (uSeed + u * 13) % 251);
    }
    return vec;
}

// Two lower-case digits a byte with no separators. The parity test passes this text to the Python
// script and also compares it with the script's output, so the format matters.
std::string LsvxHex(const uint8_t* pu, size_t uLength)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    for (size_t u = 0; u < uLength; ++u)
    {
        str += kDigits[pu[u] >> 4];
        str += kDigits[pu[u] & 15];
    }
    return str;
}

// Steps over the fixed 12-byte RTP header, so the packet must be at least that long and have no
// CSRC list or extension; the subtraction would wrap on a shorter one. EXPECT is used because
// gtest's ASSERT macros need a function that returns void. The parser gets a pointer into rPacket,
// so callers keep the packet alive while they read payloadData.
RTPPayload Parse(const Bytes& rPacket)
{
    RTPPayloadParser parser(ModuleRTPUtility::kLSVX, rPacket.data() + 12, static_cast<uint16_t>(rPacket.size() - 12));
    RTPPayload parsed;
    EXPECT_TRUE(parser.Parse(parsed));
    return parsed;
}

// Members are built in the order of declaration and destroyed in reverse: m_video is built from
// m_core, and m_memory outlives m_core, which was given its address. A test that sets no version
// runs with version 3.
class LsvxSender : public ::testing::Test
{
protected:
    LsvxSender() : m_clock(1000000), m_core(kLsvxSenderModuleId, false), m_video(kLsvxSenderModuleId, m_core)
    {
        m_core.RegisterSendTransport(&m_memory);
        m_core.SetVideoSender(&m_video);
        EXPECT_EQ(0, m_core.RegisterPayload("LSVX", kLsvx, 90000, 0, 0));
        EXPECT_EQ(0, m_core.RegisterPayload("LSVX-S", kLsvxS, 90000, 0, 0));
        m_core.SetSendingStatus(true);
    }

    // An empty vector goes out as a null pointer with length 0, the call that makes the sender
    // emit acknowledgements. The RTP timestamp is 3000 for each frame, so it cannot tell frames
    // apart.
    int32_t SendFrame(const Bytes& rvec, DAVUFrameType type = kVideoFrameDelta,
                      const DAVURTPFragmentationHeader* pFragmentation = nullptr, int8_t iPt = kLsvx)
    {
        return m_core.SendOutgoingData(type, iPt, 3000, rvec.empty() ? nullptr : rvec.data(),
                                       static_cast<uint32_t>(rvec.size()), pFragmentation, nullptr);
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

    CTestClock m_clock;
    test_support::CMemoryTransport m_memory;
    RTPSender m_core;
    RTPSenderVideo m_video;
};

TEST_F(LsvxSender, Version2KeyFrameCarriesSizesAndBandwidthInItsFirstPacketOnly)
{
    ASSERT_EQ(0, m_video.SetLSVXVersion(2));
    m_video.SetLSVXCaptureSize(352, 288);
    m_video.SetLSVXRenderSize(176, 144);
    m_video.SetLSVXBandwidth(300);
    const Bytes vecFrame = LsvxFiller(3000, 1);
    ASSERT_EQ(0, SendFrame(vecFrame, kVideoFrameKey));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_GE(vecSent.size(), 3u);
    // Sizes travel in units of 8 pixels, capture size first: 352 / 8 = 44, 288 / 8 = 36, 176 / 8 =
    // 22, 144 / 8 = 18. This header is 7 bytes long and the later ones 2, which is why data starts
    // at 19 here and at 14 below.
    EXPECT_EQ((Bytes{0x80, 0xE0, 0x91, 44, 36, 22, 18}), Bytes(vecSent[0].begin() + 12, vecSent[0].begin() + 19));
    Bytes vecBack(vecSent[0].begin() + 19, vecSent[0].end());
    for (size_t u = 1; u < vecSent.size(); ++u)
    {
        EXPECT_EQ(0x80, vecSent[u][12]) << u;
        EXPECT_EQ(0x00, vecSent[u][13]) << u;
        vecBack.insert(vecBack.end(), vecSent[u].begin() + 14, vecSent[u].end());
    }
    for (size_t u = 0; u < vecSent.size(); ++u)
    {
        EXPECT_EQ(u + 1 == vecSent.size(), Marker(vecSent[u])) << u;
        EXPECT_LE(vecSent[u].size(), m_core.MaxPayloadLength()) << u;
    }
    EXPECT_EQ(vecFrame, vecBack);
    const RTPPayload parsed = Parse(vecSent[0]);
    EXPECT_EQ(ModuleRTPUtility::LSVXBandwidthFromByte(0x91), parsed.info.LSVX.bandwidth);
    EXPECT_EQ(176, parsed.info.LSVX.renderWidth);
}

// Both frames go through one sender, so the packet counter in the third header byte moves from 1
// to 2. A bandwidth of 0 is left out; 300 turns the second byte from 0x07 into 0x87 and adds a
// fourth byte, 0x91.
TEST_F(LsvxSender, Version3OnePacketDeltaFrame)
{
    struct SCase
    {
        uint16_t uBandwidth;
        Bytes vecHeader;
    };
    for (const SCase& c : {SCase{0, {0xC2, 0x07, 1}}, SCase{300, {0xC2, 0x87, 2, 0x91}}})
    {
        m_video.SetLSVXBandwidth(c.uBandwidth);
        const Bytes vecFrame = LsvxFiller(600, 3);
        ASSERT_EQ(0, SendFrame(vecFrame));
        const Bytes vecPacket = Sent().back();
        EXPECT_EQ(c.vecHeader, Bytes(vecPacket.begin() + 12, vecPacket.begin() + 12 + c.vecHeader.size()));
        EXPECT_EQ(vecFrame, Bytes(vecPacket.begin() + 12 + c.vecHeader.size(), vecPacket.end()));
        EXPECT_TRUE(Marker(vecPacket));
    }
}

// In the first case a packet from 0 can reach byte 1385, and the last start code before that is at
// 1000; from 1000 the reach is 2385, which gives 2000, and the remaining 1000 bytes fit. In the
// third case the packet from 100 finds no start code up to 1485 and is cut there, so the next one
// ends at 1600, although 2000 is within its reach too.
TEST_F(LsvxSender, Version3DeltaFramesEndPacketsAtGobStarts)
{
    // The result is 1385. The 28 also given to SetMaxPayloadLength() is not taken off the packet
    // size.
    constexpr uint32_t kRoomFirst = 1400 - 12 - 3;  // data bytes of a first or later delta packet
    struct SCase
    {
        DAVUFrameType type;
        std::vector<uint32_t> vecStarts;
        std::vector<size_t> vecEnds;  // data bytes sent up to the end of each packet
    };
    const SCase cases[] = {
        {kVideoFrameDelta, {500, 1000, 1500, 2000, 2500}, {1000, 2000, 3000}},
        // a lone start code gives no cut
        {kVideoFrameDelta, {500}, {kRoomFirst, 2 * kRoomFirst, 3000}},
        // after a packet cut mid-GOB the first start code within reach ends the next one
        {kVideoFrameDelta, {100, 1600, 2000}, {100, 100 + kRoomFirst, 1600, 2000, 3000}},
        // key frames are not analysed
        {kVideoFrameKey, {500, 1000, 1500, 2000, 2500}, {kRoomFirst, 2 * kRoomFirst, 3000}},
    };
    m_core.SetMaxPayloadLength(1400, 28);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        m_memory.Clear();
        const Bytes vecFrame = h263_test::WithGobStarts(LsvxFiller(3000, 7), c.vecStarts);
        ASSERT_EQ(0, SendFrame(vecFrame, c.type));
        Bytes vecBack;
        std::vector<size_t> vecEnds;
        for (const Bytes& rPacket : Sent())
        {
            const size_t uHeader = 12 + 3 + (c.type == kVideoFrameKey && rPacket[13] & 0x40 ? 2 : 0);
            vecBack.insert(vecBack.end(), rPacket.begin() + uHeader, rPacket.end());
            vecEnds.push_back(vecBack.size());
        }
        EXPECT_EQ(vecEnds, c.vecEnds);
        EXPECT_EQ(vecBack, vecFrame);
    }
}

// The counter is the third header byte and starts at 1, so 255 frames use up its values. The 256th
// packet, at index 255, carries 1 again and the 257th carries 2.
TEST_F(LsvxSender, PacketCounterSkipsZeroWhenItWraps)
{
    const Bytes vecFrame = LsvxFiller(100, 5);
    for (int i = 0; i < 257; ++i)
    {
        ASSERT_EQ(0, SendFrame(vecFrame));
    }
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(257u, vecSent.size());
    EXPECT_EQ((Bytes{254, 255, 1, 2}), (Bytes{vecSent[253][14], vecSent[254][14], vecSent[255][14], vecSent[256][14]}));
}

TEST_F(LsvxSender, RefusedVersionsAndFramesTooShort)
{
    EXPECT_EQ(-1, m_video.SetLSVXVersion(4));
    EXPECT_EQ(3, m_video.Version());
    for (uint8_t uVersion : {2, 3})
    {
        ASSERT_EQ(0, m_video.SetLSVXVersion(uVersion));
        EXPECT_EQ(-1, SendFrame(LsvxFiller(3, 1))) << int(uVersion);
        EXPECT_EQ(0, SendFrame(LsvxFiller(5, 1))) << int(uVersion);
    }
}

TEST_F(LsvxSender, EmptyFrameSendsAcknowledgements)
{
    struct SCase
    {
        uint8_t uVersion;
        bool bRequest;  // key frames asked of every layer
        std::vector<Bytes> vecPayloads;
    };
    // A key frame request shows in the lowest bit of the first byte, 0xC2 becoming 0xC3. It yields
    // one packet for each of three layers, the first byte rising by 4 each time: 0xC3, 0xC7, 0xCB.
    const SCase cases[] = {
        {3, false, {{0xC2, 0x04, 0x00}}},
        {3, true, {{0xC3, 0x04, 0x00}, {0xC7, 0x00, 0x00}, {0xCB, 0x00, 0x00}}},
        {2, false, {{0x82, 0x00}}},
    };
    for (const SCase& c : cases)
    {
        m_memory.Clear();
        m_video.Init();
        ASSERT_EQ(0, m_video.SetLSVXVersion(c.uVersion));
        if (c.bRequest)
        {
            m_video.SetKeyFrameRequest(true);
        }
        ASSERT_EQ(0, SendFrame({}));
        std::vector<Bytes> vecPayloads;
        for (const Bytes& rPacket : Sent())
        {
            EXPECT_TRUE(Marker(rPacket));
            vecPayloads.emplace_back(rPacket.begin() + 12, rPacket.end());
        }
        EXPECT_EQ(c.vecPayloads, vecPayloads) << int(c.uVersion) << c.bRequest;
    }
}

// An entry is a first number and a 16-bit mask, both high byte first, where bit k stands for the
// number k + 1 above the first. After 1000 (0x03E8), 1001 sets bit 0 and 1015 sets bit 14, giving
// 0x4001. 1016 is 16 above and opens an entry of its own, so an entry reaches 15 numbers past its
// first.
TEST_F(LsvxSender, NackListEntries)
{
    struct SCase
    {
        std::vector<uint16_t> vecNumbers;
        Bytes vecList;
    };
    const SCase cases[] = {
        {{1000, 1001, 1015, 1016}, {0x03, 0xE8, 0x40, 0x01, 0x03, 0xF8, 0x00, 0x00}},
        {{7}, {0x00, 0x07, 0x00, 0x00}},
        // a number not above the entry's first starts a new entry
        {{500, 502, 500}, {0x01, 0xF4, 0x00, 0x02, 0x01, 0xF4, 0x00, 0x00}},
    };
    for (const SCase& c : cases)
    {
        m_video.BuildLSVXNackList(static_cast<int32_t>(c.vecNumbers.size()), c.vecNumbers.data());
        EXPECT_EQ(c.vecList, Bytes(m_video.LSVXNackList(), m_video.LSVXNackList() + m_video.LSVXNackListLength()));
    }
    // 100 entries' worth keeps 63, which one count byte can still describe
    std::vector<uint16_t> vecMany;
    for (uint16_t u = 0; u < 100; ++u)
    {
        // Steps of 20 lie beyond an entry's reach, so every number takes 4 bytes of its own: 63 *
        // 4 = 252, while a 64th would make 256.
        vecMany.push_back(static_cast<uint16_t>(u * 20));
    }
    m_video.BuildLSVXNackList(100, vecMany.data());
    EXPECT_EQ(252, m_video.LSVXNackListLength());
}

// The three numbers need two entries, 1000 with 1001 and 1016 alone. Sending empties the list, so
// a later packet does not repeat it, and a count of 0 is refused.
TEST_F(LsvxSender, NackGoesOutOnceInAHeaderOnlyPacketAndIsReadBack)
{
    const uint16_t au[] = {1000, 1001, 1016};
    m_video.SetVideoCodecType(kRtpLSVXVideo);
    ASSERT_EQ(0, m_video.SendLSVXNACK(3, au));
    ASSERT_EQ(1u, Sent().size());
    const RTPPayload parsed = Parse(Sent()[0]);
    ASSERT_EQ(3, parsed.info.LSVX.nackCount);
    EXPECT_EQ(1000, parsed.info.LSVX.nackList[0]);
    EXPECT_EQ(1001, parsed.info.LSVX.nackList[1]);
    EXPECT_EQ(1016, parsed.info.LSVX.nackList[2]);
    EXPECT_EQ(0, m_video.LSVXNackListLength());
    EXPECT_EQ(-1, m_video.SendLSVXNACK(0, au));
}

// A layer's number is its index in the fragment arrays, so the empty entries 0 and 2 leave gaps
// and layers 1 and 3 are sent. Each layer is a run of its own with first and last packet flags,
// but only the final run has the marker that ends the frame.
TEST_F(LsvxSender, LayersSendOnlyTheirNonEmptyFragments)
{
    const Bytes vecFrame = LsvxFiller(800, 9);
    const uint32_t auOffset[] = {0, 0, 500, 500};
    const uint32_t auLength[] = {0, 500, 0, 300};
    const DAVURTPFragmentationHeader fragmentation{4, auOffset, auLength};
    ASSERT_EQ(0, SendFrame(vecFrame, kVideoFrameDelta, &fragmentation));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(2u, vecSent.size());
    struct SExpect
    {
        uint8_t uLayer;
        bool bMarker;
        uint32_t uOffset;
        uint32_t uLength;
    };
    const SExpect expect[] = {{1, false, 0, 500}, {3, true, 500, 300}};
    for (size_t u = 0; u < 2; ++u)
    {
        const RTPPayload parsed = Parse(vecSent[u]);
        EXPECT_EQ(expect[u].uLayer, parsed.info.LSVX.layer);
        EXPECT_EQ(expect[u].bMarker, Marker(vecSent[u]));
        EXPECT_EQ(1, parsed.info.LSVX.firstPacket);
        EXPECT_EQ(1, parsed.info.LSVX.lastPacket);
        EXPECT_EQ(0, parsed.info.LSVX.independentLayer);
        EXPECT_EQ(Bytes(vecFrame.begin() + expect[u].uOffset, vecFrame.begin() + expect[u].uOffset + expect[u].uLength),
                  Bytes(parsed.info.LSVX.payloadData, parsed.info.LSVX.payloadData + parsed.info.LSVX.payloadLength));
    }
}

// The rows agree with rate * (length + 1399) / 255 / 1400 in whole numbers, held at 32. For 3000
// bytes, rate 128 gives 128 * 4399 / 255 = 2208 and so 1 packet, rate 255 gives 4399 / 1400 = 3;
// 60000 bytes would give 43. Adding 1399 rounds up, so 100 bytes at rate 255 still get one. bKey
// picks which of the two rates counts.
TEST_F(LsvxSender, ParityCountFollowsTheCodeRate)
{
    ASSERT_EQ(0, m_core.SetMaxPayloadLength(1400, 0));
    struct SCase
    {
        uint8_t uKeyRate;
        uint8_t uDeltaRate;
        bool bKey;
        uint32_t uLength;
        uint8_t uParity;
    };
    const SCase cases[] = {
        {0, 128, false, 3000, 1}, {255, 0, true, 3000, 3},    {255, 0, true, 60000, 32}, {0, 255, false, 3000, 3},
        {0, 255, false, 100, 1},  {0, 255, false, 60000, 32}, {0, 0, false, 60000, 0},   {255, 255, true, 1401, 2},
    };
    for (const SCase& c : cases)
    {
        m_video.SetFECCodeRate(c.uKeyRate, c.uDeltaRate);
        ASSERT_EQ(0, m_video.InitLSVX_FEC(c.bKey, c.uLength));
        EXPECT_EQ(c.uParity, m_video.NumberOfPacketsLSVX_FEC()) << c.uLength;
    }
}

// A frame sent as one FEC block: the media packets' entries, the parity packets' bytes.
struct SBlock
{
    std::vector<Bytes> vecEntries;  // 2-byte length and data of each media packet
    std::vector<Bytes> vecParity;   // parity bytes of each parity packet
    std::vector<RTPPayload> vecParityHeaders;
};

// Entries stay in sending order, so an entry's index is the media packet number that the decoder
// is given later. Pass the packets of one block only.
SBlock ReadBlock(const std::vector<Bytes>& rvecSent)
{
    SBlock block;
    for (const Bytes& rPacket : rvecSent)
    {
        const RTPPayload parsed = Parse(rPacket);
        const auto& r = parsed.info.LSVX;
        EXPECT_EQ(1, r.fecProtected);
        if (r.isFecPacket)
        {
            block.vecParity.emplace_back(r.payloadData, r.payloadData + r.payloadLength);
            block.vecParityHeaders.push_back(parsed);
        }
        else
        {
            // The parser takes the length off the data; it is put back, high byte first, because
            // the parity covers it too: 1394 becomes 0x05 0x72.
            Bytes vecEntry = {static_cast<uint8_t>(r.fecMediaLength >> 8), static_cast<uint8_t>(r.fecMediaLength)};
            vecEntry.insert(vecEntry.end(), r.payloadData, r.payloadData + r.payloadLength);
            EXPECT_EQ(r.fecMediaLength, r.payloadLength);
            block.vecEntries.push_back(vecEntry);
        }
    }
    return block;
}

// The frame splits into 1394, 1394 and 212 bytes, so with the 2-byte length in front the entries
// have 1396, 1396 and 214. Parity is as long as the longest entry. The marker belongs to the last
// parity packet, not to the last media packet.
TEST_F(LsvxSender, FecBlockParityMatchesTheOracleAndRebuildsLostPackets)
{
    // 1413 bytes leave 1394 data bytes per packet behind the RTP header, a 3-byte LSVX header
    // and the 4 bytes kept for the FEC fields
    ASSERT_EQ(0, m_core.SetMaxPayloadLength(1413, 0));
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(0, 170);
    const Bytes vecFrame = LsvxFiller(3000, 11);
    ASSERT_EQ(0, SendFrame(vecFrame));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(5u, vecSent.size());  // (170 * 4412 / 255) / 1413 = 2 parity packets
    for (size_t u = 0; u < vecSent.size(); ++u)
    {
        EXPECT_EQ(u + 1 == vecSent.size(), Marker(vecSent[u])) << u;
    }
    const SBlock block = ReadBlock(vecSent);
    ASSERT_EQ(3u, block.vecEntries.size());
    EXPECT_EQ(1396u, block.vecEntries[0].size());
    EXPECT_EQ(1396u, block.vecEntries[1].size());
    EXPECT_EQ(214u, block.vecEntries[2].size());
    ASSERT_EQ(2u, block.vecParity.size());
    // The script takes the number of parity packets, the block length and then the entries in hex,
    // the short third one without padding. Its output is compared as text, one line for each
    // parity packet.
    std::string strArgs = "2 1396";
    for (const Bytes& rEntry : block.vecEntries)
    {
        strArgs += " " + LsvxHex(rEntry.data(), rEntry.size());
    }
    const std::string strOracle =
        test_support::CommandOutput("python3 " KV_TEST_SOURCE_DIR "/lsvx_parity_oracle.py " + strArgs);
    std::string strParity;
    for (size_t j = 0; j < block.vecParity.size(); ++j)
    {
        EXPECT_EQ(1396u, block.vecParity[j].size()) << j;
        EXPECT_EQ(3, block.vecParityHeaders[j].info.LSVX.fecMediaPackets);
        strParity += LsvxHex(block.vecParity[j].data(), block.vecParity[j].size()) + "\n";
    }
    EXPECT_EQ(strOracle, strParity);

    // any two media packets lost come back from the two parity packets
    InitFECCodecLSVX();
    for (int iLostA = 0; iLostA < 3; ++iLostA)
    {
        for (int iLostB = iLostA + 1; iLostB < 3; ++iLostB)
        {
            std::vector<uint8_t> vecEntries;
            std::vector<int32_t> vecIndices;
            int j = 0;
            for (int i = 0; i < 3; ++i)
            {
                // A lost position is filled with the next unused parity packet, whose index counts
                // on from the three media packets. With 0 and 2 lost, the decoder gets parity 0,
                // media 1 and parity 1 under the indices 3, 1, 4. j advances only after this copy
                // is made.
                Bytes vecEntry = i == iLostA || i == iLostB ? block.vecParity[j] : block.vecEntries[i];
                vecIndices.push_back(i == iLostA || i == iLostB ? 3 + j++ : i);
                // The decoder works on entries of equal length, so the 214-byte one is filled up
                // with zeros. The rebuilt entry has the same zeros, which is why vecWant is filled
                // up as well.
                vecEntry.resize(1396);
                vecEntries.insert(vecEntries.end(), vecEntry.begin(), vecEntry.end());
            }
            std::vector<uint8_t> vecOut(3 * 1396);
            ASSERT_EQ(0, FECDecodeLSVX(vecEntries.data(), vecOut.data(), vecIndices.data(), 3, 1396));
            for (int i = 0; i < 3; ++i)
            {
                Bytes vecWant = block.vecEntries[i];
                vecWant.resize(1396);
                EXPECT_EQ(vecWant, Bytes(vecOut.begin() + i * 1396, vecOut.begin() + (i + 1) * 1396))
                    << iLostA << iLostB << i;
            }
        }
    }
}

// A rate of 0 gives no parity, so the packets carry no FEC fields and the marker falls on the last
// media packet. Turning generic FEC on makes UsingLSVX_FEC() false although the LSVX status was
// set to true.
TEST_F(LsvxSender, FecWithoutParityOrUnderGenericFecSendsPlainPackets)
{
    ASSERT_EQ(0, m_core.SetMaxPayloadLength(1400, 0));
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(0, 0);
    ASSERT_EQ(0, SendFrame(LsvxFiller(3000, 2)));
    std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(3u, vecSent.size());
    for (size_t u = 0; u < vecSent.size(); ++u)
    {
        EXPECT_EQ(0, Parse(vecSent[u]).info.LSVX.fecProtected) << u;
        EXPECT_EQ(u == 2, Marker(vecSent[u])) << u;
    }
    m_video.SetGenericFECStatus(true, 116, 117);
    EXPECT_FALSE(m_video.UsingLSVX_FEC());
}

// Each layer is a FEC block of its own: 600 and 400 bytes each fit one media packet, and rate 255
// adds one parity packet to each. The marker ends the whole frame, so the first layer's parity has
// none.
TEST_F(LsvxSender, FecPerLayerNamesTheFinalLayerAndMarksOnlyItsLastParity)
{
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(255, 0);
    m_video.SetLSVXCaptureSize(352, 288);
    const Bytes vecFrame = LsvxFiller(1000, 4);
    const uint32_t auOffset[] = {0, 600};
    const uint32_t auLength[] = {600, 400};
    const DAVURTPFragmentationHeader fragmentation{2, auOffset, auLength};
    ASSERT_EQ(0, SendFrame(vecFrame, kVideoFrameKey, &fragmentation));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(4u, vecSent.size());  // per layer one media and one parity packet
    const uint8_t auLayer[] = {0, 0, 1, 1};
    const bool abParity[] = {false, true, false, true};
    for (size_t u = 0; u < 4; ++u)
    {
        const RTPPayload parsed = Parse(vecSent[u]);
        EXPECT_EQ(auLayer[u], parsed.info.LSVX.layer) << u;
        EXPECT_EQ(abParity[u], parsed.info.LSVX.isFecPacket != 0) << u;
        EXPECT_EQ(1, parsed.info.LSVX.captureSizePresent) << u;
        EXPECT_EQ(u == 3, Marker(vecSent[u])) << u;
        if (abParity[u])
        {
            EXPECT_EQ(0x81, vecSent[u][12 + 5]) << u;  // final layer 1, after a header with the capture size
            // one media packet: the parity is the entry itself
            const Bytes vecMedia = vecSent[u - 1];
            // Both packets have a 5-byte LSVX header. The media entry, length included, follows at
            // once, while the parity packet has 2 bytes of FEC fields before its data, hence the
            // offsets 5 and 7.
            EXPECT_EQ(Bytes(vecMedia.begin() + 12 + 5, vecMedia.end()),
                      Bytes(vecSent[u].begin() + 12 + 7, vecSent[u].end()));
        }
    }
}
}  // namespace

namespace
{
// Eight layers are refused and send nothing, as the count of two packets shows. With a first
// argument of 1 the packet carries a bitrate, frame rate and flag for each layer; with 0 it is
// read for the layer count and one frame rate, and the arrays may be null.
TEST_F(LsvxSender, LayerInformationIsReadBackAheadOfAPendingNackList)
{
    const uint16_t auBitrates[] = {100, 300, 800};
    const uint8_t auRates[] = {7, 15, 30};
    const uint8_t auFlags[] = {1, 0, 1};
    EXPECT_EQ(-1, m_video.SendLSVXSLayerInformation(1, 30, 8, auBitrates, auRates, auFlags));
    const uint16_t auNack[] = {40, 41};
    m_video.BuildLSVXNackList(2, auNack);
    ASSERT_EQ(0, m_video.SendLSVXSLayerInformation(1, 30, 3, auBitrates, auRates, auFlags));
    ASSERT_EQ(0, m_video.SendLSVXSLayerInformation(0, 15, 2, nullptr, nullptr, nullptr));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(2u, vecSent.size());
    EXPECT_EQ(kLsvxS, vecSent[0][1] & 0x7F);
    // Binding a reference to a member of the returned object keeps the whole RTPPayload alive to
    // the end of the test.
    const auto& r = Parse(vecSent[0]).info.LSVX;
    ASSERT_EQ(3, r.bitrateCount);
    for (int i = 0; i < 3; ++i)
    {
        using namespace ModuleRTPUtility;
        EXPECT_EQ(LSVXBandwidthFromByte(LSVXBandwidthToByte(auBitrates[i])), r.layerBitrate[i]) << i;
        EXPECT_EQ(LSVXFrameRateFromCode(LSVXFrameRateToCode(auRates[i])), r.layerFrameRates[i]) << i;
        EXPECT_EQ(auFlags[i], r.layerFlags[i]) << i;
    }
    ASSERT_EQ(2, r.nackCount);
    EXPECT_EQ(41, r.nackList[1]);
    const auto& r0 = Parse(vecSent[1]).info.LSVX;
    EXPECT_EQ(2, r0.numberOfLayers);
    EXPECT_EQ(ModuleRTPUtility::LSVXFrameRateFromCode(ModuleRTPUtility::LSVXFrameRateToCode(15)), r0.layerFrameRate);
}
}  // namespace
