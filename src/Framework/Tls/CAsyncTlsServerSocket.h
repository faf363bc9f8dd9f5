// The TLS listening socket over OpenSSL (class identifier "CAsyncTlsServerSocket"): one OpenSSL
// context, made for the first accepted connection, shared by every connection it accepts.
//
// Calling order: create through the socket factory with "TLS, m=server", "TCP, m=server"; set
// the managers, the opaque value and the accepted-connection context (SetAcceptedTlsContext,
// with the server's chain and key); BindA, Listen; on each EvAsyncServerSocketMgrConnectionRequested
// answer AcceptA; EvAsyncServerSocketMgrConnectionAccepted hands over a TLS socket in the
// accepted role (take a reference to keep it), whose handshake has then started.
#pragma once

#include <openssl/types.h>

#include "Framework/Tls/CAsyncTlsServerSocketBase.h"

inline constexpr SEComGuid CLSID_CAsyncTlsServerSocket = MakeEComGuid("CAsyncTlsServerSocket");

class CAsyncTlsServerSocket : public CAsyncTlsServerSocketBase
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    explicit CAsyncTlsServerSocket(IEComUnknown* pOuterIEComUnknown);
    ~CAsyncTlsServerSocket() override;

    // The shared OpenSSL context (null before the first accepted connection), for tests.
    SSL_CTX* GetSslCtx() const { return m_pSslCtx; }

protected:
    void ReleaseResources(bool bCloseInner) override;
    QvResult PerformTlsHandShake(IAsyncSocket* pTlsSocket, IAsyncIoSocket* pTcpConnection) override;

private:
    SSL_CTX* m_pSslCtx;
};

// Module steps of the framework start-up: the class registration.
QvResult InitializeCAsyncTlsServerSocket();
QvResult FinalizeCAsyncTlsServerSocket();
