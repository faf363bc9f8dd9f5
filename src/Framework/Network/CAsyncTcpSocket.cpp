#include "Framework/Network/CAsyncTcpSocket.h"

#include <sys/socket.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketBlobIo.h"
#include "Framework/Network/AsyncSocketPosting.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CTcpSocket.h"
#include "Framework/Network/EAsyncSocketMessage.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/SocketOptions.h"

using AsyncSocketPosting::Extract;
using AsyncSocketPosting::Post;
using AsyncSocketPosting::PostWaited;
using AsyncSocketPosting::RunOrPost;

STraceNode g_stFrameworkNetworkCAsyncTcpSocket;

namespace
{
const char gs_szCLASS[] = "CAsyncTcpSocket";
const char gs_szTCP_CLIENT[] = "TCP, m=client";
}  // namespace

CAsyncTcpSocket::CAsyncTcpSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_eRole(eROLE_CLIENT),
      m_eState(eClosed),
      m_pvOpaque(nullptr),
      m_pClientMgr(nullptr),
      m_pIoMgr(nullptr),
      m_pSocketMgr(nullptr),
      m_events(gs_szCLASS, this, &g_stFrameworkNetworkCAsyncTcpSocket),
      m_bBound(false),
      m_bConnected(false),
      m_pSocket(nullptr),
      m_bReceiveBufferPending(false),
      m_uReceiveBufferSize(0),
      m_bTransmitBufferPending(false),
      m_uTransmitBufferSize(0),
      m_b8021QPending(false),
      m_b8021QEnable(false),
      m_u8021QPriority(0),
      m_bTosPending(false),
      m_uTos(0),
      m_bKeepAlivePending(false),
      m_bKeepAlive(false),
      m_bNaglePending(false),
      m_bNagle(false),
      m_labels(gs_szTCP_CLIENT),
      m_uConnectTimeoutMs(uNO_TIMEOUT),
      m_stInterfaces{static_cast<IAsyncSocket*>(this),
                     static_cast<IAsyncClientSocket*>(this),
                     static_cast<IAsyncIoSocket*>(this),
                     nullptr,
                     nullptr,
                     static_cast<IAsyncSocketBufferSizeOptions*>(this),
                     static_cast<IAsyncSocketQualityOfServiceOptions*>(this),
                     static_cast<IAsyncSocketTcpOptions*>(this),
                     nullptr}
{
}

CAsyncTcpSocket::~CAsyncTcpSocket()
{
    ReleaseResources(true);
    m_pvOpaque = nullptr;
    m_pClientMgr = nullptr;
    m_pIoMgr = nullptr;
    m_pSocketMgr = nullptr;
}

QvResult CAsyncTcpSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CAsyncTcpSocket(pOuterIEComUnknown);
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpSocket, "CAsyncTcpSocket(static)::CreateInstance-ERROR: (%x) \"%s\"",
                 resFE_OUT_OF_MEMORY, QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncTcpSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    IEComUnknown* pInterface = nullptr;
    if (ppInterface != nullptr && pIid != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_IAsyncClientSocket))
        {
            if (m_eRole == eROLE_CLIENT)
            {
                pInterface = static_cast<IAsyncClientSocket*>(this);
            }
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncIoSocket))
        {
            pInterface = static_cast<IAsyncIoSocket*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocket))
        {
            pInterface = static_cast<IAsyncSocket*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketBufferSizeOptions))
        {
            pInterface = static_cast<IAsyncSocketBufferSizeOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketQualityOfServiceOptions))
        {
            pInterface = static_cast<IAsyncSocketQualityOfServiceOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketTcpOptions))
        {
            pInterface = static_cast<IAsyncSocketTcpOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IPrivateAsyncTcpSocket))
        {
            pInterface = static_cast<IPrivateAsyncTcpSocket*>(this);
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

unsigned CAsyncTcpSocket::NonDelegatingReleaseIfRef()
{
    IAsyncSocket* pSelf = static_cast<IAsyncSocket*>(this);
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1 && CAsyncSocketFactory::RemoveSocketFromFactoryList(pSelf) == CAsyncSocketFactory::eREMOVED)
    {
        return 0;
    }
    return uCount;
}

void CAsyncTcpSocket::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool CAsyncTcpSocket::RunsHere() const { return m_pActivationService == nullptr || IsCurrentExecutionContext(); }

int CAsyncTcpSocket::Handle() const { return m_pSocket != nullptr ? m_pSocket->GetHandle() : -1; }

QvResult CAsyncTcpSocket::EnableEvents(unsigned uEvents) { return m_events.Enable(*this, Handle(), uEvents); }

QvResult CAsyncTcpSocket::DisableEvents(unsigned uEvents) { return m_events.Disable(*this, Handle(), uEvents); }

QvResult CAsyncTcpSocket::TraceError(const char* pszOperation, QvResult res) const
{
    QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpSocket, "CAsyncTcpSocket(%p)::%s-ERROR: (%x) \"%s\"",
             static_cast<const void*>(this), pszOperation, res, QvResultGetMsgStr(res));
    return res;
}

const char* CAsyncTcpSocket::StateName(EState eState)
{
    switch (eState)
    {
    case eBound:
        return "eBound";
    case eClosed:
        return "eClosed";
    case eClosedByPeer:
        return "eClosedByPeer";
    case eConnected:
        return "eConnected";
    case eConnecting:
        return "eConnecting";
    default:
        return "unknown";
    }
}

void CAsyncTcpSocket::ReportError(QvResult res)
{
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

// ---------------------------------------------------------------------------------------------
// IAsyncClientSocket

QvResult CAsyncTcpSocket::BindA(const CSocketAddr* pLocalAddress)
{
    const CSocketAddr localAddress =
        pLocalAddress != nullptr ? *pLocalAddress : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    // Only a socket never attached to a servicing thread refuses: nothing would ever report.
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress);
    return res == resFE_INVALID_STATE ? TraceError("BindA", res) : resS_OK;
}

QvResult CAsyncTcpSocket::ConnectA(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_ARGUMENT);
    }
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_CONNECT_A, *pPeerAddress);
    return res == resFE_INVALID_STATE ? TraceError("ConnectA", res) : resS_OK;
}

QvResult CAsyncTcpSocket::SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_CLIENT_SOCKET_MGR, [&] {
        m_pClientMgr = pMgr;
        return resS_OK;
    }, pMgr);
}

// ---------------------------------------------------------------------------------------------
// IAsyncIoSocket

QvResult CAsyncTcpSocket::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("GetPeerAddress", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_PEER_ADDRESS, [&] {
        return m_pSocket != nullptr ? m_pSocket->GetPeerAddress(pPeerAddress) : resFE_INVALID_STATE;
    }, pPeerAddress);
}

QvResult CAsyncTcpSocket::Recv(CBlob* pBlob)
{
    if (pBlob == nullptr)
    {
        return TraceError("Recv", resFE_INVALID_ARGUMENT);
    }
    return AsyncSocketRecvIntoBlob(pBlob, [this](unsigned char* puData, unsigned uSize, unsigned* puReceived) {
        return Recv(puData, uSize, puReceived);
    });
}

QvResult CAsyncTcpSocket::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    if (puData == nullptr || puReceived == nullptr)
    {
        return TraceError("Recv", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_RECV, puData, uSize, puReceived);
    }
    if (!m_bConnected)
    {
        return TraceError("Recv", resFE_INVALID_STATE);
    }
    if (uSize == 0)
    {
        // recv of nothing gives 0 as a shut-down connection does: never mistake one for the other.
        *puReceived = 0;
        return resS_OK;
    }
    const QvResult res = m_pSocket->Recv(puData, uSize, puReceived);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puReceived = 0;
        return EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (QV_SUCCEEDED(res) && *puReceived == 0 && !IsReleaseStarted())
    {
        // Reported from the servicing thread's dispatch, never from inside this call.
        Post(*this, false, eASYNC_SOCKET_MSG_NOTIFY_CLOSED_BY_PEER);
    }
    return res;
}

QvResult CAsyncTcpSocket::Send(const CBlob* pBlob, unsigned int* puSent)
{
    if (pBlob == nullptr || puSent == nullptr)
    {
        return TraceError("Send", resFE_INVALID_ARGUMENT);
    }
    return Send(AsyncSocketBlobData(pBlob), pBlob->GetSize(), puSent);
}

QvResult CAsyncTcpSocket::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
{
    if (puData == nullptr || puSent == nullptr)
    {
        return TraceError("Send", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SEND, puData, uSize, puSent);
    }
    if (!m_bConnected)
    {
        return TraceError("Send", resFE_INVALID_STATE);
    }
    QvResult res = m_pSocket->Send(puData, uSize, puSent);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puSent = 0;
        res = resS_OK;
    }
    if (QV_SUCCEEDED(res) && *puSent < uSize)
    {
        // The caller keeps the rest and offers it again on EvAsyncIoSocketMgrReadyToSend.
        return EnableEvents(eASYNC_SOCKET_EVENT_WRITE);
    }
    return res;
}

QvResult CAsyncTcpSocket::SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_IO_SOCKET_MGR, [&] {
        const QvResult res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        if (QV_SUCCEEDED(res))
        {
            m_pIoMgr = pMgr;
        }
        return res;
    }, pMgr);
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket

QvResult CAsyncTcpSocket::Activate(IEComUnknown* pServicingThread) { return CEventDriven::Activate(pServicingThread); }

QvResult CAsyncTcpSocket::CloseA(ISocket::ECloseBehavior eBehavior)
{
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_CLOSE_A, eBehavior);
    return res == resFE_INVALID_STATE ? TraceError("CloseA", res) : resS_OK;
}

QvResult CAsyncTcpSocket::GetHandle(int* pnHandle) const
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

QvResult CAsyncTcpSocket::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    if (pLocalAddress == nullptr)
    {
        return TraceError("GetLocalAddress", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_LOCAL_ADDRESS, [&] {
        return m_bBound ? m_pSocket->GetLocalAddress(pLocalAddress) : resFE_INVALID_STATE;
    }, pLocalAddress);
}

QvResult CAsyncTcpSocket::GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const
{
    return GetLocalAddress(pLocalAddress);
}

QvResult CAsyncTcpSocket::GetOpaque(void** ppvOpaque) const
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

QvResult CAsyncTcpSocket::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    if (ppServicingThread == nullptr)
    {
        return TraceError("GetServicingThreadIEcomUnknown", resFE_INVALID_ARGUMENT);
    }
    *ppServicingThread = GetIEComUnknown();
    return *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
}

QvResult CAsyncTcpSocket::GetSocketType(ISocket::ESocketType* peType) const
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

QvResult CAsyncTcpSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR, [&] {
        QvResult res = resS_OK;
        if (m_pSocket != nullptr && m_pIoMgr != nullptr)
        {
            res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        }
        if (QV_SUCCEEDED(res))
        {
            m_pSocketMgr = pMgr;
        }
        return res;
    }, pMgr);
}

QvResult CAsyncTcpSocket::SetOpaque(void* pvOpaque)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_OPAQUE, [&] {
        m_pvOpaque = pvOpaque;
        return resS_OK;
    }, pvOpaque);
}

const char* const* CAsyncTcpSocket::GetSocketType(unsigned int* puSize) const
{
    if (puSize == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpSocket, "CAsyncTcpSocket(%p)::GetSocketType-ERROR: puSize is NULL.",
                 static_cast<const void*>(this));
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

QvResult CAsyncTcpSocket::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    if (ppszType == nullptr || uSize == 0)
    {
        return TraceError("SetSocketType", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_SOCKET_TYPE, [&] { return m_labels.Set(ppszType, uSize); },
                     ppszType, uSize);
}

QvResult CAsyncTcpSocket::EraseAllUserInfo()
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_ERASE_ALL_USER_INFO, [&] {
        m_userInfo.EraseAll();
        return resS_OK;
    });
}

QvResult CAsyncTcpSocket::EraseUserInfo(const char* pszKey)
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

QvResult CAsyncTcpSocket::GetUserInfo(const char* pszKey, CBlob* pValue) const
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("GetUserInfo", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_GET_USER_INFO, [&] { return m_userInfo.Get(pszKey, pValue); },
                     pszKey, pValue);
}

QvResult CAsyncTcpSocket::InsertUserInfo(const char* pszKey, const CBlob* pValue)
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

QvResult CAsyncTcpSocket::SetReceiveBufferSize(unsigned int uBytes)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_RECEIVE_BUFFER_SIZE, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->SetReceiveBufferSize(uBytes);
        }
        m_bReceiveBufferPending = true;
        m_uReceiveBufferSize = uBytes;
        return resS_OK;
    }, uBytes);
}

QvResult CAsyncTcpSocket::SetTransmitBufferSize(unsigned int uBytes)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_TRANSMIT_BUFFER_SIZE, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->SetTransmitBufferSize(uBytes);
        }
        m_bTransmitBufferPending = true;
        m_uTransmitBufferSize = uBytes;
        return resS_OK;
    }, uBytes);
}

QvResult CAsyncTcpSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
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

QvResult CAsyncTcpSocket::SetTos(unsigned char uTos)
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

QvResult CAsyncTcpSocket::SetKeepAlive(bool bEnable)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_KEEP_ALIVE, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->SetKeepAlive(bEnable);
        }
        m_bKeepAlivePending = true;
        m_bKeepAlive = bEnable;
        return resS_OK;
    }, bEnable);
}

QvResult CAsyncTcpSocket::SetNagle(bool bEnable)
{
    return RunOrPost(*this, RunsHere(), eASYNC_SOCKET_MSG_SET_NAGLE, [&] {
        if (m_pSocket != nullptr)
        {
            return m_pSocket->SetNagle(bEnable);
        }
        m_bNaglePending = true;
        m_bNagle = bEnable;
        return resS_OK;
    }, bEnable);
}

void CAsyncTcpSocket::SetConnectTimeoutMs(unsigned long long uTimeoutMs)
{
    if (RunsHere())
    {
        m_uConnectTimeoutMs = uTimeoutMs;
        return;
    }
    // Only the time-out travels: the operation has no result.
    Post(*this, true, eASYNC_SOCKET_MSG_SET_CONNECT_TIMEOUT_MS, uTimeoutMs);
}

// ---------------------------------------------------------------------------------------------
// IPrivateAsyncTcpSocket

QvResult CAsyncTcpSocket::SetTcpSocket(CTcpSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        return TraceError("SetTcpSocket", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_TCP_SOCKET, pSocket);
    }
    if (m_pSocket != nullptr || m_pClientMgr != nullptr)
    {
        return TraceError("SetTcpSocket", resFE_INVALID_STATE);
    }
    const int nHandle = pSocket->GetHandle();
    QvResult res = RegisterSocket(nHandle, nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = pSocket->SetBlocking(false);
    if (QV_SUCCEEDED(res))
    {
        m_eState = eConnected;
        m_pSocket = pSocket;
        m_bBound = true;
        m_bConnected = true;
        m_eRole = eROLE_ACCEPTED;
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        if (QV_SUCCEEDED(res))
        {
            return res;
        }
        // Refused as a whole: the caller, which keeps the connection on failure, releases it.
        m_pSocket = nullptr;
        m_bBound = false;
        m_bConnected = false;
        m_eState = eClosed;
        m_eRole = eROLE_CLIENT;
    }
    // A handle left registered would be watched after the caller closed it.
    UnregisterSocket(nHandle, nullptr);
    return TraceError("SetTcpSocket", res);
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

void CAsyncTcpSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eASYNC_SOCKET_MSG_CLOSE_A:
        InternalCloseA(pParameters);
        break;
    case eASYNC_SOCKET_MSG_BIND_A:
        InternalBindA(pParameters);
        break;
    case eASYNC_SOCKET_MSG_CONNECT_A:
        InternalConnectA(pParameters);
        break;
    case eASYNC_SOCKET_MSG_NOTIFY_READY_TO_RECV:
        if (m_pIoMgr != nullptr && !IsReleaseStarted())
        {
            m_pIoMgr->EvAsyncIoSocketMgrReadyToRecv(m_pvOpaque);
        }
        break;
    case eASYNC_SOCKET_MSG_NOTIFY_CLOSED_BY_PEER:
        InternalNotifyClosedByPeerA();
        break;
    case eASYNC_SOCKET_MSG_SET_TCP_SOCKET:
    {
        QvResult* pResult = nullptr;
        CTcpSocket* pSocket = nullptr;
        Extract(pParameters, pResult, pSocket);
        *pResult = SetTcpSocket(pSocket);
        break;
    }
    default:
        if (!RunWaitedAsyncSocketOperation(m_stInterfaces, uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

void CAsyncTcpSocket::InternalBindA(CMarshaler* pParameters)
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
        // On the servicing thread, so the options the managers set reach the new socket at once.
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
    m_eState = eBound;
    m_bBound = true;
    if (m_pClientMgr != nullptr && !IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrBound(m_pvOpaque, &effectiveAddress);
    }
}

// The native socket, non-blocking and address-reusable, with the options set so far, registered
// with the socket service. On failure nothing is left and the result is resFE_INVALID_STATE.
QvResult CAsyncTcpSocket::CreateNativeSocket()
{
    m_pSocket = new (std::nothrow) CTcpSocket();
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
        res = m_pSocket->SetReuseAddress(true);
    }
    ApplyPendingOptions();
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

void CAsyncTcpSocket::ApplyPendingOptions()
{
    if (m_pSocket->IsCreated())
    {
        if (m_bReceiveBufferPending)
        {
            m_pSocket->SetReceiveBufferSize(m_uReceiveBufferSize);
        }
        if (m_bTransmitBufferPending)
        {
            m_pSocket->SetTransmitBufferSize(m_uTransmitBufferSize);
        }
        if (m_b8021QPending)
        {
            m_pSocket->Set8021QUserPriority(m_b8021QEnable, m_u8021QPriority);
        }
        if (m_bTosPending)
        {
            m_pSocket->SetTos(m_uTos);
        }
        if (m_bKeepAlivePending)
        {
            m_pSocket->SetKeepAlive(m_bKeepAlive);
        }
        if (m_bNaglePending)
        {
            m_pSocket->SetNagle(m_bNagle);
        }
    }
    m_bReceiveBufferPending = false;
    m_bTransmitBufferPending = false;
    m_b8021QPending = false;
    m_bTosPending = false;
    m_bKeepAlivePending = false;
    m_bNaglePending = false;
}

void CAsyncTcpSocket::InternalConnectA(CMarshaler* pParameters)
{
    CSocketAddr peerAddress;
    *pParameters >> peerAddress;

    QvResult res = resS_OK;
    if (!m_bBound)
    {
        res = TraceError("InternalConnectA", resFE_INVALID_STATE);
    }
    else
    {
        res = m_pSocket->Connect(&peerAddress);
        if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            res = resS_OK;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        if (m_uConnectTimeoutMs != uNO_TIMEOUT)
        {
            StartTimer(uCONNECT_TIMER, m_uConnectTimeoutMs, nullptr, ITimerService::ePERIODICITY_ONCE);
        }
        m_eState = eConnecting;
        res = EnableEvents(eASYNC_SOCKET_EVENT_ALL);
    }
    if (QV_FAILED(res))
    {
        ReportError(res);
        // Stopped whatever the time-out is now: a timer left running would report later.
        StopTimer(uCONNECT_TIMER);
    }
}

void CAsyncTcpSocket::EvSocketServiceMgrAwaken(int, unsigned uEvents, void*)
{
    QvTrace4(0, &g_stFrameworkNetworkCAsyncTcpSocket,
             "CAsyncTcpSocket(%p)::EvSocketServiceMgrAwaken-Event = %u, bRead=%i, bWrite=%i, bExcept=%i, m_eState=%s",
             static_cast<void*>(this), uEvents, (uEvents & eASYNC_SOCKET_EVENT_READ) != 0,
             (uEvents & eASYNC_SOCKET_EVENT_WRITE) != 0, (uEvents & eASYNC_SOCKET_EVENT_EXCEPTION) != 0,
             StateName(m_eState));
    if ((uEvents & eASYNC_SOCKET_EVENT_WRITE) != 0)
    {
        if (m_eState == eConnecting)
        {
            CompleteConnection();
        }
        else if (m_eState == eConnected && m_pIoMgr != nullptr && !IsReleaseStarted())
        {
            m_pIoMgr->EvAsyncIoSocketMgrReadyToSend(m_pvOpaque);
        }
    }
    // A connection completed in this same call qualifies.
    if ((uEvents & eASYNC_SOCKET_EVENT_READ) != 0 && m_eState == eConnected && m_pIoMgr != nullptr &&
        !IsReleaseStarted())
    {
        m_pIoMgr->EvAsyncIoSocketMgrReadyToRecv(m_pvOpaque);
    }
}

// Send readiness while connecting: the connection is made or it failed.
void CAsyncTcpSocket::CompleteConnection()
{
    StopTimer(uCONNECT_TIMER);
    unsigned uPending = 0;
    const QvResult resQuery = GetSockOptError(m_pSocket->GetHandle(), &uPending);
    if (QV_FAILED(resQuery) || uPending != 0)
    {
        m_eState = eClosed;
        ReportError(TraceError("EvSocketServiceMgrAwaken", resFE_TARVOFW_NET_SOCK_CONNREFUSED));
        return;
    }
    const QvResult res = DisableEvents(eASYNC_SOCKET_EVENT_EXCEPTION);
    if (QV_FAILED(res))
    {
        m_eState = eClosed;
        ReportError(res);
        return;
    }
    m_eState = eConnected;
    m_bConnected = true;
    if (m_pClientMgr != nullptr && !IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrConnected(m_pvOpaque);
    }
}

void CAsyncTcpSocket::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uCONNECT_TIMER)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    if (bStopped)
    {
        return;
    }
    ReportError(resFE_TARVOFW_NET_SOCK_CONNRESET);
    // No late Connected: the socket stays connecting, silent, until the user closes it.
    DisableEvents(eASYNC_SOCKET_EVENT_ALL);
}

void CAsyncTcpSocket::InternalNotifyClosedByPeerA()
{
    // Only once, and never after a close made meanwhile.
    if (m_pSocket == nullptr || m_eState != eConnected)
    {
        return;
    }
    m_eState = eClosedByPeer;
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosedByPeer(m_pvOpaque);
    }
}

void CAsyncTcpSocket::InternalCloseA(CMarshaler* pParameters)
{
    ISocket::ECloseBehavior eBehavior = ISocket::eCLOSE_GRACEFUL;
    *pParameters >> eBehavior;
    QvTrace4(0, &g_stFrameworkNetworkCAsyncTcpSocket, "CAsyncTcpSocket(%p)::InternalCloseA-(%p, %p, %s)",
             static_cast<void*>(this), static_cast<void*>(m_pSocket), static_cast<void*>(m_pSocketMgr),
             IsReleaseStarted() ? "true" : "false");
    // A connect time-out must not report after the socket reported closed.
    StopTimer(uCONNECT_TIMER);
    if (m_pSocket != nullptr)
    {
        const QvResult res = CloseNativeSocket(eBehavior);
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

// Disables, unregisters and closes the native socket; the first failure of the three steps is
// the result.
QvResult CAsyncTcpSocket::CloseNativeSocket(ISocket::ECloseBehavior eBehavior)
{
    const int nHandle = m_pSocket->GetHandle();
    const QvResult resDisable = DisableEvents(eASYNC_SOCKET_EVENT_ALL);
    const QvResult resUnregister = UnregisterSocket(nHandle, nullptr);
    const QvResult resClose = m_pSocket->Close(eBehavior);
    QvAssert(((int32_t)resDisable >= 0) && ((int32_t)resUnregister >= 0) && ((int32_t)resClose >= 0));
    if (QV_FAILED(resDisable))
    {
        return resDisable;
    }
    return QV_FAILED(resUnregister) ? resUnregister : resClose;
}

void CAsyncTcpSocket::ReleaseResources(bool bCloseFirst)
{
    if (m_pSocket != nullptr)
    {
        if (bCloseFirst)
        {
            CloseNativeSocket(ISocket::eCLOSE_FORCED);
        }
        m_pSocket->Release();
    }
    m_pSocket = nullptr;
    m_bBound = false;
    m_bConnected = false;
    m_eState = eClosed;
    m_eRole = eROLE_CLIENT;
}

QvResult InitializeCAsyncTcpSocket()
{
    return RegisterECom(&CLSID_CAsyncTcpSocket, &CAsyncTcpSocket::CreateInstance);
}

QvResult FinalizeCAsyncTcpSocket() { return UnregisterECom(&CLSID_CAsyncTcpSocket); }
