// Noise suppression: the analysis/synthesis path against a python model of the same fixed-point
// steps, suppression of three noises in the pauses of real speech, and the policy checks.
#include <gtest/gtest.h>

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
    return ProcessBlocks(rvecIn, iRate, [&](const int16_t* psIn, int16_t* psOut) {
        ASSERT_EQ(0, NSFIX_DAVU(p.get(), psIn, psOut));
    });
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
}  // namespace
