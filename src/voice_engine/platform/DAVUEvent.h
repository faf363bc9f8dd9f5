// An auto-resetting event: Set releases every thread waiting at that moment or, when none waits,
// the next single Wait. An optional timer sets the event every period.
#pragma once

enum DAVUEventTypeWrapper
{
    kEventSignaled = 1,
    kEventError = 2,
    kEventTimeout = 3,
};

class DAVUEvent
{
public:
    // Null when the platform objects cannot be made.
    static DAVUEvent* CreateDavuEvent();

    virtual ~DAVUEvent() {}

    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    // Milliseconds, 0xFFFFFFFF without limit: kEventSignaled, kEventError or kEventTimeout.
    virtual int Wait(unsigned long ulMaxTimeMs) = 0;
    // Sets the event every period, the first time two periods after the start; expiries keep to
    // the start's grid however late a pass runs. The flag is not used: the timer repeats until
    // stopped. False when a timer exists already.
    virtual bool StartTimer(bool bPeriodic, unsigned long ulTimeMs) = 0;
    // False, changing nothing, when the timer thread does not end in time.
    virtual bool StopTimer() = 0;

protected:
    DAVUEvent() {}
};
