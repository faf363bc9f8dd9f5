// The voice-quality front end of the capture path: a fixed high-pass filter, echo control, noise
// suppression, gain control and a voice activity detector, run on every 10 ms capture block
// (80 samples at 8000 Hz, 160 at 16000 Hz), with the loudspeaker blocks as the far end. Plain C
// module: the caller owns the instance and serialises every call on it; the instance takes no
// lock, starts no thread and reads no file. Operations return 0, or -1 with the last error set.
//
// Recording (off by default) writes everything the instance is given to four files, in call
// audio in the clear, so they go only to a folder set with VEROVAV_SetRecordingFolder and are
// created readable by their owner only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct VEROVAV_inst_ VEROVAV_inst;

    // Components named by the creation flags (other bits are ignored).
    enum
    {
        VEROVAV_COMPONENT_AES = 0x2,
        VEROVAV_COMPONENT_AECMOB = 0x4,
        VEROVAV_COMPONENT_AGC = 0x8,
        VEROVAV_COMPONENT_NS = 0x10,
        VEROVAV_COMPONENT_VAD = 0x20
    };

    // Echo-control modes: 0 keeps the mode, 1 is refused, 2 echo suppressor, 3 mobile echo control.
    typedef enum
    {
        VEROVAV_EC_KEEP = 0,
        VEROVAV_EC_UNSUPPORTED = 1,
        VEROVAV_EC_AES = 2,
        VEROVAV_EC_AECMOB = 3
    } VEROVAV_EcMode;

    // Noise-suppression modes: 0 keeps the mode, 1 to 4 select the suppression policy 0 to 3.
    typedef enum
    {
        VEROVAV_NC_KEEP = 0,
        VEROVAV_NC_MILD = 1,
        VEROVAV_NC_MEDIUM = 2,
        VEROVAV_NC_STRONG = 3,
        VEROVAV_NC_STRONGEST = 4
    } VEROVAV_NcMode;

    // Gain-control modes: 0 keeps the mode; 1 adaptive analogue, 2 adaptive digital, 3 both,
    // 4 standalone digital.
    typedef enum
    {
        VEROVAV_AGC_KEEP = 0,
        VEROVAV_AGC_ADAPTIVE_ANALOG = 1,
        VEROVAV_AGC_ADAPTIVE_DIGITAL = 2,
        VEROVAV_AGC_ANALOG_AND_DIGITAL = 3,
        VEROVAV_AGC_STANDALONE_DIGITAL = 4
    } VEROVAV_AgcMode;

    // Last-error codes.
    enum
    {
        VEROVAV_ERR_COMPONENT = 11000,     // a component's initialisation or processing failed
        VEROVAV_ERR_EC_MODE = 11002,       // echo-control mode 1
        VEROVAV_ERR_NOT_INIT = 11003,      // VEROVAV_Init has not run
        VEROVAV_ERR_NULL = 11004,          // a pointer argument is null
        VEROVAV_ERR_RANGE = 11005,         // a value is out of range
        VEROVAV_ERR_RECORD = 11009,        // writing a recording file failed
        VEROVAV_ERR_BLOCK = 11010,         // the sample count is not the block length
        VEROVAV_ERR_NO_COMPONENT = 11011,  // the component the operation needs was not created
        VEROVAV_ERR_DELAY_CLAMPED = 11051  // a delay above 500 ms was processed as 500
    };

    // The folder that recording instances write "init.dat", "capture.dat", "event.dat" and
    // "render.dat" to (the engine passes its private data folder). Null or empty clears it; a
    // path of PATH_MAX bytes or more returns -1 and keeps the previous one. Process-wide; read
    // by VEROVAV_Create only.
    int32_t VEROVAV_SetRecordingFolder(const char* pszFolder);

    // Rate 8000 or 16000; echoDelay: low half the initial echo delay (10 to 100 ms), high half its
    // upper value (10 to 600, not below the low half); micLevelRange: high half the maximum, low
    // half the minimum analogue level; record 0 or 1 (1 needs a recording folder, whose four
    // files are then created 0600; a link or a non-regular file there is refused). Sets *inst to
    // the new instance, or leaves it null and returns -1 with nothing allocated.
    int32_t VEROVAV_Create(VEROVAV_inst** ppInst, int32_t iSampleRate, uint32_t uEchoDelay, uint32_t uMicLevelRange,
                           int32_t iComponentFlags, int32_t iRecord);
    int32_t VEROVAV_Init(VEROVAV_inst* pInst, int32_t iSampleRate, int32_t iSoundCardRate);
    // Re-initialises every created component for a new rate; enables and modes are kept.
    int32_t VEROVAV_Reset(VEROVAV_inst* pInst, int32_t iSampleRate, int32_t iSoundCardRate);
    int32_t VEROVAV_Free(VEROVAV_inst* pInst);

    // One capture block in place. delayMs: audio waiting in the sound card's output buffer (above
    // 500 it is processed as 500 and -1 returned with 11051); tag goes only to the recording;
    // *micLevel: the analogue level in, the recommended level out; *vadFlag: the VAD decision.
    int32_t VEROVAV_ProcessCapture(VEROVAV_inst* pInst, int16_t* psSamples, uint16_t uSampleCount, uint16_t uDelayMs,
                                   int32_t iTag, uint16_t* puMicLevel, uint8_t* puVadFlag);
    // One loudspeaker block for the far-end side of echo control and gain control; not changed.
    int32_t VEROVAV_ProcessRender(VEROVAV_inst* pInst, const int16_t* psSamples, uint16_t uSampleCount);

    int32_t VEROVAV_SetEcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode);
    int32_t VEROVAV_GetEcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode);
    // Byte 0 echoMode (0 to 2), byte 1 transitionMode (0 or 1), byte 2 maxAttenuate (1 to 31).
    int32_t VEROVAV_SetAesConfig(VEROVAV_inst* pInst, uint32_t uConfig);
    int32_t VEROVAV_GetAesConfig(VEROVAV_inst* pInst, uint8_t auConfig[3]);
    int32_t VEROVAV_SetNcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode);
    int32_t VEROVAV_GetNcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode);
    int32_t VEROVAV_SetAgcMode(VEROVAV_inst* pInst, uint32_t uEnable, int32_t iMode);
    int32_t VEROVAV_GetAgcMode(VEROVAV_inst* pInst, int32_t* piEnable, int32_t* piMode);
    // Byte 0: the gain control's saturation warning of the last capture block; bytes 1 to 3: 0.
    int32_t VEROVAV_GetNotifications(VEROVAV_inst* pInst, uint8_t auOut[4]);
    // Works before VEROVAV_Init; a null code sets 11004.
    int32_t VEROVAV_GetLastError(VEROVAV_inst* pInst, int32_t* piCode);
    // The front end's version and its stages', one a line; the buffer is zeroed first, and a
    // length of 17 or less (or a text that does not fit) returns -1.
    int32_t VEROVAV_GetVersion(char* pszBuffer, int16_t sLength);

#ifdef __cplusplus
}
#endif
