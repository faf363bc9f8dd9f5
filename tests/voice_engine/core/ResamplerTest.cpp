// The resampler object: the mode each ratio selects with its input blocks and output lengths,
// refusals, reconfiguration only on a change, stereo through two children, a failed allocation,
// and a 1 kHz tone through the engine's conversions measured by numpy.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "AllocationHook.h"
#include "support/ToneAnalysis.h"
#include "voice_engine/core/audio/DAVU_resampler.h"

// Array allocations of this binary can be made to fail, for the resampler's own.
namespace
{
// Replaces the array forms of operator new and delete for this binary, so that a test can count
// array allocations or make the nothrow form return null. The tests then drive DAVU_resampler in
// the order it needs: reset or reset_if_needed selects the conversion, and push runs samples
// through it. Output is compared with known lengths, with a second resampler fed the same signal
// another way, or with the pure tone that went in. The two atomics are shared by the whole binary,
// so a test that raises the failure flag lowers it again before its checks.
std::atomic<bool> g_bFailArrays{false};
std::atomic<unsigned> g_uArrays{0};
}  // namespace

// The count goes up even when null is returned. A request for zero bytes asks malloc for one,
// because malloc(0) may return null and that would look like a failed allocation.
void* operator new[](size_t uSize, const std::nothrow_t&) noexcept
{
    ve_test::NoteAllocation();
    ++g_uArrays;
    return g_bFailArrays.load() ? nullptr : malloc(uSize != 0 ? uSize : 1);
}

// This form ignores g_bFailArrays, so raising the flag affects nothrow requests alone. Elements of
// a std::vector come from the non-array operator new and are counted by neither of these two.
void* operator new[](size_t uSize)
{
    ve_test::NoteAllocation();
    ++g_uArrays;
    void* p = malloc(uSize != 0 ? uSize : 1);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}

// Memory from both array forms above comes from malloc, so it has to go back through free.
void operator delete[](void* p) noexcept
{
    free(p);
}

// The sized form may be chosen by the compiler from C++14 on, so it is replaced along with the
// plain one.
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}

namespace
{
// The plain synchronous type, for one channel of samples.
constexpr DAVU_resamplerType kMONO = kResamplerSynchronous;

// Sample i is dPeak * sin(2 * pi * dHz * i / nRate + dPhase), rounded to the nearest integer. At
// 1000 Hz, peak 16000 and rate 16000, sample 4 is a quarter cycle in and gives 16000. dPeak has to
// stay within 32767 to fit a short. dPhase lets a second vector carry on where an earlier one
// ended.
std::vector<short> SineWave(double dHz, double dPeak, int nRate, size_t uCount, double dPhase = 0.0)
{
    std::vector<short> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = short(lrint(dPeak * sin(2 * M_PI * dHz * double(i) / nRate + dPhase)));
    }
    return vec;
}

struct SResampleLengthCase
{
    int nInHz, nOutHz, nInLen, nOutLen;  // -1: refused
};

TEST(DAVU_resampler, EachRatioHasItsBlockAndOutputLength)
{
    // Some ratios take whole blocks: 16000 to 48000 accepts 160 or 1600 samples and refuses 100,
    // and 8000 to 48000 accepts 80 and refuses 40. Others take any length listed here, with a
    // remainder giving no output: 3 samples from 16000 to 8000 give 1, and 7 from 32000 to 8000
    // give 1.
    const SResampleLengthCase aCases[] = {
        {16000, 16000, 7, 7},       {8000, 16000, 1, 2},        {8000, 16000, 81, 162},   {16000, 48000, 160, 480},
        {16000, 48000, 100, -1},    {8000, 32000, 5, 20},       {8000, 48000, 80, 480},   {8000, 48000, 40, -1},
        {16000, 24000, 160, 240},   {8000, 44000, 80, 440},     {16000, 44000, 160, 440}, {16000, 44000, 80, 220},
        {32000, 44000, 160, 220},   {32000, 44000, 80, -1},     {16000, 8000, 160, 80},   {16000, 8000, 3, 1},
        {48000, 16000, 480, 160},   {48000, 16000, 160, -1},    {32000, 8000, 320, 80},   {32000, 8000, 7, 1},
        {48000, 8000, 480, 80},     {48000, 32000, 480, 320},   {48000, 32000, 240, 160}, {44000, 8000, 440, 80},
        {44000, 16000, 440, 160},   {44000, 16000, 400, -1},    {44000, 32000, 440, 320}, {48000, 48000, 4800, 4800},
        {16000, 48000, 1600, 4800}, {44000, 16000, 4400, 1600},
    };
    for (const SResampleLengthCase& rCase : aCases)
    {
        DAVU_resampler resampler;
        ASSERT_EQ(0, resampler.reset(rCase.nInHz, rCase.nOutHz, kMONO)) << rCase.nInHz << " to " << rCase.nOutHz;
        std::vector<short> vecIn(size_t(rCase.nInLen), 1000);
        // The longest output in the table is 4800, so a refusal comes from the input length and
        // not from lack of room.
        std::vector<short> vecOut(8000);
        // A value no push can produce; a refused push has to leave it as it is.
        int nOutLen = -7;
        const int nResult = resampler.push(vecIn.data(), rCase.nInLen, vecOut.data(), int(vecOut.size()), nOutLen);
        EXPECT_EQ(rCase.nOutLen < 0 ? -1 : 0, nResult) << rCase.nInHz << " to " << rCase.nOutHz << ", " << rCase.nInLen;
        EXPECT_EQ(rCase.nOutLen < 0 ? -7 : rCase.nOutLen, nOutLen)
            << rCase.nInHz << " to " << rCase.nOutHz << ", " << rCase.nInLen;
    }
}

TEST(DAVU_resampler, OutputThatDoesNotFitIsRefused)
{
    const SResampleLengthCase aCases[] = {{16000, 48000, 160, 480}, {16000, 16000, 160, 160}, {8000, 16000, 80, 160}};
    for (const SResampleLengthCase& rCase : aCases)
    {
        DAVU_resampler resampler;
        ASSERT_EQ(0, resampler.reset(rCase.nInHz, rCase.nOutHz, kMONO));
        std::vector<short> vecIn(size_t(rCase.nInLen), 5);
        // Filled with -3, which the constant input of 5 would overwrite, so that a partial write
        // shows.
        std::vector<short> vecOut(size_t(rCase.nOutLen), -3);
        int nOutLen = -7;
        // The vector really holds nOutLen samples while push is told one less, so a push that
        // ignored the limit would still write inside the vector and be caught by the comparison
        // below.
        EXPECT_EQ(-1, resampler.push(vecIn.data(), rCase.nInLen, vecOut.data(), rCase.nOutLen - 1, nOutLen))
            << rCase.nInHz << " to " << rCase.nOutHz << ": room for one less";
        EXPECT_EQ(-7, nOutLen);
        EXPECT_EQ(std::vector<short>(size_t(rCase.nOutLen), -3), vecOut) << "nothing written";
        // The refusal must not spoil the object: the same input is taken once the room is exact.
        EXPECT_EQ(0, resampler.push(vecIn.data(), rCase.nInLen, vecOut.data(), rCase.nOutLen, nOutLen));
        EXPECT_EQ(rCase.nOutLen, nOutLen);
    }
}

TEST(DAVU_resampler, UnsupportedRatioIsRefusedUntilTheNextGoodReset)
{
    DAVU_resampler resampler;
    short asIn[160] = {};
    // 80 samples at 1:12 would need exactly 960, so the refusal after the failed reset is not
    // about room.
    short asOut[960];
    int nOutLen = 0;
    EXPECT_EQ(-1, resampler.push(asIn, 160, asOut, 960, nOutLen)) << "never configured";
    EXPECT_EQ(-1, resampler.reset(8000, 96000, kMONO)) << "1:12";
    EXPECT_EQ(-1, resampler.push(asIn, 80, asOut, 960, nOutLen));
    EXPECT_EQ(-1, resampler.reset(16000, 0, kMONO));
    // Here reset itself returns 0 and the unsupported type shows up at push.
    EXPECT_EQ(0, resampler.reset(16000, 48000, static_cast<DAVU_resamplerType>(0x11)));
    EXPECT_EQ(-1, resampler.push(asIn, 160, asOut, 960, nOutLen)) << "not a synchronous type";
    // The rates equal those of the last reset, so a check on rates alone would skip the work and
    // leave push refusing.
    EXPECT_EQ(0, resampler.reset_if_needed(16000, 48000, kMONO)) << "a failed reset is tried again";
    EXPECT_EQ(0, resampler.push(asIn, 160, asOut, 960, nOutLen));
    EXPECT_EQ(480, nOutLen);
}

// The same signal through one resampler kept as it is and one configured afresh.
TEST(DAVU_resampler, ResetIfNeededKeepsTheFiltersForTheSameKilohertz)
{
    const std::vector<short> vecFirst = SineWave(1000.0, 10000.0, 16000, 160);
    // The phase continues the first vector: 160 samples at 16000 Hz are 10 ms, ten whole cycles of
    // 1000 Hz, so the offset is 20 * pi.
    const std::vector<short> vecNext = SineWave(1000.0, 10000.0, 16000, 160, 2 * M_PI * 1000.0 * 160 / 16000);
    std::vector<short> vecA(480), vecB(480), vecC(480);
    int nLen = 0;
    DAVU_resampler kept, fresh;
    ASSERT_EQ(0, kept.reset(16000, 48000, kMONO));
    ASSERT_EQ(0, fresh.reset(16000, 48000, kMONO));
    ASSERT_EQ(0, kept.push(vecFirst.data(), 160, vecA.data(), 480, nLen));
    // Both resamplers have now seen the same 160 samples, so a later difference can come from the
    // second reset alone.
    ASSERT_EQ(0, fresh.push(vecFirst.data(), 160, vecA.data(), 480, nLen));
    EXPECT_EQ(0, kept.reset_if_needed(16000, 48000, kMONO));
    // 16050 / 1000 is 16 in whole kilohertz, the same as 16000, so the filter history has to
    // survive.
    EXPECT_EQ(0, kept.reset_if_needed(16050, 48000, kMONO)) << "same kHz";
    ASSERT_EQ(0, fresh.reset(16000, 48000, kMONO));
    ASSERT_EQ(0, kept.push(vecNext.data(), 160, vecB.data(), 480, nLen));
    ASSERT_EQ(0, fresh.push(vecNext.data(), 160, vecC.data(), 480, nLen));
    EXPECT_NE(vecB, vecC) << "a reset starts the filters again";
    // The reference takes both parts in one push: 320 samples give 960, and those from 480 on
    // belong to the second part. They equal vecB if neither reset_if_needed call disturbed the
    // filters.
    DAVU_resampler reference;
    ASSERT_EQ(0, reference.reset(16000, 48000, kMONO));
    std::vector<short> vecBoth = vecFirst;
    vecBoth.insert(vecBoth.end(), vecNext.begin(), vecNext.end());
    std::vector<short> vecWhole(960);
    ASSERT_EQ(0, reference.push(vecBoth.data(), 320, vecWhole.data(), 960, nLen));
    EXPECT_EQ(std::vector<short>(vecWhole.begin() + 480, vecWhole.end()), vecB) << "the filters ran on";
}

TEST(DAVU_resampler, PushAllocatesNothing)
{
    // Covers a lower rate, the same rate and higher ones up to 1:6, where 1600 samples fill the
    // 9600 of room.
    for (int nOutHz : {8000, 16000, 22000, 24000, 32000, 44000, 48000, 96000})
    {
        DAVU_resampler resampler;
        ASSERT_EQ(0, resampler.reset(16000, nOutHz, kMONO));
        const std::vector<short> vecIn = SineWave(700.0, 12000.0, 16000, 1600);
        std::vector<short> vecOut(9600);
        int nLen = 0;
        // Read after reset, which may allocate, so that push alone lies between the two readings.
        const unsigned uBefore = g_uArrays.load();
        ASSERT_EQ(0, resampler.push(vecIn.data(), 1600, vecOut.data(), 9600, nLen)) << nOutHz;
        EXPECT_EQ(uBefore, g_uArrays.load()) << nOutHz;
    }
}

TEST(DAVU_resampler, LongInputEqualsTheSameInBlocks)
{
    for (int nOutHz : {8000, 24000, 32000, 48000, 96000})
    {
        const std::vector<short> vecIn = SineWave(700.0, 12000.0, 16000, 1600);
        DAVU_resampler whole, blocks;
        ASSERT_EQ(0, whole.reset(16000, nOutHz, kMONO));
        ASSERT_EQ(0, blocks.reset(16000, nOutHz, kMONO));
        std::vector<short> vecWhole(9600), vecBlocks;
        int nLen = 0;
        ASSERT_EQ(0, whole.push(vecIn.data(), 1600, vecWhole.data(), 9600, nLen));
        // Cuts the vector to what was produced, 800 samples at 8000 Hz for instance, so that the
        // comparison covers length as well as content.
        vecWhole.resize(size_t(nLen));
        // Ten pushes of 160 samples; the filter state carried from one to the next is what makes
        // the results equal.
        for (size_t uAt = 0; uAt < vecIn.size(); uAt += 160)
        {
            std::vector<short> vecOut(960);
            ASSERT_EQ(0, blocks.push(vecIn.data() + uAt, 160, vecOut.data(), 960, nLen));
            vecBlocks.insert(vecBlocks.end(), vecOut.begin(), vecOut.begin() + nLen);
        }
        EXPECT_EQ(vecWhole, vecBlocks) << nOutHz;
    }
}

TEST(DAVU_resampler, StereoConvertsEachSideAsMonoWould)
{
    const std::vector<short> vecLeft = SineWave(500.0, 9000.0, 16000, 320);
    const std::vector<short> vecRight = SineWave(1300.0, 7000.0, 16000, 320);
    std::vector<short> vecInterleaved;
    for (size_t i = 0; i < 320; ++i)
    {
        vecInterleaved.push_back(vecLeft[i]);
        vecInterleaved.push_back(vecRight[i]);
    }
    DAVU_resampler stereo, left, right;
    // Lengths given to a stereo resampler count both sides: 320 samples a side are 640 in, and at
    // 1:3 they are 1920 out.
    ASSERT_EQ(0, stereo.reset(16000, 48000, kResamplerSynchronousStereo));
    ASSERT_EQ(0, left.reset(16000, 48000, kMONO));
    ASSERT_EQ(0, right.reset(16000, 48000, kMONO));
    std::vector<short> vecOut(1920), vecL(960), vecR(960);
    int nLen = 0, nLeft = 0, nRight = 0;
    // This refusal must also leave the filters of both sides alone, or the comparison with the two
    // fresh mono resamplers below would fail.
    EXPECT_EQ(-1, stereo.push(vecInterleaved.data(), 640, vecOut.data(), 1919, nLen)) << "room for one less";
    ASSERT_EQ(0, stereo.push(vecInterleaved.data(), 640, vecOut.data(), 1920, nLen));
    ASSERT_EQ(0, left.push(vecLeft.data(), 320, vecL.data(), 960, nLeft));
    ASSERT_EQ(0, right.push(vecRight.data(), 320, vecR.data(), 960, nRight));
    ASSERT_EQ(1920, nLen);
    for (int i = 0; i < 960; ++i)
    {
        // Left sample i sits at 2 * i and right sample i at 2 * i + 1.
        ASSERT_EQ(vecL[size_t(i)], vecOut[size_t(2 * i)]) << i;
        ASSERT_EQ(vecR[size_t(i)], vecOut[size_t(2 * i + 1)]) << i;
    }
    // 200 samples are 100 a side, and 16000 to 48000 takes multiples of 160.
    EXPECT_EQ(-1, stereo.push(vecInterleaved.data(), 200, vecOut.data(), 1920, nLen)) << "100 a side";
}

TEST(DAVU_resampler, ResetWithoutMemoryFailsAndRefusesPushes)
{
    DAVU_resampler resampler;
    // The flag is raised around reset alone and the result is checked after it is lowered, so that
    // the test framework's own allocations are not affected.
    g_bFailArrays = true;
    const int nResult = resampler.reset(16000, 48000, kMONO);
    g_bFailArrays = false;
    EXPECT_EQ(-1, nResult);
    short asIn[160] = {};
    short asOut[480];
    int nLen = 0;
    EXPECT_EQ(-1, resampler.push(asIn, 160, asOut, 480, nLen));
    // The rates are those of the failed reset; it has to build the filters now and not treat them
    // as already set.
    EXPECT_EQ(0, resampler.reset_if_needed(16000, 48000, kMONO));
    EXPECT_EQ(0, resampler.push(asIn, 160, asOut, 480, nLen));
}

struct SResampleToneCase
{
    int nInHz, nOutHz;
};

class ToneThroughResampler : public ::testing::TestWithParam<SResampleToneCase>
{};

// One second of a 1 kHz sine in 10 ms blocks; the first 20 ms of output let the filters settle.
TEST_P(ToneThroughResampler, KeepsItsFrequencyAndAtLeast40DbSnr)
{
    const SResampleToneCase& rCase = GetParam();
    DAVU_resampler resampler;
    ASSERT_EQ(0, resampler.reset(rCase.nInHz, rCase.nOutHz, kMONO));
    const std::vector<short> vecIn = SineWave(1000.0, 16000.0, rCase.nInHz, size_t(rCase.nInHz));
    // 10 ms of input: 160 samples at 16000 Hz, 440 at 44000 Hz.
    const int nBlock = rCase.nInHz / 100;
    std::vector<short> vecOut;
    for (int nAt = 0; nAt < rCase.nInHz; nAt += nBlock)
    {
        // Room for 1:6, more than the largest ratio in the list, 1:3.
        std::vector<short> vecBlock(size_t(6 * nBlock));
        int nLen = 0;
        ASSERT_EQ(0, resampler.push(vecIn.data() + nAt, nBlock, vecBlock.data(), int(vecBlock.size()), nLen));
        // Each block gives exactly 10 ms of output, so nothing is held back for a later push.
        ASSERT_EQ(rCase.nOutHz / 100, nLen);
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.begin() + nLen);
    }
    // The part left out is nOutHz / 50 samples, such as 960 at 48000 Hz.
    const test_support::SToneMeasure st = test_support::MeasureTone(vecOut, rCase.nOutHz, size_t(rCase.nOutHz / 50));
    // The peak can be placed no more finely than one spectrum bin, so that is the tolerance.
    EXPECT_NEAR(1000.0, st.dPeakHz, st.dBinHz);
    EXPECT_GE(st.dSnrDb, 40.0);
}

// The generator makes names such as 16000_to_48000. Test names must be unique within the suite and
// hold letters, digits and underscores, so a rate pair may appear once.
INSTANTIATE_TEST_SUITE_P(
    DAVU_resampler, ToneThroughResampler,
    ::testing::Values(SResampleToneCase{16000, 48000}, SResampleToneCase{48000, 16000}, SResampleToneCase{8000, 16000},
                      SResampleToneCase{16000, 8000}, SResampleToneCase{16000, 32000}, SResampleToneCase{32000, 16000},
                      SResampleToneCase{48000, 8000}, SResampleToneCase{44000, 16000}, SResampleToneCase{16000, 44000}),
    [](const auto& rInfo) { return std::to_string(rInfo.param.nInHz) + "_to_" + std::to_string(rInfo.param.nOutHz); });
}  // namespace
