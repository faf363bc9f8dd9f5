// The statistics service of a SIP context (core and connection service in one): counts the
// packets the context is offered and those it sends, and hands the statistics to every request
// context so that its transactions report into them.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCoreSvc/ISipStatisticsSvc.h"

inline constexpr SEComGuid CLSID_CSipStatisticsSvc = MakeEComGuid("CSipStatisticsSvc");

// The two CSipReqCtx bases let the service stand in as the per-request part of many contexts at
// once. It must therefore hold no state that belongs to a single request.
class CSipStatisticsSvc : public ISipStatisticsSvc,
                          public CSipReqCtxCoreSvc,
                          public CSipReqCtxConnectionSvc,
                          public ISipCoreSvc,
                          public ISipConnectionSvc,
                          public CEComDelegatingUnknown
{
public:
    static QvResult InitializeCSipStatisticsSvc();
    static void FinalizeCSipStatisticsSvc();
    // Always aggregated.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipStatisticsSvc(IEComUnknown* pOuter);
    ~CSipStatisticsSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipStatisticsSvc
    void SetServiceMode(EServiceMode eMode) override { m_eMode = eMode; }
    // Keeps a reference to the object and drops the one to its predecessor.
    void SetTransactionStatistics(ISipTransactionStatistics* pStatistics) override;
    void GetTransactionStatistics(ISipTransactionStatistics*& rpStatistics) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    // Not a pure query: it reports the packet as received, so a call has an effect on the
    // counters.
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override { return resS_OK; }

    // ISipConnectionSvc
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                            ISipConnectionSvc::EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    // ISipReqCtxCoreSvc and ISipReqCtxConnectionSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    // The service sets no events of its own, so there is nothing to handle or free here or in
    // ClearEvent.
    void CallEvent(ISipRequestContext&, void*, const CSipPacket&) override {}
    void ClearEvent(ISipRequestContext&, void*) override {}
    // Forwards to the component's single count, so a context that uses the core part keeps the
    // whole aggregate alive.
    unsigned int AddRcsRef() override { return AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return ReleaseIfRef(); }
    void OnSendSuccess(ISipRequestContext& rContext, const CSipPacket& rSent) override;
    // Gives back the reference taken in GetReqCtxConnectionSvcInstance. One call is due for each
    // shared part handed out; a missing one leaks the component, an extra one ends it too early.
    void ReleaseReqCtxConnectionSvcInstance() override { ReleaseIfRef(); }

private:
    void GiveStatistics(ISipRequestContext& rContext, const CSipPacket& rPacket);

    // May be null, which means that nothing is counted.
    CSharedPtr<ISipTransactionStatistics> m_spStatistics;
    // Read when a connection part is requested, so a change does not affect contexts that already
    // have theirs.
    EServiceMode m_eMode;
};
