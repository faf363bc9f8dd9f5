// The protocol-independent half of the TLS listening socket: it aggregates an asynchronous TCP
// listening socket, forwards most calls to it and, for every connection it accepts, makes a TLS
// socket in the accepted role, hands it the TCP connection, reports it to the manager and has
// the server handshake started with the accepted-connection context (PerformTlsHandShake,
// given by CAsyncTlsServerSocket).
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Tls/CAsyncTlsSocketCommon.h"
#include "Framework/Tls/IAsyncTlsServerSocket.h"

class CMarshaler;
class CTlsContext;
class IAsyncIoSocket;

class CAsyncTlsServerSocketBase : public CAsyncTlsSocketCommon,
                                  public IAsyncTlsServerSocket,
                                  public IAsyncServerSocket,
                                  public IAsyncServerSocketMgr,
                                  public IAsyncSocketMgr
{
public:
    enum EMessage : unsigned
    {
        eMSG_GET_OPAQUE = 3,
        eMSG_SET_ASYNC_SOCKET_MGR = 5,
        eMSG_SET_OPAQUE = 6,
        eMSG_ACCEPT_A = 22,
        eMSG_SET_ASYNC_SERVER_SOCKET_MGR = 24,
        eMSG_GET_ACCEPTED_TLS_CONTEXT = 52,
        eMSG_SET_ACCEPTED_TLS_CONTEXT = 53
    };

    explicit CAsyncTlsServerSocketBase(IEComUnknown* pOuterIEComUnknown);
    ~CAsyncTlsServerSocketBase() override;

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IAsyncTlsServerSocket
    QvResult GetAcceptedTlsContext(CTlsContext* pContext) const override;
    QvResult SetAcceptedTlsContext(const CTlsContext* pContext) override;

    // IAsyncServerSocket
    QvResult AcceptA(IEComUnknown* pServicingThread) override;
    QvResult BindA(const CSocketAddr* pLocalAddress) override;
    QvResult Listen(unsigned int uBacklog) override;
    QvResult QueryAcceptedOptionsIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult SetAsyncServerSocketMgr(IAsyncServerSocketMgr* pMgr) override;

    // IAsyncSocket (the rest is CAsyncTlsSocketCommon's)
    QvResult Activate(IEComUnknown* pServicingThread) override;
    QvResult CloseA(ISocket::ECloseBehavior eBehavior) override;
    QvResult GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const override;
    const char* const* GetSocketType(unsigned int* puSize) const override;
    QvResult SetSocketType(const char* const* ppszType, unsigned int uSize) override;
    using CAsyncTlsSocketCommon::GetSocketType;

    // Inner socket's reports.
    void EvAsyncServerSocketMgrBound(void* pvOpaque, CSocketAddr* pLocalAddress) override;
    void EvAsyncServerSocketMgrConnectionAccepted(void* pvOpaque, IAsyncIoSocket* pSocket) override;
    void EvAsyncServerSocketMgrConnectionFailed(void* pvOpaque, QvResult res) override;
    void EvAsyncServerSocketMgrConnectionRequested(void* pvOpaque) override;
    void EvAsyncSocketMgrClosed(void* pvOpaque) override;
    void EvAsyncSocketMgrClosedByPeer(void* pvOpaque) override;
    void EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

protected:
    virtual void InternalGetAcceptedTlsContext(CMarshaler* pParameters);
    virtual void InternalSetAcceptedTlsContext(CMarshaler* pParameters);
    virtual void InternalAcceptA(CMarshaler* pParameters);
    virtual void InternalSetAsyncServerSocketMgr(CMarshaler* pParameters);
    // bCloseInner: the inner socket is closed (forced) first.
    virtual void ReleaseResources(bool bCloseInner);
    // Starts the server handshake of an accepted TLS socket over the TCP connection.
    virtual QvResult PerformTlsHandShake(IAsyncSocket* pTlsSocket, IAsyncIoSocket* pTcpConnection) = 0;

    bool IsReleasing() const { return IsReleaseStarted(); }

    CTlsContext* m_pAcceptedTlsContext;
    CSharedPtr<IEComUnknown> m_pInner;
    IAsyncServerSocket* m_pInnerServerSocket;
    IAsyncServerSocketMgr* m_pServerMgr;

private:
    // Makes the accepted TLS socket with the accepted labels; one reference for the caller.
    QvResult CreateAcceptedTlsSocket(IAsyncIoSocket* pTcpConnection, CSharedPtr<IAsyncSocket>* pspTlsSocket);
    QvResult HandOver(IAsyncSocket* pTlsSocket, IAsyncIoSocket* pTcpConnection);
    void ReportConnectionFailed(QvResult res);
};
