// Receives the expiries and stops of the timers it started on a servicing thread.
#pragma once

class ITimerServiceMgr
{
public:
    // bStopped false: the timer fired; true: it was stopped (StopTimer, StopAllTimers, a restart
    // with the same id, or an exponential timer that reached its maximum with the stop flag).
    virtual void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) = 0;

protected:
    virtual ~ITimerServiceMgr() {}
};
