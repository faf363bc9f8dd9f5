// Mobile echo control core: 64-sample blocks, their spectra, the suppression gain, comfort
// noise and overlap-add synthesis.
#include "voice_engine/signal_processing/rez/aecm_core.h"

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

#include <new>
#include <string.h>

using namespace spl;

namespace
{
// Rising half of a square-root Hanning window, Q14.
const int16_t kSqrtHanning[kAecmBins] = {0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,  3951,
                                         4337,  4720,  5101,  5478,  5853,  6224,  6591,  6954,  7313,  7668,  8019,
                                         8364,  8705,  9040,  9370,  9695,  10013, 10326, 10633, 10933, 11227, 11514,
                                         11795, 12068, 12335, 12594, 12845, 13089, 13325, 13553, 13773, 13985, 14189,
                                         14384, 14571, 14749, 14918, 15079, 15231, 15373, 15506, 15631, 15746, 15851,
                                         15947, 16034, 16111, 16179, 16237, 16286, 16325, 16354, 16373, 16384};

struct Spectrum
{
    int16_t asRe[kAecmBins];
    int16_t asIm[kAecmBins];  // negated
    uint16_t auMag[kAecmBins];
    uint32_t uMagSum;
};

// Windowed 128-point FFT of previous and current block, shifted up by q.
void Analyse(const int16_t* psBlocks, int16_t sQ, Spectrum* pSpec)
{
    int16_t asData[4 * kAecmBlock];
    for (int k = 0; k < kAecmBlock; ++k)
    {
        const int32_t iFirst = ShiftLeft32(psBlocks[k], sQ);
        const int32_t iSecond = ShiftLeft32(psBlocks[kAecmBlock + k], sQ);
        asData[2 * k] = (int16_t)((iFirst * kSqrtHanning[k]) >> 14);
        asData[2 * k + 1] = 0;
        asData[2 * (kAecmBlock + k)] = (int16_t)((iSecond * kSqrtHanning[kAecmBlock - k]) >> 14);
        asData[2 * (kAecmBlock + k) + 1] = 0;
    }
    SPLIBFIX_DAVU_cbrev(asData, 7);
    SPLIBFIX_DAVU_cfft(asData, 7, 1);
    pSpec->uMagSum = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        const int16_t sRe = asData[2 * k];
        const int16_t sIm = Sat16(-(int32_t)asData[2 * k + 1]);
        pSpec->asRe[k] = sRe;
        pSpec->asIm[k] = sIm;
        uint32_t uMag;
        if (sRe != 0 && sIm != 0)
        {
            const int32_t iSq = SPLIBFIX_DAVU_l_add_sat(sRe * sRe, sIm * sIm);
            uMag = (uint32_t)SPLIBFIX_DAVU_sqrt(iSq);
        }
        else
        {
            const int32_t iSum = sRe + sIm;
            uMag = (uint32_t)(iSum < 0 ? -iSum : iSum);
        }
        pSpec->auMag[k] = (uint16_t)uMag;
        pSpec->uMagSum += uMag;
    }
}

int16_t StepSize(const AecmCore* pCore)
{
    if (!pCore->sFarActive)
    {
        return 0;
    }
    if (pCore->sStage == 0)
    {
        return 1;
    }
    if (pCore->sFarMin >= pCore->sFarMax)
    {
        return 10;
    }
    const int32_t iMu = 9 - (9 * (pCore->asFarLog[0] - pCore->sFarMin)) / (pCore->sFarMax - pCore->sFarMin);
    return (int16_t)(iMu < 1 ? 1 : iMu);
}

// Sets the suppression target and the smoothed suppression gain; returns the weight (Q14) of the
// magnitude rule beside the power rule in the gains (see BinGain).
int32_t UpdateSuppressionGain(AecmCore* pCore, bool bDoubleTalk)
{
    int32_t iMagnitudeWeight = 16384;
    int32_t iTarget = 0;
    if (pCore->sFarActive)
    {
        int32_t iDe = pCore->asNearLog[0] - pCore->asStoredLog[0];
        iDe = iDe < 0 ? -iDe : iDe;
        if (iDe < 200)
        {
            iTarget = 3072 - (1536 * iDe + 100) / 200;
        }
        else if (iDe < 400)
        {
            iTarget = 256 + (1280 * (400 - iDe) + 100) / 200;
        }
        else
        {
            iTarget = 256;
        }
        // Overdrive only a near signal that the far end explains: in double talk the near talker
        // stands beside the echo, and overdriving the echo estimate would remove the talker too.
        const float fEcho =
            (pCore->fCoherence - AecmLearnCoherence(pCore)) / (AecmEchoCoherence(pCore) - AecmLearnCoherence(pCore));
        const float fWeight = bDoubleTalk ? 0.0f : (fEcho < 0 ? 0.0f : (fEcho > 1 ? 1.0f : fEcho));
        iTarget = 256 + (int32_t)((float)(iTarget - 256) * fWeight);
        iMagnitudeWeight = (int32_t)(fWeight * 16384.0f);
    }
    const int32_t iMax = iTarget > pCore->sSupTarget ? iTarget : pCore->sSupTarget;
    pCore->sSupGain = (int16_t)(pCore->sSupGain + ((iMax - pCore->sSupGain) >> 4));
    pCore->sSupTarget = (int16_t)iTarget;
    return iMagnitudeWeight;
}

// Ratio (Q14) of the smoothed echo, overdriven by the suppression gain, to the smoothed near
// magnitude: 0 when there is no echo, kAboveOne when the echo is the larger.
constexpr int32_t kAboveOne = 16385;

int32_t EchoRatio(int32_t iEcho, int16_t sGain, int16_t sNear, int iQBase)
{
    const int iZe = SPLIBFIX_DAVU_L_norm(iEcho) + 1;
    const int iZg = SPLIBFIX_DAVU_S_norm(sGain) + 1;
    uint32_t uP;
    int iQ;
    if (iZe + iZg < 17)
    {
        const int iH = 17 - iZg - iZe;
        uP = iH < iZe ? (uint32_t)iEcho * (uint32_t)(sGain >> iH) : (uint32_t)sGain * (uint32_t)(iEcho >> iH);
        iQ = iH + iQBase;
    }
    else
    {
        uP = (uint32_t)iEcho * (uint32_t)sGain;
        iQ = iQBase;
    }
    if (uP == 0)
    {
        return 0;
    }
    if (sNear <= 0)
    {
        return kAboveOne;
    }
    const uint32_t uR = SPLIBFIX_DAVU_div_U32_U16(uP + (uint32_t)(sNear / 2), (uint16_t)sNear);
    const int32_t iR = ShiftLeft32((int32_t)uR, iQ);
    if (iR > 16384)
    {
        return kAboveOne;
    }
    return iR < 0 ? 0 : iR;
}

// Q14 gain from the ratio r: 1 - r where the block is taken as echo alone (weight 16384), and the
// gentler 1 - r^2, which keeps a near talker's bins beside the echo, as far as it is not.
int32_t BinGain(int32_t iRatio, int32_t iMagnitudeWeight)
{
    if (iRatio > 16384)
    {
        return 0;
    }
    const int32_t iMagnitude = 16384 - iRatio;
    const int32_t iPower = 16384 - ((iRatio * iRatio) >> 14);
    return (int32_t)(((int64_t)iMagnitudeWeight * iMagnitude + (int64_t)(16384 - iMagnitudeWeight) * iPower) >> 14);
}

// While a near talker is taken to speak no bin is taken down by more than this (Q14): a near
// talker under a louder echo is not pushed far below what echo control off would let through, and
// the echo beside him is partly masked by him.
constexpr int32_t kDoubleTalkFloor = 4096;

// Gains per bin; returns how many are not 0. In double talk the echo is not overdriven and a near
// magnitude rising above its smoothed value counts at once, so that a talker's onset passes. With
// bFloor (a near talker is taken to speak) no gain is below the floor.
int ComputeGains(AecmCore* pCore, const Spectrum& rNear, bool bDoubleTalk, bool bFloor, int32_t iMagnitudeWeight,
                 int32_t* piGain)
{
    const int iShift = pCore->sQNear - pCore->sQNearPrev;
    const int iQBase = pCore->sQNear - 6 - pCore->sQFarRoom;
    int iNonZero = 0;
    for (int k = 0; k < kAecmBins; ++k)
    {
        // In 64 bits: echo estimates reach 2^31, and 50 times their change does not fit 32 bits.
        const int64_t lDiff = (int64_t)pCore->auEchoEstimate[k] - pCore->aiEchoSmooth[k];
        pCore->aiEchoSmooth[k] = (int32_t)(pCore->aiEchoSmooth[k] + ((lDiff * 50) >> 8));
        const int16_t sAligned = AecmRealign(pCore->asNearSmooth[k], iShift);
        pCore->asNearSmooth[k] = Sat16((int32_t)sAligned + (((int32_t)rNear.auMag[k] - sAligned) >> 4));
        int16_t sNear = pCore->asNearSmooth[k];
        int16_t sGain = pCore->sSupGain;
        if (bDoubleTalk)
        {
            const int16_t sNow = (int16_t)(rNear.auMag[k] > 32767 ? 32767 : rNear.auMag[k]);
            sNear = sNow > sNear ? sNow : sNear;
            sGain = 256;
        }
        piGain[k] = BinGain(EchoRatio(pCore->aiEchoSmooth[k], sGain, sNear, iQBase), iMagnitudeWeight);
        if (bFloor && piGain[k] < kDoubleTalkFloor)
        {
            piGain[k] = kDoubleTalkFloor;
        }
        iNonZero += piGain[k] != 0;
    }
    return iNonZero;
}

void NonLinear(int32_t* piGain, int iNonZero)
{
    for (int k = 0; k < kAecmBins; ++k)
    {
        if (iNonZero < 3 || piGain[k] <= 3276)
        {
            piGain[k] = 0;
        }
        else if (piGain[k] > 16384)
        {
            piGain[k] = 16384;
        }
    }
}

// Tracks the noise level of each bin and returns the comfort-noise amplitudes.
void NoiseAmplitudes(AecmCore* pCore, const Spectrum& rNear, const int32_t* piGain, int32_t* piAmp)
{
    const int iS = pCore->sNoiseCount < 100 ? 7 : 9;
    if (pCore->sNoiseCount < 100)
    {
        pCore->sNoiseCount++;
    }
    for (int k = 0; k < kAecmBins; ++k)
    {
        const int iToNoise = pCore->asNoiseQ[k] - pCore->sQNear;
        const int32_t iNear = ShiftLeft32(rNear.auMag[k], iToNoise);
        int32_t& riNoise = pCore->aiNoise[k];
        if (iNear < riNoise)
        {
            riNoise -= (riNoise - iNear) >> iS;
        }
        else if (riNoise < 0x7ff001ff)
        {
            riNoise = Sat32(((int64_t)riNoise * 2049) >> 11);
        }
        int32_t iLevel = ShiftRight32(riNoise, iToNoise);
        if (iLevel > 32767)
        {
            iLevel = 32767;
            riNoise = ShiftLeft32(32767, iToNoise);
        }
        piAmp[k] = (iLevel * (16384 - piGain[k])) >> 14;
    }
}

void AddComfortNoise(AecmCore* pCore, const int32_t* piAmp, Spectrum* pSpec)
{
    int16_t asRand[kAecmBlock];
    SPLIBFIX_DAVU_w16randuarr(asRand, kAecmBlock, &pCore->iSeed);
    for (int k = 1; k < kAecmBins; ++k)
    {
        const int iIndex = (asRand[k - 1] * 359) >> 15;
        pSpec->asRe[k] = Sat16(pSpec->asRe[k] + ((SPLIBFIX_DAVU_cosTbl[iIndex] * piAmp[k]) >> 13));
        pSpec->asIm[k] = Sat16(pSpec->asIm[k] + ((SPLIBFIX_DAVU_sinTbl[iIndex] * -piAmp[k]) >> 13));
    }
}

// Inverse FFT of the conjugate-symmetric spectrum and overlap-add.
void Synthesise(AecmCore* pCore, const Spectrum& rSpec, int16_t* psOut)
{
    int16_t asData[4 * kAecmBlock];
    for (int k = 0; k < kAecmBins; ++k)
    {
        asData[2 * k] = rSpec.asRe[k];
        asData[2 * k + 1] = Sat16(-(int32_t)rSpec.asIm[k]);
    }
    asData[1] = 0;
    asData[2 * kAecmBlock + 1] = 0;
    for (int k = 1; k < kAecmBlock; ++k)
    {
        asData[2 * (2 * kAecmBlock - k)] = rSpec.asRe[k];
        asData[2 * (2 * kAecmBlock - k) + 1] = rSpec.asIm[k];
    }
    SPLIBFIX_DAVU_cbrev(asData, 7);
    const int iShift = SPLIBFIX_DAVU_cifft(asData, 7, 1) - pCore->sQNear;
    for (int i = 0; i < kAecmBlock; ++i)
    {
        const int32_t iY = ShiftLeft32((kSqrtHanning[i] * asData[2 * i] + 8192) >> 14, iShift);
        psOut[i] = Sat16((int64_t)iY + pCore->asOverlap[i]);
        const int32_t iNext = ShiftLeft32((kSqrtHanning[kAecmBlock - i] * asData[2 * (kAecmBlock + i)]) >> 14, iShift);
        pCore->asOverlap[i] = Sat16(iNext);
    }
}

void InitNoise(AecmCore* pCore)
{
    for (int k = 0; k < kAecmBins; ++k)
    {
        const int32_t iSq = (65 - k) * (65 - k);
        if (k < 16)
        {
            pCore->aiNoise[k] = iSq * 16;
            pCore->asNoiseQ[k] = 10;
        }
        else if (k < 32)
        {
            pCore->aiNoise[k] = iSq * 32;
            pCore->asNoiseQ[k] = 11;
        }
        else
        {
            pCore->aiNoise[k] = 73984;
            pCore->asNoiseQ[k] = 12;
        }
    }
}
}  // namespace

int16_t AecmRealign(int16_t sValue, int iShift)
{
    if (iShift <= 0)
    {
        return (int16_t)(sValue >> (-iShift > 15 ? 15 : -iShift));
    }
    if (sValue <= 0)
    {
        return sValue < 0 ? (int16_t)-32768 : 0;
    }
    return iShift >= 15 ? (int16_t)32767 : Sat16((int32_t)sValue << iShift);
}

int AecmCoreCreate(AecmCore** ppCore)
{
    *ppCore = nullptr;
    AecmCore* pCore = new (std::nothrow) AecmCore();
    if (pCore == nullptr)
    {
        return -1;
    }
    if (AECMOBFIX_DAVU_createBuf(&pCore->pFarFifo, kAecmFifo) != 0 ||
        AECMOBFIX_DAVU_createBuf(&pCore->pNearFifo, kAecmFifo) != 0 ||
        AECMOBFIX_DAVU_createBuf(&pCore->pOutFifo, kAecmFifo) != 0)
    {
        AecmCoreFree(pCore);
        return -1;
    }
    *ppCore = pCore;
    return 0;
}

void AecmCoreFree(AecmCore* pCore)
{
    if (pCore == nullptr)
    {
        return;
    }
    AECMOBFIX_DAVU_freeBuf(pCore->pFarFifo);
    AECMOBFIX_DAVU_freeBuf(pCore->pNearFifo);
    AECMOBFIX_DAVU_freeBuf(pCore->pOutFifo);
    delete pCore;
}

int AecmCoreInit(AecmCore* pCore, int32_t iRate)
{
    AECMOBFIX_DAVU_buf* apFifo[3] = {pCore->pFarFifo, pCore->pNearFifo, pCore->pOutFifo};
    memset(pCore, 0, sizeof(*pCore));
    pCore->pFarFifo = apFifo[0];
    pCore->pNearFifo = apFifo[1];
    pCore->pOutFifo = apFifo[2];
    for (AECMOBFIX_DAVU_buf* pFifo : apFifo)
    {
        if (AECMOBFIX_DAVU_initBuf(pFifo) != 0)
        {
            return -1;
        }
    }
    pCore->sRateFactor = (int16_t)(iRate / 8000);
    pCore->iSeed = 666;
    pCore->sSlot = kAecmHistory;
    pCore->sDelayBlocks = 8;
    pCore->sNlp = 1;
    pCore->iPrevErrStored = 1000;
    pCore->iPrevErrAdapt = 1000;
    pCore->iStoreThreshold = 0x7fffffff;
    pCore->sFarMin = 32767;
    pCore->sFarMax = -32768;
    pCore->sSupTarget = 256;
    pCore->sSupGain = 256;
    pCore->sFarQuiet = kAecmHistory;
    pCore->sRoomTail = 1;
    InitNoise(pCore);
    return 0;
}

void AecmCoreFrame(AecmCore* pCore, const int16_t* psFar, const int16_t* psNear, int16_t* psOut)
{
    AECMOBFIX_DAVU_writeBuf(pCore->pFarFifo, psFar, kAecmFrame);
    AECMOBFIX_DAVU_writeBuf(pCore->pNearFifo, psNear, kAecmFrame);
    int16_t asFar[kAecmBlock], asNear[kAecmBlock], asOut[kAecmBlock];
    while (AECMOBFIX_DAVU_getBufSize(pCore->pFarFifo) >= kAecmBlock)
    {
        AECMOBFIX_DAVU_readBuf(pCore->pFarFifo, asFar, kAecmBlock);
        AECMOBFIX_DAVU_readBuf(pCore->pNearFifo, asNear, kAecmBlock);
        AecmCoreBlock(pCore, asFar, asNear, asOut);
        AECMOBFIX_DAVU_writeBuf(pCore->pOutFifo, asOut, kAecmBlock);
    }
    const int32_t iFill = AECMOBFIX_DAVU_getBufSize(pCore->pOutFifo);
    if (iFill < kAecmFrame)
    {
        AECMOBFIX_DAVU_stuffBuf(pCore->pOutFifo, kAecmFrame - iFill);
    }
    AECMOBFIX_DAVU_readBuf(pCore->pOutFifo, psOut, kAecmFrame);
}

void AecmCoreBlock(AecmCore* pCore, const int16_t* psFar, const int16_t* psNear, int16_t* psOut)
{
    if (pCore->sStage < 2)
    {
        pCore->sStage = (int16_t)(pCore->iBlockCount < 512 ? 0 : (pCore->iBlockCount < 1024 ? 1 : 2));
    }
    memcpy(pCore->asFarBlocks + kAecmBlock, psFar, sizeof(int16_t) * kAecmBlock);
    memcpy(pCore->asNearBlocks + kAecmBlock, psNear, sizeof(int16_t) * kAecmBlock);
    pCore->sQNearPrev = pCore->sQNear;
    pCore->sQNear = SPLIBFIX_DAVU_S_norm(SPLIBFIX_DAVU_w16maxAbsValue(pCore->asNearBlocks, 2 * kAecmBlock));
    const int16_t sQFar = SPLIBFIX_DAVU_S_norm(SPLIBFIX_DAVU_w16maxAbsValue(pCore->asFarBlocks, 2 * kAecmBlock));

    Spectrum near, far;
    Analyse(pCore->asNearBlocks, pCore->sQNear, &near);
    Analyse(pCore->asFarBlocks, sQFar, &far);

    const int16_t sDelay = AecmEstimateDelay(pCore, far.auMag, near.auMag, sQFar);
    int16_t sFarSlot = (int16_t)(pCore->sSlot - sDelay);
    if (sFarSlot < 0)
    {
        sFarSlot = (int16_t)(sFarSlot + kAecmHistory);
    }
    AecmCoherence(pCore, near.asRe, near.asIm, pCore->sQNear, far.asRe, far.asIm, sQFar, sFarSlot);
    AecmFarRoom(pCore, sFarSlot);
    AecmCalcEnergies(pCore, near.auMag, sFarSlot);
    const bool bDoubleTalk = AecmDoubleTalk(pCore, near.auMag, sFarSlot);
    AecmLearnTail(pCore, near.auMag, bDoubleTalk);
    // A near signal the far end does not explain (a near talker, with or without echo beside it)
    // teaches the channel nothing: learning from it would make the control remove the talker. Nor
    // does one while a near talker is heard: his blocks that happen to look explained would raise
    // the channel to his level.
    const int16_t sMu = pCore->fCoherence >= AecmLearnCoherence(pCore) && !bDoubleTalk ? StepSize(pCore) : 0;
    // The stages count from the far end's first word: the silence before it (a call's first
    // seconds, before the far talker speaks) teaches the channel nothing and must not use up the
    // stage that learns it fast. Only the first 1024 blocks matter; the count stops before it
    // could overflow in a long call.
    const bool bFarSpoke = pCore->sMeanBlocks > 0;
    pCore->iBlockCount += bFarSpoke && pCore->iBlockCount < kMax32 ? 1 : 0;
    AecmUpdateChannel(pCore, near.auMag, sMu);
    const bool bDoubleTalkGains = bDoubleTalk && AecmDoubleTalkGains(pCore);
    const int32_t iMagnitudeWeight = UpdateSuppressionGain(pCore, bDoubleTalkGains);

    int32_t aiGain[kAecmBins];
    const int iNonZero = ComputeGains(pCore, near, bDoubleTalkGains, bDoubleTalk, iMagnitudeWeight, aiGain);
    AecmStartGuard(pCore, near.auMag, sDelay, aiGain);
    // A near talker's quiet bins beside the echo are kept in double talk.
    if (pCore->sNlp && !bDoubleTalkGains)
    {
        NonLinear(aiGain, iNonZero);
    }
    for (int k = 0; k < kAecmBins; ++k)
    {
        near.asRe[k] = (int16_t)((near.asRe[k] * aiGain[k] + 8192) >> 14);
        near.asIm[k] = (int16_t)((near.asIm[k] * aiGain[k] + 8192) >> 14);
    }
    int32_t aiAmp[kAecmBins];
    NoiseAmplitudes(pCore, near, aiGain, aiAmp);
    AddComfortNoise(pCore, aiAmp, &near);
    Synthesise(pCore, near, psOut);

    memcpy(pCore->asFarBlocks, pCore->asFarBlocks + kAecmBlock, sizeof(int16_t) * kAecmBlock);
    memcpy(pCore->asNearBlocks, pCore->asNearBlocks + kAecmBlock, sizeof(int16_t) * kAecmBlock);
}
