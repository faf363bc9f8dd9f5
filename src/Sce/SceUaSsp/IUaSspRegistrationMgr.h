// What the phone engine learns of a registration.
#pragma once

class ISceSubscriber;
class IUaSspRegistration;

class IUaSspRegistrationMgr
{
public:
    enum EStatus
    {
        eREG_UNREGISTERED = 0,
        eREG_PROBATION = 1,
        eREG_REGISTERING = 2,
        eREG_REGISTERED = 3,
        eREG_REFRESHING = 4,
        eREG_FAILED = 5,
        eREG_REJECTED = 6,
        eREG_TERMINATED = 7
    };

    // While handling eREG_REGISTERED or eREG_FAILED the final response can be read with
    // GetLastReceivedPacket of the registration's ISceBasicExtensionControl.
    virtual void EvRegistrationStatus(IUaSspRegistration* pRegistration, EStatus eStatus) = 0;
    // The reg-event subscriber exists and is configured; no reference is passed.
    virtual void EvInternalSubscriberCreated(IUaSspRegistration* pRegistration, ISceSubscriber* pSubscriber) = 0;

protected:
    virtual ~IUaSspRegistrationMgr() {}
};
