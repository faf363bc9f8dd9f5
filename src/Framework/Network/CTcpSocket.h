// Synchronous stream socket over one BSD handle (IPv4 only): the client side of a connection,
// or the accepted side handed out by CTcpServerSocket.
#pragma once

#include "Framework/Network/CSocket.h"
#include "Framework/Network/IClientSocket.h"

class CTcpSocket : public CSocket, public IClientSocket
{
public:
    CTcpSocket();
    ~CTcpSocket() override;

    QvResult Create(CSocketAddr::EAddressFamily eFamily);
    // Adopts an accepted handle: created, bound and connected to pPeerAddress.
    QvResult Create(EProtocolFamily eFamily, int nHandle, CSocketAddr* pPeerAddress);

    // ISocket
    QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority) override;
    QvResult SetTos(uint8_t uTos) override;
    // eCLOSE_FORCED resets the connection (linger 0) before closing.
    QvResult Close(ECloseBehavior eBehavior) override;
    QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetProtocolFamily(EProtocolFamily* peFamily) const override;
    QvResult GetAddressFamily(CSocketAddr::EAddressFamily* peFamily) const override;
    QvResult GetSocketType(ESocketType* peType) const override;
    QvResult Release() override;

    // IClientSocket. Connect on a non-blocking handle gives resFE_TARVOFW_NET_SOCK_WOULDBLOCK
    // while the connection is in progress; the socket then counts as connected.
    QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) override;
    QvResult Connect(const CSocketAddr* pPeerAddress) override;

    // IIoSocket. A receive of 0 bytes with success means the peer closed.
    QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const override;
    QvResult Recv(CBlob* pBlob) override;
    QvResult Recv(uint8_t* puData, unsigned uSize, unsigned* puSize) override;
    QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pPeerAddress) override;
    QvResult RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress) override;
    QvResult Send(const CBlob* pBlob, unsigned* puSizeSent) override;
    QvResult Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent) override;
    QvResult SendTo(const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress) override;
    QvResult SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                    const CSocketAddr* pPeerAddress) override;

    bool IsCreated() const { return m_bCreated; }
    bool IsBound() const { return m_bBinded; }
    bool IsConnected() const { return m_bConnected; }

private:
    void Reset();

    bool m_bCreated;
    bool m_bBinded;
    CSocketAddr m_peerAddress;
    bool m_bConnected;
};
