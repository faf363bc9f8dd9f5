// The queue of received RFC 2833 telephone events that the playout decision turns into tones.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ZOVOR_DTMF_QUEUE_LENGTH = 4
    };

    typedef struct ZOVOR_DtmfQueue_t_
    {
        int16_t tolerance;                        // samples an unfinished event's end may lie from the play position
        int16_t lastDistance;                     // the last distance measured (diagnostic)
        int16_t event[ZOVOR_DTMF_QUEUE_LENGTH];   // 0 to 15, -1 for an empty entry
        int16_t volume[ZOVOR_DTMF_QUEUE_LENGTH];  // 0 to 36
        int16_t ended[ZOVOR_DTMF_QUEUE_LENGTH];
        uint32_t startTimeStamp[ZOVOR_DTMF_QUEUE_LENGTH];
        uint32_t endTimeStamp[ZOVOR_DTMF_QUEUE_LENGTH];
        int16_t count;
        int16_t frameLength;  // samples per 10 ms
    } ZOVOR_DtmfQueue_t;

    // Rate 8000, 16000, 32000 or 48000 and a tolerance of 0 or more, else -6001; empties the queue.
    int ZOVORDTMFFIX_DAVU_decoderinit(ZOVOR_DtmfQueue_t* pQueue, uint16_t uSampleRate, int16_t sTolerance);
    // Queues or extends the event of one 4-byte payload (-6002 for another length); events above
    // 15 and volumes above 36 are ignored (0).
    int ZOVORDTMFFIX_DAVU_insertEvent(ZOVOR_DtmfQueue_t* pQueue, const uint8_t* puPayload, int16_t sLength,
                                      uint32_t uTimeStamp);
    // The event that plays at uCurrent: frameLength with its number and volume, or 0.
    int ZOVORDTMFFIX_DAVU_decode(ZOVOR_DtmfQueue_t* pQueue, int16_t* psEvent, int16_t* psVolume, uint32_t uCurrent);

#ifdef __cplusplus
}
#endif
