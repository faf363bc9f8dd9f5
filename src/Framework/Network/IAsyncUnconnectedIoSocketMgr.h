// Readiness of a bound, unconnected datagram socket; one-shot as for IAsyncIoSocketMgr.
#pragma once

class IAsyncUnconnectedIoSocketMgr
{
public:
    virtual void EvAsyncUnconnectedIoSocketMgrReadyToRecv(void* pvOpaque) = 0;
    virtual void EvAsyncUnconnectedIoSocketMgrReadyToSend(void* pvOpaque) = 0;

protected:
    virtual ~IAsyncUnconnectedIoSocketMgr() {}
};
