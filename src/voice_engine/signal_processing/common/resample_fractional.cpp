// Polyphase FIR stages for the fractional ratios 3:2, 4:3, 11:8 and 16:11, block by block
// (the blocks are in polyphase_blocks.h).
#include "voice_engine/signal_processing/common/polyphase_blocks.h"
#include "voice_engine/signal_processing/common/resampler.h"

using namespace spl::polyphase;

// Slides an overlapping input window forward by one FIR block per loop pass; no state is passed
// in, so the caller must keep the filter history in the input ahead of the new samples.
extern "C"
{
    void DAVU_resample_48_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b)
        {
            Block48To32(piIn + 3 * b, piOut + 2 * b);
        }
    }

    void DAVU_resample_32_24_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b)
        {
            Block32To24(piIn + 4 * b, piOut + 3 * b);
        }
    }

    void DAVU_resample_44_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        // Blocks must run in ascending order for in-place use: block 1 writes words 8 to 15, while
        // block 2 starts reading at word 22.
        for (int b = 0; b < sBlocks; ++b)
        {
            Block44To32(piIn + 11 * b, piOut + 8 * b);
        }
    }

    void DAVU_resample_32_22_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b)
        {
            // Windows overlap by 7 words, so 20 blocks read 327 words, not 320, for 220 outputs.
            Block32To22(piIn + 16 * b, piOut + 11 * b);
        }
    }

    void DAVU_resample_32_22_int2short(const int32_t* piIn, int16_t* psOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b)
        {
            Block32To22Short(piIn + 16 * b, psOut + 11 * b);
        }
    }
}
