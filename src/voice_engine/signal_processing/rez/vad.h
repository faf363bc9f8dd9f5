// Voice activity detector: frames of 10, 20 or 30 ms at 8, 16 or 32 kHz (worked at 8 kHz), six
// sub-band log energies scored against two-Gaussian noise and speech models that adapt as they
// go, with a hangover after speech. Plain C module: the caller owns the instance, one thread at a
// time; no allocation after create.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct VADFIX_DAVU_inst_ VADFIX_DAVU_inst;

    // 0, or -1 for a null argument or no memory; the instance is not initialised.
    int16_t VADFIX_DAVU_create(VADFIX_DAVU_inst** ppInst);
    // -1 for null.
    int16_t VADFIX_DAVU_free(VADFIX_DAVU_inst* pInst);
    // Models, floors and filters to their start, mode 0; -1 for null.
    int16_t VADFIX_DAVU_init(VADFIX_DAVU_inst* pInst);
    // Aggressiveness 0 (least) to 3; keeps what the models learnt. -1 for another mode or an
    // instance not initialised.
    int16_t VADFIX_DAVU_setmode(VADFIX_DAVU_inst* pInst, int16_t sMode);
    // 1 speech (hangover included), 0 no speech; -1 for a null or uninitialised instance, a null
    // frame, or a rate other than 8000 (80, 160, 240 samples), 16000 (160, 320, 480) or 32000
    // (320, 640, 960), which leaves the state untouched.
    int16_t VADFIX_DAVU(VADFIX_DAVU_inst* pInst, int16_t sRate, const int16_t* psFrame, int16_t sLength);
    // Copies "VAD\t1.1.3" (10 bytes); -1 for null.
    int16_t VADFIX_DAVU_version(char* pszBuffer);

#ifdef __cplusplus
}
#endif
