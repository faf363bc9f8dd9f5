// Sends the packets of a SIP context over a persistent connection of the stack's list: the one
// the application named, or the one matching the packet; a failed send goes to the list, which
// tells the connection's manager. No per-request state: it hands itself out as the part.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionSvc.h"

class CSipPersistentConnectionList;

inline constexpr SEComGuid CLSID_CSipPersistentConnectionSvc = MakeEComGuid("CSipPersistentConnectionSvc");

class CSipPersistentConnectionSvc : public CEComDelegatingUnknown,
                                    public ISipConnectionSvc,
                                    public CSipReqCtxConnectionSvc,
                                    public ISipPersistentConnectionSvc
{
public:
    // The stack's list, set at start-up (null while the stack has none).
    static CSipPersistentConnectionList* ms_pPersistentConnectionList;

    static void Initialize(CSipPersistentConnectionList& rList);
    static QvResult InitializeCSipPersistentConnectionSvc();
    static void FinalizeCSipPersistentConnectionSvc();
    // Always aggregated: a null outer object is refused.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    explicit CSipPersistentConnectionSvc(IEComUnknown* pOuter)
        : CEComDelegatingUnknown(pOuter), m_opqConnection(nullptr)
    {
    }

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void* GetConnectionOpaque() override { return m_opqConnection; }
    void SetConnectionOpaque(void* opqConnection) override { m_opqConnection = opqConnection; }

    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                            ISipConnectionSvc::EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    QvResult OnSendFailure(ISipRequestContext& rContext, const CSipPacket& rSent, int nResult,
                           bool& rbAlreadyHandled) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

private:
    ~CSipPersistentConnectionSvc() override = default;

    void* m_opqConnection;
};
