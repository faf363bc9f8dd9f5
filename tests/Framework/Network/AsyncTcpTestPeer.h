// Plain TCP endpoints on 127.0.0.1 for the asynchronous TCP socket tests: a port nobody
// listens on, a listener whose queue is full (its peers never hear back), socket options read
// back from a handle.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Framework/Network/CSocketAddr.h"

inline int ReadIntOption(int nHandle, int nLevel, int nOption)
{
    int nValue = -1;
    socklen_t uLength = sizeof(nValue);
    getsockopt(nHandle, nLevel, nOption, &nValue, &uLength);
    return nValue;
}

inline uint16_t LocalPortOf(int nHandle)
{
    sockaddr_in stAddr = {};
    socklen_t uLength = sizeof(stAddr);
    getsockname(nHandle, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
    return ntohs(stAddr.sin_port);
}

// A TCP handle bound to 127.0.0.1 on a port of the system's choice.
class CBoundTcpHandle
{
public:
    CBoundTcpHandle()
    {
        m_nHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nHandle, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
        m_uPort = LocalPortOf(m_nHandle);
    }
    ~CBoundTcpHandle() { close(m_nHandle); }
    CBoundTcpHandle(const CBoundTcpHandle&) = delete;
    CBoundTcpHandle& operator=(const CBoundTcpHandle&) = delete;

    int Handle() const { return m_nHandle; }
    uint16_t Port() const { return m_uPort; }
    CSocketAddr Address() const { return CSocketAddr("127.0.0.1", m_uPort); }

private:
    int m_nHandle;
    uint16_t m_uPort;
};

// A listener that never accepts, its queue filled by connections of its own: a connection
// attempt to it gets no answer at all (its SYN is dropped), without any packet leaving the host.
class CSaturatedListener
{
public:
    CSaturatedListener()
    {
        listen(m_listener.Handle(), 0);
        for (int i = 0; i < 3; ++i)
        {
            const int nFiller = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in stTo = {};
            stTo.sin_family = AF_INET;
            stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            stTo.sin_port = htons(m_listener.Port());
            connect(nFiller, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
            m_vecFillers.push_back(nFiller);
        }
    }
    ~CSaturatedListener()
    {
        for (int nFiller : m_vecFillers)
        {
            close(nFiller);
        }
    }
    CSaturatedListener(const CSaturatedListener&) = delete;
    CSaturatedListener& operator=(const CSaturatedListener&) = delete;

    CSocketAddr Address() const { return m_listener.Address(); }

private:
    CBoundTcpHandle m_listener;
    std::vector<int> m_vecFillers;
};
