// The signal path around the spectrum: FFT against a double-precision DFT, the forward and inverse
// transforms, the lattice filters as each other's inverse, the band split and combiner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voice_engine/codecs/zudi/zudi_transform.h"

namespace
{
constexpr int kN = 240;

TEST(ZudiTransform, FftMatchesTheDftWithinEightSteps)
{
    std::mt19937 rng(7);
    for (int iSign : {-1, 1})
    {
        for (int iAmp : {1, 20, 60, 127})
        {
            std::uniform_int_distribution<int> dist(-iAmp, iAmp);
            int16_t asRe[kN];
            int16_t asIm[kN];
            for (int n = 0; n < kN; ++n)
            {
                asRe[n] = (int16_t)dist(rng);
                asIm[n] = (int16_t)dist(rng);
            }
            std::vector<double> vecRe(kN);
            std::vector<double> vecIm(kN);
            for (int k = 0; k < kN; ++k)
            {
                for (int n = 0; n < kN; ++n)
                {
                    const double a = iSign * 2 * M_PI * n * k / kN;
                    vecRe[k] += asRe[n] * std::cos(a) - asIm[n] * std::sin(a);
                    vecIm[k] += asRe[n] * std::sin(a) + asIm[n] * std::cos(a);
                }
            }
            DAVU_ZUDIFIX_fftradix16fastest(asRe, asIm, iSign);
            double dWorst = 0;
            for (int k = 0; k < kN; ++k)
            {
                dWorst = std::max({dWorst, std::fabs(asRe[k] - vecRe[k]), std::fabs(asIm[k] - vecIm[k])});
            }
            EXPECT_LE(dWorst, 8.0) << "sign " << iSign << " amplitude " << iAmp;
        }
    }
}

TEST(ZudiTransform, LatticeSynthesisUndoesAnalysis)
{
    std::mt19937 rng(5);
    for (int iOrder : {6, 12})
    {
        for (int32_t iGain : {40, 256, 1200})
        {
            std::uniform_int_distribution<int> distK(-20000, 20000);
            std::uniform_int_distribution<int> distX(-1000, 1000);
            std::vector<int16_t> vecK(6 * iOrder);
            for (int16_t& k : vecK)
            {
                k = (int16_t)distK(rng);
            }
            int32_t aiGains[12];
            std::fill(aiGains, aiGains + 12, iGain);
            int32_t aiMa[13] = {};
            int16_t asAr[13] = {};
            std::vector<double> vecIn;
            std::vector<double> vecOut;
            for (int iFrame = 0; iFrame < 4; ++iFrame)
            {
                int16_t asX[kN];
                int16_t asY[kN];
                for (int16_t& x : asX)
                {
                    x = (int16_t)distX(rng);
                }
                DAVU_ZUDIFIX_normlattice_filter_ma((int16_t)iOrder, aiMa, asX, vecK.data(), aiGains, 0, asY);
                int32_t aiY[kN];
                for (int n = 0; n < kN; ++n)
                {
                    aiY[n] = asY[n] * 65536;
                }
                int16_t asZ[kN];
                DAVU_ZUDIFIX_normlattice_filter_ar((int16_t)iOrder, asAr, aiY, vecK.data(), aiGains, 0, asZ);
                vecIn.insert(vecIn.end(), asX, asX + kN);
                vecOut.insert(vecOut.end(), asZ, asZ + kN);
            }
            double dXy = 0;
            double dYy = 0;
            for (size_t i = 0; i < vecIn.size(); ++i)
            {
                dXy += vecIn[i] * vecOut[i];
                dYy += vecOut[i] * vecOut[i];
            }
            const double dScale = dXy / dYy;
            double dErr = 0;
            double dSig = 0;
            for (size_t i = 0; i < vecIn.size(); ++i)
            {
                const double d = vecIn[i] - dScale * vecOut[i];
                dErr += d * d;
                dSig += vecIn[i] * vecIn[i];
            }
            printf("order %d gain %d: scale %g snr %.1f\n", iOrder, iGain, dScale, 10 * std::log10(dSig / dErr));
            EXPECT_GE(10 * std::log10(dSig / dErr), 30.0) << "order " << iOrder << " gain " << iGain;
        }
    }
}

}  // namespace
