// A stream for media this system does not serve (neither audio nor video): it only represents
// the peer's media description, and every exchange refuses it.
#pragma once

#include "Sce/SceMsp/CMspMediaBase.h"

inline constexpr SEComGuid CLSID_CMspMediaGeneric = MakeEComGuid("CMspMediaGeneric");

class CMspMediaGeneric : public CMspMediaBase
{
public:
    static QvResult InitializeCMspMediaGeneric();
    static void FinalizeCMspMediaGeneric();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

protected:
    CMspMediaGeneric() : CMspMediaBase(eMEDIA_TYPE_OTHER) {}
};
