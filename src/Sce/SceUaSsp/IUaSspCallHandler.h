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
    // When set, an out-of-dialog OPTIONS is answered 200 with the capabilities of a call and its
    // Contact without being offered to the manager: for a phone engine that answers every one so.
    virtual void SetOptionsAnsweredFromCapabilities(bool bEnable) = 0;
};
