#include "Framework/Network/CAsyncTcpServerSocket.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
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

namespace
{
const char gs_szCLASS[] = "CAsyncTcpServerSocket";
const char gs_szTCP_SERVER[] = "TCP, m=server";
}  // namespace

CAsyncTcpServerSocket::CAsyncTcpServerSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_pvOpaque(nullptr),
      m_pAcceptedTcpSocketOptionsConfigure(nullptr),
      m_pServerMgr(nullptr),
      m_pSocketMgr(nullptr),
      m_events(gs_szCLASS, this, &g_stFrameworkNetworkCAsyncTcpServerSocket),
      m_bBound(false),
      m_pSocket(nullptr),
      m_b8021QPending(false),
      m_b8021QEnable(false),
      m_u8021QPriority(0),
      m_bTosPending(false),
      m_uTos(0),
      m_labels(gs_szTCP_SERVER),
      m_stInterfaces{static_cast<IAsyncSocket*>(this),
                     nullptr,
                     nullptr,
                     nullptr,
                     static_cast<IAsyncServerSocket*>(this),
                     nullptr,
                     static_cast<IAsyncSocketQualityOfServiceOptions*>(this),
                     nullptr,
                     nullptr}
{
}

CAsyncTcpServerSocket::~CAsyncTcpServerSocket()
{
    ReleaseResources(true);
    m_pvOpaque = nullptr;
    m_pServerMgr = nullptr;
    m_pSocketMgr = nullptr;
}

QvResult CAsyncTcpServerSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CAsyncTcpServerSocket(pOuterIEComUnknown);
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpServerSocket,
                 "CAsyncTcpServerSocket(static)::CreateInstance-ERROR: (%x) \"%s\"", resFE_OUT_OF_MEMORY,
                 QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncTcpServerSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    IEComUnknown* pInterface = nullptr;
    if (ppInterface != nullptr && pIid != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_IAsyncServerSocket))
        {
            pInterface = static_cast<IAsyncServerSocket*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocket))
        {
            pInterface = static_cast<IAsyncSocket*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketQualityOfServiceOptions))
        {
            pInterface = static_cast<IAsyncSocketQualityOfServiceOptions*>(this);
        }
    }
    if (pInterface == nullptr)
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    pInterface->AddIfRef();
    *ppInterface = pInterface;
    return resS_OK;
}

unsigned CAsyncTcpServerSocket::NonDelegatingReleaseIfRef()
{
    IAsyncSocket* pSelf = static_cast<IAsyncSocket*>(this);
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1 && CAsyncSocketFactory::RemoveSocketFromFactoryList(pSelf) == CAsyncSocketFactory::eREMOVED)
    {
        return 0;
    }
    return uCount;
}

QvResult CAsyncTcpServerSocket::InitializeInstance()
{
    const QvResult res = CEComDelegatingUnknown::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    return CreateEComInstance(&CLSID_CTcpSocketOptions, nullptr, &IID_ITcpSocketOptionsConfigure,
                              reinterpret_cast<void**>(&m_pAcceptedTcpSocketOptionsConfigure));
}

void CAsyncTcpServerSocket::UninitializeInstance(bool* pbDeleteThis)
{
    QvAssert(m_pAcceptedTcpSocketOptionsConfigure != NULL);
    if (m_pAcceptedTcpSocketOptionsConfigure != nullptr)
    {
        m_pAcceptedTcpSocketOptionsConfigure->ReleaseIfRef();
        m_pAcceptedTcpSocketOptionsConfigure = nullptr;
    }
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool CAsyncTcpServerSocket::RunsHere() const
{
    return m_pActivationService == nullptr || IsCurrentExecutionContext();
}

int CAsyncTcpServerSocket::Handle() const { return m_pSocket != nullptr ? m_pSocket->GetHandle() : -1; }

QvResult CAsyncTcpServerSocket::TraceError(const char* pszOperation, QvResult res) const
{
    QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpServerSocket, "CAsyncTcpServerSocket(%p)::%s-ERROR: (%x) \"%s\"",
             static_cast<const void*>(this), pszOperation, res, QvResultGetMsgStr(res));
    return res;
}

void CAsyncTcpServerSocket::ReportError(QvResult res)
{
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

// ---------------------------------------------------------------------------------------------
// IAsyncServerSocket

QvResult CAsyncTcpServerSocket::AcceptA(IEComUnknown* pServicingThread)
{
    // The handler releases this reference.
    if (pServicingThread != nullptr)
    {
        pServicingThread->AddIfRef();
    }
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_ACCEPT_A, pServicingThread);
    if (QV_FAILED(res))
    {
        if (pServicingThread != nullptr)
        {
            pServicingThread->ReleaseIfRef();
        }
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
    // Only a socket never attached to a servicing thread refuses: nothing would ever report.
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress);
    return res == resFE_INVALID_STATE ? TraceError("BindA", res) : resS_OK;
}

QvResult CAsyncTcpServerSocket::Listen(unsigned int uBacklog)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_LISTEN, [&] {
        if (m_pSocket == nullptr)
        {
            return TraceError("Listen", resFE_INVALID_STATE);
        }
        const QvResult res = m_pSocket->Listen(uBacklog);
        if (QV_FAILED(res) && res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            return res;
        }
        return m_events.Enable(*this, Handle(), eASYNC_SOCKET_EVENT_READ);
    }, uBacklog);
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
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SERVER_SOCKET_MGR, [&] {
        m_pServerMgr = pMgr;
        return resS_OK;
    }, pMgr);
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket

QvResult CAsyncTcpServerSocket::Activate(IEComUnknown* pServicingThread)
{
    return CEventDriven::Activate(pServicingThread);
}

QvResult CAsyncTcpServerSocket::CloseA(ISocket::ECloseBehavior eBehavior)
{
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_CLOSE_A, eBehavior);
    return res == resFE_INVALID_STATE ? TraceError("CloseA", res) : resS_OK;
}

QvResult CAsyncTcpServerSocket::GetHandle(int* pnHandle) const
{
    if (pnHandle == nullptr)
    {
        return TraceError("GetHandle", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_HANDLE, [&] {
        if (m_pSocket == nullptr)
        {
            return resFE_INVALID_STATE;
        }
        *pnHandle = m_pSocket->GetHandle();
        return resS_OK;
    }, pnHandle);
}

QvResult CAsyncTcpServerSocket::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    if (pLocalAddress == nullptr)
    {
        return TraceError("GetLocalAddress", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_LOCAL_ADDRESS, [&] {
        return m_bBound ? m_pSocket->GetLocalAddress(pLocalAddress) : resFE_INVALID_STATE;
    }, pLocalAddress);
}

QvResult CAsyncTcpServerSocket::GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const
{
    return GetLocalAddress(pLocalAddress);
}

QvResult CAsyncTcpServerSocket::GetOpaque(void** ppvOpaque) const
{
    if (ppvOpaque == nullptr)
    {
        return TraceError("GetOpaque", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_OPAQUE, [&] {
        *ppvOpaque = m_pvOpaque;
        return resS_OK;
    }, ppvOpaque);
}

QvResult CAsyncTcpServerSocket::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    if (ppServicingThread == nullptr)
    {
        return TraceError("GetServicingThreadIEcomUnknown", resFE_INVALID_ARGUMENT);
    }
    *ppServicingThread = GetIEComUnknown();
    return *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
}

QvResult CAsyncTcpServerSocket::GetSocketType(ISocket::ESocketType* peType) const
{
    if (peType == nullptr)
    {
        return TraceError("GetSocketType", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        QvResult res = resS_OK;
        QvResult* pResult = &res;
        const QvResult resPost =
            Post(*this, true, eASYNC_SOCKET_MSG_GET_SOCKET_TYPE, eASYNC_SOCKET_TYPE_OVERLOAD_KIND, pResult, peType);
        return QV_FAILED(resPost) ? resPost : res;
    }
    return m_pSocket != nullptr ? m_pSocket->GetSocketType(peType) : resFE_INVALID_STATE;
}

QvResult CAsyncTcpServerSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR, [&] {
        m_pSocketMgr = pMgr;
        return resS_OK;
    }, pMgr);
}

QvResult CAsyncTcpServerSocket::SetOpaque(void* pvOpaque)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_OPAQUE, [&] {
        m_pvOpaque = pvOpaque;
        return resS_OK;
    }, pvOpaque);
}

const char* const* CAsyncTcpServerSocket::GetSocketType(unsigned int* puSize) const
{
    if (puSize == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpServerSocket,
                 "CAsyncTcpServerSocket(%p)::GetSocketType-ERROR: puSize is NULL.", static_cast<const void*>(this));
        return nullptr;
    }
    if (!RunsHere())
    {
        const char* const* ppszLabels = nullptr;
        const char* const** pppszResult = &ppszLabels;
        Post(*this, true, eASYNC_SOCKET_MSG_GET_SOCKET_TYPE, eASYNC_SOCKET_TYPE_OVERLOAD_LABELS, pppszResult, puSize);
        return ppszLabels;
    }
    return m_labels.Get(puSize);
}

QvResult CAsyncTcpServerSocket::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    if (ppszType == nullptr || uSize == 0)
    {
        return TraceError("SetSocketType", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_SOCKET_TYPE, [&] { return m_labels.Set(ppszType, uSize); },
                     ppszType, uSize);
}

QvResult CAsyncTcpServerSocket::EraseAllUserInfo()
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_ERASE_ALL_USER_INFO, [&] {
        m_userInfo.EraseAll();
        return resS_OK;
    });
}

QvResult CAsyncTcpServerSocket::EraseUserInfo(const char* pszKey)
{
    if (pszKey == nullptr)
    {
        return TraceError("EraseUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_ERASE_USER_INFO, [&] {
        m_userInfo.Erase(pszKey);
        return resS_OK;
    }, pszKey);
}

QvResult CAsyncTcpServerSocket::GetUserInfo(const char* pszKey, CBlob* pValue) const
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("GetUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_USER_INFO, [&] { return m_userInfo.Get(pszKey, pValue); },
                     pszKey, pValue);
}

QvResult CAsyncTcpServerSocket::InsertUserInfo(const char* pszKey, const CBlob* pValue)
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("InsertUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_INSERT_USER_INFO,
                     [&] { return m_userInfo.Insert(pszKey, pValue); }, pszKey, pValue);
}

// ---------------------------------------------------------------------------------------------
// Options

QvResult CAsyncTcpServerSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_8021Q_USER_PRIORITY, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->Set8021QUserPriority(bEnable, uPriority);
        }
        m_b8021QPending = true;
        m_b8021QEnable = bEnable;
        m_u8021QPriority = uPriority;
        return resS_OK;
    }, bEnable, uPriority);
}

QvResult CAsyncTcpServerSocket::SetTos(unsigned char uTos)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_TOS, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->SetTos(uTos);
        }
        m_bTosPending = true;
        m_uTos = uTos;
        return resS_OK;
    }, uTos);
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

void CAsyncTcpServerSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eASYNC_SOCKET_MSG_CLOSE_A:
        InternalCloseA(pParameters);
        break;
    case eASYNC_SOCKET_MSG_BIND_A:
        InternalBindA(pParameters);
        break;
    case eASYNC_SOCKET_MSG_ACCEPT_A:
        InternalAcceptA(pParameters);
        break;
    default:
        if (!RunWaitedAsyncSocketOperation(m_stInterfaces, uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

void CAsyncTcpServerSocket::InternalBindA(CMarshaler* pParameters)
{
    CSocketAddr localAddress;
    *pParameters >> localAddress;

    QvResult res = resS_OK;
    if (m_pSocket != nullptr)
    {
        res = TraceError("InternalBindA", resFE_INVALID_STATE);
    }
    else
    {
        res = CreateNativeSocket();
    }
    if (QV_SUCCEEDED(res) && CAsyncSocketFactory::IsAsyncSocketInList(static_cast<IAsyncSocket*>(this)))
    {
        res = CAsyncSocketFactory::CallConfigurationMgr(static_cast<IAsyncSocket*>(this));
    }
    CSocketAddr effectiveAddress;
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->Bind(&localAddress, &effectiveAddress);
    }
    if (QV_FAILED(res))
    {
        ReportError(res);
        return;
    }
    // Not listening yet: Listen does that.
    m_bBound = true;
    if (m_pServerMgr != nullptr && !IsReleaseStarted())
    {
        m_pServerMgr->EvAsyncServerSocketMgrBound(m_pvOpaque, &effectiveAddress);
    }
}

// The listening socket, non-blocking (and so every connection it accepts), address-reusable,
// with the marks set so far, registered with the socket service. On failure nothing is left and
// the result is resFE_INVALID_STATE.
QvResult CAsyncTcpServerSocket::CreateNativeSocket()
{
    m_pSocket = new (std::nothrow) CTcpServerSocket();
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
    if (m_b8021QPending)
    {
        m_pSocket->Set8021QUserPriority(m_b8021QEnable, m_u8021QPriority);
    }
    if (m_bTosPending)
    {
        m_pSocket->SetTos(m_uTos);
    }
    m_b8021QPending = false;
    m_bTosPending = false;
    if (QV_SUCCEEDED(res))
    {
        res = RegisterSocket(m_pSocket->GetHandle(), nullptr);
    }
    if (QV_SUCCEEDED(res))
    {
        return resS_OK;
    }
    TraceError("InternalBindA", res);
    m_pSocket->Release();
    m_pSocket = nullptr;
    return resFE_INVALID_STATE;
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
    if (m_pSocket == nullptr)
    {
        TraceError("InternalAcceptA", resFE_INVALID_STATE);
        if (pServicingThread != nullptr)
        {
            pServicingThread->ReleaseIfRef();
        }
        return;
    }
    QvResult res = AcceptOne(pServicingThread);
    // Armed again for the next waiting connection whatever happened to this one.
    const QvResult resRearm = m_events.Enable(*this, Handle(), eASYNC_SOCKET_EVENT_READ);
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

// Accepts one connection and hands it, wrapped, to the manager. Consumes the reference on the
// servicing thread given to AcceptA.
QvResult CAsyncTcpServerSocket::AcceptOne(IEComUnknown* pServicingThread)
{
    CTcpSocket* pConnection = nullptr;
    QvResult res = m_pSocket->Accept(&pConnection);
    IAsyncSocket* pSocket = nullptr;
    if (QV_SUCCEEDED(res))
    {
        if (pServicingThread == nullptr)
        {
            pServicingThread = GetIEComUnknown();
        }
        res = CreateAcceptedSocket(pServicingThread, &pSocket);
    }
    if (pServicingThread != nullptr)
    {
        pServicingThread->ReleaseIfRef();
    }
    if (QV_FAILED(res))
    {
        if (pConnection != nullptr)
        {
            pConnection->Release();
        }
        return res;
    }

    res = WrapAcceptedConnection(pSocket, pConnection);
    if (QV_SUCCEEDED(res))
    {
        ITcpSocketOptionsConfigure* pOptions = m_pAcceptedTcpSocketOptionsConfigure;
        res = pOptions != nullptr ? pOptions->ApplyOptions(pSocket) : resFE_INVALID_STATE;
    }
    if (QV_SUCCEEDED(res) && CAsyncSocketFactory::IsAsyncSocketInList(pSocket))
    {
        res = CAsyncSocketFactory::CallConfigurationMgr(pSocket);
    }
    if (QV_SUCCEEDED(res) && m_pServerMgr != nullptr && !IsReleaseStarted())
    {
        IAsyncIoSocket* pIoSocket = nullptr;
        res = pSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&pIoSocket));
        if (QV_SUCCEEDED(res))
        {
            m_pServerMgr->EvAsyncServerSocketMgrConnectionAccepted(m_pvOpaque, pIoSocket);
            pIoSocket->ReleaseIfRef();
        }
    }
    // A manager that did not add a reference lets the socket (and its connection) go here.
    pSocket->ReleaseIfRef();
    return res;
}

// The asynchronous socket of an accepted connection, activated and labelled: through the factory
// when this socket came from it, else directly.
QvResult CAsyncTcpServerSocket::CreateAcceptedSocket(IEComUnknown* pServicingThread, IAsyncSocket** ppSocket)
{
    unsigned uCount = 0;
    const char* const* ppszLabels = m_labels.Get(&uCount);
    char** ppszAccepted = CAsyncSocketLabels::MakeAcceptedLabels(ppszLabels, uCount);
    if (ppszAccepted == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = resS_OK;
    if (CAsyncSocketFactory::IsAsyncSocketInList(static_cast<IAsyncSocket*>(this)))
    {
        res = CAsyncSocketFactory::CreateAsyncSocket(pServicingThread, ppszAccepted, uCount, ppSocket);
    }
    else
    {
        res = CreateEComInstance(&CLSID_CAsyncTcpSocket, nullptr, &IID_IAsyncSocket, reinterpret_cast<void**>(ppSocket));
        if (QV_SUCCEEDED(res))
        {
            res = (*ppSocket)->Activate(pServicingThread);
        }
        if (QV_SUCCEEDED(res))
        {
            res = (*ppSocket)->SetSocketType(ppszAccepted, uCount);
        }
    }
    CAsyncSocketLabels::FreeArray(ppszAccepted, uCount);
    if (QV_FAILED(res) && *ppSocket != nullptr)
    {
        (*ppSocket)->ReleaseIfRef();
        *ppSocket = nullptr;
    }
    return res;
}

// Hands the connection to the new socket. On failure the connection is closed here: a socket
// that cannot take it (one made by a creation manager without the private interface) never
// leaves it with nobody.
QvResult CAsyncTcpServerSocket::WrapAcceptedConnection(IAsyncSocket* pSocket, CTcpSocket* pConnection)
{
    IPrivateAsyncTcpSocket* pPrivate = nullptr;
    QvResult res = pSocket->QueryIf(&IID_IPrivateAsyncTcpSocket, reinterpret_cast<void**>(&pPrivate));
    if (QV_SUCCEEDED(res))
    {
        res = pPrivate->SetTcpSocket(pConnection);
        pPrivate->ReleaseIfRef();
    }
    if (QV_FAILED(res))
    {
        TraceError("InternalAcceptA", res);
        pConnection->Release();
    }
    return res;
}

void CAsyncTcpServerSocket::InternalCloseA(CMarshaler* pParameters)
{
    ISocket::ECloseBehavior eBehavior = ISocket::eCLOSE_GRACEFUL;
    *pParameters >> eBehavior;
    QvTrace4(0, &g_stFrameworkNetworkCAsyncTcpServerSocket, "CAsyncTcpServerSocket(%p)::InternalCloseA-(%p, %p, %s)",
             static_cast<void*>(this), static_cast<void*>(m_pSocket), static_cast<void*>(m_pSocketMgr),
             IsReleaseStarted() ? "true" : "false");
    // The listening socket ignores the behaviour; accepted sockets live on by themselves.
    if (m_pSocket != nullptr)
    {
        const QvResult res = CloseNativeSocket();
        ReleaseResources(false);
        if (QV_FAILED(res))
        {
            ReportError(res);
            return;
        }
    }
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosed(m_pvOpaque);
    }
}

QvResult CAsyncTcpServerSocket::CloseNativeSocket()
{
    const int nHandle = m_pSocket->GetHandle();
    const QvResult resDisable = m_events.Disable(*this, nHandle, eASYNC_SOCKET_EVENT_ALL);
    const QvResult resUnregister = UnregisterSocket(nHandle, nullptr);
    const QvResult resClose = m_pSocket->Close(ISocket::eCLOSE_FORCED);
    QvAssert(((int32_t)resDisable >= 0) && ((int32_t)resUnregister >= 0) && ((int32_t)resClose >= 0));
    if (QV_FAILED(resDisable))
    {
        return resDisable;
    }
    return QV_FAILED(resUnregister) ? resUnregister : resClose;
}

void CAsyncTcpServerSocket::ReleaseResources(bool bCloseFirst)
{
    if (m_pSocket != nullptr)
    {
        if (bCloseFirst)
        {
            CloseNativeSocket();
        }
        m_pSocket->Release();
    }
    m_pSocket = nullptr;
    m_bBound = false;
}

QvResult InitializeCAsyncTcpServerSocket()
{
    return RegisterECom(&CLSID_CAsyncTcpServerSocket, &CAsyncTcpServerSocket::CreateInstance);
}

QvResult FinalizeCAsyncTcpServerSocket() { return UnregisterECom(&CLSID_CAsyncTcpServerSocket); }
