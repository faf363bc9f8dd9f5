#include "voice_engine/codecs/g729/G729Common.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "voice_engine/codecs/g729/G729Tables.h"

using namespace g729;

void G729FIX_Copy(const Word16* x, Word16* y, int n)
{
    memmove(y, x, (size_t)n * sizeof(Word16));
}

void G729FIX_Set_zero(Word16* x, int n)
{
    memset(x, 0, (size_t)n * sizeof(Word16));
}

Word16 G729FIX_Random(Word16* seed)
{
    *seed = (Word16)(uint16_t)((uint32_t)(uint16_t)*seed * 31821u + 13849u);
    return *seed;
}

void G729FIX_Log2(Word32 L_x, Word16* exponent, Word16* fraction)
{
    if (L_x <= 0)
    {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    const Word16 exp = G729FIX_norm_l(L_x);
    L_x = G729FIX_L_shl(L_x, exp);
    *exponent = (Word16)(30 - exp);
    L_x = L_x >> 9;
    Word16 i = G729FIX_extract_h(L_x);
    L_x = L_x >> 1;
    const Word16 a = (Word16)(G729FIX_extract_l(L_x) & 0x7fff);
    i = (Word16)(i - 32);
    Word32 L_y = G729FIX_L_deposit_h(G729FIX_tablog[i]);
    const Word16 tmp = (Word16)(G729FIX_tablog[i] - G729FIX_tablog[i + 1]);
    L_y = G729FIX_L_msu(L_y, tmp, a);
    *fraction = G729FIX_extract_h(L_y);
}

Word32 G729FIX_Pow2(Word16 exponent, Word16 fraction)
{
    Word32 L_x = G729FIX_L_mult(fraction, 32);
    const Word16 i = G729FIX_extract_h(L_x);
    L_x = L_x >> 1;
    const Word16 a = (Word16)(G729FIX_extract_l(L_x) & 0x7fff);
    L_x = G729FIX_L_deposit_h(G729FIX_tabpow[i]);
    const Word16 tmp = (Word16)(G729FIX_tabpow[i] - G729FIX_tabpow[i + 1]);
    L_x = G729FIX_L_msu(L_x, tmp, a);
    return G729FIX_L_shr_r(L_x, (Word16)(30 - exponent));
}

Word32 G729FIX_Inv_sqrt(Word32 L_x)
{
    if (L_x <= 0)
    {
        return 0x3fffffff;
    }
    Word16 exp = G729FIX_norm_l(L_x);
    L_x = G729FIX_L_shl(L_x, exp);
    exp = (Word16)(30 - exp);
    if ((exp & 1) == 0)
    {
        L_x = L_x >> 1;
    }
    exp = (Word16)((exp >> 1) + 1);
    L_x = L_x >> 9;
    Word16 i = G729FIX_extract_h(L_x);
    L_x = L_x >> 1;
    const Word16 a = (Word16)(G729FIX_extract_l(L_x) & 0x7fff);
    i = (Word16)(i - 16);
    Word32 L_y = G729FIX_L_deposit_h(G729FIX_tabsqr[i]);
    const Word16 tmp = (Word16)(G729FIX_tabsqr[i] - G729FIX_tabsqr[i + 1]);
    L_y = G729FIX_L_msu(L_y, tmp, a);
    return G729FIX_L_shr(L_y, exp);
}

Word32 G729FIX_Div_32(Word32 L_num, Word16 denom_hi, Word16 denom_lo)
{
    Word16 approx = G729FIX_DAVU_div_s1(0x3fff, denom_hi);
    Word32 L_32 = G729FIX_Mpy_32_16(denom_hi, denom_lo, approx);
    L_32 = G729FIX_L_sub(0x7fffffff, L_32);
    Word16 hi, lo, n_hi, n_lo;
    G729FIX_L_Extract(L_32, &hi, &lo);
    L_32 = G729FIX_Mpy_32_16(hi, lo, approx);
    G729FIX_L_Extract(L_32, &hi, &lo);
    G729FIX_L_Extract(L_num, &n_hi, &n_lo);
    L_32 = G729FIX_Mpy_32(n_hi, n_lo, hi, lo);
    return G729FIX_L_shl(L_32, 2);
}

void G729FIX_Get_lsp_pol(const Word16* lsp, Word32* f)
{
    f[0] = 0x01000000;  // 1.0 in Q24
    f[1] = G729FIX_L_msu(0, lsp[0], 512);
    lsp += 2;
    for (int i = 2; i <= 5; i++)
    {
        f[i] = f[i - 2];
        for (int j = i; j > 1; j--)
        {
            // The split product, hi * n + (lo * n >> 15) doubled, is 2 floor((f >> 1) n / 2^15):
            // taken whole while it fits and hi * n is not the one product that saturates.
            const Word32 half = f[j - 1] >> 1;
            const int64_t m = 2 * (((int64_t)half * *lsp) >> 15);
            Word32 t0;
            if (fits32(m) && !(*lsp == -32768 && (half >> 15) == -32768))
            {
                t0 = (Word32)m;
            }
            else
            {
                Word16 hi, lo;
                G729FIX_L_Extract(f[j - 1], &hi, &lo);
                t0 = G729FIX_Mpy_32_16(hi, lo, *lsp);
            }
            t0 = wshl(t0, 1);
            f[j] = wsub(wadd(f[j], f[j - 2]), t0);
        }
        f[1] = G729FIX_L_msu(f[1], *lsp, 512);
        lsp += 2;
    }
}

void G729FIX_Lsp_Az(const Word16* lsp, Word16* a)
{
    Word32 f1[6], f2[6];
    G729FIX_Get_lsp_pol(&lsp[0], f1);
    G729FIX_Get_lsp_pol(&lsp[1], f2);
    for (int i = 5; i > 0; i--)
    {
        f1[i] = G729FIX_L_add(f1[i], f1[i - 1]);
        f2[i] = G729FIX_L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; i++, j--)
    {
        a[i] = G729FIX_extract_l(G729FIX_L_shr_r(G729FIX_L_add(f1[i], f2[i]), 13));
        a[j] = G729FIX_extract_l(G729FIX_L_shr_r(G729FIX_L_sub(f1[i], f2[i]), 13));
    }
}

void G729FIX_Int_qlpc(const Word16* lsp_old, const Word16* lsp_new, Word16* Az)
{
    Word16 lsp[M];
    for (int i = 0; i < M; i++)
    {
        lsp[i] = (Word16)((lsp_new[i] >> 1) + (lsp_old[i] >> 1));
    }
    G729FIX_Lsp_Az(lsp, Az);
    G729FIX_Lsp_Az(lsp_new, &Az[MP1]);
}

void G729FIX_Lsf_lsp2(const Word16* lsf, Word16* lsp, int m)
{
    for (int i = 0; i < m; i++)
    {
        const Word16 freq = G729FIX_mult(lsf[i], 20861);
        Word16 ind = (Word16)(freq >> 8);
        const Word16 offset = (Word16)(freq & 0xff);
        if (ind > 63)
        {
            ind = 63;
        }
        const Word32 L_tmp = G729FIX_L_mult(G729FIX_slope_cos[ind], offset);
        lsp[i] = G729FIX_add(G729FIX_table2[ind], G729FIX_extract_l(L_tmp >> 13));
    }
}

void G729FIX_Lsp_lsf2(const Word16* lsp, Word16* lsf, int m)
{
    Word16 ind = 63;
    for (int i = m - 1; i >= 0; i--)
    {
        while (G729FIX_table2[ind] < lsp[i])
        {
            ind--;
            if (ind <= 0)
            {
                break;
            }
        }
        const Word16 offset = (Word16)(lsp[i] - G729FIX_table2[ind]);
        const Word32 L_tmp = G729FIX_L_mult(G729FIX_slope_acos[ind], offset);
        const Word16 freq = G729FIX_add((Word16)(ind << 9), G729FIX_extract_l(L_tmp >> 12));
        lsf[i] = G729FIX_mult(freq, 25736);
    }
}

namespace
{
// The factors gamma^i of the codec's three weightings, each as the rounded product chain makes
// it, so that weighting a filter does not wait on the chain.
struct GammaPowers
{
    Word16 gamma[3] = {18022, 22938, 24576};
    Word16 fac[3][M + 1];
    GammaPowers()
    {
        for (int g = 0; g < 3; g++)
        {
            Word16 f = gamma[g];
            for (int i = 1; i <= M; i++)
            {
                fac[g][i] = f;
                f = G729FIX_round(G729FIX_L_mult(f, gamma[g]));
            }
        }
    }
};
const GammaPowers kGammaPowers;
}  // namespace

void G729FIX_Weight_Az(const Word16* a, Word16 gamma, int m, Word16* ap)
{
    ap[0] = a[0];
    for (int g = 0; g < 3 && m <= M; g++)
    {
        if (kGammaPowers.gamma[g] == gamma)
        {
            const Word16* fac = kGammaPowers.fac[g];
            for (int i = 1; i <= m; i++)
            {
                ap[i] = G729FIX_round(G729FIX_L_mult(a[i], fac[i]));
            }
            return;
        }
    }
    Word16 fac = gamma;
    for (int i = 1; i < m; i++)
    {
        ap[i] = G729FIX_round(G729FIX_L_mult(a[i], fac));
        fac = G729FIX_round(G729FIX_L_mult(fac, gamma));
    }
    ap[m] = G729FIX_round(G729FIX_L_mult(a[m], fac));
}

namespace
{
// Outputs of the synthesis filter from sample i on while every past output stays within lim,
// where the plain sum is the saturating one. Returns the first sample not written: the end, the
// sample after the first output beyond lim (*small cleared), or a sample whose plain sum is
// exact but whose scaling or rounding saturates (its sum in *s32). Kept apart from the careful
// path so that its few values stay in registers.
__attribute__((noinline)) int SynFastRun(const Word16* a, const Word16* ar, const Word16* x, int i, int lg,
                                         uint32_t lim, Word16** pyy, Word16* pprev, bool* small, Word32* s32Out)
{
    Word16* yy = *pyy;
    Word16 prev = *pprev;
    const Word32 a0 = a[0], a1 = a[1], a1x16 = a[1] * 16;
#if defined(__SSE2__)
    // The coefficients in registers: the outputs written below could alias them as far as the
    // compiler knows.
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ar));
    const Word32 a2 = ar[M - 2];
#endif
    for (; i < lg; i++)
    {
        // |x a0| + |dot| is below 2^30 here, so the doubled difference fits 32 bits. The newest
        // output enters last, so that only one product lies between two outputs.
#if defined(__SSE2__)
        __m128i d = _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(yy - M)));
        d = _mm_add_epi32(d, _mm_shuffle_epi32(d, 0x4E));
        d = _mm_add_epi32(d, _mm_shuffle_epi32(d, 0xB1));
        const Word32 older = (Word32)x[i] * a0 - (_mm_cvtsi128_si32(d) + a2 * yy[-2]);
#else
        const Word32 older = (Word32)x[i] * a0 - G729FIX_PlainDot<M - 1>(ar, yy - M);
#endif
        const Word32 s32 = 2 * (older - a1 * prev);
        // Neither the scaling by 8 nor the rounding can saturate: the output is plain, and the
        // wrapping form below equals s32 * 8 + 0x8000.
        if ((uint32_t)s32 + 0x10000000u >= 0x20000000u - 0x1000u)
        {
            *s32Out = s32;
            break;
        }
        const uint32_t scaled = (uint32_t)older * 16u + 0x8000u - (uint32_t)a1x16 * (uint32_t)(int32_t)prev;
        const Word16 out = (Word16)((Word32)scaled >> 16);
        *yy++ = out;
        prev = out;
        if ((uint32_t)((int32_t)out + (int32_t)lim) > 2 * lim)
        {
            *small = false;
            i++;
            break;
        }
    }
    *pyy = yy;
    *pprev = prev;
    return i;
}
}  // namespace

void G729FIX_Residu(const Word16* a, const Word16* x, Word16* y, int lg)
{
    int32_t sumA = 0;
    for (int j = 0; j <= M; j++)
    {
        sumA += a[j] < 0 ? -(int32_t)a[j] : a[j];
    }
    const bool plain = 2 * (int64_t)sumA * G729FIX_MaxAbs(x - M, lg + M) <= kMax32;
    if (plain)
    {
        // Coefficients in sample order (oldest input first) for the plain sum.
        Word16 ar[M + 1];
        for (int j = 0; j <= M; j++)
        {
            ar[M - j] = a[j];
        }
        int i = 0;
#if defined(__SSE2__)
        // Eight outputs at a time, two taps per step, when the output does not overlap the input.
        if (y + lg <= x - M || y >= x + lg)
        {
            __m128i taps[M / 2];
            for (int p = 0; p < M / 2; p++)
            {
                taps[p] = _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)ar[2 * p + 1] << 16) | (uint16_t)ar[2 * p]));
            }
            // The newest sample's tap alone, paired with zero.
            const __m128i last = _mm_set1_epi32((uint16_t)ar[M]);
            const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(0x8000);
            // Outside -2^27 .. 2^27 - 0x801 the scaling or the rounding would saturate.
            const __m128i limLo = _mm_set1_epi32(-0x8000000), limHi = _mm_set1_epi32(0x8000000 - 0x801);
            for (; i + 8 <= lg; i += 8)
            {
                const Word16* xb = x + i - M;
                const __m128i vn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
                __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(vn, zero), last);
                __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(vn, zero), last);
                for (int p = 0; p < M / 2; p++)
                {
                    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xb + 2 * p));
                    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xb + 2 * p + 1));
                    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), taps[p]));
                    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), taps[p]));
                }
                const __m128i out = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(limLo, lo), _mm_cmpgt_epi32(limLo, hi)),
                                                 _mm_or_si128(_mm_cmpgt_epi32(lo, limHi), _mm_cmpgt_epi32(hi, limHi)));
                if (_mm_movemask_epi8(out) != 0)
                {
                    break;
                }
                lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 4), half), 16);
                hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 4), half), 16);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packs_epi32(lo, hi));
            }
        }
#endif
        for (; i < lg; i++)
        {
            const int32_t acc = G729FIX_PlainDot<M + 1>(ar, x + i - M);
            // Below 2^27 neither the scaling by 16 nor the rounding saturates.
            y[i] = acc >= -0x8000000 && acc < 0x8000000 - 0x800 ? (Word16)((acc * 16 + 0x8000) >> 16)
                                                                : G729FIX_round(G729FIX_L_shl(2 * acc, 3));
        }
        return;
    }
    for (int i = 0; i < lg; i++)
    {
        Word16 xr[M + 1];
        for (int j = 0; j <= M; j++)
        {
            xr[j] = x[i - j];
        }
        const Word32 s = G729FIX_MacChain(G729FIX_L_mult(x[i], a[0]), &a[1], &xr[1], M);
        y[i] = G729FIX_round(G729FIX_L_shl(s, 3));
    }
}

void G729FIX_Syn_filt(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, int update, Word32* overflow)
{
    Word16 tmp[100 + M];
    Word16* yy = tmp;
    int32_t sumA = 0, maxY = 0;
    // Coefficients in sample order (oldest output first) for the plain sum.
    Word16 ar[M];
    for (int j = 1; j <= M; j++)
    {
        sumA += a[j] < 0 ? -(int32_t)a[j] : a[j];
        ar[M - j] = a[j];
    }
    for (int i = 0; i < M; i++)
    {
        *yy++ = mem[i];
        const int32_t v = mem[i] < 0 ? -(int32_t)mem[i] : mem[i];
        maxY = v > maxY ? v : maxY;
    }
    // Accumulation as a chain of saturating 16/32-bit operations: a partial sum that leaves the
    // 32-bit range marks the subframe as overflowed. While every past output stays below limY no
    // partial sum can leave it (|x a0| + |a| max|y| fits), and the plain sum is the same.
    const int64_t room = kMax32 - 2 * (int64_t)(a[0] < 0 ? -(int32_t)a[0] : a[0]) * G729FIX_MaxAbs(x, lg);
    // room and 2 sumA both fit 32 unsigned bits: the short division gives the same quotient.
    const int64_t limY = sumA == 0 ? (int64_t)1 << 40 : (room < 0 ? -1 : (uint32_t)room / (2 * (uint32_t)sumA));
    // The running test "every output so far within limY" as a flag, without a dependency on a
    // running maximum.
    const uint32_t lim = (uint32_t)(limY < 0 ? 0 : (limY > 40000 ? 40000 : limY));
    bool small = maxY <= limY;
    // The newest output also in a register: reading it back from memory would put a store and a
    // load between two outputs.
    Word16 prev = yy[-1];
    int i = 0;
    while (i < lg)
    {
        int64_t s;
        if (small)
        {
            Word32 s32 = 0;
            i = SynFastRun(a, ar, x, i, lg, lim, &yy, &prev, &small, &s32);
            if (i >= lg)
            {
                break;
            }
            if (!small)
            {
                continue;
            }
            // The sum is plain but its scaling or rounding saturates.
            s = s32;
        }
        else
        {
            s = 2 * (int64_t)x[i] * a[0];
            for (int j = 1; j <= M; j++)
            {
                s -= 2 * (int64_t)a[j] * yy[-j];
                if (s > kMax32 || s < kMin32)
                {
                    *overflow = 1;
                    s = s > 0 ? kMax32 : kMin32;
                }
            }
        }
        Word32 L = (Word32)s;
        if (L > 0x0fffffff || L < -0x10000000)
        {
            *overflow = 1;
            L = L > 0 ? kMax32 : kMin32;
        }
        else
        {
            L *= 8;
        }
        Word16 out;
        if (L > kMax32 - 0x8000)
        {
            *overflow = 1;
            out = 32767;
        }
        else
        {
            out = (Word16)((L + 0x8000) >> 16);
        }
        *yy++ = out;
        prev = out;
        small = small && (uint32_t)((int32_t)out + (int32_t)lim) <= 2 * lim;
        i++;
    }
    for (int i = 0; i < lg; i++)
    {
        y[i] = tmp[i + M];
    }
    if (update != 0)
    {
        for (int i = 0; i < M; i++)
        {
            mem[i] = y[lg - M + i];
        }
    }
}

int G729FIX_HighPassRun(const int32_t* fir, Word16* signal, int i, int lg, Word16 a1, Word16 a2, int yShift,
                        Word32* y1h, Word32* y2h)
{
    Word32 y1 = *y1h, y2 = *y2h;
    for (; i < lg; i++)
    {
        const int64_t p = 2 * (((int64_t)a1 * y1) >> 15) + 2 * (((int64_t)a2 * y2) >> 15) + 2 * (int64_t)fir[i];
        if (p <= -(1 << 28) + 0x8000 || p >= (1 << 28) - 0x8000)
        {
            break;
        }
        signal[i] = (Word16)(((Word32)p * 8 + 0x8000) >> 16);
        y2 = y1;
        y1 = (Word32)p * (1 << yShift);
    }
    *y1h = y1;
    *y2h = y2;
    return i;
}

namespace
{
// One phase of the fractional-delay filter as 20 taps over consecutive samples, the taps in
// pairs for the pairwise products, and the sample bound below which its plain sum is exact.
struct InterpolationFilter
{
    Word16 kk[20];
    int32_t pairs[10];
    int32_t lim;
    void Make(int frac)
    {
        const Word16* c1 = &G729FIX_inter_3l[frac];
        const Word16* c2 = &G729FIX_inter_3l[3 - frac];
        int32_t coefAbs = 0;
        for (int i = 0; i < 10; i++)
        {
            kk[9 - i] = c1[3 * i];
            kk[10 + i] = c2[3 * i];
            coefAbs += (c1[3 * i] < 0 ? -c1[3 * i] : c1[3 * i]) + (c2[3 * i] < 0 ? -c2[3 * i] : c2[3 * i]);
        }
        for (int p = 0; p < 10; p++)
        {
            pairs[p] = (int32_t)(((uint32_t)(uint16_t)kk[2 * p + 1] << 16) | (uint16_t)kk[2 * p]);
        }
        lim = coefAbs == 0 ? 32768 : (int32_t)((kMax32 - 0x8000) / (2 * (int64_t)coefAbs));
    }
};

struct InterpolationFilters
{
    InterpolationFilter phase[3];
    InterpolationFilters()
    {
        for (int f = 0; f < 3; f++)
        {
            phase[f].Make(f);
        }
    }
};
}  // namespace

void G729FIX_Pred_lt_3(Word16* exc, Word16 T0, Word16 frac, int L_subfr)
{
    const Word16* x0 = &exc[-T0];
    frac = (Word16)-frac;
    if (frac < 0)
    {
        frac = (Word16)(frac + 3);
        x0--;
    }
    const Word16* c1 = &G729FIX_inter_3l[frac];
    const Word16* c2 = &G729FIX_inter_3l[3 - frac];
    // Both filter halves as one 20-tap filter over the consecutive samples x[-9] .. x[10], with
    // its bound: taken from a table for the three phases.
    static const InterpolationFilters kFilters;
    InterpolationFilter own;
    const InterpolationFilter& f = frac >= 0 && frac < 3 ? kFilters.phase[frac] : (own.Make(frac), own);
    const Word16* kk = f.kk;
    // Samples read: x0[-9] .. x0[L_subfr + 9]; the output may overlap them, so the bound is
    // taken on the samples before the subframe and then on each sample as it comes into reach.
    // Below lim the plain sum can neither saturate nor round past the largest value.
    const int32_t lim = f.lim;
    int j = 0;
#if defined(__SSE2__)
    // Eight outputs at a time when the lag keeps every sample they read behind the first of
    // them: each lane pairs two consecutive samples with two taps.
    if (x0 - exc <= -18)
    {
        __m128i taps[10];
        for (int p = 0; p < 10; p++)
        {
            taps[p] = _mm_set1_epi32(f.pairs[p]);
        }
        const __m128i half = _mm_set1_epi32(0x8000);
        for (; j + 8 <= L_subfr; j += 8)
        {
            const Word16* xb = x0 + j - 9;
            if (G729FIX_MaxAbs(xb, 27) > lim)
            {
                break;
            }
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (int p = 0; p < 10; p++)
            {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xb + 2 * p));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xb + 2 * p + 1));
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), taps[p]));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), taps[p]));
            }
            lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, lo), half), 16);
            hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(hi, hi), half), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(exc + j), _mm_packs_epi32(lo, hi));
        }
        if (j == L_subfr)
        {
            return;
        }
        x0 += j;
    }
#endif
    bool small = true;
    for (int i = -9; i < 10; i++)
    {
        small = small && (x0[i] < 0 ? -(int32_t)x0[i] : x0[i]) <= lim;
    }
    for (; j < L_subfr; j++)
    {
        const Word16* x1 = x0++;
        const Word16* x2 = x0;
        small = small && (x2[9] < 0 ? -(int32_t)x2[9] : x2[9]) <= lim;
        if (small)
        {
            const Word32 s = G729FIX_PlainDot<20>(kk, x1 - 9);
            exc[j] = (Word16)((2 * s + 0x8000) >> 16);
        }
        else
        {
            Word16 xs[20], cs[20];
            for (int i = 0, k = 0; i < 10; i++, k += 3)
            {
                xs[2 * i] = x1[-i];
                cs[2 * i] = c1[k];
                xs[2 * i + 1] = x2[i];
                cs[2 * i + 1] = c2[k];
            }
            exc[j] = G729FIX_round(G729FIX_MacChain(0, xs, cs, 20));
        }
    }
}

void G729FIX_Lsp_expand_1_2(Word16* buf, Word16 gap)
{
    for (int j = 1; j < M; j++)
    {
        const Word16 diff = G729FIX_sub(buf[j - 1], buf[j]);
        const Word16 tmp = (Word16)(G729FIX_add(diff, gap) >> 1);
        if (tmp > 0)
        {
            buf[j - 1] = G729FIX_sub(buf[j - 1], tmp);
            buf[j] = G729FIX_add(buf[j], tmp);
        }
    }
}

void G729FIX_Lsp_prev_compose(const Word16* lsp_ele, Word16* lsp, const Word16 fg[][10], Word16 freq_prev[][10],
                              const Word16* fg_sum)
{
    for (int j = 0; j < M; j++)
    {
        Word32 L_acc = G729FIX_L_mult(lsp_ele[j], fg_sum[j]);
        for (int k = 0; k < MA_NP; k++)
        {
            L_acc = G729FIX_L_mac(L_acc, freq_prev[k][j], fg[k][j]);
        }
        lsp[j] = G729FIX_extract_h(L_acc);
    }
}

void G729FIX_Lsp_prev_extract(const Word16* lsp, Word16* lsp_ele, const Word16 fg[][10], Word16 freq_prev[][10],
                              const Word16* fg_sum_inv)
{
    for (int j = 0; j < M; j++)
    {
        Word32 L_temp = G729FIX_L_deposit_h(lsp[j]);
        for (int k = 0; k < MA_NP; k++)
        {
            L_temp = G729FIX_L_msu(L_temp, freq_prev[k][j], fg[k][j]);
        }
        const Word16 temp = G729FIX_extract_h(L_temp);
        L_temp = G729FIX_L_mult(temp, fg_sum_inv[j]);
        lsp_ele[j] = G729FIX_extract_h(G729FIX_DAVU_L_shl1(L_temp, 3));
    }
}

void G729FIX_Lsp_prev_update(const Word16* lsp_ele, Word16 freq_prev[][10])
{
    for (int k = MA_NP - 1; k > 0; k--)
    {
        G729FIX_Copy(freq_prev[k - 1], freq_prev[k], M);
    }
    G729FIX_Copy(lsp_ele, freq_prev[0], M);
}

void G729FIX_Lsp_stability(Word16* buf)
{
    for (int j = 0; j < M - 1; j++)
    {
        if ((Word32)buf[j + 1] - buf[j] < 0)
        {
            const Word16 tmp = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = tmp;
        }
    }
    if (buf[0] < 40)
    {
        buf[0] = 40;
    }
    for (int j = 0; j < M - 1; j++)
    {
        if ((Word32)buf[j + 1] - buf[j] < 321)
        {
            buf[j + 1] = G729FIX_add(buf[j], 321);
        }
    }
    if (buf[M - 1] > 25681)
    {
        buf[M - 1] = 25681;
    }
}

void G729FIX_Lsp_get_quant(const Word16 lspcb1[][10], const Word16 lspcb2[][10], Word16 code0, Word16 code1,
                           Word16 code2, const Word16 fg[][10], Word16 freq_prev[][10], Word16* lspq,
                           const Word16* fg_sum)
{
    Word16 buf[M];
    for (int j = 0; j < 5; j++)
    {
        buf[j] = G729FIX_add(lspcb1[code0][j], lspcb2[code1][j]);
    }
    for (int j = 5; j < M; j++)
    {
        buf[j] = G729FIX_add(lspcb1[code0][j], lspcb2[code2][j]);
    }
    G729FIX_Lsp_expand_1_2(buf, 10);
    G729FIX_Lsp_expand_1_2(buf, 5);
    G729FIX_Lsp_prev_compose(buf, lspq, fg, freq_prev, fg_sum);
    G729FIX_Lsp_prev_update(buf, freq_prev);
    G729FIX_Lsp_stability(lspq);
}

void G729FIX_Gain_predict(const Word16* past_qua_en, const Word16* code, int L_subfr, Word16* gcode0,
                          Word16* exp_gcode0)
{
    Word32 L_tmp = 0;
    for (int i = 0; i < L_subfr; i++)
    {
        L_tmp = wadd(L_tmp, (Word32)code[i] * code[i]);
    }
    L_tmp = G729FIX_DAVU_L_shl1(L_tmp, 1);
    Word16 exp, frac;
    G729FIX_Log2(L_tmp, &exp, &frac);
    L_tmp = G729FIX_Mpy_32_16(exp, frac, -24660);
    L_tmp = G729FIX_L_mac(L_tmp, 32588, 32);
    L_tmp = G729FIX_L_shl(L_tmp, 10);
    for (int i = 0; i < 4; i++)
    {
        L_tmp = G729FIX_L_mac(L_tmp, G729FIX_pred[i], past_qua_en[i]);
    }
    *gcode0 = G729FIX_extract_h(L_tmp);
    L_tmp = G729FIX_L_mult(*gcode0, 5439);
    L_tmp = L_tmp >> 8;
    G729FIX_L_Extract(L_tmp, &exp, &frac);
    *gcode0 = G729FIX_extract_l(G729FIX_Pow2(14, frac));
    *exp_gcode0 = (Word16)(14 - exp);
}

void G729FIX_Gain_update(Word16* past_qua_en, Word32 L_gbk12)
{
    for (int i = 3; i > 0; i--)
    {
        past_qua_en[i] = past_qua_en[i - 1];
    }
    Word16 exp, frac;
    G729FIX_Log2(L_gbk12, &exp, &frac);
    const Word32 L_acc = G729FIX_L_Comp((Word16)(exp - 13), frac);
    const Word16 tmp = G729FIX_extract_h(G729FIX_L_shl(L_acc, 13));
    past_qua_en[0] = G729FIX_mult(tmp, 24660);
}

void G729FIX_Gain_update_erasure(Word16* past_qua_en)
{
    Word32 L_tmp = 0;
    for (int i = 0; i < 4; i++)
    {
        L_tmp += past_qua_en[i];
    }
    Word16 av = (Word16)(L_tmp >> 2);
    av = G729FIX_sub(av, 4096);
    if (av < -14336)
    {
        av = -14336;
    }
    for (int i = 3; i > 0; i--)
    {
        past_qua_en[i] = past_qua_en[i - 1];
    }
    past_qua_en[0] = av;
}

void G729FIX_update_exc_err(Word32* L_exc_err, Word16 gain_pit, Word16 T0)
{
    Word32 L_worst = -1;
    const Word16 n = (Word16)(T0 - L_SUBFR);
    Word16 hi, lo;
    auto one = [&](Word32 err) {
        G729FIX_L_Extract(err, &hi, &lo);
        Word32 L_temp = G729FIX_Mpy_32_16(hi, lo, gain_pit);
        L_temp = G729FIX_L_shl(L_temp, 1);
        L_temp = G729FIX_L_add(0x4000, L_temp);
        if (G729FIX_L_sub(L_temp, L_worst) > 0)
        {
            L_worst = L_temp;
        }
        return L_temp;
    };
    if (n < 0)
    {
        one(one(L_exc_err[0]));
    }
    else
    {
        const Word16 zone1 = G729FIX_tab_zone[n];
        const Word16 zone2 = G729FIX_tab_zone[T0 - 1];
        for (int i = zone1; i <= zone2; i++)
        {
            one(L_exc_err[i]);
        }
    }
    for (int i = 3; i >= 1; i--)
    {
        L_exc_err[i] = L_exc_err[i - 1];
    }
    L_exc_err[0] = L_worst;
}
