// Times the retry of a re-INVITE or UPDATE refused 491 because both sides sent at once: the side
// that owns the Call-ID waits longer than the other, so that the two retries do not cross again.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISipGlareSvc = MakeEComGuid("ISipGlareSvc");

class ISipGlareSvc;

// Implemented by the layer above; called on the SIP core thread.
class ISipGlareMgr
{
public:
    // The wait after a 491 is over; bRequestCrossed when a request other than ACK was sent or
    // received meanwhile.
    virtual void EvReadyToRetry(ISipGlareSvc* pSvc, bool bRequestCrossed) = 0;

protected:
    virtual ~ISipGlareMgr() {}
};

class ISipGlareSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipGlareMgr* pMgr) = 0;
};
