// Readiness detection of socket handles by a servicing thread.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ServicingThread/ISocketServiceMgr.h"

inline constexpr SEComGuid IID_ISocketService = MakeEComGuid("ISocketService");

class ISocketService : public IEComUnknown
{
public:
    virtual QvResult RegisterSocket(int nSocket, ISocketServiceMgr* pManager, void* pOpaque) = 0;
    // uEvents: 1 exceptional condition, 2 readable, 4 writable.
    virtual QvResult EnableEventsDetection(int nSocket, unsigned uEvents) = 0;
    virtual QvResult DisableEventsDetection(int nSocket, unsigned uEvents) = 0;
    virtual QvResult UnregisterSocket(int nSocket, void** ppOpaque) = 0;
};
