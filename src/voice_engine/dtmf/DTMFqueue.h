// The telephone events waiting to be sent out of band; the base of the RTP module's audio sender.
#pragma once

#include "voice_engine/dtmf/DTMFKeyQueue.h"

class DTMFqueue : public DTMFKeyQueue
{
public:
    DTMFqueue() {}
    ~DTMFqueue() override {}
};
