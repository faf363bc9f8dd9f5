// Concealment of missing speech (a periodic continuation of the last pitch cycles mixed with
// shaped noise, muted over time) and the background-noise model mixed under it.
#include <string.h>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp_math.h"

using spl::Sat16;
using namespace zovor_dsp;

namespace
{
// Fills gaps in speech with one pitch period per call. The first call of a run analyses the
// history for two pitch lags, two voiced vectors, a noise filter, a voiced share and a mute slope;
// later calls reuse that state in pDsp->expand and step through the lags. Each period mixes voiced
// signal with filtered noise, is faded, and gets background noise added from a model learnt on
// quiet frames. consecutiveExpands tells whether a run starts and how far it has got, so it has to
// be 0 when a new gap begins.
constexpr int16_t kVFraction[4] = {-5179, 19931, -16422, 5776};

// seed += increment per sample; the table entry at (seed & 255).
void RandomVec(int32_t* piSeed, int16_t* psOut, int iN, int16_t sIncrement)
{
    // The seed lives on between calls, so the next block goes on through the table where this one
    // stopped.
    for (int i = 0; i < iN; ++i)
    {
        *piSeed += sIncrement;
        psOut[i] = ZOVOR_DAVU_randnTbl[*piSeed & 255];
    }
}

// Random sequence in chunks of 256, the step growing by 2 (mod 256) per chunk.
void DrawRandom(ZOVOR_Expand_t* pEx, int16_t* psOut, int iN)
{
    for (int iDone = 0; iDone < iN; iDone += 256)
    {
        const int iChunk = iN - iDone < 256 ? iN - iDone : 256;
        RandomVec(&pEx->randomSeed, psOut + iDone, iChunk, pEx->seedIncrement);
        // Analyse sets the step to 1, and adding 2 keeps it odd (255 is followed by 1). An odd
        // step visits each of the 256 table positions once per full chunk, where an even one would
        // repeat a part of them.
        pEx->seedIncrement = (int16_t)((pEx->seedIncrement + 2) & 255);
    }
}

// Scales by gain with a rounding right shift.
void ScaleShift(int16_t* psX, int iN, int16_t sGain, int16_t sShift)
{
    // Shifts of 0 and 1 get no rounding term. With a gain of 8192 and a shift of 14, the sample
    // 1000 becomes 500.
    const int64_t lRound = sShift >= 2 ? (int64_t)1 << (sShift - 1) : 0;
    for (int i = 0; i < iN; ++i)
    {
        psX[i] = Sat16((int32_t)(((int64_t)psX[i] * sGain + lRound) >> sShift));
    }
}

// Least sum of absolute differences between the last 20 fsMult samples and those lag earlier,
// over [lo, hi]; the first minimum wins.
int16_t MinDistortion(const int16_t* psEnd, int16_t sFsMult, int iLo, int iHi, int32_t* piDist)
{
    const int iLen = 20 * sFsMult;
    int32_t iBest = INT32_MAX;
    int16_t sBestLag = (int16_t)iLo;
    for (int iLag = iLo; iLag <= iHi; ++iLag)
    {
        int32_t iSum = 0;
        for (int i = -iLen; i < 0; ++i)
        {
            const int32_t iD = psEnd[i] - psEnd[i - iLag];
            iSum += iD < 0 ? -iD : iD;
        }
        if (iSum < iBest)
        {
            iBest = iSum;
            sBestLag = (int16_t)iLag;
        }
    }
    *piDist = iBest;
    return sBestLag;
}

// The three correlation candidates and their distortion lags: the best pair by the ratio of
// correlation to distortion.
void FindLags(const ZOVOR_DSP_t* pDsp, int16_t* psC, int16_t* psD)
{
    const int16_t f = pDsp->fsMult;
    const int16_t* psEnd = pDsp->speechBuffer + pDsp->endPosition;
    int16_t as4k[124];
    ZOVORDSP_DAVU_downSampleTo4kHz(psEnd, 248 * f, pDsp->fs, as4k, 124);
    int64_t alCorr[54];
    // The last 60 samples at 4 kHz (15 ms) are compared with those 10 to 63 samples earlier, that
    // is 2.5 to 15.75 ms. The deepest read is index 1, so the 124 samples are enough.
    for (int k = 0; k < 54; ++k)
    {
        alCorr[k] = Dot64(&as4k[64], &as4k[64 - 10 - k], 60);
    }
    int16_t asCorr[54];
    ScaleTo16(alCorr, 54, asCorr);
    int16_t asLags[3];
    int16_t asValues[3];
    ZOVORDSP_PD_PrblFit(asCorr, 51, 3, f, asLags, asValues);
    int iBest = -1;
    int64_t lBestValue = 0;
    int64_t lBestDist = 1;
    for (int p = 0; p < 3; ++p)
    {
        // Peak positions count from the shortest lag, 10 samples at 4 kHz, which is 20 f samples
        // at the full rate. The search around each peak then stays within 20 f to 120 f - 1.
        const int c = asLags[p] + 20 * f;
        const int iLo = c - 4 * f > 20 * f ? c - 4 * f : 20 * f;
        const int iHi = c + 4 * f < 120 * f - 1 ? c + 4 * f : 120 * f - 1;
        int32_t iDist = 0;
        const int16_t sD = MinDistortion(psEnd, f, iLo, iHi > iLo ? iHi : iLo, &iDist);
        const int64_t lDist = iDist > 0 ? iDist : 1;
        const int64_t lValue = asValues[p] > 0 ? asValues[p] : 0;
        // Compares the ratios by cross-multiplying, which avoids a division. Correlation 90 with
        // distortion 30 beats 100 with 50, since 90 * 50 = 4500 is above 100 * 30 = 3000. The test
        // on iBest takes the first candidate even when its correlation is 0, so both outputs are
        // set.
        if (iBest < 0 || lValue * lBestDist > lBestValue * lDist)
        {
            iBest = p;
            lBestValue = lValue;
            lBestDist = lDist;
            *psC = (int16_t)(c < 120 * f ? c : 120 * f - 1);
            *psD = sD;
        }
    }
}

// Normalised correlation of the end of the history with the history |C - D| + 1 lags back.
int16_t Voicing(const ZOVOR_DSP_t* pDsp, int16_t sC, int16_t sD)
{
    const int16_t f = pDsp->fsMult;
    // The window follows the distortion lag but stays between 60 f and 120 f samples (7.5 to 15
    // ms).
    int iWin = sD + 10 < 120 * f ? sD + 10 : 120 * f;
    iWin = iWin < 60 * f ? 60 * f : iWin;
    const int16_t* psX = pDsp->speechBuffer + pDsp->endPosition - iWin;
    const int iFirst = sC < sD ? sC : sD;
    const int iCount = (sC > sD ? sC - sD : sD - sC) + 1;
    int64_t lBest = INT64_MIN;
    int iBestLag = iFirst;
    // Tries the lags from the smaller of C and D up to the larger, both included: 60 and 64 give
    // 60, 61, 62, 63 and 64. The raw correlation picks the lag; only the winner is normalised by
    // the two energies.
    for (int k = 0; k < iCount; ++k)
    {
        const int64_t lC = Dot64(psX, psX - iFirst - k, iWin);
        if (lC > lBest)
        {
            lBest = lC;
            iBestLag = iFirst + k;
        }
    }
    return NormCorrQ14(lBest, Dot64(psX, psX, iWin), Dot64(psX - iBestLag, psX - iBestLag, iWin));
}

// Order-6 LPC of the recent speech and the gain that gives the noise part the residual's level.
void NoiseModel(ZOVOR_DSP_t* pDsp)
{
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    const int16_t f = pDsp->fsMult;
    const int16_t* psEnd = pDsp->speechBuffer + pDsp->endPosition;
    int64_t alR[7];
    AutoCorr64(psEnd - 160 * f, 160 * f, 6, alR);
    // Without a usable predictor the filter becomes 4096 (1.0 in Q12) followed by zeros, which
    // passes the noise through unshaped.
    if (!Lpc(alR, 6, pEx->arFilter))
    {
        memset(pEx->arFilter, 0, sizeof pEx->arFilter);
        pEx->arFilter[0] = 4096;
    }
    // The filter starts from the last six real samples, so the noise carries on from the speech.
    // Later periods of the run continue from the state left here.
    memcpy(pEx->arFilterState, psEnd - 6, sizeof pEx->arFilterState);
    const int64_t lRes = ResidualEnergy(psEnd - 128, 128, pEx->arFilter, 6);
    GainForRms(Isqrt64(lRes / 128), &pEx->arGain, &pEx->arGainScale);
}

// Maps the voicing (Q14) to the voiced share (Q14) by a cubic with Q12 coefficients; below 7876,
// about 0.48, the concealment is to be all noise. At 7876 the cubic gives 4994. At 16384 the
// coefficients add up to 4106, which gives 16424 and is clamped to 16384.
int16_t VoiceMix(int16_t sRho)
{
    if (sRho < 7876)
    {
        return 0;
    }
    const int64_t r = sRho;
    const int64_t r2 = (r * r) >> 14;
    const int64_t r3 = (r2 * r) >> 14;
    const int64_t lSum =
        ((int64_t)kVFraction[0] * 16384 + kVFraction[1] * r + kVFraction[2] * r2 + kVFraction[3] * r3) >> 12;
    return (int16_t)(lSum < 0 ? 0 : (lSum > 16384 ? 16384 : lSum));
}

// Derives the fade per sample from iR, the newer-to-older amplitude ratio in Q13 (8192 is 1.0), in
// units where 2^20 is full scale. It reads voiceMixFactor, so VoiceMix must have run before. The
// slope is a magnitude; the caller negates it for the concealment.
void MuteSlope(ZOVOR_Expand_t* pEx, int32_t iR, int16_t sD, int16_t sFsMult)
{
    if (iR > 12288)
    {
        // A ratio above 1.5 means the speech was growing. s is (1 - 1 / ratio) / D times 2^20,
        // then cut to an eighth, or to a half from a ratio of 1.8. With iR = 16384 and D = 80,
        // iDen is 5120, s is 6553 and the slope 3277.
        const int32_t iDen = (sD * iR) >> 8;
        const int32_t s = iDen > 0 ? ((iR - 8192) * 4096) / iDen : 0;
        pEx->muteSlope = (int16_t)(iR < 14747 ? (s + 4) >> 3 : (s + 1) >> 1);
        pEx->mixInUnvoiced = 1;
        return;
    }
    pEx->mixInUnvoiced = 0;
    // Decaying speech goes on decaying at the rate measured: iR = 4096 and D = 64 give 4096 * 128
    // / 64 = 8192, half the amplitude over one lag.
    int32_t iSlope = iR < 8192 ? ((8192 - iR) * 128) / sD : 0;
    if (pEx->voiceMixFactor < 13108)
    {
        // A voiced share below 0.8 fades at least this fast, 0.005 per sample at 8 kHz, or 25 ms
        // to silence. More strongly voiced speech has no such floor and may hold its level at
        // first.
        const int32_t iFloor = 5243 / sFsMult;
        pEx->muteSlope = (int16_t)(iSlope > iFloor ? iSlope : iFloor);
    }
    else
    {
        pEx->muteSlope = (int16_t)(iR < 8029 ? iSlope : 0);
    }
}

// Both expansion vectors (the second scaled towards the first's energy) and the amplitude ratio.
int32_t ExpansionVectors(ZOVOR_DSP_t* pDsp, int16_t sC)
{
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    // Needs maxLag already set. Anything beyond iLen stays zero, which matters when a muted run
    // later widens its lags to 120 f and reads further into the vectors.
    const int iLen = pDsp->overlapLen + pEx->maxLag;
    const int16_t* psEnd = pDsp->speechBuffer + pDsp->endPosition;
    memset(pEx->expandVector0, 0, sizeof pEx->expandVector0);
    memset(pEx->expandVector1, 0, sizeof pEx->expandVector1);
    memcpy(pEx->expandVector0, psEnd - iLen, (size_t)iLen * sizeof(int16_t));
    const int16_t* psOld = psEnd - iLen - sC;
    int64_t e0 = Dot64(pEx->expandVector0, pEx->expandVector0, iLen);
    int64_t e1 = Dot64(psOld, psOld, iLen);
    // The older stretch is used only if the two amplitudes differ by less than a factor of 2,
    // which also keeps iR between 4096 and 16384.
    if (e1 > 0 && e0 < 4 * e1 && e1 < 4 * e0)
    {
        // Both energies are brought below 2^36 so that e0 << 26 fits in 64 bits. Shifting them
        // together keeps their ratio.
        while (e0 >= ((int64_t)1 << 36) || e1 >= ((int64_t)1 << 36))
        {
            e0 >>= 2;
            e1 >>= 2;
        }
        const int32_t iR = (int32_t)Isqrt64((e0 << 26) / (e1 > 0 ? e1 : 1));
        for (int i = 0; i < iLen; ++i)
        {
            pEx->expandVector1[i] = Sat16((psOld[i] * iR + 4096) >> 13);
        }
        return iR;
    }
    memcpy(pEx->expandVector1, pEx->expandVector0, (size_t)iLen * sizeof(int16_t));
    // With an unusable older stretch both vectors are the same and the ratio is pinned: 4096 if
    // that stretch was silent or much louder, 16384 if it was much quieter.
    return (e1 == 0 || e1 >= 4 * e0) ? 4096 : 16384;
}

void Analyse(ZOVOR_DSP_t* pDsp)
{
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    const int16_t f = pDsp->fsMult;
    // The index starts one below zero because each expansion steps it before use, so the first
    // period uses lag 0.
    pEx->currentLagIndex = -1;
    pEx->lagIndexDirection = 1;
    pEx->expandMuteFactor = 16384;
    pDsp->bgn.muteFactor = 0;
    pEx->seedIncrement = 1;

    int16_t sC = 0;
    int16_t sD = 0;
    ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
    // Role 2 takes over the lags in the shared record, so both channels produce periods of equal
    // length. If either lag is missing it searches like the other roles, which leave their result
    // in the record.
    if (pRec->role == 2 && pRec->bestLag > 0 && pRec->correlationLag > 0)
    {
        sD = pRec->bestLag;
        sC = pRec->correlationLag;
    }
    else
    {
        FindLags(pDsp, &sC, &sD);
        pRec->bestLag = sD;
        pRec->correlationLag = sC;
    }
    pEx->maxLag = sC > sD ? sC : sD;
    const int16_t sRho = Voicing(pDsp, sC, sD);
    pEx->lastVoicing = sRho;
    const int32_t iR = ExpansionVectors(pDsp, sC);
    pEx->lags[0] = sD;
    if (sC == sD)
    {
        pEx->lags[1] = pEx->lags[2] = sD;
    }
    else
    {
        // The middle lags lie between D and C, the last one rounded towards C: C = 60 and D = 64
        // give 64, 62 and 61. None exceeds maxLag, as VoicedVector expects.
        pEx->lags[1] = (int16_t)((sC + sD) >> 1);
        pEx->lags[2] = (int16_t)(sD > sC ? (sC + sD - 1) >> 1 : (sC + sD + 1) >> 1);
    }
    NoiseModel(pDsp);
    pEx->voiceMixFactor = VoiceMix(sRho);
    MuteSlope(pEx, iR, sD, f);
    (void)f;
}

// The background noise of this expansion, at its mute factor.
void BackgroundNoise(ZOVOR_DSP_t* pDsp, int16_t* psNoise, int iN, int16_t sNoiseOnly)
{
    ZOVOR_Bgn_t* pBgn = &pDsp->bgn;
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    // Until a model has been learnt there is nothing to shape, so the caller gets silence.
    if (!pBgn->initialized)
    {
        memset(psNoise, 0, (size_t)iN * sizeof(int16_t));
        return;
    }
    DrawRandom(pEx, psNoise, iN);
    ScaleShift(psNoise, iN, pBgn->scale, pBgn->scaleShift);
    ArFilter(pBgn->filter, 8, psNoise, iN, pBgn->filterState);
    const int16_t f = pDsp->fsMult;
    // In fade mode the noise itself dies away after 200 expansions. Once its factor has reached 0,
    // the next branch keeps it silent.
    const bool bPastFade = pBgn->mode == DAVU_BGN_FADE && pEx->consecutiveExpands >= 200;
    if (bPastFade && pBgn->muteFactor > 0)
    {
        // The branch order matters. Noise that is off, faded out or held by stopMuting stays at
        // its present factor, and only the last branch lets it rise. Noise-only calls, and a
        // factor already at 16384, otherwise go out at full level.
        ZOVORDSP_UnmuteSignal(psNoise, psNoise, &pBgn->muteFactor, (int16_t)(-32 / f), (int16_t)iN);
    }
    else if (pBgn->mode == ZOVOR_BGN_OFF || bPastFade || (pBgn->muteFactor < 16384 && !sNoiseOnly && pEx->stopMuting))
    {
        ScaleShift(psNoise, iN, pBgn->muteFactor, 14);
    }
    else if (pBgn->muteFactor < 16384 && !sNoiseOnly)
    {
        // The noise rises as the concealment falls.
        ZOVORDSP_UnmuteSignal(psNoise, psNoise, &pBgn->muteFactor, pEx->muteSlope, (int16_t)iN);
    }
}

// The voiced vector for this expansion: lag + overlapLen samples.
void VoicedVector(const ZOVOR_Expand_t* pEx, int16_t sLag, int iLen, int16_t* psOut)
{
    // The vectors end at the end of the history, so a shorter lag skips their first samples. What
    // remains is overlapLen samples for the cross-fade followed by one full period.
    const int iStart = pEx->maxLag - sLag;
    const int16_t* v0 = pEx->expandVector0 + (iStart > 0 ? iStart : 0);
    const int16_t* v1 = pEx->expandVector1 + (iStart > 0 ? iStart : 0);
    for (int i = 0; i < iLen; ++i)
    {
        // Index 0 plays the newer vector, 1 mixes it 3 to 1 with the older one and 2 mixes them
        // equally, so successive periods are not exact copies.
        switch (pEx->currentLagIndex)
        {
        case 0: psOut[i] = v0[i]; break;
        case 1: psOut[i] = (int16_t)((3 * v0[i] + v1[i] + 2) >> 2); break;
        default: psOut[i] = (int16_t)((v0[i] + v1[i] + 1) >> 1); break;
        }
    }
}

// Cross-fades the end of the history into the start of the voiced vector, in the history.
void Overlap(ZOVOR_DSP_t* pDsp, const int16_t* psVoiced)
{
    // The steps are 1/6, 1/11 and 1/21 in Q15, so the fade has neither a weight of 0 nor one of 1
    // at its ends. The table is indexed by fsMult, which must not exceed 4.
    static const int16_t kStep[5] = {0, 5461, 2979, 0, 1560};
    const int16_t sStep = kStep[pDsp->fsMult];
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    int16_t* psHist = pDsp->speechBuffer + pDsp->endPosition - pDsp->overlapLen;
    int32_t iWv = sStep;
    for (int i = 0; i < pDsp->overlapLen; ++i, iWv += sStep)
    {
        const int32_t iV = (psVoiced[i] * pEx->expandMuteFactor + 8192) >> 14;
        psHist[i] = Sat16((int32_t)(((int64_t)psHist[i] * (32768 - iWv) + (int64_t)iV * iWv + 16384) >> 15));
    }
}
}  // namespace

extern "C"
{
    int ZOVORDSP_DAVU_expand(ZOVOR_DSP_t* pDsp, int16_t* psOut, int16_t* psLen, int16_t sNoiseOnly)
    {
        if (pDsp->masterSlave == nullptr)
        {
            return -1007;
        }
        ZOVOR_Expand_t* pEx = &pDsp->expand;
        const int16_t f = pDsp->fsMult;
        if (sNoiseOnly)
        {
            // A length of 0 or less asks for the default of 120 f samples, and more than 510 is
            // cut; the caller reads the real length back from psLen. This path leaves the
            // expansion count and lastMode alone.
            int iN = *psLen > 0 ? *psLen : 120 * f;
            iN = iN > 510 ? 510 : iN;
            BackgroundNoise(pDsp, psOut, iN, 1);
            *psLen = (int16_t)iN;
            return 0;
        }
        const bool bFirst = pEx->consecutiveExpands == 0;
        if (bFirst)
        {
            Analyse(pDsp);
            pEx->currentVoiceMixFactor = 16384;
        }
        // The index swings 0, 1, 2, 1, 0, 1 and so on, which varies both the period length and the
        // vector mix.
        pEx->currentLagIndex = (int16_t)(pEx->currentLagIndex + pEx->lagIndexDirection);
        if (pEx->currentLagIndex <= 0)
        {
            pEx->currentLagIndex = 0;
            pEx->lagIndexDirection = 1;
        }
        else if (pEx->currentLagIndex >= 2)
        {
            pEx->currentLagIndex = 2;
            pEx->lagIndexDirection = -1;
        }
        const int16_t sLag = pEx->lags[pEx->currentLagIndex];
        const int16_t sOverlap = pDsp->overlapLen;
        int16_t asVoiced[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        VoicedVector(pEx, sLag, sLag + sOverlap, asVoiced);
        // The history is touched only while the concealment is above 5 % of full level and more
        // than half voiced; below that there is no periodic signal worth joining to.
        if (pEx->expandMuteFactor > 819 && pEx->currentVoiceMixFactor > 8192)
        {
            Overlap(pDsp, asVoiced);
        }
        if (pEx->expandMuteFactor == 0 && pDsp->masterSlave->role == 0)
        {
            // Once fully muted, periods grow to 15 ms, from the next call on since sLag is already
            // taken. Roles other than 0 keep their lags, so linked channels stay equal in length.
            pEx->maxLag = pEx->lags[0] = pEx->lags[1] = pEx->lags[2] = (int16_t)(120 * f);
        }

        // Noise part.
        int16_t asNoise[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        DrawRandom(pEx, asNoise, sLag);
        ScaleShift(asNoise, sLag, pEx->arGain, pEx->arGainScale);
        ArFilter(pEx->arFilter, 6, asNoise, sLag, pEx->arFilterState);

        // Mix voiced and noise, moving the voiced share towards its target.
        const int iNorm = spl::CountLeadingZeros32((uint32_t)pEx->maxLag) - 1;
        // The step is a power of two that shrinks as the lag grows, and the shift by iNorm - 18
        // divides by that same step. A maxLag of 80 gives iNorm 24 and a step of 64, so a fall
        // from 16384 to 12288 takes 64 samples. The rest of the period runs at the target.
        const int16_t sStep = pEx->stopMuting ? 0 : (int16_t)(256 >> (26 - iNorm));
        int iMixLen = 0;
        if (sStep > 0 && pEx->currentVoiceMixFactor > pEx->voiceMixFactor)
        {
            iMixLen = (pEx->currentVoiceMixFactor - pEx->voiceMixFactor) >> (iNorm - 18);
            iMixLen = iMixLen > sLag ? sLag : iMixLen;
            ZOVORDSP_MixVoiceUnvoice(psOut, asVoiced + sOverlap, asNoise, &pEx->currentVoiceMixFactor, sStep,
                                     (int16_t)iMixLen);
        }
        if (sStep > 0)
        {
            pEx->currentVoiceMixFactor = pEx->voiceMixFactor;
        }
        int16_t sF = pEx->currentVoiceMixFactor;
        ZOVORDSP_MixVoiceUnvoice(psOut + iMixLen, asVoiced + sOverlap + iMixLen, asNoise + iMixLen, &sF, 0,
                                 (int16_t)(sLag - iMixLen));

        // Muting.
        if (pEx->consecutiveExpands == 3 && pEx->muteSlope < 1049 / f)
        {
            // The count is of expansions before this one, so the fourth gets a minimum slope and
            // the eighth one twice as steep. A slope that is already steeper is kept.
            pEx->muteSlope = (int16_t)(1049 / f);
        }
        if (pEx->consecutiveExpands == 7 && pEx->muteSlope < 2097 / f)
        {
            pEx->muteSlope = (int16_t)(2097 / f);
        }
        if (pEx->stopMuting)
        {
            if (!(bFirst && pEx->mixInUnvoiced))
            {
                ScaleShift(psOut, sLag, pEx->expandMuteFactor, 14);
            }
        }
        else
        {
            // The concealment falls linearly along the slope while the background noise rises
            // along the same slope, so the two cross over and the concealment is gone about 60 ms
            // after the slope reaches its full value. Scaling the factor by each period's fall
            // instead would leave it audible for half a second.
            const int16_t sBefore = pEx->expandMuteFactor;
            ZOVORDSP_UnmuteSignal(psOut, psOut, &pEx->expandMuteFactor, (int16_t)-pEx->muteSlope, sLag);
            // From the fourth expansion on, a factor that did not fall is set to 0, so a slope too
            // small to move it cannot keep the concealment sounding.
            if (pEx->consecutiveExpands >= 3 && pEx->expandMuteFactor >= sBefore)
            {
                pEx->expandMuteFactor = 0;
            }
        }

        // Runs after the slope was raised, so the noise rises at the rate the concealment falls.
        // asNoise can be reused because its first content is already mixed into psOut.
        BackgroundNoise(pDsp, asNoise, sLag, 0);
        for (int i = 0; i < sLag; ++i)
        {
            psOut[i] = Sat16(psOut[i] + asNoise[i]);
        }
        // Restarting at 200 rather than 0 keeps a very long gap from running Analyse again and
        // keeps the noise fade, which starts at 200, in force.
        pEx->consecutiveExpands = (int16_t)(pEx->consecutiveExpands == INT16_MAX ? 200 : pEx->consecutiveExpands + 1);
        pDsp->lastMode = ZOVOR_MODE_EXPAND;
        *psLen = sLag;
        return 0;
    }

    int ZOVORDSP_DAVU_generateBGN(ZOVOR_DSP_t* pDsp, int16_t* psOut, int16_t sLen)
    {
        int iDone = 0;
        // One call yields at most 510 samples, so 1200 are made as 510, 510 and 180. If a call
        // fails, the rest is zeroed and the full length is still reported.
        while (iDone < sLen)
        {
            int16_t sN = (int16_t)(sLen - iDone);
            if (ZOVORDSP_DAVU_expand(pDsp, psOut + iDone, &sN, 1) != 0)
            {
                memset(psOut + iDone, 0, (size_t)(sLen - iDone) * sizeof(int16_t));
                break;
            }
            iDone += sN;
        }
        return sLen;
    }

    void ZOVORDSP_DAVU_BGNupdate(ZOVOR_DSP_t* pDsp)
    {
        ZOVOR_Bgn_t* pBgn = &pDsp->bgn;
        const int16_t* psEnd = pDsp->speechBuffer + pDsp->endPosition;
        int64_t alR[9];
        AutoCorr64(psEnd - 256, 256, 8, alR);
        const int64_t lE = alR[0] / 256;
        // Only a frame quieter than the tracked minimum can renew the model. The minimum drops to
        // its energy even if the model is then rejected.
        if (lE < pBgn->minEnergy)
        {
            if (alR[0] > 0)
            {
                pBgn->minEnergy = (int32_t)(lE > 1 ? lE : 1);
                pBgn->minEnergyFraction = 0;
            }
            int16_t asA[9];
            if (!Lpc(alR, 8, asA))
            {
                return;
            }
            const int64_t lR = ResidualEnergy(psEnd - 64, 64, asA, 8);
            // Accepts the frame if the residual keeps at least a twentieth of its energy per
            // sample, as noise does and strongly predictable sound does not. With lE = 1000, lR
            // must be 3200 or more.
            if (lE > 0 && 64 * lE <= 20 * lR)
            {
                memcpy(pBgn->filter, asA, sizeof pBgn->filter);
                memcpy(pBgn->filterState, psEnd - 8, sizeof pBgn->filterState);
                pBgn->energy = pBgn->minEnergy = (int32_t)(lE > 1 ? lE : 1);
                GainForRms(Isqrt64(lR / 64), &pBgn->scale, &pBgn->scaleShift);
                pBgn->initialized = 1;
            }
            return;
        }
        // Raises the minimum by about 0.35 % per call, so the model can adapt when the background
        // gets louder. The fraction is carried over because below 287 a single step is less than
        // 1: from 100, the third call brings the first increase.
        const int64_t lRise = (int64_t)pBgn->minEnergy * 229 + pBgn->minEnergyFraction;
        pBgn->minEnergy = Sat32Pos((int64_t)pBgn->minEnergy + (lRise >> 16));
        pBgn->minEnergyFraction = (int32_t)(lRise & 0xFFFF);
        // The maximum decays by 1/1024 per call and follows louder frames at once. The minimum is
        // kept no lower than a 2^20th of it: a maximum of 2^26 gives a floor of 64.
        const int32_t iDecayed = pBgn->maxEnergy - pBgn->maxEnergy / 1024;
        pBgn->maxEnergy = lE > iDecayed ? Sat32Pos(lE) : iDecayed;
        const int32_t iFloor = (int32_t)(((int64_t)pBgn->maxEnergy + (1 << 19)) >> 20);
        pBgn->minEnergy = pBgn->minEnergy > iFloor ? pBgn->minEnergy : iFloor;
    }
}
