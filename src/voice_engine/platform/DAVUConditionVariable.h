// A condition variable that sleeps on a DAVUCriticalSection made by CreateCriticalSection. The
// caller holds the critical section (entered once); it is released during the sleep and held
// again on return.
#pragma once

#include "voice_engine/platform/DAVUCriticalSection.h"

class DAVUConditionVariable
{
public:
    static DAVUConditionVariable* CreateConditionVariable();

    virtual ~DAVUConditionVariable() {}

    virtual void SleepCS(DAVUCriticalSection& rCritSect) = 0;
    // Milliseconds, 0xFFFFFFFF without limit. False only when the time ran out without a wake-up.
    virtual bool SleepCS(DAVUCriticalSection& rCritSect, unsigned long ulMaxTimeMs) = 0;
    virtual void Wake() = 0;
    virtual void WakeAll() = 0;

protected:
    DAVUConditionVariable() {}
};
