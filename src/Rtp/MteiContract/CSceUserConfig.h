// The per-user configuration: at creation it aggregates one object of every class listed with the
// core configuration, so that a query on it, or on any of its parts, reaches their interfaces.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Rtp/MteiContract/ISceCoreConfig.h"

class CSceUserConfig : public CEComUnknown, public ISceUserConfig
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

private:
    CSceUserConfig() : CEComUnknown(nullptr) {}

    CVector<IEComUnknown*> m_vecpInner;
};
