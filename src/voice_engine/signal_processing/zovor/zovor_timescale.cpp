// Pitch-synchronous time scaling: accelerate removes one pitch period to shrink the buffered
// delay, pre-emptive expand inserts one to grow it; both only where the signal repeats (or is too
// quiet for a seam to be heard).
#include <string.h>

#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp_math.h"

using namespace zovor_dsp;

namespace
{
constexpr int16_t kCorrelated = 14746;  // 0.9 in Q14

// The pitch lag of the start of x in output samples (lags 10 to 9 + iLags at 4 kHz).
int16_t TimeScaleLag(const ZOVOR_DSP_t* pDsp, const int16_t* psX, int iLags)
{
    const int16_t f = pDsp->fsMult;
    int16_t asPadded[8 + 220 * 4];
    memset(asPadded, 0, 8 * sizeof(int16_t));
    memcpy(asPadded + 8, psX, (size_t)(220 * f) * sizeof(int16_t));
    int16_t as4k[110];
    ZOVORDSP_DAVU_downSampleTo4kHz(asPadded + 8 + 220 * f, 220 * f, pDsp->fs, as4k, 110);
    int64_t alCorr[50];
    for (int k = 0; k < iLags; ++k)
    {
        // Each lag against its own energy: over a window of about one period an unnormalised sum
        // leans towards the lag whose segment happens to be louder.
        const int16_t* psLagged = &as4k[60 - 10 - k];
        const int64_t lE = Dot64(psLagged, psLagged, 50);
        const int64_t lC = Dot64(&as4k[60], psLagged, 50);
        alCorr[k] = lE > 0 ? (lC << 12) / (Isqrt64(lE) + 1) : 0;
    }
    int16_t asCorr[50];
    ScaleTo16(alCorr, iLags, asCorr);
    int16_t sLag = 0;
    int16_t sValue = 0;
    ZOVORDSP_PD_PrblFit(asCorr, (int16_t)iLags, 1, f, &sLag, &sValue);
    return (int16_t)(sLag + 20 * f);
}

// Whether the signal around position p is loud enough to need the correlation test, and the
// normalised correlation of the periods before and after it.
bool Active(const ZOVOR_DSP_t* pDsp, const int16_t* psX, int iP, int iL, int16_t* psCorr)
{
    const int64_t e1 = Dot64(psX + iP - iL, psX + iP - iL, iL);
    const int64_t e2 = Dot64(psX + iP, psX + iP, iL);
    const int64_t c = Dot64(psX + iP - iL, psX + iP, iL);
    const int64_t lNoise = pDsp->bgn.initialized ? pDsp->bgn.energy : 75000;
    *psCorr = NormCorrQ14(c, e1, e2);
    return (int64_t)iL * lNoise < (e1 + e2) / 16;
}

int16_t MixStep(int iL)
{
    return (int16_t)(16384 / (iL + 1));
}
}  // namespace

extern "C"
{
    int ZOVORDSP_DAVU_accelerate(ZOVOR_DSP_t* pDsp, const int16_t* psX, int16_t sN, int16_t* psOut, int16_t* psOutLen)
    {
        ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
        if (pRec == nullptr)
        {
            return -1007;
        }
        const int16_t f = pDsp->fsMult;
        if (sN < 239 * f)
        {
            memmove(psOut, psX, (size_t)sN * sizeof(int16_t));
            *psOutLen = sN;
            pDsp->lastMode = ZOVOR_MODE_ACCELERATE_DECLINED;
            return -1000;
        }
        const bool bSlave = pRec->role == 2;
        const int iL = bSlave ? pRec->timeScaleLag : TimeScaleLag(pDsp, psX, 50);
        int16_t sCorr = 0;
        const bool bActive = Active(pDsp, psX, 120 * f, iL, &sCorr);
        const bool bDecline = bSlave ? pRec->extraState == 1 : (bActive && sCorr <= kCorrelated);
        if (!bSlave)
        {
            pRec->timeScaleLag = (int16_t)iL;
        }
        if (bDecline || iL <= 0 || iL > 120 * f)
        {
            if (pRec->role == 1)
            {
                pRec->extraState = 1;
            }
            memmove(psOut, psX, (size_t)sN * sizeof(int16_t));
            *psOutLen = sN;
            pDsp->lastMode = ZOVOR_MODE_ACCELERATE_DECLINED;
            return 0;
        }
        const int iP = 120 * f;
        int16_t asMix[120 * 4];
        int16_t sF = (int16_t)(16384 - MixStep(iL));
        ZOVORDSP_MixVoiceUnvoice(asMix, psX + iP - iL, psX + iP, &sF, MixStep(iL), (int16_t)iL);
        memmove(psOut, psX, (size_t)(iP - iL) * sizeof(int16_t));
        memcpy(psOut + iP - iL, asMix, (size_t)iL * sizeof(int16_t));
        memmove(psOut + iP, psX + iP + iL, (size_t)(sN - iP - iL) * sizeof(int16_t));
        *psOutLen = (int16_t)(sN - iL);
        pDsp->lastMode = bActive ? ZOVOR_MODE_ACCELERATE : ZOVOR_MODE_ACCELERATE_LOW_ENERGY;
        return 0;
    }

    int ZOVORDSP_DAVU_preEmptiveExpand(ZOVOR_DSP_t* pDsp, const int16_t* psX, int16_t sN, int16_t sOldDataLen,
                                       int16_t* psOut, int16_t* psOutLen)
    {
        ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
        if (pRec == nullptr)
        {
            return -1007;
        }
        const int16_t f = pDsp->fsMult;
        int iLags = (2400 - sN) / (2 * f) - 10;
        iLags = iLags > 50 ? 50 : iLags;
        if (sN < 239 * f || sOldDataLen >= sN - pDsp->overlapLen || iLags < 1)
        {
            memmove(psOut, psX, (size_t)sN * sizeof(int16_t));
            *psOutLen = sN;
            pDsp->lastMode = ZOVOR_MODE_PREEMPTIVE_DECLINED;
            return -1000;
        }
        const bool bSlave = pRec->role == 2;
        int iL = bSlave ? (pRec->extraState == 2 ? 0 : pRec->timeScaleLag) : TimeScaleLag(pDsp, psX, iLags);
        int16_t sCorr = 0;
        const bool bActive = Active(pDsp, psX, 120 * f, iL > 0 ? iL : 1, &sCorr);
        bool bDecline = bSlave ? iL == 0 : (bActive && (sCorr <= kCorrelated || 120 * f < sOldDataLen));
        if (!bSlave)
        {
            pRec->timeScaleLag = (int16_t)iL;
        }
        if (!bActive && iL > sN - sOldDataLen)
        {
            iL = sN - sOldDataLen;
        }
        const int iP = 120 * f > sOldDataLen ? 120 * f : sOldDataLen;
        bDecline = bDecline || iL <= 0 || iL > iP || iP + iL > sN;
        if (bDecline)
        {
            if (pRec->role == 1)
            {
                pRec->extraState = 2;
            }
            memmove(psOut, psX, (size_t)sN * sizeof(int16_t));
            *psOutLen = sN;
            pDsp->lastMode = ZOVOR_MODE_PREEMPTIVE_DECLINED;
            return 0;
        }
        int16_t asMix[120 * 4];
        int16_t sF = (int16_t)(16384 - MixStep(iL));
        ZOVORDSP_MixVoiceUnvoice(asMix, psX + iP, psX + iP - iL, &sF, MixStep(iL), (int16_t)iL);
        // The tail moves first: the output may be the input's own buffer.
        memmove(psOut + iP + iL, psX + iP, (size_t)(sN - iP) * sizeof(int16_t));
        memcpy(psOut + iP, asMix, (size_t)iL * sizeof(int16_t));
        if (psOut != psX)
        {
            memcpy(psOut, psX, (size_t)iP * sizeof(int16_t));
        }
        *psOutLen = (int16_t)(sN + iL);
        pDsp->lastMode = bActive ? ZOVOR_MODE_PREEMPTIVE : ZOVOR_MODE_PREEMPTIVE_LOW_ENERGY;
        return 0;
    }
}
