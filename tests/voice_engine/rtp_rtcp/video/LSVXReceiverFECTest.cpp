// LSVX frames from the video sender with LSVX FEC on, through a lossy, reordering hand-over into
// the receive-side FEC: blocks complete or rebuilt are handed over in order and byte-exact,
// blocks beyond repair wait for a forced hand-over, layers wait for the layers below, and hostile
// fields (media counts up to 255, floods of sequence numbers) neither rebuild nor grow memory.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuTransportStandIns.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/LSVXReceiverFEC.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"
#include "VideoPayloads.h"

namespace
{
using test_support::Bytes;
using video_test::kLsvx;

Bytes FecFiller(size_t uSize, uint8_t uSeed)
{
    Bytes vec(uSize);
    for (size_t u = 0; u < uSize; ++u)
    {
        vec[u] = static_cast<uint8_t>(uSeed + u * 7);
    }
    return vec;
}

struct SDelivered
{
    uint16_t uSequence;
    Bytes vecData;
};

class CCollector : public LSVXReceiverFEC
{
public:
    int32_t CallbackOfReceivedPayloadData(const uint8_t* pu, uint16_t uSize, const DAVURTPHeader& header) override
    {
        m_vec.push_back({header.sequenceNumber, Bytes(pu, pu + uSize)});
        return 0;
    }
    std::vector<SDelivered> m_vec;
};

// An LSVX packet read as the receiver reads it.
Received_FEC_LSVX Record(const Bytes& rPacket)
{
    Received_FEC_LSVX rec{};
    rec.sequenceNumber = static_cast<uint16_t>(rPacket[2] << 8 | rPacket[3]);
    rec.header.sequenceNumber = rec.sequenceNumber;
    rec.header.markerBit = rPacket[1] >> 7;
    ModuleRTPUtility::RTPPayloadParser parser(ModuleRTPUtility::kLSVX, rPacket.data() + 12,
                                              static_cast<uint16_t>(rPacket.size() - 12));
    ModuleRTPUtility::RTPPayload parsed;
    EXPECT_TRUE(parser.Parse(parsed));
    const auto& r = parsed.info.LSVX;
    rec.layer = r.layer;
    rec.packetCounter = r.packetCounter;
    rec.firstPacket = r.firstPacket != 0;
    rec.lastPacket = r.lastPacket != 0;
    rec.parity = r.isFecPacket != 0;
    rec.mediaLength = r.fecMediaLength;
    rec.mediaCount = r.fecMediaPackets;
    rec.dataLength = static_cast<uint16_t>(r.payloadLength);
    memcpy(rec.data, r.payloadData, static_cast<size_t>(r.payloadLength));
    return rec;
}

class LsvxFecLoopback : public ::testing::Test
{
protected:
    LsvxFecLoopback() : m_clock(1000000), m_core(3, false), m_video(3, m_core)
    {
        m_core.RegisterSendTransport(&m_memory);
        m_core.SetVideoSender(&m_video);
        EXPECT_EQ(0, m_core.RegisterPayload("LSVX", kLsvx, 90000, 0, 0));
        m_core.SetSendingStatus(true);
        EXPECT_EQ(0, m_core.SetMaxPayloadLength(1413, 0));  // 1394 data bytes per media packet
    }

    // The frame's packets as sent; the frame's media data per packet in sending order.
    std::vector<Bytes> Send(const Bytes& rvecFrame, const DAVURTPFragmentationHeader* pFragmentation = nullptr)
    {
        m_memory.Clear();
        EXPECT_EQ(0, m_core.SendOutgoingData(kVideoFrameDelta, kLsvx, 3000, rvecFrame.data(),
                                             static_cast<uint32_t>(rvecFrame.size()), pFragmentation, nullptr));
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
    CCollector m_receiver;
};

// Media packets of the frame, in order, as the receiver should get them.
std::vector<SDelivered> MediaOf(const std::vector<Bytes>& rvecSent)
{
    std::vector<SDelivered> vec;
    for (const Bytes& rPacket : rvecSent)
    {
        const Received_FEC_LSVX rec = Record(rPacket);
        if (!rec.parity)
        {
            vec.push_back({rec.sequenceNumber, Bytes(rec.data, rec.data + rec.dataLength)});
        }
    }
    return vec;
}

bool operator==(const SDelivered& a, const SDelivered& b)
{
    return a.uSequence == b.uSequence && a.vecData == b.vecData;
}

TEST_F(LsvxFecLoopback, LossUpToTheParityCountIsRebuiltInOrder)
{
    struct SCase
    {
        uint8_t uRate;          // delta-frame code rate
        size_t uPackets;        // media + parity sent for a 3000-byte frame
        std::set<size_t> lost;  // indices of packets lost on the way
        bool bReverse;          // handed over last to first
    };
    const SCase cases[] = {
        {128, 4, {1}, false},    {128, 4, {0}, true},     {128, 4, {2}, false}, {170, 5, {0, 2}, true},
        {170, 5, {1, 4}, false}, {170, 5, {3, 4}, false}, {128, 4, {}, true},
    };
    for (const SCase& c : cases)
    {
        m_video.SetLSVXStatusFEC(true);
        m_video.SetFECCodeRate(0, c.uRate);
        const std::vector<Bytes> vecSent = Send(FecFiller(3000, c.uRate));
        ASSERT_EQ(c.uPackets, vecSent.size());
        std::vector<size_t> vecOrder;
        for (size_t u = 0; u < vecSent.size(); ++u)
        {
            if (c.lost.count(u) == 0)
            {
                vecOrder.push_back(u);
            }
        }
        if (c.bReverse)
        {
            std::reverse(vecOrder.begin(), vecOrder.end());
        }
        CCollector receiver;
        for (size_t u : vecOrder)
        {
            receiver.AddReceivedLSVX_FEC(Record(vecSent[u]));
            receiver.ProcessReceivedLSVX_FEC(false);
        }
        receiver.ProcessReceivedLSVX_FEC(true);  // the next frame: a late original is not handed over twice
        EXPECT_EQ(MediaOf(vecSent), receiver.m_vec) << int(c.uRate) << " lost " << c.lost.size();
        EXPECT_EQ(0u, receiver.HeldPackets());
    }
}

TEST_F(LsvxFecLoopback, MoreLossThanParityWaitsForTheNextFrame)
{
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(0, 128);
    const std::vector<Bytes> vecSent = Send(FecFiller(3000, 1));
    ASSERT_EQ(4u, vecSent.size());
    for (size_t u : {0, 3})
    {
        m_receiver.AddReceivedLSVX_FEC(Record(vecSent[u]));
        EXPECT_EQ(0, m_receiver.ProcessReceivedLSVX_FEC(false));
    }
    EXPECT_TRUE(m_receiver.m_vec.empty());
    EXPECT_EQ(0, m_receiver.ProcessReceivedLSVX_FEC(true));  // a packet of the next frame arrived
    ASSERT_EQ(1u, m_receiver.m_vec.size());
    EXPECT_EQ(MediaOf(vecSent)[0], m_receiver.m_vec[0]);
    EXPECT_EQ(-1, m_receiver.ProcessReceivedLSVX_FEC(true));
}

TEST_F(LsvxFecLoopback, UpperLayerWaitsForTheBaseLayer)
{
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(0, 255);
    const Bytes vecFrame = FecFiller(2500, 5);
    const uint32_t auOffset[] = {0, 2000};
    const uint32_t auLength[] = {2000, 500};
    const DAVURTPFragmentationHeader fragmentation{2, auOffset, auLength};
    const std::vector<Bytes> vecSent = Send(vecFrame, &fragmentation);
    ASSERT_EQ(6u, vecSent.size());  // layer 0: 2 media, 2 parity; layer 1: 1 media, 1 parity
    for (size_t u : {0, 4, 5})
    {
        m_receiver.AddReceivedLSVX_FEC(Record(vecSent[u]));
        m_receiver.ProcessReceivedLSVX_FEC(false);
    }
    EXPECT_TRUE(m_receiver.m_vec.empty());
    m_receiver.AddReceivedLSVX_FEC(Record(vecSent[2]));  // layer 0's first parity rebuilds its second packet
    m_receiver.ProcessReceivedLSVX_FEC(false);
    EXPECT_EQ(MediaOf(vecSent), m_receiver.m_vec);
}

TEST_F(LsvxFecLoopback, CountersAcrossTheWrapFormOneBlockAndDuplicatesAreDropped)
{
    for (int i = 0; i < 253; ++i)
    {
        Send(FecFiller(100, 2));  // counters 1..253 without FEC
    }
    m_video.SetLSVXStatusFEC(true);
    m_video.SetFECCodeRate(0, 128);
    const std::vector<Bytes> vecSent = Send(FecFiller(3000, 3));
    ASSERT_EQ(4u, vecSent.size());
    EXPECT_EQ((Bytes{254, 255, 1, 1}), (Bytes{vecSent[0][14], vecSent[1][14], vecSent[2][14], vecSent[3][14]}));
    for (size_t u : {0, 0, 2, 2, 3})
    {
        m_receiver.AddReceivedLSVX_FEC(Record(vecSent[u]));
    }
    EXPECT_EQ(3u, m_receiver.HeldPackets());
    m_receiver.ProcessReceivedLSVX_FEC(false);
    EXPECT_EQ(MediaOf(vecSent), m_receiver.m_vec);
}

TEST(LsvxReceiverFec, HostileFieldsNeitherRebuildNorGrowMemory)
{
    CCollector receiver;
    Received_FEC_LSVX stray{};
    stray.layer = 5;  // the header's 3 layer bits name layers no block has
    receiver.AddReceivedLSVX_FEC(stray);
    EXPECT_EQ(0u, receiver.HeldPackets());
    // a block claiming 255 media packets with one parity: refused, handed over only when forced
    Received_FEC_LSVX media{};
    media.sequenceNumber = 10;
    media.header.sequenceNumber = 10;
    media.packetCounter = 1;
    media.firstPacket = true;
    media.dataLength = 100;
    receiver.AddReceivedLSVX_FEC(media);
    Received_FEC_LSVX parity{};
    parity.sequenceNumber = 60010;  // a 60,000-number gap
    parity.parity = true;
    parity.packetCounter = 1;
    parity.mediaCount = 255;
    parity.dataLength = 1500;
    for (uint16_t u = 0; u < 254; ++u)
    {
        parity.sequenceNumber = static_cast<uint16_t>(60010 + u);
        receiver.AddReceivedLSVX_FEC(parity);
        EXPECT_EQ(0, receiver.ProcessReceivedLSVX_FEC(false));
    }
    EXPECT_LE(receiver.HeldPackets(), LSVXReceiverFEC::kPoolSize);
    ASSERT_EQ(1u, receiver.m_vec.size());  // the oldest, handed over to make room
    EXPECT_EQ(10, receiver.m_vec[0].uSequence);
    EXPECT_EQ(0, receiver.ProcessReceivedLSVX_FEC(true));
    EXPECT_EQ(0u, receiver.HeldPackets());
    EXPECT_EQ(1u, receiver.m_vec.size());
}
}  // namespace
