// Reports every 401 or 407 its SIP context's request contexts receive; never owns a packet.
#pragma once

#include "Sce/SceStackServices/CSceStackSvcBase.h"
#include "Sce/SceStackServices/ISipGenericClientAuthenticationSvc.h"

// Stands between a SIP context and one manager that wants to hear of authentication challenges.
// SetManager should come before the packets that matter, because a challenge delivered without a
// manager is passed over, and ClearCoreSvc ends the link.
class CSipGenericClientAuthenticationSvc : public CSceStackSvcBase, public ISipGenericClientAuthenticationSvc
{
public:
    explicit CSipGenericClientAuthenticationSvc(IEComUnknown* pOuter) : CSceStackSvcBase(pOuter), m_pMgr(nullptr) {}

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSipGenericClientAuthenticationSvc();
    static void FinalizeCSipGenericClientAuthenticationSvc();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    [[nodiscard]] QvResult SetManager(ISipGenericClientAuthenticationMgr* pMgr) override;
    QvResult ClearCoreSvc() override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

private:
    // Plain pointer on which no reference is taken, so the manager must stay alive until
    // ClearCoreSvc or a new SetManager replaces it.
    ISipGenericClientAuthenticationMgr* m_pMgr;
};
