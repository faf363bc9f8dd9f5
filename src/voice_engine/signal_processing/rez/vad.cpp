// Voice activity detector: decimation to 8 kHz, six sub-band features, two-Gaussian noise and
// speech models per band, the decision with its hangover, and the models' adaptation.
#include "voice_engine/signal_processing/rez/vad_core.h"

#include <cstdlib>
#include <cstring>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
// Decides for a frame of 10, 20 or 30 ms whether it holds speech. The frame is decimated to 8 kHz
// and split by a filter tree into six bands, whose log energies are scored against a noise and a
// speech model per band. The outcome then steers how those same models adapt, and a hangover
// stretches the active decision. Filter states, models, noise floors and counters live in the
// instance, so it serves one continuous signal, and init must come before setmode or the first
// frame.
constexpr int kChannels = kVAD_CHANNELS;
constexpr int kGaussians = kVAD_GAUSSIANS;
constexpr int kParams = kVAD_PARAMS;
constexpr int kMinimaKept = kVAD_MINIMA_KEPT;
// Marks an initialised instance; one fresh from calloc holds 0 and is refused.
constexpr int16_t kInitialised = 42;
// 30 ms at 8 kHz, the longest frame; the band buffers are sized from it.
constexpr int kMaxFrame8k = 240;

// Model tables: channel 0 to 5 of the first Gaussian, then of the second.
const int16_t kNoiseWeights[kParams] = {34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103};
// Q7 weights: the two Gaussians of a channel add up to 128, in this table and in the noise table,
// as 48 + 80 do for channel 0. WeightedMean and Separate rely on that sum.
const int16_t kSpeechWeights[kParams] = {48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81};
// Means and deviations are Q7 on the features' decibel scale: 6738 is about 52.6 dB.
const int16_t kNoiseMeans[kParams] = {6738, 4892, 7065, 6715, 6771, 3369, 7646, 3863, 7820, 7266, 5020, 4362};
const int16_t kSpeechMeans[kParams] = {8306, 10085, 10078, 11823, 11843, 6309, 9473, 9571, 10879, 7581, 8180, 7483};
const int16_t kNoiseStds[kParams] = {378, 1064, 493, 582, 688, 593, 474, 697, 475, 688, 421, 455};
const int16_t kSpeechStds[kParams] = {555, 505, 567, 524, 585, 1231, 509, 828, 492, 1540, 1079, 850};

const int16_t kSpecWeight[kChannels] = {6, 8, 10, 12, 14, 16};
// Q4, so 368 is 23 dB, 272 is 17 and 176 is 11: 6 dB more each time a band has half as many
// samples.
const int16_t kOffset[kChannels] = {368, 368, 272, 176, 176, 176};
const int16_t kMaxSpeech[kChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
const int16_t kMaxNoiseMean[kChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
// Q5, unlike the Q7 tables around it: 544 is 17 dB and 576 is 18.
const int16_t kMinDiff[kChannels] = {544, 544, 576, 576, 576, 576};
const int16_t kMinMean[kGaussians] = {640, 768};
// Adaptation rates in Q15: 0.02 for noise against 0.2 for speech.
constexpr int32_t kNoiseUpdate = 655;    // nup1const
constexpr int32_t kSpeechUpdate = 6554;  // sup1const
// Q8, the share of the gap to the tracked floor that a noise mean closes per frame: about 0.6.
constexpr int32_t kBackEta = 154;
// Q10 limit of the exponent. At 22004 the shift in Gaussian is 31; at 22005 it would be 32, which
// a 32-bit shift does not allow.
constexpr int32_t kCompVar = 22005;
constexpr int32_t kLog2E = 5909;         // Q12
constexpr int32_t kTenLog10Of2 = 24660;  // Q13
constexpr int16_t kMinStd = 384;
const int16_t kSplitCoef[2] = {20972, 5571};       // upper, lower branch (Q15)
const int16_t kDownCoef[2] = {5243, 1392};         // Q14
const int16_t kHpZeros[3] = {6631, -13262, 6631};  // Q14
const int16_t kHpPoles[3] = {16384, -7756, 5620};

// Per mode, for frames of 10, 20, 30 ms.
const int16_t kShortHangover[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
const int16_t kLongHangover[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
// Compared with four times a band's ratio: against 24 a ratio of 6 is not enough and 7 is. Higher
// modes demand more evidence.
const int16_t kIndividual[4][3] = {{24, 21, 24}, {37, 32, 37}, {82, 78, 82}, {94, 94, 94}};
const int16_t kTotal[4][3] = {{57, 48, 57}, {100, 80, 100}, {285, 260, 285}, {1100, 1050, 1100}};
}  // namespace

namespace
{
// Halves the rate: the sum of two first-order all-pass branches on the even and odd samples.
void HalveRate(const int16_t* psIn, int iN, int16_t* psOut, int32_t* piState)
{
    int32_t s0 = piState[0], s1 = piState[1];
    for (int k = 0; k < iN / 2; ++k)
    {
        const int32_t iEven = psIn[2 * k], iOdd = psIn[2 * k + 1];
        // Each branch works at half scale so that the sum of both has unity gain: 5243 is 0.32 in
        // Q14, half of the coefficient 0.64. The state is at full scale and is therefore halved
        // here.
        const int32_t a = ((iEven * kDownCoef[0]) >> 14) + (s0 >> 1);
        // The shift by 12 applies 1.28, which is 0.64 on the doubled branch output.
        s0 = iEven - ((kDownCoef[0] * a) >> 12);
        const int32_t b = ((iOdd * kDownCoef[1]) >> 14) + (s1 >> 1);
        s1 = iOdd - ((kDownCoef[1] * b) >> 12);
        psOut[k] = Sat16(a + b);
    }
    piState[0] = s0;
    piState[1] = s1;
}

// First-order all-pass on every other sample; the output comes halved and the state is kept to
// its upper 16 bits between calls.
void AllPass(const int16_t* psIn, int iN, int16_t sCoef, int16_t* psState, int16_t* psOut)
{
    int64_t lState = (int64_t)*psState * 65536;
    for (int k = 0; k < iN; ++k)
    {
        const int32_t iX = psIn[2 * k];
        // A Q15 coefficient shifted by 16 leaves the output halved.
        const int16_t sY = Sat16((lState + (int64_t)sCoef * iX) >> 16);
        psOut[k] = sY;
        // The halved output needs a doubled coefficient, so the input takes 2^14 and the common
        // factor 2 brings both to Q15.
        lState = ((int64_t)iX * 16384 - (int64_t)sCoef * sY) * 2;
    }
    *psState = Sat16(lState >> 16);
}

// Splits n samples into a lower and an upper half band of n / 2 samples each.
void Split(const int16_t* psIn, int iN, int16_t* psUpperState, int16_t* psLowerState, int16_t* psHigh, int16_t* psLow)
{
    const int iHalf = iN / 2;
    // Even samples pass one branch and odd samples the other; both outputs are halved, so their
    // sum and difference stay near the input's level.
    AllPass(psIn, iHalf, kSplitCoef[0], psUpperState, psHigh);
    AllPass(psIn + 1, iHalf, kSplitCoef[1], psLowerState, psLow);
    for (int k = 0; k < iHalf; ++k)
    {
        // Saved first, because the next line overwrites it and the sum still needs it.
        const int16_t sUpper = psHigh[k];
        psHigh[k] = Sat16((int32_t)sUpper - psLow[k]);
        psLow[k] = Sat16((int32_t)sUpper + psLow[k]);
    }
}

// Second-order Q14 high-pass of the lowest band.
void HighPass(const int16_t* psIn, int iN, int16_t* psState, int16_t* psOut)
{
    for (int k = 0; k < iN; ++k)
    {
        // The zeros add up to 0, so a constant input contributes nothing. States 0 and 1 are the
        // last two inputs, 2 and 3 the last two outputs.
        int64_t l =
            (int64_t)kHpZeros[0] * psIn[k] + (int64_t)kHpZeros[1] * psState[0] + (int64_t)kHpZeros[2] * psState[1];
        l -= (int64_t)kHpPoles[1] * psState[2] + (int64_t)kHpPoles[2] * psState[3];
        psState[1] = psState[0];
        // The input is stored before the output is written, since Features filters the band in
        // place.
        psState[0] = psIn[k];
        const int16_t sY = Sat16(l >> 14);
        psState[3] = psState[2];
        psState[2] = sY;
        psOut[k] = sY;
    }
}

// Offset plus 10 log10 of the band energy in Q4 (never below the offset); the raw energy joins
// the total while the total is at most 10.
int16_t BandLogEnergy(const int16_t* psBand, int iN, int16_t sOffset, int32_t* piTotal)
{
    int32_t iScale = 0;
    const int32_t iEnergy = SPLIBFIX_DAVU_energy(psBand, (int16_t)iN, &iScale);
    // The total only has to show whether it passes 10, so larger energies count as 11, which keeps
    // the sum from overflowing.
    if (*piTotal <= 10)
    {
        *piTotal = iScale > 0 ? 11 : *piTotal + (iEnergy > 10 ? 11 : iEnergy);
    }
    if (iEnergy <= 0)
    {
        return sOffset;
    }
    const int iZeros = CountLeadingZeros32((uint32_t)iEnergy);
    // The ten bits below the leading one serve as a linear fraction of the logarithm. Energy 1000
    // has 22 leading zeros and fraction 976, so log2 becomes 9 * 1024 + 976 = 10192, or 9.95.
    const int32_t iFraction = (int32_t)((((uint32_t)iEnergy << iZeros) >> 21) & 1023);
    const int32_t iLog2Q10 = ((31 - iZeros + iScale) << 10) + iFraction;
    // Q13 times Q10 shifted by 19 is Q4: 10192 gives 479, or 29.9 dB, before the offset.
    return (int16_t)(sOffset + ((kTenLog10Of2 * iLog2Q10) >> 19));
}

// The six features of n samples at 8 kHz; returns the total energy (above 10 when scored).
int32_t Features(VADFIX_DAVU_inst* pInst, const int16_t* psIn, int iN, int16_t* psFeatures)
{
    int16_t asHigh120[kMaxFrame8k / 2], asLow120[kMaxFrame8k / 2];
    int16_t asHigh60[kMaxFrame8k / 4], asLow60[kMaxFrame8k / 4];
    int32_t iTotal = 0;
    // 0-4 kHz into 0-2 (low) and 2-4 (high, reversed in frequency).
    Split(psIn, iN, &pInst->asUpperState[0], &pInst->asLowerState[0], asHigh120, asLow120);
    // 2-4 kHz: its upper half holds 2-3 kHz, its lower half 3-4 kHz.
    Split(asHigh120, iN / 2, &pInst->asUpperState[1], &pInst->asLowerState[1], asHigh60, asLow60);
    // Both upper bands must be measured before the next split, which reuses the two 60-sample
    // buffers.
    psFeatures[5] = BandLogEnergy(asLow60, iN / 4, kOffset[5], &iTotal);
    psFeatures[4] = BandLogEnergy(asHigh60, iN / 4, kOffset[4], &iTotal);
    // 0-2 kHz into 0-1 and 1-2 kHz.
    Split(asLow120, iN / 2, &pInst->asUpperState[2], &pInst->asLowerState[2], asHigh60, asLow60);
    psFeatures[3] = BandLogEnergy(asHigh60, iN / 4, kOffset[3], &iTotal);
    // 0-1 kHz into 0-0.5 and 0.5-1 kHz.
    int16_t asHigh30[kMaxFrame8k / 8], asLow30[kMaxFrame8k / 8];
    // The low buffer now holds 0-1 kHz from the second use, not the 3-4 kHz band it held before.
    Split(asLow60, iN / 4, &pInst->asUpperState[3], &pInst->asLowerState[3], asHigh30, asLow30);
    psFeatures[2] = BandLogEnergy(asHigh30, iN / 8, kOffset[2], &iTotal);
    // 0-0.5 kHz into 0-250 and 250-500 Hz; the lowest band loses its DC.
    int16_t asHigh15[kMaxFrame8k / 16], asLow15[kMaxFrame8k / 16];
    Split(asLow30, iN / 8, &pInst->asUpperState[4], &pInst->asLowerState[4], asHigh15, asLow15);
    psFeatures[1] = BandLogEnergy(asHigh15, iN / 16, kOffset[1], &iTotal);
    HighPass(asLow15, iN / 16, pInst->asHpState, asLow15);
    psFeatures[0] = BandLogEnergy(asLow15, iN / 16, kOffset[0], &iTotal);
    return iTotal;
}

// Likelihood (Q20) of a feature (Q4) for a mean and a deviation (Q7); *delta gets the scaled
// distance (Q11) the adaptation uses.
int32_t Gaussian(int16_t sFeature, int16_t sMean, int16_t sStd, int32_t* piDelta)
{
    // 2^17 over a Q7 deviation gives Q10, rounded: 384 (3 dB) becomes 341.
    const int32_t iInvStd = ((1 << 17) + sStd / 2) / sStd;  // Q10
    // The squared inverse in Q14: 341 gives 85 * 85 >> 2 = 1806, about 1/9.
    const int32_t iInvStd2 = (((iInvStd >> 2) * (iInvStd >> 2)) >> 2);
    const int32_t iDiff = ((int32_t)sFeature << 3) - sMean;  // Q7
    *piDelta = (int32_t)(((int64_t)iDiff * iInvStd2) >> 10);
    const int64_t lExponent = ((int64_t)iDiff * *piDelta) >> 9;  // (d / s)^2 / 2 in Q10
    // The distance is written before this exit, because the adaptation uses it even when the
    // likelihood is 0.
    if (lExponent >= kCompVar)
    {
        return 0;
    }
    // 2^-y by a linear mantissa, y = exponent x log2 e in Q10.
    const int32_t iMinusY = -(int32_t)((kLog2E * lExponent) >> 12);
    // For a deviation of 384 and a feature 3 dB off, the exponent is 507 and y is 731. The
    // mantissa becomes 1024 + 293 = 1317 and the shift 1, so the result is 658 * 341 = 224378,
    // about 0.21.
    const int32_t iMantissa = 1024 | (iMinusY & 1023);
    const int iShift = -(iMinusY >> 10);
    return (iMantissa >> iShift) * iInvStd;
}

// Keeps the 16 smallest recent features of a channel (dropping those 100 frames old) and moves
// the channel's noise floor towards their third smallest.
void TrackFloor(VADFIX_DAVU_inst* pInst, int iChannel, int16_t sFeature)
{
    int16_t* psValue = &pInst->asMinima[iChannel * kMinimaKept];
    int16_t* psAge = &pInst->asMinimaAge[iChannel * kMinimaKept];
    // The values are kept in ascending order with their ages beside them. An expired entry is
    // closed up, and the free place at the end gets 10000, above any feature the band energies can
    // reach.
    for (int i = 0; i < kMinimaKept; ++i)
    {
        if (psAge[i] != 100)
        {
            ++psAge[i];
            continue;
        }
        memmove(psValue + i, psValue + i + 1, (kMinimaKept - 1 - i) * sizeof(int16_t));
        memmove(psAge + i, psAge + i + 1, (kMinimaKept - 1 - i) * sizeof(int16_t));
        psValue[kMinimaKept - 1] = 10000;
        psAge[kMinimaKept - 1] = 101;
    }
    // The test guarantees that the search ends inside the array, as the last value is larger than
    // the feature. The insertion pushes that last value out.
    if (sFeature < psValue[kMinimaKept - 1])
    {
        int iAt = 0;
        while (psValue[iAt] <= sFeature)
        {
            ++iAt;
        }
        memmove(psValue + iAt + 1, psValue + iAt, (kMinimaKept - 1 - iAt) * sizeof(int16_t));
        memmove(psAge + iAt + 1, psAge + iAt, (kMinimaKept - 1 - iAt) * sizeof(int16_t));
        psValue[iAt] = sFeature;
        psAge[iAt] = 1;
    }
    // On the first scored frame the floor keeps its start value; the feature has been stored
    // already.
    if (pInst->iFrameCount == 0)
    {
        return;
    }
    // The third smallest value ignores one or two stray lows; until enough frames are counted the
    // smallest has to do.
    const int32_t iReference = pInst->iFrameCount > 2 ? psValue[2] : psValue[0];
    const int32_t iFloor = pInst->asFloor[iChannel];
    // Falls fast and rises slowly: from 1600 towards 800 the floor drops to 960 in one frame, from
    // 800 towards 1600 it only reaches 808.
    pInst->asFloor[iChannel] = iReference < iFloor ? (int16_t)((6554 * iFloor + 26214 * iReference + 16384) >> 15)
                                                   : (int16_t)((32440 * iFloor + 328 * iReference + 16384) >> 15);
}

// The sum of Q7 weights times Q7 means is the channel's mean in Q14.
int32_t WeightedMean(const int16_t* psMeans, const int16_t* psWeights, int iChannel)
{
    return (int32_t)psWeights[iChannel] * psMeans[iChannel] +
           (int32_t)psWeights[iChannel + kChannels] * psMeans[iChannel + kChannels];
}

int16_t Clamp16(int32_t i, int32_t iLow, int32_t iHigh)
{
    return (int16_t)(i < iLow ? iLow : (i > iHigh ? iHigh : i));
}

// One model's scoring results for a channel: responsibility of each Gaussian (Q14) and deltas.
struct Score
{
    int32_t aiResp[kGaussians];
    int32_t aiDelta[kGaussians];
};

void UpdateNoiseModel(VADFIX_DAVU_inst* pInst, int k, int16_t sFeature, const Score& rScore, bool bSpeech)
{
    // Q8 distance from the model's mean to the tracked floor. Taken before the loop, so both
    // Gaussians get the same pull and the first one's move does not affect the second.
    const int32_t iFloorGap =
        16 * (int32_t)pInst->asFloor[k] - (WeightedMean(pInst->asNoiseMeans, kNoiseWeights, k) >> 6);
    for (int g = 0; g < kGaussians; ++g)
    {
        const int p = k + g * kChannels;
        const int32_t iOldMean = pInst->asNoiseMeans[p];
        int32_t iStep = 0;
        // In speech the feature says nothing about the noise, so the mean follows only the floor
        // and the deviation is left alone.
        if (!bSpeech)
        {
            iStep = (int32_t)((kNoiseUpdate * (((int64_t)rScore.aiResp[g] * rScore.aiDelta[g]) >> 11)) >> 22);
        }
        const int32_t iMean = iOldMean + iStep + ((kBackEta * iFloorGap) >> 9);
        // The ceiling is 72 dB for the first Gaussian of channel 0, falls by 1 dB per channel, and
        // lies 1 dB higher for the second Gaussian.
        pInst->asNoiseMeans[p] =
            g == 0 ? Clamp16(iMean, kMinMean[0], (72 - k) * 128) : Clamp16(iMean, kMinMean[1], (73 - k) * 128);
        if (bSpeech)
        {
            continue;
        }
        // The squared distance in deviations minus one, in Q12: a feature more than one deviation
        // away widens the model, a closer one narrows it. It uses the mean from before this
        // update.
        const int64_t lSpread = (((int64_t)rScore.aiDelta[g] * (sFeature - (iOldMean >> 3))) >> 3) - 4096;
        const int32_t iT = (int32_t)((lSpread * ((rScore.aiResp[g] + 2) >> 2)) >> 14);
        const int32_t iStd = pInst->asNoiseStds[p];
        const int32_t iNew = iStd + (Low16(iT / iStd + 32) >> 6);
        pInst->asNoiseStds[p] = (int16_t)(iNew < kMinStd ? kMinStd : (iNew > 32767 ? 32767 : iNew));
    }
}

void UpdateSpeech(VADFIX_DAVU_inst* pInst, int k, int16_t sFeature, const Score& rScore)
{
    // Channel 0 may reach 12800, which is 100 dB; the others stop 5 dB above the speech ceiling of
    // the channel below.
    const int32_t iUpper = (k == 0 ? 12160 : kMaxSpeech[k - 1]) + 640;
    for (int g = 0; g < kGaussians; ++g)
    {
        const int p = k + g * kChannels;
        const int32_t iOldMean = pInst->asSpeechMeans[p];
        // The added 1 before the last shift rounds the step, where the noise model's step is
        // rounded down.
        const int32_t iStep =
            (int32_t)((((kSpeechUpdate * (((int64_t)rScore.aiResp[g] * rScore.aiDelta[g]) >> 11)) >> 21) + 1) >> 1);
        pInst->asSpeechMeans[p] = Clamp16(iOldMean + iStep, kMinMean[g], iUpper);
        const int64_t lSpread = (((int64_t)rScore.aiDelta[g] * (sFeature - ((iOldMean + 4) >> 3))) >> 3) - 4096;
        const int32_t iT = (int32_t)(((rScore.aiResp[g] >> 2) * lSpread) >> 4);
        const int32_t iStd = pInst->asSpeechStds[p];
        const int32_t iNew = iStd + (Low16(iT / (10 * iStd) + 128) >> 8);
        // The lower limit keeps the deviation away from zero, by which Gaussian and the next
        // update divide, and bounds the likelihoods.
        pInst->asSpeechStds[p] = (int16_t)(iNew < kMinStd ? kMinStd : (iNew > 32767 ? 32767 : iNew));
    }
}

// Keeps the speech model at least the channel's minimum difference above the noise model and
// both below their ceilings.
void Separate(VADFIX_DAVU_inst* pInst, int k)
{
    int32_t iSpeech = WeightedMean(pInst->asSpeechMeans, kSpeechWeights, k);
    int32_t iNoise = WeightedMean(pInst->asNoiseMeans, kNoiseWeights, k);
    // Q14 shifted by 9 is Q5, the scale of the minimum difference.
    const int32_t iGap = kMinDiff[k] - ((iSpeech >> 9) - (iNoise >> 9));
    if (iGap > 0)
    {
        // Speech moves up by 13/16 of the gap and noise down by 3/16, turned from Q5 to Q7: a gap
        // of 32 (1 dB) gives 104 and 24, together 128.
        const int16_t sUp = (int16_t)((13 * iGap) >> 2), sDown = (int16_t)((3 * iGap) >> 2);
        for (int g = 0; g < kGaussians; ++g)
        {
            pInst->asSpeechMeans[k + g * kChannels] = Sat16((int32_t)pInst->asSpeechMeans[k + g * kChannels] + sUp);
            pInst->asNoiseMeans[k + g * kChannels] = Sat16((int32_t)pInst->asNoiseMeans[k + g * kChannels] - sDown);
        }
        // The means have moved, so the ceilings below need fresh sums.
        iSpeech = WeightedMean(pInst->asSpeechMeans, kSpeechWeights, k);
        iNoise = WeightedMean(pInst->asNoiseMeans, kNoiseWeights, k);
    }
    const int32_t iSpeechExcess = (iSpeech >> 7) - kMaxSpeech[k];
    const int32_t iNoiseExcess = (iNoise >> 7) - kMaxNoiseMean[k];
    for (int g = 0; g < kGaussians; ++g)
    {
        // Both Gaussians shift by the same excess; as their weights add up to 128, the weighted
        // mean lands on the ceiling and their spacing is kept.
        if (iSpeechExcess > 0)
        {
            pInst->asSpeechMeans[k + g * kChannels] =
                Sat16((int32_t)pInst->asSpeechMeans[k + g * kChannels] - iSpeechExcess);
        }
        if (iNoiseExcess > 0)
        {
            pInst->asNoiseMeans[k + g * kChannels] =
                Sat16((int32_t)pInst->asNoiseMeans[k + g * kChannels] - iNoiseExcess);
        }
    }
}

// Log-likelihood ratio in log2 units from the two likelihoods' normalisation counts.
int32_t LogRatio(int32_t iNoise, int32_t iSpeech)
{
    // A larger likelihood needs fewer shifts to normalise, so the difference is log2 of speech
    // over noise in whole steps: noise 1000 (21) and speech 8000 (18) give 3. A likelihood of 0
    // counts as 31.
    const int32_t iNoiseNorm = iNoise > 0 ? SPLIBFIX_DAVU_L_norm(iNoise) : 31;
    const int32_t iSpeechNorm = iSpeech > 0 ? SPLIBFIX_DAVU_L_norm(iSpeech) : 31;
    return iNoise <= 0 && iSpeech <= 0 ? 0 : iNoiseNorm - iSpeechNorm;
}

// Responsibility of the first of two weighted likelihoods (Q14).
void Responsibilities(int32_t iFirst, int32_t iSum, int32_t iNone, Score& rScore)
{
    // Too little likelihood to share out. The noise model then credits its first Gaussian fully
    // and goes on following the feature; the speech model gets 0 for both and stays where it is.
    if ((iSum >> 12) < 1)
    {
        rScore.aiResp[0] = iNone;
        rScore.aiResp[1] = 0;
        return;
    }
    rScore.aiResp[0] = (int32_t)(((int64_t)iFirst << 14) / iSum);
    rScore.aiResp[1] = 16384 - rScore.aiResp[0];
}

// Scores the features and adapts the models; returns the frame's speech decision.
int16_t ScoreFrame(VADFIX_DAVU_inst* pInst, const int16_t* psFeatures, int iLengthIndex)
{
    // Two passes: all channels are scored before any model changes, because the adaptation depends
    // on the decision of the whole frame.
    Score aNoise[kChannels], aSpeech[kChannels];
    int32_t iSum = 0;
    int16_t sSpeech = 0;
    for (int k = 0; k < kChannels; ++k)
    {
        int32_t aiNoiseP[kGaussians], aiSpeechP[kGaussians];
        for (int g = 0; g < kGaussians; ++g)
        {
            const int p = k + g * kChannels;
            aiNoiseP[g] = kNoiseWeights[p] *
                          Gaussian(psFeatures[k], pInst->asNoiseMeans[p], pInst->asNoiseStds[p], &aNoise[k].aiDelta[g]);
            aiSpeechP[g] = kSpeechWeights[p] * Gaussian(psFeatures[k], pInst->asSpeechMeans[p], pInst->asSpeechStds[p],
                                                        &aSpeech[k].aiDelta[g]);
        }
        const int32_t iNoiseP = aiNoiseP[0] + aiNoiseP[1];
        const int32_t iSpeechP = aiSpeechP[0] + aiSpeechP[1];
        const int32_t iRatio = LogRatio(iNoiseP, iSpeechP);
        if (4 * iRatio > pInst->asIndividual[iLengthIndex])
        {
            sSpeech = 1;
        }
        iSum += kSpecWeight[k] * iRatio;
        Responsibilities(aiNoiseP[0], iNoiseP, 16384, aNoise[k]);
        Responsibilities(aiSpeechP[0], iSpeechP, 0, aSpeech[k]);
    }
    // Catches weak evidence spread over the bands: a ratio of 1 in all six sums to 66 and passes
    // the 57 of mode 0 at 10 ms, though no band passes alone.
    if (iSum >= pInst->asTotal[iLengthIndex])
    {
        sSpeech = 1;
    }
    for (int k = 0; k < kChannels; ++k)
    {
        // The order matters: the noise update reads the floor tracked here, and Separate comes
        // last so that its limits apply to the updated means.
        TrackFloor(pInst, k, psFeatures[k]);
        UpdateNoiseModel(pInst, k, psFeatures[k], aNoise[k], sSpeech != 0);
        if (sSpeech != 0)
        {
            UpdateSpeech(pInst, k, psFeatures[k], aSpeech[k]);
        }
        Separate(pInst, k);
    }
    // Advanced after the loop, so TrackFloor sees the same count for all channels; frames too
    // quiet to be scored do not count.
    ++pInst->iFrameCount;
    return sSpeech;
}

// The decision with its hangover; above 1 while a hangover runs.
int16_t Decide(VADFIX_DAVU_inst* pInst, int16_t sSpeech, int iLengthIndex)
{
    int16_t sResult = 0;
    if (sSpeech != 0)
    {
        // Six speech frames in a row earn the short hangover, the seventh and later ones the long
        // one; holding the run at 6 keeps it there without growing.
        if (++pInst->sSpeechRun > 6)
        {
            pInst->sSpeechRun = 6;
            pInst->sHangover = pInst->asLongHangover[iLengthIndex];
        }
        else
        {
            pInst->sHangover = pInst->asShortHangover[iLengthIndex];
        }
        sResult = 1;
    }
    else
    {
        if (pInst->sHangover > 0)
        {
            // At least 3, which tells a hangover frame from a detected one (1) in the stored
            // decision; the caller reduces both to 1.
            sResult = (int16_t)(pInst->sHangover + 2);
            --pInst->sHangover;
        }
        pInst->sSpeechRun = 0;
    }
    pInst->sLastDecision = sResult;
    return sResult;
}

// 0, 1, 2 for frames of 10, 20, 30 ms at the rate, or -1.
int LengthIndex(int16_t sRate, int16_t sLength)
{
    if (sRate != 8000 && sRate != 16000 && sRate != 32000)
    {
        return -1;
    }
    const int iPerMs = sRate / 1000;
    for (int i = 0; i < 3; ++i)
    {
        // At 32000 Hz the accepted lengths are 320, 640 and 960 samples.
        if (sLength == iPerMs * 10 * (i + 1))
        {
            return i;
        }
    }
    return -1;
}
}  // namespace

extern "C"
{
    int16_t VADFIX_DAVU_create(VADFIX_DAVU_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = static_cast<VADFIX_DAVU_inst*>(calloc(1, sizeof(VADFIX_DAVU_inst)));
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t VADFIX_DAVU_free(VADFIX_DAVU_inst* pInst)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        free(pInst);
        return 0;
    }

    int16_t VADFIX_DAVU_init(VADFIX_DAVU_inst* pInst)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        memset(pInst, 0, sizeof(*pInst));
        pInst->sLastDecision = 1;
        memcpy(pInst->asNoiseMeans, kNoiseMeans, sizeof(kNoiseMeans));
        memcpy(pInst->asSpeechMeans, kSpeechMeans, sizeof(kSpeechMeans));
        memcpy(pInst->asNoiseStds, kNoiseStds, sizeof(kNoiseStds));
        memcpy(pInst->asSpeechStds, kSpeechStds, sizeof(kSpeechStds));
        for (int16_t& rs : pInst->asMinima)
        {
            rs = 10000;
        }
        // 100 dB in Q4, a high start from which the floor can drop quickly.
        for (int16_t& rs : pInst->asFloor)
        {
            rs = 1600;
        }
        // Must be set before the call below, as setmode refuses an instance without it.
        pInst->sInitialised = kInitialised;
        return VADFIX_DAVU_setmode(pInst, 0);
    }

    int16_t VADFIX_DAVU_setmode(VADFIX_DAVU_inst* pInst, int16_t sMode)
    {
        if (pInst == nullptr || pInst->sInitialised != kInitialised || sMode < 0 || sMode > 3)
        {
            return -1;
        }
        // Only hangover lengths and thresholds change. The models and a running hangover stay, so
        // the mode can be switched between frames.
        memcpy(pInst->asShortHangover, kShortHangover[sMode], sizeof(pInst->asShortHangover));
        memcpy(pInst->asLongHangover, kLongHangover[sMode], sizeof(pInst->asLongHangover));
        memcpy(pInst->asIndividual, kIndividual[sMode], sizeof(pInst->asIndividual));
        memcpy(pInst->asTotal, kTotal[sMode], sizeof(pInst->asTotal));
        return 0;
    }

    int16_t VADFIX_DAVU(VADFIX_DAVU_inst* pInst, int16_t sRate, const int16_t* psFrame, int16_t sLength)
    {
        // Reads only the rate and the length, so it may run before the instance is checked for
        // null.
        const int iLengthIndex = LengthIndex(sRate, sLength);
        if (pInst == nullptr || pInst->sInitialised != kInitialised || psFrame == nullptr || iLengthIndex < 0)
        {
            return -1;
        }
        int16_t asHalf[2 * kMaxFrame8k], asFrame8k[kMaxFrame8k];
        const int16_t* psIn = psFrame;
        int iN = sLength;
        // 32000 Hz takes two halvings. The first has filter states of its own; the second shares
        // its states with the single halving of 16000 Hz.
        if (sRate == 32000)
        {
            HalveRate(psIn, iN, asHalf, &pInst->aiDownState[2]);
            psIn = asHalf;
            iN /= 2;
        }
        if (sRate != 8000)
        {
            HalveRate(psIn, iN, asFrame8k, &pInst->aiDownState[0]);
            psIn = asFrame8k;
            iN /= 2;
        }
        int16_t asFeatures[kChannels];
        const int32_t iTotal = Features(pInst, psIn, iN, asFeatures);
        // A nearly silent frame counts as no speech and leaves models and floors untouched, but
        // its samples have passed the filters and the hangover still runs down.
        const int16_t sSpeech = iTotal > 10 ? ScoreFrame(pInst, asFeatures, iLengthIndex) : 0;
        return Decide(pInst, sSpeech, iLengthIndex) > 0 ? 1 : 0;
    }

    int16_t VADFIX_DAVU_version(char* pszBuffer)
    {
        if (pszBuffer == nullptr)
        {
            return -1;
        }
        // Ten bytes with the terminating zero, which the caller's buffer must hold.
        memcpy(pszBuffer, "VAD\t1.1.3", 10);
        return 0;
    }
}
