// Stands in for the client engine's per-user configuration in the media engine's tests and
// benchmarks, which cannot link the engine. The per-user configuration: at creation it aggregates one object of every class listed with the
// core configuration, so that a query on it, or on any of its parts, reaches their interfaces.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"

// Its own face; other interfaces are those of its parts.
class ISceUserConfigParts : public IEComUnknown
{};

class CSceUserConfigStandIn : public CEComUnknown, public ISceUserConfigParts
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

private:
    CSceUserConfigStandIn() : CEComUnknown(nullptr) {}

    CVector<CSharedPtr<IEComUnknown>> m_vecpInner;  // aggregated
};
