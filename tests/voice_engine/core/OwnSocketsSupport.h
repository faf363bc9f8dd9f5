// Test support for the engine's own sockets: a free loopback port pair, and a test run again in a
// network namespace of its own with the extra local addresses the source filters are tried on.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/OwnNetworkNamespace.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"

namespace ve_test
{
// A UDP port pair (RTP, RTP + 1) free on the loopback address right now.
inline uint16_t FreePortPair()
{
    for (int nTry = 0; nTry < 50; ++nTry)
    {
        const uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
        if (uPort != 0 && uPort < 65534 && !test_support::UdpPortTaken(static_cast<uint16_t>(uPort + 1)))
        {
            return uPort;
        }
    }
    return 0;
}

// Runs the calling test again inside its own network namespace with extra local addresses: 1 for
// that inner run, which goes on with the test; 0 once the inner run is checked; -1 without a
// namespace here.
inline int InOwnNamespaceWithAddresses(const char* szTest)
{
    if (test_support::InOwnNetworkNamespace())
    {
        return 1;
    }
    int nStatus = 0;
    std::string strOutput;
    const std::string strSetup =
        "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
        "for a in 192.168.100.100 10.10.1.1 10.0.0.5 10.0.0.6 192.168.1.1 203.0.113.5 198.51.100.7; do "
        "ip addr add $a/32 dev lo; done && "
        "ip -6 addr add fd00:1:2:3::5/128 dev lo && ip -6 addr add fd00:1:2:3::6/128 dev lo && "
        "ip -6 addr add fd00:9:9:9::5/128 dev lo";
    if (!test_support::RunInOwnNetworkNamespace(szTest, nStatus, strOutput, strSetup))
    {
        return -1;
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    return 0;
}

// dumpcap capturing the UDP datagrams on the loopback interface from construction to Stop, read
// by tshark afterwards. Only inside a namespace of the test's own, where the test may capture and
// sees no one else's packets. dumpcap starts much faster than tshark on a loaded machine.
class CLoopbackCapture
{
public:
    CLoopbackCapture() : m_file(".pcapng")
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", m_file.Path().c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~CLoopbackCapture() { Stop(); }
    CLoopbackCapture(const CLoopbackCapture&) = delete;
    CLoopbackCapture& operator=(const CLoopbackCapture&) = delete;

    // The file is there before the capture runs, and dumpcap writes each packet at once: probes to
    // the discard port go out until the file grows.
    bool Started() const
    {
        if (m_pid <= 0 || !test_support::WaitUntil([&] { return Size() > 0; }, 60))
        {
            return false;
        }
        const long nHeader = Size();
        const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stTo{};
        stTo.sin_family = AF_INET;
        stTo.sin_port = htons(9);
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bStarted = test_support::WaitUntil(
            [&] {
                sendto(nFd, "probe", 5, 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
                usleep(20000);
                return Size() > nHeader;
            },
            60);
        close(nFd);
        return bStarted;
    }
    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGINT);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Source and destination port of each datagram captured.
    std::vector<std::vector<std::string>> Captured() const
    {
        return test_support::TsharkFields(m_file.Path(), "", {"udp.srcport", "udp.dstport"});
    }

private:
    long Size() const
    {
        struct stat st;
        return stat(m_file.Path().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }

    test_support::CTempFileName m_file;
    pid_t m_pid = -1;
};
}  // namespace ve_test

#define RUN_IN_OWN_NAMESPACE_OF(suite, name)                                                                           \
    switch (ve_test::InOwnNamespaceWithAddresses(suite "." name))                                                      \
    {                                                                                                                  \
    case -1: GTEST_SKIP() << "no network namespace of our own here";                                                   \
    case 0: return;                                                                                                    \
    default: break;                                                                                                    \
    }
