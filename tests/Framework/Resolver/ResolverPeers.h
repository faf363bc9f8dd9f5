// Real DNS peers of the resolver tests on 127.0.0.1 (shared with other tests in
// support/DnsPeers.h), and a UDP port that refuses every datagram.
#pragma once

#include "support/DnsPeers.h"

namespace resolver_test
{
using test_support::AnswersOn;
using test_support::CDnsmasq;
using test_support::CPeerProcess;
using test_support::CResponder;
using test_support::SLoggedQuery;

// A UDP port on 127.0.0.1 where every datagram draws a refusal, held for the object's life: the
// socket is connected to itself, so datagrams from anyone else match no socket, and no program
// running alongside can bind the port meanwhile (a port merely found free could be taken).
class CRefusingPort
{
public:
    CRefusingPort()
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddress{};
        stAddress.sin_family = AF_INET;
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(stAddress);
        if (m_nSocket >= 0 && bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0 &&
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), &uLength) == 0 &&
            connect(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0)
        {
            m_uPort = ntohs(stAddress.sin_port);
        }
    }
    ~CRefusingPort()
    {
        if (m_nSocket >= 0)
        {
            close(m_nSocket);
        }
    }
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;

    uint16_t GetPort() const { return m_uPort; }

private:
    int m_nSocket = -1;
    uint16_t m_uPort = 0;
};

}  // namespace resolver_test
