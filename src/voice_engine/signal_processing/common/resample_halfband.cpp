// The converters' half-band filters: the plain pair of the signal library under the converters'
// names, and the fast pair of two branches of three first-order all-pass sections with Q14
// coefficients. A branch state is its last input followed by the last output of each section.
#include "voice_engine/signal_processing/common/resampler.h"

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const int32_t kBranchA[3] = {3050, 9368, 15063};  // Q14
const int32_t kBranchB[3] = {821, 6110, 12382};

// w = p + t c with p, q the section's previous input and output; t = (v - q) in Q14, rounded in
// the first section and rounded towards zero plus one for negatives in the others.
inline int32_t AllPassSectionQ14(int32_t iIn, int32_t& riPrevIn, int32_t iPrevOut, int32_t iCoef, bool bFirst)
{
    const int32_t iDiff = SubWrap32(iIn, iPrevOut);
    const int32_t iT = bFirst ? AddWrap32(iDiff, 8192) >> 14 : (iDiff >> 14) + (iDiff < 0 ? 1 : 0);
    const int32_t iOut = AddWrap32(riPrevIn, MulWrap32(iT, iCoef));
    riPrevIn = iIn;
    return iOut;
}

inline int32_t BranchQ14(int32_t iIn, int32_t* piState, const int32_t* piCoef)
{
    // Each section's previous output is the next section's previous input.
    const int32_t iOut1 = AllPassSectionQ14(iIn, piState[0], piState[1], piCoef[0], true);
    const int32_t iOut2 = AllPassSectionQ14(iOut1, piState[1], piState[2], piCoef[1], false);
    const int32_t iOut3 = AllPassSectionQ14(iOut2, piState[2], piState[3], piCoef[2], false);
    piState[3] = iOut3;
    return iOut3;
}

inline int32_t BranchA(int32_t iIn, int32_t* piState)
{
    return BranchQ14(iIn, piState, kBranchA);
}

inline int32_t BranchB(int32_t iIn, int32_t* piState)
{
    return BranchQ14(iIn, piState + 4, kBranchB);
}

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

    void DAVU_downsampling2_fast(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piScratch,
                                 int32_t* piState)
    {
        for (int k = 0; k < sN / 2; ++k)
        {
            piScratch[2 * k] = BranchA((int32_t)psIn[2 * k] * 16384, piState);
            piScratch[2 * k + 1] = BranchB((int32_t)psIn[2 * k + 1] * 16384, piState);
            psOut[k] = Sat16(((int64_t)piScratch[2 * k] + piScratch[2 * k + 1] + 8192) >> 14);
        }
    }

    void DAVU_downsampling2_fast_int2short(int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        for (int k = 0; k < sN / 2; ++k)
        {
            piIn[2 * k] = BranchA(piIn[2 * k], piState) >> 1;
            piIn[2 * k + 1] = BranchB(piIn[2 * k + 1], piState) >> 1;
            psOut[k] = Sat16(((int64_t)piIn[2 * k] + piIn[2 * k + 1]) >> 15);
        }
    }

    void DAVU_upsampling2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        for (int k = 0; k < sN; ++k)
        {
            const int32_t iIn = EnterQ15Rounded(psIn[k]);
            piOut[2 * k] = BranchB(iIn, piState) >> 15;
            piOut[2 * k + 1] = BranchA(iIn, piState) >> 15;
        }
    }

    void DAVU_upsampling2_fast_int2short(const int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        for (int k = 0; k < sN; ++k)
        {
            psOut[2 * k] = Sat16(BranchB(piIn[k], piState) >> 15);
            psOut[2 * k + 1] = Sat16(BranchA(piIn[k], piState) >> 15);
        }
    }

    void DAVU_lowpass2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        // Even outputs: A over the odd inputs one pair late, B over the even inputs (words 0..7).
        // Odd outputs: A' over the even inputs, B' over the odd inputs (words 8..15). The last odd
        // input of the previous block, which A still has to take, is B''s last input.
        int32_t* piEven = piState;
        int32_t* piOdd = piState + 8;
        for (int k = 0; k < sN / 2; ++k)
        {
            const int32_t iPrevOdd = piOdd[4];
            const int32_t iEven = EnterQ15Rounded(psIn[2 * k]);
            const int32_t iOdd = EnterQ15Rounded(psIn[2 * k + 1]);
            piOut[2 * k] = HalfSum(BranchA(iPrevOdd, piEven), BranchB(iEven, piEven));
            piOut[2 * k + 1] = HalfSum(BranchA(iEven, piOdd), BranchB(iOdd, piOdd));
        }
    }
}
