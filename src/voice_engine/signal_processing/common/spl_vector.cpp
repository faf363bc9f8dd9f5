// Vector operations, searches, energy, correlation and random numbers of the signal library.
// The element loops are unrolled by four with a remainder loop.
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
// Index of the first element that wins against all before it under Better(candidate, best).
template <typename T, typename Better>
int16_t IndexOfBest(const T* p, int16_t sN, Better better)
{
    // A later element must beat the best strictly, so the lowest index wins among equals: {3, 7,
    // 7} searched for the maximum gives 1. For sN of 1 or less the loop does not run, nothing is
    // read and the result is 0, so a caller can't tell an empty vector from a hit at index 0.
    int16_t sBest = 0;
    for (int i = 1; i < sN; ++i)
    {
        if (better(p[i], p[sBest]))
        {
            sBest = (int16_t)i;
        }
    }
    return sBest;
}
}  // namespace

// In the element loops a count of zero or less touches nothing, and elements are handled in
// ascending order. A forward loop can therefore write over its own input, as element i is read
// before it is stored. Shift arguments that go through ShiftRight32 move right when positive and
// left when negative.
extern "C"
{
    void SPLIBFIX_DAVU_memset16(int16_t* psY, int16_t sValue, int16_t sN)
    {
        ForEachUnrolled4(sN, [&](int i) { psY[i] = sValue; });
    }

    void SPLIBFIX_DAVU_memset32(int32_t* piY, int32_t iValue, int16_t sN)
    {
        ForEachUnrolled4(sN, [&](int i) { piY[i] = iValue; });
    }

    int16_t SPLIBFIX_DAVU_w16zeros(int16_t* psY, int16_t sN)
    {
        SPLIBFIX_DAVU_memset16(psY, 0, sN);
        return sN;
    }

    int16_t SPLIBFIX_DAVU_w32zeros(int32_t* piY, int16_t sN)
    {
        SPLIBFIX_DAVU_memset32(piY, 0, sN);
        return sN;
    }

    void SPLIBFIX_DAVU_memcpy_reversedOrder(int16_t* psYEnd, const int16_t* psX, int16_t sN)
    {
        // psYEnd is the last element of the destination, filled downwards: with sN = 3, psX[2]
        // lands in psYEnd[-2]. Reversing a vector onto itself does not work, since the first store
        // overwrites a sample that is still to be read.
        ForEachUnrolled4(sN, [&](int i) { psYEnd[-i] = psX[i]; });
    }

    int16_t SPLIBFIX_DAVU_w16right(const int16_t* psX, int16_t sLen, int16_t sN, int16_t* psY)
    {
        // The last sN of sLen samples: sLen = 10 and sN = 3 copy indices 7 to 9. sN must not
        // exceed sLen, or the copy starts before psX.
        const int16_t* psFrom = psX + (sLen - sN);
        ForEachUnrolled4(sN, [&](int i) { psY[i] = psFrom[i]; });
        return sN;
    }

    void SPLIBFIX_DAVU_w16shift(int16_t* psY, int16_t sN, const int16_t* psX, int16_t sShift)
    {
        // A left shift keeps just the low 16 bits: 20000 with sShift = -1 becomes 40000 and is
        // stored as -25536.
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32(psX[i], sShift)); });
    }

    void SPLIBFIX_DAVU_w32shift(int32_t* piY, int16_t sN, const int32_t* piX, int16_t sShift)
    {
        ForEachUnrolled4(sN, [&](int i) { piY[i] = ShiftRight32(piX[i], sShift); });
    }

    void SPLIBFIX_DAVU_w32tow16shift(int16_t* psY, int16_t sN, const int32_t* piX, int16_t sShift)
    {
        // No saturation here: the shift has to bring the value into 16 bits, since 65536 with
        // shift 0 is stored as 0.
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32(piX[i], sShift)); });
    }

    void SPLIBFIX_DAVU_w16add_shift(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift)
    {
        // The sum is formed in 32 bits, so 30000 + 30000 with shift 1 gives 30000 instead of
        // wrapping first.
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32((int32_t)psA[i] + psB[i], sShift)); });
    }

    void SPLIBFIX_DAVU_w16mult_shift(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift)
    {
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32((int32_t)psA[i] * psB[i], sShift)); });
    }

    void SPLIBFIX_DAVU_w16mult_shift_rev(int16_t* psY, const int16_t* psA, const int16_t* psB, int16_t sN,
                                         int16_t sShift)
    {
        // psB points at the last sample used and is read backwards, down to psB[-(sN - 1)], as a
        // convolution needs.
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32((int32_t)psA[i] * psB[-i], sShift)); });
    }

    void SPLIBFIX_DAVU_scaleVecWithFixedConstant(const int16_t* psX, int16_t* psY, int16_t sGain, int16_t sN,
                                                 int16_t sShift)
    {
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Low16(ShiftRight32((int32_t)sGain * psX[i], sShift)); });
    }

    void SPLIBFIX_DAVU_scaleVecWithFixedConstant_SAT(const int16_t* psX, int16_t* psY, int16_t sGain, int16_t sN,
                                                     int16_t sShift)
    {
        // Clips after the shift: gain 16384, sample 20000 and shift 13 give 40000, stored as
        // 32767, where the plain variant stores -25536. A negative shift wraps in 32 bits before
        // the clip sees the value.
        ForEachUnrolled4(sN, [&](int i) { psY[i] = Sat16(ShiftRight32((int32_t)sGain * psX[i], sShift)); });
    }

    void SPLIBFIX_DAVU_ScaleVecWithGainWithRounding(int16_t* psY, const int16_t* psX, int16_t sGain, int32_t iRound,
                                                    int16_t sShift, int16_t sN)
    {
        // iRound is added at the product's scale, before the shift; half a step, such as 8192 for
        // shift 14, rounds to nearest.
        ForEachUnrolled4(
            sN, [&](int i) { psY[i] = Low16(ShiftRight32(AddWrap32(iRound, (int32_t)sGain * psX[i]), sShift)); });
    }

    void SPLIBFIX_DAVU_AddScaleVecWithGainWithRounding(int16_t* psY, const int16_t* psX, int16_t sGain, int32_t iRound,
                                                       int16_t sShift, int16_t sN)
    {
        ForEachUnrolled4(sN, [&](int i) {
            const int32_t iScaled = ShiftRight32(AddWrap32(iRound, (int32_t)sGain * psX[i]), sShift);
            // Accumulates onto what psY already holds and wraps: 32767 plus 1 becomes -32768.
            psY[i] = Low16(AddWrap32(psY[i], iScaled));
        });
    }

    void SPLIBFIX_DAVU_addScaledVecToScaledVec(const int16_t* psA, int16_t sGainA, int16_t sShiftA, const int16_t* psB,
                                               int16_t sGainB, int16_t sShiftB, int16_t* psY, int16_t sN)
    {
        ForEachUnrolled4(sN, [&](int i) {
            // Each product is shifted, and so rounded down, on its own because the shifts may
            // differ: products 1 and 1 with both shifts 1 add up to 0.
            psY[i] = Low16(AddWrap32(ShiftRight32((int32_t)sGainA * psA[i], sShiftA),
                                     ShiftRight32((int32_t)sGainB * psB[i], sShiftB)));
        });
    }

    void SPLIBFIX_DAVU_addScaledVecToScaledVecRnd(const int16_t* psA, int16_t sGainA, const int16_t* psB,
                                                  int16_t sGainB, int16_t sShift, int16_t* psY, int16_t sN)
    {
        // Half of one output step: shift 14 gives 8192, and shift 0 gives 0, so nothing is added
        // when nothing is shifted out.
        const int32_t iRound = ShiftRight32(ShiftLeft32(1, sShift), 1);
        ForEachUnrolled4(sN, [&](int i) {
            // Two products of -32768 by -32768 already reach 2^31, so these sums wrap.
            const int32_t iSum = AddWrap32(AddWrap32((int32_t)sGainA * psA[i], (int32_t)sGainB * psB[i]), iRound);
            psY[i] = Low16(ShiftRight32(iSum, sShift));
        });
    }

    int16_t SPLIBFIX_DAVU_w16maxAbsValue(const int16_t* psX, int16_t sN)
    {
        int32_t iMax = 0;
        for (int i = 0; i < sN; ++i)
        {
            // Widened before negating, because 32768, the magnitude of -32768, does not fit 16
            // bits; the return clips it to 32767. An empty vector gives 0.
            const int32_t iMag = psX[i] < 0 ? -(int32_t)psX[i] : psX[i];
            iMax = iMag > iMax ? iMag : iMax;
        }
        return (int16_t)(iMax > 32767 ? 32767 : iMax);
    }

    int32_t SPLIBFIX_DAVU_w32maxAbsValue(const int32_t* piX, int16_t sN)
    {
        uint32_t uMax = 0;
        for (int i = 0; i < sN; ++i)
        {
            // Negated as unsigned, so the magnitude of -2^31 is exact here and is clipped only on
            // return.
            const uint32_t uMag = piX[i] < 0 ? 0u - (uint32_t)piX[i] : (uint32_t)piX[i];
            uMax = uMag > uMax ? uMag : uMax;
        }
        return uMax > (uint32_t)kMax32 ? kMax32 : (int32_t)uMax;
    }

    int16_t SPLIBFIX_DAVU_w16maxIndex(const int16_t* psX, int16_t sN)
    {
        return IndexOfBest(psX, sN, [](int16_t a, int16_t b) { return a > b; });
    }

    int16_t SPLIBFIX_DAVU_w16minIndex(const int16_t* psX, int16_t sN)
    {
        return IndexOfBest(psX, sN, [](int16_t a, int16_t b) { return a < b; });
    }

    int16_t SPLIBFIX_DAVU_w32maxIndex(const int32_t* piX, int16_t sN)
    {
        return IndexOfBest(piX, sN, [](int32_t a, int32_t b) { return a > b; });
    }

    int16_t SPLIBFIX_DAVU_w32minIndex(const int32_t* piX, int16_t sN)
    {
        return IndexOfBest(piX, sN, [](int32_t a, int32_t b) { return a < b; });
    }

    int32_t SPLIBFIX_DAVU_w32maxValue(const int32_t* piX, int16_t sN)
    {
        // The lowest value as start lets all-negative input work; it is also the result for an
        // empty vector.
        int32_t iMax = kMin32;
        for (int i = 0; i < sN; ++i)
        {
            iMax = piX[i] > iMax ? piX[i] : iMax;
        }
        return iMax;
    }

    int32_t SPLIBFIX_DAVU_w32minValue(const int32_t* piX, int16_t sN)
    {
        // An empty vector returns this start value, the largest 32-bit number.
        int32_t iMin = kMax32;
        for (int i = 0; i < sN; ++i)
        {
            iMin = piX[i] < iMin ? piX[i] : iMin;
        }
        return iMin;
    }

    int32_t SPLIBFIX_DAVU_energy(const int16_t* psX, int16_t sN, int32_t* piScale)
    {
        // The shift has to be known before summing, because the sum wraps instead of saturating.
        // It is applied to each square, so the true energy is about the result times 2^shift:
        // samples 100 and 100 with shift 2 give 2500 + 2500 = 5000, standing for 20000.
        const int16_t sShift = SPLIBFIX_DAVU_getScalingSquare(psX, sN, sN);
        *piScale = sShift;
        return SumWrapUnrolled4(sN, [&](int i) { return ((int32_t)psX[i] * psX[i]) >> sShift; });
    }

    int32_t SPLIBFIX_DAVU_dot_w16_w16(const int16_t* psA, const int16_t* psB, int16_t sN, int16_t sShift)
    {
        // Shifting each product keeps the sum small but rounds down every time: products 3 and 3
        // with shift 1 give 2, not 3.
        return SumWrapUnrolled4(sN, [&](int i) { return ShiftRight32((int32_t)psA[i] * psB[i], sShift); });
    }

    void SPLIBFIX_DAVU_CrossCorr(int32_t* piOut, const int16_t* psX, const int16_t* psY, int16_t sLen, int16_t sLags,
                                 int16_t sShift, int16_t sStep)
    {
        for (int k = 0; k < sLags; ++k)
        {
            // sStep may be negative, which slides the window back: sLen = 40, sLags = 3 and sStep
            // = -1 read psY[-2] to psY[39], all of which must exist.
            const int16_t* psLagged = psY + k * sStep;
            piOut[k] =
                SumWrapUnrolled4(sLen, [&](int j) { return ShiftRight32((int32_t)psX[j] * psLagged[j], sShift); });
        }
    }

    // Linear congruential step modulo 2^31, computed unsigned so that the product may wrap. The
    // seed stays in 0 .. 2^31 - 1: 0 is followed by 1, then by 69070.
    int32_t SPLIBFIX_DAVU_w32incseed(int32_t* piSeed)
    {
        *piSeed = (int32_t)(((uint32_t)*piSeed * 69069u + 1u) & 0x7fffffffu);
        return *piSeed;
    }

    int16_t SPLIBFIX_DAVU_w16randu(int32_t* piSeed)
    {
        // Takes the top 15 of the 31 bits, giving 0 to 32767; the low bits of a power-of-two
        // congruential generator repeat after short periods.
        return (int16_t)(SPLIBFIX_DAVU_w32incseed(piSeed) >> 16);
    }

    int16_t SPLIBFIX_DAVU_w16randuarr(int16_t* psY, int16_t sN, int32_t* piSeed)
    {
        for (int i = 0; i < sN; ++i)
        {
            // Each draw advances the seed, so the array equals sN single calls in a row.
            psY[i] = SPLIBFIX_DAVU_w16randu(piSeed);
        }
        return sN;
    }

    int16_t SPLIBFIX_DAVU_w16randn(int32_t* piSeed)
    {
        // A 31-bit seed shifted by 23 leaves an index of 0 to 255.
        return SPLIBFIX_DAVU_randnTbl[SPLIBFIX_DAVU_w32incseed(piSeed) >> 23];
    }

    int16_t SPLIBFIX_DAVU_w16randnarr(int16_t* psY, int16_t sN, int32_t* piPosition)
    {
        const uint32_t uStart = (uint32_t)*piPosition;
        for (int i = 0; i < sN; ++i)
        {
            // Walks the table in a circle instead of drawing: position 510 with sN = 4 reads
            // entries 510, 511, 0 and 1. The unsigned mask also keeps a negative position inside
            // the table.
            psY[i] = SPLIBFIX_DAVU_randnTbl[(uStart + (uint32_t)i) & 511u];
        }
        *piPosition = AddWrap32(*piPosition, sN);
        return sN;
    }
}
