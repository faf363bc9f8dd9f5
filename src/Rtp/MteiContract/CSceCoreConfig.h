// The core configuration: one object for the process, kept from its first creation until
// Finalize, holding the list of per-user configuration classes. Stands in until the client
// engine's own core lands.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Rtp/MteiContract/ISceCoreConfig.h"

class CSceCoreConfig : public CEComUnknown, public ISceCoreConfig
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
    QvResult CreateUserConfig(IEComUnknown** ppUserConfig) override;

    static unsigned GetUserConfigClassCount();
    static const SEComGuid* GetUserConfigClass(unsigned uIndex);

private:
    CSceCoreConfig() : CEComUnknown(nullptr) {}
    static CVector<const SEComGuid*>& UserClasses();
};
