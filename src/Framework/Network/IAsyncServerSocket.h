// A listening stream socket that turns each accepted connection into an asynchronous socket.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSocketAddr;
class IAsyncServerSocketMgr;

inline constexpr SEComGuid IID_IAsyncServerSocket = MakeEComGuid("IAsyncServerSocket");

class IAsyncServerSocket : public IEComUnknown
{
public:
    // Accepts one waiting connection; the new socket runs on the given servicing thread (null:
    // the listening socket's own).
    virtual QvResult AcceptA(IEComUnknown* pServicingThread) = 0;
    // Null binds to 0.0.0.0 port 0. Ends with EvAsyncServerSocketMgrBound or an error report.
    virtual QvResult BindA(const CSocketAddr* pLocalAddress) = 0;
    virtual QvResult Listen(unsigned int uBacklog) = 0;
    // An option interface of the set whose options every connection accepted afterwards gets.
    virtual QvResult QueryAcceptedOptionsIf(const SEComGuid* pIid, void** ppInterface) = 0;
    virtual QvResult SetAsyncServerSocketMgr(IAsyncServerSocketMgr* pMgr) = 0;
};
