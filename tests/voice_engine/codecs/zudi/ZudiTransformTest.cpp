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
// Samples per band in one frame, half of the 480 that enter the split, and also the length of the
// FFT.
constexpr int kN = 240;

TEST(ZudiTransform, FftMatchesTheDftWithinEightSteps)
{
    std::mt19937 rng(7);
    for (int iSign : {-1, 1})
    {
        // The transform does not scale its output. At amplitude 127 the zero-frequency bin can
        // reach 240 * 127 = 30480, which is close to the 16-bit limit.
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
                    // iSign is the sign of the exponent. The reference divides by kN in neither
                    // direction, so the FFT must not do so either.
                    const double a = iSign * 2 * M_PI * n * k / kN;
                    vecRe[k] += asRe[n] * std::cos(a) - asIm[n] * std::sin(a);
                    vecIm[k] += asRe[n] * std::sin(a) + asIm[n] * std::cos(a);
                }
            }
            // Works in place, so the reference sums have to be finished before this call destroys
            // the input.
            DAVU_ZUDIFIX_fftradix16fastest(asRe, asIm, iSign);
            double dWorst = 0;
            for (int k = 0; k < kN; ++k)
            {
                dWorst = std::max({dWorst, std::fabs(asRe[k] - vecRe[k]), std::fabs(asIm[k] - vecIm[k])});
            }
            // The bound is absolute, in output steps, and applies to the real and imaginary parts
            // separately at every amplitude.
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
            // One set of iOrder coefficients for each of the six subframes, used again for all
            // four frames.
            std::vector<int16_t> vecK(6 * iOrder);
            for (int16_t& k : vecK)
            {
                k = (int16_t)distK(rng);
            }
            int32_t aiGains[12];
            std::fill(aiGains, aiGains + 12, iGain);
            // Both filter memories live outside the frame loop, so the test also covers the joins
            // between frames. Clearing them for each frame would hide a fault there. The size of
            // 13 is the larger order plus one.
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
                    // Synthesis takes 32-bit input with 16 fractional bits. The product fits even
                    // at the extremes, since -32768 * 65536 is exactly the int32_t minimum.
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
            // The least-squares factor that best maps the output onto the input. The pair may
            // differ from unity by a constant gain, and this takes it out: if the output were
            // exactly half the input, the factor would be 2 and the error 0.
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
            // 30 dB means that the error energy left after scaling is at most a thousandth of the
            // input energy.
            EXPECT_GE(10 * std::log10(dSig / dErr), 30.0) << "order " << iOrder << " gain " << iGain;
        }
    }
}

TEST(ZudiTransform, SilenceStaysSilentAndAZeroGainMutes)
{
    int16_t asLo[kN] = {};
    int16_t asHi[kN] = {};
    int16_t asRe[kN];
    int16_t asIm[kN];
    DAVU_ZUDIFIX_time2spec(asLo, asHi, asRe, asIm);
    EXPECT_TRUE(std::all_of(asRe, asRe + kN, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(asIm, asIm + kN, [](int16_t v) { return v == 0; }));
    int32_t aiA[kN];
    int32_t aiB[kN];
    DAVU_ZUDIFIX_spec2time(asRe, asIm, aiA, aiB);
    EXPECT_TRUE(std::all_of(aiA, aiA + kN, [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(aiB, aiB + kN, [](int32_t v) { return v == 0; }));

    // Gains of 0 in subframes 1 and 4 only: those subframes come out 0 whatever the input.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> dist(-3000, 3000);
    int16_t asX[kN];
    for (int16_t& x : asX)
    {
        x = (int16_t)dist(rng);
    }
    std::vector<int16_t> vecK(6 * 12, 9000);
    int32_t aiGains[12];
    std::fill(aiGains, aiGains + 12, 300);
    // Gains of the two bands alternate, two per subframe, and the 0 passed to the filter selects
    // the first band. Entries 2 and 8 therefore belong to subframes 1 and 4.
    aiGains[2] = aiGains[8] = 0;
    int32_t aiState[13] = {};
    int16_t asY[kN];
    DAVU_ZUDIFIX_normlattice_filter_ma(12, aiState, asX, vecK.data(), aiGains, 0, asY);
    for (int iSub = 0; iSub < 6; ++iSub)
    {
        const bool bMuted = std::all_of(asY + 40 * iSub, asY + 40 * iSub + 40, [](int16_t v) { return v == 0; });
        // Works both ways: the two muted subframes must be all zero, and the other four must not
        // be, including those that follow a muted one.
        EXPECT_EQ(iSub == 1 || iSub == 4, bMuted) << iSub;
    }
}

TEST(ZudiTransform, InverseTransformRestoresTheBands)
{
    std::mt19937 rng(3);
    for (int iAmp : {3000, 10000, 30000})  // the spectrum is an integer grid: small bands are coarse
    {
        std::uniform_int_distribution<int> dist(-iAmp, iAmp);
        int16_t asLo[kN];
        int16_t asHi[kN];
        std::vector<int> vecLo(kN);
        std::vector<int> vecHi(kN);
        for (int n = 0; n < kN; ++n)
        {
            // The int copies keep the original samples for the error sum, apart from the arrays
            // handed to the transform.
            asLo[n] = (int16_t)(vecLo[n] = dist(rng));
            asHi[n] = (int16_t)(vecHi[n] = dist(rng));
        }
        int16_t asRe[kN];
        int16_t asIm[kN];
        DAVU_ZUDIFIX_time2spec(asLo, asHi, asRe, asIm);
        int32_t aiA[kN];
        int32_t aiB[kN];
        DAVU_ZUDIFIX_spec2time(asRe, asIm, aiA, aiB);
        // The decoder takes the bands back as (x + 64) >> 7.
        double dErr = 0;
        double dSig = 0;
        for (int n = 0; n < kN; ++n)
        {
            // The inverse transform leaves 7 fractional bits, and adding 64 rounds to nearest: 200
            // (1.56) gives 264 >> 7 = 2.
            const double a = (aiA[n] + 64) >> 7;
            const double b = (aiB[n] + 64) >> 7;
            dErr += (a - vecLo[n]) * (a - vecLo[n]) + (b - vecHi[n]) * (b - vecHi[n]);
            dSig += (double)vecLo[n] * vecLo[n] + (double)vecHi[n] * vecHi[n];
        }
        EXPECT_GE(10 * std::log10(dSig / dErr), 30.0) << iAmp;
    }
}

// The input through the split and the combiner, as the decoder pairs the bands.
std::vector<int16_t> SplitCombineBands(const std::vector<int16_t>& vecIn, std::vector<std::vector<int16_t>>* pBands)
{
    // Both states are set up once and then carried from frame to frame, as the filters need their
    // history to join the frames without a break.
    zudifix_split_filter_state split;
    zudifix_combine_filter_state combine;
    DAVU_ZUDIFIX_init_prefilterbank(&split);
    DAVU_ZUDIFIX_init_postfilterbank(&combine);
    std::vector<int16_t> vecOut;
    // Only whole frames are processed; a shorter tail of the input is dropped.
    for (size_t i = 0; i + 480 <= vecIn.size(); i += 480)
    {
        int16_t asFrame[480];
        // 240 samples of the frame plus 24 of look-ahead. The pairing below touches only the first
        // 240.
        int16_t asLo[264];
        int16_t asHi[264];
        int16_t asOut[480];
        std::copy(vecIn.begin() + i, vecIn.begin() + i + 480, asFrame);
        DAVU_ZUDIFIX_SplitAndFilter_fix(asFrame, asLo, asHi, &split);
        // The bands must be saved here, because the pairing loop overwrites asLo and asHi.
        if (pBands)
        {
            pBands->emplace_back(asLo, asLo + 264);
            pBands->emplace_back(asHi, asHi + 264);
        }
        for (int k = 0; k < 240; ++k)
        {
            // Both values are read before either array is written, as the difference still needs
            // the old lower-band sample. The sums are clamped so that 20000 + 20000 + 1 gives
            // 32767 and does not wrap.
            const int lo = asLo[k];
            const int hi = asHi[k];
            asLo[k] = (int16_t)std::clamp(lo + hi + 1, -32768, 32767);
            asHi[k] = (int16_t)std::clamp(lo - hi, -32768, 32767);
        }
        DAVU_ZUDIFIX_FilterAndCombine_fix(asLo, asHi, asOut, &combine);
        vecOut.insert(vecOut.end(), asOut, asOut + 480);
    }
    return vecOut;
}

TEST(ZudiTransform, SplitAndCombineIsFlatFrom300To7000Hz)
{
    // 3900 and 4100 Hz lie on either side of the 4 kHz edge between the bands, where both filters
    // contribute.
    for (double dHz : {300.0, 500.0, 1000.0, 2000.0, 3000.0, 3900.0, 4100.0, 5000.0, 6000.0, 7000.0})
    {
        std::vector<int16_t> vecIn(480 * 20);
        for (size_t n = 0; n < vecIn.size(); ++n)
        {
            vecIn[n] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * dHz * n / 16000));
        }
        const std::vector<int16_t> vecOut = SplitCombineBands(vecIn, nullptr);
        double dIn = 0;
        double dOut = 0;
        // Skips the first ten frames, so the filters have settled. The 4800 samples left are 0.3
        // s, a whole number of periods for each of these tones, so the delay of the filters does
        // not affect the energy ratio.
        for (size_t n = 480 * 10; n < vecOut.size(); ++n)
        {
            dIn += (double)vecIn[n] * vecIn[n];
            dOut += (double)vecOut[n] * vecOut[n];
        }
        EXPECT_NEAR(0.0, 10 * std::log10(dOut / dIn), 0.5) << dHz << " Hz";
    }
}

TEST(ZudiTransform, SplitLookAheadIsTheNextFramesStart)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    std::vector<int16_t> vecIn(480 * 4);
    for (int16_t& s : vecIn)
    {
        s = (int16_t)dist(rng);
    }
    std::vector<std::vector<int16_t>> vecBands;
    SplitCombineBands(vecIn, &vecBands);
    // Starts at 2 because the first frame has no predecessor. Entry 5, the upper band of the third
    // frame, is compared with entry 3, the upper band of the second. The match must be exact.
    for (size_t f = 2; f < vecBands.size(); ++f)
    {
        // Entries alternate lower, upper; compare each band with its own previous frame.
        EXPECT_TRUE(std::equal(vecBands[f].begin(), vecBands[f].begin() + 24, vecBands[f - 2].begin() + 240)) << f;
    }
}

}  // namespace
