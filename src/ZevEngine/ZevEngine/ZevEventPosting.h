// Posting a list of 32-bit values to an event-driven object's own thread.
#pragma once

#include <stdint.h>

class CEventDriven;

// Posts uMessage with the uCount values (no parameters when uCount is 0); the parameters are
// freed again when the post fails, and nothing is posted when they cannot be allocated.
void ZevPostUint32Values(const CEventDriven& rTarget, bool bWait, unsigned uMessage, const uint32_t* puValues,
                         unsigned uCount);
