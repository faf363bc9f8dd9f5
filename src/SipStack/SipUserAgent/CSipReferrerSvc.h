// The REFER sender of a SIP context: one REFER at a time in the context's dialog, and an inner
// subscriber service (aggregated by the same context, not attached to it) that keeps the
// implicit "refer" subscriptions and hands this service the NOTIFY reports, whose message/sipfrag
// bodies are read here.
#pragma once

#include <string>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CString.h"

#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"
#include "SipStack/SipUserAgent/ISipReferrerSvc.h"
#include "SipStack/SipUserAgent/ISipSubscriberSvc.h"

inline constexpr SEComGuid CLSID_CSipReferrerSvc = MakeEComGuid("CSipReferrerSvc");

class CSipStatusLine;

class CSipReferrerSvc : public CSipClientSvc, public CSipEventCoreSvc, public ISipSubscriberMgr, public ISipReferrerSvc
{
public:
    // How a NOTIFY's message/sipfrag body reads: 0 and the fragment (status line and header
    // lines, as a response packet with one reference) when usable; resFE_SIPUA_BAD_BODY with
    // 415 (not message/sipfrag) or 400 (no body, or no status line first) otherwise. The body
    // is read within its length only.
    static QvResult ReadSipFrag(const CSipPacket& rNotify, unsigned int& ruRefusal, CSipPacket*& rpFragment);
    // The report's state from the Subscription-State header.
    static ISipReferrerMgr::EState ReadState(const CSipPacket& rNotify);

    static QvResult InitializeCSipReferrerSvc();
    static void FinalizeCSipReferrerSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipReferrerSvc(IEComUnknown* pOuter);
    ~CSipReferrerSvc() override;
    QvResult InitializeInstance() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipReferrerSvc
    [[nodiscard]] QvResult SetManager(ISipReferrerMgr* pMgr) override { return StoreManager(m_pMgr, pMgr); }
    void SetExpiringThreshold(unsigned int uThresholdS) override;
    QvResult Refer(const CNameAddr& rReferTo, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                   void*& ropqReferId, ISipClientTransaction*& rpTransaction) override;
    QvResult Refresh(void* opqReferId, unsigned int uExpiresS, void* opq, CHeaderList* pExtraHeaders,
                     CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) override;
    QvResult Terminate(void* opqReferId, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                       ISipClientTransaction*& rpTransaction) override;

    // ISipCoreSvc
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc (owner of the REFER's request context)
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;
    [[nodiscard]] QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pMessageBody, void* opqService,
                                       ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                       ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod) override;

    // ISipSubscriberMgr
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

private:
    unsigned int ReferIdOf(const CString& rstrId) const;
    bool IsValid(unsigned int uReferId) const { return uReferId < m_vecstrReferId.size(); }
    CSharedPtr<ISipSubscriberSvc> Subscriber() const;
    CSharedPtr<ISipCoreSvc> SubscriberCore() const;
    void ProcessReferResponse(ISipRequestContext& rContext, void* opqEvent, const CSipPacket* pResponse);
    void ProcessNotify(ISipServerEventControl* pCtrl, const CString& rstrId, const CSipPacket& rNotify);

    ISipReferrerMgr* m_pMgr;
    CSharedPtr<IEComUnknown> m_spSubscriberSvc;
    CSharedPtr<ISipRequestContext> m_spReferRequestContext;  // released before the subscriber
    unsigned int m_uLastReferId;
    std::vector<CString> m_vecstrReferId;
    unsigned int m_uNoIdReferId;
};
