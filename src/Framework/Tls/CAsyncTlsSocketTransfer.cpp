// The protocol steps of the TLS socket over its OpenSSL connection: handshake, writing and
// reading records, shutdown and renegotiation. None of them blocks: OpenSSL's BIO answers
// "retry" whenever the inner socket has no data or no room, and the steps run again on the
// inner socket's readiness, on the user's calls and on messages the socket posts to itself.
#include <errno.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/AsyncTlsSocketTrace.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Tls/TlsOpenSslAdapter.h"
#include "Framework/Tls/TlsResults.h"
#include "Framework/Tls/TlsTrace.h"

namespace
{
const char* FlagText(bool bHasSsl, bool bFlag)
{
    return !bHasSsl ? "NULL" : bFlag ? "true" : "false";
}
}  // namespace

// ---- Handshake ----

void CAsyncTlsSocket::ConnectingTls(bool bTimerExpired)
{
    QvResult res = resS_OK;
    if (bTimerExpired)
    {
        res = resFE_TARVOFW_TLS_HANDSHAKE_TIMEOUT;
        TLS_TRACE_ERROR("ConnectingTls", res);
        HandshakeFailed(res);
        return;
    }
    QvAssert(m_eState == eCONNECTED_TCP || m_eState == eCONNECTING_TLS);
    if (m_pSsl == nullptr)
    {
        HandshakeFailed(resFE_INVALID_STATE);
        return;
    }
    int nResult = IsClient() ? SSL_connect(m_pSsl) : SSL_accept(m_pSsl);
    if (nResult <= 0)
    {
        int nError = QvTlsGetError(m_pSsl, nResult);
        DisplayErrors();
        if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE)
        {
            if (m_eState != eCONNECTING_TLS)
            {
                StartGuardTimer(IsClient() ? eTIMER_HANDSHAKE_CLIENT : eTIMER_HANDSHAKE_ACCEPTED, uHANDSHAKE_GUARD_MS);
                SetState(eCONNECTING_TLS);
            }
            return;
        }
        res = TakeLastAlertResult(resFE_TARVOFW_TLS_HANDSHAKE_FAILED);
        TLS_TRACE_ERROR("ConnectingTls", res);
        HandshakeFailed(res);
        return;
    }
    StopGuardTimer(IsClient() ? eTIMER_HANDSHAKE_CLIENT : eTIMER_HANDSHAKE_ACCEPTED);
    if (!ResumedSessionNamesPeer())
    {
        // The session was made with another peer: resuming it would skip the identity check.
        res = resFE_TARVOFW_TLS_HANDSHAKE_FAILED;
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(%p)::ConnectingTls-ERROR: the resumed session's certificate does not name the peer.",
                 static_cast<void*>(this));
        HandshakeFailed(res);
        return;
    }
    if (m_bCloseRequested)
    {
        SetState(eCONNECTED_TLS);
        ClosingTls(false);
        return;
    }
    SetState(eCONNECTING_TLS_AWAITING_APPROVAL);
    delete m_pPeerChain;
    m_pPeerChain = GetPeerCertificateChain();
    if (m_pTlsMgr == nullptr || IsReleasing())
    {
        return;
    }
    if (IsClient() && m_pTlsSession != nullptr && SSL_session_reused(m_pSsl))
    {
        // The peer was approved when the session was made.
        TlsHandshakingApprovalCompletedA(resS_OK);
        return;
    }
    ReportAwaitingApproval();
}

void CAsyncTlsSocket::HandshakeFailed(QvResult res)
{
    SetState(eERRORED);
    StopGuardTimer(IsClient() ? eTIMER_HANDSHAKE_CLIENT : eTIMER_HANDSHAKE_ACCEPTED);
    if (m_bCloseRequested)
    {
        ClosingTls(false);
        return;
    }
    ReportErrorDetected(res);
    if (IsAccepted())
    {
        // Nobody asked for this connection: a failed one is closed rather than kept open.
        Close(ISocket::eCLOSE_FORCED);
    }
}

// ---- Writing ----

void CAsyncTlsSocket::SendingTls()
{
    bool bHasSsl = m_pSsl != nullptr;
    bool bPending = bHasSsl && SSL_renegotiate_pending(m_pSsl) != 0;
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::SendingTls-state(%s), renegotiate_pending(%s), read_in_progress(%s), "
             "write_in_progress(%s), send_buffer_empty(%s), sent_when_not_empty(%s)",
             static_cast<void*>(this), GetStateName(m_eState), FlagText(bHasSsl, bPending),
             FlagText(bHasSsl, m_bReadInProgress), FlagText(bHasSsl, m_bWriteInProgress),
             FlagText(true, m_blobSend.GetSize() == 0), FlagText(true, m_bReadyToSendOwed));
    bool bWritingState =
        m_eState == eCONNECTED_TLS || m_eState == eRENEGOTIATING_AUTO || m_eState == eRENEGOTIATING_EXPLICIT;
    if (!bWritingState || !bHasSsl || bPending || m_bReadInProgress || m_blobSend.GetSize() == 0)
    {
        return;
    }
    int nResult = SSL_write(m_pSsl, m_blobSend.GetData(), static_cast<int>(m_blobSend.GetSize()));
    int nError = QvTlsGetError(m_pSsl, nResult);
    DisplayErrors();
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::SendingTls-SSL_write(%i), SSL_get_error(%i), errno(%i), renegotiate_pending(%s)",
             static_cast<void*>(this), nResult, nError, errno, FlagText(true, SSL_renegotiate_pending(m_pSsl) != 0));
    switch (nError)
    {
    case SSL_ERROR_NONE:
        m_bWriteWantsRead = false;
        m_uBytesSent += static_cast<uint32_t>(nResult);
        m_blobSend.Erase(0, static_cast<unsigned>(nResult));
        if (m_eState == eCONNECTED_TLS && m_blobSend.GetSize() != 0)
        {
            SendingTlsA();
            return;
        }
        if (m_bWriteInProgress)
        {
            m_bWriteInProgress = false;
            ReceivingTlsA();
        }
        if (m_bReadyToSendOwed)
        {
            m_bReadyToSendOwed = false;
            PostNotifyReadyToSend();
        }
        TryToStartAutoRenegotiation(false);
        RenegotiatingTlsA();
        ClosingTlsA();
        break;
    case SSL_ERROR_WANT_WRITE:
        // The inner socket's ready-to-send report runs the write again.
        m_bWriteInProgress = true;
        break;
    case SSL_ERROR_WANT_READ:
        // The write needs the peer's data first (a renegotiation or a TLS 1.3 post-handshake
        // message): the inner socket's ready-to-receive report runs it again.
        m_bWriteWantsRead = true;
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::SendingTls-write waits for readability",
                 static_cast<void*>(this));
        break;
    case SSL_ERROR_ZERO_RETURN:
        m_bWriteInProgress = false;
        if (m_eState != eCLOSED_BY_PEER_TLS)
        {
            SetState(eCLOSED_BY_PEER_TLS);
            m_bClosedByPeer = true;
            StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
            StopGuardTimer(eTIMER_RENEGOTIATION);
            PostNotifyClosedByPeer();
        }
        break;
    case SSL_ERROR_SYSCALL:
        m_bWriteInProgress = false;
        ConnectionBroke("SendingTls", true);
        break;
    default:
        m_bWriteInProgress = false;
        SetState(eERRORED);
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::SendingTls-nSslError = %i",
                 static_cast<void*>(this), nError);
        StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
        if (!IsReleasing())
        {
            PostNotifyErrorDetected(TakeLastAlertResult(resFE_FAIL));
        }
        break;
    }
}

// The transport failed under TLS (a reset, a failed write): no close_notify came, so data may be
// cut short. The user hears an error, as for a peer that ends the TCP connection without a TLS
// close, never an orderly close by the peer.
void CAsyncTlsSocket::ConnectionBroke(const char* pszStep, bool bPostError)
{
    if (m_eState == eCLOSED_BY_PEER_TLS)
    {
        return;
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::%s-SSL_ERROR_SYSCALL", static_cast<void*>(this),
             pszStep);
    SetState(eERRORED);
    StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
    StopGuardTimer(eTIMER_RENEGOTIATION);
    if (IsReleasing())
    {
        return;
    }
    const QvResult res = TakeLastAlertResult(resFE_TARVOFW_NET_SOCK_CONNRESET);
    if (bPostError)
    {
        PostNotifyErrorDetected(res);
    }
    else
    {
        ReportErrorDetected(res);
    }
}

// ---- Reading ----

void CAsyncTlsSocket::ReceivingTls()
{
    bool bHasSsl = m_pSsl != nullptr;
    bool bPending = bHasSsl && SSL_renegotiate_pending(m_pSsl) != 0;
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::ReceivingTls-state(%s), renegotiate_pending(%s), read_in_progress(%s), "
             "write_in_progress(%s), recv_buffer_empty(%s), close_request(%s)",
             static_cast<void*>(this), GetStateName(m_eState), FlagText(bHasSsl, bPending),
             FlagText(bHasSsl, m_bReadInProgress), FlagText(bHasSsl, m_bWriteInProgress),
             FlagText(true, IsRecvBufferEmpty()), FlagText(true, m_bCloseRequested));
    bool bReadingState = m_eState == eCONNECTED_TLS || m_eState == eRENEGOTIATING_AUTO ||
                         m_eState == eRENEGOTIATING_EXPLICIT || m_eState == eRENEGOTIATING_INITIATED_BY_PEER;
    if (!bReadingState || !bHasSsl || m_bWriteInProgress || (!IsRecvBufferEmpty() && !m_bCloseRequested))
    {
        return;
    }
    // After a close request, data still arriving replaces what the user did not take.
    EraseRecvBuffer();
    int nResult = SSL_read(m_pSsl, m_puRecvBuffer, static_cast<int>(m_uRecvCapacity));
    int nError = QvTlsGetError(m_pSsl, nResult);
    DisplayErrors();
    bPending = SSL_renegotiate_pending(m_pSsl) != 0;
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::ReceivingTls-SSL_read(%i), SSL_get_error(%i), renegotiate_pending(%s), "
             "m_bLastBioReadReturnedWouldBlock(%i)",
             static_cast<void*>(this), nResult, nError, FlagText(true, bPending),
             m_bLastBioReadReturnedWouldBlock ? 1 : 0);
    switch (nError)
    {
    case SSL_ERROR_NONE:
        if (m_bReadInProgress)
        {
            SendingTlsA();
        }
        m_bReadInProgress = bPending;
        m_uRecvStart = 0;
        m_uRecvEnd = static_cast<unsigned>(nResult);
        m_uBytesReceived += static_cast<uint32_t>(nResult);
        if (!m_bCloseRequested)
        {
            ReportReadyToRecv();
        }
        TryToStartAutoRenegotiation(false);
        RenegotiatingTls(false);
        if (m_bCloseRequested)
        {
            ReceivingTlsA();
            ClosingTls(false);
        }
        break;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        if (nError == SSL_ERROR_WANT_READ && !m_bLastBioReadReturnedWouldBlock && !m_bCloseRequested)
        {
            // OpenSSL consumed a record without data for the user (a ticket, a key update):
            // the user's next Recv reads again.
            QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                     "CAsyncTlsSocket(%p)::ReceivingTls-Reporting EvAsyncIoSocketMgrReadyToRecv",
                     static_cast<void*>(this));
            ReportReadyToRecv();
        }
        m_bReadInProgress = bPending;
        if (bPending && m_eState != eRENEGOTIATING_AUTO && m_eState != eRENEGOTIATING_EXPLICIT &&
            m_eState != eRENEGOTIATING_INITIATED_BY_PEER)
        {
            // The peer started a renegotiation: it must complete within the renegotiation
            // time-out like one started here.
            StopGuardTimer(eTIMER_RENEGOTIATION);
            SetState(eRENEGOTIATING_INITIATED_BY_PEER);
            if (m_uAutoRenegotiationTimeoutMs != 0)
            {
                StartGuardTimer(eTIMER_RENEGOTIATION, m_uAutoRenegotiationTimeoutMs);
            }
        }
        RenegotiatingTls(false);
        break;
    case SSL_ERROR_SYSCALL:
        m_bReadInProgress = false;
        ConnectionBroke("ReceivingTls", false);
        break;
    case SSL_ERROR_ZERO_RETURN:
        if (m_eState != eCLOSED_BY_PEER_TLS)
        {
            m_bReadInProgress = false;
            QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::ReceivingTls-SSL_ERROR_ZERO_RETURN",
                     static_cast<void*>(this));
            SetState(eCLOSED_BY_PEER_TLS);
            m_bClosedByPeer = true;
            StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
            StopGuardTimer(eTIMER_RENEGOTIATION);
            PostNotifyClosedByPeer();
        }
        break;
    default:
        SetState(eERRORED);
        StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
        if (m_pSocketMgr != nullptr && !IsReleasing())
        {
            ReportErrorDetected(TakeLastAlertResult(resFE_FAIL));
        }
        break;
    }
}

// ---- Shutdown ----

void CAsyncTlsSocket::ClosingTls(bool bTimerExpired)
{
    switch (m_eState)
    {
    case eCONNECTED_TLS:
        if (m_bReadInProgress || m_bWriteInProgress)
        {
            return;
        }
        if ((m_pSsl != nullptr && SSL_renegotiate_pending(m_pSsl) != 0) || m_blobSend.GetSize() != 0 ||
            !m_bCloseRequested)
        {
            return;
        }
        break;
    case eCLOSING_TLS: break;
    case eERRORED:
        StopGuardTimer(eTIMER_SHUTDOWN);
        Close(ISocket::eCLOSE_FORCED);
        return;
    default: return;
    }
    m_bCloseRequested = false;
    if (m_eState == eCONNECTED_TLS)
    {
        StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
    }
    SetState(eCLOSING_TLS);
    if (!bTimerExpired && m_pSsl != nullptr)
    {
        int nShutdownState = SSL_get_shutdown(m_pSsl);
        int nResult = 0;
        // A connection that broke without any close_notify gets none either.
        if (!(m_bClosedByPeer && nShutdownState == 0))
        {
            nResult = SSL_shutdown(m_pSsl);
        }
        int nError = QvTlsGetError(m_pSsl, nResult);
        DisplayErrors();
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(%p)::ClosingTls-SSL_get_shutdown %d - SSL_shutdown %d - SSL_get_error %d - errno %d",
                 static_cast<void*>(this), nShutdownState, nResult, nError, errno);
        if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE)
        {
            return;
        }
    }
    StopGuardTimer(eTIMER_SHUTDOWN);
    Close(ISocket::eCLOSE_GRACEFUL);
}

// ---- Renegotiation ----

void CAsyncTlsSocket::TryToStartAutoRenegotiation(bool bTimerExpired)
{
    if (m_eState != eCONNECTED_TLS || m_bCloseRequested || m_uExplicitRenegotiationTimeoutMs != 0 || m_pSsl == nullptr)
    {
        return;
    }
    bool bByteTrigger =
        m_uAutoRenegotiationThresholdInByte != 0 &&
        (m_uBytesReceived > m_uAutoRenegotiationThresholdInByte || m_uBytesSent > m_uAutoRenegotiationThresholdInByte);
    bool bDeferred = bTimerExpired || m_bTryToStartAutoRenegotiationTimerExpired;
    if (!bByteTrigger)
    {
        if ((m_uAutoRenegotiationThresholdInByte == 0 && m_uAutoRenegotiationThresholdInTimeMs == 0) || !bDeferred)
        {
            return;
        }
    }
    if (bDeferred && m_bWriteInProgress)
    {
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(%p)::TryToStartAutoRenegotiation-m_bTryToStartAutoRenegotiationTimerExpired = true",
                 static_cast<void*>(this));
        m_bTryToStartAutoRenegotiationTimerExpired = true;
        return;
    }
    m_bTryToStartAutoRenegotiationTimerExpired = false;
    StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
    if (UpdateKeysInsteadOfRenegotiating(false))
    {
        return;
    }
    SetState(eRENEGOTIATING_AUTO);
    if (m_uAutoRenegotiationTimeoutMs != 0)
    {
        StartGuardTimer(eTIMER_RENEGOTIATION, m_uAutoRenegotiationTimeoutMs);
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::TryToStartAutoRenegotiation-Start renegotiation", static_cast<void*>(this));
    if (SSL_renegotiate(m_pSsl) != 1)
    {
        DisplayErrors();
        RenegotiationRefused();
        return;
    }
    ReceivingTlsA();
}

void CAsyncTlsSocket::RenegotiatingTls(bool bTimerExpired)
{
    bool bHasSsl = m_pSsl != nullptr;
    bool bPending = bHasSsl && SSL_renegotiate_pending(m_pSsl) != 0;
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(%p)::RenegotiatingTls-state(%s), renegotiate_pending(%s)", static_cast<void*>(this),
             GetStateName(m_eState), FlagText(bHasSsl, bPending));
    if (bTimerExpired)
    {
        SetState(eERRORED);
        TLS_TRACE_ERROR("RenegotiatingTls", resFE_TARVOFW_TLS_RENEGOTIATION_FAILED);
        ReportErrorDetected(resFE_TARVOFW_TLS_RENEGOTIATION_FAILED);
        return;
    }
    if (!bHasSsl)
    {
        return;
    }
    if ((m_eState == eRENEGOTIATING_AUTO || m_eState == eRENEGOTIATING_EXPLICIT ||
         m_eState == eRENEGOTIATING_INITIATED_BY_PEER) &&
        !bPending)
    {
        CompleteRenegotiation();
    }
    if (m_eState == eCONNECTED_TLS && !m_bWriteInProgress && !m_bCloseRequested &&
        m_uExplicitRenegotiationTimeoutMs != 0 && SSL_renegotiate_pending(m_pSsl) == 0)
    {
        uint64_t uTimeoutMs = m_uExplicitRenegotiationTimeoutMs;
        if (UpdateKeysInsteadOfRenegotiating(true))
        {
            return;
        }
        StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
        StartGuardTimer(eTIMER_RENEGOTIATION, uTimeoutMs);
        m_uExplicitRenegotiationTimeoutMs = 0;
        int nResult = SSL_renegotiate(m_pSsl);
        DisplayErrors();
        SetState(eRENEGOTIATING_EXPLICIT);
        if (nResult != 1)
        {
            RenegotiationRefused();
            return;
        }
        ReceivingTlsA();
    }
}

void CAsyncTlsSocket::RenegotiationRefused()
{
    // OpenSSL refuses to start (the peer lacks secure renegotiation): no renegotiation will
    // complete, so it must not be reported as done.
    StopGuardTimer(eTIMER_RENEGOTIATION);
    SetState(eERRORED);
    TLS_TRACE_ERROR("RenegotiatingTls", resFE_TARVOFW_TLS_RENEGOTIATION_FAILED);
    ReportErrorDetected(resFE_TARVOFW_TLS_RENEGOTIATION_FAILED);
}

void CAsyncTlsSocket::CompleteRenegotiation()
{
    m_uBytesReceived = 0;
    m_uBytesSent = 0;
    StopGuardTimer(eTIMER_RENEGOTIATION);
    CCertificateChain* pNewChain = GetPeerCertificateChain();
    bool bSameChain = (pNewChain == nullptr && m_pPeerChain == nullptr) ||
                      (pNewChain != nullptr && m_pPeerChain != nullptr && *pNewChain == *m_pPeerChain);
    if (bSameChain)
    {
        delete pNewChain;
        if (m_bAllRenegotiationNotifications || m_eState == eRENEGOTIATING_EXPLICIT)
        {
            ReportRenegotiationCompleted();
        }
        SetState(eCONNECTED_TLS);
        if (IsClient())
        {
            NotifyOnNewTlsSession();
        }
        if (!m_bCloseRequested && m_uAutoRenegotiationThresholdInTimeMs != 0)
        {
            StartGuardTimer(eTIMER_AUTO_RENEGOTIATION, m_uAutoRenegotiationThresholdInTimeMs);
        }
        ReceivingTlsA();
        SendingTlsA();
        ClosingTlsA();
        return;
    }
    delete m_pPeerChain;
    m_pPeerChain = pNewChain;
    SetState(m_eState == eRENEGOTIATING_AUTO       ? eRENEGOTIATING_AUTO_AWAITING_APPROVAL
             : m_eState == eRENEGOTIATING_EXPLICIT ? eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL
                                                   : eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL);
    ReportAwaitingApproval();
}

bool CAsyncTlsSocket::UpdateKeysInsteadOfRenegotiating(bool bExplicit)
{
    if (!QvTlsUsesKeyUpdate(m_pSsl))
    {
        return false;
    }
    if (bExplicit)
    {
        m_uExplicitRenegotiationTimeoutMs = 0;
    }
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::RenegotiatingTls-TLS 1.3: key update",
             static_cast<void*>(this));
    if (!QvTlsRequestKeyUpdate(m_pSsl))
    {
        DisplayErrors();
        SetState(eERRORED);
        ReportErrorDetected(resFE_TARVOFW_TLS_RENEGOTIATION_FAILED);
        return true;
    }
    // Sends the update now; when the inner socket is full it goes out with the next record.
    SSL_do_handshake(m_pSsl);
    ERR_clear_error();
    m_uBytesReceived = 0;
    m_uBytesSent = 0;
    if (bExplicit || m_bAllRenegotiationNotifications)
    {
        ReportRenegotiationCompleted();
    }
    if (!m_bCloseRequested && m_uAutoRenegotiationThresholdInTimeMs != 0)
    {
        StartGuardTimer(eTIMER_AUTO_RENEGOTIATION, m_uAutoRenegotiationThresholdInTimeMs);
    }
    SendingTlsA();
    return true;
}
