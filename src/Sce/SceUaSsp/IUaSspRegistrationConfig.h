// A user's registration options: registrars in order of preference, the expiration asked for,
// the refresh threshold, the retry policy once every registrar failed, and the reg-event
// monitoring. A part of the user configuration, reached by querying it.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"

class CHostPort;

inline constexpr SEComGuid IID_IUaSspRegistrationConfig = MakeEComGuid("IUaSspRegistrationConfig");
inline constexpr SEComGuid CLSID_CUaSspRegistrationConfig = MakeEComGuid("CUaSspRegistrationConfig");

class IUaSspRegistrationConfig : public IEComUnknown
{
public:
    enum ERegistrationMonitoringMode
    {
        eMONITORING_OFF = 0,
        eMONITORING_REG_EVENT = 1
    };
    enum ESubscriptionBehaviorOnError
    {
        eKEEP_SUBSCRIPTION_ON_ERROR = 0,
        eABORT_SUBSCRIPTION_ON_ERROR = 1
    };

    // Takes over the registrar (null is appended too) and appends it; 0.
    virtual QvResult AddRegistrar(CHostPort* pRegistrar) = 0;
    // Takes over the list and its entries; an empty list leaves none.
    virtual void SetRegistrarList(CVector<CHostPort*>* pvecpRegistrar) = 0;
    // The list itself, still owned here, or null.
    virtual CVector<CHostPort*>* GetRegistrarList() = 0;
    virtual void SetRegistrationRetryDelay(unsigned uDelay) = 0;
    virtual unsigned GetRegistrationRetryDelay() const = 0;
    // Seconds; 0 puts no "expires" on the Contacts.
    virtual void SetRegistrationExpirationTime(unsigned uSeconds) = 0;
    virtual unsigned GetRegistrationExpirationTime() const = 0;
    virtual void SetRegistrationExpiringThreshold(unsigned uSeconds) = 0;
    virtual unsigned GetRegistrationExpiringThreshold() const = 0;
    virtual void SetRegistrationStateMonitoringMode(ERegistrationMonitoringMode eMode) = 0;
    virtual ERegistrationMonitoringMode GetRegistrationStateMonitoringMode() const = 0;
    virtual void SetRegistrationStateSubscriptionDuration(unsigned uSeconds) = 0;
    virtual unsigned GetRegistrationStateSubscriptionDuration() const = 0;
    virtual void SetSubscriptionBehaviorOnError(ESubscriptionBehaviorOnError eBehavior) = 0;
    virtual ESubscriptionBehaviorOnError GetSubscriptionBehaviorOnError() const = 0;
};
