// A count under a lock of its own, for the reference counts of the engine's interfaces.
#pragma once

#include <atomic>

class DAVUCriticalSection;

class DAVURefCount
{
public:
    DAVURefCount();
    ~DAVURefCount();

    void Inc();
    void Dec();
    void Reset();
    // Read without the lock: a count being changed may be seen either way.
    int GetCount() const;

    DAVURefCount(const DAVURefCount&) = delete;
    DAVURefCount& operator=(const DAVURefCount&) = delete;

private:
    std::atomic<int> _count{0};
    DAVUCriticalSection* _crit;
};
