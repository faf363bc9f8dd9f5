// Reports of a socket that binds and connects itself.
#pragma once

class CSocketAddr;

class IAsyncClientSocketMgr
{
public:
    // pLocalAddress: the address the system bound (the port it chose when 0 was asked).
    virtual void EvAsyncClientSocketMgrBound(void* pvOpaque, CSocketAddr* pLocalAddress) = 0;
    virtual void EvAsyncClientSocketMgrConnected(void* pvOpaque) = 0;

protected:
    virtual ~IAsyncClientSocketMgr() {}
};
