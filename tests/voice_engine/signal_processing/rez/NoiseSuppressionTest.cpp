// Noise suppression: every step against a python model of the same fixed-point arithmetic, a
// steady tone's loss at both rates, suppression of three noises in the pauses of real speech, and
// the policy checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/noise_suppression.h"
#include "voice_engine/signal_processing/rez/ns_core.h"
#include "voice_engine/signal_processing/rez/vqe_highpass.h"

using namespace reztest;

namespace
{
struct NsDeleter
{
    void operator()(NSFIX_DAVU_inst* p) const { NSFIX_DAVU_free(p); }
};
using NsPtr = std::unique_ptr<NSFIX_DAVU_inst, NsDeleter>;

NsPtr MakeNs(int iRate, int iPolicy)
{
    NSFIX_DAVU_inst* p = nullptr;
    EXPECT_EQ(0, NSFIX_DAVU_create(&p));
    EXPECT_EQ(0, NSFIX_DAVU_init(p, iRate));
    EXPECT_EQ(0, NSFIX_DAVU_setpolicy(p, iPolicy, 0));
    return NsPtr(p);
}

Samples Suppress(const Samples& rvecIn, int iRate, int iPolicy)
{
    NsPtr p = MakeNs(iRate, iPolicy);
    return ProcessBlocks(rvecIn, iRate,
                         [&](const int16_t* psIn, int16_t* psOut) { ASSERT_EQ(0, NSFIX_DAVU(p.get(), psIn, psOut)); });
}

// The front end's high-pass filter, which runs before noise suppression on the capture path.
Samples HighPassed(const Samples& rvec, int iRate)
{
    VqeHighPass hp;
    VQEFIX_DAVU_hp_init(&hp, iRate);
    Samples vec = rvec;
    VQEFIX_DAVU_hpInputOutput(&hp, vec.data(), int16_t(vec.size()));
    return vec;
}

// A frame of a pause, at least 50 ms from speech on either side: the analysis window and the gain
// smoothing carry speech some 30 ms into a pause.
bool InPause(const std::vector<int>& rvecLabels, size_t uFrame)
{
    for (size_t f = uFrame < 5 ? 0 : uFrame - 5; f <= uFrame + 5 && f < rvecLabels.size(); ++f)
    {
        if (rvecLabels[f] == 1)
        {
            return false;
        }
    }
    return true;
}

// Pause and speech-segment energies of one noisy file, after the estimators' first 2 s.
struct Tally
{
    double dPauseIn = 0, dPauseOut = 0, dSpeechRef = 0, dSpeechOut = 0;
};

void AddFile(const Speech& rSpeech, const std::string& rstrNoise, int iSnr, Tally& rTally)
{
    const Samples vecClean = HighPassed(ReadRaw(rSpeech.strPath), rSpeech.iRate);
    const Samples vecNoisy = HighPassed(Noisy(rSpeech, rstrNoise, iSnr), rSpeech.iRate);
    const Samples vecOut = Suppress(vecNoisy, rSpeech.iRate, 2);
    const size_t uFrame = size_t(rSpeech.iRate / 100);
    const size_t uDelay = rSpeech.iRate == 8000 ? 48 : 96;
    const std::vector<int> vecLabels = SpeechLabels(vecClean, rSpeech.iRate, 10);
    const std::vector<double> vecIn = FrameEnergies(vecNoisy, uFrame);
    const std::vector<double> vecGot = FrameEnergies(vecOut, uFrame, uDelay);
    const std::vector<double> vecRef = FrameEnergies(vecClean, uFrame);
    for (size_t f = 200; f < vecGot.size() && f < vecLabels.size(); ++f)
    {
        if (vecLabels[f] == 1)
        {
            rTally.dSpeechRef += vecRef[f];
            rTally.dSpeechOut += vecGot[f];
        }
        else if (InPause(vecLabels, f))
        {
            rTally.dPauseIn += vecIn[f];
            rTally.dPauseOut += vecGot[f];
        }
    }
}

// Where it runs, after the high-pass filter, and once its estimators have had their 2 s: over the
// two voices at both rates, noise in the pauses down by at least 8 dB and the speech segments'
// energy within 2 dB of the clean speech's (both measured after the high-pass filter).
TEST(NoiseSuppression, Policy2LowersNoiseInPausesAndKeepsSpeech)
{
    for (const char* pszNoise : {"white", "pink", "brown"})
    {
        for (int iSnr : {5, 10, 20})
        {
            Tally tally;
            for (const char* pszSpeech : {"voice_male_8k", "voice_male_16k", "voice_female_8k", "voice_female_16k"})
            {
                AddFile(FindSpeech(pszSpeech), pszNoise, iSnr, tally);
            }
            const std::string strCase = std::string(pszNoise) + " " + std::to_string(iSnr) + " dB";
            const double dAttenuation = Db(tally.dPauseIn) - Db(tally.dPauseOut);
            const double dSpeechError = Db(tally.dSpeechOut) - Db(tally.dSpeechRef);
            printf("%-12s attenuation in pauses %5.1f dB, speech segments %+5.2f dB\n", strCase.c_str(), dAttenuation,
                   dSpeechError);
            EXPECT_GE(dAttenuation, 8.0) << strCase;
            EXPECT_NEAR(0.0, dSpeechError, 2.0) << strCase;
        }
    }
}

// The python model computes every step integer for integer: analysis and overlap-add synthesis
// (alone in the first 200 blocks, where every gain is 1), then the three estimators, the noise
// spectrum each of them rebuilds in turn (blocks 201, 268 and 335), the gains and their smoothing,
// for the policy without an output factor (0), the default (1) and the engine's (2), at both rates.
TEST(NoiseSuppression, EqualsTheFixedPointModelBeforeAndAfterTheNoiseEstimates)
{
    for (const char* pszSpeech : {"voice_female_8k", "voice_male_16k"})
    {
        const Speech& rSpeech = FindSpeech(pszSpeech);
        const Samples vecNoisy = Noisy(rSpeech, "pink", 10);
        const Samples vecIn(vecNoisy.begin(), vecNoisy.begin() + 350 * (rSpeech.iRate / 100));
        TempDir dir;
        WriteRaw(dir.Path() + "/in.raw", vecIn);
        for (int iPolicy : {0, 1, 2})
        {
            RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/ns_model.py " + std::to_string(rSpeech.iRate) + " " +
                       std::to_string(iPolicy) + " " + dir.Path() + "/in.raw " + dir.Path() + "/out.raw");
            const Samples vecModel = ReadRaw(dir.Path() + "/out.raw");
            const Samples vecGot = Suppress(vecIn, rSpeech.iRate, iPolicy);
            ASSERT_EQ(vecModel.size(), vecGot.size());
            size_t uDiffer = 0, uDifferFirst2s = 0;
            for (size_t i = 0; i < vecGot.size(); ++i)
            {
                uDiffer += vecGot[i] != vecModel[i] ? 1 : 0;
                uDifferFirst2s += i < 200 * size_t(rSpeech.iRate / 100) && vecGot[i] != vecModel[i] ? 1 : 0;
            }
            EXPECT_EQ(0u, uDifferFirst2s) << pszSpeech << " policy " << iPolicy;
            EXPECT_EQ(0u, uDiffer) << pszSpeech << " policy " << iPolicy;
        }
    }
}

// A steady tone is what the quantile tracker takes for noise: once the first estimate is formed
// (block 201) every bin of the tone sits at the policy's floor gain, and with the output factor on
// the frame keeps a quarter of its energy or less, so the factor takes another 6 dB (F = 0.5 at
// D = 32) or 12 dB (F = 0.25 at D = 16). The wideband path is one 256-point analysis: tones in
// either half of the 16 kHz band lose exactly what they lose at 8 kHz, and pass before the estimate.
TEST(NoiseSuppression, SteadyToneLosesThePolicysFloorAndOutputFactorAtEitherRate)
{
    struct
    {
        int iPolicy;
        double dLossDb;  // -20 log10(floor) - 20 log10(F)
    } const aPolicies[] = {{0, 6.02}, {1, 10.46 + 6.02}, {2, 16.48 + 12.04}};
    struct
    {
        int iRate, iHz;
    } const aTones[] = {{8000, 1000}, {8000, 3000}, {16000, 1000}, {16000, 5000}, {16000, 7000}};
    for (const auto& rTone : aTones)
    {
        Samples vecTone(size_t(5 * rTone.iRate));
        for (size_t i = 0; i < vecTone.size(); ++i)
        {
            vecTone[i] = int16_t(std::lround(3277 * std::sin(2 * M_PI * rTone.iHz * double(i) / rTone.iRate)));
        }
        const size_t uFrame = size_t(rTone.iRate / 100);
        const std::vector<double> vecIn = FrameEnergies(vecTone, uFrame);
        for (const auto& rPolicy : aPolicies)
        {
            const std::vector<double> vecOut = FrameEnergies(Suppress(vecTone, rTone.iRate, rPolicy.iPolicy), uFrame);
            const auto lossDb = [&](size_t uFirst, size_t uEnd) {
                double dIn = 0, dOut = 0;
                for (size_t f = uFirst; f < uEnd; ++f)
                {
                    dIn += vecIn[f];
                    dOut += vecOut[f];
                }
                return Db(dIn) - Db(dOut);
            };
            const std::string strCase = std::to_string(rTone.iHz) + " Hz at " + std::to_string(rTone.iRate) +
                                        " Hz, policy " + std::to_string(rPolicy.iPolicy);
            // Before the estimate only the output factor's table step (under 0.3 dB) may show.
            EXPECT_NEAR(0.0, lossDb(20, 190), 0.3) << strCase;
            EXPECT_NEAR(rPolicy.dLossDb, lossDb(300, 500), 0.1) << strCase;
        }
    }
}

TEST(NoiseSuppression, RefusesBadPoliciesSeveritiesRatesAndUninitialisedUse)
{
    NSFIX_DAVU_inst* p = nullptr;
    ASSERT_EQ(0, NSFIX_DAVU_create(&p));
    NsPtr guard(p);
    int16_t asBlock[160] = {};
    EXPECT_EQ(-1, NSFIX_DAVU(p, asBlock, asBlock));
    EXPECT_EQ(-1, NSFIX_DAVU_init(p, 32000));
    ASSERT_EQ(0, NSFIX_DAVU_init(p, 16000));
    EXPECT_EQ(0, p->iPolicy);
    ASSERT_EQ(0, NSFIX_DAVU_setpolicy(p, 2, 0));
    struct
    {
        int32_t iValue, iKind, iResult, iPolicy;
    } const aCases[] = {
        {4, 0, -1, 2},  {-1, 0, -1, 2}, {3, 0, 0, 3},  {5, 1, 0, 1}, {0, 1, 0, 1},
        {11, 1, -1, 1}, {2, 1, 0, 0},   {10, 1, 0, 2}, {7, 1, 0, 2}, {1, 2, -1, 2},
    };
    for (const auto& rCase : aCases)
    {
        EXPECT_EQ(rCase.iResult, NSFIX_DAVU_setpolicy(p, rCase.iValue, rCase.iKind))
            << rCase.iValue << " kind " << rCase.iKind;
        EXPECT_EQ(rCase.iPolicy, p->iPolicy) << rCase.iValue << " kind " << rCase.iKind;
    }
    char acVersion[9];
    ASSERT_EQ(0, NSFIX_DAVU_version(acVersion));
    EXPECT_STREQ("NS\t1.0.5", acVersion);
    // Lengths that are not init's (past the fixed arrays, or none) are refused, the block untouched.
    for (const auto& rLengths : {std::pair{512, 160}, std::pair{0, 0}, std::pair{256, 300}})
    {
        ASSERT_EQ(0, NSFIX_DAVU_init(p, 16000));
        p->iAnalysisLength = rLengths.first;
        p->iBlockLength = rLengths.second;
        int16_t asOut[160];
        std::fill(std::begin(asOut), std::end(asOut), int16_t{7});
        EXPECT_EQ(-1, NSFIX_DAVU(p, asBlock, asOut)) << rLengths.first << " " << rLengths.second;
        EXPECT_EQ(7, asOut[0]);
    }
}

// Silence has zero magnitudes: every gain stays 1 and silence comes out, long after the first
// noise estimate.
TEST(NoiseSuppression, SilenceKeepsEveryGainAtOne)
{
    for (int iRate : {8000, 16000})
    {
        NsPtr p = MakeNs(iRate, 3);
        int16_t asIn[160] = {}, asOut[160];
        for (int b = 0; b < 500; ++b)
        {
            ASSERT_EQ(0, NSFIX_DAVU(p.get(), asIn, asOut));
            for (int i = 0; i < iRate / 100; ++i)
            {
                ASSERT_EQ(0, asOut[i]);
            }
        }
        for (int k = 0; k <= p->iAnalysisLength / 2; ++k)
        {
            EXPECT_EQ(16384, p->asSmoothedGain[k]) << iRate << " bin " << k;
        }
    }
}
}  // namespace
