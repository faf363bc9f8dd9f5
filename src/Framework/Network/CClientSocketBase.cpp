/*
 * Keeps the connected state and peer address, and turns the blob forms of send and receive into
 * calls on shared helpers. Each blob method checks its pointers, then passes itself to
 * SocketSendBlob or SocketRecvIntoBlob, where the address and the last flag tell the addressed
 * forms from the connected ones. A null argument is traced on the I/O node and refused before a
 * helper runs.
 */
#include "Framework/Network/CClientSocketBase.h"

#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketBlobIo.h"

#define CLIENT_TRACE_IO_ERROR(pszText)                                                                                 \
    QvTrace2(0, m_pstIoTrace, "%s(%p)::" pszText, m_pszTraceName, static_cast<const void*>(this))

CClientSocketBase::CClientSocketBase(const char* pszTraceName, STraceNode* pstTrace, STraceNode* pstIoTrace,
                                     ISocket::ESocketType eType)
    : CSocketOf<IClientSocket>(pszTraceName, pstTrace, eType), m_pstIoTrace(pstIoTrace)
{
}

// The base part is reset first, then the peer and the connected flag, so that GetPeerAddress and
// IsConnected no longer report the previous connection.
void CClientSocketBase::Reset()
{
    CSocketOf<IClientSocket>::Reset();
    m_peerAddress.Reset();
    m_bConnected = false;
}

QvResult CClientSocketBase::Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress)
{
    return BindHandle(m_bBound, pLocalAddress, pEffectiveLocalAddress);
}

// Copies the stored address without looking at m_bConnected, so success alone does not prove that
// a connection exists.
QvResult CClientSocketBase::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    if (pPeerAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *pPeerAddress = m_peerAddress;
    return resS_OK;
}

QvResult CClientSocketBase::Send(const CBlob* pBlob, unsigned* puSizeSent)
{
    if (pBlob == nullptr)
    {
        CLIENT_TRACE_IO_ERROR("Send-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    // puSizeSent goes to the helper unchecked; only the blob pointer is tested here.
    return SocketSendBlob(this, pBlob, puSizeSent, nullptr, false);
}

QvResult CClientSocketBase::SendTo(const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress)
{
    if (pBlob == nullptr || pPeerAddress == nullptr)
    {
        CLIENT_TRACE_IO_ERROR("SendTo-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketSendBlob(this, pBlob, puSizeSent, pPeerAddress, true);
}

QvResult CClientSocketBase::Recv(CBlob* pBlob)
{
    if (pBlob == nullptr)
    {
        CLIENT_TRACE_IO_ERROR("Recv-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketRecvIntoBlob(this, pBlob, nullptr, false);
}

QvResult CClientSocketBase::RecvFrom(CBlob* pBlob, CSocketAddr* pPeerAddress)
{
    if (pBlob == nullptr || pPeerAddress == nullptr)
    {
        CLIENT_TRACE_IO_ERROR("RecvFrom-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketRecvIntoBlob(this, pBlob, pPeerAddress, true);
}
