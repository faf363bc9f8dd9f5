// Automatic gain control of the microphone signal, four modes: 1 adaptive analogue (recommends a
// new analogue microphone level), 2 adaptive digital (gain from a compression table), 3 both, 4
// standalone digital (a gain loop towards a peak target, with its own speech detection). 10 ms
// blocks cut in 10 sub-blocks; 8000 Hz (80 or 160 samples), 16000 Hz (160 or 320), 32000 Hz (160
// low-band and 160 high-band samples). Plain C module: caller-owned instance, one thread at a
// time; no allocation after create.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct AGCFIX_DAVU_inst_ AGCFIX_DAVU_inst;

    // The instance, not initialised, or null without memory.
    AGCFIX_DAVU_inst* AGCFIX_DAVU_create(void);
    void AGCFIX_DAVU_free(AGCFIX_DAVU_inst* pInst);
    // Every state to its start in the mode (0 to 4, else -1) with the analogue level range;
    // -1 unless 0 <= min < max < 2^26 (the state is initialised all the same).
    int16_t AGCFIX_DAVU_init(AGCFIX_DAVU_inst* pInst, int16_t sMinLevel, int16_t sMaxLevel, int16_t sMode);
    // Copies "1.5.1"; -1 for null or a length below 6.
    int16_t AGCFIX_DAVU_version(char* pszBuffer, int16_t sLength);
    // Loudspeaker signal for the far-end speech detector.
    int16_t AGCFIX_DAVU_addFarend(AGCFIX_DAVU_inst* pInst, const int16_t* psFar, int16_t sCount, int16_t sRate);
    // Microphone signal for the analogue controller (modes 1 and 3), before echo control; the
    // virtual microphone may scale it in place. A rate other than 8000, 16000 or 32000 is refused.
    int16_t AGCFIX_DAVU_addMic(AGCFIX_DAVU_inst* pInst, int16_t* psLow, int16_t* psHigh, int16_t sCount, int16_t sRate);
    // One block: the mode's gain into outLow (and outHigh at 32000 Hz), the recommended analogue
    // level into *micLevelOut, the saturation warning of the block into *saturationWarning.
    int16_t AGCFIX_DAVU_process(AGCFIX_DAVU_inst* pInst, const int16_t* psLow, const int16_t* psHigh, int16_t sCount,
                                int16_t* psOutLow, int16_t* psOutHigh, int32_t iMicLevelIn, int32_t* piMicLevelOut,
                                int16_t sRate, uint8_t uEcho, uint8_t* puSaturationWarning);

#ifdef __cplusplus
}
#endif
