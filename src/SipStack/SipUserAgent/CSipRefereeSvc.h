// The REFER recipient of a SIP context: takes REFERs only in a confirmed dialog, strips the
// Refer-To URI of every header but Replaces before the manager sees it, and runs the implicit
// "refer" subscriptions through an inner notifier service (aggregated by the same context, not
// attached to it) whose NOTIFYs carry message/sipfrag reports.
#pragma once

#include <stdint.h>

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"
#include "SipStack/SipUserAgent/ISipNotifierSvc.h"
#include "SipStack/SipUserAgent/ISipRefereeSvc.h"

inline constexpr SEComGuid CLSID_CSipRefereeSvc = MakeEComGuid("CSipRefereeSvc");

class CSipMessageBody;

// The service faces two ways: the application drives it through ISipRefereeSvc, while it acts as
// manager of its own notifier through ISipNotifierMgr. A manager has to be set before REFERs
// arrive, or they are answered with 500.
class CSipRefereeSvc : public CEComDelegatingUnknown,
                       public CSipEventCoreSvc,
                       public ISipNotifierMgr,
                       public ISipRefereeSvc
{
public:
    // Drops every URI header of a Refer-To's SIP URI but Replaces.
    static void KeepOnlyReplaces(CNameAddr& rReferTo);
    // A message/sipfrag body: the status line and the header lines given.
    static CSipMessageBody* NewSipFragBody(const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders);

    // Registers the class under its id; FinalizeCSipRefereeSvc takes that registration back.
    static QvResult InitializeCSipRefereeSvc();
    static void FinalizeCSipRefereeSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipRefereeSvc(IEComUnknown* pOuter);
    ~CSipRefereeSvc() override;
    // Second stage of construction. Until it succeeds there is no working notifier, and no status
    // can be sent.
    QvResult InitializeInstance() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipRefereeSvc
    [[nodiscard]] QvResult SetManager(ISipRefereeMgr* pMgr) override { return StoreManager(m_pMgr, pMgr); }
    // opqReferId is the value given in EvReferred. pExtraHeaders is taken over even when the call
    // fails, while pFragHeaders is only read and stays with the caller.
    [[nodiscard]] QvResult SendReferralStatus(void* opqReferId, ISipNotifierSvc::EState eState, unsigned int uExpiresS,
                                              const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders, void* opq,
                                              CHeaderList* pExtraHeaders,
                                              ISipClientTransaction*& rpTransaction) override;
    // Follows the same ownership rules as SendReferralStatus, but the user agent must also pass
    // Validate. It marks the record, so that the next successful NOTIFY ends the usage.
    [[nodiscard]] QvResult SendFinalReferralStatus(void* opqReferId, ISipNotifierSvc::EReason eReason,
                                                   unsigned int uRetryAfterS, const CSipStatusLine& rStatus,
                                                   const CHeaderList* pFragHeaders, void* opq,
                                                   CHeaderList* pExtraHeaders,
                                                   ISipClientTransaction*& rpTransaction) override;
    // Choose this before the first REFER is accepted. Ids are worked out again for each NOTIFY, so
    // a later change could make them differ from the id the subscription was created with.
    void ConfigureNotifyIdParameterUsage(EIdParameterUsage eUsage) override { m_eIdParamUsage = eUsage; }

    // ISipCoreSvc
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc (owner of a received REFER's request context)
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    // A final response other than 2xx deletes the REFER's record, and with it the opaque id the
    // manager holds.
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // ISipNotifierMgr
    void EvSubscribed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) override;
    void EvFetched(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rSubscribe) override;
    void EvRefreshed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                     const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) override;
    void EvTerminated(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, const CSipPacket& rSubscribe) override;
    void EvInvalidSubscribe(ISipNotifierSvc* pSvc, void* opqSubscribe, const CSipPacket& rSubscribe,
                            QvResult nResult) override;
    void EvProgress(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                    const CString& rstrId, const CSipPacket& rResponse) override;
    void EvSuccess(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    void EvFailure(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                   const CString& rstrId, const CSipPacket& rResponse) override;
    void EvExpired(ISipNotifierSvc* pSvc, const CString& rstrEvent, const CString& rstrId) override;

private:
    // One received REFER. It is allocated on its own and must stay at its address, because the
    // manager holds a pointer into it.
    struct SReferIdInformation
    {
        // Set by SendFinalReferralStatus and read by EvSuccess to decide whether the usage ends.
        bool m_bFinalNotifySent = false;
        // The REFER's CSeq number. Its address serves as the opaque id and its decimal text as the
        // subscription id.
        uint64_t m_ullReferId = 0;
    };

    SReferIdInformation* GetReferState(uint64_t ullReferId) const;
    // Accepts the opaque id from the manager, while the overload above takes the number itself.
    SReferIdInformation* GetReferState(void* opqReferId) const;
    // Together with IdOf this defines how an id text maps to a record, so the two must change
    // together.
    SReferIdInformation* GetReferStateFromId(const CString& rstrId) const;
    CString IdOf(const SReferIdInformation& rInfo) const;
    void RemoveReferState(uint64_t ullReferId);
    CSharedPtr<ISipNotifierSvc> Notifier() const;
    static uint64_t CSeqOf(const CSipPacket& rPacket);

    // The inner notifier, created in InitializeInstance; Notifier() gives its working interface.
    CSharedPtr<IEComUnknown> m_spNotifierSvc;
    // Null until SetManager and again after ClearCoreSvc, so it is tested before each callback.
    ISipRefereeMgr* m_pMgr;
    EIdParameterUsage m_eIdParamUsage;
    // CSeq number of the REFER whose id is left out. It is set on acceptance, and only used with
    // eID_PARAM_ABSENT_FOR_FIRST_REFER.
    uint64_t m_ullFirstReferId;
    // Owns the records, in order of arrival. Those of accepted REFERs stay until the destructor,
    // which also keeps their opaque ids valid.
    std::vector<SReferIdInformation*> m_vecpstReferIdInformation;
};
