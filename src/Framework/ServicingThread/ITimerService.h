// Timers of a servicing thread: one-shot and periodic, linear or exponential, fired one per loop
// turn on the thread by calling the manager's EvTimerServiceMgrAwaken.
#pragma once

#include <stdint.h>

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ServicingThread/ITimerServiceMgr.h"

inline constexpr SEComGuid IID_ITimerService = MakeEComGuid("ITimerService");

class ITimerService : public IEComUnknown
{
public:
    // How a timer continues after it fired ("now" is read right after the handler returned).
    // Fixed width, so that a value out of range from a caller is a value the checks can refuse.
    enum EPeriodicity : unsigned
    {
        ePERIODICITY_ONCE = 0,      // fires once (linear only)
        ePERIODICITY_FROM_NOW = 1,  // next due = now + period
        ePERIODICITY_ON_GRID = 2,   // next due = the next instant after now on the first schedule's grid
        ePERIODICITY_CATCH_UP = 3   // next due = previous due + period; missed expiries fire one per turn
    };

    // Exponential: the period starts at uInitialMs and is multiplied by uMultBy / uDivBy after
    // every expiry, up to uMaximumMs; with bStopAtMaximum the firing that used the maximum is the
    // last. A timer whose period could stall below its maximum, or stay 0 for ever, is refused.
    [[nodiscard]] virtual QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs,
                                              uint64_t uMaximumMs, unsigned uMultBy, unsigned uDivBy,
                                              bool bStopAtMaximum, void* pOpaque, EPeriodicity ePeriodicity) = 0;
    // Linear: a fixed period; a periodic timer of period 0 is refused.
    [[nodiscard]] virtual QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs,
                                              void* pOpaque, EPeriodicity ePeriodicity) = 0;
    virtual QvResult StopTimer(ITimerServiceMgr* pManager, unsigned uTimerId) = 0;
    virtual QvResult StopAllTimers(ITimerServiceMgr* pManager) = 0;
};
