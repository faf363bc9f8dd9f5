// The output-controlling service of a SIP context: a connection service that offers each
// outgoing packet to the application's manager and, when the manager answers later, keeps the
// request context waiting until PacketAsynchronouslyUpdated. Aggregated in its SIP context; runs
// on the SIP core thread.
#pragma once

#include <stdint.h>

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipCoreOutputControllingSvc.h"

inline constexpr SEComGuid CLSID_CSipCoreOutputControllingSvc = MakeEComGuid("CSipCoreOutputControllingSvc");

class CSipCoreOutputControllingSvc : public CEComDelegatingUnknown,
                                     public ISipCoreOutputControllingSvc,
                                     public ISipConnectionSvc,
                                     public CSipReqCtxConnectionSvc
{
public:
    static QvResult InitializeCSipCoreOutputControllingSvc();
    static void FinalizeCSipCoreOutputControllingSvc();
    // Always aggregated.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    explicit CSipCoreOutputControllingSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipCoreOutputControllingSvc
    [[nodiscard]] QvResult SetManager(ISipCoreOutputControllingMgr* pMgr) override;
    QvResult PacketAsynchronouslyUpdated(void* pvRequestContext, CSipPacket* pPacket, int nResult) override;

    // ISipConnectionSvc
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                            ISipConnectionSvc::EDirection eDirection) override;
    void ClearConnectionSvc() override { m_pMgr = nullptr; }

    // ISipReqCtxConnectionSvc
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override { ReleaseIfRef(); }

    uint32_t GetNumberOfActiveUpdates() const { return m_uNumberOfActiveUpdate; }

private:
    ~CSipCoreOutputControllingSvc() override;

    std::vector<CSharedPtr<ISipRequestContext>>::iterator FindHeld(const ISipRequestContext* pContext);

    ISipCoreOutputControllingMgr* m_pMgr;
    uint32_t m_uNumberOfActiveUpdate;
    // The request contexts held for the manager, each referenced once per held packet: only
    // these may be given back, and each once.
    std::vector<CSharedPtr<ISipRequestContext>> m_vecspHeld;
};
