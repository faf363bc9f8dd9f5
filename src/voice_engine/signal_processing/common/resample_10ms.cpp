// 10 ms block converters: a half-band stage, a polyphase FIR stage and (but for 16 to 22 kHz) a
// second half-band stage, run as one pipeline over the whole block. The FIR sees a continuous
// signal: the last eight samples of the previous block sit in front of the new ones at the start
// of the scratch buffer. The first stage runs one FIR unit ahead, the FIR writes its outputs in
// place over the window it has already read, and the last stage follows one unit behind. Mixing
// the three keeps the half-band sections' chains of dependent steps overlapping with other work;
// run stage after stage, those chains leave much of the processor idle.
//
// State layouts (int32 words): the first half-band stage's state (8, or 16 for the low-pass), then
// the FIR history (8), then the last half-band stage's state (8).
#include <string.h>

#include <algorithm>

#include "voice_engine/signal_processing/common/halfband_fast.h"
#include "voice_engine/signal_processing/common/polyphase_blocks.h"
#include "voice_engine/signal_processing/common/resampler.h"

using namespace spl::halfband;
using namespace spl::polyphase;

namespace
{
constexpr int kHistory = 8;

// A FIR unit: one or more blocks, advancing kAdvance samples, reading kWindow and giving kOut.
template <int Advance, int Window, int Out>
struct FirUnit
{
    static constexpr int kAdvance = Advance, kWindow = Window, kOut = Out;
};

// The scratch holds the history and iMid first-stage outputs. first(out) writes the next
// first-stage outputs and returns their count; fir(u) runs unit u on the window at
// scratch + u kAdvance; last(in) takes kLastIn FIR outputs, which the in-place FIR leaves at
// scratch + (their index).
template <typename Unit, int kLastIn, typename First, typename Fir, typename Last>
void Pipeline(int32_t* piScratch, int32_t* piHistory, int iMid, First first, Fir fir, Last last)
{
    memcpy(piScratch, piHistory, kHistory * sizeof(int32_t));
    const int iUnits = iMid / Unit::kAdvance;
    int iMidDone = 0, iLastDone = 0;
    for (int u = 0; u < iUnits; ++u)
    {
        const int iNeed = std::min(iMid, (u + 1) * Unit::kAdvance + Unit::kWindow - kHistory);
        while (iMidDone < iNeed)
        {
            iMidDone += first(piScratch + kHistory + iMidDone);
        }
        fir(u);
        for (; iLastDone + kLastIn <= u * Unit::kOut; iLastDone += kLastIn)
        {
            last(piScratch + iLastDone);
        }
    }
    for (; iLastDone < iUnits * Unit::kOut; iLastDone += kLastIn)
    {
        last(piScratch + iLastDone);
    }
    memcpy(piHistory, piScratch + iMid, kHistory * sizeof(int32_t));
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
        Up2 up(piState);
        Down2<false> down(piState + 16);
        Pipeline<FirUnit<11, 18, 8>, 8>(
            piScratch, piState + 8, 440,
            [&](int32_t* piNew) {
                up.ShortToInt2(psIn, piNew);
                psIn += 2;
                return 4;
            },
            [&](int u) { Block44To32(piScratch + 11 * u, piScratch + 8 * u); },
            [&](int32_t* piFir) {
                down.IntToShort4(piFir, psOut);
                psOut += 4;
            });
        up.Store(piState);
        down.Store(piState + 16);
    }

    void DAVU_reset_22_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_16);
    }

    void DAVU_resample_16_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        Up2 up(piState);
        Pipeline<FirUnit<16, 23, 11>, 11>(
            piScratch, piState + 8, 320,
            [&](int32_t* piNew) {
                up.ShortToInt2(psIn, piNew);
                psIn += 2;
                return 4;
            },
            [&](int u) { Block32To22Short(piScratch + 16 * u, psOut + 11 * u); }, [](int32_t*) {});
        up.Store(piState);
    }

    void DAVU_reset_16_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_22);
    }

    void DAVU_resample_22_8_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        Lowpass2 lowpass(piState);
        Down2<false> down(piState + 24);
        Pipeline<FirUnit<11, 18, 8>, 8>(
            piScratch, piState + 16, 220,
            [&](int32_t* piNew) {
                lowpass.ShortToInt4(psIn, piNew);
                psIn += 4;
                return 4;
            },
            [&](int u) { Block44To32(piScratch + 11 * u, piScratch + 8 * u); },
            [&](int32_t* piFir) {
                down.IntToShort4(piFir, psOut);
                psOut += 4;
            });
        lowpass.Store(piState);
        down.Store(piState + 24);
    }

    void DAVU_reset_22_8(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_22_8);
    }

    void DAVU_resample_8_22_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        Up2 first(piState);
        Up2 last(piState + 16);
        Pipeline<FirUnit<16, 23, 11>, 2>(
            piScratch, piState + 8, 160,
            [&](int32_t* piNew) {
                first.ShortToInt2(psIn, piNew);
                psIn += 2;
                return 4;
            },
            [&](int u) { Block32To22(piScratch + 16 * u, piScratch + 11 * u); },
            [&](int32_t* piFir) {
                last.IntToShort2(piFir, psOut);
                psOut += 4;
            });
        first.Store(piState);
        last.Store(piState + 16);
    }

    void DAVU_reset_8_22(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_8_22);
    }

    void DAVU_resample_48_16_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        Lowpass2 lowpass(piState);
        Down2<false> down(piState + 24);
        // Four 3:2 blocks make one step of the decimator.
        Pipeline<FirUnit<12, 18, 8>, 8>(
            piScratch, piState + 16, 480,
            [&](int32_t* piNew) {
                lowpass.ShortToInt4(psIn, piNew);
                psIn += 4;
                return 4;
            },
            [&](int u) {
                for (int b = 0; b < 4; ++b)
                {
                    Block48To32(piScratch + 12 * u + 3 * b, piScratch + 8 * u + 2 * b);
                }
            },
            [&](int32_t* piFir) {
                down.IntToShort4(piFir, psOut);
                psOut += 4;
            });
        lowpass.Store(piState);
        down.Store(piState + 24);
    }

    void DAVU_reset_48_16(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_48_16);
    }

    void DAVU_resample_16_48_10ms(const int16_t* psIn, int16_t* psOut, int32_t* piState, int32_t* piScratch)
    {
        Up2 first(piState);
        Up2 last(piState + 16);
        Pipeline<FirUnit<8, 14, 6>, 2>(
            piScratch, piState + 8, 320,
            [&](int32_t* piNew) {
                first.ShortToInt2(psIn, piNew);
                psIn += 2;
                return 4;
            },
            [&](int u) {
                Block32To24(piScratch + 8 * u, piScratch + 6 * u);
                Block32To24(piScratch + 8 * u + 4, piScratch + 6 * u + 3);
            },
            [&](int32_t* piFir) {
                last.IntToShort2(piFir, psOut);
                psOut += 4;
            });
        first.Store(piState);
        last.Store(piState + 16);
    }

    void DAVU_reset_16_48(int32_t* piState)
    {
        Reset(piState, DAVU_STATE_16_48);
    }
}
