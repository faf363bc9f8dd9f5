// The security part of a user configuration: the persistent TLS connection (through the engine's
// persistent connection list) and the signalling security policy. Told to terminate, it
// disables the connection so that the list lets the user configuration go.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceCoreComponents/ISceUserConfigTermination.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"

class CSceUserSecurityConfig : public CEComDelegatingUnknown,
                               public ISceUserSecurityConfig,
                               public ISceUserConfigTermination
{
public:
    explicit CSceUserSecurityConfig(IEComUnknown* pOuter);
    ~CSceUserSecurityConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUserSecurityConfig();
    static void FinalizeCSceUserSecurityConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void EnablePersistentTlsConnection(bool bEnable) override;
    bool IsPersistentTlsConnectionEnabled() const override { return m_bPersistentTls; }
    void SetPersistentConnectionLocalAddress(const CSocketAddr* pAddress) override;
    const CSocketAddr* GetPersistentConnectionLocalAddress() const override { return m_pLocalAddress; }
    void SetSignalingSecurityPolicy(ESigSecurityPolicy ePolicy) override { m_ePolicy = ePolicy; }
    ESigSecurityPolicy GetSignalingSecurityPolicy() const override { return m_ePolicy; }

    void OnUserConfigTermination() override;

private:
    CSocketAddr* m_pLocalAddress;
    ESigSecurityPolicy m_ePolicy;
    bool m_bPersistentTls;
};
