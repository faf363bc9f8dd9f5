// Buffer sizes of a socket. Set before the native socket exists, a value is kept and applied
// when it is created; afterwards it goes to the native socket at once.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IAsyncSocketBufferSizeOptions = MakeEComGuid("IAsyncSocketBufferSizeOptions");

class IAsyncSocketBufferSizeOptions : public IEComUnknown
{
public:
    virtual QvResult SetReceiveBufferSize(unsigned int uBytes) = 0;
    virtual QvResult SetTransmitBufferSize(unsigned int uBytes) = 0;
};
