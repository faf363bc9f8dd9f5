// zUDI parameter coding: frame length, pitch gains and lags, LPC envelope (model, shape, gains)
// and the dithered DFT spectrum, quantised and coded by the encoder, read back by the decoder.
// Both sides dequantise with the same integer arithmetic. Decoders return the bytes read so far
// or their field's negated error code.
#pragma once

#include <stdint.h>

#include "voice_engine/codecs/zudi/zudi_coder.h"

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZUDIFIX_SPEC_VALUES = 480,  // 240 real and 240 imaginary values per frame
        ZUDIFIX_SPEC_GROUPS = 120,  // one envelope value per 4 coefficients
    };

    // The writer as it stood just before the LPC gains, and the frame's unquantised gains, so a
    // frame over its byte limit can re-code the gains and spectrum.
    typedef struct zudifix_transcode_record_
    {
        int32_t gains[12];
        uint32_t interval;
        uint32_t low;
        uint16_t word_index;
        int16_t half_flag;
        uint16_t words[2];  // stream words at word_index - 1 and word_index
    } zudifix_transcode_record;

    // Fixed-point helpers shared by both sides.
    int32_t DAVU_ZUDIFIX_mul16(int16_t sC, int32_t iX);  // about c x / 2^16
    int32_t DAVU_ZUDIFIX_mul15(int16_t sC, int32_t iX);  // about c x / 2^15
    int16_t DAVU_ZUDIFIX_logq8(int32_t iX);              // ln(x / 2^17) in Q8, x > 0
    int32_t DAVU_ZUDIFIX_expq17(int16_t sV);             // e^(v / 256) in Q17

    int16_t DAVU_ZUDIFIX_encode_FrameLen(int16_t sFrameSamples, zudifix_bitstream_writer* pWriter);
    int16_t DAVU_ZUDIFIX_decode_FrameLen(zudifix_bitstream_reader* pReader, int16_t* psFrameSamples);

    // Gains Q12, lags Q7; both are replaced by their quantised values.
    int16_t DAVU_ZUDIFIX_code_PitchGain(int16_t* psGains, zudifix_bitstream_writer* pWriter);
    int16_t DAVU_ZUDIFIX_decode_PitchGain(zudifix_bitstream_reader* pReader, int16_t* psGains);
    int16_t DAVU_ZUDIFIX_code_PitchLag(int16_t* psLags, const int16_t* psGains, zudifix_bitstream_writer* pWriter);
    int16_t DAVU_ZUDIFIX_decode_PitchLag(zudifix_bitstream_reader* pReader, const int16_t* psGains, int16_t* psLags);

    // LPC: gains[12] Q17 (lower, upper band per subframe), lower-band coefficients 6 x 12 and
    // upper-band 6 x 6 (Q15), LARs 6 x 18 Q17.
    void DAVU_ZUDIFIX_polys2larsFIXX(const int16_t* psLo, const int16_t* psHi, int32_t* piLars);
    void DAVU_ZUDIFIX_lars2polysFIXX(const int32_t* piLars, int16_t* psLo, int16_t* psHi);
    // Codes model 0 with the LARs' shape and the gains, both replaced by their quantised values;
    // bits gets the estimated size in Q11 bits. 0 or the coder's error.
    int16_t DAVU_ZUDIFIX_estcode_LPCCoef(int32_t* piLars, int32_t* piGains, int16_t* psModel, int32_t* piBits,
                                         zudifix_bitstream_writer* pWriter, zudifix_transcode_record* pRecord);
    int16_t DAVU_ZUDIFIX_encode_LPC(int32_t* piGains, int16_t* psLo, int16_t* psHi, int16_t* psModel, int32_t* piBits,
                                    zudifix_bitstream_writer* pWriter, zudifix_transcode_record* pRecord);
    int16_t DAVU_ZUDIFIX_estcode_LPCGain(int32_t* piGains, zudifix_bitstream_writer* pWriter);
    int16_t DAVU_ZUDIFIX_decode_LPCCoef(zudifix_bitstream_reader* pReader, int32_t* piLars, int32_t* piGains,
                                        int16_t* psModel);
    int16_t DAVU_ZUDIFIX_decode_LPC(int32_t* piGains, int16_t* psLo, int16_t* psHi, zudifix_bitstream_reader* pReader,
                                    int16_t* psModel);

    void DAVU_ZUDIFIX_generate_ditherQ7(int16_t* psBuffer, uint32_t uSeed, int16_t sN, int16_t sAvgPitchGain);
    // Spectrum: 240 real, 240 imaginary Q7 values. 0, -6440, -1 (gain symbol) or a coder error.
    int16_t DAVU_ZUDIFIX_encode_spec(const int16_t* psReal, const int16_t* psImag, zudifix_bitstream_writer* pWriter,
                                     int16_t sAvgPitchGain);
    // The same; psCoded (480, may be null) gets the coded values in coding order: real[2g],
    // imag[2g], real[2g + 1], imag[2g + 1] for each group g.
    int16_t DAVU_ZUDIFIX_encode_spec_coded(const int16_t* psReal, const int16_t* psImag,
                                           zudifix_bitstream_writer* pWriter, int16_t sAvgPitchGain, int16_t* psCoded);
    int16_t DAVU_ZUDIFIX_decode_spec(zudifix_bitstream_reader* pReader, int16_t* psReal, int16_t* psImag,
                                     int16_t sAvgPitchGain);
    // The same; psCoded (may be null) gets the decoded values before the output scaling.
    int16_t DAVU_ZUDIFIX_decode_spec_coded(zudifix_bitstream_reader* pReader, int16_t* psReal, int16_t* psImag,
                                           int16_t sAvgPitchGain, int16_t* psCoded);

#ifdef __cplusplus
}
#endif
