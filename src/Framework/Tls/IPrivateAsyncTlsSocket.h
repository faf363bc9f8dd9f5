// Hand-over of an accepted TCP connection to a TLS socket and start of its server handshake;
// used only by the TLS listening socket.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CTlsContext;
class IAsyncIoSocket;

inline constexpr SEComGuid IID_IPrivateAsyncTlsSocket = MakeEComGuid("IPrivateAsyncTlsSocket");

class IPrivateAsyncTlsSocket : public IEComUnknown
{
public:
    // The socket drops its own inner socket and takes over the accepted connection.
    virtual QvResult SetTcpSocket(IAsyncIoSocket* pSocket) = 0;
    // pSslCtx: the listening socket's shared OpenSSL context (SSL_CTX*).
    virtual QvResult PerformTlsHandshakingA(CTlsContext* pContext, void* pSslCtx) = 0;
};
