// A host's reachability as the application knows it.
#pragma once

namespace platform
{

enum EReachabilityStatus
{
    eREACHABILITY_NONE = 0,
    // Any interface that is not a mobile data one, loopback included.
    eREACHABILITY_LOCAL = 1,
    eREACHABILITY_WWAN = 2
};

}  // namespace platform
