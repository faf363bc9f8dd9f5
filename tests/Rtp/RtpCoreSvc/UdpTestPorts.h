// Test tools of the UDP transports: a port held on a local address, and a fence that waits until
// the loopback has delivered everything sent before it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Rtp/RtpTestDoubles.h"

namespace rtp_test
{
// A UDP socket bound on a local address (127.0.0.1 unless told) for as long as the object lives;
// port 0 picks a free one.
class CHeldPort
{
public:
    explicit CHeldPort(uint16_t uPort = 0, const char* pszAddress = "127.0.0.1")
    {
        m_nFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        inet_pton(AF_INET, pszAddress, &stAddr.sin_addr);
        stAddr.sin_port = htons(uPort);
        if (bind(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0)
        {
            close(m_nFd);
            m_nFd = -1;
            return;
        }
        socklen_t uLen = sizeof(stAddr);
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen);
        m_uPort = ntohs(stAddr.sin_port);
    }
    ~CHeldPort()
    {
        if (m_nFd != -1)
        {
            close(m_nFd);
        }
    }
    CHeldPort(const CHeldPort&) = delete;
    CHeldPort& operator=(const CHeldPort&) = delete;
    bool Held() const { return m_nFd != -1; }
    bool SendTo(uint16_t uPort, const Bytes& rDatagram, const char* pszTo = "127.0.0.1") const
    {
        sockaddr_in stTo = {};
        stTo.sin_family = AF_INET;
        inet_pton(AF_INET, pszTo, &stTo.sin_addr);
        stTo.sin_port = htons(uPort);
        return sendto(m_nFd, rDatagram.data(), rDatagram.size(), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)) ==
               static_cast<ssize_t>(rDatagram.size());
    }
    uint16_t Port() const { return m_uPort; }
    // Waits (a second of real time at most) for a datagram and reads it.
    bool Receive() const
    {
        pollfd stPoll = {m_nFd, POLLIN, 0};
        unsigned char auBuffer[2048];
        return poll(&stPoll, 1, 1000) == 1 && recv(m_nFd, auBuffer, sizeof(auBuffer), 0) >= 0;
    }
    // Reads what is waiting; the number of datagrams.
    unsigned Drain() const
    {
        unsigned uCount = 0;
        unsigned char auBuffer[2048];
        while (recv(m_nFd, auBuffer, sizeof(auBuffer), MSG_DONTWAIT) >= 0)
        {
            ++uCount;
        }
        return uCount;
    }

private:
    int m_nFd = -1;
    uint16_t m_uPort = 0;
};

// A datagram sent over the loopback is delivered by the kernel's receive processing, which a busy
// machine may run after sendto() has returned, even after the next tick's reads. Datagrams sent
// from one CPU are delivered in the order sent: while the object lives the thread stays on its
// CPU, and Wait() returns once a probe sent after everything else has arrived, so each datagram
// sent before is queued at its socket (or dropped there).
class CLoopbackFence
{
public:
    CLoopbackFence()
    {
        CPU_ZERO(&m_stFormer);
        m_bPinned = sched_getaffinity(0, sizeof(m_stFormer), &m_stFormer) == 0;
        cpu_set_t stHere;
        CPU_ZERO(&stHere);
        CPU_SET(sched_getcpu(), &stHere);
        m_bPinned = m_bPinned && sched_setaffinity(0, sizeof(stHere), &stHere) == 0;
    }
    ~CLoopbackFence()
    {
        if (m_bPinned)
        {
            sched_setaffinity(0, sizeof(m_stFormer), &m_stFormer);
        }
    }
    CLoopbackFence(const CLoopbackFence&) = delete;
    CLoopbackFence& operator=(const CLoopbackFence&) = delete;
    bool Ready() const { return m_bPinned && m_probe.Held() && m_sender.Held(); }
    bool Wait() const { return m_sender.SendTo(m_probe.Port(), Bytes(1, 0)) && m_probe.Receive(); }

private:
    cpu_set_t m_stFormer;
    bool m_bPinned = false;
    CHeldPort m_probe;
    CHeldPort m_sender;
};
}  // namespace rtp_test
