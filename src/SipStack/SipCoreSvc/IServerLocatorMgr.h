// The answers of a server locator, given on the locator's (resolver) thread. Each hands back
// the list that the request passed in, filled; the list stays the caller's.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/SNaptrRecord.h"
#include "Framework/Resolver/SSrvRecord.h"

class IServerLocatorMgr
{
public:
    virtual void OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque) = 0;
    virtual void OnTargetResolved(CList<SNaptrRecord>* plststRecord, void* opaque) = 0;
    virtual void OnTargetResolved(CList<SSrvRecord>* plststRecord, void* opaque) = 0;
    virtual void OnTargetResolved(CList<CSocketAddr>* plstAddress, void* opaque) = 0;

    virtual ~IServerLocatorMgr() {}
};
