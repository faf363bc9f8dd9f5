// FIR, all-pole and decimating filters of the signal library (Q12 coefficients).
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include <string.h>

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
// A Q12 filter sum limited so that the rounded output stays within 16 bits.
constexpr int32_t kSumLow = -0x8000000;
constexpr int32_t kSumHigh = 0x7fff7ff;

inline int16_t RoundQ12Limited(int32_t iSum)
{
    const int32_t iLimited = iSum < kSumLow ? kSumLow : (iSum > kSumHigh ? kSumHigh : iSum);
    return (int16_t)((iLimited + 2048) >> 12);
}

// Value k of a signal whose values before 0 sit at the end of a state (newest last).
inline int16_t Past(const int16_t* psNow, const int16_t* psState, int iStateLen, int k)
{
    return k >= 0 ? psNow[k] : psState[iStateLen + k];
}

// Keeps the newest values of a state after n new ones: moved down and appended when n is below
// its length, else refilled with the last stateLen new values, so the newest stay at the end.
void UpdateState(int16_t* psState, int iStateLen, const int16_t* psNew, int iN)
{
    if (iN < iStateLen)
    {
        memmove(psState, psState + iN, (size_t)(iStateLen - iN) * sizeof(int16_t));
        memcpy(psState + iStateLen - iN, psNew, (size_t)iN * sizeof(int16_t));
    }
    else if (iStateLen > 0)
    {
        memcpy(psState, psNew + iN - iStateLen, (size_t)iStateLen * sizeof(int16_t));
    }
}

// Sum of b[j] x[i - j] (plain 32 bits) for a signal preceded in memory by its history.
inline int32_t FirSum(const int16_t* psB, int iBLen, const int16_t* psXi)
{
    uint32_t uSum = 0;
    for (int j = 0; j < iBLen; ++j)
    {
        uSum += (uint32_t)((int32_t)psB[j] * psXi[-j]);
    }
    return (int32_t)uSum;
}
}  // namespace

extern "C"
{
    int16_t SPLIBFIX_DAVU_filterma(const int16_t* psB, int16_t sBLen, const int16_t* psX, int16_t sN, int16_t* psState,
                                   int16_t sStateLen, int16_t* psY)
    {
        for (int i = 0; i < sN; ++i)
        {
            uint32_t uSum = 0;
            for (int j = 0; j < sBLen; ++j)
            {
                uSum += (uint32_t)((int32_t)psB[j] * Past(psX, psState, sStateLen, i - j));
            }
            psY[i] = RoundQ12Limited((int32_t)uSum);
        }
        UpdateState(psState, sStateLen, psX, sN);
        return sN;
    }

    void SPLIBFIX_DAVU_filterma_Fast(const int16_t* psX, int16_t* psY, const int16_t* psB, int16_t sBLen, int16_t sN)
    {
        for (int i = 0; i < sN; ++i)
        {
            psY[i] = RoundQ12Limited(FirSum(psB, sBLen, psX + i));
        }
    }

    int16_t SPLIBFIX_DAVU_filterar(const int16_t* psA, int16_t sALen, const int16_t* psX, int16_t sN, int16_t* psState,
                                   int16_t sStateLen, int16_t* psStateLow, int16_t sStateLowLen, int16_t* psY,
                                   int16_t /*sYLen*/, int16_t* psYLow)
    {
        for (int i = 0; i < sN; ++i)
        {
            uint32_t uHigh = (uint32_t)psX[i] << 12;  // Q12
            uint32_t uLow = 0;                        // Q24: the low words carry 12 more bits
            for (int j = 1; j < sALen; ++j)
            {
                uHigh -= (uint32_t)((int32_t)psA[j] * Past(psY, psState, sStateLen, i - j));
                uLow -= (uint32_t)((int32_t)psA[j] * Past(psYLow, psStateLow, sStateLowLen, i - j));
            }
            const int32_t iSum = AddWrap32((int32_t)uHigh, (int32_t)uLow >> 12);
            psY[i] = Low16(AddWrap32(iSum, 2048) >> 12);
            psYLow[i] = Low16(SubWrap32(iSum, (int32_t)psY[i] * 4096));
        }
        UpdateState(psState, sStateLen, psY, sN);
        UpdateState(psStateLow, sStateLowLen, psYLow, sN);
        return sN;
    }

    void SPLIBFIX_DAVU_filterar_Fast(const int16_t* psX, int16_t* psY, const int16_t* psA, int16_t sALen, int16_t sN)
    {
        for (int i = 0; i < sN; ++i)
        {
            // x[i] is read before y[i] is written, so x and y may be one array.
            uint32_t uSum = (uint32_t)((int32_t)psA[0] * psX[i]);
            for (int j = 1; j < sALen; ++j)
            {
                uSum -= (uint32_t)((int32_t)psA[j] * psY[i - j]);
            }
            psY[i] = RoundQ12Limited((int32_t)uSum);
        }
    }

    int16_t SPLIBFIX_DAVU_downsample_Fast(const int16_t* psX, int16_t sXLen, int16_t* psY, int16_t sYLen,
                                          const int16_t* psB, int16_t sBLen, int16_t sFactor, int16_t sDelay)
    {
        if (sXLen < sDelay + sFactor * (sYLen - 1) + 1)
        {
            return -1;
        }
        for (int k = 0; k < sYLen; ++k)
        {
            const int32_t iSum = AddWrap32(2048, FirSum(psB, sBLen, psX + sDelay + k * sFactor));
            psY[k] = Sat16(iSum >> 12);
        }
        return 0;
    }
}
