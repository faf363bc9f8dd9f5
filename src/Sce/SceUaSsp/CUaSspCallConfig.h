// The call part of a user configuration: session timer interval, refresh method, reliable
// provisional responses and UPDATE, read by the calls each time they need them.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"

class CUaSspCallConfig : public CEComDelegatingUnknown, public IUaSspCallConfig
{
public:
    explicit CUaSspCallConfig(IEComUnknown* pOuter);
    ~CUaSspCallConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspCallConfig();
    static void FinalizeCUaSspCallConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void SetSessionExpiration(unsigned int uSeconds) override;
    void SetSessionRefreshMethod(ESessionRefreshConfig eMethod) override { m_eSessionRefreshMethod = eMethod; }
    unsigned int GetSessionExpiration() override { return m_uSessionExpirationS; }
    ESessionRefreshConfig GetSessionRefreshMethod() override { return m_eSessionRefreshMethod; }
    void SetReliable1xxConfig(ERel1xxConfig eConfig) override { m_eRel1xx = eConfig; }
    ERel1xxConfig GetReliable1xxConfig() override { return m_eRel1xx; }
    void SetUpdateConfig(EUpdateConfig eConfig) override { m_eUpdate = eConfig; }
    EUpdateConfig GetUpdateConfig() override { return m_eUpdate; }

    // Session-Expires values below it turn the session timer off.
    static unsigned int s_uMinSessionExpirationS;

private:
    unsigned int m_uSessionExpirationS;
    ESessionRefreshConfig m_eSessionRefreshMethod;
    ERel1xxConfig m_eRel1xx;
    EUpdateConfig m_eUpdate;
};
