// zUDI: adaptive wideband speech codec for 16 kHz audio. One instance holds an encoder, a decoder
// and the bandwidth estimator that the decoder feeds and the encoder's rate follows. Results are
// 0 or a count on success, -1 on failure with the cause kept in the instance.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct zudifix_instance_ ZUDI_FIX_DAVU_inst;

    enum
    {
        ZUDIFIX_MAX_PAYLOAD_BYTES = 400,   // an encode output buffer holds this many bytes
        ZUDIFIX_MAX_DECODE_BYTES = 600,    // longest payload decode accepts
        ZUDIFIX_MAX_OUTPUT_SAMPLES = 960,  // decode output buffer
    };

    int16_t ZUDI_FIX_DAVU_create(ZUDI_FIX_DAVU_inst** ppInst);
    int16_t ZUDI_FIX_DAVU_free(ZUDI_FIX_DAVU_inst* pInst);
    // Mode 0 adaptive (rate follows the far end's reports), 1 instantaneous (rate and frame set by
    // control). Another mode leaves the encoder uninitialised.
    int16_t ZUDI_FIX_DAVU_encoderinit(ZUDI_FIX_DAVU_inst* pInst, int16_t sMode);
    int16_t ZUDI_FIX_DAVU_decoderinit(ZUDI_FIX_DAVU_inst* pInst);
    // 160 samples in; 0 until a packet is complete, then its length in bytes, written big-endian as
    // (length + 1) / 2 words.
    int16_t ZUDI_FIX_DAVU_encode(ZUDI_FIX_DAVU_inst* pInst, const int16_t* psSpeech, uint16_t* puPayload);
    // Reads a private copy of the payload (never writes it); 480 or 960 samples, or -1 with the
    // output zeroed.
    int16_t ZUDI_FIX_DAVU_decode_B(ZUDI_FIX_DAVU_inst* pInst, const uint16_t* puPayload, int16_t sLength,
                                   int16_t* psSpeech, int16_t* psSpeechType);
    // Feeds the bandwidth estimator with a received payload's header; stamps in 16 kHz samples.
    int16_t ZUDI_FIX_DAVU_decode_BWE(ZUDI_FIX_DAVU_inst* pInst, const uint16_t* puPayload, int32_t iLength,
                                     uint16_t uSeq, uint32_t uSendTs, uint32_t uArrivalTs);
    int16_t ZUDI_FIX_DAVU_control(ZUDI_FIX_DAVU_inst* pInst, int16_t sRate, int16_t sFrameMs);
    int16_t ZUDI_FIX_DAVU_GetSendBitrate(ZUDI_FIX_DAVU_inst* pInst);
    int16_t ZUDI_FIX_DAVU_GetErrorCode(ZUDI_FIX_DAVU_inst* pInst);
    int16_t ZUDI_FIX_DAVU_version(char* pszVersion);

#ifdef __cplusplus
}
#endif
