// Completion reports of TLS renegotiations.
#pragma once

class IAsyncTlsRenegotiationMgr
{
public:
    virtual void EvAsyncTlsRenegotiationMgrRenegotiationCompleted(void* pvOpaque) = 0;
    virtual ~IAsyncTlsRenegotiationMgr() {}
};
