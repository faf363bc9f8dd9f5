// A socket that carries data: connected receive and send, and the unconnected forms.
#pragma once

#include "Framework/Network/ISocket.h"

class CBlob;

class IIoSocket : public ISocket
{
public:
    virtual QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const = 0;
    virtual QvResult Recv(CBlob* pBlob) = 0;
    virtual QvResult Recv(uint8_t* puData, unsigned uSize, unsigned* puSize) = 0;
    virtual QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pPeerAddress) = 0;
    virtual QvResult RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress) = 0;
    virtual QvResult Send(const CBlob* pBlob, unsigned* puSizeSent) = 0;
    virtual QvResult Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent) = 0;
    virtual QvResult SendTo(const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress) = 0;
    virtual QvResult SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                            const CSocketAddr* pPeerAddress) = 0;

protected:
    ~IIoSocket() override {}
};
