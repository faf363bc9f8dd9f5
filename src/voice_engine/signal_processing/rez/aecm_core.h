// State of the mobile echo control: the outer instance (far-end buffer and the startup that sets
// its level) and the core that works on 64-sample blocks. Shared by its sources and its tests.
#pragma once

#include "voice_engine/signal_processing/rez/aecm.h"

#include <stdint.h>

constexpr int kAecmBlock = 64;
constexpr int kAecmBins = 65;
constexpr int kAecmHistory = 100;
constexpr int kAecmLogHistory = 64;
constexpr int kAecmFrame = 80;
constexpr int kAecmFifo = 144;
constexpr int kAecmFarBuffer = 4000;
// The speech bins over which the far end's reach, the coherence and double talk are judged.
constexpr int kAecmSpeechLow = 4;
constexpr int kAecmSpeechHigh = 58;
// Reverberation tails the room model tries side by side (see AecmLearnTail).
constexpr int kAecmRoomTails = 5;

struct AecmCore
{
    int16_t sRateFactor;  // m = rate / 8000
    AECMOBFIX_DAVU_buf* pFarFifo;
    AECMOBFIX_DAVU_buf* pNearFifo;
    AECMOBFIX_DAVU_buf* pOutFifo;
    int16_t asFarBlocks[2 * kAecmBlock];  // previous then current
    int16_t asNearBlocks[2 * kAecmBlock];
    int16_t asOverlap[kAecmBlock];
    int32_t iSeed;
    uint16_t auNearMean[kAecmBins];
    uint16_t auFarMean[kAecmBins];
    uint16_t auBitCounts[kAecmHistory];  // Q9
    uint16_t auFarHistory[kAecmHistory][kAecmBins];
    int16_t asFarQHistory[kAecmHistory];
    int16_t sSlot;
    uint32_t auFarBinary[kAecmHistory];  // newest first
    int16_t sDelayBlocks;
    int16_t sNlp;
    int32_t iBlockCount;
    int16_t sQNear;
    int16_t sQNearPrev;
    int16_t asNearLog[kAecmLogHistory];  // newest first, Q8
    int16_t asFarLog[kAecmLogHistory];
    int16_t asAdaptLog[kAecmLogHistory];
    int16_t asStoredLog[kAecmLogHistory];
    int16_t asChannelAdapt[kAecmBins];
    int32_t aiChannelAdapt32[kAecmBins];
    int16_t asChannelStored[kAecmBins];
    int32_t aiEchoSmooth[kAecmBins];
    int16_t asNearSmooth[kAecmBins];
    int32_t aiNoise[kAecmBins];
    int16_t asNoiseQ[kAecmBins];
    int16_t sNoiseCount;
    int32_t iPrevErrStored;
    int32_t iPrevErrAdapt;
    int32_t iStoreThreshold;
    int16_t sFarMin;
    int16_t sFarMax;
    int16_t sFarDiff;
    int16_t sFarThreshold;
    int16_t sFarThresholdUp;
    int16_t sFarActive;
    int16_t sThresholdHold;
    int16_t asDelayHistogram[kAecmHistory];
    int16_t sWaitCount;
    int16_t sDelayEstimate;
    int16_t sStage;
    int16_t sStrongFar;
    int16_t sSupTarget;
    int16_t sSupGain;
    uint32_t auEchoEstimate[kAecmBins];  // stored channel x delayed far magnitude
    // Double-talk guard: the far spectra (at their block's true scale) beside the magnitudes, and
    // the smoothed cross- and auto-spectra of the near block and the delayed far block. Only what
    // the far end explains of the near signal (their coherence) teaches the channel.
    float afFarReHistory[kAecmHistory][kAecmBins];
    float afFarImHistory[kAecmHistory][kAecmBins];
    float afCrossRe[kAecmBins];
    float afCrossIm[kAecmBins];
    float afNearPower[kAecmBins];
    float afFarPower[kAecmBins];
    float fCoherence;
    // Follows the coherence up while the far end is active, fading slowly.
    float fCoherencePeak;
    // The coherence at every delay: the smoothed cross-spectra of the near block with each far
    // block of the history, the far power smoothed as it was at each slot, and per delay the mean
    // coherence over the reached speech bins at the last block. The delay estimator moves to the
    // most coherent delay when it clearly explains the echo better than the current one.
    float afDelayCrossRe[kAecmHistory][kAecmBins];
    float afDelayCrossIm[kAecmHistory][kAecmBins];
    float afFarPowerHistory[kAecmHistory][kAecmBins];
    float afDelayNearPower[kAecmBins];
    float afDelayCoherence[kAecmHistory];
    // The delay that has lately beaten the current one, and for how many blocks in a row.
    int16_t sJumpDelay;
    int16_t sJumpBlocks;
    // The speech bins the far end reaches (its smoothed power within 30 dB of its strongest bin),
    // bit k - kAecmSpeechLow: a narrowband far end on a wideband card leaves the upper bins empty.
    uint64_t ulFarReach;
    // The far end as the room gives it back: the delayed far block with the reverberant tail of
    // the blocks before it (powers smoothed, true scale), for each tail tried, and the same for the
    // tail in use as 16-bit magnitudes in Q domain sQFarRoom. The channel, its echo estimates and
    // the suppression use it.
    float afFarRoomPower[kAecmRoomTails][kAecmBins];
    uint16_t auFarRoom[kAecmBins];
    int16_t sQFarRoom;
    // The tail the room model uses (an index into the tails tried), and for each tail the mean and
    // mean square of the log ratio of the near magnitudes to the echo it predicts, over the blocks
    // of echo alone counted so far (sTailBlocks).
    int16_t sRoomTail;
    int16_t sTailBlocks;
    float afTailMean[kAecmRoomTails];
    float afTailSquare[kAecmRoomTails];
    // Far blocks that spoke (above the far end's activity threshold) fed to the binary-spectrum
    // means: a running mean over the first 64, then the smoothing by 1/64.
    int16_t sMeanBlocks;
    // Blocks since the newest far block spoke, up to kAecmHistory.
    int16_t sFarQuiet;
    // Blocks for which a near talker is still taken to speak beside the echo.
    int16_t sDoubleTalk;
    // Blocks the delay estimator may still rest in double talk (see AecmEstimateDelay).
    int16_t sDelayRest;
    // Startup guard, until the delay and the channel are found: the far end's recent loudest
    // magnitude, scaled by a coupling per bin learned from what the near end hears while the far
    // end speaks, bounds the echo (see AecmStartGuard).
    float afGuardCoupling[kAecmBins];
    float afGuardLoudest[kAecmBins];
    float fCoherenceSlow;
    int16_t sGuardDone;
    int16_t sGuardBlocks;
    int16_t sDelaySteady;
    int16_t sPrevDelay;
};

// Blocks in iMs: a block is 8 ms at 8 kHz and 4 ms at 16 kHz.
inline int AecmBlocksFor(const AecmCore* pCore, int iMs)
{
    return iMs * pCore->sRateFactor / 8;
}

// Mean coherence of near and delayed far over the speech bins at and above which the near block
// is taken as echo that the channel may learn from: 0.7 of the coherence the echo alone has
// lately shown, and never below what a near talker without an echo path shows. From 0.2 above it
// the block is taken as echo alone, whose estimate is overdriven as the suppression target says;
// below the learning threshold it is a near talker, whose echo estimate is not overdriven.
inline float AecmLearnCoherence(const AecmCore* pCore)
{
    const float f = 0.7f * pCore->fCoherencePeak;
    return f > 0.12f ? f : 0.12f;
}
inline float AecmEchoCoherence(const AecmCore* pCore)
{
    return AecmLearnCoherence(pCore) + 0.2f;
}

struct AECMOBFIX_DAVU_inst_
{
    int32_t iRate;
    int32_t iSoundCardRate;
    int16_t sTargetLevel;  // far-buffer level in 80-sample frames
    int16_t aasFarFrame[2][kAecmFrame];
    int16_t sInitialised;
    int16_t sStableCount;
    int16_t sStableSum;
    int16_t sStableReference;
    int16_t sStartupBlocks;
    int16_t sDelay;  // reported ms plus 10
    int32_t iStartup;
    int32_t iEstimating;
    AECMOBFIX_DAVU_buf* pFarBuffer;
    int32_t iLastError;
    AecmCore* pCore;
};

int AecmCoreCreate(AecmCore** ppCore);
void AecmCoreFree(AecmCore* pCore);
int AecmCoreInit(AecmCore* pCore, int32_t iRate);
// 80 far and 80 near samples into 80 output samples.
void AecmCoreFrame(AecmCore* pCore, const int16_t* psFar, const int16_t* psNear, int16_t* psOut);
// One 64-sample block; output 64 samples. The spectral steps live in aecm_spectrum.cpp.
void AecmCoreBlock(AecmCore* pCore, const int16_t* psFar, const int16_t* psNear, int16_t* psOut);
// Returns the delay in blocks.
int16_t AecmEstimateDelay(AecmCore* pCore, const uint16_t* puFar, const uint16_t* puNear, int16_t sQFar);
// Log energies and far activity; the far end's own level comes from sFarSlot, the echo estimates
// from the far end as the room gives it back.
void AecmCalcEnergies(AecmCore* pCore, const uint16_t* puNear, int16_t sFarSlot);
void AecmUpdateChannel(AecmCore* pCore, const uint16_t* puNear, int16_t sMu);
// The far end as the room gives it back, from the far block of sFarSlot.
void AecmFarRoom(AecmCore* pCore, int16_t sFarSlot);
// Weighs the room tails tried by how well each, with the stored channel, predicts the near
// magnitudes in a block of echo alone; the best one becomes the room model's.
void AecmLearnTail(AecmCore* pCore, const uint16_t* puNear, bool bDoubleTalk);
// Whether a near talker speaks beside the echo in this block (counted on for a while after).
bool AecmDoubleTalk(AecmCore* pCore, const uint16_t* puNear, int16_t sFarSlot);
// Whether the gains still treat the block as double talk: the first part of that while.
bool AecmDoubleTalkGains(const AecmCore* pCore);
// Until the delay is found and the coherence shows the channel explains the echo, lowers the
// gains (Q14) to what a bound on the echo from the far end's recent loudest spectrum leaves.
void AecmStartGuard(AecmCore* pCore, const uint16_t* puNear, int16_t sDelay, int32_t* piGain);
// Keeps the far spectrum of the newest slot and updates the coherence of the near spectrum with
// the far spectrum of sFarSlot; returns it.
float AecmCoherence(AecmCore* pCore, const int16_t* psNearRe, const int16_t* psNearIm, int16_t sQNear,
                    const int16_t* psFarRe, const int16_t* psFarIm, int16_t sQFar, int16_t sFarSlot);
// The smoothed near magnitude, held in the previous block's Q domain, brought to the current one
// without overflow: a left shift that would not fit saturates at 32767.
int16_t AecmRealign(int16_t sValue, int iShift);
