// What the engine's two stack services share: a core service aggregated by its SIP context that
// is its own per-request part for every request context, never owns a packet and only reports.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipCoreSvc.h"

class CSceStackSvcBase : public CEComDelegatingUnknown, public CSipReqCtxCoreSvc, public ISipCoreSvc
{
public:
    explicit CSceStackSvcBase(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}

    ECOM_DELEGATING_UNKNOWN_METHODS

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;

    // ISipReqCtxCoreSvc
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    unsigned int AddRcsRef() override { return AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return ReleaseIfRef(); }

protected:
    // Answers ISipCoreSvc, else the base's answer.
    QvResult QueryCoreSvc(const SEComGuid* pIid, void** ppInterface);
};
