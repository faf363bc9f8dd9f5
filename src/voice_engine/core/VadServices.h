// The C interface of the voice activity detector as the engine calls it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct VadInst_t_ VadInst;

    int16_t VADFIX_DAVU_create(VadInst** ppInst);
    int16_t VADFIX_DAVU_free(VadInst* pInst);
    int16_t VADFIX_DAVU_init(VadInst* pInst);
    // Aggressiveness 0 (least) to 3 (most).
    int16_t VADFIX_DAVU_setmode(VadInst* pInst, int16_t sMode);
    // 1 speech, 0 silence, -1 error; 10, 20 or 30 ms at 8000, 16000 or 32000 Hz.
    int16_t VADFIX_DAVU(VadInst* pInst, int16_t sFs, const int16_t* psBlock, int16_t sCount);

#ifdef __cplusplus
}
#endif
