// Reports of a listening socket.
#pragma once

#include "Framework/Basic/Result.h"

class CSocketAddr;
class IAsyncIoSocket;

class IAsyncServerSocketMgr
{
public:
    virtual void EvAsyncServerSocketMgrBound(void* pvOpaque, CSocketAddr* pLocalAddress) = 0;
    // The accepted socket lives only for the call unless the manager adds a reference.
    virtual void EvAsyncServerSocketMgrConnectionAccepted(void* pvOpaque, IAsyncIoSocket* pSocket) = 0;
    virtual void EvAsyncServerSocketMgrConnectionFailed(void* pvOpaque, QvResult res) = 0;
    // A connection is waiting: answer with one AcceptA, which also arms the next report.
    virtual void EvAsyncServerSocketMgrConnectionRequested(void* pvOpaque) = 0;

protected:
    virtual ~IAsyncServerSocketMgr() {}
};
