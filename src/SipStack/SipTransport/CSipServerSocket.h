// The listening socket of the SIP transport for TCP and TLS: binds, listens with a backlog of
// 5, accepts every connection on the transport thread and wraps it in a new CSipClientSocket,
// which reports itself to the service above. A TLS listener gives the connections it accepts
// the TLS context of its address (else the default one) from the TLS context factory. The
// connection service owns and deletes it.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "SipStack/SipParser/CSipTransportTools.h"

class CSipTransportSvc;
class IAsyncServerSocket;
class IAsyncSocket;
class ISipTransportUser;

class CSipServerSocket : public IAsyncSocketMgr, public IAsyncServerSocketMgr
{
public:
    static QvResult InitializeCSipServerSocket();

    // rnResult is the outcome of the synchronous part; the creator deletes a failed socket. The
    // listen command's user is told once: 0 when the bind completes, 0x80000001 when an error
    // comes first.
    CSipServerSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                     ISipTransportUser* pUser, void* pOpaque, int& rnResult);
    CSipServerSocket(const CSipServerSocket&) = delete;
    CSipServerSocket& operator=(const CSipServerSocket&) = delete;
    ~CSipServerSocket() override;

    // Starts a graceful close; 0x80000001 when already closing or without a socket.
    QvResult Close();

    // The effective address once bound, else the requested one.
    const CSocketAddr& GetLocalAddr() const { return m_localAddr; }
    const CSocketAddr& GetRequestedAddr() const { return m_requestedAddr; }
    ESipTransport GetTransport() const { return m_eTransport; }
    bool IsClosing() const { return m_bClosing; }

    // ---- Framework callbacks ----
    void EvAsyncSocketMgrClosed(void* pvOpaque) override;
    void EvAsyncSocketMgrClosedByPeer(void* pvOpaque) override;
    void EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res) override;
    void EvAsyncServerSocketMgrBound(void* pvOpaque, CSocketAddr* pEffectiveAddr) override;
    void EvAsyncServerSocketMgrConnectionRequested(void* pvOpaque) override;
    void EvAsyncServerSocketMgrConnectionAccepted(void* pvOpaque, IAsyncIoSocket* pIoSocket) override;
    void EvAsyncServerSocketMgrConnectionFailed(void* pvOpaque, QvResult res) override;

private:
    void ReleaseInterfaces();

    static CSipTransportSvc* ms_pNetworkSideSvc;

    bool m_bClosing;
    CSharedPtr<IAsyncSocket> m_spAsyncSocket;
    CSharedPtr<IAsyncServerSocket> m_spAsyncServerSocket;
    CSocketAddr m_localAddr;
    CSocketAddr m_requestedAddr;
    ESipTransport m_eTransport;
    ISipTransportUser* m_pCommandUser;
    void* m_pCommandOpaque;
};
