// What the TLS socket does on its servicing thread: connecting, the inner socket's reports,
// sending and receiving plain data, closing, the user's verdict, timers and the reports to the
// user's managers.
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/AsyncTlsSocketTrace.h"
#include "Framework/Tls/CAsyncTlsSocketBase.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Tls/IAsyncTlsRenegotiationMgr.h"
#include "Framework/Tls/IAsyncTlsSocketMgr.h"
#include "Framework/Tls/TlsTrace.h"

// ---- States ----

void CAsyncTlsSocketBase::SetState(EAsyncTlsSocketState eState)
{
    // The trace comes before the assignment so that it shows both the old and the new state. No
    // transition is checked here; each caller decides whether the move is allowed.
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::SetState-Transiting from state %s to state %s.", static_cast<void*>(this),
             GetStateName(m_eState), GetStateName(eState));
    m_eState = eState;
}

bool CAsyncTlsSocketBase::IsRenegotiatingState() const
{
    // This is a range test on the numeric order of the enumerators, so a state inserted between
    // these two bounds counts as renegotiating everywhere this method is used, including sending,
    // receiving and readiness handling.
    return m_eState >= eRENEGOTIATING_AUTO && m_eState <= eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL;
}

// These are the states in which InternalTlsHandshakingApprovalCompletedA accepts the user's
// verdict. A new awaiting state must be added here, or its verdict is answered with
// resFE_INVALID_STATE.
bool CAsyncTlsSocketBase::IsAwaitingApprovalState() const
{
    return m_eState == eCONNECTING_TLS_AWAITING_APPROVAL || m_eState == eRENEGOTIATING_AUTO_AWAITING_APPROVAL ||
           m_eState == eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL ||
           m_eState == eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL;
}

void CAsyncTlsSocketBase::StartGuardTimer(unsigned uTimerId, uint64_t uDurationMs)
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::StartTimer-Timer %u for %llu ms.",
             static_cast<void*>(this), uTimerId, static_cast<unsigned long long>(uDurationMs));
    // The timer fires once and is not rearmed here. A failure to start it is only traced, so the
    // guarded operation goes on without a time limit.
    if (QV_FAILED(StartTimer(uTimerId, uDurationMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                 "CAsyncTlsSocketBase(%p)::StartGuardTimer-Guard timer not started.", static_cast<const void*>(this));
    }
}

void CAsyncTlsSocketBase::StopGuardTimer(unsigned uTimerId)
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::StopTimer-Timer %u.",
             static_cast<void*>(this), uTimerId);
    StopTimer(uTimerId);
}

// ---- Reports ----

void CAsyncTlsSocketBase::ReportErrorDetected(QvResult res)
{
    // Managers are optional, and nothing is reported once the socket is releasing. The other
    // Report methods follow the same rule, so their callers need not test for it.
    if (m_pSocketMgr != nullptr && !IsReleasing())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

void CAsyncTlsSocketBase::ReportClosed()
{
    if (m_pSocketMgr != nullptr && !IsReleasing())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosed(m_pvOpaque);
    }
}

void CAsyncTlsSocketBase::ReportReadyToRecv()
{
    if (m_pIoMgr != nullptr && !IsReleasing())
    {
        m_pIoMgr->EvAsyncIoSocketMgrReadyToRecv(m_pvOpaque);
    }
}

void CAsyncTlsSocketBase::ReportRenegotiationCompleted()
{
    if (m_pRenegotiationMgr != nullptr && !IsReleasing())
    {
        m_pRenegotiationMgr->EvAsyncTlsRenegotiationMgrRenegotiationCompleted(m_pvOpaque);
    }
}

// The handshake stops here until the user gives a verdict, which
// InternalTlsHandshakingApprovalCompletedA handles. The user gets the peer's chain and this socket
// along with the opaque value.
void CAsyncTlsSocketBase::ReportAwaitingApproval()
{
    if (m_pTlsMgr != nullptr && !IsReleasing())
    {
        m_pTlsMgr->EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(m_pvOpaque, m_pPeerChain,
                                                                              static_cast<IAsyncTlsSocket*>(this));
    }
}

void CAsyncTlsSocketBase::InternalNotifyReadyToSendA()
{
    if (IsReleasing())
    {
        return;
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::InternalNotifyReadyToSendA-Reporting EvAsyncIoSocketMgrReadyToSend",
             static_cast<void*>(this));
    if (m_pIoMgr != nullptr)
    {
        m_pIoMgr->EvAsyncIoSocketMgrReadyToSend(m_pvOpaque);
    }
}

void CAsyncTlsSocketBase::InternalNotifyClosedByPeerA()
{
    if (IsReleasing())
    {
        return;
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::InternalNotifyClosedByPeerA-Reporting EvAsyncSocketMgrClosedByPeer",
             static_cast<void*>(this));
    if (m_pSocketMgr != nullptr)
    {
        m_pSocketMgr->EvAsyncSocketMgrClosedByPeer(m_pvOpaque);
    }
}

void CAsyncTlsSocketBase::InternalNotifyErrorDetectedA(CMarshaler* pParameters)
{
    // The result is taken out of the marshaler before the releasing test, so the parameter is
    // consumed even when nothing is reported.
    QvResult res = resS_OK;
    *pParameters >> res;
    if (IsReleasing())
    {
        return;
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::InternalNotifyErrorDetectedA-Reporting EvAsyncSocketMgrErrorDetected",
             static_cast<void*>(this));
    ReportErrorDetected(res);
}

// ---- Connecting ----

void CAsyncTlsSocketBase::InternalConnectA(CMarshaler* pParameters)
{
    CSocketAddr peerAddress;
    *pParameters >> peerAddress;
    // A connect without its inner socket or its managers is refused before anything starts, and
    // the state is left as it was.
    if (m_pInnerClientSocket == nullptr || m_pClientMgr == nullptr || m_pSocketMgr == nullptr)
    {
        TLSBASE_TRACE_ERROR("InternalConnectA", resFE_INVALID_STATE);
        ReportErrorDetected(resFE_INVALID_STATE);
        return;
    }
    QvResult res = m_pInnerClientSocket->ConnectA(&peerAddress);
    if (QV_SUCCEEDED(res))
    {
        // EvAsyncClientSocketMgrConnected acts only in eCONNECTING_TCP, so this state must be in
        // place before the inner socket reports its connection.
        SetState(eCONNECTING_TCP);
        return;
    }
    TLSBASE_TRACE_ERROR("InternalConnectA", res);
    SetState(eERRORED);
    ReportErrorDetected(res);
}

void CAsyncTlsSocketBase::EvAsyncClientSocketMgrBound(void*, CSocketAddr* pLocalAddress)
{
    SetState(eBOUND);
    if (m_pClientMgr == nullptr || IsReleasing())
    {
        return;
    }
    IAsyncSocket* pThisSocket = static_cast<IAsyncSocket*>(this);
    // The configuration manager is called before the user hears that the socket is bound, so that
    // configuration comes first.
    if (CAsyncSocketFactory::IsAsyncSocketInList(pThisSocket))
    {
        CAsyncSocketFactory::CallConfigurationMgr(pThisSocket);
    }
    m_pClientMgr->EvAsyncClientSocketMgrBound(m_pvOpaque, pLocalAddress);
}

void CAsyncTlsSocketBase::EvAsyncClientSocketMgrConnected(void*)
{
    // A connection report in another state, for example after a close has moved the socket to
    // eCLOSING_TCP, is dropped and starts no handshake.
    if (m_pInnerIoSocket == nullptr || m_pInnerSocket == nullptr || m_eState != eCONNECTING_TCP)
    {
        return;
    }
    SetState(eCONNECTED_TCP);
    // The TLS objects must exist before the first handshake step. The base CreateTls returns
    // resFE_NOT_IMPLEMENTED, so a class that does not override it ends in eERRORED here and never
    // reaches ConnectingTls.
    QvResult res = CreateTls();
    if (QV_FAILED(res))
    {
        SetState(eERRORED);
        ReportErrorDetected(res);
        return;
    }
    ConnectingTls(false);
}

// Both readiness events lead here because a TLS step may need the opposite direction: a handshake
// can have to read before it can write. In the connected states incoming data is handled first,
// then pending output, and closing comes last so that it follows the data. The false argument
// marks a normal step, as opposed to an expired timer.
void CAsyncTlsSocketBase::HandleReadiness()
{
    if (m_eState == eCONNECTING_TLS)
    {
        ConnectingTls(false);
    }
    else if (m_eState == eCONNECTED_TLS || m_eState == eCLOSING_TLS || IsRenegotiatingState())
    {
        ReceivingTls();
        SendingTls();
        ClosingTls(false);
    }
}

void CAsyncTlsSocketBase::EvAsyncIoSocketMgrReadyToSend(void*)
{
    if (m_pInnerIoSocket != nullptr && m_pIoMgr != nullptr)
    {
        HandleReadiness();
    }
}

void CAsyncTlsSocketBase::EvAsyncIoSocketMgrReadyToRecv(void*)
{
    if (m_pInnerIoSocket != nullptr && m_pIoMgr != nullptr && m_pSocketMgr != nullptr)
    {
        HandleReadiness();
    }
}

void CAsyncTlsSocketBase::EvAsyncSocketMgrClosed(void*)
{
    // Resources are released before the user is told, so the socket is already eCLOSED when the
    // reports go out. If it was closed before, the release is not repeated.
    if (m_eState != eCLOSED)
    {
        ReleaseResources();
    }
    // Each counted close request gets its own report: two InternalCloseA calls on a connected
    // socket raise the count to 2 and give two reports. With a count of zero the user hears
    // nothing here.
    while (m_uPendingClosedNotifications != 0)
    {
        // The count goes down before the call to the user, so code that runs inside the report
        // sees only the notifications still owed.
        --m_uPendingClosedNotifications;
        ReportClosed();
    }
}

void CAsyncTlsSocketBase::EvAsyncSocketMgrClosedByPeer(void*)
{
    // In these states the TLS close was already received or this side is closing, so the end of
    // the TCP connection is expected and is no error.
    if (m_eState == eCLOSED_BY_PEER_TLS || m_eState == eCLOSING_TLS || m_eState == eCLOSING_TCP)
    {
        return;
    }
    // The TCP connection ended without a TLS close: the data may be cut short.
    SetState(eERRORED);
    ReportErrorDetected(resFE_TARVOFW_NET_SOCK_CONNRESET);
}

void CAsyncTlsSocketBase::EvAsyncSocketMgrErrorDetected(void*, QvResult res)
{
    SetState(eERRORED);
    ReportErrorDetected(res);
}

// ---- Sending and receiving ----

QvResult CAsyncTlsSocketBase::SendHere(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
{
    if (puSent == nullptr || m_pInnerIoSocket == nullptr)
    {
        QvResult res = puSent == nullptr ? resFE_INVALID_ARGUMENT : resFE_INVALID_STATE;
        TLSBASE_TRACE_ERROR("Send", res);
        return res;
    }
    if (m_eState == eCONNECTED_TLS || m_eState == eCLOSING_TLS || IsRenegotiatingState())
    {
        if (m_blobSend.GetSize() != 0)
        {
            // One block at a time: the user hears EvAsyncIoSocketMgrReadyToSend once it is out.
            *puSent = 0;
            // The refused block is not kept. With 500 bytes still waiting, a call with 200 returns
            // resS_OK and a sent count of 0, and the user must offer the 200 bytes again after the
            // ready-to-send report.
            m_bReadyToSendOwed = true;
        }
        else
        {
            if (uSize != 0)
            {
                if (puData == nullptr)
                {
                    return resFE_INVALID_ARGUMENT;
                }
                QvResult res = m_blobSend.Append(puData, uSize);
                if (QV_FAILED(res))
                {
                    return res;
                }
            }
            *puSent = uSize;
            // The sent count set above means that the block was taken into m_blobSend, not that it
            // has left the machine. SendingTls is also run for a size of zero, which leaves the
            // blob empty.
            SendingTls();
        }
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::Send-Sent %u bytes",
                 static_cast<void*>(this), *puSent);
        return resS_OK;
    }
    // An accepted connection is handed to its user before its handshake ends.
    if (IsAccepted() &&
        (m_eState == eCONNECTED_TCP || m_eState == eCONNECTING_TLS || m_eState == eCONNECTING_TLS_AWAITING_APPROVAL))
    {
        *puSent = 0;
        // The debt is settled in InternalTlsHandshakingApprovalCompletedA, which posts the
        // ready-to-send report once the first handshake is approved. Without this flag the user
        // would wait with no signal to try again.
        m_bReadyToSendOwed = true;
        return resS_OK;
    }
    return resFE_INVALID_STATE;
}

QvResult CAsyncTlsSocketBase::RecvHere(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    if (puReceived == nullptr || m_pInnerIoSocket == nullptr)
    {
        QvResult res = puReceived == nullptr ? resFE_INVALID_ARGUMENT : resFE_INVALID_STATE;
        TLSBASE_TRACE_ERROR("Recv", res);
        return res;
    }
    // Unlike sending, receiving is still allowed in eCLOSING_TCP, so the user can collect plain
    // data that was already buffered.
    bool bAllowed =
        m_eState == eCONNECTED_TLS || m_eState == eCLOSING_TCP || m_eState == eCLOSING_TLS || IsRenegotiatingState();
    if (!bAllowed)
    {
        if (IsAccepted() && (m_eState == eCONNECTED_TCP || m_eState == eCONNECTING_TLS ||
                             m_eState == eCONNECTING_TLS_AWAITING_APPROVAL))
        {
            *puReceived = 0;
            return resS_OK;
        }
        return resFE_INVALID_STATE;
    }
    QvResult res = ReserveRecvBuffer(uSize);
    if (QV_FAILED(res))
    {
        return res;
    }
    // The smaller of the two sizes is copied. With 300 bytes buffered and 100 asked for, 100 are
    // copied, m_uRecvStart moves on by 100 and 200 bytes remain for the next call.
    unsigned uCount = RecvBufferedSize() < uSize ? RecvBufferedSize() : uSize;
    if (uCount != 0 && puData == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    for (unsigned u = 0; u < uCount; ++u)
    {
        puData[u] = m_puRecvBuffer[m_uRecvStart + u];
    }
    m_uRecvStart += uCount;
    // Start meeting end means that every buffered byte has been handed out, so the buffer is reset
    // instead of letting the start index move on.
    if (m_uRecvStart == m_uRecvEnd)
    {
        EraseRecvBuffer();
    }
    *puReceived = uCount;
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::Recv-Received %u bytes",
             static_cast<void*>(this), uCount);
    // Only an empty result asks for more data from here. A count of 0 with resS_OK therefore means
    // that nothing is available yet, not that the connection has ended.
    if (uCount == 0)
    {
        ReceivingTlsA();
    }
    return resS_OK;
}

// ---- Closing ----

void CAsyncTlsSocketBase::InternalCloseA(CMarshaler* pParameters)
{
    uint32_t uBehavior = 0;
    *pParameters >> uBehavior;
    if (m_pInnerSocket == nullptr || m_pSocketMgr == nullptr)
    {
        return;
    }
    // In eCLOSED no inner close event is awaited, so the request is answered directly by
    // ReportClosed below instead of being counted, which would leave a debt behind.
    if (m_eState != eCLOSED)
    {
        ++m_uPendingClosedNotifications;
    }
    if (uBehavior == ISocket::eCLOSE_FORCED)
    {
        Close(ISocket::eCLOSE_FORCED);
        return;
    }
    if (uBehavior != ISocket::eCLOSE_GRACEFUL)
    {
        return;
    }
    switch (m_eState)
    {
    case eCLOSING_TLS:
    case eCLOSED_BY_PEER_TLS:
    case eCONNECTED_TLS:
    case eCONNECTING_TLS:
    case eCONNECTING_TLS_AWAITING_APPROVAL:
    case eRENEGOTIATING_AUTO:
    case eRENEGOTIATING_AUTO_AWAITING_APPROVAL:
    case eRENEGOTIATING_EXPLICIT:
    case eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL:
    case eRENEGOTIATING_INITIATED_BY_PEER:
    case eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL:
        // From here to the end of this case the order matters: data is moved in both directions
        // first, the shutdown timer is then started to limit the wait, and only then does the TLS
        // close begin.
        m_bCloseRequested = true;
        ReceivingTls();
        SendingTls();
        StartGuardTimer(eTIMER_SHUTDOWN, uSHUTDOWN_GUARD_MS);
        // HandleReadiness does nothing in eCLOSED_BY_PEER_TLS. Moving to eCLOSING_TLS lets later
        // readiness events keep driving ClosingTls. The test follows ReceivingTls because that
        // call may itself find the peer's close.
        if (m_eState == eCLOSED_BY_PEER_TLS)
        {
            SetState(eCLOSING_TLS);
        }
        ClosingTls(false);
        break;
    // The TCP close is already running, and the notification counted above is sent when it ends.
    case eCLOSING_TCP: m_bCloseRequested = true; break;
    case eCLOSED: ReportClosed(); break;
    // After an error there is no TLS close to exchange, so the inner socket is closed at once:
    // forced for an accepted connection, graceful for the others.
    case eERRORED: Close(IsAccepted() ? ISocket::eCLOSE_FORCED : ISocket::eCLOSE_GRACEFUL); break;
    // The remaining states, such as eBOUND, eCONNECTING_TCP and eCONNECTED_TCP, come before the
    // TLS handshake, so only the TCP side is closed.
    default: Close(ISocket::eCLOSE_GRACEFUL); break;
    }
}

void CAsyncTlsSocketBase::Close(ISocket::ECloseBehavior eBehavior)
{
    if (m_eState == eCLOSED)
    {
        ReportClosed();
        return;
    }
    // A close that is already under way is not started again; its completion arrives through
    // EvAsyncSocketMgrClosed.
    if (m_eState == eCLOSING_TCP || m_pInnerSocket == nullptr)
    {
        return;
    }
    // The state is set before CloseA so that a closed-by-peer event from the inner socket is
    // already taken as expected.
    SetState(eCLOSING_TCP);
    QvResult res = m_pInnerSocket->CloseA(eBehavior);
    if (QV_FAILED(res))
    {
        SetState(eERRORED);
        ReportErrorDetected(res);
    }
}

// ---- Approval ----

void CAsyncTlsSocketBase::InternalTlsHandshakingApprovalCompletedA(CMarshaler* pParameters)
{
    QvResult resVerdict = resS_OK;
    *pParameters >> resVerdict;
    QvResult res = resS_OK;
    // A verdict counts only while one is awaited. A late or repeated one is turned into
    // resFE_INVALID_STATE, whatever its own value.
    if (m_pTlsMgr == nullptr || !IsAwaitingApprovalState())
    {
        res = resFE_INVALID_STATE;
        TLSBASE_TRACE_ERROR("InternalTlsHandshakingApprovalCompletedA", res);
    }
    else if (QV_FAILED(resVerdict))
    {
        res = resVerdict;
    }
    if (QV_FAILED(res))
    {
        if (m_eRole != eROLE_NONE)
        {
            ReportErrorDetected(res);
        }
        // A refusal by the user ends the connection's use in eERRORED. A misplaced verdict, such
        // as resS_OK while in eCONNECTED_TLS, is reported but leaves the working connection in its
        // state.
        if (res == resVerdict && m_eState != eCLOSED)
        {
            SetState(eERRORED);
        }
        return;
    }
    // This must be read now, because the state that tells an explicit renegotiation from the other
    // kinds is overwritten below.
    bool bExplicit = m_eState == eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL;
    if (m_eState == eCONNECTING_TLS_AWAITING_APPROVAL)
    {
        SetState(eCONNECTED_TLS);
        // A client learns only now that it is connected. The user of an accepted socket already
        // has it, so that user hears something only if an earlier send was turned away.
        if (IsClient())
        {
            if (m_pClientMgr != nullptr && !IsReleasing())
            {
                m_pClientMgr->EvAsyncClientSocketMgrConnected(m_pvOpaque);
            }
        }
        else if (IsAccepted() && m_bReadyToSendOwed)
        {
            m_bReadyToSendOwed = false;
            PostNotifyReadyToSend();
        }
        // A threshold of 0 turns timed renegotiation off, and a connection about to close does not
        // need it.
        if (!m_bCloseRequested && m_uAutoRenegotiationThresholdInTimeMs != 0)
        {
            StartGuardTimer(eTIMER_AUTO_RENEGOTIATION, m_uAutoRenegotiationThresholdInTimeMs);
        }
    }
    if (IsClient())
    {
        NotifyOnNewTlsSession();
    }
    SetState(eCONNECTED_TLS);
    // An explicit renegotiation is reported because the user asked for it; automatic ones and
    // those begun by the peer need the flag.
    if (m_bAllRenegotiationNotifications || bExplicit)
    {
        ReportRenegotiationCompleted();
    }
    // Work held back during the approval is resumed in the same order as in HandleReadiness. The
    // closing step picks up a close requested while the verdict was awaited.
    ReceivingTlsA();
    SendingTlsA();
    ClosingTlsA();
}

// ---- Renegotiation requests ----

void CAsyncTlsSocketBase::InternalRenegotiateA(CMarshaler* pParameters)
{
    uint64_t uTimeoutMs = 0;
    *pParameters >> uTimeoutMs;
    // The peer has already closed its TLS side, so no handshake can follow. The request is
    // answered as completed, without touching the state, so that the user is not left waiting.
    if (m_pRenegotiationMgr != nullptr && m_uExplicitRenegotiationTimeoutMs == 0 && !m_bCloseRequested &&
        m_eState == eCLOSED_BY_PEER_TLS && !IsReleasing())
    {
        ReportRenegotiationCompleted();
        return;
    }
    // A renegotiation that is automatic or begun by the peer may become an explicit one. The
    // explicit states are left out, so a second explicit request falls through to the error below.
    bool bAllowedState = m_eState == eCONNECTED_TLS || m_eState == eRENEGOTIATING_AUTO ||
                         m_eState == eRENEGOTIATING_AUTO_AWAITING_APPROVAL ||
                         m_eState == eRENEGOTIATING_INITIATED_BY_PEER ||
                         m_eState == eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL;
    if (m_pTlsMgr != nullptr && m_uExplicitRenegotiationTimeoutMs == 0 && !m_bCloseRequested && bAllowedState)
    {
        // The stored timeout also marks an explicit renegotiation as pending, with 0 meaning none.
        // It must be set before RenegotiatingTls runs.
        m_uExplicitRenegotiationTimeoutMs = uTimeoutMs;
        RenegotiatingTls(false);
        ReceivingTls();
        return;
    }
    // The 64-bit timeout is printed as two 32-bit halves: 30000 ms appears as 0000000000007530.
    QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::InternalRenegotiateA-ERROR: (%x) \"%s\" %p %08x%08x %s",
             static_cast<void*>(this), resFE_INVALID_STATE, QvResultGetMsgStr(resFE_INVALID_STATE),
             static_cast<void*>(m_pTlsMgr), static_cast<unsigned>(m_uExplicitRenegotiationTimeoutMs >> 32),
             static_cast<unsigned>(m_uExplicitRenegotiationTimeoutMs), GetStateName(m_eState));
    if (m_eState != eCLOSED)
    {
        SetState(eERRORED);
    }
    ReportErrorDetected(resFE_INVALID_STATE);
}

// ---- Timers ----

void CAsyncTlsSocketBase::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    // A stopped timer also arrives here, and must not be taken for one that ran out.
    if (bStopped)
    {
        return;
    }
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
             "CAsyncTlsSocketBase(%p)::EvTimerServiceMgrAwaken-Timer %u fired.", static_cast<void*>(this), uTimerId);
    switch (uTimerId)
    {
    case eTIMER_AUTO_RENEGOTIATION: TryToStartAutoRenegotiation(true); break;
    case eTIMER_HANDSHAKE_ACCEPTED:
    case eTIMER_HANDSHAKE_CLIENT:
        // The handshake may have ended before the timer's event was handled. In
        // eCONNECTING_TLS_AWAITING_APPROVAL the event is ignored too, so this limit does not cover
        // the time the user takes to decide.
        if (m_eState == eCONNECTING_TLS)
        {
            ConnectingTls(true);
        }
        break;
    case eTIMER_RENEGOTIATION: RenegotiatingTls(true); break;
    case eTIMER_SHUTDOWN:
        // The TLS close did not finish in time. The state is set first, so ClosingTls sees
        // eERRORED together with the true argument that marks the timeout.
        SetState(eERRORED);
        ClosingTls(true);
        break;
    // A string literal is never null, so this assertion fails for an unknown timer id and shows
    // the word default in its text.
    default: QvAssert("default" == nullptr); break;
    }
}

// ---- Resources ----

void CAsyncTlsSocketBase::ReleaseBaseResources()
{
    if (m_pPeerChain != nullptr)
    {
        // The chain is emptied but not deleted, so the object itself stays in place, unlike the
        // context and session below.
        m_pPeerChain->Clear();
    }
    delete m_pTlsContext;
    m_pTlsContext = nullptr;
    delete m_pTlsSession;
    m_pTlsSession = nullptr;
    EraseRecvBuffer();
    m_blobSend.EraseAll();
    m_bCloseRequested = false;
    m_bReadyToSendOwed = false;
    // The state is written directly, so this move is not traced. m_uPendingClosedNotifications is
    // left alone on purpose, since EvAsyncSocketMgrClosed still has to send those reports after
    // the release.
    m_eState = eCLOSED;
}

void CAsyncTlsSocketBase::ReleaseResources()
{
    ReleaseBaseResources();
}

// ---- Protocol hooks without a protocol ----

QvResult CAsyncTlsSocketBase::CreateTls()
{
    return resFE_NOT_IMPLEMENTED;
}

void CAsyncTlsSocketBase::ConnectingTls(bool)
{
    // A handshake step needs a protocol, so reaching this version is a programming error. The
    // hooks below only trace, because readiness, closing and timer code may call them without one.
    QvAssert(0);
}

void CAsyncTlsSocketBase::ReceivingTls()
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::ReceivingTls",
             static_cast<void*>(this));
}

void CAsyncTlsSocketBase::SendingTls()
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::SendingTls", static_cast<void*>(this));
}

void CAsyncTlsSocketBase::ClosingTls(bool)
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::ClosingTls", static_cast<void*>(this));
}

void CAsyncTlsSocketBase::RenegotiatingTls(bool)
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::RenegotiatingTls",
             static_cast<void*>(this));
}

void CAsyncTlsSocketBase::TryToStartAutoRenegotiation(bool)
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::TryToStartAutoRenegotiation",
             static_cast<void*>(this));
}

CCertificateChain* CAsyncTlsSocketBase::GetPeerCertificateChain()
{
    return nullptr;
}

void CAsyncTlsSocketBase::NotifyOnNewTlsSession()
{
    QvTrace8(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::NotifyOnNewTlsSession",
             static_cast<void*>(this));
}
