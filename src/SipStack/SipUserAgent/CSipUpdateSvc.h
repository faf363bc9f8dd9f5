// The UPDATE service of a SIP context: sends UPDATEs in the dialog and owns the received ones,
// allowing one UPDATE at a time in either direction. A received UPDATE crossing ours is answered
// 491, a second received one 500 with Retry-After, one outside an established dialog 481, one
// without exactly one usable Contact 400. The Contact of an accepted UPDATE and of a 2xx to ours
// becomes the dialog's remote target. Aggregated in its SIP context; runs on the SIP core thread.
#pragma once

#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"
#include "SipStack/SipUserAgent/ISipUpdateSvc.h"

inline constexpr SEComGuid CLSID_CSipUpdateSvc = MakeEComGuid("CSipUpdateSvc");

class IPrivateSipUserAgentSvc;

class CSipUpdateSvc : public CSipClientSvc, public ISipUpdateSvc, public CSipEventCoreSvc
{
public:
    enum EUpdateEvent
    {
        ePROGRESS = 0,
        eSUCCESS = 1,
        eFAILURE = 2,
        eUPDATED = 3,
        eBAD_CONTACT = 4,
        eNO_DIALOG_SERVICE = 5,
        eDIALOG_NOT_ESTABLISHED = 6,
        eSENT_UPDATE_PENDING = 7,
        eRECEIVED_UPDATE_PENDING = 8,
        eMANAGER_NOT_SET = 9
    };

    static QvResult InitializeCSipUpdateSvc();
    static void FinalizeCSipUpdateSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipUpdateSvc(IEComUnknown* pOuter);
    ~CSipUpdateSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipUpdateSvc
    [[nodiscard]] QvResult SetManager(ISipUpdateMgr* pMgr) override { return StoreManager(m_pMgr, pMgr); }
    QvResult Update(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                    ISipClientTransaction*& rpTransaction) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;

    // ISipCoreSvc
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    bool IsUpdateInProgress() const { return m_spCurrentRequestContext != nullptr; }

private:
    bool IsReadyToUpdate();
    CSharedPtr<IPrivateSipUserAgentSvc> GetUserAgentSvc();
    void DoEventProcessing(ISipRequestContext& rContext, EUpdateEvent eEvent, const CSipPacket* pPacket);
    void EndCurrent(ISipRequestContext& rContext);
    void RefreshTargetFrom2xx(const CSipPacket& rResponse);
    static QvResult GetErrorValue(EUpdateEvent eEvent);

    ISipUpdateMgr* m_pMgr;
    CSharedPtr<ISipRequestContext> m_spCurrentRequestContext;
    bool m_bCurrentReceived;
};
