// The engine's own access to a component: re-issuing a challenged or redirected request.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISipClientEventControl;

inline constexpr SEComGuid IID_IPrivateSceBaseComponent = MakeEComGuid("IPrivateSceBaseComponent");

class IPrivateSceBaseComponent : public IEComUnknown
{
public:
    // Re-issues the request of the control with its own opaque value.
    virtual QvResult ReIssueRequestHelper(ISipClientEventControl* pClientEventCtrl) = 0;
};
