// Mobile acoustic echo control: the loudspeaker signal is cut into 64-sample blocks, its
// magnitude spectrum taken at a delay found by a binary-spectrum estimator, scaled by a per-bin
// echo channel and removed from the microphone spectrum by a suppression gain, with comfort noise
// where the signal was suppressed. 8 or 16 kHz, fixed point, no allocation after create. Plain C
// module: the caller owns the instance, one thread at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        AECMOBFIX_DAVU_E_INIT = 12000,      // core or buffer initialisation failed
        AECMOBFIX_DAVU_E_NOT_INIT = 12002,  // not initialised
        AECMOBFIX_DAVU_E_NULL = 12003,      // a pointer argument is null
        AECMOBFIX_DAVU_E_PARAM = 12004,     // bad rate, sound-card rate or sample count
        AECMOBFIX_DAVU_W_DELAY = 12100      // delay limited to 0 .. 500 ms, block still processed
    };

    // Sample ring buffer: fill = write - read, or capacity + write - read once the write position
    // has wrapped past the end while the read position has not.
    typedef struct AECMOBFIX_DAVU_buf_
    {
        int32_t iRead;
        int32_t iWrite;
        int32_t iCapacity;
        uint8_t uWrapped;
        int16_t* psData;
    } AECMOBFIX_DAVU_buf;

    // Counts run 1 (0 for write) .. capacity, else -1; each returns the samples moved.
    int16_t AECMOBFIX_DAVU_createBuf(AECMOBFIX_DAVU_buf** ppBuf, int32_t iCapacity);
    int16_t AECMOBFIX_DAVU_initBuf(AECMOBFIX_DAVU_buf* pBuf);
    int16_t AECMOBFIX_DAVU_freeBuf(AECMOBFIX_DAVU_buf* pBuf);
    int32_t AECMOBFIX_DAVU_getBufSize(const AECMOBFIX_DAVU_buf* pBuf);
    // Copies up to the free room; what does not fit is dropped.
    int32_t AECMOBFIX_DAVU_writeBuf(AECMOBFIX_DAVU_buf* pBuf, const int16_t* psData, int32_t iCount);
    // Copies up to the fill level.
    int32_t AECMOBFIX_DAVU_readBuf(AECMOBFIX_DAVU_buf* pBuf, int16_t* psData, int32_t iCount);
    // Discards up to the fill level.
    int32_t AECMOBFIX_DAVU_flushBuf(AECMOBFIX_DAVU_buf* pBuf, int32_t iCount);
    // Moves the read position back by up to the free room: older samples are read again.
    int32_t AECMOBFIX_DAVU_stuffBuf(AECMOBFIX_DAVU_buf* pBuf, int32_t iCount);

    typedef struct AECMOBFIX_DAVU_inst_ AECMOBFIX_DAVU_inst;

    int16_t AECMOBFIX_DAVU_create(AECMOBFIX_DAVU_inst** ppInst);
    int16_t AECMOBFIX_DAVU_free(AECMOBFIX_DAVU_inst* pInst);
    // Rate 8000 or 16000, sound-card rate 1 .. 96000.
    int16_t AECMOBFIX_DAVU_init(AECMOBFIX_DAVU_inst* pInst, int32_t iRate, int32_t iSoundCardRate);
    // Copies "1.0.0"; -1 for null or a length below 6.
    int16_t AECMOBFIX_DAVU_getVersion(char* pszBuffer, int16_t sLength);
    // One loudspeaker block of 80 or 160 samples.
    int16_t AECMOBFIX_DAVU_bufferFarend(AECMOBFIX_DAVU_inst* pInst, const int16_t* psFar, int16_t sCount);
    // One microphone block of 80 or 160 samples into out; delayMs is the audio waiting in the
    // sound card's output buffer.
    int16_t AECMOBFIX_DAVU_echoSuppressor(AECMOBFIX_DAVU_inst* pInst, const int16_t* psNear, int16_t* psOut,
                                          int16_t sCount, int16_t sDelayMs);
    // The last error code, 0 when none (-1 for null).
    int32_t AECMOBFIX_DAVU_getErrorCode(const AECMOBFIX_DAVU_inst* pInst);

#ifdef __cplusplus
}
#endif
