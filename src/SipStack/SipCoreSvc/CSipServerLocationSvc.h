// The server location service: hands every packet of its SIP context a per-request part that
// resolves the next hop (RFC 3263) and fails over to the next target when sending fails.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"

class CSipServerLocationSvc : public CEComDelegatingUnknown, public ISipServerLocationSvc, public ISipConnectionSvc
{
public:
    static QvResult InitializeCSipServerLocationSvc();
    static void FinalizeCSipServerLocationSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    explicit CSipServerLocationSvc(IEComUnknown* pOuterIEComUnknown);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipConnectionSvc
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    // ISipServerLocationSvc
    void SetReqCtxServerLocationSvcMode(EServerLocationSvcMode eMode) override { m_eMode = eMode; }
    [[nodiscard]] QvResult SetServerLocationListModifier(PFNServerLocationListModifier pfnModifier, void* pvOpaque,
                                                         PFNServerLocationListModifier& rpfnPrevious,
                                                         void*& rpvPrevious) override;

private:
    EServerLocationSvcMode m_eMode;
    PFNServerLocationListModifier m_pfnModifier;
    void* m_pvModifierOpaque;
};
