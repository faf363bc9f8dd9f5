// Vector routines, searches, energy, correlation and random numbers against plain loops written
// with 64-bit arithmetic, for every length from 0 to 40 (the unrolled loops and their remainders).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
// Runs the vector routines on random inputs and compares each result with an oracle computed in 64
// bits and then cut to the width of the routine. The 16-bit routines sit in a table that pairs a
// call with a formula for output element i, and one test walks that table over the lengths, with
// small and full-scale samples. The 32-bit routines, sums, searches, scaling and random numbers
// have tests of their own. Generators have fixed seeds and are drawn from in sequence, so adding a
// draw changes the inputs of what follows it.
constexpr int kMaxLength = 40;
// Fills the one element behind an output, so that a write past the end shows up.
constexpr int16_t kSentinel = 0x5a5a;

using VectorRng = std::mt19937;

// Wraps to the low 16 bits the way a plain 16-bit store does: 32768 becomes -32768 and 65537
// becomes 1.
int16_t Low16(int64_t l)
{
    return int16_t(uint16_t(uint64_t(l)));
}
// The same wrap at 32 bits, for sums that a 32-bit accumulator would let overflow.
int32_t Low32(int64_t l)
{
    return int32_t(uint32_t(uint64_t(l)));
}
// x / 2^s rounded down; a negative s multiplies. Amounts of 32 or more give 0 or -1 (right) and
// 0 (left) on 32-bit values.
int64_t ShiftRight(int64_t x, int s)
{
    if (s >= 0)
    {
        // The sign decides from 32 on. Below that the shift rounds down, so -5 by 1 gives -3 and
        // not -2.
        return s >= 32 ? (x < 0 ? -1 : 0) : (x >> s);
    }
    // Multiplying avoids a left shift of a negative value, and Low32 drops what a 32-bit register
    // would lose. A 32-bit x times at most 2^31 still fits 64 bits.
    return -s >= 32 ? 0 : int64_t(Low32(x * (int64_t(1) << -s)));
}

// One random set of arguments; each row of the table takes the ones its routine needs.
struct Inputs
{
    std::vector<int16_t> a, b;
    std::vector<int32_t> x32;
    int16_t sGainA, sGainB;
    int32_t iRound;
    int sShift, sShiftB;
};

// Draws n + 1 elements for length n. The extra one lets routines start at index 1 or read
// backwards from index n, and keeps the data pointers usable at n = 0. Full scale includes -32768,
// the value whose negation does not fit 16 bits.
Inputs Draw(VectorRng& rng, int n, bool bFullScale)
{
    Inputs in;
    std::uniform_int_distribution<int> sample(bFullScale ? -32768 : -3000, bFullScale ? 32767 : 3000);
    std::uniform_int_distribution<int32_t> word(INT32_MIN, INT32_MAX);
    for (int i = 0; i < n + 1; ++i)
    {
        in.a.push_back(int16_t(sample(rng)));
        in.b.push_back(int16_t(sample(rng)));
        in.x32.push_back(word(rng));
    }
    in.sGainA = int16_t(sample(rng));
    in.sGainB = int16_t(sample(rng));
    in.iRound = word(rng);
    in.sShift = std::uniform_int_distribution<int>(0, 20)(rng);
    in.sShiftB = std::uniform_int_distribution<int>(0, 20)(rng);
    return in;
}

// One 16-bit vector routine and its plain loop: output element i from the inputs.
struct Int16Row
{
    const char* pszName;
    std::function<void(const Inputs&, int16_t*, int)> routine;
    std::function<int64_t(const Inputs&, int, const int16_t* psPrevious)> element;
};

// Built on the first call and kept for the life of the program. Where a routine stores 16 bits
// without saturating, its formula ends in Low16, so the wrap is part of what is checked.
const std::vector<Int16Row>& Int16Rows()
{
    static const std::vector<Int16Row> s_vec = {
        {"memset16", [](const Inputs& in, int16_t* y, int n) { SPLIBFIX_DAVU_memset16(y, in.sGainA, int16_t(n)); },
         [](const Inputs& in, int, const int16_t*) -> int64_t { return in.sGainA; }},
        {"w16zeros", [](const Inputs&, int16_t* y, int n) { EXPECT_EQ(n, SPLIBFIX_DAVU_w16zeros(y, int16_t(n))); },
         [](const Inputs&, int, const int16_t*) -> int64_t { return 0; }},
        {"w16right",
         [](const Inputs& in, int16_t* y, int n) {
             // Asks for the last n of n + 1 elements, which is why the oracle reads a[i + 1].
             EXPECT_EQ(n, SPLIBFIX_DAVU_w16right(in.a.data(), int16_t(n + 1), int16_t(n), y));
         },
         [](const Inputs& in, int i, const int16_t*) -> int64_t { return in.a[i + 1]; }},
        {"w16shift right",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_w16shift(y, int16_t(n), in.a.data(), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) { return int64_t(Low16(ShiftRight(in.a[i], in.sShift))); }},
        {"w16shift left",
         [](const Inputs& in, int16_t* y, int n) {
             // A negative amount shifts left; the oracle gets the same negated amount.
             SPLIBFIX_DAVU_w16shift(y, int16_t(n), in.a.data(), int16_t(-in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) { return int64_t(Low16(ShiftRight(in.a[i], -in.sShift))); }},
        {"w32tow16shift",
         [](const Inputs& in, int16_t* y, int n) {
             // Taking 4 off moves the range from 0..20 to -4..16, so one row covers both
             // directions.
             SPLIBFIX_DAVU_w32tow16shift(y, int16_t(n), in.x32.data(), int16_t(in.sShift - 4));
         },
         [](const Inputs& in, int i, const int16_t*) { return int64_t(Low16(ShiftRight(in.x32[i], in.sShift - 4))); }},
        {"w16add_shift",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_w16add_shift(y, in.a.data(), in.b.data(), int16_t(n), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) {
             return int64_t(Low16(ShiftRight(in.a[i] + in.b[i], in.sShift)));
         }},
        {"w16mult_shift",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_w16mult_shift(y, in.a.data(), in.b.data(), int16_t(n), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) {
             return int64_t(Low16(ShiftRight(int64_t(in.a[i]) * in.b[i], in.sShift)));
         }},
        {"w16mult_shift_rev",
         [](const Inputs& in, int16_t* y, int n) {
             // The second input is handed over by its last element and read backwards. For n = 3
             // the factors are b[3], b[2], b[1], which the oracle finds as b.size() - 1 - i.
             SPLIBFIX_DAVU_w16mult_shift_rev(y, in.a.data(), in.b.data() + n, int16_t(n), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) {
             return int64_t(Low16(ShiftRight(int64_t(in.a[i]) * in.b[in.b.size() - 1 - i], in.sShift)));
         }},
        {"scaleVecWithFixedConstant",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_scaleVecWithFixedConstant(in.a.data(), y, in.sGainA, int16_t(n), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) {
             return int64_t(Low16(ShiftRight(int64_t(in.sGainA) * in.a[i], in.sShift)));
         }},
        {"scaleVecWithFixedConstant_SAT",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_scaleVecWithFixedConstant_SAT(in.a.data(), y, in.sGainA, int16_t(n), int16_t(in.sShift));
         },
         [](const Inputs& in, int i, const int16_t*) {
             // Clamped instead of wrapped: 3000 * 3000 unshifted is 9000000 and must give 32767,
             // where Low16 would give 21568.
             return std::clamp<int64_t>(ShiftRight(int64_t(in.sGainA) * in.a[i], in.sShift), -32768, 32767);
         }},
        {"ScaleVecWithGainWithRounding",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_ScaleVecWithGainWithRounding(y, in.a.data(), in.sGainA, in.iRound, int16_t(in.sShift),
                                                        int16_t(n));
         },
         [](const Inputs& in, int i, const int16_t*) {
             // The rounding term is any 32-bit word, so the sum can overflow. It has to wrap at 32
             // bits before the shift, because the wrapped sign bit decides what is shifted in.
             return int64_t(Low16(ShiftRight(Low32(int64_t(in.iRound) + int64_t(in.sGainA) * in.a[i]), in.sShift)));
         }},
        {"AddScaleVecWithGainWithRounding",
         [](const Inputs& in, int16_t* y, int n) {
             // This routine adds to what the output already holds, so the output is loaded with b
             // first and the oracle starts from b[i].
             for (int i = 0; i < n; ++i)
             {
                 y[i] = in.b[i];
             }
             SPLIBFIX_DAVU_AddScaleVecWithGainWithRounding(y, in.a.data(), in.sGainA, in.iRound, int16_t(in.sShift),
                                                           int16_t(n));
         },
         [](const Inputs& in, int i, const int16_t*) {
             const int64_t lScaled = ShiftRight(Low32(int64_t(in.iRound) + int64_t(in.sGainA) * in.a[i]), in.sShift);
             return int64_t(Low16(in.b[i] + lScaled));
         }},
        {"addScaledVecToScaledVec",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_addScaledVecToScaledVec(in.a.data(), in.sGainA, int16_t(in.sShift), in.b.data(), in.sGainB,
                                                   int16_t(in.sShiftB), y, int16_t(n));
         },
         [](const Inputs& in, int i, const int16_t*) {
             // Each product is shifted by its own amount before the addition. Shifting the sum
             // instead would round differently: 3 >> 1 plus 3 >> 1 is 2, but 6 >> 1 is 3.
             return int64_t(Low16(ShiftRight(int64_t(in.sGainA) * in.a[i], in.sShift) +
                                  ShiftRight(int64_t(in.sGainB) * in.b[i], in.sShiftB)));
         }},
        {"addScaledVecToScaledVecRnd",
         [](const Inputs& in, int16_t* y, int n) {
             SPLIBFIX_DAVU_addScaledVecToScaledVecRnd(in.a.data(), in.sGainA, in.b.data(), in.sGainB,
                                                      int16_t(in.sShift), y, int16_t(n));
         },
         [](const Inputs& in, int i, const int16_t*) {
             // The rounding term is half the divisor, 8 for a shift of 4. Shifting up and then
             // down by one makes it 0 for a shift of 0, where there is nothing to round.
             const int64_t lSum =
                 int64_t(in.sGainA) * in.a[i] + int64_t(in.sGainB) * in.b[i] + ((int64_t(1) << in.sShift) >> 1);
             // Both products and the rounding term share one 32-bit sum, which wraps before the
             // single shift.
             return int64_t(Low16(ShiftRight(Low32(lSum), in.sShift)));
         }},
        {"sqrt_1_minus_x2",
         [](const Inputs& in, int16_t* y, int n) { SPLIBFIX_DAVU_sqrt_1_minus_x2(in.a.data(), int16_t(n), y); },
         [](const Inputs& in, int i, const int16_t*) {
             // The root comes from the library itself, so this row checks the argument and the
             // loop, not the root. The square of -32768 is 2^30, so the argument goes no lower
             // than -1 and stays within 32 bits.
             return int64_t(Low16(SPLIBFIX_DAVU_sqrt(0x3fffffff - int32_t(in.a[i]) * in.a[i])));
         }},
    };
    return s_vec;
}

TEST(SplVectors, UnrolledRoutinesEqualTheirPlainLoops)
{
    VectorRng rng(40);
    for (const Int16Row& row : Int16Rows())
    {
        for (int n = 0; n <= kMaxLength; ++n)
        {
            for (bool bFull : {false, true})
            {
                const Inputs in = Draw(rng, n, bFull);
                // One element longer than the routine is told, for the sentinel.
                std::vector<int16_t> vecY(n + 1, kSentinel);
                row.routine(in, vecY.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ(row.element(in, i, vecY.data()), vecY[i]) << row.pszName << " n=" << n << " i=" << i;
                }
                // Covers n = 0 too, where the routine must write nothing at all.
                ASSERT_EQ(kSentinel, vecY[n]) << row.pszName << " wrote past n=" << n;
            }
        }
    }
}

TEST(SplVectors, ThirtyTwoBitRoutinesEqualTheirPlainLoops)
{
    VectorRng rng(41);
    for (int n = 0; n <= kMaxLength; ++n)
    {
        const Inputs in = Draw(rng, n, true);
        std::vector<int32_t> vecY(n + 1, 77);
        // Amounts run from -8 to 12, so both directions occur over the lengths.
        SPLIBFIX_DAVU_w32shift(vecY.data(), int16_t(n), in.x32.data(), int16_t(in.sShift - 8));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(Low32(ShiftRight(in.x32[i], in.sShift - 8)), vecY[i]) << n;
        }
        // Overwrites the shift results with a random word first, so the zeros found below come
        // from w32zeros.
        SPLIBFIX_DAVU_memset32(vecY.data(), in.iRound, int16_t(n));
        EXPECT_EQ(n, SPLIBFIX_DAVU_w32zeros(vecY.data(), int16_t(n)));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(0, vecY[i]);
        }
        // Still the initial 77 after three routines have written to the same buffer, so none of
        // them went past n.
        ASSERT_EQ(77, vecY[n]);

        std::vector<int16_t> vecRev(n + 1, kSentinel);
        if (n > 0)
        {
            // The destination is the last element to fill, and writing goes downwards from there.
            // For n = 0 that address would lie before the buffer, hence the guard.
            SPLIBFIX_DAVU_memcpy_reversedOrder(vecRev.data() + n - 1, in.a.data(), int16_t(n));
        }
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(in.a[i], vecRev[n - 1 - i]);
        }
        ASSERT_EQ(kSentinel, vecRev[n]);
    }
}

TEST(SplVectors, SumsWrapLikeTheirPlainLoops)
{
    VectorRng rng(42);
    for (int n = 0; n <= kMaxLength; ++n)
    {
        for (bool bFull : {false, true})
        {
            const Inputs in = Draw(rng, n, bFull);
            const int iShift = in.sShift % 8;
            int64_t lDot = 0;
            for (int i = 0; i < n; ++i)
            {
                // Each product is shifted before it is added. Shifting the finished sum would keep
                // fractions that the routine drops.
                lDot += (int64_t(in.a[i]) * in.b[i]) >> iShift;
            }
            // The wrap matters: 40 full-scale products near 2^30 far exceed 32 bits at shift 0.
            ASSERT_EQ(Low32(lDot), SPLIBFIX_DAVU_dot_w16_w16(in.a.data(), in.b.data(), int16_t(n), int16_t(iShift)));

            // Starts at -1, so a scale that was never written cannot match the expected one.
            int32_t iScale = -1;
            const int32_t iEnergy = SPLIBFIX_DAVU_energy(in.a.data(), int16_t(n), &iScale);
            // The energy routine must pick its shift by the scaling rule for n squares; the loop
            // below then uses that shift on each square.
            ASSERT_EQ(SPLIBFIX_DAVU_getScalingSquare(in.a.data(), int16_t(n), int16_t(n)), iScale);
            int64_t lEnergy = 0;
            for (int i = 0; i < n; ++i)
            {
                lEnergy += (int64_t(in.a[i]) * in.a[i]) >> iScale;
            }
            ASSERT_EQ(Low32(lEnergy), iEnergy) << n;

            // Cross-correlation of a against lags of b read with a step.
            const int iLags = 1 + n % 5;
            const int iStep = 1 + n % 3;
            // The furthest element read is (iLags - 1) * iStep + n - 1. For n = 4 that is 5 lags
            // at step 2, index 11 of 15.
            std::vector<int16_t> vecY(n + iLags * iStep + 1);
            for (auto& s : vecY)
            {
                // Keeps the low 16 bits of a raw draw, so the samples span the full range even
                // when a and b are small.
                s = int16_t(rng());
            }
            std::vector<int32_t> vecOut(iLags + 1, 99);
            SPLIBFIX_DAVU_CrossCorr(vecOut.data(), in.a.data(), vecY.data(), int16_t(n), int16_t(iLags),
                                    int16_t(iShift), int16_t(iStep));
            for (int k = 0; k < iLags; ++k)
            {
                int64_t l = 0;
                for (int j = 0; j < n; ++j)
                {
                    l += (int64_t(in.a[j]) * vecY[k * iStep + j]) >> iShift;
                }
                ASSERT_EQ(Low32(l), vecOut[k]) << "n=" << n << " lag " << k;
            }
            // The element behind the last lag must keep its filler.
            ASSERT_EQ(99, vecOut[iLags]);
        }
    }
}

// Shift amounts of 32 or more are defined: 0, or -1 for a negative value shifted right.
TEST(SplVectors, ShiftsOfThirtyTwoOrMoreGiveZeroOrMinusOne)
{
    const int32_t aiX[] = {-5, 5, INT32_MIN, INT32_MAX};
    int32_t aiY[4];
    for (int16_t sShift : {32, 40, 32767})
    {
        SPLIBFIX_DAVU_w32shift(aiY, 4, aiX, sShift);
        EXPECT_EQ(-1, aiY[0]);
        EXPECT_EQ(0, aiY[1]);
        EXPECT_EQ(-1, aiY[2]);
        EXPECT_EQ(0, aiY[3]);
        // The same amounts to the left push out each bit, so the sign no longer matters and the
        // results are 0.
        SPLIBFIX_DAVU_w32shift(aiY, 4, aiX, int16_t(-sShift));
        for (int32_t i : aiY)
        {
            EXPECT_EQ(0, i);
        }
    }
    const int16_t asA[] = {-300, 300};
    const int16_t asB[] = {300, 300};
    int16_t asY[2];
    // The products are -90000 and 90000; by 33 bits they leave -1 and 0.
    SPLIBFIX_DAVU_w16mult_shift(asY, asA, asB, 2, 33);
    EXPECT_EQ(-1, asY[0]);
    EXPECT_EQ(0, asY[1]);
    // The weighted sums are 0 and 600000, so neither has a sign to leave behind.
    SPLIBFIX_DAVU_addScaledVecToScaledVecRnd(asA, 1000, asB, 1000, 32, asY, 2);
    EXPECT_EQ(0, asY[0]);
    EXPECT_EQ(0, asY[1]);
    // A single product of -90000, shifted by 32 before it is added, leaves -1.
    EXPECT_EQ(-1, SPLIBFIX_DAVU_dot_w16_w16(asA, asB, 1, 32));
}

TEST(SplVectors, SearchesTakeTheFirstOfEqualValues)
{
    // The largest and smallest values each occur twice, so an index search that took the later one
    // would answer 4 or 3.
    const int16_t as[] = {3, -9, 7, -9, 7, 2};
    EXPECT_EQ(2, SPLIBFIX_DAVU_w16maxIndex(as, 6));
    EXPECT_EQ(1, SPLIBFIX_DAVU_w16minIndex(as, 6));
    EXPECT_EQ(9, SPLIBFIX_DAVU_w16maxAbsValue(as, 6));
    // An empty input has magnitude 0.
    EXPECT_EQ(0, SPLIBFIX_DAVU_w16maxAbsValue(as, 0));
    const int32_t ai[] = {INT32_MIN, 4, INT32_MAX, -7, INT32_MAX};
    EXPECT_EQ(2, SPLIBFIX_DAVU_w32maxIndex(ai, 5));
    EXPECT_EQ(0, SPLIBFIX_DAVU_w32minIndex(ai, 5));
    EXPECT_EQ(INT32_MAX, SPLIBFIX_DAVU_w32maxValue(ai, 5));
    EXPECT_EQ(INT32_MIN, SPLIBFIX_DAVU_w32minValue(ai, 5));
    EXPECT_EQ(-7, SPLIBFIX_DAVU_w32minValue(ai + 3, 1));
    // -2^31's magnitude, taken unsigned, is capped.
    EXPECT_EQ(INT32_MAX, SPLIBFIX_DAVU_w32maxAbsValue(ai, 1));
    EXPECT_EQ(7, SPLIBFIX_DAVU_w32maxAbsValue(ai + 3, 1));
    EXPECT_EQ(0, SPLIBFIX_DAVU_w32maxAbsValue(ai, 0));
}

// The running maximum starts at -1 and is a 16-bit value: -32768 never counts.
TEST(SplVectors, ScalingOfSquaresFollowsTheSixteenBitMaximum)
{
    const int16_t asMin[] = {-32768, -32768};
    const int16_t asMinThenSmall[] = {-32768, 100};
    const int16_t asZero[] = {0, 0, 0};
    const int16_t asFull[] = {1000, -32767, 5};
    // The expected shift is the bits needed for the number of additions less the headroom of the
    // largest square: for 1000 additions of 32767^2 it is 10 - 1 = 9. The table holds the raw
    // difference, which may be negative.
    const struct
    {
        const int16_t* ps;
        int16_t sN;
        int16_t sTimes;
        int16_t sWant;
    } aCases[] = {
        {asZero, 3, 3, 0},          {asFull, 3, 3, 1},  // getbits(3) = 2, L_norm(32767^2) = 1
        {asFull, 3, 1000, 9},                           // getbits(1000) = 10
        {asFull, 1, 1, 0},                              // 1000^2 needs 20 bits: room to spare
        {asMin, 2, 2048, 12 - 30},                      // magnitude -1: L_norm(1) = 30, below 0 gives 0
        {asMin, 2, 32767, 15 - 30},                     //
        {asMinThenSmall, 2, 2, 0},                      // 100 wins over the wrapped -32768
        {asFull, 0, 32767, 0},                          // n < 1: getbits(times) - 30, not below 0
    };
    for (const auto& c : aCases)
    {
        // A negative difference means there is headroom left, and no shift is wanted.
        EXPECT_EQ(std::max<int16_t>(c.sWant, 0), SPLIBFIX_DAVU_getScalingSquare(c.ps, c.sN, c.sTimes))
            << c.sN << " " << c.sTimes;
    }
}

TEST(SplVectors, RandomNumbersFollowTheLinearCongruence)
{
    int32_t iSeed = 12345;
    int64_t lOracle = 12345;
    for (int i = 0; i < 1000; ++i)
    {
        // The state keeps 31 bits. The product stays below 2^48, so the 64-bit oracle cannot
        // overflow.
        lOracle = (lOracle * 69069 + 1) & 0x7fffffff;
        // Taking turns between the three calls on one seed shows that each advances it by exactly
        // one step.
        switch (i % 3)
        {
        case 0: ASSERT_EQ(lOracle, SPLIBFIX_DAVU_w32incseed(&iSeed)); break;
        // Dropping 16 of 31 bits leaves 0 to 32767, so these numbers are not negative.
        case 1: ASSERT_EQ(lOracle >> 16, SPLIBFIX_DAVU_w16randu(&iSeed)); break;
        // Dropping 23 of 31 bits leaves an index of 0 to 255.
        default: ASSERT_EQ(SPLIBFIX_DAVU_randnTbl[lOracle >> 23], SPLIBFIX_DAVU_w16randn(&iSeed)); break;
        }
    }
    int16_t as[5];
    iSeed = 1;
    EXPECT_EQ(5, SPLIBFIX_DAVU_w16randuarr(as, 5, &iSeed));
    lOracle = 1;
    for (int16_t s : as)
    {
        lOracle = (lOracle * 69069 + 1) & 0x7fffffff;
        EXPECT_EQ(lOracle >> 16, s);
    }
    // The seed is left at the state of the last number, so a following call continues the
    // sequence.
    EXPECT_EQ(lOracle, iSeed);
}

TEST(SplVectors, GaussianSequenceContinuesAndWraps)
{
    std::vector<int16_t> vec(600);
    int32_t iPosition = 0;
    EXPECT_EQ(300, SPLIBFIX_DAVU_w16randnarr(vec.data(), 300, &iPosition));
    // The position counts on past the 512 entries and is not reduced itself; only the table index
    // wraps.
    EXPECT_EQ(300, iPosition);
    EXPECT_EQ(300, SPLIBFIX_DAVU_w16randnarr(vec.data() + 300, 300, &iPosition));
    EXPECT_EQ(600, iPosition);
    for (int i = 0; i < 600; ++i)
    {
        ASSERT_EQ(SPLIBFIX_DAVU_randnTbl[i % 512], vec[i]) << i;
    }
    // The start is the position modulo 512.
    iPosition = 512 + 510;
    // 1022 modulo 512 is 510, so three values take the last two entries and then the first.
    SPLIBFIX_DAVU_w16randnarr(vec.data(), 3, &iPosition);
    EXPECT_EQ(SPLIBFIX_DAVU_randnTbl[510], vec[0]);
    EXPECT_EQ(SPLIBFIX_DAVU_randnTbl[511], vec[1]);
    EXPECT_EQ(SPLIBFIX_DAVU_randnTbl[0], vec[2]);
}
}  // namespace
