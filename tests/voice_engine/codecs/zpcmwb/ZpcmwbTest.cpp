// ZPCMWB: the band split, the upper-band coder's fixed cases, and whole streams against the split
// and merge of their input.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_upper.h"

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

Samples Speech16k()
{
    return ReadRaw("speech16k.raw");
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

double Rms(const int16_t* ps, size_t uCount)
{
    double d = 0;
    for (size_t n = 0; n < uCount; ++n)
    {
        d += double(ps[n]) * ps[n];
    }
    return sqrt(d / double(uCount));
}

double Db(double dRatio)
{
    return 20 * log10(dRatio);
}

// Splits and merges the signal, 160 samples at a time; also the two bands.
void SplitMerge(const Samples& rIn, Samples* pOut, Samples* pLow = nullptr, Samples* pHigh = nullptr)
{
    zpcmwb::SAllpassChain a1 = {}, a2 = {}, s1 = {}, s2 = {};
    pOut->assign(rIn.size(), 0);
    for (size_t u = 0; u + 160 <= rIn.size(); u += 160)
    {
        int16_t asLow[80], asHigh[80];
        zpcmwb::AnalysisQmf(&rIn[u], asLow, asHigh, &a1, &a2);
        zpcmwb::SynthesisQmf(asLow, asHigh, &(*pOut)[u], &s1, &s2);
        if (pLow != nullptr)
        {
            pLow->insert(pLow->end(), asLow, asLow + 80);
            pHigh->insert(pHigh->end(), asHigh, asHigh + 80);
        }
    }
}

struct CZpcmwb
{
    CZpcmwb()
    {
        EXPECT_EQ(0, ZPCMWB_DAVU_create(&m_pEnc));
        EXPECT_EQ(0, ZPCMWB_DAVU_create(&m_pDec));
    }
    ~CZpcmwb()
    {
        ZPCMWB_DAVU_free(m_pEnc);
        ZPCMWB_DAVU_free(m_pDec);
    }
    std::vector<Payload> EncodeAll(const Samples& rIn)
    {
        std::vector<Payload> vec;
        for (size_t u = 0; u + 160 <= rIn.size(); u += 160)
        {
            Payload payload(808);
            int16_t sLength = -1;
            EXPECT_EQ(0, ZPCMWB_DAVU_Encoder(m_pEnc, &rIn[u], payload.data(), &sLength));
            if (sLength > 0)
            {
                payload.resize(static_cast<size_t>(sLength));
                vec.push_back(payload);
            }
        }
        return vec;
    }
    int16_t Decode(const Payload& rPayload, Samples* pOut, int16_t sLength = -1)
    {
        int16_t asOut[640];
        int16_t sType = 0;
        const int16_t sResult = ZPCMWB_DAVU_Decoder(
            m_pDec, rPayload.data(), sLength >= 0 ? sLength : static_cast<int16_t>(rPayload.size()), asOut, &sType);
        if (sResult > 0)
        {
            pOut->insert(pOut->end(), asOut, asOut + sResult);
        }
        return sResult;
    }
    ZPCMWB_DAVU_inst_t* m_pEnc = nullptr;
    ZPCMWB_DAVU_inst_t* m_pDec = nullptr;
};

TEST(ZpcmwbUpper, SilentDescriptionAndFirstPayload)
{
    uint8_t auSilent[29];
    zpcmwb::WriteSilentDescription(auSilent);
    const uint8_t auExpected[29] = {0x00, 0x84, 0x62, 0x20, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84,
                                    0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0x08, 0x42, 0x10, 0x84,
                                    0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0x08, 0x42, 0x10};
    EXPECT_EQ(0, memcmp(auExpected, auSilent, 29));

    CZpcmwb codec;
    ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 160));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(Tone(440, 8000, 160));
    ASSERT_EQ(1u, vecPayloads.size());
    const Payload& rPayload = vecPayloads[0];
    // The lower band's payload: header, 71-byte silent secondary, one primary.
    ZPCMFIX_DAVU_inst_t lower = {};
    ASSERT_EQ(0, ZPCMFIX_DAVU_Init_Decoder(&lower, 0));
    int16_t asOut[80];
    int16_t sLeft = 0;
    ASSERT_EQ(80, ZPCMFIX_DAVU_Decoder(&lower, rPayload.data(), asOut, static_cast<int16_t>(rPayload.size()), &sLeft));
    const size_t uLower = static_cast<size_t>(lower.sExpectedLen);
    ASSERT_GT(rPayload.size(), uLower + 1 + 29 + 4);
    EXPECT_EQ(0xE8, rPayload[uLower]);
    EXPECT_EQ(0, memcmp(auExpected, &rPayload[uLower + 1], 29));
}

TEST(ZpcmwbUpper, SilenceCodesGainZeroShapeZeroArithmetic)
{
    zpcmwb::SUpperEncoder state = {};
    const int16_t asZero[80] = {};
    uint8_t auPrimary[29], auSecondary[29];
    int iPrimary = 0, iSecondary = 0;
    zpcmwb::EncodeBlock(&state, asZero, auPrimary, &iPrimary, auSecondary, &iSecondary);
    EXPECT_EQ(0x80, auPrimary[0]);
    EXPECT_EQ(0, auPrimary[1] >> 5);
    EXPECT_LT(iPrimary, 29);
    zpcmwb::SDescription desc;
    EXPECT_EQ(iPrimary, zpcmwb::ReadDescription(&desc, auPrimary, iPrimary, iPrimary));
    EXPECT_EQ(0, desc.sGain);
    EXPECT_TRUE(std::all_of(desc.asValues, desc.asValues + 40, [](int16_t v) { return v == 0; }));
    EXPECT_EQ(0, zpcmwb::ReadDescription(&desc, auPrimary, 2, iPrimary));
}

TEST(ZpcmwbUpper, LargeResidualEnergyCountsWraps)
{
    const struct
    {
        int iLoud;
        int iGain;
    } aCases[] = {{2, 124}, {4, 124}, {5, 125}, {12, 125}, {13, 126}, {40, 126}, {45, 127}, {80, 127}};
    for (const auto& c : aCases)
    {
        int16_t asE[80] = {};
        for (int n = 0; n < c.iLoud; ++n)
        {
            asE[n] = static_cast<int16_t>(n % 2 ? -32767 : 32767);
        }
        EXPECT_EQ(c.iGain, zpcmwb::GainIndex(asE)) << c.iLoud;
    }
    // Below the top: the largest gain g with 80 g^2 <= energy (33 is gain index 29, 34 is 30).
    const struct
    {
        int iSample;
        int iGain;
    } aSmall[] = {{0, 0}, {44, 0}, {45, 1}, {300, 29}, {305, 30}};
    for (const auto& c : aSmall)
    {
        int16_t asE[80] = {};
        asE[7] = static_cast<int16_t>(c.iSample);
        EXPECT_EQ(c.iGain, zpcmwb::GainIndex(asE)) << c.iSample;
    }
}

TEST(ZpcmwbUpper, RandomBlocksRoundTripThroughTheirDescriptions)
{
    zpcmwb::SUpperEncoder state = {};
    uint32_t uSeed = 7;
    int iRaw = 0;
    for (int iBlock = 0; iBlock < 200; ++iBlock)
    {
        int16_t asU[80];
        const int iAmp = 50 + (iBlock % 10) * 1000;
        for (int16_t& s : asU)
        {
            uSeed = uSeed * 1103515245u + 12345u;
            s = static_cast<int16_t>(static_cast<int>((uSeed >> 16) % (2 * iAmp + 1)) - iAmp);
        }
        if (iBlock % 17 == 0)
        {
            asU[40] = 32000;  // one spike far above the block's level
        }
        uint8_t auP[29], auS[29];
        int iP = 0, iS = 0;
        zpcmwb::EncodeBlock(&state, asU, auP, &iP, auS, &iS);
        iRaw += iP == 29;
        zpcmwb::SDescription p, s;
        ASSERT_EQ(iP, zpcmwb::ReadDescription(&p, auP, iP, iP)) << iBlock;
        ASSERT_EQ(iS, zpcmwb::ReadDescription(&s, auS, iS, iS)) << iBlock;
        for (int k = 0; k < 40; ++k)
        {
            ASSERT_LE(std::abs(int(p.asValues[k])), 15);
        }
    }
    (void)iRaw;
}

TEST(ZpcmwbQmf, TonesKeepTheirLevelAndLandInTheirBand)
{
    for (int iHz = 100; iHz <= 7900; iHz += 200)
    {
        const Samples vecIn = Tone(iHz, 16384, 16000);
        Samples vecOut, vecLow, vecHigh;
        SplitMerge(vecIn, &vecOut, &vecLow, &vecHigh);
        const size_t uSkip = 1600;
        const double dIn = Rms(&vecIn[uSkip], vecIn.size() - uSkip);
        EXPECT_NEAR(0.0, Db(Rms(&vecOut[uSkip], vecOut.size() - uSkip) / dIn), 0.1) << iHz;
        if (iHz == 900 || iHz == 1100 || iHz == 6900 || iHz == 7100)
        {
            const double dLow = Rms(&vecLow[uSkip / 2], vecLow.size() - uSkip / 2);
            const double dHigh = Rms(&vecHigh[uSkip / 2], vecHigh.size() - uSkip / 2);
            const double dAway = iHz < 4000 ? Db(dLow / std::max(dHigh, 1e-3)) : Db(dHigh / std::max(dLow, 1e-3));
            EXPECT_GE(dAway, 55.0) << iHz;
        }
    }
    // Silence stays silence.
    Samples vecOut;
    SplitMerge(Samples(1600, 0), &vecOut);
    EXPECT_TRUE(std::all_of(vecOut.begin(), vecOut.end(), [](int16_t s) { return s == 0; }));
}

// Log-spectral distance (dB) between two signals: per 320-sample frame, the RMS over the 500 Hz
// bands below iTopHz of their energy ratio in dB (the envelope, not each bin's noise-like fine
// structure).
double LogSpectralDistance(const int16_t* psA, const int16_t* psB, size_t uCount, int iTopHz)
{
    const int iBands = iTopHz / 500;
    std::vector<std::complex<double>> vecTwiddle(320);
    std::vector<double> vecWindow(320);
    for (int n = 0; n < 320; ++n)
    {
        vecTwiddle[n] = std::polar(1.0, -2 * M_PI * n / 320.0);
        vecWindow[n] = 0.5 - 0.5 * cos(2 * M_PI * n / 320.0);
    }
    double dSum = 0;
    int iFrames = 0;
    for (size_t u = 0; u + 320 <= uCount; u += 320)
    {
        if (Rms(psA + u, 320) < 100)
        {
            continue;
        }
        double adA[16] = {}, adB[16] = {};
        for (int k = 0; k < 160; ++k)
        {
            std::complex<double> a, b;
            for (int n = 0; n < 320; ++n)
            {
                const std::complex<double> w = vecTwiddle[(k * n) % 320] * vecWindow[n];
                a += double(psA[u + n]) * w;
                b += double(psB[u + n]) * w;
            }
            adA[k / 10] += std::norm(a);
            adB[k / 10] += std::norm(b);
        }
        double dFrame = 0;
        for (int i = 0; i < iBands; ++i)
        {
            const double d = 10 * log10((adA[i] + 1) / (adB[i] + 1));
            dFrame += d * d;
        }
        dSum += sqrt(dFrame / iBands);
        ++iFrames;
    }
    return iFrames == 0 ? 0 : dSum / iFrames;
}

double SegmentalSnr(const int16_t* psRef, const int16_t* psDeg, size_t uCount)
{
    double dSum = 0;
    int iSegments = 0;
    for (size_t u = 0; u + 160 <= uCount; u += 160)
    {
        double dSignal = 0, dNoise = 0;
        for (size_t k = u; k < u + 160; ++k)
        {
            dSignal += double(psRef[k]) * psRef[k];
            dNoise += (double(psRef[k]) - psDeg[k]) * (double(psRef[k]) - psDeg[k]);
        }
        if (dSignal < 160.0 * 100.0)
        {
            continue;
        }
        double d = dNoise == 0 ? 35 : 10 * log10(dSignal / dNoise);
        dSum += std::clamp(d, -10.0, 35.0);
        ++iSegments;
    }
    return iSegments == 0 ? 35 : dSum / iSegments;
}

TEST(ZpcmwbStream, SpeechFollowsSplitAndMergeOnePacketLate)
{
    const Samples vecSpeech = Speech16k();
    ASSERT_GE(vecSpeech.size(), 32000u);
    for (int iBlocks = 1; iBlocks <= 4; ++iBlocks)
    {
        Samples vecIn(vecSpeech.begin(), vecSpeech.begin() + (vecSpeech.size() / (160 * iBlocks)) * 160 * iBlocks);
        CZpcmwb codec;
        ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, static_cast<int16_t>(160 * iBlocks)));
        ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
        Samples vecOut;
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            ASSERT_LE(rPayload.size(), 808u);
            const Payload copy = rPayload;
            ASSERT_EQ(160 * iBlocks, codec.Decode(rPayload, &vecOut));
            EXPECT_EQ(copy, rPayload);
            EXPECT_EQ(160 * iBlocks, ZPCMWB_DAVU_DataInMemory(codec.m_pDec));
        }
        Samples vecRef;
        SplitMerge(vecIn, &vecRef);
        const size_t uDelay = 160 * iBlocks;
        const size_t uCount = vecOut.size() - uDelay;
        const double dSnr = SegmentalSnr(vecRef.data(), &vecOut[uDelay], uCount);
        const double dLsd = LogSpectralDistance(vecRef.data(), &vecOut[uDelay], uCount, 7000);
        const double dLsdFull = LogSpectralDistance(vecRef.data(), &vecOut[uDelay], uCount, 8000);
        EXPECT_GE(dSnr, 15.0) << iBlocks;
        EXPECT_LE(dLsd, 2.0) << iBlocks;
        EXPECT_LE(dLsdFull, 2.5) << iBlocks;
        RecordProperty("segsnr_n" + std::to_string(iBlocks), std::to_string(dSnr));
        RecordProperty("lsd7k_n" + std::to_string(iBlocks), std::to_string(dLsd));
        RecordProperty("lsd8k_n" + std::to_string(iBlocks), std::to_string(dLsdFull));
        // Length 0 drains the newest packet from memory, then gives nothing.
        EXPECT_EQ(160 * iBlocks, codec.Decode(Payload(), &vecOut, 0));
        EXPECT_EQ(0, ZPCMWB_DAVU_DataInMemory(codec.m_pDec));
        EXPECT_EQ(0, codec.Decode(Payload(), &vecOut, 0));
    }
}

// Spectra of 512-sample (32 ms) Hann-windowed frames in 500 Hz bands (16 bins, bin 0 left out):
// per frame, the bands' energies of both signals.
struct SBandSpectra
{
    std::vector<std::vector<double>> vecRef, vecDeg;
};

SBandSpectra BandSpectra(const int16_t* psRef, const int16_t* psDeg, size_t uCount)
{
    constexpr int kFrame = 512;
    std::vector<std::complex<double>> vecTwiddle(kFrame);
    std::vector<double> vecWindow(kFrame);
    for (int n = 0; n < kFrame; ++n)
    {
        vecTwiddle[n] = std::polar(1.0, -2 * M_PI * n / kFrame);
        vecWindow[n] = 0.5 - 0.5 * cos(2 * M_PI * n / kFrame);
    }
    SBandSpectra spectra;
    for (size_t u = 0; u + kFrame <= uCount; u += kFrame)
    {
        std::vector<double> vecA(16), vecB(16);
        for (int k = 1; k <= 256; ++k)
        {
            std::complex<double> a, b;
            for (int n = 0; n < kFrame; ++n)
            {
                const std::complex<double> w = vecTwiddle[(k * n) % kFrame] * vecWindow[n];
                a += double(psRef[u + n]) * w;
                b += double(psDeg[u + n]) * w;
            }
            vecA[std::min((k - 1) / 16, 15)] += std::norm(a);
            vecB[std::min((k - 1) / 16, 15)] += std::norm(b);
        }
        spectra.vecRef.push_back(vecA);
        spectra.vecDeg.push_back(vecB);
    }
    return spectra;
}

// Log-spectral distance (dB) over the first iBands 500 Hz bands: per frame within 40 dB of the
// loudest, the RMS of the bands' energy ratios in dB, averaged.
double BandLsd(const SBandSpectra& rSpectra, int iBands)
{
    std::vector<double> vecEnergy;
    for (const std::vector<double>& rBands : rSpectra.vecRef)
    {
        vecEnergy.push_back(std::accumulate(rBands.begin(), rBands.begin() + iBands, 0.0));
    }
    const double dLoudest = *std::max_element(vecEnergy.begin(), vecEnergy.end());
    double dSum = 0;
    int iFrames = 0;
    for (size_t f = 0; f < vecEnergy.size(); ++f)
    {
        if (vecEnergy[f] < dLoudest * 1e-4)
        {
            continue;
        }
        double dFrame = 0;
        for (int i = 0; i < iBands; ++i)
        {
            const double d = 10 * log10((rSpectra.vecRef[f][i] + 1) / (rSpectra.vecDeg[f][i] + 1));
            dFrame += d * d;
        }
        dSum += sqrt(dFrame / iBands);
        ++iFrames;
    }
    return dSum / iFrames;
}

// Speech with energy up to 8 kHz (espeak-ng) and a reading whose source stops near 7 kHz, against
// their split and merge: 32 ms frames, 500 Hz bands. Up to 7 kHz both stay within 2 dB; to
// 8 kHz the synthetic speech does too. The reading's 7.5-8 kHz band lies about 58 dB below its
// whole level, so there the upper band's coding noise outweighs the input, a ratio of nothing
// over nothing that says nothing of the codec. Every band keeps its long-term level.
TEST(ZpcmwbStream, SpeechKeepsItsSpectrumUpTo8kHz)
{
    const struct
    {
        const char* pszFile;
        int iBands8k;  // bands in the to-8-kHz distance: 16, or 0 for input with nothing there
    } aCases[] = {{"speech16k.raw", 0}, {"zudilc/espeak16k.raw", 16}};
    for (const auto& c : aCases)
    {
        const Samples vecSpeech = ReadRaw(c.pszFile);
        const Samples vecIn(vecSpeech.begin(), vecSpeech.begin() + (vecSpeech.size() / 320) * 320);
        CZpcmwb codec;
        ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 320));
        ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
        Samples vecOut;
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            ASSERT_EQ(320, codec.Decode(rPayload, &vecOut));
        }
        Samples vecRef;
        SplitMerge(vecIn, &vecRef);
        const SBandSpectra spectra = BandSpectra(vecRef.data(), &vecOut[320], vecOut.size() - 320);
        const double dLsd7k = BandLsd(spectra, 14);
        EXPECT_LE(dLsd7k, 2.0) << c.pszFile;
        RecordProperty(std::string("lsd7k_32ms_") + c.pszFile, std::to_string(dLsd7k));
        if (c.iBands8k != 0)
        {
            const double dLsd8k = BandLsd(spectra, c.iBands8k);
            EXPECT_LE(dLsd8k, 2.0) << c.pszFile;
            RecordProperty(std::string("lsd8k_32ms_") + c.pszFile, std::to_string(dLsd8k));
        }
        // Long-term level per band, where the input has something (within 50 dB of its loudest).
        std::vector<double> vecRefSum(16), vecDegSum(16);
        for (size_t f = 0; f < spectra.vecRef.size(); ++f)
        {
            for (int i = 0; i < 16; ++i)
            {
                vecRefSum[i] += spectra.vecRef[f][i];
                vecDegSum[i] += spectra.vecDeg[f][i];
            }
        }
        const double dTop = *std::max_element(vecRefSum.begin(), vecRefSum.end());
        for (int i = 0; i < 16; ++i)
        {
            if (vecRefSum[i] >= dTop * 1e-5)
            {
                EXPECT_NEAR(0.0, 10 * log10(vecDegSum[i] / vecRefSum[i]), 0.75) << c.pszFile << " band " << i;
            }
        }
    }
}

TEST(ZpcmwbStream, LostPayloadIsRebuiltAndLatePacketsAccepted)
{
    const Samples vecSpeech = Speech16k();
    Samples vecIn(vecSpeech.begin(), vecSpeech.begin() + 320 * 40);
    CZpcmwb codec;
    ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 320));
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    Samples vecOut;
    for (size_t k = 0; k < vecPayloads.size(); ++k)
    {
        ASSERT_EQ(320, codec.Decode(vecPayloads[k], &vecOut, k % 5 == 3 ? 0 : -1)) << k;
    }
    Samples vecRef;
    SplitMerge(vecIn, &vecRef);
    EXPECT_GE(SegmentalSnr(vecRef.data(), &vecOut[320], vecOut.size() - 320), 12.0);

    // One block from memory, then the late packet completes the other.
    ZPCMWB_DAVU_inst_t* pDec = codec.m_pDec;
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(pDec));
    Samples vecScratch;
    ASSERT_EQ(320, codec.Decode(vecPayloads[0], &vecScratch));
    int16_t asOut[160];
    int16_t sLeft = 0;
    ASSERT_EQ(160, ZPCMWBFIX_DAVU_Decoder(pDec, nullptr, asOut, 0, &sLeft));
    EXPECT_EQ(1, sLeft);
    ASSERT_EQ(0, ZPCMWB_DAVU_AddLatePacket(pDec, vecPayloads[1].data(), int16_t(vecPayloads[1].size())));
    EXPECT_EQ(160, ZPCMWB_DAVU_DataInMemory(pDec));
    ASSERT_EQ(160, ZPCMWBFIX_DAVU_Decoder(pDec, nullptr, asOut, 0, &sLeft));
    EXPECT_EQ(0, sLeft);
    // A late packet while blocks are pending is refused.
    ASSERT_EQ(160, ZPCMWBFIX_DAVU_Decoder(pDec, vecPayloads[2].data(), asOut, int16_t(vecPayloads[2].size()), &sLeft));
    EXPECT_EQ(-1, ZPCMWB_DAVU_AddLatePacket(pDec, vecPayloads[2].data(), int16_t(vecPayloads[2].size())));
    EXPECT_EQ(2060, pDec->sError);
}

TEST(ZpcmwbStream, TruncatedPayloadSwitchesToNarrowbandForGood)
{
    // A 6.5 kHz tone lives only in the upper band.
    const Samples vecIn = Tone(6500, 8000, 160 * 30);
    CZpcmwb codec;
    ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 160));
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(vecIn);
    Samples vecWide;
    for (size_t k = 0; k < 10; ++k)
    {
        ASSERT_EQ(160, codec.Decode(vecPayloads[k], &vecWide));
    }
    EXPECT_GT(Rms(&vecWide[800], 800), 1000.0);
    ZPCMFIX_DAVU_inst_t lower = {};
    ASSERT_EQ(0, ZPCMFIX_DAVU_Init_Decoder(&lower, 0));
    int16_t asScratch[80];
    int16_t sLeft = 0;
    ZPCMFIX_DAVU_Decoder(&lower, vecPayloads[10].data(), asScratch, int16_t(vecPayloads[10].size()), &sLeft);
    Payload cut(vecPayloads[10].begin(), vecPayloads[10].begin() + lower.sExpectedLen);
    Samples vecNarrow;
    ASSERT_EQ(160, codec.Decode(cut, &vecNarrow));
    for (size_t k = 11; k < vecPayloads.size(); ++k)
    {
        ASSERT_EQ(160, codec.Decode(vecPayloads[k], &vecNarrow));
    }
    EXPECT_LT(Rms(&vecNarrow[800], vecNarrow.size() - 800), 50.0);
}

// The low-pass filter of narrowband-only output: tones below 4 kHz keep the filter's own gain.
TEST(ZpcmwbStream, NarrowbandOutputFollowsTheLowpassResponse)
{
    const double adTaps[16] = {2, 19, -50, 11, 181, -357, 25, 2218, 2218, 25, -357, 181, 11, -50, 19, 2};
    for (const int iHz : {300, 1000, 2000, 3000})
    {
        std::complex<double> h;
        for (int n = 0; n < 16; ++n)
        {
            h += adTaps[n] / 4096.0 * std::polar(1.0, -2 * M_PI * iHz * n / 16000.0);
        }
        const Samples vecIn = Tone(iHz, 8000, 160 * 40);
        CZpcmwb codec;
        ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 160));
        ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
        Samples vecWide, vecNarrow;
        ZPCMWB_DAVU_inst_t* pOther = nullptr;
        ASSERT_EQ(0, ZPCMWB_DAVU_create(&pOther));
        ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(pOther));
        for (const Payload& rPayload : codec.EncodeAll(vecIn))
        {
            codec.Decode(rPayload, &vecWide);
            ZPCMFIX_DAVU_inst_t lower = {};
            ZPCMFIX_DAVU_Init_Decoder(&lower, 0);
            int16_t asScratch[80];
            int16_t sLeft = 0;
            ZPCMFIX_DAVU_Decoder(&lower, rPayload.data(), asScratch, int16_t(rPayload.size()), &sLeft);
            int16_t asOut[640];
            int16_t sType = 0;
            ASSERT_EQ(160, ZPCMWB_DAVU_Decoder(pOther, rPayload.data(), lower.sExpectedLen, asOut, &sType));
            vecNarrow.insert(vecNarrow.end(), asOut, asOut + 160);
        }
        ZPCMWB_DAVU_free(pOther);
        const double dGain =
            Db(Rms(&vecNarrow[1600], vecNarrow.size() - 1600) / Rms(&vecWide[1600], vecWide.size() - 1600));
        EXPECT_NEAR(Db(std::abs(h)), dGain, 0.2) << iHz;
    }
}

TEST(ZpcmwbStream, LimitsAndErrors)
{
    CZpcmwb codec;
    int16_t asOut[640];
    int16_t sType = 0;
    Payload payload(809, 0);
    EXPECT_EQ(-1, ZPCMWB_DAVU_Decoder(codec.m_pDec, payload.data(), 10, asOut, &sType));
    EXPECT_EQ(2080, ZPCMWB_DAVU_GetErrorCode(codec.m_pDec));
    EXPECT_EQ(-1, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 100));
    EXPECT_EQ(2020, ZPCMWB_DAVU_GetErrorCode(codec.m_pEnc));
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
    EXPECT_EQ(-1, ZPCMWB_DAVU_Decoder(codec.m_pDec, payload.data(), 809, asOut, &sType));
    EXPECT_EQ(2050, ZPCMWB_DAVU_GetErrorCode(codec.m_pDec));
    int16_t sLeft = 0;
    EXPECT_EQ(-1, ZPCMWBFIX_DAVU_Decoder(codec.m_pDec, payload.data(), asOut, 809, &sLeft));
    EXPECT_EQ(2070, codec.m_pDec->sError);

    // An upper part of 60 bytes at N = 1 is refused.
    ASSERT_EQ(0, ZPCMWB_DAVU_InitEncoder(codec.m_pEnc, 160));
    const std::vector<Payload> vecPayloads = codec.EncodeAll(Tone(1000, 8000, 320));
    ZPCMFIX_DAVU_inst_t lower = {};
    ZPCMFIX_DAVU_Init_Decoder(&lower, 0);
    int16_t asScratch[80];
    ZPCMFIX_DAVU_Decoder(&lower, vecPayloads[1].data(), asScratch, int16_t(vecPayloads[1].size()), &sLeft);
    Payload longUpper = vecPayloads[1];
    longUpper.resize(static_cast<size_t>(lower.sExpectedLen) + 60, 0);
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
    EXPECT_EQ(-1, ZPCMWB_DAVU_Decoder(codec.m_pDec, longUpper.data(), int16_t(longUpper.size()), asOut, &sType));
    EXPECT_EQ(2050, ZPCMWB_DAVU_GetErrorCode(codec.m_pDec));
    longUpper.resize(static_cast<size_t>(lower.sExpectedLen) + 59, 0);
    EXPECT_EQ(160, ZPCMWB_DAVU_Decoder(codec.m_pDec, longUpper.data(), int16_t(longUpper.size()), asOut, &sType));
    // An upper secondary announced with length 0 is unreadable too.
    Payload zeroLength = vecPayloads[1];
    zeroLength[static_cast<size_t>(lower.sExpectedLen)] = 0;
    ASSERT_EQ(0, ZPCMWB_DAVU_Init_Decoder(codec.m_pDec));
    EXPECT_EQ(-1, ZPCMWB_DAVU_Decoder(codec.m_pDec, zeroLength.data(), int16_t(zeroLength.size()), asOut, &sType));
    EXPECT_EQ(2050, ZPCMWB_DAVU_GetErrorCode(codec.m_pDec));
    char szVersion[20];
    EXPECT_EQ(0, ZPCMWB_DAVU_version(szVersion));
    EXPECT_STREQ("ZPCMWB\t\t2.2.2\n", szVersion);
}
}  // namespace
