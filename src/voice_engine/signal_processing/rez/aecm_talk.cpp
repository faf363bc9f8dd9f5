// Mobile echo control core: the far end as the room gives it back, the double-talk detector and
// the guard that holds the echo down while the delay and the channel are still being found.
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/aecm_core.h"

#include <math.h>

using namespace spl;

namespace
{
// Power kept from one 4 ms block to the next by each tail tried: 60 dB down in about 110, 150,
// 210, 300 and 430 ms. The room model starts with the second.
constexpr float kRoomKeeps16k[kAecmRoomTails] = {0.6f, 0.7f, 0.77f, 0.83f, 0.88f};
// The tails are weighed over this much echo alone, and one chosen after the first of it, when its
// spread is below this share of the tail in use.
constexpr int kTailMeanMs = 2048;
constexpr int kTailFirstMs = 512;
constexpr float kTailBetter = 0.9f;
// A far bin's power (true scale) below which the room's tail has ended.
constexpr float kNoPower = 1e-20f;
// Near magnitudes four times the echo the stored channel explains, and four times the noise, in
// this many reached speech bins: a near talker. The count stays below it in echo alone.
constexpr int kTalkerShift = 2;
constexpr int kTalkerBins = 6;
constexpr int kTalkerLead = 2;
// How long a near talker is taken to go on after the last block that showed him: a reader's
// quiet syllables and short pauses under a loud echo show no talker bins of their own. The gains
// treat only the first part of it as double talk: in the rest the echo is taken down again, as
// far as the floor lets, should he have stopped.
constexpr int kDoubleTalkMs = 500;
constexpr int kDoubleTalkGainsMs = 400;
// The guard gives way once the coherence at a delay held this long shows the echo explained, or
// at the latest after this much far speech.
constexpr float kGuardCoherence = 0.15f;
constexpr int kGuardSteadyMs = 200;
constexpr int kGuardLongestMs = 2000;
constexpr float kGuardKeep16k = 0.99f;
constexpr float kGuardHold16k = 0.9772f;
// The guard takes the echo as at most twice the far end's loudest magnitude: a near talker louder
// than that (with no echo path at all, say) passes it.
constexpr float kGuardCouplingLimit = 2.0f;

// What a block keeps of a value that keeps fKeep16k over 4 ms: an 8 ms block keeps it twice.
float KeepPerBlock(const AecmCore* pCore, float fKeep16k)
{
    return pCore->sRateFactor == 2 ? fKeep16k : fKeep16k * fKeep16k;
}

// 2^-iQ (iQ 0 to 31): the true scale of a value in Q domain iQ.
float Unscale(int iQ)
{
    return 1.0f / (float)(1u << iQ);
}

// A bin whose near magnitude is four times the echo estimate and four times the noise level. The
// estimate also takes the far blocks up to kTalkerLead newer than the delay: with a delay found a
// block or two late, the echo of a far onset would otherwise come before its estimate.
bool TalkerBin(const AecmCore* pCore, const uint16_t* puNear, int16_t sFarSlot, int k)
{
    // Near in Q(qN); echo estimates in Q(qRoom + 12); the noise level in Q(asNoiseQ).
    const int iToEcho = pCore->sQFarRoom + 12 - pCore->sQNear;
    const uint64_t ulNear = iToEcho >= 0 ? (uint64_t)puNear[k] << iToEcho : (uint64_t)puNear[k] >> -iToEcho;
    uint64_t ulEcho = pCore->auEchoEstimate[k];
    for (int j = 1; j <= kTalkerLead && j <= pCore->sDelayBlocks; ++j)
    {
        const int iSlot = (sFarSlot + j) % kAecmHistory;
        const int iToRoom = pCore->sQFarRoom - pCore->asFarQHistory[iSlot];
        const uint32_t uFar = pCore->auFarHistory[iSlot][k];
        const uint64_t ulFar = iToRoom >= 0 ? (uint64_t)uFar << iToRoom : (uint64_t)uFar >> -iToRoom;
        const uint64_t ulLead = (uint64_t)(uint16_t)pCore->asChannelStored[k] * ulFar;
        ulEcho = ulLead > ulEcho ? ulLead : ulEcho;
    }
    if (ulNear <= (ulEcho << kTalkerShift))
    {
        return false;
    }
    const int32_t iNoise = ShiftRight32(pCore->aiNoise[k], pCore->asNoiseQ[k] - pCore->sQNear);
    return (int64_t)puNear[k] > ((int64_t)iNoise << kTalkerShift);
}

// Holds the far end's loudest magnitude per bin of late, falling 10 dB over the 400 ms the history
// spans at 16 kHz, so that it covers every delay the estimator can find; returns its largest
// speech bin.
float HoldLoudest(AecmCore* pCore)
{
    const float fHold = KeepPerBlock(pCore, kGuardHold16k);
    const uint16_t* puNewest = pCore->auFarHistory[pCore->sSlot];
    const float fFarScale = Unscale(pCore->asFarQHistory[pCore->sSlot]);
    float fMax = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        const float fFar = puNewest[k] * fFarScale;
        const float fHeld = pCore->afGuardLoudest[k] * fHold;
        pCore->afGuardLoudest[k] = fFar > fHeld ? fFar : fHeld;
        if (k >= kAecmSpeechLow && k < kAecmSpeechHigh && pCore->afGuardLoudest[k] > fMax)
        {
            fMax = pCore->afGuardLoudest[k];
        }
    }
    return fMax;
}
}  // namespace

void AecmFarRoom(AecmCore* pCore, int16_t sFarSlot)
{
    const uint16_t* puFar = pCore->auFarHistory[sFarSlot];
    const float fUnscale = Unscale(pCore->asFarQHistory[sFarSlot]);
    float afFar[kAecmBins];
    for (int k = 0; k < kAecmBins; ++k)
    {
        const float fFar = puFar[k] * fUnscale;
        afFar[k] = fFar * fFar;
    }
    for (int i = 0; i < kAecmRoomTails; ++i)
    {
        const float fKeep = KeepPerBlock(pCore, kRoomKeeps16k[i]);
        float* pfPower = pCore->afFarRoomPower[i];
        for (int k = 0; k < kAecmBins; ++k)
        {
            // Far below any far block's own power, the tail ends rather than turn subnormal.
            const float fPower = fKeep * pfPower[k] + (1 - fKeep) * afFar[k];
            pfPower[k] = fPower < kNoPower ? 0.0f : fPower;
        }
    }
    const float* pfRoom = pCore->afFarRoomPower[pCore->sRoomTail];
    float fMax = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        fMax = pfRoom[k] > fMax ? pfRoom[k] : fMax;
    }
    // The domain that gives the largest magnitude 16 bits, at most 15 bits up as for a far block's
    // own spectrum, and 0 for silence.
    int iQ = 0;
    const float fMaxMagnitude = sqrtf(fMax);
    while (fMaxMagnitude > 0 && iQ < 15 && fMaxMagnitude * (float)(2u << iQ) < 65535.0f)
    {
        ++iQ;
    }
    const float fScale = (float)(1u << iQ);
    for (int k = 0; k < kAecmBins; ++k)
    {
        const float f = sqrtf(pfRoom[k]) * fScale;
        pCore->auFarRoom[k] = (uint16_t)(f < 65535.0f ? f : 65535.0f);
    }
    pCore->sQFarRoom = (int16_t)iQ;
}

void AecmLearnTail(AecmCore* pCore, const uint16_t* puNear, bool bDoubleTalk)
{
    // Blocks of echo alone once the first stage has learned a channel: the far end speaks and no
    // near talker is heard.
    if (!pCore->sFarActive || bDoubleTalk || pCore->sStage == 0)
    {
        return;
    }
    float fNear = 0;
    float afEcho[kAecmRoomTails] = {};
    for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
    {
        if ((pCore->ulFarReach >> (k - kAecmSpeechLow) & 1) == 0)
        {
            continue;
        }
        const float fChannel = (float)(uint16_t)pCore->asChannelStored[k];
        fNear += (float)puNear[k];
        for (int i = 0; i < kAecmRoomTails; ++i)
        {
            afEcho[i] += fChannel * sqrtf(pCore->afFarRoomPower[i][k]);
        }
    }
    for (int i = 0; i < kAecmRoomTails; ++i)
    {
        if (afEcho[i] <= 0)
        {
            return;  // no channel yet, or a tail that has ended: nothing to weigh
        }
    }
    if (fNear <= 0)
    {
        return;
    }
    // A running mean over the first blocks, then one over about two seconds.
    const int iMost = AecmBlocksFor(pCore, kTailMeanMs);
    pCore->sTailBlocks = (int16_t)(pCore->sTailBlocks < iMost ? pCore->sTailBlocks + 1 : iMost);
    const float fStep = 1.0f / (float)pCore->sTailBlocks;
    // The spread, not the mean, of the log ratio: the channel was learned on the tail in use, and
    // any other tail's echo is off by a level of its own. The near magnitudes are in Q(qNear).
    const float fLogNear = log2f(fNear) - (float)pCore->sQNear;
    float afSpread[kAecmRoomTails];
    int iBest = 0;
    for (int i = 0; i < kAecmRoomTails; ++i)
    {
        const float fLog = fLogNear - log2f(afEcho[i]);
        pCore->afTailMean[i] += (fLog - pCore->afTailMean[i]) * fStep;
        pCore->afTailSquare[i] += (fLog * fLog - pCore->afTailSquare[i]) * fStep;
        afSpread[i] = pCore->afTailSquare[i] - pCore->afTailMean[i] * pCore->afTailMean[i];
        iBest = afSpread[i] < afSpread[iBest] ? i : iBest;
    }
    // Another tail once enough blocks have been weighed, and only when it is clearly the better.
    if (pCore->sTailBlocks >= AecmBlocksFor(pCore, kTailFirstMs) &&
        afSpread[iBest] < kTailBetter * afSpread[pCore->sRoomTail])
    {
        pCore->sRoomTail = (int16_t)iBest;
    }
}

bool AecmDoubleTalk(AecmCore* pCore, const uint16_t* puNear, int16_t sFarSlot)
{
    // Judged only once the first stage has learned a channel, and while the far end speaks.
    if (pCore->sStage == 0 || !pCore->sFarActive)
    {
        pCore->sDoubleTalk = (int16_t)(pCore->sDoubleTalk > 0 ? pCore->sDoubleTalk - 1 : 0);
        return pCore->sDoubleTalk > 0;
    }
    int iBins = 0;
    for (int k = kAecmSpeechLow; k < kAecmSpeechHigh; ++k)
    {
        if ((pCore->ulFarReach >> (k - kAecmSpeechLow) & 1) != 0 && TalkerBin(pCore, puNear, sFarSlot, k))
        {
            ++iBins;
        }
    }
    // Where the far end explains the near signal (the coherence the channel may learn from),
    // bins above the echo estimate are the estimate's own error, not a talker.
    if (iBins >= kTalkerBins && pCore->fCoherence < AecmLearnCoherence(pCore))
    {
        pCore->sDoubleTalk = (int16_t)AecmBlocksFor(pCore, kDoubleTalkMs);
    }
    else if (pCore->sDoubleTalk > 0)
    {
        pCore->sDoubleTalk--;
    }
    return pCore->sDoubleTalk > 0;
}

bool AecmDoubleTalkGains(const AecmCore* pCore)
{
    return pCore->sDoubleTalk > AecmBlocksFor(pCore, kDoubleTalkMs - kDoubleTalkGainsMs);
}

void AecmStartGuard(AecmCore* pCore, const uint16_t* puNear, int16_t sDelay, int32_t* piGain)
{
    pCore->sDelaySteady =
        (int16_t)(sDelay == pCore->sPrevDelay && pCore->sDelaySteady < 32767 ? pCore->sDelaySteady + 1 : 0);
    pCore->sPrevDelay = sDelay;
    if (pCore->sFarActive)
    {
        pCore->fCoherenceSlow += (pCore->fCoherence - pCore->fCoherenceSlow) * 0.05f;
    }
    if (pCore->sGuardDone)
    {
        return;
    }
    if ((pCore->fCoherenceSlow >= kGuardCoherence && pCore->sDelaySteady >= AecmBlocksFor(pCore, kGuardSteadyMs)) ||
        pCore->sGuardBlocks >= AecmBlocksFor(pCore, kGuardLongestMs))
    {
        pCore->sGuardDone = 1;
        return;
    }
    const float fMax = HoldLoudest(pCore);
    // Only while some far block in the history spoke: otherwise there is no echo to bound.
    if (pCore->sFarQuiet >= kAecmHistory)
    {
        return;
    }
    pCore->sGuardBlocks++;
    const float fKeep = KeepPerBlock(pCore, kGuardKeep16k);
    const float fNearScale = Unscale(pCore->sQNear);
    for (int k = 1; k < kAecmBins; ++k)
    {
        const float fLoudest = pCore->afGuardLoudest[k];
        if (fLoudest <= fMax * 1e-3f)
        {
            continue;
        }
        // The coupling follows the largest ratio of near to loudest far up at once and falls
        // slowly: in echo alone the near end never hears more than the coupling lets through.
        const float fNear = puNear[k] * fNearScale;
        const float fRatio = fNear / fLoudest < kGuardCouplingLimit ? fNear / fLoudest : kGuardCouplingLimit;
        const float fFallen = pCore->afGuardCoupling[k] * fKeep;
        pCore->afGuardCoupling[k] = fRatio > fFallen ? fRatio : fFallen;
        const float fGain = fNear > 0 ? 1.0f - pCore->afGuardCoupling[k] * fLoudest / fNear : 0.0f;
        const int32_t iGain = fGain <= 0 ? 0 : (int32_t)(fGain * 16384.0f);
        piGain[k] = iGain < piGain[k] ? iGain : piGain[k];
    }
}
