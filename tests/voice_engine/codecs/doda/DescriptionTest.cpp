// The description coder and the level tables: round trips in both modes and forms, the model
// choice, the readers' limits, and the reconstruction of every G.711 level.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DodaTestSupport.h"
#include "voice_engine/codecs/doda/doda_description.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/doda/doda_tables.h"
#include "voice_engine/codecs/g711/g711_interface.h"

namespace
{
using Block = std::vector<int16_t>;

struct SWritten
{
    std::vector<uint8_t> vecBytes;
    int iLength;
};

SWritten Write(const Block& rIdx, const Block& rValues, int iMode)
{
    int16_t asK[doda::kLpcOrder];
    uint16_t auW[2];
    doda::QuantizeLpc(rValues.data(), asK, auW);
    SWritten w{std::vector<uint8_t>(doda::kMaxDescription), 0};
    w.iLength = doda::CompressDescription(w.vecBytes.data(), rIdx.data(), asK, iMode, auW);
    return w;
}

// Analysis values as the packet coder forms them: the odd mu-law threshold of each index.
Block ValuesOf(const Block& rIdx)
{
    Block vec(80);
    for (int n = 0; n < 80; ++n)
    {
        vec[n] = g_asDodaUlawOddGuarded[1 + rIdx[n]];
    }
    return vec;
}

void ExpectRoundTrip(const Block& rIdx, int iMode, int* piRaw, int* piArith)
{
    const SWritten w = Write(rIdx, ValuesOf(rIdx), iMode);
    ASSERT_GE(w.iLength, 15);
    ASSERT_LE(w.iLength, 71);
    (w.iLength == 71 ? *piRaw : *piArith) += 1;
    Block vecBack(80, -1);
    EXPECT_EQ(w.iLength, doda::InflateDescription(vecBack.data(), w.vecBytes.data(), iMode, w.iLength, w.iLength));
    EXPECT_EQ(rIdx, vecBack);
}

TEST(DodaLevels, EveryG711LevelOfBothLawsReconstructsToG711sValue)
{
    for (int iAlaw = 0; iAlaw <= 1; ++iAlaw)
    {
        for (int iStart = 0; iStart < 256; iStart += 80)
        {
            uint8_t auCodes[80];
            int16_t asRef[80];
            for (int n = 0; n < 80; ++n)
            {
                auCodes[n] = static_cast<uint8_t>((iStart + n) & 255);
            }
            if (iAlaw)
            {
                G711_DAVU_decodeA(auCodes, asRef, 80);
            }
            else
            {
                G711_DAVU_decodeM(auCodes, asRef, 80);
            }
            int16_t asI[80], asJ[80], asS[80];
            ZPCMFIX_DAVU_trans_PCM(static_cast<int16_t>(iAlaw), auCodes, asI, asJ, asS);
            for (int n = 0; n < 80 && iStart + n < 256; ++n)
            {
                EXPECT_EQ(asRef[n], ZPCMFIX_DAVU_inverse_quant(static_cast<int16_t>(iAlaw), asI[n], asJ[n]))
                    << "law " << iAlaw << " code " << int(auCodes[n]);
            }
        }
    }
    // Top levels: A-law 255 keeps its value although j is stored as 126.
    EXPECT_EQ(32256, ZPCMFIX_DAVU_inverse_quant(1, 127, 126));
    EXPECT_EQ(32124, ZPCMFIX_DAVU_inverse_quant(0, 127, 127));
    EXPECT_EQ(0, ZPCMFIX_DAVU_inverse_quant(0, 63, 64));
}

TEST(DodaLevels, LinearTopInputSaturatesAtTheTopLevel)
{
    int16_t asX[80];
    for (int16_t& s : asX)
    {
        s = 32767;
    }
    int16_t asI[80], asJ[80], asS[80];
    ZPCMFIX_DAVU_quant(1, asX, asI, asJ, asS);
    EXPECT_EQ(127, asI[0]);
    EXPECT_EQ(126, asJ[0]);
    EXPECT_EQ(32256, ZPCMFIX_DAVU_inverse_quant(1, asI[0], asJ[0]));
    ZPCMFIX_DAVU_quant(0, asX, asI, asJ, asS);
    EXPECT_EQ(127, asI[0]);
    EXPECT_EQ(127, asJ[0]);
}

TEST(DodaLevels, LawConversionsMatchG711sCodeConversion)
{
    // Converting a code to the other law and back gives the code again wherever the other law
    // has a level of its own (both directions are near-inverse tables).
    int iSameA = 0;
    int iSameU = 0;
    for (int c = 0; c < 256; ++c)
    {
        iSameA += ZPCMFIX_DAVU_ulaw_to_alaw(ZPCMFIX_DAVU_alaw_to_ulaw(static_cast<uint8_t>(c))) == c;
        iSameU += ZPCMFIX_DAVU_alaw_to_ulaw(ZPCMFIX_DAVU_ulaw_to_alaw(static_cast<uint8_t>(c))) == c;
        // The converted code decodes near the original: same sign, within the coarser step.
        int16_t sA = 0, sU = 0;
        const uint8_t uA = static_cast<uint8_t>(c);
        const uint8_t uU = ZPCMFIX_DAVU_alaw_to_ulaw(uA);
        G711_DAVU_decodeA(&uA, &sA, 1);
        G711_DAVU_decodeM(&uU, &sU, 1);
        EXPECT_LE(std::abs(sA - sU), std::max(64, std::abs(sA) / 8)) << c;
    }
    EXPECT_GT(iSameA, 230);
    EXPECT_GT(iSameU, 200);
}

TEST(DodaDescription, RandomAndSmoothBlocksRoundTripInBothModes)
{
    std::mt19937 rng(80);
    int iRaw = 0;
    int iArith = 0;
    for (int iMode = 0; iMode <= 1; ++iMode)
    {
        for (int iCase = 0; iCase < 60; ++iCase)
        {
            Block vec(80);
            if (iCase % 3 == 0)
            {
                for (int16_t& s : vec)
                {
                    s = static_cast<int16_t>(rng() % 128);
                }
            }
            else
            {
                // A random walk of small steps: cheap to code.
                int iLevel = 20 + static_cast<int>(rng() % 88);
                for (int16_t& s : vec)
                {
                    iLevel += static_cast<int>(rng() % 7) - 3;
                    iLevel = iLevel < 0 ? 0 : (iLevel > 127 ? 127 : iLevel);
                    s = static_cast<int16_t>(iLevel);
                }
            }
            ExpectRoundTrip(vec, iMode, &iRaw, &iArith);
        }
    }
    EXPECT_GT(iRaw, 0);
    EXPECT_GT(iArith, 0);
}

TEST(DodaDescription, SpeechBlocksRoundTripForBothLawsAndModes)
{
    const std::vector<int16_t> vecSpeech = doda_test::Speech8k();
    ASSERT_GE(vecSpeech.size(), 8000u);
    int iRaw = 0;
    int iArith = 0;
    for (int iAlaw = 0; iAlaw <= 1; ++iAlaw)
    {
        for (size_t u = 0; u + 80 <= vecSpeech.size(); u += 80)
        {
            Block vecI(80), vecJ(80), vecS(80);
            ZPCMFIX_DAVU_quant(static_cast<int16_t>(iAlaw), &vecSpeech[u], vecI.data(), vecJ.data(), vecS.data());
            for (int iMode = 0; iMode <= 1; ++iMode)
            {
                const Block& rIdx = iMode == 1 ? vecI : vecJ;
                const SWritten w = Write(rIdx, vecS, iMode);
                (w.iLength == 71 ? iRaw : iArith) += 1;
                Block vecBack(80, -1);
                ASSERT_EQ(w.iLength, doda::InflateDescription(vecBack.data(), w.vecBytes.data(), iMode, w.iLength, 71))
                    << u;
                ASSERT_EQ(rIdx, vecBack) << u;
            }
        }
    }
    // Speech mostly codes below the raw size.
    EXPECT_GT(iArith, 4 * iRaw);
}

TEST(DodaDescription, ModelIndexFollowsSpanAndEnergy)
{
    const Block vecFlat(80, 64);
    const Block vecFlatValues(80, 3);
    Block vecNoise(80);
    std::mt19937 rng(5);
    for (int16_t& s : vecNoise)
    {
        s = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
    }
    Block vecStep(80);
    for (int n = 0; n < 80; ++n)
    {
        vecStep[n] = static_cast<int16_t>(n < 40 ? 126 : 0);
    }
    const Block vecStepValues = ValuesOf(vecStep);
    struct SCase
    {
        Block idx;
        const Block* pValues;
        int iModel;
    } aCases[] = {
        // Bounds within [-32, 31] and a predictable block: the narrow model at scale 0.
        {vecFlat, &vecFlatValues, 10},
        // The same bounds without prediction: energy above the span squared takes the wide one.
        {vecFlat, &vecNoise, 0},
        // A jump across the whole scale: a span of 14 bits takes model 9.
        {vecStep, &vecStepValues, 9},
    };
    for (const SCase& c : aCases)
    {
        const SWritten w = Write(c.idx, *c.pValues, 1);
        ASSERT_LT(w.iLength, 71);
        EXPECT_EQ(c.iModel, doda::ModelIndex(w.vecBytes.data(), w.iLength));
        Block vecBack(80);
        EXPECT_EQ(w.iLength, doda::InflateDescription(vecBack.data(), w.vecBytes.data(), 1, w.iLength, w.iLength));
        EXPECT_EQ(c.idx, vecBack);
    }
}

TEST(DodaDescription, ReaderRefusesShortAvailAndWrongMode)
{
    const std::vector<int16_t> vecSpeech = doda_test::Speech8k();
    Block vecI(80), vecJ(80), vecS(80);
    ZPCMFIX_DAVU_quant(0, &vecSpeech[4000], vecI.data(), vecJ.data(), vecS.data());
    const SWritten w = Write(vecI, vecS, 1);
    ASSERT_LT(w.iLength, 71);
    Block vecBack(80);
    EXPECT_EQ(0, doda::InflateDescription(vecBack.data(), w.vecBytes.data(), 1, w.iLength - 1, w.iLength));
    EXPECT_EQ(w.iLength, doda::InflateDescription(vecBack.data(), w.vecBytes.data(), 1, w.iLength, w.iLength));
    const int iOther = doda::InflateDescription(vecBack.data(), w.vecBytes.data(), 0, w.iLength, w.iLength);
    EXPECT_TRUE(iOther == 0 || vecBack != vecI);
    // A raw form needs all of its 71 bytes held.
    Block vecRandom(80);
    std::mt19937 rng(3);
    for (int16_t& s : vecRandom)
    {
        s = static_cast<int16_t>(rng() % 128);
    }
    const SWritten raw = Write(vecRandom, ValuesOf(vecRandom), 0);
    ASSERT_EQ(71, raw.iLength);
    EXPECT_EQ(0, doda::InflateDescription(vecBack.data(), raw.vecBytes.data(), 0, 71, 70));
}
// Descriptions written by the integer model of tests/data/codecs/doda (the code as one unbounded
// integer): the writer gives the model's bytes, length and model index, and the arithmetic decoder
// reads the model's code back to the even indices with the code's length.
TEST(DodaDescription, WriterMatchesTheIntegerModelsBytes)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/doda/description_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string strLine;
    int iCases = 0;
    int iRaw = 0;
    while (std::getline(in, strLine))
    {
        if (strLine.empty() || strLine[0] == '#')
        {
            continue;
        }
        std::istringstream line(strLine);
        std::string strName, strHex;
        int iMode = 0, iModel = 0, iLength = 0;
        uint16_t auW[2];
        int16_t asK[doda::kLpcOrder];
        Block vecIdx(80);
        line >> strName >> iMode >> auW[0] >> auW[1];
        for (int16_t& k : asK)
        {
            line >> k;
        }
        for (int16_t& i : vecIdx)
        {
            line >> i;
        }
        line >> iModel >> iLength >> strHex;
        ASSERT_FALSE(line.fail()) << strLine;
        ASSERT_EQ(static_cast<size_t>(2 * iLength), strHex.size()) << strName;
        std::vector<uint8_t> vecExpected(static_cast<size_t>(iLength));
        for (int b = 0; b < iLength; ++b)
        {
            vecExpected[static_cast<size_t>(b)] = static_cast<uint8_t>(std::stoi(strHex.substr(2 * b, 2), nullptr, 16));
        }
        SCOPED_TRACE(strName + " mode " + std::to_string(iMode));
        std::vector<uint8_t> vecDesc(doda::kMaxDescription, 0);
        ASSERT_EQ(iLength, doda::CompressDescription(vecDesc.data(), vecIdx.data(), asK, iMode, auW));
        vecDesc.resize(static_cast<size_t>(iLength));
        EXPECT_EQ(vecExpected, vecDesc);
        EXPECT_EQ(iModel, doda::ModelIndex(vecDesc.data(), iLength));
        ++iCases;
        if (iModel < 0)
        {
            ++iRaw;
            continue;
        }
        // The mode's tables: primary values on the odd thresholds between even bounds, secondary
        // the other way round.
        const doda::SIndexModel tables =
            iMode == 1 ? doda::SIndexModel{g_asDodaUlawOddGuarded + 1, g_asDodaUlawEven, doda::kLpcOrder}
                       : doda::SIndexModel{g_asDodaUlawEven, g_asDodaUlawOddGuarded, doda::kLpcOrder};
        Block vecEven(80, -1);
        const int iCode = iLength - 14;
        EXPECT_EQ(iCode, doda::DecodeIndices(vecEven.data(), tables, vecExpected.data() + 14, iCode, (iLength - 13) / 2,
                                             asK, iModel));
        for (int16_t& i : vecIdx)
        {
            i = static_cast<int16_t>(i & ~1);
        }
        EXPECT_EQ(vecIdx, vecEven);
    }
    EXPECT_EQ(82, iCases);
    EXPECT_GT(iRaw, 0);
    EXPECT_GT(iCases - iRaw, 50);
}
}  // namespace
