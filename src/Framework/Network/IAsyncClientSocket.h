// A socket that binds and connects itself (UDP, TCP client).
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSocketAddr;
class IAsyncClientSocketMgr;

inline constexpr SEComGuid IID_IAsyncClientSocket = MakeEComGuid("IAsyncClientSocket");

class IAsyncClientSocket : public IEComUnknown
{
public:
    // Null binds to 0.0.0.0 port 0. Ends with EvAsyncClientSocketMgrBound or an error report.
    virtual QvResult BindA(const CSocketAddr* pLocalAddress) = 0;
    // Ends with EvAsyncClientSocketMgrConnected or an error report.
    virtual QvResult ConnectA(const CSocketAddr* pPeerAddress) = 0;
    virtual QvResult SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr) = 0;
};
