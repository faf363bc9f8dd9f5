// The destination selection service of a SIP context: the next hop of its packets before server
// location resolves it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipUri;

inline constexpr SEComGuid IID_ISipDestinationSelectionSvc = MakeEComGuid("ISipDestinationSelectionSvc");
inline constexpr SEComGuid CLSID_CSipDestinationSelectionSvc = MakeEComGuid("CSipDestinationSelectionSvc");

class ISipDestinationSelectionSvc : public IEComUnknown
{
public:
    // Every request of the context goes to a copy of the URI, whatever its route set says.
    virtual void ForceDestination(const CSipUri& rUri) = 0;
    // When not 0, the key of the context's client connections in the transport.
    virtual void SetDestinationId(unsigned int uId) = 0;
};
