// The signal unit's initialisation and the small signal steps its operations share.
#include <string.h>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"

using spl::Sat16;

extern "C"
{
    // Parabola values at offsets of sixteenths of a 4 kHz sample from -8 to 8 (middle columns).
    const int16_t ZOVOR_DAVU_PrblCf[17][3] = {
        {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},   {200, 89, 107},
        {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139}, {270, 162, 144}, {280, 174, 149},
        {300, 200, 160}, {320, 228, 171}, {330, 242, 176}, {340, 257, 181}, {360, 288, 192}};

    // The multiple of 8000 Hz that the other lengths in the signal unit are scaled by. 48000 gives
    // 6 here, although ZOVORDSP_DAVU_init refuses that rate.
    int16_t ZOVORDSP_DAVU_calcFsMult(uint16_t uFs)
    {
        switch (uFs)
        {
        case 8000: return 1;
        case 16000: return 2;
        case 32000: return 4;
        case 48000: return 6;
        default: return 0;
        }
    }

    int ZOVORDSP_DAVU_init(ZOVOR_DSP_t* pDsp, uint16_t uFs)
    {
        if (uFs != 8000 && uFs != 16000 && uFs != 32000)
        {
            return -ZOVOR_ERR_DB_SAMPLE_RATE;
        }
        // These four values are read before the memset and written back after it, so they must
        // already hold meaningful values (or null) the first time a block of memory is set up.
        void* pMain = pDsp->main_inst;
        CNG_dec_inst* pCng = pDsp->cngDecoder;
        const int32_t iBgnMode = pDsp->bgn.mode;
        ZOVOR_MasterSlaveInfo_t* pRecord = pDsp->masterSlave;
        memset(pDsp, 0, sizeof *pDsp);
        pDsp->main_inst = pMain;
        pDsp->cngDecoder = pCng;
        pDsp->bgn.mode = iBgnMode;
        pDsp->masterSlave = pRecord;

        const int16_t sFsMult = ZOVORDSP_DAVU_calcFsMult(uFs);
        pDsp->fs = uFs;
        pDsp->fsMult = sFsMult;
        pDsp->msPerCall = 10;
        // At 16000 Hz fsMult is 2: 8 * 10 * 2 = 160 samples per step, an overlap of 10 and an end
        // position of 1130.
        pDsp->samplesPerCall = (int16_t)(8 * pDsp->msPerCall * sFsMult);
        pDsp->overlapLen = (int16_t)(5 * sFsMult);
        pDsp->endPosition = ZOVOR_DSP_HISTORY_8K * sFsMult;
        // Playback starts one overlap before the end of the history, so right after initialisation
        // nothing lies beyond the overlap and the first step must produce its own 10 ms.
        pDsp->curPosition = pDsp->endPosition - pDsp->overlapLen;
        // A 30 ms frame is assumed until a decode reports its real length.
        pDsp->frameLen = (int16_t)(3 * pDsp->samplesPerCall);
        // 16384 is a gain of 1 in Q14, so the first decoded frame is not faded in.
        pDsp->muteFactor = 16384;
        pDsp->lastMode = ZOVOR_MODE_NORMAL;
        pDsp->expand.seedIncrement = 1;
        pDsp->expand.randomSeed = 777;
        pDsp->expand.expandMuteFactor = 16384;
        pDsp->bgn.filter[0] = 4096;
        pDsp->bgn.scale = 20000;
        pDsp->bgn.scaleShift = 24;
        pDsp->bgn.minEnergy = 500000;
        pDsp->bgn.energy = 2500;
        pDsp->tone.restart = 1;
        if (pCng != nullptr)
        {
            // The decoder survives as a pointer, so its own state has to be restarted separately
            // from the memset.
            CNG_DAVU_direct_10MS16B_init_dec(pCng);
        }
        return 0;
    }

    int ZOVORDSP_DAVU_downSampleTo4kHz(const int16_t* psInEnd, int32_t iInLen, uint16_t uFs, int16_t* psOut,
                                       int16_t sOutLen)
    {
        // Each set of Q12 taps sums to about 4096, which keeps the gain near 1; the 2048 added to
        // the sum rounds the shift by 12.
        static const int16_t kTbl8[] = {1229, 1638, 1229};
        static const int16_t kTbl16[] = {614, 819, 1229, 819, 614};
        static const int16_t kTbl32[] = {584, 512, 625, 667, 625, 512, 584};
        const int16_t* psB = nullptr;
        int iTaps = 0;
        int iFactor = 0;
        switch (uFs)
        {
        case 8000: psB = kTbl8, iTaps = 3, iFactor = 2; break;
        case 16000: psB = kTbl16, iTaps = 5, iFactor = 4; break;
        case 32000: psB = kTbl32, iTaps = 7, iFactor = 8; break;
        default: return -1;
        }
        if (iInLen < (int32_t)sOutLen * iFactor)
        {
            return -1;
        }
        // The last output sample sits on the last input sample; the taps reach back before the
        // window, which the callers guarantee holds history.
        const int16_t* psStart = psInEnd - (int32_t)sOutLen * iFactor;
        for (int k = 0; k < sOutLen; ++k)
        {
            // At 16000 Hz the factor is 4, so output 0 sits on window sample 3 and its five taps
            // read samples 3 down to -1, one before the window.
            const int16_t* psAt = psStart + (k + 1) * iFactor - 1;
            int32_t iSum = 2048;
            for (int j = 0; j < iTaps; ++j)
            {
                iSum += psB[j] * psAt[-j];
            }
            psOut[k] = Sat16(iSum >> 12);
        }
        return 0;
    }

    void ZOVORDSP_MixVoiceUnvoice(int16_t* psOut, const int16_t* psA, const int16_t* psB, int16_t* psF, int16_t sStep,
                                  int16_t sN)
    {
        int32_t iF = *psF;
        for (int i = 0; i < sN; ++i)
        {
            psOut[i] = Sat16((psA[i] * iF + psB[i] * (16384 - iF) + 8192) >> 14);
            iF -= sStep;
            // The floor at 0 keeps the weight of psA from turning negative; from there on the
            // output is psB alone.
            if (iF < 0)
            {
                iF = 0;
            }
        }
        *psF = (int16_t)iF;
    }

    void ZOVORDSP_UnmuteSignal(const int16_t* psIn, int16_t* psOut, int16_t* psFactor, int16_t sSlope, int16_t sN)
    {
        // Six extra fraction bits let the slope be finer than one Q14 unit. A slope of 2048 adds
        // 32 units per sample, so a gain of 0 reaches 16384 after 512 samples. Each output depends
        // on its own input sample alone, so psOut may be psIn.
        int32_t iFactor = (int32_t)*psFactor << 6;
        for (int i = 0; i < sN; ++i)
        {
            int32_t iQ14 = (iFactor + 32) >> 6;
            iQ14 = iQ14 < 0 ? 0 : (iQ14 > 16384 ? 16384 : iQ14);
            psOut[i] = (int16_t)((psIn[i] * iQ14 + 8192) >> 14);
            iFactor += sSlope;
            if (iFactor > (16384 << 6))
            {
                iFactor = 16384 << 6;
            }
            if (iFactor < 0)
            {
                iFactor = 0;
            }
        }
        *psFactor = (int16_t)((iFactor + 32) >> 6);
    }

    // Refines the peak at index i from the three values around it: the offset (in sixteenths of a
    // 4 kHz sample) of the best candidate and its value.
    static void PrblFit(const int16_t* psY, int16_t sFsMult, int* piOffset, int16_t* psValue)
    {
        // The step matches the output grid. A 4 kHz sample spans 2 fsMult output samples, so one
        // output sample is 8, 4 or 2 sixteenths at fsMult 1, 2 or 4.
        const int iStep = sFsMult == 1 ? 8 : (sFsMult == 2 ? 4 : 2);
        int iBest = 0;
        int32_t iBestValue = INT32_MIN;
        for (int iOff = -8; iOff <= 8; iOff += iStep)
        {
            // The second and third columns are 128 x^2 and 128 x, with x counted from the left
            // neighbour. At offset 0 both are 128 and the formula reduces to 256 * y1 >> 8, the
            // middle value itself.
            const int16_t* c = ZOVOR_DAVU_PrblCf[iOff + 8];
            const int32_t y0 = psY[0], y1 = psY[1], y2 = psY[2];
            const int32_t iValue = (c[2] * (4 * y1 - y2 - 3 * y0) + c[1] * (y0 + y2 - 2 * y1) + 256 * y0) >> 8;
            // The strict comparison keeps the earliest offset on a tie, so three equal values give
            // -8.
            if (iValue > iBestValue)
            {
                iBestValue = iValue;
                iBest = iOff;
            }
        }
        *piOffset = iBest;
        *psValue = Sat16(iBestValue);
    }

    void ZOVORDSP_PD_PrblFit(int16_t* psCorr, int16_t sLen, int16_t sPeaks, int16_t sFsMult, int16_t* psLags,
                             int16_t* psValues)
    {
        int16_t asWork[128];
        const int iLen = sLen < 128 ? sLen : 128;
        // Found peaks are blanked in this copy while psCorr stays intact, so a later fit still
        // sees true neighbours even where an earlier peak blanked them.
        memcpy(asWork, psCorr, (size_t)iLen * sizeof(int16_t));
        for (int p = 0; p < sPeaks; ++p)
        {
            int iMax = 0;
            for (int i = 1; i < iLen; ++i)
            {
                if (asWork[i] > asWork[iMax])
                {
                    iMax = i;
                }
            }
            const int16_t sPeakValue = asWork[iMax];
            if (iMax == 0)
            {
                // Index 0 has no left neighbour to fit a parabola through.
                psLags[p] = 0;
                psValues[p] = sPeakValue;
            }
            else if (iMax >= iLen - 2)
            {
                // Near the end no fit is made: the lag is put half a 4 kHz sample after the peak
                // and the value is averaged with the next one, or with itself at the last index.
                // Index 58 of 60 at fsMult 2 gives 117 * 2 = 234.
                psLags[p] = (int16_t)((2 * iMax + 1) * sFsMult);
                psValues[p] = (int16_t)((psCorr[iMax] + psCorr[iMax < iLen - 1 ? iMax + 1 : iMax]) >> 1);
            }
            else
            {
                // With the peak at index 20, fsMult 2 and a fitted offset of 4, the lag becomes 80
                // + 16 / 16 = 81.
                int iOffset = 0;
                PrblFit(&psCorr[iMax - 1], sFsMult, &iOffset, &psValues[p]);
                // Sixteenths of a 4 kHz sample to output samples: 2 fsMult per 4 kHz sample.
                psLags[p] = (int16_t)(2 * iMax * sFsMult + (iOffset * 2 * sFsMult) / 16);
            }
            // Two values on either side go with the peak, so that its shoulders are not picked as
            // the next one.
            for (int i = iMax - 2; i <= iMax + 2; ++i)
            {
                if (i >= 0 && i < iLen)
                {
                    asWork[i] = INT16_MIN;
                }
            }
        }
    }
}
