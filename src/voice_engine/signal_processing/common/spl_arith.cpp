// Scalar arithmetic of the signal library: saturation, normalisation, division, square roots.
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include <string.h>

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const char kVersion[] = "1.1.0";

// Q31 value split into its high word and a 15-bit low word (Q31 = hi 2^16 + lo 2).
struct HiLo
{
    int16_t sHi;
    int16_t sLo;
};

HiLo Split(int32_t i)
{
    const int16_t sHi = (int16_t)(i >> 16);
    return {sHi, (int16_t)((i - ((int32_t)sHi << 16)) >> 1)};
}

// Root of a value normalised into 0x40000000 .. 0x7fff7fff (0.5 .. 1 in Q31), in Q15: the
// series 1 + y - y^2 / 2 + y^3 / 2 - 0.625 y^4 + 0.875 y^5 with y = (A - 1) / 2, term by term as
// 32-bit fixed point. Kept in 64 bits: the first two terms alone reach 2^31 at the top of the
// range, and a negative argument must not overflow either.
int32_t SqrtSeriesQ15(int32_t iA)
{
    const int64_t lT = ((int64_t)iA + 0x8000) >> 16;
    const int64_t lTT = (lT < 0 ? -lT : lT) << 16;
    const int64_t lY = ((lTT >> 1) - 0x40000000) >> 16;  // Q15, -0.25 .. 0
    const int64_t lS = -2 * lY * lY;                     // -(y^2) in Q31
    const int64_t lU = (((lS >> 16) * (lS >> 16)) * 2) >> 16;
    const int64_t lSum = (((2 * lY * lU) >> 16) * 0xe000) + (lTT >> 1) + 0x40008000 + (lS >> 1) +
                         ((2 * lY * ((2 * lY * lY) >> 16)) >> 1) - 0xa000 * lU;
    return Wrap32(lSum >> 16);
}
}  // namespace

extern "C"
{
    int16_t SPLIBFIX_DAVU_version(char* pszVersion, int16_t sLength)
    {
        if (sLength > 0)
        {
            strncpy(pszVersion, kVersion, (size_t)sLength);
        }
        return 0;
    }

    int16_t SPLIBFIX_DAVU_s_add_sat(int16_t sA, int16_t sB)
    {
        return Sat16((int32_t)sA + sB);
    }

    int16_t SPLIBFIX_DAVU_s_sub_sat(int16_t sA, int16_t sB)
    {
        return Sat16((int32_t)sA - sB);
    }

    int32_t SPLIBFIX_DAVU_l_add_sat(int32_t iA, int32_t iB)
    {
        return Sat32((int64_t)iA + iB);
    }

    int32_t SPLIBFIX_DAVU_l_sub_sat(int32_t iA, int32_t iB)
    {
        return Sat32((int64_t)iA - iB);
    }

    int16_t SPLIBFIX_DAVU_S_norm(int16_t sX)
    {
        if (sX == 0)
        {
            return 0;
        }
        const uint32_t u = (uint16_t)(sX < 0 ? ~sX : sX);
        return (int16_t)(CountLeadingZeros32(u) - 16 - 1);
    }

    int16_t SPLIBFIX_DAVU_L_norm(int32_t iX)
    {
        if (iX == 0 || iX == -1)
        {
            return 0;
        }
        const uint32_t u = (uint32_t)(iX < 0 ? ~iX : iX);
        return (int16_t)(CountLeadingZeros32(u) - 1);
    }

    int16_t SPLIBFIX_DAVU_normU32(uint32_t uX)
    {
        return uX == 0 ? 0 : (int16_t)CountLeadingZeros32(uX);
    }

    int16_t SPLIBFIX_DAVU_getbits(uint32_t uX)
    {
        return (int16_t)(32 - CountLeadingZeros32(uX));
    }

    int16_t SPLIBFIX_DAVU_getScalingSquare(const int16_t* psX, int16_t sN, int16_t sTimes)
    {
        int16_t sMax = -1;
        for (int i = 0; i < sN; ++i)
        {
            // The magnitude of -32768 wraps to -32768 and so never wins.
            const int16_t sMag = Low16(psX[i] < 0 ? -psX[i] : psX[i]);
            if (sMag > sMax)
            {
                sMax = sMag;
            }
        }
        if (sMax == 0)
        {
            return 0;
        }
        const int iShift =
            SPLIBFIX_DAVU_getbits((uint32_t)(int32_t)sTimes) - SPLIBFIX_DAVU_L_norm((int32_t)sMax * sMax);
        return (int16_t)(iShift > 0 ? iShift : 0);
    }

    int32_t SPLIBFIX_DAVU_div_32_16(int32_t iNum, int16_t sDen)
    {
        if (sDen == 0)
        {
            return kMax32;
        }
        return Sat32((int64_t)iNum / sDen);
    }

    int16_t SPLIBFIX_DAVU_div_32_16_res16(int32_t iNum, int16_t sDen)
    {
        if (sDen == 0)
        {
            return 32767;
        }
        return (int16_t)((int64_t)iNum / sDen);
    }

    uint32_t SPLIBFIX_DAVU_div_U32_U16(uint32_t uNum, uint16_t uDen)
    {
        return uDen == 0 ? 0xffffffffu : uNum / uDen;
    }

    int32_t SPLIBFIX_DAVU_div32(int32_t iNum, int32_t iDen)
    {
        if (iNum == 0)
        {
            return 0;
        }
        // Twice a remainder below den < 2^31 fits 32 unsigned bits.
        uint32_t uRem = (uint32_t)iNum;
        const uint32_t uDen = (uint32_t)iDen;
        uint32_t uQuot = 0;
        for (int i = 0; i < 31; ++i)
        {
            uRem <<= 1;
            uQuot <<= 1;
            if (uRem >= uDen)
            {
                uRem -= uDen;
                uQuot |= 1;
            }
        }
        return (int32_t)uQuot;
    }

    int32_t SPLIBFIX_DAVU_Div_32(int32_t iNum, int16_t sDenHi, int16_t sDenLo)
    {
        // Inverse of den in Q29, refined by one Newton-Raphson step: inv = a (2 - den a).
        const int32_t iApprox = SPLIBFIX_DAVU_div_32_16(0x1fffffff, sDenHi);
        const int32_t iDenA = Wrap32((int64_t)sDenHi * iApprox + (((int64_t)sDenLo * iApprox) >> 15));
        const HiLo t = Split(SubWrap32(kMax32, MulWrap32(2, iDenA)));
        const int32_t iInv = Wrap32(2 * ((int64_t)iApprox * t.sHi + (((int64_t)iApprox * t.sLo) >> 15)));
        const HiLo n = Split(iNum);
        const HiLo inv = Split(iInv);
        const int64_t lProd =
            (int64_t)n.sHi * inv.sHi + (((int64_t)n.sLo * inv.sHi) >> 15) + (((int64_t)n.sHi * inv.sLo) >> 15);
        return Wrap32(8 * lProd);
    }

    int32_t SPLIBFIX_DAVU_sqrt(int32_t iX)
    {
        if (iX == 0)
        {
            return 0;
        }
        const int iNorm = SPLIBFIX_DAVU_L_norm(iX);
        const int32_t iA = ShiftLeft32(iX, iNorm);
        const int32_t iRoot = iA < 0x7fff8000 ? SqrtSeriesQ15(iA) : 32767;
        const int iHalf = iNorm >> 1;
        if ((iNorm & 1) == 0)
        {
            // An even normalisation leaves an odd power of two inside the root: times sqrt(2) in Q15.
            const int32_t iScaled = Wrap32(((int64_t)iRoot * 46340 + 0x8000) & 0x7fff0000);
            return (iScaled >> 15) >> iHalf;
        }
        return iRoot >> iHalf;
    }

    void SPLIBFIX_DAVU_sqrt_1_minus_x2(const int16_t* psX, int16_t sN, int16_t* psY)
    {
        for (int i = 0; i < sN; ++i)
        {
            psY[i] = Low16(SPLIBFIX_DAVU_sqrt(0x3fffffff - (int32_t)psX[i] * psX[i]));
        }
    }
}
