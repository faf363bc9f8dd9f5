// The per-request part of destination selection: writes the packet's next hop from the forced
// destination, the route set or the request-URI (with the strict-route rewrite), and for
// responses and resends derives where to send from the top Via (RFC 3261 section 18.2.2,
// RFC 3581, RFC 3263 section 6).
#pragma once

#include <memory>

#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"

class CSipUri;

class CSipReqCtxDestinationSelectionSvc : public CSipReqCtxConnectionSvc
{
public:
    CSipReqCtxDestinationSelectionSvc(std::shared_ptr<const CSipUri> pForcedDestination, unsigned int uDestinationId);

    QvResult OnSendFailure(ISipRequestContext& rContext, const CSipPacket& rSent, int nResult,
                           bool& rbAlreadyHandled) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override { delete this; }

    // The peer address of a UDP packet (normally a response) from its top Via: "received" and
    // "rport" when present, a multicast "maddr", else the packet's peer with the sent-by port.
    static void SetPacketPeerAddress(CSipPacket& rPacket);

private:
    void BuildUri(CSipPacket& rPacket, CSipUri& rUri);

    std::shared_ptr<const CSipUri> m_pForcedDestination;
    unsigned int m_uDestinationId;
    bool m_bResend;
    // A resend keeps the route set rewritten for the first send.
    bool m_bStrictRouteRewritten;
};
