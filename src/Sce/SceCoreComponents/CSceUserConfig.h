// One account's configuration, aggregating one object of every per-user configuration class
// registered when it was created. When only references held by objects it keeps alive remain,
// it tells its parts to terminate so that the cycle breaks.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "SipStack/SipParser/CNameAddr.h"

// Holds one account's address, routes, contact and URI settings behind ISceUserConfig. The simple
// settings are inline stores and reads, while the route and contact setters take a header pointer
// and return a result the caller has to check. The parts aggregated for the account sit in one
// vector of shared pointers, which keeps them referenced while they are in it. Objects kept alive
// from here that also hold a reference back report it through the circular reference counter.
class CSceUserConfig : public CEComDelegatingUnknown, public ISceUserConfig
{
public:
    explicit CSceUserConfig(IEComUnknown* pOuter);
    ~CSceUserConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUserConfig();
    static void FinalizeCSceUserConfig();
    // Registers a class as a per-user configuration class of the engine.
    static QvResult RegisterUserPart(const SEComGuid* pClsid);

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    void SetInstanceId(const CString& rstrInstanceId) override { m_strInstanceId = rstrInstanceId; }
    // Returns the member itself, so the reference is valid only while this object lives and shows
    // any later SetInstanceId.
    const CString& GetInstanceId() const override { return m_strInstanceId; }
    void SetUserAddress(const CNameAddr& rAddress) override { m_userAddress = rAddress; }
    const CNameAddr& GetUserAddress() const override { return m_userAddress; }
    [[nodiscard]] QvResult SetPreLoadedRoute(CSipHeader* pRoute) override;
    const CSipHeader* GetPreLoadedRoute() const override { return m_pPreLoadedRoute; }
    [[nodiscard]] QvResult SetServiceRoute(CSipHeader* pRoute) override;
    const CSipHeader* GetServiceRoute() const override { return m_pServiceRoute; }
    void SetServiceRouteTreatment(EServiceRouteTreatment eTreatment) override { m_eServiceRouteTreatment = eTreatment; }
    EServiceRouteTreatment GetServiceRouteTreatment() const override { return m_eServiceRouteTreatment; }
    void SetLocalContactIdentity(const CString& rstrIdentity) override { m_strLocalContactIdentity = rstrIdentity; }
    const CString& GetLocalContactIdentity() const override { return m_strLocalContactIdentity; }
    [[nodiscard]] QvResult SetForcedContact(CSipHeader* pContact) override;
    const CSipHeader* GetForcedContact() const override { return m_pForcedContact; }
    void SetTelUriBehavior(ETelUriBehavior eBehavior) override { m_eTelUriBehavior = eBehavior; }
    ETelUriBehavior GetTelUriBehavior() const override { return m_eTelUriBehavior; }
    // The pointer is stored untyped and handed back as given; nothing here interprets it.
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    // Returns the new count. Each call needs a matching DecrementNumCircularReferences, otherwise
    // the count stays too high.
    unsigned IncrementNumCircularReferences() override { return ++m_uCircularReferences; }
    // Stops at zero instead of wrapping: from a count of 2, three calls return 1, 0 and 0, where a
    // bare decrement would end at the largest unsigned value.
    unsigned DecrementNumCircularReferences() override
    {
        return m_uCircularReferences != 0 ? --m_uCircularReferences : 0;
    }

    static unsigned GetInstanceCount() { return ms_uInstances; }

private:
    void* m_pOpaque;
    CString m_strInstanceId;
    CNameAddr m_userAddress;
    CSipHeader* m_pPreLoadedRoute;
    CSipHeader* m_pServiceRoute;
    EServiceRouteTreatment m_eServiceRouteTreatment;
    CString m_strLocalContactIdentity;
    CSipHeader* m_pForcedContact;
    ETelUriBehavior m_eTelUriBehavior;
    CVector<CSharedPtr<IEComUnknown>>* m_pvecParts;
    unsigned m_uCircularReferences;

    // One count for the whole class, which GetInstanceCount reads without needing an object.
    static unsigned ms_uInstances;
};
