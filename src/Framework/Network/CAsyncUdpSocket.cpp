#include "Framework/Network/CAsyncUdpSocket.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketPosting.h"
#include "Framework/Network/AsyncSocketBlobIo.h"
#include "Framework/Network/AsyncSocketDispatch.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CUdpSocket.h"
#include "Framework/Network/EAsyncSocketMessage.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/IAsyncUnconnectedIoSocketMgr.h"

using AsyncSocketPosting::Extract;
using AsyncSocketPosting::Post;
using AsyncSocketPosting::PostWaited;

STraceNode g_stFrameworkNetworkCAsyncUdpSocket;

namespace
{
const char gs_szCLASS[] = "CAsyncUdpSocket";

// Receive failures after which more data may still be waiting: detection is armed again so
// that the socket never goes deaf (an ICMP error or an oversized datagram was consumed).
bool IsReceiveFailureToRearm(QvResult res)
{
    return res == resFE_TARVOFW_NET_SOCK_UNREACH || res == resFE_TARVOFW_NET_SOCK_CONNREFUSED ||
           res == resFE_TARVOFW_NET_SOCK_MSGSIZE;
}
}  // namespace

CAsyncUdpSocket::CAsyncUdpSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      m_pvOpaque(nullptr),
      m_pClientMgr(nullptr),
      m_pIoMgr(nullptr),
      m_pSocketMgr(nullptr),
      m_pUnconnectedIoMgr(nullptr),
      m_events(gs_szCLASS, this, &g_stFrameworkNetworkCAsyncUdpSocket),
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
      m_bBroadcastPending(false),
      m_bBroadcast(false),
      m_labels("UDP"),
      m_stInterfaces{static_cast<IAsyncSocket*>(this),
                     static_cast<IAsyncClientSocket*>(this),
                     static_cast<IAsyncIoSocket*>(this),
                     static_cast<IAsyncUnconnectedIoSocket*>(this),
                     nullptr,
                     static_cast<IAsyncSocketBufferSizeOptions*>(this),
                     static_cast<IAsyncSocketQualityOfServiceOptions*>(this),
                     nullptr,
                     static_cast<IAsyncSocketUdpOptions*>(this)}
{
}

CAsyncUdpSocket::~CAsyncUdpSocket()
{
    if (m_pSocket != nullptr)
    {
        CloseNativeSocket(ISocket::eCLOSE_FORCED);
    }
    m_pvOpaque = nullptr;
    m_pClientMgr = nullptr;
    m_pIoMgr = nullptr;
    m_pSocketMgr = nullptr;
    m_pUnconnectedIoMgr = nullptr;
}

QvResult CAsyncUdpSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CAsyncUdpSocket(pOuterIEComUnknown);
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncUdpSocket, "CAsyncUdpSocket(static)::CreateInstance-ERROR: (%x) \"%s\"",
                 resFE_OUT_OF_MEMORY, QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncUdpSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    IEComUnknown* pInterface = nullptr;
    if (ppInterface != nullptr && pIid != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_IAsyncClientSocket))
        {
            pInterface = static_cast<IAsyncClientSocket*>(this);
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
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketUdpOptions))
        {
            pInterface = static_cast<IAsyncSocketUdpOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncUnconnectedIoSocket))
        {
            pInterface = static_cast<IAsyncUnconnectedIoSocket*>(this);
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

unsigned CAsyncUdpSocket::NonDelegatingReleaseIfRef()
{
    IAsyncSocket* pSelf = static_cast<IAsyncSocket*>(this);
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    if (uCount == 1 && CAsyncSocketFactory::RemoveSocketFromFactoryList(pSelf) == CAsyncSocketFactory::eREMOVED)
    {
        return 0;
    }
    return uCount;
}

void CAsyncUdpSocket::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool CAsyncUdpSocket::RunsHere() const { return m_pActivationService == nullptr || IsCurrentExecutionContext(); }

int CAsyncUdpSocket::Handle() const { return m_pSocket != nullptr ? m_pSocket->GetHandle() : -1; }

QvResult CAsyncUdpSocket::EnableEvents(unsigned uEvents) { return m_events.Enable(*this, Handle(), uEvents); }

QvResult CAsyncUdpSocket::DisableEvents(unsigned uEvents) { return m_events.Disable(*this, Handle(), uEvents); }

QvResult CAsyncUdpSocket::TraceError(const char* pszOperation, QvResult res) const
{
    QvTrace2(0, &g_stFrameworkNetworkCAsyncUdpSocket, "CAsyncUdpSocket(%p)::%s-ERROR: (%x) \"%s\"",
             static_cast<const void*>(this), pszOperation, res, QvResultGetMsgStr(res));
    return res;
}

void CAsyncUdpSocket::ReportError(QvResult res)
{
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

void CAsyncUdpSocket::ReportReadyToRecv()
{
    if (m_pIoMgr != nullptr && !IsReleaseStarted())
    {
        m_pIoMgr->EvAsyncIoSocketMgrReadyToRecv(m_pvOpaque);
    }
}

void CAsyncUdpSocket::ReportUnconnectedReadyToRecv()
{
    if (m_pUnconnectedIoMgr != nullptr && !IsReleaseStarted())
    {
        m_pUnconnectedIoMgr->EvAsyncUnconnectedIoSocketMgrReadyToRecv(m_pvOpaque);
    }
}

// ---------------------------------------------------------------------------------------------
// IAsyncClientSocket

QvResult CAsyncUdpSocket::BindA(const CSocketAddr* pLocalAddress)
{
    const CSocketAddr localAddress =
        pLocalAddress != nullptr ? *pLocalAddress : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    // Only a socket never attached to a servicing thread refuses: nothing would ever report.
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress);
    return res == resFE_INVALID_STATE ? TraceError("BindA", res) : resS_OK;
}

QvResult CAsyncUdpSocket::ConnectA(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_CONNECT_A, *pPeerAddress);
        return res == resFE_INVALID_STATE ? TraceError("ConnectA", res) : resS_OK;
    }
    if (m_pSocket == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_STATE);
    }
    const QvResult resConnect = m_pSocket->Connect(pPeerAddress);
    if (QV_SUCCEEDED(resConnect))
    {
        m_bConnected = true;
    }
    // The outcome is reported from the servicing thread's dispatch, never from inside this call.
    Post(*this, false, eASYNC_SOCKET_MSG_CONNECT_A_JUST_NOTIFY, resConnect);
    return resS_OK;
}

QvResult CAsyncUdpSocket::SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_ASYNC_CLIENT_SOCKET_MGR, pMgr);
    }
    m_pClientMgr = pMgr;
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// IAsyncIoSocket

QvResult CAsyncUdpSocket::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("GetPeerAddress", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_GET_PEER_ADDRESS, pPeerAddress);
    }
    if (m_pSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_pSocket->GetPeerAddress(pPeerAddress);
}

QvResult CAsyncUdpSocket::Recv(CBlob* pBlob)
{
    if (pBlob == nullptr)
    {
        return TraceError("Recv", resFE_INVALID_ARGUMENT);
    }
    return AsyncSocketRecvIntoBlob(pBlob, [this](unsigned char* puData, unsigned uSize, unsigned* puReceived) {
        return Recv(puData, uSize, puReceived);
    });
}

QvResult CAsyncUdpSocket::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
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
        return resFE_INVALID_STATE;
    }
    return FinishRecv(m_pSocket->Recv(puData, uSize, puReceived), puReceived);
}

// Arms readable detection again whenever the receive found nothing, so that the next datagram
// brings a new report.
QvResult CAsyncUdpSocket::FinishRecv(QvResult res, unsigned int* puReceived)
{
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puReceived = 0;
        EnableEvents(eASYNC_SOCKET_EVENT_READ);
        return resS_OK;
    }
    if ((QV_SUCCEEDED(res) && *puReceived == 0) || IsReceiveFailureToRearm(res))
    {
        EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    return res;
}

QvResult CAsyncUdpSocket::Send(const CBlob* pBlob, unsigned int* puSent)
{
    if (pBlob == nullptr || puSent == nullptr)
    {
        return TraceError("Send", resFE_INVALID_ARGUMENT);
    }
    return Send(AsyncSocketBlobData(pBlob), pBlob->GetSize(), puSent);
}

QvResult CAsyncUdpSocket::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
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
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_pSocket->Send(puData, uSize, puSent);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puSent = 0;
        return EnableEvents(eASYNC_SOCKET_EVENT_WRITE);
    }
    return res;
}

QvResult CAsyncUdpSocket::SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_ASYNC_IO_SOCKET_MGR, pMgr);
    }
    const QvResult res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
    if (QV_SUCCEEDED(res))
    {
        m_pIoMgr = pMgr;
    }
    return res;
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket

QvResult CAsyncUdpSocket::Activate(IEComUnknown* pServicingThread) { return CEventDriven::Activate(pServicingThread); }

QvResult CAsyncUdpSocket::CloseA(ISocket::ECloseBehavior eBehavior)
{
    const QvResult res = Post(*this, false, eASYNC_SOCKET_MSG_CLOSE_A, eBehavior);
    return res == resFE_INVALID_STATE ? TraceError("CloseA", res) : resS_OK;
}

QvResult CAsyncUdpSocket::GetHandle(int* pnHandle) const
{
    if (pnHandle == nullptr)
    {
        return TraceError("GetHandle", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_GET_HANDLE, pnHandle);
    }
    if (m_pSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    *pnHandle = m_pSocket->GetHandle();
    return resS_OK;
}

QvResult CAsyncUdpSocket::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    if (pLocalAddress == nullptr)
    {
        return TraceError("GetLocalAddress", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_GET_LOCAL_ADDRESS, pLocalAddress);
    }
    if (!m_bBound)
    {
        return resFE_INVALID_STATE;
    }
    return m_pSocket->GetLocalAddress(pLocalAddress);
}

QvResult CAsyncUdpSocket::GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const
{
    return GetLocalAddress(pLocalAddress);
}

QvResult CAsyncUdpSocket::GetOpaque(void** ppvOpaque) const
{
    if (ppvOpaque == nullptr)
    {
        return TraceError("GetOpaque", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_GET_OPAQUE, ppvOpaque);
    }
    *ppvOpaque = m_pvOpaque;
    return resS_OK;
}

QvResult CAsyncUdpSocket::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    if (ppServicingThread == nullptr)
    {
        return TraceError("GetServicingThreadIEcomUnknown", resFE_INVALID_ARGUMENT);
    }
    *ppServicingThread = GetIEComUnknown();
    return *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
}

QvResult CAsyncUdpSocket::GetSocketType(ISocket::ESocketType* peType) const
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
    if (m_pSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return m_pSocket->GetSocketType(peType);
}

QvResult CAsyncUdpSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR, pMgr);
    }
    m_pSocketMgr = pMgr;
    return resS_OK;
}

QvResult CAsyncUdpSocket::SetOpaque(void* pvOpaque)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_OPAQUE, pvOpaque);
    }
    m_pvOpaque = pvOpaque;
    return resS_OK;
}

const char* const* CAsyncUdpSocket::GetSocketType(unsigned int* puSize) const
{
    if (puSize == nullptr)
    {
        QvTrace2(0, &g_stFrameworkNetworkCAsyncUdpSocket, "CAsyncUdpSocket(%p)::GetSocketType-ERROR: puSize is NULL.",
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

QvResult CAsyncUdpSocket::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    if (ppszType == nullptr || uSize == 0)
    {
        return TraceError("SetSocketType", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_SOCKET_TYPE, ppszType, uSize);
    }
    return m_labels.Set(ppszType, uSize);
}

QvResult CAsyncUdpSocket::EraseAllUserInfo()
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_ERASE_ALL_USER_INFO);
    }
    m_userInfo.EraseAll();
    return resS_OK;
}

QvResult CAsyncUdpSocket::EraseUserInfo(const char* pszKey)
{
    if (pszKey == nullptr)
    {
        return TraceError("EraseUserInfo", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_ERASE_USER_INFO, pszKey);
    }
    m_userInfo.Erase(pszKey);
    return resS_OK;
}

QvResult CAsyncUdpSocket::GetUserInfo(const char* pszKey, CBlob* pValue) const
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("GetUserInfo", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_GET_USER_INFO, pszKey, pValue);
    }
    return m_userInfo.Get(pszKey, pValue);
}

QvResult CAsyncUdpSocket::InsertUserInfo(const char* pszKey, const CBlob* pValue)
{
    if (pszKey == nullptr || pValue == nullptr)
    {
        return TraceError("InsertUserInfo", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_INSERT_USER_INFO, pszKey, pValue);
    }
    const QvResult res = m_userInfo.Insert(pszKey, pValue);
    return QV_FAILED(res) ? resFE_FAIL : res;
}

// ---------------------------------------------------------------------------------------------
// Options

QvResult CAsyncUdpSocket::SetReceiveBufferSize(unsigned int uBytes)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_RECEIVE_BUFFER_SIZE, uBytes);
    }
    if (m_pSocket != nullptr)
    {
        return m_pSocket->SetReceiveBufferSize(uBytes);
    }
    m_bReceiveBufferPending = true;
    m_uReceiveBufferSize = uBytes;
    return resS_OK;
}

QvResult CAsyncUdpSocket::SetTransmitBufferSize(unsigned int uBytes)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_TRANSMIT_BUFFER_SIZE, uBytes);
    }
    if (m_pSocket != nullptr)
    {
        return m_pSocket->SetTransmitBufferSize(uBytes);
    }
    m_bTransmitBufferPending = true;
    m_uTransmitBufferSize = uBytes;
    return resS_OK;
}

QvResult CAsyncUdpSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_8021Q_USER_PRIORITY, bEnable, uPriority);
    }
    if (m_pSocket != nullptr)
    {
        return m_pSocket->Set8021QUserPriority(bEnable, uPriority);
    }
    m_b8021QPending = true;
    m_b8021QEnable = bEnable;
    m_u8021QPriority = uPriority;
    return resS_OK;
}

QvResult CAsyncUdpSocket::SetTos(unsigned char uTos)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_TOS, uTos);
    }
    if (m_pSocket != nullptr)
    {
        return m_pSocket->SetTos(uTos);
    }
    m_bTosPending = true;
    m_uTos = uTos;
    return resS_OK;
}

QvResult CAsyncUdpSocket::SetBroadcast(bool bEnable)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_BROADCAST, bEnable);
    }
    if (m_pSocket != nullptr)
    {
        return m_pSocket->SetBroadcast(bEnable);
    }
    m_bBroadcastPending = true;
    m_bBroadcast = bEnable;
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// IAsyncUnconnectedIoSocket

QvResult CAsyncUdpSocket::RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress)
{
    if (pBlob == nullptr || pFromAddress == nullptr)
    {
        return TraceError("RecvFrom", resFE_INVALID_ARGUMENT);
    }
    return AsyncSocketRecvIntoBlob(pBlob,
                                   [this, pFromAddress](unsigned char* puData, unsigned uSize, unsigned* puReceived) {
                                       return RecvFrom(puData, uSize, puReceived, pFromAddress);
                                   });
}

QvResult CAsyncUdpSocket::RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                                   CSocketAddr* pFromAddress)
{
    if (puData == nullptr || puReceived == nullptr || pFromAddress == nullptr)
    {
        return TraceError("RecvFrom", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_RECV_FROM, puData, uSize, puReceived, pFromAddress);
    }
    if (!m_bBound || m_bConnected)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_pSocket->RecvFrom(puData, uSize, puReceived, pFromAddress);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puReceived = 0;
        return EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (QV_SUCCEEDED(res) && *puReceived == 0)
    {
        return EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (IsReceiveFailureToRearm(res))
    {
        EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    return res;
}

QvResult CAsyncUdpSocket::SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress)
{
    if (pBlob == nullptr || puSent == nullptr || pToAddress == nullptr)
    {
        return TraceError("SendTo", resFE_INVALID_ARGUMENT);
    }
    return SendTo(AsyncSocketBlobData(pBlob), pBlob->GetSize(), puSent, pToAddress);
}

QvResult CAsyncUdpSocket::SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                                 const CSocketAddr* pToAddress)
{
    if (puData == nullptr || puSent == nullptr || pToAddress == nullptr)
    {
        return TraceError("SendTo", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SEND_TO, puData, uSize, puSent, pToAddress);
    }
    if (!m_bBound || m_bConnected)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_pSocket->SendTo(puData, uSize, puSent, pToAddress);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puSent = 0;
        return EnableEvents(eASYNC_SOCKET_EVENT_WRITE);
    }
    return res;
}

QvResult CAsyncUdpSocket::SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr)
{
    if (!RunsHere())
    {
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_ASYNC_UNCONNECTED_IO_SOCKET_MGR, pMgr);
    }
    m_pUnconnectedIoMgr = pMgr;
    if (m_bBound && pMgr != nullptr)
    {
        return EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

void CAsyncUdpSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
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
    case eASYNC_SOCKET_MSG_CONNECT_A_JUST_NOTIFY:
        InternalConnectAJustNotify(pParameters);
        break;
    case eASYNC_SOCKET_MSG_NOTIFY_READY_TO_RECV:
        ReportReadyToRecv();
        break;
    case eASYNC_SOCKET_MSG_NOTIFY_UNCONNECTED_READY_TO_RECV:
        ReportUnconnectedReadyToRecv();
        break;
    default:
        if (!RunWaitedAsyncSocketOperation(m_stInterfaces, uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

void CAsyncUdpSocket::InternalBindA(CMarshaler* pParameters)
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
    m_bBound = true;
    if (m_pClientMgr != nullptr && !IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrBound(m_pvOpaque, &effectiveAddress);
    }
}

// The native socket, non-blocking, with the options set so far, registered with the socket
// service. On failure nothing is left and the result is resFE_INVALID_STATE.
QvResult CAsyncUdpSocket::CreateNativeSocket()
{
    m_pSocket = new (std::nothrow) CUdpSocket();
    if (m_pSocket == nullptr)
    {
        return TraceError("InternalBindA", resFE_INVALID_STATE);
    }
    QvResult res = m_pSocket->Create(CSocketAddr::eINET);
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->SetBlocking(false);
    }
    ApplyPendingOptions();
    bool bRegistered = false;
    if (QV_SUCCEEDED(res))
    {
        res = RegisterSocket(m_pSocket->GetHandle(), nullptr);
        bRegistered = QV_SUCCEEDED(res);
    }
    if (QV_SUCCEEDED(res) && (m_pIoMgr != nullptr || m_pUnconnectedIoMgr != nullptr))
    {
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (QV_SUCCEEDED(res))
    {
        return resS_OK;
    }
    TraceError("InternalBindA", res);
    if (bRegistered)
    {
        // A handle left registered after it is closed would be watched by the poller for ever.
        UnregisterSocket(m_pSocket->GetHandle(), nullptr);
    }
    m_pSocket->Release();
    m_pSocket = nullptr;
    return resFE_INVALID_STATE;
}

void CAsyncUdpSocket::ApplyPendingOptions()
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
        if (m_bBroadcastPending)
        {
            m_pSocket->SetBroadcast(m_bBroadcast);
        }
    }
    m_bReceiveBufferPending = false;
    m_bTransmitBufferPending = false;
    m_b8021QPending = false;
    m_bTosPending = false;
    m_bBroadcastPending = false;
}

void CAsyncUdpSocket::InternalConnectA(CMarshaler* pParameters)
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
    }
    if (QV_SUCCEEDED(res))
    {
        m_bConnected = true;
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (QV_FAILED(res))
    {
        ReportError(res);
        return;
    }
    if (m_pClientMgr != nullptr && !IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrConnected(m_pvOpaque);
    }
}

void CAsyncUdpSocket::InternalConnectAJustNotify(CMarshaler* pParameters)
{
    QvResult res = resS_OK;
    *pParameters >> res;
    if (m_pSocket == nullptr || m_pClientMgr == nullptr || m_pSocketMgr == nullptr)
    {
        res = TraceError("InternalConnectAJustNotify", resFE_INVALID_STATE);
    }
    else if (QV_SUCCEEDED(res))
    {
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    if (QV_FAILED(res))
    {
        ReportError(res);
        return;
    }
    if (!IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrConnected(m_pvOpaque);
    }
}

void CAsyncUdpSocket::InternalCloseA(CMarshaler* pParameters)
{
    ISocket::ECloseBehavior eBehavior = ISocket::eCLOSE_GRACEFUL;
    *pParameters >> eBehavior;
    QvTrace4(0, &g_stFrameworkNetworkCAsyncUdpSocket, "CAsyncUdpSocket(%p)::InternalCloseA-(%p, %p, %s)",
             static_cast<void*>(this), static_cast<void*>(m_pSocket), static_cast<void*>(m_pSocketMgr),
             IsReleaseStarted() ? "true" : "false");
    if (m_pSocket != nullptr)
    {
        const QvResult res = CloseNativeSocket(eBehavior);
        if (QV_FAILED(res))
        {
            // The user hears of the closure either way: a close that ends silently would leave
            // it waiting for ever.
            ReportError(res);
            return;
        }
    }
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosed(m_pvOpaque);
    }
}

// Disables, unregisters, closes and destroys the native socket; the first failure of the three
// steps is the result.
QvResult CAsyncUdpSocket::CloseNativeSocket(ISocket::ECloseBehavior eBehavior)
{
    const int nHandle = m_pSocket->GetHandle();
    const QvResult resDisable = DisableEvents(eASYNC_SOCKET_EVENT_ALL);
    const QvResult resUnregister = UnregisterSocket(nHandle, nullptr);
    const QvResult resClose = m_pSocket->Close(eBehavior);
    QvAssert(((int32_t)resDisable >= 0) && ((int32_t)resUnregister >= 0) && ((int32_t)resClose >= 0));
    m_pSocket->Release();
    m_pSocket = nullptr;
    m_bBound = false;
    m_bConnected = false;
    if (QV_FAILED(resDisable))
    {
        return resDisable;
    }
    return QV_FAILED(resUnregister) ? resUnregister : resClose;
}

void CAsyncUdpSocket::EvSocketServiceMgrAwaken(int, unsigned uEvents, void*)
{
    if (IsReleaseStarted())
    {
        return;
    }
    if (m_bConnected)
    {
        if ((uEvents & eASYNC_SOCKET_EVENT_READ) != 0)
        {
            ReportReadyToRecv();
        }
        if ((uEvents & eASYNC_SOCKET_EVENT_WRITE) != 0 && m_pIoMgr != nullptr && !IsReleaseStarted())
        {
            m_pIoMgr->EvAsyncIoSocketMgrReadyToSend(m_pvOpaque);
        }
        return;
    }
    if ((uEvents & eASYNC_SOCKET_EVENT_READ) != 0)
    {
        ReportUnconnectedReadyToRecv();
    }
    if ((uEvents & eASYNC_SOCKET_EVENT_WRITE) != 0 && m_pUnconnectedIoMgr != nullptr && !IsReleaseStarted())
    {
        m_pUnconnectedIoMgr->EvAsyncUnconnectedIoSocketMgrReadyToSend(m_pvOpaque);
    }
}

QvResult InitializeCAsyncUdpSocket()
{
    return RegisterECom(&CLSID_CAsyncUdpSocket, &CAsyncUdpSocket::CreateInstance);
}

QvResult FinalizeCAsyncUdpSocket() { return UnregisterECom(&CLSID_CAsyncUdpSocket); }
