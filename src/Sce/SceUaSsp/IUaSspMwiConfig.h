// One user's message-waiting settings: the server to subscribe to, the subscription's
// expiration and the user's unsolicited message-waiting component.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipUri;

inline constexpr SEComGuid IID_IUaSspMwiConfig = MakeEComGuid("IUaSspMwiConfig");
inline constexpr SEComGuid CLSID_CUaSspMwiConfig = MakeEComGuid("CUaSspMwiConfig");

class IUaSspMwiConfig : public IEComUnknown
{
public:
    // Takes over the address; null gives 0x80000003.
    [[nodiscard]] virtual QvResult SetMwiServerAddress(CSipUri* pAddress) = 0;
    // Still owned by the configuration; null when none.
    virtual CSipUri* GetMwiServerAddress() const = 0;
    // Seconds; 0 gives 0x80000003 and keeps the value.
    [[nodiscard]] virtual QvResult SetSubscriptionExpirationTime(unsigned int uSeconds) = 0;
    virtual unsigned int GetSubscriptionExpirationTime() const = 0;
    // Holds one reference; null clears it.
    [[nodiscard]] virtual QvResult SetComponent(IEComUnknown* pComponent) = 0;
    // With a reference added; null when none.
    virtual void GetComponent(IEComUnknown** ppComponent) = 0;
};
