/*
 * Turns a frame's side information and spectrum into range-coder symbols and back: frame length,
 * pitch gains and lags, filter shape and gains, and spectrum values under a coded envelope. The
 * pitch and filter encoders also replace their inputs by quantised values. Order matters: lag
 * coding picks its tables from the quantised gains, and the spectrum's dither is seeded by the
 * coder's interval, which agrees between the ends only if all earlier symbols were coded alike.
 * The decoders check indices before they look up levels, and give each kind of failure its own
 * negative code.
 */
#include "voice_engine/codecs/zudi/zudi_params.h"

#include <string.h>

#include "voice_engine/codecs/zudi/zudi_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

namespace
{
constexpr int16_t kFrameLengthBad = -6430;
constexpr int16_t kFrameLengthOther = -6630;
constexpr int16_t kFrameLengthUndecodable = -6640;
constexpr int16_t kPitchGainBad = -6660;
constexpr int16_t kPitchLagBad = -6670;
constexpr int16_t kLpcBad = -6680;
constexpr int16_t kSpecBad = -6690;
constexpr int kSubframes = 6;
constexpr int kShapePerSubframe = 18;
constexpr int kLoOrder = 12;
constexpr int kHiOrder = 6;
constexpr int kModels = 3;
constexpr int kShapeLevelsAll = 1735;
constexpr int kGainLevelsAll = 1176;

using spl::AddWrap32;
using spl::Low16;
using spl::MulWrap32;
using spl::ShiftLeft32;
using spl::ShiftRight32;

// Normalisation shift where -1 counts as fully normalised by 31, as the codec's arithmetic has it.
inline int LNorm(int32_t i)
{
    return i == -1 ? 31 : SPLIBFIX_DAVU_L_norm(i);
}

inline int16_t T4(int i, int n)
{
    return ZUDIFIX_DAVU_transform[4 * i + n];
}

// One resolution of the lag quantiser. A coded symbol is the rounded transform coefficient minus
// its entry in psLower. A larger iShift means finer steps: the first coefficient has 121, 241 and
// 473 values for shifts -1, 0 and 1, and uSize is the next power of two, as the bisecting decoder
// needs.
struct LagSet
{
    const int16_t* psLower;
    const int16_t* psUpper;
    const uint16_t* puStart;  // coefficients 2-4
    const uint16_t* const* ppCdf;
    const int16_t* psMean2;
    const int16_t* psMean4;
    uint16_t uSize;
    int iShift;  // b
};

const int16_t kLowerLo[4] = {-140, -9, 0, -4};
const int16_t kUpperLo[4] = {-20, 9, 0, 4};
const int16_t kLowerMid[4] = {-280, -17, 0, -9};
const int16_t kUpperMid[4] = {-40, 17, 0, 9};
const int16_t kLowerHi[4] = {-552, -34, 0, -16};
const int16_t kUpperHi[4] = {-80, 32, 0, 17};
// Entries near the middle of each table, where the one-step search begins. The third coefficient
// is bounded by 0 and 0, so its one symbol is 0 and it adds nothing to the lags.
const uint16_t kStartLo[3] = {10, 1, 5};
const uint16_t kStartMid[3] = {18, 1, 10};
const uint16_t kStartHi[3] = {34, 1, 18};
const int16_t kLowerGain[3] = {-7, -2, -1};
const int16_t kUpperGain[3] = {0, 3, 1};

const LagSet kLagSets[3] = {
    {kLowerLo, kUpperLo, kStartLo, ZUDIFIX_DAVU_PitchLag_ptr_lo, ZUDIFIX_DAVU_mean_Lag2_lo, ZUDIFIX_DAVU_mean_Lag4_lo,
     128, -1},
    {kLowerMid, kUpperMid, kStartMid, ZUDIFIX_DAVU_PitchLag_ptr_mid, ZUDIFIX_DAVU_mean_Lag2_mid,
     ZUDIFIX_DAVU_mean_Lag4_mid, 256, 0},
    {kLowerHi, kUpperHi, kStartHi, ZUDIFIX_DAVU_PitchLag_ptr_hi, ZUDIFIX_DAVU_mean_Lag2_hi, ZUDIFIX_DAVU_mean_Lag4_hi,
     512, 1},
};

const LagSet& SelectLagSet(const int16_t* psGains)
{
    // Higher gains get finer lag steps; means of 820 and 1638 both take the middle set. These must
    // be the quantised gains, the only ones the decoder has, so DAVU_ZUDIFIX_code_PitchGain has to
    // run first and overwrite them.
    const int32_t iMean = ((int32_t)psGains[0] + psGains[1] + psGains[2] + psGains[3]) >> 2;
    if (iMean < 820)
    {
        return kLagSets[0];
    }
    return iMean > 1638 ? kLagSets[2] : kLagSets[1];
}

void ReconstructLags(const LagSet& set, const int16_t* psIdx, int16_t* psLags)
{
    // Undoes the forward scaling of the first coefficient and spreads it over the four lags by the
    // first transform row. The product is split into 16-bit halves to fit in 32 bits and comes to
    // T * D / 2^16. Coefficients 2 and 4 take their values from tables rather than from index
    // times step.
    const int32_t iD = ShiftLeft32(psIdx[0] + set.psLower[0], 11 - set.iShift);
    for (int k = 0; k < 4; ++k)
    {
        const int32_t iT = T4(0, k);
        int32_t iL = AddWrap32(ShiftLeft32(iT * (iD >> 16), 5), (((iT * (iD & 0xFFFF)) >> 1) + 512) >> 10) >> 5;
        iL += (set.psMean2[psIdx[1]] * T4(1, k)) >> 15;
        iL += (set.psMean4[psIdx[3]] * T4(3, k)) >> 15;
        psLags[k] = Low16(iL);
    }
}

// Index of a sorted bound table from a start: up while the next bound is below x, else down
// until the bound is not above x.
template <typename T>
int BoundIndex(const T* pBound, int iStart, int32_t x)
{
    // Nothing limits i, so the first and last bounds must enclose every possible x. A value equal
    // to a bound depends on the start: with bounds 0, 10, 20, 30 and x = 20, a start of 1 gives 1
    // but a start of 2 gives 2.
    int i = iStart;
    if (pBound[i] < x)
    {
        while (pBound[i + 1] < x)
        {
            ++i;
        }
    }
    else
    {
        while (pBound[i] > x)
        {
            --i;
        }
    }
    return i;
}

// Level count of coefficient k of a model's block.
int LevelCount(const uint16_t* puOffset, int iModel, int k, int n, const int16_t* psOflevels, int iAll)
{
    // The next coefficient's offset ends this one's levels; the last coefficient ends where the
    // next model's block begins, or at the total for the last model.
    const int iEnd = k + 1 < n ? puOffset[iModel * n + k + 1]
                               : (iModel + 1 < kModels ? psOflevels[iModel + 1] : iAll) - psOflevels[iModel];
    return iEnd - puOffset[iModel * n + k];
}

void ForwardGains(const int32_t* piGains, int32_t* piG3)
{
    int32_t aiG[12];
    int32_t aiG2[12];
    const int16_t* psT1 = DAVU_T1_gainQ15;
    const int16_t* psT2 = DAVU_T2_gainQ15;
    for (int k = 0; k < 12; ++k)
    {
        aiG[k] = DAVU_ZUDIFIX_logq8(piGains[k]) - DAVU_means_gainQ8[k];
    }
    for (int j = 0; j < kSubframes; ++j)
    {
        for (int k = 0; k < 2; ++k)
        {
            aiG2[2 * j + k] = AddWrap32(MulWrap32(psT1[k], aiG[2 * j]), MulWrap32(psT1[k + 2], aiG[2 * j + 1]));
        }
    }
    for (int j = 0; j < kSubframes; ++j)
    {
        for (int k = 0; k < 2; ++k)
        {
            int32_t iSum = 0;
            for (int n = 0; n < kSubframes; ++n)
            {
                iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2[6 * j + n], aiG2[2 * n + k]));
            }
            // The net shift leaves the log gain at Q19 while GainIndices rounds at 2^17, so one
            // index step is a quarter of a log unit. The shift by 11 in the inverse takes this
            // back to Q8.
            piG3[2 * j + k] = MulWrap32(2, iSum) >> 4;
        }
    }
}

void GainIndices(const int32_t* piG3, int16_t* psIdx)
{
    for (int k = 0; k < 12; ++k)
    {
        // Rounds to a multiple of 2^17 and offsets it to start at 0: 200000 becomes (200000 +
        // 65536) >> 17 = 2, so the index is DAVU_Quant_min_gain[k] + 2. Values outside the range
        // take the end levels.
        int32_t i = DAVU_Quant_min_gain[k] + (int16_t)(AddWrap32(piG3[k], 65536) >> 17);
        psIdx[k] = (int16_t)(i < 0 ? 0 : i > DAVU_Max_Ind_gain[k] ? DAVU_Max_Ind_gain[k] : i);
    }
}

// Gains of the encoder's own filters from model-0 levels.
void EncoderGains(const int16_t* psIdx, int32_t* piGains)
{
    // Runs the transforms of ForwardGains backwards: the swapped matrix indices stand for the
    // transposes, then the mean is added again and the logarithm undone.
    int32_t aiQ[12];
    int32_t aiH[12];
    const int16_t* psT1 = DAVU_T1_gainQ15;
    const int16_t* psT2 = DAVU_T2_gainQ15;
    for (int k = 0; k < 12; ++k)
    {
        aiQ[k] = DAVU_levels_gainQ17[DAVU_oflevels_gain[0] + DAVU_Offset_gain[k] + psIdx[k]];
    }
    for (int j = 0; j < kSubframes; ++j)
    {
        for (int k = 0; k < 2; ++k)
        {
            aiH[2 * j + k] = MulWrap32(AddWrap32(DAVU_ZUDIFIX_mul16(psT1[2 * k], aiQ[2 * j]),
                                                 DAVU_ZUDIFIX_mul16(psT1[2 * k + 1], aiQ[2 * j + 1])),
                                       32);
        }
    }
    for (int j = 0; j < kSubframes; ++j)
    {
        for (int k = 0; k < 2; ++k)
        {
            int32_t iSum = 0;
            for (int n = 0; n < kSubframes; ++n)
            {
                iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2[6 * n + j], aiH[2 * n + k]));
            }
            const int32_t iR = MulWrap32(2, iSum) >> 4;
            piGains[2 * j + k] = DAVU_ZUDIFIX_expq17(Low16(DAVU_means_gainQ8[2 * j + k] + (int16_t)(iR >> 11)));
        }
    }
}

int32_t LarFromShape(int iN, int32_t iR, int32_t iMean)
{
    // Undoes the scaling in DAVU_ZUDIFIX_estcode_LPCCoef: 31208 / 2^16 is 1 / 2.1 for the first 12
    // values, and 18204 * 8 / 2^16 is 1 / 0.45, about 2.22, for the other 6.
    if (iN < kLoOrder)
    {
        return AddWrap32(DAVU_ZUDIFIX_mul16(31208, iR), iMean);
    }
    return AddWrap32(ShiftLeft32(DAVU_ZUDIFIX_mul16(18204, iR), 3), iMean);
}

// Spectrum envelope: 120 squared values from the AR coefficients and the quantised gain.
void EnvelopeCurve(const int16_t* psA, int32_t iGain, int32_t* piCurve)
{
    // Power response of the filter psA, as a cosine sum over the autocorrelation of its
    // coefficients. Lags 1 to 6 are divided by 2^15 but lag 0 by about 2^16, which supplies the
    // factor 2 of such a sum. The curve is high where the modelled spectrum is weak, and its root
    // makes the logistic distribution narrow there.
    int32_t iE = 0;
    for (int n = 0; n <= 6; ++n)
    {
        iE = AddWrap32(iE, (int32_t)psA[n] * psA[n]);
    }
    int32_t aiC[7];
    aiC[0] = AddWrap32(MulWrap32(iGain, AddWrap32(MulWrap32(iE >> 6, 65), 32768) >> 16), 256) >> 9;
    int32_t iG = iGain;
    int32_t iRnd = 256;
    int iShift = 9;
    // Large gains would overflow the products below. Taking 3 bits off first keeps the total shift
    // at 9: 800000 goes in as 100000 and is then shifted by 6.
    if (iGain > 400000)
    {
        iG = iGain >> 3;
        iRnd = 32;
        iShift = 6;
    }
    for (int k = 1; k <= 6; ++k)
    {
        int32_t iSum = 16384;
        for (int n = k; n <= 6; ++n)
        {
            iSum = AddWrap32(iSum, (int32_t)psA[n - k] * psA[n]);
        }
        aiC[k] = AddWrap32(MulWrap32(iG, iSum >> 15), iRnd) >> iShift;
    }
    const int16_t* psCos = ZUDIFIX_DAVU_cosine;
    for (int n = 0; n < 60; ++n)
    {
        int32_t iV = ShiftLeft32(aiC[0], 7);
        for (int k = 1; k <= 5; k += 2)
        {
            iV = AddWrap32(iV, AddWrap32(MulWrap32(aiC[k + 1], psCos[60 * k + n]), 2) >> 2);
        }
        piCurve[n] = iV;
    }
    // When lag 1 has fewer than 9 spare bits, the odd lags are shifted down by iT before the
    // cosine products and their sum back up afterwards. If lag 1 is 0, lag 2 decides.
    const int iS = LNorm(aiC[1] != 0 ? aiC[1] : aiC[2]);
    const int iT = iS < 9 ? 9 - iS : 0;
    for (int n = 0; n < 60; ++n)
    {
        int32_t iDif = 0;
        for (int k = 0; k <= 4; k += 2)
        {
            iDif = AddWrap32(iDif, AddWrap32(MulWrap32(psCos[60 * k + n], aiC[k + 1] >> iT), 2) >> 2);
        }
        const int32_t iStep = ShiftLeft32(iDif, iT);
        // Even lags are symmetric about the middle of the band and odd ones change sign, so 60
        // cosine points serve 120 values. piCurve[119 - n] must be set first, while piCurve[n]
        // still holds the even part alone.
        piCurve[119 - n] = spl::SubWrap32(piCurve[n], iStep);
        piCurve[n] = AddWrap32(piCurve[n], iStep);
    }
}

const uint16_t* RcCdf(int k)
{
    return ZUDIFIX_DAVU_rc_cdf + 12 * k;
}
}  // namespace

extern "C"
{
    int32_t DAVU_ZUDIFIX_mul16(int16_t sC, int32_t iX)
    {
        return AddWrap32(MulWrap32(sC, iX >> 16), (sC * ((iX & 0xFFFF) >> 1) + 16384) >> 15);
    }

    int32_t DAVU_ZUDIFIX_mul15(int16_t sC, int32_t iX)
    {
        return AddWrap32(MulWrap32(sC, ShiftLeft32(iX, 1) >> 16), (sC * (iX & 0x7FFF) + 16384) >> 15);
    }

    int16_t DAVU_ZUDIFIX_logq8(int32_t iX)
    {
        const int iN = SPLIBFIX_DAVU_normU32((uint32_t)iX);
        // The bits below the leading one serve as a linear fraction of log2 in Q8; 22713 / 2^15 is
        // ln 2, and 3006 takes off roughly ln 2^17 for a Q17 input. For 131072 this gives 4352,
        // then 3016, and returns 10, about 0.04 where the true logarithm is 0.
        const int32_t iL = (31 - iN) * 256 + (int32_t)((((uint32_t)iX << iN) & 0x7FFFFFFFu) >> 23);
        return Low16((((int32_t)(int16_t)iL * 22713) >> 15) - 3006);
    }

    int32_t DAVU_ZUDIFIX_expq17(int16_t sV)
    {
        if (sV >= 0)
        {
            // 23637 / 2^14 is log2 e, so uT is a base-2 exponent in Q8 whose fraction is used
            // linearly. An input of 256 gives 369, that is 1 and 113 / 256, and returns 369 * 2 *
            // 512 = 377856, about 2.88 in Q17 for e. Integer parts up to 13 fit the result.
            const uint16_t uT = (uint16_t)(((int32_t)sV * 23637) >> 14);
            const uint32_t uPow = (uT >> 8) >= 32 ? 0u : 1u << (uT >> 8);
            return (int32_t)(((uT & 0xFFu) + 256u) * uPow * 512u);
        }
        // Works on the positive exponent iT and halves 32768 once per whole step, plus once more
        // so that the factor fits in 16 bits. For -256, iT is 370, iHalf is 8192 and the result is
        // (8192 * 397) >> 6 = 50816, about 0.39 in Q17.
        const int32_t iT = -(int32_t)(int16_t)(((int32_t)sV * 23637) >> 14);
        const int32_t iHalf = ShiftRight32(32768, (iT >> 8) + 1);
        return ((int32_t)(int16_t)iHalf * (int32_t)((~iT & 0xFF) + 256)) >> 6;
    }

    int16_t DAVU_ZUDIFIX_encode_FrameLen(int16_t sFrameSamples, zudifix_bitstream_writer* pWriter)
    {
        int16_t sSymbol = 0;
        if (sFrameSamples == 480)
        {
            sSymbol = 1;
        }
        else if (sFrameSamples == 960)
        {
            sSymbol = 2;
        }
        else
        {
            return kFrameLengthBad;
        }
        const uint16_t* const apCdf[1] = {DAVU_ZUDIFIX_Frame_Length_cdf};
        return ZUDIFIX_DAVU_encHistMulti(pWriter, &sSymbol, apCdf, 1);
    }

    int16_t DAVU_ZUDIFIX_decode_FrameLen(zudifix_bitstream_reader* pReader, int16_t* psFrameSamples)
    {
        const uint16_t* const apCdf[1] = {DAVU_ZUDIFIX_Frame_Length_cdf};
        const uint16_t auStart[1] = {DAVU_ZUDIFIX_Frame_Length_init_index};
        int16_t sSymbol = 0;
        // Reader errors of any kind become one code, while a symbol that was read but stands for
        // neither 480 nor 960 samples gets another.
        const int16_t sRes = ZUDIFIX_DAVU_decHistOneStepMulti(&sSymbol, pReader, apCdf, auStart, 1);
        if (sRes < 0)
        {
            return kFrameLengthUndecodable;
        }
        if (sSymbol != 1 && sSymbol != 2)
        {
            return kFrameLengthOther;
        }
        *psFrameSamples = (int16_t)(480 * sSymbol);
        return sRes;
    }

    int16_t DAVU_ZUDIFIX_code_PitchGain(int16_t* psGains, zudifix_bitstream_writer* pWriter)
    {
        int16_t asS[4];
        for (int n = 0; n < 4; ++n)
        {
            asS[n] = Low16(((int32_t)psGains[n] * 33) >> 2);
        }
        int32_t aiIdx[3];
        for (int i = 0; i < 3; ++i)
        {
            int32_t iE = 0;
            for (int n = 0; n < 4; ++n)
            {
                iE += (asS[n] * T4(i, n)) >> 10;
            }
            iE = (iE + 8192) >> 14;
            iE = iE < kLowerGain[i] ? kLowerGain[i] : iE > kUpperGain[i] ? kUpperGain[i] : iE;
            aiIdx[i] = iE - kLowerGain[i];
        }
        // Mixed-radix index over three coefficients with 8, 6 and 3 values, so the largest is 18 *
        // 7 + 3 * 5 + 2 = 143. The fourth coefficient is not coded. The caller's gains become the
        // table's, which lag coding then relies on.
        const int16_t sIndex = (int16_t)(18 * aiIdx[0] + 3 * aiIdx[1] + aiIdx[2]);
        psGains[0] = ZUDIFIX_DAVU_pitchGain1[sIndex];
        psGains[1] = ZUDIFIX_DAVU_pitchGain2[sIndex];
        psGains[2] = ZUDIFIX_DAVU_pitchGain3[sIndex];
        psGains[3] = ZUDIFIX_DAVU_pitchGain4[sIndex];
        const uint16_t* const apCdf[1] = {ZUDIFIX_DAVU_PitchGain_cdf};
        return ZUDIFIX_DAVU_encHistMulti(pWriter, &sIndex, apCdf, 1);
    }

    int16_t DAVU_ZUDIFIX_decode_PitchGain(zudifix_bitstream_reader* pReader, int16_t* psGains)
    {
        const uint16_t* const apCdf[1] = {ZUDIFIX_DAVU_PitchGain_cdf};
        const uint16_t auSize[1] = {DAVU_cdf_table_size_Gain};
        int16_t sIndex = 0;
        const int16_t sRes = ZUDIFIX_DAVU_decHistBisectMulti(&sIndex, pReader, apCdf, auSize, 1);
        // The gain tables end at 143; the padded cdf lets a broken stream reach further.
        if (sRes < 0 || sIndex < 0 || sIndex >= ZUDIFIX_N_PITCH_GAIN_INDEX)
        {
            return kPitchGainBad;
        }
        psGains[0] = ZUDIFIX_DAVU_pitchGain1[sIndex];
        psGains[1] = ZUDIFIX_DAVU_pitchGain2[sIndex];
        psGains[2] = ZUDIFIX_DAVU_pitchGain3[sIndex];
        psGains[3] = ZUDIFIX_DAVU_pitchGain4[sIndex];
        return sRes;
    }

    int16_t DAVU_ZUDIFIX_code_PitchLag(int16_t* psLags, const int16_t* psGains, zudifix_bitstream_writer* pWriter)
    {
        const LagSet& set = SelectLagSet(psGains);
        int16_t asIdx[4];
        for (int i = 0; i < 4; ++i)
        {
            int32_t iC = 0;
            for (int n = 0; n < 4; ++n)
            {
                iC += ((int32_t)psLags[n] * T4(i, n)) >> 2;
            }
            // At shift 0 an index step is 2^17. Shift 1 doubles the coefficient first and so
            // halves the step; shift -1 does the opposite. After clamping, ReconstructLags gives
            // the caller the lags that the decoder will get.
            iC = set.iShift >= 0 ? ShiftLeft32(iC, set.iShift) : iC >> 1;
            int32_t iQ = AddWrap32(iC, 65536) >> 17;
            iQ = iQ < set.psLower[i] ? set.psLower[i] : iQ > set.psUpper[i] ? set.psUpper[i] : iQ;
            asIdx[i] = (int16_t)(iQ - set.psLower[i]);
        }
        ReconstructLags(set, asIdx, psLags);
        return ZUDIFIX_DAVU_encHistMulti(pWriter, asIdx, set.ppCdf, 4);
    }

    int16_t DAVU_ZUDIFIX_decode_PitchLag(zudifix_bitstream_reader* pReader, const int16_t* psGains, int16_t* psLags)
    {
        const LagSet& set = SelectLagSet(psGains);
        int16_t asIdx[4];
        // Only the first coefficient has a padded table and is found by bisection, so its index is
        // checked against the real range before the one-step search reads the other three.
        const uint16_t auSize[1] = {set.uSize};
        int16_t sRes = ZUDIFIX_DAVU_decHistBisectMulti(asIdx, pReader, set.ppCdf, auSize, 1);
        if (sRes < 0 || asIdx[0] < 0 || asIdx[0] > set.psUpper[0] - set.psLower[0])
        {
            return kPitchLagBad;
        }
        sRes = ZUDIFIX_DAVU_decHistOneStepMulti(asIdx + 1, pReader, set.ppCdf + 1, set.puStart, 3);
        if (sRes < 0)
        {
            return kPitchLagBad;
        }
        for (int i = 1; i < 4; ++i)
        {
            if (asIdx[i] > set.psUpper[i] - set.psLower[i])
            {
                return kPitchLagBad;
            }
        }
        ReconstructLags(set, asIdx, psLags);
        return sRes;
    }

    void DAVU_ZUDIFIX_polys2larsFIXX(const int16_t* psLo, const int16_t* psHi, int32_t* piLars)
    {
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int n = 0; n < kShapePerSubframe; ++n)
            {
                const int32_t iX = n < kLoOrder ? psLo[kLoOrder * j + n] : psHi[kHiOrder * j + n - kLoOrder];
                // Maps the magnitude by four straight lines that steepen towards 32768, so uniform
                // steps in the result are finer steps near full scale; the sign is put back at the
                // end. The lines nearly meet: at 24955 the first gives 262124 and the second would
                // give 262107.
                const int32_t iA = iX < 0 ? -iX : iX;
                int32_t iL = 0;
                if (iA <= 24955)
                {
                    iL = (iA * 21512) >> 11;
                }
                else if (iA < 30000)
                {
                    iL = ((iA * 29837) >> 10) - 465024;
                }
                else if (iA < 32500)
                {
                    iL = ((iA * 31863) >> 8) - 3324784;
                }
                else
                {
                    iL = ((iA * 21973) >> 3) - 88546020;
                }
                piLars[kShapePerSubframe * j + n] = iX <= 0 ? -iL : iL;
            }
        }
    }

    void DAVU_ZUDIFIX_lars2polysFIXX(const int32_t* piLars, int16_t* psLo, int16_t* psHi)
    {
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int n = 0; n < kShapePerSubframe; ++n)
            {
                const int32_t iLar = piLars[kShapePerSubframe * j + n];
                // Inverse lines of DAVU_ZUDIFIX_polys2larsFIXX, on the magnitude rounded by 2^6.
                // The 262124 it makes of 24955 becomes 4096 here and returns 24957, so the pair is
                // close to reversible but not exact.
                const int32_t iA = Low16(spl::AbsWrap32(AddWrap32(iLar, 32) >> 6));
                int32_t iK = 0;
                if (iA <= 4096)
                {
                    iK = (iA * 24957) >> 12;
                }
                else if (iA <= 6392)
                {
                    iK = (iA * 17993 + 130738688) >> 13;
                }
                else if (iA < 11255)
                {
                    iK = (iA * 16850 + 875329820) >> 15;
                }
                else
                {
                    iK = (((iA * 24433) >> 16) + 515804) >> 4;
                }
                const int16_t sK = Low16(iK);
                const int16_t sOut = iLar < 1 ? Low16(-sK) : sK;
                if (n < kLoOrder)
                {
                    psLo[kLoOrder * j + n] = sOut;
                }
                else
                {
                    psHi[kHiOrder * j + n - kLoOrder] = sOut;
                }
            }
        }
    }

    int16_t DAVU_ZUDIFIX_estcode_LPCCoef(int32_t* piLars, int32_t* piGains, int16_t* psModel, int32_t* piBits,
                                         zudifix_bitstream_writer* pWriter, zudifix_transcode_record* pRecord)
    {
        const int16_t* psT1 = DAVU_T1_shapeQ15;
        const int16_t* psT2 = DAVU_T2_shapeQ15;
        int32_t aiS[108];
        int32_t aiS2[108];
        int16_t asShapeIdx[108];
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int n = 0; n < kShapePerSubframe; ++n)
            {
                const int k = kShapePerSubframe * j + n;
                const int32_t iD = spl::SubWrap32(piLars[k], DAVU_means_shapeQ17[k]);
                // Scales the first 12 values of a subframe by about 2.1 (17203 * 8 / 2^16) and the
                // other 6 by about 0.45 (14746 * 2 / 2^16); LarFromShape takes this back.
                aiS[k] = n < kLoOrder ? DAVU_ZUDIFIX_mul16(17203, ShiftLeft32(iD, 3))
                                      : DAVU_ZUDIFIX_mul16(14746, ShiftLeft32(iD, 1));
            }
        }
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                // An 18 by 18 transform within each subframe, then a 6 by 6 one across the
                // subframes. Doubling before DAVU_ZUDIFIX_mul16 makes up for its extra halving, so
                // the result stays in Q17 and rounding at 2^17 gives whole steps.
                int32_t iSum = 0;
                for (int n = 0; n < kShapePerSubframe; ++n)
                {
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul15(psT1[18 * n + k], aiS[18 * j + n]));
                }
                aiS2[18 * j + k] = iSum;
            }
        }
        int32_t iBits = 0;
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kSubframes; ++n)
                {
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2[6 * j + n], ShiftLeft32(aiS2[18 * n + k], 1)));
                }
                const int c = 18 * j + k;
                int32_t iIdx = DAVU_Quant_min_shape[c] + (int16_t)(AddWrap32(iSum, 65536) >> 17);
                iIdx = iIdx < 0 ? 0 : iIdx > DAVU_Max_Ind_shape[c] ? DAVU_Max_Ind_shape[c] : iIdx;
                asShapeIdx[c] = (int16_t)iIdx;
                iBits += DAVU_code_len_shapeQ11[DAVU_oflevels_shape[0] + DAVU_Offset_shape[c] + iIdx];
            }
        }
        int32_t aiG3[12];
        int16_t asGainIdx[12];
        ForwardGains(piGains, aiG3);
        GainIndices(aiG3, asGainIdx);
        for (int k = 0; k < 12; ++k)
        {
            iBits += DAVU_code_len_gainQ11[DAVU_oflevels_gain[0] + DAVU_Offset_gain[k] + asGainIdx[k]];
        }
        *piBits = iBits;
        *psModel = 0;

        const uint16_t* const apModelCdf[1] = {DAVU_Model_cdf};
        int16_t sRes = ZUDIFIX_DAVU_encHistMulti(pWriter, psModel, apModelCdf, 1);
        if (sRes == 0)
        {
            sRes = ZUDIFIX_DAVU_encHistMulti(pWriter, asShapeIdx, DAVU_cdf_ptr_shape, 108);
        }
        if (sRes != 0)
        {
            return sRes;
        }
        if (pRecord != nullptr)
        {
            // Coder state between the shape and the gain symbols, with the last finished word and
            // the one being filled; a word that does not exist is recorded as 0.
            // DAVU_ZUDIFIX_estcode_LPCGain writes just the 12 gain symbols that follow this point.
            pRecord->interval = pWriter->interval;
            pRecord->low = pWriter->low;
            pRecord->word_index = pWriter->word_index;
            pRecord->half_flag = pWriter->half_flag;
            pRecord->words[0] = pWriter->word_index > 0 ? pWriter->stream[pWriter->word_index - 1] : 0;
            pRecord->words[1] = pWriter->word_index < ZUDIFIX_STREAM_WORDS ? pWriter->stream[pWriter->word_index] : 0;
        }
        sRes = ZUDIFIX_DAVU_encHistMulti(pWriter, asGainIdx, DAVU_cdf_ptr_gain_30, 12);
        if (sRes != 0)
        {
            return sRes;
        }

        // The encoder's own filters use the quantised envelope.
        EncoderGains(asGainIdx, piGains);
        // Q10 levels are raised to Q17 and pass through the transposes of the forward transforms.
        // piGains and piLars change only after all symbols have fitted, so on overflow the caller
        // still holds the unquantised values.
        int32_t aiH[108];
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kShapePerSubframe; ++n)
                {
                    const int c = 18 * j + n;
                    const int32_t iQ =
                        (int32_t)DAVU_levels_shapeQ10[DAVU_oflevels_shape[0] + DAVU_Offset_shape[c] + asShapeIdx[c]]
                        << 7;
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul15(psT1[18 * k + n], iQ));
                }
                aiH[18 * j + k] = iSum;
            }
        }
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kSubframes; ++n)
                {
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2[6 * n + j], ShiftLeft32(aiH[18 * n + k], 1)));
                }
                piLars[18 * j + k] = LarFromShape(k, iSum, DAVU_means_shapeQ17[18 * j + k]);
            }
        }
        return 0;
    }

    int16_t DAVU_ZUDIFIX_encode_LPC(int32_t* piGains, int16_t* psLo, int16_t* psHi, int16_t* psModel, int32_t* piBits,
                                    zudifix_bitstream_writer* pWriter, zudifix_transcode_record* pRecord)
    {
        int32_t aiLars[108];
        DAVU_ZUDIFIX_polys2larsFIXX(psLo, psHi, aiLars);
        const int16_t sRes = DAVU_ZUDIFIX_estcode_LPCCoef(aiLars, piGains, psModel, piBits, pWriter, pRecord);
        if (sRes != 0)
        {
            return sRes;
        }
        DAVU_ZUDIFIX_lars2polysFIXX(aiLars, psLo, psHi);
        return 0;
    }

    int16_t DAVU_ZUDIFIX_estcode_LPCGain(int32_t* piGains, zudifix_bitstream_writer* pWriter)
    {
        // Same model 0 tables and symbol order as the gain part of DAVU_ZUDIFIX_estcode_LPCCoef,
        // so the decoder reads both alike.
        int32_t aiG3[12];
        int16_t asIdx[12];
        ForwardGains(piGains, aiG3);
        GainIndices(aiG3, asIdx);
        const int16_t sRes = ZUDIFIX_DAVU_encHistMulti(pWriter, asIdx, DAVU_cdf_ptr_gain_30, 12);
        if (sRes != 0)
        {
            return sRes;
        }
        EncoderGains(asIdx, piGains);
        return 0;
    }

    int16_t DAVU_ZUDIFIX_decode_LPCCoef(zudifix_bitstream_reader* pReader, int32_t* piLars, int32_t* piGains,
                                        int16_t* psModel)
    {
        const uint16_t* const apModelCdf[1] = {DAVU_Model_cdf};
        const uint16_t auModelStart[1] = {DAVU_Model_init_index};
        int16_t sModel = 0;
        // The model symbol chooses one of three sets of cdfs, levels, means and transforms, and is
        // checked first because it scales the table offsets below. The encoder here writes model
        // 0, but streams with the other two decode as well.
        int16_t sRes = ZUDIFIX_DAVU_decHistOneStepMulti(&sModel, pReader, apModelCdf, auModelStart, 1);
        if (sRes < 0 || sModel < 0 || sModel >= kModels)
        {
            return kLpcBad;
        }
        int16_t asShapeIdx[108];
        int16_t asGainIdx[12];
        sRes = ZUDIFIX_DAVU_decHistOneStepMulti(asShapeIdx, pReader, DAVU_cdf_ptr_shape + 108 * sModel,
                                                DAVU_init_index_shape_30 + 108 * sModel, 108);
        if (sRes < 0)
        {
            return kLpcBad;
        }
        sRes = ZUDIFIX_DAVU_decHistOneStepMulti(asGainIdx, pReader, DAVU_cdf_ptr_gain_30 + 12 * sModel,
                                                DAVU_init_index_gain_30 + 12 * sModel, 12);
        if (sRes < 0)
        {
            return kLpcBad;
        }
        int32_t aiQs[108];
        int32_t aiQg[12];
        for (int k = 0; k < 108; ++k)
        {
            // All coefficients share one level array, so an index past its own count would read
            // another coefficient's levels; hence the check before the lookup.
            const int iCount = LevelCount(DAVU_Offset_shape, sModel, k, 108, DAVU_oflevels_shape, kShapeLevelsAll);
            if (asShapeIdx[k] < 0 || asShapeIdx[k] >= iCount)
            {
                return kLpcBad;
            }
            aiQs[k] =
                DAVU_levels_shapeQ10[DAVU_oflevels_shape[sModel] + DAVU_Offset_shape[108 * sModel + k] + asShapeIdx[k]];
        }
        for (int k = 0; k < 12; ++k)
        {
            const int iCount = LevelCount(DAVU_Offset_gain, sModel, k, 12, DAVU_oflevels_gain, kGainLevelsAll);
            if (asGainIdx[k] < 0 || asGainIdx[k] >= iCount)
            {
                return kLpcBad;
            }
            aiQg[k] =
                DAVU_levels_gainQ17[DAVU_oflevels_gain[sModel] + DAVU_Offset_gain[12 * sModel + k] + asGainIdx[k]];
        }

        const int16_t* psT1g = DAVU_T1_gainQ15 + 4 * sModel;
        const int16_t* psT2g = DAVU_T2_gainQ15 + 36 * sModel;
        const int16_t* psT1s = DAVU_T1_shapeQ15 + 324 * sModel;
        const int16_t* psT2s = DAVU_T2_shapeQ15 + 36 * sModel;
        int32_t aiH[12];
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < 2; ++k)
            {
                aiH[2 * j + k] = AddWrap32(DAVU_ZUDIFIX_mul16(psT1g[2 * k], ShiftLeft32(aiQg[2 * j], 5)),
                                           DAVU_ZUDIFIX_mul16(psT1g[2 * k + 1], ShiftLeft32(aiQg[2 * j + 1], 5)));
            }
        }
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < 2; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kSubframes; ++n)
                {
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2g[6 * n + j], aiH[2 * n + k]));
                }
                const int32_t iR = MulWrap32(2, iSum) >> 4;
                piGains[2 * j + k] =
                    DAVU_ZUDIFIX_expq17(Low16(DAVU_means_gainQ8[12 * sModel + 2 * j + k] + (int16_t)(iR >> 11)));
            }
        }
        int32_t aiHs[108];
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kShapePerSubframe; ++n)
                {
                    // A Q15 matrix entry times a Q10 level, shifted by 7, is Q18;
                    // DAVU_ZUDIFIX_mul16 in the next loop takes it to the Q17 of the means.
                    iSum = AddWrap32(iSum, MulWrap32(psT1s[18 * k + n], aiQs[18 * j + n]) >> 7);
                }
                aiHs[18 * j + k] = iSum;
            }
        }
        for (int j = 0; j < kSubframes; ++j)
        {
            for (int k = 0; k < kShapePerSubframe; ++k)
            {
                int32_t iSum = 0;
                for (int n = 0; n < kSubframes; ++n)
                {
                    iSum = AddWrap32(iSum, DAVU_ZUDIFIX_mul16(psT2s[6 * n + j], aiHs[18 * n + k]));
                }
                piLars[18 * j + k] = LarFromShape(k, iSum, DAVU_means_shapeQ17[108 * sModel + 18 * j + k]);
            }
        }
        *psModel = sModel;
        return sRes;
    }

    int16_t DAVU_ZUDIFIX_decode_LPC(int32_t* piGains, int16_t* psLo, int16_t* psHi, zudifix_bitstream_reader* pReader,
                                    int16_t* psModel)
    {
        int32_t aiLars[108];
        const int16_t sRes = DAVU_ZUDIFIX_decode_LPCCoef(pReader, aiLars, piGains, psModel);
        if (sRes < 0)
        {
            return kLpcBad;
        }
        DAVU_ZUDIFIX_lars2polysFIXX(aiLars, psLo, psHi);
        return sRes;
    }

    void DAVU_ZUDIFIX_generate_ditherQ7(int16_t* psBuffer, uint32_t uSeed, int16_t sN, int16_t sAvgPitchGain)
    {
        if (sAvgPitchGain > 613)
        {
            // With stronger pitch one value of each pair gets dither, and less of it as the gain
            // rises. iGain is Q14: an average gain of 1000 gives 12528, about 0.76, and a draw of
            // 63 becomes 48.
            const int32_t iGain = Low16(22528 - 10 * (int32_t)sAvgPitchGain);
            for (int k = 0; k + 1 < sN; k += 2)
            {
                uSeed = uSeed * 196314165u + 907633515u;
                // The rounded top 7 bits of the generator give -64 to 63, half a quantiser step
                // each way, and bit 25 picks which of the pair gets the draw.
                const int32_t iD = (int32_t)(uSeed + 16777216u) >> 25;
                const int p = (int)((uSeed >> 25) & 1u);
                psBuffer[k + p] = Low16((iGain * iD + 8192) >> 14);
                psBuffer[k + 1 - p] = 0;
            }
            return;
        }
        for (int k = 0; k + 2 < sN; k += 3)
        {
            uSeed = uSeed * 196314165u + 907633515u;
            const int16_t sD1 = (int16_t)((int32_t)(uSeed + 16777216u) >> 25);
            uSeed = uSeed * 196314165u + 907633515u;
            const int16_t sD2 = (int16_t)((uSeed + 16777216u) >> 25);
            // Two of three values get dither. Of the 16 states, 0 to 4 leave out the third value,
            // 5 to 9 the second and 10 to 15 the first. sN must be a multiple of 3 here, or the
            // last values stay unset.
            const uint32_t uS = (uSeed >> 25) & 15u;
            psBuffer[k] = uS <= 9 ? sD1 : 0;
            psBuffer[k + 1] = uS <= 4 ? sD2 : uS <= 9 ? 0 : sD1;
            psBuffer[k + 2] = uS <= 4 ? 0 : sD2;
        }
    }

    int16_t DAVU_ZUDIFIX_encode_spec(const int16_t* psReal, const int16_t* psImag, zudifix_bitstream_writer* pWriter,
                                     int16_t sAvgPitchGain)
    {
        return DAVU_ZUDIFIX_encode_spec_coded(psReal, psImag, pWriter, sAvgPitchGain, nullptr);
    }

    int16_t DAVU_ZUDIFIX_encode_spec_coded(const int16_t* psReal, const int16_t* psImag,
                                           zudifix_bitstream_writer* pWriter, int16_t sAvgPitchGain, int16_t* psCoded)
    {
        int16_t asData[ZUDIFIX_SPEC_VALUES];
        uint32_t auP[ZUDIFIX_SPEC_GROUPS];
        // The seed is the interval before the spectrum's first symbol, which the decoder reaches
        // with the same value, so no seed is sent. The dither must be drawn before the symbols
        // below change the interval.
        DAVU_ZUDIFIX_generate_ditherQ7(asData, pWriter->interval, ZUDIFIX_SPEC_VALUES, sAvgPitchGain);
        for (int g = 0; g < ZUDIFIX_SPEC_GROUPS; ++g)
        {
            const int16_t asV[4] = {psReal[2 * g], psImag[2 * g], psReal[2 * g + 1], psImag[2 * g + 1]};
            uint32_t uSum = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int32_t iD = asData[4 * g + i];
                // Rounds value plus dither to a multiple of 128 and takes the dither off again:
                // with dither 10, 300 becomes 374, masks to 256 and ends as 246. The mask turns a
                // negative sum into a positive number, so Low16 restores the sign: -300 gives
                // 65280 - 10 = 65270, which is -266.
                const int16_t sX = Low16(((asV[i] + iD + 64) & 0xFF80) - iD);
                asData[4 * g + i] = sX;
                uSum += (uint32_t)((int32_t)sX * sX);
            }
            auP[g] = uSum >> 2;
        }

        // Correlation of the group energies over the 120 groups, by cosines of the half period.
        int32_t aiC[7];
        // Starting from 2 keeps lag 0 above zero even when all energies are 0, so the
        // normalisation below has a set bit to work on.
        aiC[0] = 2;
        for (int k = 1; k <= 6; ++k)
        {
            aiC[k] = 0;
        }
        const int16_t* psCos = ZUDIFIX_DAVU_cosine;
        for (int i = 0; i < 60; ++i)
        {
            // Groups i and 119 - i have equal cosines for even lags and opposite ones for odd
            // lags, so 60 steps with sums and differences cover 120 groups. The unsigned
            // difference is read as signed before the shift.
            const int32_t iSum = (int32_t)((auP[i] + auP[119 - i] + 16u) >> 5);
            const int32_t iDiff = (int32_t)(auP[i] - auP[119 - i] + 16u) >> 5;
            aiC[0] = AddWrap32(aiC[0], iSum);
            for (int r = 0; r < 6; r += 2)
            {
                aiC[r + 1] = AddWrap32(aiC[r + 1], AddWrap32(MulWrap32(iDiff, psCos[60 * r + i]), 256) >> 9);
                aiC[r + 2] = AddWrap32(aiC[r + 2], AddWrap32(MulWrap32(iSum, psCos[60 * (r + 1) + i]), 256) >> 9);
            }
        }
        // One shift for all lags brings lag 0 to 4096..8191, which leaves room for products with
        // 16-bit filter coefficients; a lag 0 of 2 is shifted by 11 to 4096. iNrg is shifted back
        // by the same amount.
        const int iSh = LNorm(aiC[0]) - 18;
        for (int k = 0; k <= 6; ++k)
        {
            aiC[k] = ShiftLeft32(aiC[k], iSh);
        }
        int16_t asK[6];
        SPLIBFIX_DAVU_reflectionCoeff16(aiC, 6, asK);
        int16_t asRcIdx[6];
        const uint16_t* apRcCdf[6];
        for (int k = 0; k < 6; ++k)
        {
            // Each reflection coefficient is replaced by its level before the filter is built, so
            // the envelope rests only on what the decoder can rebuild.
            asRcIdx[k] = (int16_t)BoundIndex(ZUDIFIX_DAVU_rc_bound, ZUDIFIX_DAVU_rc_initInd, asK[k]);
            asK[k] = ZUDIFIX_DAVU_rc_levels[11 * k + asRcIdx[k]];
            apRcCdf[k] = RcCdf(k);
        }
        int16_t sRes = ZUDIFIX_DAVU_encHistMulti(pWriter, asRcIdx, apRcCdf, 6);
        if (sRes != 0)
        {
            return sRes;
        }
        int16_t asA[7];
        SPLIBFIX_DAVU_k2a16(asK, 6, asA);

        int32_t iNrg = 0;
        for (int j = 0; j <= 6; ++j)
        {
            // Sums the residual energy of the quantised filter over all pairs of its coefficients,
            // each weighted by the lag |j - n|. The gain falls as this energy grows; an energy of
            // 131072 or less takes 120 without a division.
            for (int n = 0; n <= 6; ++n)
            {
                const int32_t iC = aiC[n <= j ? j - n : n - j];
                const int32_t iInner = AddWrap32(MulWrap32(iC, asA[n]), 256) >> 9;
                iNrg = AddWrap32(iNrg, AddWrap32(MulWrap32(asA[j], iInner), 4) >> 3);
            }
        }
        iNrg = ShiftRight32(iNrg, iSh);
        const int32_t iGain = iNrg <= 131072 ? 120 : SPLIBFIX_DAVU_div32(120, iNrg);
        const int16_t sGainIdx = (int16_t)BoundIndex(ZUDIFIX_DAVU_gain2_bound, ZUDIFIX_DAVU_gain_initInd, iGain);
        const uint16_t* const apGainCdf[1] = {ZUDIFIX_DAVU_gain_cdf};
        if (ZUDIFIX_DAVU_encHistMulti(pWriter, &sGainIdx, apGainCdf, 1) != 0)
        {
            return -1;
        }

        int32_t aiCurve[ZUDIFIX_SPEC_GROUPS];
        uint16_t auEnvelope[ZUDIFIX_SPEC_GROUPS];
        EnvelopeCurve(asA, ZUDIFIX_DAVU_gain2_lev[sGainIdx], aiCurve);
        ZUDIFIX_DAVU_envelopeRoots(aiCurve, ZUDIFIX_SPEC_GROUPS, auEnvelope);
        // May move values towards 0, so asData is copied out afterwards and psCoded matches what
        // DAVU_ZUDIFIX_decode_spec_coded copies out. A failure before this point leaves psCoded
        // untouched.
        sRes = ZUDIFIX_DAVU_encLogisticMulti2(pWriter, asData, auEnvelope, ZUDIFIX_SPEC_VALUES);
        if (psCoded != nullptr)
        {
            memcpy(psCoded, asData, sizeof(asData));
        }
        return sRes;
    }

    int16_t DAVU_ZUDIFIX_decode_spec(zudifix_bitstream_reader* pReader, int16_t* psReal, int16_t* psImag,
                                     int16_t sAvgPitchGain)
    {
        return DAVU_ZUDIFIX_decode_spec_coded(pReader, psReal, psImag, sAvgPitchGain, nullptr);
    }

    int16_t DAVU_ZUDIFIX_decode_spec_coded(zudifix_bitstream_reader* pReader, int16_t* psReal, int16_t* psImag,
                                           int16_t sAvgPitchGain, int16_t* psCoded)
    {
        int16_t asData[ZUDIFIX_SPEC_VALUES];
        // Must run before the first read, while the interval still equals the encoder's seed. The
        // dither left in asData tells ZUDIFIX_DAVU_decLogisticMulti2 on which grid each value
        // lies.
        DAVU_ZUDIFIX_generate_ditherQ7(asData, pReader->interval, ZUDIFIX_SPEC_VALUES, sAvgPitchGain);
        int16_t asRcIdx[6];
        const uint16_t* apRcCdf[6];
        uint16_t auStart[6];
        for (int k = 0; k < 6; ++k)
        {
            apRcCdf[k] = RcCdf(k);
            auStart[k] = ZUDIFIX_DAVU_rc_initInd;
        }
        if (ZUDIFIX_DAVU_decHistOneStepMulti(asRcIdx, pReader, apRcCdf, auStart, 6) < 0)
        {
            return kSpecBad;
        }
        int16_t asK[6];
        for (int k = 0; k < 6; ++k)
        {
            if (asRcIdx[k] < 0 || asRcIdx[k] > 10)
            {
                return kSpecBad;
            }
            asK[k] = ZUDIFIX_DAVU_rc_levels[11 * k + asRcIdx[k]];
        }
        int16_t asA[7];
        SPLIBFIX_DAVU_k2a16(asK, 6, asA);
        const uint16_t* const apGainCdf[1] = {ZUDIFIX_DAVU_gain_cdf};
        const uint16_t auGainStart[1] = {ZUDIFIX_DAVU_gain_initInd};
        int16_t sGainIdx = 0;
        if (ZUDIFIX_DAVU_decHistOneStepMulti(&sGainIdx, pReader, apGainCdf, auGainStart, 1) < 0 || sGainIdx < 0 ||
            sGainIdx > 17)
        {
            return kSpecBad;
        }
        int32_t aiCurve[ZUDIFIX_SPEC_GROUPS];
        EnvelopeCurve(asA, ZUDIFIX_DAVU_gain2_lev[sGainIdx], aiCurve);
        const int16_t sRes = ZUDIFIX_DAVU_decLogisticMulti2(asData, pReader, aiCurve, ZUDIFIX_SPEC_VALUES);
        if (sRes <= 0)
        {
            return kSpecBad;
        }
        if (psCoded != nullptr)
        {
            memcpy(psCoded, asData, sizeof(asData));
        }
        for (int g = 0; g < ZUDIFIX_SPEC_GROUPS; ++g)
        {
            // Shrinks values more where the envelope curve is high, that is where the spectrum is
            // weak. The added constants are 33.5 and 40.5 in Q16, so the divisor is the rounded
            // curve plus 33 or 40. A curve of 0 gives 30720 / 33, about 930 or 0.91 in Q10, and
            // one of 67 in Q16 gives 30720 / 100, about 0.3.
            const int16_t sQ =
                sAvgPitchGain <= 614
                    ? SPLIBFIX_DAVU_div_32_16_res16(30720, (int16_t)(AddWrap32(aiCurve[g], 2195456) >> 16))
                    : SPLIBFIX_DAVU_div_32_16_res16(36864, (int16_t)(AddWrap32(aiCurve[g], 2654208) >> 16));
            psReal[2 * g] = Low16((asData[4 * g] * sQ + 512) >> 10);
            psImag[2 * g] = Low16((asData[4 * g + 1] * sQ + 512) >> 10);
            psReal[2 * g + 1] = Low16((asData[4 * g + 2] * sQ + 512) >> 10);
            psImag[2 * g + 1] = Low16((asData[4 * g + 3] * sQ + 512) >> 10);
        }
        return sRes;
    }
}
