/*
 * Carries UDP datagrams on a servicing thread in one of two modes, selected by m_bConnected.
 * Before a connect, RecvFrom and SendTo name the peer for each datagram and readiness goes to
 * m_pUnconnectedIoMgr; after it, Recv and Send use the fixed peer and readiness goes to the
 * connected-mode managers. Both modes need a bind first, which creates and registers the native
 * socket. Calls from other threads are posted as messages, while those on the servicing thread run
 * directly. A receive that finds nothing arms read detection again, and a send that would block
 * arms write detection.
 */
#include "Framework/Network/CAsyncUdpSocket.h"

#include <new>

#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketBlobIo.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
#include "Framework/Network/AsyncSocketPosting.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CUdpSocket.h"
#include "Framework/Network/EAsyncSocketMessage.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncUnconnectedIoSocketMgr.h"

using AsyncSocketPosting::Post;
using AsyncSocketPosting::PostWaited;
using AsyncSocketPosting::RunOrPost;

STraceNode g_stFrameworkNetworkCAsyncUdpSocket;

namespace
{
// Receive failures after which more data may still be waiting: detection is armed again so
// that the socket never goes deaf (an ICMP error or an oversized datagram was consumed).
bool IsReceiveFailureToRearm(QvResult res)
{
    // On a connected socket, an earlier send to a closed port can surface as CONNREFUSED in a
    // later receive. The error belongs to that one datagram, and the socket can go on being used.
    return res == resFE_TARVOFW_NET_SOCK_UNREACH || res == resFE_TARVOFW_NET_SOCK_CONNREFUSED ||
           res == resFE_TARVOFW_NET_SOCK_MSGSIZE;
}
}  // namespace

CAsyncUdpSocket::CAsyncUdpSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      CAsyncConnectedSocketBase("CAsyncUdpSocket", &g_stFrameworkNetworkCAsyncUdpSocket, "UDP", true),
      m_pUnconnectedIoMgr(nullptr)
{
    m_stInterfaces.pUnconnectedIo = this;
    m_stInterfaces.pBufferSizeOptions = this;
    m_stInterfaces.pQualityOfServiceOptions = this;
    m_stInterfaces.pUdpOptions = this;
}

// Closing belongs here because m_pSocket and this class's overrides are still in place; in a base
// destructor both would be gone.
CAsyncUdpSocket::~CAsyncUdpSocket()
{
    CloseAndReleaseNativeSocket();
    m_pUnconnectedIoMgr = nullptr;
}

QvResult CAsyncUdpSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // With nothrow, lack of memory shows up as a null first argument and no exception leaves this
    // method.
    return StoreCreatedInstance(new (std::nothrow) CAsyncUdpSocket(pOuterIEComUnknown), ppCreated, "CAsyncUdpSocket",
                                &g_stFrameworkNetworkCAsyncUdpSocket);
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncUdpSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Unlike the TCP table, no entry depends on state: the connected and unconnected interfaces
    // are both offered at any time, and the calls themselves check m_bConnected. An interface
    // pointer obtained before a connect therefore stays usable as a pointer, but its calls may
    // start to return resFE_INVALID_STATE.
    const SAsyncSocketInterfaceEntry astTable[] = {
        {&IID_IAsyncClientSocket, static_cast<IAsyncClientSocket*>(this)},
        {&IID_IAsyncIoSocket, static_cast<IAsyncIoSocket*>(this)},
        {&IID_IAsyncSocket, static_cast<IAsyncSocket*>(this)},
        {&IID_IAsyncSocketBufferSizeOptions, static_cast<IAsyncSocketBufferSizeOptions*>(this)},
        {&IID_IAsyncSocketQualityOfServiceOptions, static_cast<IAsyncSocketQualityOfServiceOptions*>(this)},
        {&IID_IAsyncSocketUdpOptions, static_cast<IAsyncSocketUdpOptions*>(this)},
        {&IID_IAsyncUnconnectedIoSocket, static_cast<IAsyncUnconnectedIoSocket*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned CAsyncUdpSocket::NonDelegatingReleaseIfRef()
{
    // Taken before the release, because the order of the two arguments below is not fixed and the
    // release may tear the object down.
    IAsyncSocket* pSelf = this;
    return ReleaseFromFactoryList(pSelf, CEComDelegatingUnknown::NonDelegatingReleaseIfRef());
}

void CAsyncUdpSocket::UninitializeInstance(bool* pbDeleteThis)
{
    // The flag must end as false, so it is written after the base has set it.
    // CEventDriven::Release then decides when the object goes, and nothing may follow it here.
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

ISocket* CAsyncUdpSocket::GetNativeSocket() const
{
    return m_pSocket.get();
}

CSocket* CAsyncUdpSocket::GetNativeCSocket() const
{
    return m_pSocket.get();
}

// Clearing both flags makes the data calls refuse before they use the null m_pSocket. The managers
// are kept, so a later bind serves the same users. The handle must be unregistered before this, as
// CreateNativeSocket does, because it cannot be read afterwards.
void CAsyncUdpSocket::ReleaseNativeSocket()
{
    if (m_pSocket != nullptr)
    {
        m_pSocket.reset();
    }
    m_bBound = false;
    m_bConnected = false;
}

void CAsyncUdpSocket::ReportUnconnectedReadyToRecv()
{
    // Without a manager the event is dropped. The datagram stays queued, and
    // SetAsyncUnconnectedIoSocketMgr arms detection when a manager arrives, so it is reported
    // then.
    if (m_pUnconnectedIoMgr != nullptr && !IsReleaseStarted())
    {
        m_pUnconnectedIoMgr->EvAsyncUnconnectedIoSocketMgrReadyToRecv(m_pvOpaque);
    }
}

// ---------------------------------------------------------------------------------------------
// IAsyncClientSocket

QvResult CAsyncUdpSocket::BindA(const CSocketAddr* pLocalAddress)
{
    // Null stands for any local interface and port 0, for which the system picks a free port.
    const CSocketAddr localAddress =
        pLocalAddress != nullptr ? *pLocalAddress : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    return AsyncPostResult("BindA", Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress));
}

QvResult CAsyncUdpSocket::ConnectA(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_ARGUMENT);
    }
    // From another thread the whole connect is left to InternalConnectA, which also reports the
    // outcome.
    if (!RunsHere())
    {
        return AsyncPostResult("ConnectA", Post(*this, false, eASYNC_SOCKET_MSG_CONNECT_A, *pPeerAddress));
    }
    if (m_pSocket == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_STATE);
    }
    // Connecting a UDP socket sends nothing and waits for no answer; it only fixes the peer, so it
    // can be done on the spot. With m_bConnected set here, Send may follow directly, even before
    // the Connected report. A failed connect still returns resS_OK: its error travels in the
    // posted message and reaches the user through InternalConnectAJustNotify.
    const QvResult resConnect = m_pSocket->Connect(pPeerAddress);
    if (QV_SUCCEEDED(resConnect))
    {
        m_bConnected = true;
    }
    // The outcome is reported from the servicing thread's dispatch, never from inside this call.
    EventDrivenPosting::PostReport(*this, eASYNC_SOCKET_MSG_CONNECT_A_JUST_NOTIFY, resConnect);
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
    // The caller's pointer is passed on as it is and filled on the servicing thread, so it must
    // stay valid until the call returns.
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_PEER_ADDRESS,
        [&] { return m_pSocket != nullptr ? m_pSocket->GetPeerAddress(pPeerAddress) : resFE_INVALID_STATE; },
        pPeerAddress);
}

QvResult CAsyncUdpSocket::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    if (puData == nullptr || puReceived == nullptr)
    {
        return TraceError("Recv", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_RECV,
        [&] {
            // FinishRecv gets the pointer and not the count, since the count is valid only after
            // the inner receive has run.
            return m_bConnected ? FinishRecv(m_pSocket->Recv(puData, uSize, puReceived), puReceived)
                                : resFE_INVALID_STATE;
        },
        puData, uSize, puReceived);
}

// Arms readable detection again whenever the receive found nothing, so that the next datagram
// brings a new report.
QvResult CAsyncUdpSocket::FinishRecv(QvResult res, unsigned int* puReceived)
{
    // An empty queue is a normal outcome: the caller sees success with 0 bytes and waits for the
    // next ready report.
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        *puReceived = 0;
        EnableEvents(eASYNC_SOCKET_EVENT_READ);
        return resS_OK;
    }
    // An empty datagram is legal in UDP and looks to the caller just like an empty queue, so it
    // will stop reading. Suppose an empty datagram and one of 100 bytes are queued: the first
    // receive gives 0 and arms detection, the new report brings the caller back, and the second
    // receive gives 100. Without the arming the 100 bytes would wait unnoticed.
    if ((QV_SUCCEEDED(res) && *puReceived == 0) || IsReceiveFailureToRearm(res))
    {
        EnableEvents(eASYNC_SOCKET_EVENT_READ);
    }
    return res;
}

QvResult CAsyncUdpSocket::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
{
    if (puData == nullptr || puSent == nullptr)
    {
        return TraceError("Send", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SEND,
        [&] {
            if (!m_bConnected)
            {
                return resFE_INVALID_STATE;
            }
            // A datagram is sent whole or not at all, so there is no test for a partial send as in
            // TCP. After a would-block the caller keeps the complete datagram and offers it again
            // on the ready-to-send report.
            const QvResult res = m_pSocket->Send(puData, uSize, puSent);
            if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                *puSent = 0;
                return EnableEvents(eASYNC_SOCKET_EVENT_WRITE);
            }
            return res;
        },
        puData, uSize, puSent);
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket and options

QvResult CAsyncUdpSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR,
        [&] {
            // Only stored, with no arming. On the path where ConnectA runs on the servicing
            // thread, this manager must be set by the time the posted outcome is handled, or
            // InternalConnectAJustNotify reports resFE_INVALID_STATE.
            m_pSocketMgr = pMgr;
            return resS_OK;
        },
        pMgr);
}

QvResult CAsyncUdpSocket::SetReceiveBufferSize(unsigned int uBytes)
{
    return SetOrKeepReceiveBufferSize(uBytes);
}

QvResult CAsyncUdpSocket::SetTransmitBufferSize(unsigned int uBytes)
{
    return SetOrKeepTransmitBufferSize(uBytes);
}

QvResult CAsyncUdpSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    return SetOrKeep8021QUserPriority(bEnable, uPriority);
}

QvResult CAsyncUdpSocket::SetTos(unsigned char uTos)
{
    return SetOrKeepTos(uTos);
}

// The system refuses datagrams to a broadcast address unless this is enabled, so it has to be set
// before such a SendTo.
QvResult CAsyncUdpSocket::SetBroadcast(bool bEnable)
{
    return SetOrKeepBroadcast(bEnable);
}

// ---------------------------------------------------------------------------------------------
// IAsyncUnconnectedIoSocket

QvResult CAsyncUdpSocket::RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress)
{
    if (pBlob == nullptr || pFromAddress == nullptr)
    {
        return TraceError("RecvFrom", resFE_INVALID_ARGUMENT);
    }
    // The helper supplies the buffer and the lambda passes it to the raw overload below, which
    // does the state checks and the change of thread.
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
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_RECV_FROM,
        [&] {
            // After a connect this refuses and Recv takes over, which keeps each mode's readiness
            // with its own manager. The flags also guard m_pSocket, which is null before the bind.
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
            // Same rule as in FinishRecv: a 0-byte datagram stops the reader, so detection must be
            // armed for whatever is queued behind it.
            if (QV_SUCCEEDED(res) && *puReceived == 0)
            {
                return EnableEvents(eASYNC_SOCKET_EVENT_READ);
            }
            // The original error is returned and the result of the arming is dropped, because the
            // caller needs to know why the receive failed.
            if (IsReceiveFailureToRearm(res))
            {
                EnableEvents(eASYNC_SOCKET_EVENT_READ);
            }
            return res;
        },
        puData, uSize, puReceived, pFromAddress);
}

QvResult CAsyncUdpSocket::SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress)
{
    // pBlob is checked here and not left to the overload below, because its size is read in this
    // call.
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
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SEND_TO,
        [&] {
            // Needs a bound socket with no fixed peer; a connected one sends through Send.
            if (!m_bBound || m_bConnected)
            {
                return resFE_INVALID_STATE;
            }
            const QvResult res = m_pSocket->SendTo(puData, uSize, puSent, pToAddress);
            // While unconnected, the event armed here comes back as
            // EvAsyncUnconnectedIoSocketMgrReadyToSend, and the whole datagram has to be offered
            // again.
            if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                *puSent = 0;
                return EnableEvents(eASYNC_SOCKET_EVENT_WRITE);
            }
            return res;
        },
        puData, uSize, puSent, pToAddress);
}

QvResult CAsyncUdpSocket::SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_UNCONNECTED_IO_SOCKET_MGR,
        [&] {
            // Manager and bind may come in either order. Set after the bind, the manager causes
            // the arming here; set before it, CreateNativeSocket finds the pointer and arms. A
            // null manager leaves detection as it is, and later events are dropped in
            // ReportUnconnectedReadyToRecv. The pointer stays stored even if the arming fails.
            m_pUnconnectedIoMgr = pMgr;
            return m_bBound && pMgr != nullptr ? EnableEvents(eASYNC_SOCKET_EVENT_READ) : resS_OK;
        },
        pMgr);
}

// ---------------------------------------------------------------------------------------------
// Servicing thread side

void CAsyncUdpSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // Connect and ready notices are handled here. Bind goes through DispatchCommonMessage, which
    // calls back into the overrides of this class, and unknown messages go on to CEventDriven.
    switch (uMessage)
    {
    case eASYNC_SOCKET_MSG_CONNECT_A: InternalConnectA(pParameters); break;
    case eASYNC_SOCKET_MSG_CONNECT_A_JUST_NOTIFY: InternalConnectAJustNotify(pParameters); break;
    case eASYNC_SOCKET_MSG_NOTIFY_READY_TO_RECV: ReportReadyToRecv(); break;
    case eASYNC_SOCKET_MSG_NOTIFY_UNCONNECTED_READY_TO_RECV: ReportUnconnectedReadyToRecv(); break;
    default:
        if (!DispatchCommonMessage(uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

QvResult CAsyncUdpSocket::BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress)
{
    return m_pSocket->Bind(pLocalAddress, pEffectiveAddress);
}

// The native socket, non-blocking, with the options kept so far, registered with the socket
// service. On failure nothing is left and the result is resFE_INVALID_STATE.
QvResult CAsyncUdpSocket::CreateNativeSocket()
{
    m_pSocket.reset(new (std::nothrow) CUdpSocket());
    if (m_pSocket == nullptr)
    {
        return TraceError("InternalBindA", resFE_INVALID_STATE);
    }
    QvResult res = m_pSocket->Create(CSocketAddr::eINET);
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->SetBlocking(false);
    }
    // Called even if a step above failed: res carries the failure in, and the clean-up is done
    // there.
    res = RegisterNativeSocket(res);
    // Detection starts only if someone is there to be told. With no manager yet, the setter that
    // brings one does the arming.
    if (QV_SUCCEEDED(res) && (m_pIoMgr != nullptr || m_pUnconnectedIoMgr != nullptr))
    {
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        if (QV_FAILED(res))
        {
            // A handle left registered after it is closed would be watched by the poller for ever.
            TraceError("InternalBindA", res);
            // The order counts: the handle comes from m_pSocket, so it must be unregistered before
            // ReleaseNativeSocket destroys the object. The real cause is traced above because the
            // caller gets resFE_INVALID_STATE in its place.
            UnregisterSocket(m_pSocket->GetHandle(), nullptr);
            ReleaseNativeSocket();
            res = resFE_INVALID_STATE;
        }
    }
    return res;
}

void CAsyncUdpSocket::InternalConnectA(CMarshaler* pParameters)
{
    CSocketAddr peerAddress;
    *pParameters >> peerAddress;

    // Unlike TCP there is no connecting state, no timer and no wait for send readiness: the result
    // of this call is final. A connect without a bind goes to ReportError like any other failure.
    QvResult res = m_bBound ? m_pSocket->Connect(&peerAddress) : TraceError("InternalConnectA", resFE_INVALID_STATE);
    if (QV_SUCCEEDED(res))
    {
        m_bConnected = true;
        // Armed after the flag is set, so datagrams from the peer are reported through the
        // connected-mode path.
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
    // Time has passed since ConnectA posted its result, and the socket may have been closed or a
    // manager removed meanwhile. A connect that succeeded then still ends as an error and not as
    // Connected.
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
    // m_pClientMgr needs no further check: a null one turned res into a failure above and has
    // returned.
    if (!IsReleaseStarted())
    {
        m_pClientMgr->EvAsyncClientSocketMgrConnected(m_pvOpaque);
    }
}

void CAsyncUdpSocket::EvSocketServiceMgrAwaken(int, unsigned uEvents, void*)
{
    const bool bRead = (uEvents & eASYNC_SOCKET_EVENT_READ) != 0;
    const bool bWrite = (uEvents & eASYNC_SOCKET_EVENT_WRITE) != 0;
    // The mode is tested once, and the branch returns, so one event is not reported to both kinds
    // of manager. For example, read and write together on an unconnected socket give ReadyToRecv
    // and then ReadyToSend, both to m_pUnconnectedIoMgr.
    if (m_bConnected)
    {
        if (bRead)
        {
            ReportReadyToRecv();
        }
        if (bWrite && m_pIoMgr != nullptr && !IsReleaseStarted())
        {
            m_pIoMgr->EvAsyncIoSocketMgrReadyToSend(m_pvOpaque);
        }
        return;
    }
    if (bRead)
    {
        ReportUnconnectedReadyToRecv();
    }
    // The pointer is read again after the receive report, since the user may have removed the
    // manager inside that callback.
    if (bWrite && m_pUnconnectedIoMgr != nullptr && !IsReleaseStarted())
    {
        m_pUnconnectedIoMgr->EvAsyncUnconnectedIoSocketMgrReadyToSend(m_pvOpaque);
    }
}

QvResult InitializeCAsyncUdpSocket()
{
    // Ties the class id to CreateInstance; objects can be requested by that id from here until
    // FinalizeCAsyncUdpSocket.
    return RegisterECom(&CLSID_CAsyncUdpSocket, &CAsyncUdpSocket::CreateInstance);
}

QvResult FinalizeCAsyncUdpSocket()
{
    return UnregisterECom(&CLSID_CAsyncUdpSocket);
}
