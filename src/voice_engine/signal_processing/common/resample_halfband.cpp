// The converters' half-band filters: the plain pair of the signal library under the converters'
// names, and the fast pair of two branches of three first-order all-pass sections with Q14
// coefficients.
#include "voice_engine/signal_processing/common/resampler.h"

#include "voice_engine/signal_processing/common/allpass_pair.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
// The SSE2 form runs the two branches of a pair side by side in lanes 0 and 2 of one vector
// (lanes 1 and 3 carry nothing of use): one instruction stream does both branches' sections, and
// _mm_mul_epu32 multiplies exactly those lanes, the low 32 bits being the wrapped product. The
// recursions stay the same; only the branches share instructions.
struct PairX2
{
    __m128i vIn, vOut1, vOut2, vOut3;
    __m128i vC1, vC2, vC3;

    // The branch memories (4 words each, see allpass_pair.h) and coefficients of lanes 0 and 2.
    PairX2(const int32_t* piLane0, const int32_t* piCoef0, const int32_t* piLane2, const int32_t* piCoef2)
        : vIn(Lanes(piLane0[0], piLane2[0])), vOut1(Lanes(piLane0[1], piLane2[1])),
          vOut2(Lanes(piLane0[2], piLane2[2])), vOut3(Lanes(piLane0[3], piLane2[3])),
          vC1(Lanes(piCoef0[0], piCoef2[0])), vC2(Lanes(piCoef0[1], piCoef2[1])), vC3(Lanes(piCoef0[2], piCoef2[2]))
    {
    }

    void Store(int32_t* piLane0, int32_t* piLane2) const
    {
        const __m128i avWords[4] = {vIn, vOut1, vOut2, vOut3};
        for (int i = 0; i < 4; ++i)
        {
            piLane0[i] = Lane0(avWords[i]);
            piLane2[i] = Lane2(avWords[i]);
        }
    }

    __m128i Run(__m128i vX)
    {
        // The first section rounds: t = (v - q + 8192) >> 14.
        const __m128i vRounded = _mm_add_epi32(vX, _mm_set1_epi32(8192));
        const __m128i v1 = _mm_add_epi32(vIn, _mm_mul_epu32(_mm_srai_epi32(_mm_sub_epi32(vRounded, vOut1), 14), vC1));
        const __m128i v2 = _mm_add_epi32(vOut1, _mm_mul_epu32(Q14NegativeUp(_mm_sub_epi32(v1, vOut2)), vC2));
        const __m128i v3 = _mm_add_epi32(vOut2, _mm_mul_epu32(Q14NegativeUp(_mm_sub_epi32(v2, vOut3)), vC3));
        vIn = vX;
        vOut1 = v1;
        vOut2 = v2;
        vOut3 = v3;
        return v3;
    }

    static __m128i Lanes(int32_t i0, int32_t i2) { return _mm_set_epi32(0, i2, 0, i0); }
    static int32_t Lane0(__m128i v) { return _mm_cvtsi128_si32(v); }
    static int32_t Lane2(__m128i v) { return _mm_cvtsi128_si32(_mm_srli_si128(v, 8)); }

    // (d >> 14) + 1 for negative d: the shift minus the sign mask.
    static __m128i Q14NegativeUp(__m128i vD) { return _mm_sub_epi32(_mm_srai_epi32(vD, 14), _mm_srai_epi32(vD, 31)); }
};

// Lanes 0 and 2 moved to lanes 0 and 1.
inline __m128i Pack02(__m128i v)
{
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}
#endif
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

#if defined(__SSE2__)
    // Down by 2: A in lane 0 takes the even inputs, B in lane 2 the odd ones.
    void DAVU_downsampling2_fast(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piScratch, int32_t* piState)
    {
        PairX2 pair(piState, kBranchA, piState + 4, kBranchB);
        for (int k = 0; k < sN / 2; ++k)
        {
            const __m128i vX = PairX2::Lanes((int32_t)psIn[2 * k] * 16384, (int32_t)psIn[2 * k + 1] * 16384);
            _mm_storel_epi64((__m128i*)(piScratch + 2 * k), Pack02(pair.Run(vX)));
            psOut[k] = Sat16(((int64_t)piScratch[2 * k] + piScratch[2 * k + 1] + 8192) >> 14);
        }
        pair.Store(piState, piState + 4);
    }

    void DAVU_downsampling2_fast_int2short(int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        PairX2 pair(piState, kBranchA, piState + 4, kBranchB);
        for (int k = 0; k < sN / 2; ++k)
        {
            const __m128i vX = _mm_shuffle_epi32(_mm_loadl_epi64((const __m128i*)(piIn + 2 * k)), _MM_SHUFFLE(1, 1, 0, 0));
            const __m128i vHalves = Pack02(_mm_srai_epi32(pair.Run(vX), 1));
            _mm_storel_epi64((__m128i*)(piIn + 2 * k), vHalves);
            // Two halves cannot overflow 32 bits; the pack limits to 16.
            const __m128i vSum = _mm_srai_epi32(_mm_add_epi32(vHalves, _mm_srli_epi64(vHalves, 32)), 15);
            psOut[k] = (int16_t)_mm_cvtsi128_si32(_mm_packs_epi32(vSum, vSum));
        }
        pair.Store(piState, piState + 4);
    }

    // Up by 2: B in lane 0 gives the even outputs, A in lane 2 the odd ones.
    void DAVU_upsampling2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        PairX2 pair(piState + 4, kBranchB, piState, kBranchA);
        for (int k = 0; k < sN; ++k)
        {
            const __m128i vY = _mm_srai_epi32(pair.Run(_mm_set1_epi32(EnterQ15Rounded(psIn[k]))), 15);
            _mm_storel_epi64((__m128i*)(piOut + 2 * k), Pack02(vY));
        }
        pair.Store(piState + 4, piState);
    }

    void DAVU_upsampling2_fast_int2short(const int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        PairX2 pair(piState + 4, kBranchB, piState, kBranchA);
        for (int k = 0; k < sN; ++k)
        {
            const __m128i vY = Pack02(_mm_srai_epi32(pair.Run(_mm_set1_epi32(piIn[k])), 15));
            const int32_t iBoth = _mm_cvtsi128_si32(_mm_packs_epi32(vY, vY));
            memcpy(psOut + 2 * k, &iBoth, sizeof(iBoth));
        }
        pair.Store(piState + 4, piState);
    }

    void DAVU_lowpass2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        // Even outputs: A over the odd inputs one pair late, B over the even inputs (words 0..7).
        // Odd outputs: A' over the even inputs, B' over the odd inputs (words 8..15). The last odd
        // input of the previous block, which A still has to take, is B''s last input.
        PairX2 even(piState, kBranchA, piState + 4, kBranchB);
        PairX2 odd(piState + 8, kBranchA, piState + 12, kBranchB);
        int32_t iPrevOdd = piState[12];
        for (int k = 0; k < sN / 2; ++k)
        {
            const int32_t iEven = EnterQ15Rounded(psIn[2 * k]);
            const int32_t iOdd = EnterQ15Rounded(psIn[2 * k + 1]);
            const __m128i vEven = _mm_srai_epi32(even.Run(PairX2::Lanes(iPrevOdd, iEven)), 1);
            const __m128i vOdd = _mm_srai_epi32(odd.Run(PairX2::Lanes(iEven, iOdd)), 1);
            // (A + B) >> 15 of the halves, which cannot overflow 32 bits: lane 0 even, lane 1 odd.
            const __m128i vSum = _mm_add_epi32(_mm_unpacklo_epi32(vEven, vOdd), _mm_unpackhi_epi32(vEven, vOdd));
            _mm_storel_epi64((__m128i*)(piOut + 2 * k), _mm_srai_epi32(vSum, 15));
            iPrevOdd = iOdd;
        }
        even.Store(piState, piState + 4);
        odd.Store(piState + 8, piState + 12);
    }
#else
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
#endif
}
