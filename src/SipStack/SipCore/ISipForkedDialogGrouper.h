// A request sent towards a forking proxy may create several dialogs; the grouper of that request
// routes each further remote party to a SIP context of its own, made by its manager.
#pragma once

#include "Framework/Basic/Result.h"

class CSipPacket;
class ISipContext;

class ISipForkedDialogGrouper
{
public:
    // The manager made newContext for the remote party of the packet; the grouper attaches
    // itself to it and makes it handle the packet. opq reaches the request context made there.
    virtual QvResult ContextCreated(ISipContext& rNewContext, const CSipPacket& rPacket, void* opq) = 0;
    virtual unsigned int AddRef() = 0;
    virtual unsigned int ReleaseRef() = 0;

    virtual ~ISipForkedDialogGrouper() {}
};

class ISipForkedDialogGrouperMgr
{
public:
    // A packet of a new remote party arrived: a new SIP context is needed for it.
    virtual void EvNewDialogNeeded(ISipForkedDialogGrouper& rGrouper, const CSipPacket& rPacket,
                                   ISipContext& rOriginator) = 0;

    virtual ~ISipForkedDialogGrouperMgr() {}
};
