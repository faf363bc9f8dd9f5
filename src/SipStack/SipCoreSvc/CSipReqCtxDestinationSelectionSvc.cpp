/*
 * Chooses where a request context's packet goes and writes that into the packet. UpdatePacket runs
 * before a send: for a request, BuildUri works out the next-hop URI that becomes the target URI,
 * while a response gets its peer address from the top Via in SetPacketPeerAddress. OnSendFailure
 * switches the object to resend mode, in which BuildUri also turns the Via of a response into a
 * target URI. The resend and strict-route flags stay set once raised, so they span all later sends
 * of the context.
 */
#include "SipStack/SipCoreSvc/CSipReqCtxDestinationSelectionSvc.h"

#include <new>

#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
constexpr uint16_t g_uDEFAULT_PORT = 5060;

bool IsMulticast(const CSocketAddr& rAddress)
{
    uint8_t auBytes[g_uSIZE_OF_IPV6_ADDRESS];
    unsigned uLength = 0;
    if (QV_FAILED(rAddress.GetAddress(sizeof(auBytes), auBytes, &uLength)) || uLength == 0)
    {
        return false;
    }
    return rAddress.GetFamily() == CSocketAddr::eINET6 ? auBytes[0] == 0xFF : (auBytes[0] & 0xF0) == 0xE0;
}

// The address of a numeric Via parameter value (an IPv6 reference loses its brackets).
bool ReadAddress(const CToken& rtokValue, CSocketAddr& rAddress)
{
    CString strValue = rtokValue;
    CHostPort::Ipv6ReferenceToIpv6Address(strValue);
    CSocketAddr address;
    // Parsing goes into a local address so that rAddress is written only on success.
    // SetPacketPeerAddress relies on this: an unreadable "received" value leaves the peer as it
    // was.
    if (strValue.IsEmpty() || QV_FAILED(address.SetAddress(strValue.CStr(), 0, eBASE_10, true)))
    {
        return false;
    }
    rAddress.SetAddress(address.m_auAddress,
                        address.GetFamily() == CSocketAddr::eINET6 ? g_uSIZE_OF_IPV6_ADDRESS : g_uSIZE_OF_IPV4_ADDRESS,
                        address.GetFamily(), 0);
    return true;
}
}  // namespace

CSipReqCtxDestinationSelectionSvc::CSipReqCtxDestinationSelectionSvc(std::shared_ptr<const CSipUri> pForcedDestination,
                                                                     unsigned int uDestinationId)
    : m_pForcedDestination(std::move(pForcedDestination)),
      m_uDestinationId(uDestinationId),
      m_bResend(false),
      m_bStrictRouteRewritten(false)
{
}

QvResult CSipReqCtxDestinationSelectionSvc::OnSendFailure(ISipRequestContext&, const CSipPacket&, int,
                                                          bool& rbAlreadyHandled)
{
    // The first failure only records that what follows is a resend and leaves rbAlreadyHandled
    // alone. A later one asks for another send, unless the flag says the failure has been handled.
    if (!m_bResend)
    {
        m_bResend = true;
        return resS_OK;
    }
    return rbAlreadyHandled ? resFE_FAIL : resSW_SIPCORE_SEND_AGAIN;
}

QvResult CSipReqCtxDestinationSelectionSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    CSipUri uri;
    BuildUri(rPacket, uri);
    if (rPacket.IsResponse() || m_bResend)
    {
        SetPacketPeerAddress(rPacket);
    }
    else if (!uri.GetHostPort().GetHost().IsEmpty())
    {
        rPacket.SetTargetUri(uri);
    }
    rPacket.SetDestinationId(m_uDestinationId);
    return resS_OK;
}

void CSipReqCtxDestinationSelectionSvc::BuildUri(CSipPacket& rPacket, CSipUri& rUri)
{
    CHeaderList& rHeaders = rPacket.GetHeaderList();
    if (rPacket.IsRequest())
    {
        CRequestLine* pRequestLine = rPacket.GetRequestLine();
        const CSipUri* pRequestUri = pRequestLine->InternalGetSipUri();
        if (pRequestUri != nullptr)
        {
            rUri = *pRequestUri;
        }
        if (m_pForcedDestination != nullptr)
        {
            // A forced destination wins over the route set: the early return leaves the Route
            // headers and the request-URI as they are.
            rUri = *m_pForcedDestination;
            return;
        }
        QvResult res = resS_OK;
        CSipHeader* pRoute = rHeaders.Get(eHDR_ROUTE, &res, 1);
        const CSipUri* pRouteUri =
            pRoute != nullptr && QV_SUCCEEDED(res) ? pRoute->GetInternalNameAddr().InternalGetSipUri() : nullptr;
        if (pRouteUri == nullptr)
        {
            return;
        }
        const CGenParamList* pParams = pRouteUri->GetParamList();
        // A first route with "lr" is a loose router: it is just the next hop, and the request-URI
        // and Route headers stay unchanged.
        if (pParams != nullptr && pParams->InternalGetAt(pParams->FindIndex("lr")) != nullptr)
        {
            rUri = *pRouteUri;
            if (pRequestUri != nullptr && pRequestUri->IsSecure() && !rUri.IsSecure())
            {
                // A sips request-URI asks for a secure path, so a plain sip route is raised to
                // secure. rUri is a copy, so the Route header keeps its own scheme.
                rUri.SetSecureFlag(true);
            }
            return;
        }
        // After the rewrite the request-URI is the former first route, which rUri already holds.
        // Rewriting again would rotate the route set once more.
        if (m_bStrictRouteRewritten)
        {
            return;
        }
        // Strict route: the request goes to the first route, which becomes the request-URI; the
        // old request-URI becomes the last route.
        CSipUri* pNewRequestUri = new (std::nothrow) CSipUri(*pRouteUri);
        CSipHeader* pLastRoute = new (std::nothrow) CSipHeader(eHDR_ROUTE);
        // Both objects must exist before the packet is touched, so a lack of memory leaves its
        // headers intact and rUri at the request-URI.
        if (pNewRequestUri == nullptr || pLastRoute == nullptr)
        {
            delete pNewRequestUri;
            delete pLastRoute;
            return;
        }
        // Copies come before removals: pRouteUri points into the header removed below, and
        // SetRequestUri replaces the old request-URI. With request-URI sip:c and routes sip:a,
        // sip:b, the result is request-URI sip:a and routes sip:b, sip:c.
        rUri = *pRouteUri;
        if (pRequestLine->GetRequestUri() != nullptr)
        {
            pLastRoute->GetInternalNameAddr() = *pRequestLine->GetRequestUri();
        }
        rHeaders.Insert(pLastRoute, CHeaderList::eINSERT_AFTER, false);
        pRequestLine->SetRequestUri(pNewRequestUri);
        rHeaders.RemoveHeader(eHDR_ROUTE, 0);
        m_bStrictRouteRewritten = true;
        return;
    }
    QvResult res = resS_OK;
    const CSipHeader* pVia = rHeaders.Get(eHDR_VIA, &res, 1);
    // The first send of a response goes to the peer address and needs no URI, so rUri stays empty;
    // a resend builds one from the Via's host and port.
    if (!m_bResend || pVia == nullptr || QV_FAILED(res))
    {
        return;
    }
    const CSipHeader::STokenForm& rVia = pVia->GetTokenForm();
    const bool bTls = rVia.m_tok3.CaseInsCmp("TLS") == 0;
    // TLS in the Via becomes a secure URI with transport=TCP, since TLS runs over TCP. Any other
    // transport keeps its Via name in a non-secure URI.
    rUri.Set(rVia.m_hostPort.GetHost(), rVia.m_hostPort.GetPort(), CString(),
             bTls ? CSipUri::eSECURE : CSipUri::eUNSECURE);
    CToken* ptokTransport = rUri.GetParam("transport", CSipUri::eCREATE_IF_NOT_FOUND);
    if (ptokTransport != nullptr)
    {
        *ptokTransport = bTls ? CString("TCP") : static_cast<const CString&>(rVia.m_tok3);
    }
    rPacket.SetTargetUri(rUri);
}

void CSipReqCtxDestinationSelectionSvc::SetPacketPeerAddress(CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1);
    // Only UDP derives the peer from the Via; with another transport, or no usable Via, the packet
    // keeps the peer it has.
    if (rPacket.GetTransport() != eUDP || pVia == nullptr || QV_FAILED(res))
    {
        return;
    }
    CSocketAddr peer = rPacket.GetPeerAddr();
    peer.SetPort(pVia->GetTokenForm().m_hostPort.GetPort());
    // A unicast maddr would let the sender of a request aim our responses at a third party:
    // only a multicast one is followed, otherwise the responses go back to the real source.
    const CToken* ptokMaddr = pVia->GetParam("maddr", nullptr);
    CSocketAddr maddr;
    if (ptokMaddr != nullptr && ReadAddress(*ptokMaddr, maddr) && IsMulticast(maddr))
    {
        ReadAddress(*ptokMaddr, peer);
    }
    else
    {
        const CToken* ptokReceived = pVia->GetParam("received", nullptr);
        if (ptokReceived != nullptr)
        {
            ReadAddress(*ptokReceived, peer);
        }
        const CToken* ptokRport = pVia->GetParam("rport", nullptr);
        if (ptokRport != nullptr)
        {
            uint16_t uPort = 0;
            // An "rport" without a readable number counts as 0, which the default-port step below
            // replaces.
            if (QV_FAILED(ptokRport->GetUint16(uPort)))
            {
                uPort = 0;
            }
            peer.SetPort(uPort);
        }
    }
    if (peer.GetPort() == 0)
    {
        peer.SetPort(g_uDEFAULT_PORT);
    }
    rPacket.SetPeerAddr(peer);
}
