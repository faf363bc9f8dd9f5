/*
 * Readers and writers sleep on separate conditions of one lock, and the counts of waiting threads
 * decide whom a release wakes. A waiting writer stays counted until it gets its turn, which keeps
 * new readers out. Holds must not be nested: a second shared request can block behind a writer
 * that itself waits for the first hold to end.
 */
#include "voice_engine/platform/DAVURWLock.h"

#include "voice_engine/platform/DAVUConditionVariable.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

DAVURWLock* DAVURWLock::CreateRWLock()
{
    return new DAVURWLock();
}

DAVURWLock::DAVURWLock()
    : _critSectRW(DAVUCriticalSection::CreateCriticalSection()),
      _readCondition(DAVUConditionVariable::CreateConditionVariable()),
      _writeCondition(DAVUConditionVariable::CreateConditionVariable())
{
}

DAVURWLock::~DAVURWLock()
{
    delete _writeCondition;
    delete _readCondition;
    delete _critSectRW;
}

void DAVURWLock::AcquireLockExclusive()
{
    DAVUCriticalSectionScoped lock(*_critSectRW);
    if (_writerActive || _readersActive > 0)
    {
        ++_writersWaiting;
        // Tested again after each wake-up, since another writer may have got in first.
        while (_writerActive || _readersActive > 0)
        {
            _writeCondition->SleepCS(*_critSectRW);
        }
        --_writersWaiting;
    }
    _writerActive = true;
}

void DAVURWLock::ReleaseLockExclusive()
{
    DAVUCriticalSectionScoped lock(*_critSectRW);
    _writerActive = false;
    // With one writer and three readers waiting, this release wakes the writer, and that writer's
    // release wakes the readers.
    if (_writersWaiting > 0)
    {
        _writeCondition->Wake();
    }
    else if (_readersWaiting > 0)
    {
        _readCondition->WakeAll();
    }
}

void DAVURWLock::AcquireLockShared()
{
    DAVUCriticalSectionScoped lock(*_critSectRW);
    if (_writerActive || _writersWaiting > 0)
    {
        ++_readersWaiting;
        while (_writerActive || _writersWaiting > 0)
        {
            _readCondition->SleepCS(*_critSectRW);
        }
        --_readersWaiting;
    }
    ++_readersActive;
}

void DAVURWLock::ReleaseLockShared()
{
    DAVUCriticalSectionScoped lock(*_critSectRW);
    --_readersActive;
    if (_readersActive == 0 && _writersWaiting > 0)
    {
        _writeCondition->Wake();
    }
}
