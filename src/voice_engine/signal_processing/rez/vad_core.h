// The voice activity detector's instance (see vad.h).
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/rez/vad.h"

enum
{
    kVAD_CHANNELS = 6,
    kVAD_GAUSSIANS = 2,
    kVAD_PARAMS = kVAD_CHANNELS * kVAD_GAUSSIANS,
    kVAD_MINIMA_KEPT = 16
};

struct VADFIX_DAVU_inst_
{
    int16_t sLastDecision;   // 0, 1 speech, or 2 + the hangover left while one runs
    int32_t aiDownState[4];  // two per decimation stage
    int16_t asNoiseMeans[kVAD_PARAMS];
    int16_t asSpeechMeans[kVAD_PARAMS];
    int16_t asNoiseStds[kVAD_PARAMS];
    int16_t asSpeechStds[kVAD_PARAMS];
    int32_t iFrameCount;
    int16_t sHangover;
    int16_t sSpeechRun;
    int16_t asMinima[kVAD_CHANNELS * kVAD_MINIMA_KEPT];
    int16_t asMinimaAge[kVAD_CHANNELS * kVAD_MINIMA_KEPT];
    int16_t asFloor[kVAD_CHANNELS];
    int16_t asUpperState[kVAD_CHANNELS];
    int16_t asLowerState[kVAD_CHANNELS];
    int16_t asHpState[4];  // x(n-1), x(n-2), y(n-1), y(n-2)
    int16_t asShortHangover[3];
    int16_t asLongHangover[3];
    int16_t asIndividual[3];
    int16_t asTotal[3];
    int16_t sInitialised;
};
