// Test support: a port on 127.0.0.1 held for the object's life, for a peer program a test starts
// (openssl s_server, dnsmasq). Its UDP and TCP sockets are bound with SO_REUSEADDR, the UDP one
// connected to itself and the TCP one never listening: a peer that binds the port with
// SO_REUSEADDR gets it and all its traffic, while nothing else looking for a free port can take
// it in between, as it could a port merely found free and closed again.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>

namespace test_support
{
class CLoopbackPort
{
public:
    CLoopbackPort()
    {
        // The UDP port of the same number may be in use: then another number.
        for (unsigned uTry = 0; uTry < 20 && m_uPort == 0; ++uTry)
        {
            Close();
            sockaddr_in stAddress = Loopback(0);
            socklen_t uLength = sizeof(stAddress);
            m_nTcp = Open(SOCK_STREAM);
            if (m_nTcp < 0 || bind(m_nTcp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) != 0 ||
                getsockname(m_nTcp, reinterpret_cast<sockaddr*>(&stAddress), &uLength) != 0)
            {
                continue;
            }
            m_nUdp = Open(SOCK_DGRAM);
            if (m_nUdp >= 0 && bind(m_nUdp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0 &&
                connect(m_nUdp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0)
            {
                m_uPort = ntohs(stAddress.sin_port);
            }
        }
    }
    ~CLoopbackPort() { Close(); }
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    // 0 when no port could be had.
    uint16_t GetPort() const { return m_uPort; }

private:
    static sockaddr_in Loopback(uint16_t uPort)
    {
        sockaddr_in stAddress{};
        stAddress.sin_family = AF_INET;
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stAddress.sin_port = htons(uPort);
        return stAddress;
    }

    static int Open(int nType)
    {
        const int nSocket = socket(AF_INET, nType | SOCK_CLOEXEC, 0);
        const int nOn = 1;
        if (nSocket >= 0)
        {
            setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
        }
        return nSocket;
    }

    void Close()
    {
        for (int* pnSocket : {&m_nTcp, &m_nUdp})
        {
            if (*pnSocket >= 0)
            {
                close(*pnSocket);
                *pnSocket = -1;
            }
        }
    }

    int m_nTcp = -1;
    int m_nUdp = -1;
    uint16_t m_uPort = 0;
};

// A loopback port no socket holds right now, for a peer program (SIPp) that binds the port itself
// and may not share it with a held socket; prefer CLoopbackPort where the peer can.
inline uint16_t FreePort(int nType)
{
    const int nFd = socket(AF_INET, nType, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t uLen = sizeof(addr);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &uLen);
    close(nFd);
    return ntohs(addr.sin_port);
}

// True while some socket holds UDP uPort on the loopback address (a peer has bound it).
inline bool UdpPortTaken(uint16_t uPort)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    const bool bTaken = bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    close(nFd);
    return bTaken;
}
}  // namespace test_support
