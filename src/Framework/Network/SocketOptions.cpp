#include "Framework/Network/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketErrors.h"
#include "Framework/Network/SocketsInternal.h"

namespace
{
using SocketsInternal::HandleAsPointer;

QvResult SetIntOption(const char* pszFunction, int nHandle, int nLevel, int nOption, int nValue)
{
    if (setsockopt(nHandle, nLevel, nOption, &nValue, sizeof(nValue)) == -1)
    {
        const QvResult res = GetSocketErrorId();
        QvTrace2(0, &g_stFrameworkNetwork, "SocketOptions::%s-Cannot set the socket option.", pszFunction);
        return res;
    }
    return resS_OK;
}

QvResult SetBoolOption(const char* pszFunction, int nHandle, int nLevel, int nOption, bool bEnable)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::%s(%p, %i)", pszFunction, HandleAsPointer(nHandle), bEnable);
    const QvResult res = SetIntOption(pszFunction, nHandle, nLevel, nOption, bEnable ? 1 : 0);
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::%sExit(%x)", pszFunction, res);
    return res;
}

QvResult SetBufferSize(const char* pszFunction, const char* pszWhich, int nHandle, int nOption, unsigned uSize)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::%s(%p, %u)", pszFunction, HandleAsPointer(nHandle), uSize);
    QvResult res = resS_OK;
    if (uSize == 0)
    {
        QvTrace2(0, &g_stFrameworkNetwork, "SocketOptions::%s-Size of the %s buffer is set to zero.", pszFunction,
                 pszWhich);
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        res = SetIntOption(pszFunction, nHandle, SOL_SOCKET, nOption, static_cast<int>(uSize));
    }
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::%sExit(%x)", pszFunction, res);
    return res;
}
}  // namespace

QvResult SetSockOptTransmitBufferSize(int nHandle, unsigned uSize)
{
    return SetBufferSize("SetSockOptTransmitBufferSize", "transmit", nHandle, SO_SNDBUF, uSize);
}

QvResult SetSockOptReceiveBufferSize(int nHandle, unsigned uSize)
{
    return SetBufferSize("SetSockOptReceiveBufferSize", "receive", nHandle, SO_RCVBUF, uSize);
}

QvResult SetSockOptNoSigPipe(int nHandle, bool bEnable)
{
#ifdef SO_NOSIGPIPE
    return SetBoolOption("SetSockOptNoSigPipe", nHandle, SOL_SOCKET, SO_NOSIGPIPE, bEnable);
#else
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptNoSigPipe(%p, %i)", HandleAsPointer(nHandle), bEnable);
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptNoSigPipeExit(%x)", resS_OK);
    return resS_OK;
#endif
}

QvResult SetSockOptReuseAddress(int nHandle, bool bEnable)
{
    return SetBoolOption("SetSockOptReuseAddress", nHandle, SOL_SOCKET, SO_REUSEADDR, bEnable);
}

QvResult SetSockOptKeepAliveEnable(int nHandle, bool bEnable)
{
    return SetBoolOption("SetSockOptKeepAliveEnable", nHandle, SOL_SOCKET, SO_KEEPALIVE, bEnable);
}

QvResult SetSockOptBroadcast(int nHandle, bool bEnable)
{
    return SetBoolOption("SetSockOptBroadcast", nHandle, SOL_SOCKET, SO_BROADCAST, bEnable);
}

QvResult SetSockOptNagle(int nHandle, bool bEnable)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptNagle(%p, %i)", HandleAsPointer(nHandle), bEnable);
    const QvResult res = SetIntOption("SetSockOptNagle", nHandle, IPPROTO_TCP, TCP_NODELAY, bEnable ? 0 : 1);
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptNagleExit(%x)", res);
    return res;
}

QvResult SetSockOptLinger(int nHandle, bool bEnable, unsigned uSeconds)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptLinger(%p, %i, %u)", HandleAsPointer(nHandle), bEnable,
             uSeconds);
    linger stLinger;
    stLinger.l_onoff = bEnable ? 1 : 0;
    stLinger.l_linger = static_cast<int>(uSeconds);
    if (setsockopt(nHandle, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger)) == -1)
    {
        const QvResult resError = GetSocketErrorId();
        QvTrace2(0, &g_stFrameworkNetwork,
                 "SocketOptions::SetSockOptLinger-Cannot set the socket option, error %x : %s.", resError,
                 QvResultGetMsgStr(resError));
    }
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptLingerExit(%x)", resS_OK);
    return resS_OK;
}

QvResult SetSockOptTos(int nHandle, uint8_t uTos)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptTos(%p, %u)", HandleAsPointer(nHandle), uTos);
    const QvResult res = SetIntOption("SetSockOptTos", nHandle, IPPROTO_IP, IP_TOS, uTos);
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptTosExit(%x)", res);
    return res;
}

QvResult SetSockOptBlocking(int nHandle, bool bBlocking)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptBlocking(%p, %i)", HandleAsPointer(nHandle),
             bBlocking);
    int nNonBlocking = bBlocking ? 0 : 1;
    QvResult res = resS_OK;
    if (ioctl(nHandle, FIONBIO, &nNonBlocking) == -1)
    {
        res = GetSocketErrorId();
        QvTrace2(0, &g_stFrameworkNetwork,
                 "SocketOptions::SetSockOptBlocking-Cannot control the I/O mode of the socket.");
    }
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOptBlockingExit(%x)", res);
    return res;
}

QvResult SetSockOpt8021QUserPriority(int nHandle, bool bEnable, uint8_t uPriority)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOpt8021QUserPriority(%p, %i, %u)",
             HandleAsPointer(nHandle), bEnable, uPriority);
    QvTrace2(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOpt8021QUserPriority-Feature not implemented.");
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::SetSockOpt8021QUserPriorityExit(%x)", resS_OK);
    return resS_OK;
}

QvResult GetSockOptError(int nHandle, unsigned* puPending)
{
    QvTrace6(0, &g_stFrameworkNetwork, "SocketOptions::GetSockOptError(%p, %p)", HandleAsPointer(nHandle),
             static_cast<void*>(puPending));
    int nPending = 0;
    socklen_t uLength = sizeof(nPending);
    QvResult res = resS_OK;
    if (getsockopt(nHandle, SOL_SOCKET, SO_ERROR, &nPending, &uLength) == -1)
    {
        res = GetSocketErrorId();
        QvTrace2(0, &g_stFrameworkNetwork, "SocketOptions::GetSockOptError-Cannot get the socket options.");
    }
    else if (puPending != nullptr)
    {
        *puPending = static_cast<unsigned>(nPending);
    }
    QvTrace7(0, &g_stFrameworkNetwork, "SocketOptions::GetSockOptErrorExit(%x)", res);
    return res;
}
