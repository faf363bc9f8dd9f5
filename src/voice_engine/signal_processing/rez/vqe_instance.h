// The front end's instance (see voice_quality.h).
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/rez/gain_control.h"
#include "voice_engine/signal_processing/rez/noise_suppression.h"
#include "voice_engine/signal_processing/rez/vad.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/signal_processing/rez/vqe_echo.h"
#include "voice_engine/signal_processing/rez/vqe_highpass.h"
#include "voice_engine/signal_processing/rez/vqe_recording.h"

// Lays out in one struct what the front end keeps between calls: rates and block sizes, enables
// and modes of the stages, the last error and the recording state. The echo and high-pass states
// are held by value, noise suppression, gain control and voice detection through pointers. The
// caller serialises its calls, so no field has a lock.
enum
{
    kVQE_INITIALISED = 42,
    kVQE_MAX_BLOCK = 160,  // 10 ms at 16000 Hz
    kVQE_MAX_DELAY_MS = 500
};

struct VEROVAV_inst_
{
    int32_t iSampleRate;
    int32_t iSoundCardRate;
    int16_t sMicLevelMax;
    int16_t sMicLevelMin;
    int16_t sEchoDelayUpper;
    int16_t sEchoDelayInitial;
    uint16_t uVadBlockMs;
    int32_t iHpEnable;
    int32_t iEcEnable;
    int32_t iEcMode;
    int32_t iNsEnable;
    int32_t iNsMode;
    int32_t iAgcEnable;
    int32_t iAgcMode;
    int32_t iVadEnable;
    int32_t iVadMode;
    uint16_t uVadGatheredMs;
    uint8_t uLastVad;
    int32_t iRenderRate;
    VqeEcho echo;
    NSFIX_DAVU_inst* pNs;
    AGCFIX_DAVU_inst* pAgc;
    VADFIX_DAVU_inst* pVad;
    // Room for 480 samples: three blocks of 160, which is 30 ms at 16000 Hz or 60 ms at 8000 Hz.
    int16_t asVadBuffer[480];
    VqeHighPass hp;
    int32_t iLastError;
    int32_t iInitialised;
    int16_t sCaptureSamplesPerMs;
    uint16_t uCaptureBlock;
    int16_t sRenderSamplesPerMs;
    int16_t sRenderBlock;
    int32_t iRecord;
    int32_t iComponentFlags;
    VqeRecording rec;
    uint8_t auNotifications[4];
};
