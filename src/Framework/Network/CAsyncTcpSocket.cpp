/*
 * Drives a single non-blocking TCP connection from a servicing thread. Requests made on another
 * thread travel as messages and are unpacked in EvMessageServiceMgrAwaken or the base's common
 * dispatch; synchronous calls made on the servicing thread run directly. A client must bind before
 * it connects: the bind creates the native socket, the connect puts m_eState in eConnecting, and
 * send readiness then settles the outcome. SetTcpSocket skips those steps and adopts a finished
 * connection. Data calls are gated by m_bConnected, event reports by m_eState, and a call that
 * would block arms the readiness event that tells the user to try again.
 */
#include "Framework/Network/CAsyncTcpSocket.h"

#include <sys/socket.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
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
// Given to the base for accepted sockets as well, because each object starts as a client and takes
// the accepted role later, in SetTcpSocket.
const char gs_szTCP_CLIENT[] = "TCP, m=client";
}  // namespace

CAsyncTcpSocket::CAsyncTcpSocket(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown),
      CAsyncConnectedSocketBase("CAsyncTcpSocket", &g_stFrameworkNetworkCAsyncTcpSocket, gs_szTCP_CLIENT, false),
      m_eRole(eROLE_CLIENT),
      m_eState(eClosed),
      m_uConnectTimeoutMs(uNO_TIMEOUT)
{
    m_stInterfaces.pBufferSizeOptions = this;
    m_stInterfaces.pQualityOfServiceOptions = this;
    m_stInterfaces.pTcpOptions = this;
}

// The close has to happen in this destructor and not be left to the base: once it ends, m_pSocket
// is gone and virtual calls no longer reach this class's overrides.
CAsyncTcpSocket::~CAsyncTcpSocket()
{
    CloseAndReleaseNativeSocket();
}

QvResult CAsyncTcpSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A failed allocation gives a null pointer here, not an exception, and StoreCreatedInstance
    // receives it as such.
    return StoreCreatedInstance(new (std::nothrow) CAsyncTcpSocket(pOuterIEComUnknown), ppCreated, "CAsyncTcpSocket",
                                &g_stFrameworkNetworkCAsyncTcpSocket);
}

// ---------------------------------------------------------------------------------------------
// Component

QvResult CAsyncTcpSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Built anew for each query, since the client entry depends on the role at that moment. The
    // casts matter: with several base classes each interface has its own address inside the
    // object, and that adjustment is lost once the pointer is a void*.
    const SAsyncSocketInterfaceEntry astTable[] = {
        // An accepted connection cannot bind or connect.
        {&IID_IAsyncClientSocket, m_eRole == eROLE_CLIENT ? static_cast<IAsyncClientSocket*>(this) : nullptr},
        {&IID_IAsyncIoSocket, static_cast<IAsyncIoSocket*>(this)},
        {&IID_IAsyncSocket, static_cast<IAsyncSocket*>(this)},
        {&IID_IAsyncSocketBufferSizeOptions, static_cast<IAsyncSocketBufferSizeOptions*>(this)},
        {&IID_IAsyncSocketQualityOfServiceOptions, static_cast<IAsyncSocketQualityOfServiceOptions*>(this)},
        {&IID_IAsyncSocketTcpOptions, static_cast<IAsyncSocketTcpOptions*>(this)},
        {&IID_IPrivateAsyncTcpSocket, static_cast<IPrivateAsyncTcpSocket*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned CAsyncTcpSocket::NonDelegatingReleaseIfRef()
{
    // The pointer is formed in its own statement because function arguments are evaluated in
    // unspecified order, and the release beside it may end the object's life.
    IAsyncSocket* pSelf = this;
    return ReleaseFromFactoryList(pSelf, CEComDelegatingUnknown::NonDelegatingReleaseIfRef());
}

void CAsyncTcpSocket::UninitializeInstance(bool* pbDeleteThis)
{
    // The base writes the flag first and it is then overwritten with false, so the component layer
    // does not delete the object; its end is left to CEventDriven::Release. That call stays last,
    // as the object may not be touched after it.
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

// ---------------------------------------------------------------------------------------------
// Helpers

ISocket* CAsyncTcpSocket::GetNativeSocket() const
{
    return m_pSocket.get();
}

CSocket* CAsyncTcpSocket::GetNativeCSocket() const
{
    return m_pSocket.get();
}

// Drops the native object and resets the flags with it, so that Recv and Send refuse before they
// reach a null m_pSocket. It does not unregister the handle from the socket service: that must be
// done earlier, while the handle can still be read. The connect time-out is kept and applies to a
// later connection too.
void CAsyncTcpSocket::ReleaseNativeSocket()
{
    if (m_pSocket != nullptr)
    {
        m_pSocket.reset();
    }
    m_bBound = false;
    m_bConnected = false;
    m_eState = eClosed;
    m_eRole = eROLE_CLIENT;
}

const char* CAsyncTcpSocket::StateName(EState eState)
{
    switch (eState)
    {
    case eBound: return "eBound";
    case eClosed: return "eClosed";
    case eClosedByPeer: return "eClosedByPeer";
    case eConnected: return "eConnected";
    case eConnecting: return "eConnecting";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// IAsyncClientSocket

QvResult CAsyncTcpSocket::BindA(const CSocketAddr* pLocalAddress)
{
    // A null address means any local interface with port 0, which lets the system choose a free
    // port.
    const CSocketAddr localAddress =
        pLocalAddress != nullptr ? *pLocalAddress : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    return AsyncPostResult("BindA", Post(*this, false, eASYNC_SOCKET_MSG_BIND_A, localAddress));
}

QvResult CAsyncTcpSocket::ConnectA(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("ConnectA", resFE_INVALID_ARGUMENT);
    }
    // Posted even when the caller is on the servicing thread. The result therefore tells only
    // whether the request was queued; a missing bind or a refused connection arrives later through
    // ReportError. The address is copied into the message, so the caller's object may go away
    // after the return.
    return AsyncPostResult("ConnectA", Post(*this, false, eASYNC_SOCKET_MSG_CONNECT_A, *pPeerAddress));
}

// ---------------------------------------------------------------------------------------------
// IAsyncIoSocket

QvResult CAsyncTcpSocket::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    if (pPeerAddress == nullptr)
    {
        return TraceError("GetPeerAddress", resFE_INVALID_ARGUMENT);
    }
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_GET_PEER_ADDRESS,
        [&] { return m_pSocket != nullptr ? m_pSocket->GetPeerAddress(pPeerAddress) : resFE_INVALID_STATE; },
        pPeerAddress);
}

QvResult CAsyncTcpSocket::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    if (puData == nullptr || puReceived == nullptr)
    {
        return TraceError("Recv", resFE_INVALID_ARGUMENT);
    }
    // Success with 0 bytes can also mean that nothing has arrived yet; the closed-by-peer report
    // is what tells a shutdown from that. Read detection is armed again only when the receive
    // would block, so a reader should go on receiving until it gets 0 bytes.
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_RECV,
        [&] {
            // The flag is tested rather than m_eState because it stays set in eClosedByPeer. It
            // also implies that m_pSocket exists.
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
            // Requests for 0 bytes have already returned, so 0 here is the peer's orderly
            // shutdown. Repeated receives may post this message again; InternalNotifyClosedByPeerA
            // reports the first and drops the rest.
            if (QV_SUCCEEDED(res) && *puReceived == 0 && !IsReleaseStarted())
            {
                // Reported from the servicing thread's dispatch, never from inside this call.
                EventDrivenPosting::PostReport(*this, eASYNC_SOCKET_MSG_NOTIFY_CLOSED_BY_PEER);
            }
            return res;
        },
        puData, uSize, puReceived);
}

QvResult CAsyncTcpSocket::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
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
                return TraceError("Send", resFE_INVALID_STATE);
            }
            // A stream may take part of the data. With uSize 1000 and 600 bytes accepted, *puSent
            // is 600, write detection is armed and the caller later offers the remaining 400. A
            // send that would block is turned into success with 0 sent, so it meets the same test
            // below; 0 is less than 1000 and arms the event as well.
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
        },
        puData, uSize, puSent);
}

// ---------------------------------------------------------------------------------------------
// IAsyncSocket and options

QvResult CAsyncTcpSocket::SetAsyncSocketMgr(IAsyncSocketMgr* pMgr)
{
    return RunOrPost(
        *this, RunsHere(), eASYNC_SOCKET_MSG_SET_ASYNC_SOCKET_MGR,
        [&] {
            QvResult res = resS_OK;
            // Arming comes before the pointer is stored, so a failure leaves the previous manager
            // in place.
            if (m_pSocket != nullptr && m_pIoMgr != nullptr)
            {
                res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
            }
            if (QV_SUCCEEDED(res))
            {
                m_pSocketMgr = pMgr;
            }
            return res;
        },
        pMgr);
}

QvResult CAsyncTcpSocket::SetReceiveBufferSize(unsigned int uBytes)
{
    return SetOrKeepReceiveBufferSize(uBytes);
}

QvResult CAsyncTcpSocket::SetTransmitBufferSize(unsigned int uBytes)
{
    return SetOrKeepTransmitBufferSize(uBytes);
}

QvResult CAsyncTcpSocket::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    return SetOrKeep8021QUserPriority(bEnable, uPriority);
}

QvResult CAsyncTcpSocket::SetTos(unsigned char uTos)
{
    return SetOrKeepTos(uTos);
}

QvResult CAsyncTcpSocket::SetKeepAlive(bool bEnable)
{
    return SetOrKeepKeepAlive(bEnable);
}

QvResult CAsyncTcpSocket::SetNagle(bool bEnable)
{
    return SetOrKeepNagle(bEnable);
}

void CAsyncTcpSocket::SetConnectTimeoutMs(unsigned long long uTimeoutMs)
{
    // The value is read when a connect starts its timer, so changing it during a connect does not
    // move a timer already running. The value uNO_TIMEOUT means no timer is started; 0 has no
    // special meaning here and is passed to the timer like any other.
    if (RunsHere())
    {
        m_uConnectTimeoutMs = uTimeoutMs;
        return;
    }
    // Only the time-out travels: the operation has no result, and a socket whose loop has ended
    // connects no more.
    (void)Post(*this, true, eASYNC_SOCKET_MSG_SET_CONNECT_TIMEOUT_MS, uTimeoutMs);
}

// ---------------------------------------------------------------------------------------------
// IPrivateAsyncTcpSocket

QvResult CAsyncTcpSocket::SetTcpSocket(CTcpSocket* pSocket)
{
    // Ownership of pSocket passes to this object only on success. After a failure the caller still
    // owns it and must release it.
    if (pSocket == nullptr)
    {
        return TraceError("SetTcpSocket", resFE_INVALID_ARGUMENT);
    }
    if (!RunsHere())
    {
        // The handler of this message calls SetTcpSocket again on the servicing thread, where
        // RunsHere() holds and the steps below run. The caller waits for the result, because it
        // must know who owns the socket.
        return PostWaited(*this, eASYNC_SOCKET_MSG_SET_TCP_SOCKET, pSocket);
    }
    // Only an unused object may adopt a connection: one with a native socket or a client manager
    // is already serving as a client.
    if (m_pSocket != nullptr || m_pClientMgr != nullptr)
    {
        return TraceError("SetTcpSocket", resFE_INVALID_STATE);
    }
    const int nHandle = pSocket->GetHandle();
    // Registration comes first while nothing has changed yet, so its failure can return without
    // undoing anything.
    QvResult res = RegisterSocket(nHandle, nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = pSocket->SetBlocking(false);
    if (QV_SUCCEEDED(res))
    {
        m_eState = eConnected;
        m_pSocket.reset(pSocket);
        m_bBound = true;
        m_bConnected = true;
        m_eRole = eROLE_ACCEPTED;
        // If arming fails, the fields just set are put back and m_pSocket gives up the pointer
        // without destroying it; a reset there would leave the caller holding a dead object.
        res = EnableEvents(eASYNC_SOCKET_EVENT_READ);
        if (QV_SUCCEEDED(res))
        {
            return res;
        }
        // Refused as a whole: the caller, which keeps the connection on failure, releases it.
        m_pSocket.release();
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
    // Messages special to TCP are handled here, the ones shared with other sockets by
    // DispatchCommonMessage, and what neither knows goes to CEventDriven.
    switch (uMessage)
    {
    case eASYNC_SOCKET_MSG_CONNECT_A: InternalConnectA(pParameters); break;
    case eASYNC_SOCKET_MSG_NOTIFY_READY_TO_RECV: ReportReadyToRecv(); break;
    case eASYNC_SOCKET_MSG_NOTIFY_CLOSED_BY_PEER: InternalNotifyClosedByPeerA(); break;
    case eASYNC_SOCKET_MSG_SET_TCP_SOCKET:
    {
        QvResult* pResult = nullptr;
        CTcpSocket* pSocket = nullptr;
        // pResult points to the waiting poster's variable, so it has to be written before this
        // handler returns.
        Extract(pParameters, pResult, pSocket);
        *pResult = SetTcpSocket(pSocket);
        break;
    }
    default:
        if (!DispatchCommonMessage(uMessage, pParameters))
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        }
        break;
    }
}

QvResult CAsyncTcpSocket::BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress)
{
    return m_pSocket->Bind(pLocalAddress, pEffectiveAddress);
}

// The state changes before the base reports, so a manager that asks for it during the callback
// sees eBound.
void CAsyncTcpSocket::ReportBound(CSocketAddr* pEffectiveAddress)
{
    // Readiness detection waits for the connect.
    m_eState = eBound;
    CAsyncConnectedSocketBase::ReportBound(pEffectiveAddress);
}

// The native socket, non-blocking and address-reusable, with the options set so far, registered
// with the socket service. On failure nothing is left and the result is resFE_INVALID_STATE.
QvResult CAsyncTcpSocket::CreateNativeSocket()
{
    m_pSocket.reset(new (std::nothrow) CTcpSocket());
    if (m_pSocket == nullptr)
    {
        return TraceError("InternalBindA", resFE_INVALID_STATE);
    }
    // Each step runs only if the one before succeeded, and a failure is handed to
    // RegisterNativeSocket instead of returning here, which keeps the clean-up in one place.
    // Address reuse must be set before the bind to have effect: it lets a local port be bound
    // again while old connections on it are still in TIME_WAIT.
    QvResult res = m_pSocket->Create(CSocketAddr::eINET);
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->SetBlocking(false);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pSocket->SetReuseAddress(true);
    }
    return RegisterNativeSocket(res);
}

void CAsyncTcpSocket::InternalConnectA(CMarshaler* pParameters)
{
    CSocketAddr peerAddress;
    *pParameters >> peerAddress;

    QvResult res = m_bBound ? m_pSocket->Connect(&peerAddress) : TraceError("InternalConnectA", resFE_INVALID_STATE);
    if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
    {
        // In progress: the outcome comes with send readiness.
        res = resS_OK;
    }
    // A connect that succeeds at once takes the same path as one in progress: both wait in
    // eConnecting for send readiness, so CompleteConnection is the one place that reports a client
    // as connected.
    if (QV_SUCCEEDED(res))
    {
        if (m_uConnectTimeoutMs != uNO_TIMEOUT)
        {
            // A timer that cannot be started is only traced; the connect goes on without a
            // time-out. With 5000 the timer fires once, 5000 ms from now, unless
            // CompleteConnection or a close stops it first.
            if (QV_FAILED(StartTimer(uCONNECT_TIMER, m_uConnectTimeoutMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
            {
                QvTrace2(0, &g_stFrameworkNetworkCAsyncTcpSocket,
                         "CAsyncTcpSocket(%p)::InternalConnectA-Timer uCONNECT_TIMER not started.",
                         static_cast<const void*>(this));
            }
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
    // Write is handled before read on purpose. If both bits arrive in eConnecting,
    // CompleteConnection moves to eConnected and reports Connected, then the read test below sees
    // the new state and reports ReadyToRecv. In the reverse order that read event would be
    // dropped. The exception bit is only traced.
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
    // Send readiness alone does not say whether the connect worked; the socket's pending error
    // does. 0 means connected. Any other value, for example ECONNREFUSED or ETIMEDOUT, is reported
    // as the same refused result, so the precise cause is not passed on.
    const QvResult resQuery = GetSockOptError(m_pSocket->GetHandle(), &uPending);
    if (QV_FAILED(resQuery) || uPending != 0)
    {
        m_eState = eClosed;
        ReportError(TraceError("EvSocketServiceMgrAwaken", resFE_TARVOFW_NET_SOCK_CONNREFUSED));
        return;
    }
    // Exception events were armed for the connect phase and are not wanted on an established
    // connection. If they cannot be turned off, the connect counts as failed.
    const QvResult res = DisableEvents(eASYNC_SOCKET_EVENT_EXCEPTION);
    if (QV_FAILED(res))
    {
        m_eState = eClosed;
        ReportError(res);
        return;
    }
    // State and flag are set before the callback, so the manager may call Send or Recv from inside
    // it.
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
    // A stopped timer also comes through here, after a completed connect or a close, and must not
    // be reported as a time-out.
    if (bStopped)
    {
        return;
    }
    // A time-out is reported as a reset, which sets it apart from the refused result of
    // CompleteConnection.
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
    // Leaving eConnected makes later messages of this kind stop at the check above and ends the
    // ready reports. m_bConnected stays true, so the user may still send on a connection the peer
    // has closed only in its own direction.
    m_eState = eClosedByPeer;
    if (m_pSocketMgr != nullptr && !IsReleaseStarted())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosedByPeer(m_pvOpaque);
    }
}

void CAsyncTcpSocket::InternalCloseA(CMarshaler* pParameters)
{
    StopTimer(uCONNECT_TIMER);
    CAsyncSocketBase::InternalCloseA(pParameters);
}

QvResult InitializeCAsyncTcpSocket()
{
    // Must run before anything creates this class through its class id; FinalizeCAsyncTcpSocket
    // takes the registration back.
    return RegisterECom(&CLSID_CAsyncTcpSocket, &CAsyncTcpSocket::CreateInstance);
}

QvResult FinalizeCAsyncTcpSocket()
{
    return UnregisterECom(&CLSID_CAsyncTcpSocket);
}
