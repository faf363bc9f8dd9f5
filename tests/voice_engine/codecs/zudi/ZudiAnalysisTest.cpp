// Encoder analysis: pitch lags and gains of pulse trains and of noise, and the Levinson recursion
// that reports where it becomes unstable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voice_engine/codecs/zudi/zudi_analysis.h"
#include "voice_engine/codecs/zudi/zudi_transform.h"

namespace
{
struct PitchRun
{
    std::vector<int16_t> vecLags;   // Q7, every lag of the frames after the first three
    std::vector<int16_t> vecGains;  // Q12
};

PitchRun Analyse(const std::vector<int16_t>& vecIn)
{
    zudifix_split_filter_state split;
    zudifix_pitch_analysis_state pitch;
    DAVU_ZUDIFIX_init_prefilterbank(&split);
    DAVU_ZUDIFIX_init_pitch_analysis(&pitch);
    PitchRun run;
    for (size_t i = 0, f = 0; i + 480 <= vecIn.size(); i += 480, ++f)
    {
        int16_t asFrame[480];
        std::copy(vecIn.begin() + i, vecIn.begin() + i + 480, asFrame);
        int16_t asLo[264];
        int16_t asHi[264];
        int16_t asOut[264];
        int16_t asLags[4];
        int16_t asGains[4];
        DAVU_ZUDIFIX_SplitAndFilter_fix(asFrame, asLo, asHi, &split);
        DAVU_ZUDIFIX_pitch_analysis(asLo + 24, asOut, &pitch, asLags, asGains);
        if (f >= 3)
        {
            run.vecLags.insert(run.vecLags.end(), asLags, asLags + 4);
            run.vecGains.insert(run.vecGains.end(), asGains, asGains + 4);
        }
    }
    return run;
}

TEST(ZudiAnalysis, PulseTrainsGiveTheirPeriodAndAStrongGain)
{
    for (int iHz : {100, 150, 200, 300})
    {
        // Band-limited pulses (every harmonic below 7 kHz), so a fractional period stays exact.
        std::vector<int16_t> vecIn(480 * 12, 0);
        const int iHarmonics = 7000 / iHz;
        for (size_t n = 0; n < vecIn.size(); ++n)
        {
            double d = 0;
            for (int h = 1; h <= iHarmonics; ++h)
            {
                d += std::cos(2 * M_PI * h * iHz * n / 16000.0);
            }
            vecIn[n] = (int16_t)std::lround(16000.0 * d / iHarmonics);
        }
        const PitchRun run = Analyse(vecIn);
        const double dLagQ7 = 8000.0 / iHz * 128;  // the lower band runs at 8 kHz
        for (size_t i = 0; i < run.vecLags.size(); ++i)
        {
            EXPECT_NEAR(dLagQ7, run.vecLags[i], 128) << iHz << " Hz, lag " << i;
            EXPECT_GT(run.vecGains[i], 819) << iHz << " Hz, gain " << i;
        }
    }
}

TEST(ZudiAnalysis, WhiteNoiseHasAWeakPitchGain)
{
    std::mt19937 rng(4);
    std::normal_distribution<double> dist(0, 3000);
    std::vector<int16_t> vecIn(480 * 30);
    for (int16_t& s : vecIn)
    {
        s = (int16_t)std::lround(std::clamp(dist(rng), -32000.0, 32000.0));
    }
    const PitchRun run = Analyse(vecIn);
    double dSum = 0;
    for (int16_t g : run.vecGains)
    {
        dSum += g;
    }
    EXPECT_LT(dSum / run.vecGains.size(), 410);
}

TEST(ZudiAnalysis, LevinsonReportsTheUnstableStage)
{
    // A pure tone's autocorrelation is singular from order 3 on.
    std::vector<int32_t> vecTone(13);
    for (int j = 0; j <= 12; ++j)
    {
        vecTone[j] = (int32_t)std::lround(1e9 * std::cos(0.3 * j));
    }
    int16_t asA[13] = {};
    int16_t asK[12] = {};
    const int16_t sRes = SPLIBFIX_DAVU_levinson32_JSK(vecTone.data(), asA, asK, 12);
    EXPECT_LT(sRes, -1);
    EXPECT_TRUE(std::all_of(asA, asA + 13, [](int16_t a) { return a == 0; }));

    // A first-order process is stable at every order: a = (1, -0.9, 0, ...) in Q11.
    std::vector<int32_t> vecAr(13);
    for (int j = 0; j <= 12; ++j)
    {
        vecAr[j] = (int32_t)std::lround(1e9 * std::pow(0.9, j));
    }
    ASSERT_EQ(1, SPLIBFIX_DAVU_levinson32_JSK(vecAr.data(), asA, asK, 12));
    EXPECT_EQ(2048, asA[0]);
    EXPECT_NEAR(-0.9 * 2048, asA[1], 3);
    for (int i = 2; i <= 12; ++i)
    {
        EXPECT_NEAR(0, asA[i], 3) << i;
    }
}

// A tone at the lag's period through the pre-filter at the largest gain g keeps (1 - g)/(1 + g)
// of its level (input and output both feed the prediction), and the post-filter, whose gains
// are taken 1.3 times, given g / 1.3 undoes it.
TEST(ZudiAnalysis, PitchPreFilterIsACombThatThePostFilterUndoes)
{
    constexpr int kFrames = 8;
    std::vector<int16_t> vecIn(240 * kFrames);
    for (size_t i = 0; i < vecIn.size(); ++i)
    {
        vecIn[i] = (int16_t)std::lround(6000 * std::sin(2 * M_PI * (double)i / 80));
    }
    zudifix_pitch_filter_state pre;
    zudifix_pitch_filter_state post;
    DAVU_ZUDIFIX_init_pitchfilter(&pre);
    DAVU_ZUDIFIX_init_pitchfilter(&post);
    double dIn = 0;
    double dPre = 0;
    double dErr = 0;
    for (int f = 0; f < kFrames; ++f)
    {
        const int16_t asLags[4] = {80 << 7, 80 << 7, 80 << 7, 80 << 7};
        int16_t asPreGains[4] = {1843, 1843, 1843, 1843};
        int16_t asPostGains[4] = {1418, 1418, 1418, 1418};
        int16_t asPre[240];
        int16_t asPost[240];
        DAVU_ZUDIFIX_pitchfilter(&vecIn[240 * f], asPre, &pre, asLags, asPreGains, 1);
        DAVU_ZUDIFIX_pitchfilter(asPre, asPost, &post, asLags, asPostGains, 4);
        EXPECT_EQ(1843, asPostGains[0]) << "the post-filter scales the caller's gains";
        for (int i = 0; f >= 4 && i < 240; ++i)
        {
            const double x = vecIn[240 * f + i];
            dIn += x * x;
            dPre += (double)asPre[i] * asPre[i];
            dErr += (x - asPost[i]) * (x - asPost[i]);
        }
    }
    const double g = 1843.0 / 4096;
    EXPECT_NEAR((1 - g) / (1 + g), std::sqrt(dPre / dIn), 0.02);
    EXPECT_GE(10 * std::log10(dIn / dErr), 30.0);
}
}  // namespace
