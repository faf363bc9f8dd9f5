// The converters' half-band filters: the plain pair of the signal library under the converters'
// names, and the fast pair of two branches of three first-order all-pass sections with Q14
// coefficients.
#include "voice_engine/signal_processing/common/resampler.h"

#include "voice_engine/signal_processing/common/allpass_pair.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const int32_t kBranchA[3] = {3050, 9368, 15063};  // Q14
const int32_t kBranchB[3] = {821, 6110, 12382};

// t = (v - q) in Q14, rounded in the first section and rounded towards zero plus one for
// negatives in the others; w = p + t c.
inline int32_t SectionQ14(int32_t iIn, int32_t iPrevIn, int32_t iPrevOut, int32_t iCoef, int iIndex)
{
    const int32_t iDiff = SubWrap32(iIn, iPrevOut);
    const int32_t iT = iIndex == 0 ? AddWrap32(iDiff, 8192) >> 14 : (iDiff >> 14) + (iDiff < 0 ? 1 : 0);
    return AddWrap32(iPrevIn, MulWrap32(iT, iCoef));
}

struct Pair : AllPassPair
{
    using AllPassPair::AllPassPair;

    int32_t A(int32_t iIn) { return a.Run(iIn, kBranchA, SectionQ14); }
    int32_t B(int32_t iIn) { return b.Run(iIn, kBranchB, SectionQ14); }
};

// ((a >> 1) + (b >> 1)) >> 15 of two Q15 branch outputs.
inline int32_t HalfSum(int32_t iA, int32_t iB)
{
    return (int32_t)(((int64_t)(iA >> 1) + (iB >> 1)) >> 15);
}

// An int16 sample entering in Q15 with the rounding of the final >> 15 included.
inline int32_t EnterQ15Rounded(int16_t s)
{
    return (int32_t)s * 32768 + 16384;
}
}  // namespace

extern "C"
{
    void DAVU_downsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        SPLIBFIX_DAVU_downsampling2(psIn, sN, psOut, piState);
    }

    void DAVU_upsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        SPLIBFIX_DAVU_upsampling2(psIn, sN, psOut, piState);
    }

    void DAVU_downsampling2_fast(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piScratch, int32_t* piState)
    {
        Pair pair(piState);
        for (int k = 0; k < sN / 2; ++k)
        {
            piScratch[2 * k] = pair.A((int32_t)psIn[2 * k] * 16384);
            piScratch[2 * k + 1] = pair.B((int32_t)psIn[2 * k + 1] * 16384);
            psOut[k] = Sat16(((int64_t)piScratch[2 * k] + piScratch[2 * k + 1] + 8192) >> 14);
        }
        pair.Store(piState);
    }

    void DAVU_downsampling2_fast_int2short(int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        Pair pair(piState);
        for (int k = 0; k < sN / 2; ++k)
        {
            piIn[2 * k] = pair.A(piIn[2 * k]) >> 1;
            piIn[2 * k + 1] = pair.B(piIn[2 * k + 1]) >> 1;
            psOut[k] = Sat16(((int64_t)piIn[2 * k] + piIn[2 * k + 1]) >> 15);
        }
        pair.Store(piState);
    }

    void DAVU_upsampling2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        Pair pair(piState);
        for (int k = 0; k < sN; ++k)
        {
            const int32_t iIn = EnterQ15Rounded(psIn[k]);
            piOut[2 * k] = pair.B(iIn) >> 15;
            piOut[2 * k + 1] = pair.A(iIn) >> 15;
        }
        pair.Store(piState);
    }

    void DAVU_upsampling2_fast_int2short(const int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        Pair pair(piState);
        for (int k = 0; k < sN; ++k)
        {
            psOut[2 * k] = Sat16(pair.B(piIn[k]) >> 15);
            psOut[2 * k + 1] = Sat16(pair.A(piIn[k]) >> 15);
        }
        pair.Store(piState);
    }

    void DAVU_lowpass2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        // Even outputs: A over the odd inputs one pair late, B over the even inputs (words 0..7).
        // Odd outputs: A' over the even inputs, B' over the odd inputs (words 8..15). The last odd
        // input of the previous block, which A still has to take, is B''s last input.
        Pair even(piState);
        Pair odd(piState + 8);
        for (int k = 0; k < sN / 2; ++k)
        {
            const int32_t iPrevOdd = odd.b.iIn;
            const int32_t iEven = EnterQ15Rounded(psIn[2 * k]);
            const int32_t iOdd = EnterQ15Rounded(psIn[2 * k + 1]);
            piOut[2 * k] = HalfSum(even.A(iPrevOdd), even.B(iEven));
            piOut[2 * k + 1] = HalfSum(odd.A(iEven), odd.B(iOdd));
        }
        even.Store(piState);
        odd.Store(piState + 8);
    }
}
