// The engine's list of persistent TLS connections, one per Route host and port, shared by the
// users whose pre-loaded Route names it; the components of a user observe its connection.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISceUserConfig;

inline constexpr SEComGuid IID_IScePersistentConnectionList = MakeEComGuid("IScePersistentConnectionList");
inline constexpr SEComGuid CLSID_CScePersistentConnectionList = MakeEComGuid("CScePersistentConnectionList");

class IScePersistentConnectionObserver
{
public:
    virtual void EvConnectionEstablished(ISceUserConfig* pUserConfig) = 0;
    virtual void EvErrorOnConnection(ISceUserConfig* pUserConfig) = 0;
    virtual void EvConnectionTerminated(ISceUserConfig* pUserConfig) = 0;

protected:
    virtual ~IScePersistentConnectionObserver() {}
};

class IScePersistentConnectionList : public IEComUnknown
{
public:
    virtual QvResult EnablePersistentConnection(ISceUserConfig* pUserConfig) = 0;
    virtual QvResult DisablePersistentConnection(ISceUserConfig* pUserConfig) = 0;
    // Told the user's present state at once.
    virtual QvResult RegisterObserver(ISceUserConfig* pUserConfig, IScePersistentConnectionObserver* pObserver) = 0;
    virtual QvResult UnregisterObserver(ISceUserConfig* pUserConfig, IScePersistentConnectionObserver* pObserver) = 0;
};
