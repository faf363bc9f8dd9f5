// The comfort-noise codec's instances, for the codec and its tests; callers treat them as opaque.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/cng_interface.h"

struct CNG_enc_inst_t_
{
    int16_t sOrder;
    int16_t sFs;
    int16_t sIntervalMs;
    int16_t sMsSinceSid;
    int32_t iEnergy;             // smoothed energy per sample
    int16_t asK[CNG_MAX_ORDER];  // smoothed reflection coefficients, Q15
    int32_t iSeed;
    int16_t sErrorCode;
    int16_t sInitialised;
};

struct CNG_dec_inst_t_
{
    int32_t iSeed;
    int32_t iTargetEnergy;
    int32_t iEnergy;
    int16_t asTargetK[CNG_MAX_ORDER];  // Q15
    int16_t asK[CNG_MAX_ORDER];
    int16_t asStateHigh[CNG_MAX_ORDER];  // synthesis filter memory, newest last
    int16_t asStateLow[CNG_MAX_ORDER];
    int16_t sOrder;
    int32_t iGain;
    int16_t sErrorCode;
    int16_t sInitialised;
};
