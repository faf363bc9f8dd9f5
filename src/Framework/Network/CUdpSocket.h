// Synchronous datagram socket over one BSD handle (IPv4 only). Blocks or not according to the
// handle's mode; the asynchronous UDP socket and the servicing thread's wake-up socket own one.
#pragma once

#include "Framework/Network/CSocket.h"
#include "Framework/Network/IClientSocket.h"

class CUdpSocket : public CSocket, public IClientSocket
{
public:
    CUdpSocket();
    ~CUdpSocket() override;

    QvResult Create(CSocketAddr::EAddressFamily eFamily);
    // A local (AF_UNIX) datagram socket, bound and connected to itself: what it sends arrives
    // on itself whatever addresses the network interfaces hold. It has no IP family or address.
    QvResult CreateConnectedToItself();

    // ISocket
    QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority) override;
    QvResult SetTos(uint8_t uTos) override;
    QvResult Close(ECloseBehavior eBehavior) override;
    QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetProtocolFamily(EProtocolFamily* peFamily) const override;
    QvResult GetAddressFamily(CSocketAddr::EAddressFamily* peFamily) const override;
    QvResult GetSocketType(ESocketType* peType) const override;
    QvResult Release() override;

    // IClientSocket
    QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) override;
    QvResult Connect(const CSocketAddr* pPeerAddress) override;

    // IIoSocket. A datagram larger than the buffer is dropped and reported as
    // resFE_TARVOFW_NET_SOCK_MSGSIZE: it is never handed up as if it were complete.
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
    bool IsBound() const { return m_bBound; }
    bool IsConnected() const { return m_bConnected; }

private:
    void Reset();
    QvResult FinishRecv(long nReceived, unsigned uSize, unsigned* puSize, const char* pszOperation,
                        const char* pszMessage);

    bool m_bCreated;
    bool m_bBound;
    CSocketAddr m_peerAddress;
    bool m_bConnected;
};
