// A handler of requests that no dialog or user took; exactly 0 means it took the request.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"

class CSipPacket;

inline constexpr SEComGuid IID_ISceRequestHandler = MakeEComGuid("ISceRequestHandler");

class ISceRequestHandler : public IEComUnknown
{
public:
    // pUserConfig is null when no user claimed the request.
    virtual QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) = 0;
};
