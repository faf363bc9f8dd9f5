// What the asynchronous TCP and UDP sockets share as connected sockets: the client and I/O
// managers, the connected flag, and the client and I/O operations that do not depend on the
// protocol. The two socket classes derive from it.
#pragma once

#include "Framework/Network/CAsyncSocketBase.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"

class CAsyncConnectedSocketBase : public CAsyncSocketBase, public IAsyncClientSocket, public IAsyncIoSocket
{
public:
    QvResult SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr) override;
    // Arms EvAsyncIoSocketMgrReadyToRecv; the manager is kept only when that worked.
    QvResult SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr) override;
    // The blob forms, over the protocol's byte forms.
    QvResult Recv(CBlob* pBlob) override;
    QvResult Send(const CBlob* pBlob, unsigned int* puSent) override;
    using IAsyncIoSocket::Recv;
    using IAsyncIoSocket::Send;

protected:
    // As CAsyncSocketBase's; the socket also offers its client and I/O interfaces.
    CAsyncConnectedSocketBase(const char* pszClass, STraceNode* pstNode, const char* pszInitialLabel,
                              bool bUserInfoFailureIsFail);

    // CAsyncSocketBase: the bind completed, the client manager hears of it.
    void ReportBound(CSocketAddr* pEffectiveAddress) override;
    // Skipped without an I/O manager and once the release has begun.
    void ReportReadyToRecv();

    IAsyncClientSocketMgr* m_pClientMgr;
    IAsyncIoSocketMgr* m_pIoMgr;
    bool m_bConnected;
};
