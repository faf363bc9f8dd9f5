// The least of the client engine's global configuration that its packages need until the engine
// core lands, built on CSceAggregate. The core and per-user configurations live below, where the
// media engine registers into them too (Rtp/MteiContract).
#pragma once

#include "Sce/SceCommon/CSceAggregate.h"
#include "Sce/SceCommon/ISceGlobalConfig.h"

class CSceGlobalConfig : public CSceAggregate, public ISceGlobalConfig
{
public:
    ECOM_OWN_UNKNOWN_METHODS
    CSceGlobalConfig() : m_eLocalAddressType(eLOCAL_ADDRESS_IP) {}

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult RegisterGlobalConfigObject(const SEComGuid* pClsid) override { return Aggregate(pClsid); }
    ELocalAddressType GetLocalAddressType() const override { return m_eLocalAddressType; }
    void SetLocalAddressType(ELocalAddressType eType) override { m_eLocalAddressType = eType; }

    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // Registers and unregisters the class with the component model.
    static QvResult Initialize();
    static void Finalize();

private:
    ELocalAddressType m_eLocalAddressType;
};
