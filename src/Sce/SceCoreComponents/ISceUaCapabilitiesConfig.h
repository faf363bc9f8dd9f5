// A user's (or a component's) user-agent capabilities: the feature tags put on its Contacts.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSceSipFeatureSet;

inline constexpr SEComGuid IID_ISceUaCapabilitiesConfig = MakeEComGuid("ISceUaCapabilitiesConfig");
inline constexpr SEComGuid CLSID_CSceUaCapabilitiesConfig = MakeEComGuid("CSceUaCapabilitiesConfig");

class ISceUaCapabilitiesConfig : public IEComUnknown
{
public:
    // Takes over the set (null allowed), deleting the current one.
    [[nodiscard]] virtual QvResult SetUaCapabilities(CSceSipFeatureSet* pCapabilities) = 0;
    virtual const CSceSipFeatureSet* GetUaCapabilities() const = 0;
};
