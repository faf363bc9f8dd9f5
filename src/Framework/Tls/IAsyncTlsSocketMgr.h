// Reports of a TLS socket to its user: the peer's chain awaiting the user's verdict, and a new
// session that a later connection may resume.
#pragma once

class CCertificateChain;
class CTlsSession;
class IAsyncTlsSocket;

class IAsyncTlsSocketMgr
{
public:
    // The chain stays owned by the socket; the user answers with
    // IAsyncTlsSocket::TlsHandshakingApprovalCompletedA.
    virtual void EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(void* pvOpaque,
                                                                            const CCertificateChain* pPeerChain,
                                                                            IAsyncTlsSocket* pSocket) = 0;
    // The session stays owned by the socket: a manager that keeps it copies it.
    virtual void EvAsyncTlsSocketMgrNewTlsSession(void* pvOpaque, const CTlsSession* pSession) = 0;
    virtual ~IAsyncTlsSocketMgr() {}
};
