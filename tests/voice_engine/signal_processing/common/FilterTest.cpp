// FIR, all-pole and decimating filters against scipy's lfilter (committed vectors) and against
// themselves run in blocks.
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
// Checks the fixed-point filters against floating-point lfilter results, against themselves when
// the same input is cut into different blocks, and against sums worked out in the tests. The
// lfilter comparisons allow one step of the 16-bit output for rounding, whereas different block
// splits must agree bit for bit. FilterInBlocks hands a callback consecutive stretches of the
// input, and the state vectors that callback captures carry the history from one stretch to the
// next. The fast forms take no state argument, so their tests lay the history out in memory
// directly before the data.
struct Reference
{
    std::vector<int16_t> x, b, a;
    std::vector<double> fir, ar;
};

const Reference& Lfilter()
{
    static const Reference s_ref = [] {
        Vectors v = ReadVectors("filters.txt");
        return Reference{ToInt16(v["x"]), ToInt16(v["b"]), ToInt16(v["a"]), v["fir"], v["ar"]};
    }();
    return s_ref;
}

void ExpectWithinOneLsb(const std::vector<double>& rvecWant, const std::vector<int16_t>& rvecGot, const char* pszWhat)
{
    // ASSERT leaves this helper only, not the calling test, but that keeps the loop from indexing
    // vectors of unequal length.
    ASSERT_EQ(rvecWant.size(), rvecGot.size()) << pszWhat;
    double dWorst = 0;
    for (size_t i = 0; i < rvecGot.size(); ++i)
    {
        dWorst = std::max(dWorst, std::fabs(rvecWant[i] - rvecGot[i]));
    }
    EXPECT_LE(dWorst, 1.0) << pszWhat;
}

// Runs a filter over x in the given block lengths (the rest in the last block).
template <typename Filter>
std::vector<int16_t> FilterInBlocks(const std::vector<int16_t>& rvecX, std::vector<int> vecBlocks, Filter filter)
{
    std::vector<int16_t> vecY(rvecX.size());
    size_t uAt = 0;
    for (size_t k = 0; uAt < rvecX.size(); ++k)
    {
        // Once the listed lengths run out, the block is whatever remains: {150, 300} over 600
        // samples runs as 150, 300, 150. The listed lengths must not add up to more than x holds.
        const size_t uLen = k < vecBlocks.size() ? size_t(vecBlocks[k]) : rvecX.size() - uAt;
        filter(rvecX.data() + uAt, int16_t(uLen), vecY.data() + uAt);
        uAt += uLen;
    }
    return vecY;
}

const std::vector<std::vector<int>> kSplits = {{600}, {1, 2, 597}, {150, 300}, {7, 13, 200}};

TEST(SplFilters, FirMatchesLfilterInAnyBlocks)
{
    const Reference& ref = Lfilter();
    const int iTaps = int(ref.b.size());
    std::vector<int16_t> vecWhole;
    // The shorter state holds just the iTaps - 1 past inputs the filter needs; the longer one must
    // give the same output.
    for (int iStateLen : {iTaps - 1, iTaps + 6})
    {
        for (const auto& vecSplit : kSplits)
        {
            // A fresh zero state for each split matches lfilter's default start from rest.
            std::vector<int16_t> vecState(iStateLen, 0);
            const std::vector<int16_t> vecY =
                FilterInBlocks(ref.x, vecSplit, [&](const int16_t* x, int16_t n, int16_t* y) {
                    EXPECT_EQ(n, SPLIBFIX_DAVU_filterma(ref.b.data(), int16_t(iTaps), x, n, vecState.data(),
                                                        int16_t(iStateLen), y));
                });
            ExpectWithinOneLsb(ref.fir, vecY, "filterma");
            // The first run, one block of 600 with the shorter state, becomes the bit-exact
            // reference for the later ones.
            if (vecWhole.empty())
            {
                vecWhole = vecY;
            }
            EXPECT_EQ(vecWhole, vecY) << "state " << iStateLen << ", first block " << vecSplit[0];
        }
    }
    // The fast form reads its history from memory in front of x.
    std::vector<int16_t> vecPadded(iTaps - 1, 0);
    vecPadded.insert(vecPadded.end(), ref.x.begin(), ref.x.end());
    std::vector<int16_t> vecFast(ref.x.size());
    SPLIBFIX_DAVU_filterma_Fast(vecPadded.data() + iTaps - 1, vecFast.data(), ref.b.data(), int16_t(iTaps),
                                int16_t(ref.x.size()));
    EXPECT_EQ(vecWhole, vecFast);
}

TEST(SplFilters, AllPoleFiltersMatchLfilterInAnyBlocks)
{
    const Reference& ref = Lfilter();
    const int iOrder = int(ref.a.size()) - 1;
    std::vector<int16_t> vecWhole;
    for (int iStateLen : {iOrder, iOrder + 5})
    {
        for (const auto& vecSplit : kSplits)
        {
            // vecLow spans the whole signal, but FilterInBlocks passes only x and y, so uAt tracks
            // the matching offset into it.
            std::vector<int16_t> vecState(iStateLen, 0), vecStateLow(iStateLen, 0), vecLow(ref.x.size());
            size_t uAt = 0;
            const std::vector<int16_t> vecY =
                FilterInBlocks(ref.x, vecSplit, [&](const int16_t* x, int16_t n, int16_t* y) {
                    EXPECT_EQ(n, SPLIBFIX_DAVU_filterar(ref.a.data(), int16_t(ref.a.size()), x, n, vecState.data(),
                                                        int16_t(iStateLen), vecStateLow.data(), int16_t(iStateLen), y,
                                                        n, vecLow.data() + uAt));
                    uAt += n;
                });
            ExpectWithinOneLsb(ref.ar, vecY, "filterar");
            if (vecWhole.empty())
            {
                vecWhole = vecY;
            }
            EXPECT_EQ(vecWhole, vecY) << "state " << iStateLen << ", first block " << vecSplit[0];
        }
    }

    // The fast form keeps its memory in front of y; run in place over x, in three blocks.
    std::vector<int16_t> vecInPlace(iOrder, 0);
    vecInPlace.insert(vecInPlace.end(), ref.x.begin(), ref.x.end());
    // Taken after the insert, which may reallocate the vector.
    int16_t* psData = vecInPlace.data() + iOrder;
    for (int iStart : {0, 100, 350})
    {
        // The blocks are 0 to 100, 100 to 350 and 350 to the end. They must run in this order,
        // since each later block finds its history in the outputs just written in front of it.
        const int iEnd = iStart == 350 ? int(ref.x.size()) : (iStart == 0 ? 100 : 350);
        SPLIBFIX_DAVU_filterar_Fast(psData + iStart, psData + iStart, ref.a.data(), int16_t(ref.a.size()),
                                    int16_t(iEnd - iStart));
    }
    ExpectWithinOneLsb(ref.ar, std::vector<int16_t>(vecInPlace.begin() + iOrder, vecInPlace.end()), "filterar_Fast");
}

// The low words carry what the 16-bit outputs lose, so a resonant filter stays close too.
TEST(SplFilters, LowWordsKeepTheAllPoleFilterPrecise)
{
    const int16_t asA[] = {4096, -7700, 3686};  // poles at radius 0.95
    std::vector<int16_t> vecX(400);
    std::mt19937 rng(5);
    for (auto& s : vecX)
    {
        // Inputs within 200 of zero cannot overflow the output: the absolute impulse response sums
        // to less than 1 / ((1 - 0.9486) * 0.135), about 144, and 144 * 200 is 28800.
        s = int16_t(int(rng() % 401) - 200);
    }
    std::vector<double> vecWant(vecX.size());
    for (size_t i = 0; i < vecX.size(); ++i)
    {
        // The same recursion in double, with outputs before the start taken as zero.
        vecWant[i] = vecX[i] - (asA[1] * (i > 0 ? vecWant[i - 1] : 0) + asA[2] * (i > 1 ? vecWant[i - 2] : 0)) / 4096.0;
    }
    int16_t asState[2] = {0, 0}, asStateLow[2] = {0, 0};
    std::vector<int16_t> vecY(vecX.size()), vecLow(vecX.size());
    SPLIBFIX_DAVU_filterar(asA, 3, vecX.data(), int16_t(vecX.size()), asState, 2, asStateLow, 2, vecY.data(),
                           int16_t(vecY.size()), vecLow.data());
    ExpectWithinOneLsb(vecWant, vecY, "resonant filterar");
}

// The sum is limited before rounding, so the output saturates instead of wrapping.
TEST(SplFilters, FirSumsAreLimitedToSixteenBitOutputs)
{
    const int16_t asB[] = {8192, 8192};  // gain 4 in Q12
    const int16_t asX[] = {0, 30000, 30000, -30000, -30000};
    int16_t asY[4];
    SPLIBFIX_DAVU_filterma_Fast(asX + 1, asY, asB, 2, 4);
    // The unlimited outputs would be 2 * (30000 + 0) = 60000, then 120000, 0 and -120000. The 0 in
    // between shows that a limited output does not affect the next one.
    EXPECT_EQ(32767, asY[0]);
    EXPECT_EQ(32767, asY[1]);
    EXPECT_EQ(0, asY[2]);
    EXPECT_EQ(-32768, asY[3]);
}

TEST(SplFilters, DecimatingFirTakesEveryFactorthOutput)
{
    const int16_t asB[] = {1024, 2048, 1024};  // Q12
    std::vector<int16_t> vecX(2 + 40);
    for (size_t i = 0; i < vecX.size(); ++i)
    {
        // The spike lands at psX[18]. Of the positions computed, 1, 4, 7 and so on, only 19 has it
        // within its three taps, so it shows up in output 6 alone, at half weight.
        vecX[i] = int16_t(1000 * std::sin(0.3 * i) + 20000 * (i == 20));
    }
    const int16_t* psX = vecX.data() + 2;  // two samples of history in front
    const int16_t sXLen = 40, sFactor = 3, sDelay = 1;
    const int16_t sYLen = (sXLen - sDelay - 1) / sFactor + 1;  // 13: the last output reads x[37]
    // One entry more than requested, preset to 7, reveals a write past the end.
    std::vector<int16_t> vecY(sYLen + 1, 7);
    EXPECT_EQ(0, SPLIBFIX_DAVU_downsample_Fast(psX, sXLen, vecY.data(), sYLen, asB, 3, sFactor, sDelay));
    for (int k = 0; k < sYLen; ++k)
    {
        const int m = sDelay + k * sFactor;
        // Adding 2048, half of 1 << 12, makes the shift round to nearest. Output 0 sits at m = 1
        // and reaches back to psX[-1].
        const int64_t lSum = 2048 + int64_t(asB[0]) * psX[m] + asB[1] * psX[m - 1] + asB[2] * psX[m - 2];
        EXPECT_EQ(std::clamp<int64_t>(lSum >> 12, -32768, 32767), vecY[k]) << k;
    }
    EXPECT_EQ(7, vecY[sYLen]);

    // One input sample short: refused, nothing written.
    std::vector<int16_t> vecUntouched(sYLen + 1, 7);
    // 1 + 3 * 12 = 37 samples end at x[36], while the last output needs x[37]; 38 samples are
    // therefore the fewest accepted.
    const int16_t sShort = sDelay + sFactor * (sYLen - 1);
    EXPECT_EQ(-1, SPLIBFIX_DAVU_downsample_Fast(psX, sShort, vecUntouched.data(), sYLen, asB, 3, sFactor, sDelay));
    EXPECT_EQ(std::vector<int16_t>(sYLen + 1, 7), vecUntouched);
    EXPECT_EQ(0, SPLIBFIX_DAVU_downsample_Fast(psX, int16_t(sShort + 1), vecUntouched.data(), sYLen, asB, 3, sFactor,
                                               sDelay));
    // No taps: every output is 2048 >> 12 = 0.
    EXPECT_EQ(0, SPLIBFIX_DAVU_downsample_Fast(psX, sXLen, vecY.data(), sYLen, asB, 0, sFactor, sDelay));
    // This entry held 552 from the first run, so a 0 proves it was written again.
    EXPECT_EQ(0, vecY[0]);
}
}  // namespace
