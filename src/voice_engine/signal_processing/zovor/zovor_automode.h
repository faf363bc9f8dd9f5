// Automatic delay estimation: from packet arrivals, how many packets the buffer should hold (the
// optimal level); from the output side, how many it does hold (the filtered level). Levels are Q8
// packets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZOVOR_IAT_BINS = 65,
        ZOVOR_PEAKS = 8
    };

    typedef struct ZOVOR_AutoMode_t_
    {
        int16_t levelFilterFactor;        // Q8 forgetting factor of the level filter, 251 to 254
        int16_t filteredLevel;            // Q8 packets
        int32_t iatProb[ZOVOR_IAT_BINS];  // Q30 inter-arrival histogram over 0 to 64 packet times
        int16_t iatProbFact;              // Q15 histogram forgetting factor
        uint32_t packetIatCountSamp;      // samples output since the last packet arrived
        int16_t optBufLevel;              // Q8 packets
        int16_t packetSpeechLenSamp;
        int16_t lastPackCNGorDTMF;  // 1 after comfort noise or an event, -1 when speech followed one
        uint16_t lastSeqNo;
        uint32_t lastTimeStamp;
        int32_t sampleMemory;  // samples left when a time-scale operation was ordered, then its change
        int16_t timeStretched;
        uint32_t holdOff;  // halved every call, 32 after each time-scale change
        int16_t extraDelayMs;
        uint32_t peakPeriod[ZOVOR_PEAKS];  // samples between peaks
        int16_t peakHeight[ZOVOR_PEAKS];   // packets
        int16_t peakIndex;                 // next peak slot, -1 before the first peak
        int16_t peakModeCountdown;         // peak mode is on at 0
        uint32_t timeSinceLastPeak;
        uint32_t maxPeakPeriod;
        int16_t maxPeakHeight;
        int16_t iatCumSum;     // streaming: Q8 cumulative lateness
        int16_t maxIatCumSum;  // and its maximum
        uint32_t maxIatCumSumAge;
        int16_t packetIatTarget;  // packets above the level that make a peak
    } ZOVOR_AutoMode_t;

    // Filters the current size (samples at 8 kHz) into filteredLevel, once per output call; -1
    // when fsMult or the samples per call are not positive.
    int ZOVORMCU_bufferLevelFilter(int32_t iCurrentSize, ZOVOR_AutoMode_t* pState, int16_t sSamplesPerCall,
                                   int16_t sFsMult);
    // Updates the histogram and the optimal level with one timely speech packet; -1 when the rate
    // is not positive or fewer than 2 slots.
    int ZOVORMCU_updateIatStatistics(ZOVOR_AutoMode_t* pState, int32_t iSlots, uint16_t uSeqNumber, uint32_t uTimeStamp,
                                     int32_t iFs, int iMdCodec, int iStreaming);
    // Stores a positive packet length (else -1) and restarts the arrival count.
    int ZOVORMCU_setPacketSpeechLen(ZOVOR_AutoMode_t* pState, int16_t sSamples, int32_t iFs);
    int ZOVORMCU_resetAutomode(ZOVOR_AutoMode_t* pState, int32_t iSlots);

#ifdef __cplusplus
}
#endif
