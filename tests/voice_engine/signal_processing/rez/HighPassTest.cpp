// The front end's high-pass filter: the recursion against a python model over speech, its
// response to sines against scipy's freqz of its coefficients, and a full-scale step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/vqe_highpass.h"

using namespace reztest;

namespace
{
Samples Filter(const Samples& rvecIn, int iRate, int iBlock)
{
    VqeHighPass hp;
    VQEFIX_DAVU_hp_init(&hp, iRate);
    Samples vec = rvecIn;
    for (size_t i = 0; i < vec.size(); i += size_t(iBlock))
    {
        const size_t uN = std::min(size_t(iBlock), vec.size() - i);
        VQEFIX_DAVU_hpInputOutput(&hp, vec.data() + i, int16_t(uN));
    }
    return vec;
}

// Amplitude of a known sine in a signal, by least squares on its cosine and sine.
double SineAmplitude(const Samples& rvec, size_t uFrom, double dFreq, int iRate)
{
    double aGram[2][2] = {}, aRhs[2] = {};
    for (size_t n = uFrom; n < rvec.size(); ++n)
    {
        const double dPhase = 2 * M_PI * dFreq * double(n) / iRate;
        const double a[2] = {std::cos(dPhase), std::sin(dPhase)};
        for (int i = 0; i < 2; ++i)
        {
            aRhs[i] += a[i] * rvec[n];
            for (int j = 0; j < 2; ++j)
            {
                aGram[i][j] += a[i] * a[j];
            }
        }
    }
    const double dDet = aGram[0][0] * aGram[1][1] - aGram[0][1] * aGram[1][0];
    const double dC = (aRhs[0] * aGram[1][1] - aRhs[1] * aGram[0][1]) / dDet;
    const double dS = (aRhs[1] * aGram[0][0] - aRhs[0] * aGram[1][0]) / dDet;
    return std::hypot(dC, dS);
}

TEST(VqeHighPass, RecursionEqualsThePythonModelOverSpeech)
{
    for (const char* pszSpeech : {"speech8k", "speech16k", "voice_female_8k", "voice_male_16k"})
    {
        const Speech& rSpeech = FindSpeech(pszSpeech);
        TempDir dir;
        const std::string strOut = dir.Path() + "/model.raw";
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/hp_model.py filter " + std::to_string(rSpeech.iRate) + " " +
                   rSpeech.strPath + " " + strOut);
        const Samples vecModel = ReadRaw(strOut);
        // Blocks of 10 ms as the front end runs it, and odd lengths: the history carries over.
        for (int iBlock : {rSpeech.iRate / 100, 37})
        {
            const Samples vecGot = Filter(ReadRaw(rSpeech.strPath), rSpeech.iRate, iBlock);
            ASSERT_EQ(vecModel.size(), vecGot.size()) << pszSpeech;
            size_t uDiffer = 0;
            for (size_t i = 0; i < vecGot.size(); ++i)
            {
                uDiffer += vecGot[i] != vecModel[i] ? 1 : 0;
            }
            EXPECT_EQ(0u, uDiffer) << pszSpeech << " in blocks of " << iBlock;
        }
    }
}

TEST(VqeHighPass, SineResponseFollowsFreqzOfTheCoefficients)
{
    const std::vector<double> vecFreqs = {40, 60, 90, 120, 200, 400, 1000, 2500, 3800};
    for (int iRate : {8000, 16000})
    {
        std::string strFreqs;
        for (double d : vecFreqs)
        {
            strFreqs += " " + std::to_string(d);
        }
        std::istringstream model(RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/hp_model.py response " +
                                            std::to_string(iRate) + strFreqs));
        for (double dFreq : vecFreqs)
        {
            double dWantDb = 0;
            ASSERT_TRUE(model >> dWantDb);
            Samples vecSine(static_cast<size_t>(iRate));
            for (size_t n = 0; n < vecSine.size(); ++n)
            {
                vecSine[n] = int16_t(std::lround(16000 * std::sin(2 * M_PI * dFreq * double(n) / iRate)));
            }
            const Samples vecOut = Filter(vecSine, iRate, iRate / 100);
            const double dGotDb = 20 * std::log10(SineAmplitude(vecOut, size_t(iRate / 4), dFreq, iRate) / 16000.0);
            EXPECT_NEAR(dWantDb, dGotDb, 0.2) << iRate << " Hz rate, " << dFreq << " Hz";
        }
    }
}

// The exact filter's output, saturated to 16 bits.
std::vector<double> ExactSaturated(const Samples& rvec, const double* pdCoef)
{
    std::vector<double> vec;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int16_t s : rvec)
    {
        const double y = (pdCoef[0] * s + pdCoef[1] * x1 + pdCoef[2] * x2 + pdCoef[3] * y1 + pdCoef[4] * y2) / 4096;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        vec.push_back(std::max(-32768.0, std::min(32767.0, y)));
    }
    return vec;
}

// The impulse response's absolute sum is about 2.4 (8 kHz) and 2.6 (16 kHz): full-scale input
// of the response's signs drives the recursion past twice full scale. The output follows the
// exact filter, saturated, instead of wrapping with the history's high word.
TEST(VqeHighPass, WorstCaseFullScaleInputFollowsTheExactFilterSaturated)
{
    const double adCoef8k[5] = {3798, -7596, 3798, 7807, -3733};
    const double adCoef16k[5] = {4012, -8024, 4012, 8002, -3913};
    for (int iRate : {8000, 16000})
    {
        const double* pdCoef = iRate == 8000 ? adCoef8k : adCoef16k;
        Samples vecImpulse(400, 0);
        vecImpulse[0] = 1;
        const std::vector<double> vecH = ExactSaturated(vecImpulse, pdCoef);
        // Time-reversed signs of the response, repeated, so that every 400th output sums |h|.
        Samples vec;
        for (int iRepeat = 0; iRepeat < 5; ++iRepeat)
        {
            for (size_t n = 0; n < vecH.size(); ++n)
            {
                vec.push_back(vecH[vecH.size() - 1 - n] >= 0 ? 32767 : -32768);
            }
        }
        const Samples vecOut = Filter(vec, iRate, iRate / 100);
        const std::vector<double> vecWant = ExactSaturated(vec, pdCoef);
        for (size_t n = 0; n < vec.size(); ++n)
        {
            ASSERT_NEAR(vecWant[n], vecOut[n], 4.0) << iRate << " Hz rate, sample " << n;
        }
    }
}
}  // namespace
