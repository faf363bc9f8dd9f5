// The fast half-band pair, the polyphase FIR stages and the 10 ms converters against a plain
// model of their arithmetic (int64 with explicit 32-bit wrapping and 16-bit limiting), on
// full-scale random and extreme inputs in uneven blocks: every output bit and the stated state
// layout must agree, whatever the implementation does to go fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "voice_engine/signal_processing/common/resampler.h"

namespace
{
int32_t Wrap(int64_t l)
{
    // Keeps the low 32 bits, so 2^31 becomes -2^31. Going through unsigned types avoids signed
    // overflow, which would be undefined.
    return int32_t(uint32_t(uint64_t(l)));
}

int16_t Sat(int64_t l)
{
    // Limits before narrowing; a bare cast would turn 32768 into -32768.
    return int16_t(std::clamp<int64_t>(l, -32768, 32767));
}

// ---- Model of the fast half-band pair ----
struct ModelBranch
{
    const int32_t* piCoef;
    // The previous input of a section is the previous output of the one before it, so one input
    // and three outputs are the whole state of a branch.
    int32_t iIn = 0, aiOut[3] = {};

    int32_t Run(int32_t iX)
    {
        // Starts from the previous input of the branch, which must stay in iIn until it has been
        // read here.
        int32_t iV = iX, iPrevIn = iIn;
        for (int s = 0; s < 3; ++s)
        {
            // Input less the section's own previous output, wrapped as a 32-bit register would be.
            const int64_t lDiff = Wrap(int64_t(iV) - aiOut[s]);
            // The first section rounds to nearest, and the later ones shift down and add one for
            // negative differences. There -1 gives 0, and so does -16384, where exact division
            // would give -1. Such details decide the last output bit, so they have to match the
            // routine.
            const int64_t lT = s == 0 ? Wrap(lDiff + 8192) >> 14 : (lDiff >> 14) + (lDiff < 0 ? 1 : 0);
            // The difference was divided by 2^14, so a coefficient stands for itself over 16384:
            // 3050 is a gain of about 0.19.
            const int32_t iW = Wrap(iPrevIn + lT * piCoef[s]);
            // Saves the old output as the next section's previous input, so it has to come before
            // the new value is stored.
            iPrevIn = aiOut[s];
            aiOut[s] = iW;
            iV = iW;
        }
        iIn = iX;
        return iV;
    }
};

// Decimators feed A the even samples and B the odd ones. Interpolators run both on the same sample
// and put B's result first.
const int32_t kBranchA[3] = {3050, 9368, 15063};
const int32_t kBranchB[3] = {821, 6110, 12382};

struct ModelPair
{
    ModelBranch a{kBranchA}, b{kBranchB};

    std::vector<int32_t> State() const
    {
        // The order is the state layout the tests demand of the routines: branch A and then B,
        // each with its last input followed by its three section outputs.
        return {a.iIn, a.aiOut[0], a.aiOut[1], a.aiOut[2], b.iIn, b.aiOut[0], b.aiOut[1], b.aiOut[2]};
    }
};

int32_t EnterQ15(int16_t s)
{
    // Q15 plus half a unit, so that a later plain shift by 15 rounds: 1 becomes 49152. Even -32768
    // stays within 32 bits.
    return s * 32768 + 16384;
}

void ModelDown2(ModelPair& rPair, const int16_t* psIn, int iN, int16_t* psOut, int32_t* piScratch)
{
    // iN / 2 drops an odd last sample, which then reaches neither the output nor the state.
    for (int k = 0; k < iN / 2; ++k)
    {
        piScratch[2 * k] = rPair.a.Run(psIn[2 * k] * 16384);
        piScratch[2 * k + 1] = rPair.b.Run(psIn[2 * k + 1] * 16384);
        // The scratch keeps both branch results unshifted, and they are added in 64 bits because
        // two 32-bit values may not fit in 32. The 8192 is half of the 2^14 divided out.
        psOut[k] = Sat((int64_t(piScratch[2 * k]) + piScratch[2 * k + 1] + 8192) >> 14);
    }
}

void ModelDown2Q15(ModelPair& rPair, int32_t* piIn, int iN, int16_t* psOut)
{
    for (int k = 0; k < iN / 2; ++k)
    {
        // The halved branch results replace the input, so callers must not need it afterwards.
        piIn[2 * k] = rPair.a.Run(piIn[2 * k]) >> 1;
        piIn[2 * k + 1] = rPair.b.Run(piIn[2 * k + 1]) >> 1;
        // No rounding term here, unlike in ModelDown2. Words that carry half a unit from an
        // earlier stage round by the shift alone.
        psOut[k] = Sat((int64_t(piIn[2 * k]) + piIn[2 * k + 1]) >> 15);
    }
}

void ModelUp2(ModelPair& rPair, const int16_t* psIn, int iN, int32_t* piOut)
{
    for (int k = 0; k < iN; ++k)
    {
        // The results stay 32-bit words and are not limited, so an overshoot past 16 bits reaches
        // the FIR stage intact.
        piOut[2 * k] = rPair.b.Run(EnterQ15(psIn[k])) >> 15;
        piOut[2 * k + 1] = rPair.a.Run(EnterQ15(psIn[k])) >> 15;
    }
}

void ModelUp2Q15(ModelPair& rPair, const int32_t* piIn, int iN, int16_t* psOut)
{
    for (int k = 0; k < iN; ++k)
    {
        // This is the last stage of a converter, so its output is limited to 16 bits.
        psOut[2 * k] = Sat(rPair.b.Run(piIn[k]) >> 15);
        psOut[2 * k + 1] = Sat(rPair.a.Run(piIn[k]) >> 15);
    }
}

// Even outputs: A over the odd inputs one pair late, B over the even ones; odd outputs: A' over
// the even inputs, B' over the odd ones (B''s last input is the odd input A has still to take).
void ModelLowpass2(ModelPair& rEven, ModelPair& rOdd, const int16_t* psIn, int iN, int32_t* piOut)
{
    for (int k = 0; k < iN / 2; ++k)
    {
        // Has to be read before rOdd.b.Run below replaces it with the current odd input. It also
        // carries the sample from one call to the next; at the start it is plain 0, without the
        // half unit.
        const int32_t iPrevOdd = rOdd.b.iIn;
        const int32_t iEven = EnterQ15(psIn[2 * k]), iOdd = EnterQ15(psIn[2 * k + 1]);
        // Each branch is halved before the addition, which makes the sum their mean, brought from
        // Q15 to sample scale by the shift.
        piOut[2 * k] = int32_t(((int64_t)(rEven.a.Run(iPrevOdd) >> 1) + (rEven.b.Run(iEven) >> 1)) >> 15);
        piOut[2 * k + 1] = int32_t(((int64_t)(rOdd.a.Run(iEven) >> 1) + (rOdd.b.Run(iOdd) >> 1)) >> 15);
    }
}

// ---- Model of the polyphase FIR stages: one output is a dot product on the window ----
struct Tap
{
    int iFirst;                // window position of the first coefficient
    std::vector<int> vecCoef;  // Q15; empty for out = 32768 p3
    // The coefficients are then read backwards, so two outputs placed symmetrically within a block
    // share one row.
    bool bMirrored;
};

struct Ratio
{
    // One block reads iWindow words and moves on by iAdvance. The window is the last output's
    // first position plus its taps, so 9 + 9 = 18 for 11 to 8.
    int iWindow, iAdvance;
    std::vector<Tap> vecOutputs;
};

// Q15 rows add up to about 32768 for a gain near one; this one gives 32883.
const std::vector<int> k48To32 = {778, -2050, 1087, 23285, 12903, -3783, 441, 222};
const std::vector<int> k32To24a = {767, -2362, 2434, 24406, 10620, -3838, 721, 90};
// Symmetric in itself, for the middle output of the three, so it needs no mirrored partner.
const std::vector<int> k32To24b = {386, -381, -2646, 19062, 19062, -2646, -381, 386};
// The empty row 0 makes the index equal the output number. Rows 1 to 3 also serve outputs 7 to 5
// mirrored, and row 4 belongs to the middle output.
const std::vector<int> k44To32[5] = {{},
                                     {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
                                     {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
                                     {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
                                     {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};
const std::vector<int> k32To22[6] = {{},
                                     {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
                                     {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
                                     {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
                                     {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
                                     {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

const Ratio k3To2 = {9, 3, {{0, k48To32, false}, {1, k48To32, true}}};
const Ratio k4To3 = {10, 4, {{0, k32To24a, false}, {1, k32To24b, false}, {2, k32To24a, true}}};
// Output n lies 11 n / 8 words after position 3. Output 1 is at 4.375, and its row, starting at 0,
// has its largest coefficients 26267 and 13529 at positions 4 and 5.
const Ratio k11To8 = {18,
                      11,
                      {{3, {}, false},
                       {0, k44To32[1], false},
                       {2, k44To32[2], false},
                       {3, k44To32[3], false},
                       {5, k44To32[4], false},
                       {6, k44To32[3], true},
                       {7, k44To32[2], true},
                       {9, k44To32[1], true}}};
// Outputs are 16 / 11 words apart. Rows 1 to 5 serve the first half of the block, and mirrored in
// falling order the second half.
const Ratio k16To11 = {23,
                       16,
                       {{3, {}, false},
                        {0, k32To22[1], false},
                        {2, k32To22[2], false},
                        {3, k32To22[3], false},
                        {5, k32To22[4], false},
                        {6, k32To22[5], false},
                        {8, k32To22[5], true},
                        {9, k32To22[4], true},
                        {11, k32To22[3], true},
                        {12, k32To22[2], true},
                        {14, k32To22[1], true}}};

// The exact sums of one block of the ratio, in output order.
std::vector<int64_t> ModelSums(const Ratio& rRatio, const int32_t* piWindow)
{
    std::vector<int64_t> vec;
    for (const Tap& rTap : rRatio.vecOutputs)
    {
        if (rTap.vecCoef.empty())
        {
            // This output coincides with an input word, which is scaled to Q15 like the other
            // sums.
            vec.push_back(int64_t(32768) * piWindow[rTap.iFirst]);
            continue;
        }
        const size_t uTaps = rTap.vecCoef.size();
        int64_t l = 0;
        for (size_t k = 0; k < uTaps; ++k)
        {
            // A mirrored row of nine takes coefficient 8 first. Nine products of 16-bit and 32-bit
            // values stay far inside 64 bits, so the sum is exact and wrapping or limiting is left
            // to the callers.
            l += int64_t(rTap.bMirrored ? rTap.vecCoef[uTaps - 1 - k] : rTap.vecCoef[k]) * piWindow[rTap.iFirst + k];
        }
        vec.push_back(l);
    }
    return vec;
}

std::vector<int32_t> ModelFirQ15(const Ratio& rRatio, const int32_t* piIn, int iBlocks)
{
    std::vector<int32_t> vec;
    for (int b = 0; b < iBlocks; ++b)
    {
        // Successive windows overlap by iWindow - iAdvance words, 7 for 11 to 8.
        for (int64_t l : ModelSums(rRatio, piIn + b * rRatio.iAdvance))
        {
            // The half unit is added but not shifted out, so the result stays in Q15 for the next
            // stage, and the sum wraps at 32 bits instead of limiting.
            vec.push_back(Wrap(l + 16384));
        }
    }
    return vec;
}

std::vector<int16_t> Model32To22Short(const int32_t* piIn, int iBlocks)
{
    std::vector<int16_t> vec;
    for (int b = 0; b < iBlocks; ++b)
    {
        const std::vector<int64_t> vecSums = ModelSums(k16To11, piIn + b * k16To11.iAdvance);
        // The first of the 11 outputs is a copy of position 3, so it is limited without scaling.
        // The loop starts at 1 to skip its sum.
        vec.push_back(Sat(piIn[b * k16To11.iAdvance + 3]));
        for (size_t k = 1; k < vecSums.size(); ++k)
        {
            // Rounds, shifts and limits the exact sum, with no wrap at 32 bits as in ModelFirQ15.
            vec.push_back(Sat((vecSums[k] + 16384) >> 15));
        }
    }
    return vec;
}

// ---- Inputs ----
// Full-scale noise with runs of the extremes, where the sections wrap and the outputs limit.
std::vector<int16_t> Samples(std::mt19937& rRng, size_t uCount)
{
    std::vector<int16_t> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        // The pattern changes every 64 samples: noise, the two extremes in turn, noise again, then
        // a constant -32768. Samples 64 to 127 alternate, and 192 to 255 are constant.
        const int iPhase = int(i / 64 % 4);
        vec[i] = iPhase == 1 ? int16_t(i % 2 ? 32767 : -32768) : iPhase == 3 ? int16_t(-32768) : int16_t(rRng());
    }
    return vec;
}

std::vector<int32_t> Words(std::mt19937& rRng, size_t uCount)
{
    std::vector<int32_t> vec(uCount);
    for (auto& i : vec)
    {
        i = int32_t(rRng());
    }
    return vec;
}

constexpr int kBlocks = 60;

TEST(SplConverterArithmetic, FastHalfBandPairMatchesTheSectionArithmetic)
{
    std::mt19937 rng(53);
    // These models live as long as the state vectors below, so each block continues the filters of
    // the block before and a state error can spread into later outputs.
    ModelPair down, downQ15, up, upQ15, lowEven, lowOdd;
    // Eight words hold one pair. The lowpass keeps two pairs, the even outputs' first.
    std::vector<int32_t> vecDown(8), vecDownQ15(8), vecUp(8), vecUpQ15(8), vecLow(16);
    for (int b = 0; b < kBlocks; ++b)
    {
        // Any count where the routine takes one (an odd last sample of a decimator is left
        // alone), even ones elsewhere: the kernels step two samples or four pairs at a time.
        const int iN = int(rng() % 301), iEven = iN & ~1;
        const std::vector<int16_t> vecIn = Samples(rng, size_t(iN));
        const std::vector<int32_t> vecWords = Words(rng, size_t(iN));
        // Interpolators write 2 iN values. The extra element stays zero unless something writes
        // past them, and it keeps the vectors from being empty when iN is 0.
        std::vector<int16_t> vecGot(2 * iN + 1), vecWant(2 * iN + 1);
        std::vector<int32_t> vecGotWords(2 * iN + 1), vecWantWords(2 * iN + 1);

        DAVU_downsampling2_fast(vecIn.data(), int16_t(iN), vecGot.data(), vecGotWords.data(), vecDown.data());
        ModelDown2(down, vecIn.data(), iN, vecWant.data(), vecWantWords.data());
        ASSERT_EQ(vecWant, vecGot) << "downsampling2_fast, block " << b;
        // The scratch contents are part of the comparison. The words buffers are used again below,
        // and both sides then start from equal contents.
        ASSERT_EQ(vecWantWords, vecGotWords) << "downsampling2_fast scratch, block " << b;
        ASSERT_EQ(down.State(), vecDown) << "downsampling2_fast state, block " << b;

        // The routine overwrites its input, so each side gets a copy and vecWords stays intact for
        // the interpolator below.
        std::vector<int32_t> vecGotIn = vecWords, vecWantIn = vecWords;
        DAVU_downsampling2_fast_int2short(vecGotIn.data(), int16_t(iEven), vecGot.data(), vecDownQ15.data());
        ModelDown2Q15(downQ15, vecWantIn.data(), iEven, vecWant.data());
        ASSERT_EQ(vecWant, vecGot) << "downsampling2_fast_int2short, block " << b;
        ASSERT_EQ(vecWantIn, vecGotIn) << "downsampling2_fast_int2short halves, block " << b;
        ASSERT_EQ(downQ15.State(), vecDownQ15) << "downsampling2_fast_int2short state, block " << b;

        DAVU_upsampling2_fast_short2int(vecIn.data(), int16_t(iN), vecGotWords.data(), vecUp.data());
        ModelUp2(up, vecIn.data(), iN, vecWantWords.data());
        ASSERT_EQ(vecWantWords, vecGotWords) << "upsampling2_fast_short2int, block " << b;
        ASSERT_EQ(up.State(), vecUp) << "upsampling2_fast_short2int state, block " << b;

        DAVU_upsampling2_fast_int2short(vecWords.data(), int16_t(iN), vecGot.data(), vecUpQ15.data());
        ModelUp2Q15(upQ15, vecWords.data(), iN, vecWant.data());
        ASSERT_EQ(vecWant, vecGot) << "upsampling2_fast_int2short, block " << b;
        ASSERT_EQ(upQ15.State(), vecUpQ15) << "upsampling2_fast_int2short state, block " << b;

        DAVU_lowpass2_fast_short2int(vecIn.data(), int16_t(iEven), vecGotWords.data(), vecLow.data());
        ModelLowpass2(lowEven, lowOdd, vecIn.data(), iEven, vecWantWords.data());
        ASSERT_EQ(vecWantWords, vecGotWords) << "lowpass2_fast_short2int, block " << b;
        // Joins the two model pairs into the 16 words of the routine's state, even pair first.
        std::vector<int32_t> vecWantLow = lowEven.State();
        const std::vector<int32_t> vecOddState = lowOdd.State();
        vecWantLow.insert(vecWantLow.end(), vecOddState.begin(), vecOddState.end());
        ASSERT_EQ(vecWantLow, vecLow) << "lowpass2_fast_short2int state, block " << b;
    }
}

TEST(SplConverterArithmetic, FirStagesMatchTheirDotProductsInPlaceOrNot)
{
    std::mt19937 rng(54);
    const struct
    {
        const char* pszName;
        const Ratio* pRatio;
        void (*fir)(const int32_t*, int32_t*, int16_t);
    } aCases[] = {
        {"48_32", &k3To2, DAVU_resample_48_32_int2int},
        {"32_24", &k4To3, DAVU_resample_32_24_int2int},
        {"44_32", &k11To8, DAVU_resample_44_32_int2int},
        {"32_22", &k16To11, DAVU_resample_32_22_int2int},
    };
    for (const auto& c : aCases)
    {
        // Zero blocks must write nothing, which the guard element shows.
        for (int iBlocks : {0, 1, 2, 7, 40})
        {
            // Allows a full window beyond the advances of all blocks, somewhat more than the last
            // block reads: one block of 48_32 gets 12 words and uses 9.
            const size_t uIn = size_t(iBlocks * c.pRatio->iAdvance + c.pRatio->iWindow);
            const size_t uOut = size_t(iBlocks) * c.pRatio->vecOutputs.size();
            // Full-range words, where the sums wrap, and sample-scale ones.
            for (int iScale : {0, 16})
            {
                std::vector<int32_t> vecIn = Words(rng, uIn);
                for (auto& i : vecIn)
                {
                    // Shifting by 16 leaves values of 16-bit size, whose sums do not reach the
                    // 32-bit limit.
                    i = iScale ? i >> iScale : i;
                }
                // Computed before the in-place run below destroys the input.
                const std::vector<int32_t> vecWant = ModelFirQ15(*c.pRatio, vecIn.data(), iBlocks);
                // The extra element is a guard: 7 must still stand behind the last output.
                std::vector<int32_t> vecGot(uOut + 1, 7);
                c.fir(vecIn.data(), vecGot.data(), int16_t(iBlocks));
                EXPECT_EQ(7, vecGot[uOut]) << c.pszName;
                vecGot.resize(uOut);
                EXPECT_EQ(vecWant, vecGot) << c.pszName << " " << iBlocks << " blocks";
                // In place works because a block writes fewer words than it moves on by. For
                // 44_32, block b ends its output at 8 (b + 1), while the next window begins at 11
                // (b + 1).
                c.fir(vecIn.data(), vecIn.data(), int16_t(iBlocks));
                // The output is the shorter one, so the input words left behind it are not
                // compared.
                EXPECT_EQ(vecWant, std::vector<int32_t>(vecIn.begin(), vecIn.begin() + long(uOut)))
                    << c.pszName << " in place, " << iBlocks << " blocks";
            }
        }
    }
    // Unshifted words mostly run into the 16-bit limit. Shifted by 14 they reach about four times
    // the sample range, so limited and unlimited outputs both occur.
    for (int iScale : {0, 14})
    {
        // 40 blocks move on by 16 words each, plus one window of 23.
        std::vector<int32_t> vecIn = Words(rng, 40 * 16 + 23);
        for (auto& i : vecIn)
        {
            i >>= iScale;
        }
        std::vector<int16_t> vecGot(40 * 11);
        DAVU_resample_32_22_int2short(vecIn.data(), vecGot.data(), 40);
        EXPECT_EQ(Model32To22Short(vecIn.data(), 40), vecGot) << "32_22 int2short, scale " << iScale;
    }
}

// ---- The 10 ms converters as their stages chained through an 8-sample FIR history ----
struct ModelConverter
{
    // firstOdd is used where the first stage is the lowpass, which needs two pairs. The 16_22
    // converter ends with the FIR and leaves last untouched.
    ModelPair first, firstOdd, last;
    // Eight words are enough for the overlap of successive FIR windows, which is 7 for the 11 to 8
    // and 16 to 11 ratios and 6 for the other two. They start at zero, like the converter state.
    std::vector<int32_t> vecHistory = std::vector<int32_t>(8, 0);

    // One sub-block: the first stage's iNew outputs behind the history, the FIR, the last stage.
    template <typename First, typename Fir>
    void SubBlock(int iNew, First first, Fir fir)
    {
        std::vector<int32_t> vecWindow(vecHistory);
        vecWindow.resize(size_t(8 + iNew));
        // New words go behind the history, so the first FIR window reaches back into the previous
        // sub-block.
        first(vecWindow.data() + 8);
        // Keeps the last eight words for the next sub-block, which makes the filtering continuous
        // across sub-blocks and calls.
        vecHistory.assign(vecWindow.end() - 8, vecWindow.end());
        fir(vecWindow.data());
    }
};

using Block = std::function<void(ModelConverter&, const int16_t*, int16_t*)>;

TEST(SplConverterArithmetic, BlockConvertersEqualTheirStagesChained)
{
    const struct
    {
        const char* pszName;
        int iIn, iOut, iStateWords, iScratchWords;
        void (*resample)(const int16_t*, int16_t*, int32_t*, int32_t*);
        Block model;
    } aCases[] = {
        {"22_16", 220, 160, DAVU_STATE_22_16, DAVU_SCRATCH_22_16, DAVU_resample_22_16_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // Five sub-blocks of 44 samples: doubled to 88 words, 8 FIR blocks of 11 to 8 give
             // 64, and halving leaves 32, so 160 in all.
             for (int i = 0; i < 5; ++i)
             {
                 m.SubBlock(
                     88, [&](int32_t* pi) { ModelUp2(m.first, psIn + 44 * i, 44, pi); },
                     [&](int32_t* pi) {
                         std::vector<int32_t> vec = ModelFirQ15(k11To8, pi, 8);
                         // The FIR turned sample-scale words into Q15, which this stage expects.
                         // It overwrites them, so vec cannot be const.
                         ModelDown2Q15(m.last, vec.data(), 64, psOut + 32 * i);
                     });
             }
         }},
        {"16_22", 160, 220, DAVU_STATE_16_22, DAVU_SCRATCH_16_22, DAVU_resample_16_22_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // Four sub-blocks of 40 samples: doubled to 80, 5 blocks of 16 to 11 give 55, so 220
             // in all. With no half-band stage behind it, the FIR itself limits to 16 bits.
             for (int i = 0; i < 4; ++i)
             {
                 m.SubBlock(
                     80, [&](int32_t* pi) { ModelUp2(m.first, psIn + 40 * i, 40, pi); },
                     [&](int32_t* pi) {
                         const std::vector<int16_t> vec = Model32To22Short(pi, 5);
                         std::copy(vec.begin(), vec.end(), psOut + 55 * i);
                     });
             }
         }},
        {"22_8", 220, 80, DAVU_STATE_22_8, DAVU_SCRATCH_22_8, DAVU_resample_22_8_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // Two sub-blocks of 110 samples: the lowpass keeps the rate, 10 blocks of 11 to 8
             // give 80, and halving leaves 40, so 80 in all.
             for (int i = 0; i < 2; ++i)
             {
                 m.SubBlock(
                     110, [&](int32_t* pi) { ModelLowpass2(m.first, m.firstOdd, psIn + 110 * i, 110, pi); },
                     [&](int32_t* pi) {
                         std::vector<int32_t> vec = ModelFirQ15(k11To8, pi, 10);
                         ModelDown2Q15(m.last, vec.data(), 80, psOut + 40 * i);
                     });
             }
         }},
        {"8_22", 80, 220, DAVU_STATE_8_22, DAVU_SCRATCH_8_22, DAVU_resample_8_22_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // Two sub-blocks of 40 samples: doubled to 80, 5 blocks of 16 to 11 give 55 and
             // doubling again 110, so 220 in all.
             for (int i = 0; i < 2; ++i)
             {
                 m.SubBlock(
                     80, [&](int32_t* pi) { ModelUp2(m.first, psIn + 40 * i, 40, pi); },
                     [&](int32_t* pi) {
                         const std::vector<int32_t> vec = ModelFirQ15(k16To11, pi, 5);
                         ModelUp2Q15(m.last, vec.data(), 55, psOut + 110 * i);
                     });
             }
         }},
        {"48_16", 480, 160, DAVU_STATE_48_16, DAVU_SCRATCH_48_16, DAVU_resample_48_16_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // All 480 samples go in one pass: the lowpass keeps the rate, 160 blocks of 3 to 2
             // give 320, and halving leaves 160.
             m.SubBlock(
                 480, [&](int32_t* pi) { ModelLowpass2(m.first, m.firstOdd, psIn, 480, pi); },
                 [&](int32_t* pi) {
                     std::vector<int32_t> vec = ModelFirQ15(k3To2, pi, 160);
                     ModelDown2Q15(m.last, vec.data(), 320, psOut);
                 });
         }},
        {"16_48", 160, 480, DAVU_STATE_16_48, DAVU_SCRATCH_16_48, DAVU_resample_16_48_10ms,
         [](ModelConverter& m, const int16_t* psIn, int16_t* psOut) {
             // One pass: 160 samples are doubled to 320, 80 blocks of 4 to 3 give 240, and
             // doubling again makes 480.
             m.SubBlock(
                 320, [&](int32_t* pi) { ModelUp2(m.first, psIn, 160, pi); },
                 [&](int32_t* pi) {
                     const std::vector<int32_t> vec = ModelFirQ15(k4To3, pi, 80);
                     ModelUp2Q15(m.last, vec.data(), 240, psOut);
                 });
         }},
    };
    std::mt19937 rng(55);
    for (const auto& c : aCases)
    {
        ModelConverter model;
        // The state starts at zero to match a fresh model and is then carried through the 12
        // calls. It is not compared itself; an error in it shows in the output of a later block.
        std::vector<int32_t> vecState(size_t(c.iStateWords), 0), vecScratch(size_t(c.iScratchWords));
        for (int b = 0; b < 12; ++b)
        {
            const std::vector<int16_t> vecIn = Samples(rng, size_t(c.iIn));
            std::vector<int16_t> vecGot(size_t(c.iOut)), vecWant(size_t(c.iOut));
            c.resample(vecIn.data(), vecGot.data(), vecState.data(), vecScratch.data());
            c.model(model, vecIn.data(), vecWant.data());
            ASSERT_EQ(vecWant, vecGot) << c.pszName << " block " << b;
        }
    }
}
}  // namespace
