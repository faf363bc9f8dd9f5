// The gain control's instance and its parts (see gain_control.h).
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/rez/gain_control.h"

enum
{
    kAGC_SUBBLOCKS = 10,
    kAGC_RING = 2000,
    kAGC_PIECES = 5
};

// Speech detector on 10 ms of signal: log energy against its long-term statistics.
struct AgcVad
{
    int32_t aiDownState[8];
    int16_t sHpMemory;
    int16_t sCount;
    int16_t sDecision;  // -2048 .. 2048
    int16_t sLongMean;
    int32_t iLongM2;
    int16_t sLongDev;
    int16_t sShortMean;
    int32_t iShortM2;
    int16_t sShortDev;
};

// Adaptive analogue controller; levels in the shifted domain (level >> shift).
struct AgcAnalog
{
    int16_t sClipCount;
    int32_t aiMicDownState[8];
    int16_t sSpeechThreshold;
    int16_t sMode;
    int16_t sLowerCount, sUpperCount, sInBandCount, sFirstCallDone, sQuietCount;
    int16_t sLowerStepLimit, sUpperStepLimit;
    int32_t iUpperThreshold, iLowerThreshold;
    int32_t iRingSum, iSmoothed, iSlow;
    int32_t aiRing[10];
    int16_t sRingPos;
    int32_t iMaxSmoothed;
    int16_t sStartup;
    int16_t sShift;
    int32_t iMinimum, iHardwareMax, iCurrent, iPrevious, iExtendedMax, iUpperBound, iLowerLimit;
    int32_t aaiPieceEnergy[2][kAGC_PIECES];
    int32_t aaiClipMeasure[2][kAGC_SUBBLOCKS];
    int16_t sPendingSets;
    int16_t sHold;
    int16_t sGainIndex;
};

struct AgcDigital
{
    int32_t iEnvelope;
    int32_t iPeak;
    int32_t iLastGain;  // Q16
    int32_t iGate;
    AgcVad nearVad;
    AgcVad farVad;
};

struct AgcStandalone
{
    int32_t iEnvelope;
    int32_t iPeak;
    int32_t iSlowMax;
    int32_t iGain;  // Q16, 1 .. 15.0
    int32_t iMaxLevel;
    int32_t iTarget;
    int16_t sHold;
    int16_t sRising;
    int16_t asRing[kAGC_RING];  // sub-block peak amplitudes
    int32_t iRingSum;
    int16_t sRingIndex;
    int16_t sRingFull;
    int32_t iPeakEnergyTarget;
    int32_t iUnused120;
    int32_t iBlockTarget;
    int16_t sQuietCount;
    int16_t sOutputScale;  // Q11
    int16_t asQuiet[3];
    int16_t sThresholdSelector;
    int16_t sUnused300;
    AgcVad nearVad;
    AgcVad farVad;
};

struct AGCFIX_DAVU_inst_
{
    AgcAnalog analog;
    AgcVad analogVad;
    AgcDigital digital;
    AgcStandalone standalone;
};

void AgcVadInit(AgcVad* pVad);
// One 10 ms block of 80 samples (160 are averaged in pairs first); returns the decision.
int16_t AgcVadProcess(AgcVad* pVad, const int16_t* psIn, int iN);
// Per-sub-block envelope decay (negative or 0) from the near decision, corrected by the far end.
int32_t AgcDecay(const AgcVad& rNear, const AgcVad& rFar);

void AgcDigitalInit(AgcDigital* pDig);
// One 10 ms piece of n samples (80 or 160) per band; high bands may be null.
void AgcDigitalProcess(AgcDigital* pDig, const int16_t* psLow, const int16_t* psHigh, int iN, int16_t* psOutLow,
                       int16_t* psOutHigh);
void AgcStandaloneInit(AgcStandalone* pAlone);
void AgcStandaloneProcess(AgcStandalone* pAlone, const int16_t* psLow, const int16_t* psHigh, int iN, int16_t* psOutLow,
                          int16_t* psOutHigh);

void AgcAnalogInit(AgcAnalog* pAna, int16_t sMinLevel, int16_t sMaxLevel, int16_t sMode);
int16_t AgcAnalogAddMic(AGCFIX_DAVU_inst* pInst, int16_t* psLow, int16_t* psHigh, int16_t sCount, int16_t sRate);
// One 10 ms level decision; -1 for a level outside the range.
int16_t AgcAnalogProcess(AGCFIX_DAVU_inst* pInst, int32_t iLevelIn, int32_t* piLevelOut, uint8_t uEcho,
                         uint8_t* puSaturation);
// After each 10 ms piece: the microphone input's pending second set moves down.
void AgcAnalogShiftSets(AgcAnalog* pAna);
