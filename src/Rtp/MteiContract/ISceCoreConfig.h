// The client engine's configuration as the media engine and the media session proxy use it: the
// core configuration singleton, with the classes every per-user configuration aggregates, and the
// per-user configuration object. It sits below both so that each may register its own classes.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"

inline constexpr SEComGuid CLSID_CSceCoreConfig = MakeEComGuid("CSceCoreConfig");
inline constexpr SEComGuid IID_ISceCoreConfig = MakeEComGuid("ISceCoreConfig");
inline constexpr SEComGuid CLSID_CSceUserConfig = MakeEComGuid("CSceUserConfig");
inline constexpr SEComGuid IID_ISceUserConfig = MakeEComGuid("ISceUserConfig");

class ISceCoreConfig : public IEComUnknown
{
public:
    // Appends a class to the list; resFE_INVALID_ARGUMENT for null, resFE_DUPLICATE when listed.
    virtual QvResult RegisterUserConfigObject(const SEComGuid* pClsid) = 0;
    // resFE_INVALID_STATE when the class is not listed.
    virtual QvResult UnregisterUserConfigObject(const SEComGuid* pClsid) = 0;
    // A new per-user configuration aggregating one object of each listed class.
    virtual QvResult CreateUserConfig(IEComUnknown** ppUserConfig) = 0;
};

// QueryIf on it reaches the interfaces of every aggregated per-user class.
class ISceUserConfig : public IEComUnknown
{};
