// Keeps one account registered: REGISTER with the user's Contacts to one registrar of an ordered
// list, refresh before expiry, failover by status code, un-REGISTER and termination. Stores what
// the registrar returns (Service-Route, GRUUs) in the user configuration and claims the requests
// sent to its own contact. Runs on the engine core thread.
#pragma once

#include <cstdint>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Sce/SceCore/ISceUser.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"
#include "Sce/SceUaSsp/IUaSspRegistration.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationMgr.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CReginfo.h"
#include "SipStack/SipUserAgent/ISipRegistrationSvc.h"

class CBlob;
class CNameAddr;
class CToken;

class CUaSspRegistration : public CSceBaseComponent,
                           public IUaSspRegistration,
                           public ISipRegistrationMgr,
                           public ISceUser,
                           public ISceSubscriberMgr
{
public:
    struct SRegistrarInfo
    {
        SRegistrarInfo() : m_eStatus(IUaSspRegistrationMgr::eREG_UNREGISTERED), m_u423Retries(0) {}
        CHostPort m_hostPort;
        IUaSspRegistrationMgr::EStatus m_eStatus;
        // Min-Expires retries made at this registrar since its last success.
        unsigned m_u423Retries;
    };

    enum EInternalState
    {
        eCLIENT_TRANSACTION_UNDERWAY = 0x1,
        eCOMPONENT_TERMINATED = 0x2,
        eEXPIRING_REFRESH = 0x4,
        ePERSISTENT_CONNECTION_IN_USE = 0x8,
        eREGISTRATION_STARTED = 0x10,
        eSECURE_URI = 0x20,
        eSUBSCRIPTION_ACTIVE = 0x40,
        eTERMINATION_PENDING = 0x80,
        eUNREGISTER_PENDING = 0x100,
        eUNREGISTERING = 0x200
    };

    // The delayed retry after a wrapped failover with no retry delay configured.
    static constexpr unsigned uRETRY_TIMER = 0;
    static constexpr unsigned uFIRST_RETRY_BACKOFF_MS = 1000;
    static constexpr unsigned uMAX_RETRY_BACKOFF_MS = 60000;
    // Min-Expires retries per registrar.
    static constexpr unsigned uMAX_423_RETRIES = 2;

    ECOM_DELEGATING_UNKNOWN_METHODS
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspRegistration();
    static void FinalizeCUaSspRegistration();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- IUaSspRegistration ----
    QvResult SetManager(IUaSspRegistrationMgr* pMgr) override;
    QvResult SetConfiguration(IEComUnknown* pUserConfig) override;
    void GetConfiguration(ISceUserConfig*& rpUserConfig) override;
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    QvResult Register() override;
    QvResult Refresh() override;
    QvResult Unregister() override;
    void Terminate(bool bWait) override;
    QvResult QuerySubscriber(const SEComGuid* pIid, void** ppInterface) override;

    // ---- ISipRegistrationMgr ----
    using CSceBaseComponent::EvFailure;
    using CSceBaseComponent::EvProgress;
    using CSceBaseComponent::EvSuccess;
    void EvProgress(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvSuccess(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFailure(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvExpiring(ISipRegistrationSvc* pSvc, CSipHeader* pContacts) override;
    void EvExpired(ISipRegistrationSvc* pSvc, CSipHeader* pContacts) override;

    // ---- ISceUser ----
    QvResult CanHandleRequest(const CSipPacket& rRequest, uint16_t& ruResponse, IEComUnknown*& rpUserConfig) override;

    // ---- ISceSubscriberMgr (the reg-event subscription) ----
    void EvSubscriptionStatus(ISceSubscriber* pSubscriber, ESubscriptionStatus eStatus) override;
    void EvResourceStateUpdate(ISceSubscriber* pSubscriber, ISipServerEventControl* pCtrl,
                               const CSipMessageBody& rBody) override;
    void EvWatcherInfo(ISceSubscriber* pSubscriber, const SWatcherInfo& rstInfo, bool bFirstOfFullState) override;
    void EvWatcherInfoUpdateDone() override;
    void EvResourceListUpdate(const char* pszListUri, CVector<CXmlElement*>& rvecpNames, bool bFullState) override;
    void EvResourceListUpdateDone() override;
    void EvResourceListItemUpdate(ISceSubscriber* pSubscriber, const SResourceListResourceInfo* pstInfo) override;

    // ---- CEventDriven ----
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    bool IsInInternalState(uint32_t uFlags) const { return (m_uInternalState & uFlags) != 0; }
    // The base set without privacy and asserted identity, with registration.
    unsigned int GetSupportedServicesBitset() const override;
    // The Contact chain every REGISTER carries (tests and diagnostics).
    const CSipHeader* GetContactList() const { return m_pContactList; }

protected:
    explicit CUaSspRegistration(IEComUnknown* pOuter);
    ~CUaSspRegistration() override;

    void OnEvConnectionEstablished(ISceUserConfig* pUserConfig) override;
    void OnEvErrorOnConnection(ISceUserConfig* pUserConfig) override;
    void OnEvConnectionTerminated(ISceUserConfig* pUserConfig) override;
    void OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities) override;

private:
    void SetInternalState(uint32_t uFlags) { m_uInternalState |= uFlags; }
    void ClearInternalState(uint32_t uFlags) { m_uInternalState &= ~uFlags; }
    // True when the flag was set; clears it.
    bool TakeInternalState(uint32_t uFlags);

    // The steps of SetConfiguration.
    QvResult CheckConfiguration(ISceUserConfig* pUserConfig, IUaSspRegistrationConfig* pRegConfig,
                                const CVector<CHostPort*>* pvecpRegistrars);
    QvResult ApplyConfiguration(ISceUserConfig& rUserConfig, const CVector<CHostPort*>& rvecpRegistrars);
    QvResult CopyRegistrars(const CVector<CHostPort*>& rvecpRegistrars);
    QvResult SetContactIdentity(ISceUserConfig& rUserConfig);
    QvResult BuildContactList();
    QvResult GenerateContactIdentity(CString& rstrIdentity) const;
    void SetExpirationTime(unsigned uSeconds);
    void UpdateUserAgent(const CNameAddr& rAddress);
    void UpdateRegistrar();
    void UpdateServiceRoute(const CSipHeader* pServiceRoute);
    void InvalidateGruus();
    void StoreGruus(const CSipPacket& rResponse);
    IUaSspRegistrationMgr::EStatus RegistrationFailureHelper();
    bool UpdateToNextRegistrarIndex(bool& rbWrapped);
    void SetCurrentEntryStatus(IUaSspRegistrationMgr::EStatus eStatus);
    IUaSspRegistrationMgr::EStatus GetCurrentEntryStatus() const;
    void Report(const char* pszOperation, IUaSspRegistrationMgr::EStatus eStatus);
    void CompletePendingTermination();
    CSharedPtr<ISipRegistrationSvc> GetRegistrationSvc() const;
    CHeaderList* NewCapabilitiesHeaders() const;
    CSipHeader* CopyContactList(bool bWithExpires) const;
    bool TryRequestMatch(ESipTransport eTransport, const CSipUri& rRequestUri, ISceUserConfig& rUserConfig);
    // What a REGISTER that expired (or was ended by the registrar) leads to.
    void ExpiredHelper();

    // The reg-event subscription (CUaSspRegistrationRegEvent.cpp).
    QvResult CreateSubscriber(ISceUserConfig* pUserConfig);
    void Subscribe();
    void Unsubscribe();
    void AbortSubscriber();
    // One of the subscriber's operations, this component and the subscriber kept alive meanwhile.
    QvResult CallSubscriber(QvResult (ISceSubscriber::*pfnCall)());
    // Forgets the subscriber and the reference the active subscription held on this component.
    void ReleaseSubscriber();
    // False (traced) when the body is not a reg-info document.
    bool ParseReginfo(const CBlob& rDocument, CReginfo& rReginfo) const;
    void ReginfoEventHelper(const CReginfo& rReginfo);
    // False for a document older than the last one taken; notes a missed partial update.
    bool AcceptReginfoVersion(const CReginfo& rReginfo);
    void HandleContact(const CReginfo::SContact& rContact, bool bRegistrationTerminated);
    void PublishRejectedEvent();

    void* m_pOpaque;
    uint32_t m_uInternalState;
    CSharedPtr<IUaSspRegistrationConfig> m_spRegistrationConfig;
    IUaSspRegistrationMgr* m_pMgr;
    CSipHeader* m_pContactList;
    uint32_t m_uRegistrarIndex;
    uint32_t m_uRoundStartIndex;
    CToken* m_pExpirationToken;
    CVector<SRegistrarInfo>* m_pvecRegistrar;
    CSharedPtr<ISceSubscriber> m_spSubscriber;
    // This component's hold on itself while the reg-event subscription is active, and while a
    // termination waits for the REGISTER underway: both end on later events.
    CSharedPtr<IUaSspRegistration> m_spSubscriptionHold;
    CSharedPtr<IUaSspRegistration> m_spTerminationHold;
    uint32_t m_uRegEventStatus;
    // Reg-info versions of the current subscription: the next one expected (versions restart
    // with each new subscription), and whether a missed update asks for the full state again.
    uint32_t m_uReginfoNextVersion;
    bool m_bReginfoRefetch;
    // Next delay of the retry timer; back to the first value after a success.
    unsigned m_uRetryBackoffMs;
};
