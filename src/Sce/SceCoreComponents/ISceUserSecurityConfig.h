// A user's signalling security: the persistent TLS connection and the policy towards SIPS.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSocketAddr;

inline constexpr SEComGuid IID_ISceUserSecurityConfig = MakeEComGuid("ISceUserSecurityConfig");
inline constexpr SEComGuid CLSID_CSceUserSecurityConfig = MakeEComGuid("CSceUserSecurityConfig");

class ISceUserSecurityConfig : public IEComUnknown
{
public:
    enum ESigSecurityPolicy
    {
        eSIGSEC_POLICY_0 = 0,
        eSIGSEC_POLICY_1 = 1,
        eSIGSEC_NONE = 2  // no signalling security: a SIPS request target is refused
    };

    virtual void EnablePersistentTlsConnection(bool bEnable) = 0;
    virtual bool IsPersistentTlsConnectionEnabled() const = 0;
    virtual void SetPersistentConnectionLocalAddress(const CSocketAddr* pAddress) = 0;
    virtual const CSocketAddr* GetPersistentConnectionLocalAddress() const = 0;
    virtual void SetSignalingSecurityPolicy(ESigSecurityPolicy ePolicy) = 0;
    virtual ESigSecurityPolicy GetSignalingSecurityPolicy() const = 0;
};
