/*
 * Changes the count under a lock and reads it without one.
 */
#include "voice_engine/platform/DAVURefCount.h"

#include "voice_engine/platform/DAVUCriticalSection.h"

DAVURefCount::DAVURefCount() : _crit(DAVUCriticalSection::CreateCriticalSection())
{
}

DAVURefCount::~DAVURefCount()
{
    delete _crit;
}

void DAVURefCount::Inc()
{
    DAVUCriticalSectionScoped lock(*_crit);
    // The load and the store are two steps; without the lock, two concurrent calls could both read
    // 1 and both store 2, losing one.
    _count.store(_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void DAVURefCount::Dec()
{
    DAVUCriticalSectionScoped lock(*_crit);
    _count.store(_count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void DAVURefCount::Reset()
{
    DAVUCriticalSectionScoped lock(*_crit);
    _count.store(0, std::memory_order_relaxed);
}

int DAVURefCount::GetCount() const
{
    return _count.load(std::memory_order_relaxed);
}
