// A reader/writer lock that gives writers precedence: a reader arriving while a writer waits
// blocks until that writer has finished, so a stream of readers cannot starve writers.
#pragma once

class DAVUConditionVariable;
class DAVUCriticalSection;

class DAVURWLock
{
public:
    static DAVURWLock* CreateRWLock();
    ~DAVURWLock();

    void AcquireLockExclusive();
    void ReleaseLockExclusive();
    void AcquireLockShared();
    void ReleaseLockShared();

    DAVURWLock(const DAVURWLock&) = delete;
    DAVURWLock& operator=(const DAVURWLock&) = delete;

private:
    DAVURWLock();

    DAVUCriticalSection* _critSectRW;
    DAVUConditionVariable* _readCondition;
    DAVUConditionVariable* _writeCondition;
    int _readersActive = 0;
    bool _writerActive = false;
    int _readersWaiting = 0;
    int _writersWaiting = 0;
};
