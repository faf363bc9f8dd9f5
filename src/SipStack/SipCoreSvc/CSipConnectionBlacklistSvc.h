// The connection blacklist service: blacklists a packet's peer when sending to it fails, clears
// it when sending succeeds, and filters blacklisted addresses out of every target list of the
// server location service attached before it. It keeps no per-request state, so it is its own
// per-request part.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"

class CSipConnectionBlacklist;

class CSipConnectionBlacklistSvc : public CEComDelegatingUnknown,
                                   public ISipConnectionBlacklistSvc,
                                   public ISipConnectionSvc,
                                   public CSipReqCtxConnectionSvc
{
public:
    static QvResult InitializeCSipConnectionBlacklistSvc();
    static void FinalizeCSipConnectionBlacklistSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    // The modifier installed on the server location service.
    static void LocationListFilter(const CHostPort& rHostPort, CList<SNaptrRecord>& rlstRecord, void* pvOpaque);
    // The stack's blacklist; may be null.
    static CSipConnectionBlacklist* GetBlacklist();

    explicit CSipConnectionBlacklistSvc(IEComUnknown* pOuterIEComUnknown);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Fails (so does the attachment) without a server location service attached before.
    QvResult InitializeInstance() override;

    // ISipConnectionSvc
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    // ISipReqCtxConnectionSvc
    void OnSendSuccess(ISipRequestContext& rContext, const CSipPacket& rSent) override;
    QvResult OnSendFailure(ISipRequestContext& rContext, const CSipPacket& rSent, int nResult,
                           bool& rbAlreadyHandled) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

private:
    void Filter(const CHostPort& rHostPort, CList<SNaptrRecord>& rlstRecord);

    PFNServerLocationListModifier m_pfnPreviousModifier;
    void* m_pvPreviousOpaque;
};
