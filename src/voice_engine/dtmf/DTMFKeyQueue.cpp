/*
 * Keeps three parallel arrays packed to the front, so that index 0 is the oldest digit and the
 * held count is also the next free slot. Adding, taking and resetting run under the queue's lock;
 * only the pending test reads the count without it.
 */
#include "voice_engine/dtmf/DTMFKeyQueue.h"

#include <string.h>

#include "voice_engine/platform/DAVUCriticalSection.h"

DTMFKeyQueue::DTMFKeyQueue() : _DTMFCritsect(DAVUCriticalSection::CreateCriticalSection())
{
}

DTMFKeyQueue::~DTMFKeyQueue()
{
    delete _DTMFCritsect;
}

int DTMFKeyQueue::AddDTMF(unsigned char ucKey, unsigned short usLength, unsigned char ucLevel)
{
    if (ucKey > kMAX_KEY)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_DTMFCritsect);
    // Relaxed order is enough: the lock orders the arrays, and the atomic only keeps the unlocked
    // read in PendingDTMF well defined.
    const uint8_t uHeld = _nextEmptyIndex.load(std::memory_order_relaxed);
    if (uHeld >= kMAX_ENTRIES)
    {
        return -1;
    }
    _DTMFKey[uHeld] = ucKey;
    _DTMFLen[uHeld] = usLength;
    _DTMFLevel[uHeld] = ucLevel;
    _nextEmptyIndex.store(static_cast<uint8_t>(uHeld + 1), std::memory_order_relaxed);
    return 0;
}

signed char DTMFKeyQueue::NextDTMF(unsigned short* pusLength, unsigned char* pucLevel)
{
    DAVUCriticalSectionScoped lock(*_DTMFCritsect);
    const uint8_t uHeld = _nextEmptyIndex.load(std::memory_order_relaxed);
    if (uHeld == 0)
    {
        return -1;
    }
    const signed char cKey = static_cast<signed char>(_DTMFKey[0]);
    *pusLength = _DTMFLen[0];
    *pucLevel = _DTMFLevel[0];
    // With 3 entries held, uRest is 2 and entries 1 and 2 move to 0 and 1; with 1 held, nothing
    // moves.
    const size_t uRest = uHeld - 1u;
    memmove(&_DTMFKey[0], &_DTMFKey[1], uRest * sizeof(_DTMFKey[0]));
    memmove(&_DTMFLen[0], &_DTMFLen[1], uRest * sizeof(_DTMFLen[0]));
    memmove(&_DTMFLevel[0], &_DTMFLevel[1], uRest * sizeof(_DTMFLevel[0]));
    _nextEmptyIndex.store(static_cast<uint8_t>(uRest), std::memory_order_relaxed);
    return cKey;
}

bool DTMFKeyQueue::PendingDTMF()
{
    // True does not promise an entry: another thread may empty the queue first, so the caller
    // still checks NextDTMF for -1.
    return _nextEmptyIndex.load(std::memory_order_relaxed) > 0;
}

void DTMFKeyQueue::ResetDTMF()
{
    DAVUCriticalSectionScoped lock(*_DTMFCritsect);
    _nextEmptyIndex.store(0, std::memory_order_relaxed);
}
