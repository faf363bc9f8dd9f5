// The registration part of a user configuration, aggregated by every user configuration.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"

// Settings object that lives inside an outer ECOM object: NonDelegatingQueryIf answers for
// IUaSspRegistrationConfig and leaves other interfaces to the base class. The setters and getters
// take no lock, so callers sharing an object between threads must serialise access themselves.
class CUaSspRegistrationConfig : public CEComDelegatingUnknown, public IUaSspRegistrationConfig
{
public:
    explicit CUaSspRegistrationConfig(IEComUnknown* pOuter);
    ~CUaSspRegistrationConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspRegistrationConfig();
    static void FinalizeCUaSspRegistrationConfig();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    QvResult AddRegistrar(CHostPort* pRegistrar) override;
    void SetRegistrarList(CVector<CHostPort*>* pvecpRegistrar) override;
    // Returns the object's own list, not a copy, and may return null. The caller must not delete
    // it, and the pointer is no longer valid once SetRegistrarList installs another list or the
    // object is destroyed.
    CVector<CHostPort*>* GetRegistrarList() override { return m_pvecpRegistrar; }
    void SetRegistrationRetryDelay(unsigned uDelay) override { m_uRetryDelay = uDelay; }
    unsigned GetRegistrationRetryDelay() const override { return m_uRetryDelay; }
    void SetRegistrationExpirationTime(unsigned uSeconds) override { m_uExpirationTime = uSeconds; }
    unsigned GetRegistrationExpirationTime() const override { return m_uExpirationTime; }
    void SetRegistrationExpiringThreshold(unsigned uSeconds) override { m_uExpiringThreshold = uSeconds; }
    unsigned GetRegistrationExpiringThreshold() const override { return m_uExpiringThreshold; }
    void SetRegistrationStateMonitoringMode(ERegistrationMonitoringMode eMode) override { m_eMonitoringMode = eMode; }
    ERegistrationMonitoringMode GetRegistrationStateMonitoringMode() const override { return m_eMonitoringMode; }
    void SetRegistrationStateSubscriptionDuration(unsigned uSeconds) override;
    unsigned GetRegistrationStateSubscriptionDuration() const override;
    void SetSubscriptionBehaviorOnError(ESubscriptionBehaviorOnError eBehavior) override;
    ESubscriptionBehaviorOnError GetSubscriptionBehaviorOnError() const override;

private:
    // Static because it works on the list passed in, not on the member; the caller decides what
    // m_pvecpRegistrar becomes afterwards.
    static void DeleteList(CVector<CHostPort*>* pvecpRegistrar);

    // Owned, along with each CHostPort in it; null until AddRegistrar or SetRegistrarList supplies
    // a list.
    CVector<CHostPort*>* m_pvecpRegistrar;
    unsigned m_uRetryDelay;
    unsigned m_uExpirationTime;
    unsigned m_uExpiringThreshold;
    ERegistrationMonitoringMode m_eMonitoringMode;
    unsigned m_uSubscriptionDuration;
    ESubscriptionBehaviorOnError m_eBehaviorOnError;
};
