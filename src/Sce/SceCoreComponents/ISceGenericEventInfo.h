// Information the engine attaches to an incoming request it reports: the network-asserted
// identity, the caller preferences, and further components aggregated into it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CNameAddr;
class CSceCallerPreferences;

inline constexpr SEComGuid IID_ISceGenericEventInfo = MakeEComGuid("ISceGenericEventInfo");
inline constexpr SEComGuid CLSID_CSceGenericEventInfo = MakeEComGuid("CSceGenericEventInfo");

class ISceGenericEventInfo : public IEComUnknown
{
public:
    // A creation failure adds nothing.
    virtual void AddComponent(const SEComGuid* pClsid) = 0;
    // Takes ownership of both (either may be null), deleting those held before.
    virtual void SetNetworkAssertedIdentity(CNameAddr* pNaiSip, CNameAddr* pNaiTel) = 0;
    virtual void GetNetworkAssertedIdentity(const CNameAddr*& rpNaiSip, const CNameAddr*& rpNaiTel) = 0;
    virtual void SetCallerPreferences(CSceCallerPreferences* pCallerPrefs) = 0;
    virtual void GetCallerPreferences(const CSceCallerPreferences*& rpCallerPrefs) = 0;
};
