// One request of the generic service, sent or received: it aggregates its own request context
// and owns it, turns its packets into the manager's events, sends responses and establishes the
// dialog when the layer above sends a dialog-establishing response. Stand-alone; counted by its
// component count, which is also its request-context count.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComUnknown.h"
#include "SipStack/SipUserAgent/IPrivateSipGenericReqCtxSvc.h"
#include "SipStack/SipUserAgent/ISipDialogServerEventCtrl.h"

inline constexpr SEComGuid CLSID_CSipGenericReqCtxCoreSvc = MakeEComGuid("CSipGenericReqCtxCoreSvc");

class CSipGenericReqCtxCoreSvc : public CEComUnknown,
                                 public IPrivateSipGenericReqCtxSvc,
                                 public ISipDialogServerEventCtrl
{
public:
    // Event values of the request context's event list.
    enum EEvent
    {
        eEV_REQUEST = 0,
        eEV_PROGRESS = 1,
        eEV_SUCCESS = 2,
        eEV_FAILURE = 3
    };

    static QvResult InitializeCSipGenericReqCtxCoreSvc();
    static void FinalizeCSipGenericReqCtxCoreSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // Live components, for leak checks.
    static unsigned int GetInstanceCount();

    CSipGenericReqCtxCoreSvc();
    ~CSipGenericReqCtxCoreSvc() override;

    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IPrivateSipGenericReqCtxSvc
    void SetParentSvc(CSipGenericSvc& rSvc) override;

    // ISipReqCtxCoreSvc
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;
    unsigned int AddRcsRef() override { return AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return ReleaseIfRef(); }

    // ISipDialogServerEventCtrl
    [[nodiscard]] QvResult SendDialogEstablishingResponse(unsigned int uStatus, const char* pszReason,
                                                          CHeaderList* pExtraHeaders,
                                                          CSipMessageBody* pMessageBody) override;

private:
    // Establishes the dialog with the first response sent after SendDialogEstablishingResponse.
    QvResult EstablishDialog(const CSipPacket& rResponse);
    CSharedPtr<ISipRequestContext> RequestContext();
    // Gives the received request's context the services of the parent's SIP context.
    void CollectContextServices(ISipRequestContext& rReqCtx, const CSipPacket& rPacket);

    CSharedPtr<IEComUnknown> m_spReqCtx;
    CSharedPtr<CSipGenericSvc> m_spParentSvc;
    bool m_bEstablishDialog;
};
