// The server location service of a SIP context: where each outgoing packet goes (RFC 3263) and
// which target a resend after a failure tries next.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Resolver/SNaptrRecord.h"

class CHostPort;

inline constexpr SEComGuid IID_ISipServerLocationSvc = MakeEComGuid("ISipServerLocationSvc");
inline constexpr SEComGuid CLSID_CSipServerLocationSvc = MakeEComGuid("CSipServerLocationSvc");

// May reorder, change or remove records of a target list in place before it is used.
typedef void (*PFNServerLocationListModifier)(const CHostPort& rHostPort, CList<SNaptrRecord>& rlstRecord,
                                              void* pvOpaque);

class ISipServerLocationSvc : public IEComUnknown
{
public:
    enum EServerLocationSvcMode
    {
        eNORMAL = 0,
        // SRV records of equal priority are tried in the order of their target names, so that
        // every request of a stateless proxy picks the same target.
        eSTATELESS = 1
    };

    // Applies to per-request parts created afterwards.
    virtual void SetReqCtxServerLocationSvcMode(EServerLocationSvcMode eMode) = 0;
    // resFE_INVALID_ARGUMENT for a null function. Otherwise hands back the modifier set before
    // (null when none), which the new one is expected to call from its own.
    [[nodiscard]] virtual QvResult SetServerLocationListModifier(PFNServerLocationListModifier pfnModifier,
                                                                 void* pvOpaque,
                                                                 PFNServerLocationListModifier& rpfnPrevious,
                                                                 void*& rpvPrevious) = 0;
};
