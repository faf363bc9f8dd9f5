// The level indicator refreshes every eleventh block from the peak since the last refresh, then
// lets the peak fall to a quarter.
#include <gtest/gtest.h>

#include <vector>

#include "voice_engine/core/audio/LevelIndicator.h"

namespace
{
// Runs 160-sample blocks through a LevelIndicator and checks the level and the full-range value it
// then reports. Block builds a block with one peak in it, and Refresh feeds eleven of them, one
// whole refresh period, so a call on a meter that has just refreshed gives exactly one new
// reading. Peak and block count live on in the meter between calls, which is why the tests and the
// table rows each start with a fresh one.
std::vector<short> Block(short sPeak)
{
    std::vector<short> vec(160, 0);
    // The peak is stored negative, so the meter has to go by magnitude. -32768 negates to 32768,
    // which wraps back to -32768 in a short, and its magnitude is the one that has to be held to
    // 32767.
    vec[37] = short(-sPeak);
    return vec;
}

// Feeds eleven blocks of that peak; the level and full range after the eleventh.
std::pair<int, int> Refresh(LevelIndicator& rMeter, short sPeak)
{
    const std::vector<short> vec = Block(sPeak);
    for (int i = 0; i < 11; ++i)
    {
        rMeter.ComputeLevel(vec.data(), short(vec.size()));
    }
    return {rMeter.GetLevel(), rMeter.FullRangeLevel()};
}

TEST(LevelIndicator, LoudBlocksThenSilenceDecayByQuarters)
{
    LevelIndicator meter;
    const std::vector<short> vec = Block(20000);
    for (int i = 0; i < 10; ++i)
    {
        meter.ComputeLevel(vec.data(), 160);
        EXPECT_EQ(0, meter.GetLevel()) << "no refresh before the eleventh block";
    }
    meter.ComputeLevel(vec.data(), 160);
    EXPECT_EQ(8, meter.GetLevel());
    EXPECT_EQ(20000, meter.FullRangeLevel());
    // The refresh at 20000 leaves 5000 as the peak. Silence cannot raise it, so the next refresh
    // reports 5000 and quarters again: 1250, then 312 with the remainder dropped, then 78.
    const std::pair<int, int> aExpected[] = {{4, 5000}, {1, 1250}, {1, 312}, {0, 78}};
    for (const auto& rExpected : aExpected)
    {
        EXPECT_EQ(rExpected, Refresh(meter, 0));
    }
}

TEST(LevelIndicator, PeaksMapToTheLevelTable)
{
    struct SCase
    {
        short sPeak;
        int nLevel;
    } aCases[] = {{0, 0},     {250, 0},   {251, 1},   {999, 1},   {1000, 1},  {2999, 2},  {3000, 3},
                  {4000, 4},  {5999, 4},  {6000, 5},  {9999, 5},  {10000, 6}, {14999, 6}, {15000, 7},
                  {18999, 7}, {19000, 8}, {21999, 8}, {22000, 9}, {32767, 9}, {-32768, 9}};
    for (const SCase& rCase : aCases)
    {
        LevelIndicator meter;
        EXPECT_EQ(rCase.nLevel, Refresh(meter, rCase.sPeak).first) << rCase.sPeak;
        EXPECT_EQ(rCase.sPeak == -32768 ? 32767 : rCase.sPeak, meter.FullRangeLevel()) << "at most 32767";
    }
}

TEST(LevelIndicator, SetLevelZeroForgetsThePeak)
{
    LevelIndicator meter;
    Refresh(meter, 30000);
    // A level other than zero overwrites both readings but leaves the peak alone: 30000 had
    // already fallen to 7500, and that is what the next refresh reports.
    meter.SetLevel(3);
    EXPECT_EQ(3, meter.GetLevel());
    EXPECT_EQ(3, meter.FullRangeLevel());
    EXPECT_EQ((std::pair<int, int>{5, 7500}), Refresh(meter, 0)) << "what was left of the decayed peak";
    // The refresh above cut the peak to 1875, so without the reset the next one would still report
    // 1875 and not zero.
    meter.SetLevel(0);
    EXPECT_EQ(0, meter.GetLevel());
    EXPECT_EQ((std::pair<int, int>{0, 0}), Refresh(meter, 0)) << "peak and block count restarted";
}
}  // namespace
