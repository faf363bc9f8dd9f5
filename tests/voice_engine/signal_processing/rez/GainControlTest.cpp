// Gain control: the standalone digital mode's level on speech at three levels, its limit on a
// full-scale sine, silence, the output scale after long quiet, a loud onset at high gain (in the
// standalone mode and in the adaptive modes' digital stage); the analogue controller's level
// cases; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/agc_core.h"
#include "voice_engine/signal_processing/rez/gain_control.h"

using namespace reztest;

namespace
{
struct AgcDeleter
{
    void operator()(AGCFIX_DAVU_inst* p) const { AGCFIX_DAVU_free(p); }
};
using AgcPtr = std::unique_ptr<AGCFIX_DAVU_inst, AgcDeleter>;

AgcPtr MakeAgc(int16_t sMode)
{
    AgcPtr p(AGCFIX_DAVU_create());
    EXPECT_NE(nullptr, p.get());
    EXPECT_EQ(0, AGCFIX_DAVU_init(p.get(), 0, 255, sMode));
    return p;
}

// One block through the digital gain (no analogue level in these modes).
void Block(AGCFIX_DAVU_inst* p, const int16_t* psIn, int16_t* psOut, int iRate)
{
    int32_t iLevel = 0;
    uint8_t uSaturation = 0;
    ASSERT_EQ(0, AGCFIX_DAVU_process(p, psIn, nullptr, int16_t(iRate / 100), psOut, nullptr, 0, &iLevel, int16_t(iRate),
                                     0, &uSaturation));
}

Samples Scaled(const Samples& rvec, double dGain)
{
    Samples vec(rvec.size());
    for (size_t i = 0; i < vec.size(); ++i)
    {
        vec[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, rvec[i] * dGain))));
    }
    return vec;
}

// Active speech level in dBFS: the mean energy of the 10 ms frames within 30 dB of the loudest.
double ActiveLevelDb(const Samples& rvec, int iRate)
{
    const std::vector<double> vecEnergy = FrameEnergies(rvec, size_t(iRate / 100));
    const double dMax = *std::max_element(vecEnergy.begin(), vecEnergy.end());
    double dSum = 0;
    size_t uCount = 0;
    for (double d : vecEnergy)
    {
        if (d >= dMax * 1e-3)
        {
            dSum += d;
            ++uCount;
        }
    }
    return Db(dSum / double(uCount) / (iRate / 100)) - Db(32768.0 * 32768.0);
}

// Speech at an active level of -40, -30 and -20 dBFS, looped for 30 s: in the last pass the
// loudest sample of each second of speech is within 3 dB of the target peak of 15000.
TEST(GainControl, StandaloneBringsSpeechPeaksTo15000)
{
    for (const char* pszSpeech : {"voice_male_16k", "voice_female_8k", "speech16k"})
    {
        const Speech& rSpeech = FindSpeech(pszSpeech);
        const Samples vecClean = ReadRaw(rSpeech.strPath);
        const double dLevel = ActiveLevelDb(vecClean, rSpeech.iRate);
        for (double dTarget : {-40.0, -30.0, -20.0})
        {
            const Samples vecOnce = Scaled(vecClean, std::pow(10.0, (dTarget - dLevel) / 20));
            Samples vecIn;
            while (vecIn.size() < size_t(30 * rSpeech.iRate))
            {
                vecIn.insert(vecIn.end(), vecOnce.begin(), vecOnce.end());
            }
            AgcPtr p = MakeAgc(4);
            const Samples vecOut = ProcessBlocks(vecIn, rSpeech.iRate, [&](const int16_t* psIn, int16_t* psOut) {
                Block(p.get(), psIn, psOut, rSpeech.iRate);
            });
            const std::vector<int> vecLabels = SpeechLabels(vecOnce, rSpeech.iRate, 10);
            const size_t uFrame = size_t(rSpeech.iRate / 100);
            const size_t uLastPass = vecOut.size() / uFrame - vecLabels.size();
            std::vector<double> vecPeaks;
            double dPeak = 0;
            int iFrames = 0;
            for (size_t f = 0; f < vecLabels.size(); ++f)
            {
                if (vecLabels[f] == 0)
                {
                    continue;
                }
                for (size_t i = 0; i < uFrame; ++i)
                {
                    dPeak = std::max(dPeak, std::abs(double(vecOut[(uLastPass + f) * uFrame + i])));
                }
                if (++iFrames == 100)
                {
                    vecPeaks.push_back(dPeak);
                    dPeak = 0;
                    iFrames = 0;
                }
            }
            ASSERT_FALSE(vecPeaks.empty());
            for (double d : vecPeaks)
            {
                printf("%s at %.0f dBFS: speech peak %.0f (%+.1f dB)\n", pszSpeech, dTarget, d,
                       20 * std::log10(d / 15000));
                EXPECT_NEAR(0.0, 20 * std::log10(d / 15000), 3.0) << pszSpeech << " at " << dTarget << " dBFS";
            }
        }
    }
}

Samples Sine(int iRate, double dFreq, double dAmplitude, size_t uCount)
{
    Samples vec(uCount);
    for (size_t n = 0; n < uCount; ++n)
    {
        vec[n] = int16_t(std::lround(dAmplitude * std::sin(2 * M_PI * dFreq * double(n) / iRate)));
    }
    return vec;
}

// A full-scale sine drives the gain down until its peak energy times the gain squared is at most
// 225e6 (peaks of 15000).
TEST(GainControl, StandaloneHoldsAFullScaleSineToThePeakTarget)
{
    for (int iRate : {8000, 16000})
    {
        AgcPtr p = MakeAgc(4);
        const Samples vecIn = Sine(iRate, 1000, 32767, size_t(3 * iRate));
        const Samples vecOut = ProcessBlocks(
            vecIn, iRate, [&](const int16_t* psIn, int16_t* psOut) { Block(p.get(), psIn, psOut, iRate); });
        const double dGain = p->standalone.iGain / 65536.0;
        EXPECT_LE(32767.0 * 32767.0 * dGain * dGain, 225e6) << iRate;
        int16_t sPeak = 0;
        for (size_t i = size_t(iRate); i < vecOut.size(); ++i)
        {
            sPeak = std::max<int16_t>(sPeak, int16_t(std::abs(vecOut[i])));
        }
        EXPECT_LE(sPeak, 15000) << iRate;
        EXPECT_GE(sPeak, 14000) << iRate;
    }
}

// Silence stays silent and the gain does not rise; after 12000 quiet blocks the output scale
// falls from 2048 by one a block to 400.
TEST(GainControl, StandaloneSilenceKeepsTheGainAndFadesTheScaleAfter12000Blocks)
{
    AgcPtr p = MakeAgc(4);
    int16_t asIn[80] = {}, asOut[80];
    for (int b = 1; b <= 14000; ++b)
    {
        Block(p.get(), asIn, asOut, 8000);
        ASSERT_EQ(65536, p->standalone.iGain) << b;
        for (int16_t s : asOut)
        {
            ASSERT_EQ(0, s) << b;
        }
        const int iWant = b <= 12000 ? 2048 : std::max(400, 2048 - (b - 12000));
        ASSERT_EQ(iWant, p->standalone.sOutputScale) << "block " << b;
    }
}

// Quiet speech (-40 dBFS) lifts the gain above 4; after 2 s of silence a full-scale onset meets
// that gain: no output sample takes the opposite sign of its input (a wrapped sample).
TEST(GainControl, StandaloneLoudOnsetAfterSilenceSaturatesInsteadOfWrapping)
{
    for (const char* pszSpeech : {"speech8k", "voice_male_16k"})
    {
        const Speech& rSpeech = FindSpeech(pszSpeech);
        const Samples vecClean = ReadRaw(rSpeech.strPath);
        const double dLevel = ActiveLevelDb(vecClean, rSpeech.iRate);
        Samples vecIn;
        const Samples vecQuiet = Scaled(vecClean, std::pow(10.0, (-40 - dLevel) / 20));
        while (vecIn.size() < size_t(10 * rSpeech.iRate))
        {
            vecIn.insert(vecIn.end(), vecQuiet.begin(), vecQuiet.end());
        }
        vecIn.resize(vecIn.size() / size_t(rSpeech.iRate / 100) * size_t(rSpeech.iRate / 100) +
                     size_t(2 * rSpeech.iRate));
        const size_t uOnset = vecIn.size();
        const Samples vecLoud = Scaled(vecClean, 32767.0 / 2000.0);
        vecIn.insert(vecIn.end(), vecLoud.begin(), vecLoud.end());
        AgcPtr p = MakeAgc(4);
        int32_t iGainAtOnset = 0;
        size_t uAt = 0;
        const Samples vecOut = ProcessBlocks(vecIn, rSpeech.iRate, [&](const int16_t* psIn, int16_t* psOut) {
            if (uAt == uOnset)
            {
                iGainAtOnset = p->standalone.iGain;
            }
            uAt += size_t(rSpeech.iRate / 100);
            Block(p.get(), psIn, psOut, rSpeech.iRate);
        });
        EXPECT_GT(iGainAtOnset, 4 * 65536) << pszSpeech;
        size_t uWrapped = 0;
        for (size_t i = uOnset; i < vecOut.size(); ++i)
        {
            uWrapped += (vecIn[i] > 0 && vecOut[i] < 0) || (vecIn[i] < 0 && vecOut[i] > 0) ? 1 : 0;
        }
        EXPECT_EQ(0u, uWrapped) << pszSpeech;
    }
}

// Runs the analogue controller at 8000 Hz on a block, feeding back the level it recommends.
int32_t AnalogBlock(AGCFIX_DAVU_inst* p, const int16_t* psIn, int32_t iLevel, uint8_t* puSaturation)
{
    int16_t asMic[80], asOut[80];
    std::copy(psIn, psIn + 80, asMic);
    EXPECT_EQ(0, AGCFIX_DAVU_addMic(p, asMic, nullptr, 80, 8000));
    int32_t iOut = -1;
    EXPECT_EQ(0, AGCFIX_DAVU_process(p, asMic, nullptr, 80, asOut, nullptr, iLevel, &iOut, 8000, 0, puSaturation));
    return iOut;
}

// The adaptive modes' digital stage ramps its gain over each sub-block: after 2 s of silence a
// full-scale sine drives the ramp past full scale. Every sample keeps its input's sign (clipped,
// never wrapped), in each mode and at both rates, with the level fed back as the caller would.
TEST(GainControl, AdaptiveDigitalStageSaturatesALoudOnsetAfterSilence)
{
    for (int16_t sMode : {1, 2, 3})
    {
        for (int iRate : {8000, 16000})
        {
            AgcPtr p = MakeAgc(sMode);
            const size_t uBlock = size_t(iRate / 100);
            Samples vecIn(size_t(2 * iRate), 0);
            for (int i = 0; i < iRate; ++i)
            {
                vecIn.push_back(int16_t(std::lround(32767 * std::sin(2 * M_PI * 440 * i / iRate))));
            }
            Samples vecOut(vecIn.size());
            int32_t iLevel = 128;
            for (size_t i = 0; i + uBlock <= vecIn.size(); i += uBlock)
            {
                Samples vecMic(vecIn.begin() + long(i), vecIn.begin() + long(i + uBlock));
                ASSERT_EQ(0, AGCFIX_DAVU_addMic(p.get(), vecMic.data(), nullptr, int16_t(uBlock), int16_t(iRate)));
                int32_t iOut = -1;
                uint8_t uSaturation = 0;
                ASSERT_EQ(0, AGCFIX_DAVU_process(p.get(), vecMic.data(), nullptr, int16_t(uBlock), vecOut.data() + i,
                                                 nullptr, iLevel, &iOut, int16_t(iRate), 0, &uSaturation));
                iLevel = iOut;
            }
            size_t uWrapped = 0;
            for (size_t i = 0; i < vecIn.size(); ++i)
            {
                uWrapped += (vecIn[i] > 0 && vecOut[i] < 0) || (vecIn[i] < 0 && vecOut[i] > 0) ? 1 : 0;
            }
            EXPECT_EQ(0u, uWrapped) << "mode " << sMode << " at " << iRate << " Hz";
        }
    }
}

// Range 0 to 255, first call at 255, quiet speech: the controller raises its level into the
// extended range (up to 318), where the virtual microphone takes over, while the level reported
// to the caller never exceeds 255.
TEST(GainControl, AnalogReportsAtMost255WhileItsLevelRisesTo318)
{
    AgcPtr p = MakeAgc(1);
    const Samples vecClean = ReadRaw(FindSpeech("speech8k").strPath);
    const Samples vecQuiet = Scaled(vecClean, 0.05);
    int32_t iLevel = 255, iHighest = 0;
    for (int iPass = 0; iPass < 40; ++iPass)
    {
        for (size_t i = 0; i + 80 <= vecQuiet.size(); i += 80)
        {
            uint8_t uSaturation = 0;
            iLevel = AnalogBlock(p.get(), vecQuiet.data() + i, iLevel, &uSaturation);
            ASSERT_LE(iLevel, 255);
            ASSERT_GE(iLevel, 0);
            iHighest = std::max(iHighest, p->analog.iCurrent);
        }
    }
    EXPECT_EQ(318, p->analog.iUpperBound);
    EXPECT_GT(iHighest, 255);
    EXPECT_LE(iHighest, 318);
    EXPECT_GT(p->analog.sGainIndex, 0);
}

// Clipped input: once the clipping count passes 25000 (the third block of a full-scale square
// wave) the level falls to 29591 / 32768 of itself.
TEST(GainControl, AnalogClippingLowersTheLevel)
{
    for (int16_t sMode : {1, 3})
    {
        AgcPtr p = MakeAgc(sMode);
        int16_t asSquare[80];
        for (int i = 0; i < 80; ++i)
        {
            asSquare[i] = (i / 10) % 2 == 0 ? 32767 : -32767;
        }
        std::vector<int32_t> vecLevels;
        int32_t iLevel = 255;
        for (int b = 0; b < 3; ++b)
        {
            uint8_t uSaturation = 0;
            iLevel = AnalogBlock(p.get(), asSquare, iLevel, &uSaturation);
            vecLevels.push_back(iLevel);
            EXPECT_EQ(0, uSaturation);
        }
        EXPECT_EQ((std::vector<int32_t>{255, 255, (255 * 29591) >> 15}), vecLevels) << "mode " << sMode;
    }
}

TEST(GainControl, RefusesBadRangesRatesCountsAndModes)
{
    AgcPtr p(AGCFIX_DAVU_create());
    ASSERT_NE(nullptr, p.get());
    EXPECT_EQ(-1, AGCFIX_DAVU_init(p.get(), 255, 0, 1));
    EXPECT_EQ(-1, AGCFIX_DAVU_init(p.get(), 0, 255, 5));
    EXPECT_EQ(-1, AGCFIX_DAVU_init(p.get(), -1, 255, 1));
    EXPECT_EQ(-1, AGCFIX_DAVU_init(p.get(), 7, 7, 4));
    ASSERT_EQ(0, AGCFIX_DAVU_init(p.get(), 0, 255, 3));
    Samples vec(640, 100), vecOut(640);
    int32_t iLevel = 0;
    uint8_t uSaturation = 0;
    struct
    {
        int16_t sRate, sCount, sResult;
    } const aCases[] = {{8000, 80, 0},    {8000, 160, 0},   {8000, 100, -1}, {8000, 320, -1},
                        {16000, 160, 0},  {16000, 320, 0},  {16000, 80, -1}, {32000, 160, 0},
                        {11025, 110, -1}, {24000, 240, -1}, {32000, 100, -1}};
    for (const auto& rCase : aCases)
    {
        EXPECT_EQ(rCase.sResult, AGCFIX_DAVU_process(p.get(), vec.data(), vec.data() + 320, rCase.sCount, vecOut.data(),
                                                     vecOut.data() + 320, 128, &iLevel, rCase.sRate, 0, &uSaturation))
            << "process " << rCase.sRate << " Hz, " << rCase.sCount;
        EXPECT_EQ(rCase.sResult, AGCFIX_DAVU_addFarend(p.get(), vec.data(), rCase.sCount, rCase.sRate))
            << "far end " << rCase.sRate << " Hz, " << rCase.sCount;
    }
    // The microphone input takes 8000, 16000 and 32000 Hz only; 32000 Hz needs a high band.
    EXPECT_EQ(-1, AGCFIX_DAVU_addMic(p.get(), vec.data(), nullptr, 110, 11000));
    EXPECT_EQ(-1, AGCFIX_DAVU_addMic(p.get(), vec.data(), nullptr, 160, 24000));
    EXPECT_EQ(-1, AGCFIX_DAVU_addMic(p.get(), vec.data(), nullptr, 160, 32000));
    EXPECT_EQ(0, AGCFIX_DAVU_addMic(p.get(), vec.data(), vec.data() + 320, 160, 32000));
    EXPECT_EQ(-1, AGCFIX_DAVU_addMic(p.get(), vec.data(), nullptr, 100, 8000));
    EXPECT_EQ(0, AGCFIX_DAVU_addMic(p.get(), vec.data(), nullptr, 320, 16000));
    // A level outside the range is refused by the analogue modes before anything changes.
    EXPECT_EQ(-1, AGCFIX_DAVU_process(p.get(), vec.data(), nullptr, 80, vecOut.data(), nullptr, 256, &iLevel, 8000, 0,
                                      &uSaturation));
    char acVersion[8];
    EXPECT_EQ(-1, AGCFIX_DAVU_version(acVersion, 5));
    ASSERT_EQ(0, AGCFIX_DAVU_version(acVersion, 6));
    EXPECT_STREQ("1.5.1", acVersion);
}
}  // namespace
