#include "Framework/Tls/CAsyncTlsServerSocket.h"

#include <new>

#include <openssl/ssl.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/IPrivateAsyncTlsSocket.h"
#include "Framework/Tls/TlsOpenSslAdapter.h"
#include "Framework/Tls/TlsResults.h"
#include "Framework/Tls/TlsTrace.h"

QvResult CAsyncTlsServerSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CAsyncTlsServerSocket(pOuterIEComUnknown);
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsServerSocket,
                 "CAsyncTlsServerSocket(static)::CreateInstance-ERROR: (%x) \"%s\"", resFE_OUT_OF_MEMORY,
                 QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

CAsyncTlsServerSocket::CAsyncTlsServerSocket(IEComUnknown* pOuterIEComUnknown)
    : CAsyncTlsServerSocketBase(pOuterIEComUnknown), m_pSslCtx(nullptr)
{
    QvTrace4(0, &g_stFrameworkTlsCAsyncTlsServerSocket,
             "CAsyncTlsServerSocket(%p)::CAsyncTlsServerSocket-OpenSSL version = %lx", static_cast<void*>(this),
             QvTlsOpenSslVersion());
}

CAsyncTlsServerSocket::~CAsyncTlsServerSocket()
{
    if (m_pSslCtx != nullptr)
    {
        SSL_CTX_free(m_pSslCtx);
        m_pSslCtx = nullptr;
    }
}

void CAsyncTlsServerSocket::ReleaseResources(bool bCloseInner)
{
    CAsyncTlsServerSocketBase::ReleaseResources(bCloseInner);
    if (m_pSslCtx != nullptr)
    {
        // Accepted connections keep the context alive through their own references.
        SSL_CTX_free(m_pSslCtx);
        m_pSslCtx = nullptr;
    }
}

QvResult CAsyncTlsServerSocket::PerformTlsHandShake(IAsyncSocket* pTlsSocket, IAsyncIoSocket*)
{
    if (m_pSslCtx == nullptr)
    {
        m_pSslCtx = SSL_CTX_new(TLS_method());
        if (m_pSslCtx == nullptr)
        {
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsServerSocket,
                     "CAsyncTlsServerSocket(%p)::PerformTlsHandShake-SSL_CTX_new ERROR: (%x) \"%s\"",
                     static_cast<void*>(this), resFE_TARVOFW_TLS_CREATION_FAILED,
                     QvResultGetMsgStr(resFE_TARVOFW_TLS_CREATION_FAILED));
            return resFE_TARVOFW_TLS_CREATION_FAILED;
        }
        // Set once: accepted connections on other threads read the shared context.
        static const unsigned char s_auSessionIdContext[] = {'1'};
        SSL_CTX_set_session_id_context(m_pSslCtx, s_auSessionIdContext, sizeof(s_auSessionIdContext));
    }
    CSharedPtr<IPrivateAsyncTlsSocket> spPrivate;
    QvResult res = pTlsSocket->QueryIf(&IID_IPrivateAsyncTlsSocket, spPrivate.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spPrivate->PerformTlsHandshakingA(m_pAcceptedTlsContext, m_pSslCtx);
    }
    return res;
}

QvResult InitializeCAsyncTlsServerSocket()
{
    return RegisterECom(&CLSID_CAsyncTlsServerSocket, &CAsyncTlsServerSocket::CreateInstance);
}

QvResult FinalizeCAsyncTlsServerSocket()
{
    return UnregisterECom(&CLSID_CAsyncTlsServerSocket);
}
