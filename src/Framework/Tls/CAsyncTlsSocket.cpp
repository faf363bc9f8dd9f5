// The OpenSSL connection of the TLS socket: registration, creation of the OpenSSL objects,
// application of a TLS context, the BIO over the inner socket, the verify and message
// callbacks with the alert codes, the peer chain, new sessions and the release of the objects.
#include "Framework/Tls/CAsyncTlsSocket.h"

#include <memory>
#include <new>
#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Crypto/CPrivateKey.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/AsyncTlsSocketTrace.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Tls/IAsyncTlsSocketMgr.h"
#include "Framework/Tls/TlsOpenSslAdapter.h"
#include "Framework/Tls/TlsResults.h"
#include "Framework/Tls/TlsTrace.h"

namespace
{
// One TLS alert: the number it has on the wire, the name used in the trace, and two results, so
// that a caller can tell an alert sent by the peer from one sent by this side.
struct SAlertCodes
{
    int nDescription;
    const char* pszName;
    QvResult resReceived;
    QvResult resSent;
};

// Rows are found by their number, so their order carries no meaning. Alert 40, handshake_failure,
// gives 0x80008439 when it was received and 0x8000843A when it was sent.
const SAlertCodes gs_astAlerts[] = {
    {49, "access_denied", 0x80008423u, 0x80008424u},       {42, "bad_certificate", 0x80008425u, 0x80008426u},
    {20, "bad_record_mac", 0x80008427u, 0x80008428u},      {45, "certificate_expired", 0x80008429u, 0x8000842Au},
    {44, "certificate_revoked", 0x8000842Bu, 0x8000842Cu}, {46, "certificate_unknown", 0x8000842Du, 0x8000842Eu},
    {50, "decode_error", 0x8000842Fu, 0x80008430u},        {30, "decompression_failed", 0x80008431u, 0x80008432u},
    {51, "decrypt_error", 0x80008433u, 0x80008434u},       {21, "decryption_failed", 0x80008435u, 0x80008436u},
    {60, "export_restriction", 0x80008437u, 0x80008438u},  {40, "handshake_failure", 0x80008439u, 0x8000843Au},
    {47, "illegal_parameter", 0x8000843Bu, 0x8000843Cu},   {71, "insufficient_security", 0x8000843Du, 0x8000843Eu},
    {80, "internal_error", 0x8000843Fu, 0x80008440u},      {70, "protocol_version", 0x80008441u, 0x80008442u},
    {22, "record_overflow", 0x80008443u, 0x80008444u},     {10, "unexpected_message", 0x80008445u, 0x80008446u},
    {48, "unknown_ca", 0x80008449u, 0x8000844Au},          {43, "unsupported_certificate", 0x8000844Bu, 0x8000844Cu},
};

// An alert number is one byte, 0 to 255, so the -1 here can never match a real alert.
const SAlertCodes gs_stUnknownAlert = {-1, "UNKNOWN", 0x80008447u, 0x80008448u};

// The reference returned points at static storage and stays valid. Number 0, close_notify, has no
// row and would come back as the unknown alert, which is why TlsMessageCallback handles it before
// calling this.
const SAlertCodes& AlertCodesOf(int nDescription)
{
    for (const SAlertCodes& rstAlert : gs_astAlerts)
    {
        if (rstAlert.nDescription == nDescription)
        {
            return rstAlert;
        }
    }
    return gs_stUnknownAlert;
}

// The number holds the two version bytes as one value: 0x0303 is major 3, minor 3, which is TLS
// 1.2. The text goes only to the trace, so an unlisted value does no more than print UNKNOWN.
const char* VersionText(int nVersion)
{
    switch (nVersion)
    {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLSv1";
    case 0x0303: return "TLSv1.2";
    case 0x0304: return "TLSv1.3";
    case 2: return "SSLv2";
    default: return "UNKNOWN";
    }
}

// The value is the first byte of a handshake message, which names its type.
const char* HandshakeText(int nType)
{
    switch (nType)
    {
    case 0: return "hello_request";
    case 1: return "client_hello";
    case 2: return "server_hello";
    case 4: return "new_session_ticket";
    case 8: return "encrypted_extensions";
    case 11: return "certificate";
    case 12: return "server_key_exchange";
    case 13: return "certificate_request";
    case 14: return "server_hello_done";
    case 15: return "certificate_verify";
    case 16: return "certificate_key_exchange";
    case 20: return "finished";
    case 24: return "key_update";
    default: return "UNKNOWN";
    }
}

// 256 and 257 do not fit in the one-byte content type of a record; they are pseudo types with
// which OpenSSL reports a record header and the inner type of a TLS 1.3 record.
const char* ContentText(int nContentType)
{
    switch (nContentType)
    {
    case 0: return "SSLv2 message";
    case 20: return "change_cipher_spec";
    case 23: return "application_data";
    case 256: return "record_header";
    case 257: return "inner_content_type";
    default: return "UNKNOWN";
    }
}

}  // namespace

// ---- Component ----

QvResult CAsyncTlsSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CAsyncTlsSocket(pOuterIEComUnknown);
    // The allocation does not throw, so a lack of memory shows up as null in *ppCreated, and the
    // caller gets both that null and the error.
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(static)::CreateInstance-ERROR: (%x) \"%s\"",
                 resFE_OUT_OF_MEMORY, QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

CAsyncTlsSocket::CAsyncTlsSocket(IEComUnknown* pOuterIEComUnknown)
    : CAsyncTlsSocketBase(pOuterIEComUnknown),
      m_pBio(nullptr),
      m_pSsl(nullptr),
      m_pSslCtx(nullptr),
      m_bReadInProgress(false),
      m_bWriteInProgress(false),
      m_bWriteWantsRead(false),
      m_bLastBioReadReturnedWouldBlock(false),
      m_bClosedByPeer(false),
      m_resLastAlert(resS_OK)
{
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::CAsyncTlsSocket-OpenSSL version = %lx",
             static_cast<void*>(this), QvTlsOpenSslVersion());
}

CAsyncTlsSocket::~CAsyncTlsSocket()
{
    // A socket released without having been closed still frees its connection.
    FreeOpenSslObjects();
}

QvResult CAsyncTlsSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Only the two interfaces added by this class are answered here. Null arguments and other
    // interfaces go to the base class.
    if (pIid != nullptr && ppInterface != nullptr)
    {
        IEComUnknown* pInterface = nullptr;
        if (IsEqualSEComGuid(pIid, &IID_IPrivateAsyncTlsSocket))
        {
            pInterface = static_cast<IPrivateAsyncTlsSocket*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncTlsOpenSsl))
        {
            pInterface = static_cast<IAsyncTlsOpenSsl*>(this);
        }
        if (pInterface != nullptr)
        {
            // The reference is added before the pointer is handed out; releasing it is the
            // caller's duty.
            pInterface->AddIfRef();
            *ppInterface = pInterface;
            return resS_OK;
        }
    }
    return CAsyncTlsSocketBase::NonDelegatingQueryIf(pIid, ppInterface);
}

void CAsyncTlsSocket::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // Runs on the socket's servicing thread. Two messages are handled here, and the base class
    // takes the rest.
    switch (uMessage)
    {
    case eMSG_PERFORM_TLS_HANDSHAKING_A: InternalPerformTlsHandshakingA(pParameters); break;
    case eMSG_GET_SSL: InternalGetSsl(pParameters); break;
    default: CAsyncTlsSocketBase::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

QvResult CAsyncTlsSocket::GetSsl(const ssl_st** ppSsl) const
{
    if (ppSsl == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Before activation there is no servicing thread to go to, so the answer is given directly, as
    // it is on the thread itself. Other threads post and wait.
    if (m_pActivationService == nullptr || IsCurrentExecutionContext())
    {
        *ppSsl = m_pSsl;
        // The pointer is lent without a reference: FreeOpenSslObjects ends its life, so it must
        // not be kept past the release of the connection.
        return m_pSsl != nullptr ? resS_OK : resFE_INVALID_STATE;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_GET_SSL, ppSsl);
}

void CAsyncTlsSocket::InternalGetSsl(CMarshaler* pParameters)
{
    // The poster waits with its result variable and its output pointer on its own stack, so both
    // can be written from this thread. The values are read in the order result, then argument.
    QvResult* pRes = nullptr;
    const ssl_st** ppSsl = nullptr;
    *pParameters >> pRes >> ppSsl;
    *pRes = GetSsl(ppSsl);
}

// ---- Accepted role ----

QvResult CAsyncTlsSocket::PerformTlsHandshakingA(CTlsContext* pContext, void* pSslCtx)
{
    // pSslCtx has to be an SSL_CTX passed as void*; it is cast back below without a check.
    if (pContext == nullptr || pSslCtx == nullptr)
    {
        TLS_TRACE_ERROR("PerformTlsHandshakingA", resFE_INVALID_ARGUMENT);
        return resFE_INVALID_ARGUMENT;
    }
    // The listening socket may replace its context or close before this socket's thread runs
    // the handshake: the message carries a copy of the context and a reference on the
    // OpenSSL context.
    std::unique_ptr<CTlsContext> pCopy(new (std::nothrow) CTlsContext(*pContext));
    if (pCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    SSL_CTX* pCtx = static_cast<SSL_CTX*>(pSslCtx);
    if (!QvTlsContextUpRef(pCtx))
    {
        return resFE_TARVOFW_TLS_CREATION_FAILED;
    }
    const QvResult res = EventDrivenPosting::Post(*this, false, eMSG_PERFORM_TLS_HANDSHAKING_A, pCopy.get(), pCtx);
    // A message that was not posted has no handler to clean up after it, so the extra reference is
    // dropped here, and the copy goes with the unique pointer.
    if (QV_FAILED(res))
    {
        SSL_CTX_free(pCtx);
        return res;
    }
    // Posted: the handler owns the copy now.
    pCopy.release();
    return resS_OK;
}

void CAsyncTlsSocket::InternalPerformTlsHandshakingA(CMarshaler* pParameters)
{
    CTlsContext* pContext = nullptr;
    SSL_CTX* pSslCtx = nullptr;
    *pParameters >> pContext >> pSslCtx;
    // The context is stored before CreateTls, which refuses to run without one. There is no SSL
    // object yet, so SetTlsContext only keeps its own copy, and the one that came with the message
    // can be deleted straight away.
    SetTlsContext(pContext);
    delete pContext;
    // The reference taken when the handshake was asked for becomes this socket's.
    if (m_pSslCtx == nullptr)
    {
        // With the listening socket's SSL_CTX in place, CreateTls skips making a client-style one
        // of its own. If this socket already had one, the reference that came along is surplus and
        // is given back.
        m_pSslCtx = pSslCtx;
    }
    else
    {
        SSL_CTX_free(pSslCtx);
    }
    // The TCP connection already exists for an accepted socket, so the state starts at connected
    // TCP, with only the TLS part left to do.
    SetState(eCONNECTED_TCP);
    QvResult res = CreateTls();
    if (QV_FAILED(res))
    {
        // An accepted connection that cannot speak TLS must not stay open for ever: report and
        // close it.
        TLS_TRACE_ERROR("InternalPerformTlsHandshakingA", res);
        SetState(eERRORED);
        ReportErrorDetected(res);
        Close(ISocket::eCLOSE_FORCED);
        return;
    }
    ConnectingTls(false);
}

// ---- Creation ----

QvResult CAsyncTlsSocket::CreateTls()
{
    // Runs only on a socket with a context and without OpenSSL objects. This early return frees
    // nothing, so calling it on a live connection leaves that connection intact.
    if (m_pTlsContext == nullptr || m_pBio != nullptr || m_pSsl != nullptr)
    {
        TLS_TRACE_ERROR("CreateTls", resFE_INVALID_STATE);
        return resFE_INVALID_STATE;
    }
    QvResult res = resS_OK;
    if (m_pSslCtx == nullptr)
    {
        // Made only when no context was handed over. TLS_method serves every protocol version the
        // library supports; the versions allowed are narrowed on the SSL object below.
        m_pSslCtx = SSL_CTX_new(TLS_method());
        if (m_pSslCtx == nullptr)
        {
            DisplayErrors();
            res = resFE_TARVOFW_TLS_CREATION_FAILED;
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket,
                     "CAsyncTlsSocket(%p)::CreateTls-SSL_CTX_new ERROR: (%x) \"%s\"", static_cast<void*>(this), res,
                     QvResultGetMsgStr(res));
        }
        else
        {
            // Client sessions are kept by the socket (the new-session report), not by OpenSSL.
            SSL_CTX_set_session_cache_mode(m_pSslCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
            // OpenSSL calls this for each new session, which for TLS 1.3 happens after the
            // handshake, when a ticket arrives. It is registered only on a context created here,
            // not on one shared by a listening socket.
            SSL_CTX_sess_set_new_cb(m_pSslCtx, &CAsyncTlsSocket::NewSessionCallback);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        m_pSsl = SSL_new(m_pSslCtx);
        if (m_pSsl == nullptr)
        {
            DisplayErrors();
            res = resFE_TARVOFW_TLS_CREATION_FAILED;
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::CreateTls-SSL_new ERROR: (%x) \"%s\"",
                     static_cast<void*>(this), res, QvResultGetMsgStr(res));
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // The static callbacks find their socket through these pointers: NewSessionCallback
        // through the app data, TlsMessageCallback through its argument. Both are set before any
        // handshake can trigger them.
        SSL_set_app_data(m_pSsl, this);
        SSL_set_msg_callback(m_pSsl, &CAsyncTlsSocket::TlsMessageCallback);
        SSL_set_msg_callback_arg(m_pSsl, this);
        CVector<ETlsVersion> veceVersions;
        m_pTlsContext->GetProtocolVersions(&veceVersions);
        // Applied to the SSL object and not to the SSL_CTX, which may be shared with other
        // connections.
        res = QvTlsApplyProtocolVersions(m_pSsl, veceVersions.GetData(), veceVersions.GetSize());
        if (QV_FAILED(res))
        {
            TLS_TRACE_ERROR("CreateTls", res);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // A partial write lets SSL_write report success once some of the data has gone out. The
        // moving buffer mode allows a repeated write to pass the same data at another address,
        // which OpenSSL otherwise rejects.
        SSL_set_mode(m_pSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        BIO_METHOD* pMethod = QvTlsGetSocketBioMethod(BioCallbacks());
        // Until SSL_set_bio below, the BIO belongs to this object, and FreeOpenSslObjects can free
        // it by itself.
        m_pBio = pMethod != nullptr ? BIO_new(pMethod) : nullptr;
        if (m_pBio == nullptr)
        {
            res = resFE_TARVOFW_TLS_CREATION_FAILED;
            TLS_TRACE_ERROR("CreateTls", res);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // The BIO callbacks read the socket from this pointer. OpenSSL refuses reads and writes on
        // a BIO that is not marked as initialised, so both calls come before it is attached.
        BIO_set_data(m_pBio, this);
        BIO_set_init(m_pBio, 1);
        // The same BIO serves both directions, and SSL_set_bio then takes over just the one
        // reference. From here on SSL_free frees the BIO as well.
        SSL_set_bio(m_pSsl, m_pBio, m_pBio);
        // A context that cannot be applied in full must not leave a connection with a weaker
        // configuration than the one asked for.
        res = ApplyTlsContext();
    }
    // Comes after ApplyTlsContext because OfferSession judges the session by the trust just set on
    // m_pSsl. Only a client offers a session; a server waits for one to be offered.
    if (QV_SUCCEEDED(res) && IsClient() && m_pTlsSession != nullptr && m_pTlsSession->GetOpenSslSession() != nullptr)
    {
        OfferSession(m_pTlsSession->GetOpenSslSession());
    }
    if (QV_FAILED(res))
    {
        // A failure at any step takes everything down again, the SSL_CTX reference included, so
        // all three pointers are null afterwards.
        FreeOpenSslObjects();
    }
    return res;
}

void CAsyncTlsSocket::FreeOpenSslObjects()
{
    if (m_pSsl != nullptr)
    {
        // Clearing the app data first means that a session callback arriving while the object is
        // being freed finds no socket and does nothing.
        SSL_set_app_data(m_pSsl, nullptr);
        SSL_free(m_pSsl);  // frees the attached BIO
        m_pSsl = nullptr;
        m_pBio = nullptr;
    }
    else if (m_pBio != nullptr)
    {
        BIO_free(m_pBio);
        m_pBio = nullptr;
    }
    // The SSL object holds a reference of its own on the context and is freed first; this drops
    // the one the socket holds. With the pointers null, a second call does nothing, which the
    // destructor relies on after ReleaseResources.
    if (m_pSslCtx != nullptr)
    {
        SSL_CTX_free(m_pSslCtx);  // a shared context only loses this socket's reference
        m_pSslCtx = nullptr;
    }
}

// ---- Context ----

QvResult CAsyncTlsSocket::SetTlsContext(const CTlsContext* pContext)
{
    if (pContext == nullptr)
    {
        TLS_TRACE_ERROR("SetTlsContext", resFE_INVALID_ARGUMENT);
        return resFE_INVALID_ARGUMENT;
    }
    // Another thread posts and waits, so pContext only has to stay valid for the length of this
    // call.
    if (m_pActivationService != nullptr && !IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaited(*this, eMSG_SET_TLS_CONTEXT, pContext);
    }
    // While an explicit renegotiation is running or waiting for approval the context is frozen, so
    // the settings cannot change halfway through it.
    if (m_eState == eRENEGOTIATING_EXPLICIT || m_eState == eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL)
    {
        TLS_TRACE_ERROR("SetTlsContext", resFE_INVALID_STATE);
        return resFE_INVALID_STATE;
    }
    // The socket's own context may be passed in to have it applied again, for instance after it
    // was changed in place; there is nothing to copy then.
    if (pContext != m_pTlsContext)
    {
        if (m_pTlsContext != nullptr)
        {
            *m_pTlsContext = *pContext;
        }
        else
        {
            m_pTlsContext = new (std::nothrow) CTlsContext(*pContext);
            if (m_pTlsContext == nullptr)
            {
                return resFE_OUT_OF_MEMORY;
            }
        }
    }
    // Only in these states is there a connection whose settings have to follow. In others the
    // context is just stored, and CreateTls applies it when it makes the SSL object.
    bool bLive = m_eState == eCONNECTED_TCP || m_eState == eCONNECTED_TLS || m_eState == eRENEGOTIATING_AUTO ||
                 m_eState == eRENEGOTIATING_AUTO_AWAITING_APPROVAL || m_eState == eRENEGOTIATING_INITIATED_BY_PEER ||
                 m_eState == eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL;
    if (!bLive || m_pSsl == nullptr)
    {
        return resS_OK;
    }
    QvResult res = ApplyTlsContext();
    // The new context is already stored at this point, so a failure means that it was not applied
    // in full, not that the former one is still held.
    if (QV_FAILED(res))
    {
        TLS_TRACE_ERROR("SetTlsContext", res);
    }
    return res;
}

// Puts the whole context on m_pSsl in a fixed order and stops at the first failure: ciphers,
// verify mode and DH key, own certificates, trusted certificates, peer name. Needs m_pTlsContext
// and m_pSsl to be set; CreateTls and SetTlsContext see to both.
QvResult CAsyncTlsSocket::ApplyTlsContext()
{
    const CTlsContext& rContext = *m_pTlsContext;
    CString strCiphers;
    rContext.GetCiphers(&strCiphers);
    QvResult res = SSL_set_cipher_list(m_pSsl, strCiphers.CStr()) == 1 ? resS_OK : resFE_INVALID_ARGUMENT;
    bool bAuthenticatePeer = true;
    rContext.GetPeerAuthentication(&bAuthenticatePeer);
    if (QV_SUCCEEDED(res))
    {
        // On a server, the extra flags make a missing client certificate an error and request one
        // only in the first handshake. A client ignores both flags, and for it SSL_VERIFY_PEER
        // alone makes a failed check end the handshake.
        int nMode = bAuthenticatePeer ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE
                                      : SSL_VERIFY_NONE;
        SSL_set_verify(m_pSsl, nMode, &CAsyncTlsSocket::VerifyCallback);
        CDiffieHellman dh;
        rContext.GetEphemeralDiffieHellman(&dh);
        EVP_PKEY* pDhKey = dh.CreateEvpPkey();
        // A context without an ephemeral Diffie-Hellman key gives null here, which is not an
        // error; the step is then left out.
        if (pDhKey != nullptr && !QvTlsSetTemporaryDh(m_pSsl, pDhKey))
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = ApplyOwnChain(rContext);
    }
    if (QV_SUCCEEDED(res))
    {
        res = ApplyTrustedCertificates(rContext, bAuthenticatePeer);
    }
    if (QV_SUCCEEDED(res))
    {
        res = ApplyPeerIdentity(rContext, bAuthenticatePeer);
    }
    if (QV_FAILED(res))
    {
        DisplayErrors();
    }
    return res;
}

// Entry 0 of the chain is this side's own certificate, and the following ones are its issuers,
// which are sent along with it. With three certificates, entry 0 is used as the identity and
// entries 1 and 2 go into the extra chain.
QvResult CAsyncTlsSocket::ApplyOwnChain(const CTlsContext& rContext)
{
    CCertificateChain chain;
    rContext.GetCertificateChain(&chain);
    CVector<CCertificate> vecCertificates;
    chain.GetCertificates(&vecCertificates);
    // The chain is the connection's own, so a listening socket's shared OpenSSL context never
    // changes under the connections it serves.
    SSL_clear_chain_certs(m_pSsl);
    // An empty chain is allowed: a client usually has no certificate of its own.
    if (vecCertificates.GetSize() == 0)
    {
        return resS_OK;
    }
    const CCertificate& rOwn = vecCertificates[0];
    if (rOwn.GetX509() == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The certificate goes in before the key, since OpenSSL then checks the key against it and
    // refuses one that does not belong to it.
    if (SSL_use_certificate(m_pSsl, rOwn.GetX509()) != 1)
    {
        DisplayErrors();
        return resFE_INVALID_ARGUMENT;
    }
    // A certificate without a private key is accepted at this stage; only a key that cannot be
    // read or does not match is an error.
    if (rOwn.GetPrivateKey() != nullptr)
    {
        EVP_PKEY* pKey = nullptr;
        if (QV_FAILED(rOwn.GetPrivateKey()->GetKey(&pKey)) || SSL_use_PrivateKey(m_pSsl, pKey) != 1)
        {
            DisplayErrors();
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket (%p) - ::SetTlsContext() ERROR: (%x) \"%s\"",
                     static_cast<void*>(this), resFE_INVALID_ARGUMENT, QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
            return resFE_INVALID_ARGUMENT;
        }
    }
    for (unsigned u = 1; u < vecCertificates.GetSize(); ++u)
    {
        X509* pX509 = vecCertificates[u].GetX509();
        if (pX509 == nullptr)
        {
            return resFE_INVALID_ARGUMENT;
        }
        // The add1 form takes a reference of its own, so the local vector can release its
        // certificates when the method returns.
        if (SSL_add1_chain_cert(m_pSsl, pX509) != 1)
        {
            DisplayErrors();
            return resFE_INVALID_ARGUMENT;
        }
    }
    return resS_OK;
}

// Builds a new store for this connection on each call, so applying another context replaces the
// earlier trust instead of adding to it, and other connections on the same SSL_CTX are not
// affected.
QvResult CAsyncTlsSocket::ApplyTrustedCertificates(const CTlsContext& rContext, bool bAuthenticatePeer)
{
    CVector<CCertificate> vecTrusted;
    rContext.GetTrustedCertificates(&vecTrusted);
    X509_STORE* pStore = X509_STORE_new();
    if (pStore == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    bool bSystemStoreTrusted = false;
    rContext.GetSystemStoreTrusted(&bSystemStoreTrusted);
    // With no certificates given, the system roots are used. With two given and the flag off, only
    // those two count; with the flag on, those two and the system roots do.
    if (vecTrusted.GetSize() == 0 || bSystemStoreTrusted)
    {
        // Nothing given, or asked for besides what is given: the system's trusted roots.
        if (bAuthenticatePeer && X509_STORE_set_default_paths(pStore) != 1)
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    // One certificate that cannot be used fails the whole step, so the connection never runs with
    // only a part of the trust that was asked for.
    for (unsigned u = 0; u < vecTrusted.GetSize() && QV_SUCCEEDED(res); ++u)
    {
        X509* pX509 = vecTrusted[u].GetX509();
        if (pX509 == nullptr || X509_STORE_add_cert(pStore, pX509) != 1)
        {
            DisplayErrors();
            res = resFE_INVALID_ARGUMENT;
        }
    }
    // The set1 form takes its own reference, so the free below drops just the one held here. It
    // runs on failure too, and an unfinished store is then destroyed.
    if (QV_SUCCEEDED(res) && SSL_set1_verify_cert_store(m_pSsl, pStore) != 1)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    X509_STORE_free(pStore);
    return res;
}

void CAsyncTlsSocket::OfferSession(SSL_SESSION* pSession)
{
    bool bAuthenticatePeer = true;
    m_pTlsContext->GetPeerAuthentication(&bAuthenticatePeer);
    // A session stands for the verification done when it was made, under that connection's
    // trust: it is offered only when the peer it names verifies under this context's trust
    // too. Otherwise the full handshake checks the peer afresh and fails as it would have.
    if (bAuthenticatePeer && !QvTlsSessionVerifiesNow(m_pSsl, pSession, m_pTlsSession->GetPeerChain()))
    {
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(%p)::CreateTls-the session's peer does not verify under this context: not offered.",
                 static_cast<void*>(this));
        // The failed check may have left entries in this thread's OpenSSL error queue.
        // SSL_get_error looks at that queue, so leftovers could make the coming handshake look
        // failed.
        ERR_clear_error();
        return;
    }
    SSL_set_session(m_pSsl, pSession);
}

void CAsyncTlsSocket::StripTrailingDot(char* pszName)
{
    // "host." is the same fully qualified name as "host"; certificates and SNI carry the latter.
    const size_t uLength = strlen(pszName);
    // "host." has length 5, so the dot at index 4 becomes the terminator. Only one dot is removed,
    // and a lone "." stays as it is because of the length test.
    if (uLength > 1 && pszName[uLength - 1] == '.')
    {
        pszName[uLength - 1] = '\0';
    }
}

QvResult CAsyncTlsSocket::ApplyPeerIdentity(const CTlsContext& rContext, bool bAuthenticatePeer)
{
    // Both the server name sent to the peer and the name checked in its certificate are a client's
    // concern; a server expects no particular name.
    if (!IsClient())
    {
        return resS_OK;
    }
    CString strHost;
    rContext.GetPeerHostName(&strHost);
    char szServerName[256];
    snprintf(szServerName, sizeof(szServerName), "%s", strHost.CStr());
    StripTrailingDot(szServerName);
    // The name is sent even when the peer is not authenticated, because a server with several
    // hosts uses it to choose its certificate.
    if (!QvTlsSetServerName(m_pSsl, szServerName))
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (!bAuthenticatePeer)
    {
        return resS_OK;
    }
    char szName[256];
    GetExpectedPeerName(szName, sizeof(szName));
    // Without a name to check the certificate against, authentication cannot be done.
    return QvTlsSetExpectedPeer(m_pSsl, szName) ? resS_OK : resFE_INVALID_ARGUMENT;
}

// Writes the configured host name or, if there is none, the peer's address as text. If neither is
// known the result is an empty string. ApplyPeerIdentity and ResumedSessionNamesPeer share it, so
// a full and a resumed handshake check against the same name.
void CAsyncTlsSocket::GetExpectedPeerName(char* pszName, unsigned uSize) const
{
    pszName[0] = '\0';
    if (m_pTlsContext != nullptr)
    {
        CString strHost;
        m_pTlsContext->GetPeerHostName(&strHost);
        if (!strHost.IsEmpty())
        {
            snprintf(pszName, uSize, "%s", strHost.CStr());
            StripTrailingDot(pszName);
            return;
        }
    }
    CSocketAddr peerAddress;
    // The address can only be had from a connected inner socket, so the inner socket needs its
    // peer before CreateTls runs if the context has no host name.
    if (m_pInnerIoSocket != nullptr && QV_SUCCEEDED(m_pInnerIoSocket->GetPeerAddress(&peerAddress)) &&
        peerAddress.IsValidAddress())
    {
        snprintf(pszName, uSize, "%s", peerAddress.GetAddress(false).CStr());
    }
}

bool CAsyncTlsSocket::ResumedSessionNamesPeer() const
{
    // True means that there is nothing to object to. It is also the answer for a server, for a
    // full handshake, where the name was checked during verification, and without authentication.
    if (!IsClient() || m_pTlsContext == nullptr || !SSL_session_reused(m_pSsl))
    {
        return true;
    }
    bool bAuthenticatePeer = true;
    m_pTlsContext->GetPeerAuthentication(&bAuthenticatePeer);
    if (!bAuthenticatePeer)
    {
        return true;
    }
    char szName[256];
    GetExpectedPeerName(szName, sizeof(szName));
    // A resumed handshake carries no certificate message, so OpenSSL does not verify the name
    // again. The certificate remembered in the session is compared here instead; the get0 form
    // lends it, so there is nothing to free.
    return QvTlsCheckPeerName(SSL_get0_peer_certificate(m_pSsl), szName);
}

// ---- Peer chain and sessions ----

CCertificateChain* CAsyncTlsSocket::GetPeerCertificateChain()
{
    // Without a connection or a role there is no chain, and the result is null, as it is when
    // memory runs out. Otherwise the caller owns the object returned and has to delete it.
    if (m_pSsl == nullptr || m_eRole == eROLE_NONE)
    {
        return nullptr;
    }
    CCertificateChain* pChain = new (std::nothrow) CCertificateChain();
    if (pChain == nullptr)
    {
        return nullptr;
    }
    STACK_OF(X509)* pStack = SSL_get_peer_cert_chain(m_pSsl);
    if (IsClient() && pStack != nullptr && sk_X509_num(pStack) > 0)
    {
        // A client's view of the chain starts with the server's own certificate.
        pChain->Set(pStack);
    }
    else
    {
        // A server's view lacks the client's certificate, and a resumed session keeps only the
        // peer's certificate: the chain starts with it.
        X509* pPeer = SSL_get1_peer_certificate(m_pSsl);
        // The stack is lent by OpenSSL and must not be freed, while the get1 call above returned a
        // reference on the peer certificate, which is released right after use.
        pChain->Set(pStack, pPeer);
        X509_free(pPeer);
    }
    return pChain;
}

void CAsyncTlsSocket::NotifyOnNewTlsSession()
{
    if (m_pSsl == nullptr)
    {
        return;
    }
    // The get1 form returns a reference, released at the end whether or not the session is
    // reported.
    SSL_SESSION* pSslSession = SSL_get1_session(m_pSsl);
    if (pSslSession == nullptr)
    {
        return;
    }
    // A TLS 1.3 session becomes resumable only when the server's ticket arrives; the
    // new-session callback reports it then.
    if (SSL_SESSION_is_resumable(pSslSession))
    {
        NewSessionReceived(pSslSession);
    }
    SSL_SESSION_free(pSslSession);
}

// Wraps the session, keeps it as m_pTlsSession and reports it, unless it is the one already held.
// pSslSession stays the caller's; both callers depend on that.
void CAsyncTlsSocket::NewSessionReceived(SSL_SESSION* pSslSession)
{
    CTlsSession* pNew = new (std::nothrow) CTlsSession();
    if (pNew == nullptr)
    {
        return;
    }
    pNew->SetOpenSslSession(pSslSession);
    // A resumed connection may know no chain of its own: the one of the session it resumed is
    // the same peer's.
    STACK_OF(X509)* pChain = SSL_get_peer_cert_chain(m_pSsl);
    if ((pChain == nullptr || sk_X509_num(pChain) == 0) && m_pTlsSession != nullptr)
    {
        pChain = m_pTlsSession->GetPeerChain();
    }
    // The chain may have been borrowed from the held session, so it is set before that session is
    // deleted further down.
    pNew->SetPeerChain(pChain);
    if (m_pTlsSession != nullptr)
    {
        CBlob blobHeld;
        CBlob blobNew;
        m_pTlsSession->GetId(&blobHeld);
        pNew->GetId(&blobNew);
        // Equal identifiers mean that no new session was made, so the held object stays and the
        // manager is not told a second time.
        if (blobHeld == blobNew)
        {
            // The connection resumed the session it was given.
            delete pNew;
            return;
        }
        delete m_pTlsSession;
    }
    m_pTlsSession = pNew;
    if (m_pTlsMgr != nullptr && !IsReleasing())
    {
        // The manager receives a pointer that the socket still owns; the next new session deletes
        // that object.
        m_pTlsMgr->EvAsyncTlsSocketMgrNewTlsSession(m_pvOpaque, m_pTlsSession);
    }
}

int CAsyncTlsSocket::NewSessionCallback(SSL* pSsl, SSL_SESSION* pSession)
{
    // Null after FreeOpenSslObjects has cleared the app data, hence the test below.
    CAsyncTlsSocket* pThis = static_cast<CAsyncTlsSocket*>(SSL_get_app_data(pSsl));
    // Sessions that arrive before the user approved the peer wait for the approval.
    if (pThis != nullptr && pThis->IsClient() &&
        (pThis->m_eState == eCONNECTED_TLS || pThis->m_eState == eRENEGOTIATING_AUTO ||
         pThis->m_eState == eRENEGOTIATING_EXPLICIT || pThis->m_eState == eRENEGOTIATING_INITIATED_BY_PEER))
    {
        pThis->NewSessionReceived(pSession);
    }
    return 0;  // the socket keeps its own copy, not this reference
}

// ---- Release ----

void CAsyncTlsSocket::ReleaseResources()
{
    // The OpenSSL objects go first, while the inner socket behind their BIO has not yet been given
    // up by the base class, which comes last.
    FreeOpenSslObjects();
    m_bReadInProgress = false;
    m_bWriteInProgress = false;
    m_bWriteWantsRead = false;
    m_bClosedByPeer = false;
    m_bLastBioReadReturnedWouldBlock = false;
    // An alert from the finished connection would otherwise be taken for the cause of a failure in
    // the next one.
    m_resLastAlert = resS_OK;
    CAsyncTlsSocketBase::ReleaseResources();
}

void CAsyncTlsSocket::X509StoreCleanup(X509_OBJECT* pObject)
{
    X509_OBJECT_free(pObject);
}

void CAsyncTlsSocket::DisplayErrors()
{
    const char* pszFile = nullptr;
    int nLine = 0;
    unsigned long uError;
    // Each call removes one entry, so the loop ends with an empty queue. That matters beyond the
    // trace, as SSL_get_error on this thread would otherwise take old entries for new failures.
    while ((uError = ERR_get_error_all(&pszFile, &nLine, nullptr, nullptr, nullptr)) != 0)
    {
        char szText[512];
        ERR_error_string_n(uError, szText, sizeof(szText));
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(%p)::DisplayErrors-OpenSSL Error %lu in %s:%d is \"%s\"", static_cast<void*>(this),
                 uError, pszFile != nullptr ? pszFile : "", nLine, szText);
    }
}

QvResult CAsyncTlsSocket::TakeLastAlertResult(QvResult resDefault)
{
    // An alert explains a failed handshake better than the general result, so it is preferred over
    // resDefault. It is cleared as it is taken, so that it explains one failure only.
    if (QV_FAILED(m_resLastAlert))
    {
        QvResult res = m_resLastAlert;
        m_resLastAlert = resS_OK;
        return res;
    }
    return resDefault;
}

// ---- Callbacks ----

int CAsyncTlsSocket::VerifyCallback(int nPreverifyOk, X509_STORE_CTX*)
{
    // OpenSSL's verdict stands; the user judges the peer further through the approval event.
    return nPreverifyOk;
}

// OpenSSL calls this from inside its own operations on the connection, for messages in both
// directions. It traces them, remembers the last alert for TakeLastAlertResult and detects a close
// during renegotiation. The SSL object must not be freed from here, since the interrupted
// operation goes on using it.
void CAsyncTlsSocket::TlsMessageCallback(int nWrite, int nVersion, int nContentType, const void* pvBuffer,
                                         size_t uLength, SSL*, void* pvArgument)
{
    CAsyncTlsSocket* pThis = static_cast<CAsyncTlsSocket*>(pvArgument);
    const unsigned char* puBuffer = static_cast<const unsigned char*>(pvBuffer);
    const char* pszDirection = nWrite != 0 ? "SENT" : "RECEIVED";
    const char* pszVersion = VersionText(nVersion);
    // Content type 21 is an alert with two bytes: the level, 1 for warning or 2 for fatal, and the
    // description. The bytes 2 and 40 are a fatal handshake_failure. Shorter alerts go to the last
    // branch, so both bytes can be read here.
    if (nContentType == 21 && uLength >= 2)
    {
        const char* pszLevel = puBuffer[0] == 1 ? "warning" : puBuffer[0] == 2 ? "fatal" : "UNKNOWN";
        int nDescription = puBuffer[1];
        // One arm of the choice is a temporary, so the result is a copy, and binding it to the
        // reference keeps it alive to the end of the block.
        const SAlertCodes& rstAlert =
            nDescription == 0 ? SAlertCodes{0, "close_notify", 0, 0} : AlertCodesOf(nDescription);
        // close_notify is the regular end of a connection and is not kept as an error.
        if (pThis != nullptr && nDescription != 0)
        {
            pThis->m_resLastAlert = nWrite != 0 ? rstAlert.resSent : rstAlert.resReceived;
        }
        // A close_notify received in the middle of a renegotiation means that it will not finish,
        // so the state changes and both guard timers stop before the closing is announced.
        if (pThis != nullptr && nDescription == 0 && puBuffer[0] == 1 && nWrite == 0 &&
            (pThis->m_eState == eRENEGOTIATING_AUTO || pThis->m_eState == eRENEGOTIATING_EXPLICIT ||
             pThis->m_eState == eRENEGOTIATING_INITIATED_BY_PEER))
        {
            QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                     "CAsyncTlsSocket(static)::TlsMessageCallback-CLOSE_NOTIFY received during renegotiation "
                     "(pAsyncTlsSocket = %p)",
                     static_cast<void*>(pThis));
            pThis->SetState(eCLOSED_BY_PEER_TLS);
            pThis->m_bClosedByPeer = true;
            pThis->StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
            pThis->StopGuardTimer(eTIMER_RENEGOTIATION);
            pThis->PostNotifyClosedByPeer();
        }
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(static)::TlsMessageCallback-pAsyncTlsSocket = %p, (%s, %s, %s(%s, %s))",
                 static_cast<void*>(pThis), pszDirection, pszVersion, "alert", pszLevel, rstAlert.pszName);
    }
    else if (nContentType == 22 && uLength > 0)
    {
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(static)::TlsMessageCallback-pAsyncTlsSocket = %p, (%s, %s, %s(%s))",
                 static_cast<void*>(pThis), pszDirection, pszVersion, "handshake", HandshakeText(puBuffer[0]));
    }
    else
    {
        // Alerts and handshake messages come here only when too short to decode, and their text is
        // then left empty.
        const char* pszContent = nContentType == 21 || nContentType == 22 ? "" : ContentText(nContentType);
        QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
                 "CAsyncTlsSocket(static)::TlsMessageCallback-pAsyncTlsSocket = %p, (%s, %s, %s)",
                 static_cast<void*>(pThis), pszDirection, pszVersion, pszContent);
    }
}

// ---- BIO over the inner socket ----

int CAsyncTlsSocket::BioNew(BIO* pBio)
{
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(static)::BioNew-b(%p), b->method(%p), b->method->m_pThis(%p)", static_cast<void*>(pBio),
             static_cast<const void*>(nullptr), BIO_get_data(pBio));
    BIO_set_flags(pBio, 0);
    return 1;
}

int CAsyncTlsSocket::BioFree(BIO* pBio)
{
    // Cuts the link to the socket, which the BIO does not own; neither the socket nor its inner
    // TCP connection is closed here.
    if (pBio == nullptr)
    {
        return 0;
    }
    BIO_set_init(pBio, 0);
    BIO_clear_flags(pBio, ~0);
    BIO_set_data(pBio, nullptr);
    return 1;
}

long CAsyncTlsSocket::BioCtrl(BIO*, int nCommand, long, void*)
{
    // OpenSSL flushes the BIO after a group of handshake messages and takes anything but a
    // positive answer as a failure. There is nothing to flush, because BioWrite passes data
    // straight to the inner socket. Other commands are answered with 0.
    return nCommand == BIO_CTRL_FLUSH ? 1 : 0;
}

int CAsyncTlsSocket::BioPuts(BIO*, const char*)
{
    QvAssert(0);
    return 0;
}

int CAsyncTlsSocket::BioRead(BIO* pBio, char* pcOut, int nSize)
{
    // SSL_get_error reads the retry flags after a failed call, so a flag left from an earlier call
    // would make a hard error look like a wait.
    BIO_clear_retry_flags(pBio);
    CAsyncTlsSocket* pThis = static_cast<CAsyncTlsSocket*>(BIO_get_data(pBio));
    if (pcOut == nullptr || pThis == nullptr || nSize <= 0 || pThis->m_pInnerIoSocket == nullptr)
    {
        return 0;
    }
    pThis->m_bLastBioReadReturnedWouldBlock = false;
    unsigned uReceived = 0;
    QvResult res = pThis->m_pInnerIoSocket->Recv(reinterpret_cast<unsigned char*>(pcOut), static_cast<unsigned>(nSize),
                                                 &uReceived);
    // Returning -1 without a retry flag tells OpenSSL that the transport has failed.
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(static)::BioRead-TCP Recv ERROR: (%x) \"%s\"",
                 res, QvResultGetMsgStr(res));
        return -1;
    }
    // Success with 0 bytes means that nothing has arrived yet. The retry flag turns the -1 into
    // SSL_ERROR_WANT_READ, and the member lets the socket's other code see that the last read
    // ended this way.
    if (uReceived == 0)
    {
        pThis->m_bLastBioReadReturnedWouldBlock = true;
        BIO_set_retry_read(pBio);
        return -1;
    }
    QvTrace8Hex(0, &g_stFrameworkTlsCAsyncTlsSocket, reinterpret_cast<const unsigned char*>(pcOut), uReceived,
                "CAsyncTlsSocket(static)::BioRead-Received data:");
    return static_cast<int>(uReceived);
}

int CAsyncTlsSocket::BioWrite(BIO* pBio, const char* pcIn, int nSize)
{
    QvAssert(nSize > 0);
    BIO_clear_retry_flags(pBio);
    CAsyncTlsSocket* pThis = static_cast<CAsyncTlsSocket*>(BIO_get_data(pBio));
    if (pcIn == nullptr || pThis == nullptr || nSize <= 0 || pThis->m_pInnerIoSocket == nullptr)
    {
        return 0;
    }
    unsigned uSent = 0;
    QvResult res = pThis->m_pInnerIoSocket->Send(reinterpret_cast<const unsigned char*>(pcIn),
                                                 static_cast<unsigned>(nSize), &uSent);
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsSocket,
             "CAsyncTlsSocket(static)::BioWrite-AfterSend b(%p), b->method->m_pThis(%p), res(%x), uSizeSent(%u))",
             static_cast<void*>(pBio), static_cast<void*>(pThis), res, uSent);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(static)::BioWrite-TCP Send ERROR: (%x) \"%s\"",
                 res, QvResultGetMsgStr(res));
        return -1;
    }
    // The inner socket took nothing, so OpenSSL is told to try the same data again later;
    // SSL_get_error then gives SSL_ERROR_WANT_WRITE.
    if (uSent == 0)
    {
        BIO_set_retry_write(pBio);
        return -1;
    }
    QvTrace8Hex(0, &g_stFrameworkTlsCAsyncTlsSocket, reinterpret_cast<const unsigned char*>(pcIn), uSent,
                "CAsyncTlsSocket(static)::BioWrite-Sent data:");
    // May be less than nSize. If 500 of 1400 bytes were taken, OpenSSL keeps the remaining 900 and
    // writes them with further calls.
    return static_cast<int>(uSent);
}

const STlsBioCallbacks* CAsyncTlsSocket::BioCallbacks()
{
    // The entries are matched by position: write, read, puts, ctrl, new, free. The table is
    // static, so its address stays valid after the call.
    static const STlsBioCallbacks s_stCallbacks = {&CAsyncTlsSocket::BioWrite, &CAsyncTlsSocket::BioRead,
                                                   &CAsyncTlsSocket::BioPuts,  &CAsyncTlsSocket::BioCtrl,
                                                   &CAsyncTlsSocket::BioNew,   &CAsyncTlsSocket::BioFree};
    return &s_stCallbacks;
}

// ---- Registration ----

QvResult InitializeCAsyncTlsSocket()
{
    return RegisterECom(&CLSID_CAsyncTlsSocket, &CAsyncTlsSocket::CreateInstance);
}

QvResult FinalizeCAsyncTlsSocket()
{
    QvResult res = UnregisterECom(&CLSID_CAsyncTlsSocket);
    // A BIO uses its method table until it is freed, so the sockets have to be gone by now.
    // Unregistering comes first, so no new socket is created through the registration, and its
    // result is the one returned.
    QvTlsFreeSocketBioMethod();
    return res;
}
