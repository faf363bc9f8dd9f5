// Fixed-point signal library shared by the jitter buffer, the voice-quality front end, comfort
// noise and the codecs: saturating arithmetic, vectors, searches, energy and correlation, random
// numbers, filters, LPC conversions, FFT and windows. Free functions on caller-owned buffers: no
// state of their own, no allocation, callable from any thread.
//
// Conventions: samples and coefficients int16, accumulators int32, Qn = n fraction bits, right
// shifts of signed values are arithmetic, counts are int16. Plain 32-bit sums wrap; a result
// "truncated to 16 bits" keeps the low 16 bits. A shift of 32 or more gives 0 (-1 for a negative
// value shifted right); a negative amount where a right shift is named shifts left.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // Copies "1.1.0" with strncpy of sLength bytes (nothing for sLength < 1); 0.
    int16_t SPLIBFIX_DAVU_version(char* pszVersion, int16_t sLength);

    // ---- Saturating scalar arithmetic ----
    int16_t SPLIBFIX_DAVU_s_add_sat(int16_t sA, int16_t sB);
    int16_t SPLIBFIX_DAVU_s_sub_sat(int16_t sA, int16_t sB);
    int32_t SPLIBFIX_DAVU_l_add_sat(int32_t iA, int32_t iB);
    int32_t SPLIBFIX_DAVU_l_sub_sat(int32_t iA, int32_t iB);

    // ---- Normalisation and bit counts ----
    // Left shifts that keep x normalised (sign bits minus one, of ~x for negatives): 0 for 0,
    // 15 for -1.
    int16_t SPLIBFIX_DAVU_S_norm(int16_t sX);
    // The same in 32 bits; 0 for 0 and for -1.
    int16_t SPLIBFIX_DAVU_L_norm(int32_t iX);
    // Leading zero bits; 0 for 0.
    int16_t SPLIBFIX_DAVU_normU32(uint32_t uX);
    // Significant bits: 0 for 0, 1 for 1, 2 for 2 and 3, 9 for 256.
    int16_t SPLIBFIX_DAVU_getbits(uint32_t uX);
    // Right shift that keeps sTimes squares of the largest magnitude within 31 bits:
    // getbits(sTimes) - L_norm(max^2), not below 0; 0 when the largest magnitude is 0. The running
    // maximum is a 16-bit value starting at -1, so a sample of -32768 never counts and n < 1 (or
    // only -32768) uses L_norm(1) = 30.
    int16_t SPLIBFIX_DAVU_getScalingSquare(const int16_t* psX, int16_t sN, int16_t sTimes);

    // ---- Division ----
    // num / den truncated towards zero; 0x7fffffff for den 0 and for -2^31 / -1.
    int32_t SPLIBFIX_DAVU_div_32_16(int32_t iNum, int16_t sDen);
    // The low 16 bits of num / den (truncated); 32767 for den 0.
    int16_t SPLIBFIX_DAVU_div_32_16_res16(int32_t iNum, int16_t sDen);
    // Unsigned num / den; 0xffffffff for den 0.
    uint32_t SPLIBFIX_DAVU_div_U32_U16(uint32_t uNum, uint16_t uDen);
    // Q31 quotient floor(num 2^31 / den) for 0 <= num < den by 31 steps of long division; 0 for
    // num 0. Other operands give an undefined (but harmless) value.
    int32_t SPLIBFIX_DAVU_div32(int32_t iNum, int32_t iDen);
    // num / den in Q31 with den = denHi 2^16 + denLo 2 (normalised, denLo in Q15), by one
    // Newton-Raphson step from div_32_16(0x1fffffff, denHi).
    int32_t SPLIBFIX_DAVU_Div_32(int32_t iNum, int16_t sDenHi, int16_t sDenLo);

    // ---- Square roots ----
    // Square root of x >= 0 by a series around one half; at most 46340 (46338 for 0x7fffffff).
    int32_t SPLIBFIX_DAVU_sqrt(int32_t iX);
    // y[i] = sqrt(0x3fffffff - x[i]^2): sqrt(1 - x^2) in Q15 for x in Q15.
    void SPLIBFIX_DAVU_sqrt_1_minus_x2(const int16_t* psX, int16_t sN, int16_t* psY);

    // ---- Vector operations (n elements; 16-bit results keep their low 16 bits) ----
    void SPLIBFIX_DAVU_memset16(int16_t* psY, int16_t sValue, int16_t sN);
    void SPLIBFIX_DAVU_memset32(int32_t* piY, int32_t iValue, int16_t sN);
    int16_t SPLIBFIX_DAVU_w16zeros(int16_t* psY, int16_t sN);
    int16_t SPLIBFIX_DAVU_w32zeros(int32_t* piY, int16_t sN);
    // yEnd[-i] = x[i].
    void SPLIBFIX_DAVU_memcpy_reversedOrder(int16_t* psYEnd, const int16_t* psX, int16_t sN);
    // The last n of the len samples of x; returns n.
    int16_t SPLIBFIX_DAVU_w16right(const int16_t* psX, int16_t sLen, int16_t sN, int16_t* psY);
    // x >> s for s > 0, x << -s otherwise.
    void SPLIBFIX_DAVU_w16shift(int16_t* psY, int16_t sN, const int16_t* psX, int16_t sShift);
    void SPLIBFIX_DAVU_w32shift(int32_t* piY, int16_t sN, const int32_t* piX, int16_t sShift);
    // (int16)(x >> s) for s >= 0, (int16)(x << -s) for negative s.
    void SPLIBFIX_DAVU_w32tow16shift(int16_t* psY, int16_t sN, const int32_t* piX, int16_t sShift);
    // (a + b) >> s.
    void SPLIBFIX_DAVU_w16add_shift(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift);
    // (a[i] b[i]) >> s.
    void SPLIBFIX_DAVU_w16mult_shift(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift);
    // (a[i] b[-i]) >> s, b read backwards from its pointer.
    void SPLIBFIX_DAVU_w16mult_shift_rev(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN,
                                         int16_t sShift);
    // (g x[i]) >> s.
    void SPLIBFIX_DAVU_scaleVecWithFixedConstant(const int16_t* psX, int16_t* psY, int16_t sGain, int16_t sN,
                                                 int16_t sShift);
    // (g x[i]) >> s limited to -32768 .. 32767.
    void SPLIBFIX_DAVU_scaleVecWithFixedConstant_SAT(const int16_t* psX, int16_t* psY, int16_t sGain, int16_t sN,
                                                     int16_t sShift);
    // (r + g x[i]) >> s, the sum in plain 32 bits.
    void SPLIBFIX_DAVU_ScaleVecWithGainWithRounding(int16_t* psY, const int16_t* psX, int16_t sGain, int32_t iRound,
                                                    int16_t sShift, int16_t sN);
    // y[i] + ((r + g x[i]) >> s).
    void SPLIBFIX_DAVU_AddScaleVecWithGainWithRounding(int16_t* psY, const int16_t* psX, int16_t sGain, int32_t iRound,
                                                       int16_t sShift, int16_t sN);
    // ((ga a[i]) >> sa) + ((gb b[i]) >> sb).
    void SPLIBFIX_DAVU_addScaledVecToScaledVec(const int16_t* psA, int16_t sGainA, int16_t sShiftA, const int16_t* psB,
                                               int16_t sGainB, int16_t sShiftB, int16_t* psY, int16_t sN);
    // (ga a[i] + gb b[i] + (2^s >> 1)) >> s, the sum in plain 32 bits.
    void SPLIBFIX_DAVU_addScaledVecToScaledVecRnd(const int16_t* psA, int16_t sGainA, const int16_t* psB,
                                                  int16_t sGainB, int16_t sShift, int16_t* psY, int16_t sN);

    // ---- Searches ----
    // Largest |x| limited to 32767 (-32768 counts as 32767); 0 for n < 1.
    int16_t SPLIBFIX_DAVU_w16maxAbsValue(const int16_t* psX, int16_t sN);
    // Largest |x| taken unsigned and limited to 0x7fffffff; 0 for n < 1.
    int32_t SPLIBFIX_DAVU_w32maxAbsValue(const int32_t* piX, int16_t sN);
    // Index of the largest or smallest value, the first one on ties; 0 for n < 1.
    int16_t SPLIBFIX_DAVU_w16maxIndex(const int16_t* psX, int16_t sN);
    int16_t SPLIBFIX_DAVU_w16minIndex(const int16_t* psX, int16_t sN);
    int16_t SPLIBFIX_DAVU_w32maxIndex(const int32_t* piX, int16_t sN);
    int16_t SPLIBFIX_DAVU_w32minIndex(const int32_t* piX, int16_t sN);
    // The largest or smallest value of n >= 1 values (-2^31 or 0x7fffffff for n < 1).
    int32_t SPLIBFIX_DAVU_w32maxValue(const int32_t* piX, int16_t sN);
    int32_t SPLIBFIX_DAVU_w32minValue(const int32_t* piX, int16_t sN);

    // ---- Energy and correlation (plain 32-bit sums) ----
    // Sum of (x[i]^2 >> s) with s = getScalingSquare(x, n, n), written to scale.
    int32_t SPLIBFIX_DAVU_energy(const int16_t* psX, int16_t sN, int32_t* piScale);
    // Sum of (a[i] b[i] >> s), each product shifted before it is added.
    int32_t SPLIBFIX_DAVU_dot_w16_w16(const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift);
    // out[k] = sum over j < len of (x[j] y[k step + j] >> s), k = 0 .. lags - 1.
    void SPLIBFIX_DAVU_CrossCorr(int32_t* piOut, const int16_t* psX, const int16_t* psY, int16_t sLen, int16_t sLags,
                                 int16_t sShift, int16_t sStep);

    // ---- Random numbers ----
    // seed = (seed 69069 + 1) & 0x7fffffff; returns it.
    int32_t SPLIBFIX_DAVU_w32incseed(int32_t* piSeed);
    // The next seed >> 16 (0 .. 32767).
    int16_t SPLIBFIX_DAVU_w16randu(int32_t* piSeed);
    int16_t SPLIBFIX_DAVU_w16randuarr(int16_t* psY, int16_t sN, int32_t* piSeed);
    // SPLIBFIX_DAVU_randnTbl[next seed >> 23].
    int16_t SPLIBFIX_DAVU_w16randn(int32_t* piSeed);
    // n consecutive table values from position & 511, wrapping at 512; position += n; returns n.
    int16_t SPLIBFIX_DAVU_w16randnarr(int16_t* psY, int16_t sN, int32_t* piPosition);

    // ---- Tables ----
    // Zero-mean Gaussian sequence, deviation 8192 (unit variance in Q13).
    extern const int16_t SPLIBFIX_DAVU_randnTbl[512];
    // sin(2 pi i / 1024) in Q15; cosines 256 entries on.
    extern const int16_t SPLIBFIX_DAVU_sinTbl1024[1024];
    // round(16384 sin^2(pi (i + 1) / 512)).
    extern const int16_t SPLIBFIX_DAVU_HANNINGTAB[256];
    // cos and sin of i degrees in Q13.
    extern const int16_t SPLIBFIX_DAVU_cosTbl[360];
    extern const int16_t SPLIBFIX_DAVU_sinTbl[360];

    // ---- Filters (Q12 coefficients, element 0 first) ----
    // FIR: y[i] = (limited(sum b[j] x[i - j]) + 2048) >> 12 with the sum limited to
    // -0x8000000 .. 0x7fff7ff. Past inputs come from the state (newest last, stateLen >= bLen - 1),
    // which afterwards holds the newest stateLen inputs: moved down by n with the inputs appended
    // when n < stateLen, else refilled from the end of x. Returns n.
    int16_t SPLIBFIX_DAVU_filterma(const int16_t* psB, int16_t sBLen, const int16_t* psX, int16_t sN, int16_t* psState,
                                   int16_t sStateLen, int16_t* psY);
    // The same FIR over x, which is preceded in memory by bLen - 1 history samples.
    void SPLIBFIX_DAVU_filterma_Fast(const int16_t* psX, int16_t* psY, const int16_t* psB, int16_t sBLen, int16_t sN);
    // All-pole filter 1/A (a[0] = 4096 implied) with a low precision word per sample:
    // c = x << 12 - sum a[j] yHigh(i - j), d = -sum a[j] yLow(i - j), y = (c + (d >> 12) + 2048) >> 12,
    // yLow = c + (d >> 12) - 4096 y, both kept to 16 bits. Past values come from the states
    // (newest last, lengths >= aLen - 1), which are updated like the FIR state. yLen is not used.
    // Returns n.
    int16_t SPLIBFIX_DAVU_filterar(const int16_t* psA, int16_t sALen, const int16_t* psX, int16_t sN, int16_t* psState,
                                   int16_t sStateLen, int16_t* psStateLow, int16_t sStateLowLen, int16_t* psY,
                                   int16_t sYLen, int16_t* psYLow);
    // All-pole filter: y[i] = (limited(a[0] x[i] - sum a[j] y[i - j]) + 2048) >> 12; y is preceded in
    // memory by aLen - 1 previous outputs. x and y may be the same array.
    void SPLIBFIX_DAVU_filterar_Fast(const int16_t* psX, int16_t* psY, const int16_t* psA, int16_t sALen, int16_t sN);
    // Decimating FIR: y[k] = sat16((2048 + sum b[j] x[m - j]) >> 12) with m = delay + k factor (x
    // preceded by history where m - j < 0). 0, or -1 with nothing written when
    // xLen < delay + factor (yLen - 1) + 1.
    int16_t SPLIBFIX_DAVU_downsample_Fast(const int16_t* psX, int16_t sXLen, int16_t* psY, int16_t sYLen,
                                          const int16_t* psB, int16_t sBLen, int16_t sFactor, int16_t sDelay);
    // All-pass half-band rate changers (Q16 sections), 8-word state cleared by the caller:
    // n samples to n / 2 (an odd last sample is ignored), and n samples to 2n; both saturate.
    void SPLIBFIX_DAVU_downsampling2(const int16_t* psX, int16_t sN, int16_t* psY, int32_t* piState);
    void SPLIBFIX_DAVU_upsampling2(const int16_t* psX, int16_t sN, int16_t* psY, int32_t* piState);

    // ---- Correlation and LPC (A in Q12 with A[0] = 4096, K in Q15) ----
    // R[0] .. R[order] (order below 0 means n) with the shift of the largest magnitude, that
    // magnitude kept as a 16-bit running value (a -32768 counts as 32768 only as the last
    // sample); returns order + 1.
    int16_t SPLIBFIX_DAVU_autocorr32(const int16_t* psX, int16_t sN, int16_t sOrder, int32_t* piR);
    // The same with -32768 counting as 32767; writes the shift to scale. rLen is not used.
    int16_t SPLIBFIX_DAVU_autocorr32_bugfixed(const int16_t* psX, int16_t sN, int16_t sOrder, int32_t* piR,
                                              int16_t sRLen, int32_t* piScale);

    // Largest order taken by the Levinson and Schur recursions (their double-precision rows live
    // on the stack); a larger order returns 0 and writes nothing.
    enum
    {
        SPLIBFIX_DAVU_MAX_LPC_ORDER = 32
    };
    // Levinson-Durbin in double precision: 1 with A[0..order] and K[0..order-1]; 0 when a
    // reflection coefficient from the second on exceeds 32750 in magnitude (or overflows its
    // normalisation: K[i] = 32767 or -32768), with K written up to it and A not written.
    int16_t SPLIBFIX_DAVU_levinson32(const int32_t* piR, int16_t* psA, int16_t* psK, int16_t sOrder);
    // Schur recursion on 16-bit rows: K[0..order-1] (32767 in magnitude where |P1| = P0, 0 from the
    // stage where P0 < |P1| on); returns the last P0. Order 0 .. SPLIBFIX_DAVU_MAX_LPC_ORDER.
    int16_t SPLIBFIX_DAVU_reflectionCoeff16(const int32_t* piR, int16_t sOrder, int16_t* psK);
    // Step-down recursion A -> K; A[1 .. order - 1] is overwritten.
    void SPLIBFIX_DAVU_a2k16(int16_t* psA, int16_t sOrder, int16_t* psK);
    // Step-up recursion K -> A[0..order], kept to 16 bits.
    void SPLIBFIX_DAVU_k2a16(const int16_t* psK, int16_t sOrder, int16_t* psA);
    // In place: reflection coefficients to log-area ratios and back.
    void SPLIBFIX_DAVU_k2lar16(int16_t* psV, int16_t sN);
    void SPLIBFIX_DAVU_lar2k16(int16_t* psV, int16_t sN);

    // ---- Transforms and windows (interleaved real, imaginary int16 pairs, 2^order points) ----
    // Bit-reversal permutation in place; 0, or -1 with the data untouched for order outside 0 .. 10.
    int16_t SPLIBFIX_DAVU_cbrev(int16_t* psData, int16_t sOrder);
    // Forward FFT in place on bit-reversed data, scaled by 1/N; mode 0 truncates, mode 1 rounds.
    // 0, or -1 with the data untouched for order outside 0 .. 10.
    int16_t SPLIBFIX_DAVU_cfft(int16_t* psData, int16_t sOrder, int16_t sMode);
    // Inverse FFT in place on bit-reversed data with a block-floating-point shift per stage;
    // returns the total exponent e (the unscaled inverse is the output times 2^e), or -1 with the
    // data untouched for order outside 0 .. 10.
    int16_t SPLIBFIX_DAVU_cifft(int16_t* psData, int16_t sOrder, int16_t sMode);
    // n values of the rising half of a Hanning window in Q14.
    void SPLIBFIX_DAVU_hanning(int16_t* psW, int16_t sN);

#ifdef __cplusplus
}
#endif
