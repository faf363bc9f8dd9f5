// Plain BSD sockets on 127.0.0.1 acting as the far end of the synchronous sockets under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Framework/Network/CSocketAddr.h"

// Bound, takes a free loopback port.
inline const CSocketAddr g_loopbackAnyPort("127.0.0.1", 0);

class CPeerSocket
{
public:
    explicit CPeerSocket(int nType)
    {
        m_nHandle = socket(AF_INET, nType | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nHandle, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
        socklen_t uLength = sizeof(stAddr);
        getsockname(m_nHandle, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
        m_uPort = ntohs(stAddr.sin_port);
        if (nType == SOCK_STREAM)
        {
            listen(m_nHandle, 8);
        }
    }
    ~CPeerSocket()
    {
        if (m_nHandle != -1)
        {
            close(m_nHandle);
        }
    }

    int Handle() const { return m_nHandle; }
    uint16_t Port() const { return m_uPort; }
    CSocketAddr Address() const { return CSocketAddr("127.0.0.1", m_uPort); }

    // Waits (bounded) until the handle is readable.
    static bool WaitReadable(int nHandle, int nTimeoutMs = 5000)
    {
        pollfd stPoll = {nHandle, POLLIN, 0};
        return poll(&stPoll, 1, nTimeoutMs) == 1;
    }

    // Receives one datagram and sends it back to where it came from.
    bool EchoOneDatagram()
    {
        if (!WaitReadable(m_nHandle))
        {
            return false;
        }
        std::vector<unsigned char> vecBuffer(65536);
        sockaddr_in stFrom = {};
        socklen_t uLength = sizeof(stFrom);
        const ssize_t nReceived =
            recvfrom(m_nHandle, vecBuffer.data(), vecBuffer.size(), 0, reinterpret_cast<sockaddr*>(&stFrom), &uLength);
        return nReceived >= 0 && sendto(m_nHandle, vecBuffer.data(), static_cast<size_t>(nReceived), 0,
                                        reinterpret_cast<sockaddr*>(&stFrom), uLength) == nReceived;
    }

private:
    int m_nHandle = -1;
    uint16_t m_uPort = 0;
};
