/*
 * Finds the pitch of each 240-sample lower-band frame, removes it with a long-term pre-filter, and
 * derives perceptually weighted LPC coefficients and gains for both bands. The pitch analysis
 * decimates the band, picks two half-frame lags by log correlation, measures four quarter-frame
 * gains and then filters with 24 samples of lookahead. The LPC stage takes that filtered signal
 * and the pitch gains, and works through six overlapping 256-sample windows per frame. History,
 * old lags and smoothed correlations live in the caller's state structures, which must be
 * initialised first and passed frame by frame in order.
 */
#include "voice_engine/codecs/zudi/zudi_analysis.h"

#include <stdlib.h>
#include <string.h>

#include "voice_engine/codecs/zudi/zudi_fixmath.h"
#include "voice_engine/codecs/zudi/zudi_transform.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace zudi;

namespace
{
constexpr int kFrameSamples = 240;
constexpr int kHist = 190;
// Lags the filter's history can serve (Q7); decoded lags are held inside.
constexpr int32_t kMinLagQ7 = 8 * 128;
// With 190 samples of history the earliest tap at this lag is 190 - 180 - 4 = 6. At the minimum of
// 8, the latest tap is g - 8 + 6 = g - 2, which has already been written.
constexpr int32_t kMaxLagQ7 = 180 * 128;

const int32_t kApUpper[2] = {1137, 12537};
const int32_t kApLower[2] = {5059, 24379};
const int16_t kACof12[3] = {4096, -3072, 1024};
// Q14 interpolation taps, one row per eighth of a sample. Row 4 is the whole-sample position, and
// rows 1 to 3 are rows 7 to 5 reversed.
const int16_t kIntrp[8][9] = {
    {-367, 1090, -2706, 9945, 10596, -3318, 1626, -781, 287},
    {-325, 953, -2292, 7301, 12963, -3320, 1570, -743, 271},
    {-240, 693, -1622, 4634, 14809, -2782, 1262, -587, 212},
    {-125, 358, -817, 2144, 15982, -1668, 721, -329, 118},
    {0, 0, -1, 1, 16380, 1, -1, 0, 0},
    {118, -329, 721, -1668, 15982, 2144, -817, 358, -125},
    {212, -587, 1262, -2782, 14809, 4634, -1622, 693, -240},
    {271, -743, 1570, -3320, 12963, 7301, -2292, 953, -325},
};
// Powers of 0.9 in Q15, and below them powers of 0.8. Multiplying coefficient n by the n-th power
// pulls the filter poles inwards.
const int16_t kLoExpand[12] = {29491, 26542, 23888, 21499, 19349, 17414, 15673, 14106, 12695, 11425, 10283, 9255};
const int16_t kHiExpand[6] = {26214, 20972, 16777, 13422, 10737, 8590};

// 2^(v / 1024) in Q10, with the fraction taken as linear between powers of two: 1536 gives 3072,
// or 3.0 against a true 2.83.
int16_t Exp2Q10(int16_t v)
{
    const int32_t m = (v & 0x3FF) | 0x400;
    const int e = v >> 10;
    return (int16_t)(e >= 0 ? Shl(m, e) : Shr(m, -e));
}

// As Exp2Q10 but with a Q14 result. The argument must stay below 1024, where the result would
// reach 32768; the callers pass negative values.
int16_t Exp2Q14(int16_t v)
{
    const int32_t m = (v & 0x3FF) | 0x400;
    const int e = (v >> 10) + 4;
    return (int16_t)(e >= 0 ? Shl(m, e) : Shr(m, -e));
}

// log2 of correlation over the root of the energy, in Q8. A correlation of zero or less gives 0,
// and a positive one is held at 256 or more, so the two cases stay distinct.
int32_t LogC(int32_t iC, int32_t iE)
{
    if (iC <= 0)
    {
        return 0;
    }
    const int32_t lc = DAVU_ZUDIFIX_log2q8((uint32_t)iC);
    const int32_t le = DAVU_ZUDIFIX_log2q8((uint32_t)iE) >> 1;
    return le + 256 < lc ? lc - le : 256;
}

// Normalised log correlation of one half frame: out[m] belongs to the decimated lag 8 + m.
void LogCorr(const int16_t* b, int32_t* piOut)
{
    // The scale covers every sample the sums touch, so no sum can wrap.
    const int s = SPLIBFIX_DAVU_getScalingSquare(b, 132, 60);
    // Starting at 1 keeps the energy above zero for the logarithm, even in silence.
    int32_t iEx = 1;
    int32_t iCx = 0;
    for (int i = 0; i < 60; ++i)
    {
        iEx += (b[i] * b[i]) >> s;
        iCx += (b[i] * b[i + 72]) >> s;
    }
    piOut[64] = LogC(iCx, iEx);
    for (int k = 1; k <= 64; ++k)
    {
        // Moves the energy window on by one sample. Each square is shifted before it is added or
        // removed, so exactly what went in comes out and no rounding error builds up.
        iEx += ((b[k + 59] * b[k + 59]) >> s) - ((b[k - 1] * b[k - 1]) >> s);
        iCx = 0;
        for (int i = 0; i < 60; ++i)
        {
            iCx += (b[72 + i] * b[k + i]) >> s;
        }
        piOut[64 - k] = LogC(iCx, iEx);
    }
}

int FindPeaks(const int32_t* c, int32_t iMax, int* piPeaks)
{
    int n = 0;
    for (int m = 0; m < 65; ++m)
    {
        const int32_t iPrev = m > 0 ? c[m - 1] : 0;
        const int32_t iNext = m < 64 ? c[m + 1] : 0;
        // Keeps peaks within 1000 / 256, about 3.9 octaves, of the maximum. The strict test on one
        // side makes a flat top count once, at its last position.
        if (c[m] > iMax - 1000 && c[m] >= iPrev && c[m] > iNext)
        {
            piPeaks[n++] = m;
        }
    }
    return n;
}

// The best interpolated peak position (Q8) among the four largest peaks; 0 when none scores.
int32_t BestPeak(const int32_t* c, const int* piPeaks, int iPeaks, int32_t iLagWeight)
{
    int32_t aiVal[4] = {-100, -100, -100, -100};
    int aiIdx[4] = {0, 0, 0, 0};
    for (int p = 0; p < iPeaks; ++p)
    {
        const int32_t v = c[piPeaks[p]];
        // Insertion into a list of the four largest, in falling order. On equal values the earlier
        // peak, with the shorter lag, stays ahead.
        if (v <= aiVal[3])
        {
            continue;
        }
        int iPos = 3;
        while (iPos > 0 && aiVal[iPos - 1] < v)
        {
            aiVal[iPos] = aiVal[iPos - 1];
            aiIdx[iPos] = aiIdx[iPos - 1];
            --iPos;
        }
        aiVal[iPos] = v;
        aiIdx[iPos] = piPeaks[p];
    }
    int32_t iBestScore = 0;
    int32_t iBestP = 0;
    const int iCand = iPeaks < 4 ? iPeaks : 4;
    for (int q = 0; q < iCand; ++q)
    {
        const int m = aiIdx[q];
        const int32_t a = m > 0 ? c[m - 1] : 0;
        const int32_t b = c[m];
        const int32_t e = m < 64 ? c[m + 1] : 0;
        // Positions count from 1 so that the logarithm below has a positive argument; index m
        // stands for (m + 1) * 256.
        int32_t iP = (m + 1) * 256;
        int32_t iValue = b;
        if (a >= 1 && e >= 1)
        {
            // Fits a parabola through the peak and its neighbours. Heights 500, 600 and 560 give
            // 60 / 280, which moves the position by 54 / 256 of a step towards the higher
            // neighbour.
            const int32_t s1 = a - e >= 0 ? 1 : -1;
            const int32_t iDen = 2 * (a - 2 * b + e);
            const int32_t s2 = iDen >= 0 ? 1 : -1;
            const int32_t iNum = (a - e) * s1;
            const int32_t iDenAbs = iDen * s2;
            // The quotient is defined for 0 <= num < den only.
            const int32_t f = iNum < iDenAbs ? (SPLIBFIX_DAVU_div32(iNum, iDenAbs) >> 23) * s1 * s2 : 0;
            iP += f;
            const int16_t t = (int16_t)f;
            const int16_t t2 = (int16_t)((int16_t)(t * t) >> 2);
            // Height of the same parabola at the shifted position. At a true peak the shift is at
            // most half a step, so t is within 128 and its square fits 16 bits.
            iValue = Wrap((int64_t)MulR15(e, (int16_t)(64 * t + t2)) + MulR15(a, (int16_t)(t2 - 64 * t)) +
                          MulR14(b, (int16_t)(16384 - t2)));
        }
        // Both callers pass a negative weight, so longer lags lose score, 42 units per octave at
        // -42. This favours the pitch period over its multiples.
        const int32_t iScore = iValue + 256 + (((int16_t)(DAVU_ZUDIFIX_log2q8((uint32_t)iP) - 2048) * iLagWeight) >> 8);
        if (iScore > iBestScore)
        {
            iBestScore = iScore;
            iBestP = iP;
        }
    }
    return iBestP;
}

bool LagJump(int16_t sNew, int16_t sOld)
{
    // True when the lag changed by more than a factor of 1.5 either way. Callers then start at the
    // new lag instead of gliding through unrelated values.
    return ((sNew * 3) >> 1) < sOld || ((sOld * 3) >> 1) < sNew;
}

// Integer lag and interpolation row of a Q7 lag, held where the history reaches.
void LagTaps(int32_t iCur, int* piL, int* piRow)
{
    // A Q7 lag of 6420, or 50.16 samples, gives the whole lag 50 and row 2: the remainder -20
    // shifted down by 4 is -2, and 4 is added.
    const int32_t c = iCur < kMinLagQ7 ? kMinLagQ7 : (iCur > kMaxLagQ7 ? kMaxLagQ7 : iCur);
    *piL = (c + 64) >> 7;
    const int r = ((int16_t)(*piL * 128 - c) >> 4) + 4;
    *piRow = r == 8 ? 0 : r;
}

// Adds v / 2^iQv to the running sum M / 2^Qa. Both terms are halved before adding so the sum
// cannot overflow, and the result is normalised again to keep its precision. Terms 31 or more bits
// apart are not added; the larger one stands alone.
int32_t EnergyQ(int32_t* piM, int* piQa, int32_t v, int iQv)
{
    const int d = *piQa - iQv;
    int32_t M = *piM;
    if (d == 0)
    {
        M = (M >> 1) + (v >> 1);
        *piQa -= 1;
    }
    else if (d >= 1 && d < 31)
    {
        M = Wrap((int64_t)(v >> 1) + (((int64_t)Shl(1, d - 1) + M) >> (d + 1)));
        *piQa = iQv - 1;
    }
    else if (d >= 31)
    {
        M = v;
        *piQa = iQv;
    }
    else if (d > -31)
    {
        M = Wrap((int64_t)(M >> 1) + (((int64_t)Shl(1, -d - 1) + v) >> (1 - d)));
        *piQa -= 1;
    }
    const int z = SPLIBFIX_DAVU_L_norm(M);
    *piM = Shl(M, z);
    *piQa += z;
    return *piM;
}

// Residual energy of the polynomial a against the correlation c, as mantissa and exponent.
void ResidualEnergy(const int16_t* a, const int32_t* c, int iOrder, int iQE, int32_t* piM, int* piQa)
{
    *piM = 0;
    *piQa = 31;
    // Sums a[i] * a[j] * c[i - j] over the lower triangle, doubling the terms off the diagonal
    // since the matrix is symmetric. Factors are normalised before multiplying so that small ones
    // keep their bits.
    for (int i = 0; i <= iOrder; ++i)
    {
        for (int j = 0; j <= i; ++j)
        {
            const int32_t p = j < i ? 2 * a[j] * a[i] : a[i] * a[i];
            const int32_t q = c[i - j];
            const int np = SPLIBFIX_DAVU_L_norm(p);
            const int nq = SPLIBFIX_DAVU_L_norm(q);
            const int32_t v = Mul32(Shl(p, np), Shl(q, nq));
            EnergyQ(piM, piQa, v, iQE + np + nq);
        }
    }
}

int32_t Gain(int32_t M, int iQa, int16_t sVarScale, int16_t sSnrq)
{
    // The root halves the exponent, so an odd one is made even first by halving the mantissa.
    if (iQa & 1)
    {
        iQa -= 1;
        M >>= 1;
    }
    // Without residual energy there is nothing to divide by, and a fixed gain is returned.
    if (M < 1)
    {
        return 100;
    }
    const int32_t iSq = SPLIBFIX_DAVU_sqrt(M);
    const int e = (iQa >> 1) - 14;
    // sVarScale appears in the numerator and, shifted, in the divisor next to the root. The gain
    // therefore rises as the residual falls, but levels off instead of growing without bound.
    const int32_t iTv = ShiftBy(sVarScale >> 1, e);
    const int32_t iSum = Wrap((int64_t)iTv + iSq);
    const int n = 16 - SPLIBFIX_DAVU_L_norm(iSum);
    const int16_t sDv = (int16_t)ShiftBy(iSum, -n);
    const int32_t iQ = SPLIBFIX_DAVU_div_32_16(Wrap((int64_t)sSnrq * sVarScale), sDv);
    return ShiftBy(iQ, (iQa >> 1) - n - 7);
}

// Recursive smoothing per lag: B becomes 0.01 * B + c, and c becomes 0.99 * c + 0.0099 * B. Every
// B has its own exponent in QB, so the two must be aligned before each addition. An empty B is
// seeded with c.
void Smooth(int32_t* c, int iCount, int* piQ, int32_t* B, int16_t* QB)
{
    const int Q = *piQ;
    int iQmin = Q;
    for (int n = 0; n < iCount; ++n)
    {
        int32_t iC2 = c[n];
        if (B[n] == 0)
        {
            B[n] = c[n];
            QB[n] = (int16_t)Q;
        }
        else
        {
            const int z = SPLIBFIX_DAVU_L_norm(B[n]);
            const int d = Q - QB[n];
            if (z >= d)
            {
                B[n] = Wrap((int64_t)MulR15(ShiftBy(B[n], d), 328) + c[n]);
                QB[n] = (int16_t)Q;
            }
            else if (d - z <= 6)
            {
                // B is shifted only as far as its headroom allows, and the rest goes into the
                // factor. Six bits is the limit, because 328 << 6 = 20992 still fits 16 bits and
                // 328 << 7 does not.
                B[n] = Wrap((int64_t)MulR15(Shl(B[n], z), (int16_t)(328 << (d - z))) + c[n]);
                QB[n] = (int16_t)Q;
            }
            else
            {
                // When even that is too little, the new value is lowered to the exponent of B, and
                // the frame's common exponent drops with it.
                iC2 = Shr(c[n], d - z - 6);
                B[n] = Wrap((int64_t)MulR15(Shl(B[n], z), 20992) + iC2);
                QB[n] = (int16_t)(QB[n] + z + 6);
                iQmin = QB[n] < iQmin ? QB[n] : iQmin;
            }
        }
        c[n] = Wrap((int64_t)MulR15(iC2, 32440) + MulR15(B[n], 324));
    }
    // The Levinson recursion needs all lags on one scale, so the others are brought down to the
    // lowest exponent.
    if (iQmin < Q)
    {
        for (int n = 0; n < iCount; ++n)
        {
            if (QB[n] != iQmin)
            {
                c[n] = Shr(c[n], QB[n] - iQmin);
            }
        }
        *piQ = iQmin;
    }
}
}  // namespace

// log2 in Q8: the bit position gives the whole part and the next eight bits a linear fraction. For
// 1536 that is 10 * 256 + 128 = 2688.
int16_t DAVU_ZUDIFIX_log2q8(uint32_t uX)
{
    const int n = SPLIBFIX_DAVU_normU32(uX);
    return (int16_t)((31 - n) * 256 + ((((uX << n) >> 16) & 0x7FFF) >> 7));
}

void DAVU_ZUDIFIX_init_pitchfilter(zudifix_pitch_filter_state* pState)
{
    memset(pState, 0, sizeof(*pState));
    // 50 samples in Q7. DAVU_ZUDIFIX_initial_pitch takes the logarithm of the old lag, so it must
    // not start at zero.
    pState->old_lag = 6400;
}

void DAVU_ZUDIFIX_init_pitch_analysis(zudifix_pitch_analysis_state* pState)
{
    memset(pState, 0, sizeof(*pState));
    // The two filters need separate states: the gain filter keeps past input as its history, while
    // the pre-filter keeps input plus output.
    DAVU_ZUDIFIX_init_pitchfilter(&pState->gain_filter);
    DAVU_ZUDIFIX_init_pitchfilter(&pState->lookahead_filter);
}

void DAVU_ZUDIFIX_init_masking_enc(zudifix_masking_state* pState)
{
    memset(pState, 0, sizeof(*pState));
    pState->old_energy = 10;
}

// Halves the rate with two all-pass chains, one for the even samples and one for the odd samples
// delayed by one pair, whose outputs are added. States 0..1 and 2..3 belong to the chains, and
// state 4 carries the last sample into the next frame.
void DAVU_ZUDIFIX_Decimate_allpass32(const int16_t* psIn, int32_t* piState, int16_t sN, int16_t* psOut)
{
    int16_t asB[kFrameSamples];
    const int iN = sN > kFrameSamples ? kFrameSamples : sN;
    asB[0] = (int16_t)(piState[4] >> 16);
    memcpy(asB + 1, psIn, sizeof(int16_t) * (iN - 1));
    piState[4] = Shl(psIn[iN - 1], 16);
    for (int iBranch = 0; iBranch < 2; ++iBranch)
    {
        const int32_t* piC = iBranch == 0 ? kApUpper : kApLower;
        int32_t* piS = iBranch == 0 ? piState : piState + 2;
        int16_t* psX = iBranch == 0 ? asB + 1 : asB;
        for (int iSec = 0; iSec < 2; ++iSec)
        {
            for (int i = iBranch; i < iN; i += 2)
            {
                const int16_t x = psX[i - iBranch];
                const int32_t a = SPLIBFIX_DAVU_l_add_sat(Shl(Mul16(x, piC[iSec]), 1), piS[iSec]);
                piS[iSec] = SPLIBFIX_DAVU_l_add_sat(Shl(Mul16((int16_t)(a >> 16), -piC[iSec]), 1), Shl(x, 16));
                psX[i - iBranch] = (int16_t)(a >> 16);
            }
        }
    }
    for (int n = 0; n < iN / 2; ++n)
    {
        psOut[n] = SPLIBFIX_DAVU_s_add_sat(asB[2 * n], asB[2 * n + 1]);
    }
}

// Chooses one lag per half frame at half the sampling rate and writes each twice, for four quarter
// frames in Q7. The first half is drawn towards the last frame's lag and the second towards the
// first half's.
void DAVU_ZUDIFIX_initial_pitch(const int16_t* psIn, zudifix_pitch_analysis_state* pState, int16_t* psLags)
{
    const int32_t iOldLagQ8 = pState->gain_filter.old_lag * 2;
    const int32_t iOldGain = pState->gain_filter.old_gain;
    int16_t d[192];
    memcpy(d, pState->decimated_history, sizeof(pState->decimated_history));
    DAVU_ZUDIFIX_Decimate_allpass32(psIn, pState->decimator_state, kFrameSamples, d + 72);
    // The recursion reads its two past outputs from the end of the copied history, just before d +
    // 72. The filtered samples, not the raw ones, must therefore be saved below.
    SPLIBFIX_DAVU_filterar_Fast(d + 72, d + 72, kACof12, 3, 120);
    memcpy(pState->decimated_history, d + 120, sizeof(pState->decimated_history));

    int32_t c1[65];
    int32_t c2[65];
    LogCorr(d, c1);
    LogCorr(d + 60, c2);

    // Removes 8 octaves for the Q8 scale and one for the decimation, which leaves log2 of the old
    // lag at half rate, comparable with m + 8.
    const int32_t lb = DAVU_ZUDIFIX_log2q8((uint32_t)iOldLagQ8) - 2304;
    const int32_t gb = ((iOldGain * iOldGain) >> 10) < 3276 ? ((iOldGain * iOldGain) >> 10) : 3276;
    for (int m = 0; m < 65; ++m)
    {
        if (c1[m] > 0)
        {
            // Adds a bell-shaped bonus centred on the old lag, in the log domain. It grows with
            // the square of the old gain and peaks at 102, about 0.4 octave.
            const int16_t t = (int16_t)(DAVU_ZUDIFIX_log2q8((uint32_t)(m + 8)) - lb);
            const int16_t t2 = (int16_t)((t * t) >> 6);
            const int16_t t3 = (int16_t)((t2 * 177) >> 8);
            const int16_t sBias = (int16_t)(((Exp2Q10((int16_t)-t3) * gb) >> 13) + 1024);
            c1[m] += DAVU_ZUDIFIX_log2q8((uint32_t)(uint16_t)sBias) - 2560;
        }
    }
    // Lowers the outermost three lags at both ends, so the edges of the search range win only with
    // a clear lead.
    const int aiTaper[3][2] = {{0, 594}, {1, 256}, {2, 7}};
    for (const auto& tp : aiTaper)
    {
        c1[tp[0]] -= tp[1];
        c1[64 - tp[0]] -= tp[1];
        c2[tp[0]] -= tp[1];
        c2[64 - tp[0]] -= tp[1];
    }
    int32_t iMax = 0;
    for (int m = 0; m < 65; ++m)
    {
        iMax = c1[m] > iMax ? c1[m] : iMax;
        iMax = c2[m] - 4 > iMax ? c2[m] - 4 : iMax;
    }
    int aiPeaks[65];
    int iPeaks = FindPeaks(c1, iMax, aiPeaks);
    int32_t iLag1;
    int32_t iRef;
    if (iPeaks == 0)
    {
        // With no peak the old lag is held. iRef is its position on the scale BestPeak uses: a lag
        // of 50 samples gives 4608, which is index 17, or 25 at half rate.
        iLag1 = iOldLagQ8;
        iRef = ((iOldLagQ8 - 5120) >> 1) + 768;
    }
    else
    {
        const int32_t iP = BestPeak(c1, aiPeaks, iPeaks, -42);
        iLag1 = 2 * (iP - 768) + 5120;
        iRef = iP;
    }
    // Compares each lag with the position found for the first half. At that position the
    // correction is 0, and it becomes more negative with distance, which discourages lag jumps
    // inside a frame.
    for (int j = 1; j <= 65; ++j)
    {
        const int16_t dj = (int16_t)(j * 256 - iRef);
        const int32_t r = (iRef >> 1) + ((dj * dj) >> 8);
        c2[j - 1] += (DAVU_ZUDIFIX_log2q8((uint32_t)(j << 7)) - DAVU_ZUDIFIX_log2q8((uint32_t)r)) >> 1;
    }
    iPeaks = FindPeaks(c2, iMax, aiPeaks);
    int16_t sLag2;
    if (iPeaks == 0)
    {
        sLag2 = (int16_t)(iLag1 >> 1);
    }
    else
    {
        const int32_t iP = BestPeak(c2, aiPeaks, iPeaks, -82);
        sLag2 = (int16_t)((2 * iP + 3584) >> 1);
    }
    psLags[0] = (int16_t)(iLag1 >> 1);
    psLags[1] = (int16_t)(iLag1 >> 1);
    psLags[2] = sLag2;
    psLags[3] = sLag2;
}

// For each quarter, correlates the input with its own past one lag back and divides by the energy
// of that past. Lag and gain of the last quarter stay in pFilter, where the next
// DAVU_ZUDIFIX_initial_pitch reads them.
void DAVU_ZUDIFIX_pitchfilter_gains(const int16_t* psIn, zudifix_pitch_filter_state* pFilter, const int16_t* psLags,
                                    int16_t* psGains)
{
    int16_t w[kHist + kFrameSamples];
    memcpy(w, pFilter->buffer, sizeof(pFilter->buffer));
    const int16_t sStart = LagJump(psLags[0], pFilter->old_lag) ? psLags[0] : pFilter->old_lag;
    int sc = 0;
    for (int k = 0; k < 4; ++k)
    {
        const int16_t sFrom = k == 0 ? sStart : psLags[k - 1];
        int16_t sCur = sFrom;
        int iCounter = 0;
        int32_t iNum = 1;
        int32_t iDen = 1;
        int L = 0;
        int r = 0;
        for (int g = 60 * k; g < 60 * (k + 1); ++g)
        {
            if (iCounter == 0)
            {
                // Each step adds a fifth of the difference (6553 / 32768) every 12 samples, so the
                // lag reaches its target for the last 12 of the 60.
                sCur = (int16_t)(sCur + ((((int16_t)(psLags[k] - sFrom) * 6553) + 16384) >> 15));
                LagTaps(sCur, &L, &r);
                iCounter = 12;
            }
            int32_t p = 0;
            for (int j = 0; j < 9; ++j)
            {
                p += kIntrp[r][j] * w[kHist + g - L - 4 + j];
            }
            w[kHist + g] = psIn[g];
            const int32_t cn = MulR14(p, psIn[g]);
            const int16_t q = (int16_t)((p + 8192) >> 14);
            const int32_t cd = q * q;
            // Halves both sums before they can pass 2^31 and shifts later terms alike, which
            // leaves the ratio unchanged. The shift carries over into the following quarters.
            if (iNum > 1073700000 || cn > 1073700000 || iDen > 1073700000 || cd > 1073700000)
            {
                iNum >>= 1;
                iDen >>= 1;
                sc += 1;
            }
            iNum = Wrap((int64_t)iNum + Shr(cn, sc));
            iDen = Wrap((int64_t)iDen + Shr(cd, sc));
            --iCounter;
        }
        // Handles ratios of 1 and above before the division, which is defined only below 1. The
        // Q12 gain is half the ratio: 0.5 gives 1024, and 0.9 reaches the cap of 1843.
        if (iNum >= iDen)
        {
            psGains[k] = 1843;
        }
        else if (iNum <= 0)
        {
            psGains[k] = 0;
        }
        else
        {
            const int32_t iR = SPLIBFIX_DAVU_div32(iNum, iDen) >> 20;
            psGains[k] = (int16_t)(iR > 1843 ? 1843 : iR);
        }
    }
    memcpy(pFilter->buffer, w + kFrameSamples, sizeof(pFilter->buffer));
    pFilter->old_lag = psLags[3];
    pFilter->old_gain = psGains[3];
}

// Predicts each sample from the history one lag back, scales it by the gliding gain, smooths it
// and subtracts it, or adds it in mode 4. In mode 2, psIn and psOut must hold 264 samples.
void DAVU_ZUDIFIX_pitchfilter(const int16_t* psIn, int16_t* psOut, zudifix_pitch_filter_state* pFilter,
                              const int16_t* psLags, int16_t* psGains, int16_t sMode)
{
    int16_t w[kHist + kFrameSamples + 24];
    int16_t ds[5];
    memcpy(w, pFilter->buffer, sizeof(pFilter->buffer));
    memcpy(ds, pFilter->damper_state, sizeof(ds));
    const bool bPost = sMode == 4;
    if (bPost)
    {
        for (int k = 0; k < 4; ++k)
        {
            // The post-filter raises the gains by 1.3 in the caller's own array, and the raised
            // last gain is what the state keeps.
            psGains[k] = (int16_t)((psGains[k] * 21299) >> 14);
        }
    }
    int16_t sFromLag = pFilter->old_lag;
    int16_t sFromGain = pFilter->old_gain;
    if (LagJump(psLags[0], pFilter->old_lag))
    {
        sFromLag = psLags[0];
        sFromGain = psGains[0];
    }
    int L = 0;
    int r = 0;
    int16_t sCurGain = 0;
    // Both directions keep input plus output as their history: the pre-filter is then
    // (1 - gP)/(1 + gP) and the post-filter with the same gains its inverse.
    auto Sample = [&](int g) {
        int32_t p = 0;
        for (int j = 0; j < 9; ++j)
        {
            // Reads two samples later than the lag asks, since the five-tap smoothing below delays
            // by two.
            p += kIntrp[r][j] * w[kHist + g - L - 2 + j];
        }
        // The limits make the rounded shift by 14 end exactly at -32768 and 32767.
        p = Clamp32(p, -536879104, 536862719);
        const int16_t y = (int16_t)((sCurGain * (int16_t)((p + 8192) >> 14) + 2048) >> 12);
        ds[4] = ds[3];
        ds[3] = ds[2];
        ds[2] = ds[1];
        ds[1] = ds[0];
        ds[0] = y;
        // Symmetric low-pass whose weights add up to 32768, so slow signals pass at unit gain.
        const int64_t d = Clamp32(-2294 * (int64_t)ds[0] + 8192 * (int64_t)ds[1] + 20972 * (int64_t)ds[2] +
                                      8192 * (int64_t)ds[3] - 2294 * (int64_t)ds[4],
                                  -1073758208LL, 1073725439LL);
        const int32_t iPred = (int32_t)((d + 16384) >> 15);
        const int16_t o = Sat16(bPost ? (int64_t)psIn[g] + iPred : (int64_t)psIn[g] - iPred);
        psOut[g] = o;
        w[kHist + g] = Sat16((int32_t)o + psIn[g]);
    };
    for (int k = 0; k < 4; ++k)
    {
        int16_t sCurLag = sFromLag;
        sCurGain = sFromGain;
        int iCounter = 0;
        for (int g = 60 * k; g < 60 * (k + 1); ++g)
        {
            if (iCounter == 0)
            {
                sCurLag = (int16_t)(sCurLag + ((((int16_t)(psLags[k] - sFromLag) * 6553) + 16384) >> 15));
                sCurGain = (int16_t)(sCurGain + (((int16_t)(psGains[k] - sFromGain) * 6553) >> 15));
                LagTaps(sCurLag, &L, &r);
                iCounter = 12;
            }
            Sample(g);
            --iCounter;
        }
        sFromLag = psLags[k];
        sFromGain = psGains[k];
    }
    memcpy(pFilter->buffer, w + kFrameSamples, sizeof(pFilter->buffer));
    memcpy(pFilter->damper_state, ds, sizeof(ds));
    pFilter->old_lag = psLags[3];
    pFilter->old_gain = psGains[3];
    // The lookahead runs after the state was saved, so these 24 outputs are provisional. The next
    // frame filters the same samples again with its own lags.
    if (sMode == 2)
    {
        for (int g = kFrameSamples; g < kFrameSamples + 24; ++g)
        {
            Sample(g);
        }
    }
}

void DAVU_ZUDIFIX_pitch_analysis(const int16_t* psIn, int16_t* psOut, zudifix_pitch_analysis_state* pState,
                                 int16_t* psLags, int16_t* psGains)
{
    // Order matters: this reads the old lag and gain from gain_filter, and the next call
    // overwrites them.
    DAVU_ZUDIFIX_initial_pitch(psIn, pState, psLags);
    DAVU_ZUDIFIX_pitchfilter_gains(psIn, &pState->gain_filter, psLags, psGains);
    int16_t b[264];
    // The filter input lags by 24 samples: the tail kept from the last call comes first, and the
    // newest 24 serve as lookahead.
    memcpy(b, pState->lookahead_input, sizeof(pState->lookahead_input));
    memcpy(b + 24, psIn, sizeof(int16_t) * kFrameSamples);
    DAVU_ZUDIFIX_pitchfilter(b, psOut, &pState->lookahead_filter, psLags, psGains, 2);
    memcpy(pState->lookahead_input, b + kFrameSamples, sizeof(pState->lookahead_input));
}

// Finds the scale while summing the energy: whenever the next term would overflow, sum and term
// are halved and later squares shift one more. The other lags use the final shift, so all share
// *psScale.
int16_t DAVU_ZUDIFIX_autocorrFIX(int32_t* piR, const int16_t* psX, int16_t sN, int16_t sOrder, int16_t* psScale)
{
    int sc = 0;
    int32_t iE = 0;
    for (int i = 0; i < sN; ++i)
    {
        const int32_t t = Shr(psX[i] * psX[i], sc);
        if ((int64_t)iE + t > 2147483647)
        {
            sc += 1;
            iE = (t >> 1) + (iE >> 1);
        }
        else
        {
            iE += t;
        }
    }
    piR[0] = iE;
    for (int j = 1; j <= sOrder; ++j)
    {
        int32_t iSum = 0;
        for (int i = 0; i < sN - j; ++i)
        {
            iSum = Wrap((int64_t)iSum + Shr(psX[i + j] * psX[i], sc));
        }
        piR[j] = iSum;
    }
    *psScale = (int16_t)sc;
    return (int16_t)(sOrder + 1);
}

// Returns 1 with the polynomial in Q11, -m when reflection coefficient m exceeds 32740 in size, or
// -1 for other failures. psA is written only on success, so a caller's default survives.
int16_t SPLIBFIX_DAVU_levinson32_JSK(const int32_t* piR, int16_t* psA, int16_t* psK, int16_t sOrder)
{
    int16_t asA[13];
    const int iOrder = sOrder > 12 ? 12 : sOrder;
    const int16_t sOk = SPLIBFIX_DAVU_levinson32(piR, asA, psK, (int16_t)iOrder);
    for (int m = 2; m <= iOrder; ++m)
    {
        if (abs(psK[m - 1]) > 32740)
        {
            return (int16_t)-m;
        }
        // After a failed recursion the first zero marks where it stopped, and later coefficients
        // need no check.
        if (sOk == 0 && psK[m - 1] == 0)
        {
            break;
        }
    }
    if (sOk == 0)
    {
        return -1;
    }
    psA[0] = 2048;
    for (int i = 1; i <= iOrder; ++i)
    {
        psA[i] = (int16_t)((asA[i] + 1) >> 1);
    }
    return 1;
}

// Expects 264 samples in psLower, the first 24 being the final version of last frame's lookahead,
// and 240 in psUpper. It writes six subframes: gains alternate lower and upper, with 12 lower and
// 6 upper coefficients each.
void DAVU_ZUDIFIX_LPC_getcoeffs(const int16_t* psLower, const int16_t* psUpper, zudifix_masking_state* pM, int16_t sSnr,
                                const int16_t* psPitchGains, int32_t* piGains, int16_t* psLoCoef, int16_t* psHiCoef)
{
    // Turns a level into an amplitude: 172 / 1024 is close to log2(10) / 20, so adding 6 * 1024
    // about doubles the result, from 285 to 574.
    const int16_t sSnrq = (int16_t)((Exp2Q10((int16_t)((sSnr * 172) >> 10)) * 285) >> 10);

    // Variance scale from the energy changes over the analysis span.
    int32_t aiE[4];
    for (int q = 0; q < 4; ++q)
    {
        int32_t iSum = 0;
        for (int i = 12 + 60 * q; i < 72 + 60 * q; ++i)
        {
            iSum = Wrap((int64_t)iSum + psLower[i] * psLower[i]);
        }
        aiE[q] = iSum;
    }
    int16_t l[5];
    l[0] = DAVU_ZUDIFIX_log2q8((uint32_t)pM->old_energy);
    for (int q = 0; q < 4; ++q)
    {
        l[q + 1] = DAVU_ZUDIFIX_log2q8((uint32_t)aiE[q]);
    }
    const int16_t sChng = (int16_t)(abs(l[3] - l[2]) + abs(l[4] - l[3]) + abs(l[2] - l[1]) + abs(l[1] - l[0]));
    const int16_t pg = (int16_t)(psPitchGains[0] + psPitchGains[1] + psPitchGains[2] + psPitchGains[3]);
    // Builds exp(-200 * g^3) from the mean pitch gain g; 11819 / 8192 converts from base e to base
    // 2. Divided by a term that grows with the energy changes, it sets sVarScale. Steady sound
    // without pitch gives about 4057, and strong pitch gives 16383.
    const int16_t u = (int16_t)((pg * (int16_t)((pg * pg) >> 11)) >> 13);
    const int16_t t = (int16_t)((u * -25) >> 5);
    const int16_t y1 = (int16_t)((t * 11819 + 4096) >> 13);
    const int32_t iNum = y1 < 0 ? -Shl(Exp2Q14(y1), 8) : -4194304;
    const int16_t q = SPLIBFIX_DAVU_div_32_16_res16(iNum, (int16_t)(((sChng * 3523) >> 10) + 2926));
    const int16_t y2 = (int16_t)((q * 11819 + 4096) >> 13);
    const int16_t sVarScale = (int16_t)(y2 < 0 ? Exp2Q14(y2) - 1 : 16383);
    pM->old_energy = aiE[3];

    // aa is 0.35 * (0.5 + 0.5 * sVarScale) in Q14, the tap of a weighting filter 1 - aa * z^-1.
    // qlo holds 1 + aa^2 for the lower band, and the upper band gets only the plain factor qhi.
    const int32_t tt = 22938 * (int16_t)(8192 + (sVarScale >> 1)) + 32768;
    const int16_t aa = (int16_t)(tt >> 16);
    const int32_t h = (tt >> 17) + 8192;
    const int16_t qlo = (int16_t)((int16_t)((2 * aa * aa) >> 17) + 4096);
    const int16_t qhi = (int16_t)((h * h) >> 14);

    // Replaces the provisional lookahead at the end of the history with the final samples before
    // the window moves on.
    memcpy(pM->low_buffer + 232, psLower, 24 * sizeof(int16_t));
    for (int s = 0; s < 6; ++s)
    {
        memmove(pM->low_buffer, pM->low_buffer + 40, 216 * sizeof(int16_t));
        memmove(pM->high_buffer, pM->high_buffer + 40, 216 * sizeof(int16_t));
        memcpy(pM->low_buffer + 216, psLower + 24 + 40 * s, 40 * sizeof(int16_t));
        memcpy(pM->high_buffer + 216, psUpper + 40 * s, 40 * sizeof(int16_t));
        int16_t xl[256];
        int16_t xh[256];
        for (int i = 0; i < 256; ++i)
        {
            xl[i] = (int16_t)((pM->low_buffer[i] * WindowQ21[i]) >> 15);
            xh[i] = (int16_t)((pM->high_buffer[i] * WindowQ21[i]) >> 15);
        }
        int32_t rl[14];
        int32_t rh[7];
        int16_t sl;
        int16_t sh;
        // The lower band needs one lag more than its order, because the weighting of lag 12 uses
        // lag 13.
        DAVU_ZUDIFIX_autocorrFIX(rl, xl, 256, 13, &sl);
        DAVU_ZUDIFIX_autocorrFIX(rh, xh, 256, 6, &sh);
        const int nl = SPLIBFIX_DAVU_L_norm(rl[0]);
        const int nh = SPLIBFIX_DAVU_L_norm(rh[0]);
        for (int32_t& v : rl)
        {
            v = Shl(v, nl);
        }
        for (int32_t& v : rh)
        {
            v = Shl(v, nh);
        }
        int Ql = 7 - sl + nl;
        int Qh = 8 - sh + nh;
        // A small constant on lag 0, 2^-20 in the scale of Ql, which vanishes while Ql is below
        // 20.
        const int32_t fl = Ql >= 20 ? Shl(1, Ql - 20) : 0;
        const int32_t fh = Qh >= 20 ? Shl(1, Qh - 20) : 0;
        int32_t cl[13];
        int32_t ch[7];
        // Applies the weighting filter to the correlation instead of the signal: (1 + aa^2) * r[n]
        // - aa * (r[n - 1] + r[n + 1]). At lag 0 both neighbours are r[1].
        cl[0] = Wrap(((int64_t)(Mul16(qlo, rl[0]) >> 1) - (Mul16(aa, rl[1]) >> 2) + fl) >> 1);
        for (int n = 1; n <= 12; ++n)
        {
            cl[n] = Wrap(((int64_t)(Mul16(qlo, rl[n]) >> 1) -
                          (Mul16(aa, Wrap((int64_t)(rl[n - 1] >> 1) + (rl[n + 1] >> 1))) >> 2)) >>
                         1);
        }
        ch[0] = Wrap(((int64_t)Mul16(qhi, rh[0]) + fh) >> 1);
        for (int n = 1; n <= 6; ++n)
        {
            ch[n] = Mul16(qhi, rh[n]) >> 1;
        }
        Ql -= 1;
        Qh -= 1;
        Smooth(cl, 13, &Ql, pM->low_corr_buffer, pM->low_corr_q);
        Smooth(ch, 7, &Qh, pM->high_corr_buffer, pM->high_corr_q);

        int16_t A[13] = {2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        int16_t Ah[7] = {4096, 0, 0, 0, 0, 0, 0};
        int16_t asK[12];
        // If order 12 is unstable, order 8 is tried with the upper taps at zero. If that fails
        // too, A stays at 1.0 and the filter passes the signal through.
        if (SPLIBFIX_DAVU_levinson32_JSK(cl, A, asK, 12) < 0)
        {
            memset(A, 0, sizeof(A));
            A[0] = 2048;
            if (SPLIBFIX_DAVU_levinson32_JSK(cl, A, asK, 8) < 0)
            {
                A[0] = 2048;
            }
        }
        if (SPLIBFIX_DAVU_levinson32(ch, Ah, asK, 6) == 0)
        {
            memset(Ah, 0, sizeof(Ah));
            Ah[0] = 4096;
        }
        for (int n = 1; n <= 12; ++n)
        {
            A[n] = (int16_t)((A[n] * kLoExpand[n - 1] + 16384) >> 15);
        }
        for (int n = 1; n <= 6; ++n)
        {
            Ah[n] = (int16_t)((Ah[n] * kHiExpand[n - 1] + 16384) >> 15);
        }

        // Lower band: energy, reflection coefficients and gain.
        const int nr = SPLIBFIX_DAVU_L_norm(cl[0]);
        int32_t clr[13];
        for (int n = 0; n <= 12; ++n)
        {
            clr[n] = Shl(cl[n], nr);
        }
        int32_t iM;
        int iQa;
        // Bandwidth expansion changed the polynomial, so the Levinson error no longer fits it and
        // the energy is computed anew.
        ResidualEnergy(A, clr, 12, Ql - 10 + nr, &iM, &iQa);
        int32_t K[13];
        // Starts the step-down recursion: the last coefficient of each order is its reflection
        // coefficient, here taken from Q11 to Q15.
        K[12] = Shl(A[12], 4);
        K[12] = K[12] > 32767 ? 32767 : (K[12] < -32767 ? -32767 : K[12]);
        int16_t asA[13];
        memcpy(asA, A, sizeof(asA));
        for (int m = 11; m >= 1; --m)
        {
            int32_t aiT[13];
            // 1 - K^2 in Q15. The limits on K keep it above zero: at 32767 the difference is
            // 65534, which still shifts down to 1.
            const int16_t sDen = (int16_t)((1073741823 - K[m + 1] * K[m + 1]) >> 15);
            for (int i = 1; i <= m; ++i)
            {
                // Results go to a separate array because each one reads two old coefficients, i
                // and m + 1 - i. The quotient is Q12, halved below for the next round.
                aiT[i] = SPLIBFIX_DAVU_div_32_16(
                    Wrap((int64_t)Shl(asA[i], 16) - 2 * (int64_t)asA[m + 1 - i] * K[m + 1]), sDen);
            }
            for (int i = 1; i <= m - 1; ++i)
            {
                asA[i] = (int16_t)(aiT[i] >> 1);
            }
            K[m] = (aiT[m] > 4092 ? 4092 : (aiT[m] < -4092 ? -4092 : aiT[m])) << 3;
        }
        for (int i = 0; i < 12; ++i)
        {
            psLoCoef[12 * s + i] = (int16_t)K[i + 1];
        }
        piGains[2 * s] = Gain(iM, iQa, sVarScale, sSnrq);

        ResidualEnergy(Ah, ch, 6, Qh - 8, &iM, &iQa);
        int16_t asAh[7];
        memcpy(asAh, Ah, sizeof(asAh));
        SPLIBFIX_DAVU_a2k16(asAh, 6, psHiCoef + 6 * s);
        piGains[2 * s + 1] = Gain(iM, iQa, sVarScale, sSnrq);
    }
}
