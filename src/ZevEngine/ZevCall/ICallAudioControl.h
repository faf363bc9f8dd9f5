// What the call manager and its calls tell the call audio control about their media, and ask of
// it.
#pragma once

#include <stdint.h>

#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"

class ICallAudioControl
{
public:
    // The call's network mode, as CZezuzDualModeCall numbers it: 0 unknown, 1 SIP, 2 cellular.
    // Carried as a plain 32-bit value so that this interface needs nothing of the call's header.
    typedef int32_t ENetworkMode;

    // Acts on the caller's thread first (the facade hears of it, the audio session is readied).
    virtual void EvMediaEstablishmentInProgress(ENetworkMode eMode, unsigned int uCallCount, bool bFlag) = 0;
    virtual void EvMediaEstablished(ENetworkMode eMode, unsigned int uCallCount, bool bFlag) = 0;
    virtual void EvAllMediaStreamsTerminated() = 0;
    // 0 keeps the network type last given.
    virtual void EvChangedSipNetwork(EAPType eType) = 0;
    virtual bool IsAudioInputAvailable() const = 0;

    virtual ~ICallAudioControl() {}
};
