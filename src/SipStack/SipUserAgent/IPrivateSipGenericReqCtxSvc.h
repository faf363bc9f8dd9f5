// The generic service's per-request component as its service sees it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipCore/ISipReqCtxCoreSvc.h"

class CSipGenericSvc;

inline constexpr SEComGuid IID_IPrivateSipGenericReqCtxSvc = MakeEComGuid("IPrivateSipGenericReqCtxSvc");

class IPrivateSipGenericReqCtxSvc : public IEComUnknown, public ISipReqCtxCoreSvc
{
public:
    // Keeps the service with a reference.
    virtual void SetParentSvc(CSipGenericSvc& rSvc) = 0;
};
