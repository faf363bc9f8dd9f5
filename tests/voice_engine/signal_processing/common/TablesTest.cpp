// The constant tables against their rules and the values quoted for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
// Recomputes the sine, window and degree tables from their formulas in floating point and compares
// them entry by entry, then pins a few literal entries. The Gaussian table has no formula, so its
// first values, extremes, mean and deviation stand in for one. The tests share no state and can
// run in any order.
TEST(SplTables, GaussianTableHasItsStatistics)
{
    const int16_t asFirst[] = {9178, -7260, 40, 10189, 4894, -3531, -13779, 14764};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(asFirst[i], SPLIBFIX_DAVU_randnTbl[i]) << i;
    }
    double dSum = 0, dSquares = 0;
    int iMin = 0, iMax = 0;
    for (int16_t s : SPLIBFIX_DAVU_randnTbl)
    {
        dSum += s;
        dSquares += double(s) * s;
        iMin = std::min<int>(iMin, s);
        iMax = std::max<int>(iMax, s);
    }
    const double dMean = dSum / 512;
    EXPECT_EQ(-23497, iMin);
    EXPECT_EQ(23319, iMax);
    EXPECT_NEAR(0.0, dMean, 50.0);
    // Deviation as the root of the mean square less the squared mean; 2 % allows about 164 either
    // way.
    EXPECT_NEAR(8192.0, std::sqrt(dSquares / 512 - dMean * dMean), 8192 * 0.02);
}

TEST(SplTables, SineTableIsQ15WithinOne)
{
    for (int i = 0; i < 1024; ++i)
    {
        EXPECT_NEAR(std::round(32767 * std::sin(2 * M_PI * i / 1024)), SPLIBFIX_DAVU_sinTbl1024[i], 1.0) << i;
    }
    const int aiIndex[] = {0, 1, 2, 3, 256, 512, 768};
    const int16_t asWant[] = {0, 201, 402, 603, 32767, 0, -32767};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(asWant[i], SPLIBFIX_DAVU_sinTbl1024[aiIndex[i]]);
    }
}

TEST(SplTables, HanningTableIsTheRoundedSquaredSine)
{
    for (int i = 0; i < 256; ++i)
    {
        const double d = std::sin(M_PI * (i + 1) / 512);
        // With i + 1 the window starts above zero and peaks at the last entry: i = 0 gives 0.617,
        // rounded to 1, and i = 255 gives sin(pi/2), so 16384.
        EXPECT_EQ(std::lround(16384 * d * d), SPLIBFIX_DAVU_HANNINGTAB[i]) << i;
    }
    EXPECT_EQ(1, SPLIBFIX_DAVU_HANNINGTAB[0]);
    EXPECT_EQ(2, SPLIBFIX_DAVU_HANNINGTAB[1]);
    EXPECT_EQ(6, SPLIBFIX_DAVU_HANNINGTAB[2]);
    EXPECT_EQ(10, SPLIBFIX_DAVU_HANNINGTAB[3]);
    EXPECT_EQ(16384, SPLIBFIX_DAVU_HANNINGTAB[255]);
}

TEST(SplTables, DegreeTablesAreQ13WithinOne)
{
    for (int i = 0; i < 360; ++i)
    {
        const double dRad = i * M_PI / 180;
        EXPECT_NEAR(std::round(8192 * std::cos(dRad)), SPLIBFIX_DAVU_cosTbl[i], 1.0) << i;
        // The margin of one is needed: 8192 sin(1 degree) is 142.97 and rounds to 143, while the
        // table holds 142.
        EXPECT_NEAR(std::round(8192 * std::sin(dRad)), SPLIBFIX_DAVU_sinTbl[i], 1.0) << i;
    }
    const int16_t asCos[] = {8192, 8190, 8187};
    const int16_t asSin[] = {0, 142, 285};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(asCos[i], SPLIBFIX_DAVU_cosTbl[i]);
        EXPECT_EQ(asSin[i], SPLIBFIX_DAVU_sinTbl[i]);
    }
}
}  // namespace
