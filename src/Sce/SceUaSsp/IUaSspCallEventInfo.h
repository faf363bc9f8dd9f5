// What EvCalled carries beyond From and To: the call the new one replaces, whether it is an
// out-of-dialog OPTIONS, and the Alert-Info address.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CNameAddr;
class IUaSspCall;

inline constexpr SEComGuid IID_IUaSspCallEventInfo = MakeEComGuid("IUaSspCallEventInfo");
inline constexpr SEComGuid CLSID_CUaSspCallEventInfo = MakeEComGuid("CUaSspCallEventInfo");

class IUaSspCallEventInfo : public IEComUnknown
{
public:
    // Referenced for the caller; null when none.
    virtual void GetReplacedCall(IUaSspCall*& rpCall) = 0;
    virtual bool IsOptionsRequest() = 0;
    // Null until SetAlertInfo.
    virtual const CNameAddr* GetAlertInfo() = 0;
    // Null allowed; the previous call is released.
    virtual void SetReplacedCall(IUaSspCall* pCall) = 0;
    virtual void SetIsOptionsRequest(bool bOptions) = 0;
    virtual void SetAlertInfo(const CNameAddr& rAlertInfo) = 0;
};
