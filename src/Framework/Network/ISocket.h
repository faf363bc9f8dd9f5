// The common operations of the synchronous sockets, one BSD handle each. Release() destroys the
// object: the interfaces have no reference count.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Network/CSocketAddr.h"

class ISocket
{
public:
    enum ECloseBehavior
    {
        eCLOSE_GRACEFUL = 0,
        // For TCP: linger on with a time of 0, so the connection is reset instead of shut down.
        eCLOSE_FORCED = 1
    };

    enum ESocketType
    {
        eSTREAM = 0,
        eDATAGRAM = 1
    };

    enum EProtocolFamily
    {
        ePF_INET = 0,
        ePF_INET6 = 1,
        ePF_NONE = 2  // no handle created yet
    };

    virtual QvResult Close(ECloseBehavior eBehavior) = 0;
    virtual QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const = 0;
    virtual QvResult GetProtocolFamily(EProtocolFamily* peFamily) const = 0;
    virtual QvResult GetAddressFamily(CSocketAddr::EAddressFamily* peFamily) const = 0;
    virtual QvResult GetSocketType(ESocketType* peType) const = 0;
    virtual QvResult Release() = 0;
    virtual QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority) = 0;
    virtual QvResult SetTos(uint8_t uTos) = 0;

protected:
    virtual ~ISocket() {}
};
