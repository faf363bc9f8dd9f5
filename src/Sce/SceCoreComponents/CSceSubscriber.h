// The engine's generic event subscriber (the subscriber role of SIP event notification): one
// subscription at a time, sent, refreshed, retried and ended on the component's own SIP context
// through the stack's subscriber service; every NOTIFY of it answered exactly once, by the
// component, by its body parsers or by its manager.
#pragma once

#include <cstdint>

#include "Framework/Cap/CString.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/CSceResourceListParser.h"
#include "Sce/SceCoreComponents/CSceWatcherInfoParser.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipUserAgent/ISipSubscriberSvc.h"

class CGenParamList;
class CNameAddr;
class CSceCallerPreferences;
class CSipMessageBody;
class CSipPacket;
class IUri;

class CSceSubscriber : public CSceBaseComponent,
                       public ISceSubscriber,
                       public ISipSubscriberMgr,
                       public ISceUserEventMgr,
                       public ISipServerEventControl,
                       private ISceNotificationParserOwner
{
public:
    enum EPendingRequest
    {
        ePENDING_REQUEST_NONE = 0,
        ePENDING_REQUEST_SUBSCRIBE = 1,
        ePENDING_REQUEST_REFRESH = 2,
        ePENDING_REQUEST_UNSUBSCRIBE = 3
    };

    // The Subscription-State of a received NOTIFY.
    enum ENotifyState
    {
        eNOTIFY_STATE_ACTIVE = 0,
        eNOTIFY_STATE_PENDING = 1,
        eNOTIFY_STATE_TERMINATED = 2,
        eNOTIFY_STATE_OTHER = 3,
        eNOTIFY_STATE_NONE = 4
    };

    // The one NOTIFY awaiting its response. Destroyed while its control is still held, it
    // answers 487 first, so that no NOTIFY is left unanswered.
    struct SNotifyTransaction
    {
        SNotifyTransaction(ISipServerEventControl* pCtrl, const CSipPacket& rNotify,
                           ISceSubscriberMgr::ESubscriptionStatus eStatusAtArrival);
        ~SNotifyTransaction();
        SNotifyTransaction(const SNotifyTransaction&) = delete;
        SNotifyTransaction& operator=(const SNotifyTransaction&) = delete;

        CSharedPtr<ISipServerEventControl> m_spNotifyServerEventControl;
        ENotifyState m_eState;
        CSharedPtr<const CSipPacket, SRefReleasePolicy> m_spNotify;
        ISceSubscriberMgr::ESubscriptionStatus m_eStatusAtArrival;
    };

    // Retry-After values are capped so that a peer cannot park the subscription for ever.
    static constexpr uint64_t ms_uMAX_RETRY_AFTER_MS = 86400000ull;
    static constexpr uint64_t ms_uGUARD_DELAY_MS = 64000;
    static constexpr uint64_t ms_uTIMEOUT_RETRY_DELAY_MS = 2000;

    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceSubscriber();
    static void FinalizeCSceSubscriber();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- ISceSubscriber ----
    [[nodiscard]] QvResult SetManager(ISceSubscriberMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfiguration(IEComUnknown* pConfig) override;
    void GetConfiguration(ISceUserConfig*& rpConfig) override { GetUserConfigRef(rpConfig); }
    ISceSubscriberMgr::ESubscriptionStatus GetSubscriptionState() const override { return m_eSubscriptionStatus; }
    void SetOpaque(void* opq) override { m_opqApplication = opq; }
    void* GetOpaque() override { return m_opqApplication; }
    void SetSubscriptionRetryDelay(unsigned int uDelayS) override;
    unsigned int GetSubscriptionRetryDelay() const override;
    QvResult EnableNotificationParsing(bool bEnable) override;
    QvResult Subscribe(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                       unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                       CGenParamList* pEventParams, CSipMessageBody* pBody) override;
    QvResult SubscribeWatcherInfo(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                                  unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                                  CSipMessageBody* pBody) override;
    QvResult Refresh(CGenParamList* pEventParams, CSipMessageBody* pBody) override;
    QvResult Unsubscribe() override;
    QvResult Abort() override;
    void OverrideTracingNodes(STraceNode& rstNode, STraceNode& rstEcomNode) override;

    // ---- ISipSubscriberMgr ----
    using CSceBaseComponent::EvFailure;
    using CSceBaseComponent::EvProgress;
    using CSceBaseComponent::EvSuccess;
    void EvProgress(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                    const CString& rstrId, const CSipPacket& rResponse) override;
    void EvSuccess(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    void EvIntervalTooSmall(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, unsigned int uMinExpiresS,
                            const CString& rstrEvent, const CString& rstrId, const CSipPacket& rResponse) override;
    void EvFailure(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    void EvNotified(ISipSubscriberSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                    const CString& rstrId, const CSipPacket& rNotify) override;
    void EvTerminated(ISipSubscriberSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, const CSipPacket& rNotify) override;
    void EvInvalidNotify(ISipSubscriberSvc* pSvc, void* opqNotify, const CSipPacket& rNotify,
                         QvResult nResult) override;
    void EvExpiring(ISipSubscriberSvc* pSvc, const CString& rstrEvent, const CString& rstrId) override;
    void EvExpired(ISipSubscriberSvc* pSvc, const CString& rstrEvent, const CString& rstrId) override;

    // ---- ISceUserEventMgr ----
    void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) override;

    // ---- ISipServerEventControl: answers the pending NOTIFY ----
    [[nodiscard]] QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;

    // ---- CEventDriven ----
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Expiring threshold of a period: above 179 s 60 s, 8 s or less 2 s, else a third.
    static unsigned int GetExpiringThreshold(unsigned int uPeriodS);
    // The Subscription-State of a NOTIFY.
    static ENotifyState GetSubscriptionStateHelper(const CSipPacket& rNotify);

protected:
    explicit CSceSubscriber(IEComUnknown* pOuter);
    ~CSceSubscriber() override;

    unsigned int GetSupportedServicesBitset() const override;
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris) override;
    void OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities) override;

private:
    static constexpr unsigned int uTIMER_SUBSCRIPTION = 0;

    // ---- ISceNotificationParserOwner ----
    ISceSubscriber* GetParserSubscriber() override { return this; }
    ISceSubscriberMgr* GetParserManager() override { return m_pMgr; }
    STraceNode& GetParserTraceNode() override { return *m_pstNode; }
    void RefreshAfterMissedUpdate(bool bWithBody) override;

    // Subscription life.
    void ChangeState(ISceSubscriberMgr::ESubscriptionStatus eStatus, uint64_t uDelayMs);
    void ReportStatus(ISceSubscriberMgr::ESubscriptionStatus eStatus);
    // pszRefusal: the trace of a call refused for the component's state, or null.
    QvResult StartSubscription(const char* pszRefusal, CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                               unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                               CGenParamList* pEventParams, bool bReplaceEventParams, CSipMessageBody* pBody,
                               bool bWatcherInfo);
    QvResult SubscribeHelper();
    QvResult CompleteSubscription();
    QvResult RefreshHelper(bool bWithBody);
    QvResult UnsubscribeHelper();
    bool HandlePendingRequest();
    void HandleEventsWhileInUnsubscribingState();
    void ReleaseSubscriberSvcAndContext();
    void ReleaseCurrentSubscriptionResources();
    void ReleaseResources();
    // The Retry-After of a message in ms (capped), false when it has none.
    bool GetRetryAfterMs(const CSipPacket& rPacket, uint64_t& ruDelayMs) const;
    void CheckId(const char* pszWhere, const CString& rstrId, bool bAlways);

    // NOTIFY handling.
    void HandleNotify(ISipServerEventControl* pCtrl, const CSipPacket& rNotify, bool bTerminating);
    // Answers the pending NOTIFY through SendResponse; a failure is only traced.
    void AnswerPendingNotify(const char* pszWhere, unsigned int uCode, const char* pszReason,
                             bool bAcceptEncodingIdentity);
    void ApplyTerminationReason(const SNotifyTransaction& rstRecord);

    void* m_opqApplication;
    CSharedPtr<ISipSubscriberSvc> m_spSubscriberSvc;
    uint64_t m_uRetryDelayMs;
    ISceSubscriberMgr* m_pMgr;
    ISceSubscriberMgr::ESubscriptionStatus m_eSubscriptionStatus;
    CNameAddr* m_pResourceAor;
    IUri* m_pRequestUri;
    CSceCallerPreferences* m_pCallerPrefs;
    CGenParamList* m_pEventParams;
    CSipMessageBody* m_pBody;
    CSipMessageBody* m_pRefreshBody;
    ESipEventType m_eEventType;
    CString m_strEvent;
    CString m_strId;
    unsigned int m_uSubscriptionPeriodS;
    SNotifyTransaction* m_pstPendingNotify;
    bool m_bNotificationParsing;
    bool m_b2xxReceived;
    bool m_bTerminatingNotifyAnswered;
    bool m_bFailureReceived;
    bool m_bRequestOutstanding;
    bool m_bRegistrationRejected;
    EPendingRequest m_ePendingRequest;
    STraceNode* m_pstNode;
    STraceNode* m_pstEcomNode;
    bool m_bWatcherInfo;
    // The start of a subscription failed from within the base's configuration: finished by
    // SubscribeHelper once the base has returned, or by timer 0 for a late completion.
    bool m_bInSubscribeHelper;
    bool m_bStartFailed;
    CSharedPtr<ISceUserEventControl> m_spUserEventControl;
    CSceWatcherInfoParser m_watcherInfoParser;
    CSceResourceListParser m_resourceListParser;
};
