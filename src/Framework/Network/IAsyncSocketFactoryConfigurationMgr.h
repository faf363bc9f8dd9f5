// Hook of the socket factory through which other packages set options on every socket it made,
// right before the socket's native bind, on the socket's servicing thread.
#pragma once

#include "Framework/Basic/Result.h"

class IAsyncSocket;

class IAsyncSocketFactoryConfigurationMgr
{
public:
    enum EAnswer : QvResult
    {
        eHANDLED = 1,
        eNOT_HANDLED = 2
    };

    // Any other answer fails the socket's bind.
    virtual QvResult EvConfigurationRequested(const char* const* ppszType, unsigned int uSize,
                                              IAsyncSocket* pSocket) = 0;

protected:
    virtual ~IAsyncSocketFactoryConfigurationMgr() {}
};
