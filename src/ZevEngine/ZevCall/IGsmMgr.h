// Cellular network events the call manager listens to; nothing produces them on this platform.
#pragma once

#include <stdint.h>

#include "ZevEngine/ZevCall/IGsmCall.h"

// Three separate listener interfaces split the cellular events into calls and network
// availability, signal strength, and registration status. The call events also carry an answer
// back, since their last parameter is a reference the listener can write to.
class IGsmMgr
{
public:
    enum ENetworkState : int32_t
    {
        eGSM_NETWORK_UNAVAILABLE = 0,
        eGSM_NETWORK_AVAILABLE = 1
    };

    // The pointer is passed by reference, so the listener can give the caller the observer for the
    // new call.
    virtual void EvNewGsmIncomingCall(const IGsmCall::SGsmCallInfo& rInfo, IGsmCallMgr*& rpCallMgr) = 0;
    virtual void EvNewGsmOutgoingCall(const CString& rstrNumber, bool& rbHandled) = 0;
    virtual void EvGsmNetworkStateChange(ENetworkState eState) = 0;
    virtual void EvGsmCallTermination() = 0;
    virtual ~IGsmMgr() {}
};

class IGsmSignalStrengthObserverMgr
{
public:
    virtual void EvUpdatedSignalStrength(int nStrength) = 0;
    virtual ~IGsmSignalStrengthObserverMgr() {}
};

class IGsmNetworkRegistrationStateObserverMgr
{
public:
    // 3 means roaming.
    enum EGsmRegistrationStatus : int32_t
    {
        eGSM_NOT_REGISTERED = 0,
        eGSM_REGISTERED_HOME = 1,
        eGSM_SEARCHING = 2,
        eGSM_REGISTERED_ROAMING = 3
    };
    virtual void EvRegistrationStatusChange(EGsmRegistrationStatus eStatus) = 0;
    virtual ~IGsmNetworkRegistrationStateObserverMgr() {}
};
