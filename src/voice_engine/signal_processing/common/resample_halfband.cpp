// The converters' half-band filters: the plain pair of the signal library under the converters'
// names, and the fast pair (halfband_fast.h) over whole blocks.
#include "voice_engine/signal_processing/common/halfband_fast.h"
#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace spl;
using namespace spl::halfband;

// Changes the sample rate by two, or low-passes at the same rate, on blocks of a continuous
// signal. The fast functions set up a local filter from the caller's state, run it over groups of
// samples, finish the remainder in smaller steps and store the state back. Consecutive blocks of
// one signal must therefore pass the same state array, in order.
extern "C"
{
    void DAVU_downsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        SPLIBFIX_DAVU_downsampling2(psIn, sN, psOut, piState);
    }

    void DAVU_upsampling2(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        SPLIBFIX_DAVU_upsampling2(psIn, sN, psOut, piState);
    }

    // The inputs enter as x 16384; the scratch receives the branch outputs and output k is
    // (A + B + 8192) >> 14 of their exact sum, limited.
    void DAVU_downsampling2_fast(const int16_t* psIn, int16_t sN, int16_t* psOut, int32_t* piScratch, int32_t* piState)
    {
        Down2<false> down(piState);
        for (int k = 0; k < sN / 2; ++k)
        {
            // Even -32768 becomes only -2^29 here, so the product fits in 32 bits.
            piScratch[2 * k] = (int32_t)psIn[2 * k] * 16384;
            piScratch[2 * k + 1] = (int32_t)psIn[2 * k + 1] * 16384;
            down.Branches1(piScratch + 2 * k);
            // The sum is taken in 64 bits because two int32 branch values can overflow 32. Adding
            // 8192 rounds to nearest: a sum of 24576 (1.5) gives 2.
            psOut[k] = Sat16(((int64_t)piScratch[2 * k] + piScratch[2 * k + 1] + 8192) >> 14);
        }
        down.Store(piState);
    }

    void DAVU_downsampling2_fast_int2short(int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        Down2<true> down(piState);
        int k = 0;
        // k counts outputs, each using two inputs: sN = 22 gives 11 outputs, two groups of four
        // and then three singles.
        for (; k + 4 <= sN / 2; k += 4)
        {
            down.IntToShort4(piIn + 2 * k, psOut + k);
        }
        for (; k < sN / 2; ++k)
        {
            down.IntToShort1(piIn + 2 * k, psOut + k);
        }
        down.Store(piState);
    }

    void DAVU_upsampling2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        Up2 up(piState);
        int k = 0;
        for (; k + 2 <= sN; k += 2)
        {
            up.ShortToInt2(psIn + k, piOut + 2 * k);
        }
        // Pairs leave at most one input, so a single test is enough: with sN = 55, input 54 fills
        // outputs 108 and 109.
        if (k < sN)
        {
            up.ShortToInt1(psIn + k, piOut + 2 * k);
        }
        up.Store(piState);
    }

    void DAVU_upsampling2_fast_int2short(const int32_t* piIn, int16_t sN, int16_t* psOut, int32_t* piState)
    {
        Up2 up(piState);
        int k = 0;
        for (; k + 2 <= sN; k += 2)
        {
            up.IntToShort2(piIn + k, psOut + 2 * k);
        }
        if (k < sN)
        {
            up.IntToShort1(piIn + k, psOut + 2 * k);
        }
        up.Store(piState);
    }

    void DAVU_lowpass2_fast_short2int(const int16_t* psIn, int16_t sN, int32_t* piOut, int32_t* piState)
    {
        Lowpass2 lowpass(piState);
        int k = 0;
        for (; k + 4 <= sN; k += 4)
        {
            lowpass.ShortToInt4(psIn + k, piOut + k);
        }
        // The smallest step is a pair, hence the even sN: 110 samples take 27 groups of four and
        // one pair.
        for (; k + 2 <= sN; k += 2)
        {
            lowpass.ShortToInt2(psIn + k, piOut + k);
        }
        lowpass.Store(piState);
    }
}
