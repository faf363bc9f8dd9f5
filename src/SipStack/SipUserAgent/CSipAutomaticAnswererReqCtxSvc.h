// Answers one received request with a final response chosen by its creator, without the layer
// above: it creates the request's server transaction and request context, owns that context and
// sends the response when the context dispatches its event. A plain object counted by its
// request-context references; runs on the SIP core thread.
//
// Use: construct, HandlePacket(request), ReleaseRcsRef().
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"

class CHeaderList;
class IPrivateSipContext;
class ISipAutomaticAnswererReqCtxSvcMgr;

class CSipAutomaticAnswererReqCtxSvc : public CSipReqCtxCoreSvc
{
public:
    // The reason text is not copied: it must outlive the answerer. The extra headers pass to it.
    CSipAutomaticAnswererReqCtxSvc(IPrivateSipContext* pParentSipContext, unsigned short uStatus, const char* pszReason,
                                   CHeaderList* pExtraHeaders, ISipAutomaticAnswererReqCtxSvcMgr* pMgr, void* opq);
    CSipAutomaticAnswererReqCtxSvc(const CSipAutomaticAnswererReqCtxSvc&) = delete;
    CSipAutomaticAnswererReqCtxSvc& operator=(const CSipAutomaticAnswererReqCtxSvc&) = delete;

    QvResult HandlePacket(const CSipPacket& rRequest) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;
    unsigned int AddRcsRef() override;
    unsigned int ReleaseRcsRef() override;

    // Live answerers, for leak checks.
    static unsigned int GetInstanceCount();

private:
    ~CSipAutomaticAnswererReqCtxSvc() override;

    CSharedPtr<IPrivateSipContext> m_spParentSipContext;
    unsigned int m_uRefCount;
    unsigned short m_uStatus;
    const char* m_pszReason;
    CHeaderList* m_pExtraHeaders;
    ISipAutomaticAnswererReqCtxSvcMgr* m_pMgr;
    void* m_opq;
};
