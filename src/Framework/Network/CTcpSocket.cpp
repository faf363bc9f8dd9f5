#include "Framework/Network/CTcpSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketBlobIo.h"
#include "Framework/Network/SocketErrors.h"
#include "Framework/Network/SocketOptions.h"

#define TCP_TRACE_ERROR(pszText)                                                                                       \
    QvTrace2(0, &g_stFrameworkNetworkCTcpSocket, "CTcpSocket(%p)::" pszText, static_cast<const void*>(this))
#define TCP_TRACE_IO_ERROR(pszText)                                                                                    \
    QvTrace2(0, &g_stFrameworkNetworkCTcpSocketSendRecv, "CTcpSocket(%p)::" pszText, static_cast<const void*>(this))
#define TCP_TRACE_ENTRY(pstNode, pszOp, pszFormat, ...)                                                                \
    QvTrace6(0, pstNode, "CTcpSocket(%p)::" pszOp "(" pszFormat ")", static_cast<const void*>(this), __VA_ARGS__)
#define TCP_TRACE_EXIT(pstNode, pszOp, res)                                                                            \
    QvTrace7(0, pstNode, "CTcpSocket(%p)::" pszOp "Exit(%x)", static_cast<const void*>(this), (res))

CTcpSocket::CTcpSocket()
    : CClientSocketBase("CTcpSocket", &g_stFrameworkNetworkCTcpSocket, &g_stFrameworkNetworkCTcpSocketSendRecv, eSTREAM)
{
    Reset();
}

CTcpSocket::~CTcpSocket()
{
    Close(eCLOSE_FORCED);
    CSocket::Reset();
}

QvResult CTcpSocket::Create(CSocketAddr::EAddressFamily eFamily)
{
    return CreateHandle(m_bCreated, eFamily, SOCK_STREAM, IPPROTO_TCP);
}

QvResult CTcpSocket::Create(EProtocolFamily eFamily, int nHandle, CSocketAddr* pPeerAddress)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocket, "Create", "%i, %p, %p", static_cast<int>(eFamily),
                    reinterpret_cast<void*>(static_cast<intptr_t>(nHandle)), static_cast<void*>(pPeerAddress));
    QvResult res = resS_OK;
    if (nHandle == -1)
    {
        TCP_TRACE_ERROR("Create-Invalid parameter.");
        res = resFE_INVALID_ARGUMENT;
    }
    else if (m_bCreated)
    {
        TCP_TRACE_ERROR("Create-Cannot create the socket.");
        res = resFE_INVALID_STATE;
    }
    else if (eFamily > ePF_INET6)
    {
        TCP_TRACE_ERROR("Create-Families other than IPv4 and IPv6 not supported.");
        res = resFE_NOT_IMPLEMENTED;
    }
    else
    {
        m_nHandle = nHandle;
        m_bCreated = true;
        m_bBound = true;
        m_bConnected = true;
        if (pPeerAddress != nullptr)
        {
            m_peerAddress = *pPeerAddress;
        }
        m_eProtocolFamily = eFamily;
        SetCloseOnExec(nHandle);
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocket, "Create", res);
    return res;
}

QvResult CTcpSocket::Connect(const CSocketAddr* pPeerAddress)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocket, "Connect", "%p", static_cast<const void*>(pPeerAddress));
    QvResult res = resS_OK;
    if (pPeerAddress == nullptr)
    {
        TCP_TRACE_ERROR("Connect-Invalid parameter.");
        res = resFE_INVALID_ARGUMENT;
    }
    else if (!m_bBound)
    {
        TCP_TRACE_ERROR("Connect-Socket must be binded.");
        res = resFE_INVALID_STATE;
    }
    else
    {
        if (connect(m_nHandle, static_cast<const sockaddr*>(*pPeerAddress), sizeof(sockaddr_in)) == -1)
        {
            res = GetSocketErrorId();
        }
        if (res == resS_OK || res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            SetupStreamProperties();
            m_peerAddress = *pPeerAddress;
            m_bConnected = true;
        }
        else
        {
            TCP_TRACE_ERROR("Connect-Cannot establish a connection.");
        }
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocket, "Connect", res);
    return res;
}

QvResult CTcpSocket::Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocketSendRecv, "Send", "%p, %u, %p", static_cast<const void*>(puData),
                    uSize, static_cast<void*>(puSizeSent));
    QvAssert(puData != NULL && puSizeSent != NULL);
    QvAssert(m_bConnected);
    QvResult res = resS_OK;
    if (puData == nullptr || puSizeSent == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        // MSG_NOSIGNAL: a peer that reset the connection gives an error, never a signal.
        const ssize_t nSent = send(m_nHandle, puData, uSize, MSG_NOSIGNAL);
        *puSizeSent = static_cast<unsigned>(nSent);
        if (nSent == -1)
        {
            res = GetSocketErrorId();
            if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                TCP_TRACE_IO_ERROR("Send-Cannot send the message to the socket.");
            }
        }
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocketSendRecv, "Send", res);
    return res;
}

QvResult CTcpSocket::Recv(uint8_t* puData, unsigned uSize, unsigned* puSize)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocketSendRecv, "Recv", "%p, %u, %p", static_cast<void*>(puData), uSize,
                    static_cast<void*>(puSize));
    QvResult res = resS_OK;
    if (puData == nullptr || puSize == nullptr)
    {
        TCP_TRACE_IO_ERROR("Recv-Invalid parameter.");
        res = resFE_INVALID_ARGUMENT;
    }
    else if (!m_bConnected)
    {
        TCP_TRACE_IO_ERROR("Recv-Socket must be connected.");
        res = resFE_INVALID_STATE;
    }
    else
    {
        const ssize_t nReceived = recv(m_nHandle, puData, uSize, 0);
        if (nReceived == -1)
        {
            res = GetSocketErrorId();
            if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                TCP_TRACE_IO_ERROR("Recv-Cannot receive data from connected socket.");
            }
        }
        else
        {
            *puSize = static_cast<unsigned>(nReceived);
        }
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocketSendRecv, "Recv", res);
    return res;
}

QvResult CTcpSocket::SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                            const CSocketAddr* pPeerAddress)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocketSendRecv, "SendTo", "%p, %u, %p, %p",
                    static_cast<const void*>(puData), uSize, static_cast<void*>(puSizeSent),
                    static_cast<const void*>(pPeerAddress));
    QvAssert(puData != NULL && puSizeSent != NULL && pPeerAddress != NULL);
    QvAssert(m_bBound);
    QvResult res = resS_OK;
    if (puData == nullptr || puSizeSent == nullptr || pPeerAddress == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else if (!m_bConnected)
    {
        TCP_TRACE_IO_ERROR("SendTo-Socket must be connected.");
        res = resFE_INVALID_STATE;
    }
    else
    {
        const ssize_t nSent = sendto(m_nHandle, puData, uSize, MSG_NOSIGNAL,
                                     static_cast<const sockaddr*>(*pPeerAddress), sizeof(sockaddr_in));
        *puSizeSent = static_cast<unsigned>(nSent);
        if (nSent == -1)
        {
            res = GetSocketErrorId();
            if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                TCP_TRACE_IO_ERROR("SendTo-Cannot send the message to the socket.");
            }
        }
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocketSendRecv, "SendTo", res);
    return res;
}

QvResult CTcpSocket::RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocketSendRecv, "RecvFrom", "%p, %u, %p, %p", static_cast<void*>(puData),
                    uSize, static_cast<void*>(puSize), static_cast<void*>(pPeerAddress));
    QvResult res = resS_OK;
    if (puData == nullptr || puSize == nullptr || pPeerAddress == nullptr)
    {
        TCP_TRACE_IO_ERROR("RecvFrom-Invalid parameter.");
        res = resFE_INVALID_ARGUMENT;
    }
    else if (!m_bBound)
    {
        TCP_TRACE_IO_ERROR("RecvFrom-Socket must be binded.");
        res = resFE_INVALID_STATE;
    }
    else if (!m_bConnected)
    {
        TCP_TRACE_IO_ERROR("RecvFrom-Socket must be connected.");
        res = resFE_INVALID_STATE;
    }
    else
    {
        socklen_t uLength = sizeof(sockaddr_in);
        const ssize_t nReceived =
            recvfrom(m_nHandle, puData, uSize, 0, reinterpret_cast<sockaddr*>(&pPeerAddress->m_stOsAddress), &uLength);
        if (nReceived == -1)
        {
            res = GetSocketErrorId();
            if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
            {
                TCP_TRACE_IO_ERROR("RecvFrom-Cannot receive data from the socket.");
            }
        }
        else
        {
            *puSize = static_cast<unsigned>(nReceived);
        }
        pPeerAddress->ConvertFromOsSpecific();
    }
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocketSendRecv, "RecvFrom", res);
    return res;
}

QvResult CTcpSocket::Close(ECloseBehavior eBehavior)
{
    TCP_TRACE_ENTRY(&g_stFrameworkNetworkCTcpSocket, "Close", "%i", static_cast<int>(eBehavior));
    QvResult res = resS_OK;
    if (m_bCreated)
    {
        if (eBehavior == eCLOSE_FORCED)
        {
            SetSockOptLinger(m_nHandle, true, 0);
        }
        res = CloseHandle(true);
    }
    Reset();
    TCP_TRACE_EXIT(&g_stFrameworkNetworkCTcpSocket, "Close", res);
    return res;
}
