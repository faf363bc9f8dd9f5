// A data socket that binds and connects itself (UDP, TCP client).
#pragma once

#include "Framework/Network/IIoSocket.h"

class IClientSocket : public IIoSocket
{
public:
    // local null binds to 0.0.0.0 port 0; effectiveLocal, when given, receives the bound address.
    virtual QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) = 0;
    virtual QvResult Connect(const CSocketAddr* pPeerAddress) = 0;

protected:
    ~IClientSocket() override {}
};
