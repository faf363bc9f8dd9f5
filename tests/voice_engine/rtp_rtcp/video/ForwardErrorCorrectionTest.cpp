// The parity FEC codec against a plain Python reading of RFC 5109 (ulpfec_oracle.py): parity
// payloads, every single loss rebuilt byte for byte, the mask table's limits, frame completion,
// and parity payloads that do not fit their buffers refused.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/video/ForwardErrorCorrection.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using Packet = ForwardErrorCorrection::Packet;
using ReceivedPacket = ForwardErrorCorrection::ReceivedPacket;
using RecoveredPacket = ForwardErrorCorrection::RecoveredPacket;

// Protects small frames of RTP packets with parity payloads, drops or alters some of what arrives,
// and checks what the decoder rebuilds. Generate turns media packets into parity byte strings;
// Receive queues packets, Decode runs the codec over the queue, and Frame reads the recovered
// list. The flag given to Decode works both ways: true going in starts a new frame, and coming out
// it tells whether the frame is complete. Leaving it false between calls therefore keeps adding to
// the same frame.
constexpr uint32_t kSsrc = 0x11223344;

std::string Hex(const uint8_t* pu, size_t uLength)
{
    std::string str;
    char ac[3];
    for (size_t u = 0; u < uLength; ++u)
    {
        snprintf(ac, sizeof(ac), "%02x", pu[u]);
        str += ac;
    }
    return str;
}
std::string Hex(const Bytes& rvec)
{
    return Hex(rvec.data(), rvec.size());
}

// Trailing line ends are stripped so that the output compares equal to a string from Hex.
std::string Oracle(const std::string& rstrArgs)
{
    std::string str = test_support::CommandOutput("python3 " KV_TEST_SOURCE_DIR "/ulpfec_oracle.py " + rstrArgs);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
    {
        str.pop_back();
    }
    return str;
}

// An RTP packet of uLength bytes: PT 96, its own timestamp and bytes, the marker when asked.
Bytes MediaPacket(uint16_t uSeq, uint16_t uLength, bool bMarker = false, uint8_t uCsrcs = 0)
{
    Bytes vec(uLength);
    // Only the CSRC count is set here. The CSRC entries themselves are the first bytes of the
    // pattern below, so uLength has to leave room for them after the 12 fixed bytes.
    vec[0] = static_cast<uint8_t>(0x80 | uCsrcs);
    vec[1] = static_cast<uint8_t>(96 | (bMarker ? 0x80 : 0));
    ModuleRTPUtility::AssignUWord16ToBuffer(&vec[2], uSeq);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[4], 90000u + 3000u * uSeq);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[8], kSsrc);
    for (size_t u = 12; u < vec.size(); ++u)
    {
        // The value depends on both sequence number and offset, so a packet rebuilt from the wrong
        // source or shifted by a byte does not compare equal.
        vec[u] = static_cast<uint8_t>(uSeq * 31 + u * 7);
    }
    return vec;
}

// Packets that the lists hand around, freed at the end of the test.
class CFecTest : public ::testing::Test
{
protected:
    CFecTest() : m_fec(5) {}
    // Runs while the codec and the lists still exist. The reset flag is what lets an empty
    // received list through, as the decoder refuses one without it.
    ~CFecTest() override
    {
        DAVUList empty;
        bool bReset = true;
        m_fec.DecodeFEC(empty, m_recovered, bReset);
    }

    // Each packet has its own heap allocation, so the pointers put in the lists stay valid when
    // the vector grows.
    Packet* Owned(const Bytes& rvec)
    {
        m_vecOwned.push_back(std::make_unique<Packet>());
        Packet* p = m_vecOwned.back().get();
        p->length = static_cast<uint16_t>(rvec.size());
        memcpy(p->data, rvec.data(), rvec.size());
        return p;
    }
    // Parity payloads for the frame, as byte strings.
    std::vector<Bytes> Generate(const std::vector<Bytes>& rvecMedia, uint8_t uFactor, int32_t* pnResult = nullptr)
    {
        DAVUList media;
        for (const Bytes& rvec : rvecMedia)
        {
            media.PushBack(Owned(rvec));
        }
        DAVUList fec;
        const int32_t nResult = m_fec.GenerateFEC(media, fec, uFactor);
        if (pnResult != nullptr)
        {
            *pnResult = nResult;
        }
        // The media list only borrows its packets from m_vecOwned, so its entries are popped
        // without deleting what they point to.
        while (!media.Empty())
        {
            media.PopFront();
        }
        std::vector<Bytes> vecFec;
        while (DAVUListItem* pItem = fec.First())
        {
            const Packet* p = static_cast<const Packet*>(pItem->GetItem());
            // Copying the bytes keeps the result independent of the packet the codec put in the
            // list.
            vecFec.push_back(Bytes(p->data, p->data + p->length));
            fec.PopFront();
        }
        return vecFec;
    }
    // The marker and sequence number are passed beside the bytes and are not read from them, so
    // the caller must keep both in step with the packet. For parity, uSeq is the number of the
    // packet that carried it, not of the media it protects. The fixture does not delete the packet
    // after queueing it.
    void Receive(const Bytes& rvec, bool bFec, uint16_t uSeq, bool bMarker = false)
    {
        Packet* p = new Packet();
        p->length = static_cast<uint16_t>(rvec.size());
        memcpy(p->data, rvec.data(), rvec.size());
        m_received.PushBack(new ReceivedPacket{uSeq, kSsrc, bFec, bMarker, p});
    }
    int32_t Decode(bool& rbFrame) { return m_fec.DecodeFEC(m_received, m_recovered, rbFrame); }
    // Walks the list without removing anything, so it can be called again after a later Decode to
    // see how the frame has grown. The flag in each pair is true for a packet rebuilt from parity.
    std::vector<std::pair<Bytes, bool>> Frame() const
    {
        std::vector<std::pair<Bytes, bool>> vec;
        for (DAVUListItem* pItem = m_recovered.First(); pItem != nullptr; pItem = m_recovered.Next(pItem))
        {
            const RecoveredPacket* p = static_cast<const RecoveredPacket*>(pItem->GetItem());
            vec.push_back({Bytes(p->pkt->data, p->pkt->data + p->pkt->length), p->wasRecovered});
        }
        return vec;
    }

    ForwardErrorCorrection m_fec;
    std::vector<std::unique_ptr<Packet>> m_vecOwned;
    DAVUList m_received;
    DAVUList m_recovered;
};

TEST_F(CFecTest, ThreePacketsAtFactor85GiveTheParityOfRfc5109)
{
    const std::vector<Bytes> vecMedia = {MediaPacket(1000, 20), MediaPacket(1001, 30, false, 1),
                                         MediaPacket(1002, 25, true)};
    const auto vecFec = Generate(vecMedia, 85);
    ASSERT_EQ(1u, vecFec.size());
    const Bytes& rFec = vecFec[0];
    // 14 bytes of overhead plus the longest media packet without its fixed RTP header: 14 + (30 -
    // 12) = 32. The field at offset 10 holds those 18 protected bytes.
    ASSERT_EQ(32u, rFec.size());
    EXPECT_EQ(18, ModuleRTPUtility::BufferToUWord16(&rFec[10]));
    // One bit per media packet, the highest bit for the base sequence number at offset 2: 0xE000
    // covers 1000, 1001 and 1002.
    EXPECT_EQ(0xE000, ModuleRTPUtility::BufferToUWord16(&rFec[12]));
    EXPECT_EQ(1000, ModuleRTPUtility::BufferToUWord16(&rFec[2]));
    EXPECT_EQ(14, ForwardErrorCorrection::PacketOverhead());
    EXPECT_EQ(Oracle("generate 0xE000 " + Hex(vecMedia[0]) + " " + Hex(vecMedia[1]) + " " + Hex(vecMedia[2])),
              Hex(rFec));
}

TEST_F(CFecTest, AnySingleLossIsRebuiltByteForByte)
{
    const std::vector<Bytes> vecMedia = {MediaPacket(1000, 20), MediaPacket(1001, 30, false, 1),
                                         MediaPacket(1002, 25, true)};
    const Bytes vecFec = Generate(vecMedia, 85)[0];
    // The three packets differ in length, CSRC count and marker, so each round also needs those
    // header fields to come back from the parity.
    for (size_t uLost = 0; uLost < vecMedia.size(); ++uLost)
    {
        std::string strOthers;
        for (size_t u = 0; u < vecMedia.size(); ++u)
        {
            if (u != uLost)
            {
                Receive(vecMedia[u], false, static_cast<uint16_t>(1000 + u), u == 2);
                strOthers += " " + Hex(vecMedia[u]);
            }
        }
        Receive(vecFec, true, 5000);
        bool bFrame = true;
        ASSERT_EQ(0, Decode(bFrame));
        EXPECT_TRUE(bFrame) << uLost;
        const auto frame = Frame();
        ASSERT_EQ(3u, frame.size());
        for (size_t u = 0; u < frame.size(); ++u)
        {
            EXPECT_EQ(vecMedia[u], frame[u].first) << uLost << " " << u;
            EXPECT_EQ(u == uLost, frame[u].second);
        }
        EXPECT_EQ(Oracle("recover " + std::to_string(kSsrc) + " " + std::to_string(1000 + uLost) + " " + Hex(vecFec) +
                         strOthers),
                  Hex(frame[uLost].first));
        // The flag is set again before each unrelated packet, because the previous Decode
        // overwrote it. A frame of one packet shows that nothing of the rebuilt frame was carried
        // over.
        bFrame = true;
        Receive(MediaPacket(9, 20), false, 9);
        ASSERT_EQ(0, Decode(bFrame)) << "the next frame starts afresh";
        ASSERT_EQ(1u, Frame().size());
        bFrame = true;
        Receive(MediaPacket(10, 20), false, 10);
        ASSERT_EQ(0, Decode(bFrame));
    }
}

TEST_F(CFecTest, ParityCountFollowsTheFactorWithinTheTable)
{
    struct SCase
    {
        int nMedia;
        uint8_t uFactor;
        size_t uParity;
    } aCases[] = {{16, 255, 8}, {8, 255, 8}, {3, 85, 1}, {3, 1, 1}, {4, 128, 2}, {9, 128, 4}, {1, 255, 1}};
    for (const SCase& rCase : aCases)
    {
        std::vector<Bytes> vecMedia;
        for (int n = 0; n < rCase.nMedia; ++n)
        {
            vecMedia.push_back(MediaPacket(static_cast<uint16_t>(200 + n), 100));
        }
        // The unary plus makes the factor print as a number, not as a character.
        EXPECT_EQ(rCase.uParity, Generate(vecMedia, rCase.uFactor).size()) << rCase.nMedia << "/" << +rCase.uFactor;
    }
    uint16_t auMasks[8];
    ForwardErrorCorrection::PacketMasks(16, 8, auMasks);
    EXPECT_EQ(0x5555, auMasks[0]);
    EXPECT_EQ(0x3939, auMasks[7]);
    ForwardErrorCorrection::PacketMasks(16, 1, auMasks);
    EXPECT_EQ(0xFFFF, auMasks[0]);
    ForwardErrorCorrection::PacketMasks(4, 4, auMasks);
    // 0x9000 is binary 1001 in the top four bits: the last of the four parities covers packets 0
    // and 3.
    EXPECT_EQ(0x9000, auMasks[3]);
}

TEST_F(CFecTest, WhatCannotBeProtectedIsRefused)
{
    int32_t nResult = 0;
    // The longest packet accepted: 1458 + 14 bytes of overhead = 1472, which is 1500 less the 28
    // bytes of an IPv4 and a UDP header.
    Generate({MediaPacket(1, 1458)}, 85, &nResult);
    EXPECT_EQ(0, nResult);
    // In turn: one byte over the limit, no media at all, a packet shorter than the 12-byte RTP
    // header, and 17 packets where a mask has 16 bits.
    for (const std::vector<Bytes>& rvec :
         {std::vector<Bytes>{MediaPacket(1, 1459)}, std::vector<Bytes>{}, std::vector<Bytes>{Bytes(11, 0x80)},
          std::vector<Bytes>(17, MediaPacket(1, 50))})
    {
        Generate(rvec, 85, &nResult);
        EXPECT_EQ(-1, nResult) << rvec.size();
    }
    DAVUList media;
    DAVUList fec;
    media.PushBack(Owned(MediaPacket(1, 50)));
    fec.PushBack(Owned(MediaPacket(1, 50)));
    EXPECT_EQ(-1, m_fec.GenerateFEC(media, fec, 85)) << "the parity list must be empty";
    media.PopFront();
    fec.PopFront();
    // False matters here: the destructor passes the same kind of empty list with true in order to
    // reset.
    bool bFrame = false;
    EXPECT_EQ(-1, Decode(bFrame)) << "nothing received and no reset";
}

TEST_F(CFecTest, TwoLossesUnderOneParityWaitForAnotherParity)
{
    // Masks 0xC000 (0, 1) and 0x6000 (1, 2): 0 and 1 lost.
    std::vector<Bytes> vecMedia = {MediaPacket(300, 40), MediaPacket(301, 50), MediaPacket(302, 60, true)};
    // 3 * 171 / 255 = 2.01, so two parities.
    const auto vecFec = Generate(vecMedia, 171);
    ASSERT_EQ(2u, vecFec.size());
    Receive(vecMedia[2], false, 302, true);
    Receive(vecFec[0], true, 7000);
    bool bFrame = true;
    // Being unable to rebuild is not an error: the call returns 0 and only the flag tells that the
    // frame is incomplete. That false is passed on to the next Decode, which keeps packet 302 and
    // the first parity.
    ASSERT_EQ(0, Decode(bFrame));
    EXPECT_FALSE(bFrame);
    EXPECT_EQ(1u, Frame().size());
    // The second parity covers 301 and 302, so it gives back 301. Only then is 300 the single gap
    // under the first parity, which must have been kept from the earlier call.
    Receive(vecFec[1], true, 7001);
    ASSERT_EQ(0, Decode(bFrame));
    EXPECT_TRUE(bFrame);
    const auto frame = Frame();
    ASSERT_EQ(3u, frame.size());
    for (size_t u = 0; u < 3; ++u)
    {
        EXPECT_EQ(vecMedia[u], frame[u].first) << u;
    }
}

TEST_F(CFecTest, FramesAcrossTheWrapOrWithBaseZeroNeverComplete)
{
    // 65534 runs 65534, 65535, 0 and so wraps, while 65533 ends exactly at 65535. All media
    // packets arrive in each case, so only the completion flag differs, not what could be rebuilt.
    struct SCase
    {
        uint16_t uFirst;
        bool bComplete;
    } aCases[] = {{65534, false}, {0, false}, {65533, true}, {1, true}};
    for (const SCase& rCase : aCases)
    {
        std::vector<Bytes> vecMedia;
        for (uint16_t u = 0; u < 3; ++u)
        {
            vecMedia.push_back(MediaPacket(static_cast<uint16_t>(rCase.uFirst + u), 30, u == 2));
        }
        const Bytes vecFec = Generate(vecMedia, 85)[0];
        bool bFrame = true;
        for (uint16_t u = 0; u < 3; ++u)
        {
            Receive(vecMedia[u], false, static_cast<uint16_t>(rCase.uFirst + u), u == 2);
        }
        Receive(vecFec, true, 100);
        ASSERT_EQ(0, Decode(bFrame));
        EXPECT_EQ(rCase.bComplete, bFrame) << rCase.uFirst;
    }
}

// A parity payload whose XOR block would reach past what arrived or past a packet buffer, or
// that would rebuild a packet longer than a buffer, rebuilds nothing.
TEST_F(CFecTest, ParityThatDoesNotFitItsBufferIsRefused)
{
    std::vector<Bytes> vecMedia = {MediaPacket(400, 40), MediaPacket(401, 50, true)};
    // The parity is 14 + (50 - 12) = 52 bytes long. A protection length of 52 - 13 = 39 thus
    // reaches one byte past its end, and 52 - 14 = 38 ends exactly on it.
    const Bytes vecFec = Generate(vecMedia, 85)[0];
    struct SCase
    {
        const char* pszName;
        uint16_t uProtection;
        uint16_t uLengthXor;
        size_t uExtend;
    } aCases[] = {{"beyond the payload", static_cast<uint16_t>(vecFec.size() - 13), 0, 0},
                  {"beyond the buffer", 0xFFFF, 0, 0},
                  {"rebuilt above 1500 bytes", 0, 0x05D1, 0},  // 1489 + 12
                  {"fits", static_cast<uint16_t>(vecFec.size() - 14), 0, 0}};
    for (const SCase& rCase : aCases)
    {
        Bytes vec = vecFec;
        // Zero leaves the generated field as it is, so each case alters one field only.
        if (rCase.uProtection != 0)
        {
            ModuleRTPUtility::AssignUWord16ToBuffer(&vec[10], rCase.uProtection);
        }
        // Length recovery = what the present packet XORs away, so that the lost one is that long.
        if (rCase.uLengthXor != 0)
        {
            // Packet 401 contributes 50 - 12 = 38 to the XOR. Storing 1489 ^ 38 makes the lost
            // length come out as 1489, and with the 12 header bytes that is 1501, one more than a
            // buffer holds.
            ModuleRTPUtility::AssignUWord16ToBuffer(&vec[8], static_cast<uint16_t>(rCase.uLengthXor ^ (50 - 12)));
        }
        Receive(vecMedia[1], false, 401, true);
        Receive(vec, true, 100);
        bool bFrame = true;
        ASSERT_EQ(0, Decode(bFrame));
        const bool bFits = strcmp(rCase.pszName, "fits") == 0;
        // A refused parity does not fail the call; the frame just keeps the one packet that
        // arrived. When it fits, packet 400 is rebuilt beside 401 and the frame completes.
        EXPECT_EQ(bFits ? 2u : 1u, Frame().size()) << rCase.pszName;
        EXPECT_EQ(bFits, bFrame) << rCase.pszName;
    }
}
}  // namespace
