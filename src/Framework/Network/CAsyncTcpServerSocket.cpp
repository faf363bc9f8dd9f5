#include "Framework/Network/CAsyncTcpServerSocket.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
#include "Framework/Network/AsyncSocketPosting.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CTcpServerSocket.h"
#include "Framework/Network/CTcpSocket.h"
#include "Framework/Network/EAsyncSocketMessage.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/IPrivateAsyncTcpSocket.h"
#include "Framework/Network/ITcpSocketOptionsConfigure.h"

using AsyncSocketPosting::Extract;
using AsyncSocketPosting::Post;
using AsyncSocketPosting::PostWaited;
using AsyncSocketPosting::RunOrPost;

STraceNode g_stFrameworkNetworkCAsyncTcpServerSocket;

CAsyncTcpServerSocket::CAsyncTcpServerSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      CAsyncSocketBase("CAsyncTcpServerSocket", &g_stFrameworkNetworkCAsyncTcpServerSocket, "TCP, m=server", false),
      m_pServerMgr(nullptr),
      m_uAcceptPauseMs(0)
{
    m_stInterfaces.pServer = this;
    m_stInterfaces.pQualityOfServiceOptions = this;
}

CAsyncTcpServerSocket::~CAsyncTcpServerSocket()
{
    CloseAndReleaseNativeSocket();
    m_pServerMgr = nullptr;
}

QvResult CAsyncTcpServerSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return StoreCreatedInstance(new (std::nothrow) CAsyncTcpServerSocket(pOuterIEComUnknown), ppCreated,
                                "CAsyncTcpServerSocket", &g_stFrameworkNetworkCAsyncTcpServerSocket);
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncTcpServerSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    const SAsyncSocketInterfaceEntry astTable[] = {
        {&IID_IAsyncServerSocket, static_cast<IAsyncServerSocket*>(this)},
        {&IID_IAsyncSocket, static_cast<IAsyncSocket*>(this)},
        {&IID_IAsyncSocketQualityOfServiceOptions, static_cast<IAsyncSocketQualityOfServiceOptions*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned CAsyncTcpServerSocket::NonDelegatingReleaseIfRef()
{
    IAsyncSocket* pSelf = this;
    return ReleaseFromFactoryList(pSelf, CEComDelegatingUnknown::NonDelegatingReleaseIfRef());
}

QvResult CAsyncTcpServerSocket::InitializeInstance()
{
    const QvResult res = CEComDelegatingUnknown::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    return CreateEComInstance(&CLSID_CTcpSocketOptions, nullptr, &IID_ITcpSocketOptionsConfigure,
                              m_pAcceptedTcpSocketOptionsConfigure.Receive());
}

void CAsyncTcpServerSocket::UninitializeInstance(bool* pbDeleteThis)
{
    QvAssert(m_pAcceptedTcpSocketOptionsConfigure != NULL);
    m_pAcceptedTcpSocketOptionsConfigure.Reset(nullptr);
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

// ---------------------------------------------------------------------------------------------
// Helpers

ISocket* CAsyncTcpServerSocket::GetNativeSocket() const
{
    return m_pSocket.get();
}

CSocket* CAsyncTcpServerSocket::GetNativeCSocket() const
{
    return m_pSocket.get();
}

void CAsyncTcpServerSocket::ReleaseNativeSocket()
{
    if (m_pSocket != nullptr)
    {
        m_pSocket.reset();
    }
    m_bBound = false;
}

// ---------------------------------------------------------------------------------------------
// IAsyncServerSocket

QvResult CAsyncTcpServerSocket::AcceptA(IEComUnknown* pServicingThread)
{
    // The message carries a reference of its own, which the handler takes over.
    CSharedPtr<IEComUnknown> spPosted(pServicingThread);
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_ACCEPT_A, pServicingThread);
    if (QV_SUCCEEDED(res))
    {
        spPosted.Detach();
    }
    else
    {
        spPosted.Reset(nullptr);
        if (res == resFE_INVALID_STATE)
        {
            return TraceError("AcceptA", res);
        }
    }
    return resS_OK;
}

QvResult CAsyncTcpServerSocket::BindA(const CSocketAddr* pLocalAddress)
{
    const CSocketAddr localAddress =
        pLocalAddress != nullptr ? *pLocalAddress : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    return AsyncPostResult("BindA", Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress));
}

QvResult CAsyncTcpServerSocket::Listen(unsigned int uBacklog)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_LISTEN,
        [&] {
            if (m_pSocket == nullptr)
            {
                return TraceError("Listen", resFE_INVALID_STATE);
            }
            const QvResult res = m_pSocket->Listen(uBacklog);
            if (QV_FAILED(res) && res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                return res;
            }
            return EnableEvents(eASYNC_SOCKET_EVENT_READ);
        },
        uBacklog);
}

QvResult CAsyncTcpServerSocket::QueryAcceptedOptionsIf(const SEComGuid* pIid, void** ppInterface)
{
    QvAssert(m_pAcceptedTcpSocketOptionsConfigure != NULL);
    if (m_pAcceptedTcpSocketOptionsConfigure == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_pAcceptedTcpSocketOptionsConfigure->QueryIf(pIid, ppInterface);
}

QvResult CAsyncTcpServerSocket::SetAsyncServerSocketMgr(IAsyncServerSocketMgr* pMgr)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SERVER_SOCKET_MGR,
        [&] {
            m_pServerMgr = pMgr;
            return resS_OK;
        },
        pMgr);
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket and options

QvResult CAsyncTcpServerSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR,
        [&] {
            m_pSocketMgr = pMgr;
            return resS_OK;
        },
        pMgr);
}

// With a listening socket these also mark the value for every connection it accepts afterwards.
QvResult CAsyncTcpServerSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    return SetOrKeep8021QUserPriority(bEnable, uPriority);
}

QvResult CAsyncTcpServerSocket::SetTos(unsigned char uTos)
{
    return SetOrKeepTos(uTos);
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

void CAsyncTcpServerSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eASYNC_SOCKET_MSG_ACCEPT_A: InternalAcceptA(pParameters); break;
    default:
        if (!DispatchCommonMessage(uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

QvResult CAsyncTcpServerSocket::BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress)
{
    return m_pSocket->Bind(pLocalAddress, pEffectiveAddress);
}

void CAsyncTcpServerSocket::ReportBound(CSocketAddr* pEffectiveAddress)
{
    // Not listening yet: Listen does that.
    if (m_pServerMgr != nullptr)
    {
        m_pServerMgr->EvAsyncServerSocketMgrBound(m_pvOpaque, pEffectiveAddress);
    }
}

// The listening socket, non-blocking (and so every connection it accepts), address-reusable,
// with the marks set so far, registered with the socket service. On failure nothing is left and
// the result is resFE_INVALID_STATE.
QvResult CAsyncTcpServerSocket::CreateNativeSocket()
{
    m_pSocket.reset(new (std::nothrow) CTcpServerSocket());
    if (m_pSocket == nullptr)
    {
        return TraceError("InternalBindA", resFE_INVALID_STATE);
    }
    QvResult res = m_pSocket->Create(CSocketAddr::eINET);
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->SetBlocking(false);
    }
    if (QV_SUCCEEDED(res))
    {
        m_pSocket->SetInheritBlocking(true);
        res = m_pSocket->SetReuseAddress(true);
    }
    // The marks go through the listening socket's own operations, which pass them on to the
    // connections it accepts.
    return RegisterNativeSocket(res);
}

void CAsyncTcpServerSocket::EvSocketServiceMgrAwaken(int, unsigned uEvents, void*)
{
    // Detection stays off until the manager answers with AcceptA.
    if (m_pSocket != nullptr && (uEvents & eASYNC_SOCKET_EVENT_READ) != 0 && m_pServerMgr != nullptr &&
        !IsReleaseStarted())
    {
        m_pServerMgr->EvAsyncServerSocketMgrConnectionRequested(m_pvOpaque);
    }
}

void CAsyncTcpServerSocket::InternalAcceptA(CMarshaler* pParameters)
{
    IEComUnknown* pServicingThread = nullptr;
    Extract(pParameters, pServicingThread);
    // The reference AcceptA posted.
    CSharedPtr<IEComUnknown> spServicingThread = AdoptShared(pServicingThread);
    if (m_pSocket == nullptr)
    {
        TraceError("InternalAcceptA", resFE_INVALID_STATE);
        return;
    }
    QvResult res = AcceptOne(std::move(spServicingThread));
    if (res == resFE_TARVOFW_NET_SOCK_NOBUFS && PauseAccepting())
    {
        // The connection stays queued and the listener readable: watching it again at once
        // would fail again at once, for as long as descriptors lack. Reported once per pause.
        if (m_pServerMgr != nullptr && !IsReleaseStarted())
        {
            m_pServerMgr->EvAsyncServerSocketMgrConnectionFailed(m_pvOpaque, res);
        }
        return;
    }
    if (QV_SUCCEEDED(res))
    {
        m_uAcceptPauseMs = 0;
    }
    // Armed again for the next waiting connection whatever happened to this one.
    const QvResult resRearm = EnableEvents(eASYNC_SOCKET_EVENT_READ);
    if (QV_SUCCEEDED(res))
    {
        res = resRearm;
    }
    // Nothing waiting is no failure.
    if (QV_FAILED(res) && res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK && m_pServerMgr != nullptr && !IsReleaseStarted())
    {
        m_pServerMgr->EvAsyncServerSocketMgrConnectionFailed(m_pvOpaque, res);
    }
}

bool CAsyncTcpServerSocket::PauseAccepting()
{
    uint64_t uPauseMs = m_uAcceptPauseMs == 0 ? ms_uFIRST_ACCEPT_PAUSE_MS : 2 * m_uAcceptPauseMs;
    if (uPauseMs > ms_uMAX_ACCEPT_PAUSE_MS)
    {
        uPauseMs = ms_uMAX_ACCEPT_PAUSE_MS;
    }
    if (QV_FAILED(StartTimer(ms_uACCEPT_PAUSE_TIMER, uPauseMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        return false;
    }
    m_uAcceptPauseMs = uPauseMs;
    QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpServerSocket,
             "CAsyncTcpServerSocket(%p)::InternalAcceptA-out of descriptors: not accepting for %u ms.",
             static_cast<void*>(this), static_cast<unsigned>(uPauseMs));
    return true;
}

void CAsyncTcpServerSocket::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != ms_uACCEPT_PAUSE_TIMER)
    {
        CAsyncSocketBase::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    if (!bStopped && m_pSocket != nullptr && !IsReleaseStarted())
    {
        const QvResult res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        if (QV_FAILED(res))
        {
            TraceError("EvTimerServiceMgrAwaken", res);
        }
    }
}

// Accepts one connection and hands it, wrapped, to the manager. Consumes the reference on the
// servicing thread given to AcceptA.
QvResult CAsyncTcpServerSocket::AcceptOne(CSharedPtr<IEComUnknown> spServicingThread)
{
    CTcpSocket* pAccepted = nullptr;
    QvResult res = m_pSocket->Accept(&pAccepted);
    COwnedByRelease<CTcpSocket> pConnection(pAccepted);
    CSharedPtr<IAsyncSocket> spSocket;
    if (QV_SUCCEEDED(res))
    {
        if (spServicingThread == nullptr)
        {
            spServicingThread = AdoptShared(GetIEComUnknown());
        }
        res = CreateAcceptedSocket(spServicingThread.Get(), &spSocket);
    }
    spServicingThread.Reset(nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    IAsyncSocket* const pSocket = spSocket.Get();

    res = WrapAcceptedConnection(pSocket, std::move(pConnection));
    if (QV_SUCCEEDED(res))
    {
        ITcpSocketOptionsConfigure* pOptions = m_pAcceptedTcpSocketOptionsConfigure.Get();
        res = pOptions != nullptr ? pOptions->ApplyOptions(pSocket) : resFE_INVALID_STATE;
    }
    if (QV_SUCCEEDED(res) && CAsyncSocketFactory::IsAsyncSocketInList(pSocket))
    {
        res = CAsyncSocketFactory::CallConfigurationMgr(pSocket);
    }
    if (QV_SUCCEEDED(res) && m_pServerMgr != nullptr && !IsReleaseStarted())
    {
        CSharedPtr<IAsyncIoSocket> spIoSocket;
        res = pSocket->QueryIf(&IID_IAsyncIoSocket, spIoSocket.Receive());
        if (QV_SUCCEEDED(res))
        {
            m_pServerMgr->EvAsyncServerSocketMgrConnectionAccepted(m_pvOpaque, spIoSocket.Get());
        }
    }
    // A manager that did not add a reference lets the socket (and its connection) go here.
    spSocket.Reset(nullptr);
    return res;
}

// The asynchronous socket of an accepted connection, activated and labelled: through the factory
// when this socket came from it, else directly.
QvResult CAsyncTcpServerSocket::CreateAcceptedSocket(IEComUnknown* pServicingThread,
                                                     CSharedPtr<IAsyncSocket>* pspSocket)
{
    unsigned uCount = 0;
    const char* const* ppszLabels = m_labels.Get(&uCount);
    char** ppszAccepted = CAsyncSocketLabels::MakeAcceptedLabels(ppszLabels, uCount);
    if (ppszAccepted == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = resS_OK;
    CSharedPtr<IAsyncSocket>& rspSocket = *pspSocket;
    if (CAsyncSocketFactory::IsAsyncSocketInList(this))
    {
        IAsyncSocket* pCreated = nullptr;
        res = CAsyncSocketFactory::CreateAsyncSocket(pServicingThread, ppszAccepted, uCount, &pCreated);
        rspSocket = AdoptShared(pCreated);
    }
    else
    {
        res = CreateEComInstance(&CLSID_CAsyncTcpSocket, nullptr, &IID_IAsyncSocket, rspSocket.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = rspSocket->Activate(pServicingThread);
        }
        if (QV_SUCCEEDED(res))
        {
            res = rspSocket->SetSocketType(ppszAccepted, uCount);
        }
    }
    CAsyncSocketLabels::FreeArray(ppszAccepted, uCount);
    if (QV_FAILED(res))
    {
        rspSocket.Reset(nullptr);
    }
    return res;
}

// Hands the connection to the new socket. On failure the connection is closed here: a socket
// that cannot take it (one made by a creation manager without the private interface) never
// leaves it with nobody.
QvResult CAsyncTcpServerSocket::WrapAcceptedConnection(IAsyncSocket* pSocket, COwnedByRelease<CTcpSocket> pConnection)
{
    CSharedPtr<IPrivateAsyncTcpSocket> spPrivate;
    QvResult res = pSocket->QueryIf(&IID_IPrivateAsyncTcpSocket, spPrivate.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spPrivate->SetTcpSocket(pConnection.get());
    }
    spPrivate.Reset(nullptr);
    if (QV_SUCCEEDED(res))
    {
        pConnection.release();  // the socket's now
    }
    else
    {
        TraceError("InternalAcceptA", res);
        pConnection.reset();
    }
    return res;
}

QvResult InitializeCAsyncTcpServerSocket()
{
    return RegisterECom(&CLSID_CAsyncTcpServerSocket, &CAsyncTcpServerSocket::CreateInstance);
}

QvResult FinalizeCAsyncTcpServerSocket()
{
    return UnregisterECom(&CLSID_CAsyncTcpServerSocket);
}
