// A listening stream socket.
#pragma once

#include "Framework/Network/IIoSocket.h"

class IServerSocket : public ISocket
{
public:
    virtual QvResult Accept(IIoSocket** ppSocket) = 0;
    virtual QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) = 0;
    virtual QvResult Listen(unsigned uBacklog) = 0;

protected:
    ~IServerSocket() override {}
};
