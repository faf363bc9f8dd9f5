// zUDI range coder: 16-bit stream words written and read high byte first, symbols coded with
// cumulative distributions (cdf: n + 1 rising uint16 values from 0 to 65535 for n symbols) or with
// the logistic model of the spectrum coefficients.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZUDIFIX_STREAM_WORDS = 200,
        // Zero words a reader needs after a payload's last word: the decoder's value register
        // runs up to three bytes ahead of the symbols.
        ZUDIFIX_READER_PAD_WORDS = 2,
    };

    typedef struct zudifix_bitstream_writer_
    {
        uint16_t stream[ZUDIFIX_STREAM_WORDS];
        uint32_t interval;
        uint32_t low;
        uint16_t word_index;
        int16_t half_flag;  // 1: the word at word_index is empty; 0: its high byte is written
    } zudifix_bitstream_writer;

    typedef struct zudifix_bitstream_reader_
    {
        const uint16_t* stream;
        uint32_t interval;  // 0 marks a broken stream
        uint32_t value;
        uint16_t word_index;
        int16_t half_flag;    // 1: the next byte is the high byte of the word at word_index
        uint16_t word_count;  // words the reader may read; a read past them fails the symbol
    } zudifix_bitstream_reader;

    void ZUDIFIX_DAVU_resetWriter(zudifix_bitstream_writer* pWriter);
    // Reads words stream[0 .. count - 1] (host order).
    void ZUDIFIX_DAVU_resetReader(zudifix_bitstream_reader* pReader, const uint16_t* pStream, uint16_t uCount);

    // 0, or -6440 when a byte would go into word 200 or later.
    int16_t ZUDIFIX_DAVU_encHistMulti(zudifix_bitstream_writer* pWriter, const int16_t* psData,
                                      const uint16_t* const* ppCdf, int16_t sN);
    // Codes sN Q7 coefficients (sN a multiple of 4), one envelope value per 4; a coefficient whose
    // cell has no probability is moved towards 0 in steps of 128, in place. An envelope value of
    // 0 is taken as 1. 0 or -6440.
    int16_t ZUDIFIX_DAVU_encLogisticMulti2(zudifix_bitstream_writer* pWriter, int16_t* psData,
                                           const uint16_t* puEnvelope, int16_t sN);
    // Flushes the interval; the payload length in bytes, or -6440 when it does not fit.
    int16_t ZUDIFIX_DAVU_encTerminate(zudifix_bitstream_writer* pWriter);

    // The readers return the bytes read so far, -2 for a broken or exhausted stream, -3 when the
    // one-step search leaves its cdf, -1 when the logistic search finds no cell.
    int16_t ZUDIFIX_DAVU_decHistBisectMulti(int16_t* psData, zudifix_bitstream_reader* pReader,
                                            const uint16_t* const* ppCdf, const uint16_t* puCdfSize, int16_t sN);
    int16_t ZUDIFIX_DAVU_decHistOneStepMulti(int16_t* psData, zudifix_bitstream_reader* pReader,
                                             const uint16_t* const* ppCdf, const uint16_t* puInitIndex, int16_t sN);
    // psData holds the dither on entry and the decoded Q7 values on return.
    int16_t ZUDIFIX_DAVU_decLogisticMulti2(int16_t* psData, zudifix_bitstream_reader* pReader,
                                           const int32_t* piEnvSquared, int16_t sN);

    // The piecewise-linear logistic curve, Q16, of a Q15 argument.
    uint16_t ZUDIFIX_DAVU_logistic(int32_t iX);
    // Square roots of |envSquared[0 .. n - 1]| by the carried Newton iteration, each at least 1.
    void ZUDIFIX_DAVU_envelopeRoots(const int32_t* piEnvSquared, int16_t sN, uint16_t* puEnvelope);

#ifdef __cplusplus
}
#endif
