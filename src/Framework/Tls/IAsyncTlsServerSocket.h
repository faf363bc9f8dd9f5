// The context a TLS listening socket gives every connection it accepts.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CTlsContext;

inline constexpr SEComGuid IID_IAsyncTlsServerSocket = MakeEComGuid("IAsyncTlsServerSocket");

class IAsyncTlsServerSocket : public IEComUnknown
{
public:
    virtual QvResult GetAcceptedTlsContext(CTlsContext* pContext) const = 0;
    virtual QvResult SetAcceptedTlsContext(const CTlsContext* pContext) = 0;
};
