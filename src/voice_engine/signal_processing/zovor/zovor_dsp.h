// The jitter buffer's signal unit: the speech history it plays from, the decoder it drives, and
// the signals it makes when there is nothing to decode (concealment, background noise, comfort
// noise, telephone-event tones). One 10 ms output step per call.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/cng_interface.h"
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"
#include "voice_engine/signal_processing/zovor/zovor_types.h"

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZOVOR_DSP_HISTORY_8K = 565,
        ZOVOR_DSP_HISTORY_MAX = 565 * 4,
        ZOVOR_DSP_MAX_DECODED = 1920,
        ZOVOR_DSP_EXPAND_VECTOR_MAX = 5 * 4 + 120 * 4,
        ZOVOR_DSP_RANDOM_MAX = 2 * 120 * 4 + 30 * 4
    };

    // Concealment state (one per instance).
    typedef struct ZOVOR_Expand_t_
    {
        int16_t arFilter[7];  // Q12, first 4096
        int16_t arFilterState[6];
        int16_t arGain;
        int16_t arGainScale;
        int16_t voiceMixFactor;         // Q14
        int16_t currentVoiceMixFactor;  // Q14
        int16_t expandVector0[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        int16_t expandVector1[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        int16_t lags[3];
        int16_t maxLag;
        int16_t lagIndexDirection;
        int16_t currentLagIndex;
        int16_t expandMuteFactor;  // Q14
        int16_t stopMuting;
        int16_t mixInUnvoiced;
        int16_t muteSlope;  // Q20 per sample
        int32_t randomSeed;
        int16_t seedIncrement;
        int16_t consecutiveExpands;
        int16_t lastVoicing;  // Q14 normalised correlation of the last analysis
    } ZOVOR_Expand_t;

    // Background-noise model learnt from the played signal.
    typedef struct ZOVOR_Bgn_t_
    {
        int32_t energy;
        int32_t maxEnergy;
        int32_t minEnergy;
        int32_t minEnergyFraction;
        int16_t filterState[8];
        int16_t filter[9];   // Q12, first 4096
        int16_t muteFactor;  // Q14
        int16_t scale;
        int16_t scaleShift;
        int16_t initialized;
        int32_t mode;  // ZOVOR_BGNMode
    } ZOVOR_Bgn_t;

    typedef struct ZOVOR_ToneGen_t_
    {
        int16_t restart;
        int16_t low[2];   // y[-1], y[-2]
        int16_t high[2];  // y[-1], y[-2]
    } ZOVOR_ToneGen_t;

    typedef struct ZOVOR_DSP_t_
    {
        void* main_inst;  // back pointer, set when the instance is initialised
        int16_t msPerCall;
        int16_t samplesPerCall;
        uint16_t fs;
        int16_t fsMult;
        int16_t speechBuffer[ZOVOR_DSP_HISTORY_MAX];
        int32_t curPosition;
        int32_t endPosition;
        uint32_t endTimestamp;
        uint32_t playedTimestamp;
        uint16_t lastMode;
        int16_t frameLen;
        int16_t muteFactor;  // Q14
        int16_t overlapLen;
        ZOVOR_DecoderRecord_t decoder;
        int16_t hasDecoder;
        CNG_dec_inst* cngDecoder;
        ZOVOR_ToneGen_t tone;
        int32_t toneEndPosition;
        int16_t eventPlaying;
        int16_t event;
        int16_t eventVolume;
        ZOVOR_Expand_t expand;
        ZOVOR_Bgn_t bgn;
        ZOVOR_MasterSlaveInfo_t* masterSlave;
    } ZOVOR_DSP_t;

    extern const int16_t ZOVOR_DAVU_randnTbl[256];
    extern const int16_t ZOVOR_DAVU_PrblCf[17][3];
    extern const int16_t ZOVORDTMF_DAVU_dBm0[37];

    // 1, 2, 4 (6 for 48000), or 0 for another rate.
    int16_t ZOVORDSP_DAVU_calcFsMult(uint16_t uFs);
    // Clears the state but for the back pointer, the comfort-noise decoder and the noise mode, and
    // sets it up for fs; -5009 (state unchanged) for a rate other than 8000, 16000 or 32000.
    int ZOVORDSP_DAVU_init(ZOVOR_DSP_t* pDsp, uint16_t uFs);

    // FIR decimation to 4 kHz of the last outLen * factor samples ending at psInEnd (the filter
    // reads up to six samples before them); -1 for another rate.
    int ZOVORDSP_DAVU_downSampleTo4kHz(const int16_t* psInEnd, int32_t iInLen, uint16_t uFs, int16_t* psOut,
                                       int16_t sOutLen);
    // out = (a f + b (16384 - f) + 8192) >> 14 with f falling by step per sample; f written back.
    void ZOVORDSP_MixVoiceUnvoice(int16_t* psOut, const int16_t* psA, const int16_t* psB, int16_t* psF, int16_t sStep,
                                  int16_t sN);
    // Gain from *psFactor rising by slope / 64 per sample (capped at 0 and 16384, so a negative
    // slope mutes); factor written back.
    void ZOVORDSP_UnmuteSignal(const int16_t* psIn, int16_t* psOut, int16_t* psFactor, int16_t sSlope, int16_t sN);
    // Picks sPeaks peaks of a 4 kHz correlation one after the other and refines each to a lag in
    // output-rate samples (index 0 is lag 0) with its interpolated value.
    void ZOVORDSP_PD_PrblFit(int16_t* psCorr, int16_t sLen, int16_t sPeaks, int16_t sFsMult, int16_t* psLags,
                             int16_t* psValues);

    // The concealment: one pitch period (or, noiseOnly, *psLen samples of background noise, at
    // most 510). 0 with *psLen set, -1007 without a master/slave record.
    int ZOVORDSP_DAVU_expand(ZOVOR_DSP_t* pDsp, int16_t* psOut, int16_t* psLen, int16_t sNoiseOnly);
    // Learns the noise from the end of the history.
    void ZOVORDSP_DAVU_BGNupdate(ZOVOR_DSP_t* pDsp);
    // iLen samples of background noise (silence without a model); returns iLen.
    int ZOVORDSP_DAVU_generateBGN(ZOVOR_DSP_t* pDsp, int16_t* psOut, int16_t sLen);

    // Tone of a telephone event: sLength samples (-1: 10 ms). The count, -6001 for a volume above
    // 36, an event above 15 or a length below -1, -6003 for a rate other than 8, 16 or 32 kHz.
    int ZOVORDTMFFIX_DAVU_generateSignal(ZOVOR_ToneGen_t* pState, int16_t sEvent, int16_t sVolume, int16_t* psOut,
                                         uint16_t uFs, int16_t sLength);

    // Joins the concealment in the unplayed history with n decoded samples (faded in, in place) at
    // the best-matching point; rewrites the unplayed history and writes the rest to out (at most
    // 3760 samples; out may be the decoded buffer). Mode 2; 0, -1007 without a record.
    int ZOVORDSP_DAVU_merge(ZOVOR_DSP_t* pDsp, int16_t* psDecoded, int16_t sN, int16_t* psOut, int16_t* psOutLen);
    // Removes one pitch period near 15 ms into x (n - lag samples out; out may be x). 0 with the
    // mode set (3, 6, or 4 when declined), -1000 for input below 239 fsMult samples (out = x),
    // -1007 without a master/slave record.
    int ZOVORDSP_DAVU_accelerate(ZOVOR_DSP_t* pDsp, const int16_t* psX, int16_t sN, int16_t* psOut, int16_t* psOutLen);
    // Inserts one pitch period at max(15 ms, oldDataLen), never changing the first oldDataLen
    // samples (n + lag out, below 2400; out may be x). Modes 10, 12, or 11 when declined.
    int ZOVORDSP_DAVU_preEmptiveExpand(ZOVOR_DSP_t* pDsp, const int16_t* psX, int16_t sN, int16_t sOldDataLen,
                                       int16_t* psOut, int16_t* psOutLen);

    // The largest number of samples a decode of this payload may write.
    int32_t ZOVORDSP_DecodeBound(int16_t sCodecId, const uint8_t* puPayload, int16_t sLength);

    // One 10 ms step with the control unit: samplesPerCall samples into psOut and *psLen. 0, or a
    // negative error (output still written), -1005 when the instance was re-initialised inside a
    // decoder call.
    int ZOVORDSP_DAVU_RecOut(ZOVOR_DSP_t* pDsp, ZOVOR_MCU_t* pMcu, int16_t* psOut, int16_t* psLen);

#ifdef __cplusplus
}
#endif
