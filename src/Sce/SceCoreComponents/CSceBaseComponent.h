// The common base of every user-agent component of the engine (call, registration, message
// waiting, subscriber, notifier, publisher, out-of-dialog sender, default handler): its life cycle
// on the engine core thread, its own SIP context with the services its mask selects, the manager
// side of those services, Contact/Route/request building, challenges, privacy and bodies.
//
// A derived component builds its context in this order: SetUserConfig, CreateInternalSipContext,
// AttachServices(GetSupportedServicesBitset()), configure its own services; it releases the
// context when one of them fails and before chaining to UninitializeInstance.
#pragma once

#include <cstdint>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceCoreComponents/IPrivateSceAuthentication.h"
#include "Sce/SceCoreComponents/IPrivateSceBaseComponent.h"
#include "Sce/SceCoreComponents/IPrivateSceChallengeSource.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionMgr.h"
#include "Sce/SceCoreComponents/IScePersistentConnectionList.h"
#include "Sce/SceCoreComponents/ISceSipPacketObserver.h"
#include "Sce/SceCoreComponents/ISceUaCapabilitiesConfig.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "Sce/SceStackServices/ISipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/ISipPacketObserverSvc.h"
#include "SipStack/SipCoreSvc/ISipCoreOutputControllingSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipUserAgent/ISipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipPrivacySvc.h"
#include "SipStack/SipUserAgent/ISipRedirectionSvc.h"
#include "SipStack/SipUserAgent/ISipUaAssertedIdentitySvc.h"

class CNameAddr;
class CSceCallerPreferences;
class CSceServerEventData;
class CSceSipFeatureSet;
class CSocketAddr;
class CSipHeader;
class CSipMessageBody;
class CSipNetworkInterfaceList;
class CSipPacket;
class CSipUri;
class CTelUri;
class ISceGenericEventInfo;
class ISceUserConfig;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipContext;
class ISipServerEventControl;
class ISipTransactionStatistics;

// Service mask bits: one SIP-stack service class each.
constexpr unsigned int uSCE_SVC_DIGEST_CLIENT_AUTH = 0x1;
constexpr unsigned int uSCE_SVC_GENERIC = 0x2;
constexpr unsigned int uSCE_SVC_GLARE = 0x4;
constexpr unsigned int uSCE_SVC_NOTIFIER = 0x10;
constexpr unsigned int uSCE_SVC_PRIVACY = 0x20;
constexpr unsigned int uSCE_SVC_PUBLISH = 0x40;
constexpr unsigned int uSCE_SVC_REDIRECTION = 0x80;
constexpr unsigned int uSCE_SVC_REFEREE = 0x100;
constexpr unsigned int uSCE_SVC_REFERRER = 0x200;
constexpr unsigned int uSCE_SVC_REGISTRATION = 0x400;
constexpr unsigned int uSCE_SVC_RELIABLE_PROVISIONAL = 0x800;
constexpr unsigned int uSCE_SVC_REPLACES = 0x1000;
constexpr unsigned int uSCE_SVC_SESSION = 0x2000;
constexpr unsigned int uSCE_SVC_SESSION_TIMER = 0x4000;
constexpr unsigned int uSCE_SVC_SUBSCRIBER = 0x8000;
constexpr unsigned int uSCE_SVC_TRANSFER = 0x10000;
constexpr unsigned int uSCE_SVC_UA_ASSERTED_IDENTITY = 0x20000;
constexpr unsigned int uSCE_SVC_UPDATE = 0x40000;
constexpr unsigned int uSCE_SVC_USER_AGENT = 0x80000;
constexpr unsigned int uSCE_SVC_CONNECTION_BLACKLIST = 0x100000;
constexpr unsigned int uSCE_SVC_OUTPUT_CONTROLLING = 0x200000;
constexpr unsigned int uSCE_SVC_PERSISTENT_CONNECTION = 0x800000;
constexpr unsigned int uSCE_SVC_SERVER_LOCATION = 0x1000000;
constexpr unsigned int uSCE_SVC_SYMMETRIC_UDP = 0x2000000;
constexpr unsigned int uSCE_SVC_DESTINATION_SELECTION = 0x4000000;
constexpr unsigned int uSCE_SVC_VIA_MANAGEMENT = 0x8000000;
constexpr unsigned int uSCE_SVC_STATISTICS = 0x10000000;
// What every component asks for unless it overrides GetSupportedServicesBitset.
constexpr unsigned int uSCE_SVC_BASE_SET = 0x0FBA00A3;

// Engine result codes of the component base.
constexpr QvResult resSW_SCE_CONTEXT_EXISTS = 0x40000002;
constexpr QvResult resSW_SCE_WAITING_PERSISTENT_CONNECTION = 0x4006C401;
constexpr QvResult resFE_SCE_REQUEST_ANSWERED = 0x80000006;
constexpr QvResult resFE_SCE_UNSUPPORTED_EXTENSION = 0x80000004;
// Re-issues after 3xx answers in a row; the next 3xx is the request's failure.
constexpr unsigned int uSCE_MAX_REDIRECTIONS = 5;

class CSceBaseComponent : public CEComDelegatingUnknown,
                          public CEventDriven,
                          public ISceBasicExtensionControl,
                          public ISceUaCapabilitiesConfig,
                          public IPrivateSceBaseComponent,
                          public IPrivateSceChallengeSource,
                          public ISipGenericMgr,
                          public ISipRedirectionMgr,
                          public ISipDigestClientAuthMgr,
                          public ISipPrivacyMgr,
                          public ISipUaAssertedIdentityMgr,
                          public ISipCoreOutputControllingMgr,
                          public IScePersistentConnectionObserver,
                          public ISipPacketObserverSvcMgr,
                          public ISipGenericClientAuthenticationMgr
{
public:
    enum EContactType
    {
        // Built from an address of this device.
        eCONTACT_DEVICE = 0,
        // A GRUU when one is known, else the device Contact.
        eCONTACT_USER = 1
    };

    // One expected message body for GetBodies.
    struct SSearchedBody
    {
        // Compared ignoring case; never null.
        const char* m_pszContentTypeMType;
        const char* m_pszContentTypeMSubType;
        // Null matches any disposition.
        const char* m_pszContentDisposition;
        // Receives the found body's payload (valid while the message lives); null only checks.
        const CBlob** m_ppPayload;
    };

    ECOM_DELEGATING_UNKNOWN_METHODS

    // ---- ECom ----
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Activates the component on the SIP core thread.
    QvResult InitializeInstance() override;
    // Releases what the component holds (not its SIP context) and starts the asynchronous release.
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- ISceBasicExtensionControl ----
    void SetSipPacketObserver(ISceSipPacketObserver* pObserver) override;
    void SetBasicExtensionManager(ISceBasicExtensionMgr* pMgr) override;
    QvResult RejectRequest(ISceUserConfig* pUserConfig, ISipServerEventControl* pServerEventCtrl,
                           const CSipPacket& rRequest) override;
    [[nodiscard]] QvResult SendRequest(ESipMethodType eMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs) override;
    void GetLastReceivedPacket(const CSipPacket*& rpPacket) override;
    void EnableAuthenticationCallback(bool bEnable, unsigned int uFlags) override;
    void AcceptChallenge(void* opqChallenge) override;
    void RejectChallenge(void* opqChallenge) override;
    void GetSipContext(ISipContext** ppContext) override;
    [[nodiscard]] QvResult SetTransactionStats(IEComUnknown* pTransactionStats) override;
    void GetTransactionStats(IEComUnknown** ppTransactionStats) const override;
    const CSceSipCapabilities* GetSceSipCapabilities() const override { return &m_capabilities; }
    CSceSipCapabilities* GetSceSipCapabilities() override { return &m_capabilities; }

    // ---- ISceUaCapabilitiesConfig ----
    // Takes over the set; null copies the user's capabilities. Calls OnUaCapabilitiesChanged.
    [[nodiscard]] QvResult SetUaCapabilities(CSceSipFeatureSet* pCapabilities) override;
    const CSceSipFeatureSet* GetUaCapabilities() const override { return m_pUaCapabilities; }

    // ---- IPrivateSceBaseComponent ----
    // The call overrides it.
    QvResult ReIssueRequestHelper(ISipClientEventControl* pClientEventCtrl) override;

    // ---- IPrivateSceChallengeSource ----
    [[nodiscard]] QvResult SetCredentials(const CString& rstrRealm, const CString& rstrUserName,
                                          const CString& rstrPassword, void* pOpaque) override;
    void CancelAuthentication(const CString& rstrRealm, void* pOpaque) override;

    // ---- ISipGenericMgr ----
    void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest) override;
    void EvProgress(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                    const CSipPacket& rResponse) override;
    void EvSuccess(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                   const CSipPacket& rResponse) override;
    void EvFailure(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                   const CSipPacket& rResponse) override;

    // ---- ISipRedirectionMgr ----
    void EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;

    // ---- ISipDigestClientAuthMgr ----
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                               const CSipPacket& rResponse) override;
    void EvCredentialsExist(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                            const CSipPacket& rResponse) override;
    void EvInvalidCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrRealm,
                              const CSipPacket& rResponse) override;
    void EvAuthLoop(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                      CList<int>& rlstResults, const CSipPacket& rResponse) override;

    // ---- ISipPrivacyMgr ----
    void EvUncertifiedPrivacy(ISipPrivacySvc* pSvc, const CSipPacket& rRequest, void*& ropq) override;
    void EvPrivacyDnsResolutionCompleted(ISipPrivacySvc* pSvc, bool bShared) override;

    // ---- ISipUaAssertedIdentityMgr ----
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc* pSvc, const CSipPacket& rRequest, void*& ropq) override;
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc* pSvc, ISipClientEventControl* pCtrl,
                          const CSipPacket& rResponse) override;
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CNameAddr* pSipIdentity,
                            const CNameAddr* pTelIdentity, bool bPrivacyId, const CSipPacket& rRequest,
                            void*& ropq) override;
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CNameAddr* pSipIdentity,
                            const CNameAddr* pTelIdentity, bool bPrivacyId, ISipClientEventControl* pCtrl,
                            const CSipPacket& rResponse) override;
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CSipPacket& rRequest, void* opq,
                                   int nResult) override;
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, ISipClientEventControl* pCtrl,
                                   const CSipPacket& rResponse, int nResult) override;
    void EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc* pSvc, bool bShared) override;

    // ---- ISipCoreOutputControllingMgr ----
    void EvUpdatePacket(ISipCoreOutputControllingSvc* pSvc, void* opqRequest, void* pvRequestContext,
                        CSipPacket& rPacket, EUpdatingSynchronization& reSynchronization, int& rnResult) override;

    // ---- IScePersistentConnectionObserver ----
    void EvConnectionEstablished(ISceUserConfig* pUserConfig) override;
    void EvErrorOnConnection(ISceUserConfig* pUserConfig) override;
    void EvConnectionTerminated(ISceUserConfig* pUserConfig) override;

    // ---- ISipPacketObserverSvcMgr ----
    void EvRequestReceived(ISipPacketObserverSvc* pSvc, ISipServerEventControl* pServerEventCtrl,
                           const CSipPacket& rRequest) override;
    void EvResponseReceived(ISipPacketObserverSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                            const CSipPacket& rResponse) override;

    // ---- ISipGenericClientAuthenticationMgr ----
    void EvChallenged(ISipGenericClientAuthenticationSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                      const CSipPacket& rChallenge) override;

    // ---- CEventDriven ----
    // Derived components override it for their own timers and pass the others on.
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Finds the expected bodies in a message, containers included (nesting deeper than 4 is
    // refused). Entries with a payload pointer are removed from the vector once satisfied.
    static QvResult GetBodies(const CSipMessageBody& rBody, STraceNode& rTraceNode,
                              CVector<SSearchedBody>& rvecSearched);

protected:
    // rTraceNode: the component's operations; rEcomTraceNode: its ECom operations.
    CSceBaseComponent(IEComUnknown* pOuter, STraceNode& rTraceNode, STraceNode& rEcomTraceNode);
    ~CSceBaseComponent() override;

    // Copies the engine's supported methods, extensions, payloads and events into m_capabilities.
    void LoadCapabilitiesFromCoreConfig();
    // A new header list with the capability headers uMask selects (by default all four: Accept,
    // Allow, Allow-Events and Supported); null when out of memory.
    CHeaderList* CreateCapabilityHeaders(unsigned int uMask = 0xF) const;
    // The user configuration, with a reference for the caller, or null.
    void GetUserConfigRef(ISceUserConfig*& rpConfig) const;

    // ---- Extension points, in this order ----
    // Records what the peer announces; a Require it cannot meet gives the Unsupported chain.
    virtual QvResult UpdatePeerCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported);
    virtual QvResult VerifyRequiredPeerCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported) const;
    // Answers 420 or 400 itself when the request requires what the component lacks.
    virtual QvResult VerifyServerRequest(const CSipPacket& rRequest, ISipServerEventControl* pServerEventCtrl);
    virtual unsigned int GetSupportedServicesBitset() const;
    // Attaches into the SIP context the services the mask selects, in a fixed order.
    virtual QvResult AttachServices(unsigned int uServices);
    // Client side: From, To, target, Route, Contact; 0x4006C401 while waiting for the user's
    // persistent connection (OnUserAgentServiceConfigured then follows).
    virtual QvResult ConfigureUserAgentSvc(const CNameAddr& rPeerAddr, const IUri* pTarget);
    // Server side: the Contact for answering an initial request.
    virtual QvResult ConfigureUserAgentSvc(const CSipPacket& rRequest);
    virtual QvResult ClientUpdateUserAgentSvcHelper(const IUri* pTarget);
    virtual QvResult ClientUpdateRequestTargetHelper(const IUri* pTarget);
    virtual QvResult ClientUpdatePreLoadedRouteHelper();
    virtual QvResult ClientUpdateContactHelper();
    // Chains the caller owns, or null.
    virtual CSipHeader* BuildContactHelper(EContactType eType, IUri::EUriType eUriType) const;
    // The scheme of our Contact for a request: sips where its target or its first Record-Route (else
    // its Contact) is sips.
    static IUri::EUriType ContactSchemeFor(const CSipPacket& rRequest);
    virtual CSipHeader* BuildPreLoadedRouteHelper(IUri::EUriType eUriType) const;
    virtual QvResult ValidateUriTypeHelper(IUri::EUriType eUriType, CNameAddr& rNameAddr) const;
    // Reports to the extension manager, else RejectRequest.
    virtual void UnhandledRequestHelper(ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest);
    virtual void ReceiveResponseHelper(ISipClientEventControl* pClientEventCtrl, const CSipPacket& rResponse);
    virtual void TransactionChanged(ISipClientTransaction* pOldTransaction, ISipClientTransaction* pNewTransaction);
    // rpAuth null when the challenge was passed on.
    virtual void GetPrivateAuthHelper(ISipClientEventControl* pClientEventCtrl, IPrivateSceAuthentication*& rpAuth);
    [[nodiscard]] virtual QvResult SendRequestHelper(ESipMethodType eMethod, void* opqApplication,
                                                     CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                                     CSceCallerPreferences* pCallerPrefs,
                                                     ISipClientTransaction*& rpTransaction);
    virtual int AreSupportedMediaTypes(const CSipMessageBody* pBody);
    virtual void UpdatePreLoadedRoute();
    // The context could not take an initial request.
    virtual void OnInitialServerTransactionError();
    // The configuration begun by ConfigureUserAgentSvc ended; the component owns both pointers.
    virtual void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris);
    [[nodiscard]] virtual QvResult CreateInternalSipContext();
    virtual void ReleaseInternalSipContext();

    // ---- Hooks of the persistent connection and UA capabilities (empty in the base) ----
    virtual void OnEvConnectionEstablished(ISceUserConfig* pUserConfig);
    virtual void OnEvErrorOnConnection(ISceUserConfig* pUserConfig);
    virtual void OnEvConnectionTerminated(ISceUserConfig* pUserConfig);
    virtual void OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities);

    // ---- Helpers for the derived components ----
    // Once per component: 0x80000003 for null, 0x80000002 when already bound.
    [[nodiscard]] QvResult SetUserConfig(ISceUserConfig* pUserConfig);
    void NotifyExtensionMgrOfCreatedSipContext();
    // The component's own mode when set, else the user's; 1 (disabled) without a user.
    unsigned int GetUserIdentityPrivacyMode() const;
    QvResult ConfigureUserAgentSvcHelper(const IUri* pTarget, bool bFromConfigure);
    CSipHeader* BuildDeviceContactHelper(IUri::EUriType eUriType) const;
    // The steps of BuildDeviceContactHelper.
    static CSipHeader* CopyForcedContacts(const CSipHeader& rForced, IUri::EUriType eUriType);
    CSipHeader* BuildPersistentConnectionContact(const CSocketAddr& rLocal,
                                                 CSipNetworkInterfaceList* pNetworkInterfaceList, bool bFqdn,
                                                 IUri::EUriType eUriType) const;
    CSipHeader* BuildNetworkInterfaceContacts(CSipNetworkInterfaceList* pNetworkInterfaceList, bool bFqdn,
                                              IUri::EUriType eUriType) const;
    void TraceLocalContacts(const CSipHeader* pChain, unsigned int uCount) const;
    CSipHeader* BuildUserContactHelper(IUri::EUriType eUriType) const;
    void AddCapabilitiesToContactHelper(EContactType eType, CSipHeader*& rpContacts) const;
    void UpdateUaCapabilitiesHelper(EContactType eType, const CSceSipFeatureSet* pCapabilities,
                                    CSipHeader*& rpContacts) const;
    void UpdateUaCapabilitiesHelper(EContactType eType, const CSceSipFeatureSet* pCapabilities,
                                    CVector<CSipHeader*>& rvecContacts) const;
    QvResult AddCallerPrefs(const CSceCallerPreferences* pCallerPrefs, CHeaderList& rHeaders);
    QvResult GenerateCallerPrefHeaders(const CVector<const CSceSipFeatureSet*>& rvecFeatureSets,
                                       ESipHeaderType eHeaderType, CSipHeader*& rpHeaders);
    // Hands an initial request to the context, or holds it while a resolution is pending.
    QvResult HandleInitialServerRequest(const CSipPacket& rRequest);
    // 0x80000006: the request was answered here (302/305) and must not be processed further.
    QvResult HandleServerEventData(CSceServerEventData* pServerEventData, ISipServerEventControl* pServerEventCtrl,
                                   ISceGenericEventInfo** ppGenericEventInfo);
    // The same for the control's opaque value, which is then deleted and cleared.
    QvResult HandleServerEventData(void* opqServerEventData, ISipServerEventControl* pServerEventCtrl,
                                   ISceGenericEventInfo** ppGenericEventInfo);
    static void DeleteServerEventData(void* opqServerEventData);

    STraceNode& m_pstTraceNode;
    STraceNode& m_pstEcomTraceNode;
    CSharedPtr<ISipContext> m_spContext;
    CSharedPtr<ISceUserConfig> m_spUserConfig;
    CSceSipCapabilities m_capabilities;
    ISceSipPacketObserver* m_pPacketObserver;
    // A packet reference (CSipPacket's own count).
    using CPacketRef = CSharedPtr<CSipPacket, SRefReleasePolicy>;

    CPacketRef m_spLastReceivedPacket;
    ISceBasicExtensionMgr* m_pBasicExtensionMgr;
    CList<CSharedPtr<ISipClientTransaction>> m_lstpClientTransactions;
    bool m_bTrustedProxyResolutionPending;
    bool m_bPrivacyResolutionPending;
    CSharedPtr<IEComUnknown> m_spComponentIdentityConfig;
    CSharedPtr<ISipTransactionStatistics> m_spTransactionStats;
    bool m_bPersistentConnectionUp;
    void* m_opqBufferedOutgoingPacket;
    CPacketRef m_spBufferedOutgoingPacket;
    CPacketRef m_spBufferedIncomingPacket;
    IUri* m_pPendingTarget;
    CSceSipFeatureSet* m_pUaCapabilities;
    CSceCallerPreferences* m_pReceivedCallerPrefs;
    bool m_bAuthenticationCallback;
    uint32_t m_uAuthenticationCallbackFlags;

private:
    // A digest challenge handed to the user authentication: keeps the component, the service and
    // the request's control alive until it is answered (the component's hold is released last).
    struct SOpaqueChallenge
    {
        CSharedPtr<ISceBasicExtensionControl> m_spComponent;
        CSharedPtr<ISipDigestClientAuthSvc> m_spSvc;
        CSharedPtr<ISipClientEventControl> m_spCtrl;
    };

    // An outgoing packet held during a resolution, after the one in m_spBufferedOutgoingPacket.
    struct SHeldPacket
    {
        void* m_opqRequestContext;
        CPacketRef m_spPacket;
    };

    // The application's object behind m_spTransactionStats, handed back by GetTransactionStats.
    IEComUnknown* m_pTransactionStatsOwner = nullptr;
    // Packets held during a resolution beyond the first of each direction: they leave, in the
    // order they came, when the resolution ends (each holds a packet reference).
    CList<SHeldPacket> m_lstHeldOutgoingPackets;
    CList<CPacketRef> m_lstHeldIncomingPackets;
    // Digest challenges handed out and not yet answered: a second answer to one is ignored.
    CList<SOpaqueChallenge*> m_lstpOpenChallenges;
    // Privacy modes 3 and 4 without a usable privacy server: requests fail locally rather than
    // leave without the privacy the user asked for.
    bool m_bPrivacyServerMissing = false;
    // 3xx answers followed in a row; a final answer of another class ends the run.
    unsigned int m_uRedirectionsInRow = 0;

    QvResult AttachPrivacySvc();
    QvResult AttachUaAssertedIdSvc();
    QvResult AttachDigestClientAuthSvc();
    void AttachPlainSvc(const SEComGuid* pClsid);
    // The groups of AttachServices; rres keeps the worst result so far.
    void AttachDialogSvcs(unsigned int uServices, QvResult& rres);
    void AttachAuthenticationAndRoutingSvcs(unsigned int uServices, QvResult& rres);
    void AttachCoreSvcs(unsigned int uServices);
    QvResult HandlePrivacyServerEventData(CSceServerEventData* pServerEventData,
                                          ISipServerEventControl* pServerEventCtrl);
    QvResult HandleAssertedIdentityServerEventData(CSceServerEventData* pServerEventData,
                                                   ISipServerEventControl* pServerEventCtrl,
                                                   ISceGenericEventInfo** ppGenericEventInfo);
    void HandleCallerPreferencesHelper(const CSipPacket& rRequest);
    void PrivacyAssertedIdDnsResolutionCompletedHelper();
    void ReleaseHeldPackets();
    // The Contact of a 302 or 305 redirection: temporary GRUU, public GRUU or the user's address.
    CSipHeader* BuildRedirectionContact() const;
    QvResult HandOverInitialRequest(const CSipPacket& rRequest);
    CSceServerEventData* TakeServerEventData(void*& ropq);
    SOpaqueChallenge* OpenChallenge(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl);
    // Null when the record is not (or no longer) open; otherwise it is closed and handed back.
    SOpaqueChallenge* CloseChallenge(void* pOpaque);
    static QvResult GetBodiesNested(const CSipMessageBody& rBody, STraceNode& rTraceNode,
                                    CVector<SSearchedBody>& rvecSearched, unsigned int uDepth);
};
