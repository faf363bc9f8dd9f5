// The phone engine's call manager as the call handler sees it: told of each call object created
// for an incoming INVITE or OPTIONS before the call handles the request.
#pragma once

class CSipPacket;
class ISceUserConfig;
class IUaSspCall;

class IUaSspNewCallMgr
{
public:
    // The manager sets the call's manager, media session proxy and opaque value here.
    virtual void EvNewCallObject(IUaSspCall* pCall, ISceUserConfig* pUserConfig, const CSipPacket& rRequest) = 0;

    virtual ~IUaSspNewCallMgr() {}
};
