// The message-waiting part of every user configuration.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceUserConfigTermination.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"

// Holds one user's message-waiting settings and ties them to the lifetime of the user
// configuration. CUaSspMwi reads the address and expiration when it subscribes, and the NOTIFY
// handler looks up the component here. OnUserConfigTermination must run for the component to let
// go of the configuration.
class CUaSspMwiConfig : public CEComDelegatingUnknown, public IUaSspMwiConfig, public ISceUserConfigTermination
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspMwiConfig();
    static void FinalizeCUaSspMwiConfig();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    QvResult SetMwiServerAddress(CSipUri* pAddress) override;
    // Lends the pointer, which is null until an address is set; callers copy the URI if they need
    // to keep it.
    CSipUri* GetMwiServerAddress() const override { return m_pServerAddress; }
    QvResult SetSubscriptionExpirationTime(unsigned int uSeconds) override;
    unsigned int GetSubscriptionExpirationTime() const override { return m_uExpirationS; }
    QvResult SetComponent(IEComUnknown* pComponent) override;
    void GetComponent(IEComUnknown** ppComponent) override;

    // Drops the unsolicited component, which holds the configuration in turn.
    void OnUserConfigTermination() override;

private:
    explicit CUaSspMwiConfig(IEComUnknown* pOuter);
    ~CUaSspMwiConfig() override;

    CSipUri* m_pServerAddress;
    // Not 0: it starts at the default and the setter refuses 0.
    unsigned int m_uExpirationS;
    CSharedPtr<IEComUnknown> m_spComponent;
};
