// Telephone-event queue: payloads in, the event that plays at a time stamp out.
#include "voice_engine/signal_processing/zovor/zovor_dtmf_queue.h"

#include "voice_engine/signal_processing/zovor/zovor_types.h"

namespace
{
// Holds up to four telephone events in arrival order and hands out the one due at a play position.
// A payload either extends an open entry with the same event number or takes a new one; decoding
// looks only at entry 0 and drops it when it is finished, passed or abandoned. Time stamps are
// compared through signed 32-bit differences, so their order holds across a wrap of the clock.
// Initialisation has to run first, since the other two calls rely on frameLength and count.
constexpr int kPayloadBytes = 4;
constexpr int kMaxEvent = 15;
constexpr int kMaxVolume = 36;
// Longest tone one event plays, in 10 ms frames: a stranger's event of the largest duration, or a
// storm of them, must not hold the call's audio for seconds.
constexpr int kMaxToneFrames = 200;

void ClearEntry(ZOVOR_DtmfQueue_t* pQueue, int i)
{
    pQueue->event[i] = -1;
    pQueue->volume[i] = 0;
    pQueue->ended[i] = 0;
    pQueue->startTimeStamp[i] = 0;
    pQueue->endTimeStamp[i] = 0;
}

// Shifts the later entries down so that entry 0 is the next oldest, then blanks the last slot. The
// count must be above 0, which decode has checked before it gets here.
void RemoveFirst(ZOVOR_DtmfQueue_t* pQueue)
{
    for (int i = 0; i + 1 < ZOVOR_DTMF_QUEUE_LENGTH; ++i)
    {
        pQueue->event[i] = pQueue->event[i + 1];
        pQueue->volume[i] = pQueue->volume[i + 1];
        pQueue->ended[i] = pQueue->ended[i + 1];
        pQueue->startTimeStamp[i] = pQueue->startTimeStamp[i + 1];
        pQueue->endTimeStamp[i] = pQueue->endTimeStamp[i + 1];
    }
    ClearEntry(pQueue, ZOVOR_DTMF_QUEUE_LENGTH - 1);
    --pQueue->count;
}
}  // namespace

extern "C"
{
    int ZOVORDTMFFIX_DAVU_decoderinit(ZOVOR_DtmfQueue_t* pQueue, uint16_t uSampleRate, int16_t sTolerance)
    {
        if ((uSampleRate != 8000 && uSampleRate != 16000 && uSampleRate != 32000 && uSampleRate != 48000) ||
            sTolerance < 0)
        {
            return -ZOVOR_ERR_DTMF_INIT;
        }
        pQueue->frameLength = (int16_t)(uSampleRate / 100);
        pQueue->tolerance = sTolerance;
        pQueue->lastDistance = 0;
        for (int i = 0; i < ZOVOR_DTMF_QUEUE_LENGTH; ++i)
        {
            ClearEntry(pQueue, i);
        }
        pQueue->count = 0;
        return 0;
    }

    int ZOVORDTMFFIX_DAVU_insertEvent(ZOVOR_DtmfQueue_t* pQueue, const uint8_t* puPayload, int16_t sLength,
                                      uint32_t uTimeStamp)
    {
        if (sLength != kPayloadBytes)
        {
            return -ZOVOR_ERR_DTMF_PAYLOAD;
        }
        // Byte 1 carries the end flag in its top bit and the volume in its low six bits; the
        // duration is sent high byte first. Bytes 5, 0x8A, 0x03, 0x20 give event 5, ended, volume
        // 10, duration 800.
        const int16_t sEvent = puPayload[0];
        const int16_t sEnd = (int16_t)(puPayload[1] >> 7);
        const int16_t sVolume = (int16_t)(puPayload[1] & 0x3F);
        // At 8000 Hz the limit is 80 * 200 = 16000 samples. At 48000 Hz it is 96000, more than the
        // 16-bit duration can hold, so the cap has no effect there.
        const uint32_t uLongest = (uint32_t)pQueue->frameLength * kMaxToneFrames;
        uint32_t uDuration = (uint32_t)((puPayload[2] << 8) | puPayload[3]);
        uDuration = uDuration < uLongest ? uDuration : uLongest;
        if (sEvent > kMaxEvent || sVolume > kMaxVolume)
        {
            return 0;
        }
        for (int i = pQueue->count - 1; i >= 0; --i)
        {
            // An ended entry no longer matches, so the same event number after that gets an entry
            // of its own.
            if (pQueue->event[i] == sEvent && !pQueue->ended[i])
            {
                pQueue->volume[i] = sVolume;
                // The signed difference survives a wrap: a move from 0xFFFFFFF0 to 0x10 counts as
                // +32.
                if ((int32_t)(uTimeStamp + uDuration - pQueue->endTimeStamp[i]) > 0)
                {
                    pQueue->endTimeStamp[i] = pQueue->startTimeStamp[i] + uDuration;
                }
                if (sEnd)
                {
                    pQueue->ended[i] = 1;
                }
                return 0;
            }
        }
        int i = pQueue->count;
        if (i == ZOVOR_DTMF_QUEUE_LENGTH)
        {
            // With all four entries taken, the newest one is overwritten and count stays at 4,
            // which keeps the index in range and the three older events in order.
            i = ZOVOR_DTMF_QUEUE_LENGTH - 1;
        }
        else
        {
            ++pQueue->count;
        }
        pQueue->event[i] = sEvent;
        pQueue->volume[i] = sVolume;
        pQueue->ended[i] = sEnd;
        pQueue->startTimeStamp[i] = uTimeStamp;
        pQueue->endTimeStamp[i] = uTimeStamp + uDuration;
        return 0;
    }

    int ZOVORDTMFFIX_DAVU_decode(ZOVOR_DtmfQueue_t* pQueue, int16_t* psEvent, int16_t* psVolume, uint32_t uCurrent)
    {
        if (pQueue->count == 0 || (int32_t)(uCurrent - pQueue->startTimeStamp[0]) < 0)
        {
            return 0;
        }
        *psEvent = pQueue->event[0];
        *psVolume = pQueue->volume[0];
        const int16_t sFrame = pQueue->frameLength;
        const uint32_t uNext = uCurrent + (uint32_t)sFrame;
        const uint32_t uEnd = pQueue->endTimeStamp[0];
        const bool bEnded = pQueue->ended[0] != 0;
        pQueue->lastDistance = (int16_t)(uint16_t)(uCurrent - uEnd);
        // An ended event leaves once its end is no later than the next frame's start; an open one
        // with a successor leaves only when its end lies before that. With frames of 80, uCurrent
        // 720 and an end of 800, the ended event goes now and the open one stays.
        const bool bFinished = uEnd == uNext && bEnded;
        const bool bPassed = (int32_t)(uEnd - uNext) < 0 && (bEnded || pQueue->count > 1);
        const bool bAbandoned = !bEnded && pQueue->count == 1 &&
                                (pQueue->lastDistance < -pQueue->tolerance || pQueue->lastDistance > pQueue->tolerance);
        // The outputs were filled above, so the event still plays for this frame although its
        // entry goes.
        if (bFinished || bPassed || bAbandoned)
        {
            RemoveFirst(pQueue);
        }
        return sFrame;
    }
}
