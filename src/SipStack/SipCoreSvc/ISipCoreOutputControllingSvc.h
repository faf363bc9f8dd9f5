// Hands every outgoing packet of a SIP context to the application before it is sent: the
// application may change it, refuse it, or hold it and give it back later.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class ISipCoreOutputControllingSvc;

inline constexpr SEComGuid IID_ISipCoreOutputControllingSvc = MakeEComGuid("ISipCoreOutputControllingSvc");

// Implemented by the application; called on the SIP core thread.
class ISipCoreOutputControllingMgr
{
public:
    enum EUpdatingSynchronization
    {
        // Done on return; rnResult holds the outcome (negative: the request fails with 503).
        eSYNCHRONOUS = 0,
        // The application calls PacketAsynchronouslyUpdated later, with pvRequestContext and the
        // packet it was given.
        eASYNCHRONOUS = 1
    };

    virtual void EvUpdatePacket(ISipCoreOutputControllingSvc* pSvc, void* opqRequest, void* pvRequestContext,
                                CSipPacket& rPacket, EUpdatingSynchronization& reSynchronization, int& rnResult) = 0;

protected:
    virtual ~ISipCoreOutputControllingMgr() {}
};

class ISipCoreOutputControllingSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipCoreOutputControllingMgr* pMgr) = 0;
    // Ends an asynchronous update on the SIP core thread: resumes (or, with a negative nResult,
    // fails) the held request. resFE_INVALID_STATE when nothing is held, resFE_INVALID_ARGUMENT
    // for a request context this service is not holding.
    virtual QvResult PacketAsynchronouslyUpdated(void* pvRequestContext, CSipPacket* pPacket, int nResult) = 0;
};
