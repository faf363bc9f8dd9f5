// Renegotiation of a TLS connection: explicit, and automatic after a number of bytes or a time
// (0 switches a trigger off). On TLS 1.3 a renegotiation is carried out as a key update.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class IAsyncTlsRenegotiationMgr;

inline constexpr SEComGuid IID_IAsyncTlsRenegotiation = MakeEComGuid("IAsyncTlsRenegotiation");

class IAsyncTlsRenegotiation : public IEComUnknown
{
public:
    // Starts a renegotiation that must complete within uTimeoutMs (0 starts nothing).
    virtual QvResult RenegotiateA(unsigned long long uTimeoutMs) = 0;
    virtual QvResult EnableAllRenegotiationNotifications(bool bEnable) = 0;
    virtual QvResult SetAutoRenegotiationThresholdInByte(unsigned int uBytes) = 0;
    virtual QvResult SetAutoRenegotiationThresholdInTimeMs(unsigned long long uTimeMs) = 0;
    // Also the limit of a renegotiation started by the peer.
    virtual QvResult SetAutoRenegotiationTimeoutMs(unsigned long long uTimeoutMs) = 0;
    virtual QvResult SetAsyncTlsRenegotiationMgr(IAsyncTlsRenegotiationMgr* pMgr) = 0;
};
