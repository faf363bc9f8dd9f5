// 10 ms block converters: half-band stages around a polyphase FIR stage. The FIR sees a
// continuous signal: the last eight samples of the previous block sit in front of the new ones
// at the start of the scratch buffer, and the FIR writes its outputs in place over the window it
// has already read.
//
// State layouts (int32 words): the first half-band stage's state, then the FIR history (8), then
// the last half-band stage's state.
#include "voice_engine/signal_processing/common/resampler.h"

#include <string.h>

namespace
{
constexpr int kHistory = 8;

// The scratch starts with the FIR history; the new samples follow it.
inline int32_t* LoadHistory(int32_t* piScratch, const int32_t* piHistory)
{
    memcpy(piScratch, piHistory, kHistory * sizeof(int32_t));
    return piScratch + kHistory;
}

// The newest eight of the history plus n new samples become the next block's history.
inline void SaveHistory(int32_t* piHistory, const int32_t* piScratch, int iNew)
{
    memcpy(piHistory, piScratch + iNew, kHistory * sizeof(int32_t));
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
        int32_t* piUp = piState;
        int32_t* piHistory = piState + 8;
        int32_t* piDown = piState + 16;
        for (int i = 0; i < 5; ++i)
        {
            DAVU_upsampling2_fast_short2int(psIn + 44 * i, 44, LoadHistory(piScratch, piHistory), piUp);
            SaveHistory(piHistory, piScratch, 88);
            DAVU_resample_44_32_int2int(piScratch, piScratch, 8);
            DAVU_downsampling2_fast_int2short(piScratch, 64, psOut + 32 * i, piDown);
        }
    }

    void DAVU_reset_22_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_16);
    }

    void DAVU_resample_16_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        int32_t* piUp = piState;
        int32_t* piHistory = piState + 8;
        for (int i = 0; i < 4; ++i)
        {
            DAVU_upsampling2_fast_short2int(psIn + 40 * i, 40, LoadHistory(piScratch, piHistory), piUp);
            SaveHistory(piHistory, piScratch, 80);
            DAVU_resample_32_22_int2short(piScratch, psOut + 55 * i, 5);
        }
    }

    void DAVU_reset_16_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_22);
    }

    void DAVU_resample_22_8_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        int32_t* piLowpass = piState;
        int32_t* piHistory = piState + 16;
        int32_t* piDown = piState + 24;
        for (int i = 0; i < 2; ++i)
        {
            DAVU_lowpass2_fast_short2int(psIn + 110 * i, 110, LoadHistory(piScratch, piHistory), piLowpass);
            SaveHistory(piHistory, piScratch, 110);
            DAVU_resample_44_32_int2int(piScratch, piScratch, 10);
            DAVU_downsampling2_fast_int2short(piScratch, 80, psOut + 40 * i, piDown);
        }
    }

    void DAVU_reset_22_8(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_8);
    }

    void DAVU_resample_8_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        int32_t* piUp = piState;
        int32_t* piHistory = piState + 8;
        int32_t* piUpOut = piState + 16;
        for (int i = 0; i < 2; ++i)
        {
            DAVU_upsampling2_fast_short2int(psIn + 40 * i, 40, LoadHistory(piScratch, piHistory), piUp);
            SaveHistory(piHistory, piScratch, 80);
            DAVU_resample_32_22_int2int(piScratch, piScratch, 5);
            DAVU_upsampling2_fast_int2short(piScratch, 55, psOut + 110 * i, piUpOut);
        }
    }

    void DAVU_reset_8_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_8_22);
    }

    void DAVU_resample_48_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        int32_t* piLowpass = piState;
        int32_t* piHistory = piState + 16;
        int32_t* piDown = piState + 24;
        DAVU_lowpass2_fast_short2int(psIn, 480, LoadHistory(piScratch, piHistory), piLowpass);
        SaveHistory(piHistory, piScratch, 480);
        DAVU_resample_48_32_int2int(piScratch, piScratch, 160);
        DAVU_downsampling2_fast_int2short(piScratch, 320, psOut, piDown);
    }

    void DAVU_reset_48_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_48_16);
    }

    void DAVU_resample_16_48_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        int32_t* piUp = piState;
        int32_t* piHistory = piState + 8;
        int32_t* piUpOut = piState + 16;
        DAVU_upsampling2_fast_short2int(psIn, 160, LoadHistory(piScratch, piHistory), piUp);
        SaveHistory(piHistory, piScratch, 320);
        DAVU_resample_32_24_int2int(piScratch, piScratch, 80);
        DAVU_upsampling2_fast_int2short(piScratch, 240, psOut, piUpOut);
    }

    void DAVU_reset_16_48(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_48);
    }
}
