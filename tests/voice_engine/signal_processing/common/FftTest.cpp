// The fixed-point FFT and inverse FFT against numpy (committed vectors) and their exact cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SplTestData.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace spltest;

namespace
{
// Reads the vectors once and shares them between tests. The keys join a prefix and the order, as
// in in7, fwd7 and inv7.
const Vectors& Numpy()
{
    static const Vectors s_vectors = ReadVectors("fft.txt");
    return s_vectors;
}

// Moves bit b to position iOrder - 1 - b, so 3 (011) becomes 6 (110) at order 3. At order 0 the
// loop does not run and the only index, 0, maps to itself.
int BitReversed(int i, int iOrder)
{
    int j = 0;
    for (int b = 0; b < iOrder; ++b)
    {
        j |= ((i >> b) & 1) << (iOrder - 1 - b);
    }
    return j;
}

// An exact match divides by zero noise and gives infinity, which passes a lower bound. The 50 dB
// demanded below means error power of at most 1/100000 of the signal power.
double SnrDb(const std::vector<double>& rvecWant, const std::vector<double>& rvecGot)
{
    double dSignal = 0, dNoise = 0;
    for (size_t i = 0; i < rvecWant.size(); ++i)
    {
        dSignal += rvecWant[i] * rvecWant[i];
        dNoise += (rvecGot[i] - rvecWant[i]) * (rvecGot[i] - rvecWant[i]);
    }
    return 10 * std::log10(dSignal / dNoise);
}

TEST(SplFft, BitReversalPermutesThePoints)
{
    for (int iOrder = 0; iOrder <= 10; ++iOrder)
    {
        const int iN = 1 << iOrder;
        std::vector<int16_t> vec(2 * iN);
        for (int i = 0; i < iN; ++i)
        {
            // Point i holds the pair (i, -i), so the result shows where each point went and that
            // its real and imaginary parts moved together.
            vec[2 * i] = int16_t(i);
            vec[2 * i + 1] = int16_t(-i);
        }
        ASSERT_EQ(0, SPLIBFIX_DAVU_cbrev(vec.data(), int16_t(iOrder)));
        for (int i = 0; i < iN; ++i)
        {
            ASSERT_EQ(BitReversed(i, iOrder), vec[2 * i]) << iOrder;
            ASSERT_EQ(-BitReversed(i, iOrder), vec[2 * i + 1]) << iOrder;
        }
    }
}

TEST(SplFft, ImpulseGivesAFlatSpectrumScaledByOneOverN)
{
    for (int iOrder = 1; iOrder <= 10; ++iOrder)
    {
        const int iN = 1 << iOrder;
        std::vector<int16_t> vec(2 * iN, 0);
        // Index 0 is its own bit reversal, so the impulse needs no cbrev call before the
        // transform.
        vec[0] = 16384;
        ASSERT_EQ(0, SPLIBFIX_DAVU_cfft(vec.data(), int16_t(iOrder), 1));
        for (int k = 0; k < iN; ++k)
        {
            // The division is exact for each order tested: 8192 at order 1 down to 16 at order 10.
            ASSERT_EQ(16384 / iN, vec[2 * k]) << "order " << iOrder << " bin " << k;
            ASSERT_EQ(0, vec[2 * k + 1]) << "order " << iOrder << " bin " << k;
        }
    }
}

TEST(SplFft, ForwardAndInverseMatchNumpy)
{
    for (int iOrder = 7; iOrder <= 10; ++iOrder)
    {
        const std::string strOrder = std::to_string(iOrder);
        const std::vector<int16_t> vecIn = ToInt16(Numpy().at("in" + strOrder));
        for (int16_t sMode : {0, 1})
        {
            // The transforms work in place, so each one starts from a fresh copy of the input, and
            // cbrev must come first because they expect the points in bit-reversed order.
            std::vector<int16_t> vec = vecIn;
            ASSERT_EQ(0, SPLIBFIX_DAVU_cbrev(vec.data(), int16_t(iOrder)));
            ASSERT_EQ(0, SPLIBFIX_DAVU_cfft(vec.data(), int16_t(iOrder), sMode));
            const double dForward = SnrDb(Numpy().at("fwd" + strOrder), std::vector<double>(vec.begin(), vec.end()));
            EXPECT_GE(dForward, 50.0) << "cfft order " << iOrder << " mode " << sMode;

            vec = vecIn;
            ASSERT_EQ(0, SPLIBFIX_DAVU_cbrev(vec.data(), int16_t(iOrder)));
            const int iExponent = SPLIBFIX_DAVU_cifft(vec.data(), int16_t(iOrder), sMode);
            ASSERT_GE(iExponent, 0);
            std::vector<double> vecScaled;
            for (int16_t s : vec)
            {
                // A non-negative return value counts the halvings made on the way, so a stored
                // 1000 with exponent 3 stands for 8000. The forward result is compared without
                // such a step, its 1/N scale being fixed.
                vecScaled.push_back(std::ldexp(s, iExponent));
            }
            const double dInverse = SnrDb(Numpy().at("inv" + strOrder), vecScaled);
            EXPECT_GE(dInverse, 50.0) << "cifft order " << iOrder << " mode " << sMode;
        }
    }
}

// The inverse shifts a stage only when its largest value could overflow 16 bits.
TEST(SplFft, InverseScalesOnlyWhenNeeded)
{
    std::vector<int16_t> vec(2 * 8, 0);
    vec[0] = 100;  // a flat spectrum of 100: the inverse is an impulse of 800
    for (int k = 0; k < 8; ++k)
    {
        vec[2 * k] = 100;
    }
    // Exponent 0 means that no stage was shifted, so 8 * 100 = 800 appears unscaled. All points
    // being equal, bit reversal would change nothing and is left out.
    EXPECT_EQ(0, SPLIBFIX_DAVU_cifft(vec.data(), 3, 1));
    EXPECT_EQ(800, vec[0]);
    for (int i = 1; i < 16; ++i)
    {
        EXPECT_EQ(0, vec[i]) << i;
    }
}

TEST(SplFft, MoreThanTenTwentyFourPointsAreRefusedUntouched)
{
    std::vector<int16_t> vec(2 * 2048);
    for (size_t i = 0; i < vec.size(); ++i)
    {
        // The factor is odd, so the 4096 values stay distinct even after wrapping to 16 bits, and
        // any swapped or overwritten entry shows in the final comparison.
        vec[i] = int16_t(i * 37);
    }
    const std::vector<int16_t> vecBefore = vec;
    EXPECT_EQ(-1, SPLIBFIX_DAVU_cfft(vec.data(), 11, 0));
    EXPECT_EQ(-1, SPLIBFIX_DAVU_cfft(vec.data(), 11, 1));
    EXPECT_EQ(-1, SPLIBFIX_DAVU_cifft(vec.data(), 11, 1));
    EXPECT_EQ(-1, SPLIBFIX_DAVU_cbrev(vec.data(), 11));
    // A negative order is refused in the same way. The comparison after it covers all five calls
    // at once.
    EXPECT_EQ(-1, SPLIBFIX_DAVU_cfft(vec.data(), -1, 1));
    EXPECT_EQ(vecBefore, vec);
}
}  // namespace
