// VO711A/VO711U streams: exact G.711 one packet late, a lost packet rebuilt from the next one's
// secondaries, memory output, late packets, and the wrapper's limits and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DodaTestSupport.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"

namespace
{
using Payload = std::vector<uint8_t>;

struct CVo711
{
    explicit CVo711(bool bAlaw) : m_bAlaw(bAlaw)
    {
        EXPECT_EQ(0, bAlaw ? VO711A_DAVU_create(&m_pEnc) : VO711U_DAVU_create(&m_pEnc));
        EXPECT_EQ(0, bAlaw ? VO711A_DAVU_create(&m_pDec) : VO711U_DAVU_create(&m_pDec));
    }
    ~CVo711()
    {
        VO711A_DAVU_free(m_pEnc);
        VO711U_DAVU_free(m_pDec);
    }
    int16_t InitEncoder(int16_t sMode, int16_t sPacket)
    {
        return m_bAlaw ? VO711A_DAVU_InitEncoder(m_pEnc, sMode, sPacket)
                       : VO711U_DAVU_InitEncoder(m_pEnc, sMode, sPacket);
    }
    int16_t InitDecoder() { return m_bAlaw ? VO711A_DAVU_Init_Decoder(m_pDec) : VO711U_DAVU_Init_Decoder(m_pDec); }
    int16_t Encode(const void* pBlock, Payload* pOut)
    {
        pOut->assign(doda::kMaxEncodedPayload, 0);
        int16_t sLength = -1;
        const int16_t* psIn = static_cast<const int16_t*>(pBlock);
        const int16_t sResult = m_bAlaw ? VO711A_DAVU_Encoder(m_pEnc, psIn, pOut->data(), &sLength)
                                        : VO711U_DAVU_Encoder(m_pEnc, psIn, pOut->data(), &sLength);
        pOut->resize(sResult == 0 ? static_cast<size_t>(sLength) : 0);
        return sResult;
    }
    // Decodes into a 320-sample buffer; appends what came out.
    int16_t Decode(const Payload& rPayload, std::vector<int16_t>* pOut, int16_t sLength = -1)
    {
        int16_t asOut[320];
        int16_t sType = 0;
        const int16_t sLen = sLength >= 0 ? sLength : static_cast<int16_t>(rPayload.size());
        const int16_t sResult = m_bAlaw ? VO711A_DAVU_Decoder(m_pDec, rPayload.data(), sLen, asOut, &sType)
                                        : VO711U_DAVU_Decoder(m_pDec, rPayload.data(), sLen, asOut, &sType);
        if (sResult > 0)
        {
            pOut->insert(pOut->end(), asOut, asOut + sResult);
        }
        return sResult;
    }
    int16_t Late(const Payload& rPayload)
    {
        const int16_t sLen = static_cast<int16_t>(rPayload.size());
        return m_bAlaw ? VO711A_DAVU_AddLatePacket(m_pDec, rPayload.data(), sLen)
                       : VO711U_DAVU_AddLatePacket(m_pDec, rPayload.data(), sLen);
    }
    int16_t InMemory() { return m_bAlaw ? VO711A_DAVU_DataInMemory(m_pDec) : VO711U_DAVU_DataInMemory(m_pDec); }
    int16_t DecoderError() { return m_bAlaw ? VO711A_DAVU_GetErrorCode(m_pDec) : VO711U_DAVU_GetErrorCode(m_pDec); }

    // Codes the samples (a whole number of packets) into payloads.
    std::vector<Payload> EncodeAll(const std::vector<int16_t>& rvecIn)
    {
        std::vector<Payload> vec;
        Payload payload;
        for (size_t u = 0; u + 80 <= rvecIn.size(); u += 80)
        {
            EXPECT_EQ(0, Encode(&rvecIn[u], &payload));
            if (!payload.empty())
            {
                vec.push_back(payload);
            }
        }
        return vec;
    }

    bool m_bAlaw;
    VO711_DAVU_inst_t* m_pEnc = nullptr;
    VO711_DAVU_inst_t* m_pDec = nullptr;
};

std::vector<int16_t> SpeechPackets(int iBlocks, size_t uPackets)
{
    std::vector<int16_t> vec = doda_test::Speech8k();
    vec.resize(std::min(vec.size() / (80 * iBlocks), uPackets) * 80 * iBlocks);
    return vec;
}

TEST(Vo711, FreshDecoderFirstGivesTheSilentSecondaries)
{
    for (const bool bAlaw : {true, false})
    {
        CVo711 codec(bAlaw);
        ASSERT_EQ(0, codec.InitEncoder(0, 80));
        ASSERT_EQ(0, codec.InitDecoder());
        const std::vector<int16_t> vecIn(80, 1000);
        Payload payload;
        ASSERT_EQ(0, codec.Encode(vecIn.data(), &payload));
        // Header, one 71-byte silent raw secondary, one primary.
        ASSERT_GT(payload.size(), 2u + 71u);
        EXPECT_EQ(0x00, payload[2]);
        EXPECT_EQ(0x82, payload[13]);
        EXPECT_EQ(0x08, payload[14]);
        EXPECT_EQ(0x20, payload[15]);
        std::vector<int16_t> vecOut;
        EXPECT_EQ(80, codec.Decode(payload, &vecOut));
        EXPECT_EQ(std::vector<int16_t>(80, bAlaw ? 0 : 4), vecOut);
    }
}

// Every linear input value, 20 ms packets: the output one packet late equals G.711's.
TEST(Vo711, EveryLinearValueDecodesAsG711OnePacketLate)
{
    for (const bool bAlaw : {true, false})
    {
        std::vector<int16_t> vecIn;
        for (int v = -32768; v <= 32767; ++v)
        {
            vecIn.push_back(static_cast<int16_t>(v));
        }
        vecIn.resize((vecIn.size() / 160 + 2) * 160, 0);
        CVo711 codec(bAlaw);
        ASSERT_EQ(0, codec.InitEncoder(0, 160));
        ASSERT_EQ(0, codec.InitDecoder());
        std::vector<int16_t> vecOut;
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            ASSERT_EQ(160, codec.Decode(rPayload, &vecOut));
        }
        ASSERT_EQ(vecIn.size(), vecOut.size());
        const std::vector<int16_t> vecRef = doda_test::G711RoundTrip(vecIn, bAlaw);
        std::vector<int> vecDiffer;
        for (size_t u = 0; u + 160 < vecIn.size(); ++u)
        {
            if (vecOut[u + 160] != vecRef[u])
            {
                vecDiffer.push_back(vecIn[u]);
            }
        }
        // The level search (threshold <= x on the 14-bit scale) meets G.711's segment coding on
        // every value, decision values included.
        std::string strList;
        for (const int v : vecDiffer)
        {
            strList += std::to_string(v) + " ";
        }
        EXPECT_TRUE(vecDiffer.empty()) << (bAlaw ? "A-law " : "mu-law ") << strList;
    }
}

TEST(Vo711, EveryByteOfEitherLawDecodesAsG711)
{
    for (const bool bAlaw : {true, false})
    {
        for (const int16_t sMode : {1, 2})
        {
            CVo711 codec(bAlaw);
            ASSERT_EQ(0, codec.InitEncoder(sMode, 80));
            ASSERT_EQ(0, codec.InitDecoder());
            std::vector<uint8_t> vecBytes;
            for (int c = 0; c < 256; ++c)
            {
                vecBytes.push_back(static_cast<uint8_t>(c));
            }
            vecBytes.resize(400, sMode == 1 ? 0xD5 : 0xFF);
            std::vector<int16_t> vecOut;
            Payload payload;
            for (size_t u = 0; u < vecBytes.size(); u += 80)
            {
                ASSERT_EQ(0, codec.Encode(&vecBytes[u], &payload));
                ASSERT_EQ(80, codec.Decode(payload, &vecOut));
            }
            for (int c = 0; c < 256; ++c)
            {
                uint8_t uCode = static_cast<uint8_t>(c);
                const bool bInputAlaw = sMode == 1;
                if (bInputAlaw != bAlaw)
                {
                    uCode = bInputAlaw ? ZPCMFIX_DAVU_alaw_to_ulaw(uCode) : ZPCMFIX_DAVU_ulaw_to_alaw(uCode);
                }
                int16_t sRef = 0;
                bAlaw ? G711_DAVU_decodeA(&uCode, &sRef, 1) : G711_DAVU_decodeM(&uCode, &sRef, 1);
                EXPECT_EQ(sRef, vecOut[80 + c]) << "law " << bAlaw << " mode " << sMode << " code " << c;
            }
        }
    }
}

// Every fifth payload lost: the decoder is asked with length 0 in its place. The packet before
// comes from memory (primaries) and the lost one from the next packet's secondaries, both at half
// resolution; everything else is exact.
TEST(Vo711, LostPayloadIsRebuiltFromTheNextPacket)
{
    for (const bool bAlaw : {true, false})
    {
        for (int iBlocks = 1; iBlocks <= 4; ++iBlocks)
        {
            const std::vector<int16_t> vecIn = SpeechPackets(iBlocks, 60);
            CVo711 codec(bAlaw);
            ASSERT_EQ(0, codec.InitEncoder(0, static_cast<int16_t>(80 * iBlocks)));
            ASSERT_EQ(0, codec.InitDecoder());
            const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
            std::vector<int16_t> vecOut;
            const int iPacket = 80 * iBlocks;
            std::vector<bool> vecHalf(vecPayloads.size() + 1, false);
            for (size_t k = 0; k < vecPayloads.size(); ++k)
            {
                const bool bLost = k % 5 == 3;
                const Payload copy = vecPayloads[k];
                ASSERT_EQ(iPacket, codec.Decode(vecPayloads[k], &vecOut, bLost ? 0 : -1)) << k;
                EXPECT_EQ(copy, vecPayloads[k]);
                if (bLost)
                {
                    vecHalf[k - 1] = true;
                    vecHalf[k] = true;
                }
            }
            // vecOut holds packets -1 .. K-2.
            const std::vector<int16_t> vecRef = doda_test::G711RoundTrip(vecIn, bAlaw);
            std::vector<int16_t> vecRefHalf;
            std::vector<int16_t> vecOutHalf;
            for (size_t k = 0; k + 1 < vecPayloads.size(); ++k)
            {
                const int16_t* psOut = &vecOut[(k + 1) * iPacket];
                const int16_t* psRef = &vecRef[k * iPacket];
                if (vecHalf[k])
                {
                    vecRefHalf.insert(vecRefHalf.end(), psRef, psRef + iPacket);
                    vecOutHalf.insert(vecOutHalf.end(), psOut, psOut + iPacket);
                }
                else
                {
                    ASSERT_TRUE(std::equal(psRef, psRef + iPacket, psOut)) << "packet " << k << " N " << iBlocks;
                }
            }
            ASSERT_FALSE(vecRefHalf.empty());
            const double dSnr = doda_test::SegmentalSnr(vecRefHalf.data(), vecOutHalf.data(), vecRefHalf.size());
            EXPECT_GE(dSnr, 25.0) << "N " << iBlocks << " A " << bAlaw;
            RecordProperty(std::string(bAlaw ? "segsnr_a_n" : "segsnr_u_n") + std::to_string(iBlocks),
                           std::to_string(dSnr));
        }
    }
}

TEST(Vo711, LengthZeroDrainsMemoryThenGivesNothing)
{
    for (int iBlocks = 1; iBlocks <= 4; ++iBlocks)
    {
        const std::vector<int16_t> vecIn = SpeechPackets(iBlocks, 3);
        CVo711 codec(false);
        ASSERT_EQ(0, codec.InitEncoder(0, static_cast<int16_t>(80 * iBlocks)));
        ASSERT_EQ(0, codec.InitDecoder());
        const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
        std::vector<int16_t> vecOut;
        EXPECT_EQ(0, codec.InMemory());
        ASSERT_EQ(80 * iBlocks, codec.Decode(vecPayloads[0], &vecOut));
        EXPECT_EQ(80 * iBlocks, codec.InMemory());
        ASSERT_EQ(80 * iBlocks, codec.Decode(Payload(), &vecOut));
        EXPECT_EQ(0, codec.InMemory());
        int16_t asOut[320];
        std::fill(asOut, asOut + 320, 7);
        int16_t sType = 0;
        EXPECT_EQ(0, VO711U_DAVU_Decoder(codec.m_pDec, nullptr, 0, asOut, &sType));
        EXPECT_TRUE(std::all_of(asOut, asOut + 80, [](int16_t s) { return s == 0; }));
        EXPECT_EQ(1, sType);
    }
}

// A late packet offered after one block was played from memory: the older packet's remaining
// blocks come out at full quality.
TEST(Vo711, LatePacketCompletesTheBlocksNotYetPlayed)
{
    const std::vector<int16_t> vecIn = SpeechPackets(4, 3);
    CVo711 codec(false);
    ASSERT_EQ(0, codec.InitEncoder(0, 320));
    ASSERT_EQ(0, codec.InitDecoder());
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    ZPCMFIX_DAVU_inst_t* pDoda = reinterpret_cast<ZPCMFIX_DAVU_inst_t*>(codec.m_pDec);
    int16_t asOut[80];
    int16_t sLeft = 0;
    ASSERT_EQ(-1, codec.Late(vecPayloads[1])) << "nothing played from memory yet";
    EXPECT_EQ(2060, pDoda->sError);
    ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(pDoda, vecPayloads[0].data(), asOut, int16_t(vecPayloads[0].size()), &sLeft));
    EXPECT_EQ(3, sLeft);
    for (int b = 0; b < 3; ++b)
    {
        ASSERT_EQ(80,
                  ZPCMFIX_DAVU_Decoder(pDoda, vecPayloads[0].data(), asOut, int16_t(vecPayloads[0].size()), &sLeft));
    }
    ASSERT_EQ(0, sLeft);
    // Packet 0 is stored; its first block is played from memory.
    ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(pDoda, nullptr, asOut, 0, &sLeft));
    EXPECT_EQ(3, sLeft);
    ASSERT_EQ(0, codec.Late(vecPayloads[1]));
    const std::vector<int16_t> vecRef = doda_test::G711RoundTrip(vecIn, false);
    for (int b = 1; b < 4; ++b)
    {
        ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(pDoda, nullptr, asOut, 0, &sLeft));
        EXPECT_TRUE(std::equal(asOut, asOut + 80, &vecRef[80 * b])) << b;
    }
    EXPECT_EQ(0, sLeft);
    // A late packet while blocks are pending is refused and resets the decoder.
    ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(pDoda, vecPayloads[2].data(), asOut, int16_t(vecPayloads[2].size()), &sLeft));
    ASSERT_GT(sLeft, 0);
    EXPECT_EQ(-1, codec.Late(vecPayloads[2]));
    EXPECT_EQ(0, codec.InMemory());
}

// The next packet arrives after one block of the stored one was played from memory: the payload
// gives only the three blocks not yet played, at full quality (no block twice).
TEST(Vo711, NewPacketSkipsBlocksAlreadyPlayedFromMemory)
{
    const std::vector<int16_t> vecIn = SpeechPackets(4, 3);
    CVo711 codec(true);
    ASSERT_EQ(0, codec.InitEncoder(0, 320));
    ASSERT_EQ(0, codec.InitDecoder());
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    std::vector<int16_t> vecOut;
    ASSERT_EQ(320, codec.Decode(vecPayloads[0], &vecOut));
    ZPCMFIX_DAVU_inst_t* pDoda = reinterpret_cast<ZPCMFIX_DAVU_inst_t*>(codec.m_pDec);
    int16_t asOut[80];
    int16_t sLeft = 0;
    ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(pDoda, nullptr, asOut, 0, &sLeft));
    vecOut.clear();
    ASSERT_EQ(240, codec.Decode(vecPayloads[1], &vecOut));
    const std::vector<int16_t> vecRef = doda_test::G711RoundTrip(vecIn, true);
    EXPECT_TRUE(std::equal(vecOut.begin(), vecOut.end(), &vecRef[80]));
    EXPECT_EQ(320, codec.InMemory());
}

TEST(Vo711, PaddedHeaderDecodesLikeTheUnpaddedOne)
{
    const std::vector<int16_t> vecIn = SpeechPackets(3, 2);
    CVo711 codec(true);
    ASSERT_EQ(0, codec.InitEncoder(0, 240));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    Payload padded = vecPayloads[1];
    padded[3] |= 0x08;
    padded.insert(padded.begin() + 4, 0xA5);
    std::vector<int16_t> vecPlain;
    std::vector<int16_t> vecPadded;
    ASSERT_EQ(0, codec.InitDecoder());
    codec.Decode(vecPayloads[0], &vecPlain);
    ASSERT_EQ(240, codec.Decode(vecPayloads[1], &vecPlain));
    ASSERT_EQ(0, codec.InitDecoder());
    codec.Decode(vecPayloads[0], &vecPadded);
    ASSERT_EQ(240, codec.Decode(padded, &vecPadded));
    EXPECT_EQ(vecPlain, vecPadded);
}

TEST(Vo711, PayloadLengthLimitAndReadiness)
{
    const std::vector<int16_t> vecIn = SpeechPackets(1, 2);
    CVo711 codec(false);
    std::vector<int16_t> vecOut;
    Payload payload;
    EXPECT_EQ(-1, codec.Encode(vecIn.data(), &payload));
    EXPECT_EQ(2080, VO711U_DAVU_GetErrorCode(codec.m_pEnc));
    EXPECT_EQ(-1, codec.Decode(Payload(10), &vecOut));
    EXPECT_EQ(2080, codec.DecoderError());
    ASSERT_EQ(0, codec.InitDecoder());
    EXPECT_EQ(-1, codec.Encode(vecIn.data(), &payload)) << "the decoder alone does not enable encoding";
    ASSERT_EQ(0, codec.InitEncoder(0, 80));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    Payload longest = vecPayloads[0];
    longest.resize(808, 0);
    EXPECT_EQ(80, codec.Decode(longest, &vecOut));
    longest.resize(809, 0);
    EXPECT_EQ(-1, codec.Decode(longest, &vecOut));
    EXPECT_EQ(2050, codec.DecoderError());
    // Initialisation errors: the last failing check sets the code.
    EXPECT_EQ(-1, codec.InitEncoder(0, 100));
    EXPECT_EQ(2020, VO711U_DAVU_GetErrorCode(codec.m_pEnc));
    EXPECT_EQ(-1, codec.InitEncoder(3, 100));
    EXPECT_EQ(2040, VO711U_DAVU_GetErrorCode(codec.m_pEnc));
    char szVersion[40];
    EXPECT_EQ(0, VO711_DAVU_version(szVersion));
    EXPECT_STREQ("VO711A\t\t2.2.2\nVO711U\t\t2.2.2\n", szVersion);
}

TEST(Vo711, TruncatedOrCorruptPayloadsFailWith2050AndTheNextDecodesAfterAGap)
{
    const std::vector<int16_t> vecIn = SpeechPackets(2, 4);
    CVo711 codec(true);
    ASSERT_EQ(0, codec.InitEncoder(0, 160));
    ASSERT_EQ(0, codec.InitDecoder());
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    std::vector<int16_t> vecOut;
    ASSERT_EQ(160, codec.Decode(vecPayloads[0], &vecOut));
    Payload cut = vecPayloads[1];
    cut.resize(cut.size() - 1);
    EXPECT_EQ(-1, codec.Decode(cut, &vecOut));
    EXPECT_EQ(2050, codec.DecoderError());
    Payload badZeroBits = vecPayloads[1];
    badZeroBits[2] |= 0x01;
    EXPECT_EQ(-1, codec.Decode(badZeroBits, &vecOut));
    // After the reset the next payload gives its own secondaries at half resolution.
    vecOut.clear();
    ASSERT_EQ(160, codec.Decode(vecPayloads[2], &vecOut));
    const std::vector<int16_t> vecRef = doda_test::G711RoundTrip(vecIn, true);
    EXPECT_GE(doda_test::SegmentalSnr(&vecRef[160], vecOut.data(), 160), 20.0);
}
}  // namespace
