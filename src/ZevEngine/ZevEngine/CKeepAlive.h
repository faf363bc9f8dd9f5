// Creation manager of the socket factory: every SIP socket stack the transport asks for (first
// label "SIP") is built as a keep-alive socket around the plain UDP, TCP or TLS socket, so that
// the signalling path stays open through NATs while the phone is idle. Listening sockets are
// left to the factory. Registered with the factory for its whole life.
#pragma once

#include "Framework/Network/IAsyncSocketFactoryCreationMgr.h"

class CKeepAlive : public IAsyncSocketFactoryCreationMgr
{
public:
    CKeepAlive();
    ~CKeepAlive() override;
    CKeepAlive(const CKeepAlive&) = delete;
    CKeepAlive& operator=(const CKeepAlive&) = delete;

    QvResult EvCreationRequested(IEComUnknown* pServicingThread, const char* const* ppszType, unsigned int uSize,
                                 IAsyncSocket** ppSocket) override;
};
