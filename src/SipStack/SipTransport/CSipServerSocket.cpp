/*
 * Drives one listening socket through the framework's asynchronous callbacks. The constructor
 * creates the socket, registers this object as manager of both its interfaces and starts the bind;
 * the bound callback then sets the TLS context, reports to the command's user and starts
 * listening. Connection requests are accepted and wrapped in new client sockets. Errors and
 * closure go to the service held in a static pointer, which the instances share and each
 * construction rewrites. A failed construction, the closed callback and the destructor all drop
 * the interfaces through the same method.
 */
#include "SipStack/SipTransport/CSipServerSocket.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/IAsyncTlsServerSocket.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "SipStack/SipTransport/CSipTransportSvc.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipServerSocket)

CSipTransportSvc* CSipServerSocket::ms_pNetworkSideSvc = nullptr;

namespace
{
// The labels run from the top layer down to the transport, and the creation call needs their exact
// number: 2 here, 3 for TLS. The "TLS, m=server" label is also what lets the TLS context factory
// recognize a listener among the existing sockets.
const char* const gs_apszTCP[] = {"SIP", "TCP, m=server"};
const char* const gs_apszTLS[] = {"SIP", "TLS, m=server", "TCP, m=server"};
constexpr unsigned int uBACKLOG = 5;
}  // namespace

QvResult CSipServerSocket::InitializeCSipServerSocket()
{
    // The next constructor sets the pointer again, before a callback of its socket can use it.
    ms_pNetworkSideSvc = nullptr;
    return resS_OK;
}

CSipServerSocket::CSipServerSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                                   ISipTransportUser* pUser, void* pOpaque, int& rnResult)
    : m_bClosing(false),
      m_localAddr(rLocal),
      m_requestedAddr(rLocal),
      m_eTransport(eTransport),
      m_pCommandUser(pUser),
      m_pCommandOpaque(pOpaque)
{
    ms_pNetworkSideSvc = &rSvc;
    if (eTransport != eTCP && eTransport != eTLS)
    {
        QvTrace2(0, TRACE_NODE, "CSipServerSocket(%p)::CSipServerSocket-ERROR: Invalid socket transport type!",
                 static_cast<void*>(this));
        rnResult = static_cast<int>(resFE_INVALID_ARGUMENT);
        m_pCommandUser = nullptr;
        return;
    }
    IAsyncSocket* pSocket = nullptr;
    QvResult res = eTransport == eTLS
                       ? CAsyncSocketFactory::CreateAsyncSocket(g_pTransportThread, gs_apszTLS, 3, &pSocket)
                       : CAsyncSocketFactory::CreateAsyncSocket(g_pTransportThread, gs_apszTCP, 2, &pSocket);
    m_spAsyncSocket = AdoptShared(pSocket);
    if (QV_SUCCEEDED(res))
    {
        // Each step runs only when the ones before it succeeded, so res keeps the first failure
        // for the trace and for rnResult.
        res = m_spAsyncSocket->SetAsyncSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->QueryIf(&IID_IAsyncServerSocket, m_spAsyncServerSocket.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncServerSocket->SetAsyncServerSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        // Success here only means that the bind was started. The effective address, and the report
        // to the user, come with EvAsyncServerSocketMgrBound.
        res = m_spAsyncServerSocket->BindA(&m_localAddr);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipServerSocket(%p)::CSipServerSocket-ERROR creating socket: (%X) \"%s\"",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
        ReleaseInterfaces();
        // The creator learns of the failure from rnResult and tells the user itself, so clearing
        // the pointer prevents a second report.
        m_pCommandUser = nullptr;
    }
    rnResult = static_cast<int>(res);
}

CSipServerSocket::~CSipServerSocket()
{
    // Normally released on closure; a socket deleted earlier must not leave callbacks behind.
    ReleaseInterfaces();
}

void CSipServerSocket::ReleaseInterfaces()
{
    if (m_spAsyncServerSocket)
    {
        // The manager is unregistered before the interface is dropped, so that no callback reaches
        // an object that may be on its way to deletion.
        m_spAsyncServerSocket->SetAsyncServerSocketMgr(nullptr);
        m_spAsyncServerSocket.Reset(nullptr);
    }
    if (m_spAsyncSocket)
    {
        m_spAsyncSocket->SetAsyncSocketMgr(nullptr);
        // A socket already closing gracefully, or already closed, is not closed again; one
        // abandoned after a failed construction or deleted early is forced shut.
        if (!m_bClosing)
        {
            m_spAsyncSocket->CloseA(ISocket::eCLOSE_FORCED);
        }
        m_spAsyncSocket.Reset(nullptr);
    }
}

void CSipServerSocket::EvAsyncServerSocketMgrBound(void* /*pvOpaque*/, CSocketAddr* pEffectiveAddr)
{
    if (pEffectiveAddr != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipServerSocket(%p)::EvAsyncServerSocketMgrBound-Effective address: %s:%u",
                 static_cast<void*>(this), pEffectiveAddr->GetAddress(false).CStr(), pEffectiveAddr->GetPort());
        // Must come before the TLS lookup below, which uses this address as its key.
        // m_requestedAddr keeps the address of the command.
        m_localAddr = *pEffectiveAddr;
    }
    if (m_eTransport == eTLS && m_spAsyncServerSocket)
    {
        // Every connection accepted from now on uses the context of this address, else the
        // default one.
        CTlsContext context;
        if (const auto spFactory = AdoptShared(GetSipTlsContextFactory()))
        {
            // The lookup fails when no context was added for this address, and the default one is
            // then taken.
            if (QV_FAILED(spFactory->GetTlsServerContextS(m_localAddr, context)))
            {
                spFactory->GetDefaultTlsServerContextS(context);
            }
        }
        if (CSharedPtr<IAsyncTlsServerSocket> spTlsServer;
            QV_SUCCEEDED(m_spAsyncServerSocket->QueryIf(&IID_IAsyncTlsServerSocket, spTlsServer.Receive())))
        {
            spTlsServer->SetAcceptedTlsContext(&context);
        }
    }
    if (m_pCommandUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipServerSocket(%p)::EvAsyncServerSocketMgrBound-Reporting EvCommandResult(%x, %p)",
                 static_cast<void*>(this), 0u, m_pCommandOpaque);
        // The pointer is cleared before the call, so neither a nested callback nor a later error
        // can report the same command twice.
        ISipTransportUser* const pUser = m_pCommandUser;
        m_pCommandUser = nullptr;
        pUser->EvCommandResult(0, m_pCommandOpaque);
    }
    // Tested anew after the user's callback, because the pointer is empty once ReleaseInterfaces
    // has run.
    if (m_spAsyncServerSocket)
    {
        const QvResult res = m_spAsyncServerSocket->Listen(uBACKLOG);
        if (QV_FAILED(res))
        {
            // The user has already been told 0 at this point, so a failing Listen reaches only the
            // service, through SocketError.
            EvAsyncSocketMgrErrorDetected(nullptr, res);
        }
    }
}

void CSipServerSocket::EvAsyncServerSocketMgrConnectionRequested(void* /*pvOpaque*/)
{
    if (!m_spAsyncServerSocket)
    {
        return;
    }
    // The accepted connection arrives later in EvAsyncServerSocketMgrConnectionAccepted, a failure
    // in EvAsyncServerSocketMgrConnectionFailed. An error here concerns this one request and
    // leaves the listener open.
    const QvResult res = m_spAsyncServerSocket->AcceptA(g_pTransportThread);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipServerSocket(%p)::EvAsyncServerSocketMgrConnectionRequested-Async client socket not accepted, "
                 "error %d.",
                 static_cast<void*>(this), static_cast<int>(res));
    }
}

void CSipServerSocket::EvAsyncServerSocketMgrConnectionAccepted(void* /*pvOpaque*/, IAsyncIoSocket* pIoSocket)
{
    int nResult = 0;
    CSipClientSocket* pSocket =
        new (std::nothrow) CSipClientSocket(*ms_pNetworkSideSvc, m_eTransport, pIoSocket, nResult);
    // A socket that could not be set up closed its connection and reported nothing: nobody owns it.
    if (pSocket != nullptr && nResult != 0)
    {
        delete pSocket;
    }
}

void CSipServerSocket::EvAsyncServerSocketMgrConnectionFailed(void* /*pvOpaque*/, QvResult res)
{
    QvTrace2(0, TRACE_NODE, "CSipServerSocket(%p)::EvAsyncServerSocketMgrConnectionFailed-error %d.",
             static_cast<void*>(this), static_cast<int>(res));
}

void CSipServerSocket::EvAsyncSocketMgrErrorDetected(void* /*pvOpaque*/, QvResult res)
{
    if (m_pCommandUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipServerSocket(%p)::EvAsyncSocketMgrErrorDetected-Reporting EvCommandResult(%x, %p)",
                 static_cast<void*>(this), resFE_FAIL, m_pCommandOpaque);
        ISipTransportUser* const pUser = m_pCommandUser;
        m_pCommandUser = nullptr;
        // The user gets the general failure code, while the service below gets the detailed one in
        // res.
        pUser->EvCommandResult(static_cast<int>(resFE_FAIL), m_pCommandOpaque);
    }
    ms_pNetworkSideSvc->SocketError(*this, static_cast<int>(res));
}

QvResult CSipServerSocket::Close()
{
    if (!m_bClosing && m_spAsyncSocket)
    {
        // Set before the close starts, so that a second Close is refused and ReleaseInterfaces
        // does not force a socket that is closing gracefully.
        m_bClosing = true;
        m_spAsyncSocket->CloseA(ISocket::eCLOSE_GRACEFUL);
        return resS_OK;
    }
    QvTrace2(0, TRACE_NODE, "CSipServerSocket(%p)::Close-Error on closing server socket.", static_cast<void*>(this));
    return resFE_FAIL;
}

void CSipServerSocket::EvAsyncSocketMgrClosedByPeer(void* /*pvOpaque*/)
{
    QvAssert(!"a listening socket has no peer");
}

void CSipServerSocket::EvAsyncSocketMgrClosed(void* /*pvOpaque*/)
{
    // Also covers a closure that Close did not start: ReleaseInterfaces must not close the socket
    // once more.
    m_bClosing = true;
    ReleaseInterfaces();
    // Last step: the owner deletes the socket on this report.
    ms_pNetworkSideSvc->SocketClosed(*this);
}
