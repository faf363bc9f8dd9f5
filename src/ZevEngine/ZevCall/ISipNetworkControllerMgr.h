// Listeners of the SIP network controller (the facade and the SIP engine), called on the
// controller's thread in the order they were added.
#pragma once

#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"

class CSipPacket;

class ISipNetworkControllerMgr
{
public:
    virtual void EvSipNetworkReady(EAPType eType, EAPBehaviour eBehaviour, EAPValidation eValidation) = 0;
    virtual void EvSipNetworkNotReady() = 0;
    virtual void EvSipRegistrationStatus(ERegistrationStatus eStatus) = 0;
    virtual void EvAccessPointConnected(unsigned uId) = 0;
    virtual void EvAccessPointDisconnected(ETerminationReason eReason) = 0;
    virtual void EvAPGreylisted(unsigned uId, ETerminationReason eReason) = 0;
    virtual void EvAPScanningStopped(ETerminationReason eReason) = 0;
    virtual void EvSignalStrengthUpdate(unsigned uStrength) = 0;
    // The packet is valid during the call only.
    virtual void EvRegisterResponseReceived(const CSipPacket* pResponse) = 0;
    virtual void EvSipCallActive() = 0;
    virtual void EvSipCallTerminated() = 0;
    virtual void EvNumberOfActiveCallsChange(unsigned uCount) = 0;
    virtual ~ISipNetworkControllerMgr() {}
};

// Told once the controller has finished terminating.
class IZezuzNetworkControllerMgr
{
public:
    virtual void EvTerminated() = 0;
    virtual ~IZezuzNetworkControllerMgr() {}
};

// The access-point manager as the controller tells it of the SIP network.
class ISipNetworkControllerAPMgr
{
public:
    virtual void EvSipNetworkConnected() = 0;
    virtual void EvSipNetworkTerminated(ETerminationReason eReason) = 0;
    virtual void EvShuttingDown() = 0;
    virtual void EvNumberOfActiveCallsChange(unsigned uCount) = 0;
    virtual void EvNumberOfActiveSipComponentsChange(unsigned uCount) = 0;
    virtual ~ISipNetworkControllerAPMgr() {}
};

// The call manager as the controller tells it of the SIP network.
class ISipNetworkControllerCallMgr
{
public:
    virtual void EvSipNetworkFound(EAPType eType, EAPBehaviour eBehaviour) = 0;
    virtual void EvSipNetworkLost(bool bSignalLost) = 0;
    // The account unregisters or the engine stops: the calls end as hang-ups, not as losses.
    virtual void EvSipNetworkStopped() = 0;
    virtual void EvSipNetworkAttempt() = 0;
    virtual ~ISipNetworkControllerCallMgr() {}
};

// The controller as the access-point manager reports to it.
class IAccessPointManagerMgr
{
public:
    virtual void EvUpdateConnectionState(EAPConnectionState eState, EAPType eType, EAPBehaviour eBehaviour,
                                         EAPValidation eValidation) = 0;
    virtual void EvAPConnecting() = 0;
    virtual void EvAPConnected(unsigned uId) = 0;
    virtual void EvAPDisconnected(ETerminationReason eReason) = 0;
    virtual void EvAPGreylisted(unsigned uId, ETerminationReason eReason) = 0;
    virtual void EvAPScanningStopped(ETerminationReason eReason) = 0;
    virtual void EvSignalStrengthUpdate(unsigned uStrength) = 0;
    virtual ~IAccessPointManagerMgr() {}
};

// Where the application reports the reachability of its server.
class IIPhoneReachabilityMgr
{
public:
    virtual void EvUpdateConnectionStateA(EAPConnectionState eState, EAPType eType) = 0;
    virtual ~IIPhoneReachabilityMgr() {}
};

// Told of every SIP component (calls among them) that is created or released.
class ISipComponentInstanceMgr
{
public:
    virtual void EvSipComponentCreated(bool bIsCall) = 0;
    virtual void EvSipComponentReleased(bool bIsCall) = 0;
    virtual ~ISipComponentInstanceMgr() {}
};
