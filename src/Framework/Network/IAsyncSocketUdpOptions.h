// Datagram options of a UDP socket (kept until the native socket exists, like every option).
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IAsyncSocketUdpOptions = MakeEComGuid("IAsyncSocketUdpOptions");

class IAsyncSocketUdpOptions : public IEComUnknown
{
public:
    virtual QvResult SetBroadcast(bool bEnable) = 0;
};
