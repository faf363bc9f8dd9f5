// The base of every component interface, and the non-delegating side of a component.
//
// Every interface of a component answers QueryIf, AddIfRef and ReleaseIfRef on behalf of the
// object (or of the aggregating object when it is aggregated). The non-delegating operations
// always act on the object itself; an aggregating object holds its inner objects through them.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/ECom/SEComGuid.h"

class IEComUnknown
{
public:
    // Stores the asked interface with a new reference in *ppInterface, or null with
    // resFE_TARVOFW_ECOM_NO_INTERFACE.
    virtual QvResult QueryIf(const SEComGuid* pIid, void** ppInterface) = 0;
    // Both return the new reference count.
    virtual unsigned AddIfRef() = 0;
    virtual unsigned ReleaseIfRef() = 0;
    // Objects are destroyed by their last release, never through an interface.
    virtual ~IEComUnknown() {}
};

class IEComNonDelegatingUnknown
{
public:
    virtual QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) = 0;
    virtual unsigned NonDelegatingAddIfRef() = 0;
    virtual unsigned NonDelegatingReleaseIfRef() = 0;
    virtual ~IEComNonDelegatingUnknown() {}
};

inline constexpr SEComGuid IID_IEComUnknown = MakeEComGuid("IEComUnknown");
