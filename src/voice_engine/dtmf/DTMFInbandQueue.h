// The digits waiting to be sent in band by a channel's transmitter.
#pragma once

#include "voice_engine/dtmf/DTMFKeyQueue.h"

class DTMFInbandQueue : public DTMFKeyQueue
{
public:
    DTMFInbandQueue() {}
    ~DTMFInbandQueue() override {}
};
