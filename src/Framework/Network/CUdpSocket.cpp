#include "Framework/Network/CUdpSocket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketBlobIo.h"
#include "Framework/Network/SocketErrors.h"
#include "Framework/Network/SocketOptions.h"

#define UDP_TRACE_ERROR(pszText)                                                                                       \
    QvTrace2(0, &g_stFrameworkNetworkCUdpSocket, "CUdpSocket(%p)::" pszText, static_cast<const void*>(this))
#define UDP_TRACE_ERROR_CODE(pszText, res)                                                                             \
    QvTrace2(0, &g_stFrameworkNetworkCUdpSocket, "CUdpSocket(%p)::" pszText " [(%x) \"%s\"]",                          \
             static_cast<const void*>(this), (res), QvResultGetMsgStr(res))

CUdpSocket::CUdpSocket()
    : CClientSocketBase("CUdpSocket", &g_stFrameworkNetworkCUdpSocket, &g_stFrameworkNetworkCUdpSocket, eDATAGRAM)
{
    Reset();
}

CUdpSocket::~CUdpSocket()
{
    Close(eCLOSE_FORCED);
    CSocket::Reset();
}

QvResult CUdpSocket::Create(CSocketAddr::EAddressFamily eFamily)
{
    const QvResult res = CreateHandle(m_bCreated, eFamily, SOCK_DGRAM, IPPROTO_UDP);
    if (QV_SUCCEEDED(res))
    {
        SetSockOptNoSigPipe(m_nHandle, true);
    }
    return res;
}

QvResult CUdpSocket::CreateConnectedToItself()
{
    if (m_bCreated)
    {
        UDP_TRACE_ERROR("CreateConnectedToItself-UDP socket is already created.");
        return resFE_INVALID_STATE;
    }
    const int nHandle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nHandle == -1)
    {
        const QvResult res = GetSocketErrorId();
        UDP_TRACE_ERROR("CreateConnectedToItself-Cannot create the socket.");
        return res;
    }
    // Binding with the family alone picks a free abstract name.
    sockaddr_un stAddress = {};
    stAddress.sun_family = AF_UNIX;
    socklen_t uLength = sizeof(stAddress.sun_family);
    if (bind(nHandle, reinterpret_cast<const sockaddr*>(&stAddress), uLength) == -1 ||
        (uLength = sizeof(stAddress), getsockname(nHandle, reinterpret_cast<sockaddr*>(&stAddress), &uLength)) == -1 ||
        connect(nHandle, reinterpret_cast<const sockaddr*>(&stAddress), uLength) == -1)
    {
        const QvResult res = GetSocketErrorId();
        UDP_TRACE_ERROR("CreateConnectedToItself-Cannot connect the socket to itself.");
        close(nHandle);
        return res;
    }
    m_nHandle = nHandle;
    m_bCreated = true;
    m_bBound = true;
    m_bConnected = true;
    return resS_OK;
}

QvResult CUdpSocket::Connect(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        UDP_TRACE_ERROR("Connect-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!m_bBound)
    {
        UDP_TRACE_ERROR("Connect-Socket must be binded.");
        return resFE_INVALID_STATE;
    }
    if (!pPeerAddress->IsValid())
    {
        UDP_TRACE_ERROR("Connect-Destination is not reacheable.");
        return resFE_TARVOFW_NET_SOCK_UNREACH;
    }
    QvResult res = GetSockOptError(m_nHandle, nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (connect(m_nHandle, static_cast<const sockaddr*>(*pPeerAddress), sizeof(sockaddr_in)) == -1)
    {
        res = GetSocketErrorId();
        if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            UDP_TRACE_ERROR("Connect-Cannot establish a connection.");
        }
        return res;
    }
    m_peerAddress = *pPeerAddress;
    m_bConnected = true;
    return resS_OK;
}

QvResult CUdpSocket::Send(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent)
{
    QvAssert(puData != NULL && puSizeSent != NULL);
    QvAssert(m_bConnected);
    if (puData == nullptr || puSizeSent == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const ssize_t nSent = send(m_nHandle, puData, uSize, MSG_NOSIGNAL);
    *puSizeSent = static_cast<unsigned>(nSent);
    return nSent == -1 ? GetSocketErrorId() : resS_OK;
}

QvResult CUdpSocket::FinishRecv(long nReceived, unsigned uSize, unsigned* puSize, const char* pszOperation,
                                const char* pszMessage)
{
    QvResult res = resS_OK;
    if (nReceived == -1)
    {
        res = GetSocketErrorId();
        if (res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            return res;
        }
    }
    else if (static_cast<unsigned long>(nReceived) > uSize)
    {
        // The datagram did not fit: its tail is gone, so it is dropped, not handed up.
        res = resFE_TARVOFW_NET_SOCK_MSGSIZE;
    }
    else
    {
        *puSize = static_cast<unsigned>(nReceived);
        return resS_OK;
    }
    QvTrace2(0, &g_stFrameworkNetworkCUdpSocket, "CUdpSocket(%p)::%s-%s [(%x) \"%s\"]", static_cast<void*>(this),
             pszOperation, pszMessage, res, QvResultGetMsgStr(res));
    *puSize = 0;
    return res;
}

QvResult CUdpSocket::Recv(uint8_t* puData, unsigned uSize, unsigned* puSize)
{
    QvAssert(puData != NULL && puSize != NULL);
    if (puData == nullptr || puSize == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // MSG_TRUNC reports the datagram's real length, so a cut datagram is recognised.
    const ssize_t nReceived = recv(m_nHandle, puData, uSize, MSG_TRUNC);
    return FinishRecv(nReceived, uSize, puSize, "Recv", "Cannot receive data from connected socket.");
}

QvResult CUdpSocket::SendTo(const uint8_t* puData, unsigned uSize, unsigned* puSizeSent,
                            const CSocketAddr* pPeerAddress)
{
    QvAssert(puData != NULL && puSizeSent != NULL && pPeerAddress != NULL);
    QvAssert(m_bBound);
    if (puData == nullptr || puSizeSent == nullptr || pPeerAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_bConnected)
    {
        UDP_TRACE_ERROR("SendTo-Socket is already connected.");
        return resFE_INVALID_STATE;
    }
    const ssize_t nSent = sendto(m_nHandle, puData, uSize, MSG_NOSIGNAL, static_cast<const sockaddr*>(*pPeerAddress),
                                 sizeof(sockaddr_in));
    *puSizeSent = static_cast<unsigned>(nSent);
    if (nSent == -1)
    {
        const QvResult res = GetSocketErrorId();
        if (res != resFE_TARVOFW_NET_SOCK_WOULDBLOCK)
        {
            UDP_TRACE_ERROR("SendTo-Cannot send the message.");
        }
        return res;
    }
    return resS_OK;
}

QvResult CUdpSocket::RecvFrom(uint8_t* puData, unsigned uSize, unsigned* puSize, CSocketAddr* pPeerAddress)
{
    QvAssert(puData != NULL && puSize != NULL && pPeerAddress != NULL);
    QvAssert(m_bBound);
    QvAssert(!m_bConnected);
    if (puData == nullptr || puSize == nullptr || pPeerAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    pPeerAddress->SetAddress(CSocketAddr::eINET_ADDR_ANY, 0);
    socklen_t uLength = sizeof(sockaddr_in);
    const ssize_t nReceived = recvfrom(m_nHandle, puData, uSize, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&pPeerAddress->m_stOsAddress), &uLength);
    const int nOsError = errno;
    pPeerAddress->ConvertFromOsSpecific();
    errno = nOsError;
    return FinishRecv(nReceived, uSize, puSize, "RecvFrom", "Cannot receive data from the socket.");
}

QvResult CUdpSocket::Close(ECloseBehavior)
{
    const QvResult res = CloseHandle(m_bCreated);
    Reset();
    return res;
}
