// Reports every packet its SIP context's request contexts receive; never owns one.
#pragma once

#include "Sce/SceStackServices/CSceStackSvcBase.h"
#include "Sce/SceStackServices/ISipPacketObserverSvc.h"

// Takes part in the traffic of a SIP context as an aggregated ECom service: packets come in
// through OnPacketReceived together with an event list, and CallEvent and ClearEvent take the
// opaque value of an event. Reports go to the one manager given to SetManager.
class CSipPacketObserverSvc : public CSceStackSvcBase, public ISipPacketObserverSvc
{
public:
    explicit CSipPacketObserverSvc(IEComUnknown* pOuter) : CSceStackSvcBase(pOuter), m_pMgr(nullptr) {}

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSipPacketObserverSvc();
    static void FinalizeCSipPacketObserverSvc();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    [[nodiscard]] QvResult SetManager(ISipPacketObserverSvcMgr* pMgr) override;
    QvResult ClearCoreSvc() override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

private:
    // Null until SetManager succeeds. The manager interface has a protected destructor, so the
    // service cannot delete it.
    ISipPacketObserverSvcMgr* m_pMgr;
};
