// TCP options of a stream socket (kept until the native socket exists, like every option).
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IAsyncSocketTcpOptions = MakeEComGuid("IAsyncSocketTcpOptions");

class IAsyncSocketTcpOptions : public IEComUnknown
{
public:
    virtual QvResult SetKeepAlive(bool bEnable) = 0;
    // true keeps Nagle's algorithm, false sets TCP_NODELAY.
    virtual QvResult SetNagle(bool bEnable) = 0;
    // Time allowed to an outgoing connection; all ones: no limit.
    virtual void SetConnectTimeoutMs(unsigned long long uTimeoutMs) = 0;
};
