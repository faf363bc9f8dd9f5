// The fast half-band pair: two branches (A, B) of three first-order all-pass sections with Q14
// coefficients, as kernels that keep the branch memories in registers from one step to the next.
// The building blocks loop over a kernel's steps; the 10 ms converters interleave the steps of
// their first and last stages with their FIR stage, so that the sections' long chains of
// dependent operations overlap with other work. A kernel is made from a state (layout in
// allpass_pair.h), stepped, and stored back. Steps are inlined at any optimisation level: a call
// would spill the memories held in registers.
//
// Each section is w = p + t c with t = (v - q + 8192) >> 14 in the first section and
// t = ((v - q) >> 14) + 1 for negative v - q, else (v - q) >> 14, in the others, all wrapping.
#pragma once

#include <stdint.h>
#include <string.h>

#include "voice_engine/signal_processing/common/allpass_pair.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace spl
{
namespace halfband
{
inline constexpr int32_t kBranchA[3] = {3050, 9368, 15063};  // Q14
inline constexpr int32_t kBranchB[3] = {821, 6110, 12382};

// An int16 sample entering in Q15 with the rounding of the final >> 15 included.
inline int32_t EnterQ15Rounded(int16_t s)
{
    return (int32_t)s * 32768 + 16384;
}

#if defined(__SSE2__)
// The two branches of a pair side by side in lanes 0 and 2 of one vector (lanes 1 and 3 carry
// nothing of use): one instruction stream runs both, and _mm_mul_epu32 multiplies exactly those
// lanes, its low 32 bits being the wrapped product.
class PairX2
{
public:
    // The 4-word memories and coefficients of the branches in lanes 0 and 2.
    PairX2(const int32_t* piLane0, const int32_t* piCoef0, const int32_t* piLane2, const int32_t* piCoef2)
        : m_vIn(Lanes(piLane0[0], piLane2[0])),
          m_vOut1(Lanes(piLane0[1], piLane2[1])),
          m_vOut2(Lanes(piLane0[2], piLane2[2])),
          m_vOut3(Lanes(piLane0[3], piLane2[3])),
          m_vC1(Lanes(piCoef0[0], piCoef2[0])),
          m_vC2(Lanes(piCoef0[1], piCoef2[1])),
          m_vC3(Lanes(piCoef0[2], piCoef2[2]))
    {
    }

    void Store(int32_t* piLane0, int32_t* piLane2) const
    {
        const __m128i avWords[4] = {m_vIn, m_vOut1, m_vOut2, m_vOut3};
        for (int i = 0; i < 4; ++i)
        {
            piLane0[i] = _mm_cvtsi128_si32(avWords[i]);
            piLane2[i] = _mm_cvtsi128_si32(_mm_srli_si128(avWords[i], 8));
        }
    }

    // Both branches' outputs for the inputs in lanes 0 and 2.
    [[gnu::always_inline]] __m128i Run(__m128i vX)
    {
        const __m128i vRounded = _mm_add_epi32(vX, _mm_set1_epi32(8192));
        const __m128i v1 =
            _mm_add_epi32(m_vIn, _mm_mul_epu32(_mm_srai_epi32(_mm_sub_epi32(vRounded, m_vOut1), 14), m_vC1));
        const __m128i v2 = _mm_add_epi32(m_vOut1, _mm_mul_epu32(Q14NegativeUp(_mm_sub_epi32(v1, m_vOut2)), m_vC2));
        const __m128i v3 = _mm_add_epi32(m_vOut2, _mm_mul_epu32(Q14NegativeUp(_mm_sub_epi32(v2, m_vOut3)), m_vC3));
        m_vIn = vX;
        m_vOut1 = v1;
        m_vOut2 = v2;
        m_vOut3 = v3;
        return v3;
    }

    static __m128i Lanes(int32_t i0, int32_t i2) { return _mm_set_epi32(0, i2, 0, i0); }

private:
    // (d >> 14) + 1 for negative d: the shift minus the all-ones mask of negative lanes.
    static __m128i Q14NegativeUp(__m128i vD)
    {
        return _mm_sub_epi32(_mm_srai_epi32(vD, 14), _mm_cmpgt_epi32(_mm_setzero_si128(), vD));
    }

    __m128i m_vIn, m_vOut1, m_vOut2, m_vOut3;
    __m128i m_vC1, m_vC2, m_vC3;
};

// Lanes 0 and 2 of a and b as (a0, a2, b0, b2).
inline __m128i EvenLanes(__m128i vA, __m128i vB)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(vA), _mm_castsi128_ps(vB), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Lanes 1 and 3 of a and b as (a1, a3, b1, b3).
inline __m128i OddLanes(__m128i vA, __m128i vB)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(vA), _mm_castsi128_ps(vB), _MM_SHUFFLE(3, 1, 3, 1)));
}

// (a3, a3, b0, b0): the last lane of a beside the first of b.
inline __m128i LastThenFirst(__m128i vA, __m128i vB)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(vA), _mm_castsi128_ps(vB), _MM_SHUFFLE(0, 0, 3, 3)));
}

// EnterQ15Rounded of the int16 samples in the low four 16-bit lanes: each sample into the high
// half of its 32-bit lane, then one arithmetic shift.
inline __m128i EnterQ15Rounded4(__m128i vSamples)
{
    return _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), vSamples), 1), _mm_set1_epi32(16384));
}

// ((a >> 1) + (b >> 1)) >> 15 lane by lane: two halves cannot overflow 32 bits.
inline __m128i HalfSums(__m128i vA, __m128i vB)
{
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(vA, 1), _mm_srai_epi32(vB, 1)), 15);
}

// Up by 2: each input enters both branches, B in lane 0 gives output 2k, A in lane 2 output 2k + 1.
class Up2
{
public:
    explicit Up2(const int32_t* piState) : m_pair(piState + 4, kBranchB, piState, kBranchA) {}
    void Store(int32_t* piState) const { m_pair.Store(piState + 4, piState); }

    // int16 in, outputs (branch >> 15) at sample scale: two inputs, four outputs.
    [[gnu::always_inline]] void ShortToInt2(const int16_t* psIn, int32_t* piOut)
    {
        int32_t iTwo;
        memcpy(&iTwo, psIn, sizeof(iTwo));
        const __m128i vX = EnterQ15Rounded4(_mm_cvtsi32_si128(iTwo));
        const __m128i vY0 = m_pair.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128i vY1 = m_pair.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_storeu_si128((__m128i*)piOut, _mm_srai_epi32(EvenLanes(vY0, vY1), 15));
    }

    [[gnu::always_inline]] void ShortToInt1(const int16_t* psIn, int32_t* piOut)
    {
        const __m128i vY = m_pair.Run(_mm_set1_epi32(EnterQ15Rounded(*psIn)));
        _mm_storel_epi64((__m128i*)piOut, _mm_srai_epi32(EvenLanes(vY, vY), 15));
    }

    // Q15 int32 in, outputs limited to 16 bits: two inputs, four outputs.
    [[gnu::always_inline]] void IntToShort2(const int32_t* piIn, int16_t* psOut)
    {
        const __m128i vX = _mm_loadl_epi64((const __m128i*)piIn);
        const __m128i vY0 = m_pair.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128i vY1 = m_pair.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128i vY = _mm_srai_epi32(EvenLanes(vY0, vY1), 15);
        _mm_storel_epi64((__m128i*)psOut, _mm_packs_epi32(vY, vY));
    }

    [[gnu::always_inline]] void IntToShort1(const int32_t* piIn, int16_t* psOut)
    {
        const __m128i vY = m_pair.Run(_mm_set1_epi32(*piIn));
        const __m128i vPair = _mm_srai_epi32(EvenLanes(vY, vY), 15);
        const int32_t iBoth = _mm_cvtsi128_si32(_mm_packs_epi32(vPair, vPair));
        memcpy(psOut, &iBoth, sizeof(iBoth));
    }

private:
    PairX2 m_pair;
};

// Down by 2 from Q15: even inputs pass A in lane 0, odd inputs B in lane 2; output k is
// ((A >> 1) + (B >> 1)) >> 15 limited to 16 bits. The halves go back into the input when asked.
template <bool kStoreHalves>
class Down2
{
public:
    explicit Down2(const int32_t* piState) : m_pair(piState, kBranchA, piState + 4, kBranchB) {}
    void Store(int32_t* piState) const { m_pair.Store(piState, piState + 4); }

    // Eight inputs, four outputs.
    [[gnu::always_inline]] void IntToShort4(int32_t* piIn, int16_t* psOut)
    {
        const __m128i vIn01 = _mm_loadu_si128((const __m128i*)piIn);
        const __m128i vIn23 = _mm_loadu_si128((const __m128i*)(piIn + 4));
        const __m128i vY0 = m_pair.Run(_mm_shuffle_epi32(vIn01, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128i vY1 = m_pair.Run(_mm_shuffle_epi32(vIn01, _MM_SHUFFLE(3, 3, 2, 2)));
        const __m128i vY2 = m_pair.Run(_mm_shuffle_epi32(vIn23, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128i vY3 = m_pair.Run(_mm_shuffle_epi32(vIn23, _MM_SHUFFLE(3, 3, 2, 2)));
        const __m128i vAB01 = EvenLanes(vY0, vY1), vAB23 = EvenLanes(vY2, vY3);  // A0 B0 A1 B1, ...
        if (kStoreHalves)
        {
            _mm_storeu_si128((__m128i*)piIn, _mm_srai_epi32(vAB01, 1));
            _mm_storeu_si128((__m128i*)(piIn + 4), _mm_srai_epi32(vAB23, 1));
        }
        const __m128i vSum = HalfSums(EvenLanes(vAB01, vAB23), OddLanes(vAB01, vAB23));
        _mm_storel_epi64((__m128i*)psOut, _mm_packs_epi32(vSum, vSum));
    }

    // Two inputs, one output.
    [[gnu::always_inline]] void IntToShort1(int32_t* piIn, int16_t* psOut)
    {
        const __m128i vAB = Branches(piIn);
        if (kStoreHalves)
        {
            _mm_storel_epi64((__m128i*)piIn, _mm_srai_epi32(vAB, 1));
        }
        const __m128i vSum = HalfSums(vAB, _mm_srli_si128(vAB, 4));
        *psOut = (int16_t)_mm_cvtsi128_si32(_mm_packs_epi32(vSum, vSum));
    }

    // Two inputs replaced by the branch outputs A and B themselves.
    [[gnu::always_inline]] void Branches1(int32_t* piInOut) { _mm_storel_epi64((__m128i*)piInOut, Branches(piInOut)); }

private:
    // (A, B) of two inputs in lanes 0 and 1.
    [[gnu::always_inline]] __m128i Branches(const int32_t* piIn)
    {
        const __m128i vX = _mm_shuffle_epi32(_mm_loadl_epi64((const __m128i*)piIn), _MM_SHUFFLE(1, 1, 0, 0));
        return EvenLanes(m_pair.Run(vX), _mm_setzero_si128());
    }

    PairX2 m_pair;
};

// Half-band low-pass without rate change: even outputs from A over the odd inputs one pair late
// and B over the even inputs (state words 0..7), odd outputs from A' over the even inputs and B'
// over the odd inputs (words 8..15). The last odd input of the previous call, which A still has
// to take, is B''s last input.
class Lowpass2
{
public:
    explicit Lowpass2(const int32_t* piState)
        : m_even(piState, kBranchA, piState + 4, kBranchB),
          m_odd(piState + 8, kBranchA, piState + 12, kBranchB),
          m_vLast(_mm_set1_epi32(piState[12]))
    {
    }

    void Store(int32_t* piState) const
    {
        m_even.Store(piState, piState + 4);
        m_odd.Store(piState + 8, piState + 12);
    }

    // Four inputs, four outputs.
    [[gnu::always_inline]] void ShortToInt4(const int16_t* psIn, int32_t* piOut)
    {
        const __m128i vX = EnterQ15Rounded4(_mm_loadl_epi64((const __m128i*)psIn));
        // Lanes 0 and 2: (x[-1], x0), (x0, x1), (x1, x2), (x2, x3).
        const __m128i vEven0 = m_even.Run(LastThenFirst(m_vLast, vX));
        const __m128i vOdd0 = m_odd.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128i vEven1 = m_even.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(2, 2, 1, 1)));
        const __m128i vOdd1 = m_odd.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(3, 3, 2, 2)));
        m_vLast = vX;
        const __m128i vEO0 = EvenLanes(vEven0, vOdd0), vEO1 = EvenLanes(vEven1, vOdd1);  // A B A' B'
        _mm_storeu_si128((__m128i*)piOut, HalfSums(EvenLanes(vEO0, vEO1), OddLanes(vEO0, vEO1)));
    }

    // Two inputs, two outputs.
    [[gnu::always_inline]] void ShortToInt2(const int16_t* psIn, int32_t* piOut)
    {
        const __m128i vX = _mm_set_epi32(0, 0, EnterQ15Rounded(psIn[1]), EnterQ15Rounded(psIn[0]));
        const __m128i vEven = m_even.Run(LastThenFirst(m_vLast, vX));
        const __m128i vOdd = m_odd.Run(_mm_shuffle_epi32(vX, _MM_SHUFFLE(1, 1, 0, 0)));
        m_vLast = _mm_shuffle_epi32(vX, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128i vEO = EvenLanes(vEven, vOdd);
        _mm_storel_epi64((__m128i*)piOut, HalfSums(EvenLanes(vEO, vEO), OddLanes(vEO, vEO)));
    }

private:
    PairX2 m_even, m_odd;
    __m128i m_vLast;  // lane 3: the last odd input
};
#else
// Plain C++: the branches one after the other.
inline int32_t SectionQ14(int32_t iIn, int32_t iPrevIn, int32_t iPrevOut, int32_t iCoef, int iIndex)
{
    const int32_t iDiff = SubWrap32(iIn, iPrevOut);
    const int32_t iT = iIndex == 0 ? AddWrap32(iDiff, 8192) >> 14 : (iDiff >> 14) + (iDiff < 0 ? 1 : 0);
    return AddWrap32(iPrevIn, MulWrap32(iT, iCoef));
}

struct Pair : AllPassPair
{
    using AllPassPair::AllPassPair;

    [[gnu::always_inline]] int32_t A(int32_t iIn) { return a.Run(iIn, kBranchA, SectionQ14); }
    [[gnu::always_inline]] int32_t B(int32_t iIn) { return b.Run(iIn, kBranchB, SectionQ14); }
};

inline int32_t HalfSum(int32_t iA, int32_t iB)
{
    return (int32_t)(((int64_t)(iA >> 1) + (iB >> 1)) >> 15);
}

class Up2
{
public:
    explicit Up2(const int32_t* piState) : m_pair(piState) {}
    void Store(int32_t* piState) const { m_pair.Store(piState); }

    [[gnu::always_inline]] void ShortToInt1(const int16_t* psIn, int32_t* piOut)
    {
        const int32_t iIn = EnterQ15Rounded(*psIn);
        piOut[0] = m_pair.B(iIn) >> 15;
        piOut[1] = m_pair.A(iIn) >> 15;
    }

    [[gnu::always_inline]] void ShortToInt2(const int16_t* psIn, int32_t* piOut)
    {
        ShortToInt1(psIn, piOut);
        ShortToInt1(psIn + 1, piOut + 2);
    }

    [[gnu::always_inline]] void IntToShort1(const int32_t* piIn, int16_t* psOut)
    {
        psOut[0] = Sat16(m_pair.B(*piIn) >> 15);
        psOut[1] = Sat16(m_pair.A(*piIn) >> 15);
    }

    [[gnu::always_inline]] void IntToShort2(const int32_t* piIn, int16_t* psOut)
    {
        IntToShort1(piIn, psOut);
        IntToShort1(piIn + 1, psOut + 2);
    }

private:
    Pair m_pair;
};

template <bool kStoreHalves>
class Down2
{
public:
    explicit Down2(const int32_t* piState) : m_pair(piState) {}
    void Store(int32_t* piState) const { m_pair.Store(piState); }

    [[gnu::always_inline]] void IntToShort1(int32_t* piIn, int16_t* psOut)
    {
        const int32_t iA = m_pair.A(piIn[0]) >> 1;
        const int32_t iB = m_pair.B(piIn[1]) >> 1;
        if (kStoreHalves)
        {
            piIn[0] = iA;
            piIn[1] = iB;
        }
        *psOut = Sat16(((int64_t)iA + iB) >> 15);
    }

    [[gnu::always_inline]] void IntToShort4(int32_t* piIn, int16_t* psOut)
    {
        for (int k = 0; k < 4; ++k)
        {
            IntToShort1(piIn + 2 * k, psOut + k);
        }
    }

    [[gnu::always_inline]] void Branches1(int32_t* piInOut)
    {
        piInOut[0] = m_pair.A(piInOut[0]);
        piInOut[1] = m_pair.B(piInOut[1]);
    }

private:
    Pair m_pair;
};

class Lowpass2
{
public:
    explicit Lowpass2(const int32_t* piState) : m_even(piState), m_odd(piState + 8) {}

    void Store(int32_t* piState) const
    {
        m_even.Store(piState);
        m_odd.Store(piState + 8);
    }

    [[gnu::always_inline]] void ShortToInt2(const int16_t* psIn, int32_t* piOut)
    {
        const int32_t iPrevOdd = m_odd.b.iIn;
        const int32_t iEven = EnterQ15Rounded(psIn[0]);
        const int32_t iOdd = EnterQ15Rounded(psIn[1]);
        piOut[0] = HalfSum(m_even.A(iPrevOdd), m_even.B(iEven));
        piOut[1] = HalfSum(m_odd.A(iEven), m_odd.B(iOdd));
    }

    [[gnu::always_inline]] void ShortToInt4(const int16_t* psIn, int32_t* piOut)
    {
        ShortToInt2(psIn, piOut);
        ShortToInt2(psIn + 2, piOut + 2);
    }

private:
    Pair m_even, m_odd;
};
#endif
}  // namespace halfband
}  // namespace spl
