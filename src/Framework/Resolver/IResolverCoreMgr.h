// Reports of the resolver's transport to the lookups above it, on the resolver's thread.
#pragma once

#include "Framework/Resolver/CDnsPacket.h"

class IResolverCoreMgr
{
public:
    // A transaction completed: once per waiting query, with the answer (or a local failure
    // answer). The packet lives only during the call.
    virtual void EvResponseReceivedA(CDnsPacket& rPacket, void* pvOpaque) = 0;
    // A cancelled query left its transaction; no answer follows for it.
    virtual void EvQueryCanceledA(void* pvOpaque) = 0;

protected:
    virtual ~IResolverCoreMgr() {}
};
