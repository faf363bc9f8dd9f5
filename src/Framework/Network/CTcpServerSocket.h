// Synchronous listening stream socket over one BSD handle (IPv4 only). Each accepted connection
// becomes a CTcpSocket that inherits the options marked for inheritance.
#pragma once

#include "Framework/Network/CSocketOf.h"
#include "Framework/Network/IServerSocket.h"

class CTcpSocket;

class CTcpServerSocket : public CSocketOf<IServerSocket>
{
public:
    CTcpServerSocket();
    ~CTcpServerSocket() override;

    QvResult Create(CSocketAddr::EAddressFamily eFamily);

    // ISocket. SetTos and Set8021QUserPriority also mark the value for inheritance.
    QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority) override;
    QvResult SetTos(uint8_t uTos) override;
    QvResult Close(ECloseBehavior eBehavior) override;

    // IServerSocket
    QvResult Accept(IIoSocket** ppSocket) override;
    QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) override;
    QvResult Listen(unsigned uBacklog) override;

    QvResult Accept(CTcpSocket** ppSocket);

    // Set by the owner once it made the listening handle non-blocking, so that accepted
    // connections are non-blocking too.
    void SetInheritBlocking(bool bInherit) { m_bInheritBlocking = bInherit; }

private:
    void Reset();

    bool m_bInheritBlocking;
    bool m_bInherit8021QUserPriority;
    bool m_bInheritTos;
};
