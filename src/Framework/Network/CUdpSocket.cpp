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

CUdpSocket::CUdpSocket() : m_bCreated(false), m_bBound(false), m_bConnected(false)
{
    Reset();
}

CUdpSocket::~CUdpSocket()
{
    Close(eCLOSE_FORCED);
    CSocket::Reset();
}

void CUdpSocket::Reset()
{
    CSocket::Reset();
    m_bCreated = false;
    m_bBound = false;
    m_peerAddress.Reset();
    m_bConnected = false;
}

QvResult CUdpSocket::Create(CSocketAddr::EAddressFamily eFamily)
{
    if (m_bCreated)
    {
        UDP_TRACE_ERROR("Create-UDP socket is already created.");
        return resFE_INVALID_STATE;
    }
    if (eFamily != CSocketAddr::eINET)
    {
        UDP_TRACE_ERROR("Create-Families other than IPv4 and IPv6 are not supported.");
        return resFE_NOT_IMPLEMENTED;
    }
    const QvResult res = OpenHandle(SOCK_DGRAM, IPPROTO_UDP);
    if (QV_FAILED(res))
    {
        UDP_TRACE_ERROR("Create-Cannot create the socket.");
        return res;
    }
    SetSockOptNoSigPipe(m_nHandle, true);
    m_bCreated = true;
    return resS_OK;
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

QvResult CUdpSocket::Set8021QUserPriority(bool bEnable, uint8_t uPriority)
{
    return CSocket::Set8021QUserPriority(bEnable, uPriority);
}

QvResult CUdpSocket::SetTos(uint8_t uTos)
{
    return CSocket::SetTos(uTos);
}

QvResult CUdpSocket::Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress)
{
    const CSocketAddr anyAddress;
    const CSocketAddr& rLocal = pLocalAddress != nullptr ? *pLocalAddress : anyAddress;
    if (bind(m_nHandle, static_cast<const sockaddr*>(rLocal), sizeof(sockaddr_in)) == -1)
    {
        const QvResult res = GetSocketErrorId();
        UDP_TRACE_ERROR_CODE("Bind-Cannot bind the socket.", res);
        return res;
    }
    m_bBound = true;
    return pEffectiveLocalAddress != nullptr ? GetLocalAddress(pEffectiveLocalAddress) : resS_OK;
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

QvResult CUdpSocket::Send(const CBlob* pBlob, unsigned* puSizeSent)
{
    if (pBlob == nullptr)
    {
        UDP_TRACE_ERROR("Send-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketSendBlob(this, pBlob, puSizeSent, nullptr, false);
}

QvResult CUdpSocket::SendTo(const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress)
{
    if (pBlob == nullptr || pPeerAddress == nullptr)
    {
        UDP_TRACE_ERROR("SendTo-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketSendBlob(this, pBlob, puSizeSent, pPeerAddress, true);
}

QvResult CUdpSocket::Recv(CBlob* pBlob)
{
    if (pBlob == nullptr)
    {
        UDP_TRACE_ERROR("Recv-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketRecvIntoBlob(this, pBlob, nullptr, false);
}

QvResult CUdpSocket::RecvFrom(CBlob* pBlob, CSocketAddr* pPeerAddress)
{
    if (pBlob == nullptr || pPeerAddress == nullptr)
    {
        UDP_TRACE_ERROR("RecvFrom-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    return SocketRecvIntoBlob(this, pBlob, pPeerAddress, true);
}

QvResult CUdpSocket::Close(ECloseBehavior)
{
    QvResult res = resS_OK;
    if (m_bCreated && close(m_nHandle) == -1)
    {
        res = GetSocketErrorId();
        UDP_TRACE_ERROR("Close-Cannot close the socket.");
    }
    Reset();
    return res;
}

QvResult CUdpSocket::GetLocalAddress(CSocketAddr* pLocalAddress) const
{
    if (pLocalAddress == nullptr)
    {
        UDP_TRACE_ERROR("GetLocalAddress-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!m_bBound)
    {
        UDP_TRACE_ERROR("GetLocalAddress-Socket must be binded.");
        return resFE_INVALID_STATE;
    }
    const QvResult res = ReadLocalAddress(pLocalAddress);
    if (QV_FAILED(res))
    {
        UDP_TRACE_ERROR("GetLocalAddress-Cannot retrieve the socket name.");
    }
    return res;
}

QvResult CUdpSocket::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    if (pPeerAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *pPeerAddress = m_peerAddress;
    return resS_OK;
}

QvResult CUdpSocket::GetSocketType(ESocketType* peType) const
{
    if (peType == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *peType = eDATAGRAM;
    return resS_OK;
}

QvResult CUdpSocket::GetProtocolFamily(EProtocolFamily* peFamily) const
{
    if (peFamily == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *peFamily = m_eProtocolFamily;
    return resS_OK;
}

QvResult CUdpSocket::GetAddressFamily(CSocketAddr::EAddressFamily* peFamily) const
{
    QvTrace6(0, &g_stFrameworkNetworkCUdpSocket, "CUdpSocket(%p)::GetAddressFamily(%p)", static_cast<const void*>(this),
             static_cast<void*>(peFamily));
    QvResult res = resS_OK;
    if (peFamily == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
        UDP_TRACE_ERROR_CODE("GetAddressFamily-Invalid parameter.", res);
    }
    else
    {
        *peFamily = CSocketAddr::eINET;
        if (m_eProtocolFamily != ePF_INET)
        {
            res = resFE_FAIL;
            UDP_TRACE_ERROR_CODE("GetAddressFamily-Cannot determine address family.", res);
        }
    }
    QvTrace7(0, &g_stFrameworkNetworkCUdpSocket, "CUdpSocket(%p)::GetAddressFamilyExit(%x)",
             static_cast<const void*>(this), res);
    return res;
}

QvResult CUdpSocket::Release()
{
    delete this;
    return resS_OK;
}
