// The noise suppression's instance and tables (see noise_suppression.h).
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/rez/noise_suppression.h"

enum
{
    kNS_MAX_ANALYSIS = 256,
    kNS_MAX_BINS = kNS_MAX_ANALYSIS / 2 + 1,
    kNS_ESTIMATORS = 3,
    kNS_STARTUP_BLOCKS = 200
};

extern const int16_t kNsWindow128[128];   // Q14, 80-sample blocks at 8000 Hz
extern const int16_t kNsWindow256[256];   // Q14, 160-sample blocks at 16000 Hz
extern const int16_t kNsCounterDiv[201];  // 1 / (k + 1) in Q15
extern const int16_t kNsSqrtTable[33];    // 16, then 32 sqrt(k)

struct NSFIX_DAVU_inst_
{
    int32_t iBlockLength;
    int32_t iRate;
    int32_t iAnalysisLength;
    int32_t iPolicy;
    int32_t iSeverity;
    int32_t aiOffsets[kNS_ESTIMATORS];
    int32_t aiCounters[kNS_ESTIMATORS];
    int32_t iBlockCount;
    const int16_t* psWindow;
    int16_t asAnalysis[kNS_MAX_ANALYSIS];
    int16_t asSynthesis[kNS_MAX_ANALYSIS];
    int16_t asDensity[kNS_ESTIMATORS * kNS_MAX_BINS];
    int16_t asLogQuantile[kNS_ESTIMATORS * kNS_MAX_BINS];  // Q8 natural-log units
    int16_t asNoise[kNS_MAX_BINS];
    int16_t asSmoothedGain[kNS_MAX_BINS];  // Q14
    int16_t sOverdrive;                    // Q14
    int16_t sMinimumGain;                  // Q14
    int16_t sOutputFactorOn;
    int32_t iOrder;
    int32_t iInitialised;
};

// Updates the three quantile estimators with the block's magnitudes (of the spectrum scaled up
// by 2^q) and rebuilds the noise spectrum when one of them completes its run.
void NsEstimateNoise(NSFIX_DAVU_inst* pInst, const int32_t* piMagnitude, int iScaling);
