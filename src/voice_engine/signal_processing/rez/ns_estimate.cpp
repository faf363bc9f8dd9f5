// Noise tracking of the noise suppression: three quantile estimators of every bin's log
// magnitude, run interleaved so that one of them completes a 200-block run every 66 or 67 blocks
// and then rebuilds the noise spectrum.
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/ns_core.h"

using namespace spl;

namespace
{
const int16_t kLogTable[9] = {0, 177, 355, 532, 710, 887, 1065, 1242, 1420};  // k ln 2 in Q8
constexpr int32_t kLn2Q15 = 22713;
constexpr int32_t kInvLn2Q13 = 11819;
constexpr int32_t kWidthFactor = 2560;
constexpr int32_t kStepFactor = 25600;  // Q7
constexpr int32_t kDensityKnee = 512;
constexpr int16_t kCloseQ8 = 25;

// ln of the true magnitude in Q8: the magnitude was measured on a spectrum scaled by 2^q / N.
int16_t LogMagnitude(int32_t iMagnitude, int16_t sOffset)
{
    if (iMagnitude < 1)
    {
        return sOffset;
    }
    const int iZeros = CountLeadingZeros32((uint32_t)iMagnitude);
    const int32_t iLog2Q8 = (31 - iZeros) * 256 + (int32_t)((((uint32_t)iMagnitude << iZeros) >> 23) & 255);
    return Sat16(sOffset + ((kLn2Q15 * iLog2Q8) >> 15));
}

// exp of a log-quantile, scaled like the FFT output (1 / N); 16-bit limited.
int16_t NoiseFromQuantile(int16_t sQuantile, int32_t iOrder)
{
    const int32_t t = (kInvLn2Q13 * sQuantile + 1024) >> 11;  // log2 in Q10
    const int32_t iMantissa = (t & 1023) | 1024;
    const int32_t iShift = iOrder + 10 - (t >> 10);
    if (iShift < 1)
    {
        return -iShift > 20 ? 32767 : Sat16((int64_t)iMantissa << -iShift);
    }
    // 2^k rounding, a shift of 16 or more leaves nothing.
    return iShift >= 16 ? 0 : (int16_t)((iMantissa + (1 << (iShift - 1))) >> iShift);
}

void UpdateEstimator(NSFIX_DAVU_inst* pInst, int iEstimator, const int16_t* psLogMagnitude, int iBins)
{
    const int32_t n = pInst->aiCounters[iEstimator];
    const int32_t f = kNsCounterDiv[n];
    const int32_t iNf = Low16(n * f);
    int16_t* psDensity = &pInst->asDensity[iEstimator * kNS_MAX_BINS];
    int16_t* psQuantile = &pInst->asLogQuantile[iEstimator * kNS_MAX_BINS];
    // The step widths first, in a loop of their own that the compiler vectorises: the quotient is
    // exact in double (the numerator is below 2^24) and far cheaper than an integer division.
    int32_t aiDelta[kNS_MAX_BINS];
    for (int k = 0; k < iBins; ++k)
    {
        const int32_t iDensity = psDensity[k];
        aiDelta[k] = iDensity > kDensityKnee ? (int32_t)(double(kStepFactor * kDensityKnee) / iDensity) : kStepFactor;
    }
    // Written without branches: whether a bin moves up or down is a coin toss on noise.
    for (int k = 0; k < iBins; ++k)
    {
        const int32_t iDensity = psDensity[k];
        const int32_t iStep = (f * aiDelta[k]) >> 14;
        // Up by a quarter step, down by three quarters: the quantile settles at the 25th percentile.
        const int32_t iQuantile = psQuantile[k];
        const int32_t iMoved = iQuantile < psLogMagnitude[k] ? iQuantile + ((iStep + 2) >> 2)
                                                             : iQuantile - ((3 * ((iStep + 1) >> 1)) >> 1);
        const int16_t sQuantile = Sat16(iMoved);
        psQuantile[k] = sQuantile;
        const int32_t iDistance = (int32_t)psLogMagnitude[k] - sQuantile;
        const int16_t sDensity = Sat16(((kWidthFactor * f + 16384) >> 15) + ((iDensity * iNf + 16384) >> 15));
        psDensity[k] = iDistance <= kCloseQ8 && iDistance >= -kCloseQ8 ? sDensity : (int16_t)iDensity;
    }
    if (pInst->aiCounters[iEstimator] > 199)
    {
        pInst->aiCounters[iEstimator] = 0;
        if (pInst->iBlockCount > 199)
        {
            for (int k = 0; k < iBins; ++k)
            {
                pInst->asNoise[k] = NoiseFromQuantile(psQuantile[k], pInst->iOrder);
            }
        }
    }
    ++pInst->aiCounters[iEstimator];
}
}  // namespace

void NsEstimateNoise(NSFIX_DAVU_inst* pInst, const int32_t* piMagnitude, int iScaling)
{
    const int iBins = pInst->iAnalysisLength / 2 + 1;
    if (pInst->iBlockCount < kNS_STARTUP_BLOCKS)
    {
        ++pInst->iBlockCount;
    }
    const int iIndex = pInst->iOrder - iScaling;
    const int16_t sOffset = iIndex >= 0 ? kLogTable[iIndex] : (int16_t)-kLogTable[-iIndex];
    int16_t asLog[kNS_MAX_BINS];
    for (int k = 0; k < iBins; ++k)
    {
        asLog[k] = LogMagnitude(piMagnitude[k], sOffset);
    }
    for (int s = 0; s < kNS_ESTIMATORS; ++s)
    {
        UpdateEstimator(pInst, s, asLog, iBins);
    }
}
