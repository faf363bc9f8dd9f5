// What the synchronous stream and datagram sockets share as client sockets: their connected
// state, the peer and the blob forms of the data operations.
// The byte forms, binding, connecting and closing are each socket's own.
#pragma once

#include "Framework/Network/CSocketOf.h"
#include "Framework/Network/IClientSocket.h"

class CClientSocketBase : public CSocketOf<IClientSocket>
{
public:
    // pstIoTrace: the trace node of the data operations' errors.
    CClientSocketBase(const char* pszTraceName, STraceNode* pstTrace, STraceNode* pstIoTrace,
                      ISocket::ESocketType eType);

    // IIoSocket
    QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const override;
    QvResult Recv(CBlob* pBlob) override;
    QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pPeerAddress) override;
    QvResult Send(const CBlob* pBlob, unsigned* puSizeSent) override;
    QvResult SendTo(const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress) override;

    bool IsConnected() const { return m_bConnected; }

protected:
    void Reset();

    STraceNode* const m_pstIoTrace;
    CSocketAddr m_peerAddress;
    bool m_bConnected = false;
};
