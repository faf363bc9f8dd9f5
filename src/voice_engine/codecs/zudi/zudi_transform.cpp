/*
 * Carries a 480-sample frame from time to spectrum and back. On the way in, the frame is
 * high-passed and split into two half-rate bands, a lattice filter whitens each band, and one
 * complex FFT transforms both together. The way back runs the inverse FFT, the inverse lattice and
 * the band combiner. The fixed-point scales have to agree along this path: the analysis lattice
 * delivers Q9 samples and the forward transform turns them into Q7 values. Filter memories belong
 * to the caller and link one frame to the next, so frames have to be processed in order with the
 * same state.
 */
#include "voice_engine/codecs/zudi/zudi_transform.h"

#include <string.h>

#include "voice_engine/codecs/zudi/zudi_fixmath.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace zudi;

// Four coefficients, each as a high and a low 16-bit half: a1, a2, then b1 - a1 and b2 - a2 with
// five more fraction bits. From the high halves, a1 is -31932 / 2^14 = -1.949 and b1 - a1 is
// -26748 / 2^19 = -0.051, so b1 is about -2; likewise b2 is 0.950 + 0.050, about 1. Both zeros
// therefore lie at DC, which this filter removes.
const int16_t DAVU_ZUDIFIX_HPstcoeff_in_Q30[8] = {-31932, 16189, 15562, 17243, -26748, -17186, 26296, -27476};
const int16_t DAVU_ZUDIFIX_HPstcoeff_out_1_Q30[8] = {-32719, -1306, 16337, 11486, 8918, 26078, -8935, 3956};
const int16_t DAVU_ZUDIFIX_HPstcoeff_out_2_Q30[8] = {-32546, -2953, 16166, 32233, 3383, 13217, -3473, -4597};

namespace
{
constexpr int kN = 240;
constexpr int kSub = 40;
constexpr int kMaxOrder = 12;
const int16_t kUpperAp[2] = {1137, 12537};
const int16_t kLowerAp[2] = {5059, 24379};
// The product has to be 240, and sort_tab_FFT describes the output order of this very sequence, so
// the two change together.
const int kRadices[4] = {4, 3, 5, 4};

// Product of a value and a Q14 constant, rounded.
inline int32_t P14(int32_t x, int32_t c)
{
    // The product needs 64 bits: with six fraction bits a sum of 240 values of 127 reaches 1.95
    // million, and 2^14 times that is beyond 2^31.
    return (int32_t)(((int64_t)x * c + 8192) >> 14);
}

// e^(sign j 2 pi i / 240) in Q14.
inline void Twiddle(int iIndex, int iSign, int32_t* piCos, int32_t* piSin)
{
    // The sine is read from the cosine table a quarter turn (60 of 240 steps) earlier; adding kN
    // keeps that index from going negative.
    const int i = iIndex % kN;
    *piCos = costabFFTQ14[i];
    *piSin = iSign * costabFFTQ14[(i + kN - 60) % kN];
}

int32_t MaxAbs2(const int32_t* piA, const int32_t* piB)
{
    const int32_t iA = SPLIBFIX_DAVU_w32maxAbsValue(piA, kN);
    const int32_t iB = SPLIBFIX_DAVU_w32maxAbsValue(piB, kN);
    return iA > iB ? iA : iB;
}

// Brings both 32-bit signals to about 7 significant bits, runs the FFT and scales back.
void NormalisedFft(int32_t* piR, int32_t* piI, int16_t* psRe, int16_t* psIm, int iSign)
{
    // One shift for both signals keeps their ratio. It puts the largest magnitude between 64 and
    // 128: a peak of 1000000 has 11 spare bits, so e is -13 and the peak becomes 122.
    const int e = SPLIBFIX_DAVU_L_norm(MaxAbs2(piR, piI)) - 24;
    for (int k = 0; k < kN; ++k)
    {
        if (e < 0)
        {
            // Half of the last place that is kept, so the right shift rounds to nearest.
            const int32_t iRound = Shl(1, -e - 1);
            psRe[k] = (int16_t)Shr(Wrap((int64_t)piR[k] + iRound), -e);
            psIm[k] = (int16_t)Shr(Wrap((int64_t)piI[k] + iRound), -e);
        }
        else
        {
            psRe[k] = (int16_t)Shl(piR[k], e);
            psIm[k] = (int16_t)Shl(piI[k], e);
        }
    }
    DAVU_ZUDIFIX_fftradix16fastest(psRe, psIm, iSign);
    for (int k = 0; k < kN; ++k)
    {
        // The FFT is linear, so the same shift taken backwards restores the scale.
        piR[k] = e < 0 ? Shl(psRe[k], -e) : Shr(psRe[k], e);
        piI[k] = e < 0 ? Shl(psIm[k], -e) : Shr(psIm[k], e);
    }
}

int16_t ClampK(int16_t k)
{
    // sqrt(1 - k^2) is defined down to -32767 only.
    return k < -32767 ? -32767 : k;
}

// First-order section y[n] = c x[n] + x[n-1] - c y[n-1], with c in Q15. The single state word
// holds x - c y in Q16, which is all the next sample needs, so a signal can be filtered in pieces
// as long as the state is kept.
void AllPass(int16_t* psX, int iN, int iStride, int16_t sC, int32_t* piS)
{
    for (int i = 0; i < iN; i += iStride)
    {
        const int32_t x = psX[i];
        const int32_t a = SPLIBFIX_DAVU_l_add_sat((x * sC) * 2, *piS);
        *piS = SPLIBFIX_DAVU_l_add_sat(((a >> 16) * -(int32_t)sC) * 2, Shl(x, 16));
        psX[i] = (int16_t)(a >> 16);
    }
}

// Multiplies by a coefficient given as two 16-bit halves, which yields s (65536 h + l) / 2^32. For
// a Q30 coefficient that is a quarter of the true product; the state is stored four times too
// large to make up for it.
inline int32_t HpM(int16_t sH, int16_t sL, int32_t iS)
{
    return Wrap((int64_t)Mul16(sH, iS) + (Mul16(sL, iS) >> 16));
}
}  // namespace

// Each stage turns a block of iLen into r blocks of iLen / r, of which block p collects the bins
// with index p modulo r. The block lengths are 240, 60, 20 and 4.
void DAVU_ZUDIFIX_fftradix16fastest(int16_t* psRe, int16_t* psIm, int iSign)
{
    // Decimation in frequency over 4 x 3 x 5 x 4; the output lies in digit-reversed order. The
    // stages keep kFrac fraction bits so that rounding does not build up over the four stages.
    constexpr int kFrac = 6;
    int32_t aiRe[kN];
    int32_t aiIm[kN];
    for (int k = 0; k < kN; ++k)
    {
        aiRe[k] = psRe[k] * (1 << kFrac);
        aiIm[k] = psIm[k] * (1 << kFrac);
    }
    int iLen = kN;
    for (int iStage = 0; iStage < 4; ++iStage)
    {
        const int r = kRadices[iStage];
        const int iStep = iLen / r;
        for (int iBase = 0; iBase < kN; iBase += iLen)
        {
            for (int j = 0; j < iStep; ++j)
            {
                int32_t aiXr[5];
                int32_t aiXi[5];
                for (int q = 0; q < r; ++q)
                {
                    aiXr[q] = aiRe[iBase + j + q * iStep];
                    aiXi[q] = aiIm[iBase + j + q * iStep];
                }
                for (int p = 0; p < r; ++p)
                {
                    int32_t iYr = aiXr[0];
                    int32_t iYi = aiXi[0];
                    for (int q = 1; q < r; ++q)
                    {
                        int32_t c;
                        int32_t s;
                        // A root of unity of order r is 240 / r table steps, such as 80 for r = 3;
                        // p q is reduced modulo r because the root repeats.
                        Twiddle((kN / r) * ((p * q) % r), iSign, &c, &s);
                        iYr += P14(aiXr[q], c) - P14(aiXi[q], s);
                        iYi += P14(aiXr[q], s) + P14(aiXi[q], c);
                    }
                    // Rotation between the stages. It is zero for p = 0 or j = 0, and skipping it
                    // there avoids a needless rounding.
                    const int iTw = (kN / iLen) * p * j;
                    if (iTw != 0)
                    {
                        int32_t c;
                        int32_t s;
                        Twiddle(iTw, iSign, &c, &s);
                        const int32_t iR = iYr;
                        iYr = P14(iR, c) - P14(iYi, s);
                        iYi = P14(iR, s) + P14(iYi, c);
                    }
                    aiRe[iBase + j + p * iStep] = iYr;
                    aiIm[iBase + j + p * iStep] = iYi;
                }
            }
        }
        iLen = iStep;
    }
    constexpr int32_t kHalf = 1 << (kFrac - 1);
    for (int k = 0; k < kN; ++k)
    {
        psRe[k] = (int16_t)((aiRe[sort_tab_FFT[k]] + kHalf) >> kFrac);
        psIm[k] = (int16_t)((aiIm[sort_tab_FFT[k]] + kHalf) >> kFrac);
    }
}

// Packs the bands as lower + i upper, so one complex FFT serves two real signals. The rotation
// ahead of it makes bins k and 239 - k of a real signal complex conjugates, which lets sums and
// differences of the pair separate the bands. The lower band ends up in bins 0 to 119, the upper
// band mirrored in 239 down to 120.
void DAVU_ZUDIFIX_time2spec(int16_t* psLower, int16_t* psUpper, int16_t* psOutRe, int16_t* psOutIm)
{
    int32_t aiR[kN];
    int32_t aiI[kN];
    for (int k = 0; k < kN; ++k)
    {
        const int32_t c = ZUDIFIX_DAVU_cosTab1[k];
        const int32_t s = ZUDIFIX_DAVU_sinTab1[k];
        const int32_t a = c * psLower[k] + s * psUpper[k];
        const int32_t b = c * psUpper[k] - s * psLower[k];
        // 16921 / 2^19 is about 0.0323, or 1 / (2 sqrt(240)). The pair sums below double each bin,
        // so the transform as a whole scales by 1 / sqrt(240).
        aiR[k] = (Mul16(16921, a >> 7) + 4) >> 3;
        aiI[k] = (Mul16(16921, b >> 7) + 4) >> 3;
    }
    NormalisedFft(aiR, aiI, psLower, psUpper, -1);
    for (int k = 0; k < kN / 2; ++k)
    {
        const int16_t c = ZUDIFIX_DAVU_cosTab2[k];
        const int16_t s = ZUDIFIX_DAVU_sinTab2[k];
        // A and B are twice the real and imaginary part of the lower band's bin k; D and C are the
        // same for the upper band.
        const int32_t A = Wrap((int64_t)aiR[k] + aiR[kN - 1 - k]);
        const int32_t B = Wrap((int64_t)aiI[k] - aiI[kN - 1 - k]);
        const int32_t C = Wrap((int64_t)aiR[kN - 1 - k] - aiR[k]);
        const int32_t D = Wrap((int64_t)aiI[k] + aiI[kN - 1 - k]);
        // Seven fraction bits were gained before the FFT and nine are dropped here, which takes Q9
        // samples to Q7.
        psOutRe[k] = (int16_t)(Wrap((int64_t)MulR14(A, c) - MulR14(B, s)) >> 9);
        psOutIm[k] = (int16_t)(Wrap((int64_t)MulR14(B, c) + MulR14(A, s)) >> 9);
        psOutRe[kN - 1 - k] = (int16_t)(Wrap(-(int64_t)MulR14(C, c) - MulR14(D, s)) >> 9);
        psOutIm[kN - 1 - k] = (int16_t)(Wrap((int64_t)MulR14(C, s) - MulR14(D, c)) >> 9);
    }
}

// Takes the steps of time2spec backwards: undo the second rotation, merge the two bands into one
// complex spectrum, run the inverse FFT and undo the first rotation.
void DAVU_ZUDIFIX_spec2time(int16_t* psInRe, int16_t* psInIm, int32_t* piOut1, int32_t* piOut2)
{
    for (int k = 0; k < kN / 2; ++k)
    {
        const int16_t c = ZUDIFIX_DAVU_cosTab2[k];
        const int16_t s = ZUDIFIX_DAVU_sinTab2[k];
        const int32_t xr = Shl(psInRe[k], 9);
        const int32_t xi = Shl(psInIm[k], 9);
        const int32_t yr = Shl(psInRe[kN - 1 - k], 9);
        const int32_t yi = Shl(psInIm[kN - 1 - k], 9);
        const int64_t t1 = (int64_t)MulR14(xr, c) + MulR14(xi, s);
        const int64_t t2 = (int64_t)MulR14(xi, c) - MulR14(xr, s);
        const int64_t t3 = -(int64_t)MulR14(yr, s) - MulR14(yi, c);
        const int64_t t4 = (int64_t)MulR14(yi, s) - MulR14(yr, c);
        piOut1[k] = Wrap(t1 - t4);
        piOut1[kN - 1 - k] = Wrap(t1 + t4);
        piOut2[k] = Wrap(t3 + t2);
        piOut2[kN - 1 - k] = Wrap(t3 - t2);
    }
    NormalisedFft(piOut1, piOut2, psInRe, psInIm, 1);
    for (int k = 0; k < kN; ++k)
    {
        // 273 / 2^16 is about 1 / 240 and makes up for the unnormalised FFT. 31727 / 2^10 is about
        // 30.98, or 2 sqrt(240), the counterpart of the factor in time2spec.
        const int32_t a = Mul16(273, piOut1[k]);
        const int32_t b = Mul16(273, piOut2[k]);
        const int16_t c = ZUDIFIX_DAVU_cosTab1[k];
        const int16_t s = ZUDIFIX_DAVU_sinTab1[k];
        piOut1[k] = MulR10(Wrap((int64_t)MulR14(a, c) - MulR14(b, s)), 31727);
        piOut2[k] = MulR10(Wrap((int64_t)MulR14(a, s) + MulR14(b, c)), 31727);
    }
}

// Inverse of the recursive lattice below. With reflection coefficient k, c = sqrt(1 - k^2) and G'
// the previous sample's G of the stage before, each stage computes F = (F + k G') / c and then G =
// c G' + k F. piState keeps the last G of every stage, order + 1 values, to link subframes and
// frames.
void DAVU_ZUDIFIX_normlattice_filter_ma(int16_t sOrder, int32_t* piState, const int16_t* psIn, const int16_t* psCoef,
                                        const int32_t* piGains, int16_t sBand, int16_t* psOut)
{
    const int iOrder = sOrder > kMaxOrder ? kMaxOrder : sOrder;
    for (int iSub = 0; iSub < 6; ++iSub)
    {
        int16_t asK[kMaxOrder];
        int16_t asCth[kMaxOrder];
        int32_t aiIcth[kMaxOrder];
        for (int i = 0; i < iOrder; ++i)
        {
            asK[i] = ClampK(psCoef[iSub * sOrder + i]);
        }
        SPLIBFIX_DAVU_sqrt_1_minus_x2(asK, (int16_t)iOrder, asCth);
        for (int i = 0; i < iOrder; ++i)
        {
            // This is 1 / c in Q16: c = 0.5 is 16384, and the quotient 131071 is about 2.0. ClampK
            // matters here because k = -32768 would make the divisor zero.
            aiIcth[i] = SPLIBFIX_DAVU_div_32_16(2147483647, asCth[i]);
        }
        int32_t g = piGains[sBand + 2 * iSub];
        // Normalising first keeps precision through the up to 12 multiplications by c. The final
        // shift of 9 - n takes n out again, so a Q17 gain and the Q15 signal give Q9 for any n.
        const int n = SPLIBFIX_DAVU_L_norm(g);
        g = Shl(g, n);
        for (int i = 0; i < iOrder; ++i)
        {
            g = MulR15(g, asCth[i]);
        }
        const int16_t* psX = psIn + kSub * iSub;
        int32_t aiF[kSub];
        int32_t aiG[kSub];  // G_k, stage by stage
        for (int m = 0; m < kSub; ++m)
        {
            aiF[m] = Shl(psX[m], 15);
            aiG[m] = aiF[m];
        }
        // First sample, from the memory.
        int32_t iF = aiF[0];
        int32_t aiG0[kMaxOrder + 1];
        aiG0[0] = aiG[0];
        // Sample 0 needs each stage's G from the previous subframe, so it passes through all
        // stages here. The block loops start at sample 1 and use aiG0 as its predecessor.
        for (int i = 1; i <= iOrder; ++i)
        {
            iF = LatMul(aiIcth[i - 1], Wrap((int64_t)MulR15(piState[i - 1], asK[i - 1]) + iF));
            aiG0[i] = Wrap((int64_t)MulR15(piState[i - 1], asCth[i - 1]) + MulR15(iF, asK[i - 1]));
        }
        int32_t aiNewState[kMaxOrder + 1];
        aiNewState[0] = aiG[kSub - 1];
        for (int k = 0; k < iOrder; ++k)
        {
            int32_t aiNext[kSub];
            aiNext[0] = aiG0[k + 1];
            for (int m = 1; m < kSub; ++m)
            {
                aiF[m] = LatMul(aiIcth[k], Wrap((int64_t)MulR15(aiG[m - 1], asK[k]) + aiF[m]));
                aiNext[m] = Wrap((int64_t)MulR15(aiG[m - 1], asCth[k]) + MulR15(aiF[m], asK[k]));
            }
            memcpy(aiG, aiNext, sizeof(aiG));
            aiNewState[k + 1] = aiG[kSub - 1];
        }
        // The stage loops never touch aiF[0], which still holds the input, so the finished first
        // sample is put in here.
        aiF[0] = iF;
        for (int m = 0; m < kSub; ++m)
        {
            psOut[kSub * iSub + m] = (int16_t)ShiftBy(Mul16((int16_t)(g >> 16), aiF[m]), 9 - n);
        }
        memcpy(piState, aiNewState, sizeof(int32_t) * (iOrder + 1));
    }
}

// Synthesis lattice: the input is divided by the gain and by the product of all c, then each stage
// applies the rotation (c f - k s, k f + c s). psState needs order + 1 entries and carries over
// between subframes and calls.
void DAVU_ZUDIFIX_normlattice_filter_ar(int16_t sOrder, int16_t* psState, const int32_t* piIn, const int16_t* psCoef,
                                        const int32_t* piGains, int16_t sBand, int16_t* psOut)
{
    const int iOrder = sOrder > kMaxOrder ? kMaxOrder : sOrder;
    for (int iSub = 0; iSub < 6; ++iSub)
    {
        int16_t asK[kMaxOrder];
        int16_t asCth[kMaxOrder];
        for (int i = 0; i < iOrder; ++i)
        {
            asK[i] = ClampK(psCoef[iSub * sOrder + i]);
        }
        SPLIBFIX_DAVU_sqrt_1_minus_x2(asK, (int16_t)iOrder, asCth);
        // Ten more bits of precision, which leaves room for Q17 gains below 2^21, that is 16.0.
        int32_t g = Shl(piGains[sBand + 2 * iSub], 10);
        for (int i = 0; i < iOrder; ++i)
        {
            g = MulR15(g, asCth[i]);
        }
        const int n = SPLIBFIX_DAVU_L_norm(g);
        const int16_t sTop = (int16_t)(n < 16 ? Shr(g, 16 - n) : Shl(g, n - 16));
        // A normalised sTop lies in 16384 to 32767, so the quotient lies in 65538 to 131071 and a
        // quarter of it fits 16 bits.
        const int16_t sInv = (int16_t)(SPLIBFIX_DAVU_div_32_16(2147483647, sTop) >> 2);
        for (int m = 0; m < kSub; ++m)
        {
            const int32_t iV = Mul15(sInv, piIn[kSub * iSub + m]);
            // The normalising shift cancels here: for any n the result is the input divided by
            // 2^25 times the gain.
            int32_t f = Sat16(n >= 28 ? (int64_t)iV << (n - 28) : (int64_t)(iV >> (28 - n)));
            // Stages run from the top down because psState[i + 1] takes the old psState[i], which
            // the next pass overwrites.
            for (int i = iOrder - 1; i >= 0; --i)
            {
                const int32_t iNext = Sat16(((int64_t)asCth[i] * f - (int64_t)asK[i] * psState[i] + 16384) >> 15);
                psState[i + 1] = Sat16(((int64_t)asK[i] * f + (int64_t)asCth[i] * psState[i] + 16384) >> 15);
                f = iNext;
            }
            psState[0] = (int16_t)f;
            psOut[kSub * iSub + m] = (int16_t)f;
        }
    }
}

// Direct form II in place: w = x - a1 w1 - a2 w2 and y = x + (b1 - a1) w1 + (b2 - a2) w2. Both
// sums have to use the old states, so the states move on last.
void DAVU_ZUDIFIX_HP_Filter_fixDEC32(int16_t* psX, int16_t sN, const int16_t* psCoef, int32_t* piState)
{
    for (int i = 0; i < sN; ++i)
    {
        const int32_t s0 = piState[0];
        const int32_t s1 = piState[1];
        const int32_t x = psX[i];
        const int64_t lB = (int64_t)HpM(psCoef[4], psCoef[5], s0) + HpM(psCoef[6], psCoef[7], s1);
        psX[i] = Sat16(x + (Wrap(lB) >> 7));
        const int64_t lW = (int64_t)x * 4 - HpM(psCoef[0], psCoef[1], s0) - HpM(psCoef[2], psCoef[3], s1);
        piState[1] = s0;
        // The limit of 2^29 keeps the factor of 4 within 32 bits.
        piState[0] = Clamp32(lW, -536870912, 536870911) * 4;
    }
}

void DAVU_ZUDIFIX_init_prefilterbank(zudifix_split_filter_state* pState)
{
    memset(pState, 0, sizeof(*pState));
}

// Two-branch all-pass split: odd samples run through one pair of sections, even samples through
// the other. The 264 outputs per band are the frame's 240 followed by a 24-sample preview of the
// next frame.
void DAVU_ZUDIFIX_SplitAndFilter_fix(int16_t* psIn, int16_t* psLower, int16_t* psUpper,
                                     zudifix_split_filter_state* pState)
{
    DAVU_ZUDIFIX_HP_Filter_fixDEC32(psIn, 480, DAVU_ZUDIFIX_HPstcoeff_in_Q30, pState->highpass_state);
    int16_t asU[264];
    int16_t asV[264];
    memcpy(asU, pState->upper_lookahead, sizeof(pState->upper_lookahead));
    memcpy(asV, pState->lower_lookahead, sizeof(pState->lower_lookahead));
    for (int k = 0; k < kN; ++k)
    {
        asU[24 + k] = psIn[2 * k + 1];
        asV[24 + k] = psIn[2 * k];
    }
    // The newest 24 samples of each phase, already high-passed, open the next frame. The bands
    // therefore lag the input by 48 full-rate samples.
    for (int k = 0; k < 24; ++k)
    {
        pState->upper_lookahead[k] = psIn[433 + 2 * k];
        pState->lower_lookahead[k] = psIn[432 + 2 * k];
    }
    for (int iSec = 0; iSec < 2; ++iSec)
    {
        AllPass(asU, kN, 1, kUpperAp[iSec], &pState->upper_allpass_state[iSec]);
        AllPass(asV, kN, 1, kLowerAp[iSec], &pState->lower_allpass_state[iSec]);
    }
    // The look-ahead runs on copies so that the next frame starts from sample 239's states.
    int32_t aiU[2] = {pState->upper_allpass_state[0], pState->upper_allpass_state[1]};
    int32_t aiV[2] = {pState->lower_allpass_state[0], pState->lower_allpass_state[1]};
    for (int iSec = 0; iSec < 2; ++iSec)
    {
        AllPass(asU + kN, 24, 1, kUpperAp[iSec], &aiU[iSec]);
        AllPass(asV + kN, 24, 1, kLowerAp[iSec], &aiV[iSec]);
    }
    for (int k = 0; k < 264; ++k)
    {
        // The branches agree in phase at low frequencies and oppose each other at high ones, so
        // half the sum is the lower band and half the difference the upper. Adding in int keeps
        // the sum from overflowing.
        psLower[k] = (int16_t)((asU[k] + asV[k]) >> 1);
        psUpper[k] = (int16_t)((asU[k] - asV[k]) >> 1);
    }
}

void DAVU_ZUDIFIX_init_postfilterbank(zudifix_combine_filter_state* pState)
{
    memset(pState, 0, sizeof(*pState));
}

// The coefficient sets are swapped against the split: even samples, which had the lower set there,
// get the upper set here, and odd samples the reverse. Each phase thus passes both sets once and
// the two phases stay aligned.
void DAVU_ZUDIFIX_FilterAndCombine_fix(int16_t* psBranch1, int16_t* psBranch2, int16_t* psOut,
                                       zudifix_combine_filter_state* pState)
{
    for (int iSec = 0; iSec < 2; ++iSec)
    {
        AllPass(psBranch1, kN, 1, kLowerAp[iSec], &pState->lower_allpass_state[iSec]);
        AllPass(psBranch2, kN, 1, kUpperAp[iSec], &pState->upper_allpass_state[iSec]);
    }
    for (int k = 0; k < kN; ++k)
    {
        psOut[2 * k] = psBranch2[k];
        psOut[2 * k + 1] = psBranch1[k];
    }
    DAVU_ZUDIFIX_HP_Filter_fixDEC32(psOut, 480, DAVU_ZUDIFIX_HPstcoeff_out_1_Q30, pState->highpass_state_1);
    DAVU_ZUDIFIX_HP_Filter_fixDEC32(psOut, 480, DAVU_ZUDIFIX_HPstcoeff_out_2_Q30, pState->highpass_state_2);
}
