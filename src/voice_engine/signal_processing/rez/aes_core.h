// State of the echo suppressor, shared by its sources and its tests.
#pragma once

#include "voice_engine/signal_processing/rez/aes.h"

#include <stdint.h>

constexpr int kAesHistory = 1000;  // far sums, 2 s of sub-blocks
constexpr int kAesSubBlocks = 5;
constexpr int kAesRecent = 50;
constexpr int kAesMinima = 30;
constexpr int kAesOrder = 8;

struct AesComfortNoise
{
    int32_t iSeed;
    int16_t sAverageLength;
    int32_t iFrameCount;  // not 0 while averaging
    int32_t iLevel;       // Q10
    uint32_t uLevelSum;
    int16_t asRefl[kAesOrder];
    int16_t asLpc[kAesOrder + 1];
    int16_t asState[kAesOrder];
    int16_t asStateLow[kAesOrder + 1];
};

struct AESFIX_DAVU_inst_
{
    int16_t sInitialised;
    int16_t sNoiseEnable;
    int16_t sSuppressEnable;
    uint16_t uPreFilter;
    int16_t sEchoMode;
    uint16_t uSuppress;
    int16_t asSubFlag[kAesSubBlocks];
    int16_t sDelaySub;
    int16_t sDelayInUse;
    int32_t iDelaySmoothed;  // about 128 x ms; wider than 16 bits for delays up to 500 ms
    AesComfortNoise cng;
    int16_t sLevel;  // attenuation 0 .. 80
    int16_t sRamp;
    int16_t sFarMinIndex;
    int16_t sFarMinCount;
    int16_t sNearMinIndex;
    int16_t sNearMinCount;
    int32_t iFarSum;
    int32_t iNearSum;
    int32_t aiFarHistory[kAesHistory];
    int32_t aiFarRing[kAesSubBlocks];
    int32_t aiNearRing[kAesSubBlocks];
    int32_t aiFarMin[kAesMinima];
    int32_t aiNearMin[kAesMinima];
    int32_t iFarNoise;
    int32_t iNearNoise;
    int32_t aiFarAtDelay[kAesRecent];
    int32_t aiNearRecent[kAesRecent];
    int16_t sFarAtDelayPos;
    int16_t sNearRecentPos;
    int32_t aiFarDecim[8];
    int32_t aiNearDecim[8];
    int16_t sWrite;
    int16_t sRead;
    int16_t sFarRingPos;
    int16_t sNearRingPos;
    int32_t iWriteWraps;
    int32_t iReadWraps;
    int32_t iWriteStalls;
    int32_t iReadStalls;
    int16_t sRealigned;
    int16_t sGap;
    int16_t asPreFilter[6];
    int32_t iGapSum;
    int32_t iGapCount;
    int32_t iLastAverageGap;
    int32_t iStableWindows;
    int16_t sMaxAttenuate;
    uint16_t uTransitionMode;
    int16_t sHold;
    int16_t sHoldLow;
    int16_t sHoldHigh;
    int16_t sFarAttenuation;
    int16_t sLastState;
    int16_t asSubState[kAesSubBlocks];
    int16_t asTargetRamp[3];
    int16_t asFarTarget[3];
    // The near sum against the far sum at the echo while the far end is strong, in 2^-24: a low
    // quantile of it (down 1/256 a sub-block, up 1/1024), which double talk hardly moves.
    int64_t lCoupling;
    // Double talk: the near sum and the far sum at the echo smoothed over about 32 sub-blocks, the
    // median of their ratio while the far end speaks and nothing but echo could explain the near
    // sum (in 2^-24), the sub-blocks double talk still holds, and which sub-blocks of the last near
    // frame it held.
    int64_t lTalkNear;
    int64_t lTalkFar;
    int64_t lTalkCoupling;
    int16_t sTalkHold;
    int16_t asSubTalk[kAesSubBlocks];
    // Set while the output ramp returns from double talk.
    uint16_t uTalkReturn;
};

void AesNoiseInit(AesComfortNoise* pCng);
// Learns the noise shape and level from 80 quiet samples.
void AesNoiseEstimate(AesComfortNoise* pCng, const int16_t* psX);
// n (at most 160) samples of comfort noise.
void AesNoiseSynthesis(AesComfortNoise* pCng, int16_t* psOut, int sN);
