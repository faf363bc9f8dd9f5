// The per-user call options: session timer interval, how sessions are refreshed, reliable
// provisional responses and UPDATE. A part of every user configuration.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IUaSspCallConfig = MakeEComGuid("IUaSspCallConfig");
inline constexpr SEComGuid CLSID_CUaSspCallConfig = MakeEComGuid("CUaSspCallConfig");

class IUaSspCallConfig : public IEComUnknown
{
public:
    enum ESessionRefreshConfig
    {
        // UPDATE without SDP when the dialog allows UPDATE, else re-INVITE; also any unknown value.
        eREFRESH_PREFER_UPDATE = 0,
        // Always a re-INVITE with a new offer.
        eREFRESH_REINVITE = 1
    };
    enum ERel1xxConfig
    {
        eREL1XX_DISABLED = 0,
        eREL1XX_SUPPORTED = 1,
        eREL1XX_REQUIRED = 2
    };
    enum EUpdateConfig
    {
        eUPDATE_DISABLED = 0,
        eUPDATE_ENABLED = 1
    };

    // Below the minimum (90 s) stores 0: no session timer.
    virtual void SetSessionExpiration(unsigned int uSeconds) = 0;
    virtual void SetSessionRefreshMethod(ESessionRefreshConfig eMethod) = 0;
    virtual unsigned int GetSessionExpiration() = 0;
    virtual ESessionRefreshConfig GetSessionRefreshMethod() = 0;
    virtual void SetReliable1xxConfig(ERel1xxConfig eConfig) = 0;
    virtual ERel1xxConfig GetReliable1xxConfig() = 0;
    virtual void SetUpdateConfig(EUpdateConfig eConfig) = 0;
    virtual EUpdateConfig GetUpdateConfig() = 0;
};
