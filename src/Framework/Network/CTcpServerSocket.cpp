#include "Framework/Network/CTcpServerSocket.h"

#include <new>

#include <sys/socket.h>
#include <unistd.h>

#include "Framework/Basic/COwned.h"
#include "Framework/Network/CTcpSocket.h"
#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketErrors.h"

#define SERVER_TRACE_ERROR(pszText)                                                                                    \
    QvTrace2(0, &g_stFrameworkNetworkCTcpServerSocket, "CTcpServerSocket(%p)::" pszText, static_cast<const void*>(this))
#define SERVER_TRACE_ENTRY(pszOp, pszFormat, ...)                                                                      \
    QvTrace6(0, &g_stFrameworkNetworkCTcpServerSocket, "CTcpServerSocket(%p)::" pszOp "(" pszFormat ")",               \
             static_cast<const void*>(this), __VA_ARGS__)
#define SERVER_TRACE_EXIT(pszOp, res)                                                                                  \
    QvTrace7(0, &g_stFrameworkNetworkCTcpServerSocket, "CTcpServerSocket(%p)::" pszOp "Exit(%x)",                      \
             static_cast<const void*>(this), (res))

CTcpServerSocket::CTcpServerSocket()
    : CSocketOf<IServerSocket>("CTcpServerSocket", &g_stFrameworkNetworkCTcpServerSocket, eSTREAM),
      m_bInheritBlocking(false),
      m_bInherit8021QUserPriority(false),
      m_bInheritTos(false)
{
    Reset();
}

CTcpServerSocket::~CTcpServerSocket()
{
    Close(eCLOSE_FORCED);
    CSocket::Reset();
}

void CTcpServerSocket::Reset()
{
    CSocketOf<IServerSocket>::Reset();
    m_bInheritBlocking = false;
    m_bInherit8021QUserPriority = false;
    m_bInheritTos = false;
}

QvResult CTcpServerSocket::Create(CSocketAddr::EAddressFamily eFamily)
{
    return CreateHandle(m_bCreated, eFamily, SOCK_STREAM, IPPROTO_TCP);
}

QvResult CTcpServerSocket::Set8021QUserPriority(bool bEnable, uint8_t uPriority)
{
    const QvResult res = CSocket::Set8021QUserPriority(bEnable, uPriority);
    if (QV_SUCCEEDED(res))
    {
        m_bInherit8021QUserPriority = true;
    }
    return res;
}

QvResult CTcpServerSocket::SetTos(uint8_t uTos)
{
    const QvResult res = CSocket::SetTos(uTos);
    if (QV_SUCCEEDED(res))
    {
        m_bInheritTos = true;
    }
    return res;
}

QvResult CTcpServerSocket::Bind(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveLocalAddress)
{
    bool bBound = false;
    const QvResult res = BindHandle(bBound, pLocalAddress, pEffectiveLocalAddress);
    if (bBound)
    {
        m_bBound = true;
        SetupStreamProperties();
    }
    return res;
}

QvResult CTcpServerSocket::Listen(unsigned uBacklog)
{
    SERVER_TRACE_ENTRY("Listen", "%u", uBacklog);
    QvResult res = resS_OK;
    if (!m_bBound)
    {
        SERVER_TRACE_ERROR("Listen-Socket is not binded.");
        res = resFE_INVALID_STATE;
    }
    else if (listen(m_nHandle, static_cast<int>(uBacklog)) == -1)
    {
        res = GetSocketErrorId();
        SERVER_TRACE_ERROR("Listen-Cannot listen to an incoming connection.");
    }
    SERVER_TRACE_EXIT("Listen", res);
    return res;
}

QvResult CTcpServerSocket::Accept(IIoSocket** ppSocket)
{
    if (ppSocket == nullptr)
    {
        SERVER_TRACE_ERROR("Accept-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    CTcpSocket* pSocket = nullptr;
    const QvResult res = Accept(&pSocket);
    *ppSocket = pSocket;
    return res;
}

QvResult CTcpServerSocket::Accept(CTcpSocket** ppSocket)
{
    SERVER_TRACE_ENTRY("Accept", "%p", static_cast<void*>(ppSocket));
    if (ppSocket == nullptr)
    {
        SERVER_TRACE_ERROR("Accept-Invalid parameter.");
        SERVER_TRACE_EXIT("Accept", resFE_INVALID_ARGUMENT);
        return resFE_INVALID_ARGUMENT;
    }
    *ppSocket = nullptr;
    COwnedByRelease<CTcpSocket> pSocket(new (std::nothrow) CTcpSocket());
    if (pSocket == nullptr)
    {
        SERVER_TRACE_ERROR("Accept-Error instantiating a new TCP socket.");
        SERVER_TRACE_EXIT("Accept", resFE_TARVOFW_NET_SOCK_NOBUFS);
        return resFE_TARVOFW_NET_SOCK_NOBUFS;
    }
    CSocketAddr peerAddress;
    socklen_t uLength = sizeof(sockaddr_in);
    // Closed on exec from the start, as every socket here (see CSocket::OpenHandle).
    const int nHandle =
        accept4(m_nHandle, reinterpret_cast<sockaddr*>(&peerAddress.m_stOsAddress), &uLength, SOCK_CLOEXEC);
    QvResult res = resS_OK;
    if (nHandle == -1)
    {
        res = GetSocketErrorId();
        SERVER_TRACE_ERROR("Accept-Cannot accept an incoming connection.");
        pSocket.reset();
        SERVER_TRACE_EXIT("Accept", res);
        return res;
    }
    peerAddress.ConvertFromOsSpecific();

    res = pSocket->Create(m_eProtocolFamily, nHandle, &peerAddress);
    if (QV_FAILED(res))
    {
        // The new socket does not own the handle yet.
        close(nHandle);
    }
    if (QV_SUCCEEDED(res) && m_bInheritBlocking)
    {
        res = pSocket->SetBlocking(m_bBlocking);
    }
    if (QV_SUCCEEDED(res) && m_bInherit8021QUserPriority)
    {
        res = pSocket->Set8021QUserPriority(m_b8021QEnable, m_u8021QUserPriority);
    }
    if (QV_SUCCEEDED(res) && m_bInheritTos)
    {
        res = pSocket->SetTos(m_uTos);
    }
    if (QV_FAILED(res))
    {
        // Releasing an adopted socket closes its handle exactly once.
        pSocket.reset();
    }
    else
    {
        *ppSocket = pSocket.release();
    }
    SERVER_TRACE_EXIT("Accept", res);
    return res;
}

QvResult CTcpServerSocket::Close(ECloseBehavior eBehavior)
{
    SERVER_TRACE_ENTRY("Close", "%i", static_cast<int>(eBehavior));
    const QvResult res = CloseHandle(m_bCreated);
    Reset();
    SERVER_TRACE_EXIT("Close", res);
    return res;
}
