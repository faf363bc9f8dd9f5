// The asynchronous TCP socket: one non-blocking CTcpSocket driven by a servicing thread. As a
// client it binds, connects (with an optional time-out) and carries data; as an accepted socket
// it is handed its connection by the listening socket and is connected at once. The factory
// creates it for labels whose last one is "TCP, m=client" or "TCP, m=accepted".
#pragma once

#include <stdint.h>

#include "Framework/Basic/COwned.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncConnectedSocketBase.h"
#include "Framework/Network/IAsyncSocketBufferSizeOptions.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"
#include "Framework/Network/IPrivateAsyncTcpSocket.h"

class CTcpSocket;

// "CAsyncTcpSocket" node, registered by the framework start-up under the network node.
extern STraceNode g_stFrameworkNetworkCAsyncTcpSocket;

class CAsyncTcpSocket : public CEComDelegatingUnknown,
                        public CAsyncConnectedSocketBase,
                        public IAsyncSocketBufferSizeOptions,
                        public IAsyncSocketQualityOfServiceOptions,
                        public IAsyncSocketTcpOptions,
                        public IPrivateAsyncTcpSocket
{
public:
    enum EState
    {
        eBound = 0,
        eClosed = 1,
        eClosedByPeer = 2,
        eConnected = 3,
        eConnecting = 4
    };

    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown. IAsyncClientSocket is offered only while the socket is not an accepted one.
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IAsyncClientSocket (the manager setters of this and IAsyncIoSocket are CAsyncConnectedSocketBase's)
    QvResult BindA(const CSocketAddr* pLocalAddress) override;
    QvResult ConnectA(const CSocketAddr* pPeerAddress) override;

    // IAsyncIoSocket. A receive of 0 bytes with data asked for means the peer shut the
    // connection down: EvAsyncSocketMgrClosedByPeer follows. A send that sends less than
    // everything arms EvAsyncIoSocketMgrReadyToSend.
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
    QvResult SetKeepAlive(bool bEnable) override;
    QvResult SetNagle(bool bEnable) override;
    void SetConnectTimeoutMs(unsigned long long uTimeoutMs) override;

    // IPrivateAsyncTcpSocket
    QvResult SetTcpSocket(CTcpSocket* pSocket) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    EState GetState() const { return m_eState; }

protected:
    ~CAsyncTcpSocket() override;

    // CAsyncSocketBase
    ISocket* GetNativeSocket() const override;
    CSocket* GetNativeCSocket() const override;
    // Also makes the socket a client in state eClosed again.
    void ReleaseNativeSocket() override;
    QvResult CreateNativeSocket() override;
    QvResult BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress) override;
    void ReportBound(CSocketAddr* pEffectiveAddress) override;
    // Stops the connect time-out first: nothing is reported after the socket reported closed.
    void InternalCloseA(CMarshaler* pParameters) override;

private:
    enum ERole
    {
        eROLE_ACCEPTED = 0,
        eROLE_CLIENT = 1
    };
    static constexpr unsigned uCONNECT_TIMER = 0;
    static constexpr uint64_t uNO_TIMEOUT = UINT64_MAX;

    explicit CAsyncTcpSocket(IEComUnknown* pOuterIEComUnknown);

    static const char* StateName(EState eState);
    void InternalConnectA(CMarshaler* pParameters);
    void CompleteConnection();
    void InternalNotifyClosedByPeerA();

    uint32_t m_eRole;
    EState m_eState;
    COwnedByRelease<CTcpSocket> m_pSocket;
    uint64_t m_uConnectTimeoutMs;
};

// Module steps: register and unregister the class.
QvResult InitializeCAsyncTcpSocket();
QvResult FinalizeCAsyncTcpSocket();
