// The request handler that turns INVITE and OPTIONS requests no dialog or user took into call
// objects; the phone engine reaches it through the core configuration's handler lookup.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class IUaSspNewCallMgr;

inline constexpr SEComGuid IID_IUaSspCallHandler = MakeEComGuid("IUaSspCallHandler");
inline constexpr SEComGuid CLSID_CUaSspCallHandler = MakeEComGuid("CUaSspCallHandler");

class IUaSspCallHandler : public IEComUnknown
{
public:
    // Not referenced.
    virtual void SetManager(IUaSspNewCallMgr* pMgr) = 0;
};
