// The notifier of one subscription a peer made: the application accepts or rejects the
// SUBSCRIBE, then has NOTIFYs sent; refreshes are answered and re-notified here, a failed
// NOTIFY is re-sent after a delay a bounded number of times, and a terminating NOTIFY ends it.
#pragma once

#include "Framework/Cap/CString.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceNotifier.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "SipStack/SipUserAgent/ISipNotifierSvc.h"

// The class joins two directions of traffic. Calls on ISceNotifier come from the application,
// while ISipNotifierMgr events come from the SIP stack and concern the same subscription. The
// fields keep what must survive between those calls: the event and id, the last state and body,
// and the retries left. A re-send can therefore be built without asking the application again.
class CSceNotifier : public CSceBaseComponent, public ISceNotifier, public ISipNotifierMgr, public ISceUserEventMgr
{
public:
    static constexpr unsigned int uDEFAULT_EXPIRATION_S = 3600;
    static constexpr unsigned int uDEFAULT_MINIMUM_EXPIRATION_S = 60;
    // A minute between re-sends of a failed NOTIFY unless configured otherwise.
    static constexpr unsigned int uDEFAULT_RETRY_DELAY_MS = 60000;
    // With the default delay, five re-sends that each wait 60000 ms spread over 300000 ms, or five
    // minutes, well inside the default expiration of 3600 s.
    static constexpr unsigned int uDEFAULT_MAX_RETRIES = 5;
    // This id comes back as uTimerId in EvTimerServiceMgrAwaken, so another timer added to this
    // class needs a different value to be told apart.
    static constexpr unsigned int uRETRY_TIMER = 0;

    static QvResult InitializeCSceNotifier();
    static void FinalizeCSceNotifier();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    // Reference counting and interface queries go through the outer object when this one is
    // aggregated; NonDelegatingQueryIf looks up the interfaces of this object itself.
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- ISceNotifier ----
    [[nodiscard]] QvResult SetManager(ISceNotifierMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfiguration(IEComUnknown* pConfig) override;
    void GetConfiguration(ISceUserConfig*& rpConfig) override { GetUserConfigRef(rpConfig); }
    // The pointer is stored and returned as is, so the lifetime of what it points to stays the
    // caller's concern.
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    // The units are mixed: both expirations are in seconds and the delay is in milliseconds. All
    // four parameters are plain unsigned int, so the compiler will not catch swapped arguments.
    void ConfigureComponent(unsigned int uExpirationS, unsigned int uMinimumExpirationS, unsigned int uRetryDelayMs,
                            unsigned int uMaxRetries) override;
    QvResult AcceptSubscription(ESubscriptionState eState, unsigned int uExpiresS) override;
    QvResult RejectSubscription(unsigned short uCode, CHeaderList* pHeaders) override;
    QvResult Notify(ESubscriptionState eState, CSipMessageBody* pBody) override;
    QvResult TerminateSubscription(ETerminatedReason eReason, CSipMessageBody* pBody,
                                   unsigned int* puRetryAfterS) override;
    void OverrideTracingNodes(STraceNode& rNode, STraceNode& rEcomNode) override;
    // CSceNotifierHandler calls this after it has shown the notifier to the application, and calls
    // TerminateNotifier if it fails.
    QvResult HandleIncomingSubscribe(const CSipPacket& rSubscribe) override;
    void TerminateNotifier() override;

    // ---- ISipNotifierMgr ----
    void EvSubscribed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) override;
    // A fetch is a SUBSCRIBE with an expiration of 0, asking for the current state without a
    // lasting subscription, hence no uExpiresS here.
    void EvFetched(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rSubscribe) override;
    void EvRefreshed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                     const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) override;
    void EvTerminated(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, const CSipPacket& rSubscribe) override;
    void EvInvalidSubscribe(ISipNotifierSvc* pSvc, void* opqSubscribe, const CSipPacket& rSubscribe,
                            QvResult nResult) override;
    // This object is the client of the NOTIFY transactions it sends, so the three response events
    // carry a client control, whereas the SUBSCRIBE events carry a server one. Their names would
    // hide the base class overloads, which the using declarations below keep visible.
    void EvProgress(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                    const CString& rstrId, const CSipPacket& rResponse) override;
    void EvSuccess(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    void EvFailure(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    // No message triggers an expiry, so there is neither a packet nor a control to answer with.
    void EvExpired(ISipNotifierSvc* pSvc, const CString& rstrEvent, const CString& rstrId) override;
    using CSceBaseComponent::EvFailure;
    using CSceBaseComponent::EvProgress;
    using CSceBaseComponent::EvSuccess;

    // ---- ISceUserEventMgr ----
    void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) override;

    // ---- CEventDriven ----
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    explicit CSceNotifier(IEComUnknown* pOuter);
    ~CSceNotifier() override;

    unsigned int GetSupportedServicesBitset() const override;
    void OnUaCapabilitiesChanged(const CSceSipFeatureSet* pCapabilities) override;

private:
    // bFetch separates a fetch from a lasting subscription. A uExpiresS has to be passed in both
    // cases, although EvFetched receives none.
    void EvNewSubscriptionHelper(ISipServerEventControl* pCtrl, const CString& rstrEvent, const CString& rstrId,
                                 unsigned int uExpiresS, const CSipPacket& rSubscribe, bool bFetch);
    CSharedPtr<ISipNotifierSvc> GetNotifierSvc() const;
    // The last state with a copy of the last body; bResetRetries restores the full retry count.
    bool SendNotifyHelper(bool bResetRetries);
    [[nodiscard]] QvResult SendNotify(ESubscriptionState eState, CSipMessageBody* pBody);
    void AnswerWithCapabilities(ISipServerEventControl* pCtrl, unsigned int uCode, const char* pszWhere);
    void StopRetries();
    void ReleaseContext();
    void ReleaseTerminationTransaction();
    void RemoveUserEventMgr();

    STraceNode* m_pTraceNode;
    void* m_pOpaque;
    ISceNotifierMgr* m_pMgr;
    unsigned int m_uExpirationS;
    unsigned int m_uMinimumExpirationS;
    unsigned int m_uRetryDelayMs;
    unsigned int m_uMaxRetries;
    // Kept apart from m_uMaxRetries so that counting down does not lose the configured limit. With
    // a limit of 5 and two retries used, 3 are left, and SendNotifyHelper(true) brings the count
    // back to 5.
    unsigned int m_uRetriesLeft;
    CString m_strEvent;
    CString m_strId;
    ESubscriptionState m_eLastState;
    // A raw pointer, unlike the CSharedPtr members below: it does not release the body by itself.
    // Re-sends use a copy, so this body remains available for the next attempt.
    CSipMessageBody* m_pLastBody;
    CSharedPtr<ISipClientTransaction> m_spTerminationTransaction;
    // AcceptSubscription and RejectSubscription take no control argument, so the one that came
    // with the SUBSCRIBE is held here until the application decides.
    CSharedPtr<ISipServerEventControl> m_spServerEventControl;
    bool m_bUserEventMgrAdded;
};
