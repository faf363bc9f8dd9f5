// Configures the phone's TCP connections as the socket factory builds them: with the keep-alive
// option, every outgoing and accepted TCP socket (the one under a TLS socket too) sends TCP
// keep-alives, so that a registration's connection survives idle middle boxes. Registered with
// the factory for its whole life.
#pragma once

#include "Framework/Network/IAsyncSocketFactoryConfigurationMgr.h"

class CUAAsyncSocketFactoryConfigurationMgr : public IAsyncSocketFactoryConfigurationMgr
{
public:
    // Bit set.
    enum ESocketOptions : unsigned
    {
        eNO_OPTIONS = 0,
        eENABLE_TCP_KEEP_ALIVE = 1
    };

    explicit CUAAsyncSocketFactoryConfigurationMgr(unsigned uOptions);
    ~CUAAsyncSocketFactoryConfigurationMgr() override;
    CUAAsyncSocketFactoryConfigurationMgr(const CUAAsyncSocketFactoryConfigurationMgr&) = delete;
    CUAAsyncSocketFactoryConfigurationMgr& operator=(const CUAAsyncSocketFactoryConfigurationMgr&) = delete;

    // 1 configured; 2 for every other socket (listening, datagram, no TCP options) or option set.
    QvResult EvConfigurationRequested(const char* const* ppszType, unsigned int uSize, IAsyncSocket* pSocket) override;

private:
    unsigned m_uOptions;
};
