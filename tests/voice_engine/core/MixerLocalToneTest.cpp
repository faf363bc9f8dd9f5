// The playout mixer's local DTMF tone: its length in samples at each mixing rate, both halves of a
// stereo mix, and a new tone replacing the one playing.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "voice_engine/core/audio/MixerLocalTone.h"

namespace
{
// Plays tones through a MixerLocalTone into an otherwise silent mix and measures how long they
// last by counting the 10 ms blocks that come out non-zero. Each test runs Init and Play, then
// lets ToneBlocks or a direct Insert take the tone out block by block. The tone keeps its position
// between Insert calls, so successive ToneBlocks calls on one object continue where the last one
// stopped.
struct SToneCase
{
    int nRate;
    int nLengthMs;
    int nBlocks;
};

class MixerLocalToneLength : public ::testing::TestWithParam<SToneCase>
{};

// Blocks of the mix the tone wrote into (the mix starts at zero each cycle).
int ToneBlocks(MixerLocalTone& tone, int nRate, bool bStereo, int nCycles)
{
    int nBlocks = 0;
    for (int i = 0; i < nCycles; ++i)
    {
        short aMix[2][MixerLocalTone::kMAX_BLOCK] = {};
        tone.Insert(aMix, nRate, bStereo);
        bool bTone = false;
        // A block is 10 ms, so nRate / 100 samples are in use: 80 at 8 kHz, 320 at 32 kHz.
        for (int k = 0; k < nRate / 100; ++k)
        {
            // One non-zero sample marks the block, since a tone also passes through zero within
            // it.
            bTone = bTone || aMix[0][k] != 0;
            if (bStereo)
            {
                EXPECT_EQ(aMix[0][k], aMix[1][k]) << k;
            }
        }
        nBlocks += bTone ? 1 : 0;
    }
    return nBlocks;
}
}  // namespace

TEST_P(MixerLocalToneLength, PlaysItsWholeLength)
{
    const SToneCase& c = GetParam();
    MixerLocalTone tone(0);
    tone.Init();
    tone.Play(5, c.nLengthMs, 10);
    // Twenty cycles more than expected are run, so a tone that plays on too long raises the count
    // instead of being cut off by the loop.
    EXPECT_EQ(c.nBlocks, ToneBlocks(tone, c.nRate, false, c.nBlocks + 20));
    EXPECT_EQ(0, tone.Remaining());
}

// The expected count is the length divided by 10 ms whatever the rate, as 3000 ms gives 300 blocks
// at 8, 16 and 32 kHz. A length of zero or below plays nothing.
INSTANTIATE_TEST_SUITE_P(MixerLocalTone, MixerLocalToneLength,
                         ::testing::Values(SToneCase{8000, 3000, 300}, SToneCase{16000, 100, 10},
                                           SToneCase{16000, 3000, 300}, SToneCase{32000, 3000, 300},
                                           SToneCase{32000, 80, 8}, SToneCase{8000, 0, 0}, SToneCase{8000, -30, 0}));

TEST(MixerLocalTone, CountsThreeSecondsAt32kHzInSamples)
{
    MixerLocalTone tone(0);
    tone.Init();
    tone.Play(5, 3000, 0);
    short aMix[2][MixerLocalTone::kMAX_BLOCK] = {};
    // Insert returns the samples still to play: 3 s at 32 kHz is 96000, less the 320 of this first
    // block. The total is beyond the range of a 16-bit count.
    EXPECT_EQ(96000 - 320, tone.Insert(aMix, 32000, false));
}

TEST(MixerLocalTone, FillsBothHalvesOfAStereoMix)
{
    MixerLocalTone tone(0);
    tone.Init();
    tone.Play(11, 100, 0);
    EXPECT_EQ(10, ToneBlocks(tone, 16000, true, 15));
}

TEST(MixerLocalTone, ANewToneReplacesThePlayingOne)
{
    MixerLocalTone tone(0);
    tone.Init();
    tone.Play(5, 1000, 0);
    // Three of the first tone's 100 blocks are used up here. Were the other 97 still queued, the
    // second count would be 20 and not the 5 blocks of the 50 ms tone.
    EXPECT_EQ(3, ToneBlocks(tone, 8000, false, 3));
    tone.Play(1, 50, 0);
    EXPECT_EQ(5, ToneBlocks(tone, 8000, false, 20));
}

TEST(MixerLocalTone, InitDropsAToneNotYetPlayed)
{
    MixerLocalTone tone(0);
    tone.Play(5, 1000, 0);
    // Play comes before Init here, the reverse of the other tests, so the pending second of tone
    // has to be gone afterwards.
    tone.Init();
    EXPECT_EQ(0, ToneBlocks(tone, 8000, false, 5));
}
