// What the core reaches of the core services, which sit above it and so cannot be included here:
// a table of plain functions that the stack's start-up fills once every package is linked. A
// missing table (a core used alone, as in its own tests) leaves these values and objects out.
#pragma once

#include "Framework/Basic/Result.h"

class CSipConnectionBlacklist;
class CSipPacket;
class CSipPersistentConnectionList;
class CSipTransportMgr;
class CSocketAddr;

struct SSipCoreSvcHooks
{
    // Configuration values owned by the services; each runs on the thread that owns its value.
    void (*pfnSetUdpMaxSizeThreshold)(unsigned int uBytes);  // core thread
    void (*pfnSetSupportedSipTransport)(int nTransports);    // resolver thread
    void (*pfnSetSupportedDnsQueries)(int nQueries);         // resolver thread
    void (*pfnSetFailoverMode)(int nMode);                   // resolver thread
    void (*pfnSetSupportedIpVersion)(int nVersion);          // resolver thread
    int (*pfnGetSupportedIpVersion)();
    void (*pfnSetAddRport)(bool bAdd);
    void (*pfnSetBlacklist)(CSipConnectionBlacklist* pBlacklist);  // the reference passes to the stack
    CSipConnectionBlacklist* (*pfnGetBlacklist)();

    // Start-up, once the transport manager exists: hands it to the persistent connection list's
    // class, creates the stack's list and the blacklist when none was given.
    QvResult (*pfnStartup)(CSipTransportMgr& rTransportMgr, CSipPersistentConnectionList*& rpList);
    // Start of the shutdown, before the transport goes: the list lets its connections go.
    void (*pfnShutdown)(CSipPersistentConnectionList& rList);
    // End of the shutdown: the list is released (the transport held it as an observer until now),
    // the class pointers are cleared and the blacklist is released.
    void (*pfnShutdownCompleted)(CSipPersistentConnectionList* pList);
    // A local address leaves the stack: the list stops using it.
    void (*pfnRemoveLocalAddress)(CSipPersistentConnectionList& rList, const CSocketAddr& rAddress);
    // Where a response the core makes itself goes, from its top Via (destination selection).
    void (*pfnSetResponsePeerAddress)(CSipPacket& rResponse);
};
