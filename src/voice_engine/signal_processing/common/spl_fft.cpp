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
// the 1024-entry sine table (cosine 256 entries on). bInverse conjugates the twiddle. The twiddles
// are gathered first and each group is a straight run over j, so the compiler can vectorise it;
// the rounding and the shift are template arguments so the butterflies carry no branch.
template <bool bRound, int iShift>
void StageOf(int16_t* psData, int iN, int iStage, bool bInverse)
{
    const int iHalf = 1 << iStage;
    int16_t asCos[1 << (kMaxOrder - 1)];
    int16_t asSin[1 << (kMaxOrder - 1)];
    for (int j = 0; j < iHalf; ++j)
    {
        const int iIndex = j << (kMaxOrder - 1 - iStage);
        asCos[j] = SPLIBFIX_DAVU_sinTbl1024[iIndex + 256];
        asSin[j] = bInverse ? SPLIBFIX_DAVU_sinTbl1024[iIndex] : Low16(-SPLIBFIX_DAVU_sinTbl1024[iIndex]);
    }
    for (int g = 0; g < iN; g += 2 * iHalf)
    {
        // The two halves of a group never overlap.
        int16_t* __restrict psA = psData + 2 * g;
        int16_t* __restrict psB = psData + 2 * (g + iHalf);
        for (int j = 0; j < iHalf; ++j)
        {
            const Rotated t = Rotate(asCos[j], asSin[j], psB[2 * j], psB[2 * j + 1]);
            Butterfly(psA[2 * j], psB[2 * j], t.iRe, iShift, bRound);
            Butterfly(psA[2 * j + 1], psB[2 * j + 1], t.iIm, iShift, bRound);
        }
    }
}

template <bool bRound>
void StageRounded(int16_t* psData, int iN, int iStage, bool bInverse, int iShift)
{
    switch (iShift)
    {
    case 0: StageOf<bRound, 0>(psData, iN, iStage, bInverse); break;
    case 1: StageOf<bRound, 1>(psData, iN, iStage, bInverse); break;
    default: StageOf<bRound, 2>(psData, iN, iStage, bInverse); break;
    }
}

void Stage(int16_t* psData, int iN, int iStage, bool bInverse, int iShift, bool bRound)
{
    if (bRound)
    {
        StageRounded<true>(psData, iN, iStage, bInverse, iShift);
    }
    else
    {
        StageRounded<false>(psData, iN, iStage, bInverse, iShift);
    }
}

// Every index of the largest transform with its bits reversed; a smaller order drops low bits.
struct Reversed
{
    uint16_t au[1 << kMaxOrder];
};
constexpr Reversed MakeReversed()
{
    Reversed r{};
    for (int i = 0; i < (1 << kMaxOrder); ++i)
    {
        int j = 0;
        for (int b = 0; b < kMaxOrder; ++b)
        {
            j |= ((i >> b) & 1) << (kMaxOrder - 1 - b);
        }
        r.au[i] = (uint16_t)j;
    }
    return r;
}
constexpr Reversed kReversed = MakeReversed();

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
        const int iDrop = kMaxOrder - sOrder;
        for (int i = 0; i < iN; ++i)
        {
            const int j = kReversed.au[i] >> iDrop;
            if (j > i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const int16_t s = psData[2 * i + c];
                    psData[2 * i + c] = psData[2 * j + c];
                    psData[2 * j + c] = s;
                }
            }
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
