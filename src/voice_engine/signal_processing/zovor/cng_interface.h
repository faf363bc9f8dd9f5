// RFC 3389 comfort noise: the SID encoder describes background noise by a level and reflection
// coefficients; the decoder synthesises noise from them. Fixed point, at most 640 samples a call.
//
// SID frame: byte 0 the level index (energy per sample DAVU_CNG_dbov[index]; the encoder writes 94
// below entry 92, the decoder reads values above 93 as 93), then one byte per reflection
// coefficient k (Q15): ((k + 128) >> 8) + 127, limited to 0 to 254, at every model order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct CNG_enc_inst_t_ CNG_enc_inst;
    typedef struct CNG_dec_inst_t_ CNG_dec_inst;

    enum
    {
        CNG_MAX_ORDER = 12,
        CNG_MAX_SAMPLES = 640,
        CNG_MAX_SID_BYTES = CNG_MAX_ORDER + 1,
        CNG_LEVELS = 94,
        CNG_ERR_ENC_NOT_INITIALISED = 6120,
        CNG_ERR_ORDER = 6130,
        CNG_ERR_TOO_MANY_SAMPLES = 6140,
        CNG_ERR_RATE = 6150,
        CNG_ERR_DEC_NOT_INITIALISED = 6220
    };

    // Energy per sample of each level index: 1081109975 x 10^(-i/10), rounded.
    extern const int32_t DAVU_CNG_dbov[CNG_LEVELS];
    // Lag window (Q15) for autocorrelation lags 1 to 12.
    extern const int16_t DAVU_CNG_corrWindow[CNG_MAX_ORDER];

    // 0 with a new instance (error code and initialised flag 0), -1 when memory is short.
    int16_t DAVU_CNG_direct_10MS16B_create_enc(CNG_enc_inst** ppInst);
    int16_t DAVU_CNG_direct_10MS16B_create_dec(CNG_dec_inst** ppInst);
    int16_t CNG_DAVU_direct_10MS16B_free_enc(CNG_enc_inst* pInst);
    int16_t CNG_DAVU_direct_10MS16B_free_dec(CNG_dec_inst* pInst);

    // Clears the instance and stores the rate, the SID interval in ms and the model order. -1 with
    // 6130 for an order outside 0 to 12, 6150 for a rate that is not positive.
    int16_t CNG_DAVU_direct_10MS16B_init_enc(CNG_enc_inst* pInst, int16_t sFs, int16_t sIntervalMs, int16_t sOrder);
    // Analyses one block; writes a SID (order + 1 bytes, returned and in *psSidLength) on the first
    // block, when forced, and once the interval has passed; else 0. -1 with 6120 (not initialised)
    // or 6140 (more than 640 samples or a negative count).
    int16_t CNG_DAVU_direct_10MS16B_encode(CNG_enc_inst* pInst, const int16_t* psSamples, int16_t sCount,
                                           uint8_t* puSid, int16_t* psSidLength, int16_t sForceSid);
    int16_t CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(CNG_enc_inst* pInst);

    int16_t CNG_DAVU_direct_10MS16B_init_dec(CNG_dec_inst* pInst);
    // Takes a received SID as the new target. A level above 93 is read as 93 and the byte rewritten;
    // an empty SID changes nothing. -1 with 6220 when not initialised.
    int16_t CNG_DAVU_direct_10MS16B_updateSID(CNG_dec_inst* pInst, uint8_t* puSid, int16_t sLength);
    // sCount samples of noise moving toward the target (faster with sNewPeriod 1); -1 with 6140 for
    // more than 640 samples or a negative count.
    int16_t CNG_DAVU_direct_10MS16B_generate(CNG_dec_inst* pInst, int16_t* psOut, int16_t sCount, int16_t sNewPeriod);
    int16_t CNG_DAVU_direct_10MS16B_GetErrorCodeDec(CNG_dec_inst* pInst);

    // Copies "1.1.2\n" with its NUL; 0, or -1 when the buffer is shorter.
    int16_t DAVU_CNG_direct_version(char* pszVersion, int16_t sLength);

    // Step-up recursion (order up to 12): reflection coefficients (Q15) to a Q12 polynomial with
    // A[0] = 4096, each k rounded to Q12 as (k + 4) >> 3 and each product rounded.
    void CNG_DAVU_k2a16(const int16_t* psK, int16_t sOrder, int16_t* psA);

#ifdef __cplusplus
}
#endif
