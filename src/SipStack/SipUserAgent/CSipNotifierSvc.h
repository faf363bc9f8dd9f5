// The notifier service of a SIP context: classifies received SUBSCRIBEs for its manager, creates
// the subscription and its dialog when the manager accepts one, sends the NOTIFYs (one at a time
// per subscription) and reports expiry from one timer set for the earliest expiry. Subscriptions
// are never removed while the service lives: they end by becoming inactive.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"
#include "SipStack/SipUserAgent/ISipNotifierSvc.h"

inline constexpr SEComGuid CLSID_CSipNotifierSvc = MakeEComGuid("CSipNotifierSvc");

class CGenParamList;
class CSipHeader;
class IPrivateSipUserAgentSvc;
class ISipUserAgentSvc;

class CSipNotifierSvc : public CSipClientSvc, public CEventDriven, public CSipEventCoreSvc, public ISipNotifierSvc
{
public:
    static QvResult InitializeCSipNotifierSvc();
    static void FinalizeCSipNotifierSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipNotifierSvc(IEComUnknown* pOuter);
    ~CSipNotifierSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipNotifierSvc
    [[nodiscard]] QvResult SetManager(ISipNotifierMgr* pMgr) override { return StoreManager(m_pMgr, pMgr); }
    QvResult AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS) override;
    [[nodiscard]] QvResult SetMinimumExpiration(const CString& rstrEvent, unsigned int uMinimumS) override;
    [[nodiscard]] QvResult CreateSubscription(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS,
                                              EType eType) override;
    QvResult ExtendImplicitSubscription(const CString& rstrEvent, const CString& rstrId,
                                        unsigned int uExpiresS) override;
    QvResult Notify(const CString& rstrEvent, const CString& rstrId, EState eState, unsigned int uExpiresS, void* opq,
                    CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                    ISipClientTransaction*& rpTransaction) override;
    QvResult Terminate(const CString& rstrEvent, const CString& rstrId, EReason eReason, unsigned int uRetryAfterS,
                       void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                       ISipClientTransaction*& rpTransaction) override;
    void GetCurrentSubscriptions(std::vector<SSubscriptionInfo>& rvecInfo) override;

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

    // The single timer's scan: reports what has expired and sets the timer for the earliest
    // expiry left. Public for the benchmark.
    void VerifyExpiration();
    // Read-outs for tests: the expiry (0 inactive, UINT64_MAX when there is no such
    // subscription) and the delay the timer was last set for (0 when none).
    uint64_t GetExpirationMs(const CString& rstrEvent, const CString& rstrId) const;
    uint64_t GetTimerDelayMs() const { return m_uTimerDelayMs; }

private:
    struct SEventInfo
    {
        unsigned int m_uDefaultExpirationS = 0;
        unsigned int m_uMinimumExpirationS = 0;
    };

    struct SSubscription
    {
        SSubscription(const CToken& rtokEvent, const CString& rstrId, EType eType);
        ~SSubscription();
        SSubscription(const SSubscription&) = delete;
        SSubscription& operator=(const SSubscription&) = delete;

        CToken m_tokEvent;
        CString m_strId;
        EType m_eType;
        uint64_t m_ullExpirationMs = 0;
        unsigned int m_uNotifyExpiresS = 0;
        CSharedPtr<ISipRequestContext> m_spNotifyReqCtx;
        bool m_bInDialog = false;
        bool m_bUnsubscribed = false;
    };

    SSubscription* GetSubscription(const CToken& rtokEvent, const CString& rstrId) const;
    SSubscription* GetSubscription(const ISipRequestContext& rContext) const;
    SSubscription* GetSubscription(const CHeaderList& rHeaders) const;
    const SEventInfo* GetEventInfo(const CToken& rtokEvent) const;
    // One Allow-Events per registered package, in token order; null when none is registered.
    CHeaderList* GetAllowEvents() const;
    // The duration a SUBSCRIBE asks for: its Expires, else the package default.
    unsigned int RequestedDuration(const CSipPacket& rSubscribe, const SEventInfo& rInfo) const;
    QvResult AddSubscription(const CToken& rtokEvent, const CString& rstrId, unsigned int uExpiresS, EType eType);
    [[nodiscard]] QvResult SendNotifyHelper(void* opq, const CToken& rtokEvent, const CString& rstrId,
                                            const char* pszState, CGenParamList* pStateParams,
                                            CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                            CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction);
    void ProcessSubscribe(ISipRequestContext& rContext, const CSipPacket& rSubscribe);
    void ProcessNotifyResponse(ISipRequestContext& rContext, SSubscription& rSubscription, void* opqEvent,
                               const CSipPacket* pResponse);
    void CreateDialog(SSubscription& rSubscription, const CSipPacket& rResponse);

    ISipNotifierMgr* m_pMgr;
    std::vector<SSubscription*> m_vecpstSubscriptions;
    std::map<CToken, SEventInfo*> m_mapEvents;
    uint64_t m_uTimerDelayMs;
};
