// Sends a SIP context's UDP packets from the port on which the stack listens for UDP on the
// chosen local interface, so that the far end's answers come back to that port. Relies on an
// earlier service (Via management) having set the packet's local interface address.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipSymmetricUdpSvc.h"

inline constexpr SEComGuid CLSID_CSipSymmetricUdpSvc = MakeEComGuid("CSipSymmetricUdpSvc");

class CSipSymmetricUdpSvc : public CEComDelegatingUnknown,
                            public ISipConnectionSvc,
                            public CSipReqCtxConnectionSvc,
                            public ISipSymmetricUdpSvc
{
public:
    static QvResult InitializeCSipSymmetricUdpSvc();
    static void FinalizeCSipSymmetricUdpSvc();
    // Always aggregated: a null outer object is refused.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    explicit CSipSymmetricUdpSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                            ISipConnectionSvc::EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

private:
    ~CSipSymmetricUdpSvc() override = default;
};
