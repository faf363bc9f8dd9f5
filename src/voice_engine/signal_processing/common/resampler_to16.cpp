// Streaming converter to 16 kHz. 8 and 32 kHz take the plain half-band pair, 16 kHz is copied;
// the other rates reach 22 or 24 kHz (doubled or halved by the half-band pair in chunks through a
// fixed temporary buffer) and then run 11:8 or 3:2 FIR blocks on an input buffer in the state.
#include "voice_engine/signal_processing/common/resampler.h"

#include <string.h>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

namespace
{
// Input samples per pass through the temporary buffer (twice as many words at 11 and 12 kHz).
constexpr int kChunk = 320;
// Outputs of the FIR blocks of one chunk plus the samples waiting before it: 11:8 gives more.
constexpr int kMaxFirOut = 8 * ((kChunk + 17 - 18) / 11 + 1);
static_assert(kMaxFirOut >= 2 * ((kChunk + 8 - 9) / 3 + 1), "3:2 blocks of a chunk fit too");

bool IsRate(int iRateKHz)
{
    switch (iRateKHz)
    {
    case 8:
    case 11:
    case 12:
    case 16:
    case 22:
    case 24:
    case 32:
    case 44:
    case 48: return true;
    default: return false;
    }
}

// Samples per FIR block in and out for the rates with a fractional stage: 11:8 from 22 kHz,
// 3:2 from 24 kHz.
bool Is11To8(int iRateKHz)
{
    return iRateKHz == 11 || iRateKHz == 22 || iRateKHz == 44;
}

bool Is3To2(int iRateKHz)
{
    return iRateKHz == 12 || iRateKHz == 24 || iRateKHz == 48;
}

// Samples that reach the FIR stage for n input samples.
int32_t FirInputCount(int iRateKHz, int iN)
{
    if (iRateKHz == 11 || iRateKHz == 12)
    {
        return 2 * iN;
    }
    if (iRateKHz == 44 || iRateKHz == 48)
    {
        return iN / 2;
    }
    return iN;
}

// Samples at 22 or 24 kHz: the waiting ones and up to a chunk of new ones go to a work buffer,
// every whole block in it runs at once, and what is left waits in the state again.
void FeedFir(DAVU_ResamplerTo16_state* pState, const int16_t* psIn, int iN, int16_t* psOut, int32_t* piCount)
{
    constexpr int kMaxBlockIn = 18;
    int32_t aiWork[kChunk + kMaxBlockIn];
    int32_t aiFirOut[kMaxFirOut];
    const int iBlockIn = pState->sBlockIn;
    const int iConsumed = pState->sBlockConsumed;
    const int iBlockOut = pState->sBlockOut;
    for (int i = 0; i < iN;)
    {
        const int iTake = iN - i < kChunk ? iN - i : kChunk;
        const int iWaiting = pState->sInFill;
        memcpy(aiWork, pState->aiIn, (size_t)iWaiting * sizeof(int32_t));
        for (int k = 0; k < iTake; ++k)
        {
            aiWork[iWaiting + k] = psIn[i + k];
        }
        i += iTake;
        const int iTotal = iWaiting + iTake;
        const int iBlocks = iTotal >= iBlockIn ? (iTotal - iBlockIn) / iConsumed + 1 : 0;
        if (iBlocks > 0)
        {
            if (iBlockIn == 18)
            {
                DAVU_resample_44_32_int2int(aiWork, aiFirOut, (int16_t)iBlocks);
            }
            else
            {
                DAVU_resample_48_32_int2int(aiWork, aiFirOut, (int16_t)iBlocks);
            }
            int16_t* psTo = psOut + *piCount;
            for (int k = 0; k < iBlocks * iBlockOut; ++k)
            {
                psTo[k] = spl::Sat16(aiFirOut[k] >> 15);
            }
            *piCount += iBlocks * iBlockOut;
            memcpy(pState->aiBlockOut, aiFirOut + (iBlocks - 1) * iBlockOut, (size_t)iBlockOut * sizeof(int32_t));
        }
        const int iLeft = iTotal - iBlocks * iConsumed;
        memcpy(pState->aiIn, aiWork + iBlocks * iConsumed, (size_t)iLeft * sizeof(int32_t));
        pState->sInFill = (int16_t)iLeft;
    }
}

// 11 and 12 kHz: doubled chunk by chunk, then the FIR.
void UpThenFir(DAVU_ResamplerTo16_state* pState, const int16_t* psIn, int iN, int16_t* psOut, int32_t* piCount)
{
    int16_t asDoubled[2 * kChunk];
    for (int i = 0; i < iN; i += kChunk)
    {
        const int iLen = iN - i < kChunk ? iN - i : kChunk;
        SPLIBFIX_DAVU_upsampling2(psIn + i, (int16_t)iLen, asDoubled, pState->aiUpState);
        FeedFir(pState, asDoubled, 2 * iLen, psOut, piCount);
    }
}

// 44 and 48 kHz: halved chunk by chunk (chunks are even, so only a last odd sample is dropped,
// as in one pass), then the FIR.
void DownThenFir(DAVU_ResamplerTo16_state* pState, const int16_t* psIn, int iN, int16_t* psOut, int32_t* piCount)
{
    int16_t asHalved[kChunk / 2];
    for (int i = 0; i < iN; i += kChunk)
    {
        const int iLen = iN - i < kChunk ? iN - i : kChunk;
        SPLIBFIX_DAVU_downsampling2(psIn + i, (int16_t)iLen, asHalved, pState->aiDownState);
        FeedFir(pState, asHalved, iLen / 2, psOut, piCount);
    }
}
}  // namespace

extern "C"
{
    int16_t DAVU_ResamplerTo16_init(DAVU_ResamplerTo16_state* pState, int16_t sRateKHz)
    {
        if (!IsRate(sRateKHz))
        {
            return -1;
        }
        pState->sRateKHz = sRateKHz;
        if (Is11To8(sRateKHz))
        {
            pState->sBlockIn = 18;
            pState->sBlockConsumed = 11;
            pState->sBlockOut = 8;
        }
        else if (Is3To2(sRateKHz))
        {
            pState->sBlockIn = 9;
            pState->sBlockConsumed = 3;
            pState->sBlockOut = 2;
        }
        else
        {
            pState->sBlockIn = 0;
            pState->sBlockConsumed = 0;
            pState->sBlockOut = 0;
        }
        DAVU_ResamplerTo16_reset(pState);
        return 0;
    }

    void DAVU_ResamplerTo16_reset(DAVU_ResamplerTo16_state* pState)
    {
        memset(pState->aiUpState, 0, sizeof(pState->aiUpState));
        memset(pState->aiDownState, 0, sizeof(pState->aiDownState));
        memset(pState->aiIn, 0, sizeof(pState->aiIn));
        memset(pState->aiBlockOut, 0, sizeof(pState->aiBlockOut));
        pState->sInFill = 0;
    }

    int32_t DAVU_ResamplerTo16_maxOutCount(int16_t sRateKHz, int16_t sN)
    {
        if (sN < 0 || !IsRate(sRateKHz))
        {
            return 0;
        }
        const int32_t iFir = FirInputCount(sRateKHz, sN);
        if (Is11To8(sRateKHz))
        {
            // At most 17 samples wait; a block needs 18 and leaves 7.
            return 8 * ((iFir + 10) / 11);
        }
        if (Is3To2(sRateKHz))
        {
            // At most 8 samples wait; a block needs 9 and leaves 6.
            return 2 * ((iFir + 2) / 3);
        }
        return sRateKHz == 8 ? 2 * sN : (sRateKHz == 16 ? sN : sN / 2);
    }

    int16_t DAVU_ResamplerTo16(DAVU_ResamplerTo16_state* pState, const int16_t* psIn, int16_t sN, int16_t* psOut,
                               int32_t* piOutCount)
    {
        if (sN < 0 || !IsRate(pState->sRateKHz))
        {
            return -1;
        }
        int32_t iCount = 0;
        switch (pState->sRateKHz)
        {
        case 8:
            SPLIBFIX_DAVU_upsampling2(psIn, sN, psOut, pState->aiUpState);
            iCount = 2 * sN;
            break;
        case 16:
            memmove(psOut, psIn, (size_t)sN * sizeof(int16_t));
            iCount = sN;
            break;
        case 32:
            SPLIBFIX_DAVU_downsampling2(psIn, sN, psOut, pState->aiDownState);
            iCount = sN / 2;
            break;
        case 22:
        case 24: FeedFir(pState, psIn, sN, psOut, &iCount); break;
        case 11:
        case 12: UpThenFir(pState, psIn, sN, psOut, &iCount); break;
        default: DownThenFir(pState, psIn, sN, psOut, &iCount); break;
        }
        *piOutCount = iCount;
        return 0;
    }

    void DAVU_ResamplerTo16_BlockUpdateOut(DAVU_ResamplerTo16_state* pState, int16_t* psOut, int32_t* piOutCount)
    {
        int16_t* psTo = psOut + *piOutCount;
        for (int k = 0; k < pState->sBlockOut; ++k)
        {
            psTo[k] = spl::Sat16(pState->aiBlockOut[k] >> 15);
        }
        *piOutCount += pState->sBlockOut;
        const int iLeft = pState->sInFill - pState->sBlockConsumed;
        const int iKeep = iLeft > 0 ? iLeft : 0;
        memmove(pState->aiIn, pState->aiIn + pState->sBlockConsumed, (size_t)iKeep * sizeof(int32_t));
        pState->sInFill = (int16_t)iKeep;
    }
}
