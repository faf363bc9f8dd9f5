// The GRUU part of a user configuration.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"

// Owns every URI given to it. The const pointers it returns are only lent and end when the URI is
// replaced or invalidated.
class CSceGruuConfig : public CEComDelegatingUnknown, public ISceGruuConfig
{
public:
    explicit CSceGruuConfig(IEComUnknown* pOuter);
    ~CSceGruuConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceGruuConfig();
    static void FinalizeCSceGruuConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    void SetPublicGruu(CSipUri* pGruu) override;
    const CSipUri* GetPublicGruu() const override { return m_pPublicGruu; }
    QvResult AddTempGruu(CSipUri* pGruu) override;
    // Not const, because a call moves the oldest stored URI out of the list.
    const CSipUri* GetTempGruu() override;
    void ConfigureTempGruus(unsigned int uCount) override;
    void InvalidateAllGruus() override;

private:
    // The caller checks that the list exists and holds at least uCount entries.
    void DropOldest(unsigned uCount);

    CSipUri* m_pPublicGruu;
    CVector<CSipUri*>* m_pvecTempGruus;  // oldest first
    // The largest number of stored URIs, not the places still free; 0 stores none.
    unsigned m_uRoom;
    // The URI handed out last, no longer in the list and not counted against the limit.
    CSipUri* m_pCurrentTempGruu;
};
