// How the persistent connection list turns a host into targets: the stack's server locator in
// the stack, a scripted one in tests.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/Resolver/SNaptrRecord.h"

class IUri;

// The list's side: the answer of an asynchronous resolution, on any thread.
class ISipPersistentConnectionLocatorMgr
{
public:
    virtual void OnAllTargetsResolved(CList<SNaptrRecord>* plstRecords, void* opaque) = 0;

    virtual ~ISipPersistentConnectionLocatorMgr() {}
};

class ISipPersistentConnectionLocator
{
public:
    // Takes the URI and the list. 0: the targets are in the list now and rplstResolved names it;
    // resSW_SIPCORE_WAIT_ASYNC_RESPONSE: the list comes back filled through OnAllTargetsResolved
    // of pMgr; a failure: both are gone and nothing follows.
    virtual QvResult ResolveUri(IUri* pUri, CList<SNaptrRecord>* plstRecords, ISipPersistentConnectionLocatorMgr* pMgr,
                                void* opaque, CList<SNaptrRecord>*& rplstResolved) = 0;
    // Ends the locator; requests still queued are dropped with it.
    virtual void Release() = 0;

    virtual ~ISipPersistentConnectionLocator() {}
};
