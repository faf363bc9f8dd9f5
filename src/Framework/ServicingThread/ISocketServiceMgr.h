// Receives the readiness of a socket registered with a servicing thread.
#pragma once

class ISocketServiceMgr
{
public:
    // uEvents: 1 exceptional condition, 2 readable, 4 writable. The reported events are switched
    // off before the call and stay off until the manager enables them again.
    virtual void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) = 0;

protected:
    virtual ~ISocketServiceMgr() {}
};
