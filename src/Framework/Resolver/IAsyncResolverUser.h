// Callbacks of the asynchronous resolver to its users, on the resolver's thread. The lists belong
// to the resolver and live only during the call; an empty list means that nothing was found.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/CDnsPacket.h"

class IAsyncResolverUser
{
public:
    // End of a host lookup.
    virtual void EvAsyncResolverUserResponseReceived(CList<CSocketAddr>& rlstAddresses, void* pvOpaque) = 0;
    // End of a reverse lookup.
    virtual void EvAsyncResolverUserResponseReceived(CList<CString>& rlstNames, void* pvOpaque) = 0;
    // End of an SRV lookup: every record holds at least one address.
    virtual void EvAsyncResolverUserResponseReceived(CList<CDnsPacket::SSrvRecordData>& rlstServices,
                                                     void* pvOpaque) = 0;
    // End of a NAPTR lookup: every record holds at least one SRV record.
    virtual void EvAsyncResolverUserResponseReceived(CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                                     void* pvOpaque) = 0;
    // Users are not called once the resolver's release has begun: they may be gone already. A user
    // that is sure to outlive its lookups (a caller blocked on the answer) says so, asked when a
    // lookup starts; such a lookup still in progress at the release ends with
    // EvAsyncResolverUserAborted.
    virtual bool OutlivesItsLookups() const { return false; }
    virtual void EvAsyncResolverUserAborted(void* pvOpaque) { (void)pvOpaque; }

    virtual ~IAsyncResolverUser() {}
};
