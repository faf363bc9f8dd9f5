// Acoustic echo suppressor: compares the microphone energy in 2 ms sub-blocks with the
// loudspeaker energy at an estimated delay, moves an attenuation level between 0 and 80, and at
// 80 fades the microphone signal to LPC-shaped comfort noise. 10 ms blocks at 8 kHz, or 16 kHz
// analysed after decimation. Plain C module: one thread at a time, no allocation after create.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        AESFIX_DAVU_E_NOT_INIT = -105,
        AESFIX_DAVU_E_PARAM = -101,  // bad wideband flag, version buffer too short
        AESFIX_DAVU_W_DELAY_LOW = 153,
        AESFIX_DAVU_W_DELAY_HIGH = 152,
        AESFIX_DAVU_W_ECHO_MODE = 154,
        AESFIX_DAVU_W_TRANSITION = 255,
        AESFIX_DAVU_W_PREFILTER = 150
    };

    typedef struct AESFIX_DAVU_inst_ AESFIX_DAVU_inst;

    int16_t AESFIX_DAVU_API_create(AESFIX_DAVU_inst** ppInst);
    int16_t AESFIX_DAVU_API_free(AESFIX_DAVU_inst** ppInst);
    // 0, or the code of the last argument that was replaced by its default.
    int16_t AESFIX_DAVU_API_init(AESFIX_DAVU_inst** ppInst, int16_t sDelayMs, int16_t sEchoMode,
                                 int16_t sTransitionMode, int16_t sPreFilter);
    // maxAttenuate 1 .. 31, else -1.
    int16_t AESFIX_DAVU_API_control(AESFIX_DAVU_inst** ppInst, const int16_t* psMaxAttenuate);
    // 80 samples, or 160 when wideband is 1; attenuated in place in transition mode 1.
    int16_t AESFIX_DAVU_API_FE(AESFIX_DAVU_inst** ppInst, int16_t* psFar, int16_t sWideband);
    // The near block (pre-filtered in place when enabled) into out.
    int16_t AESFIX_DAVU_API_NE(AESFIX_DAVU_inst** ppInst, int16_t* psNear, int16_t* psOut, int16_t sWideband,
                               int32_t iDelayMs);
    // Copies "AES\t1.1.3"; -101 when it does not fit with its terminator.
    int16_t AESFIX_DAVU_API_GetVersion(char* pszBuffer, int16_t sLength);

#ifdef __cplusplus
}
#endif
