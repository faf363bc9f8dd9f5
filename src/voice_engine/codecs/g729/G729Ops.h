// Fixed-point operators of the G.729 codec: 16/32-bit saturating arithmetic, plus the plain
// (wrapping) variants the codec uses where a sum cannot or need not saturate. Wrapping goes
// through unsigned arithmetic so that no signed overflow ever happens.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef int16_t Word16;
typedef int32_t Word32;

namespace g729
{
constexpr Word32 kMax32 = 0x7fffffff;
constexpr Word32 kMin32 = (Word32)0x80000000;

inline Word16 sat16(Word32 v)
{
    return v > 32767 ? (Word16)32767 : (v < -32768 ? (Word16)-32768 : (Word16)v);
}
inline Word32 sat32(int64_t v)
{
    return v > kMax32 ? kMax32 : (v < kMin32 ? kMin32 : (Word32)v);
}
// True when a saturating step would have kept v unchanged.
inline bool fits32(int64_t v)
{
    return v >= kMin32 && v <= kMax32;
}
// Plain 32-bit arithmetic: wraps.
inline Word32 wadd(Word32 a, Word32 b)
{
    return (Word32)((uint32_t)a + (uint32_t)b);
}
inline Word32 wsub(Word32 a, Word32 b)
{
    return (Word32)((uint32_t)a - (uint32_t)b);
}
inline Word32 wmul(Word32 a, Word32 b)
{
    return (Word32)((uint32_t)a * (uint32_t)b);
}
inline Word32 wshl(Word32 a, int n)
{
    return n >= 32 ? 0 : (Word32)((uint32_t)a << n);
}
}  // namespace g729

inline Word16 G729FIX_add(Word16 a, Word16 b)
{
    return g729::sat16((Word32)a + b);
}
inline Word16 G729FIX_sub(Word16 a, Word16 b)
{
    return g729::sat16((Word32)a - b);
}
inline Word16 G729FIX_abs_s(Word16 a)
{
    return a == -32768 ? (Word16)32767 : (Word16)(a < 0 ? -a : a);
}
inline Word16 G729FIX_negate(Word16 a)
{
    return a == -32768 ? (Word16)32767 : (Word16)-a;
}
inline Word16 G729FIX_extract_h(Word32 L)
{
    return (Word16)(L >> 16);
}
inline Word16 G729FIX_extract_l(Word32 L)
{
    return (Word16)L;
}
inline Word32 G729FIX_L_deposit_h(Word16 a)
{
    return (Word32)((uint32_t)(uint16_t)a << 16);
}
inline Word32 G729FIX_L_deposit_l(Word16 a)
{
    return a;
}

inline Word16 G729FIX_shr(Word16 a, Word16 n);
inline Word16 G729FIX_shl(Word16 a, Word16 n)
{
    if (n < 0)
    {
        return G729FIX_shr(a, (Word16)-n);
    }
    if (a == 0)
    {
        return 0;
    }
    if (n > 15)
    {
        return a > 0 ? (Word16)32767 : (Word16)-32768;
    }
    const Word32 r = (Word32)a * (1 << n);
    return g729::sat16(r);
}
inline Word16 G729FIX_shr(Word16 a, Word16 n)
{
    if (n < 0)
    {
        return G729FIX_shl(a, (Word16)-n);
    }
    if (n >= 15)
    {
        return a < 0 ? (Word16)-1 : (Word16)0;
    }
    return (Word16)(a >> n);
}
inline Word16 G729FIX_mult(Word16 a, Word16 b)
{
    return g729::sat16(((Word32)a * b) >> 15);
}
inline Word16 G729FIX_mult_r(Word16 a, Word16 b)
{
    return g729::sat16(((Word32)a * b + 16384) >> 15);
}
inline Word32 G729FIX_L_mult(Word16 a, Word16 b)
{
    const Word32 p = (Word32)a * b;
    return p == 0x40000000 ? g729::kMax32 : p * 2;
}
inline Word32 G729FIX_L_add(Word32 a, Word32 b)
{
    return g729::sat32((int64_t)a + b);
}
inline Word32 G729FIX_L_sub(Word32 a, Word32 b)
{
    return g729::sat32((int64_t)a - b);
}
inline Word32 G729FIX_L_mac(Word32 L, Word16 a, Word16 b)
{
    return G729FIX_L_add(L, G729FIX_L_mult(a, b));
}
inline Word32 G729FIX_L_msu_sat(Word32 L, Word16 a, Word16 b)
{
    return G729FIX_L_sub(L, G729FIX_L_mult(a, b));
}
// Plain: accumulator minus 2ab without saturation.
inline Word32 G729FIX_L_msu(Word32 L, Word16 a, Word16 b)
{
    return g729::wsub(L, g729::wmul(2 * (Word32)a, b));
}
inline Word32 G729FIX_L_negate(Word32 L)
{
    return L == g729::kMin32 ? g729::kMax32 : -L;
}
inline Word32 G729FIX_L_abs(Word32 L)
{
    return L == g729::kMin32 ? g729::kMax32 : (L < 0 ? -L : L);
}
inline Word32 G729FIX_L_shr(Word32 L, Word16 n);
inline Word32 G729FIX_L_shl(Word32 L, Word16 n)
{
    if (n <= 0)
    {
        return G729FIX_L_shr(L, (Word16)-n);
    }
    // Shifting step by step saturates exactly when the whole shift leaves 32 bits.
    const int k = n > 31 ? 31 : n;
    if (L > (g729::kMax32 >> k))
    {
        return g729::kMax32;
    }
    if (L < (g729::kMin32 >> k))
    {
        return g729::kMin32;
    }
    return (Word32)((uint32_t)L << k);
}
inline Word32 G729FIX_L_shr(Word32 L, Word16 n)
{
    if (n < 0)
    {
        return G729FIX_L_shl(L, (Word16)-n);
    }
    if (n >= 31)
    {
        return L < 0 ? -1 : 0;
    }
    return L >> n;
}
inline Word32 G729FIX_L_shr_r(Word32 L, Word16 n)
{
    if (n > 31)
    {
        return 0;
    }
    Word32 r = G729FIX_L_shr(L, n);
    if (n > 0 && (L & ((Word32)1 << (n - 1))) != 0)
    {
        r++;
    }
    return r;
}
inline Word16 G729FIX_shr_r(Word16 a, Word16 n)
{
    if (n > 15)
    {
        return 0;
    }
    Word16 r = G729FIX_shr(a, n);
    if (n > 0 && (a & (1 << (n - 1))) != 0)
    {
        r++;
    }
    return r;
}
inline Word16 G729FIX_round(Word32 L)
{
    return G729FIX_extract_h(G729FIX_L_add(L, 0x8000));
}
inline Word16 G729FIX_norm_s(Word16 a)
{
    if (a == 0)
    {
        return 0;
    }
    if (a == -1)
    {
        return 15;
    }
    const uint32_t v = (uint32_t)(a < 0 ? ~a : a);
    return (Word16)(__builtin_clz(v) - 17);
}
inline Word16 G729FIX_norm_l(Word32 L)
{
    if (L == 0)
    {
        return 0;
    }
    if (L == -1)
    {
        return 31;
    }
    const uint32_t v = (uint32_t)(L < 0 ? ~L : L);
    return (Word16)(__builtin_clz(v) - 1);
}
// 0 <= a <= b, b > 0.
inline Word16 G729FIX_div_s(Word16 a, Word16 b)
{
    if (a <= 0 || b <= 0)
    {
        return 0;
    }
    if (a >= b)
    {
        return 32767;
    }
    // Fifteen steps of restoring division give the truncated quotient.
    return (Word16)(((Word32)a << 15) / b);
}

// Variants with their own saturation rules.
inline Word16 G729FIX_DAVU_mult_r(Word16 a, Word16 b)
{
    return (Word16)(((Word32)a * b + 16384) >> 15);
}
inline Word16 G729FIX_DAVU_div_s1(Word16 a, Word16 b)
{
    if (a == 0)
    {
        return 0;
    }
    if (a == b)
    {
        return 32767;
    }
    return (Word16)(((Word32)a * 32768) / b);
}
inline Word16 G729FIX_DAVU_norm_l1(Word32 L)
{
    return G729FIX_norm_l(L);
}
inline Word32 G729FIX_DAVU_L_shr1(Word32 L, Word16 n)
{
    if (n >= 0)
    {
        return n >= 32 ? (L < 0 ? -1 : 0) : L >> n;
    }
    return g729::wshl(L, -n);
}
inline Word32 G729FIX_DAVU_L_shl1(Word32 L, Word16 n)
{
    return n > 0 ? G729FIX_L_shl(L, n) : 0;
}
inline Word32 G729FIX_DAVU_L_shl3(Word32 L, Word16 n)
{
    return n <= 0 ? G729FIX_L_shr(L, (Word16)(-n > 31 ? 31 : -n)) : G729FIX_L_shl(L, n);
}
inline Word32 G729FIX_DAVU_L_mac2(Word32 L, Word16 a, Word16 b)
{
    const Word32 r = g729::wadd(L, g729::wmul(2 * (Word32)a, b));
    return r < 0 ? g729::kMax32 : r;
}
inline Word32 G729FIX_DAVU_L_mult2(Word16 a, Word16 b)
{
    return g729::wmul(2 * (Word32)a, b);
}
inline Word32 G729FIX_DAVU_L_add3(Word32 a, Word32 b)
{
    return G729FIX_L_add(a, b);
}
inline Word16 G729FIX_DAVU_shl2(Word16 a, Word16 n)
{
    const unsigned c = (unsigned)(uint8_t)n;
    if (c >= 32)
    {
        return 0;
    }
    const int64_t v = (int64_t)a * ((int64_t)1 << c);
    return (Word16)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
inline Word16 G729FIX_DAVU_shr1(Word16 a, Word16 n)
{
    unsigned c = (unsigned)(uint8_t)n;
    return (Word16)(a >> (c > 31 ? 31 : c));
}
inline Word16 G729FIX_DAVU_shr2(Word16 a, Word16 n)
{
    return G729FIX_DAVU_shr1(a, n);
}

#if defined(__SSE2__)
// Sum of the four 32-bit lanes (wrapping).
inline int32_t G729FIX_HSum32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}
// Largest and smallest of the eight 16-bit lanes.
inline Word16 G729FIX_HMax16(__m128i v)
{
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
    return (Word16)_mm_cvtsi128_si32(v);
}
inline Word16 G729FIX_HMin16(__m128i v)
{
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    v = _mm_min_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
    return (Word16)_mm_cvtsi128_si32(v);
}
// vsum + |v| per lane pair, as 32-bit lanes.
inline __m128i G729FIX_AddAbs16(__m128i vsum, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    // max(v, -v) read as unsigned is |v|, 32768 included.
    const __m128i a = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
    return _mm_add_epi32(vsum, _mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpackhi_epi16(a, zero)));
}
#endif

// acc + 2 * sum(x[i * xstep] * y[i * ystep]) with the saturation of a chain of multiply-accumulates.
// When |acc| + 2 * sum|x| * max|y| fits in 32 bits no partial sum can saturate, and the plain sum
// is the chained result; otherwise the partial sums are followed one by one.
inline Word32 G729FIX_MacChain(Word32 acc, const Word16* x, const Word16* y, int n, int ystep = 1, int xstep = 1)
{
    int32_t sx = 0, my = 0;
    int i = 0;
#if defined(__SSE2__)
    if (xstep == 1 && ystep == 1 && n >= 8)
    {
        // One pass gathers the bound and the plain sum of products; the pairwise sums are only
        // used when the bound shows that none of them wraps.
        const __m128i zero = _mm_setzero_si128();
        __m128i vsum = zero, vmax = zero, vmin = zero, vdot = zero;
        for (; i + 8 <= n; i += 8)
        {
            const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
            vsum = G729FIX_AddAbs16(vsum, vx);
            vmax = _mm_max_epi16(vmax, vy);
            vmin = _mm_min_epi16(vmin, vy);
            vdot = _mm_add_epi32(vdot, _mm_madd_epi16(vx, vy));
        }
        sx = G729FIX_HSum32(vsum);
        const int32_t hi = G729FIX_HMax16(vmax), lo = G729FIX_HMin16(vmin);
        my = hi > -lo ? hi : -lo;
        int32_t dot = G729FIX_HSum32(vdot);
        for (int k = i; k < n; k++)
        {
            const int32_t ax = x[k] < 0 ? -(int32_t)x[k] : x[k];
            const int32_t ay = y[k] < 0 ? -(int32_t)y[k] : y[k];
            sx += ax;
            my = ay > my ? ay : my;
        }
        const int64_t absAcc = acc < 0 ? -(int64_t)acc : acc;
        if (absAcc + 2 * (int64_t)sx * my <= g729::kMax32)
        {
            for (int k = i; k < n; k++)
            {
                dot += (int32_t)x[k] * y[k];
            }
            return acc + 2 * dot;
        }
        i = n;
    }
#endif
    for (; i < n; i++)
    {
        const int32_t ax = x[i * xstep] < 0 ? -(int32_t)x[i * xstep] : x[i * xstep];
        const int32_t ay = y[i * ystep] < 0 ? -(int32_t)y[i * ystep] : y[i * ystep];
        sx += ax;
        my = ay > my ? ay : my;
    }
    const int64_t absAcc = acc < 0 ? -(int64_t)acc : acc;
    if (absAcc + 2 * (int64_t)sx * my <= g729::kMax32)
    {
        int32_t s = 0;
        for (int i = 0; i < n; i++)
        {
            s += (int32_t)x[i * xstep] * y[i * ystep];
        }
        return acc + 2 * s;
    }
    int64_t sum = acc, lo = acc, hi = acc;
    for (int i = 0; i < n; i++)
    {
        sum += 2 * (int64_t)((int32_t)x[i * xstep] * y[i * ystep]);
        lo = sum < lo ? sum : lo;
        hi = sum > hi ? sum : hi;
    }
    if (lo >= g729::kMin32 && hi <= g729::kMax32)
    {
        return (Word32)sum;
    }
    for (int i = 0; i < n; i++)
    {
        acc = G729FIX_L_mac(acc, x[i * xstep], y[i * ystep]);
    }
    return acc;
}

#if defined(__SSE2__)
// sum(x[k] * y[k]) in wrapping 32-bit lanes over the whole groups of eight from i on; i is
// moved past them.
inline int32_t G729FIX_Dot8(const Word16* x, const Word16* y, int n, int& i)
{
    __m128i acc = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
    {
        const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(vx, vy));
    }
    return G729FIX_HSum32(acc);
}
#endif

// Plain 2 * sum(x[i * xstep] * y[i * ystep]), for callers that have shown no partial sum of the
// chain can leave 32 bits.
inline Word32 G729FIX_MacPlain(const Word16* x, const Word16* y, int n, int ystep = 1, int xstep = 1)
{
    int32_t s = 0;
    int i = 0;
#if defined(__SSE2__)
    if (xstep == 1 && ystep == 1)
    {
        s = G729FIX_Dot8(x, y, n, i);
    }
#endif
    for (; i < n; i++)
    {
        s += (int32_t)x[i * xstep] * y[i * ystep];
    }
    return 2 * s;
}

// Exact sum(x[i]^2) of n consecutive samples.
inline int64_t G729FIX_SumSq64(const Word16* x, int n)
{
    int64_t s = 0;
    int i = 0;
#if defined(__SSE2__)
    // Pairs of squares are at most 2^31 and fit an unsigned 32-bit lane; they are summed in
    // 64-bit lanes, so the sum is exact whatever the samples.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum64 = zero;
    for (; i + 8 <= n; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i pairs = _mm_madd_epi16(v, v);
        sum64 = _mm_add_epi64(sum64, _mm_unpacklo_epi32(pairs, zero));
        sum64 = _mm_add_epi64(sum64, _mm_unpackhi_epi32(pairs, zero));
    }
    s = (int64_t)_mm_cvtsi128_si64(sum64) + (int64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum64, sum64));
#endif
    for (; i < n; i++)
    {
        s += (int32_t)x[i] * x[i];
    }
    return s;
}

// Exact sum(x[i * step]^2).
inline int64_t G729FIX_SumSqStep(const Word16* x, int n, int step)
{
    if (step == 1)
    {
        return G729FIX_SumSq64(x, n);
    }
    int64_t s = 0;
    int i = 0;
#if defined(__SSE2__)
    if (step == 2)
    {
        // Every second sample: the odd ones masked to zero, so that each 32-bit lane holds one
        // square (at most 2^30), summed in 64-bit lanes. The loads stop short of the sample
        // after the last one used.
        const __m128i zero = _mm_setzero_si128(), even = _mm_set1_epi32(0xffff);
        __m128i sum64 = zero;
        for (; i + 4 < n; i += 4)
        {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i)), even);
            const __m128i sq = _mm_madd_epi16(v, v);
            sum64 = _mm_add_epi64(sum64, _mm_unpacklo_epi32(sq, zero));
            sum64 = _mm_add_epi64(sum64, _mm_unpackhi_epi32(sq, zero));
        }
        s = (int64_t)_mm_cvtsi128_si64(sum64) + (int64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum64, sum64));
    }
#endif
    for (const Word16* q = x + (ptrdiff_t)i * step; i < n; i++, q += step)
    {
        s += (int32_t)*q * *q;
    }
    return s;
}

// acc + 2 * sum(x[i]^2) as a chain of G729FIX_DAVU_L_mac2: the terms are never negative, so the
// chain is the exact sum clamped to the largest 32-bit value.
inline Word32 G729FIX_SumSq(Word32 acc, const Word16* x, int n, int step = 1)
{
    const int64_t s = acc + 2 * G729FIX_SumSqStep(x, n, step);
    return s > g729::kMax32 ? g729::kMax32 : (Word32)s;
}

// Plain dot product of n consecutive coefficients and samples. The caller guarantees that the
// sum of the absolute products is below 2^31, so no partial sum, in whatever order, wraps.
template <int n>
inline int32_t G729FIX_PlainDot(const Word16* c, const Word16* x)
{
    int32_t s = 0;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (n >= 8)
    {
        s = G729FIX_Dot8(c, x, n, i);
    }
#endif
    for (; i < n; i++)
    {
        s += (int32_t)c[i] * x[i];
    }
    return s;
}

#if defined(__SSE2__)
// G729FIX_mult on eight lanes: (a * b) >> 15 from the high and low halves of the product. Exact
// unless a lane holds -32768 in both a and b, which the callers exclude.
inline __m128i G729FIX_mult8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}
#endif

inline int32_t G729FIX_SumAbs(const Word16* x, int n, int step = 1)
{
    int32_t s = 0;
    int i = 0;
#if defined(__SSE2__)
    if (step == 1 && n >= 8)
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i vsum = zero;
        for (; i + 8 <= n; i += 8)
        {
            vsum = G729FIX_AddAbs16(vsum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        }
        s = G729FIX_HSum32(vsum);
    }
#endif
    for (; i < n; i++)
    {
        s += x[i * step] < 0 ? -(int32_t)x[i * step] : x[i * step];
    }
    return s;
}

inline int32_t G729FIX_MaxAbs(const Word16* x, int n)
{
    // Largest and smallest sample, so that -32768 counts as 32768.
    int32_t hi = 0, lo = 0;
    int i = 0;
#if defined(__SSE2__)
    if (n >= 8)
    {
        __m128i vmax = _mm_setzero_si128(), vmin = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            vmax = _mm_max_epi16(vmax, v);
            vmin = _mm_min_epi16(vmin, v);
        }
        hi = G729FIX_HMax16(vmax);
        lo = G729FIX_HMin16(vmin);
    }
#endif
    for (; i < n; i++)
    {
        hi = x[i] > hi ? x[i] : hi;
        lo = x[i] < lo ? x[i] : lo;
    }
    return hi > -lo ? hi : -lo;
}

// 32-bit helpers in double precision format (hi, lo).
inline void G729FIX_L_Extract(Word32 L, Word16* hi, Word16* lo)
{
    *hi = G729FIX_extract_h(L);
    *lo = G729FIX_extract_l(G729FIX_L_msu_sat(G729FIX_L_shr(L, 1), *hi, 16384));
}
inline Word32 G729FIX_L_Comp(Word16 hi, Word16 lo)
{
    return G729FIX_L_mac(G729FIX_L_deposit_h(hi), lo, 1);
}
inline Word32 G729FIX_Mpy_32(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2)
{
    Word32 L = G729FIX_L_mult(hi1, hi2);
    L = G729FIX_L_mac(L, G729FIX_mult(hi1, lo2), 1);
    return G729FIX_L_mac(L, G729FIX_mult(lo1, hi2), 1);
}
inline Word32 G729FIX_Mpy_32_16(Word16 hi, Word16 lo, Word16 n)
{
    return G729FIX_L_mac(G729FIX_L_mult(hi, n), G729FIX_mult(lo, n), 1);
}
