// Up to 20 DTMF entries (key, length in ms, attenuation in dB) in arrival order, under a lock of
// their own: the common body of the out-of-band and in-band queues.
#pragma once

#include <stdint.h>

#include <atomic>

class DAVUCriticalSection;

class DTMFKeyQueue
{
public:
    static constexpr int kMAX_ENTRIES = 20;
    // Keys read back as signed 8-bit values, where a negative one means "empty".
    static constexpr unsigned kMAX_KEY = 127;

    // -1 when 20 entries are held or the key is above 127.
    int AddDTMF(unsigned char ucKey, unsigned short usLength, unsigned char ucLevel);
    // Takes the oldest entry: its key, its length and level through the arguments; -1 when empty.
    signed char NextDTMF(unsigned short* pusLength, unsigned char* pucLevel);
    // A hint: read without the lock.
    bool PendingDTMF();
    void ResetDTMF();

protected:
    DTMFKeyQueue();
    virtual ~DTMFKeyQueue();

    DTMFKeyQueue(const DTMFKeyQueue&) = delete;
    DTMFKeyQueue& operator=(const DTMFKeyQueue&) = delete;

private:
    DAVUCriticalSection* _DTMFCritsect;
    std::atomic<uint8_t> _nextEmptyIndex{0};
    uint8_t _DTMFKey[kMAX_ENTRIES] = {};
    uint16_t _DTMFLen[kMAX_ENTRIES] = {};
    uint8_t _DTMFLevel[kMAX_ENTRIES] = {};
};
