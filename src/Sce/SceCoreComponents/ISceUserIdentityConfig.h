// The identity a user (or a component) presents: preferred SIP and TEL identities, privacy and
// network-asserted identity modes.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CNameAddr;

inline constexpr SEComGuid IID_ISceUserIdentityConfig = MakeEComGuid("ISceUserIdentityConfig");
inline constexpr SEComGuid CLSID_CSceUserIdentityConfig = MakeEComGuid("CSceUserIdentityConfig");

class ISceUserIdentityConfig : public IEComUnknown
{
public:
    enum EPrivacyMode
    {
        ePRIVACY_INHERIT = 0,  // a component's own configuration falls back to its user's
        ePRIVACY_DISABLED = 1,
        // Anonymous From, "Privacy: none".
        ePRIVACY_ANONYMOUS = 2,
        // Anonymous From, "Privacy: header;critical;id" asked of the proxy.
        ePRIVACY_HEADER_ID = 3,
        // The same with "session".
        ePRIVACY_HEADER_SESSION_ID = 4
    };
    enum ENetworkAssertedIdMode
    {
        eNAI_DEFAULT = 0,
        // Asserted identities of the trusted proxy are used.
        eNAI_ENABLED = 1,
        // Also a request that came through another proxy is redirected (305) to it.
        eNAI_TRUSTED_PROXY_ONLY = 2
    };

    virtual void SetNetworkAssertedIdentityMode(ENetworkAssertedIdMode eMode) = 0;
    // Ownership of both passes whatever the outcome; a SIP identity must be sip or sips, a TEL
    // identity tel (0x80000003 otherwise, the stored ones stay).
    [[nodiscard]] virtual QvResult SetPreferredIdentity(CNameAddr* pSipIdentity, CNameAddr* pTelIdentity) = 0;
    virtual void SetPrivacyMode(EPrivacyMode eMode) = 0;
    virtual ENetworkAssertedIdMode GetNetworkAssertedIdentityMode() const = 0;
    virtual void GetPreferredIdentity(const CNameAddr*& rpSipIdentity, const CNameAddr*& rpTelIdentity) const = 0;
    virtual EPrivacyMode GetPrivacyMode() const = 0;
};
