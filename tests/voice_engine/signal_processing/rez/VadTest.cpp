// Voice activity detector: frame accuracy on real and synthetic speech, clean and with noise,
// the hangover, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/vad.h"
#include "voice_engine/signal_processing/rez/vad_core.h"

using namespace reztest;

namespace
{
struct VadDeleter
{
    void operator()(VADFIX_DAVU_inst* p) const { VADFIX_DAVU_free(p); }
};
using VadPtr = std::unique_ptr<VADFIX_DAVU_inst, VadDeleter>;

VadPtr MakeVad(int16_t sMode)
{
    VADFIX_DAVU_inst* p = nullptr;
    EXPECT_EQ(0, VADFIX_DAVU_create(&p));
    EXPECT_EQ(0, VADFIX_DAVU_init(p));
    EXPECT_EQ(0, VADFIX_DAVU_setmode(p, sMode));
    return VadPtr(p);
}

std::vector<int> Decisions(const Samples& rvec, int iRate, int iFrameMs, int16_t sMode)
{
    VadPtr p = MakeVad(sMode);
    const size_t uFrame = size_t(iRate / 1000 * iFrameMs);
    std::vector<int> vec;
    for (size_t i = 0; i + uFrame <= rvec.size(); i += uFrame)
    {
        vec.push_back(VADFIX_DAVU(p.get(), int16_t(iRate), rvec.data() + i, int16_t(uFrame)));
    }
    return vec;
}

// Correct frames over all labelled frames.
struct Accuracy
{
    size_t uRight = 0, uAll = 0;
    void Add(const std::vector<int>& rvecGot, const std::vector<int>& rvecLabels)
    {
        for (size_t f = 0; f < rvecGot.size() && f < rvecLabels.size(); ++f)
        {
            uRight += rvecGot[f] == rvecLabels[f] ? 1 : 0;
            ++uAll;
        }
    }
    double Percent() const { return uAll == 0 ? 0.0 : 100.0 * double(uRight) / double(uAll); }
};

// Mode 0 on the two voices and the LibriVox reading at both rates, frames of 10, 20 and 30 ms:
// at least 90 % of the frames right on clean speech, 80 % with each noise at 10 dB SNR.
TEST(Vad, FrameAccuracyOnSpeechCleanAndNoisy)
{
    for (int iFrameMs : {10, 20, 30})
    {
        for (const char* pszNoise : {"clean", "white", "pink", "brown"})
        {
            const bool bClean = std::string(pszNoise) == "clean";
            Accuracy total;
            for (const Speech& rSpeech : SpeechFiles())
            {
                const Samples vecClean = ReadRaw(rSpeech.strPath);
                const std::vector<int> vecLabels = SpeechLabels(vecClean, rSpeech.iRate, iFrameMs);
                const Samples vecIn = bClean ? vecClean : Noisy(rSpeech, pszNoise, 10);
                Accuracy file;
                file.Add(Decisions(vecIn, rSpeech.iRate, iFrameMs, 0), vecLabels);
                total.Add(Decisions(vecIn, rSpeech.iRate, iFrameMs, 0), vecLabels);
                printf("%2d ms %-6s %-18s %5.1f %%\n", iFrameMs, pszNoise, rSpeech.strName.c_str(), file.Percent());
            }
            printf("%2d ms %-6s all                %5.1f %%\n", iFrameMs, pszNoise, total.Percent());
            EXPECT_GE(total.Percent(), bClean ? 90.0 : 80.0) << iFrameMs << " ms " << pszNoise;
        }
    }
}

// A voiced sound: harmonics of 140 Hz with falling amplitudes.
Samples Vowel(int iRate, size_t uCount, size_t uStart)
{
    Samples vec(uCount);
    for (size_t n = 0; n < uCount; ++n)
    {
        double d = 0;
        for (int h = 1; h * 140 < iRate / 2 && h <= 20; ++h)
        {
            d += 6000.0 / h * std::sin(2 * M_PI * 140.0 * h * double(n + uStart) / iRate);
        }
        vec[n] = int16_t(std::lround(std::max(-32000.0, std::min(32000.0, d))));
    }
    return vec;
}

// After silence, a run of speech frames and silence again: runs of seven frames or more hang over
// for the long hangover, shorter ones for the short one.
TEST(Vad, HangoverAfterLongAndShortSpeechRuns)
{
    struct
    {
        int iFrameMs, iLong, iShort;
    } const aCases[] = {{10, 14, 8}, {20, 7, 4}, {30, 5, 3}};
    for (const auto& rCase : aCases)
    {
        for (int iRate : {8000, 16000})
        {
            for (int iRun : {3, 7, 12})
            {
                VadPtr p = MakeVad(0);
                const size_t uFrame = size_t(iRate / 1000 * rCase.iFrameMs);
                const Samples vecSilence(uFrame, 0);
                for (int f = 0; f < 20; ++f)
                {
                    ASSERT_EQ(0, VADFIX_DAVU(p.get(), int16_t(iRate), vecSilence.data(), int16_t(uFrame)));
                }
                for (int f = 0; f < iRun; ++f)
                {
                    const Samples vecVowel = Vowel(iRate, uFrame, size_t(f) * uFrame);
                    ASSERT_EQ(1, VADFIX_DAVU(p.get(), int16_t(iRate), vecVowel.data(), int16_t(uFrame)))
                        << rCase.iFrameMs << " ms frame " << f;
                }
                // The first silent frame may still be scored as speech (the sub-band filters ring);
                // hangover frames report 1 and keep 2 + the hangover left as the last decision.
                int iHangover = 0;
                for (int f = 0; f < 30; ++f)
                {
                    const int16_t sResult = VADFIX_DAVU(p.get(), int16_t(iRate), vecSilence.data(), int16_t(uFrame));
                    ASSERT_EQ(p->sLastDecision > 0 ? 1 : 0, sResult);
                    iHangover += p->sLastDecision >= 2 ? 1 : 0;
                }
                EXPECT_EQ(0, p->sLastDecision);
                EXPECT_EQ(iRun >= 7 ? rCase.iLong : rCase.iShort, iHangover)
                    << rCase.iFrameMs << " ms frames at " << iRate << " Hz, run of " << iRun;
            }
        }
    }
}

TEST(Vad, RefusesBadFramesModesAndUninitialisedInstances)
{
    VADFIX_DAVU_inst* p = nullptr;
    ASSERT_EQ(0, VADFIX_DAVU_create(&p));
    VadPtr guard(p);
    const Samples vec(960, 0);
    EXPECT_EQ(-1, VADFIX_DAVU(p, 8000, vec.data(), 80));
    EXPECT_EQ(-1, VADFIX_DAVU_setmode(p, 0));
    EXPECT_EQ(-1, VADFIX_DAVU_create(nullptr));
    EXPECT_EQ(-1, VADFIX_DAVU_init(nullptr));
    EXPECT_EQ(-1, VADFIX_DAVU_free(nullptr));
    ASSERT_EQ(0, VADFIX_DAVU_init(p));
    EXPECT_EQ(-1, VADFIX_DAVU_setmode(p, 4));
    EXPECT_EQ(-1, VADFIX_DAVU_setmode(p, -1));
    for (int16_t sMode = 0; sMode <= 3; ++sMode)
    {
        EXPECT_EQ(0, VADFIX_DAVU_setmode(p, sMode));
    }
    struct
    {
        int16_t sRate, sLength, sResult;
    } const aCases[] = {
        {8000, 80, 0},   {8000, 160, 0},  {8000, 240, 0},   {8000, 200, -1},  {8000, 320, -1},
        {16000, 160, 0}, {16000, 320, 0}, {16000, 480, 0},  {16000, 80, -1},  {32000, 320, 0},
        {32000, 640, 0}, {32000, 960, 0}, {32000, 160, -1}, {24000, 240, -1}, {11025, 110, -1},
    };
    for (const auto& rCase : aCases)
    {
        // A silent frame is no speech.
        EXPECT_EQ(rCase.sResult, VADFIX_DAVU(p, rCase.sRate, vec.data(), rCase.sLength))
            << rCase.sRate << " Hz, " << rCase.sLength << " samples";
    }
    EXPECT_EQ(-1, VADFIX_DAVU(p, 8000, nullptr, 80));
    char acVersion[10];
    ASSERT_EQ(0, VADFIX_DAVU_version(acVersion));
    EXPECT_STREQ("VAD\t1.1.3", acVersion);
}
}  // namespace
