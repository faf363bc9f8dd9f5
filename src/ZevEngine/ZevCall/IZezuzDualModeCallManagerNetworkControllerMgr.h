// The SIP network controller as the call manager tells it how many calls exist.
#pragma once

class IZezuzDualModeCallManagerNetworkControllerMgr
{
public:
    virtual void EvNumberOfActiveCallsChange(unsigned uCount) = 0;
    virtual ~IZezuzDualModeCallManagerNetworkControllerMgr() {}
};
