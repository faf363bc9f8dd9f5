// The client engine's process-wide configuration, as far as its packages use it: objects that
// packages aggregate into it, and the kind of local address the engine announces.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/IEComUnknown.h"

class ISceGlobalConfig : public IEComUnknown
{
public:
    enum ELocalAddressType
    {
        eLOCAL_ADDRESS_FQDN = 0,
        eLOCAL_ADDRESS_IP = 1
    };

    // Aggregates one object of the class: QueryIf for its interfaces then reaches it.
    virtual QvResult RegisterGlobalConfigObject(const SEComGuid* pClsid) = 0;
    virtual ELocalAddressType GetLocalAddressType() const = 0;
    virtual void SetLocalAddressType(ELocalAddressType eType) = 0;
};

inline constexpr SEComGuid IID_ISceGlobalConfig = MakeEComGuid("ISceGlobalConfig");
inline constexpr SEComGuid CLSID_CSceGlobalConfig = MakeEComGuid("CSceGlobalConfig");

// The engine's global configuration with a reference added; the output stays null when there is
// none. resFE_INVALID_ARGUMENT for a null output.
QvResult SceGetGlobalConfig(ISceGlobalConfig** ppConfig);
// Installs the global configuration (a reference is held; null drops it). Until the engine core
// exists, its start-up (or a test) calls this.
void SceSetGlobalConfig(ISceGlobalConfig* pConfig);

// The engine's global configuration, held; empty when there is none.
inline CSharedPtr<ISceGlobalConfig> SceHeldGlobalConfig()
{
    ISceGlobalConfig* pConfig = nullptr;
    SceGetGlobalConfig(&pConfig);
    return AdoptShared(pConfig);
}
