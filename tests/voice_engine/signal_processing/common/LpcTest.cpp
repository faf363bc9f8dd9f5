// Autocorrelation, Levinson-Durbin, Schur and the LPC conversions, against scipy's
// solve_toeplitz of an AR(6) process (committed vectors) and against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "SplTestData.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace spltest;

namespace
{
struct Ar6
{
    std::vector<int32_t> r;
    std::vector<double> a, k;
};

const Ar6& Process()
{
    static const Ar6 s_ar = [] {
        Vectors v = ReadVectors("lpc.txt");
        return Ar6{std::vector<int32_t>(v["r"].begin(), v["r"].end()), v["a"], v["k"]};
    }();
    return s_ar;
}

TEST(SplLpc, LevinsonMatchesSolveToeplitz)
{
    const Ar6& ar = Process();
    int16_t asA[8], asK[7];
    asA[7] = 99;
    ASSERT_EQ(1, SPLIBFIX_DAVU_levinson32(ar.r.data(), asA, asK, 6));
    for (int i = 0; i <= 6; ++i)
    {
        EXPECT_NEAR(ar.a[i] * 4096, asA[i], 1.0) << "A[" << i << "]";
    }
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(ar.k[i] * 32768, asK[i], 2.0) << "K[" << i << "]";
    }
    EXPECT_EQ(99, asA[7]);
}

TEST(SplLpc, SchurMatchesTheFloatingPointReflectionCoefficients)
{
    const Ar6& ar = Process();
    int16_t asK[6];
    const int16_t sError = SPLIBFIX_DAVU_reflectionCoeff16(ar.r.data(), 6, asK);
    double dError = 1.0;
    for (int i = 0; i < 6; ++i)
    {
        // 16-bit rows lose about 0.1 % on this process, whose poles lie close to the unit circle.
        EXPECT_NEAR(ar.k[i] * 32768, asK[i], 40.0) << "K[" << i << "]";
        dError *= 1 - ar.k[i] * ar.k[i];
    }
    // R[0] = 2^30 normalises to 16384 in the top word.
    EXPECT_NEAR(16384 * dError, sError, 16.0);
}

// Autocorrelation of reflection coefficients k1, k2 (k1 = -R1 / R0), scaled to R0 = 2^30.
std::vector<int32_t> OrderTwo(double dK1, double dK2)
{
    const double dR1 = -dK1;
    const double dR2 = dK1 * dK1 - dK2 * (1 - dK1 * dK1);
    return {1 << 30, int32_t(std::lround(dR1 * (1 << 30))), int32_t(std::lround(dR2 * (1 << 30)))};
}

TEST(SplLpc, LevinsonStopsAboveThirtyTwoSevenFiftyWithoutWritingA)
{
    const struct
    {
        double dK1, dK2;
        int16_t sResult;
    } aCases[] = {
        {0.5, 0.99900, 1},    // 32735
        {0.5, 0.99960, 0},    // 32755
        {-0.3, -0.99970, 0},  //
        {0.99999, 0.0, 1},    // the first coefficient is not tested
    };
    for (const auto& c : aCases)
    {
        const std::vector<int32_t> vecR = OrderTwo(c.dK1, c.dK2);
        int16_t asA[3] = {7, 7, 7}, asK[2] = {0, 0};
        EXPECT_EQ(c.sResult, SPLIBFIX_DAVU_levinson32(vecR.data(), asA, asK, 2)) << c.dK2;
        EXPECT_NEAR(c.dK1 * 32768, asK[0], 2.0);
        EXPECT_NEAR(std::min(c.dK2 * 32768, 32767.0), asK[1], 3.0);
        if (c.sResult == 0)
        {
            EXPECT_EQ(7, asA[0]);
            EXPECT_EQ(7, asA[2]);
        }
        else
        {
            EXPECT_EQ(4096, asA[0]);
        }
    }
    // Order 1 always succeeds.
    const int32_t aiR[] = {1 << 30, -(1 << 30) + 1};
    int16_t asA[2], asK[1];
    EXPECT_EQ(1, SPLIBFIX_DAVU_levinson32(aiR, asA, asK, 1));
}

// A coefficient beyond 1 cannot be scaled back from the error's normalisation: it is stored at
// the limit by its sign.
TEST(SplLpc, LevinsonMarksACoefficientThatOverflowsItsScaling)
{
    const int32_t aiR[] = {1 << 30, 0, (1 << 30) + (1 << 29)};
    int16_t asA[3] = {7, 7, 7}, asK[2] = {0, 0};
    EXPECT_EQ(0, SPLIBFIX_DAVU_levinson32(aiR, asA, asK, 2));
    EXPECT_EQ(-32768, asK[1]);
    EXPECT_EQ(7, asA[1]);
    const int32_t aiNeg[] = {1 << 30, 0, -(1 << 30) - (1 << 29)};
    EXPECT_EQ(0, SPLIBFIX_DAVU_levinson32(aiNeg, asA, asK, 2));
    EXPECT_EQ(32767, asK[1]);
    EXPECT_EQ(0, SPLIBFIX_DAVU_levinson32(aiR, asA, asK, SPLIBFIX_DAVU_MAX_LPC_ORDER + 1));
}

TEST(SplLpc, SchurStopsWhenTheCrossTermOutgrowsTheEnergy)
{
    int16_t asK[3] = {9, 9, 9};
    const int32_t aiEqual[] = {1 << 30, -(1 << 30), 1 << 20, 0};
    SPLIBFIX_DAVU_reflectionCoeff16(aiEqual, 1, asK);
    EXPECT_EQ(32767, asK[0]);  // |P1| = P0
    const int32_t aiEqualPositive[] = {1 << 30, 1 << 30};
    SPLIBFIX_DAVU_reflectionCoeff16(aiEqualPositive, 1, asK);
    EXPECT_EQ(-32767, asK[0]);
    const int32_t aiBeyond[] = {1 << 28, 1 << 29, 0, 0};
    asK[1] = asK[2] = 9;
    SPLIBFIX_DAVU_reflectionCoeff16(aiBeyond, 3, asK);
    EXPECT_EQ(0, asK[0]);
    EXPECT_EQ(0, asK[1]);
    EXPECT_EQ(0, asK[2]);
}

// The exact step-down of a polynomial, in floating point.
std::vector<double> StepDown(std::vector<double> vecA)
{
    const int iOrder = int(vecA.size()) - 1;
    std::vector<double> vecK(iOrder);
    for (int m = iOrder; m >= 1; --m)
    {
        const double dK = vecA[m];
        vecK[m - 1] = dK;
        std::vector<double> vecLower(m);
        for (int i = 1; i < m; ++i)
        {
            vecLower[i] = (vecA[i] - dK * vecA[m - i]) / (1 - dK * dK);
        }
        vecA = vecLower;
    }
    return vecK;
}

TEST(SplLpc, StepDownInvertsTheStepUpWithinQ12Precision)
{
    std::mt19937 rng(17);
    for (int iOrder = 1; iOrder <= 8; ++iOrder)
    {
        for (int iTrial = 0; iTrial < 50; ++iTrial)
        {
            std::vector<int16_t> vecK(iOrder), vecBack(iOrder), vecA(iOrder + 1);
            for (auto& s : vecK)
            {
                s = int16_t(int(rng() % 32001) - 16000);
            }
            SPLIBFIX_DAVU_k2a16(vecK.data(), int16_t(iOrder), vecA.data());
            ASSERT_EQ(4096, vecA[0]);
            std::vector<double> vecPolynomial;
            for (int16_t s : vecA)
            {
                vecPolynomial.push_back(s / 4096.0);
            }
            const std::vector<double> vecExact = StepDown(vecPolynomial);
            SPLIBFIX_DAVU_a2k16(vecA.data(), int16_t(iOrder), vecBack.data());
            for (int i = 0; i < iOrder; ++i)
            {
                // The fixed-point step-down of this polynomial, with Q13 steps.
                ASSERT_NEAR(vecExact[i] * 32768, vecBack[i], 20.0 * iOrder) << "order " << iOrder << " K[" << i << "]";
                // Back to where it started: Q12 keeps three bits less than Q15, and every step down
                // about doubles what is lost.
                ASSERT_NEAR(vecK[i], vecBack[i], 8 << iOrder) << "order " << iOrder << " K[" << i << "]";
            }
            if (iOrder == 1)
            {
                ASSERT_EQ((vecK[0] >> 3) * 8, vecBack[0]);
            }
        }
    }
}

TEST(SplLpc, StepUpFollowsTheRecursionInQ12)
{
    // K in Q15; the step-up in floating point, each product rounded down as Q15 >> 15.
    const int16_t asK[] = {16384, -8192, 4096};
    int16_t asA[4];
    SPLIBFIX_DAVU_k2a16(asK, 3, asA);
    // A1 = 2048; then A1 += (-8192 2048) >> 15 = -512, A2 = -1024; then A1 += (4096 -1024) >> 15
    // = -128, A2 += (4096 1536) >> 15 = 192, A3 = 512.
    const int16_t asWant[] = {4096, 1536 - 128, -1024 + 192, 512};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(asWant[i], asA[i]) << i;
    }
}

TEST(SplLpc, LogAreaRatiosAtTheirBreakpoints)
{
    const struct
    {
        int16_t sK, sLar;
    } aK2Lar[] = {{0, 0},         {22117, 11058}, {22118, 11059},   {31129, 20070},   {31130, 20072},
                  {32767, 26620}, {-1, 0},        {-22118, -11059}, {-32767, -26620}, {-32768, -26624}};
    for (const auto& c : aK2Lar)
    {
        int16_t s = c.sK;
        SPLIBFIX_DAVU_k2lar16(&s, 1);
        EXPECT_EQ(c.sLar, s) << "k2lar16(" << c.sK << ")";
    }
    const struct
    {
        int16_t sLar, sK;
    } aLar2K[] = {{0, 0},         {11058, 22116},   {11059, 22118},   {20069, 31128},   {20070, 31129},
                  {32767, 32767}, {-11059, -22118}, {-20070, -31129}, {-32767, -32767}, {-32768, -32767}};
    for (const auto& c : aLar2K)
    {
        int16_t s = c.sLar;
        SPLIBFIX_DAVU_lar2k16(&s, 1);
        EXPECT_EQ(c.sK, s) << "lar2k16(" << c.sLar << ")";
    }
}

TEST(SplLpc, AutocorrelationShiftKeepsTheSumsInThirtyOneBits)
{
    std::mt19937 rng(3);
    for (int n : {1, 7, 80, 240})
    {
        std::vector<int16_t> vecX(n);
        for (auto& s : vecX)
        {
            s = int16_t(int(rng() % 65535) - 32767);  // no -32768: both forms agree
        }
        std::vector<int32_t> vecR(11), vecR2(11);
        int32_t iScale = -1;
        EXPECT_EQ(11, SPLIBFIX_DAVU_autocorr32(vecX.data(), int16_t(n), 10, vecR.data()));
        EXPECT_EQ(11, SPLIBFIX_DAVU_autocorr32_bugfixed(vecX.data(), int16_t(n), 10, vecR2.data(), 11, &iScale));
        EXPECT_EQ(vecR, vecR2);
        const int iMax = SPLIBFIX_DAVU_w16maxAbsValue(vecX.data(), int16_t(n));
        EXPECT_EQ(std::max(0, SPLIBFIX_DAVU_getbits(n) - SPLIBFIX_DAVU_L_norm(iMax * iMax)), iScale);
        for (int j = 0; j <= 10; ++j)
        {
            int64_t l = 0;
            for (int i = 0; i + j < n; ++i)
            {
                l += (int64_t(vecX[i]) * vecX[i + j]) >> iScale;
            }
            EXPECT_EQ(l, vecR[j]) << "n=" << n << " lag " << j;
        }
    }
}

// The running maximum of autocorr32 is a 16-bit value: a -32768 counts only as the last sample.
TEST(SplLpc, AutocorrelationOfFullScaleNegativeSamples)
{
    const int16_t asFirst[] = {-32768, 1, 1, 1};
    const int16_t asLast[] = {1, -32768};
    int32_t aiR[5];
    int32_t iScale = -1;
    SPLIBFIX_DAVU_autocorr32(asFirst, 4, 0, aiR);  // maximum 1: no shift
    EXPECT_EQ((1 << 30) + 3, aiR[0]);
    SPLIBFIX_DAVU_autocorr32_bugfixed(asFirst, 4, 0, aiR, 1, &iScale);  // 32767: shift 3 - 1
    EXPECT_EQ(2, iScale);
    EXPECT_EQ(1 << 28, aiR[0]);
    SPLIBFIX_DAVU_autocorr32(asLast, 2, 0, aiR);  // 32768 as the last sample: shift 2 - 0
    EXPECT_EQ(1 << 28, aiR[0]);
    // An order below 0 means n lags: R[n] is the empty sum.
    aiR[2] = 77;
    EXPECT_EQ(3, SPLIBFIX_DAVU_autocorr32(asLast, 2, -1, aiR));
    EXPECT_EQ(0, aiR[2]);
}

TEST(SplLpc, HanningWindowReadsTheTableAtItsSteps)
{
    std::vector<int16_t> vecW(2048);
    SPLIBFIX_DAVU_hanning(vecW.data(), 256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(SPLIBFIX_DAVU_HANNINGTAB[i], vecW[i]) << i;
    }
    SPLIBFIX_DAVU_hanning(vecW.data(), 512);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ(SPLIBFIX_DAVU_HANNINGTAB[i >> 1], vecW[i]) << i;
    }
    SPLIBFIX_DAVU_hanning(vecW.data(), 1024);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(SPLIBFIX_DAVU_HANNINGTAB[i >> 2], vecW[i]) << i;
    }
    // Above 1024 points the first steps fall before the table: they read its first entry.
    SPLIBFIX_DAVU_hanning(vecW.data(), 2048);
    EXPECT_EQ(SPLIBFIX_DAVU_HANNINGTAB[0], vecW[0]);
    EXPECT_EQ(SPLIBFIX_DAVU_HANNINGTAB[0], vecW[1]);
    EXPECT_EQ(16384, vecW[2047]);
    for (int i = 1; i < 2048; ++i)
    {
        ASSERT_LE(vecW[i - 1], vecW[i]) << i;
    }
    // Shorter windows: the rising half, within the table's resolution.
    SPLIBFIX_DAVU_hanning(vecW.data(), 100);
    for (int i = 0; i < 100; ++i)
    {
        const double d = std::sin(M_PI * (i + 1) / 200);
        ASSERT_NEAR(16384 * d * d, vecW[i], 16384 * M_PI / 256) << i;
    }
}
}  // namespace
