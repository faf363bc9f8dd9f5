// The streaming converter to 16 kHz: its block bookkeeping, chunking and limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "voice_engine/signal_processing/common/resampler.h"

namespace
{
// Drives the streaming converter through its C interface and checks how many samples it returns,
// what it keeps for the next call and what it leaves untouched on refusal. Init prepares a state
// for one rate, and Convert passes one call's input through it while checking the output count and
// the guard area behind it. For rates with a block size, input collects in the state until
// sBlockIn samples are there; a block then yields sBlockOut outputs and drops sBlockConsumed
// inputs, so the remainder carries over. Several tests rely on this by comparing differently
// divided input or by priming the state first.
const int16_t kRates[] = {8, 11, 12, 16, 22, 24, 32, 44, 48};
constexpr int16_t kUnwritten = 0x2bad;

std::vector<int16_t> Noise(size_t uCount, unsigned uSeed)
{
    std::mt19937 rng(uSeed);
    std::vector<int16_t> vec(uCount);
    for (auto& s : vec)
    {
        // Values run from -20000 to 20000, and the same seed repeats the same sequence.
        s = int16_t(int(rng() % 40001) - 20000);
    }
    return vec;
}

DAVU_ResamplerTo16_state Init(int16_t sRate)
{
    DAVU_ResamplerTo16_state state;
    // Filling the state with a nonzero pattern first means that init has to clear what the
    // converter relies on; a state that happened to be zero would hide an omission.
    memset(&state, 0x55, sizeof(state));
    EXPECT_EQ(0, DAVU_ResamplerTo16_init(&state, sRate));
    return state;
}

// Converts one call's input into an output buffer guarded past the stated largest count.
std::vector<int16_t> Convert(DAVU_ResamplerTo16_state& rState, const int16_t* psIn, int16_t sN)
{
    const int32_t iMax = DAVU_ResamplerTo16_maxOutCount(rState.sRateKHz, sN);
    std::vector<int16_t> vecOut(iMax + 8, kUnwritten);
    // Starting at -1 exposes a call that reports success without setting the count.
    int32_t iCount = -1;
    EXPECT_EQ(0, DAVU_ResamplerTo16(&rState, psIn, sN, vecOut.data(), &iCount));
    EXPECT_GE(iCount, 0);
    EXPECT_LE(iCount, iMax) << "rate " << rState.sRateKHz << ", n " << sN;
    for (int i = iMax; i < iMax + 8; ++i)
    {
        EXPECT_EQ(kUnwritten, vecOut[i]) << "written past the stated count, rate " << rState.sRateKHz;
    }
    // EXPECT lets the helper continue after a failure, so a negative count must be clamped before
    // it turns into a huge size_t.
    vecOut.resize(size_t(std::max(iCount, 0)));
    return vecOut;
}

TEST(SplResamplerTo16, RefusesARateNotInTheListAndKeepsTheState)
{
    DAVU_ResamplerTo16_state state = Init(22);
    const DAVU_ResamplerTo16_state before = state;
    for (int16_t sRate : {20, 0, -8, 96, 441})
    {
        EXPECT_EQ(-1, DAVU_ResamplerTo16_init(&state, sRate));
        // A refused init must leave the working 22 kHz setup byte for byte as it was.
        EXPECT_EQ(0, memcmp(&before, &state, sizeof(state)));
        EXPECT_EQ(0, DAVU_ResamplerTo16_maxOutCount(sRate, 100));
    }
    // 11 inputs become 8 outputs, the ratio of 22 to 16, and consecutive blocks overlap by 18 - 11
    // = 7 samples.
    EXPECT_EQ(18, state.sBlockIn);
    EXPECT_EQ(11, state.sBlockConsumed);
    EXPECT_EQ(8, state.sBlockOut);
    DAVU_ResamplerTo16_state state24 = Init(48);
    // 48 kHz is halved to 24 first, so its blocks follow the 3 to 2 ratio of 24 to 16.
    EXPECT_EQ(9, state24.sBlockIn);
    EXPECT_EQ(3, state24.sBlockConsumed);
    EXPECT_EQ(2, state24.sBlockOut);

    // A state whose rate is not in the list converts nothing.
    state.sRateKHz = 20;
    int16_t asIn[10] = {}, asOut[20];
    int32_t iCount = 77;
    EXPECT_EQ(-1, DAVU_ResamplerTo16(&state, asIn, 10, asOut, &iCount));
    // The refused call must not even reset the count.
    EXPECT_EQ(77, iCount);
}

TEST(SplResamplerTo16, NegativeCountIsRefusedWithNothingWritten)
{
    for (int16_t sRate : kRates)
    {
        DAVU_ResamplerTo16_state state = Init(sRate);
        const DAVU_ResamplerTo16_state before = state;
        int16_t asIn[4] = {1, 2, 3, 4}, asOut[8];
        memset(asOut, 0x11, sizeof(asOut));
        int32_t iCount = 77;
        EXPECT_EQ(-1, DAVU_ResamplerTo16(&state, asIn, -1, asOut, &iCount)) << sRate;
        EXPECT_EQ(77, iCount);
        EXPECT_EQ(0x1111, uint16_t(asOut[0]));
        EXPECT_EQ(0, memcmp(&before, &state, sizeof(state)));
    }
}

TEST(SplResamplerTo16, TwentyTwoKilohertzCarriesElevenSamplesIntoTheNextCall)
{
    DAVU_ResamplerTo16_state state = Init(22);
    const std::vector<int16_t> vecIn = Noise(220 * 4, 1);
    // 220 samples hold 19 blocks, as 18 * 11 + 18 = 216 still fits: 19 * 8 = 152 outputs, with 220
    // - 209 = 11 samples left.
    EXPECT_EQ(152u, Convert(state, vecIn.data(), 220).size());
    EXPECT_EQ(11, state.sInFill);
    for (int k = 1; k < 4; ++k)
    {
        // With the 11 carried over there are 231 samples, enough for 20 blocks and 160 outputs,
        // and 11 are left again.
        EXPECT_EQ(160u, Convert(state, vecIn.data() + 220 * k, 220).size());
        EXPECT_EQ(11, state.sInFill);
    }
    // After a reset it starts over.
    DAVU_ResamplerTo16_reset(&state);
    EXPECT_EQ(0, state.sInFill);
    // Converting without another init shows that the reset keeps the rate.
    EXPECT_EQ(152u, Convert(state, vecIn.data(), 220).size());
}

TEST(SplResamplerTo16, RateSixteenCopiesAndEightAndThirtyTwoUseThePlainPair)
{
    const std::vector<int16_t> vecIn = Noise(320, 2);
    DAVU_ResamplerTo16_state state16 = Init(16);
    EXPECT_EQ(vecIn, Convert(state16, vecIn.data(), 320));

    DAVU_ResamplerTo16_state state8 = Init(8);
    // The direct call starts from zeroed filter memory, so equality also requires that init
    // cleared the converter's own.
    int32_t aiUp[8] = {};
    std::vector<int16_t> vecUp(640);
    DAVU_upsampling2(vecIn.data(), 320, vecUp.data(), aiUp);
    EXPECT_EQ(vecUp, Convert(state8, vecIn.data(), 320));

    DAVU_ResamplerTo16_state state32 = Init(32);
    int32_t aiDown[8] = {};
    std::vector<int16_t> vecDown(160);
    DAVU_downsampling2(vecIn.data(), 320, vecDown.data(), aiDown);
    EXPECT_EQ(vecDown, Convert(state32, vecIn.data(), 320));
}

// Any split of the input gives what one call over all of it gives (even chunks at 32, 44 and
// 48 kHz, whose half-band decimator drops an odd last sample of a call).
TEST(SplResamplerTo16, RandomChunksEqualOneWholeRun)
{
    std::mt19937 rng(44);
    for (int16_t sRate : kRates)
    {
        const bool bEvenChunks = sRate == 32 || sRate == 44 || sRate == 48;
        const std::vector<int16_t> vecIn = Noise(4000, unsigned(sRate));
        DAVU_ResamplerTo16_state whole = Init(sRate);
        const std::vector<int16_t> vecWhole = Convert(whole, vecIn.data(), int16_t(vecIn.size()));

        DAVU_ResamplerTo16_state chunked = Init(sRate);
        std::vector<int16_t> vecChunked;
        for (size_t u = 0; u < vecIn.size();)
        {
            // Lengths run from 0 to 199, so empty calls can occur and must change nothing.
            size_t uLen = std::min<size_t>(rng() % 200, vecIn.size() - u);
            if (bEvenChunks)
            {
                // The total of 4000 has to stay even: a single remaining sample would be masked to
                // 0 here and the loop would never end.
                uLen &= ~size_t(1);
            }
            const std::vector<int16_t> vec = Convert(chunked, vecIn.data() + u, int16_t(uLen));
            vecChunked.insert(vecChunked.end(), vec.begin(), vec.end());
            u += uLen;
        }
        EXPECT_EQ(vecWhole, vecChunked) << "rate " << sRate;
        // Equal output alone could hide a different number of samples still waiting.
        EXPECT_EQ(whole.sInFill, chunked.sInFill) << "rate " << sRate;
    }
}

// The largest call runs through the fixed temporary buffer and stays within the stated count;
// with the most input waiting in the state it reaches that count.
TEST(SplResamplerTo16, LargestCallStaysWithinTheStatedCount)
{
    const std::vector<int16_t> vecIn = Noise(32767, 3);
    for (int16_t sRate : kRates)
    {
        DAVU_ResamplerTo16_state state = Init(sRate);
        const std::vector<int16_t> vecOut = Convert(state, vecIn.data(), 32767);
        EXPECT_GT(vecOut.size(), 0u);
        // Without a block size no input waits for a block, so a fresh state already reaches the
        // stated count.
        if (state.sBlockIn == 0)
        {
            EXPECT_EQ(size_t(DAVU_ResamplerTo16_maxOutCount(sRate, 32767)), vecOut.size()) << sRate;
            continue;
        }
        // Leave blockIn - 1 samples waiting, then the stated count is reached exactly.
        DAVU_ResamplerTo16_state primed = Init(sRate);
        // At 44 and 48 kHz a call needs two samples to get one past the decimator. The limit of
        // 400 steps turns a fill level that is never hit into a failure below instead of an
        // endless loop.
        for (int iStep = 0; iStep < 400 && primed.sInFill != primed.sBlockIn - 1; ++iStep)
        {
            Convert(primed, vecIn.data(), sRate == 44 || sRate == 48 ? 2 : 1);
        }
        ASSERT_EQ(primed.sBlockIn - 1, primed.sInFill) << sRate;
        for (int16_t sN : {int16_t(1), int16_t(2), int16_t(100), int16_t(32767)})
        {
            // Each length starts from the same primed state. At 22 kHz, 17 waiting samples plus 1
            // complete a block and give 8 outputs; plus 100 they make 10 blocks and 80 outputs.
            DAVU_ResamplerTo16_state copy = primed;
            EXPECT_EQ(size_t(DAVU_ResamplerTo16_maxOutCount(sRate, sN)), Convert(copy, vecIn.data(), sN).size())
                << "rate " << sRate << ", n " << sN;
        }
    }
}

TEST(SplResamplerTo16, ZerosAfterAResetGiveZeros)
{
    for (int16_t sRate : kRates)
    {
        DAVU_ResamplerTo16_state state = Init(sRate);
        // 30 ms of noise leaves nonzero filter memory, which would ring into the zeros below if
        // the reset missed any of it.
        const std::vector<int16_t> vecNoise = Noise(sRate * 30, 5);
        Convert(state, vecNoise.data(), int16_t(vecNoise.size()));
        DAVU_ResamplerTo16_reset(&state);
        const std::vector<int16_t> vecZeros(sRate * 30, 0);
        const std::vector<int16_t> vecOut = Convert(state, vecZeros.data(), int16_t(vecZeros.size()));
        EXPECT_EQ(std::vector<int16_t>(vecOut.size(), 0), vecOut) << sRate;
    }
}
// One block's outputs are appended after those already written, and the rest of the input moves
// to the front.
TEST(SplResamplerTo16, BlockUpdateAppendsOneBlockAndKeepsTheRest)
{
    DAVU_ResamplerTo16_state state = Init(22);
    for (int i = 0; i < 18; ++i)
    {
        // Each sample equals its index, so the values left at the end show how far the buffer
        // moved.
        state.aiIn[i] = i;
    }
    state.sInFill = 18;
    // Outputs are scaled by 32768 and rounded down, not to nearest: 16384 gives 0, -1 gives -1 and
    // -98305 gives -4. The two values of 40000 * 32768 fit in 32 bits but exceed the 16-bit output
    // and are limited.
    const int32_t aiBlock[8] = {0, 16384, 32767 * 32768, 40000 * 32768, -40000 * 32768, -1, 98304, -98305};
    memcpy(state.aiBlockOut, aiBlock, sizeof(aiBlock));
    int16_t asOut[12];
    memset(asOut, 0x11, sizeof(asOut));
    // With 3 outputs already counted, the block belongs in entries 3 to 10, and entries 2 and 11
    // must keep their fill pattern.
    int32_t iCount = 3;
    DAVU_ResamplerTo16_BlockUpdateOut(&state, asOut, &iCount);
    EXPECT_EQ(11, iCount);
    const int16_t asWant[8] = {0, 0, 32767, 32767, -32768, -1, 3, -4};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(asWant[i], asOut[3 + i]) << i;
    }
    EXPECT_EQ(0x1111, uint16_t(asOut[2]));
    EXPECT_EQ(0x1111, uint16_t(asOut[11]));
    EXPECT_EQ(7, state.sInFill);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(11 + i, state.aiIn[i]);
    }
}
}  // namespace
