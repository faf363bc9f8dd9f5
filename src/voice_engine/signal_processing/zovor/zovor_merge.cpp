// Merge: the concealment that was playing joins newly decoded speech at the point where the two
// match best, so the seam falls on a pitch period instead of cutting into one.
#include <string.h>

#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp_math.h"

using namespace zovor_dsp;

namespace
{
constexpr int kMaxUnplayed = 840;
constexpr int kPad = 8;  // zeros before a decimated signal: the filter reaches back a few samples
// The unplayed part and a few periods, or a lag of that length and the longest decode.
constexpr int kExpandedMax = kMaxUnplayed + 2 * ZOVOR_DSP_EXPAND_VECTOR_MAX + ZOVOR_DSP_MAX_DECODED;

// The signal to merge from: the unplayed history, then one expansion repeated as needed.
struct SExpanded
{
    int16_t asPadded[kPad + kExpandedMax];
    int16_t* psX = asPadded + kPad;
    int iLen = 0;
    int iPeriod = 0;  // the expansion's length, repeated at the end

    // Repeats the expansion until iNeeded samples exist (as far as the room allows).
    void Extend(int iNeeded)
    {
        iNeeded = iNeeded < kExpandedMax ? iNeeded : kExpandedMax;
        while (iPeriod > 0 && iLen < iNeeded)
        {
            psX[iLen] = psX[iLen - iPeriod];
            ++iLen;
        }
    }
};

// Mean energy of the first iN samples.
int64_t MeanEnergy(const int16_t* psX, int iN)
{
    return iN > 0 ? Dot64(psX, psX, iN) / iN : 0;
}

// The decoded signal's start within the expanded one: the best-correlated 4 kHz lag from s on.
int16_t AlignmentLag(const ZOVOR_DSP_t* pDsp, const SExpanded& rExp, const int16_t* psD, int iN, int iS)
{
    const int16_t f = pDsp->fsMult;
    int16_t asDec[kPad + 80 * 4] = {};
    memcpy(asDec + kPad, psD, (size_t)(iN < 80 * f ? iN : 80 * f) * sizeof(int16_t));
    int16_t asDec4k[40];
    int16_t asExp4k[100];
    ZOVORDSP_DAVU_downSampleTo4kHz(asDec + kPad + 80 * f, 80 * f, pDsp->fs, asDec4k, 40);
    ZOVORDSP_DAVU_downSampleTo4kHz(rExp.psX + 200 * f, 200 * f, pDsp->fs, asExp4k, 100);

    int iLags = pDsp->expand.maxLag / (2 * f) + 1;
    iLags = iLags < 60 ? iLags : 60;
    int64_t alCorr[60];
    for (int k = 0; k < iLags; ++k)
    {
        alCorr[k] = Dot64(asDec4k, asExp4k + k, 40);
    }
    int16_t asCorr[60];
    ScaleTo16(alCorr, iLags, asCorr);
    const int iStart = iS / (2 * f);
    int16_t sLag = 0;
    int16_t sValue = 0;
    if (iStart < iLags)
    {
        ZOVORDSP_PD_PrblFit(asCorr + iStart, (int16_t)(iLags - iStart), 1, f, &sLag, &sValue);
    }
    return (int16_t)(sLag + iS);
}
}  // namespace

extern "C"
{
    int ZOVORDSP_DAVU_merge(ZOVOR_DSP_t* pDsp, int16_t* psDecoded, int16_t sN, int16_t* psOut, int16_t* psOutLen)
    {
        ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
        if (pRec == nullptr)
        {
            return -1007;
        }
        const int16_t f = pDsp->fsMult;
        const int iN = sN;
        if (iN <= 0)
        {
            *psOutLen = 0;
            return 0;
        }
        ZOVOR_Expand_t* pEx = &pDsp->expand;

        // The overlap expansion first: it cross-fades the end of the history into itself.
        int16_t asExpansion[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        int16_t sExpLen = 0;
        pEx->stopMuting = 1;
        const int iResult = ZOVORDSP_DAVU_expand(pDsp, asExpansion, &sExpLen, 0);
        pEx->stopMuting = 0;
        if (iResult != 0)
        {
            return iResult;
        }
        if (pDsp->endPosition - pDsp->curPosition > kMaxUnplayed)
        {
            pDsp->curPosition = pDsp->endPosition - kMaxUnplayed;
        }
        const int iUnplayed = pDsp->endPosition - pDsp->curPosition;
        SExpanded exp;
        memset(exp.asPadded, 0, kPad * sizeof(int16_t));
        memcpy(exp.psX, pDsp->speechBuffer + pDsp->curPosition, (size_t)iUnplayed * sizeof(int16_t));
        memcpy(exp.psX + iUnplayed, asExpansion, (size_t)sExpLen * sizeof(int16_t));
        exp.iLen = iUnplayed + sExpLen;
        exp.iPeriod = sExpLen;
        exp.Extend(202 * f);

        // Start the decoded speech no quieter than the concealment it follows.
        pDsp->muteFactor = (int16_t)((pEx->expandMuteFactor * pDsp->muteFactor) >> 14);
        const int iWin = 64 * f < iN ? 64 * f : iN;
        const int64_t lExp = MeanEnergy(exp.psX, iWin);
        const int64_t lDec = MeanEnergy(psDecoded, iWin);
        if (lExp < lDec)
        {
            const int64_t lFloor = Isqrt64((lExp << 28) / lDec);
            if (lFloor > pDsp->muteFactor)
            {
                pDsp->muteFactor = (int16_t)(lFloor > 16384 ? 16384 : lFloor);
            }
        }

        const int iTarget =
            (iUnplayed > pDsp->overlapLen + pDsp->samplesPerCall ? iUnplayed : pDsp->overlapLen + pDsp->samplesPerCall);
        int iLag = 0;
        if (pRec->role == 2)
        {
            iLag = pRec->timeScaleLag;
        }
        else
        {
            const int iS = iTarget - iN > 0 ? iTarget - iN : 0;
            iLag = AlignmentLag(pDsp, exp, psDecoded, iN, iS);
            pRec->timeScaleLag = (int16_t)iLag;
        }
        // Whole periods later until the merged signal covers the unplayed part and 10 ms.
        while (iLag + iN < iTarget && sExpLen > 0)
        {
            iLag += sExpLen;
        }
        iLag = iLag < 0 ? 0 : iLag;
        int iL = 202 * f - iLag;
        iL = iL < 60 * f ? iL : 60 * f;
        iL = iL < iN ? iL : iN;
        iL = iL > 0 ? iL : 0;
        exp.Extend(iLag + iL);
        // Bounds of the room, never reached: the lag stays within about one period of the
        // unplayed part, which is at most 840 samples.
        if (iLag + iL > exp.iLen)
        {
            iLag = exp.iLen - iL;
        }
        if (iLag + iN > kExpandedMax)
        {
            iLag = kExpandedMax - iN;
            iL = 0;
        }

        if (pDsp->muteFactor < 16384)
        {
            ZOVORDSP_UnmuteSignal(psDecoded, psDecoded, &pDsp->muteFactor, (int16_t)(4194 / f), (int16_t)iN);
        }
        // The merged signal, lag + n long, continues in the expanded buffer past the lag.
        const int16_t sStep = (int16_t)(16384 / (iL + 1));
        int16_t sF = (int16_t)(16384 - sStep);
        ZOVORDSP_MixVoiceUnvoice(exp.psX + iLag, exp.psX + iLag, psDecoded, &sF, sStep, (int16_t)iL);
        const int iTotal = iLag + iN;
        memcpy(exp.psX + iLag + iL, psDecoded + iL, (size_t)(iN - iL) * sizeof(int16_t));
        const int16_t* asMerged = exp.psX;

        // The part that falls in the unplayed history goes back there; the rest is new.
        const int iBack = iUnplayed < iTotal ? iUnplayed : iTotal;
        memcpy(pDsp->speechBuffer + pDsp->curPosition, asMerged, (size_t)iBack * sizeof(int16_t));
        const int iNew = iTotal - iBack;
        memcpy(psOut, asMerged + iBack, (size_t)iNew * sizeof(int16_t));
        *psOutLen = (int16_t)iNew;
        pEx->consecutiveExpands = 0;
        pDsp->lastMode = ZOVOR_MODE_MERGE;
        return 0;
    }
}
