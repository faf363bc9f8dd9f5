// In-place radix-2 complex FFT and inverse FFT on bit-reversed int16 data, the bit-reversal
// permutation, and the rising half of a Hanning window.
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
constexpr int kMaxOrder = 10;

// Butterfly of a and b with twiddle (cos, sin): the rotated b as two Q15 products. A rotation
// keeps |w b| <= 32768 x 46341, well inside 32 bits.
struct Rotated
{
    int32_t iRe;  // Q15
    int32_t iIm;
};

inline Rotated Rotate(int16_t sCos, int16_t sSin, int16_t sRe, int16_t sIm)
{
    return {(int32_t)sCos * sRe - (int32_t)sSin * sIm, (int32_t)sCos * sIm + (int32_t)sSin * sRe};
}

// The output a + t and a - t of one component, divided by 2^shift: truncated (t = product >> 15),
// or rounded with the product kept to Q14.
inline void Butterfly(int16_t& rsTop, int16_t& rsBottom, int32_t iProductQ15, int iShift, bool bRound)
{
    const int32_t iA = rsTop;
    if (bRound)
    {
        const int32_t iTQ14 = (iProductQ15 + 1) >> 1;
        const int32_t iRound = 8192 << iShift;
        rsTop = Low16((iA * 16384 + iTQ14 + iRound) >> (14 + iShift));
        rsBottom = Low16((iA * 16384 - iTQ14 + iRound) >> (14 + iShift));
    }
    else
    {
        const int32_t iT = iProductQ15 >> 15;
        rsTop = Low16((iA + iT) >> iShift);
        rsBottom = Low16((iA - iT) >> iShift);
    }
}

// One stage of half-length L: butterfly j of each group uses the angle 2 pi j / (2L), read from
// the 1024-entry sine table (cosine 256 entries on). bInverse conjugates the twiddle.
void Stage(int16_t* psData, int iN, int iStage, bool bInverse, int iShift, bool bRound)
{
    const int iHalf = 1 << iStage;
    for (int j = 0; j < iHalf; ++j)
    {
        const int iIndex = j << (kMaxOrder - 1 - iStage);
        const int16_t sCos = SPLIBFIX_DAVU_sinTbl1024[iIndex + 256];
        const int16_t sSin = bInverse ? SPLIBFIX_DAVU_sinTbl1024[iIndex] : Low16(-SPLIBFIX_DAVU_sinTbl1024[iIndex]);
        for (int i = j; i < iN; i += 2 * iHalf)
        {
            int16_t* psA = psData + 2 * i;
            int16_t* psB = psData + 2 * (i + iHalf);
            const Rotated t = Rotate(sCos, sSin, psB[0], psB[1]);
            Butterfly(psA[0], psB[0], t.iRe, iShift, bRound);
            Butterfly(psA[1], psB[1], t.iIm, iShift, bRound);
        }
    }
}

// Block floating point of the inverse: the stage's shift from the largest magnitude, so that
// a + |w b| stays within 16 bits.
int StageShift(const int16_t* psData, int iN)
{
    int32_t iMax = 0;
    for (int i = 0; i < 2 * iN; ++i)
    {
        const int32_t iMag = psData[i] < 0 ? -(int32_t)psData[i] : psData[i];
        iMax = iMag > iMax ? iMag : iMax;
    }
    return iMax < 13574 ? 0 : (iMax < 27147 ? 1 : 2);
}
}  // namespace

extern "C"
{
    int16_t SPLIBFIX_DAVU_cbrev(int16_t* psData, int16_t sOrder)
    {
        if (sOrder < 0 || sOrder > kMaxOrder)
        {
            return -1;
        }
        const int iN = 1 << sOrder;
        for (int i = 0, j = 0; i < iN; ++i)
        {
            if (j > i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const int16_t s = psData[2 * i + c];
                    psData[2 * i + c] = psData[2 * j + c];
                    psData[2 * j + c] = s;
                }
            }
            // j counts up in bit-reversed order.
            int iBit = iN >> 1;
            while (iBit > 0 && (j & iBit) != 0)
            {
                j ^= iBit;
                iBit >>= 1;
            }
            j |= iBit;
        }
        return 0;
    }

    int16_t SPLIBFIX_DAVU_cfft(int16_t* psData, int16_t sOrder, int16_t sMode)
    {
        if (sOrder < 0 || sOrder > kMaxOrder)
        {
            return -1;
        }
        const int iN = 1 << sOrder;
        for (int s = 0; s < sOrder; ++s)
        {
            // Every butterfly halves: the transform comes out scaled by 1/N.
            Stage(psData, iN, s, false, 1, sMode != 0);
        }
        return 0;
    }

    int16_t SPLIBFIX_DAVU_cifft(int16_t* psData, int16_t sOrder, int16_t sMode)
    {
        if (sOrder < 0 || sOrder > kMaxOrder)
        {
            return -1;
        }
        const int iN = 1 << sOrder;
        int iExponent = 0;
        for (int s = 0; s < sOrder; ++s)
        {
            const int iShift = StageShift(psData, iN);
            iExponent += iShift;
            Stage(psData, iN, s, true, iShift, sMode != 0);
        }
        return (int16_t)iExponent;
    }

    void SPLIBFIX_DAVU_hanning(int16_t* psW, int16_t sN)
    {
        if (sN < 1)
        {
            return;
        }
        const int32_t iStep = SPLIBFIX_DAVU_div_32_16(1 << 30, sN);
        int32_t iPosition = sN <= 512 ? -(1 << 21) : -(1 << 20);
        for (int i = 0; i < sN; ++i)
        {
            iPosition += iStep;
            // Above 1024 points the first positions fall before the table: they take its first entry.
            const int32_t iIndex = iPosition >> 22;
            psW[i] = SPLIBFIX_DAVU_HANNINGTAB[iIndex < 0 ? 0 : iIndex];
        }
    }
}
