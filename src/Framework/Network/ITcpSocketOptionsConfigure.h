// Applies a set of remembered options to a socket through its option interfaces.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class IAsyncSocket;

inline constexpr SEComGuid IID_ITcpSocketOptionsConfigure = MakeEComGuid("ITcpSocketOptionsConfigure");

class ITcpSocketOptionsConfigure : public IEComUnknown
{
public:
    virtual QvResult ApplyOptions(IAsyncSocket* pSocket) = 0;
};
