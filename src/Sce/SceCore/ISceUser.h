// A user of the engine (an account's registration) that may claim a request no dialog took.
#pragma once

#include <cstdint>

#include "Framework/Basic/Result.h"

class CSipPacket;
class IEComUnknown;

class ISceUser
{
public:
    // 0x80000001: not for this user, the next is asked; any other result ends the search. A
    // user may ask for a 3xx-6xx refusal in ruResponse (0 when it claims the request) and may
    // hand over its user configuration with a reference added.
    virtual QvResult CanHandleRequest(const CSipPacket& rRequest, uint16_t& ruResponse,
                                      IEComUnknown*& rpUserConfig) = 0;

protected:
    virtual ~ISceUser() {}
};
