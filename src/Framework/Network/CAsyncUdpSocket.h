// The asynchronous UDP socket: one non-blocking CUdpSocket driven by a servicing thread, used
// connected (IAsyncClientSocket, IAsyncIoSocket) or unconnected (IAsyncUnconnectedIoSocket).
// The factory creates it for labels whose last one begins with "UDP".
#pragma once

#include "Framework/Basic/COwned.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncConnectedSocketBase.h"
#include "Framework/Network/IAsyncSocketBufferSizeOptions.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/Network/IAsyncSocketUdpOptions.h"
#include "Framework/Network/IAsyncUnconnectedIoSocket.h"

class CUdpSocket;
class IAsyncUnconnectedIoSocketMgr;

// "CAsyncUdpSocket" node, registered by the framework start-up under the network node.
extern STraceNode g_stFrameworkNetworkCAsyncUdpSocket;

class CAsyncUdpSocket : public CEComDelegatingUnknown,
                        public CAsyncConnectedSocketBase,
                        public IAsyncSocketBufferSizeOptions,
                        public IAsyncSocketQualityOfServiceOptions,
                        public IAsyncSocketUdpOptions,
                        public IAsyncUnconnectedIoSocket
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Drops the factory list's reference when it is the only one left.
    unsigned NonDelegatingReleaseIfRef() override;
    // Hands the object to the servicing thread's two-step release.
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IAsyncClientSocket (the manager setters of this and IAsyncIoSocket are CAsyncConnectedSocketBase's)
    QvResult BindA(const CSocketAddr* pLocalAddress) override;
    // On the servicing thread it connects at once and reports through a posted message.
    QvResult ConnectA(const CSocketAddr* pPeerAddress) override;

    // IAsyncIoSocket: need the socket connected. A receive that finds nothing arms the next
    // EvAsyncIoSocketMgrReadyToRecv.
    QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const override;
    QvResult Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived) override;
    QvResult Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent) override;
    using CAsyncConnectedSocketBase::Recv;
    using CAsyncConnectedSocketBase::Send;

    // IAsyncSocket (the rest is CAsyncSocketBase's)
    QvResult SetAsyncSocketMgr(IAsyncSocketMgr* pMgr) override;

    // Options: applied at once with a native socket, else kept until the bind creates one.
    QvResult SetReceiveBufferSize(unsigned int uBytes) override;
    QvResult SetTransmitBufferSize(unsigned int uBytes) override;
    QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) override;
    QvResult SetTos(unsigned char uTos) override;
    QvResult SetBroadcast(bool bEnable) override;

    // IAsyncUnconnectedIoSocket: need the socket bound and not connected.
    QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress) override;
    QvResult RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                      CSocketAddr* pFromAddress) override;
    QvResult SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress) override;
    QvResult SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                    const CSocketAddr* pToAddress) override;
    QvResult SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;

protected:
    ~CAsyncUdpSocket() override;

    // CAsyncSocketBase
    ISocket* GetNativeSocket() const override;
    CSocket* GetNativeCSocket() const override;
    void ReleaseNativeSocket() override;
    QvResult CreateNativeSocket() override;
    QvResult BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress) override;

private:
    explicit CAsyncUdpSocket(IEComUnknown* pOuterIEComUnknown);

    void InternalConnectA(CMarshaler* pParameters);
    void InternalConnectAJustNotify(CMarshaler* pParameters);
    QvResult FinishRecv(QvResult res, unsigned int* puReceived);

    void ReportUnconnectedReadyToRecv();

    IAsyncUnconnectedIoSocketMgr* m_pUnconnectedIoMgr;
    COwnedByRelease<CUdpSocket> m_pSocket;
};

// Module steps: register and unregister the class.
QvResult InitializeCAsyncUdpSocket();
QvResult FinalizeCAsyncUdpSocket();
