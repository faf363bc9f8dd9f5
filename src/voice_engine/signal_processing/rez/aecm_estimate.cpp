// Mobile echo control core: the delay estimator, the log energies with far-end activity, and
// the echo channel with its stored copy.
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/aecm_core.h"

#include <string.h>

using namespace spl;

namespace
{
constexpr int kBinaryLow = 12;
constexpr int kBinaryBits = 32;
// The longest the delay estimator rests in double talk beyond what echo alone has earned back (a
// block for a block).
constexpr int kDelayRestMs = 250;
// A bin votes on the delay while the far end's power in it is within 50 dB of its strongest.
constexpr float kVotingFloor = 1e-5f;
// The coherence per delay keeps this much from one block to the next (about 200 ms).
constexpr float kDelayKeep8k = 0.96f;
constexpr float kDelayKeep16k = 0.98f;
// The delay moves at once to another whose coherence has stood, for kJumpMs, at least
// kJumpCoherence, kJumpMargin above the current delay's and kJumpRatio times it: an echo path that
// moves (a sound server that skipped a period) is followed within a tenth of a second, where the
// histogram would take seconds. Speech lagged by a block or two stays below it, and a near talker
// lowers the coherence at every delay.
constexpr float kJumpCoherence = 0.18f;
constexpr float kJumpMargin = 0.06f;
constexpr float kJumpRatio = 1.5f;
constexpr int kJumpMs = 40;
// A block either way is left to the histogram: neighbouring delays share most of the echo.
constexpr int kJumpLeast = 2;
// How far the new delay stands above every other in the histogram after a move.
constexpr int16_t kJumpStep = 100;
constexpr int16_t kHistogramTop = 600;

// Set bits of x, without the library call a build for processors before POPCNT makes of it.
int CountBits(uint32_t x)
{
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (int)((x * 0x01010101u) >> 24);
}

uint32_t BinarySpectrum(const uint16_t* puValue, const uint16_t* puMean)
{
    uint32_t uBits = 0;
    for (int k = 0; k < kBinaryBits; ++k)
    {
        if (puValue[kBinaryLow + k] > puMean[kBinaryLow + k])
        {
            uBits |= 1u << k;
        }
    }
    return uBits;
}

// The bits whose bins the far end sends something in (its smoothed power within 50 dB of its
// strongest bin); all while it has sent nothing. Where it sends nothing (above 4 kHz for a
// narrowband far end on a wideband card) its bits and the near end's are both noise, which
// differ at every delay alike and drown the bins that tell the delay.
uint32_t VotingBits(const AecmCore* pCore)
{
    float fMax = 0;
    for (int k = kBinaryLow; k < kBinaryLow + kBinaryBits; ++k)
    {
        fMax = pCore->afFarPower[k] > fMax ? pCore->afFarPower[k] : fMax;
    }
    uint32_t uBits = 0;
    for (int k = 0; k < kBinaryBits; ++k)
    {
        if (pCore->afFarPower[kBinaryLow + k] >= fMax * kVotingFloor)
        {
            uBits |= 1u << k;
        }
    }
    return fMax > 0 && uBits != 0 ? uBits : 0xffffffffu;
}

// Moves the mean by 1/64 of the way, or by 1/n over the first blocks (n below 64): a running mean.
void MoveMean(uint16_t* puMean, const uint16_t* puValue, int iBlocks)
{
    for (int k = 0; k < kAecmBins; ++k)
    {
        const int32_t iDiff = (int32_t)puValue[k] - puMean[k];
        puMean[k] = (uint16_t)(puMean[k] + (iBlocks < 64 ? iDiff / iBlocks : iDiff >> 6));
    }
}

// log2 of x in Q8 less 256 q, offset by 896; 896 for 0.
int16_t LogEnergy(uint32_t uX, int iQ)
{
    if (uX == 0)
    {
        return 896;
    }
    const int iZ = CountLeadingZeros32(uX);
    const int32_t iLog = (31 - iZ) * 256 + (int32_t)(((uX << iZ) >> 23) & 255);
    return Sat16(iLog - 256 * iQ + 896);
}

void Push(int16_t* psHistory, int16_t sValue)
{
    memmove(psHistory + 1, psHistory, sizeof(int16_t) * (kAecmLogHistory - 1));
    psHistory[0] = sValue;
}

// The far end's log energy of a block (its magnitudes counted twice).
int16_t FarLogEnergy(const uint16_t* puFar, int iQFar)
{
    uint32_t uFar = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        uFar += 2u * puFar[k];
    }
    return LogEnergy(uFar, iQFar);
}

// Whether a far block speaks: above digital silence and above the activity threshold, once the
// far end's level has been measured.
bool FarSpeaks(const AecmCore* pCore, int32_t iEnergy)
{
    return iEnergy > 1025 && pCore->sFarMin != 32767 && iEnergy > pCore->sFarThreshold;
}

void TrackFarLevel(AecmCore* pCore, int32_t iEnergy)
{
    if (pCore->sFarMin == 32767)
    {
        pCore->sFarMin = (int16_t)iEnergy;
    }
    else if (iEnergy < pCore->sFarMin)
    {
        pCore->sFarMin = (int16_t)(pCore->sFarMin - ((pCore->sFarMin - iEnergy) >> 3));
    }
    else
    {
        pCore->sFarMin = (int16_t)(pCore->sFarMin + ((iEnergy - pCore->sFarMin) >> (pCore->sStage == 0 ? 8 : 11)));
    }
    if (pCore->sFarMax == -32768)
    {
        pCore->sFarMax = (int16_t)iEnergy;
    }
    else if (iEnergy > pCore->sFarMax)
    {
        pCore->sFarMax = (int16_t)(pCore->sFarMax + ((iEnergy - pCore->sFarMax) >> 4));
    }
    else
    {
        pCore->sFarMax = (int16_t)(pCore->sFarMax - ((pCore->sFarMax - iEnergy) >> 11));
    }
    pCore->sFarDiff = Sat16((int32_t)pCore->sFarMax - pCore->sFarMin);
    const int32_t iAbove = 2560 - pCore->sFarMin;
    const int32_t iIncrement = iAbove < 1 ? 230 : ((iAbove * 230) >> 9) + 230;
    if (pCore->sStage == 0 || pCore->sThresholdHold > 1024)
    {
        pCore->sFarThreshold = Sat16(pCore->sFarMin + iIncrement);
    }
    else if (iEnergy < pCore->sFarThreshold)
    {
        pCore->sThresholdHold = 0;
        pCore->sFarThreshold = Sat16(pCore->sFarThreshold + (((iEnergy - pCore->sFarThreshold) + iIncrement) >> 6));
    }
    else
    {
        pCore->sThresholdHold++;
    }
    pCore->sFarThresholdUp = Sat16(pCore->sFarThreshold + 256);
}

// A digitally silent far block (a narrowband codec's pause decodes to zeros) moves the activity
// threshold as a block at the far end's quietest level would: without it only speech would move
// the threshold, which would climb into the far talker's own level and take him for silent.
void FollowSilence(AecmCore* pCore)
{
    if (pCore->sStage == 0 || pCore->sThresholdHold > 1024)
    {
        return;
    }
    const int32_t iAbove = 2560 - pCore->sFarMin;
    const int32_t iIncrement = iAbove < 1 ? 230 : ((iAbove * 230) >> 9) + 230;
    if (pCore->sFarMin < pCore->sFarThreshold)
    {
        pCore->sThresholdHold = 0;
        pCore->sFarThreshold =
            Sat16(pCore->sFarThreshold + (((pCore->sFarMin - pCore->sFarThreshold) + iIncrement) >> 6));
        pCore->sFarThresholdUp = Sat16(pCore->sFarThreshold + 256);
    }
}

void RecomputeEcho(AecmCore* pCore, const uint16_t* puFar)
{
    for (int k = 0; k < kAecmBins; ++k)
    {
        pCore->auEchoEstimate[k] = (uint32_t)(uint16_t)pCore->asChannelStored[k] * puFar[k];
    }
}

uint32_t ShiftU32(uint32_t u, int iShift)
{
    if (iShift >= 0)
    {
        return iShift >= 32 ? 0 : u << iShift;
    }
    return -iShift >= 32 ? 0 : u >> -iShift;
}

void AdaptBin(AecmCore* pCore, int k, uint32_t uNear, uint32_t uFar, int iQFar, int16_t sMu)
{
    const uint32_t uChannel = (uint32_t)pCore->aiChannelAdapt32[k];
    const int iZh = CountLeadingZeros32(uChannel);
    const int iZf = CountLeadingZeros32(uFar);
    const int iC = iZh + iZf < 32 ? 32 - iZf - iZh : 0;
    const uint32_t uEstimate = uFar * (uChannel >> iC);
    const int iZe = CountLeadingZeros32(uEstimate);
    const int iZn = CountLeadingZeros32(uNear);
    const int iT = iZn + iC + pCore->sQNear - 30 - iQFar;
    int iEstimateShift, iNearShift;
    if (iT + 1 < iZe)
    {
        iEstimateShift = iT;
        iNearShift = iZn - 2;
    }
    else
    {
        iEstimateShift = iZe - 2;
        iNearShift = iZe - 2 + iQFar + 28 - pCore->sQNear - iC;
    }
    const int32_t iError = (int32_t)ShiftU32(uNear, iNearShift) - (int32_t)ShiftU32(uEstimate, iEstimateShift);
    if (iError == 0 || uFar <= (16u << iQFar))
    {
        return;
    }
    const int iZr = SPLIBFIX_DAVU_L_norm(iError);
    const int iP = iZf + iZr < 32 ? 32 - iZf - iZr : 0;
    const int32_t iErrorShifted = iError > 0 ? iError >> iP : -((-iError) >> iP);
    const int32_t iProduct = Wrap32((int64_t)uFar * iErrorShifted);
    const int32_t iQuotient = SPLIBFIX_DAVU_div_32_16(iProduct, (int16_t)(k + 1));
    const int iU = iP + iC - sMu - iEstimateShift + 2 * iZf - 60;
    int32_t iUpdate;
    if (iU > SPLIBFIX_DAVU_L_norm(iQuotient))
    {
        iUpdate = 0x7fffffff;
    }
    else
    {
        iUpdate = ShiftLeft32(iQuotient, iU);
    }
    int32_t iChannel = SPLIBFIX_DAVU_l_add_sat(pCore->aiChannelAdapt32[k], iUpdate);
    iChannel = iChannel < 0 ? 0 : iChannel;
    pCore->aiChannelAdapt32[k] = iChannel;
    pCore->asChannelAdapt[k] = (int16_t)(iChannel >> 16);
}

int32_t LogDistance(const int16_t* psA, const int16_t* psB)
{
    int32_t iSum = 0;
    for (int i = 0; i < 20; ++i)
    {
        const int32_t iD = psA[i] - psB[i];
        iSum += iD < 0 ? -iD : iD;
    }
    return iSum;
}

// After a run of strong far-end blocks: restore the stored channel when it explains the echo
// better, or store the adaptive one when that does.
void StoreOrRestore(AecmCore* pCore, const uint16_t* puFar)
{
    const int32_t iEs = LogDistance(pCore->asStoredLog, pCore->asNearLog);
    const int32_t iEa = LogDistance(pCore->asAdaptLog, pCore->asNearLog);
    if (32 * iEs < 29 * iEa && 32 * pCore->iPrevErrStored < 29 * pCore->iPrevErrAdapt)
    {
        for (int k = 0; k < kAecmBins; ++k)
        {
            pCore->asChannelAdapt[k] = pCore->asChannelStored[k];
            pCore->aiChannelAdapt32[k] = (int32_t)((uint32_t)(uint16_t)pCore->asChannelStored[k] << 16);
        }
    }
    else if (pCore->iPrevErrAdapt < pCore->iStoreThreshold && iEa < pCore->iStoreThreshold && 32 * iEa < 29 * iEs)
    {
        // A bin the adaptive channel has just driven to 0 (the lowest bins take the largest steps
        // and swing from 0 to the top) keeps what the stored channel held: stored as 0, the echo
        // in it would pass whole until the next store, seconds later.
        for (int k = 0; k < kAecmBins; ++k)
        {
            pCore->asChannelStored[k] =
                pCore->asChannelAdapt[k] != 0 ? pCore->asChannelAdapt[k] : pCore->asChannelStored[k];
        }
        RecomputeEcho(pCore, puFar);
        if (pCore->iStoreThreshold == 0x7fffffff)
        {
            pCore->iStoreThreshold = iEa + pCore->iPrevErrAdapt;
        }
        else
        {
            const int16_t sEa = (int16_t)iEa;
            const int16_t sThreshold = (int16_t)pCore->iStoreThreshold;
            pCore->iStoreThreshold += ((sEa - sThreshold * 5 / 8) * 205) >> 8;
        }
    }
    pCore->sStrongFar = 0;
    pCore->iPrevErrStored = iEs;
    pCore->iPrevErrAdapt = iEa;
}

// The coherence of the near block with the far block of every delay, smoothed over about 200 ms,
// averaged over the speech bins the far end reaches.
void DelayCoherence(AecmCore* pCore, const int16_t* psNearRe, const int16_t* psNearIm, float fNearScale)
{
    const float fKeep = pCore->sRateFactor == 1 ? kDelayKeep8k : kDelayKeep16k;
    float afNr[kAecmBins], afNi[kAecmBins];
    float* pfFarNow = pCore->afFarPowerHistory[pCore->sSlot];
    const int iPrevSlot = pCore->sSlot == 0 ? kAecmHistory - 1 : pCore->sSlot - 1;
    const float* pfFarPrev = pCore->afFarPowerHistory[iPrevSlot];
    for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
    {
        afNr[k] = psNearRe[k] * fNearScale;
        afNi[k] = psNearIm[k] * fNearScale;
        pCore->afDelayNearPower[k] =
            fKeep * pCore->afDelayNearPower[k] + (1 - fKeep) * (afNr[k] * afNr[k] + afNi[k] * afNi[k]);
        const float fFr = pCore->afFarReHistory[pCore->sSlot][k], fFi = pCore->afFarImHistory[pCore->sSlot][k];
        pfFarNow[k] = fKeep * pfFarPrev[k] + (1 - fKeep) * (fFr * fFr + fFi * fFi);
    }
    const uint64_t ulReach = pCore->ulFarReach;
    for (int d = 0; d < kAecmHistory; ++d)
    {
        const int iSlot = pCore->sSlot - d < 0 ? pCore->sSlot - d + kAecmHistory : pCore->sSlot - d;
        const float* pfRe = pCore->afFarReHistory[iSlot];
        const float* pfIm = pCore->afFarImHistory[iSlot];
        const float* pfPow = pCore->afFarPowerHistory[iSlot];
        float* pfCr = pCore->afDelayCrossRe[d];
        float* pfCi = pCore->afDelayCrossIm[d];
        float fSum = 0;
        int iBins = 0;
        for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
        {
            pfCr[k] = fKeep * pfCr[k] + (1 - fKeep) * (afNr[k] * pfRe[k] + afNi[k] * pfIm[k]);
            pfCi[k] = fKeep * pfCi[k] + (1 - fKeep) * (afNi[k] * pfRe[k] - afNr[k] * pfIm[k]);
            if ((ulReach >> (k - kAecmSpeechLow) & 1) != 0)
            {
                const float fDen = pCore->afDelayNearPower[k] * pfPow[k];
                fSum += fDen > 1e-12f ? (pfCr[k] * pfCr[k] + pfCi[k] * pfCi[k]) / fDen : 0.0f;
                ++iBins;
            }
        }
        pCore->afDelayCoherence[d] = iBins > 0 ? fSum / (float)iBins : 0.0f;
    }
}

int MostCoherentDelay(const AecmCore* pCore)
{
    int iBest = 0;
    for (int i = 1; i < kAecmHistory; ++i)
    {
        iBest = pCore->afDelayCoherence[i] > pCore->afDelayCoherence[iBest] ? i : iBest;
    }
    return iBest;
}

// Whether the far end at delay iBetter explains the echo clearly better than at delay iThan.
bool ClearlyMoreCoherent(const AecmCore* pCore, int iBetter, int iThan)
{
    const float fBetter = pCore->afDelayCoherence[iBetter];
    const float fThan = pCore->afDelayCoherence[iThan];
    const float fFloor = AecmLearnCoherence(pCore) > kJumpCoherence ? AecmLearnCoherence(pCore) : kJumpCoherence;
    return iBetter != iThan && fBetter >= fFloor && fBetter >= fThan + kJumpMargin && fBetter >= kJumpRatio * fThan;
}

// Moves the delay to the most coherent one when it has clearly explained the echo better than the
// current delay for a while (see kJumpCoherence).
void FollowCoherentDelay(AecmCore* pCore)
{
    const int iBest = MostCoherentDelay(pCore);
    const int iStep = iBest > pCore->sDelayBlocks ? iBest - pCore->sDelayBlocks : pCore->sDelayBlocks - iBest;
    if (iStep >= kJumpLeast && ClearlyMoreCoherent(pCore, iBest, pCore->sDelayBlocks))
    {
        pCore->sJumpBlocks = (int16_t)(iBest == pCore->sJumpDelay ? pCore->sJumpBlocks + 1 : 1);
        pCore->sJumpDelay = (int16_t)iBest;
    }
    else
    {
        pCore->sJumpBlocks = 0;
    }
    if (pCore->sJumpBlocks >= AecmBlocksFor(pCore, kJumpMs))
    {
        // The new delay stands a step above every other in the histogram, and the old one, which
        // the binary spectra learned over seconds, starts over: the histogram is not pulled back
        // to where the echo was, and a neighbour the binary spectra keep finding can still win.
        int16_t sTop = 0;
        for (int i = 0; i < kAecmHistory; ++i)
        {
            sTop = pCore->asDelayHistogram[i] > sTop ? pCore->asDelayHistogram[i] : sTop;
        }
        pCore->asDelayHistogram[pCore->sDelayBlocks] = 0;
        pCore->asDelayHistogram[iBest] = (int16_t)(sTop + kJumpStep < kHistogramTop ? sTop + kJumpStep : kHistogramTop);
        pCore->sDelayBlocks = (int16_t)iBest;
        pCore->sDelayEstimate = (int16_t)iBest;
        pCore->sJumpBlocks = 0;
        // The talker bins of the blocks before the move were the echo arriving where the old
        // delay expected none: the far end now explains the near signal, so no talker is held.
        pCore->sDoubleTalk = 0;
        // The coherence at the delay in use starts from what the new delay has shown, rather than
        // from the old one's cross spectra, which the moved echo no longer matches.
        const int iPrevSlot = pCore->sSlot == 0 ? kAecmHistory - 1 : pCore->sSlot - 1;
        const int iFarSlot = iPrevSlot - iBest < 0 ? iPrevSlot - iBest + kAecmHistory : iPrevSlot - iBest;
        for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
        {
            pCore->afCrossRe[k] = pCore->afDelayCrossRe[iBest][k];
            pCore->afCrossIm[k] = pCore->afDelayCrossIm[iBest][k];
            pCore->afNearPower[k] = pCore->afDelayNearPower[k];
            pCore->afFarPower[k] = pCore->afFarPowerHistory[iFarSlot][k];
        }
    }
}
}  // namespace

int16_t AecmEstimateDelay(AecmCore* pCore, const uint16_t* puFar, const uint16_t* puNear, int16_t sQFar)
{
    if (++pCore->sSlot >= kAecmHistory)
    {
        pCore->sSlot = 0;
    }
    memcpy(pCore->auFarHistory[pCore->sSlot], puFar, sizeof(uint16_t) * kAecmBins);
    pCore->asFarQHistory[pCore->sSlot] = sQFar;
    // The means follow the blocks in which the far end speaks: one taken over silence (or over the
    // noise before the first word) sets every bit of the first words' spectra, and the bits then
    // tell nothing about the delay until the mean has caught up.
    if (FarSpeaks(pCore, FarLogEnergy(puFar, sQFar)))
    {
        pCore->sMeanBlocks = (int16_t)(pCore->sMeanBlocks < 64 ? pCore->sMeanBlocks + 1 : 64);
        MoveMean(pCore->auFarMean, puFar, pCore->sMeanBlocks);
        MoveMean(pCore->auNearMean, puNear, pCore->sMeanBlocks);
        pCore->sFarQuiet = 0;
    }
    else if (pCore->sFarQuiet < kAecmHistory)
    {
        pCore->sFarQuiet++;
    }
    const uint32_t uFarBits = BinarySpectrum(puFar, pCore->auFarMean);
    const uint32_t uNearBits = BinarySpectrum(puNear, pCore->auNearMean);
    memmove(pCore->auFarBinary + 1, pCore->auFarBinary, sizeof(uint32_t) * (kAecmHistory - 1));
    pCore->auFarBinary[0] = uFarBits;
    int iCandidate = 0;
    FollowCoherentDelay(pCore);
    // While a near talker speaks beside the echo his spectrum, not the echo's, sets the near bits,
    // and the delay they vote for drifts: the bit counts and the histogram rest. For at most a
    // quarter second more than the blocks without him have earned back: an echo path that changes
    // looks like a talker to the stored channel, and must still be found.
    if (pCore->sDoubleTalk > 0 && pCore->sDelayRest > 0)
    {
        pCore->sDelayRest--;
        return pCore->sDelayBlocks;
    }
    if (pCore->sDoubleTalk == 0 && pCore->sDelayRest < AecmBlocksFor(pCore, kDelayRestMs))
    {
        pCore->sDelayRest++;
    }
    const uint32_t uVoting = VotingBits(pCore);
    // The counts first, then the smallest: the first loop then runs on vector registers.
    for (int i = 0; i < kAecmHistory; ++i)
    {
        const int32_t iCount = CountBits((uNearBits ^ pCore->auFarBinary[i]) & uVoting);
        pCore->auBitCounts[i] = (uint16_t)(pCore->auBitCounts[i] + ((512 * iCount - pCore->auBitCounts[i]) >> 9));
    }
    for (int i = 1; i < kAecmHistory; ++i)
    {
        if (pCore->auBitCounts[i] < pCore->auBitCounts[iCandidate])
        {
            iCandidate = i;
        }
    }
    if (!pCore->sFarActive)
    {
        pCore->sWaitCount = 0;
        return pCore->sDelayBlocks;
    }
    if (pCore->sWaitCount < 25)
    {
        pCore->sWaitCount++;
        return pCore->sDelayBlocks;
    }
    if (pCore->asDelayHistogram[iCandidate] < kHistogramTop)
    {
        pCore->asDelayHistogram[iCandidate] += 3;
    }
    int iBest = 0;
    for (int i = 0; i < kAecmHistory; ++i)
    {
        pCore->asDelayHistogram[i] = (int16_t)(pCore->asDelayHistogram[i] > 0 ? pCore->asDelayHistogram[i] - 1 : 0);
    }
    for (int i = 1; i < kAecmHistory; ++i)
    {
        if (pCore->asDelayHistogram[i] > pCore->asDelayHistogram[iBest])
        {
            iBest = i;
        }
    }
    pCore->sDelayEstimate = (int16_t)iBest;
    pCore->sDelayBlocks = (int16_t)iBest;
    return pCore->sDelayBlocks;
}

void AecmCalcEnergies(AecmCore* pCore, const uint16_t* puNear, int16_t sFarSlot)
{
    const uint16_t* puRoom = pCore->auFarRoom;
    const int iQRoom = pCore->sQFarRoom;
    uint32_t uNear = 0, uAdapt = 0, uStored = 0;
    RecomputeEcho(pCore, puRoom);
    for (int k = 0; k < kAecmBins; ++k)
    {
        uNear += puNear[k];
        uAdapt += (uint32_t)(uint16_t)pCore->asChannelAdapt[k] * puRoom[k];
        uStored += pCore->auEchoEstimate[k];
    }
    Push(pCore->asNearLog, LogEnergy(uNear, pCore->sQNear));
    Push(pCore->asFarLog, FarLogEnergy(pCore->auFarHistory[sFarSlot], pCore->asFarQHistory[sFarSlot]));
    Push(pCore->asAdaptLog, LogEnergy(uAdapt, iQRoom + 12));
    Push(pCore->asStoredLog, LogEnergy(uStored, iQRoom + 12));

    const int32_t iEnergy = pCore->asFarLog[0];
    if (iEnergy > 1025)
    {
        TrackFarLevel(pCore, iEnergy);
    }
    else if (pCore->sFarMin != 32767)
    {
        FollowSilence(pCore);
    }
    // Digital silence is never far speech, even before the threshold has been set (0 until then):
    // a far end counted active in the silence before its first word votes for delay 0.
    if (iEnergy <= pCore->sFarThreshold || iEnergy <= 1025)
    {
        pCore->sFarActive = 0;
    }
    else if (pCore->sStage == 0 || pCore->sFarDiff >= 512)
    {
        pCore->sFarActive = 1;
    }
}

float AecmCoherence(AecmCore* pCore, const int16_t* psNearRe, const int16_t* psNearIm, int16_t sQNear,
                    const int16_t* psFarRe, const int16_t* psFarIm, int16_t sQFar, int16_t sFarSlot)
{
    // Smoothed over about 20 blocks at 8 kHz and 10 at 16 kHz, where a block is half as long.
    const float kKeep = pCore->sRateFactor == 1 ? 0.95f : 0.9f;
    const float fFarScale = 1.0f / (float)(1 << sQFar);
    for (int k = 0; k < kAecmBins; ++k)
    {
        pCore->afFarReHistory[pCore->sSlot][k] = psFarRe[k] * fFarScale;
        pCore->afFarImHistory[pCore->sSlot][k] = psFarIm[k] * fFarScale;
    }
    const float fNearScale = 1.0f / (float)(1 << sQNear);
    const float* pfFarRe = pCore->afFarReHistory[sFarSlot];
    const float* pfFarIm = pCore->afFarImHistory[sFarSlot];
    float afBin[kAecmBins];
    float fFarMax = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        const float fNr = psNearRe[k] * fNearScale;
        const float fNi = psNearIm[k] * fNearScale;
        // near times the far's conjugate
        const float fCr = fNr * pfFarRe[k] + fNi * pfFarIm[k];
        const float fCi = fNi * pfFarRe[k] - fNr * pfFarIm[k];
        pCore->afCrossRe[k] = kKeep * pCore->afCrossRe[k] + (1 - kKeep) * fCr;
        pCore->afCrossIm[k] = kKeep * pCore->afCrossIm[k] + (1 - kKeep) * fCi;
        pCore->afNearPower[k] = kKeep * pCore->afNearPower[k] + (1 - kKeep) * (fNr * fNr + fNi * fNi);
        pCore->afFarPower[k] =
            kKeep * pCore->afFarPower[k] + (1 - kKeep) * (pfFarRe[k] * pfFarRe[k] + pfFarIm[k] * pfFarIm[k]);
        if (k >= kAecmSpeechLow && k < kAecmSpeechHigh)
        {
            const float fDen = pCore->afNearPower[k] * pCore->afFarPower[k];
            const float fNum = pCore->afCrossRe[k] * pCore->afCrossRe[k] + pCore->afCrossIm[k] * pCore->afCrossIm[k];
            afBin[k] = fDen > 1e-12f ? fNum / fDen : 0.0f;
            fFarMax = pCore->afFarPower[k] > fFarMax ? pCore->afFarPower[k] : fFarMax;
        }
    }
    // Averaged over the bins the far end reaches only: where it sends nothing (above 4 kHz for a
    // narrowband far end on a wideband card) the near end's noise would pull the mean down by half.
    float fSum = 0;
    int iReached = 0;
    pCore->ulFarReach = 0;
    for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
    {
        if (fFarMax > 0 && pCore->afFarPower[k] >= fFarMax * 1e-3f)
        {
            fSum += afBin[k];
            ++iReached;
            pCore->ulFarReach |= 1ull << (k - kAecmSpeechLow);
        }
    }
    pCore->fCoherence = iReached > 0 ? fSum / (float)iReached : 0.0f;
    DelayCoherence(pCore, psNearRe, psNearIm, fNearScale);
    if (pCore->sFarActive)
    {
        pCore->fCoherencePeak = pCore->fCoherence > pCore->fCoherencePeak
                                    ? pCore->fCoherencePeak + (pCore->fCoherence - pCore->fCoherencePeak) * 0.1f
                                    : pCore->fCoherencePeak * 0.998f;
    }
    return pCore->fCoherence;
}

void AecmUpdateChannel(AecmCore* pCore, const uint16_t* puNear, int16_t sMu)
{
    const uint16_t* puFar = pCore->auFarRoom;
    const int iQFar = pCore->sQFarRoom;
    if (sMu != 0)
    {
        for (int k = 0; k < kAecmBins; ++k)
        {
            AdaptBin(pCore, k, puNear[k], puFar[k], iQFar, sMu);
        }
    }
    if (pCore->fCoherence < AecmLearnCoherence(pCore))
    {
        // Neither copied nor weighed against the stored channel while a near talker speaks.
        pCore->sStrongFar = 0;
        return;
    }
    if (pCore->sStage == 0 && pCore->sFarActive)
    {
        memcpy(pCore->asChannelStored, pCore->asChannelAdapt, sizeof(pCore->asChannelStored));
        RecomputeEcho(pCore, puFar);
        return;
    }
    if (pCore->asFarLog[0] >= pCore->sFarThresholdUp)
    {
        pCore->sStrongFar++;
    }
    else
    {
        pCore->sStrongFar = 0;
    }
    if (pCore->sStrongFar > 29)
    {
        StoreOrRestore(pCore, puFar);
    }
}
