// Inter-arrival histogram, optimal level with its peak detector and streaming variant, and the
// buffer-level filter.
#include "voice_engine/signal_processing/zovor/zovor_automode.h"

#include <string.h>

namespace
{
// Turns packet arrival gaps and buffer sizes into two Q8 packet levels kept in one shared state.
// ZOVORMCU_bufferLevelFilter smooths the buffer size and advances the sample counters;
// ZOVORMCU_updateIatStatistics divides the samples counted since the last packet by the packet
// length, feeds the histogram, reads a level from its tail and lets peaks or streaming lateness
// raise it. ZOVORMCU_resetAutomode has to run first, because the histogram, filter factor and peak
// index start from its values. Until a packet length is stored, the level filter counts the buffer
// as holding no packets.
constexpr int32_t kOneQ30 = 1 << 30;
constexpr int32_t kMaxIat = ZOVOR_IAT_BINS - 1;
constexpr int32_t kTailStreaming = 536871;  // 0.05 % in Q30
constexpr int32_t kTailDefault = 53687091;  // 5 % in Q30
constexpr int16_t kProbFactTarget = 32748;
constexpr int32_t kMaxQ8 = 32767;

inline int64_t Min64(int64_t a, int64_t b)
{
    return a < b ? a : b;
}
inline int64_t Max64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}
inline int16_t ClampQ8(int64_t i)
{
    return (int16_t)Max64(0, Min64(i, kMaxQ8));
}
// Sticks at UINT32_MAX instead of wrapping, so a very long gap cannot turn into a short one.
inline uint32_t AddSaturated(uint32_t uA, uint32_t uB)
{
    return uA > UINT32_MAX - uB ? UINT32_MAX : uA + uB;
}

// Index -1 means no peak seen yet. The countdown of 1 keeps peak mode off, as SetOptimalLevel
// needs 0.
void ClearPeaks(ZOVOR_AutoMode_t* pState)
{
    memset(pState->peakPeriod, 0, sizeof pState->peakPeriod);
    memset(pState->peakHeight, 0, sizeof pState->peakHeight);
    pState->peakIndex = -1;
    pState->peakModeCountdown = 1;
    pState->timeSinceLastPeak = 0;
    pState->maxPeakPeriod = 0;
    pState->maxPeakHeight = 0;
}

void UpdateStreamingLateness(ZOVOR_AutoMode_t* pState, int64_t iPacketLen, int32_t iSeqStep, int32_t iFs)
{
    // A packet on time adds 256 and loses 256, leaving only the leak of 2. With a length of 160
    // and 320 samples elapsed, the sum grows by 512 - 256 - 2 = 254.
    const int64_t iSum =
        pState->iatCumSum + ((int64_t)pState->packetIatCountSamp << 8) / iPacketLen - 256 * (int64_t)iSeqStep - 2;
    pState->iatCumSum = ClampQ8(iSum);
    if (pState->iatCumSum > pState->maxIatCumSum)
    {
        pState->maxIatCumSum = pState->iatCumSum;
        pState->maxIatCumSumAge = 0;
    }
    else if (pState->maxIatCumSumAge > (uint32_t)iFs * 600)
    {
        // After 600 seconds without a new maximum, the old one sinks by 4 (1/64 packet) per
        // arrival until the running sum exceeds it again.
        pState->maxIatCumSum = ClampQ8((int64_t)pState->maxIatCumSum - 4);
    }
}

// Forgets the histogram a little and adds one arrival at iat.
void AddToHistogram(ZOVOR_AutoMode_t* pState, int32_t iIat)
{
    const int64_t iFact = pState->iatProbFact;
    for (int k = 0; k < ZOVOR_IAT_BINS; ++k)
    {
        // The two 16-bit halves together give bin x factor / 32768, rounded down; the correction
        // below makes up for the rounding.
        const int64_t iHigh = pState->iatProb[k] >> 16;
        const int64_t iLow = pState->iatProb[k] & 0xFFFF;
        pState->iatProb[k] = (int32_t)(iHigh * iFact * 2 + ((iLow * iFact) >> 15));
    }
    // The arrival gets the share the bins have just lost, so this must use the factor before it is
    // updated. With factor 0 that is 32768 << 15, the whole 2^30.
    pState->iatProb[iIat] += (int32_t)((32768 - iFact) << 15);
    // Covers a quarter of the remaining distance per packet: 0, 8187, 14327 and so on. Early
    // arrivals therefore weigh heavily and later ones little. At a distance of 3 the shift gives
    // 0, so the factor settles at 32745.
    pState->iatProbFact = (int16_t)(pState->iatProbFact + ((kProbFactTarget - pState->iatProbFact) >> 2));

    // Back to a sum of one, taking from (or giving to) the lowest bins first.
    int64_t iExcess = -(int64_t)kOneQ30;
    for (int k = 0; k < ZOVOR_IAT_BINS; ++k)
    {
        iExcess += pState->iatProb[k];
    }
    for (int k = 0; k < ZOVOR_IAT_BINS && iExcess > 0; ++k)
    {
        // At most a sixteenth of a bin moves, so no bin can go negative.
        const int64_t iTake = Min64(pState->iatProb[k] >> 4, iExcess);
        pState->iatProb[k] -= (int32_t)iTake;
        iExcess -= iTake;
    }
    for (int k = 0; k < ZOVOR_IAT_BINS && iExcess < 0; ++k)
    {
        const int64_t iGive = Min64(pState->iatProb[k] >> 4, -iExcess);
        pState->iatProb[k] += (int32_t)iGive;
        iExcess += iGive;
    }
}

// The level that leaves at most the threshold of the histogram above it.
int32_t LevelFromHistogram(const ZOVOR_AutoMode_t* pState, int iMdCodec, int iStreaming, int32_t* piPlainLevel)
{
    const int64_t iThreshold = iStreaming ? kTailStreaming : kTailDefault;
    int64_t iTail = kOneQ30 - (int64_t)pState->iatProb[0];
    int32_t iLevel = 0;
    // With the 5 % threshold, bins of 50, 40, 7 and 3 % leave tails of 50, 10 and 3 %, and the
    // search stops at level 2.
    while (iTail > iThreshold && iLevel < kMaxIat)
    {
        ++iLevel;
        iTail -= pState->iatProb[iLevel];
    }
    *piPlainLevel = iLevel;
    // The plain level is already stored, because the filter factor follows it and not the value
    // changed here. A plain level of 0 becomes 1.
    if (iMdCodec)
    {
        int32_t k = iLevel;
        while (k > 0 && pState->iatProb[k] + iThreshold >= iTail)
        {
            iTail += pState->iatProb[k];
            --k;
        }
        iLevel = k + 1;
    }
    return iLevel;
}

// Higher levels get a longer memory: at 251 a new reading weighs 5/256, at 254 only 2/256.
int16_t FilterFactorFor(int32_t iLevel)
{
    if (iLevel <= 1)
    {
        return 251;
    }
    if (iLevel <= 3)
    {
        return 252;
    }
    return iLevel <= 7 ? 253 : 254;
}

// Peak mode takes three peaks, each at most 10 seconds after the one before: the countdown goes 2,
// 1, 0. A gap between 10 and 20 seconds records nothing and only restarts the timer. A longer one
// clears the history, and the peak that ends it does not count as a new first one.
void RecordPeak(ZOVOR_AutoMode_t* pState, int64_t iIat, int32_t iFs)
{
    if (pState->peakIndex == -1)
    {
        // The first peak only starts the timer.
        pState->peakIndex = 0;
        pState->peakModeCountdown = 2;
    }
    else if (pState->timeSinceLastPeak <= (uint32_t)iFs * 10)
    {
        pState->peakPeriod[pState->peakIndex] = pState->timeSinceLastPeak;
        pState->peakHeight[pState->peakIndex] = (int16_t)Min64(iIat, 32767);
        // The mask wraps the index correctly only while ZOVOR_PEAKS is a power of two.
        pState->peakIndex = (int16_t)((pState->peakIndex + 1) & (ZOVOR_PEAKS - 1));
        // Rebuilt from all slots, since the overwritten one may have held the maximum.
        pState->maxPeakPeriod = 0;
        pState->maxPeakHeight = 0;
        for (int i = 0; i < ZOVOR_PEAKS; ++i)
        {
            if (pState->peakPeriod[i] > pState->maxPeakPeriod)
            {
                pState->maxPeakPeriod = pState->peakPeriod[i];
            }
            if (pState->peakHeight[i] > pState->maxPeakHeight)
            {
                pState->maxPeakHeight = pState->peakHeight[i];
            }
        }
        pState->peakModeCountdown >>= 1;
    }
    else if (pState->timeSinceLastPeak > (uint32_t)iFs * 20)
    {
        ClearPeaks(pState);
    }
    pState->timeSinceLastPeak = 0;
}

void SetOptimalLevel(ZOVOR_AutoMode_t* pState, int32_t iLevel, int32_t iSlots, int32_t iFs, int iStreaming)
{
    // Peak mode lapses once twice the longest recorded period passes without another peak.
    if (pState->peakModeCountdown == 0 && pState->timeSinceLastPeak <= 2 * pState->maxPeakPeriod &&
        pState->maxPeakHeight > iLevel)
    {
        iLevel = pState->maxPeakHeight;
    }
    int64_t iOpt = iLevel == 0 ? 256 : (int64_t)iLevel << 8;
    if (iStreaming)
    {
        iOpt = Max64(iOpt, pState->maxIatCumSum);
    }
    int64_t iRoom = iSlots;
    if (pState->extraDelayMs > 0 && pState->packetSpeechLenSamp > 0)
    {
        iRoom = Max64(1, iRoom - (pState->extraDelayMs / pState->packetSpeechLenSamp) * iFs / 1000);
    }
    // Caps the level at three quarters of the room: 10 slots give 1280 + 640 = 1920, or 7.5
    // packets.
    pState->optBufLevel = ClampQ8(Min64(iOpt, ((iRoom << 8) >> 1) + ((iRoom << 8) >> 2)));
}
}  // namespace

extern "C"
{
    int ZOVORMCU_resetAutomode(ZOVOR_AutoMode_t* pState, int32_t iSlots)
    {
        pState->levelFilterFactor = 253;
        pState->filteredLevel = 0;
        for (int k = 0; k < ZOVOR_IAT_BINS; ++k)
        {
            // Each bin is about half the one before. The terms 8193, 4096, 2048 down to 1 add up
            // to 16384, which shifted by 16 is exactly one in Q30.
            pState->iatProb[k] = k < 14 ? (8193 >> k) << 16 : 0;
        }
        // With factor 0 the first arrival replaces this starting shape completely.
        pState->iatProbFact = 0;
        // In the level's own Q8 unit, as the count stands.
        pState->optBufLevel = (int16_t)(iSlots < 2 ? 4 : (iSlots & ~1) < 4 ? (iSlots & ~1) : 4);
        pState->packetSpeechLenSamp = 0;
        pState->packetIatCountSamp = 0;
        pState->lastPackCNGorDTMF = 1;
        pState->timeStretched = 0;
        pState->holdOff = 32;
        ClearPeaks(pState);
        pState->iatCumSum = 0;
        pState->maxIatCumSum = 0;
        return 0;
    }

    int ZOVORMCU_setPacketSpeechLen(ZOVOR_AutoMode_t* pState, int16_t sSamples, int32_t iFs)
    {
        if (sSamples <= 0)
        {
            return -1;
        }
        pState->packetSpeechLenSamp = sSamples;
        pState->packetIatCountSamp = 0;
        pState->lastPackCNGorDTMF = 1;
        // 5/64 of a second in whole packets: at 8000 Hz and 160 samples, 625 / 160 gives 3.
        pState->packetIatTarget = (int16_t)(((iFs >> 6) * 5) / sSamples);
        return 0;
    }

    int ZOVORMCU_bufferLevelFilter(int32_t iCurrentSize, ZOVOR_AutoMode_t* pState, int16_t sSamplesPerCall,
                                   int16_t sFsMult)
    {
        if (sFsMult <= 0 || sSamplesPerCall <= 0)
        {
            return -1;
        }
        const int32_t iLen = pState->packetSpeechLenSamp;
        const int64_t iPackets = iLen > 0 ? (int64_t)iCurrentSize * sFsMult / iLen : 0;
        const int32_t iFactor = pState->levelFilterFactor;
        if (iFactor != 0)
        {
            // Five packets at factor 253 add 15 per call, and the level comes to rest at 1280: 253
            // x 1280 / 256 = 1265, plus 15.
            pState->filteredLevel =
                ClampQ8((((int64_t)iFactor * pState->filteredLevel) >> 8) + iPackets * (256 - iFactor));
        }
        if (pState->timeStretched)
        {
            // Count what the time-scale operation removed (or added) at once.
            if (iLen > 0)
            {
                pState->filteredLevel =
                    ClampQ8((int64_t)pState->filteredLevel - ((int64_t)pState->sampleMemory << 8) / iLen);
            }
            pState->timeStretched = 0;
            // Halved already in this call, so it reaches 0 on the sixth call, counting this one.
            pState->holdOff = 32;
        }
        pState->packetIatCountSamp = AddSaturated(pState->packetIatCountSamp, (uint32_t)sSamplesPerCall);
        pState->timeSinceLastPeak = AddSaturated(pState->timeSinceLastPeak, (uint32_t)sSamplesPerCall);
        pState->maxIatCumSumAge = AddSaturated(pState->maxIatCumSumAge, (uint32_t)sSamplesPerCall);
        pState->holdOff >>= 1;
        return 0;
    }

    int ZOVORMCU_updateIatStatistics(ZOVOR_AutoMode_t* pState, int32_t iSlots, uint16_t uSeqNumber, uint32_t uTimeStamp,
                                     int32_t iFs, int iMdCodec, int iStreaming)
    {
        if (iFs <= 0 || iSlots < 2)
        {
            return -1;
        }
        // The signed 16-bit difference survives the wrap: from 65535 to 1 is a step of 2, and an
        // older packet gives a negative step.
        const int32_t iSeqStep = (int16_t)(uint16_t)(uSeqNumber - pState->lastSeqNo);
        const int32_t iTsStep = (int32_t)(uTimeStamp - pState->lastTimeStamp);
        // Duplicates and reordered packets give no usable length, so the stored one serves; if
        // that is 0 too, the statistics are skipped.
        const int64_t iPacketLen = iSeqStep > 0 && iTsStep > 0 ? iTsStep / iSeqStep : pState->packetSpeechLenSamp;
        if (iPacketLen > 0)
        {
            int64_t iIat = pState->packetIatCountSamp / iPacketLen;
            if (iStreaming)
            {
                UpdateStreamingLateness(pState, iPacketLen, iSeqStep, iFs);
            }
            // Lost packets shorten the gap they leave; reordered ones lengthen it.
            if (iSeqStep > 1)
            {
                // Three packet times with a step of 3 count as 3 - 2 = 1.
                iIat -= Min64(iIat, iSeqStep - 1);
            }
            else if (iSeqStep < 0)
            {
                iIat += 1 - iSeqStep;
            }
            iIat = Min64(iIat, kMaxIat);
            // The arrival enters the histogram before the level is read, and a peak is recorded
            // before the optimal level is set, so both take effect with this packet.
            AddToHistogram(pState, (int32_t)iIat);

            int32_t iPlainLevel;
            const int32_t iLevel = LevelFromHistogram(pState, iMdCodec, iStreaming, &iPlainLevel);
            pState->levelFilterFactor = FilterFactorFor(iPlainLevel);
            if (iIat > iLevel + pState->packetIatTarget + (iMdCodec ? 1 : 0) || iIat > 2 * iLevel)
            {
                RecordPeak(pState, iIat, iFs);
            }
            SetOptimalLevel(pState, iLevel, iSlots, iFs, iStreaming);
        }
        pState->packetIatCountSamp = 0;
        pState->lastTimeStamp = uTimeStamp;
        pState->lastSeqNo = uSeqNumber;
        return 0;
    }
}
