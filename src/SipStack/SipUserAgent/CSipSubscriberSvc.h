// The subscriber service of a SIP context: keeps each subscription (event package and id) with
// its expiry on the core thread's timers, sends its SUBSCRIBE requests, applies their responses
// and takes the NOTIFYs that belong to it. Subscriptions are never removed while the service
// lives: they end by becoming inactive.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"
#include "SipStack/SipUserAgent/ISipSubscriberSvc.h"

// Requests and events meet on one record per event package and id. Subscribe, Fetch, Refresh and
// Terminate end in a SUBSCRIBE whose request context is kept in the record, so that a later
// response can be traced back to it. A NOTIFY arrives on a context of its own and is matched by
// its headers instead. Timer callbacks come with a numeric id that each record also carries. All
// three routes change the same expiry, dialog state and flags, so a change to one has to be
// checked against the others.
inline constexpr SEComGuid CLSID_CSipSubscriberSvc = MakeEComGuid("CSipSubscriberSvc");

class CGenParamList;
class CSipHeader;
class IPrivateSipUserAgentSvc;
class ISipUserAgentSvc;

class CSipSubscriberSvc : public CSipClientSvc, public CEventDriven, public CSipEventCoreSvc, public ISipSubscriberSvc
{
public:
    enum EDialogState
    {
        eNOT_IN_DIALOG = 0,
        eDIALOG_PENDING = 1,
        eIN_DIALOG = 2
    };

    // What a NOTIFY's Event and Subscription-State headers say, read within their values.
    struct SNotifyState
    {
        // The flags tell an absent header or parameter from one whose value is empty or 0: an
        // expires of 0 counts when bHasExpires is set and means nothing otherwise.
        bool bHasEvent = false;
        CToken tokEvent{CToken::eCS_SIP_HEADER, ""};
        // Has no flag of its own, so an Event without an id and one with an empty id look the same
        // here.
        CString strId;
        bool bHasState = false;  // a Subscription-State with a non-empty value
        bool bTerminated = false;
        bool bHasExpires = false;
        uint64_t uExpiresS = 0;
    };
    // Static, so it depends on the packet alone and not on any subscription. Pass a freshly
    // constructed rState, since its defaults stand for "not found".
    static void ReadNotifyState(const CSipPacket& rNotify, SNotifyState& rState);

    static QvResult InitializeCSipSubscriberSvc();
    static void FinalizeCSipSubscriberSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipSubscriberSvc(IEComUnknown* pOuter);
    ~CSipSubscriberSvc() override;

    // Sends the reference counting and interface queries to the outer object when this one is
    // aggregated; NonDelegatingQueryIf answers for the object's own interfaces.
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipSubscriberSvc
    [[nodiscard]] QvResult SetManager(ISipSubscriberMgr* pMgr) override { return StoreManager(m_pMgr, pMgr); }
    QvResult AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS) override;
    [[nodiscard]] QvResult SetExpiringThreshold(const CString& rstrEvent, unsigned int uThresholdS,
                                                EThresholdType eType) override;
    [[nodiscard]] QvResult CreateSubscription(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS,
                                              EType eType, CGenParamList* pEventParams) override;
    QvResult AbortSubscription(const CString& rstrEvent, const CString& rstrId) override;
    QvResult Subscribe(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS, void* opq,
                       CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                       ISipClientTransaction*& rpTransaction) override;
    // Takes no expiry because a SIP fetch is a SUBSCRIBE with Expires 0: it asks for the current
    // state once, without a lasting subscription.
    QvResult Fetch(const CString& rstrEvent, const CString& rstrId, void* opq, CHeaderList* pExtraHeaders,
                   CSipMessageBody* pBody, CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction) override;
    QvResult Refresh(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS, void* opq,
                     CHeaderList* pExtraHeaders, CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction,
                     CGenParamList* pEventParams) override;
    QvResult Terminate(const CString& rstrEvent, const CString& rstrId, void* opq, CHeaderList* pExtraHeaders,
                       CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) override;

    // ISipCoreSvc
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    [[nodiscard]] QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pMessageBody, void* opqService,
                                       ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                       ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Read-outs for tests and benchmarks: the expiry (0 when inactive) of a subscription, and
    // whether one exists; UINT64_MAX when there is none.
    uint64_t GetExpirationMs(const CString& rstrEvent, const CString& rstrId) const;
    int GetDialogState(const CString& rstrEvent, const CString& rstrId) const;

private:
    struct SEventInfo
    {
        unsigned int m_uDefaultExpirationS = 0;
        // Kept in milliseconds although SetExpiringThreshold takes seconds. The 32 bits hold at
        // most 4294967295, so 4294967 s still fits as 4294967000 ms, while 4294968 s does not.
        unsigned int m_uExpiringThresholdMs = 0;
    };

    struct SSubscription
    {
        SSubscription(unsigned int uTimerId, const CToken& rtokEvent, const CString& rstrId, EType eType,
                      uint64_t uThresholdMs, COwned<CGenParamList> pEventParams);
        // Defined out of line because CGenParamList is only forward declared here, and destroying
        // m_pEventParams needs its full type.
        ~SSubscription();
        // Not copyable: the record owns its parameters and is known by its address and timer id,
        // which a copy would duplicate.
        SSubscription(const SSubscription&) = delete;
        SSubscription& operator=(const SSubscription&) = delete;

        unsigned int m_uTimerId;
        // One timer id serves both the warning before expiry and the expiry itself; this flag
        // tells which of the two stages the subscription is in.
        bool m_bExpiringPhase = false;
        CToken m_tokEvent;
        CString m_strId;
        EType m_eType;
        // Separate from the dialog state because a NOTIFY can overtake the 2xx response to its
        // SUBSCRIBE.
        bool m_bNotified = false;
        EDialogState m_eDialogState = eNOT_IN_DIALOG;
        // 0 means inactive, and UINT64_MAX is what GetExpirationMs reports for no subscription, so
        // neither may stand for a real expiry.
        uint64_t m_ullExpirationMs = 0;
        uint64_t m_ullExpiringThresholdMs;
        // Shares ownership of the context, keeping it alive while the record refers to it, and
        // gives GetSubscription something to compare a context with.
        CSharedPtr<ISipRequestContext> m_spSubscribeReqCtx;
        bool m_bTerminating = false;
        // What was asked for, in seconds. The notifier may grant less, so it stays apart from the
        // expiry in force.
        unsigned int m_uRequestedExpiresS = 0;
        COwned<CGenParamList> m_pEventParams;
    };

    SSubscription* GetSubscription(const CToken& rtokEvent, const CString& rstrId) const;
    SSubscription* GetSubscription(const ISipRequestContext& rContext) const;
    // Reports through pnResult as well, since a null return alone cannot say why the headers led
    // to no subscription.
    SSubscription* GetSubscription(const CHeaderList& rHeaders, QvResult* pnResult) const;
    const SEventInfo* GetEventInfo(const CToken& rtokEvent) const;
    QvResult CheckUAConfiguration();
    // Whether a NOTIFY's tags fit the dialog its subscription's SUBSCRIBE began.
    bool NotifyFitsDialog(const SSubscription& rSubscription, const CSipPacket& rNotify);
    // pEventParams is passed by value as an owner, so the caller gives the parameters up whether
    // or not the call succeeds.
    QvResult AddSubscription(const CToken& rtokEvent, const CString& rstrId, unsigned int uExpiresS, EType eType,
                             COwned<CGenParamList> pEventParams, SSubscription** ppSubscription);
    // Both readings of ullValueMs are in milliseconds; bAbsolute says whether it is a point in
    // time or a span from now, so 60000 is one minute only when it is false.
    void ResetExpiration(SSubscription& rSubscription, uint64_t ullValueMs, bool bAbsolute);
    void EndDialogUsage(SSubscription& rSubscription);
    // A SUBSCRIBE that could not leave takes its subscription back.
    void UndoSubscription(SSubscription& rSubscription);
    // Takes over the Expires header, extra headers and body, but merely borrows pEventParams,
    // which stays with its owner.
    [[nodiscard]] QvResult SendSubscribeHelper(const CToken& rtokEvent, void* opq, const CString& rstrId,
                                               COwned<CSipHeader> pExpires, COwned<CHeaderList> pExtraHeaders,
                                               COwned<CSipMessageBody> pBody, const CGenParamList* pEventParams,
                                               ISipClientTransaction*& rpTransaction);
    // Common path of CallEvent and ClearEvent. pPacket is a pointer because ClearEvent has no
    // packet to hand on, so check it for null before use.
    void ProcessEventHelper(ISipRequestContext& rContext, void* opqEvent, const CSipPacket* pPacket);
    void ProcessSubscribeResponse(ISipRequestContext& rContext, SSubscription& rSubscription, void* opqEvent,
                                  const CSipPacket* pResponse);
    void ProcessNotify(ISipRequestContext& rContext, const CSipPacket& rNotify);

    ISipSubscriberMgr* m_pMgr;
    // Holds plain pointers: growth of the vector leaves the records where they are, but they must
    // be deleted explicitly.
    std::vector<SSubscription*> m_vecpstSubscriptions;
    std::map<CToken, SEventInfo*> m_mapEvents;
    unsigned int m_uNextTimerId;
    // One value for the whole service, whereas the thresholds themselves are kept per event.
    EThresholdType m_eThresholdType;
};
