// What the media engine and the media session proxy need of the client engine's core
// configuration: registering the classes that every per-user configuration aggregates. The
// engine's core configuration (class CSceCoreConfig) answers this interface; it sits here, below
// both, so that each may register its own classes without including the engine.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"

inline constexpr SEComGuid CLSID_CSceCoreConfig = MakeEComGuid("CSceCoreConfig");
inline constexpr SEComGuid CLSID_CSceUserConfig = MakeEComGuid("CSceUserConfig");
inline constexpr SEComGuid IID_ISceUserConfigRegistry = MakeEComGuid("ISceUserConfigRegistry");

class ISceUserConfigRegistry : public IEComUnknown
{
public:
    // Appends a class to the list; resFE_INVALID_ARGUMENT for null, 0x80000009 when listed.
    virtual QvResult RegisterUserConfigObject(const SEComGuid* pClsid) = 0;
    // resFE_INVALID_STATE when the class is not listed.
    virtual QvResult UnregisterUserConfigObject(const SEComGuid* pClsid) = 0;
};
