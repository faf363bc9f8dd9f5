// The request handler that creates a notifier for each new SUBSCRIBE of a supported event
// package, and the application's side of it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class ISceNotifier;
class ISceUserConfig;

inline constexpr SEComGuid IID_ISceNotifierHandler = MakeEComGuid("ISceNotifierHandler");
inline constexpr SEComGuid CLSID_CSceNotifierHandler = MakeEComGuid("CSceNotifierHandler");

class ISceNewNotifierMgr
{
public:
    // The application sets the notifier's manager (and may configure it) during the call.
    virtual void EvNewNotifierObject(ISceNotifier* pNotifier, ISceUserConfig* pUserConfig,
                                     const CSipPacket& rSubscribe) = 0;

protected:
    virtual ~ISceNewNotifierMgr() {}
};

class ISceNotifierHandler : public IEComUnknown
{
public:
    // Not referenced; null allowed.
    virtual void SetManager(ISceNewNotifierMgr* pMgr) = 0;
};
