// Fixed-point sample-rate converters: 10 ms block converters between 8, 16, 22 and 48 kHz, a
// streaming converter from 8, 11, 12, 16, 22, 24, 32, 44 or 48 kHz to 16 kHz, and the half-band
// and polyphase stages they are built from. 11, 22 and 44 kHz are exactly 11000, 22000 and
// 44000 Hz. States are int32 arrays owned by the caller and cleared by the matching reset;
// nothing allocates, and a state is used by one thread at a time.
//
// Sample formats between stages: short2int stages take int16 and give int32 at sample scale;
// int2int stages take int32 at sample scale and give int32 in Q15 with the rounding offset 16384
// included; int2short stages take int32 in Q15 and give int16 limited to -32768 .. 32767.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // ---- 10 ms block converters: state words and the caller's scratch words ----
    // The scratch holds the FIR history and the whole block after the first half-band stage.
    enum
    {
        DAVU_STATE_22_16 = 24,
        DAVU_SCRATCH_22_16 = 448,
        DAVU_STATE_16_22 = 16,
        DAVU_SCRATCH_16_22 = 328,
        DAVU_STATE_22_8 = 32,
        DAVU_SCRATCH_22_8 = 228,
        DAVU_STATE_8_22 = 24,
        DAVU_SCRATCH_8_22 = 168,
        DAVU_STATE_48_16 = 32,
        DAVU_SCRATCH_48_16 = 488,
        DAVU_STATE_16_48 = 24,
        DAVU_SCRATCH_16_48 = 328
    };

    // 220 samples at 22 kHz to 160 at 16 kHz: up by 2, 11:8, down by 2.
    void DAVU_resample_22_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_22_16(int32_t* piState);
    // 160 samples at 16 kHz to 220 at 22 kHz: up by 2, 16:11.
    void DAVU_resample_16_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_16_22(int32_t* piState);
    // 220 samples at 22 kHz to 80 at 8 kHz: half-band low-pass, 11:8, down by 2.
    void DAVU_resample_22_8_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_22_8(int32_t* piState);
    // 80 samples at 8 kHz to 220 at 22 kHz: up by 2, 16:11, up by 2.
    void DAVU_resample_8_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_8_22(int32_t* piState);
    // 480 samples at 48 kHz to 160 at 16 kHz: half-band low-pass, 3:2, down by 2.
    void DAVU_resample_48_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_48_16(int32_t* piState);
    // 160 samples at 16 kHz to 480 at 48 kHz: up by 2, 4:3, up by 2.
    void DAVU_resample_16_48_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch);
    void DAVU_reset_16_48(int32_t* piState);

    // ---- Streaming converter to 16 kHz ----
    typedef struct DAVU_ResamplerTo16_state_
    {
        int32_t aiUpState[8];    // plain half-band up by 2 (8 and 11, 12 kHz)
        int32_t aiDownState[8];  // plain half-band down by 2 (32 and 44, 48 kHz)
        int32_t aiIn[18];        // FIR input at sample scale, waiting for a whole block
        int16_t sInFill;
        int16_t sBlockIn;        // 18 (11:8) or 9 (3:2)
        int16_t sBlockConsumed;  // 11 or 3
        int16_t sBlockOut;       // 8 or 2
        int32_t aiBlockOut[8];   // Q15 outputs of one FIR block
        int16_t sRateKHz;
    } DAVU_ResamplerTo16_state;

    // 8, 11, 12, 16, 22, 24, 32, 44 or 48: sets the block parameters, resets and returns 0;
    // -1 for any other rate, leaving the state unchanged.
    int16_t DAVU_ResamplerTo16_init(DAVU_ResamplerTo16_state* pState, int16_t sRateKHz);
    // Clears the filter states and the input buffer.
    void DAVU_ResamplerTo16_reset(DAVU_ResamplerTo16_state* pState);
    // Largest count DAVU_ResamplerTo16 writes for n input samples at a rate (m = samples reaching
    // the FIR: n at 22 and 24, 2n at 11 and 12, n / 2 at 44 and 48 kHz):
    //   8: 2n;  16: n;  32: n / 2;  11, 22, 44: 8 ((m + 10) / 11);  12, 24, 48: 2 ((m + 2) / 3).
    // 0 for a rate not in the list or n < 0. At most 65534 (8 kHz, n = 32767).
    int32_t DAVU_ResamplerTo16_maxOutCount(int16_t sRateKHz, int16_t sN);
    // Converts n (0 .. 32767) input samples, writing at most maxOutCount(rate, n) samples and
    // their count; input left over from a FIR block waits in the state for the next call, while at
    // 32, 44 and 48 kHz an odd last sample of a call is dropped by the half-band decimator. 0, or
    // -1 with nothing written for n < 0 or a state without a rate in the list. The count is 32-bit
    // because 2n samples at 8 kHz do not fit 16 bits.
    int16_t DAVU_ResamplerTo16(DAVU_ResamplerTo16_state* pState, const int16_t* psIn, int16_t sN, int16_t* psOut,
                               int32_t* piOutCount);
    // Appends the outputs of one FIR block ((value >> 15) limited to 16 bits) at out[*outCount],
    // adds their number to *outCount, and drops the block's consumed input samples.
    void DAVU_ResamplerTo16_BlockUpdateOut(DAVU_ResamplerTo16_state* pState, int16_t* psOut, int32_t* piOutCount);

    // ---- Building blocks ----
    // The plain half-band pair of the signal library (Q16 sections, 8-word state).
    void DAVU_downsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState);
    void DAVU_upsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState);

    // The fast half-band pair (Q14 sections). State: branch A in words 0..3, branch B in 4..7.
    // Down by 2 from int16 (inputs enter as x 16384, output (A + B + 8192) >> 14 limited, so a
    // pass-band tone comes out at twice its level); scratch holds n words.
    void DAVU_downsampling2_fast(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piScratch, int32_t* piState);
    // Down by 2 from Q15 (n even): the branch outputs, halved, are stored back into in.
    void DAVU_downsampling2_fast_int2short(int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState);
    // Up by 2: n inputs to 2n outputs.
    void DAVU_upsampling2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState);
    void DAVU_upsampling2_fast_int2short(const int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState);
    // Half-band low-pass without rate change (n even), 16-word state.
    void DAVU_lowpass2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState);

    // Polyphase FIR stages on int32 windows; each block reads its window and advances. A block's
    // outputs are computed before any is stored, so out may be the input itself (the outputs
    // trail the windows still to be read).
    // 3:2, window 9, advance 3.
    void DAVU_resample_48_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks);
    // 4:3, window 10, advance 4.
    void DAVU_resample_32_24_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks);
    // 11:8, window 18, advance 11.
    void DAVU_resample_44_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks);
    // 16:11, window 23, advance 16; the int2short form takes sample-scale input.
    void DAVU_resample_32_22_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks);
    void DAVU_resample_32_22_int2short(const int32_t* piIn, int16_t* psOut, int16_t sBlocks);

#ifdef __cplusplus
}
#endif
