/*
 * Encodes one 80-sample frame of speech into G.729 parameter words, or into a comfort-noise
 * description when the voice detector finds no speech. G729FIX_Coder_ld8a drives the rest:
 * windowed autocorrelation, linear prediction, line spectral pair quantisation, then for each
 * 40-sample subframe a pitch search, a four-pulse code search and gain quantisation. History that
 * later frames build on lives in G729EncInst, so DAVU_G729a_enc_init must run first and frames
 * must arrive in order. Many kernels first prove that no partial sum can saturate and use plain or
 * SSE2 arithmetic, falling back to the step-by-step saturating form otherwise.
 */
#include "voice_engine/codecs/g729/G729Encoder.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "voice_engine/codecs/g729/G729Tables.h"

using namespace g729;

namespace
{
constexpr int L_WINDOW = 240;
constexpr int NP = 12;
constexpr int NB_POS = 8;
constexpr int STEP = 5;
constexpr Word16 GAMMA1 = 24576;
// Pitch gain limits used while test_err reports a large accumulated error. Gains here count 16384
// as 1.0, so GPCLIP is 0.95 and GP0999 sits just under 1; GPCLIP2 is 481 / 512, about 0.94, in the
// coarser scale that BestGain returns for the pitch gain.
constexpr Word16 GPCLIP = 15565;
constexpr Word16 GPCLIP2 = 481;
constexpr Word16 GP0999 = 16383;
constexpr Word16 INV_COEF = -17103;
constexpr Word32 L_THRESH_ERR = 983040000;

// Sequential saturating multiply-accumulate.
inline Word32 Dot_Product(const Word16* x, const Word16* y, int lg)
{
    return G729FIX_MacChain(0, x, y, lg);
}

// Same, reporting whether any partial sum saturated.
inline Word32 MacChecked(Word32 sum, const Word16* x, const Word16* y, int lg, int step, bool* ovf)
{
    // The flag is only raised in this function, so callers must clear it first; G_pitch resets it
    // between its two sums. Once it is raised the callers drop the returned value and recompute
    // from scaled-down samples.
    if (x == y && sum >= 0 && (step == 1 || step == 2))
    {
        // An energy: its partial sums only grow, so one saturates exactly when the total leaves
        // 32 bits; a square of -32768 saturates on its own.
        const int n = (lg + step - 1) / step;
        bool hasMin = false;
        for (int i = 0; i < lg; i += step)
        {
            hasMin = hasMin || x[i] == -32768;
        }
        const int64_t exact = sum + 2 * G729FIX_SumSqStep(x, n, step);
        if (exact > kMax32 || hasMin)
        {
            *ovf = true;
            return kMax32;
        }
        return (Word32)exact;
    }
    // The bound is twice the sum of |x| times the largest |y|, plus the size of the starting sum.
    // For example, 40 samples of size 1000 against a peak of 20000 give 2 * 40000 * 20000 =
    // 1600000000, below 2147483647, so the plain sum is taken.
    if (step == 1 &&
        2 * (int64_t)G729FIX_SumAbs(x, lg) * G729FIX_MaxAbs(y, lg) + (sum < 0 ? -(int64_t)sum : sum) <= kMax32)
    {
        // No partial sum can saturate, nor a product (two -32768 would break the bound).
        return sum + G729FIX_MacPlain(x, y, lg);
    }
    for (int i = 0; i < lg; i += step)
    {
        const int64_t s = (int64_t)sum + 2 * (int64_t)x[i] * y[i];
        if (s > kMax32 || s < kMin32)
        {
            *ovf = true;
        }
        sum = sat32(s);
        // Two factors of -32768 give 2^31 after doubling, which saturates as a product even if a
        // negative running sum pulls the total back. With sum = -1 the total is exactly 2147483647
        // and the range test above would not notice it.
        if (x[i] == -32768 && y[i] == -32768)
        {
            *ovf = true;
        }
    }
    return sum;
}

// Windows the 240 samples, shrinks them until the energy fits 32 bits, then shifts lag 0 up to
// full scale and applies that same shift to the other lags. The common shift preserves the ratios
// between lags, which the prediction recursion depends on. exp_R0 ends as 1, plus 4 for each round
// of shrinking, minus the shift.
void Autocorr(const Word16* x, Word16 m, Word16* r_h, Word16* r_l, Word16* exp_R0)
{
    Word16 y[L_WINDOW];
    int k = 0;
#if defined(__SSE2__)
    {
        // Adding 16384 before the shift by 15 rounds to nearest: 3 * 16384 is 49152, plus 16384 is
        // 65536, which gives 2 where truncation would give 1.
        const __m128i half = _mm_set1_epi32(16384);
        for (; k + 8 <= L_WINDOW; k += 8)
        {
            const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
            const __m128i vw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(G729FIX_hamwindow + k));
            const __m128i pl = _mm_mullo_epi16(vx, vw), ph = _mm_mulhi_epi16(vx, vw);
            __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), half), 15);
            __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), half), 15);
            // Keep the low 16 bits, as the scalar form does, before the saturating pack.
            lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
            hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k), _mm_packs_epi32(lo, hi));
        }
    }
#endif
    // Does the whole window without SSE2. After the vector loop k is already 240, a multiple of 8,
    // and nothing is left to do here.
    for (; k < L_WINDOW; k++)
    {
        y[k] = G729FIX_DAVU_mult_r(x[k], G729FIX_hamwindow[k]);
    }
    *exp_R0 = 1;
    Word32 sum;
    for (;;)
    {
        // The leading 1 keeps the energy above zero for a silent window. The sum is then 1, its
        // normalising shift is 30, and r_h[0] becomes 16384, a usable divisor for Levinson.
        const int64_t exact = 1 + 2 * G729FIX_SumSq64(y, L_WINDOW);
        if (exact <= kMax32)
        {
            sum = (Word32)exact;
            break;
        }
        // Dividing the samples by 4 divides the energy by 16, hence the 4 added to the exponent in
        // each round. The energy is then measured again from the shrunken samples.
        for (int i = 0; i < L_WINDOW; i++)
        {
            y[i] = (Word16)(y[i] >> 2);
        }
        *exp_R0 = (Word16)(*exp_R0 + 4);
    }
    const Word16 norm = G729FIX_norm_l(sum);
    sum = G729FIX_L_shl(sum, norm);
    G729FIX_L_Extract(sum, &r_h[0], &r_l[0]);
    *exp_R0 = (Word16)(*exp_R0 - norm);
    for (int i = 1; i <= m; i++)
    {
        // |partial correlation| <= energy, which fits: the chain cannot saturate.
        sum = G729FIX_MacPlain(y, y + i, L_WINDOW - i);
        sum = G729FIX_L_shl(sum, norm);
        G729FIX_L_Extract(sum, &r_h[i], &r_l[i]);
    }
}

// Scales lags 1 to m in place by the lag window and leaves lag 0 alone, which is why the tables
// are read at i - 1. The caller has to copy the unwindowed values beforehand if it still needs
// them.
void Lag_window(Word16 m, Word16* r_h, Word16* r_l)
{
    for (int i = 1; i <= m; i++)
    {
        const Word32 x = G729FIX_Mpy_32(r_h[i], r_l[i], G729FIX_lag_h[i - 1], G729FIX_lag_l[i - 1]);
        G729FIX_L_Extract(x, &r_h[i], &r_l[i]);
    }
}

// Evaluates a Chebyshev series by the backward recurrence b = 2 x b1 - b2 + f[i], closing with x
// b1 - b2 + f[n] / 2. At x = 0 and n = 5 this reduces to 8 f[1] - 8 f[3] + 4 f[5], so f[1] = 100,
// f[3] = 40 and f[5] = 20 give 560.
Word16 Chebps_11(Word16 x, const Word16* f, int n)
{
    // Each term b is kept as its 32-bit value halved, hi * 2^15 + lo (hi, lo as the double
    // precision split gives them): the product with x then is 2 * floor(x * b / 2^15), and
    // 2^16 hi + 2 lo is twice the halved value.
    const auto Hi = [](Word32 h) { return (Word16)(h >> 15); };
    const auto Lo = [](Word32 h) { return (Word16)(h & 0x7fff); };
    // In this recurrence 1.0 is 2^24. The first term is 2x, or x * 1024, plus f[1] * 8192 with
    // 2048 as 1.0 in f; b2 starts at 1.0, kept halved as 2^23.
    Word32 t0 = G729FIX_L_mult(x, 512);
    t0 = G729FIX_L_mac(t0, f[1], 4096);
    Word32 b1 = t0 >> 1, b2 = 256 << 15;
    int i;
    for (i = 2; i < n; i++)
    {
        // Exact while every step of the saturating chain stays inside 32 bits (hi of b2 = -32768
        // would saturate its product).
        const int64_t m = 2 * (((int64_t)x * b1) >> 15);
        const int64_t s1 = 2 * m;
        const int64_t s2 = s1 - 65536 * (int64_t)Hi(b2);
        const int64_t s3 = s1 - 2 * (int64_t)b2;
        const int64_t s4 = s3 + 8192 * (int64_t)f[i];
        if (Hi(b2) != -32768 && fits32(m) && fits32(s1) && fits32(s2) && fits32(s3) && fits32(s4))
        {
            t0 = (Word32)s4;
        }
        else
        {
            t0 = G729FIX_Mpy_32_16(Hi(b1), Lo(b1), x);
            t0 = G729FIX_L_shl(t0, 1);
            t0 = G729FIX_L_mac(t0, Hi(b2), (Word16)-32768);
            t0 = G729FIX_L_msu_sat(t0, Lo(b2), 1);
            t0 = G729FIX_L_mac(t0, f[i], 4096);
        }
        b2 = b1;
        b1 = t0 >> 1;
    }
    {
        // The same for the last step and the final scaling by 64.
        const int64_t m = 2 * (((int64_t)x * b1) >> 15);
        const int64_t s1 = m - 65536 * (int64_t)Hi(b2);
        const int64_t s2 = m - 2 * (int64_t)b2;
        const int64_t s3 = s2 + 4096 * (int64_t)f[i];
        // The result is s3 * 64 cut to its high half, so s3 must stay within 2^25 in size for the
        // product to fit 32 bits. Anything larger goes to the chain below, whose final shift
        // saturates.
        if (Hi(b2) != -32768 && fits32(m) && fits32(s1) && fits32(s2) && s3 >= -(1 << 25) && s3 < (1 << 25))
        {
            return (Word16)(((Word32)s3 * 64) >> 16);
        }
    }
    t0 = G729FIX_Mpy_32_16(Hi(b1), Lo(b1), x);
    t0 = G729FIX_L_mac(t0, Hi(b2), (Word16)-32768);
    t0 = G729FIX_L_msu_sat(t0, Lo(b2), 1);
    t0 = G729FIX_L_mac(t0, f[i], 2048);
    t0 = G729FIX_L_shl(t0, 6);
    return G729FIX_extract_h(t0);
}

// Whether no step of Chebps_11 over f can saturate, whatever x: bounds on the size of every
// partial sum, step by step, with |x| at most 1 (the final range check aside).
bool ChebpsPlainForAnyX(const Word16* f, int n)
{
    const auto Abs = [](Word16 v) { return v < 0 ? -(int64_t)v : (int64_t)v; };
    // |b1| and |b2|, the halved terms; floor halving adds at most one.
    int64_t b1 = (((int64_t)1 << 25) + 8192 * Abs(f[1])) / 2 + 1;
    int64_t b2 = (int64_t)1 << 23;
    // hi of b2 stays above -32768.
    const int64_t hiLimit = ((int64_t)1 << 30) - 32768;
    for (int i = 2; i < n; i++)
    {
        // |m| <= 2 |b1| + 2, |2m| <= 4 |b1| + 4, hi of b2 times 65536 <= 2 |b2| + 65536.
        const int64_t s = 4 * b1 + 2 * b2 + 65540 + 8192 * Abs(f[i]);
        if (s > kMax32 || b2 >= hiLimit)
        {
            return false;
        }
        b2 = b1;
        b1 = s / 2 + 1;
    }
    // The last step adds m undoubled, so its bound uses 2 * b1 rather than 4 * b1. The f[n] term
    // is left out because Chebps_11_plain forms that sum in 64 bits and tests its range itself.
    return b2 < hiLimit && 2 * b1 + 2 + 2 * b2 + 65536 <= kMax32;
}

// Chebps_11 for polynomials where ChebpsPlainForAnyX holds: plain sums, and only the final range
// left to check.
Word16 Chebps_11_plain(Word16 x, const Word16* f, int n)
{
    Word32 b1 = (1024 * x + 8192 * f[1]) >> 1, b2 = 256 << 15;
    int i;
    for (i = 2; i < n; i++)
    {
        const Word32 m = (Word32)(2 * (((int64_t)x * b1) >> 15));
        const Word32 t0 = 2 * m - 2 * b2 + 8192 * f[i];
        b2 = b1;
        b1 = t0 >> 1;
    }
    // Out of range the value is computed again by Chebps_11, whose last shift clamps it, so both
    // evaluators return the same value for any x.
    const int64_t s3 = 2 * (((int64_t)x * b1) >> 15) - 2 * (int64_t)b2 + 4096 * (int64_t)f[i];
    if (s3 >= -(1 << 25) && s3 < (1 << 25))
    {
        return (Word16)(((Word32)s3 * 64) >> 16);
    }
    return Chebps_11(x, f, n);
}

// The recurrence of Chebps_11 for coefficients kept at half scale, 1024 standing for 1.0. The
// starting terms are halved to match (256 for x, 128 for b2), and the final shift is 7 instead of
// 6, so both functions return values in the same scale.
Word16 Chebps_10(Word16 x, const Word16* f, int n)
{
    Word16 b0_h, b0_l, b1_h, b1_l, b2_h = 128, b2_l = 0;
    Word32 t0 = G729FIX_L_mult(x, 256);
    t0 = G729FIX_L_mac(t0, f[1], 4096);
    G729FIX_L_Extract(t0, &b1_h, &b1_l);
    int i;
    for (i = 2; i < n; i++)
    {
        t0 = G729FIX_Mpy_32_16(b1_h, b1_l, x);
        t0 = G729FIX_L_shl(t0, 1);
        t0 = G729FIX_L_mac(t0, b2_h, (Word16)-32768);
        t0 = G729FIX_L_msu_sat(t0, b2_l, 1);
        t0 = G729FIX_L_mac(t0, f[i], 4096);
        G729FIX_L_Extract(t0, &b0_h, &b0_l);
        b2_l = b1_l;
        b2_h = b1_h;
        b1_l = b0_l;
        b1_h = b0_h;
    }
    t0 = G729FIX_Mpy_32_16(b1_h, b1_l, x);
    t0 = G729FIX_L_mac(t0, b2_h, (Word16)-32768);
    t0 = G729FIX_L_msu_sat(t0, b2_l, 1);
    t0 = G729FIX_L_mac(t0, f[i], 2048);
    t0 = G729FIX_L_shl(t0, 7);
    return G729FIX_extract_h(t0);
}
}  // namespace

// Solves for the prediction filter by the Levinson-Durbin recursion, growing it by one coefficient
// per pass, with values held as high and low 16-bit parts for precision. A comes out with 4096 as
// 1.0. A completed run saves A and the first two reflection coefficients in st, where a later
// unstable frame picks them up. Err is written only when the recursion completes.
void G729FIX_Levinson(G729EncInst* st, const Word16* Rh, const Word16* Rl, Word16* A, Word16* rc, Word16* Err)
{
    Word16 hi, lo, Kh, Kl, alp_h, alp_l, alp_exp;
    Word16 Ah[MP1], Al[MP1], Anh[MP1], Anl[MP1];
    Word32 t0, t1, t2;

    t1 = G729FIX_L_Comp(Rh[1], Rl[1]);
    t2 = G729FIX_L_abs(t1);
    t0 = G729FIX_Div_32(t2, Rh[0], Rl[0]);
    if (t1 > 0)
    {
        t0 = G729FIX_L_negate(t0);
    }
    G729FIX_L_Extract(t0, &Kh, &Kl);
    rc[0] = Kh;
    // Reflection coefficients stay within 1 but filter coefficients can exceed it, so the latter
    // are stored sixteen times smaller. A value of 0.5 is 2^30 before the shift and 2^26 after;
    // the final shift by 1 and rounding turn that into 2048, which is 0.5 of 4096.
    t0 = t0 >> 4;
    G729FIX_L_Extract(t0, &Ah[1], &Al[1]);

    // The remaining prediction error is R[0] * (1 - K * K). It is kept shifted up to full scale,
    // with the accumulated shift in alp_exp, because the division in the next pass needs a
    // normalised divisor.
    t0 = G729FIX_Mpy_32(Kh, Kl, Kh, Kl);
    t0 = G729FIX_L_abs(t0);
    t0 = G729FIX_L_sub(0x7fffffff, t0);
    G729FIX_L_Extract(t0, &hi, &lo);
    t0 = G729FIX_Mpy_32(Rh[0], Rl[0], hi, lo);
    alp_exp = G729FIX_norm_l(t0);
    t0 = G729FIX_L_shl(t0, alp_exp);
    G729FIX_L_Extract(t0, &alp_h, &alp_l);

    for (int i = 2; i <= M; i++)
    {
        t0 = 0;
        for (int j = 1; j < i; j++)
        {
            t0 = wadd(t0, G729FIX_Mpy_32(Rh[j], Rl[j], Ah[i - j], Al[i - j]));
        }
        // The sum carries the filter coefficients' sixteenfold reduction, so it is shifted up by 4
        // before Rh[i], which is at full scale, is added.
        t0 = G729FIX_DAVU_L_shl1(t0, 4);
        t1 = G729FIX_L_Comp(Rh[i], Rl[i]);
        t0 = G729FIX_L_add(t0, t1);

        t1 = G729FIX_L_abs(t0);
        t2 = G729FIX_Div_32(t1, alp_h, alp_l);
        if (t0 > 0)
        {
            t2 = G729FIX_L_negate(t2);
        }
        // The divisor was shifted up by alp_exp and the numerator was not, which leaves the
        // quotient too small by that factor; this shift restores it.
        t2 = G729FIX_L_shl(t2, alp_exp);
        G729FIX_L_Extract(t2, &Kh, &Kl);
        rc[i - 1] = Kh;

        if (G729FIX_abs_s(Kh) > 32750)
        {
            // Unstable filter: keep the previous frame's.
            for (int j = 0; j <= M; j++)
            {
                A[j] = st->old_A[j];
            }
            rc[0] = st->old_rc[0];
            rc[1] = st->old_rc[1];
            return;
        }
        // Each new coefficient j needs the old coefficients j and i - j. Writing into Ah directly
        // would spoil values that a later j still reads, so the results go to Anh and Anl and are
        // copied over after the pass.
        for (int j = 1; j < i; j++)
        {
            t0 = G729FIX_Mpy_32(Kh, Kl, Ah[i - j], Al[i - j]);
            t0 = G729FIX_L_add(t0, G729FIX_L_Comp(Ah[j], Al[j]));
            G729FIX_L_Extract(t0, &Anh[j], &Anl[j]);
        }
        t2 = t2 >> 4;
        G729FIX_L_Extract(t2, &Anh[i], &Anl[i]);

        t0 = G729FIX_Mpy_32(Kh, Kl, Kh, Kl);
        t0 = G729FIX_L_abs(t0);
        t0 = G729FIX_L_sub(0x7fffffff, t0);
        G729FIX_L_Extract(t0, &hi, &lo);
        t0 = G729FIX_Mpy_32(alp_h, alp_l, hi, lo);
        const Word16 jn = G729FIX_norm_l(t0);
        t0 = G729FIX_L_shl(t0, jn);
        G729FIX_L_Extract(t0, &alp_h, &alp_l);
        alp_exp = (Word16)(alp_exp + jn);
        for (int j = 1; j <= i; j++)
        {
            Ah[j] = Anh[j];
            Al[j] = Anl[j];
        }
    }
    *Err = G729FIX_shr(alp_h, alp_exp);
    A[0] = 4096;
    for (int i = 1; i <= M; i++)
    {
        t0 = G729FIX_L_Comp(Ah[i], Al[i]);
        st->old_A[i] = A[i] = G729FIX_round(G729FIX_L_shl(t0, 1));
    }
    st->old_rc[0] = rc[0];
    st->old_rc[1] = rc[1];
}

// Finds the line spectral pairs, in the cosine domain, as roots of two polynomials made from the
// sums and differences of mirrored filter coefficients. The roots of the two interlace, so the
// search walks the grid once and switches polynomial after each root. If the walk ends with fewer
// than M roots, the previous frame's set replaces the partial result.
void G729FIX_Az_lsp(const Word16* a, Word16* lsp, const Word16* old_lsp)
{
    Word16 f1[6], f2[6];
    bool ovf_coef = false;
    bool wide = false;
    f1[0] = 2048;
    f2[0] = 2048;
    // Subtracting the previous f1 divides out the fixed root at z = -1 of the sum polynomial, and
    // adding the previous f2 divides out the one at z = 1 of the difference polynomial. Only the
    // roots on the unit circle that carry information remain.
    for (int i = 0; i < 5; i++)
    {
        Word32 t0 = (Word32)a[i + 1] + a[M - i];  // (a + b) in Q12 -> Q11 after halving
        Word16 x = (Word16)(t0 >> 1);
        if (t0 >> 1 != x)
        {
            ovf_coef = true;
        }
        Word32 v = (Word32)x - f1[i];
        if (v > 32767 || v < -32768)
        {
            ovf_coef = true;
        }
        f1[i + 1] = sat16(v);
        t0 = (Word32)a[i + 1] - a[M - i];
        x = (Word16)(t0 >> 1);
        if (t0 >> 1 != x)
        {
            ovf_coef = true;
        }
        v = (Word32)x + f2[i];
        if (v > 32767 || v < -32768)
        {
            ovf_coef = true;
        }
        f2[i + 1] = sat16(v);
    }
    // One coefficient out of 16 bits sends both polynomials to half scale, since pChebps chooses
    // by a single flag. With a pair of 20000s and f1[i] = -15000 the next value would be 35000; at
    // half scale it is 10000 + 7500 = 17500.
    if (ovf_coef)
    {
        wide = true;
        f1[0] = 1024;
        f2[0] = 1024;
        for (int i = 0; i < 5; i++)
        {
            Word32 t0 = G729FIX_L_mult(a[i + 1], 8192);
            t0 = G729FIX_L_mac(t0, a[M - i], 8192);
            Word16 x = G729FIX_extract_h(t0);
            f1[i + 1] = G729FIX_sub(x, f1[i]);
            t0 = G729FIX_L_mult(a[i + 1], 8192);
            t0 = G729FIX_L_msu_sat(t0, a[M - i], 8192);
            x = G729FIX_extract_h(t0);
            f2[i + 1] = G729FIX_add(x, f2[i]);
        }
    }

    // Both evaluators inline, with the polynomial order fixed.
    const bool plain1 = !wide && ChebpsPlainForAnyX(f1, 5), plain2 = !wide && ChebpsPlainForAnyX(f2, 5);
    const auto pChebps = [wide, plain1, plain2, &f1](Word16 x, const Word16* f, int n) {
        if (wide)
        {
            return Chebps_10(x, f, n);
        }
        // The pointer tells which polynomial's proof applies, so callers must pass f1 or f2
        // themselves and not a copy. A copy of f1 would be judged by the bound worked out for f2.
        return (f == f1 ? plain1 : plain2) ? Chebps_11_plain(x, f, n) : Chebps_11(x, f, n);
    };
    int nf = 0, ip = 0, j = 0;
    const Word16* coef = f1;
    Word16 xlow = G729FIX_grid[0];
    Word16 ylow = pChebps(xlow, coef, 5);
    while (nf < M && j < 50)
    {
        j++;
        Word16 xhigh = xlow;
        Word16 yhigh = ylow;
        xlow = G729FIX_grid[j];
        ylow = pChebps(xlow, coef, 5);
        // A product of zero counts as a crossing too, so a root lying exactly on a grid point is
        // not stepped over.
        if (G729FIX_L_mult(ylow, yhigh) <= 0)
        {
            // Two halvings narrow the crossing to a quarter of the grid interval while keeping a
            // sign change between xlow and xhigh. The straight-line interpolation below then has
            // little curvature to miss.
            for (int i = 0; i < 2; i++)
            {
                const Word16 xmid = G729FIX_add((Word16)(xlow >> 1), (Word16)(xhigh >> 1));
                const Word16 ymid = pChebps(xmid, coef, 5);
                if (G729FIX_L_mult(ylow, ymid) <= 0)
                {
                    yhigh = ymid;
                    xhigh = xmid;
                }
                else
                {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            const Word16 x = G729FIX_sub(xhigh, xlow);
            Word16 y = G729FIX_sub(yhigh, ylow);
            Word16 xint;
            // Equal values at both ends leave no slope to divide by, and xlow is taken as the
            // root.
            if (y == 0)
            {
                xint = xlow;
            }
            else
            {
                // Computes xlow - ylow * (xhigh - xlow) / (yhigh - ylow). With a width of 100,
                // ylow = -300 and yhigh = 500, the difference 800 is shifted by 5 to 25600, the
                // quotient is about 20970, the slope becomes 127, and the root lands 38 above
                // xlow, where the exact offset is 37.5.
                const Word16 sign = y;
                y = G729FIX_abs_s(y);
                const Word16 exp = G729FIX_norm_s(y);
                y = G729FIX_shl(y, exp);
                y = G729FIX_DAVU_div_s1(16383, y);
                Word32 t0 = G729FIX_L_mult(x, y);
                t0 = G729FIX_L_shr(t0, (Word16)(20 - exp));
                y = G729FIX_extract_l(t0);
                if (sign < 0)
                {
                    y = G729FIX_negate(y);
                }
                t0 = G729FIX_L_mult(ylow, y);
                t0 = t0 >> 11;
                xint = G729FIX_sub(xlow, G729FIX_extract_l(t0));
            }
            lsp[nf] = xint;
            // The search for the other polynomial resumes at this root, not at the grid point. The
            // next interval therefore runs from the root to the following grid point and covers
            // what was left of the current one. ylow has to be evaluated again because it belonged
            // to the previous polynomial.
            xlow = xint;
            nf++;
            if (ip == 0)
            {
                ip = 1;
                coef = f2;
            }
            else
            {
                ip = 0;
                coef = f1;
            }
            ylow = pChebps(xlow, coef, 5);
        }
    }
    if (nf < M)
    {
        G729FIX_Copy(old_lsp, lsp, M);
    }
}

// Converts cosines to frequencies by table lookup with linear interpolation; the segment number
// gives 256 per step, so segment 10 starts at 2560. ind is carried from one coefficient to the
// next and only moves down, which relies on lsp falling with its index, as the root search
// produces it.
void G729FIX_Lsp_lsf(const Word16* lsp, Word16* lsf, int m)
{
    Word16 ind = 63;
    for (int i = m - 1; i >= 0; i--)
    {
        while (G729FIX_table[ind] < lsp[i])
        {
            ind--;
        }
        const Word32 L_tmp = G729FIX_L_mult(G729FIX_sub(lsp[i], G729FIX_table[ind]), G729FIX_slope[ind]);
        const Word16 tmp = G729FIX_round(G729FIX_L_shl(L_tmp, 3));
        lsf[i] = G729FIX_add(tmp, (Word16)(ind << 8));
    }
}

namespace
{}  // namespace

// Weights each frequency by how close its neighbours are, since crowded ones matter more. With
// 8192 as 1.0, a neighbour distance above 1.0 gives weight 1.0 (2048); below that it is 1 + 10
// d^2, where d is the shortfall. A distance of 4096 gives d = 0.5 and 5120 + 2048 = 7168, or 3.5.
// The two end coefficients have one neighbour and use a fixed edge for the other.
void G729FIX_Get_wegt(const Word16* flsp, Word16* wegt)
{
    Word16 buf[M];
    buf[0] = G729FIX_sub(flsp[1], 1029 + 8192);
    for (int i = 1; i < M - 1; i++)
    {
        buf[i] = G729FIX_sub(G729FIX_sub(flsp[i + 1], flsp[i - 1]), 8192);
    }
    buf[M - 1] = G729FIX_sub(23677 - 8192, flsp[M - 2]);
    for (int i = 0; i < M; i++)
    {
        if (buf[i] > 0)
        {
            wegt[i] = 2048;
        }
        else
        {
            Word32 L_acc = G729FIX_L_mult(buf[i], buf[i]);
            Word16 tmp = G729FIX_extract_h(G729FIX_L_shl(L_acc, 2));
            L_acc = G729FIX_L_mult(tmp, 20480);
            tmp = G729FIX_extract_h(G729FIX_L_shl(L_acc, 2));
            wegt[i] = G729FIX_add(tmp, 2048);
        }
    }
    // The two middle weights are raised by 19661 / 16384, about 1.2.
    Word32 L_acc = G729FIX_L_mult(wegt[4], 19661);
    wegt[4] = G729FIX_extract_h(G729FIX_L_shl(L_acc, 1));
    L_acc = G729FIX_L_mult(wegt[5], 19661);
    wegt[5] = G729FIX_extract_h(G729FIX_L_shl(L_acc, 1));
    Word16 tmp = 0;
    for (int i = 0; i < M; i++)
    {
        if (wegt[i] > tmp)
        {
            tmp = wegt[i];
        }
    }
    // Shifts the weights together until the largest fills 16 bits. The callers only compare
    // distances taken with the same weights, so a common factor does not change any choice and
    // adds precision.
    const Word16 sft = G729FIX_norm_s(tmp);
    for (int i = 0; i < M; i++)
    {
        wegt[i] = G729FIX_DAVU_shl2(wegt[i], sft);
    }
}

namespace
{
// The first-stage codebook laid out by coefficient, so that the distance to every entry is
// taken for all entries at once, with its value range.
struct Codebook1ByCoefficient
{
    Word16 t[M][128];
    // Entries side by side with coefficients in pairs: pairs[p][i] = {entry i's 2p, 2p + 1}.
    alignas(16) Word16 pairs[M / 2][128][2];
    Word16 min = 32767, max = -32768;
    // The per-coefficient ranges give NearestEntryPlain a tight bound. The overall min and max
    // serve the looser check in the scalar path of Lsp_pre_select.
    Word16 minOf[M], maxOf[M];
    Codebook1ByCoefficient()
    {
        for (int j = 0; j < M; j++)
        {
            minOf[j] = 32767;
            maxOf[j] = -32768;
        }
        for (int i = 0; i < 128; i++)
        {
            for (int j = 0; j < M; j++)
            {
                const Word16 v = G729FIX_lspcb1[i][j];
                t[j][i] = v;
                pairs[j / 2][i][j % 2] = v;
                min = v < min ? v : min;
                max = v > max ? v : max;
                minOf[j] = v < minOf[j] ? v : minOf[j];
                maxOf[j] = v > maxOf[j] ? v : maxOf[j];
            }
        }
    }
};

#if defined(__SSE2__)
// The first entry nearest to rbuf when every distance, halved, fits 31 bits: four entries at a
// time, the squared differences of two coefficients summed per lane. False when the bound
// does not hold.
bool NearestEntryPlain(const Codebook1ByCoefficient& cb, const Word16* rbuf, Word16* cand)
{
    // For each coefficient the largest difference occurs at one end of its column's range, so the
    // sum of those squares covers the whole codebook. Passing the test also keeps each difference
    // within 16 bits, so the vector subtraction cannot wrap.
    int64_t bound = 0;
    for (int j = 0; j < M; j++)
    {
        const int64_t lo = (int64_t)rbuf[j] - cb.minOf[j], hi = (int64_t)rbuf[j] - cb.maxOf[j];
        bound += std::max(lo * lo, hi * hi);
    }
    if (2 * bound > kMax32)
    {
        return false;
    }
    __m128i r[M / 2];
    for (int p = 0; p < M / 2; p++)
    {
        // Two neighbouring coefficients share a 32-bit lane, the even one in the low half,
        // matching the memory order of pairs. The multiply-add then yields the sum of both squares
        // in one step.
        r[p] = _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)rbuf[2 * p + 1] << 16) | (uint16_t)rbuf[2 * p]));
    }
    __m128i best = _mm_set1_epi32(kMax32), bestIndex = _mm_setzero_si128();
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    for (int i = 0; i < 128; i += 4)
    {
        __m128i d = _mm_setzero_si128();
        for (int p = 0; p < M / 2; p++)
        {
            const __m128i diff =
                _mm_sub_epi16(r[p], _mm_load_si128(reinterpret_cast<const __m128i*>(&cb.pairs[p][i][0])));
            d = _mm_add_epi32(d, _mm_madd_epi16(diff, diff));
        }
        // Strictly smaller: each lane keeps its first minimum.
        const __m128i lt = _mm_cmpgt_epi32(best, d);
        best = _mm_or_si128(_mm_and_si128(lt, d), _mm_andnot_si128(lt, best));
        bestIndex = _mm_or_si128(_mm_and_si128(lt, index), _mm_andnot_si128(lt, bestIndex));
        index = _mm_add_epi32(index, four);
    }
    alignas(16) int32_t v[4], k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), best);
    _mm_store_si128(reinterpret_cast<__m128i*>(k), bestIndex);
    int w = 0;
    // Lane l holds entries l, l + 4, l + 8 and so on, so ties between lanes must be settled by
    // entry number. If entries 9 (lane 1) and 6 (lane 2) tie, 6 has to win, as it would in a scan
    // from 0 to 127.
    for (int l = 1; l < 4; l++)
    {
        if (v[l] < v[w] || (v[l] == v[w] && k[l] < k[w]))
        {
            w = l;
        }
    }
    *cand = (Word16)k[w];
    return true;
}
#endif

// Picks the first-stage entry with the smallest unweighted squared distance to rbuf. There are
// three routes, from the fastest with the tightest range condition to a fully saturating scan.
// Each keeps the lowest entry on a tie, so the choice does not depend on the route.
void Lsp_pre_select(const Word16* rbuf, Word16* cand)
{
    static const Codebook1ByCoefficient kCb1;
#if defined(__SSE2__)
    if (NearestEntryPlain(kCb1, rbuf, cand))
    {
        return;
    }
#endif
    *cand = 0;
    // The comparisons are strict, so if no distance falls below this starting value, entry 0 stays
    // selected.
    Word32 L_dmin = kMax32;
    // Non-negative terms: the saturating chain equals the clamped exact sum, and a clamped sum
    // is below the minimum exactly when the exact one is. With no difference leaving 16 bits
    // the saturation of each difference drops out too, and four squares fit 32 unsigned bits.
    Word16 rmin = 32767, rmax = -32768;
    for (int j = 0; j < M; j++)
    {
        rmin = rbuf[j] < rmin ? rbuf[j] : rmin;
        rmax = rbuf[j] > rmax ? rbuf[j] : rmax;
    }
    if ((Word32)rmax - kCb1.min <= 32767 && (Word32)rmin - kCb1.max >= -32768)
    {
        uint32_t part[3][128] = {};
        for (int j = 0; j < M; j++)
        {
            uint32_t* acc = part[j >> 2];
            const Word16 r = rbuf[j];
            const Word16* cb = kCb1.t[j];
            for (int i = 0; i < 128; i++)
            {
                const Word16 tmp = (Word16)(r - cb[i]);
                acc[i] += (uint32_t)((Word32)tmp * tmp);
            }
        }
        for (int i = 0; i < 128; i++)
        {
            const int64_t exact = 2 * ((int64_t)part[0][i] + part[1][i] + part[2][i]);
            if (exact < L_dmin)
            {
                L_dmin = (Word32)exact;
                *cand = (Word16)i;
            }
        }
        return;
    }
    for (int i = 0; i < 128; i++)
    {
        int64_t exact = 0;
        for (int j = 0; j < M; j++)
        {
            const Word32 tmp = sat16((Word32)rbuf[j] - G729FIX_lspcb1[i][j]);
            exact += 2 * (int64_t)(tmp * tmp);
        }
        if (exact < L_dmin)
        {
            L_dmin = (Word32)exact;
            *cand = (Word16)i;
        }
    }
}

// The second-stage codebook laid out by coefficient, with each coefficient's largest magnitude.
struct Codebook2ByCoefficient
{
    alignas(16) Word16 t[M][32];
    int32_t maxAbs[M] = {};
    Codebook2ByCoefficient()
    {
        for (int i = 0; i < 32; i++)
        {
            for (int j = 0; j < M; j++)
            {
                t[j][i] = G729FIX_lspcb2[i][j];
                const int32_t a = G729FIX_lspcb2[i][j] < 0 ? -(int32_t)G729FIX_lspcb2[i][j] : G729FIX_lspcb2[i][j];
                maxAbs[j] = a > maxAbs[j] ? a : maxAbs[j];
            }
        }
    }
};

// Picks the second-stage entry for coefficients from up to to - 1, by weighted distance to what
// the first stage left over. Qua_lsp calls it once for each half of the vector. Only that part of
// buf is filled, so nothing outside the range may be read.
void Lsp_select(const Word16* rbuf, const Word16* lspcb1, const Word16* wegt, int from, int to, Word16* index)
{
    Word16 buf[M];
    for (int j = from; j < to; j++)
    {
        buf[j] = G729FIX_sub(rbuf[j], lspcb1[j]);
    }
    *index = 0;
    Word32 L_dmin = kMax32;
    // The weights are never negative, so each weighted product has the sign of the difference
    // and every term of the distance is a non-negative product no larger than the square of the
    // difference: the saturating chain is the clamped exact sum, the multiplications never
    // saturate, and with the squares' bound below 2^30 the sum is plain 32-bit arithmetic.
#if defined(__SSE2__)
    static const Codebook2ByCoefficient kCb2;
    int64_t bound = 0;
    for (int j = from; j < to; j++)
    {
        // The largest possible difference is the size of the remainder plus the largest codebook
        // magnitude in that column, whatever their signs.
        const int64_t d = (buf[j] < 0 ? -(int64_t)buf[j] : buf[j]) + kCb2.maxAbs[j];
        bound += d * d;
    }
    if (bound < (1 << 30))
    {
        __m128i dist[8];
        for (int k = 0; k < 8; k++)
        {
            dist[k] = _mm_setzero_si128();
        }
        for (int j = from; j < to; j++)
        {
            const __m128i b = _mm_set1_epi16(buf[j]), w = _mm_set1_epi16(wegt[j]);
            for (int k = 0; k < 4; k++)
            {
                const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(&kCb2.t[j][k * 8]));
                const __m128i tmp = _mm_subs_epi16(b, c);
                const __m128i tmp2 = G729FIX_mult8(w, tmp);
                const __m128i lo = _mm_mullo_epi16(tmp2, tmp), hi = _mm_mulhi_epi16(tmp2, tmp);
                dist[2 * k] = _mm_add_epi32(dist[2 * k], _mm_unpacklo_epi16(lo, hi));
                dist[2 * k + 1] = _mm_add_epi32(dist[2 * k + 1], _mm_unpackhi_epi16(lo, hi));
            }
        }
        alignas(16) int32_t d[32];
        for (int k = 0; k < 8; k++)
        {
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * k), dist[k]);
        }
        for (int k1 = 0; k1 < 32; k1++)
        {
            // The stored sums lack the doubling of the fractional multiply. The bound of 2^30
            // leaves room to add it here, so L_dmin has the same scale as in the scalar loop.
            if (2 * d[k1] < L_dmin)
            {
                L_dmin = 2 * d[k1];
                *index = (Word16)k1;
            }
        }
        return;
    }
#endif
    for (int k1 = 0; k1 < 32; k1++)
    {
        int64_t dist = 0;
        for (int j = from; j < to; j++)
        {
            const Word32 tmp = sat16((Word32)buf[j] - G729FIX_lspcb2[k1][j]);
            dist += 2 * (int64_t)(((wegt[j] * tmp) >> 15) * tmp);
        }
        const Word32 L_dist = dist > kMax32 ? kMax32 : (Word32)dist;
        if (L_dist < L_dmin)
        {
            L_dmin = L_dist;
            *index = (Word16)k1;
        }
    }
}

// Pushes neighbours that are closer than gap apart by equal amounts. For 100 and 104 with gap 10,
// the shortfall of 6 is halved to 3, giving 97 and 107. The pass runs forward once, so lowering
// buf[j - 1] can narrow the gap before it. from must be at least 1.
void Lsp_expand(Word16* buf, Word16 gap, int from, int to)
{
    for (int j = from; j < to; j++)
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

// Distance used to choose between the two predictor modes. Each mode quantises a residual in its
// own scale, so the error is multiplied by that mode's fg_sum before weighting, which makes the
// two results comparable.
void Lsp_get_tdist(const Word16* wegt, const Word16* buf, Word32* L_tdist, const Word16* rbuf, const Word16* fg_sum)
{
    *L_tdist = 0;
    for (int j = 0; j < M; j++)
    {
        Word16 tmp = G729FIX_sub(buf[j], rbuf[j]);
        tmp = G729FIX_mult(tmp, fg_sum[j]);
        const Word32 L_acc = G729FIX_L_mult(wegt[j], tmp);
        const Word16 tmp2 = G729FIX_extract_h(G729FIX_L_shl(L_acc, 4));
        *L_tdist = G729FIX_L_mac(*L_tdist, tmp2, tmp);
    }
}

// Quantises the line spectral pairs with both predictor modes and keeps the closer one. In each
// mode the first stage covers the whole vector and the second stage covers each half on its own.
// ana[0] packs the mode above 7 bits of first-stage index and ana[1] packs two 5-bit indices: mode
// 1 with entry 5 gives 133, and entries 3 and 7 give 103.
void Qua_lsp(G729EncInst* st, const Word16* lsp, Word16* lsp_q, Word16* ana)
{
    Word16 lsf[M], lsf_q[M], wegt[M];
    G729FIX_Lsp_lsf2(lsp, lsf, M);
    G729FIX_Get_wegt(lsf, wegt);
    Word16 cand[2], tindex1[2], tindex2[2];
    Word32 L_tdist[2];
    for (int mode = 0; mode < 2; mode++)
    {
        Word16 rbuf[M], buf[M], cand_cur, index;
        G729FIX_Lsp_prev_extract(lsf, rbuf, G729FIX_fg[mode], st->freq_prev, G729FIX_fg_sum_inv[mode]);
        Lsp_pre_select(rbuf, &cand_cur);
        cand[mode] = cand_cur;
        Lsp_select(rbuf, G729FIX_lspcb1[cand_cur], wegt, 0, 5, &index);
        tindex1[mode] = index;
        for (int j = 0; j < 5; j++)
        {
            buf[j] = G729FIX_add(G729FIX_lspcb1[cand_cur][j], G729FIX_lspcb2[index][j]);
        }
        Lsp_expand(buf, 10, 1, 5);
        Lsp_select(rbuf, G729FIX_lspcb1[cand_cur], wegt, 5, M, &index);
        tindex2[mode] = index;
        for (int j = 5; j < M; j++)
        {
            buf[j] = G729FIX_add(G729FIX_lspcb1[cand_cur][j], G729FIX_lspcb2[index][j]);
        }
        // Starting at 5 compares buf[5] with buf[4], so the seam between the separately quantised
        // halves gets the same spacing. The further pass with gap 5 mends pairs that these single
        // passes may have pushed together.
        Lsp_expand(buf, 10, 5, M);
        Lsp_expand(buf, 5, 1, M);
        Lsp_get_tdist(wegt, buf, &L_tdist[mode], rbuf, G729FIX_fg_sum[mode]);
    }
    // On equal distances mode 0 is kept.
    const Word16 mode_index = G729FIX_L_sub(L_tdist[1], L_tdist[0]) < 0 ? 1 : 0;
    ana[0] = (Word16)((mode_index << 7) | cand[mode_index]);
    ana[1] = (Word16)((tindex1[mode_index] << 5) | tindex2[mode_index]);
    G729FIX_Lsp_get_quant(G729FIX_lspcb1, G729FIX_lspcb2, cand[mode_index], tindex1[mode_index], tindex2[mode_index],
                          G729FIX_fg[mode_index], st->freq_prev, lsf_q, G729FIX_fg_sum[mode_index]);
    G729FIX_Lsf_lsp2(lsf_q, lsp_q, M);
}

Word32 InvSqrtMax(Word32 max, const Word16* p, int lg)
{
    // Non-negative terms from 1 on: the chain of multiply-accumulates is the clamped exact sum.
    Word32 sum = G729FIX_SumSq(1, p, (lg + 1) / 2, 2);
    sum = G729FIX_Inv_sqrt(sum);
    Word16 max_h, max_l, ener_h, ener_l;
    G729FIX_L_Extract(max, &max_h, &max_l);
    G729FIX_L_Extract(sum, &ener_h, &ener_l);
    return G729FIX_Mpy_32(max_h, max_l, ener_h, ener_l);
}

// Every second sample; plain when the frame-wide bound shows no partial sum can saturate.
Word32 CorEven(const Word16* scal_sig, int lag, bool plain)
{
    return plain ? G729FIX_MacPlain(scal_sig, scal_sig - lag, L_FRAME / 2, 2, 2)
                 : G729FIX_MacChain(0, scal_sig, scal_sig - lag, L_FRAME / 2, 2, 2);
}

// Estimates the pitch lag from the weighted speech, using every second sample. It takes the best
// lag in each of three ranges (20 to 39, 40 to 79, 80 to 143), normalises the three peaks, and
// raises the shorter lags when a longer one looks like their multiple. The result only centres the
// finer search in Pitch_fr3_fast.
Word16 Pitch_ol_fast(const Word16* signal)
{
    Word16 scaled_signal[L_FRAME + PIT_MAX];
    Word16* scal_sig = &scaled_signal[PIT_MAX];
    bool ovf = false;
    const Word32 sum0 = MacChecked(0, signal - PIT_MAX, signal - PIT_MAX, L_FRAME + PIT_MAX, 2, &ovf);
    if (ovf)
    {
        for (int i = -PIT_MAX; i < L_FRAME; i++)
        {
            scal_sig[i] = (Word16)(signal[i] >> 3);
        }
    }
    else if (G729FIX_L_sub(sum0, 1048576) < 0)
    {
        for (int i = -PIT_MAX; i < L_FRAME; i++)
        {
            scal_sig[i] = G729FIX_DAVU_shl2(signal[i], 3);
        }
    }
    else
    {
        for (int i = -PIT_MAX; i < L_FRAME; i++)
        {
            scal_sig[i] = signal[i];
        }
    }

    // One test for the whole lag search: the summed sizes of the frame's even samples times the
    // peak over frame and history bounds the correlation at each lag up to PIT_MAX.
    const bool plain =
        2 * (int64_t)G729FIX_SumAbs(scal_sig, L_FRAME / 2, 2) * G729FIX_MaxAbs(scal_sig - PIT_MAX, L_FRAME + PIT_MAX) <=
        kMax32;
    // The correlations take every second sample; with the samples split by parity each one is a
    // dot product of consecutive values. even[k + 72] = scal_sig[2k], odd[k + 72] = scal_sig[2k + 1].
    // From the first sample on: odd[j] = first[2j], even[j] = first[2j - 1], even[0] = 0.
    Word16 even[112], odd[112];
    const Word16* first = scal_sig - PIT_MAX;
    even[0] = 0;
    int j = 0;
#if defined(__SSE2__)
    for (; 2 * j + 16 <= L_FRAME + PIT_MAX; j += 8)
    {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * j));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * j + 8));
        const __m128i lo =
            _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even + j + 1), hi);
    }
#endif
    // With SSE2 this finishes from j = 104, because another block of 16 samples would run past the
    // 223 in the buffer. Without it the loop builds both arrays from the start.
    for (; j < 112; j++)
    {
        odd[j] = first[2 * j];
        if (j > 0)
        {
            even[j] = first[2 * j - 1];
        }
    }
    const auto CorEvenLag = [&](int lag) -> Word32 {
        if (!plain)
        {
            return CorEven(scal_sig, lag, false);
        }
        // An odd lag turns even positions into odd ones: for lag 21, scal_sig[2k - 21] is
        // scal_sig[2(k - 11) + 1], so the read starts at odd + 61. The longest lag, 143, starts at
        // odd + 0, which is why 72 values of history precede the frame.
        const Word16* y = lag % 2 == 0 ? even + 72 - lag / 2 : odd + 72 - (lag + 1) / 2;
        return 2 * G729FIX_PlainDot<L_FRAME / 2>(even + 72, y);
    };
    // Takes the lag when its correlation beats the best so far; the first one stays on a tie.
    const auto Consider = [&](int lag, Word32& rMax, Word16& rT) {
        const Word32 sum = CorEvenLag(lag);
        if (G729FIX_L_sub(sum, rMax) > 0)
        {
            rMax = sum;
            rT = (Word16)lag;
        }
    };
    Word32 max = kMin32;
    Word16 T1 = 20;
    for (int i = 20; i < 40; i++)
    {
        Consider(i, max, T1);
    }
    Word16 max1 = G729FIX_extract_l(InvSqrtMax(max, &scal_sig[-T1], L_FRAME));

    max = kMin32;
    Word16 T2 = 40;
    for (int i = 40; i < 80; i++)
    {
        Consider(i, max, T2);
    }
    Word16 max2 = G729FIX_extract_l(InvSqrtMax(max, &scal_sig[-T2], L_FRAME));

    max = kMin32;
    Word16 T3 = 80;
    // Long lags are tried in steps of two, then the neighbours of the best one are checked. If 100
    // wins, 101 and 99 follow. t3c holds the winner because Consider may change T3 between the two
    // calls.
    for (int i = 80; i < 143; i += 2)
    {
        Consider(i, max, T3);
    }
    const Word16 t3c = T3;
    Consider(t3c + 1, max, T3);
    Consider(t3c - 1, max, T3);
    const Word16 max3 = G729FIX_extract_l(InvSqrtMax(max, &scal_sig[-T3], L_FRAME));

    // If twice T2 is within 4 of T3, or three times T2 within 6, the long lag is probably a
    // multiple of the short one, and max2 gains a quarter of max3. With T2 = 45, T3 = 91 meets the
    // first test (difference 1) and T3 = 134 the second (135 against 134).
    Word16 i = G729FIX_sub(G729FIX_shl(T2, 1), T3);
    if (G729FIX_sub(G729FIX_abs_s(i), 5) < 0)
    {
        max2 = G729FIX_add(max2, (Word16)(max3 >> 2));
    }
    i = G729FIX_add(i, T2);
    if (G729FIX_sub(G729FIX_abs_s(i), 7) < 0)
    {
        max2 = G729FIX_add(max2, (Word16)(max3 >> 2));
    }
    // The same tests for T1 against T2, with a bonus of 6554 / 32768, or 0.2, of max2. max2 may
    // already include its own bonus, so this step has to come after the one above.
    i = G729FIX_sub(G729FIX_shl(T1, 1), T2);
    if (G729FIX_sub(G729FIX_abs_s(i), 5) < 0)
    {
        max1 = G729FIX_add(max1, G729FIX_mult(max2, 6554));
    }
    i = G729FIX_add(i, T1);
    if (G729FIX_sub(G729FIX_abs_s(i), 7) < 0)
    {
        max1 = G729FIX_add(max1, G729FIX_mult(max2, 6554));
    }
    // Both comparisons are strict, so equal peaks leave the shorter lag in place. A pitch estimate
    // that jumps to a multiple would harm the later searches more than one that is slightly off.
    if (max1 < max2)
    {
        max1 = max2;
        T1 = T2;
    }
    if (max1 < max3)
    {
        T1 = T3;
    }
    return T1;
}

// Correlates the target X with the impulse response h shifted to each position, so that later
// searches can score a candidate by a dot product with D instead of filtering it. The result is
// scaled by its peak: unless the peak is very small it ends between 4096 and 8191, and four such
// values still add up within 16 bits, as the four-pulse search needs.
void Cor_h_X(const Word16* h, const Word16* X, Word16* D)
{
    Word32 y32[L_SUBFR];
    Word32 max = 0;
    const bool plain = 2 * (int64_t)G729FIX_SumAbs(X, L_SUBFR) * G729FIX_MaxAbs(h, L_SUBFR) <= kMax32;
#if defined(__SSE2__)
    if (plain)
    {
        // Eight outputs at a time, two taps per step: each lane pairs X[i + k], X[i + k + 1]
        // with h[k], h[k + 1]. X runs on into zeros, which end every sum at its own length.
        // No sum reaches 2^31 in size, so the magnitudes are plain too.
        alignas(16) Word16 xp[L_SUBFR + 8] = {};
        memcpy(xp, X, sizeof(Word16) * L_SUBFR);
        __m128i taps[L_SUBFR / 2];
        for (int q = 0; q < L_SUBFR / 8; q++)
        {
            const __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8 * q));
            taps[4 * q] = _mm_shuffle_epi32(hv, 0x00);
            taps[4 * q + 1] = _mm_shuffle_epi32(hv, 0x55);
            taps[4 * q + 2] = _mm_shuffle_epi32(hv, 0xAA);
            taps[4 * q + 3] = _mm_shuffle_epi32(hv, 0xFF);
        }
        __m128i sums[L_SUBFR / 4];
        __m128i vmax = _mm_setzero_si128();
        for (int i = 0; i < L_SUBFR; i += 8)
        {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            // i is a multiple of 8, so k ends at 38 - i and the last load covers xp[39] to xp[46],
            // inside its 48 values.
            for (int k = 0; k < L_SUBFR - i; k += 2)
            {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xp + i + k));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xp + i + k + 1));
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), taps[k / 2]));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), taps[k / 2]));
            }
            // Adds the doubling that the fractional multiply performs, so the peak and the shift
            // derived from it match the scalar route.
            lo = _mm_add_epi32(lo, lo);
            hi = _mm_add_epi32(hi, hi);
            sums[i / 4] = lo;
            sums[i / 4 + 1] = hi;
            for (const __m128i v : {lo, hi})
            {
                const __m128i sign = _mm_srai_epi32(v, 31);
                const __m128i a = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
                const __m128i gt = _mm_cmpgt_epi32(a, vmax);
                vmax = _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, vmax));
            }
        }
        alignas(16) Word32 m[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(m), vmax);
        max = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
        Word16 j = G729FIX_norm_l(max);
        j = (Word16)(18 - (j > 16 ? 16 : j));
        const __m128i count = _mm_cvtsi32_si128(j);
        for (int i = 0; i < L_SUBFR; i += 8)
        {
            // The low 16 bits of each shifted sum, as extract_l keeps them.
            const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(sums[i / 4], count), 16), 16);
            const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(sums[i / 4 + 1], count), 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D + i), _mm_packs_epi32(lo, hi));
        }
        return;
    }
#endif
    for (int i = 0; i < L_SUBFR; i++)
    {
        Word32 s = plain ? G729FIX_MacPlain(&X[i], h, L_SUBFR - i) : G729FIX_MacChain(0, &X[i], h, L_SUBFR - i);
        y32[i] = s;
        s = G729FIX_L_abs(s);
        if (G729FIX_L_sub(s, max) > 0)
        {
            max = s;
        }
    }
    Word16 j = G729FIX_norm_l(max);
    // Limiting the normalising shift to 16 keeps the right shift at 2 or more, so very weak
    // correlations are not amplified. A peak of 2^28 has a normalising shift of 2, is shifted
    // right by 16, and becomes 4096.
    if (j > 16)
    {
        j = 16;
    }
    j = (Word16)(18 - j);
    for (int i = 0; i < L_SUBFR; i++)
    {
        D[i] = G729FIX_extract_l(G729FIX_L_shr(y32[i], j));
    }
}

// Closed-loop pitch search: the whole lag with the largest correlation first, then thirds of a
// sample around it. On entry exc holds the residual of this subframe, which lags below 40 read as
// if it were past excitation. On return it holds the adaptive-codebook vector for the chosen lag,
// so the caller must compute the target from the residual beforehand.
Word16 Pitch_fr3_fast(Word16* exc, const Word16* xn, const Word16* h, Word16 t0_min, Word16 t0_max, int i_subfr,
                      Word16* pit_frac)
{
    Word16 Dn[L_SUBFR], exc_tmp[L_SUBFR];
    Cor_h_X(h, xn, Dn);
    Word32 max = kMin32;
    Word16 t0 = t0_min;
    for (Word16 t = t0_min; t <= t0_max; t++)
    {
        const Word32 corr = Dot_Product(Dn, &exc[-t], L_SUBFR);
        if (G729FIX_L_sub(corr, max) > 0)
        {
            max = corr;
            t0 = t;
        }
    }
    G729FIX_Pred_lt_3(exc, t0, 0, L_SUBFR);
    // The score is taken again from the vector that G729FIX_Pred_lt_3 produced for fraction 0. The
    // fractional candidates come from the same routine, so the three scores are comparable.
    max = Dot_Product(Dn, exc, L_SUBFR);
    *pit_frac = 0;
    // In the first subframe lags above 84 are coded without a fraction, and the index formula in
    // Enc_lag3 relies on this.
    if (i_subfr == 0 && t0 > 84)
    {
        return t0;
    }
    // exc_tmp keeps the best vector so far, because each trial overwrites exc. If fraction 1
    // loses, the copy at the end puts the winner back.
    G729FIX_Copy(exc, exc_tmp, L_SUBFR);
    G729FIX_Pred_lt_3(exc, t0, -1, L_SUBFR);
    Word32 corr = Dot_Product(Dn, exc, L_SUBFR);
    if (G729FIX_L_sub(corr, max) > 0)
    {
        max = corr;
        *pit_frac = -1;
        G729FIX_Copy(exc, exc_tmp, L_SUBFR);
    }
    G729FIX_Pred_lt_3(exc, t0, 1, L_SUBFR);
    corr = Dot_Product(Dn, exc, L_SUBFR);
    if (G729FIX_L_sub(corr, max) > 0)
    {
        *pit_frac = 1;
    }
    else
    {
        G729FIX_Copy(exc_tmp, exc, L_SUBFR);
    }
    return t0;
}

// Turns lag and fraction into the transmitted index. The first subframe codes the lag absolutely
// and sets the window for the second, which is coded relative to that window. pit_flag is the
// subframe offset, so 0 means the first subframe.
Word16 Enc_lag3(Word16 T0, Word16 T0_frac, Word16* T0_min, Word16* T0_max, int pit_flag)
{
    Word16 index;
    if (pit_flag == 0)
    {
        // Up to 85 there are three indices per lag, above it one. A lag of 50 with fraction 1
        // gives 150 - 58 + 1 = 93; 85 gives 197 and 86 gives 198, so the two ranges join without a
        // clash as long as no fraction comes with lags above 84.
        if (T0 <= 85)
        {
            index = (Word16)(T0 * 3 - 58 + T0_frac);
        }
        else
        {
            index = (Word16)(T0 + 112);
        }
        *T0_min = (Word16)(T0 - 5);
        if (*T0_min < PIT_MIN)
        {
            *T0_min = PIT_MIN;
        }
        *T0_max = (Word16)(*T0_min + 9);
        // The window keeps its ten lags at the upper limit: for 140 it would be 135 to 144 and is
        // moved to 134 to 143.
        if (*T0_max > PIT_MAX)
        {
            *T0_max = PIT_MAX;
            *T0_min = (Word16)(*T0_max - 9);
        }
    }
    else
    {
        // Relative coding over ten lags: the lowest lag with fraction -1 gives 1 and the highest
        // with fraction 1 gives 9 * 3 + 2 + 1 = 30, which fits 5 bits.
        const Word16 i = (Word16)(T0 - *T0_min);
        index = (Word16)(i * 3 + 2 + T0_frac);
    }
    return index;
}

Word16 Parity_Pitch(Word16 pitch_index)
{
    // Covers bits 2 to 7 of the index; the two lowest bits are left unprotected. The sum starts at
    // 1, so index 3 gives 1 and index 4, with one covered bit set, gives 0.
    Word16 temp = (Word16)(pitch_index >> 1);
    Word16 sum = 1;
    for (int i = 0; i <= 5; i++)
    {
        temp = (Word16)(temp >> 1);
        sum = (Word16)(sum + (temp & 1));
    }
    return (Word16)(sum & 1);
}

// Computes the pitch gain as the correlation of xn and y1 divided by the energy of y1, limited to
// 19661, or 1.2 with 16384 as 1.0. Both quantities are also left in g_coeff as value and exponent
// pairs, which the gain quantiser reuses.
Word16 G_pitch(const Word16* xn, const Word16* y1, Word16* g_coeff)
{
    Word16 scaled_y1[L_SUBFR];
    for (int i = 0; i < L_SUBFR; i++)
    {
        scaled_y1[i] = (Word16)(y1[i] >> 2);
    }
    bool ovf = false;
    Word32 s = MacChecked(1, y1, y1, L_SUBFR, 1, &ovf);
    Word16 exp_yy, yy, exp_xy, xy;
    if (!ovf)
    {
        exp_yy = G729FIX_norm_l(s);
        yy = G729FIX_round(G729FIX_L_shl(s, exp_yy));
    }
    else
    {
        s = Dot_Product(scaled_y1, scaled_y1, L_SUBFR);
        s = G729FIX_L_add(s, 1);
        s = 1;
        for (int i = 0; i < L_SUBFR; i++)
        {
            s = G729FIX_L_mac(s, scaled_y1[i], scaled_y1[i]);
        }
        exp_yy = G729FIX_norm_l(s);
        yy = G729FIX_round(G729FIX_L_shl(s, exp_yy));
        // Dividing both factors by 4 lowers the energy by 16, so the exponent drops by 4. The
        // cross correlation further down has one scaled factor and drops by 2.
        exp_yy = (Word16)(exp_yy - 4);
    }
    ovf = false;
    s = MacChecked(0, xn, y1, L_SUBFR, 1, &ovf);
    if (!ovf)
    {
        exp_xy = G729FIX_norm_l(s);
        xy = G729FIX_round(G729FIX_L_shl(s, exp_xy));
    }
    else
    {
        s = Dot_Product(xn, scaled_y1, L_SUBFR);
        exp_xy = G729FIX_norm_l(s);
        xy = G729FIX_round(G729FIX_L_shl(s, exp_xy));
        exp_xy = (Word16)(exp_xy - 2);
    }
    g_coeff[0] = yy;
    g_coeff[1] = (Word16)(15 - exp_yy);
    g_coeff[2] = xy;
    g_coeff[3] = (Word16)(15 - exp_xy);
    // A correlation that is not positive would ask for a negative gain, so the adaptive
    // contribution is switched off.
    if (xy <= 0)
    {
        g_coeff[3] = -15;
        return 0;
    }
    // Both values are normalised to at least 16384. Halving the numerator keeps it at or below the
    // denominator, as the fractional division requires, and leaves 16384 as 1.0 in the result:
    // 24576 over 16384 with equal exponents becomes 12288 / 16384, or 24576, which means 1.5.
    xy = (Word16)(xy >> 1);
    Word16 gain = G729FIX_div_s(xy, yy);
    gain = G729FIX_shr(gain, (Word16)(exp_xy - exp_yy));
    if (gain > 19661)
    {
        gain = 19661;
    }
    return gain;
}

// Reports whether the past excitation that this lag reads has built up too much error gain. It
// takes the largest recorded value over the zones between t1 - 50 and t1 + 8. Lag 60 with fraction
// 1 looks up entries 11 and 69; lag 30 starts at entry 0, as the lower end would be negative.
Word16 test_err(const G729EncInst* st, Word16 T0, Word16 T0_frac)
{
    const Word16 t1 = T0_frac > 0 ? (Word16)(T0 + 1) : T0;
    Word16 i = (Word16)(t1 - (L_SUBFR + 10));
    if (i < 0)
    {
        i = 0;
    }
    const Word16 zone1 = G729FIX_tab_zone[i];
    i = (Word16)(t1 + 10 - 2);
    const Word16 zone2 = G729FIX_tab_zone[i];
    Word32 L_maxloc = -1;
    for (i = zone2; i >= zone1; i--)
    {
        if (G729FIX_L_sub(st->L_exc_err[i], L_maxloc) > 0)
        {
            L_maxloc = st->L_exc_err[i];
        }
    }
    return G729FIX_L_sub(L_maxloc, L_THRESH_ERR) > 0 ? 1 : 0;
}

// Correlations of the impulse response between every pair of pulse positions, with the signs of
// the backward-filtered target folded into the cross terms.
struct PulseCorr
{
    // Symmetric, with pulse energies on the diagonal. Both triangles are filled so that the
    // searches can read along a single row, whichever pulse was placed first.
    Word16 rr[L_SUBFR][L_SUBFR];
};

constexpr Word16 kTrackOf[L_SUBFR] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4,
                                      0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4};

#if defined(__SSE2__)
// For each track, all ones at the positions on it.
struct TrackMask
{
    alignas(16) Word16 m[STEP][L_SUBFR];
    constexpr TrackMask() : m()
    {
        for (int t = 0; t < STEP; t++)
        {
            for (int a = 0; a < L_SUBFR; a++)
            {
                m[t][a] = a % STEP == t ? -1 : 0;
            }
        }
    }
};
constexpr TrackMask kTrackMask;

// The 8x8 block of 16-bit values at src, transposed into dst (rows of L_SUBFR values).
inline void TransposeBlock(const Word16* src, Word16* dst, __m128i keepMask[8] = nullptr)
{
    __m128i r[8];
    // The eight rows are loaded before the first store, so src and dst may be the same block. The
    // calls for blocks on the diagonal depend on this.
    for (int i = 0; i < 8; i++)
    {
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * L_SUBFR));
    }
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    __m128i c[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4), _mm_unpacklo_epi64(u1, u5),
                    _mm_unpackhi_epi64(u1, u5), _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                    _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
    for (int i = 0; i < 8; i++)
    {
        if (keepMask != nullptr)
        {
            // A block on the diagonal keeps its own lower triangle.
            c[i] = _mm_or_si128(_mm_and_si128(keepMask[i], r[i]), _mm_andnot_si128(keepMask[i], c[i]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * L_SUBFR), c[i]);
    }
}
#endif

// The correlations when no partial sum can leave 32 bits: every partial sum is then bounded by
// the energy, so |v| < 32768 and the negation is plain. All lags advance together, sample by
// sample: acc[d] is the correlation at lag d over the first n + 1 samples, which fills row
// b = 39 - n of the lower triangle. acc[39 - d] holds lag d, so that row b reads it forwards
// from index n. The upper triangle is the mirror image.
void CorRowsPlain(const Word16* h, const Word16* neg, PulseCorr* pc)
{
    Word16 hr[L_SUBFR];
    for (int i = 0; i < L_SUBFR; i++)
    {
        // With h reversed, the products of h[n] with the samples at decreasing lags are read
        // forwards. For n = 0 they are h[0] * h[39 - a], the lag 39 - a terms that row 39 needs at
        // column a.
        hr[i] = h[L_SUBFR - 1 - i];
    }
#if defined(__SSE2__)
    // Rows run eight entries at a time; the entries past the diagonal that this writes are
    // replaced by the mirror image, and the lags past the end land in the padding of acc.
    alignas(16) Word32 acc[L_SUBFR + 8] = {};
    alignas(16) Word16 negMask[L_SUBFR];
    for (int a = 0; a < L_SUBFR; a++)
    {
        negMask[a] = neg[a] != 0 ? -1 : 0;
    }
    const __m128i zero = _mm_setzero_si128();
    for (int n = 0; n < L_SUBFR; n++)
    {
        const int b = L_SUBFR - 1 - n;
        const __m128i hn = _mm_set1_epi16(h[n]);
        const __m128i nb = _mm_set1_epi16(negMask[b]);
        const Word16* same = kTrackMask.m[kTrackOf[b]];
        Word16* row = pc->rr[b];
        for (int a = 0; a <= b; a += 8)
        {
            Word32* an = acc + n + a;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hr + a));
            const __m128i lo = _mm_mullo_epi16(hn, x), hi = _mm_mulhi_epi16(hn, x);
            const __m128i a0 =
                _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(an)), _mm_unpacklo_epi16(lo, hi));
            const __m128i a1 =
                _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(an + 4)), _mm_unpackhi_epi16(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(an), a0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(an + 4), a1);
            // acc holds products that are not doubled, so a shift by 15 gives the same value as
            // the high half of the doubled sum.
            const __m128i v = _mm_packs_epi32(_mm_srai_epi32(a0, 15), _mm_srai_epi32(a1, 15));
            // v * 32767 >> 15 is v less one when v is positive.
            const __m128i scaled = _mm_add_epi16(v, _mm_cmpgt_epi16(v, zero));
            const __m128i flip = _mm_xor_si128(nb, _mm_loadu_si128(reinterpret_cast<const __m128i*>(negMask + a)));
            const __m128i cross =
                _mm_or_si128(_mm_and_si128(flip, _mm_sub_epi16(zero, v)), _mm_andnot_si128(flip, scaled));
            // Two positions on the same track keep their unsigned correlation. Only the diagonal
            // of those entries enters a pulse combination, since each pulse has its own track.
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(same + a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + a),
                             _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, cross)));
        }
    }
    __m128i lowerMask[8];
    for (int i = 0; i < 8; i++)
    {
        alignas(16) Word16 m[8];
        for (int j = 0; j < 8; j++)
        {
            m[j] = j <= i ? -1 : 0;
        }
        lowerMask[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
    // Blocks below the diagonal are mirrored across it. The diagonal blocks are mirrored onto
    // themselves, with the mask protecting the lower half that was just computed and replacing
    // what the row writes spilled above it.
    for (int br = 0; br < L_SUBFR; br += 8)
    {
        for (int bc = 0; bc < br; bc += 8)
        {
            TransposeBlock(&pc->rr[br][bc], &pc->rr[bc][br]);
        }
        TransposeBlock(&pc->rr[br][br], &pc->rr[br][br], lowerMask);
    }
#else
    Word32 acc[L_SUBFR] = {};
    for (int n = 0; n < L_SUBFR; n++)
    {
        const int b = L_SUBFR - 1 - n;
        const Word32 hn = h[n];
        for (int j = n; j < L_SUBFR; j++)
        {
            acc[j] += hn * hr[j - n];
        }
        const Word16 nb = neg[b];
        const Word16 tb = kTrackOf[b];
        Word16* row = pc->rr[b];
        const Word32* an = acc + n;
        for (int a = 0; a <= b; a++)
        {
            const Word16 v = (Word16)(an[a] >> 15);
            const Word16 scaled = (Word16)(v - (v > 0 ? 1 : 0));  // v * 32767 >> 15
            const Word16 cross = neg[a] != nb ? (Word16)-v : scaled;
            row[a] = kTrackOf[a] == tb ? v : cross;
        }
    }
    for (int b = 0; b < L_SUBFR; b++)
    {
        for (int a = 0; a < b; a++)
        {
            pc->rr[a][b] = pc->rr[b][a];
        }
    }
#endif
}

// Scales the impulse response and fills the correlation matrix from it. The scaling only has to
// suit the matrix, because the search compares ratios in which a common factor cancels. The
// caller's H is left unchanged, as the filtered code vector is built from it later.
void Cor_h(const Word16* H, const Word16* sign_dn, PulseCorr* pc)
{
    Word16 h[L_SUBFR];
    Word32 cor = Dot_Product(H, H, L_SUBFR);
    if (G729FIX_extract_h(cor) > 32000)
    {
        for (int i = 0; i < L_SUBFR; i++)
        {
            h[i] = (Word16)(H[i] >> 1);
        }
    }
    else
    {
        // Energy grows with the square of the samples, so they take half of the free bits. An
        // energy of 2^24 has 6 free bits; shifting the samples by 3 brings it to 2^30.
        const Word16 k = (Word16)(G729FIX_norm_l(cor) >> 1);
        for (int i = 0; i < L_SUBFR; i++)
        {
            h[i] = G729FIX_shl(H[i], k);
        }
    }
    // The scaling keeps the energy, and so every partial correlation, inside 32 bits; should it
    // not, the chain saturates as a multiply-accumulate chain would.
    int64_t energy = 0;
    for (int i = 0; i < L_SUBFR; i++)
    {
        energy += 2 * (int64_t)((Word32)h[i] * h[i]);
    }
    const bool exact = energy <= kMax32;
    Word16 neg[L_SUBFR];
    for (int i = 0; i < L_SUBFR; i++)
    {
        neg[i] = sign_dn[i] < 0 ? 1 : 0;
    }
    if (exact)
    {
        CorRowsPlain(h, neg, pc);
        return;
    }
    for (int d = 0; d < L_SUBFR; d++)
    {
        Word32 acc = 0;
        // A pulse pair (a, a + d) sees h over the first 40 - (a + d) samples; pairs on the same
        // track (d a multiple of the track step) keep their plain value.
        const bool crossTrack = d % STEP != 0;
        for (int n = 0; n + d < L_SUBFR; n++)
        {
            acc = G729FIX_L_mac(acc, h[n], h[n + d]);
            Word16 v = G729FIX_extract_h(acc);
            const int b = L_SUBFR - 1 - n;
            const int a = b - d;
            if (crossTrack)
            {
                // Equal signs multiply by 32767, not by a true 1, and the fast path reproduces the
                // effect: 100 becomes 99, while -100 stays -100. Opposite signs negate exactly.
                v = neg[a] != neg[b] ? G729FIX_negate(v) : (Word16)(((Word32)v * 32767) >> 15);
            }
            pc->rr[a][b] = v;
            pc->rr[b][a] = v;
        }
    }
}

// Fractions of 32768 that scale the energy terms so four pulses fit 32 bits. SearchPair forms a
// quarter of the two-pulse energy, and SearchRest a sixteenth of the full one. Cross terms carry
// twice the weight of the diagonal terms, because each pair occurs twice in the square.
constexpr Word16 _1_2 = 16384;
constexpr Word16 _1_4 = 8192;
constexpr Word16 _1_8 = 4096;
constexpr Word16 _1_16 = 2048;

// Best of the two highest-correlation positions of track ta, each paired with every position
// of track tb.
void SearchPair(const Word16* dn, const PulseCorr& pc, int ta, int tb, Word16* ps, Word16* alpOut, Word16* ix,
                Word16* iy)
{
    // Candidates compete on squared correlation over energy, compared by cross-multiplication to
    // avoid a division. Starting from -1 over 1 lets the first candidate with positive energy win,
    // even if its correlation is zero.
    Word16 sq = -1, alp = 1;
    Word16 prev_i0 = -1, i0 = 0;
#if defined(__SSE2__)
    const __m128i dnB = _mm_setr_epi16(dn[tb], dn[tb + 5], dn[tb + 10], dn[tb + 15], dn[tb + 20], dn[tb + 25],
                                       dn[tb + 30], dn[tb + 35]);
    const __m128i diagB = _mm_setr_epi16(pc.rr[tb][tb], pc.rr[tb + 5][tb + 5], pc.rr[tb + 10][tb + 10],
                                         pc.rr[tb + 15][tb + 15], pc.rr[tb + 20][tb + 20], pc.rr[tb + 25][tb + 25],
                                         pc.rr[tb + 30][tb + 30], pc.rr[tb + 35][tb + 35]);
#endif
    for (int i = 0; i < 2; i++)
    {
        // The values in dn are magnitudes, so -1 is below each of them and a position is always
        // taken. The second round skips the winner of the first through prev_i0.
        Word16 max = -1;
        for (int j = ta; j < L_SUBFR; j += STEP)
        {
            // Selects rather than branches: which position wins is hard to predict.
            const bool take = (dn[j] > max) & (prev_i0 != j);
            max = take ? dn[j] : max;
            i0 = take ? (Word16)j : i0;
        }
        prev_i0 = i0;
        const Word16 ps1 = dn[i0];
        const Word32 alp1 = G729FIX_L_mult(pc.rr[i0][i0], _1_4);
#if defined(__SSE2__)
        // The eight positions of track tb at once. The energies are taken at half scale, where
        // they cannot wrap, and used when none of the doubled partial sums saturates and the
        // rounding does not either; the correlations are never negative, so the sums of two
        // are saturating 16-bit sums.
        {
            const Word16* row = pc.rr[i0];
            const __m128i zero = _mm_setzero_si128();
            const __m128i r = _mm_setr_epi16(row[tb], row[tb + 5], row[tb + 10], row[tb + 15], row[tb + 20],
                                             row[tb + 25], row[tb + 30], row[tb + 35]);
            const __m128i a = _mm_set1_epi32(alp1 >> 1);
            // r * 16384 as (r << 16) >> 2, the diagonal * 8192 as (d << 16) >> 3.
            const __m128i p1lo = _mm_add_epi32(a, _mm_srai_epi32(_mm_unpacklo_epi16(zero, r), 2));
            const __m128i p1hi = _mm_add_epi32(a, _mm_srai_epi32(_mm_unpackhi_epi16(zero, r), 2));
            const __m128i p2lo = _mm_add_epi32(p1lo, _mm_srai_epi32(_mm_unpacklo_epi16(zero, diagB), 3));
            const __m128i p2hi = _mm_add_epi32(p1hi, _mm_srai_epi32(_mm_unpackhi_epi16(zero, diagB), 3));
            // At half scale the limit is 2^30, less 2^14 for rounding. A partial sum within it
            // doubles to less than 2^31 - 2^15, so adding 0x8000 still fits.
            const __m128i lowest = _mm_set1_epi32(-(1 << 30)), highest = _mm_set1_epi32((1 << 30) - (1 << 14) - 1);
            __m128i out = _mm_or_si128(_mm_cmpgt_epi32(lowest, p1lo), _mm_cmpgt_epi32(lowest, p1hi));
            out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi32(p1lo, highest), _mm_cmpgt_epi32(p1hi, highest)));
            out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi32(lowest, p2lo), _mm_cmpgt_epi32(lowest, p2hi)));
            out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi32(p2lo, highest), _mm_cmpgt_epi32(p2hi, highest)));
            if (_mm_movemask_epi8(out) == 0)
            {
                const __m128i ps2 = _mm_adds_epi16(_mm_set1_epi16(ps1), dnB);
                const __m128i sq2 = G729FIX_mult8(ps2, ps2);
                const __m128i half = _mm_set1_epi32(0x4000);
                const __m128i alp16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(p2lo, half), 15),
                                                      _mm_srai_epi32(_mm_add_epi32(p2hi, half), 15));
                const __m128i va = _mm_set1_epi16(alp), vs = _mm_set1_epi16(sq);
                const __m128i pl = _mm_mullo_epi16(va, sq2), ph = _mm_mulhi_epi16(va, sq2);
                const __m128i ql = _mm_mullo_epi16(vs, alp16), qh = _mm_mulhi_epi16(vs, alp16);
                const __m128i gtLo = _mm_cmpgt_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpacklo_epi16(ql, qh));
                const __m128i gtHi = _mm_cmpgt_epi32(_mm_unpackhi_epi16(pl, ph), _mm_unpackhi_epi16(ql, qh));
                if (_mm_movemask_epi8(_mm_or_si128(gtLo, gtHi)) == 0)
                {
                    continue;
                }
                alignas(16) Word16 pss[NB_POS], sqs[NB_POS], alps[NB_POS];
                _mm_store_si128(reinterpret_cast<__m128i*>(pss), ps2);
                _mm_store_si128(reinterpret_cast<__m128i*>(sqs), sq2);
                _mm_store_si128(reinterpret_cast<__m128i*>(alps), alp16);
                // The vector test compared the lanes with the best from before this block. They
                // are visited again in order because each win raises the mark for the next, and
                // ties must go to the earlier position.
                for (int k = 0; k < NB_POS; k++)
                {
                    // Both products fit 32 bits; the saturated difference keeps the sign.
                    if ((int32_t)alp * sqs[k] > (int32_t)sq * alps[k])
                    {
                        sq = sqs[k];
                        *ps = pss[k];
                        alp = alps[k];
                        *ix = i0;
                        *iy = (Word16)(tb + STEP * k);
                    }
                }
                continue;
            }
        }
#endif
        for (int i1 = tb; i1 < L_SUBFR; i1 += STEP)
        {
            const Word16 ps2 = G729FIX_add(ps1, dn[i1]);
            Word32 alp2 = G729FIX_L_mac(alp1, pc.rr[i0][i1], _1_2);
            alp2 = G729FIX_L_mac(alp2, pc.rr[i1][i1], _1_4);
            const Word16 sq2 = G729FIX_mult(ps2, ps2);
            const Word16 alp_16 = G729FIX_round(alp2);
            const Word32 s = G729FIX_L_msu_sat(G729FIX_L_mult(alp, sq2), sq, alp_16);
            if (s > 0)
            {
                sq = sq2;
                *ps = ps2;
                alp = alp_16;
                *ix = i0;
                *iy = (Word16)i1;
            }
        }
    }
    *alpOut = alp;
}

// Given pulses i0, i1, the best pair (i2 in track tc, i3 in track td).
void SearchRest(const Word16* dn, const PulseCorr& pc, Word16 i0, Word16 i1, Word16 ps0, Word16 alpIn, int tc, int td,
                Word16* sqOut, Word16* alpOut, Word16* ix, Word16* iy)
{
    // The pair's energy arrives at a quarter of full scale and is divided by 4 again to match the
    // sixteenths used for all four pulses.
    const Word32 alp0 = G729FIX_L_mult(alpIn, _1_4);
    Word16 sq = -1, alp = 1;
    Word16 tmp_vect[NB_POS];
    for (int i3 = td, k = 0; i3 < L_SUBFR; i3 += STEP, k++)
    {
        // The part of the energy that depends only on the last pulse and the fixed pair is worked
        // out once per position. It is stored at twice its final weight to keep one more bit, and
        // the multiplication by _1_2 later brings it to an eighth and a sixteenth.
        Word32 s = G729FIX_L_mult(pc.rr[i3][i0], _1_4);
        s = G729FIX_L_mac(s, pc.rr[i3][i1], _1_4);
        s = G729FIX_L_mac(s, pc.rr[i3][i3], _1_8);
        tmp_vect[k] = G729FIX_round(s);
    }
    int32_t maxTmp = 0, maxDn3 = 0;
    for (int i3 = td, k = 0; i3 < L_SUBFR; i3 += STEP, k++)
    {
        maxTmp = std::max(maxTmp, tmp_vect[k] < 0 ? -(int32_t)tmp_vect[k] : (int32_t)tmp_vect[k]);
        maxDn3 = std::max(maxDn3, dn[i3] < 0 ? -(int32_t)dn[i3] : (int32_t)dn[i3]);
    }
#if defined(__SSE2__)
    // The last track's correlations with the target, and its fixed part of the energy with the
    // rounding constant, per position.
    const __m128i dn3 = _mm_setr_epi16(dn[td], dn[td + 5], dn[td + 10], dn[td + 15], dn[td + 20], dn[td + 25],
                                       dn[td + 30], dn[td + 35]);
    __m128i base3[2];
    {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp_vect));
        const __m128i half = _mm_set1_epi32(0x8000), zero = _mm_setzero_si128();
        base3[0] = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, t), 1), half);
        base3[1] = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(zero, t), 1), half);
    }
#endif
    for (int i2 = tc; i2 < L_SUBFR; i2 += STEP)
    {
        const Word16 ps1 = G729FIX_add(ps0, dn[i2]);
        Word32 alp1 = G729FIX_L_mac(alp0, pc.rr[i2][i0], _1_8);
        alp1 = G729FIX_L_mac(alp1, pc.rr[i2][i1], _1_8);
        alp1 = G729FIX_L_mac(alp1, pc.rr[i2][i2], _1_16);
        // When no sum below can leave its range (any correlation is at most 32768 in size), the
        // saturating operators are plain ones, and the comparison of the two ratios is exact
        // in 64 bits (a saturated difference keeps its sign).
        const int64_t alpBound =
            (alp1 < 0 ? -(int64_t)alp1 : alp1) + 8192 * (int64_t)32768 + 32768 * (int64_t)maxTmp + 0x8000;
        // The worst case over the last track is tested once for each third pulse. A failure sends
        // only this i2 to the saturating loop further down.
        if ((ps1 < 0 ? -(int32_t)ps1 : (int32_t)ps1) + maxDn3 <= 32767 && alpBound <= kMax32)
        {
            const Word16* rrRow = pc.rr[i2];
#if defined(__SSE2__)
            // All eight positions of the last track at once; the choice stays in order below.
            alignas(16) Word16 sqs[NB_POS], alps[NB_POS];
            {
                const __m128i zero = _mm_setzero_si128();
                const __m128i ps2 = _mm_add_epi16(_mm_set1_epi16(ps1), dn3);
                const __m128i sq2 = G729FIX_mult8(ps2, ps2);
                const __m128i r = _mm_setr_epi16(rrRow[td], rrRow[td + 5], rrRow[td + 10], rrRow[td + 15],
                                                 rrRow[td + 20], rrRow[td + 25], rrRow[td + 30], rrRow[td + 35]);
                const __m128i a = _mm_set1_epi32(alp1);
                // r * 8192 as (r << 16) >> 3.
                const __m128i lo =
                    _mm_add_epi32(_mm_add_epi32(a, base3[0]), _mm_srai_epi32(_mm_unpacklo_epi16(zero, r), 3));
                const __m128i hi =
                    _mm_add_epi32(_mm_add_epi32(a, base3[1]), _mm_srai_epi32(_mm_unpackhi_epi16(zero, r), 3));
                const __m128i alp16 = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
                // Most blocks hold no position better than the best so far: test all eight first.
                const __m128i va = _mm_set1_epi16(alp), vs = _mm_set1_epi16(sq);
                const __m128i pl = _mm_mullo_epi16(va, sq2), ph = _mm_mulhi_epi16(va, sq2);
                const __m128i ql = _mm_mullo_epi16(vs, alp16), qh = _mm_mulhi_epi16(vs, alp16);
                const __m128i gtLo = _mm_cmpgt_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpacklo_epi16(ql, qh));
                const __m128i gtHi = _mm_cmpgt_epi32(_mm_unpackhi_epi16(pl, ph), _mm_unpackhi_epi16(ql, qh));
                if (_mm_movemask_epi8(_mm_or_si128(gtLo, gtHi)) == 0)
                {
                    continue;
                }
                _mm_store_si128(reinterpret_cast<__m128i*>(sqs), sq2);
                _mm_store_si128(reinterpret_cast<__m128i*>(alps), alp16);
            }
            for (int k = 0; k < NB_POS; k++)
            {
                // Both products fit 32 bits.
                if ((int32_t)alp * sqs[k] > (int32_t)sq * alps[k])
                {
                    sq = sqs[k];
                    alp = alps[k];
                    *ix = (Word16)i2;
                    *iy = (Word16)(td + STEP * k);
                }
            }
#else
            for (int i3 = td, k = 0; i3 < L_SUBFR; i3 += STEP, k++)
            {
                const int32_t ps2 = ps1 + dn[i3];
                const Word16 sq2 = (Word16)((ps2 * ps2) >> 15);
                const int32_t alp2 = alp1 + rrRow[i3] * 8192 + tmp_vect[k] * 32768;
                const Word16 alp_16 = (Word16)((alp2 + 0x8000) >> 16);
                if ((int64_t)alp * sq2 > (int64_t)sq * alp_16)
                {
                    sq = sq2;
                    alp = alp_16;
                    *ix = (Word16)i2;
                    *iy = (Word16)i3;
                }
            }
#endif
            continue;
        }
        for (int i3 = td, k = 0; i3 < L_SUBFR; i3 += STEP, k++)
        {
            const Word16 ps2 = G729FIX_add(ps1, dn[i3]);
            Word32 alp2 = G729FIX_L_mac(alp1, pc.rr[i2][i3], _1_8);
            alp2 = G729FIX_L_mac(alp2, tmp_vect[k], _1_2);
            const Word16 sq2 = G729FIX_mult(ps2, ps2);
            const Word16 alp_16 = G729FIX_round(alp2);
            const Word32 s = G729FIX_L_msu_sat(G729FIX_L_mult(alp, sq2), sq, alp_16);
            if (s > 0)
            {
                sq = sq2;
                alp = alp_16;
                *ix = (Word16)i2;
                *iy = (Word16)i3;
            }
        }
    }
    *sqOut = sq;
    *alpOut = alp;
}

// Looks for the four-pulse combination with the best ratio by a partial tree search. Two choices
// of track for the last pulse and two starting pairs give four trees, each with 2 * 8 pairs and 8
// * 8 completions, 320 tests in all. It then builds the pulse vector, its filtered version and the
// transmitted index and signs.
Word16 D4i40_17_fast(Word16* dn, const Word16* h, const Word16* sign_dn, const PulseCorr& pc, Word16* cod, Word16* y,
                     Word16* sign)
{
    Word16 psk = -1, alpk = 1;
    // The defaults already lie on their proper tracks, so the index stays well formed even if no
    // tree beats the starting ratio.
    Word16 ip0 = 0, ip1 = 1, ip2 = 2, ip3 = 3;
    for (int track = 3; track < 5; track++)
    {
        Word16 ps = 0, alp = 1, i0 = 0, i1 = 0, ix = 0, iy = 0, sq = -1;
        // pulses on tracks 2 and 3/4 first, then 0 and 1
        SearchPair(dn, pc, 2, track, &ps, &alp, &i0, &i1);
        SearchRest(dn, pc, i0, i1, ps, alp, 0, 1, &sq, &alp, &ix, &iy);
        if (G729FIX_L_msu_sat(G729FIX_L_mult(alpk, sq), psk, alp) > 0)
        {
            psk = sq;
            alpk = alp;
            ip2 = i0;
            ip3 = i1;
            ip0 = ix;
            ip1 = iy;
        }
        // pulses on tracks 3/4 and 0 first, then 1 and 2
        ps = 0;
        SearchPair(dn, pc, track, 0, &ps, &alp, &i0, &i1);
        SearchRest(dn, pc, i0, i1, ps, alp, 1, 2, &sq, &alp, &ix, &iy);
        if (G729FIX_L_msu_sat(G729FIX_L_mult(alpk, sq), psk, alp) > 0)
        {
            psk = sq;
            alpk = alp;
            ip3 = i0;
            ip0 = i1;
            ip1 = ix;
            ip2 = iy;
        }
    }
    const Word16 s0 = sign_dn[ip0], s1 = sign_dn[ip1], s2 = sign_dn[ip2], s3 = sign_dn[ip3];
    G729FIX_Set_zero(cod, L_SUBFR);
    // The signs are stored as 32767 or -32768, so a quarter gives pulses of 8191 or -8192, about
    // 1.0 with 8192 as the unit.
    cod[ip0] = (Word16)(s0 >> 2);
    cod[ip1] = (Word16)(s1 >> 2);
    cod[ip2] = (Word16)(s2 >> 2);
    cod[ip3] = (Word16)(s3 >> 2);
    for (int i = 0; i < ip0; i++)
    {
        y[i] = 0;
    }
    // Filtering four unit pulses amounts to adding four shifted copies of h. The first pulse
    // assigns its samples and the positions before it are zeroed, so the later pulses have defined
    // values to add to.
    for (int i = ip0, j = 0; i < L_SUBFR; i++, j++)
    {
        y[i] = s0 > 0 ? h[j] : G729FIX_negate(h[j]);
    }
    const Word16 ips[3] = {ip1, ip2, ip3};
    const Word16 sgs[3] = {s1, s2, s3};
    for (int k = 0; k < 3; k++)
    {
        for (int i = ips[k], j = 0; i < L_SUBFR; i++, j++)
        {
            y[i] = sgs[k] > 0 ? G729FIX_add(y[i], h[j]) : G729FIX_sub(y[i], h[j]);
        }
    }
    // One bit per pulse, set when the pulse is positive, with the first pulse in the lowest bit.
    Word16 i = 0;
    if (s0 > 0)
    {
        i = (Word16)(i + 1);
    }
    if (s1 > 0)
    {
        i = (Word16)(i + 2);
    }
    if (s2 > 0)
    {
        i = (Word16)(i + 4);
    }
    if (s3 > 0)
    {
        i = (Word16)(i + 8);
    }
    *sign = i;
    // Three pulses take 3 bits for the place on their track; the last takes 4, since it may lie on
    // track 3 or 4. Positions 10, 6, 2 and 14 give 2, 1, 0 and 2 * 2 + 1 = 5, so the index is 2 +
    // 8 + 0 + 2560 = 2570.
    const Word16 q0 = (Word16)(ip0 / 5), q1 = (Word16)(ip1 / 5), q2 = (Word16)(ip2 / 5);
    const Word16 q3 = (Word16)(ip3 / 5);
    const Word16 j = (Word16)(ip3 - (q3 * 5 + 3));
    const Word16 p3 = (Word16)(q3 * 2 + j);
    return (Word16)(q0 + (q1 << 3) + (q2 << 6) + (p3 << 9));
}

// Runs the code search with pitch sharpening built in. For lags below 40 the repetition is folded
// into h, in place, so the search and the filtered vector y already include it; the same recursion
// is then applied to code. The caller must therefore not rely on the original h after this call.
Word16 ACELP_Code_A(const Word16* x, Word16* h, Word16 T0, Word16 pitch_sharp, Word16* code, Word16* y, Word16* sign)
{
    const Word16 sharp = G729FIX_shl(pitch_sharp, 1);
    if (T0 < L_SUBFR)
    {
        for (int i = T0; i < L_SUBFR; i++)
        {
            // Running upwards in i makes this recursive: h[i - T0] may already have been
            // sharpened, so a lag of 15 produces echoes at 15 and at 30.
            h[i] = G729FIX_add(h[i], G729FIX_mult(h[i - T0], sharp));
        }
    }
    Word16 Dn[L_SUBFR], sign_dn[L_SUBFR];
    Cor_h_X(h, x, Dn);
    for (int i = 0; i < L_SUBFR; i++)
    {
        // Taking magnitudes here and folding the signs into the matrix lets the search treat each
        // pulse as positive. The sign is put back when the vector is built.
        if (Dn[i] >= 0)
        {
            sign_dn[i] = 32767;
        }
        else
        {
            sign_dn[i] = -32768;
            Dn[i] = G729FIX_negate(Dn[i]);
        }
    }
    PulseCorr pc;
    Cor_h(h, sign_dn, &pc);
    const Word16 index = D4i40_17_fast(Dn, h, sign_dn, pc, code, y, sign);
    if (T0 < L_SUBFR)
    {
        for (int i = T0; i < L_SUBFR; i++)
        {
            code[i] = G729FIX_add(code[i], G729FIX_mult(code[i - T0], sharp));
        }
    }
    return index;
}

// Fills entries 2 to 4 of the gain quantiser's coefficients: the energy of y2, minus twice xn
// against y2, and twice y1 against y2. The factor of two in the cross terms is not applied to the
// values but expressed by the extra -1 in their exponents. The caller has to supply entries 0 and
// 1.
void Corr_xy2(const Word16* xn, const Word16* y1, const Word16* y2, Word16* g_coeff, Word16* exp_g_coeff)
{
    Word16 scaled_y2[L_SUBFR];
    for (int i = 0; i < L_SUBFR; i++)
    {
        scaled_y2[i] = (Word16)(y2[i] >> 3);
    }
    // Chains of multiply-accumulates from 1: the energy's terms are never negative.
    Word32 L_acc = G729FIX_SumSq(1, scaled_y2, L_SUBFR);
    // Starting the sum from 1 means that a silent y2 still has a valid normalisation.
    Word16 exp = G729FIX_norm_l(L_acc);
    g_coeff[2] = G729FIX_round(G729FIX_L_shl(L_acc, exp));
    exp_g_coeff[2] = (Word16)(exp + 19 - 16);

    L_acc = G729FIX_MacChain(1, xn, scaled_y2, L_SUBFR);
    exp = G729FIX_norm_l(L_acc);
    g_coeff[3] = G729FIX_negate(G729FIX_round(G729FIX_L_shl(L_acc, exp)));
    exp_g_coeff[3] = (Word16)(exp + 10 - 16 - 1);

    L_acc = G729FIX_MacChain(1, y1, scaled_y2, L_SUBFR);
    exp = G729FIX_norm_l(L_acc);
    g_coeff[4] = G729FIX_round(G729FIX_L_shl(L_acc, exp));
    exp_g_coeff[4] = (Word16)(exp + 10 - 16 - 1);
}

void Gbk_presel(const Word16* best_gain, Word16* cand1, Word16* cand2, Word16 gcode0)
{
    // Narrows the two gain codebooks from 8 by 16 entries to a block of 4 by 8, using thresholds
    // derived from the unquantised gains. cand1 reaches 4 and cand2 reaches 8 at most, so a block
    // starting there still ends inside its codebook.
    const Word32 L_cfbg = G729FIX_L_mult(G729FIX_coef[0][0], best_gain[0]);
    Word32 L_acc = G729FIX_L_shr(G729FIX_L_coef[1][1], 15);
    L_acc = G729FIX_L_add(L_cfbg, L_acc);
    Word16 acc_h = G729FIX_extract_h(L_acc);
    Word32 L_preg = G729FIX_L_mult(acc_h, gcode0);
    L_acc = G729FIX_L_shl(G729FIX_L_deposit_l(best_gain[1]), 7);
    L_acc = G729FIX_L_sub(L_acc, L_preg);
    acc_h = G729FIX_extract_h(G729FIX_L_shl(L_acc, 2));
    const Word32 L_tmp_x = G729FIX_L_mult(acc_h, INV_COEF);

    L_acc = G729FIX_L_shr(G729FIX_L_coef[0][1], 10);
    L_acc = G729FIX_L_sub(L_cfbg, L_acc);
    acc_h = G729FIX_extract_h(L_acc);
    acc_h = G729FIX_mult(acc_h, gcode0);
    const Word32 L_tmp = G729FIX_L_mult(acc_h, G729FIX_coef[1][0]);
    L_preg = G729FIX_L_mult(G729FIX_coef[0][0], best_gain[1]);
    L_acc = G729FIX_L_sub(L_tmp, G729FIX_L_shr(L_preg, 3));
    acc_h = G729FIX_extract_h(G729FIX_L_shl(L_acc, 2));
    const Word32 L_tmp_y = G729FIX_L_mult(acc_h, INV_COEF);

    const Word16 sft_y = (14 + 4 + 1) - 16;
    const Word16 sft_x = (15 + 4 + 1) - 15;
    *cand1 = 0;
    *cand2 = 0;
    // The thresholds are multiplied by the predicted code gain to avoid dividing by it. A negative
    // gcode0 reverses the inequality, so the second branch is the same search with the comparisons
    // turned round.
    if (gcode0 > 0)
    {
        do
        {
            if (G729FIX_L_sub(L_tmp_y, G729FIX_L_shr(G729FIX_L_mult(G729FIX_thr1[*cand1], gcode0), sft_y)) > 0)
            {
                (*cand1)++;
            }
            else
            {
                break;
            }
        } while (*cand1 < 4);
        do
        {
            if (G729FIX_L_sub(L_tmp_x, G729FIX_L_shr(G729FIX_L_mult(G729FIX_thr2[*cand2], gcode0), sft_x)) > 0)
            {
                (*cand2)++;
            }
            else
            {
                break;
            }
        } while (*cand2 < 8);
    }
    else
    {
        do
        {
            if (G729FIX_L_sub(L_tmp_y, G729FIX_L_shr(G729FIX_L_mult(G729FIX_thr1[*cand1], gcode0), sft_y)) < 0)
            {
                (*cand1)++;
            }
            else
            {
                break;
            }
        } while (*cand1 < 4);
        do
        {
            if (G729FIX_L_sub(L_tmp_x, G729FIX_L_shr(G729FIX_L_mult(G729FIX_thr2[*cand2], gcode0), sft_x)) < 0)
            {
                (*cand2)++;
            }
            else
            {
                break;
            }
        } while (*cand2 < 8);
    }
}

// nume / denom of one of the two best-gain formulas, shifted to the requested Q format.
Word16 BestGain(Word16 c0, Word16 e0, Word16 c1, Word16 e1, Word16 c2, Word16 e2, Word16 c3, Word16 e3,
                Word16 inv_denom, Word16 exp_inv_denom, int q)
{
    Word32 L_tmp1 = G729FIX_L_mult(c0, c1);
    // The doubling multiply would add 1 to this exponent, as it does for exp2. Leaving it out
    // counts the first product twice, as the best-gain formula requires.
    const Word16 exp1 = (Word16)(e0 + e1);
    Word32 L_tmp2 = G729FIX_L_mult(c2, c3);
    const Word16 exp2 = (Word16)(e2 + e3 + 1);
    Word32 L_tmp;
    Word16 exp;
    // Both products are brought to the smaller exponent and halved once more, which leaves room
    // for the difference of two values of opposite sign. With exponents 12 and 10 the shifts are 3
    // and 1, and the result has exponent 9.
    if (exp1 > exp2)
    {
        L_tmp = G729FIX_L_sub(G729FIX_L_shr(L_tmp1, (Word16)(exp1 - exp2 + 1)), G729FIX_L_shr(L_tmp2, 1));
        exp = (Word16)(exp2 - 1);
    }
    else
    {
        L_tmp = G729FIX_L_sub(G729FIX_L_shr(L_tmp1, 1), G729FIX_L_shr(L_tmp2, (Word16)(exp2 - exp1 + 1)));
        exp = (Word16)(exp1 - 1);
    }
    Word16 sft = G729FIX_norm_l(L_tmp);
    const Word16 nume = G729FIX_extract_h(G729FIX_L_shl(L_tmp, sft));
    const Word16 exp_nume = (Word16)(exp + sft - 16);
    sft = (Word16)(exp_nume + exp_inv_denom - (q + 16 - 1));
    const Word32 L_acc = G729FIX_L_shr(G729FIX_L_mult(nume, inv_denom), sft);
    return G729FIX_extract_h(L_acc);
}

#if defined(__SSE2__)
// Sums of the two gain codebooks for every pair of rows: the pitch gain (saturating) and the
// halved code gain factor.
struct GainPairs
{
    alignas(16) Word16 pitch[8][16];
    alignas(16) Word16 code[8][16];
    GainPairs()
    {
        for (int i = 0; i < 8; i++)
        {
            for (int j = 0; j < 16; j++)
            {
                pitch[i][j] = G729FIX_add(G729FIX_gbk1[i][0], G729FIX_gbk2[j][0]);
                code[i][j] = (Word16)(((Word32)G729FIX_gbk1[i][1] + G729FIX_gbk2[j][1]) >> 1);
            }
        }
    }
};

// G729FIX_mult on eight lanes, saturation included.
inline __m128i MultSat8(__m128i a, __m128i b)
{
    // The product of two -32768 wraps to -32768 in a 16-bit lane. XOR with all ones turns just
    // that lane into 32767, the saturated value.
    const __m128i min = _mm_set1_epi16(-32768);
    return _mm_xor_si128(G729FIX_mult8(a, b), _mm_and_si128(_mm_cmpeq_epi16(a, min), _mm_cmpeq_epi16(b, min)));
}

// G729FIX_L_add on four lanes: where the plain sum wraps, both terms share the sign that picks
// the limit.
inline __m128i SatAdd4(__m128i a, __m128i b)
{
    const __m128i sum = _mm_add_epi32(a, b);
    const __m128i wrapped = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, sum), _mm_xor_si128(b, sum)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(kMax32));
    return _mm_or_si128(_mm_and_si128(wrapped, limit), _mm_andnot_si128(wrapped, sum));
}

// Mpy_32_16(hi, lo, n) on eight lanes as two halves of four 32-bit values; lo is never negative
// and hi not -32768, so 2 hi n fits and the low product does not saturate.
inline void Mpy8(Word16 hi, Word16 lo, __m128i n, __m128i* rlo, __m128i* rhi)
{
    const __m128i h = _mm_set1_epi16(hi), l = _mm_set1_epi16(lo);
    const __m128i pl = _mm_mullo_epi16(h, n), ph = _mm_mulhi_epi16(h, n);
    const __m128i hn0 = _mm_unpacklo_epi16(pl, ph), hn1 = _mm_unpackhi_epi16(pl, ph);
    const __m128i ln = G729FIX_mult8(l, n);
    const __m128i ln0 = _mm_srai_epi32(_mm_unpacklo_epi16(ln, ln), 16),
                  ln1 = _mm_srai_epi32(_mm_unpackhi_epi16(ln, ln), 16);
    *rlo = SatAdd4(_mm_add_epi32(hn0, hn0), _mm_add_epi32(ln0, ln0));
    *rhi = SatAdd4(_mm_add_epi32(hn1, hn1), _mm_add_epi32(ln1, ln1));
}

// The best of the 4 x 8 candidate gain pairs by the distance the saturating chain gives; false
// when a coefficient is outside the range the lanes handle.
bool GainDistances(const Word16* coeff, const Word16* coeff_lsf, Word16 gcode0, Word16 cand1, Word16 cand2,
                   Word16 tameflag, Word16* index1, Word16* index2)
{
    static const GainPairs kPairs;
    for (int k = 0; k < 5; k++)
    {
        if (coeff[k] == -32768 || coeff_lsf[k] < 0)
        {
            return false;
        }
    }
    const __m128i g0 = _mm_set1_epi16(gcode0);
    // The vector comparison is strict, so testing against 16382 excludes gains of 16383 and up, as
    // the scalar loop does with its >= test.
    const __m128i tameLimit = _mm_set1_epi16(GP0999 - 1);
    const __m128i largest = _mm_set1_epi32(kMax32);
    alignas(16) Word32 dist[32];
    for (int i = 0; i < 4; i++)
    {
        const __m128i g_pitch = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kPairs.pitch[cand1 + i][cand2]));
        const __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kPairs.code[cand1 + i][cand2]));
        const __m128i g_code = MultSat8(g0, tmp);
        const __m128i n[5] = {MultSat8(g_pitch, g_pitch), g_pitch, MultSat8(g_code, g_code), g_code,
                              MultSat8(g_code, g_pitch)};
        __m128i lo, hi;
        Mpy8(coeff[0], coeff_lsf[0], n[0], &lo, &hi);
        for (int k = 1; k < 5; k++)
        {
            __m128i tlo, thi;
            Mpy8(coeff[k], coeff_lsf[k], n[k], &tlo, &thi);
            lo = SatAdd4(lo, tlo);
            hi = SatAdd4(hi, thi);
        }
        if (tameflag == 1)
        {
            // Pitch gains of 0.999 and more are out: they never beat the starting maximum.
            const __m128i skip = _mm_cmpgt_epi16(g_pitch, tameLimit);
            const __m128i s0 = _mm_unpacklo_epi16(skip, skip), s1 = _mm_unpackhi_epi16(skip, skip);
            lo = _mm_or_si128(_mm_and_si128(s0, largest), _mm_andnot_si128(s0, lo));
            hi = _mm_or_si128(_mm_and_si128(s1, largest), _mm_andnot_si128(s1, hi));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(&dist[8 * i]), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(&dist[8 * i + 4]), hi);
    }
    Word32 L_dist_min = kMax32;
    // Scans row by row with a strict comparison, the order of the scalar loops, so ties resolve
    // alike. Position 19 is row 2, column 3. If no distance is below the maximum, the indices keep
    // the values the caller set.
    for (int c = 0; c < 32; c++)
    {
        if (dist[c] < L_dist_min)
        {
            L_dist_min = dist[c];
            *index1 = (Word16)(cand1 + c / 8);
            *index2 = (Word16)(cand2 + c % 8);
        }
    }
    return true;
}
#endif

// Quantises the two gains together. The code gain is predicted from the energies of earlier
// subframes, and the codebooks hold a correction to it. The error is a quadratic in the gains
// whose five terms are given by g_coeff and exp_coeff. Its unconstrained minimum picks a small
// block of entries, and the entry with the least error wins. past_qua_en is updated at the end, so
// each subframe must be processed exactly once.
Word16 Qua_gain(G729EncInst* st, const Word16* code, const Word16* g_coeff, const Word16* exp_coeff, Word16* gain_pit,
                Word16* gain_cod, Word16 tameflag)
{
    Word16 gcode0, exp_gcode0;
    G729FIX_Gain_predict(st->past_qua_en, code, L_SUBFR, &gcode0, &exp_gcode0);

    Word32 L_tmp1 = G729FIX_L_mult(g_coeff[0], g_coeff[2]);
    // The added -2 makes the first product count four times, giving 4 c0 c2 - c4^2, the
    // determinant of the quadratic.
    Word16 exp1 = (Word16)(exp_coeff[0] + exp_coeff[2] + 1 - 2);
    Word32 L_tmp2 = G729FIX_L_mult(g_coeff[4], g_coeff[4]);
    Word16 exp2 = (Word16)(exp_coeff[4] + exp_coeff[4] + 1);
    Word32 L_tmp;
    Word16 exp;
    if (exp1 > exp2)
    {
        // No extra headroom is needed here: the first product multiplies two energies and the
        // second is a square, so neither is negative and their difference fits.
        L_tmp = G729FIX_L_sub(G729FIX_L_shr(L_tmp1, (Word16)(exp1 - exp2)), L_tmp2);
        exp = exp2;
    }
    else
    {
        L_tmp = G729FIX_L_sub(L_tmp1, G729FIX_L_shr(L_tmp2, (Word16)(exp2 - exp1)));
        exp = exp1;
    }
    Word16 sft = G729FIX_norm_l(L_tmp);
    const Word16 denom = G729FIX_extract_h(G729FIX_L_shl(L_tmp, sft));
    const Word16 exp_denom = (Word16)(exp + sft - 16);
    Word16 inv_denom = G729FIX_DAVU_div_s1(16384, denom);
    inv_denom = G729FIX_negate(inv_denom);
    const Word16 exp_inv_denom = (Word16)(14 + 15 - exp_denom);

    Word16 best_gain[2];
    best_gain[0] = BestGain(g_coeff[2], exp_coeff[2], g_coeff[1], exp_coeff[1], g_coeff[3], exp_coeff[3], g_coeff[4],
                            exp_coeff[4], inv_denom, exp_inv_denom, 9);
    // With taming active the target gain is held below 1 as well, so that the preselected block
    // lies near gains that are still allowed.
    if (tameflag == 1 && best_gain[0] > GPCLIP2)
    {
        best_gain[0] = GPCLIP2;
    }
    best_gain[1] = BestGain(g_coeff[0], exp_coeff[0], g_coeff[3], exp_coeff[3], g_coeff[1], exp_coeff[1], g_coeff[4],
                            exp_coeff[4], inv_denom, exp_inv_denom, 2);

    Word16 gcode0_org;
    // Brings the predicted gain to the fixed exponent 4 that the preselection expects. Exponent 6
    // means a right shift by 2; exponent 2 means a left shift by 18 followed by taking the high
    // half, a net factor of 4.
    if (exp_gcode0 >= 4)
    {
        gcode0_org = G729FIX_shr(gcode0, (Word16)(exp_gcode0 - 4));
    }
    else
    {
        const Word32 L_acc = G729FIX_L_shl(G729FIX_L_deposit_l(gcode0), (Word16)(4 + 16 - exp_gcode0));
        gcode0_org = G729FIX_extract_h(L_acc);
    }
    Word16 cand1, cand2;
    Gbk_presel(best_gain, &cand1, &cand2, gcode0_org);

    Word16 exp_min[5];
    exp_min[0] = (Word16)(exp_coeff[0] + 13);
    exp_min[1] = (Word16)(exp_coeff[1] + 14);
    exp_min[2] = (Word16)(exp_coeff[2] + (exp_gcode0 << 1) - 21);
    exp_min[3] = (Word16)(exp_coeff[3] + exp_gcode0 - 3);
    exp_min[4] = (Word16)(exp_coeff[4] + exp_gcode0 - 4);
    // The five terms have different exponents once multiplied by their gains. Shifting each
    // coefficient down to the smallest of them lets the terms be added directly, and the split
    // into high and low parts keeps bits that a 16-bit value would drop.
    Word16 e_min = exp_min[0];
    for (int i = 1; i < 5; i++)
    {
        if (exp_min[i] < e_min)
        {
            e_min = exp_min[i];
        }
    }
    Word16 coeff[5], coeff_lsf[5];
    for (int i = 0; i < 5; i++)
    {
        const Word16 j = (Word16)(exp_min[i] - e_min);
        L_tmp = G729FIX_L_deposit_h(g_coeff[i]);
        L_tmp = G729FIX_L_shr(L_tmp, j);
        G729FIX_L_Extract(L_tmp, &coeff[i], &coeff_lsf[i]);
    }

    Word32 L_dist_min = kMax32;
    Word16 index1 = cand1, index2 = cand2;
#if defined(__SSE2__)
    const bool found = GainDistances(coeff, coeff_lsf, gcode0, cand1, cand2, tameflag, &index1, &index2);
#else
    const bool found = false;
#endif
    if (!found)
    {
        for (int i = 0; i < 4; i++)
        {
            for (int j = 0; j < 8; j++)
            {
                const Word16 g_pitch = G729FIX_add(G729FIX_gbk1[cand1 + i][0], G729FIX_gbk2[cand2 + j][0]);
                // With taming active, pairs whose pitch gain is about 1 or more are passed over,
                // since they would let the accumulated error grow further.
                if (tameflag == 1 && g_pitch >= GP0999)
                {
                    continue;
                }
                const Word32 L_sum = (Word32)G729FIX_gbk1[cand1 + i][1] + G729FIX_gbk2[cand2 + j][1];
                const Word16 tmp = G729FIX_extract_l(L_sum >> 1);
                const Word16 g_code = G729FIX_mult(gcode0, tmp);
                const Word16 g2_pitch = G729FIX_mult(g_pitch, g_pitch);
                const Word16 g2_code = G729FIX_mult(g_code, g_code);
                const Word16 g_pit_cod = G729FIX_mult(g_code, g_pitch);
                L_tmp = G729FIX_Mpy_32_16(coeff[0], coeff_lsf[0], g2_pitch);
                L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(coeff[1], coeff_lsf[1], g_pitch));
                L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(coeff[2], coeff_lsf[2], g2_code));
                L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(coeff[3], coeff_lsf[3], g_code));
                L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(coeff[4], coeff_lsf[4], g_pit_cod));
                if (G729FIX_L_sub(L_tmp, L_dist_min) < 0)
                {
                    L_dist_min = L_tmp;
                    index1 = (Word16)(cand1 + i);
                    index2 = (Word16)(cand2 + j);
                }
            }
        }
    }
    *gain_pit = G729FIX_add(G729FIX_gbk1[index1][0], G729FIX_gbk2[index2][0]);
    const Word32 L_gbk12 = (Word32)G729FIX_gbk1[index1][1] + G729FIX_gbk2[index2][1];
    const Word16 tmp = G729FIX_extract_l(L_gbk12 >> 1);
    Word32 L_acc = G729FIX_L_mult(tmp, gcode0);
    L_acc = G729FIX_L_shl(L_acc, (Word16)(-exp_gcode0 + (-12 - 1 + 1 + 16)));
    *gain_cod = G729FIX_extract_h(L_acc);
    // The prediction for the next subframe uses this energy, and a decoder derives the same value
    // from the index. It must therefore come from the quantised entry and not from the ideal gain.
    G729FIX_Gain_update(st->past_qua_en, L_gbk12);
    // The two mapped indices are packed into one word, the first above the 4 bits of the second.
    return (Word16)(G729FIX_map1[index1] * 16 + G729FIX_map2[index2]);
}

// xn2 = xn - the filtered adaptive-codebook vector y1 scaled by the pitch gain.
void UpdateTarget(const Word16* xn, const Word16* y1, Word16 gain_pit, Word16* xn2)
{
    int i = 0;
#if defined(__SSE2__)
    // The high half of the doubled product saturated is (y1 g) >> 14 saturated to 16 bits, and
    // the product is exact in 32 bits unless both factors are -32768.
    if (gain_pit != -32768)
    {
        const __m128i g = _mm_set1_epi16(gain_pit);
        for (; i + 8 <= L_SUBFR; i += 8)
        {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + i));
            const __m128i lo = _mm_mullo_epi16(y, g), hi = _mm_mulhi_epi16(y, g);
            const __m128i p = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 14),
                                              _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 14));
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xn + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xn2 + i), _mm_subs_epi16(x, p));
        }
    }
#endif
    for (; i < L_SUBFR; i++)
    {
        // The doubling multiply and the further shift make up for the gain counting 16384 as 1.0.
        // A sample of 1000 with gain 8192 gives 16384000, then 32768000, and the high half is 500.
        Word32 L_temp = G729FIX_L_mult(y1[i], gain_pit);
        L_temp = G729FIX_L_shl(L_temp, 1);
        xn2[i] = G729FIX_sub(xn[i], G729FIX_extract_h(L_temp));
    }
}

// The excitation of the subframe: adaptive part times the pitch gain plus the code vector times
// the code gain.
void UpdateExcitation(Word16* exc, const Word16* code, Word16 gain_pit, Word16 gain_code)
{
    int i = 0;
#if defined(__SSE2__)
    // With gains that are not negative both products and their sum s are exact in 32 bits, and
    // the chain of doublings and rounding, saturation included, is (4 s + 0x8000) >> 16 saturated
    // to 16 bits, that is ((s >> 1) + 0x1000) >> 13 saturated.
    if (gain_pit >= 0 && gain_code >= 0)
    {
        const __m128i gp = _mm_set1_epi16(gain_pit), gc = _mm_set1_epi16(gain_code);
        const __m128i half = _mm_set1_epi32(0x1000);
        for (; i + 8 <= L_SUBFR; i += 8)
        {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exc + i));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + i));
            const __m128i el = _mm_mullo_epi16(e, gp), eh = _mm_mulhi_epi16(e, gp);
            const __m128i cl = _mm_mullo_epi16(c, gc), ch = _mm_mulhi_epi16(c, gc);
            const __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(el, eh), _mm_unpacklo_epi16(cl, ch));
            const __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(el, eh), _mm_unpackhi_epi16(cl, ch));
            const __m128i r0 = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(s0, 1), half), 13);
            const __m128i r1 = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(s1, 1), half), 13);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(exc + i), _mm_packs_epi32(r0, r1));
        }
    }
#endif
    for (; i < L_SUBFR; i++)
    {
        // Pulses count 8192 as 1.0 and the code gain has one fractional bit, so both parts share a
        // scale before rounding. A pulse of 8191 with code gain 200 and no adaptive part gives
        // 3276400, doubled to 6552800, which rounds to 100.
        Word32 L_temp = G729FIX_L_mult(exc[i], gain_pit);
        L_temp = G729FIX_L_mac(L_temp, code[i], gain_code);
        L_temp = G729FIX_L_shl(L_temp, 1);
        exc[i] = G729FIX_round(L_temp);
    }
}

// Weighted speech of one subframe: the residual through A(z/g) with an added tilt.
void WeightedSubframe(G729EncInst* st, const Word16* Ap, const Word16* res, Word16* wsp)
{
    Word16 Ap1[MP1];
    Ap1[0] = 4096;
    for (int i = 1; i <= M; i++)
    {
        // Multiplies the weighted filter by 1 - 0.7 z^-1, cut off at order M, 22938 / 32768 being
        // 0.7. With Ap[0] = 4096 the first coefficient loses 2867. Subframes must be filtered in
        // order because mem_w carries over from one to the next.
        Ap1[i] = G729FIX_sub(Ap[i], G729FIX_mult(Ap[i - 1], 22938));
    }
    Word32 ovf = 0;
    G729FIX_Syn_filt(Ap1, res, wsp, L_SUBFR, st->mem_w, 1, &ovf);
}
}  // namespace

// Puts the state into its defined starting condition. The memset comes first since the nonzero
// defaults are written on top of it, and the voice detector and comfort-noise set-up follow on the
// cleared state.
void DAVU_G729a_enc_init(G729EncInst* st, Word16 dtx)
{
    memset(st, 0, sizeof(*st));
    G729FIX_Copy(kLspInit, st->lsp_old, M);
    G729FIX_Copy(kLspInit, st->lsp_old_q, M);
    // Gives the saved filter a leading 1.0, so an unstable first frame falls back to a filter that
    // passes the signal through unchanged.
    st->old_A[0] = 4096;
    st->sharp = SHARPMIN;
    st->pastVad = 1;
    st->ppastVad = 1;
    st->seed = INIT_SEED;
    st->dtx = dtx != 0 ? 1 : 0;
    for (int i = 0; i < 4; i++)
    {
        st->past_qua_en[i] = -14336;
        st->L_exc_err[i] = 0x4000;
        G729FIX_Copy(G729FIX_freq_prev_reset, st->freq_prev[i], M);
    }
    G729FIX_vad_init(st);
    G729FIX_Init_Cod_cng(st);
}

// Second-order recursive filter run in place over the input speech. Two past inputs and two past
// outputs are carried in st, the outputs in double precision, so consecutive blocks must be passed
// in order.
void G729FIX_Pre_Process(G729EncInst* st, Word16* signal, int lg)
{
    // The state in locals: the output may alias it as far as the compiler knows. Each past
    // output is kept as its 32-bit value halved, hi * 2^15 + lo: the product with hi and lo
    // then is one product, 2 * floor(a * y / 2^15).
    const auto Hi = [](Word32 h) { return (Word16)(h >> 15); };
    const auto Lo = [](Word32 h) { return (Word16)(h & 0x7fff); };
    Word16 x0 = st->x0, x1 = st->x1;
    Word32 y1h = ((Word32)st->y1_hi << 15) + st->y1_lo, y2h = ((Word32)st->y2_hi << 15) + st->y2_lo;
    const Word16 a1 = G729FIX_a140[1], a2 = G729FIX_a140[2];
    const Word16 b0 = G729FIX_b140[0], b1 = G729FIX_b140[1], b2 = G729FIX_b140[2];
    // With these coefficient sizes the first three partial sums always fit, and a final sum inside
    // +-2^28 implies that the fourth and fifth did too.
    const bool smallCoefs = a1 > -16384 && a1 < 16384 && a2 > -16384 && a2 < 16384 && b0 > -8192 && b0 < 8192 &&
                            b1 > -16384 && b1 < 16384 && b2 > -8192 && b2 < 8192;
    // With small coefficients the input terms of every sample are known up front: a plain sum
    // of three products, below 2^30 in size.
    constexpr int kMaxLg = 80;
    int32_t fir[kMaxLg];
    Word16 ext[kMaxLg + 2];
    const bool ahead = smallCoefs && lg <= kMaxLg;
    if (ahead)
    {
        // The two previous inputs go in front of the copy, oldest first, so that sample i finds
        // its own value and both predecessors at ext[i + 2], ext[i + 1] and ext[i].
        ext[0] = x1;
        ext[1] = x0;
        memcpy(ext + 2, signal, sizeof(Word16) * lg);
        for (int i = 0; i < lg; i++)
        {
            fir[i] = ext[i + 2] * b0 + ext[i + 1] * b1 + ext[i] * b2;
        }
    }
    for (int i = 0; i < lg; i++)
    {
        Word16 x2;
        if (ahead)
        {
            // The outputs overwrite the inputs: the careful path takes its inputs from the copy.
            i = G729FIX_HighPassRun(fir, signal, i, lg, a1, a2, 2, &y1h, &y2h);
            if (i >= lg)
            {
                break;
            }
            x2 = ext[i];
            x1 = ext[i + 1];
            x0 = ext[i + 2];
        }
        else
        {
            x2 = x1;
            x1 = x0;
            x0 = signal[i];
        }
        // The saturating chain equals the exact sum while no partial sum leaves 32 bits.
        const int64_t t1 = 2 * (((int64_t)a1 * y1h) >> 15);
        const int64_t t2 = 2 * (((int64_t)a2 * y2h) >> 15);
        const int64_t p1 = t1 + t2;
        const int64_t p2 = p1 + 2 * (int64_t)x0 * b0;
        const int64_t p3 = p2 + 2 * (int64_t)x1 * b1;
        const int64_t p4 = p3 + 2 * (int64_t)x2 * b2;
        if ((smallCoefs || (fits32(t1) && fits32(t2) && fits32(p1) && fits32(p2) && fits32(p3))) &&
            p4 > -(1 << 28) + 0x8000 && p4 < (1 << 28) - 0x8000)
        {
            // The range test keeps p4 within 2^28, less a margin for rounding, so multiplying by 8
            // and adding 0x8000 both fit 32 bits.
            const Word32 L8 = (Word32)p4 * 8;
            signal[i] = (Word16)((L8 + 0x8000) >> 16);
            y2h = y1h;
            // The unrounded output is fed back, not the 16-bit sample written to signal. Feeding
            // back rounded values would add noise that the recursion amplifies.
            y1h = L8 >> 1;
            continue;
        }
        Word32 L_tmp = G729FIX_Mpy_32_16(Hi(y1h), Lo(y1h), a1);
        L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(Hi(y2h), Lo(y2h), a2));
        L_tmp = G729FIX_L_mac(L_tmp, x0, b0);
        L_tmp = G729FIX_L_mac(L_tmp, x1, b1);
        L_tmp = G729FIX_L_mac(L_tmp, x2, b2);
        L_tmp = G729FIX_L_shl(L_tmp, 3);
        signal[i] = G729FIX_round(L_tmp);
        Word16 hi, lo;
        G729FIX_L_Extract(L_tmp, &hi, &lo);
        y2h = y1h;
        y1h = ((Word32)hi << 15) + lo;
    }
    if (ahead)
    {
        // signal now holds outputs, so the last two inputs are taken from the copy. This also
        // works for lg = 0, where ext[1] and ext[0] are the values that were loaded.
        x0 = ext[lg + 1];
        x1 = ext[lg];
    }
    st->x0 = x0;
    st->x1 = x1;
    st->y1_hi = Hi(y1h);
    st->y1_lo = Lo(y1h);
    st->y2_hi = Hi(y2h);
    st->y2_lo = Lo(y2h);
}

// Encodes one frame and advances the history by 80 samples. A speech frame fills 12 words of ana:
// the flag 1, two for the spectrum, five for the first subframe (lag, parity, pulse index, signs,
// gains) and four for the second, which has no parity. When no speech is found and vad_enable is
// 1, G729FIX_Cod_cng is handed ana instead.
void G729FIX_Coder_ld8a(G729EncInst* st, Word16* ana, Word16 frame, Word16 vad_enable)
{
    // The frame being coded starts at sample 120 of the 240-sample window, followed by 40 samples
    // of lookahead. The history shift at the end frees the last 80 samples, which must be filled
    // with new speech before the next call.
    Word16* speech = st->old_speech + 240 - L_FRAME - 40;
    const Word16* p_window = st->old_speech;
    Word16* wsp = st->old_wsp + PIT_MAX;
    Word16* exc = st->old_exc + PIT_MAX + L_INTERPOL;
    Word16 Aq_t[2 * MP1], Ap_t[2 * MP1];
    Word32 ovf = 0;

    {
        Word16 r_l[NP + 1], r_h[NP + 1], rc[M], lsp_new[M], lsp_new_q[M], rh_nbe[MP1], lsf_new[M], exp_R0, Vad, temp;
        Word16 A_t[MP1];
        Autocorr(p_window, NP, r_h, r_l, &exp_R0);
        // The copy is made before Lag_window changes r_h in place, since G729FIX_Update_cng is
        // given the unwindowed correlations.
        G729FIX_Copy(r_h, rh_nbe, MP1);
        Lag_window(NP, r_h, r_l);
        G729FIX_Levinson(st, r_h, r_l, A_t, rc, &temp);
        G729FIX_Az_lsp(A_t, lsp_new, st->lsp_old);
        G729FIX_Lsp_lsf(lsp_new, lsf_new, M);
        G729FIX_vad(st, rc[1], lsf_new, r_h, r_l, exp_R0, p_window, frame, st->pastVad, st->ppastVad, &Vad);
        G729FIX_Update_cng(st, rh_nbe, exp_R0, Vad);

        if (Vad == 0 && vad_enable == 1)
        {
            // pastVad still describes the previous frame at this point, so it is passed on before
            // the two history flags are shifted.
            G729FIX_Cod_cng(st, exc, st->pastVad, st->lsp_old_q, Aq_t, ana, st->freq_prev, &st->seed);
            st->ppastVad = st->pastVad;
            st->pastVad = Vad;
            const Word16* Aq = Aq_t;
            // No code is searched in a noise frame, but the filters still run so their memories
            // match what was sent. mem_w follows the weighted speech, and mem_w0 the weighted
            // difference between the residual and the noise excitation. The next speech frame then
            // starts without a jump.
            for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
            {
                Word16 xn[L_SUBFR];
                G729FIX_Residu(Aq, &speech[i_subfr], xn, L_SUBFR);
                G729FIX_Weight_Az(Aq, GAMMA1, M, Ap_t);
                WeightedSubframe(st, Ap_t, xn, &wsp[i_subfr]);
                for (int i = 0; i < L_SUBFR; i++)
                {
                    xn[i] = G729FIX_sub(xn[i], exc[i_subfr + i]);
                }
                G729FIX_Syn_filt(Ap_t, xn, xn, L_SUBFR, st->mem_w0, 1, &ovf);
                Aq += MP1;
            }
            st->sharp = SHARPMIN;
            G729FIX_Copy(&st->old_speech[L_FRAME], &st->old_speech[0], 240 - L_FRAME);
            G729FIX_Copy(&st->old_wsp[L_FRAME], &st->old_wsp[0], PIT_MAX);
            G729FIX_Copy(&st->old_exc[L_FRAME], &st->old_exc[0], PIT_MAX + L_INTERPOL);
            return;
        }
        *ana++ = 1;
        st->seed = INIT_SEED;
        st->ppastVad = st->pastVad;
        st->pastVad = Vad;
        Qua_lsp(st, lsp_new, lsp_new_q, ana);
        ana += 2;
        // Interpolation needs the previous frame's quantised pairs, so they are replaced only
        // afterwards. Copying lsp_new_q first would make the first subframe use the new spectrum
        // alone.
        G729FIX_Int_qlpc(st->lsp_old_q, lsp_new_q, Aq_t);
        G729FIX_Weight_Az(&Aq_t[0], GAMMA1, M, &Ap_t[0]);
        G729FIX_Weight_Az(&Aq_t[MP1], GAMMA1, M, &Ap_t[MP1]);
        G729FIX_Copy(lsp_new, st->lsp_old, M);
        G729FIX_Copy(lsp_new_q, st->lsp_old_q, M);
    }

    // The residual is written into the excitation buffer. It serves the weighted speech, the
    // target of each subframe and the short-lag part of the pitch search, until the final
    // excitation overwrites it subframe by subframe.
    G729FIX_Residu(&Aq_t[0], &speech[0], &exc[0], L_SUBFR);
    G729FIX_Residu(&Aq_t[MP1], &speech[L_SUBFR], &exc[L_SUBFR], L_SUBFR);
    WeightedSubframe(st, &Ap_t[0], &exc[0], &wsp[0]);
    WeightedSubframe(st, &Ap_t[MP1], &exc[L_SUBFR], &wsp[L_SUBFR]);

    const Word16 T_op = Pitch_ol_fast(wsp);
    // Seven lags around the open-loop estimate, moved as a block at either limit. An estimate of
    // 142 would give 139 to 145 and becomes 137 to 143.
    Word16 T0_min = (Word16)(T_op - 3);
    if (T0_min < PIT_MIN)
    {
        T0_min = PIT_MIN;
    }
    Word16 T0_max = (Word16)(T0_min + 6);
    if (T0_max > PIT_MAX)
    {
        T0_max = PIT_MAX;
        T0_min = (Word16)(T0_max - 6);
    }

    const Word16* Aq = Aq_t;
    const Word16* Ap = Ap_t;
    for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
    {
        Word16 h1[L_SUBFR], xn[L_SUBFR], xn2[L_SUBFR], code[L_SUBFR], y1[L_SUBFR], y2[L_SUBFR];
        Word16 g_coeff[4], g_coeff_cs[5], exp_g_coeff_cs[5];
        // The impulse response is found by filtering a single 1.0 (4096) with cleared memory,
        // which is not written back.
        h1[0] = 4096;
        G729FIX_Set_zero(&h1[1], L_SUBFR - 1);
        {
            Word16 zero[M] = {0};
            G729FIX_Syn_filt(Ap, h1, h1, L_SUBFR, zero, 0, &ovf);
        }
        // The target is computed without updating mem_w0, because the excitation is not final yet.
        // The loop at the end of the subframe writes that memory directly.
        G729FIX_Syn_filt(Ap, &exc[i_subfr], xn, L_SUBFR, st->mem_w0, 0, &ovf);

        Word16 T0_frac;
        const Word16 T0 = Pitch_fr3_fast(&exc[i_subfr], xn, h1, T0_min, T0_max, i_subfr, &T0_frac);
        const Word16 index = Enc_lag3(T0, T0_frac, &T0_min, &T0_max, i_subfr);
        *ana++ = index;
        if (i_subfr == 0)
        {
            *ana++ = Parity_Pitch(index);
        }
        // exc now holds the adaptive vector left by Pitch_fr3_fast. It is filtered from mem_zero,
        // so y1 contains only this vector's own contribution.
        G729FIX_Syn_filt(Ap, &exc[i_subfr], y1, L_SUBFR, st->mem_zero, 0, &ovf);
        Word16 gain_pit = G_pitch(xn, y1, g_coeff);
        const Word16 taming = test_err(st, T0, T0_frac);
        if (taming == 1 && gain_pit > GPCLIP)
        {
            gain_pit = GPCLIP;
        }
        UpdateTarget(xn, y1, gain_pit, xn2);
        Word16 sign;
        *ana++ = ACELP_Code_A(xn2, h1, T0, st->sharp, code, y2, &sign);
        *ana++ = sign;

        // Converts the output of G_pitch to the quantiser's convention, in which exponents have
        // the opposite sign. Entry 1 stands for minus twice the correlation of xn and y1: the
        // value is negated, and the factor of two goes into the exponent.
        g_coeff_cs[0] = g_coeff[0];
        exp_g_coeff_cs[0] = G729FIX_negate(g_coeff[1]);
        g_coeff_cs[1] = G729FIX_negate(g_coeff[2]);
        exp_g_coeff_cs[1] = G729FIX_negate(G729FIX_add(g_coeff[3], 1));
        Corr_xy2(xn, y1, y2, g_coeff_cs, exp_g_coeff_cs);
        Word16 gain_code;
        *ana++ = Qua_gain(st, code, g_coeff_cs, exp_g_coeff_cs, &gain_pit, &gain_code, taming);

        // The quantised pitch gain, kept within its limits, becomes the sharpening factor of the
        // next subframe. This has to follow the code search above, which uses the factor from the
        // subframe before.
        st->sharp = gain_pit;
        if (st->sharp > SHARPMAX)
        {
            st->sharp = SHARPMAX;
        }
        if (st->sharp < SHARPMIN)
        {
            st->sharp = SHARPMIN;
        }
        // Replaces the adaptive vector by the full quantised excitation. The next subframe's pitch
        // search reads it as history, so this must be done before the loop moves on.
        UpdateExcitation(&exc[i_subfr], code, gain_pit, gain_code);
        G729FIX_update_exc_err(st->L_exc_err, gain_pit, T0);
        // The memory of the weighting filter is the remaining error xn - gain_pit * y1 - gain_code
        // * y2 over the last M samples. Its parts are already filtered, so no second filter run is
        // needed.
        for (int i = L_SUBFR - M, j = 0; i < L_SUBFR; i++, j++)
        {
            const Word16 temp = G729FIX_extract_h(G729FIX_L_shl(G729FIX_L_mult(y1[i], gain_pit), 1));
            const Word16 k = G729FIX_extract_h(G729FIX_L_shl(G729FIX_L_mult(y2[i], gain_code), 2));
            st->mem_w0[j] = G729FIX_sub(xn[i], G729FIX_add(temp, k));
        }
        Aq += MP1;
        Ap += MP1;
    }
    (void)Aq;
    // Moves the last 160 speech samples and the tail of the weighted speech and excitation to the
    // front. This waits until both subframes are done, since speech, wsp and exc point into these
    // buffers.
    G729FIX_Copy(&st->old_speech[L_FRAME], &st->old_speech[0], 240 - L_FRAME);
    G729FIX_Copy(&st->old_wsp[L_FRAME], &st->old_wsp[0], PIT_MAX);
    G729FIX_Copy(&st->old_exc[L_FRAME], &st->old_exc[0], PIT_MAX + L_INTERPOL);
}
