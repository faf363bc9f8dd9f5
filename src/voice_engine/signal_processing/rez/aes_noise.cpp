// Comfort noise of the echo suppressor: an 8th-order LPC model and a level learnt from quiet
// near-end frames, driven by Gaussian excitation.
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/aes_core.h"

#include <string.h>

using namespace spl;

namespace
{
constexpr int kFrame = 80;
constexpr int kMaxNoise = 160;

// Prediction gain R[0] / residual of the Schur recursion, in 16 bits and at least 1.
int32_t PredictionGain(const int32_t* piR, int16_t* psK)
{
    const int16_t sResidual = SPLIBFIX_DAVU_reflectionCoeff16(piR, kAesOrder, psK);
    // R[0] is shifted up until its sign bit has no copies and cut to its top 16 bits before the
    // division by the 16-bit residual.
    const int32_t iR0 = ShiftLeft32(piR[0], SPLIBFIX_DAVU_L_norm(piR[0])) >> 16;
    // A residual of 0 or less would break the division, so the gain takes its upper limit.
    if (sResidual <= 0)
    {
        return 32767;
    }
    const int32_t iGain = iR0 / sResidual;
    return iGain < 1 ? 1 : (iGain > 32767 ? 32767 : iGain);
}

// Excitation amplitude A and its three quarters C from the residual energy.
void ExcitationAmplitude(int32_t iR0, int32_t iGain, int32_t iScale, int32_t* piA, int32_t* piC)
{
    int32_t iE = iR0 / iGain / kFrame;
    int iQ = -iScale;
    // The root halves the exponent, so it must be even: with iScale -3, iQ goes from 3 to 4, the
    // energy doubles to match, and iH is 2.
    if ((iQ & 1) != 0)
    {
        iQ += 1;
        iE = Sat32((int64_t)iE * 2);
    }
    const int iH = iQ >> 1;
    const int32_t iR = SPLIBFIX_DAVU_l_add_sat(SPLIBFIX_DAVU_sqrt(iE), iH < 2 ? 1 : (1 << (iH - 1)));
    const int iNorm = iR == 0 ? 31 : SPLIBFIX_DAVU_L_norm(iR);
    if (iNorm < iH)
    {
        *piA = 32767;
        *piC = 24573;
        return;
    }
    *piA = iH > 0 ? iR >> iH : ShiftLeft32(iR, -iH);
    *piC = ((int16_t)*piA >> 2) * 3;
}
}  // namespace

void AesNoiseInit(AesComfortNoise* pCng)
{
    memset(pCng, 0, sizeof(*pCng));
    pCng->iSeed = 777;
    pCng->sAverageLength = 20;
    // Starting at 1 makes the first 20 estimates an average: the twentieth raises the count to 21,
    // which passes sAverageLength. The fixed divisor 20 in AesNoiseEstimate relies on that length.
    pCng->iFrameCount = 1;
    pCng->iLevel = SPLIBFIX_DAVU_sqrt(26) << 10;
    // 4096 is 1.0 in Q12, so the noise is unshaped until an estimate arrives.
    pCng->asLpc[0] = 4096;
}

void AesNoiseEstimate(AesComfortNoise* pCng, const int16_t* psX)
{
    int32_t aiR[kAesOrder + 1];
    int32_t iScale = 0;
    SPLIBFIX_DAVU_autocorr32_bugfixed(psX, kFrame, kAesOrder, aiR, kAesOrder + 1, &iScale);
    if (aiR[0] == 0)
    {
        aiR[0] = 1;
    }
    int16_t asK[kAesOrder];
    const int32_t iGain = PredictionGain(aiR, asK);
    for (int i = 0; i < kAesOrder; ++i)
    {
        // Keeps 31/32 of the old coefficient and adds 1/32 of the new: from 0, a steady 16384
        // gives 512, then 1008.
        pCng->asRefl[i] = SPLIBFIX_DAVU_s_add_sat((int16_t)((31 * pCng->asRefl[i]) >> 5), (int16_t)(asK[i] >> 5));
    }
    SPLIBFIX_DAVU_k2a16(pCng->asRefl, kAesOrder, pCng->asLpc);

    int32_t iA = 0, iC = 0;
    ExcitationAmplitude(aiR[0], iGain, iScale, &iA, &iC);
    if (pCng->iFrameCount != 0)
    {
        pCng->iFrameCount++;
        pCng->uLevelSum += (uint32_t)iA;
        if (pCng->iFrameCount > pCng->sAverageLength)
        {
            pCng->iLevel = Sat32((int64_t)(((pCng->uLevelSum / 20) * 3) >> 4) << 10);
            pCng->iFrameCount = 0;
        }
        return;
    }
    // Level in Q10 smoothed by 63/64 towards the new amplitude.
    const int iU = 16 - SPLIBFIX_DAVU_L_norm(pCng->iLevel);
    const int32_t iL16 = ShiftRight32(pCng->iLevel, iU);
    // The 16 is 1024/64, so a steady C settles at C in Q10: at level 102400 with C 100, 100800 +
    // 1600 gives 102400 again.
    pCng->iLevel = Sat32((int64_t)ShiftLeft32(iL16 * 63, iU - 6) + (int64_t)iC * 16);
}

// sN must be at least 1, as it divides the energy, and at most 160, the size of the local arrays.
void AesNoiseSynthesis(AesComfortNoise* pCng, int16_t* psOut, int sN)
{
    int16_t asExc[kMaxNoise];
    int32_t iPosition = pCng->iSeed;
    for (int i = 0; i < sN; i += 10)
    {
        const int n = sN - i < 10 ? sN - i : 10;
        SPLIBFIX_DAVU_w16randnarr(asExc + i, (int16_t)n, &iPosition);
        if (i + n < sN)
        {
            // Unsigned arithmetic lets the product wrap, and the mask keeps the seed non-negative.
            // The last block skips this step, so splitting a call changes the sequence.
            iPosition = (int32_t)(((uint32_t)iPosition * 147u) & 0x7fffffffu);
        }
    }
    pCng->iSeed = iPosition;
    for (int i = 0; i < sN; ++i)
    {
        asExc[i] = (int16_t)((asExc[i] + 16) >> 5);
    }
    int32_t iScale = 0;
    int32_t iM = SPLIBFIX_DAVU_energy(asExc, (int16_t)sN, &iScale) / sN;
    // An odd scale is made even so that it can be halved after the root: 3 becomes 4, and the root
    // shifts by 2.
    if ((iScale & 1) != 0)
    {
        iM >>= 1;
        iScale += 1;
    }
    const int32_t iRms = ShiftLeft32(SPLIBFIX_DAVU_sqrt(iM), iScale / 2);
    // Gain in Q15: the level over the excitation's rms.
    const int64_t lGain = iRms > 0 ? ((int64_t)pCng->iLevel << 5) / iRms : 0;
    for (int i = 0; i < sN; ++i)
    {
        asExc[i] = Sat16((lGain * asExc[i]) >> 15);
    }
    int16_t asLow[kMaxNoise];
    // Both filter states persist in pCng, so successive blocks join without a break.
    SPLIBFIX_DAVU_filterar(pCng->asLpc, kAesOrder + 1, asExc, (int16_t)sN, pCng->asState, kAesOrder, pCng->asStateLow,
                           kAesOrder, psOut, (int16_t)sN, asLow);
}
