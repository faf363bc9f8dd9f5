// Scalar arithmetic of the signal library against exact oracles (64-bit integers and doubles)
// on a million random operands each, plus the values the library promises at its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
// Count of random draws for each table row, and for the square root and Div_32 tests as well.
constexpr int kRandomOperands = 1000000;

struct Args
{
    // 64-bit fields hold signed and unsigned 32-bit operands alike, and the oracles can add or
    // subtract them without overflow. Operands a routine does not take are 0.
    int64_t a, b, c;
};

using Rng = std::mt19937_64;

// Mostly the whole range, often the neighbourhood of a power of two and of zero: where
// saturation, normalisation and rounding change.
int64_t Interesting(Rng& rng, int iBits, bool bSigned)
{
    // 16 signed bits give -32768 to 32767, and 32 unsigned bits give 0 to 4294967295.
    const int64_t lLow = bSigned ? -(int64_t(1) << (iBits - 1)) : 0;
    const int64_t lHigh = bSigned ? (int64_t(1) << (iBits - 1)) - 1 : (int64_t(1) << iBits) - 1;
    int64_t l;
    // A quarter of the draws falls near zero, a quarter near a power of two and the other half
    // anywhere in the range.
    switch (rng() % 4)
    {
    case 0: l = int64_t(rng() % 33) - 16; break;
    case 1:
    {
        // The exponent goes up to iBits - 1, so for signed types the largest power already lies
        // one past the maximum. The clamp at the end pulls it back to the edge.
        const int64_t lPower = int64_t(1) << (rng() % iBits);
        l = (rng() % 2 ? -lPower : lPower) + int64_t(rng() % 5) - 2;
        break;
    }
    // The modulus is the number of values with both ends included, 65536 for 16 bits, so the
    // maximum can be drawn too.
    default: l = lLow + int64_t(rng() % uint64_t(lHigh - lLow + 1)); break;
    }
    // Draws outside the range collapse onto its ends, such as -5 onto 0 for an unsigned operand,
    // which makes the edge values frequent.
    return l < lLow ? lLow : (l > lHigh ? lHigh : l);
}

int64_t Clamp(int64_t l, int64_t lLow, int64_t lHigh)
{
    return l < lLow ? lLow : (l > lHigh ? lHigh : l);
}

// Largest k for which x 2^k still lies in [low, high]: the normalisation of x.
int64_t ShiftsThatFit(int64_t x, int64_t lLow, int64_t lHigh)
{
    int64_t k = 0;
    // With 16 bits, 1 gives 14, because 16384 fits and 32768 does not, while -1 gives 15, because
    // -32768 still fits. Zero fits at any shift and would never leave the range, so the oracles
    // answer it before calling this. For other values the tested product is at most twice a value
    // in range and cannot overflow 64 bits.
    while (k < 64 && x * (int64_t(1) << (k + 1)) >= lLow && x * (int64_t(1) << (k + 1)) <= lHigh)
    {
        ++k;
    }
    return k;
}

struct Row
{
    const char* pszName;
    // The generator has to respect the preconditions of the routine, since its operands go to the
    // function unchecked; Fraction exists for that reason.
    Args (*random)(Rng&);
    int64_t (*function)(const Args&);
    int64_t (*oracle)(const Args&);
    // Operands run before the random ones, for cases that chance would rarely hit.
    std::vector<Args> vecEdges;
};

Args Two16(Rng& rng)
{
    return {Interesting(rng, 16, true), Interesting(rng, 16, true), 0};
}
Args Two32(Rng& rng)
{
    return {Interesting(rng, 32, true), Interesting(rng, 32, true), 0};
}
Args One16(Rng& rng)
{
    return {Interesting(rng, 16, true), 0, 0};
}
Args One32(Rng& rng)
{
    return {Interesting(rng, 32, true), 0, 0};
}
Args OneU32(Rng& rng)
{
    return {Interesting(rng, 32, false), 0, 0};
}
Args Num32Den16(Rng& rng)
{
    return {Interesting(rng, 32, true), Interesting(rng, 16, true), 0};
}
Args NumU32DenU16(Rng& rng)
{
    return {Interesting(rng, 32, false), Interesting(rng, 16, false), 0};
}
// 0 <= num < den.
Args Fraction(Rng& rng)
{
    // The modulus keeps the first term at 0x7ffffffe or less, so the denominator lies between 1
    // and 0x7fffffff and the remainder by it is a valid numerator.
    const int64_t lDen = 1 + Interesting(rng, 31, false) % 0x7fffffff;
    return {Interesting(rng, 31, false) % lDen, lDen, 0};
}

// Held as 64-bit values so that the oracles compute and return int64_t throughout.
const int64_t kMin32 = INT32_MIN;
const int64_t kMax32 = INT32_MAX;

const std::vector<Row>& Rows()
{
    // The library lambdas name int64_t as their return type because the function pointers in Row
    // require exactly that. Two division rows differ on overflow: for INT32_MIN / -1 div_32_16 is
    // expected to clamp to INT32_MAX, while div_32_16_res16 keeps the low 16 bits, which gives 0
    // there and -31072 for 100000 / 1. The div32 oracle shifts the numerator by 31 first, so 1 / 2
    // becomes 0x40000000.
    static const std::vector<Row> s_vec = {
        {"s_add_sat",
         Two16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_s_add_sat(int16_t(x.a), int16_t(x.b)); },
         [](const Args& x) { return Clamp(x.a + x.b, -32768, 32767); },
         {{30000, 10000, 0}, {-32768, -1, 0}, {32767, 1, 0}, {-32768, 32767, 0}}},
        {"s_sub_sat",
         Two16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_s_sub_sat(int16_t(x.a), int16_t(x.b)); },
         [](const Args& x) { return Clamp(x.a - x.b, -32768, 32767); },
         {{-32768, 1, 0}, {0, -32768, 0}, {32767, -32768, 0}}},
        {"l_add_sat",
         Two32,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_l_add_sat(int32_t(x.a), int32_t(x.b)); },
         [](const Args& x) { return Clamp(x.a + x.b, kMin32, kMax32); },
         {{kMax32, 1, 0}, {kMin32, -1, 0}, {kMin32, kMin32, 0}, {kMax32, kMin32, 0}}},
        {"l_sub_sat",
         Two32,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_l_sub_sat(int32_t(x.a), int32_t(x.b)); },
         [](const Args& x) { return Clamp(x.a - x.b, kMin32, kMax32); },
         {{kMin32, 1, 0}, {0, kMin32, 0}, {kMax32, -1, 0}, {-1, kMax32, 0}}},
        {"S_norm",
         One16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_S_norm(int16_t(x.a)); },
         [](const Args& x) { return x.a == 0 ? 0 : ShiftsThatFit(x.a, -32768, 32767); },
         {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {-32768, 0, 0}, {32767, 0, 0}, {-16384, 0, 0}, {-16385, 0, 0}}},
        // -1 normalises to 0 here, not 31: the library's own rule.
        {"L_norm",
         One32,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_L_norm(int32_t(x.a)); },
         [](const Args& x) { return x.a == 0 || x.a == -1 ? 0 : ShiftsThatFit(x.a, kMin32, kMax32); },
         {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {kMin32, 0, 0}, {kMax32, 0, 0}, {0x40000000, 0, 0}}},
        {"normU32",
         OneU32,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_normU32(uint32_t(x.a)); },
         [](const Args& x) { return x.a == 0 ? 0 : ShiftsThatFit(x.a, 0, 0xffffffffLL); },
         {{0, 0, 0}, {1, 0, 0}, {0x80000000LL, 0, 0}, {0xffffffffLL, 0, 0}}},
        {"getbits",
         OneU32,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_getbits(uint32_t(x.a)); },
         [](const Args& x) {
             // Counts the bits needed to write x: the smallest b with 2^b above it, so 0 gives 0,
             // 256 gives 9 and 0xffffffff gives 32.
             int64_t b = 0;
             while ((int64_t(1) << b) <= x.a)
             {
                 ++b;
             }
             return b;
         },
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {256, 0, 0}, {0xffffffffLL, 0, 0}}},
        {"div_32_16",
         Num32Den16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_div_32_16(int32_t(x.a), int16_t(x.b)); },
         [](const Args& x) { return x.b == 0 ? kMax32 : Clamp(x.a / x.b, kMin32, kMax32); },
         {{5, 0, 0}, {-7, 2, 0}, {7, -2, 0}, {kMin32, -1, 0}, {kMin32, 1, 0}, {kMax32, -32768, 0}}},
        {"div_32_16_res16",
         Num32Den16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_div_32_16_res16(int32_t(x.a), int16_t(x.b)); },
         [](const Args& x) -> int64_t { return x.b == 0 ? 32767 : int16_t(uint16_t(uint64_t(x.a / x.b))); },
         {{5, 0, 0}, {-7, 2, 0}, {kMin32, -1, 0}, {100000, 1, 0}}},
        {"div_U32_U16",
         NumU32DenU16,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_div_U32_U16(uint32_t(x.a), uint16_t(x.b)); },
         [](const Args& x) { return x.b == 0 ? int64_t(0xffffffff) : x.a / x.b; },
         {{5, 0, 0}, {0xffffffffLL, 1, 0}, {0xffffffffLL, 0xffff, 0}}},
        {"div32",
         Fraction,
         [](const Args& x) -> int64_t { return SPLIBFIX_DAVU_div32(int32_t(x.a), int32_t(x.b)); },
         [](const Args& x) { return x.a == 0 ? 0 : (x.a << 31) / x.b; },
         {{0, 0, 0}, {0, 5, 0}, {1, 2, 0}, {kMax32 - 1, kMax32, 0}, {1, kMax32, 0}}},
    };
    return s_vec;
}

TEST(SplArithmetic, EveryScalarRoutineMatchesItsOracle)
{
    // One fixed seed serves all rows in turn, so a run can be repeated, but a new row changes the
    // random operands of the rows after it.
    Rng rng(53);
    for (const Row& row : Rows())
    {
        int iFailures = 0;
        auto check = [&](const Args& x) {
            const int64_t lGot = row.function(x);
            const int64_t lWant = row.oracle(x);
            // The counter moves only on a mismatch, because && stops before it otherwise. The
            // first five mismatches are printed, and the rest still count towards the total
            // reported after the row.
            if (lGot != lWant && ++iFailures <= 5)
            {
                ADD_FAILURE() << row.pszName << "(" << x.a << ", " << x.b << "): " << lGot << ", expected " << lWant;
            }
        };
        for (const Args& x : row.vecEdges)
        {
            check(x);
        }
        for (int i = 0; i < kRandomOperands; ++i)
        {
            check(row.random(rng));
        }
        EXPECT_EQ(0, iFailures) << row.pszName;
    }
}

// The values the library states at its edges.
TEST(SplArithmetic, StatedEdgeValues)
{
    // The magnitude 32768 does not fit 16 bits, so the expected maximum is 32767.
    const int16_t asMinOnly[] = {-32768};
    // On a tie the first position is expected: index 1, not 2.
    const int16_t asTies[] = {3, 7, 7};
    // The calls run while the table is built; the loop below just compares. Some expected values
    // are the routine's own results rather than exact ones: the true root of 2^30 is 32768, but
    // 32792 is expected. S_norm and L_norm also differ on -1, 15 against 0.
    const struct
    {
        const char* pszWhat;
        int64_t lGot;
        int64_t lWant;
    } aCases[] = {
        {"s_add_sat(30000, 10000)", SPLIBFIX_DAVU_s_add_sat(30000, 10000), 32767},
        {"l_sub_sat(0x80000000, 1)", SPLIBFIX_DAVU_l_sub_sat(INT32_MIN, 1), INT32_MIN},
        {"div_32_16(5, 0)", SPLIBFIX_DAVU_div_32_16(5, 0), 0x7fffffff},
        {"div_32_16(-7, 2)", SPLIBFIX_DAVU_div_32_16(-7, 2), -3},
        {"div_32_16_res16(5, 0)", SPLIBFIX_DAVU_div_32_16_res16(5, 0), 32767},
        {"div_U32_U16(5, 0)", SPLIBFIX_DAVU_div_U32_U16(5, 0), 0xffffffff},
        {"div32(0, 0)", SPLIBFIX_DAVU_div32(0, 0), 0},
        {"w16maxAbsValue({-32768})", SPLIBFIX_DAVU_w16maxAbsValue(asMinOnly, 1), 32767},
        {"w16maxIndex({3, 7, 7})", SPLIBFIX_DAVU_w16maxIndex(asTies, 3), 1},
        {"sqrt(0)", SPLIBFIX_DAVU_sqrt(0), 0},
        {"sqrt(100)", SPLIBFIX_DAVU_sqrt(100), 10},
        {"sqrt(2^20)", SPLIBFIX_DAVU_sqrt(1 << 20), 1024},
        {"sqrt(2^30)", SPLIBFIX_DAVU_sqrt(1 << 30), 32792},
        {"sqrt(0x7fffffff)", SPLIBFIX_DAVU_sqrt(0x7fffffff), 46338},
        {"getbits(0)", SPLIBFIX_DAVU_getbits(0), 0},
        {"getbits(256)", SPLIBFIX_DAVU_getbits(256), 9},
        {"S_norm(-1)", SPLIBFIX_DAVU_S_norm(-1), 15},
        {"L_norm(-1)", SPLIBFIX_DAVU_L_norm(-1), 0},
        {"L_norm(0)", SPLIBFIX_DAVU_L_norm(0), 0},
        {"normU32(0)", SPLIBFIX_DAVU_normU32(0), 0},
    };
    for (const auto& c : aCases)
    {
        EXPECT_EQ(c.lWant, c.lGot) << c.pszWhat;
    }
}

// The series is not exact: its worst error over the whole range stays within this bound, the
// largest seen over every power of two, their neighbours and a million random values.
TEST(SplArithmetic, SquareRootStaysWithinTheSeriesBound)
{
    // For 2^30 the routine gives 32792 against a true 32768. Less the one unit allowed, that is 23
    // / 32768, about 0.0007, just under the bound.
    constexpr double kWorstRelative = 0.0008;
    Rng rng(7);
    double dWorst = 0;
    auto check = [&](int32_t x) {
        const double dTrue = std::sqrt(double(x));
        const int32_t iGot = SPLIBFIX_DAVU_sqrt(x);
        // Truncation of the last shift costs up to one unit besides the series' error.
        const double dError = std::max(0.0, std::fabs(iGot - dTrue) - 1.0) / dTrue;
        dWorst = std::max(dWorst, dError);
    };
    for (int b = 0; b < 31; ++b)
    {
        for (int d = -2; d <= 2; ++d)
        {
            const int64_t l = (int64_t(1) << b) + d;
            // Drops the zero and negative values around the smallest powers; zero would also
            // divide by a root of 0.
            if (l > 0 && l <= INT32_MAX)
            {
                check(int32_t(l));
            }
        }
    }
    for (int i = 0; i < kRandomOperands; ++i)
    {
        // Setting the lowest bit keeps zero out without leaving the 31-bit range, so the random
        // values are all odd.
        check(int32_t(Interesting(rng, 31, false) | 1));
    }
    EXPECT_LE(dWorst, kWorstRelative);
    // A more exact routine fails here as well, once its worst error drops to 0.0004 or less. The
    // constant then has to be measured again.
    EXPECT_GT(dWorst, kWorstRelative / 2) << "bound no longer tight: the series changed";
}

TEST(SplArithmetic, SquareRootOfOneMinusSquare)
{
    // Q15 values: 16384 is one half, and 23170 is about the root of one half, where x and the
    // result are nearly equal.
    const int16_t asX[] = {0, 16384, -16384, 32767, 23170};
    int16_t asY[5];
    SPLIBFIX_DAVU_sqrt_1_minus_x2(asX, 5, asY);
    for (int i = 0; i < 5; ++i)
    {
        // The constant is one in Q30 less one unit. For 16384 the root of 0x3fffffff - 2^28 is
        // about 28378, and -16384 must give the same because the sign is lost in the square.
        const double dWant = std::sqrt(0x3fffffff - double(asX[i]) * asX[i]);
        // The tolerance is that of the square root test, one unit plus 0.0008 of the value, so
        // about 23.7 for 28378.
        EXPECT_NEAR(dWant, asY[i], 1.0 + dWant * 0.0008) << asX[i];
    }
}

// Div_32 is one Newton-Raphson step: close to the exact Q31 quotient for normalised
// denominators and numerators below them.
TEST(SplArithmetic, DivisionByHighAndLowWordsApproachesTheQuotient)
{
    Rng rng(11);
    double dWorst = 0;
    for (int i = 0; i < kRandomOperands; ++i)
    {
        // The range 0x40000000 to 0x7fffffff is that of normalised denominators, and a numerator
        // below it keeps the quotient under one.
        const int32_t iDen = int32_t(0x40000000 + rng() % 0x40000000);
        const int32_t iNum = int32_t(rng() % uint64_t(iDen));
        const int16_t sHi = int16_t(iDen >> 16);
        // The denominator is split as hi * 65536 + lo * 2, with lo below 32768, so its lowest bit
        // is lost: 0x40000003 becomes hi 0x4000 and lo 1, which stand for 0x40000002.
        const int16_t sLo = int16_t((iDen - (int32_t(sHi) << 16)) >> 1);
        // The expected quotient uses the rebuilt denominator, not iDen, so the dropped bit does
        // not count as an error of the routine. ldexp by 31 brings it to Q31.
        const double dWant = std::ldexp(double(iNum) / ((double(sHi) * 65536) + 2.0 * sLo), 31);
        dWorst = std::max(dWorst, std::fabs(SPLIBFIX_DAVU_Div_32(iNum, sHi, sLo) - dWant));
    }
    // The bound is in units of the Q31 result.
    EXPECT_LE(dWorst, 40.0);
}

TEST(SplArithmetic, VersionIsCopiedWithinTheGivenLength)
{
    char acBuffer[8];
    // The fill shows which bytes a call wrote.
    memset(acBuffer, 'x', sizeof(acBuffer));
    EXPECT_EQ(0, SPLIBFIX_DAVU_version(acBuffer, 8));
    EXPECT_STREQ("1.1.0", acBuffer);
    memset(acBuffer, 'x', sizeof(acBuffer));
    EXPECT_EQ(0, SPLIBFIX_DAVU_version(acBuffer, 3));
    // A length of 3 copies three characters and no terminator, so the fourth byte keeps its fill.
    EXPECT_EQ(0, memcmp(acBuffer, "1.1x", 4));
    EXPECT_EQ(0, SPLIBFIX_DAVU_version(acBuffer, -1));
    // The buffer was not refilled before the call with -1, so this is the character the call
    // before left there.
    EXPECT_EQ('1', acBuffer[0]);
}
}  // namespace
