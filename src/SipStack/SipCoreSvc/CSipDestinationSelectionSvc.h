// The destination selection service: an optional forced destination and a destination id for
// every packet of its SIP context. Each packet gets its own per-request part.
#pragma once

#include <memory>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipDestinationSelectionSvc.h"
#include "SipStack/SipParser/CSipUri.h"

class CSipDestinationSelectionSvc : public CEComDelegatingUnknown,
                                    public ISipDestinationSelectionSvc,
                                    public ISipConnectionSvc
{
public:
    static QvResult InitializeCSipDestinationSelectionSvc();
    static void FinalizeCSipDestinationSelectionSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    explicit CSipDestinationSelectionSvc(IEComUnknown* pOuterIEComUnknown);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipDestinationSelectionSvc
    void ForceDestination(const CSipUri& rUri) override;
    void SetDestinationId(unsigned int uId) override { m_uDestinationId = uId; }

    // ISipConnectionSvc
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    void ClearConnectionSvc() override {}

private:
    // Shared with the per-request parts made before a later ForceDestination replaces it.
    std::shared_ptr<const CSipUri> m_pForcedDestination;
    unsigned int m_uDestinationId;
};
