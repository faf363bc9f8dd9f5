// The engine's list of persistent connections, one per Route host and port, shared by the users
// whose pre-loaded Route names it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISceUserConfig;

inline constexpr SEComGuid IID_IScePersistentConnectionList = MakeEComGuid("IScePersistentConnectionList");
inline constexpr SEComGuid CLSID_CScePersistentConnectionList = MakeEComGuid("CScePersistentConnectionList");

class IScePersistentConnectionList : public IEComUnknown
{
public:
    virtual QvResult EnablePersistentConnection(ISceUserConfig* pUserConfig) = 0;
    virtual QvResult DisablePersistentConnection(ISceUserConfig* pUserConfig) = 0;
};
