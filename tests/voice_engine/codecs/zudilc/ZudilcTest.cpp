// ZUDILC: the lower band's quantiser, tables and descriptions, the upper band's fixed cases, the
// payload rules, and speech against the uncoded band split and merge.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "voice_engine/codecs/doda/doda_description.h"
#include "voice_engine/codecs/zudilc/zudilc_interface.h"
#include "voice_engine/codecs/zudilc/zudilc_tables.h"

namespace
{
using Payload = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

Samples ReadRaw(const std::string& rName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/" + rName, std::ios::binary);
    std::vector<char> vecBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Samples vec(vecBytes.size() / 2);
    memcpy(vec.data(), vecBytes.data(), vec.size() * 2);
    return vec;
}

Samples Tone(double dHz, double dAmplitude, size_t uCount, int iRate = 16000)
{
    Samples vec(uCount);
    for (size_t n = 0; n < uCount; ++n)
    {
        vec[n] = static_cast<int16_t>(lround(dAmplitude * sin(2 * M_PI * dHz * double(n) / iRate)));
    }
    return vec;
}

uint32_t NextRandom(uint32_t* puSeed)
{
    *puSeed = *puSeed * 1664525u + 1013904223u;
    return *puSeed >> 8;
}

// The band split of a signal, 160 samples at a time, and its merge without coding.
void SplitMerge(const Samples& rIn, Samples* pOut, Samples* pLow)
{
    zpcmwb::SAllpassChain a1 = {}, a2 = {}, s1 = {}, s2 = {};
    pOut->assign(rIn.size(), 0);
    for (size_t u = 0; u + 160 <= rIn.size(); u += 160)
    {
        int16_t asLow[80], asHigh[80];
        zpcmwb::AnalysisQmf(&rIn[u], asLow, asHigh, &a1, &a2);
        zpcmwb::SynthesisQmf(asLow, asHigh, &(*pOut)[u], &s1, &s2);
        pLow->insert(pLow->end(), asLow, asLow + 80);
    }
}

// Mean SNR of the frames of iFrame samples within 40 dB of the loudest, each clamped to -10..35 dB.
double SegmentalSnr(const Samples& rRef, const Samples& rDeg, size_t uFrame)
{
    std::vector<double> vecSignal, vecNoise;
    for (size_t u = 0; u + uFrame <= std::min(rRef.size(), rDeg.size()); u += uFrame)
    {
        double dSignal = 0, dNoise = 0;
        for (size_t k = u; k < u + uFrame; ++k)
        {
            dSignal += double(rRef[k]) * rRef[k];
            dNoise += (double(rRef[k]) - rDeg[k]) * (double(rRef[k]) - rDeg[k]);
        }
        vecSignal.push_back(dSignal);
        vecNoise.push_back(dNoise);
    }
    const double dLoudest = *std::max_element(vecSignal.begin(), vecSignal.end());
    double dSum = 0;
    int iFrames = 0;
    for (size_t i = 0; i < vecSignal.size(); ++i)
    {
        if (vecSignal[i] == 0 || vecSignal[i] < dLoudest * 1e-4)
        {
            continue;
        }
        const double d = vecNoise[i] == 0 ? 35 : 10 * log10(vecSignal[i] / vecNoise[i]);
        dSum += std::clamp(d, -10.0, 35.0);
        ++iFrames;
    }
    return dSum / iFrames;
}

// Log-spectral distance (dB): per 512-sample Hann-windowed frame within 40 dB of the loudest, the
// RMS over the bands of iBandBins bins from iLowHz to iHighHz of their power ratio in dB. Bands of
// 500 Hz follow the envelope; single bins also the fine structure, which the upper band's
// resynthesis does not keep.
double LogSpectralDistance(const Samples& rRef, const Samples& rDeg, int iBandBins, int iLowHz = 50, int iHighHz = 7000)
{
    constexpr int kFrame = 512;
    const int iLow = static_cast<int>(ceil(double(iLowHz) * kFrame / 16000));
    const int iHigh = static_cast<int>(double(iHighHz) * kFrame / 16000);
    std::vector<std::complex<double>> vecTwiddle(kFrame);
    std::vector<double> vecWindow(kFrame);
    for (int n = 0; n < kFrame; ++n)
    {
        vecTwiddle[n] = std::polar(1.0, -2 * M_PI * n / kFrame);
        vecWindow[n] = 0.5 - 0.5 * cos(2 * M_PI * n / kFrame);
    }
    std::vector<double> vecEnergy, vecDistance;
    for (size_t u = 0; u + kFrame <= std::min(rRef.size(), rDeg.size()); u += kFrame)
    {
        double dEnergy = 0, dSum = 0, dBandA = 0, dBandB = 0;
        int iBands = 0, iInBand = 0;
        for (int k = iLow; k <= iHigh; ++k)
        {
            std::complex<double> a, b;
            for (int n = 0; n < kFrame; ++n)
            {
                const std::complex<double> w = vecTwiddle[(k * n) % kFrame] * vecWindow[n];
                a += double(rRef[u + n]) * w;
                b += double(rDeg[u + n]) * w;
            }
            dBandA += std::norm(a);
            dBandB += std::norm(b);
            dEnergy += std::norm(a);
            if (++iInBand == iBandBins || k == iHigh)
            {
                const double d = 10 * log10((dBandA + 1) / (dBandB + 1));
                dSum += d * d;
                ++iBands;
                dBandA = dBandB = 0;
                iInBand = 0;
            }
        }
        vecEnergy.push_back(dEnergy);
        vecDistance.push_back(sqrt(dSum / iBands));
    }
    const double dLoudest = *std::max_element(vecEnergy.begin(), vecEnergy.end());
    double dSum = 0;
    int iFrames = 0;
    for (size_t i = 0; i < vecEnergy.size(); ++i)
    {
        if (vecEnergy[i] >= dLoudest * 1e-4)
        {
            dSum += vecDistance[i];
            ++iFrames;
        }
    }
    return dSum / iFrames;
}

struct CZudilc
{
    CZudilc()
    {
        EXPECT_EQ(0, ZUDILCFIX_DAVU_Create(&m_pEnc));
        EXPECT_EQ(0, ZUDILCFIX_DAVU_Create(&m_pDec));
    }
    ~CZudilc()
    {
        ZUDILCFIX_DAVU_Free(m_pEnc);
        ZUDILCFIX_DAVU_Free(m_pDec);
    }
    std::vector<Payload> EncodeAll(const Samples& rIn)
    {
        std::vector<Payload> vec;
        for (size_t u = 0; u + 160 <= rIn.size(); u += 160)
        {
            Payload payload(zudilc::kMaxPayload);
            const int16_t sLength = ZUDILCFIX_DAVU_Encode(m_pEnc, &rIn[u], payload.data());
            EXPECT_GE(sLength, 0);
            if (sLength > 0)
            {
                payload.resize(static_cast<size_t>(sLength));
                vec.push_back(payload);
            }
        }
        return vec;
    }
    // Decodes from a heap copy of exactly the payload, and checks that it is left as it was.
    int16_t Decode(const Payload& rPayload, Samples* pOut, int iLength = -1)
    {
        const Payload copy = rPayload;
        int16_t asOut[zudilc::kMaxOutput];
        int16_t sType = 0;
        const int16_t sResult = ZUDILCFIX_DAVU_Decode(
            m_pDec, copy.data(), static_cast<int16_t>(iLength >= 0 ? iLength : int(copy.size())), asOut, &sType);
        EXPECT_EQ(copy, rPayload);
        if (sResult > 0)
        {
            EXPECT_EQ(1, sType);
            pOut->insert(pOut->end(), asOut, asOut + sResult);
        }
        return sResult;
    }
    ZUDILC_DAVU_inst_t* m_pEnc = nullptr;
    ZUDILC_DAVU_inst_t* m_pDec = nullptr;
};

TEST(ZudilcLower, StepRowOfAnEnergy)
{
    const struct
    {
        uint32_t uEnergy;
        int iRow;
    } aCases[] = {{0, 0},          {393674, 0},     {393675, 1},     {467446, 1},      {467447, 2},
                  {121724443, 30}, {170164952, 30}, {170164953, 31}, {4294967295u, 31}};
    for (const auto& c : aCases)
    {
        EXPECT_EQ(c.iRow, zudilc::QuantPow(c.uEnergy)) << c.uEnergy;
    }
}

TEST(ZudilcLower, QuantiserIndicesLevelsAndRebuiltValues)
{
    const struct
    {
        int16_t sIn;
        int iRow;
        int iIdx;
        int iLevel;
        int iRebuilt;
    } aCases[] = {
        {255, 0, 79, 64, 256},       // quarter magnitude 63 rounds up to the next segment's start
        {-1, 0, 63, 0, 0},           // -1 is magnitude 1
        {8, 0, 63, 0, 0},            // magnitude 2: a tie between levels 0 and 4 takes the lower
        {12, 0, 64, 4, 16},          // magnitude 3: nearer 4
        {-12, 0, 62, -4, -16},       //
        {1472, 0, 126, 368, 1440},   // at the top breakpoint; rebuilt as P2 + 15 g3
        {32767, 0, 126, 368, 1440},  //
        {-32768, 31, 0, -8080, -31632},
        {600, 31, 65, 174, 696},  // row 31, segment 0 spaced 87: 150 is 1.72 steps
    };
    for (const auto& c : aCases)
    {
        int16_t sIdx = -1, sLevel = -1;
        zudilc::PusqEncode(c.sIn, c.iRow, &sIdx, &sLevel);
        EXPECT_EQ(c.iIdx, sIdx) << c.sIn;
        EXPECT_EQ(c.iRebuilt, zudilc::PusqDecode(c.iRow, sIdx)) << c.sIn;
        EXPECT_EQ(c.iLevel, sLevel) << c.sIn;
    }
    // Index 127, never written, rebuilds as the top breakpoint.
    EXPECT_EQ(4 * 368, zudilc::PusqDecode(0, 127));
}

TEST(ZudilcLower, TablesEqualTheirClosedForms)
{
    for (int s = 0; s < 32; ++s)
    {
        const int16_t* psP = g_asZudilcSteps[s];
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(0, psP[j] % 16) << s;
            EXPECT_LT(j == 0 ? 0 : psP[j - 1], psP[j]) << s;
        }
        EXPECT_LT(g_auZudilcEnergyBounds[s], g_auZudilcEnergyBounds[s + 1]) << s;
    }
    EXPECT_EQ(0u, g_auZudilcEnergyBounds[0]);
    EXPECT_EQ(4294967295u, g_auZudilcEnergyBounds[32]);
    const int16_t* psR = g_asZudilcModelValues;
    const int16_t* psT = g_asZudilcModelBounds;
    EXPECT_EQ(0, psR[63]);
    EXPECT_EQ(1233, psR[127]);
    for (int k = 1; k <= 63; ++k)
    {
        EXPECT_EQ(-psR[63 + k], psR[63 - k]) << k;
    }
    EXPECT_EQ(-8159, psT[0]);
    EXPECT_EQ(8191, psT[128]);
    for (int k = 0; k <= 62; ++k)
    {
        EXPECT_EQ(-psT[64 + k], psT[63 - k]) << k;
    }
    for (int i = 1; i <= 127; ++i)
    {
        // The midpoint of neighbouring values, rounded either way.
        const int iTwice = psR[i - 1] + psR[i];
        EXPECT_LE(abs(2 * psT[i] - iTwice), 1) << i;
    }
    for (int k = 0; k < 40; ++k)
    {
        const double d = 32768 * (1 - cos(2 * M_PI * k / 79)) / 2;
        EXPECT_EQ(lround(d), g_asZudilcHann[k]) << k;
    }
    EXPECT_EQ(32755, g_asZudilcHann[39]);
}

TEST(ZudilcLower, FreshEncoderCodesSilenceOnRowZeroWithZeroIndices)
{
    zudilc::SLowerEncoder state = {};
    const int16_t asZero[80] = {};
    uint8_t auDesc[72];
    const int iLength = zudilc::EncodeBlock(&state, asZero, auDesc);
    ASSERT_GE(iLength, zudilc::kLowMinDescription);
    zudilc::SLowerDescription desc;
    ASSERT_EQ(iLength, zudilc::InflateDescription(&desc, auDesc, iLength));
    EXPECT_EQ(0, desc.sRow);
    EXPECT_TRUE(std::all_of(desc.asIdx, desc.asIdx + 80, [](int16_t v) { return v == 63; }));
    // Silent levels have no correlation to predict from: the analysis gives its largest
    // coefficients, and the code of even steady indices grows too long for the arithmetic form.
    EXPECT_EQ(zudilc::kLowRaw, iLength);
}

// Writes the description of indices, with the LPC of levels following them.
int Describe(uint8_t* puDesc, const int16_t* psIdx, int16_t sCode, int iRow)
{
    int16_t asLevels[80];
    for (int n = 0; n < 80; ++n)
    {
        asLevels[n] = static_cast<int16_t>((psIdx[n] - 63) * 8);
    }
    int16_t asK[5];
    uint16_t auW[2];
    zudilc::QuantizeLpc(asLevels, asK, auW);
    return zudilc::CompressDescription(puDesc, psIdx, asK, auW, sCode, iRow);
}

// Indices, code and row come back from a description; its reader consumes what the writer wrote.
void ExpectRoundTrip(const int16_t* psIdx, int16_t sCode, int iRow, int* piLength)
{
    uint8_t auDesc[80];
    memset(auDesc, 0xA5, sizeof(auDesc));
    const int iLength = Describe(auDesc, psIdx, sCode, iRow);
    *piLength = iLength;
    ASSERT_TRUE(iLength == zudilc::kLowRaw || (iLength >= 16 && iLength <= 71)) << iLength;
    EXPECT_EQ(0xA5, auDesc[iLength]);
    zudilc::SLowerDescription desc;
    // Read from a copy holding exactly the description, so nothing past it is looked at.
    std::vector<uint8_t> vecExact(auDesc, auDesc + iLength);
    ASSERT_EQ(iLength, zudilc::InflateDescription(&desc, vecExact.data(), iLength));
    EXPECT_EQ(0, memcmp(desc.asIdx, psIdx, sizeof(desc.asIdx)));
    EXPECT_EQ(sCode, desc.sCode);
    EXPECT_EQ(iRow, desc.sRow);
    // More bytes held after it change nothing.
    ASSERT_EQ(iLength, zudilc::InflateDescription(&desc, auDesc, 72));
    EXPECT_EQ(0, memcmp(desc.asIdx, psIdx, sizeof(desc.asIdx)));
}

TEST(ZudilcLower, DescriptionsOfRandomAndSpeechBlocksRoundTrip)
{
    uint32_t uSeed = 11;
    int iRaw = 0, iArith = 0;
    // Random indices: spread widely (raw form) or narrowly about zero (arithmetic form).
    for (int iBlock = 0; iBlock < 60; ++iBlock)
    {
        const int iSpread = 1 + iBlock % 64;
        int16_t asIdx[80];
        for (int n = 0; n < 80; ++n)
        {
            asIdx[n] = static_cast<int16_t>(
                std::clamp<int>(63 + int(NextRandom(&uSeed) % (2 * iSpread + 1)) - iSpread, 0, 126));
        }
        const int16_t sCode = static_cast<int16_t>((NextRandom(&uSeed) % 32) * 2048);
        int iLength = 0;
        ExpectRoundTrip(asIdx, sCode, static_cast<int>(NextRandom(&uSeed) % 32), &iLength);
        (iLength == zudilc::kLowRaw ? iRaw : iArith) += 1;
    }
    EXPECT_GT(iRaw, 0);
    EXPECT_GT(iArith, 0);
    // Speech's lower band through the encoder: what it writes reads back.
    const Samples vecSpeech = ReadRaw("speech16k.raw");
    Samples vecRef, vecLow;
    SplitMerge(vecSpeech, &vecRef, &vecLow);
    zudilc::SLowerEncoder state = {};
    for (size_t u = 0; u + 80 <= vecLow.size(); u += 80)
    {
        uint8_t auDesc[72];
        const int iLength = zudilc::EncodeBlock(&state, &vecLow[u], auDesc);
        zudilc::SLowerDescription desc;
        ASSERT_EQ(iLength, zudilc::InflateDescription(&desc, auDesc, iLength)) << u;
        int iAgain = 0;
        ExpectRoundTrip(desc.asIdx, desc.sCode, desc.sRow, &iAgain);
    }
}

TEST(ZudilcLower, LongCodesTakeTheRawFormAndShortAvailIsUnreadable)
{
    // Indices spread evenly over the whole range cannot be predicted: the code would be too long.
    uint32_t uSeed = 5;
    int16_t asIdx[80];
    for (int n = 0; n < 80; ++n)
    {
        asIdx[n] = static_cast<int16_t>(NextRandom(&uSeed) % 127);
    }
    int iLength = 0;
    ExpectRoundTrip(asIdx, 31 * 2048, 31, &iLength);
    EXPECT_EQ(72, iLength);

    // An arithmetic-form description read with 13 bytes available, and a raw one with 71.
    const Samples vecTone = Tone(300, 3000, 80, 8000);
    zudilc::SLowerEncoder state = {};
    uint8_t auDesc[72];
    const int iShort = zudilc::EncodeBlock(&state, vecTone.data(), auDesc);
    ASSERT_LT(iShort, 72);
    zudilc::SLowerDescription desc;
    EXPECT_EQ(0, zudilc::InflateDescription(&desc, auDesc, 13));
    EXPECT_EQ(iShort, zudilc::InflateDescription(&desc, auDesc, iShort));
    uint8_t auRaw[72];
    ASSERT_EQ(72, Describe(auRaw, asIdx, 0, 0));
    EXPECT_EQ(0, zudilc::InflateDescription(&desc, auRaw, 71));
}

// Descriptions written by the integer model of tests/data/codecs/zudilc (the code as one unbounded
// integer), of random, extreme and speech blocks: the writer gives the model's bytes and length,
// and the reader gives back the indices, code and row.
TEST(ZudilcLower, WriterMatchesTheIntegerModelsBytes)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/zudilc/description_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string strLine;
    int iRaw = 0, iArith = 0, iSpeech = 0;
    while (std::getline(in, strLine))
    {
        if (strLine.empty() || strLine[0] == '#')
        {
            continue;
        }
        std::istringstream line(strLine);
        std::string strName, strHex;
        int iCode = 0, iRow = 0, iModel = 0, iLength = 0;
        uint16_t auW[2];
        int16_t asK[zudilc::kLowOrder];
        int16_t asIdx[zudilc::kLowBlock];
        line >> strName >> auW[0] >> auW[1] >> iCode >> iRow;
        for (int16_t& k : asK)
        {
            line >> k;
        }
        for (int16_t& i : asIdx)
        {
            line >> i;
        }
        line >> iModel >> iLength >> strHex;
        ASSERT_FALSE(line.fail()) << strLine;
        ASSERT_EQ(static_cast<size_t>(2 * iLength), strHex.size()) << strName;
        Payload vecExpected(static_cast<size_t>(iLength));
        for (int b = 0; b < iLength; ++b)
        {
            vecExpected[static_cast<size_t>(b)] = static_cast<uint8_t>(std::stoi(strHex.substr(2 * b, 2), nullptr, 16));
        }
        SCOPED_TRACE(strName);
        iSpeech += strName.rfind("speech", 0) == 0;
        Payload vecDesc(zudilc::kLowRaw, 0);
        ASSERT_EQ(iLength,
                  zudilc::CompressDescription(vecDesc.data(), asIdx, asK, auW, static_cast<int16_t>(iCode), iRow));
        vecDesc.resize(static_cast<size_t>(iLength));
        EXPECT_EQ(vecExpected, vecDesc);
        if (iModel < 0)
        {
            ++iRaw;
            zudilc::SLowerDescription desc;
            ASSERT_EQ(iLength, zudilc::InflateDescription(&desc, vecExpected.data(), iLength));
            EXPECT_EQ(0, memcmp(asIdx, desc.asIdx, sizeof(asIdx)));
            EXPECT_EQ(static_cast<int16_t>(iCode), desc.sCode);
            EXPECT_EQ(iRow, desc.sRow);
            continue;
        }
        // The model's coefficients are not those of its index words, so its code is read with
        // them directly: the even indices and the code's length come back.
        ++iArith;
        const doda::SIndexModel tables = {g_asZudilcModelValues, g_asZudilcModelBounds, zudilc::kLowOrder};
        int16_t asEven[zudilc::kLowBlock];
        const int iCodeBytes = iLength - 15;
        EXPECT_EQ(iCodeBytes, doda::DecodeIndices(asEven, tables, vecExpected.data() + 15, iCodeBytes,
                                                  (iLength - 14) / 2, asK, iModel));
        for (int n = 0; n < zudilc::kLowBlock; ++n)
        {
            EXPECT_EQ(asIdx[n] & ~1, asEven[n]) << n;
        }
    }
    EXPECT_GT(iRaw, 0);
    EXPECT_GT(iArith, 0);
    EXPECT_GT(iSpeech, 0);
}

// A description with the given values and factor, flat synthesis filter.
zudilc::SUpperDescription FlatDescription(int iGain, int16_t sPhi, uint32_t uSeed)
{
    zudilc::SUpperDescription desc = {};
    desc.sGain = static_cast<int16_t>(iGain);
    desc.sPhi = sPhi;
    desc.asA[0] = 4096;
    for (int k = 0; k < 40; ++k)
    {
        desc.asValues[k] = static_cast<int16_t>(int(NextRandom(&uSeed) % 31) - 15);
    }
    return desc;
}

TEST(ZudilcUpper, OddSamplesFollowTheInterpolationFactor)
{
    for (const int16_t sPhi : {0, 64, -64, 127})
    {
        zudilc::SUpperDecoder state = {};
        const zudilc::SUpperDescription desc = FlatDescription(100, sPhi, 5);
        int16_t asOut[80];
        zudilc::DecodeHighBlock(&state, desc, asOut);
        for (int k = 0; k < 40; ++k)
        {
            EXPECT_EQ(zudilc::HighGain(100) * desc.asValues[k], asOut[2 * k]) << k;
        }
        EXPECT_EQ(0, asOut[79]);
        for (int k = 0; k < 39; ++k)
        {
            const double dExpected = sPhi * (double(asOut[2 * k]) + asOut[2 * k + 2]) / 256;
            EXPECT_NEAR(dExpected, asOut[2 * k + 1], 1.5) << sPhi << " " << k;
            if (sPhi == 0)
            {
                EXPECT_EQ(0, asOut[2 * k + 1]);
            }
        }
    }
}

TEST(ZudilcUpper, SilenceCodesZeroFactorGainAndShapeArithmetically)
{
    zudilc::SUpperEncoder state = {};
    const int16_t asZero[80] = {};
    uint8_t auDesc[30];
    const int iLength = zudilc::EncodeHighBlock(&state, asZero, auDesc);
    ASSERT_GE(iLength, zudilc::kHighMinDescription);
    ASSERT_LT(iLength, zudilc::kHighRaw);
    EXPECT_EQ(0x80, auDesc[0]);    // arithmetic form, gain index 0
    EXPECT_EQ(0, auDesc[1] >> 5);  // shape 0
    EXPECT_EQ(0, auDesc[4]);       // interpolation byte
    zudilc::SUpperDescription desc;
    ASSERT_EQ(iLength, zudilc::ReadHighDescription(&desc, auDesc, iLength));
    EXPECT_EQ(0, desc.sGain);
    EXPECT_EQ(1, zudilc::HighGain(0));
    EXPECT_EQ(0, desc.sPhi);
    EXPECT_TRUE(std::all_of(desc.asValues, desc.asValues + 40, [](int16_t v) { return v == 0; }));
    // The synthesis polynomial keeps its even lags only.
    EXPECT_EQ(0, desc.asA[1]);
    EXPECT_EQ(0, desc.asA[3]);
    EXPECT_EQ(0, desc.asA[5]);
    EXPECT_EQ(0, zudilc::ReadHighDescription(&desc, auDesc, iLength - 1));
}

TEST(ZudilcUpper, GainTableAndLoudResidual)
{
    const struct
    {
        int iIndex;
        int iGain;
    } aGains[] = {{0, 1},   {1, 2},      {2, 3},      {3, 4},      {35, 36},
                  {36, 38}, {124, 1392}, {125, 1483}, {126, 1725}, {127, 3000}};
    for (const auto& c : aGains)
    {
        EXPECT_EQ(c.iGain, zudilc::HighGain(c.iIndex)) << c.iIndex;
    }
    int16_t asE[80] = {};
    // Loud odd samples do not count; loud even ones stop the sum at index 124.
    for (int n = 1; n < 80; n += 2)
    {
        asE[n] = 32767;
    }
    EXPECT_EQ(0, zudilc::HighGainIndex(asE));
    asE[0] = 32767;
    asE[2] = 32767;
    EXPECT_EQ(124, zudilc::HighGainIndex(asE));
    // Below the top: the largest T with 40 T^2 <= energy.
    const struct
    {
        int iSample;
        int iIndex;
    } aSmall[] = {{0, 0}, {6, 0}, {12, 0}, {13, 1}, {18, 1}, {19, 2}, {25, 2}, {26, 3}};
    for (const auto& c : aSmall)
    {
        int16_t asOne[80] = {};
        asOne[10] = static_cast<int16_t>(c.iSample);
        EXPECT_EQ(c.iIndex, zudilc::HighGainIndex(asOne)) << c.iSample;
    }
}

TEST(ZudilcUpper, LoudBlocksCodeValuesLimitedToFifteen)
{
    // Full-scale noise saturates the gain at index 124, where residual samples reach about 23
    // gains: they are sent as 15.
    zudilc::SUpperEncoder state = {};
    uint32_t uSeed = 17;
    bool bLimited = false;
    for (int iBlock = 0; iBlock < 20; ++iBlock)
    {
        int16_t asIn[80];
        for (int16_t& s : asIn)
        {
            s = static_cast<int16_t>(NextRandom(&uSeed) % 2 ? 32767 : -32767);
        }
        uint8_t auDesc[30];
        const int iLength = zudilc::EncodeHighBlock(&state, asIn, auDesc);
        zudilc::SUpperDescription desc;
        ASSERT_EQ(iLength, zudilc::ReadHighDescription(&desc, auDesc, iLength));
        for (const int16_t v : desc.asValues)
        {
            ASSERT_LE(abs(v), 15);
            bLimited = bLimited || abs(v) == 15;
        }
    }
    EXPECT_TRUE(bLimited);
}

TEST(ZudilcUpper, RawFormIsThirtyBytesAndCarriesTheFactor)
{
    uint32_t uSeed = 3;
    int16_t asValues[40];
    for (int k = 0; k < 40; ++k)
    {
        asValues[k] = static_cast<int16_t>(int(NextRandom(&uSeed) % 31) - 15);
    }
    const uint8_t uF = 0xC5;  // negative, magnitude 69
    const uint16_t auV[2] = {0x1234, static_cast<uint16_t>(0x4800 | (uF << 3))};
    uint8_t auDesc[31];
    auDesc[30] = 0x5A;
    ASSERT_EQ(30, zudilc::WriteHighDescription(auDesc, asValues, 77, 3, auV));
    EXPECT_EQ(0x5A, auDesc[30]);
    EXPECT_EQ(77, auDesc[0]);
    EXPECT_EQ((auV[1] >> 8) & 0xFF, auDesc[3]);
    EXPECT_EQ(auV[1] & 0xFF, auDesc[4]);
    zudilc::SUpperDescription desc;
    EXPECT_EQ(0, zudilc::ReadHighDescription(&desc, auDesc, 29));
    ASSERT_EQ(30, zudilc::ReadHighDescription(&desc, auDesc, 30));
    EXPECT_EQ(77, desc.sGain);
    EXPECT_EQ(-69, desc.sPhi);
    EXPECT_EQ(0, memcmp(asValues, desc.asValues, sizeof(asValues)));
}

TEST(ZudilcUpper, InterpolationFactorOfTonesAndNoise)
{
    const struct
    {
        double dHz;
        int iMagnitude;
        bool bNegative;
    } aCases[] = {
        {1500, 127, false},  // |R1| > R0 + R2: the largest magnitude
        {2500, 127, true},   //
        {200, 64, false},    // close to R1 / (R0 + R2) = cos w / (1 + cos 2w) ~ 1/2
    };
    for (const auto& c : aCases)
    {
        const Samples vecTone = Tone(c.dHz, 12000, 80, 8000);
        const uint8_t uF = zudilc::InterpolationByte(vecTone.data());
        EXPECT_EQ(c.bNegative, (uF & 0x80) != 0) << c.dHz;
        EXPECT_NEAR(c.iMagnitude, uF & 127, c.iMagnitude == 127 ? 0 : 4) << c.dHz;
    }
    const int16_t asZero[80] = {};
    EXPECT_EQ(0, zudilc::InterpolationByte(asZero));
}

TEST(ZudilcPayload, BlockCountsLengthsAndHeader)
{
    const Samples vecSpeech = ReadRaw("speech16k.raw");
    for (int iBlocks = 1; iBlocks <= 4; ++iBlocks)
    {
        CZudilc codec;
        ASSERT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, static_cast<int16_t>(160 * iBlocks)));
        ASSERT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
        Samples vecIn(vecSpeech.begin(), vecSpeech.begin() + 160 * 4 * 40);
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            ASSERT_GE(rPayload.size(), size_t(2 + 22 * iBlocks));
            ASSERT_LE(rPayload.size(), size_t(2 + 102 * iBlocks));
            EXPECT_EQ((iBlocks - 1) << 6, rPayload[0]);
            Samples vecOut;
            EXPECT_EQ(160 * iBlocks, codec.Decode(rPayload, &vecOut));
        }
    }
}

TEST(ZudilcPayload, LoudNoiseStaysWithinTheLargestPayload)
{
    CZudilc codec;
    ASSERT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, 640));
    ASSERT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
    uint32_t uSeed = 99;
    Samples vecNoise(640 * 20);
    for (int16_t& s : vecNoise)
    {
        s = static_cast<int16_t>(NextRandom(&uSeed) % 65536 - 32768);
    }
    size_t uLongest = 0;
    for (const Payload& rPayload : codec.EncodeAll(vecNoise))
    {
        uLongest = std::max(uLongest, rPayload.size());
        Samples vecOut;
        EXPECT_EQ(640, codec.Decode(rPayload, &vecOut));
    }
    EXPECT_LE(uLongest, 410u);
    EXPECT_GT(uLongest, 300u);
}

// A one-block payload of the speech's first 10 ms, and its lower part's end.
Payload FirstPayload(size_t* puLowEnd, int iBlocks = 1)
{
    CZudilc codec;
    EXPECT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, static_cast<int16_t>(160 * iBlocks)));
    const Samples vecSpeech = ReadRaw("speech16k.raw");
    const Samples vecIn(vecSpeech.begin() + 16000, vecSpeech.begin() + 16000 + 160 * iBlocks);
    const std::vector<Payload> vec = codec.EncodeAll(vecIn);
    EXPECT_EQ(1u, vec.size());
    *puLowEnd = 2 + vec[0][1] + 14 * iBlocks;
    return vec[0];
}

TEST(ZudilcPayload, RefusedPayloadsAndCalls)
{
    size_t uLowEnd = 0;
    const Payload good = FirstPayload(&uLowEnd);
    Payload padded = good;
    padded[0] |= 0x20;
    Payload excess = good;
    excess[1] = 59;
    Payload shortened(good.begin(), good.begin() + static_cast<long>(uLowEnd) - 1);
    Payload longUpper = good;
    longUpper.resize(uLowEnd + 31, 0);
    const struct
    {
        const char* pszName;
        Payload payload;
        int iLength;
    } aCases[] = {
        {"411 bytes", Payload(411, 0), 411},
        {"negative length", Payload(8, 0), -2},
        {"pad flag", padded, -1},
        {"byte 1 = 59", excess, -1},
        {"shorter than its lower part", shortened, -1},
        {"one byte", Payload(1, 0), -1},
        {"upper part above 30 bytes", longUpper, -1},
    };
    for (const auto& c : aCases)
    {
        CZudilc codec;
        ASSERT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
        Samples vecOut;
        EXPECT_EQ(-1, codec.Decode(c.payload, &vecOut, c.iLength)) << c.pszName;
        EXPECT_EQ(6930, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pDec)) << c.pszName;
        EXPECT_EQ(0, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pDec)) << c.pszName;
        // Nothing pending: an empty call gives nothing and the next payload is parsed afresh.
        EXPECT_EQ(0, codec.Decode(Payload(), &vecOut, 0)) << c.pszName;
        EXPECT_EQ(160, codec.Decode(good, &vecOut)) << c.pszName;
    }

    CZudilc codec;
    int16_t asIn[160] = {};
    uint8_t auPayload[410];
    EXPECT_EQ(-1, ZUDILCFIX_DAVU_Encode(codec.m_pEnc, asIn, auPayload));
    EXPECT_EQ(6950, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pEnc));
    Samples vecOut;
    EXPECT_EQ(-1, codec.Decode(good, &vecOut));
    EXPECT_EQ(6960, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pDec));
    // An unknown packet size leaves the encoder refusing while the decoder works.
    EXPECT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, 400));
    EXPECT_EQ(0, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pEnc));
    EXPECT_EQ(-1, ZUDILCFIX_DAVU_Encode(codec.m_pEnc, asIn, auPayload));
    EXPECT_EQ(6950, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pEnc));
    Samples vecDecoded;
    int16_t sType = 0;
    int16_t asOut[640];
    EXPECT_EQ(160, ZUDILCFIX_DAVU_Decode(codec.m_pEnc, good.data(), static_cast<int16_t>(good.size()), asOut, &sType));
    char acVersion[8] = {};
    ZUDILCFIX_DAVU_version(acVersion);
    EXPECT_STREQ("3.3.3", acVersion);
}

TEST(ZudilcPayload, OverlongLengthLeavesTheDecoderAsItWas)
{
    const Samples vecSpeech = ReadRaw("speech16k.raw");
    CZudilc codec;
    ASSERT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, 160));
    const std::vector<Payload> vec = codec.EncodeAll(Samples(vecSpeech.begin() + 8000, vecSpeech.begin() + 8640));
    ASSERT_EQ(4u, vec.size());
    ZUDILC_DAVU_inst_t* pPlain = nullptr;
    ASSERT_EQ(0, ZUDILCFIX_DAVU_Create(&pPlain));
    ZUDILCFIX_DAVU_InitDecoder(pPlain);
    ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec);
    Samples vecOut;
    int16_t asPlain[640];
    int16_t sType = 0;
    for (size_t i = 0; i < vec.size(); ++i)
    {
        const Payload big(411, 0x40);
        EXPECT_EQ(-1, codec.Decode(big, &vecOut));
        EXPECT_EQ(6930, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pDec));
        vecOut.clear();
        ASSERT_EQ(160, codec.Decode(vec[i], &vecOut));
        ASSERT_EQ(160,
                  ZUDILCFIX_DAVU_Decode(pPlain, vec[i].data(), static_cast<int16_t>(vec[i].size()), asPlain, &sType));
        EXPECT_EQ(0, memcmp(asPlain, vecOut.data(), 320)) << i;
    }
    ZUDILCFIX_DAVU_Free(pPlain);
}

TEST(ZudilcPayload, EmptyCallsAndPayloadsWithoutAnUpperPart)
{
    CZudilc codec;
    ASSERT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
    int16_t asOut[640];
    std::fill(asOut, asOut + 640, int16_t(7));
    int16_t sType = 0;
    EXPECT_EQ(0, ZUDILCFIX_DAVU_Decode(codec.m_pDec, nullptr, 0, asOut, &sType));
    EXPECT_TRUE(std::all_of(asOut, asOut + 160, [](int16_t v) { return v == 0; }));
    EXPECT_EQ(7, asOut[160]);

    // Cut after its lower part, a payload plays with a silent upper band: the same as with an
    // upper part that codes silence.
    size_t uLowEnd = 0;
    const Payload good = FirstPayload(&uLowEnd);
    Payload lowerOnly(good.begin(), good.begin() + static_cast<long>(uLowEnd));
    zudilc::SUpperEncoder state = {};
    const int16_t asZero[80] = {};
    uint8_t auSilent[30];
    Payload silentUpper = lowerOnly;
    silentUpper.insert(silentUpper.end(), auSilent, auSilent + zudilc::EncodeHighBlock(&state, asZero, auSilent));
    CZudilc a, b;
    ZUDILCFIX_DAVU_InitDecoder(a.m_pDec);
    ZUDILCFIX_DAVU_InitDecoder(b.m_pDec);
    Samples vecA, vecB;
    EXPECT_EQ(160, a.Decode(lowerOnly, &vecA));
    EXPECT_EQ(160, b.Decode(silentUpper, &vecB));
    EXPECT_EQ(vecB, vecA);

    // Without an upper part, all blocks of a two-block payload still come in one call.
    const Payload two = FirstPayload(&uLowEnd, 2);
    Payload twoLower(two.begin(), two.begin() + static_cast<long>(uLowEnd));
    CZudilc c;
    ZUDILCFIX_DAVU_InitDecoder(c.m_pDec);
    Samples vecC;
    EXPECT_EQ(320, c.Decode(twoLower, &vecC));
    EXPECT_EQ(0, c.Decode(Payload(), &vecC, 0));
    EXPECT_EQ(320, c.Decode(two, &vecC));
}

TEST(ZudilcPayload, RawFormsBeyondTheirPartAreUnreadable)
{
    uint32_t uSeed = 21;
    int16_t asIdx[80];
    int16_t asValues[40];
    for (int n = 0; n < 80; ++n)
    {
        asIdx[n] = static_cast<int16_t>(NextRandom(&uSeed) % 127);
    }
    for (int k = 0; k < 40; ++k)
    {
        asValues[k] = static_cast<int16_t>(int(NextRandom(&uSeed) % 31) - 15);
    }
    uint8_t auLowRaw[72];
    ASSERT_EQ(72, Describe(auLowRaw, asIdx, 0, 3));
    uint8_t auHighRaw[30];
    const uint16_t auV[2] = {0x8462, 0x2000};
    ASSERT_EQ(30, zudilc::WriteHighDescription(auHighRaw, asValues, 40, 3, auV));
    // Header, lower part of iLowBytes (byte 1 telling so), upper part of iHighBytes.
    auto build = [&](int iLowBytes, int iHighBytes) {
        Payload payload = {0x00, static_cast<uint8_t>(iLowBytes - 14)};
        payload.insert(payload.end(), auLowRaw, auLowRaw + std::min(iLowBytes, 72));
        payload.resize(2 + static_cast<size_t>(iLowBytes), 0);
        payload.insert(payload.end(), auHighRaw, auHighRaw + iHighBytes);
        return payload;
    };
    const struct
    {
        int iLowBytes;
        int iHighBytes;
        int iResult;
    } aCases[] = {
        {72, 30, 160},  // both raw forms whole
        {71, 30, -1},   // the lower part ends one byte before its raw form does
        {72, 29, -1},   // the upper part ends one byte before its raw form does
        {72, 0, 160},   // no upper part: a silent upper band
    };
    for (const auto& c : aCases)
    {
        CZudilc codec;
        ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec);
        Samples vecOut;
        EXPECT_EQ(c.iResult, codec.Decode(build(c.iLowBytes, c.iHighBytes), &vecOut))
            << c.iLowBytes << " " << c.iHighBytes;
        EXPECT_EQ(c.iResult < 0 ? 6930 : 0, ZUDILCFIX_DAVU_GetErrorCode(codec.m_pDec));
        // Nothing is left pending from the one-block packet.
        EXPECT_EQ(0, codec.Decode(Payload(), &vecOut, 0));
    }

    // A two-block packet whose lower part is cut inside its second description: the first block is
    // decoded, then the call fails.
    size_t uLowEnd = 0;
    Payload cut = FirstPayload(&uLowEnd, 2);
    cut[1] = static_cast<uint8_t>(cut[1] - 5);
    CZudilc other;
    ZUDILCFIX_DAVU_InitDecoder(other.m_pDec);
    Samples vecOut;
    EXPECT_EQ(-1, other.Decode(cut, &vecOut));
    EXPECT_EQ(6930, ZUDILCFIX_DAVU_GetErrorCode(other.m_pDec));
}

// Long-term energy of each 500 Hz band from iFirst on (bins 1-256 of 512-sample Hann frames, 16 a
// band); the bands below are left 0.
std::vector<double> BandEnergies(const Samples& rIn, int iFirst)
{
    constexpr int kFrame = 512;
    std::vector<std::complex<double>> vecTwiddle(kFrame);
    std::vector<double> vecWindow(kFrame);
    for (int n = 0; n < kFrame; ++n)
    {
        vecTwiddle[n] = std::polar(1.0, -2 * M_PI * n / kFrame);
        vecWindow[n] = 0.5 - 0.5 * cos(2 * M_PI * n / kFrame);
    }
    std::vector<double> vecBands(16);
    for (size_t u = 0; u + kFrame <= rIn.size(); u += kFrame)
    {
        for (int k = 1 + 16 * iFirst; k <= 256; ++k)
        {
            std::complex<double> a;
            for (int n = 0; n < kFrame; ++n)
            {
                a += double(rIn[u + n]) * vecTwiddle[(k * n) % kFrame] * vecWindow[n];
            }
            vecBands[(k - 1) / 16] += std::norm(a);
        }
    }
    return vecBands;
}

// The upper band's level in each band above 4 kHz follows a floating-point model of its design,
// without quantisation (tests/data/codecs/zudilc/upper_band_design.py): the coded band's losses
// and gains against the split and merge (up to 14 dB) are the design's own, within 2 dB, where the
// input has something (within 50 dB of its loudest band).
TEST(ZudilcStream, UpperBandLevelsFollowTheUnquantisedDesign)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/zudilc/upper_band_design.txt");
    ASSERT_TRUE(in.good());
    std::string strLine;
    int iFiles = 0;
    while (std::getline(in, strLine))
    {
        if (strLine.empty() || strLine[0] == '#')
        {
            continue;
        }
        std::istringstream line(strLine);
        std::string strFile;
        double adDesign[16];
        line >> strFile;
        for (double& d : adDesign)
        {
            line >> d;
        }
        ASSERT_FALSE(line.fail()) << strLine;
        SCOPED_TRACE(strFile);
        const Samples vecSpeech = ReadRaw(strFile);
        const Samples vecIn(vecSpeech.begin(), vecSpeech.begin() + static_cast<long>(vecSpeech.size() / 320) * 320);
        CZudilc codec;
        ASSERT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, 320));
        ASSERT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
        Samples vecOut;
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            ASSERT_EQ(320, codec.Decode(rPayload, &vecOut));
        }
        Samples vecRef, vecLow;
        SplitMerge(vecIn, &vecRef, &vecLow);
        const std::vector<double> vecRefBands = BandEnergies(vecRef, 0);
        const std::vector<double> vecOutBands = BandEnergies(vecOut, 8);
        const double dTop = *std::max_element(vecRefBands.begin(), vecRefBands.end());
        for (int i = 8; i < 16; ++i)
        {
            if (vecRefBands[i] >= dTop * 1e-5)
            {
                EXPECT_NEAR(adDesign[i], 10 * log10(vecOutBands[i] / vecRefBands[i]), 2.0) << "band " << i;
            }
        }
        ++iFiles;
    }
    EXPECT_EQ(2, iFiles);
}

struct SQuality
{
    double dSnr;
    double dLowSnr;
    double dLsd;
    double dLsdLow;
    double dLsdHigh;
    double dKbps;
};

SQuality MeasureSpeech(const Samples& rSpeech, int iBlocks)
{
    const Samples vecIn(rSpeech.begin(),
                        rSpeech.begin() + static_cast<long>(rSpeech.size() / (160 * iBlocks)) * 160 * iBlocks);
    CZudilc codec;
    EXPECT_EQ(0, ZUDILCFIX_DAVU_InitCodec(codec.m_pEnc, static_cast<int16_t>(160 * iBlocks)));
    EXPECT_EQ(0, ZUDILCFIX_DAVU_InitDecoder(codec.m_pDec));
    Samples vecOut;
    size_t uBytes = 0;
    for (const Payload& rPayload : codec.EncodeAll(vecIn))
    {
        uBytes += rPayload.size();
        EXPECT_EQ(160 * iBlocks, codec.Decode(rPayload, &vecOut));
    }
    Samples vecRef, vecLow;
    SplitMerge(vecIn, &vecRef, &vecLow);

    // The lower band alone through its coder.
    zudilc::SLowerEncoder enc = {};
    zudilc::SLowerDecoder dec = {};
    Samples vecLowOut(vecLow.size());
    for (size_t u = 0; u + 80 <= vecLow.size(); u += 80)
    {
        uint8_t auDesc[72];
        const int iLength = zudilc::EncodeBlock(&enc, &vecLow[u], auDesc);
        zudilc::SLowerDescription desc;
        EXPECT_EQ(iLength, zudilc::InflateDescription(&desc, auDesc, iLength));
        zudilc::DecodeBlock(&dec, desc, &vecLowOut[u]);
    }
    SQuality q;
    q.dSnr = SegmentalSnr(vecRef, vecOut, 160);
    q.dLowSnr = SegmentalSnr(vecLow, vecLowOut, 80);
    q.dLsd = LogSpectralDistance(vecRef, vecOut, 16);
    q.dLsdLow = LogSpectralDistance(vecRef, vecOut, 1, 50, 4000);
    q.dLsdHigh = LogSpectralDistance(vecRef, vecOut, 1, 4000, 7000);
    q.dKbps = double(uBytes) * 8 / (double(vecIn.size()) / 16000) / 1000;
    return q;
}

TEST(ZudilcStream, SpeechFollowsTheUncodedSplitAndMerge)
{
    const struct
    {
        const char* pszFile;
        int iBlocks;
    } aCases[] = {{"speech16k.raw", 1}, {"speech16k.raw", 2}, {"speech16k.raw", 4}, {"zudilc/espeak16k.raw", 2}};
    for (const auto& c : aCases)
    {
        const SQuality q = MeasureSpeech(ReadRaw(c.pszFile), c.iBlocks);
        const std::string strKey = std::string(c.pszFile) + "_n" + std::to_string(c.iBlocks);
        EXPECT_GE(q.dSnr, 10.0) << strKey;
        EXPECT_GE(q.dLowSnr, 20.0) << strKey;
        // The upper band keeps its envelope only roughly: only its even residual samples are sent,
        // the synthesis filter keeps the even lags alone and the odd samples are interpolated from
        // their neighbours, so the reading's 4-5 kHz loses about 10 dB to 7-8 kHz. That design
        // alone, unquantised in floating point over an uncoded lower band, is 5.7 dB (reading)
        // and 3.6 dB (espeak-ng) over 500 Hz bands; coded, 5.8 and 4.1 dB. Below 4 kHz, bin by
        // bin, 3.4 to 4.9 dB.
        EXPECT_LE(q.dLsd, 7.0) << strKey;
        EXPECT_LE(q.dLsdLow, 6.0) << strKey;
        EXPECT_GE(q.dKbps, 18.0) << strKey;
        EXPECT_LE(q.dKbps, 82.0 + 1.6) << strKey;
        RecordProperty("segsnr_" + strKey, std::to_string(q.dSnr));
        RecordProperty("lowsnr_" + strKey, std::to_string(q.dLowSnr));
        RecordProperty("lsd_" + strKey, std::to_string(q.dLsd));
        RecordProperty("lsdlow_" + strKey, std::to_string(q.dLsdLow));
        RecordProperty("lsdhigh_" + strKey, std::to_string(q.dLsdHigh));
        RecordProperty("kbps_" + strKey, std::to_string(q.dKbps));
    }
}
}  // namespace
