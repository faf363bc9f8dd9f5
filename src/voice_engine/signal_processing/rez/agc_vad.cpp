// The gain control's speech detector: a high-passed, decimated log energy per 10 ms scored
// against its long-term mean and deviation.
#include <cstring>

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/agc_core.h"

using namespace spl;

namespace
{
// Scores one block at a time for speech: 80 samples, averaged down from 160 if need be, are halved
// in pieces of eight, high-passed and summed into one log energy. That value updates a fast and a
// slow mean and mean square, and its smoothed distance from the slow mean is the decision.
// AgcVadInit must come before AgcVadProcess; AgcDecay turns two detectors' decisions into a decay
// of zero or less.
constexpr int16_t kMaxCount = 250;
constexpr int32_t kDecisionLimit = 2048;

int16_t Deviation(int32_t iM2, int16_t sMean)
{
    // The Q10 mean square times 4096 and the squared Q11 mean are both Q22, so the root is Q11
    // again; a difference at or below zero counts as no spread.
    const int64_t lVariance = (int64_t)iM2 * 4096 - (int64_t)sMean * sMean;
    return (int16_t)SPLIBFIX_DAVU_sqrt(lVariance <= 0 ? 0 : Sat32(lVariance));
}
}  // namespace

void AgcVadInit(AgcVad* pVad)
{
    memset(pVad, 0, sizeof(*pVad));
    pVad->sCount = 3;
    pVad->sLongMean = 15360;
    pVad->iLongM2 = 128000;
    pVad->sShortMean = 15360;
    pVad->iShortM2 = 128000;
}

int16_t AgcVadProcess(AgcVad* pVad, const int16_t* psIn, int iN)
{
    int16_t asIn[80];
    if (iN == 160)
    {
        for (int i = 0; i < 80; ++i)
        {
            asIn[i] = (int16_t)(((int32_t)psIn[2 * i] + psIn[2 * i + 1]) >> 1);
        }
        psIn = asIn;
    }
    int32_t iEnergy = 0;
    int32_t iMemory = pVad->sHpMemory;
    for (int piece = 0; piece < kAGC_SUBBLOCKS; ++piece)
    {
        int16_t asHalf[4];
        DAVU_downsampling2(psIn + 8 * piece, 8, asHalf, pVad->aiDownState);
        for (int16_t sX : asHalf)
        {
            // y(n) = x(n) + 600 y(n-1) / 1024 - x(n-1), with 600 y / 1024 - x carried.
            const int16_t sY = Sat16(sX + iMemory);
            iMemory = ((600 * (int32_t)sY) >> 10) - sX;
            iEnergy += ((int32_t)sY * sY) >> 6;
        }
    }
    pVad->sHpMemory = Sat16(iMemory);

    // Whole octaves only: energy 2^24 has 7 leading zeros and gives 8 * 2048; silence gives
    // -32768, as energy 1 does.
    const int iZeros = iEnergy == 0 ? 31 : CountLeadingZeros32((uint32_t)iEnergy);
    const int32_t iLog = (15 - iZeros) * 2048;  // Q11
    if (pVad->sCount < kMaxCount)
    {
        ++pVad->sCount;
    }
    pVad->sShortMean = (int16_t)((iLog + 15 * (int32_t)pVad->sShortMean) >> 4);
    pVad->iShortM2 = ((iLog * iLog >> 12) + 15 * pVad->iShortM2) >> 4;
    pVad->sShortDev = Deviation(pVad->iShortM2, pVad->sShortMean);
    // The count stops at 250, which turns the running average into one with a fixed weight of
    // 1/251 for the new block.
    const int32_t iCount = pVad->sCount;
    pVad->sLongMean = (int16_t)(((int32_t)pVad->sLongMean * iCount + iLog) / (iCount + 1));
    pVad->iLongM2 = (int32_t)(((int64_t)pVad->iLongM2 * iCount + (iLog * iLog >> 12)) / (iCount + 1));
    pVad->sLongDev = Deviation(pVad->iLongM2, pVad->sLongMean);

    // A tiny deviation would make the score leave 16 bits: it is held there.
    const int32_t iScore = pVad->sLongDev == 0 ? 32767 : 12288 * (iLog - pVad->sLongMean) / pVad->sLongDev;
    // A score held at 12288, one deviation above the mean, settles the decision at 12288 / 12 =
    // 1024.
    int32_t iDecision = (52 * (int32_t)pVad->sDecision + Sat16(iScore)) >> 6;
    iDecision =
        iDecision > kDecisionLimit ? kDecisionLimit : (iDecision < -kDecisionLimit ? -kDecisionLimit : iDecision);
    pVad->sDecision = (int16_t)iDecision;
    return pVad->sDecision;
}

int32_t AgcDecay(const AgcVad& rNear, const AgcVad& rFar)
{
    int32_t v = rNear.sDecision;
    if (rFar.sCount > 10)
    {
        v = (3 * v - rFar.sDecision) >> 2;
    }
    // Near 1024 against far 0 gives v = 768 and d = -49; a higher far decision lowers v and
    // weakens the decay.
    int32_t d = v > 1024 ? -65 : (v < 0 ? 0 : (-65 * v) >> 10);
    const int32_t iDev = rNear.sLongDev;
    if (iDev < 4000)
    {
        return 0;
    }
    if (iDev < 8096)
    {
        // Fades the decay in over 4096 units of deviation: -65 at 6048 becomes -33.
        d = (d * (iDev - 4000)) >> 12;
    }
    return d;
}
