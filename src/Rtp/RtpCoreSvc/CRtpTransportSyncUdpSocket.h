// The UDP transport the audio sessions use: two non-blocking sockets (RTP and RTCP) that it opens
// itself and drains on every processing tick of the stack. Reads take the datagram's source.
#pragma once

#include <memory>

#include "Framework/Network/CUdpSocket.h"
#include "Rtp/RtpCoreSvc/CRtpTransportBase.h"

class CRtpTransportSyncUdpSocket : public CRtpTransportBase, public IRtpTransportSyncSocket, public IRtpEventHandler
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpTransportSyncUdpSocket();
    static QvResult FinalizeCRtpTransportSyncUdpSocket();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    QvResult Initialize(IRtpSession* pSession) override;
    void Terminate() override;

    void ReleaseAllAddresses() override;
    bool IsAbleToReceive() override;
    bool IsAbleToSendRtp() override;
    bool IsAbleToSendRtcp() override;

    // IRtpTransportSyncSocket
    QvResult SetLocalAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp, uint16_t uRetryCount) override;
    QvResult GetRtpLocalAddress(CSocketAddr* pOut) override;
    QvResult GetRtcpLocalAddress(CSocketAddr* pOut) override;
    QvResult SetRemoteAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp) override;
    QvResult GetRtpRemoteAddress(CSocketAddr* pOut) override;
    QvResult GetRtcpRemoteAddress(CSocketAddr* pOut) override;
    int GetRtpSocketHandle() override;
    int GetRtcpSocketHandle() override;

    // IRtpEventHandler: the processing tick.
    QvResult HandleEvent(const CRtpEvent& rEvent) override;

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
    // One socket with its remote address.
    class CSocketHelper
    {
    public:
        QvResult Initialize(const char* pszName, CRtpTransportSyncUdpSocket* pOwner);
        void Terminate();
        QvResult Open(CSocketAddr* pAddress, uint16_t uRetryCount);
        void Close();
        bool IsOpen() const { return m_pSocket != nullptr && m_pSocket->GetHandle() != -1; }
        void SetRemoteAddress(const CSocketAddr& rAddress);
        QvResult Send(const unsigned char* puData, unsigned uSize);

        SRemote m_remote;
        std::unique_ptr<CUdpSocket> m_pSocket;
        const char* m_pszName = "";
        CRtpTransportSyncUdpSocket* m_pOwner = nullptr;
    };

    CRtpTransportSyncUdpSocket();
    ~CRtpTransportSyncUdpSocket() override;

    void PollSockets();

    static constexpr int ms_nRECEIVE_BUFFER_BYTES = 2 * 1024 * 1024;
    QvResult OpenLocal(const CSocketAddr* pRtp, const CSocketAddr* pRtcp, uint16_t uRetryCount);

    bool m_bRtcpLocalAddressDerived;
    bool m_bRtcpRemoteAddressDerived;
    CSocketHelper m_RtpSocket;
    CSocketHelper m_RtcpSocket;
};
