// The user-agent capabilities part of a user configuration.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceUaCapabilitiesConfig.h"

// Created with an outer object, this part owns a single feature set. GetUaCapabilities only lends
// the pointer: the caller must not delete it, and it stays valid until the next SetUaCapabilities
// or the part's destruction. It is null until a set has been given.
class CSceUaCapabilitiesConfig : public CEComDelegatingUnknown, public ISceUaCapabilitiesConfig
{
public:
    explicit CSceUaCapabilitiesConfig(IEComUnknown* pOuter);
    ~CSceUaCapabilitiesConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUaCapabilitiesConfig();
    static void FinalizeCSceUaCapabilitiesConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    [[nodiscard]] QvResult SetUaCapabilities(CSceSipFeatureSet* pCapabilities) override;
    const CSceSipFeatureSet* GetUaCapabilities() const override { return m_pCapabilities; }

private:
    CSceSipFeatureSet* m_pCapabilities;
};
