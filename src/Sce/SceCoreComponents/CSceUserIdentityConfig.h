// The identity part of a user configuration, or of a component that keeps its own identity
// settings: always aggregated.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"

// Stores two owned addresses and two mode values. The modes are plain inline stores and reads,
// while the addresses are set only through SetPreferredIdentity, which can refuse them and leave
// the old pair in place.
class CSceUserIdentityConfig : public CEComDelegatingUnknown, public ISceUserIdentityConfig
{
public:
    explicit CSceUserIdentityConfig(IEComUnknown* pOuter);
    ~CSceUserIdentityConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUserIdentityConfig();
    static void FinalizeCSceUserIdentityConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void SetNetworkAssertedIdentityMode(ENetworkAssertedIdMode eMode) override { m_eNaiMode = eMode; }
    [[nodiscard]] QvResult SetPreferredIdentity(CNameAddr* pSipIdentity, CNameAddr* pTelIdentity) override;
    void SetPrivacyMode(EPrivacyMode eMode) override { m_ePrivacyMode = eMode; }
    ENetworkAssertedIdMode GetNetworkAssertedIdentityMode() const override { return m_eNaiMode; }
    // Hands out the stored pointers, either of which may be null. They stay owned by this object
    // and dangle after the next successful SetPreferredIdentity, so callers should copy what they
    // need to keep.
    void GetPreferredIdentity(const CNameAddr*& rpSipIdentity, const CNameAddr*& rpTelIdentity) const override
    {
        rpSipIdentity = m_pSipIdentity;
        rpTelIdentity = m_pTelIdentity;
    }
    EPrivacyMode GetPrivacyMode() const override { return m_ePrivacyMode; }

private:
    // Owned, and null when not set. A stored address has a SIP or SIPS URI.
    CNameAddr* m_pSipIdentity;
    // Owned, and null when not set. A stored address has a TEL URI.
    CNameAddr* m_pTelIdentity;
    EPrivacyMode m_ePrivacyMode;
    ENetworkAssertedIdMode m_eNaiMode;
};
