// The engine's challenge reporter: every 401 or 407 a request context of its SIP context
// receives goes to the manager.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class ISipClientEventControl;
class ISipGenericClientAuthenticationSvc;

inline constexpr SEComGuid IID_ISipGenericClientAuthenticationSvc = MakeEComGuid("ISipGenericClientAuthenticationSvc");
inline constexpr SEComGuid CLSID_CSipGenericClientAuthenticationSvc =
    MakeEComGuid("CSipGenericClientAuthenticationSvc");

class ISipGenericClientAuthenticationMgr
{
public:
    // The manager decides how the response's next events go on (CallNextClientEvent, …).
    virtual void EvChallenged(ISipGenericClientAuthenticationSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                              const CSipPacket& rChallenge) = 0;

protected:
    virtual ~ISipGenericClientAuthenticationMgr() {}
};

class ISipGenericClientAuthenticationSvc : public IEComUnknown
{
public:
    // 0x80000003 for null (the old manager stays).
    [[nodiscard]] virtual QvResult SetManager(ISipGenericClientAuthenticationMgr* pMgr) = 0;
};
