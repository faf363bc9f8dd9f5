// One block of each polyphase FIR stage (3:2, 4:3, 11:8, 16:11), inline so that the 10 ms
// converters can interleave the blocks with their half-band stages. Each output phase is a short
// fractional-delay filter (Q15) on the block's window; the later phases are the earlier ones
// mirrored, so each phase table is written once. A block computes all its outputs before storing
// any, so the outputs may overwrite the window they trail.
//
// The Q15 outputs keep only the low 32 bits of their sums, so those sums are taken modulo 2^32
// (uint32_t), which gives the same bits as a wider sum wrapped at the end. The blocks are inlined
// and their taps unrolled at any optimisation level: a call in the converters' loops would spill
// the half-band memories held in vector registers.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/common/spl_ops.h"

namespace spl
{
namespace polyphase
{
inline constexpr int16_t k48To32Phase0[8] = {778, -2050, 1087, 23285, 12903, -3783, 441, 222};

inline constexpr int16_t k32To24Phase0[8] = {767, -2362, 2434, 24406, 10620, -3838, 721, 90};
inline constexpr int16_t k32To24Phase1[8] = {386, -381, -2646, 19062, 19062, -2646, -381, 386};

inline constexpr int16_t k44To32Phase1[9] = {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138};
inline constexpr int16_t k44To32Phase2[9] = {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91};
inline constexpr int16_t k44To32Phase3[9] = {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53};
inline constexpr int16_t k44To32Phase4[9] = {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126};

inline constexpr int16_t k32To22Phase1[9] = {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154};
inline constexpr int16_t k32To22Phase2[9] = {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38};
inline constexpr int16_t k32To22Phase3[9] = {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137};
inline constexpr int16_t k32To22Phase4[9] = {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71};
inline constexpr int16_t k32To22Phase5[9] = {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110};

constexpr uint32_t kRound = 16384;

// Sum of c[k] p[k] modulo 2^32; the mirror phase takes the coefficients in reverse order.
template <int N, bool kMirrored = false>
inline uint32_t TapsMod32(const int16_t (&c)[N], const int32_t* p)
{
    uint32_t u = 0;
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
    {
        u += (uint32_t)(int32_t)c[kMirrored ? N - 1 - k : k] * (uint32_t)p[k];
    }
    return u;
}

// The exact sum, for the outputs that are limited to 16 bits.
template <int N, bool kMirrored = false>
inline int64_t Taps(const int16_t (&c)[N], const int32_t* p)
{
    int64_t l = 0;
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
    {
        l += (int64_t)c[kMirrored ? N - 1 - k : k] * p[k];
    }
    return l;
}

inline int32_t Q15(uint32_t uSum)
{
    return (int32_t)(uSum + kRound);
}

// 3:2: window 9, advance 3, two outputs.
[[gnu::always_inline]] inline void Block48To32(const int32_t* p, int32_t* piOut)
{
    const int32_t iOut0 = Q15(TapsMod32(k48To32Phase0, p));
    const int32_t iOut1 = Q15(TapsMod32<8, true>(k48To32Phase0, p + 1));
    piOut[0] = iOut0;
    piOut[1] = iOut1;
}

// 4:3: window 10, advance 4, three outputs.
[[gnu::always_inline]] inline void Block32To24(const int32_t* p, int32_t* piOut)
{
    const int32_t iOut0 = Q15(TapsMod32(k32To24Phase0, p));
    const int32_t iOut1 = Q15(TapsMod32(k32To24Phase1, p + 1));
    const int32_t iOut2 = Q15(TapsMod32<8, true>(k32To24Phase0, p + 2));
    piOut[0] = iOut0;
    piOut[1] = iOut1;
    piOut[2] = iOut2;
}

// 11:8: window 18, advance 11, eight outputs.
[[gnu::always_inline]] inline void Block44To32(const int32_t* p, int32_t* piOut)
{
    int32_t aiOut[8];
    aiOut[0] = Q15((uint32_t)p[3] * 32768u);
    aiOut[1] = Q15(TapsMod32(k44To32Phase1, p));
    aiOut[2] = Q15(TapsMod32(k44To32Phase2, p + 2));
    aiOut[3] = Q15(TapsMod32(k44To32Phase3, p + 3));
    aiOut[4] = Q15(TapsMod32(k44To32Phase4, p + 5));
    aiOut[5] = Q15(TapsMod32<9, true>(k44To32Phase3, p + 6));
    aiOut[6] = Q15(TapsMod32<9, true>(k44To32Phase2, p + 7));
    aiOut[7] = Q15(TapsMod32<9, true>(k44To32Phase1, p + 9));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
    {
        piOut[k] = aiOut[k];
    }
}

// 16:11: window 23, advance 16, eleven outputs in Q15.
[[gnu::always_inline]] inline void Block32To22(const int32_t* p, int32_t* piOut)
{
    int32_t aiOut[11];
    aiOut[0] = Q15((uint32_t)p[3] * 32768u);
    aiOut[1] = Q15(TapsMod32(k32To22Phase1, p));
    aiOut[2] = Q15(TapsMod32(k32To22Phase2, p + 2));
    aiOut[3] = Q15(TapsMod32(k32To22Phase3, p + 3));
    aiOut[4] = Q15(TapsMod32(k32To22Phase4, p + 5));
    aiOut[5] = Q15(TapsMod32(k32To22Phase5, p + 6));
    aiOut[6] = Q15(TapsMod32<9, true>(k32To22Phase5, p + 8));
    aiOut[7] = Q15(TapsMod32<9, true>(k32To22Phase4, p + 9));
    aiOut[8] = Q15(TapsMod32<9, true>(k32To22Phase3, p + 11));
    aiOut[9] = Q15(TapsMod32<9, true>(k32To22Phase2, p + 12));
    aiOut[10] = Q15(TapsMod32<9, true>(k32To22Phase1, p + 14));
#pragma GCC unroll 11
    for (int k = 0; k < 11; ++k)
    {
        piOut[k] = aiOut[k];
    }
}

// 16:11 from sample-scale input to int16: output 0 is p3 limited, the others (sum + 16384) >> 15
// limited, from the exact sums.
[[gnu::always_inline]] inline void Block32To22Short(const int32_t* p, int16_t* psOut)
{
    auto shortOf = [](int64_t lSum) { return Sat16((lSum + kRound) >> 15); };
    psOut[0] = Sat16(p[3]);
    psOut[1] = shortOf(Taps(k32To22Phase1, p));
    psOut[2] = shortOf(Taps(k32To22Phase2, p + 2));
    psOut[3] = shortOf(Taps(k32To22Phase3, p + 3));
    psOut[4] = shortOf(Taps(k32To22Phase4, p + 5));
    psOut[5] = shortOf(Taps(k32To22Phase5, p + 6));
    psOut[6] = shortOf(Taps<9, true>(k32To22Phase5, p + 8));
    psOut[7] = shortOf(Taps<9, true>(k32To22Phase4, p + 9));
    psOut[8] = shortOf(Taps<9, true>(k32To22Phase3, p + 11));
    psOut[9] = shortOf(Taps<9, true>(k32To22Phase2, p + 12));
    psOut[10] = shortOf(Taps<9, true>(k32To22Phase1, p + 14));
}
}  // namespace polyphase
}  // namespace spl
