// Readiness of a connected socket. One-shot: after ReadyToRecv the manager receives until a
// receive yields no data, or stops earlier and sets itself as the socket's manager again to be
// told once more; after ReadyToSend it may send until a send cannot send everything.
#pragma once

class IAsyncIoSocketMgr
{
public:
    virtual void EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque) = 0;
    virtual void EvAsyncIoSocketMgrReadyToSend(void* pvOpaque) = 0;

protected:
    virtual ~IAsyncIoSocketMgr() {}
};
