// The SIP transport as the SIP-stack benchmarks set it up on one pumped thread: its classes on
// top of the framework's base modules, and a UDP listener on a free loopback port.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

#include "SippBenchSupport.h"

namespace sipp_bench
{
// Records the one result of a transport command.
class CResultUser : public ISipTransportUser
{
public:
    void EvCommandResult(int nResult, void*) override
    {
        m_nResult = nResult;
        m_bDone = true;
    }
    int m_nResult = 1;
    bool m_bDone = false;
};

inline void InitializeTransportModules()
{
    InitializeBaseModules();
    InitializeCTcpSocketOptions();
    InitializeCAsyncUdpSocket();
    InitializeCAsyncTcpSocket();
    InitializeCAsyncTcpServerSocket();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    CSipPacket::InitializeCSipPacket();
    CSipClientSocket::InitializeCSipClientSocket();
    CSipParserSvc::InitializeCSipParserSvc();
    InitializeCSipAsyncSocketFactoryConfigurationMgr();
    CSipConnectionSvc::InitializeCSipConnectionSvc();
    CSipServerSocket::InitializeCSipServerSocket();
}

// Listens for UDP on 127.0.0.1 and tells the parser service the address; 0 when five free ports
// in a row were taken by others first.
inline uint16_t ListenUdpOnFreePort(CSipTransportMgr& rTransport, IEComUnknown* pThread)
{
    uint16_t uPort = 0;
    for (int nTry = 0; nTry < 5 && uPort == 0; ++nTry)
    {
        const uint16_t uCandidate = FreePort(SOCK_DGRAM);
        CResultUser listen;
        rTransport.ListenA(eUDP, CSocketAddr("127.0.0.1", uCandidate), &listen, nullptr);
        while (!listen.m_bDone)
        {
            Pump(pThread);
        }
        uPort = listen.m_nResult == 0 ? uCandidate : 0;
    }
    rTransport.AddListenAddressInParserSvcA("127.0.0.1", uPort, nullptr);
    return uPort;
}
}  // namespace sipp_bench
