// Stands in for the client engine's core configuration in the media engine's tests and
// benchmarks, which cannot link the engine (both register the same class): one object for the
// process, kept from its first creation until Finalize, holding the per-user configuration classes.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"

class CSceCoreConfigStandIn : public CEComUnknown, public ISceUserConfigRegistry
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    // Registers the core and the per-user configuration classes with the component model.
    static QvResult Initialize();
    // Unregisters both, drops the singleton and empties the list of per-user classes.
    static void Finalize();
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult RegisterUserConfigObject(const SEComGuid* pClsid) override;
    QvResult UnregisterUserConfigObject(const SEComGuid* pClsid) override;
    QvResult CreateUserConfig(IEComUnknown** ppUserConfig);

    static unsigned GetUserConfigClassCount();
    static const SEComGuid* GetUserConfigClass(unsigned uIndex);

private:
    CSceCoreConfigStandIn() : CEComUnknown(nullptr) {}
    static CVector<const SEComGuid*>& UserClasses();
};
