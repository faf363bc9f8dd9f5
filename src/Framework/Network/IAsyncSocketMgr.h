// Reports of any asynchronous socket: closure and failures of its asynchronous operations.
#pragma once

#include "Framework/Basic/Result.h"

class IAsyncSocketMgr
{
public:
    // pvOpaque is the socket's opaque value (SetOpaque).
    virtual void EvAsyncSocketMgrClosed(void* pvOpaque) = 0;
    virtual void EvAsyncSocketMgrClosedByPeer(void* pvOpaque) = 0;
    virtual void EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res) = 0;

protected:
    virtual ~IAsyncSocketMgr() {}
};
