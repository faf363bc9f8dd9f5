// Voice activity detector: frame accuracy on real and synthetic speech, clean and with noise,
// the hangover, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/vad.h"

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
}  // namespace
