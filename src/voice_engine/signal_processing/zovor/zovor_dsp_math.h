// Correlations, energies and LPC steps the signal unit shares. Sums are kept in 64 bits so no
// scaling shift is needed before them.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

namespace zovor_dsp
{
inline int64_t Dot64(const int16_t* psA, const int16_t* psB, int iN)
{
    int64_t lSum = 0;
    for (int i = 0; i < iN; ++i)
    {
        lSum += (int32_t)psA[i] * psB[i];
    }
    return lSum;
}

inline int64_t Isqrt64(int64_t lX)
{
    if (lX <= 0)
    {
        return 0;
    }
    uint64_t uRes = 0;
    uint64_t uBit = (uint64_t)1 << 62;
    uint64_t uX = (uint64_t)lX;
    while (uBit > uX)
    {
        uBit >>= 2;
    }
    while (uBit != 0)
    {
        if (uX >= uRes + uBit)
        {
            uX -= uRes + uBit;
            uRes = (uRes >> 1) + uBit;
        }
        else
        {
            uRes >>= 1;
        }
        uBit >>= 2;
    }
    return (int64_t)uRes;
}

inline int32_t Sat32Pos(int64_t l)
{
    return (int32_t)(l > INT32_MAX ? INT32_MAX : (l < 0 ? 0 : l));
}

// c / sqrt(e1 e2) in Q14, at most 16384; 0 when an energy is zero or c is not positive.
inline int16_t NormCorrQ14(int64_t lC, int64_t lE1, int64_t lE2)
{
    if (lC <= 0 || lE1 <= 0 || lE2 <= 0)
    {
        return 0;
    }
    const int64_t lDen = Isqrt64(lE1) * Isqrt64(lE2);
    if (lDen <= 0)
    {
        return 0;
    }
    // c below 2^45 for any window used here; the quotient is capped anyway.
    const int64_t lQ = (lC << 14) / lDen;
    return (int16_t)(lQ > 16384 ? 16384 : lQ);
}

// Right shift of each value so the largest magnitude fits in 16 bits.
inline void ScaleTo16(const int64_t* plX, int iN, int16_t* psY)
{
    int64_t lMax = 0;
    for (int i = 0; i < iN; ++i)
    {
        const int64_t lA = plX[i] < 0 ? -plX[i] : plX[i];
        lMax = lA > lMax ? lA : lMax;
    }
    int iShift = 0;
    while ((lMax >> iShift) > 32767)
    {
        ++iShift;
    }
    for (int i = 0; i < iN; ++i)
    {
        psY[i] = (int16_t)(plX[i] >> iShift);
    }
}

// R[0..order] of x[0..n) (samples before the window count as zero).
inline void AutoCorr64(const int16_t* psX, int iN, int iOrder, int64_t* plR)
{
    for (int k = 0; k <= iOrder; ++k)
    {
        plR[k] = Dot64(psX + k, psX, iN - k);
    }
}

// Levinson-Durbin into a Q12 polynomial; false when silent or unstable.
inline bool Lpc(const int64_t* plR, int iOrder, int16_t* psA)
{
    if (plR[0] <= 0)
    {
        return false;
    }
    int iShift = 0;
    while ((plR[0] >> iShift) >= ((int64_t)1 << 30))
    {
        ++iShift;
    }
    int32_t aiR[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];
    for (int k = 0; k <= iOrder; ++k)
    {
        aiR[k] = (int32_t)(plR[k] >> iShift);
    }
    int16_t asK[SPLIBFIX_DAVU_MAX_LPC_ORDER];
    return SPLIBFIX_DAVU_levinson32(aiR, psA, asK, (int16_t)iOrder) == 1;
}

// Energy of x filtered by A (Q12); reads order samples before x.
inline int64_t ResidualEnergy(const int16_t* psX, int iN, const int16_t* psA, int iOrder)
{
    int64_t lSum = 0;
    for (int i = 0; i < iN; ++i)
    {
        int64_t lAcc = 2048;
        for (int j = 0; j <= iOrder; ++j)
        {
            lAcc += (int32_t)psA[j] * psX[i - j];
        }
        const int64_t lRes = lAcc >> 12;
        lSum += lRes * lRes;
    }
    return lSum;
}

// Gain and shift that bring the random table (deviation 8192) to the given rms.
inline void GainForRms(int64_t lRms, int16_t* psGain, int16_t* psShift)
{
    int iS = 0;
    while (iS < 15 && lRms > 0 && (lRms << (iS + 1)) <= 32767)
    {
        ++iS;
    }
    *psGain = (int16_t)(lRms > 32767 ? 32767 : (lRms << iS));
    *psShift = (int16_t)(13 + iS);
}

// In place all-pole filter 1/A (Q12, A[0] = 4096); state holds the last order outputs, newest last.
inline void ArFilter(const int16_t* psA, int iOrder, int16_t* psX, int iN, int16_t* psState)
{
    for (int i = 0; i < iN; ++i)
    {
        int64_t lAcc = (int64_t)psX[i] * 4096 + 2048;
        for (int j = 1; j <= iOrder; ++j)
        {
            lAcc -= (int32_t)psA[j] * psState[iOrder - j];
        }
        const int16_t sY = spl::Sat16(
            (int32_t)(lAcc >> 12 > INT32_MAX ? INT32_MAX : (lAcc >> 12 < INT32_MIN ? INT32_MIN : lAcc >> 12)));
        for (int j = 0; j < iOrder - 1; ++j)
        {
            psState[j] = psState[j + 1];
        }
        psState[iOrder - 1] = sY;
        psX[i] = sY;
    }
}
}  // namespace zovor_dsp
