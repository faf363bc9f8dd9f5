/*
 * Checks how the next hop of a SIP packet is chosen. For requests, a part made by the service sets
 * the target URI from a forced destination, the top Route or the request-URI, and rewrites the
 * headers when the top route is strict. For responses, the peer address is worked out from the top
 * Via and the address the packet carries. The same part handles send failures, so several tests
 * call UpdatePacket(), OnSendFailure() and UpdatePacket() again on one part to follow a resend.
 */
#include "SipStack/SipCoreSvc/CSipDestinationSelectionSvc.h"

#include "SipCoreSvcTestSupport.h"
#include "SipStack/SipCoreSvc/CSipReqCtxDestinationSelectionSvc.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "support/SipPacketText.h"

using namespace core_svc_test;

namespace
{
std::string UriText(const IUri* pUri)
{
    if (pUri == nullptr)
    {
        return "<none>";
    }
    CBlob blob;
    pUri->Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// All Route values as written, in order.
std::string Routes(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pRoute = rPacket.GetHeaderList().Get(eHDR_ROUTE, &res, 0);
    std::string str;
    for (unsigned u = 0; pRoute != nullptr; ++u)
    {
        // The first Route is the header itself and the following ones hang off it with their own
        // zero-based index, so value u is found at u - 1: the third route is
        // InternalGetNextHeader(1).
        const CSipHeader* p = u == 0 ? pRoute : pRoute->InternalGetNextHeader(u - 1);
        if (p == nullptr)
        {
            break;
        }
        str += (u == 0 ? "" : ",") + UriText(p->GetInternalNameAddr().GetUri());
    }
    return str;
}

class DestinationSelectionTest : public SipCoreSvcTest
{
protected:
    void TearDown() override
    {
        // The context goes before the base fixture takes down what it was built on. Deleting null
        // is harmless for tests that did not ask for the service.
        delete m_pServices;
        SipCoreSvcTest::TearDown();
    }
    ISipDestinationSelectionSvc* Service()
    {
        // Created on first use and then kept, so settings such as a forced destination carry over
        // between calls within a test.
        if (m_pServices == nullptr)
        {
            m_pServices = new CContextWithServices({&CLSID_CSipDestinationSelectionSvc});
        }
        return m_pServices->Get<ISipDestinationSelectionSvc>(IID_ISipDestinationSelectionSvc);
    }
    // Updates the packet with a new part; the part stays for later calls.
    ISipReqCtxConnectionSvc* Update(CSipPacket& rPacket)
    {
        // Called for its side effect: m_pServices is null until the first Service() call.
        Service();
        std::vector<ISipReqCtxConnectionSvc*>& rvec = m_pServices->NewParts(rPacket);
        EXPECT_EQ(1u, rvec.size());
        EXPECT_EQ(resS_OK, rvec[0]->UpdatePacket(m_context, rPacket));
        return rvec[0];
    }

    CRecordingContext m_context;
    CContextWithServices* m_pServices = nullptr;
};
}  // namespace

// A top route with the lr parameter is used as the target while the request-URI and the Route
// headers stay as written. Only the target takes on the sips scheme; the Route header still reads
// sip.
TEST_F(DestinationSelectionTest, LooseRouteIsTheNextHopAndNothingIsRewritten)
{
    CSipPacket* pPacket = NewRequest("sips:bob@example.kv", "Route: <sip:proxy.kv:5080;lr>, <sip:p2.kv;lr>\r\n");
    Update(*pPacket);
    EXPECT_EQ("sips:proxy.kv:5080;lr", UriText(&pPacket->GetTargetUri())) << "made secure like the request-URI";
    EXPECT_EQ("sips:bob@example.kv", UriText(pPacket->GetRequestLine()->GetRequestUri()));
    EXPECT_EQ("sip:proxy.kv:5080;lr,sip:p2.kv;lr", Routes(*pPacket));
    pPacket->Release();
}

TEST_F(DestinationSelectionTest, NoRouteSendsToTheRequestUri)
{
    CSipPacket* pPacket = NewRequest("sip:bob@192.0.2.7:5090");
    Update(*pPacket);
    EXPECT_EQ("sip:bob@192.0.2.7:5090", UriText(&pPacket->GetTargetUri()));
    EXPECT_EQ(0u, pPacket->GetDestinationId());
    pPacket->Release();
}

TEST_F(DestinationSelectionTest, StrictRouteIsRewrittenOnceEvenAcrossResends)
{
    CSipPacket* pPacket = NewRequest("sip:bob@example.kv", "Route: <sip:strict.kv>, <sip:p2.kv;lr>\r\n");
    ISipReqCtxConnectionSvc* pPart = Update(*pPacket);
    EXPECT_EQ("sip:strict.kv", UriText(&pPacket->GetTargetUri()));
    EXPECT_EQ("sip:strict.kv", UriText(pPacket->GetRequestLine()->GetRequestUri()));
    EXPECT_EQ("sip:p2.kv;lr,sip:bob@example.kv", Routes(*pPacket));
    // A failover resend keeps the route set rewritten for the first send.
    bool bHandled = false;
    EXPECT_EQ(resS_OK, pPart->OnSendFailure(m_context, *pPacket, static_cast<int>(resFE_FAIL), bHandled));
    EXPECT_EQ(resS_OK, pPart->UpdatePacket(m_context, *pPacket));
    EXPECT_EQ("sip:strict.kv", UriText(pPacket->GetRequestLine()->GetRequestUri()));
    EXPECT_EQ("sip:p2.kv;lr,sip:bob@example.kv", Routes(*pPacket));
    // Later failures ask for a resend unless another service already took the failure over.
    EXPECT_EQ(resSW_SIPCORE_SEND_AGAIN,
              pPart->OnSendFailure(m_context, *pPacket, static_cast<int>(resFE_FAIL), bHandled));
    bHandled = true;
    EXPECT_EQ(resFE_FAIL, pPart->OnSendFailure(m_context, *pPacket, static_cast<int>(resFE_FAIL), bHandled));
    pPacket->Release();
}

TEST_F(DestinationSelectionTest, ForcedDestinationAndIdApplyToEveryRequest)
{
    // The test keeps ownership of the URI, and the cast relies on NewUri() producing a SIP URI for
    // this text.
    std::unique_ptr<IUri> pForced(NewUri("sip:outbound.kv:5099;transport=tcp"));
    Service()->ForceDestination(*static_cast<CSipUri*>(pForced.get()));
    Service()->SetDestinationId(42);
    CSipPacket* pPacket = NewRequest("sip:bob@example.kv", "Route: <sip:strict.kv>\r\n");
    Service();
    // The part takes its destination when it is made, which is why outbound.kv and not other.kv is
    // expected below. Update() cannot be used here, since it would make a new part after the
    // replacement.
    std::vector<ISipReqCtxConnectionSvc*>& rvec = m_pServices->NewParts(*pPacket);
    // A later replacement does not reach a part already made.
    std::unique_ptr<IUri> pOther(NewUri("sip:other.kv"));
    Service()->ForceDestination(*static_cast<CSipUri*>(pOther.get()));
    ASSERT_EQ(resS_OK, rvec[0]->UpdatePacket(m_context, *pPacket));
    EXPECT_EQ("sip:outbound.kv:5099;transport=tcp", UriText(&pPacket->GetTargetUri()));
    // Without a forced destination this strict route would have been moved into the request-URI.
    // Forcing bypasses the route handling.
    EXPECT_EQ("sip:strict.kv", Routes(*pPacket)) << "headers untouched";
    EXPECT_EQ(42u, pPacket->GetDestinationId());
    pPacket->Release();
}

TEST_F(DestinationSelectionTest, ResponsePeerFollowsReceivedAndRportButNotAUnicastMaddr)
{
    const struct
    {
        const char* pszVia;
        ESipTransport eTransport;
        const char* pszPeer;
    } aCases[] = {
        {"SIP/2.0/UDP 192.0.2.9:5062;branch=z9hG4bK1", eUDP, "192.0.2.50:5062"},
        {"SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK1", eUDP, "192.0.2.50:5060"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;received=192.0.2.7;rport=5071", eUDP, "192.0.2.7:5071"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;received=127.0.0.2;rport=5071", eUDP, "127.0.0.2:5071"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;rport", eUDP, "192.0.2.50:5060"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;rport=99999", eUDP, "192.0.2.50:5060"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;maddr=192.0.2.99;received=192.0.2.7", eUDP, "192.0.2.7:5062"},
        {"SIP/2.0/UDP host.kv:5062;branch=z9hG4bK1;maddr=239.1.2.3;received=192.0.2.7;rport=5071", eUDP,
         "239.1.2.3:5062"},
        {"SIP/2.0/TCP host.kv:5062;branch=z9hG4bK1;received=192.0.2.7;rport=5071", eTCP, "192.0.2.50:5070"},
    };
    for (const auto& rCase : aCases)
    {
        CSipPacket* pResponse = ParsePacket(std::string("SIP/2.0 200 OK\r\nVia: ") + rCase.pszVia +
                                                "\r\nFrom: <sip:a@x.kv>;tag=1\r\nTo: <sip:b@x.kv>;tag=2\r\n"
                                                "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                                            "192.0.2.50", 5070, rCase.eTransport);
        // A static method working on the packet alone, so neither a context nor a part is needed.
        CSipReqCtxDestinationSelectionSvc::SetPacketPeerAddress(*pResponse);
        EXPECT_EQ(rCase.pszPeer, AddressText(pResponse->GetPeerAddr())) << rCase.pszVia;
        pResponse->Release();
    }
}

// The first send goes back to the address the packet carries. After a failure the part switches to
// the host and port in the Via, as a target URI still to be resolved: TLS to host.kv:5071 becomes
// a sips URI with transport=TCP.
TEST_F(DestinationSelectionTest, ResponseResendGoesToTheViaSentBy)
{
    CSipPacket* pResponse = ParsePacket("SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS host.kv:5071;branch=z9hG4bK1\r\n"
                                        "From: <sip:a@x.kv>;tag=1\r\nTo: <sip:b@x.kv>;tag=2\r\n"
                                        "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                                        "192.0.2.50", 5070, eTLS);
    ISipReqCtxConnectionSvc* pPart = Update(*pResponse);
    EXPECT_EQ("192.0.2.50:5070", AddressText(pResponse->GetPeerAddr()));
    bool bHandled = false;
    EXPECT_EQ(resS_OK, pPart->OnSendFailure(m_context, *pResponse, static_cast<int>(0x80008406u), bHandled));
    EXPECT_EQ(resS_OK, pPart->UpdatePacket(m_context, *pResponse));
    EXPECT_EQ("sips:host.kv:5071;transport=TCP", UriText(&pResponse->GetTargetUri()));
    pResponse->Release();
}
