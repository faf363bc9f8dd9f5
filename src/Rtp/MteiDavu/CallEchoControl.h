// The echo control the endpoint asks of the voice engine for every call when echo cancellation is
// on: the mobile echo control. The suppressor's mode and attenuation go with it, unused by it.
#pragma once

#include "voice_engine/core/interfaces/DORIVEVQE.h"

struct SCallEchoControl
{
    DAVU_ECmodes eMode;
    DAVU_AESmodes eAesMode;
    int nAesAttenuation;
};

inline constexpr SCallEchoControl kCALL_ECHO_CONTROL = {kEcAecm, kAesDefault, 28};
