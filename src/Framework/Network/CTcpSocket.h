// Synchronous stream socket over one BSD handle (IPv4 only): the client side of a connection,
// or the accepted side handed out by CTcpServerSocket.
#pragma once

#include "Framework/Network/CClientSocketBase.h"

class CTcpSocket : public CClientSocketBase
{
public:
    CTcpSocket();
    ~CTcpSocket() override;

    QvResult Create(CSocketAddr::EAddressFamily eFamily);
    // Adopts an accepted handle: created, bound and connected to pPeerAddress.
    QvResult Create(EProtocolFamily eFamily, int nHandle, CSocketAddr* pPeerAddress);

    // ISocket. eCLOSE_FORCED resets the connection (linger 0) before closing.
    QvResult Close(ECloseBehavior eBehavior) override;

    // IClientSocket. Connect on a non-blocking handle gives resFE_TARVOFW_NET_SOCK_WOULDBLOCK
    // while the connection is in progress; the socket then counts as connected.
    QvResult Connect(const CSocketAddr* pPeerAddress) override;

    // IIoSocket. A receive of 0 bytes with success means the peer closed.
    using CClientSocketBase::Recv;
    using CClientSocketBase::RecvFrom;
    using CClientSocketBase::Send;
    using CClientSocketBase::SendTo;
    QvResult Recv(uint8_t* puData, unsigned uSize, unsigned* puSize) override;
    QvResult RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress) override;
    QvResult Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent) override;
    QvResult SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                    const CSocketAddr* pPeerAddress) override;
};
