// Writes the top Via of every request a SIP context sends: a fresh branch, rport when the stack
// asks for it, the sent-by of the local interface (or persistent connection) that carries the
// request, and the transport. Responses only get their top Via transport. It has no per-request
// state: it hands itself out as the per-request part.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCoreSvc/ISipViaManagementSvc.h"

class CSipHeader;

inline constexpr SEComGuid CLSID_CSipViaManagementSvc = MakeEComGuid("CSipViaManagementSvc");

class CSipViaManagementSvc : public CEComDelegatingUnknown,
                             public ISipViaManagementSvc,
                             public ISipConnectionSvc,
                             public CSipReqCtxConnectionSvc
{
public:
    // Written by the configuration only; shared by every context of the process.
    static bool ms_bAddRport;

    static QvResult InitializeCSipViaManagementSvc();
    static void FinalizeCSipViaManagementSvc();
    // Always aggregated: a null outer object is refused.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    explicit CSipViaManagementSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    void SetViaManagementSvcMode(EViaManagementMode eMode) override;

    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                            ISipConnectionSvc::EDirection eDirection) override;
    void ClearConnectionSvc() override {}

    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

private:
    ~CSipViaManagementSvc() override = default;

    // The top Via of a request, created when the request has none; null when it cannot be had.
    static CSipHeader* TopViaForRequest(CSipPacket& rPacket);
    // Appends the fresh part of the branch; false when no identifier could be made.
    static bool RenewBranch(CSipHeader& rVia);
    unsigned int GetEntityId();
    QvResult UpdateRequestVia(CSipHeader& rVia, CSipPacket& rPacket);
    static void SetViaTransport(CSipPacket& rPacket);

    bool m_bKeepBranch;
};
