// What the synchronous stream and datagram sockets share as client sockets: their connected
// state, the peer, binding and the blob forms of the data operations.
// The byte forms, connecting and closing are each socket's own.
#pragma once

#include "Framework/Network/CSocketOf.h"
#include "Framework/Network/IClientSocket.h"

class CClientSocketBase : public CSocketOf<IClientSocket>
{
public:
    // pstIoTrace: the trace node of the data operations' errors.
    CClientSocketBase(const char* pszTraceName, STraceNode* pstTrace, STraceNode* pstIoTrace,
                      ISocket::ESocketType eType);

    // IClientSocket: binding to the address, or to any when null.
    QvResult Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress) override;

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
