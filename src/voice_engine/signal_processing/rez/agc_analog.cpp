// The gain control's adaptive analogue controller: the microphone input's measures (clipping,
// piece energies, speech) and the level decision that recommends a new analogue level, with a
// virtual microphone gain above the hardware maximum.
#include <cstring>
#include <initializer_list>

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/agc_core.h"

using namespace spl;

namespace
{
// Q12 gains from 0 to 10 dB in 31 steps.
const uint16_t kVirtualMicGain[32] = {4096, 4251, 4412, 4579,  4752,  4932,  5118,  5312,  5513,  5722, 5938,
                                      6163, 6396, 6638, 6889,  7150,  7420,  7701,  7992,  8295,  8609, 8934,
                                      9273, 9623, 9987, 10365, 10758, 11165, 11587, 12025, 12480, 12953};
// Level-raising curves: a Q14 factor that shrinks as the level nears the top of its range.
const int16_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
// Paired by segment with the offsets: the factor is offset - (slope * r >> 13). It falls from
// 25395 / 16384 = 1.55 at the bottom of the range to 17211 / 16384 = 1.05 at the top.
const int16_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
// The gentler curve, for a slow energy that is just below the band: 1.125 at the bottom of the
// range, about 1.014 at the top.
const int16_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};
const int16_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};
// Q14 positions where segments 0 to 6 end; anything from 12125 up falls in segment 7.
const int32_t kSegmentEnds[7] = {1312, 2622, 3933, 5244, 6555, 7865, 12125};

// Counters advance by 2 per 2 ms piece, so these limits are milliseconds of detected speech.
constexpr int16_t kLowerStepLimit = 340, kUpperStepLimit = 520;
// Between these two the slow energy is in band and the level rests. Beyond kSlowMax or kSlowMin
// the shorter step limit applies, so large errors are corrected sooner.
constexpr int32_t kUpperThreshold = 10660640, kLowerThreshold = 6726410;
constexpr int32_t kSlowMax = 26778321, kSlowMin = 2677830;

// Undoes the wider band and longer waits that SteerLevel grants a settled controller; needed
// whenever the level has been disturbed.
void RestoreLimits(AgcAnalog* a)
{
    a->sLowerStepLimit = kLowerStepLimit;
    a->sUpperStepLimit = kUpperStepLimit;
    a->iUpperThreshold = kUpperThreshold;
    a->iLowerThreshold = kLowerThreshold;
}

int32_t MidLevel(const AgcAnalog* a)
{
    // 51 / 512 puts this about a tenth of the way up, not halfway: minimum 0 and bound 318 give
    // 31.
    return a->iMinimum + (((a->iUpperBound - a->iMinimum) * 51) >> 9);
}

// Above the hardware maximum the gain index walks one step per call towards its target and the
// input is scaled by it; otherwise the index returns to 0.
void VirtualMicrophone(AgcAnalog* a, int16_t* psLow, int16_t* psHigh, int iN)
{
    // The second test also keeps the divisor below positive.
    if (a->iCurrent <= a->iHardwareMax || a->iUpperBound <= a->iHardwareMax)
    {
        a->sGainIndex = 0;
        return;
    }
    // With a hardware maximum of 255, a bound of 318 and a level of 286 the target is 31 * 31 / 63
    // = 15. Moving one index per call avoids an audible jump in gain.
    const int32_t iTarget = 31 * (a->iCurrent - a->iHardwareMax) / (a->iUpperBound - a->iHardwareMax);
    a->sGainIndex = (int16_t)(a->sGainIndex + (iTarget > a->sGainIndex ? 1 : (iTarget < a->sGainIndex ? -1 : 0)));
    const int32_t iGain = kVirtualMicGain[a->sGainIndex > 31 ? 31 : a->sGainIndex];
    for (int16_t* ps : {psLow, psHigh})
    {
        for (int i = 0; ps != nullptr && i < iN; ++i)
        {
            ps[i] = Sat16((ps[i] * iGain) >> 12);
        }
    }
}

// Energies of the five 16-sample pieces of 10 ms (halved first above 8000 Hz).
void PieceEnergies(AgcAnalog* a, const int16_t* psIn, int iN, int32_t* piEnergy)
{
    int16_t asHalf[80];
    if (iN == 160)
    {
        // The filter state lives in the instance, so consecutive pieces join without a break.
        DAVU_downsampling2(psIn, 160, asHalf, a->aiMicDownState);
        psIn = asHalf;
    }
    for (int p = 0; p < kAGC_PIECES; ++p)
    {
        piEnergy[p] = SPLIBFIX_DAVU_dot_w16_w16(psIn + 16 * p, psIn + 16 * p, 16, 4);
    }
}

// Keeps the largest squared sample of each sub-block; even 32768 squared is 2^30 and fits 32 bits.
void ClipMeasures(const int16_t* psIn, int iLen, int32_t* piMeasure)
{
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        int32_t iMax = 0;
        for (int i = 0; i < iLen; ++i)
        {
            const int32_t iSq = (int32_t)psIn[k * iLen + i] * psIn[k * iLen + i];
            iMax = iSq > iMax ? iSq : iMax;
        }
        piMeasure[k] = iMax;
    }
}

// Clipping lowers the level by about 0.8 dB and restarts the controller.
void HandleClipping(AgcAnalog* a, uint8_t* puSaturation)
{
    int32_t iCount = a->sClipCount;
    for (int32_t iMeasure : a->aaiClipMeasure[0])
    {
        // Counts sub-blocks whose peak is about 30300 or more. Full scale adds 1023 each, so ten
        // of them add 10230 per call and the 25000 limit is passed on the third such call.
        if ((iMeasure >> 20) > 875)
        {
            iCount += iMeasure >> 20;
        }
    }
    if (iCount <= 25000)
    {
        // Leaks about 1 % per call, so isolated peaks fade. The result stays below 25000 and fits
        // 16 bits.
        a->sClipCount = (int16_t)((iCount * 32440) >> 15);
        return;
    }
    a->sClipCount = 0;
    a->iSlow = (a->iSlow >> 3) * 7;
    a->iPrevious = a->iCurrent;
    a->iCurrent = (a->iCurrent * 29591) >> 15;
    // The warning means that the reduction has gone below the usable range; AgcAnalogProcess then
    // clamps the level to the lower limit.
    if (a->iCurrent < a->iLowerLimit)
    {
        *puSaturation = 1;
    }
    a->sStartup = 0;
    a->iMaxSmoothed = 0;
    a->sInBandCount = 0;
    a->sHold = 0;
    // Starting at -100 delays the next energy-driven reduction by a further 100 ms of speech, as
    // the clipping step has just lowered the level.
    a->sUpperCount = -100;
    RestoreLimits(a);
}

// After a long quiet stretch the level comes back up (never above the previous level).
void HandleQuiet(AgcAnalog* a)
{
    int64_t lSum = 0;
    for (int32_t iMeasure : a->aaiClipMeasure[0])
    {
        lSum += iMeasure;
    }
    // Counts milliseconds: 51 quiet calls in a row are needed to pass 500, and one louder call
    // starts over.
    a->sQuietCount = lSum < 500 ? (int16_t)(a->sQuietCount + 10) : 0;
    if (a->sHold > 0)
    {
        a->sHold = (int16_t)(a->sHold - 10);
    }
    if (a->sQuietCount > 500)
    {
        a->sQuietCount = 0;
        const int32_t iRaised = (a->iCurrent * 1126) >> 10;
        a->iCurrent = a->iPrevious < iRaised ? a->iPrevious : iRaised;
        a->sStartup = 0;
        a->iMaxSmoothed = 0;
        // AgcAnalogProcess exempts exactly 8000 from its hold, so this raise gets through. From
        // the next call the value is lower and blocks further rises for about 8 s.
        a->sHold = 8000;
    }
}

void LowerLevel(AgcAnalog* a, int32_t iFactorQ15)
{
    // The slow energy is scaled along with the level so that it does not go on reporting the old
    // loudness. Shifting first keeps the product in 32 bits.
    a->iSlow = (a->iSlow >> 6) * 53;
    const int32_t iOld = a->iCurrent;
    a->iPrevious = iOld;
    a->iCurrent = (iOld * iFactorQ15) >> 15;
    a->sStartup = 0;
    a->iMaxSmoothed = 0;
    // The bound moves a sixteenth of the way towards the level that proved too loud: bound 318 and
    // level 200 give 310.
    const int32_t iBound = (15 * a->iUpperBound + iOld) >> 4;
    a->iUpperBound = iBound > a->iHardwareMax ? iBound : a->iHardwareMax;
}

void RaiseLevel(AgcAnalog* a, const int16_t* psOffset, const int16_t* psSlope)
{
    const int32_t iSpan = a->iExtendedMax - a->iMinimum;
    // Position within the extended range in Q14. With minimum 0, extended maximum 318 and level
    // 100, r is 5152, segment 3; the first curve then gives the factor 18141 and the new level
    // 110.
    const int32_t r = iSpan > 0 ? ((a->iCurrent - a->iMinimum) * 16384) / iSpan : 0;
    int i = 0;
    while (i < 7 && r >= kSegmentEnds[i])
    {
        ++i;
    }
    a->iCurrent = (a->iCurrent * (psOffset[i] - ((psSlope[i] * r) >> 13))) >> 14;
    a->iSlow = (a->iSlow >> 6) * 67;
}

// One piece energy while speech is detected: the slow energy steers the level.
void SteerLevel(AgcAnalog* a)
{
    // The first 250 ms of speech after a reset just collect the highest smoothed energy; the next
    // piece seeds the slow energy with 1.25 times that, and 252 ends the phase.
    if (a->sStartup < 250)
    {
        a->sStartup = (int16_t)(a->sStartup + 2);
        a->iMaxSmoothed = a->iSmoothed > a->iMaxSmoothed ? a->iSmoothed : a->iMaxSmoothed;
    }
    else if (a->sStartup == 250)
    {
        a->sStartup = 252;
        a->iSlow = (a->iMaxSmoothed >> 3) * 10;
    }
    // Closes 1 / 1024 of the gap per piece, a time constant of about 2 s of speech.
    a->iSlow += (a->iRingSum >> 10) - (a->iSlow >> 10);
    if (a->iSlow >= kSlowMax)
    {
        a->sUpperCount = (int16_t)(a->sUpperCount + 2);
        a->sLowerCount = 0;
        a->sInBandCount = 0;
        if (a->sUpperCount > a->sLowerStepLimit)
        {
            a->sUpperCount = 0;
            LowerLevel(a, 31130);
        }
    }
    else if (a->iSlow > a->iUpperThreshold)
    {
        a->sUpperCount = (int16_t)(a->sUpperCount + 2);
        if (a->sUpperCount > a->sUpperStepLimit)
        {
            a->sUpperCount = 0;
            LowerLevel(a, 31621);
        }
    }
    else if (a->iSlow < kSlowMin)
    {
        a->sLowerCount = (int16_t)(a->sLowerCount + 2);
        if (a->sLowerCount > a->sLowerStepLimit)
        {
            a->sLowerCount = 0;
            RaiseLevel(a, kOffset1, kSlope1);
        }
    }
    else if (a->iSlow < a->iLowerThreshold)
    {
        a->sLowerCount = (int16_t)(a->sLowerCount + 2);
        if (a->sLowerCount > a->sUpperStepLimit)
        {
            a->sLowerCount = 0;
            RaiseLevel(a, kOffset2, kSlope2);
        }
    }
    else
    {
        a->sUpperCount = 0;
        a->sLowerCount = 0;
        a->sInBandCount = (int16_t)(a->sInBandCount + 2);
        // After about 4 s of speech in band the controller counts as settled: it tolerates a wider
        // band and waits longer. The cap also keeps the counter within 16 bits.
        if (a->sInBandCount > 4000)
        {
            a->sInBandCount = 4000;
            a->sLowerStepLimit = 500;
            a->sUpperStepLimit = 1000;
            a->iUpperThreshold = 13420950;
            a->iLowerThreshold = 5342980;
        }
    }
}

// The caller's level differs from ours: someone moved it.
void FollowOutsideChange(AgcAnalog* a, int32_t iLevel)
{
    // A level this low is not followed; the controller returns to its own starting level instead.
    if (iLevel < a->iLowerLimit)
    {
        a->iCurrent = MidLevel(a);
        return;
    }
    if (iLevel < a->iCurrent)
    {
        a->iCurrent = iLevel;
        a->sStartup = 0;
        a->iMaxSmoothed = 0;
        a->sUpperCount = 0;
    }
    else
    {
        a->iCurrent = iLevel;
        // A raise from outside also becomes the ceiling, so the controller does not go above it
        // until LowerLevel lifts the bound back to at least the hardware maximum.
        a->iUpperBound = iLevel;
        a->sLowerCount = 0;
    }
    a->sInBandCount = 0;
    a->sHold = 0;
    RestoreLimits(a);
}
}  // namespace

void AgcAnalogInit(AgcAnalog* a, int16_t sMinLevel, int16_t sMaxLevel, int16_t sMode)
{
    memset(a, 0, sizeof(*a));
    a->sSpeechThreshold = 400;
    a->sMode = sMode;
    RestoreLimits(a);
    // Must equal the sum of the ring entries, each shifted right by 3: 10 * (1000 >> 3) = 1250.
    a->iRingSum = 1250;
    a->iSmoothed = 16284;
    a->iSlow = 8468050;
    for (int32_t& ri : a->aiRing)
    {
        ri = 1000;
    }
    const int32_t iMax = sMaxLevel, iMin = sMinLevel;
    // The extra quarter of the range is what the virtual microphone gain covers.
    const int32_t iExtended = iMax + ((iMax - iMin) >> 2);
    // Chosen so that the range fits nine bits and the level products stay within 32 bits. For 0 to
    // 255 the extended span is 318 and the shift 0; for 0 to 32767 it is 40958 and the shift 7.
    const int iShift = 22 - SPLIBFIX_DAVU_L_norm(iExtended - iMin);
    a->sShift = (int16_t)(iShift < 0 ? 0 : iShift);
    a->iMinimum = iMin >> a->sShift;
    a->iHardwareMax = a->iCurrent = a->iPrevious = iMax >> a->sShift;
    a->iExtendedMax = a->iUpperBound = iExtended >> a->sShift;
    a->iLowerLimit = a->iMinimum + (((a->iExtendedMax - a->iMinimum) * 10) >> 8);
}

int16_t AgcAnalogAddMic(AGCFIX_DAVU_inst* pInst, int16_t* psLow, int16_t* psHigh, int16_t sCount, int16_t sRate)
{
    AgcAnalog* a = &pInst->analog;
    const bool bWide = sRate == 16000 || sRate == 32000;
    const bool bCountOk = sRate == 8000 ? (sCount == 80 || sCount == 160)
                                        : (sRate == 16000 ? (sCount == 160 || sCount == 320)
                                                          : (sRate == 32000 && sCount == 160 && psHigh != nullptr));
    if (psLow == nullptr || !bCountOk)
    {
        return -1;
    }
    const int iPiece = bWide ? 160 : 80;
    const int iPieces = sCount / iPiece;
    // Runs before the measures, so clipping and energy are judged on the scaled signal.
    VirtualMicrophone(a, psLow, sRate == 32000 ? psHigh : nullptr, sCount);
    for (int p = 0; p < iPieces; ++p)
    {
        const int16_t* psPiece = psLow + p * iPiece;
        ClipMeasures(psPiece, iPiece / kAGC_SUBBLOCKS, a->aaiClipMeasure[p]);
        PieceEnergies(a, psPiece, iPiece, a->aaiPieceEnergy[p]);
        AgcVadProcess(&pInst->analogVad, psPiece, iPiece);
    }
    // Tells AgcAnalogShiftSets whether a second set is waiting.
    a->sPendingSets = (int16_t)(iPieces - 1);
    return 0;
}

void AgcAnalogShiftSets(AgcAnalog* a)
{
    if (a->sPendingSets > 0)
    {
        memcpy(a->aaiClipMeasure[0], a->aaiClipMeasure[1], sizeof(a->aaiClipMeasure[0]));
        memcpy(a->aaiPieceEnergy[0], a->aaiPieceEnergy[1], sizeof(a->aaiPieceEnergy[0]));
        --a->sPendingSets;
    }
}

int16_t AgcAnalogProcess(AGCFIX_DAVU_inst* pInst, int32_t iLevelIn, int32_t* piLevelOut, uint8_t uEcho,
                         uint8_t* puSaturation)
{
    AgcAnalog* a = &pInst->analog;
    const int32_t iLevel = iLevelIn >> a->sShift;
    if (iLevelIn < 0 || iLevel < a->iMinimum || iLevel > a->iHardwareMax)
    {
        return -1;
    }
    // Kept for the echo and hold rule below, which may cancel a rise made in this call.
    const int32_t iStartLevel = a->iCurrent;
    const bool bFull = a->sMode != 0;
    if (bFull && a->sFirstCallDone == 0)
    {
        const int32_t iMid = MidLevel(a);
        a->iCurrent = iLevel > iMid ? iLevel : iMid;
        a->sFirstCallDone = 1;
    }
    else if (bFull && iLevel != a->iCurrent && !(iLevel == a->iHardwareMax && a->iCurrent > a->iHardwareMax))
    {
        // Not reached when our level is above the hardware maximum and the caller reports that
        // maximum, since it was never told more.
        FollowOutsideChange(a, iLevel);
    }
    HandleClipping(a, puSaturation);
    if (bFull)
    {
        HandleQuiet(a);
        const int32_t iDev = pInst->analogVad.sLongDev;
        if (iDev < 2500)
        {
            a->sSpeechThreshold = 1500;
        }
        else
        {
            // A small long-term deviation asks for a stricter speech decision: 3500 aims at 900,
            // and 4500 or more at 400. The threshold closes 1 / 32 of the gap per call.
            const int32_t iAim = iDev < 4500 ? ((4500 - iDev) >> 1) + 400 : 400;
            a->sSpeechThreshold = (int16_t)((31 * a->sSpeechThreshold + iAim) >> 5);
        }
        for (int32_t iEnergy : a->aaiPieceEnergy[0])
        {
            // Subtracts the oldest entry with the same shift it was added with, so the sum does
            // not drift; the slot may be overwritten after that.
            a->iRingSum += (iEnergy >> 3) - (a->aiRing[a->sRingPos] >> 3);
            a->aiRing[a->sRingPos] = iEnergy;
            a->sRingPos = (int16_t)((a->sRingPos + 1) % 10);
            a->iSmoothed += (iEnergy >> 6) - (a->iSmoothed >> 6);
            if (pInst->analogVad.sDecision > a->sSpeechThreshold)
            {
                SteerLevel(a);
            }
        }
    }
    if (uEcho == 1 || (a->sHold > 0 && a->sHold < 8000))
    {
        a->iCurrent = a->iCurrent < iStartLevel ? a->iCurrent : iStartLevel;
    }
    // The upper bound is applied last and so wins if the two limits cross.
    a->iCurrent = a->iCurrent < a->iLowerLimit ? a->iLowerLimit : a->iCurrent;
    a->iCurrent = a->iCurrent > a->iUpperBound ? a->iUpperBound : a->iCurrent;
    const int32_t iOut = a->iCurrent << a->sShift;
    // The caller gets at most the hardware maximum; the excess stays in iCurrent, and
    // VirtualMicrophone supplies it on the next microphone input.
    const int32_t iMaxOut = a->iHardwareMax << a->sShift;
    *piLevelOut = iOut > iMaxOut ? iMaxOut : iOut;
    return 0;
}
