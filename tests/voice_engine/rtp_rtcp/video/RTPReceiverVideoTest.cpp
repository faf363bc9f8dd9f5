// Received video payloads through the video receiver: what each codec's packetiser took away is
// restored, frames from the video sender come back byte-exact, LSVX and VP7 streams ask for key
// frames when the decoder could not use what arrives, in-band feedback counts only from the
// current source, and the burst receive rate is reported when it changes.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "H263Stream.h"
#include "VideoPayloads.h"
#include "support/DavuReceiveStandIns.h"
#include "support/DavuTransportStandIns.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/RTPReceiverVideo.h"
#include "voice_engine/rtp_rtcp/video/RTPReceiverVideoLink.h"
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
using video_test::kLsvx;
using video_test::kRedPt;
using video_test::kVp7;
using video_test::Nalu;

constexpr int32_t kId = 5;
// The module double reports this as the remote source, and Receive stamps it into packets by
// default, so a packet counts as coming from the current source unless a test passes another SSRC.
constexpr uint32_t kRemoteSsrc = 0x11223344;

// The module calls the receiver makes, recorded.
class CVideoModule : public test_support::CRtpRtcpModuleDouble
{
public:
    uint32_t RemoteSSRC() const override { return kRemoteSsrc; }
    // Settable by a test: the VP7 cases put it one below the packet's number for an unbroken
    // stream, or far from it to stage a gap.
    uint16_t RemoteSequenceNumber() const override { return m_uRemoteSequence; }
    int32_t OnRequestIntraFrame(DAVUFrameType frameType) override
    {
        m_vecRequested.push_back(frameType);
        return 0;
    }
    void OnReceivedIntraFrameRequest(uint8_t message) override { m_vecIntraRequests.push_back(message); }
    void OnBandwidthEstimateUpdate(uint16_t kbit) override { m_vecRates.push_back(kbit); }
    void OnReceivedBandwidthEstimateUpdate(uint16_t kbit) override { m_vecBandwidths.push_back(kbit); }
    // Unlike the recorders around it, this one replaces what it held, so the vector shows the
    // latest list rather than a running total.
    void OnReceivedNACK(uint16_t count, const uint16_t* list) override { m_vecNacks.assign(list, list + count); }
    void SetLSVXVersion(uint8_t version) override { m_vecVersions.push_back(version); }

    uint16_t m_uRemoteSequence = 0;
    // Held as int so that a test can compare the vector directly with a std::vector<int> of frame
    // type constants.
    std::vector<int> m_vecRequested;
    std::vector<uint8_t> m_vecIntraRequests;
    std::vector<uint16_t> m_vecRates;
    std::vector<uint16_t> m_vecBandwidths;
    std::vector<uint16_t> m_vecNacks;
    std::vector<uint8_t> m_vecVersions;
};

class CVideoFeedback : public DAVURtpVideoFeedback
{
public:
    void OnIntraFrameRequest(int32_t, uint8_t) override {}
    void OnBandwidthManagementUpdate(int32_t, uint16_t, uint8_t, uint16_t, uint32_t, uint16_t) override {}
    void OnLSVXLayerInformation(int32_t, uint8_t, uint8_t, uint8_t, const uint16_t*, const uint8_t*,
                                const uint8_t*) override
    {
        ++m_nLayerInformation;
    }
    void OnRemoteRenderSize(int32_t, uint16_t width, uint16_t height, uint8_t) override
    {
        m_vecRenderSizes.push_back({width, height});
    }
    int m_nLayerInformation = 0;
    std::vector<std::pair<uint16_t, uint16_t>> m_vecRenderSizes;
};

// One payload as the receiver handed it out. Both members are copies: the header's marker and
// codec bytes differ between deliveries of one packet, so a stored pointer would not keep the
// values each delivery was made with.
struct SDelivery
{
    Bytes vecData;
    DAVURTPHeader header;
};

// The receiver core as the video half sees it: the previous packet's numbers, a payload
// registry, and a sink that keeps every delivery.
class CVideoReceiver : public RTPReceiverVideo
{
public:
    explicit CVideoReceiver(ModuleRtpRtcpPrivate& rModule) : RTPReceiverVideo(kId, rModule) {}

    // Copies the bytes at once, because the buffer behind pu may be Receive's local packet, which
    // is gone when that call returns.
    int32_t CallbackOfReceivedPayloadData(const uint8_t* pu, uint16_t uSize, const DAVURTPHeader* pHeader) override
    {
        m_vec.push_back({Bytes(pu, pu + uSize), *pHeader});
        return 0;
    }
    // This and SequenceNumber answer with the packet before the one being parsed, since Receive
    // updates both members after parsing.
    uint32_t TimeStamp() const override { return m_uTimestamp; }
    uint16_t SequenceNumber() const override { return m_uSequence; }
    // Returns -1 and leaves rp untouched for an unregistered type; Receive then falls back to
    // kRtpNoVideo.
    int32_t PayloadTypeToPayload(uint8_t uType, ModuleRTPUtility::Payload*& rp) const override
    {
        const auto it = m_registry.find(uType);
        if (it == m_registry.end())
        {
            return -1;
        }
        rp = it->second;
        return 0;
    }
    bool RetransmitOfOldPacket(uint16_t, uint32_t) const override { return false; }

    // Returns void because ASSERT_NE can leave the function early, which gtest allows only in void
    // functions. The receiver returns a raw pointer that the caller must free: m_owned takes it
    // over, while m_registry keeps a plain pointer for lookups.
    void Register(const char* pszName, int8_t iType)
    {
        ModuleRTPUtility::Payload* p = RegisterReceiveVideoPayload(pszName, iType);
        ASSERT_NE(nullptr, p) << pszName;
        m_owned.emplace_back(p);
        m_registry[static_cast<uint8_t>(iType)] = p;
    }

    // One received RTP packet of the payload type's codec, as the core hands it on.
    int32_t Receive(const Bytes& rPacket, uint32_t uSsrc = kRemoteSsrc)
    {
        // Works on a copy so that the same packet can be replayed under another SSRC. The four
        // bytes at offset 8 are the SSRC field of the fixed RTP header; packets from the sender
        // carry its own SSRC there and those from RtpPacket carry zero, so both need overwriting.
        Bytes vec = rPacket;
        vec[8] = static_cast<uint8_t>(uSsrc >> 24);
        vec[9] = static_cast<uint8_t>(uSsrc >> 16);
        vec[10] = static_cast<uint8_t>(uSsrc >> 8);
        vec[11] = static_cast<uint8_t>(uSsrc);
        DAVURTPHeader header{};
        uint32_t u1 = 0, u2 = 0;
        EXPECT_TRUE(
            ModuleRTPUtility::RTPHeaderParser(vec.data(), static_cast<uint32_t>(vec.size())).Parse(header, u1, u2));
        // A RED packet names no codec by its own payload type, so it goes in as kRtpNoVideo with
        // the flag set. The lookup is skipped by the short circuit, which leaves pPayload null and
        // unread.
        const bool bRed = header.payloadType == kRedPt;
        ModuleRTPUtility::Payload* pPayload = nullptr;
        const DAVURTPVideoCodecTypes type = !bRed && PayloadTypeToPayload(header.payloadType, pPayload) == 0
                                                ? pPayload->typeSpecific.Video.videoCodecType
                                                : kRtpNoVideo;
        // The codec parser gets the payload without the RTP header, and also the start of the
        // whole packet as the last argument.
        const int32_t nResult =
            ParseVideoCodecSpecific(&header, vec.data() + header.headerLength,
                                    static_cast<uint16_t>(vec.size() - header.headerLength), type, bRed, vec.data());
        // Must follow the parse. Set earlier, TimeStamp and SequenceNumber would describe the
        // current packet, and comparisons with the previous one, such as a new frame or a gap,
        // would see no difference.
        m_uTimestamp = header.timestamp;
        m_uSequence = header.sequenceNumber;
        return nResult;
    }

    std::vector<SDelivery> m_vec;
    uint32_t m_uTimestamp = 0;
    uint16_t m_uSequence = 0;
    std::map<uint8_t, ModuleRTPUtility::Payload*> m_registry;
    std::vector<std::unique_ptr<ModuleRTPUtility::Payload>> m_owned;
};

// Builds the fixed 12-byte RTP header, version 2 with no padding, extension or CSRC list, then
// appends the payload. Multi-byte fields are big-endian: timestamp 9000 is 0x2328 and goes out as
// 00 00 23 28. The SSRC stays zero until Receive fills it in.
Bytes RtpPacket(uint8_t uType, uint16_t uSequence, uint32_t uTimestamp, bool bMarker, const Bytes& rvecPayload)
{
    Bytes vec = {0x80,
                 static_cast<uint8_t>((bMarker ? 0x80 : 0) | uType),
                 static_cast<uint8_t>(uSequence >> 8),
                 static_cast<uint8_t>(uSequence),
                 static_cast<uint8_t>(uTimestamp >> 24),
                 static_cast<uint8_t>(uTimestamp >> 16),
                 static_cast<uint8_t>(uTimestamp >> 8),
                 static_cast<uint8_t>(uTimestamp),
                 0,
                 0,
                 0,
                 0};
    vec.insert(vec.end(), rvecPayload.begin(), rvecPayload.end());
    return vec;
}

// A video sender feeding memory, and the receiver under test with every payload name registered.
class VideoReceiver : public ::testing::Test
{
protected:
    // Members are built in declaration order, which this list depends on: m_core exists before
    // m_sender takes it, and m_module before m_receiver. The clock comes first, so it is in place
    // before any of them is constructed.
    VideoReceiver() : m_clock(1000000), m_core(3, false), m_sender(3, m_core), m_receiver(m_module)
    {
        m_core.RegisterSendTransport(&m_memory);
        m_core.SetVideoSender(&m_sender);
        // Both ends register the same name and number pairs, so Receive can find the codec of a
        // packet straight from the payload type the sender wrote.
        for (const auto& [pszName, iPt] : {std::pair<const char*, int8_t>{"H264", kH264},
                                           {"H263", kH263},
                                           {"H263-1998", kH263p},
                                           {"VP71", kVp7},
                                           {"I420", kI420},
                                           {"LSVX", kLsvx}})
        {
            EXPECT_EQ(0, m_core.RegisterPayload(pszName, iPt, 90000, 0, 0)) << pszName;
            m_receiver.Register(pszName, iPt);
        }
        m_core.SetSendingStatus(true);
        m_core.SetMaxPayloadLength(1400, 28);
    }

    // Sends one frame and returns its packets in sending order. The transport is cleared first, so
    // earlier frames do not show up again, and the packets are copied out, so a result stays valid
    // after the next call.
    std::vector<Bytes> Send(int8_t iPt, const Bytes& rvecFrame, DAVUFrameType type = kVideoFrameKey,
                            uint32_t uTimestamp = 3000)
    {
        m_memory.Clear();
        EXPECT_EQ(0, m_core.SendOutgoingData(type, iPt, uTimestamp, rvecFrame.data(),
                                             static_cast<uint32_t>(rvecFrame.size()), nullptr, nullptr));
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
    RTPSenderVideo m_sender;
    CVideoModule m_module;
    CVideoReceiver m_receiver;
};

// Each row gives one packet's payload and the bytes that must reach the sink, so the depacketising
// rules can be checked without a sender.
TEST_F(VideoReceiver, RestoresWhatEachPacketiserTookAway)
{
    struct SCase
    {
        const char* pszName;
        int8_t iPt;
        Bytes vecPayload;
        Bytes vecDelivered;
    };
    // Traced by hand: 0x1A is 00 011 010, so SBIT is 3 and EBIT is 2; the first 0xFF is masked
    // with 0x1F and the last with 0xFC. For the FU-A start, 0x7C & 0x60 gives the NRI bits 0x60
    // and 0x85 & 0x1F gives type 5, together the NAL header 0x65. A middle fragment loses both
    // bytes and gets nothing back.
    const SCase cases[] = {
        // RFC 2190 mode A, SBIT 3 and EBIT 2: the neighbours' bits are cleared
        {"rfc2190 sbit/ebit", kH263, {0x1A, 0x00, 0x00, 0x00, 0xFF, 0xAA, 0xFF}, {0x1F, 0xAA, 0xFC}},
        {"rfc2190 whole bytes", kH263, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0xFF}},
        // RFC 4629 P = 1: the start code's two zero bytes come back
        {"rfc4629 P", kH263p, {0x04, 0x00, 0x80, 0x02, 0x1C}, {0x00, 0x00, 0x80, 0x02, 0x1C}},
        {"rfc4629 no P", kH263p, {0x00, 0x00, 0x33, 0x44}, {0x33, 0x44}},
        // FU-A start: NRI of the indicator, type of the FU header
        {"fu-a start", kH264, {0x7C, 0x85, 0xB8, 0x11}, {0x65, 0xB8, 0x11}},
        {"fu-a middle", kH264, {0x7C, 0x05, 0x22, 0x11}, {0x22, 0x11}},
        {"single nal", kH264, {0x41, 0x9A, 0x07}, {0x41, 0x9A, 0x07}},
    };
    uint16_t uSequence = 100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_receiver.m_vec.clear();
        ASSERT_EQ(0, m_receiver.Receive(RtpPacket(c.iPt, uSequence++, 9000, true, c.vecPayload)));
        ASSERT_EQ(1u, m_receiver.m_vec.size());
        EXPECT_EQ(c.vecDelivered, m_receiver.m_vec[0].vecData);
    }
}

// Covers the header fields a consumer needs to rebuild NAL units: where a unit begins, where it
// ends, and which delivery closes the frame.
TEST_F(VideoReceiver, H264UnitsCarryTheirPlaceInTheHeader)
{
    // STAP-A of three units, the packet's marker set: three deliveries, the marker on the last
    const Bytes stap = {0x78, 0x00, 0x03, 0x67, 0x42, 0x00, 0x00, 0x02, 0x68, 0xCE, 0x00, 0x03, 0x65, 0x88, 0x80};
    ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kH264, 1, 9000, true, stap)));
    ASSERT_EQ(3u, m_receiver.m_vec.size());
    const Bytes units[] = {{0x67, 0x42, 0x00}, {0x68, 0xCE}, {0x65, 0x88, 0x80}};
    for (size_t u = 0; u < 3; ++u)
    {
        SCOPED_TRACE(u);
        const DAVURTPHeader& h = m_receiver.m_vec[u].header;
        EXPECT_EQ(units[u], m_receiver.m_vec[u].vecData);
        // The marker ends the frame, so it has to move to the last unit; left on all three, it
        // would close the frame after the SPS.
        EXPECT_EQ(u == 2 ? 1 : 0, h.markerBit);
        EXPECT_EQ(kVideoHeaderH264, h.type.Video.codec);
        // codecBytes[0] is 1 where a delivery begins a NAL unit, which holds for every unit of an
        // aggregate. codecBytes[1] is 0 for the first unit taken from the packet and 1 for those
        // after it.
        EXPECT_EQ(1, h.type.Video.codecBytes[0]);
        EXPECT_EQ(u == 0 ? 0 : 1, h.type.Video.codecBytes[1]);
        EXPECT_EQ(kVideoFrameKey, h.type.Video.frameType);  // an SPS leads
    }

    // FU-A: the start begins a NAL unit, the end fragment ends it
    m_receiver.m_vec.clear();
    // 0x5C carries NRI 2 and type 28, and 0x81 is the start bit with type 1, so the rebuilt NAL
    // header is 0x40 | 0x01 = 0x41. In the second packet 0x41 is a FU header, the end bit with
    // type 1, and is dropped with the indicator.
    ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kH264, 2, 12000, false, {0x5C, 0x81, 0x9A, 0x01})));
    ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kH264, 3, 12000, true, {0x5C, 0x41, 0x02, 0x03})));
    ASSERT_EQ(2u, m_receiver.m_vec.size());
    const DAVUVideoHeader& first = m_receiver.m_vec[0].header.type.Video;
    const DAVUVideoHeader& last = m_receiver.m_vec[1].header.type.Video;
    EXPECT_EQ((Bytes{0x41, 0x9A, 0x01}), m_receiver.m_vec[0].vecData);
    EXPECT_EQ(1, first.codecBytes[0]);
    EXPECT_EQ(0, first.codecBytes[3]);
    EXPECT_EQ(1, first.isFirstPacket);
    EXPECT_EQ(0, last.codecBytes[0]);
    EXPECT_EQ(1, last.codecBytes[3]);
    EXPECT_EQ(kVideoFrameDelta, last.frameType);

    // refused payloads: an empty STAP-A, an SVC unit type, a truncated unit length
    for (const Bytes& bad : {Bytes{0x78}, Bytes{0x74, 0x00, 0x00, 0x00, 0x00}, Bytes{0x78, 0x00, 0x09, 0x41}})
    {
        EXPECT_EQ(-1, m_receiver.Receive(RtpPacket(kH264, 4, 15000, true, bad)));
    }
}

// Takes an access unit through the real packetiser and back. The units are sized around the
// 1400-byte limit: 4000 bytes cannot fit in one packet, while the tiny ones can share one.
TEST_F(VideoReceiver, H264FromTheSenderReassemblesByteExact)
{
    m_sender.SetH264PacketizationMode(1);
    const Bytes au = AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, 4000, 3), Nalu(0x41, 300, 4),
                             Nalu(0x41, 20, 5), Nalu(0x41, 1390, 6)});
    const std::vector<Bytes> vecSent = Send(kH264, au);
    ASSERT_GT(vecSent.size(), 4u);
    for (const Bytes& rPacket : vecSent)
    {
        ASSERT_EQ(0, m_receiver.Receive(rPacket));
    }
    Bytes vecRebuilt;
    for (const SDelivery& d : m_receiver.m_vec)
    {
        // The receiver delivers units without start codes. One is put back where a unit begins and
        // not before later fragments, where it would split the unit in two.
        if (d.header.type.Video.codecBytes[0] != 0)
        {
            vecRebuilt.insert(vecRebuilt.end(), {0, 0, 0, 1});
        }
        vecRebuilt.insert(vecRebuilt.end(), d.vecData.begin(), d.vecData.end());
    }
    EXPECT_EQ(au, vecRebuilt);
    EXPECT_EQ(1, m_receiver.m_vec.front().header.type.Video.isFirstPacket);
    EXPECT_EQ(1, m_receiver.m_vec.back().header.markerBit);
}

// Rebuilds whole pictures from both H.263 payload formats, including packets that meet in the
// middle of a byte.
TEST_F(VideoReceiver, H263FromTheSenderReassemblesByteExact)
{
    using h263_test::Picture;
    struct SCase
    {
        int8_t iPt;
        Bytes vecPicture;
    };
    // GOB starts inside bytes make mode A share a byte between packets (SBIT + EBIT = 8)
    const SCase cases[] = {
        {kH263, Picture(2, {{1000 * 8 + 3, 1}, {2200 * 8 + 5, 2}, {3000 * 8, 3}}, 3500)},
        {kH263p, Picture(2, {{1000 * 8, 1}, {2200 * 8, 2}}, 3500)},
        {kH263p, Picture(2, {}, 600, false)},
    };
    uint32_t uTimestamp = 3000;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.iPt);
        m_receiver.m_vec.clear();
        // The timestamp is raised before use, so the pictures go out at 6000, 9000 and 12000 and
        // each counts as a new frame.
        const std::vector<Bytes> vecSent = Send(c.iPt, c.vecPicture, kVideoFrameKey, uTimestamp += 3000);
        ASSERT_GT(vecSent.size(), 0u);
        for (const Bytes& rPacket : vecSent)
        {
            ASSERT_EQ(0, m_receiver.Receive(rPacket));
        }
        Bytes vecRebuilt;
        for (const SDelivery& d : m_receiver.m_vec)
        {
            auto it = d.vecData.begin();
            // A nonzero codecBytes[1] marks a delivery whose first byte is shared with the
            // previous one. The check for an empty buffer protects back(), which is undefined on
            // an empty vector.
            if (d.header.type.Video.codecBytes[1] != 0 && !vecRebuilt.empty())
            {
                // Both halves arrive with the other side's bits cleared, so OR joins them. Split
                // after three bits, 0xB3 comes as 0xA0 and then 0x13, and 0xA0 | 0x13 is 0xB3
                // again. Appending instead would leave an extra byte in the picture.
                vecRebuilt.back() |= *it++;  // the byte the previous packet ended in
            }
            vecRebuilt.insert(vecRebuilt.end(), it, d.vecData.end());
        }
        EXPECT_EQ(c.vecPicture, vecRebuilt);
        const DAVUVideoHeader& first = m_receiver.m_vec.front().header.type.Video;
        EXPECT_EQ(1, first.isFirstPacket);
        EXPECT_EQ(kVideoHeaderH263, first.codec);
        // Send passes no dimensions, so the receiver must have read them from the picture's own
        // header.
        EXPECT_EQ(176, first.width);
        EXPECT_EQ(144, first.height);
    }
}

// A decoder cannot start on a delta frame, so packets are dropped until a key frame begins. The
// drop is not an error to the caller: Receive still returns 0.
TEST_F(VideoReceiver, LsvxBeforeAKeyFrameIsDroppedWithAKeyFrameRequest)
{
    ASSERT_EQ(0, m_sender.SetLSVXVersion(3));
    uint32_t uTimestamp = 3000;
    for (const Bytes& rPacket : Send(kLsvx, Filler(3000, 1), kVideoFrameDelta, uTimestamp += 3000))
    {
        EXPECT_EQ(0, m_receiver.Receive(rPacket));
    }
    EXPECT_TRUE(m_receiver.m_vec.empty());
    // 3000 bytes do not fit in two packets of at most 1400, so three are sent, and each dropped
    // packet makes its own request.
    EXPECT_EQ(3u, m_module.m_vecRequested.size());
    for (int type : m_module.m_vecRequested)
    {
        EXPECT_EQ(kVideoFrameKey, type);
    }

    m_module.m_vecRequested.clear();
    const Bytes key = Filler(3000, 2);
    for (const Bytes& rPacket : Send(kLsvx, key, kVideoFrameKey, uTimestamp += 3000))
    {
        EXPECT_EQ(0, m_receiver.Receive(rPacket));
    }
    // Sent after the key frame to show that the gate stays open: this delta must be delivered and
    // raise no request.
    const Bytes delta = Filler(500, 3);
    for (const Bytes& rPacket : Send(kLsvx, delta, kVideoFrameDelta, uTimestamp += 3000))
    {
        EXPECT_EQ(0, m_receiver.Receive(rPacket));
    }
    EXPECT_TRUE(m_module.m_vecRequested.empty());
    Bytes vecRebuilt;
    for (const SDelivery& d : m_receiver.m_vec)
    {
        EXPECT_EQ(kVideoHeaderLSVX, d.header.type.Video.codec);
        vecRebuilt.insert(vecRebuilt.end(), d.vecData.begin(), d.vecData.end());
    }
    Bytes vecSent = key;
    vecSent.insert(vecSent.end(), delta.begin(), delta.end());
    EXPECT_EQ(vecSent, vecRebuilt);
    // Three packets of the key frame and one of the delta, which fixes the indexes used below.
    ASSERT_EQ(4u, m_receiver.m_vec.size());
    EXPECT_EQ(1, m_receiver.m_vec[0].header.type.Video.codecBytes[0]);  // first of the layer's frame
    EXPECT_EQ(1, m_receiver.m_vec[2].header.type.Video.codecBytes[1]);  // last of the key frame
    EXPECT_EQ(kVideoFrameDelta, m_receiver.m_vec[3].header.type.Video.frameType);
    // The cast keeps the sum in 8 bits, as the counter wraps: a first value of 254 must match 1,
    // not 257.
    EXPECT_EQ(static_cast<uint8_t>(m_receiver.m_vec[0].header.type.Video.packetCounter + 3),
              m_receiver.m_vec[3].header.type.Video.packetCounter);
}

// Two of the three media packets are lost, which the three parity packets can cover. No later
// frame is sent, so delivery has to happen as soon as enough packets of this frame are in.
TEST_F(VideoReceiver, LsvxWithFecRebuildsALostPacket)
{
    ASSERT_EQ(0, m_sender.SetLSVXVersion(3));
    m_sender.SetLSVXStatusFEC(true);
    // The first rate is the one a key frame uses. At 255 it yields as many parity packets as media
    // packets.
    m_sender.SetFECCodeRate(255, 128);
    const Bytes key = Filler(4000, 7);
    const std::vector<Bytes> vecSent = Send(kLsvx, key, kVideoFrameKey, 6000);
    ASSERT_EQ(6u, vecSent.size());  // 3 media, 3 parity
    // the first packet stays: nothing before a key frame's start is taken
    const std::set<size_t> lost = {1, 2};
    for (size_t u = 0; u < vecSent.size(); ++u)
    {
        if (lost.count(u) == 0)
        {
            EXPECT_EQ(0, m_receiver.Receive(vecSent[u]));
        }
    }
    Bytes vecRebuilt;
    std::vector<uint16_t> vecSequence;
    for (const SDelivery& d : m_receiver.m_vec)
    {
        vecRebuilt.insert(vecRebuilt.end(), d.vecData.begin(), d.vecData.end());
        vecSequence.push_back(d.header.sequenceNumber);
    }
    EXPECT_EQ(key, vecRebuilt);
    // Bytes 2 and 3 of an RTP packet hold its sequence number. The rebuilt packets must come out
    // under their original numbers and in order; the casts let the expected values wrap from 65535
    // to 0.
    const uint16_t uFirst = ModuleRTPUtility::BufferToUWord16(vecSent[0].data() + 2);
    EXPECT_EQ((std::vector<uint16_t>{uFirst, static_cast<uint16_t>(uFirst + 1), static_cast<uint16_t>(uFirst + 2)}),
              vecSequence);
}

// Plays one packet twice, first from a stray SSRC and then from the current one. Only the SSRC
// bytes differ, so the source alone decides whether the feedback is acted on.
TEST_F(VideoReceiver, InBandFeedbackCountsOnlyFromTheCurrentSource)
{
    ASSERT_EQ(0, m_sender.SetLSVXVersion(3));
    CVideoFeedback feedback;
    m_receiver.RegisterIncomingVideoCallback(&feedback);
    // All the feedback is queued before Send, because it travels inside the header of an outgoing
    // media packet.
    const uint16_t auNack[] = {1000, 1001, 1015};
    m_sender.BuildLSVXNackList(3, auNack);
    m_sender.SetKeyFrameRequest(true);
    m_sender.SetLSVXRenderSize(352, 288);
    m_sender.SetLSVXBandwidth(300);
    const std::vector<Bytes> vecSent = Send(kLsvx, Filler(800, 9), kVideoFrameKey, 6000);
    // 800 bytes fit in one packet, so that packet must carry every queued item.
    ASSERT_EQ(1u, vecSent.size());

    // a stray source: delivered like any packet, but nothing it asks for is done
    m_receiver.Receive(vecSent[0], kRemoteSsrc + 1);
    EXPECT_TRUE(m_module.m_vecIntraRequests.empty());
    EXPECT_TRUE(m_module.m_vecNacks.empty());
    EXPECT_TRUE(m_module.m_vecBandwidths.empty());
    EXPECT_TRUE(m_module.m_vecVersions.empty());
    EXPECT_TRUE(feedback.m_vecRenderSizes.empty());

    m_receiver.Receive(vecSent[0]);
    EXPECT_EQ((std::vector<uint8_t>{0}), m_module.m_vecIntraRequests);
    EXPECT_EQ((std::vector<uint16_t>{1000, 1001, 1015}), m_module.m_vecNacks);
    EXPECT_EQ((std::vector<uint8_t>{3}), m_module.m_vecVersions);
    ASSERT_EQ(1u, m_module.m_vecBandwidths.size());
    EXPECT_NEAR(300, m_module.m_vecBandwidths[0], 30);  // the byte's scale is coarse
    // The render size goes to the registered video callback, while the other items go to the
    // module.
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{352, 288}}), feedback.m_vecRenderSizes);
}

// A delta frame can be decoded only within the key-frame period it belongs to. The packet's
// counter is therefore compared with that of the decoder's last complete key frame, and a mismatch
// returns -2 with a key frame request and no delivery.
TEST_F(VideoReceiver, Vp7DeltaOfAnotherKeyFramePeriodAsksForAKeyFrame)
{
    struct SCase
    {
        uint8_t uKind;      // 0 key, 2 delta
        uint8_t uCounter;   // the packet's key-frame counter
        uint8_t uComplete;  // the decoder's
        int32_t nResult;
        std::vector<int> vecRequested;
    };
    // The second row is a delta of period 2 while the decoder is still at 1, so it is refused. The
    // third has the same counters but is a key frame, which opens its own period and needs no
    // earlier one.
    const SCase cases[] = {
        {2, 1, 1, 0, {}},
        {2, 2, 1, -2, {kVideoFrameKey}},
        {0, 2, 1, 0, {}},
    };
    uint16_t uSequence = 10;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(uSequence);
        m_module.m_vecRequested.clear();
        m_receiver.m_vec.clear();
        m_receiver.SetCompleteKeyFrameCounter(c.uComplete);
        // Makes the packet the direct successor of the last one; otherwise the gap would add a
        // golden frame request to the expected list.
        m_module.m_uRemoteSequence = static_cast<uint16_t>(uSequence - 1);
        // The frame kind sits from bit 2 of the first byte and the counter in the top three bits
        // of the second: a delta of period 2 starts 0x28, 0x40. The final 0xAB is the media byte.
        const Bytes payload = {static_cast<uint8_t>(0x20 | c.uKind << 2), static_cast<uint8_t>(c.uCounter << 5), 0xAB};
        EXPECT_EQ(c.nResult, m_receiver.Receive(RtpPacket(kVp7, uSequence++, 9000, true, payload)));
        EXPECT_EQ(c.vecRequested, m_module.m_vecRequested);
        EXPECT_EQ(c.nResult == 0 ? 1u : 0u, m_receiver.m_vec.size());
    }
    // a gap before a usable packet asks for a golden frame
    m_module.m_vecRequested.clear();
    // The packet is number 13 against a remote number of 0, which is the gap. Its counter, 0x20 >>
    // 5 = 1, matches the complete key frame set by the last case, so it is still delivered.
    m_module.m_uRemoteSequence = 0;
    EXPECT_EQ(0, m_receiver.Receive(RtpPacket(kVp7, uSequence, 9000, true, {0x28, 0x20, 0xAB})));
    EXPECT_EQ((std::vector<int>{kVideoFrameGolden}), m_module.m_vecRequested);
}

// The rate comes from the size of a packet and the time since the one before it, so the first
// packet of a run gives no sample. The test clock supplies the arrival times.
TEST_F(VideoReceiver, BurstRateIsTheMedianOfPacketPairsReportedOnChange)
{
    // three 1000-byte packets of one frame, 10 ms apart: two samples of 800 kbit/s
    for (uint16_t u = 0; u < 3; ++u)
    {
        // 988 bytes of payload and 12 of RTP header make 1000 bytes, or 8000 bits; over 10 ms that
        // is 800 kbit/s. The second sample leaves the median alone, hence a single report.
        ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kI420, static_cast<uint16_t>(50 + u), 9000, u == 2, Filler(988, 1))));
        m_clock.AdvanceMs(10);
    }
    EXPECT_EQ((std::vector<uint16_t>{800}), m_module.m_vecRates);

    // a gap stops the measurement: no sample across it
    ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kI420, 60, 12000, false, Filler(988, 1))));
    m_clock.AdvanceMs(1);
    ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kI420, 62, 12000, true, Filler(988, 1))));
    EXPECT_EQ((std::vector<uint16_t>{800}), m_module.m_vecRates);

    // 1600 kbit/s samples: the median moves only once they outnumber the two at 800
    for (uint16_t u = 0; u < 4; ++u)
    {
        // Four packets 5 ms apart give three samples of 8000 / 5 = 1600. With the two older ones
        // the set is 800, 800, 1600, 1600, 1600, whose middle value is 1600; after two new samples
        // it is still a tie and nothing is reported.
        ASSERT_EQ(0, m_receiver.Receive(RtpPacket(kI420, static_cast<uint16_t>(70 + u), 15000, false, Filler(988, 1))));
        m_clock.AdvanceMs(5);
    }
    EXPECT_EQ((std::vector<uint16_t>{800, 1600}), m_module.m_vecRates);
}

// Here the parity protects a whole frame and the receiver holds packets back until the frame is
// over, unlike the LSVX case, where delivery does not wait for the next frame.
TEST_F(VideoReceiver, UlpfecRebuildsALostPacketOfTheFrame)
{
    const auto* pFec = m_receiver.RegisterReceiveVideoPayload("ULPFEC", kFecPt);
    ASSERT_NE(nullptr, pFec);
    EXPECT_EQ(kRtpFecVideo, pFec->typeSpecific.Video.videoCodecType);
    // This payload did not go through Register, so m_owned does not hold it and the test has to
    // free it.
    delete pFec;
    EXPECT_EQ(nullptr, m_receiver.RegisterReceiveVideoPayload("ULPFEX", kFecPt));

    m_core.SetMaxPayloadLength(1000, 28);
    m_sender.SetGenericFECStatus(true, kRedPt, kFecPt);
    // At 128 for key frames, three media packets get one parity packet, enough to replace a single
    // loss.
    m_sender.SetFECCodeRate(128, 0);
    const Bytes frame = Filler(2500, 4);
    const std::vector<Bytes> vecSent = Send(kI420, frame, kVideoFrameKey, 6000);
    ASSERT_EQ(4u, vecSent.size());  // 3 media, 1 parity
    // Index 1, the middle media packet, is left out; index 3 is the parity.
    for (size_t u : {0, 2, 3})
    {
        EXPECT_EQ(0, m_receiver.Receive(vecSent[u]));
    }
    // the next frame's first packet delivers what the parity rebuilt, in order
    EXPECT_TRUE(m_receiver.m_vec.empty());
    // The new timestamp closes the old frame. This packet is itself held back, so the sink
    // contains the first frame alone and can be compared with it whole.
    EXPECT_EQ(0, m_receiver.Receive(Send(kI420, Filler(100, 5), kVideoFrameKey, 9000)[0]));
    Bytes vecRebuilt;
    std::vector<uint16_t> vecSequence;
    for (const SDelivery& d : m_receiver.m_vec)
    {
        vecRebuilt.insert(vecRebuilt.end(), d.vecData.begin(), d.vecData.end());
        vecSequence.push_back(d.header.sequenceNumber);
    }
    EXPECT_EQ(frame, vecRebuilt);
    const uint16_t uFirst = ModuleRTPUtility::BufferToUWord16(vecSent[0].data() + 2);
    EXPECT_EQ((std::vector<uint16_t>{uFirst, static_cast<uint16_t>(uFirst + 1), static_cast<uint16_t>(uFirst + 2)}),
              vecSequence);
    // The last media packet's marker must survive the wait, or the end of the frame would go
    // unseen.
    EXPECT_EQ(1, m_receiver.m_vec.back().header.markerBit);
}

// Calls the parser directly, because Receive derives the codec from the payload type and could not
// pass a codec value that no payload has.
TEST_F(VideoReceiver, RefusesWhatItCannotDeliver)
{
    struct SCase
    {
        const char* pszWhat;
        Bytes vecPacket;
        DAVURTPVideoCodecTypes type;
    };
    const SCase cases[] = {
        {"I420 over 1500 bytes", RtpPacket(kI420, 1, 1, true, Filler(1501, 1)), kRtpNoVideo},
        {"H.263 over 1500 bytes with its zero bytes",
         RtpPacket(kH263p, 1, 1, true,
                   [] {
                       // The first two bytes become an RFC 4629 header with P set. The two zero
                       // bytes it stands for count towards the size, so the data is still 1501
                       // bytes, one over the limit.
                       Bytes v = Filler(1501, 1);
                       v[0] = 0x04;
                       v[1] = 0x00;
                       return v;
                   }()),
         kRtpH2631998Video},
        {"VP7 without its header", RtpPacket(kVp7, 1, 1, true, {0x20}), kRtpVp7Video},
        {"unknown codec", RtpPacket(kI420, 1, 1, true, {1, 2, 3}), static_cast<DAVURTPVideoCodecTypes>(7)},
        {"LSVX version 1", RtpPacket(kLsvx, 1, 1, true, {0x40, 0x00, 0x00, 0x00}), kRtpLSVXVideo},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        Bytes vec = c.vecPacket;
        DAVURTPHeader header{};
        uint32_t u1 = 0, u2 = 0;
        ASSERT_TRUE(
            ModuleRTPUtility::RTPHeaderParser(vec.data(), static_cast<uint32_t>(vec.size())).Parse(header, u1, u2));
        // 12 is the length of the header RtpPacket writes.
        EXPECT_EQ(-1, m_receiver.ParseVideoCodecSpecific(
                          &header, vec.data() + 12, static_cast<uint16_t>(vec.size() - 12), c.type, false, vec.data()));
    }
    EXPECT_TRUE(m_receiver.m_vec.empty());
}
// Runs the path through the real receiver core in place of CVideoReceiver, and checks that video
// is accepted only while a video half is attached.
TEST_F(VideoReceiver, ReceiverCoreHandsVideoToItsVideoHalf)
{
    RTPReceiver core(kId, false, m_module);
    test_support::CRecordingRtpChannel channel;
    core.RegisterIncomingDataCallback(&channel);
    core.RegisterIncomingRTPCallback(&channel);
    EXPECT_EQ(-1, core.RegisterReceivePayload("H264", kH264, 90000, 1, 0));  // no video half yet
    {
        // The link attaches itself to the core for the length of this block and detaches when
        // destroyed. Declared after the core, it also cannot outlive it.
        RTPReceiverVideoLink video(kId, m_module, core);
        for (const auto& [pszName, iPt] :
             {std::pair<const char*, int8_t>{"H264", kH264}, {"red", kRedPt}, {"ULPFEC", kFecPt}})
        {
            EXPECT_EQ(0, core.RegisterReceivePayload(pszName, iPt, 90000, 1, 0)) << pszName;
        }
        m_sender.SetH264PacketizationMode(1);
        m_core.SetMaxPayloadLength(1000, 28);
        m_sender.SetGenericFECStatus(true, kRedPt, kFecPt);
        m_sender.SetFECCodeRate(128, 128);
        const Bytes au = AnnexB({Nalu(0x67, 12, 1), Nalu(0x68, 5, 2), Nalu(0x65, 2500, 3)});
        std::vector<Bytes> vecSent = Send(kH264, au, kVideoFrameKey, 6000);
        ASSERT_GT(vecSent.size(), 3u);
        vecSent.erase(vecSent.begin() + 1);  // lost on the way, rebuilt from the parity
        // The next frame's packet makes the receiver release the held one, as above. It stays held
        // itself, so the payloads taken below are those of the first access unit.
        const std::vector<Bytes> vecNext = Send(kH264, AnnexB({Nalu(0x41, 50, 4)}), kVideoFrameDelta, 9000);
        vecSent.push_back(vecNext.front());
        for (const Bytes& rPacket : vecSent)
        {
            DAVURTPHeader header{};
            uint32_t u1 = 0, u2 = 0;
            ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(rPacket.data(), static_cast<uint32_t>(rPacket.size()))
                            .Parse(header, u1, u2));
            EXPECT_EQ(0, core.IncomingRTPPacket(&header, rPacket.data(), static_cast<int32_t>(rPacket.size())));
        }
        Bytes vecRebuilt;
        for (const auto& rPayload : channel.TakePayloads())
        {
            if (rPayload.stHeader.type.Video.codecBytes[0] != 0)
            {
                vecRebuilt.insert(vecRebuilt.end(), {0, 0, 0, 1});
            }
            vecRebuilt.insert(vecRebuilt.end(), rPayload.vecData.begin(), rPayload.vecData.end());
        }
        EXPECT_EQ(au, vecRebuilt);
    }
    // detached again: the core refuses video payloads
    DAVURTPHeader header{};
    uint32_t u1 = 0, u2 = 0;
    const Bytes packet = RtpPacket(kH264, 1, 1, true, {0x41, 0x9A});
    // 14 bytes are the 12-byte header and the two payload bytes.
    ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(packet.data(), 14).Parse(header, u1, u2));
    EXPECT_EQ(-1, core.IncomingRTPPacket(&header, packet.data(), 14));
}
// Goes one level further out, from the module's public calls through its own receiver to the
// attached video half, checking that the key-frame counter and the callbacks are passed along.
TEST(VideoModuleReceiver, KeyFrameCounterAndFeedbackReachTheVideoHalf)
{
    CTestClock clock(1000000);
    ModuleRtpRtcpImpl module(kId, false);
    EXPECT_EQ(-1, module.SetCompleteKeyFrameCounter(1));  // no video half yet
    // Attaches to the receiver the module owns. The calls below rely on it: the same counter call
    // was refused just above, before anything was attached.
    RTPReceiverVideoLink video(kId, module, module.RtpReceiver());
    test_support::CRecordingRtpChannel channel;
    CVideoFeedback feedback;
    module.RegisterIncomingDataCallback(&channel);
    EXPECT_EQ(0, module.RegisterIncomingVideoCallback(&feedback));
    ASSERT_EQ(0, module.RegisterReceivePayload("VP71", kVp7, 90000, 1, 0));
    ASSERT_EQ(0, module.SetCompleteKeyFrameCounter(1));
    struct SCase
    {
        uint8_t uCounter;
        size_t uDelivered;
        int32_t nResult;
    };
    // With the decoder's counter at 1, deltas of periods 1, 2 and 1 arrive. The last one must pass
    // again, which shows that a refused packet does not alter the stored counter.
    const SCase cases[] = {{1, 1, 0}, {2, 0, -2}, {1, 1, 0}};
    uint16_t uSequence = 40;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(uSequence);
        // A timestamp derived from the sequence number gives each packet its own frame: 40 becomes
        // 120000 and 41 becomes 123000. 0x28 marks a delta, and 0x55 is the one byte left once the
        // two header bytes are removed.
        Bytes packet =
            RtpPacket(kVp7, uSequence, 3000u * uSequence, true, {0x28, static_cast<uint8_t>(c.uCounter << 5), 0x55});
        ++uSequence;
        EXPECT_EQ(c.nResult, module.IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size())));
        const auto vecPayloads = channel.TakePayloads();
        ASSERT_EQ(c.uDelivered, vecPayloads.size());
        if (c.uDelivered != 0)
        {
            EXPECT_EQ((Bytes{0x55}), vecPayloads[0].vecData);
            EXPECT_EQ(kVideoHeaderVP7, vecPayloads[0].stHeader.type.Video.codec);
            // For VP7, codecBytes[0] carries the key-frame counter, not the start-of-unit flag it
            // holds for H.264.
            EXPECT_EQ(c.uCounter, vecPayloads[0].stHeader.type.Video.codecBytes[0]);
        }
    }
}
}  // namespace
