// A user's GRUUs (RFC 5627): one public GRUU and a bounded queue of temporary ones.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipUri;

inline constexpr SEComGuid IID_ISceGruuConfig = MakeEComGuid("ISceGruuConfig");
inline constexpr SEComGuid CLSID_CSceGruuConfig = MakeEComGuid("CSceGruuConfig");

class ISceGruuConfig : public IEComUnknown
{
public:
    // Takes over the URI (null clears it).
    virtual void SetPublicGruu(CSipUri* pGruu) = 0;
    virtual const CSipUri* GetPublicGruu() const = 0;
    // Takes over the URI; a full queue drops its oldest first. 0x80000003 for null.
    virtual QvResult AddTempGruu(CSipUri* pGruu) = 0;
    // Hands out the oldest queued temporary GRUU, or the last handed out when none is queued.
    virtual const CSipUri* GetTempGruu() = 0;
    // The queue's room (10 by default); the oldest entries beyond it are dropped.
    virtual void ConfigureTempGruus(unsigned int uCount) = 0;
    virtual void InvalidateAllGruus() = 0;
};
