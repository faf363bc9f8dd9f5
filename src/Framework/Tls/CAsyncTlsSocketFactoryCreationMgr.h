// The socket factory's creation manager for TLS: it answers every label list whose two bottom
// labels are a TLS label over a TCP label, with a TLS client or accepted socket ("m=client",
// "m=accepted") or a TLS listening socket ("m=server"), and leaves every other list to the next
// manager. One instance, registered from InitializeCAsyncTlsSocketFactoryCreationMgr to
// FinalizeCAsyncTlsSocketFactoryCreationMgr.
#pragma once

#include "Framework/Network/IAsyncSocketFactoryCreationMgr.h"

class CAsyncTlsSocketFactoryCreationMgr : public IAsyncSocketFactoryCreationMgr
{
public:
    CAsyncTlsSocketFactoryCreationMgr();
    ~CAsyncTlsSocketFactoryCreationMgr() override;

    QvResult EvCreationRequested(IEComUnknown* pServicingThread, const char* const* ppszType, unsigned int uSize,
                                 IAsyncSocket** ppSocket) override;
};

QvResult InitializeCAsyncTlsSocketFactoryCreationMgr();
QvResult FinalizeCAsyncTlsSocketFactoryCreationMgr();
