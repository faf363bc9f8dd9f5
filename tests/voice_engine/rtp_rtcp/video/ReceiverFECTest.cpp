// RED packets (RFC 2198) carrying media and ULPFEC parity unwrapped and delivered frame by frame,
// with a lost packet rebuilt, and RED blocks that do not fit refused.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/video/ReceiverFEC.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using Packet = ForwardErrorCorrection::Packet;

constexpr uint8_t kRed = 116;
constexpr uint8_t kUlpfec = 117;
constexpr uint8_t kVp = 96;
constexpr uint32_t kReceiverSsrc = 0xCAFEF00D;

// Builds an RTP packet with a fixed 12-byte header and a patterned payload. Each payload byte is
// its index XORed with the low byte of the sequence number, so neighbouring packets differ: byte
// 12 is 0xF8 for 500 and 0xF9 for 501. A uPayload of 0 yields a bare header, which RedParity
// relies on.
Bytes Media(uint16_t uSeq, uint16_t uPayload, bool bMarker)
{
    Bytes vec(12 + uPayload);
    vec[0] = 0x80;
    vec[1] = static_cast<uint8_t>(kVp | (bMarker ? 0x80 : 0));
    ModuleRTPUtility::AssignUWord16ToBuffer(&vec[2], uSeq);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[4], 180000);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[8], kReceiverSsrc);
    for (size_t u = 12; u < vec.size(); ++u)
    {
        vec[u] = static_cast<uint8_t>(u ^ uSeq);
    }
    return vec;
}

// The RTP packet in RED: the header with the RED payload type, one block header, the block.
Bytes InRed(const Bytes& rvecHeader, uint8_t uBlockType, const uint8_t* pBlock, size_t uLength)
{
    Bytes vec(rvecHeader.begin(), rvecHeader.begin() + 12);
    // Only the low seven bits are replaced; the marker bit has to survive the wrapping, as the
    // delivery test checks it.
    vec[1] = static_cast<uint8_t>((vec[1] & 0x80) | kRed);
    // With its top bit clear, this byte announces the last block, which has no length field and
    // runs to the end of the packet.
    vec.push_back(uBlockType);
    vec.insert(vec.end(), pBlock, pBlock + uLength);
    return vec;
}

class CCollectingFecReceiver : public ReceiverFEC
{
public:
    CCollectingFecReceiver() : ReceiverFEC(3) {}
    int32_t Add(const Bytes& rvec)
    {
        DAVURTPHeader header;
        memset(&header, 0, sizeof(header));
        uint32_t u1 = 0;
        uint32_t u2 = 0;
        ModuleRTPUtility::RTPHeaderParser(rvec.data(), static_cast<uint32_t>(rvec.size())).Parse(header, u1, u2);
        // The pointer covers the whole packet, header included, while the length counts only what
        // follows the header.
        return AddReceivedFECPacket(&header, rvec.data(), static_cast<uint16_t>(rvec.size() - header.headerLength));
    }
    struct SDelivered
    {
        int nPayloadType;
        bool bMarker;
        uint16_t uSeq;
        Bytes vecPayload;
    };
    std::vector<SDelivered> m_vecDelivered;
    // Number of deliveries to accept before refusing. A negative start moves away from zero with
    // each delivery, so nothing is refused; once at 0 it stays there until a test resets it.
    int m_nFailAfter = -1;

protected:
    int32_t ReceiveRecoveredPacketCallback(DAVURTPHeader* header, const uint8_t* payload, uint16_t length) override
    {
        if (m_nFailAfter == 0)
        {
            return -1;
        }
        --m_nFailAfter;
        // The payload is copied so that tests can compare it after the callback has returned.
        m_vecDelivered.push_back(
            {header->payloadType, header->markerBit != 0, header->sequenceNumber, Bytes(payload, payload + length)});
        return 0;
    }
};

// One frame of three packets and its parity payload.
struct SFrame
{
    // Sequence numbers 500 to 502 carry 40, 50 and 60 payload bytes, with the marker on the last.
    // The unequal sizes mean a rebuilt packet must get its length right as well as its bytes.
    SFrame()
    {
        for (uint16_t u = 0; u < 3; ++u)
        {
            vecMedia.push_back(Media(static_cast<uint16_t>(500 + u), static_cast<uint16_t>(40 + 10 * u), u == 2));
        }
        ForwardErrorCorrection fec(1);
        DAVUList media;
        Packet aPackets[3];
        for (size_t u = 0; u < 3; ++u)
        {
            aPackets[u].length = static_cast<uint16_t>(vecMedia[u].size());
            memcpy(aPackets[u].data, vecMedia[u].data(), vecMedia[u].size());
            media.PushBack(&aPackets[u]);
        }
        DAVUList parity;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(0, fec.GenerateFEC(media, parity, 85));
        const Packet* p = static_cast<const Packet*>(parity.First()->GetItem());
        // Copied out because fec and both lists end with this constructor.
        vecParity.assign(p->data, p->data + p->length);
        // The list entries point into the local array aPackets, so they are taken out while it
        // still exists.
        while (!media.Empty())
        {
            media.PopFront();
        }
        while (!parity.Empty())
        {
            parity.PopFront();
        }
    }
    Bytes RedMedia(size_t u) const { return InRed(vecMedia[u], kVp, vecMedia[u].data() + 12, vecMedia[u].size() - 12); }
    // Parity travels under its own sequence number, outside the media range of 500 to 502, with
    // the marker clear.
    Bytes RedParity(uint16_t uSeq) const
    {
        Bytes vecHeader = Media(uSeq, 0, false);
        return InRed(vecHeader, kUlpfec, vecParity.data(), vecParity.size());
    }
    std::vector<Bytes> vecMedia;
    Bytes vecParity;
};

TEST(ReceiverFEC, WithoutAParityPayloadTypeEverythingIsRefused)
{
    CCollectingFecReceiver receiver;
    SFrame frame;
    EXPECT_EQ(-1, receiver.Add(frame.RedMedia(0)));
    receiver.SetPayloadTypeFEC(kUlpfec);
    EXPECT_EQ(0, receiver.Add(frame.RedMedia(0)));
}

TEST(ReceiverFEC, ACompleteFrameIsDeliveredUnwrappedInOrder)
{
    CCollectingFecReceiver receiver;
    receiver.SetPayloadTypeFEC(kUlpfec);
    SFrame frame;
    // Packet 501 arrives first, yet the deliveries must come out as 500, 501, 502. The parity
    // added afterwards must not produce a fourth.
    for (size_t u : {1, 0, 2})
    {
        ASSERT_EQ(0, receiver.Add(frame.RedMedia(u)));
        ASSERT_EQ(0, receiver.ProcessReceivedFEC(false));
    }
    ASSERT_EQ(0, receiver.Add(frame.RedParity(900)));
    ASSERT_EQ(0, receiver.ProcessReceivedFEC(false));
    ASSERT_EQ(3u, receiver.m_vecDelivered.size());
    for (size_t u = 0; u < 3; ++u)
    {
        const auto& r = receiver.m_vecDelivered[u];
        EXPECT_EQ(kVp, r.nPayloadType) << "the block's payload type, not RED's";
        EXPECT_EQ(u == 2, r.bMarker);
        EXPECT_EQ(500 + u, r.uSeq);
        EXPECT_EQ(Bytes(frame.vecMedia[u].begin() + 12, frame.vecMedia[u].end()), r.vecPayload);
    }
}

TEST(ReceiverFEC, ALostPacketIsDeliveredRebuilt)
{
    CCollectingFecReceiver receiver;
    receiver.SetPayloadTypeFEC(kUlpfec);
    SFrame frame;
    // Packet 501 is left out; its 50 payload bytes can come only from the parity combined with the
    // other two packets.
    ASSERT_EQ(0, receiver.Add(frame.RedMedia(0)));
    ASSERT_EQ(0, receiver.Add(frame.RedMedia(2)));
    ASSERT_EQ(0, receiver.Add(frame.RedParity(900)));
    ASSERT_EQ(0, receiver.ProcessReceivedFEC(false));
    ASSERT_EQ(3u, receiver.m_vecDelivered.size());
    EXPECT_EQ(Bytes(frame.vecMedia[1].begin() + 12, frame.vecMedia[1].end()), receiver.m_vecDelivered[1].vecPayload);
    EXPECT_EQ(501, receiver.m_vecDelivered[1].uSeq);
}

TEST(ReceiverFEC, AFailingCallbackLeavesTheRestForTheNextCall)
{
    CCollectingFecReceiver receiver;
    receiver.SetPayloadTypeFEC(kUlpfec);
    SFrame frame;
    for (size_t u = 0; u < 2; ++u)
    {
        ASSERT_EQ(0, receiver.Add(frame.RedMedia(u)));
    }
    // Packet 500 is accepted and the counter drops to 0, so 501 is refused. The second call must
    // deliver 501 without repeating 500.
    receiver.m_nFailAfter = 1;
    EXPECT_EQ(-1, receiver.ProcessReceivedFEC(true));
    ASSERT_EQ(1u, receiver.m_vecDelivered.size());
    receiver.m_nFailAfter = -1;
    EXPECT_EQ(0, receiver.ProcessReceivedFEC(true));
    ASSERT_EQ(2u, receiver.m_vecDelivered.size());
    EXPECT_EQ(501, receiver.m_vecDelivered[1].uSeq);
}

TEST(ReceiverFEC, RedBlocksThatDoNotFitAreRefused)
{
    CCollectingFecReceiver receiver;
    receiver.SetPayloadTypeFEC(kUlpfec);
    SFrame frame;
    // Two blocks: a primary of 10 bytes, then the parity payload as the last block.
    Bytes vec(frame.vecMedia[0].begin(), frame.vecMedia[0].begin() + 12);
    vec[1] = kRed;
    // A block that is not last has a four-byte header: top bit set with the payload type, then a
    // 14-bit timestamp offset and a 10-bit length, here 0 and 10. The single byte for the last
    // block follows.
    const Bytes vecHeaders = {static_cast<uint8_t>(0x80 | kVp), 0, 0, 10, kUlpfec};
    vec.insert(vec.end(), vecHeaders.begin(), vecHeaders.end());
    vec.insert(vec.end(), 10, 0x42);
    vec.insert(vec.end(), frame.vecParity.begin(), frame.vecParity.end());
    EXPECT_EQ(0, receiver.Add(vec));
    Bytes vecLong = vec;
    vecLong[16] = 0xFF;  // a first block of 1023 bytes, beyond the packet
    vecLong[15] = 0x03;
    EXPECT_EQ(-1, receiver.Add(vecLong));
    Bytes vecOffset = vec;
    // The upper six bits of this byte end the offset and the lower two begin the length, so 0x04
    // means offset 1 with the length still 10.
    vecOffset[14] = 0x04;  // a timestamp offset
    EXPECT_EQ(-1, receiver.Add(vecOffset));
    // A bare RTP header, without even one block header.
    EXPECT_EQ(-1, receiver.Add(Bytes(vec.begin(), vec.begin() + 12)));
    // A block that would not fit a packet buffer behind its header.
    Bytes vecHuge = frame.RedMedia(0);
    // Dropping the one-byte block header leaves 12 + 1489 = 1501 bytes to store.
    vecHuge.resize(12 + 1 + 1489, 0x11);
    EXPECT_EQ(-1, receiver.Add(vecHuge));
}
}  // namespace
