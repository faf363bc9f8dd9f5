// 10 ms block converters: half-band stages around a polyphase FIR stage. The FIR sees a
// continuous signal: the last eight samples of the previous block sit in front of the new ones
// at the start of the scratch buffer, and the FIR writes its outputs in place over the window it
// has already read.
//
// State layouts (int32 words): the first half-band stage's state (8, or 16 for the low-pass), then
// the FIR history (8), then the last half-band stage's state (8).
#include "voice_engine/signal_processing/common/resampler.h"

#include <string.h>

namespace
{
constexpr int kHistory = 8;

// One sub-block: the first stage writes iNew samples behind the FIR history at the start of the
// scratch, the newest eight become the next history, the FIR runs over history and new samples
// in place, and the last stage takes the FIR's outputs from the start of the scratch.
template <typename First, typename Fir, typename Last>
inline void SubBlock(int32_t* piScratch, int32_t* piHistory, int iNew, First first, Fir fir, Last last)
{
    memcpy(piScratch, piHistory, kHistory * sizeof(int32_t));
    first(piScratch + kHistory);
    memcpy(piHistory, piScratch + iNew, kHistory * sizeof(int32_t));
    fir(piScratch);
    last(piScratch);
}

void Reset(int32_t* piState, int iWords)
{
    memset(piState, 0, (size_t)iWords * sizeof(int32_t));
}
}  // namespace

extern "C"
{
    void DAVU_resample_22_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        for (int i = 0; i < 5; ++i)
        {
            SubBlock(
                piScratch, piState + 8, 88,
                [&](int32_t* piNew) { DAVU_upsampling2_fast_short2int(psIn + 44 * i, 44, piNew, piState); },
                [](int32_t* piFir) { DAVU_resample_44_32_int2int(piFir, piFir, 8); },
                [&](int32_t* piFir) { DAVU_downsampling2_fast_int2short(piFir, 64, psOut + 32 * i, piState + 16); });
        }
    }

    void DAVU_reset_22_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_16);
    }

    void DAVU_resample_16_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        for (int i = 0; i < 4; ++i)
        {
            SubBlock(
                piScratch, piState + 8, 80,
                [&](int32_t* piNew) { DAVU_upsampling2_fast_short2int(psIn + 40 * i, 40, piNew, piState); },
                [&](int32_t* piFir) { DAVU_resample_32_22_int2short(piFir, psOut + 55 * i, 5); }, [](int32_t*) {});
        }
    }

    void DAVU_reset_16_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_22);
    }

    void DAVU_resample_22_8_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        for (int i = 0; i < 2; ++i)
        {
            SubBlock(
                piScratch, piState + 16, 110,
                [&](int32_t* piNew) { DAVU_lowpass2_fast_short2int(psIn + 110 * i, 110, piNew, piState); },
                [](int32_t* piFir) { DAVU_resample_44_32_int2int(piFir, piFir, 10); },
                [&](int32_t* piFir) { DAVU_downsampling2_fast_int2short(piFir, 80, psOut + 40 * i, piState + 24); });
        }
    }

    void DAVU_reset_22_8(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_8);
    }

    void DAVU_resample_8_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        for (int i = 0; i < 2; ++i)
        {
            SubBlock(
                piScratch, piState + 8, 80,
                [&](int32_t* piNew) { DAVU_upsampling2_fast_short2int(psIn + 40 * i, 40, piNew, piState); },
                [](int32_t* piFir) { DAVU_resample_32_22_int2int(piFir, piFir, 5); },
                [&](int32_t* piFir) { DAVU_upsampling2_fast_int2short(piFir, 55, psOut + 110 * i, piState + 16); });
        }
    }

    void DAVU_reset_8_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_8_22);
    }

    void DAVU_resample_48_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        SubBlock(
            piScratch, piState + 16, 480,
            [&](int32_t* piNew) { DAVU_lowpass2_fast_short2int(psIn, 480, piNew, piState); },
            [](int32_t* piFir) { DAVU_resample_48_32_int2int(piFir, piFir, 160); },
            [&](int32_t* piFir) { DAVU_downsampling2_fast_int2short(piFir, 320, psOut, piState + 24); });
    }

    void DAVU_reset_48_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_48_16);
    }

    void DAVU_resample_16_48_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        SubBlock(
            piScratch, piState + 8, 320,
            [&](int32_t* piNew) { DAVU_upsampling2_fast_short2int(psIn, 160, piNew, piState); },
            [](int32_t* piFir) { DAVU_resample_32_24_int2int(piFir, piFir, 80); },
            [&](int32_t* piFir) { DAVU_upsampling2_fast_int2short(piFir, 240, psOut, piState + 16); });
    }

    void DAVU_reset_16_48(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_48);
    }
}
