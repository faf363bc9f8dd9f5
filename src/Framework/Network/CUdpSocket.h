// Synchronous datagram socket over one BSD handle (IPv4 only). Blocks or not according to the
// handle's mode; the asynchronous UDP socket and the servicing thread's wake-up socket own one.
#pragma once

#include "Framework/Network/CClientSocketBase.h"

class CUdpSocket : public CClientSocketBase
{
public:
    CUdpSocket();
    ~CUdpSocket() override;

    QvResult Create(CSocketAddr::EAddressFamily eFamily);
    // A local (AF_UNIX) datagram socket, bound and connected to itself: what it sends arrives
    // on itself whatever addresses the network interfaces hold. It has no IP family or address.
    QvResult CreateConnectedToItself();

    // ISocket
    QvResult Close(ECloseBehavior eBehavior) override;

    // IClientSocket
    QvResult Connect(const CSocketAddr* pPeerAddress) override;

    // IIoSocket. A datagram larger than the buffer is dropped and reported as
    // resFE_TARVOFW_NET_SOCK_MSGSIZE: it is never handed up as if it were complete.
    using CClientSocketBase::Recv;
    using CClientSocketBase::RecvFrom;
    using CClientSocketBase::Send;
    using CClientSocketBase::SendTo;
    QvResult Recv(uint8_t* puData, unsigned uSize, unsigned* puSize) override;
    QvResult RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress) override;
    QvResult Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent) override;
    QvResult SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                    const CSocketAddr* pPeerAddress) override;

private:
    QvResult FinishRecv(long nReceived, unsigned uSize, unsigned* puSize, const char* pszOperation,
                        const char* pszMessage);
};
