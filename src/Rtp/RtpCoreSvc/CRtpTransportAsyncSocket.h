// The transport over two asynchronous sockets the caller supplies, already connected to the peer
// (RTP and RTCP): read when the socket layer reports them readable. The connected peer is the
// remote address every received datagram is checked against.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Rtp/RtpCoreSvc/CRtpTransportBase.h"

class CRtpTransportAsyncSocket : public CRtpTransportBase, public IRtpTransportAsyncSocket
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpTransportAsyncSocket();
    static QvResult FinalizeCRtpTransportAsyncSocket();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void Terminate() override;
    void ReleaseAllAddresses() override;
    bool IsAbleToReceive() override;
    bool IsAbleToSendRtp() override;
    bool IsAbleToSendRtcp() override;

    // IRtpTransportAsyncSocket
    QvResult SetRtpSocket(IAsyncSocket* pSocket) override;
    QvResult SetRtcpSocket(IAsyncSocket* pSocket) override;

    void EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque, bool bIsRtp);
    void EvAsyncIoSocketMgrReadyToSend(void* pvOpaque, bool bIsRtp);

protected:
    QvResult SendRtpData(const unsigned char* puData, unsigned uSize) override;
    QvResult SetIpTosHelper(unsigned char uTos) override;
    QvResult SendRtcpData(const unsigned char* puData, unsigned uSize) override;
    QvResult RecvRtpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize, CSocketAddr* pFrom) override;
    QvResult RecvRtcpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize, CSocketAddr* pFrom) override;
    bool IsIpv6() const override;
    SRemote& RtpRemote() override { return m_RtpSocket.m_remote; }
    SRemote& RtcpRemote() override { return m_RtcpSocket.m_remote; }

private:
    // One caller-supplied socket; it reports readiness here.
    class CSocketHelper : public IAsyncIoSocketMgr
    {
    public:
        QvResult Initialize(bool bIsRtp, CRtpTransportAsyncSocket* pOwner, IAsyncSocket* pSocket);
        void Terminate();
        bool HasSocket() const { return m_spIoSocket != nullptr; }
        QvResult Send(const unsigned char* puData, unsigned uSize);
        QvResult Recv(unsigned char* puData, unsigned uCapacity, unsigned* puSize, CSocketAddr* pFrom);
        // Asks for a readiness report though the last read found data.
        void ArmRecv();

        void EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque) override;
        void EvAsyncIoSocketMgrReadyToSend(void* pvOpaque) override;

        SRemote m_remote;
        bool m_bIsRtp = true;
        CRtpTransportAsyncSocket* m_pOwner = nullptr;
        CSharedPtr<IAsyncIoSocket> m_spIoSocket;
        CSharedPtr<IAsyncSocketQualityOfServiceOptions> m_spQosOptions;
    };

    // Its sockets are connected: it cannot send where it would latch.
    CRtpTransportAsyncSocket() : CRtpTransportBase(false) {}
    ~CRtpTransportAsyncSocket() override;

    QvResult SetSocket(bool bIsRtp, IAsyncSocket* pSocket);

    CSocketHelper m_RtpSocket;
    CSocketHelper m_RtcpSocket;
};
