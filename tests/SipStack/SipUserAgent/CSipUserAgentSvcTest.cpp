/*
 * Tests the user agent service, which owns the dialog data of a context: Call-ID, tags, sequence
 * numbers, routes, target and local contacts. Outgoing requests are built by the service and read
 * back as text. Incoming packets go through the dialog matcher list, which finds the dialog by
 * Call-ID and tags before the service checks the sequence number. A dialog is pending after a sent
 * request and established once a suitable response or a received INVITE completes it. Usages are
 * counted, and the matcher stays registered until the last one is terminated or the service is
 * cleared.
 */
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "UaTestSupport.h"

using namespace ua_test;

namespace
{
// Accepts digits and a to f. An empty string passes too, so callers check the length as well.
bool IsLowerHex(const std::string& rstr)
{
    for (char c : rstr)
    {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        {
            return false;
        }
    }
    return true;
}

}  // namespace

// Fixture with one context that carries the user agent and a recording service. Tests that need a
// second or a fresh dialog create further contexts and release them themselves.
class UserAgentSvcTest : public CUaFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CRecordingSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        ASSERT_NE(nullptr, m_pUa);
        // Same object as m_pUa without a further reference. The concrete type is needed for
        // MatchDialog(), ClearCoreSvc() and GetDialogMatcherList().
        m_pImpl = static_cast<CSipUserAgentSvc*>(m_pUa);
    }
    void TearDown() override
    {
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Checked after the context has been cleared and released, so a matcher left in the list
        // or an automatic answerer still alive shows up as a leak of the test just run.
        EXPECT_TRUE(m_matchers.IsEmpty());
        EXPECT_EQ(0u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount());
        CUaFixture::TearDown();
    }

    // The URI stays owned by this helper and is deleted after the call, so the service must not
    // depend on it afterwards.
    void SetTarget(const char* pszUri, ISipUserAgentSvc::ETargetHeaderOption eOption)
    {
        IUri* pUri = nullptr;
        const char* pc = pszUri;
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri))) << pszUri;
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, eOption));
        delete pUri;
    }

    // A request built by the service, as written.
    std::string Build(const char* pszMethod, CHeaderList* pHeaders = nullptr)
    {
        // The packet takes the optional header list. The text is returned and also stored in
        // m_lastBuilt, so a test may ignore the return value.
        CSipPacket* pRequest = new CSipPacket(CString(pszMethod), pHeaders, nullptr);
        EXPECT_EQ(resS_OK, m_pUa->CreateBasicRequest(*pRequest));
        const std::string str = Text(*pRequest);
        m_lastBuilt = str;
        pRequest->Release();
        return str;
    }

    // Establishes the dialog the way a dialog-establishing 200 to a received INVITE does.
    void EstablishFromReceivedInvite(unsigned uCSeq, const std::string& rstrRecordRoutes = "")
    {
        // Parses an INVITE of the peer and derives a 200 from it that copies its Record-Route
        // headers. Passing that 200 as sent puts us in the callee's role: the caller's From tag
        // "rt" becomes the remote tag, its CSeq number the remote number and "cid-1" our Call-ID.
        SRequest r;
        r.strMethod = "INVITE";
        r.uCSeq = uCSeq;
        r.strExtra = rstrRecordRoutes;
        CSipPacket* pInvite = Parse(RequestText(r));
        CSipPacket* pOk =
            new CSipPacket(*pInvite, 200, nullptr, CSipPacket::eCOPY_RECORD_ROUTE, nullptr, nullptr, true);
        ASSERT_EQ(resS_OK, m_pUa->Establish(*pOk, ISipUserAgentSvc::eSENT));
        pOk->Release();
        pInvite->Release();
    }

    // An in-dialog request of the peer.
    QvResult Receive(const char* pszMethod, unsigned uCSeq)
    {
        SRequest r;
        r.strMethod = pszMethod;
        r.uCSeq = uCSeq;
        // The To tag is read from the service at the time of the call. Together with the default
        // Call-ID it makes the request match the dialog from EstablishFromReceivedInvite().
        r.strToTag = Str(m_pUa->GetLocalTag());
        CSipPacket* pPacket = Parse(RequestText(r));
        // The packet enters through the matcher list and not the service itself, so the lookup of
        // the dialog is tested along with it.
        const QvResult res = m_matchers.OnPacketReceived(*pPacket);
        pPacket->Release();
        return res;
    }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    CSipUserAgentSvc* m_pImpl = nullptr;
    std::string m_lastBuilt;
};

TEST_F(UserAgentSvcTest, StartsWithFreshIdentityAndNoDialog)
{
    const std::string strCallId = Str(m_pUa->GetCallId().GetTokenForm().m_tok1);
    const std::string strTag = Str(m_pUa->GetLocalTag());
    EXPECT_EQ(16u, strCallId.size());
    EXPECT_TRUE(IsLowerHex(strCallId)) << strCallId;
    EXPECT_EQ(16u, strTag.size());
    EXPECT_TRUE(IsLowerHex(strTag)) << strTag;
    // The first number stays below 2 to the power 31, which leaves at least half of the 32-bit
    // range for counting up.
    EXPECT_LE(m_pUa->GetLocalSequenceNumber(), 0x7fffffffu);
    // This value stands for "no remote number yet". A test that reads it back later shows that no
    // request was counted.
    EXPECT_EQ(0xFFFFFFFFull, m_pUa->GetRemoteSequenceNumber64bits());
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState());
    EXPECT_EQ(&m_matchers, m_pImpl->GetDialogMatcherList());

    // A second context shows that Call-ID and tag are drawn per instance.
    IPrivateSipContext* pOther = NewContext({&CLSID_CSipUserAgentSvc});
    ISipUserAgentSvc* pOtherUa = Query<ISipUserAgentSvc>(pOther, IID_ISipUserAgentSvc);
    EXPECT_NE(strCallId, Str(pOtherUa->GetCallId().GetTokenForm().m_tok1));
    EXPECT_NE(strTag, Str(pOtherUa->GetLocalTag()));
    pOtherUa->ReleaseIfRef();
    pOther->ReleaseIfRef();
}

TEST_F(UserAgentSvcTest, SeededRandomHookGivesRepeatableFirstSequenceNumbers)
{
    std::vector<unsigned> vecFirst;
    for (int nRun = 0; nRun < 2; ++nRun)
    {
        // The generator is seeded again before each context is created, so both runs draw from the
        // same starting point.
        CSipUaRandom::Seed(42);
        IPrivateSipContext* pOther = NewContext({&CLSID_CSipUserAgentSvc});
        ISipUserAgentSvc* pOtherUa = Query<ISipUserAgentSvc>(pOther, IID_ISipUserAgentSvc);
        vecFirst.push_back(pOtherUa->GetLocalSequenceNumber());
        EXPECT_LE(vecFirst.back(), 0x7fffffffu);
        pOtherUa->ReleaseIfRef();
        pOther->ReleaseIfRef();
    }
    // Returns to unseeded operation, since the seed is global and would carry over into other
    // tests.
    CSipUaRandom::Unseed();
    EXPECT_EQ(vecFirst[0], vecFirst[1]);
}

// The number set is the one the next request uses. INVITE takes 10, INFO 11 and MESSAGE 12. The
// ACK between them uses none up and leaves the number empty, which is why its expected CSeq text
// starts with a space.
TEST_F(UserAgentSvcTest, RequestsTakeSuccessiveSequenceNumbersAndAckTakesNone)
{
    SetTarget("sip:bob@127.0.0.1:5070", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    m_pUa->SetLocalSequenceNumber(10);
    const struct
    {
        const char* pszMethod;
        const char* pszCSeq;
    } aCases[] = {{"INVITE", "10 INVITE"}, {"ACK", " ACK"}, {"INFO", "11 INFO"}, {"MESSAGE", "12 MESSAGE"}};
    for (const auto& c : aCases)
    {
        CSipPacket* pRequest = new CSipPacket(CString(c.pszMethod), nullptr, nullptr);
        ASSERT_EQ(resS_OK, m_pUa->CreateBasicRequest(*pRequest));
        EXPECT_EQ(c.pszCSeq, Header(*pRequest, eHDR_CSEQ)) << c.pszMethod;
        EXPECT_EQ(std::string(c.pszMethod) + " sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(*pRequest));
        EXPECT_EQ(Str(m_pUa->GetCallId().GetTokenForm().m_tok1), Header(*pRequest, eHDR_CALL_ID));
        EXPECT_NE(std::string::npos, Header(*pRequest, eHDR_FROM).find(";tag=" + Str(m_pUa->GetLocalTag())));
        pRequest->Release();
    }
}

TEST_F(UserAgentSvcTest, RequestCreationFailsWithoutRequestLineTargetOrLocalAddress)
{
    CSipPacket* pInfo = new CSipPacket(CString("INFO"), nullptr, nullptr);
    EXPECT_EQ(resFE_FAIL, m_pUa->CreateBasicRequest(*pInfo));  // no target
    SetTarget("sip:bob@127.0.0.1", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    // A response has no request line to complete, so it fails even though a target is now set.
    CSipPacket* pResponse = Parse(ResponseText(200, "c", "a", "b", "1 INFO"));
    EXPECT_EQ(resFE_FAIL, m_pUa->CreateBasicRequest(*pResponse));
    CSipNetworkInterfaceList* pSaved = CSipCoreConfig::ms_pNetworkInterfaceList;
    CSipNetworkInterfaceList empty(m_transport, nullptr);
    // The global interface list is exchanged for an empty one that lives on this stack. It must be
    // put back before the function returns, and only EXPECT checks stand in between, so a failure
    // cannot skip the restore.
    CSipCoreConfig::ms_pNetworkInterfaceList = &empty;
    EXPECT_EQ(resFE_FAIL, m_pUa->CreateBasicRequest(*pInfo));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("there is no Local Address configured."));
    CSipCoreConfig::ms_pNetworkInterfaceList = pSaved;
    pResponse->Release();
    pInfo->Release();
}

// A preloaded route is used while there is no dialog. An established dialog brings its own route
// set, and an empty one removes the Route header instead of falling back to the preloaded one.
TEST_F(UserAgentSvcTest, PreloadedRouteBeforeTheDialogEstablishedRouteAfter)
{
    SetTarget("sip:bob@127.0.0.1:5070", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
    pRoute->GetInternalNameAddr().SetSipUri(CString("proxy.example.com"), 0, CString(), CSipUri::eUNSECURE, CString());
    EXPECT_EQ(resS_OK, pRoute->SetParam("lr", CString()));
    // The accepted header is not deleted here: the service takes it over. The refused one below is
    // a local object and stays with the test.
    ASSERT_EQ(resS_OK, m_pUa->SetPreloadedRoute(pRoute));
    CSipHeader notRoute(eHDR_CONTACT);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUa->SetPreloadedRoute(&notRoute));
    Build("OPTIONS");
    EXPECT_NE(std::string::npos, m_lastBuilt.find("Route: <sip:proxy.example.com>;lr")) << m_lastBuilt;

    // Established without Record-Route: no Route at all.
    EstablishFromReceivedInvite(1);
    Build("INFO");
    EXPECT_EQ(std::string::npos, m_lastBuilt.find("Route:")) << m_lastBuilt;
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

TEST_F(UserAgentSvcTest, RecordRouteKeepsOrderForReceivedRequestsAndReversesForReceivedResponses)
{
    SetTarget("sip:bob@127.0.0.1:5070", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    // As callee we keep the order of the Record-Route headers, so A, B in the INVITE gives Route
    // A, B.
    EstablishFromReceivedInvite(1, "Record-Route: <sip:a.example.com;lr>\nRecord-Route: <sip:b.example.com;lr>\n");
    CSipPacket* pInfo = new CSipPacket(CString("INFO"), nullptr, nullptr);
    ASSERT_EQ(resS_OK, m_pUa->CreateBasicRequest(*pInfo));
    EXPECT_EQ("<sip:a.example.com;lr>, <sip:b.example.com;lr>", AllValues(*pInfo, eHDR_ROUTE));
    EXPECT_EQ("<sip:bob@127.0.0.1>;tag=rt", Header(*pInfo, eHDR_TO));
    pInfo->Release();
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());

    // The UAC side: a received 180 with A, B gives B, A.
    IPrivateSipContext* pUac = NewContext({&CLSID_CSipUserAgentSvc});
    IPrivateSipUserAgentSvc* pUacUa = Query<IPrivateSipUserAgentSvc>(pUac, IID_IPrivateSipUserAgentSvc);
    // Starts a pending dialog as a caller does when it sends its request. The 180 then completes
    // it with CompleteDialogData() rather than a second Establish(), so a single TerminateUsage()
    // ends it.
    ASSERT_EQ(resS_OK, pUacUa->EstablishForSentRequest());
    const std::string strCallId = Str(pUacUa->GetCallId().GetTokenForm().m_tok1);
    CSipPacket* p180 = Parse(ResponseText(180, strCallId, Str(pUacUa->GetLocalTag()), "peer", "1 INVITE",
                                          "Record-Route: <sip:a.example.com;lr>, <sip:b.example.com;lr>\n"));
    ASSERT_EQ(resS_OK, pUacUa->CompleteDialogData(*p180));
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, pUacUa->GetState());
    EXPECT_EQ("peer", Str(pUacUa->GetRemoteTag()));
    IUri* pTarget = nullptr;
    const char* pc = "sip:bob@127.0.0.1:5070";
    CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pTarget);
    // Sets the address for the BYE's request line, which the service needs before it can create a
    // request.
    pUacUa->SetCurrentTarget(pTarget, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    delete pTarget;
    CSipPacket* pBye = new CSipPacket(CString("BYE"), nullptr, nullptr);
    ASSERT_EQ(resS_OK, pUacUa->CreateBasicRequest(*pBye));
    EXPECT_EQ("<sip:b.example.com;lr>, <sip:a.example.com;lr>", AllValues(*pBye, eHDR_ROUTE));
    pBye->Release();
    p180->Release();
    EXPECT_EQ(resS_OK, pUacUa->TerminateUsage());
    pUacUa->ReleaseIfRef();
    pUac->ReleaseIfRef();
}

// Each status runs on a fresh context, so one outcome cannot influence the next. 101, 180 and 200
// establish; 100, a redirection and a failure leave establishment refused.
TEST_F(UserAgentSvcTest, OnlyProvisionalAbove100AndSuccessResponsesEstablish)
{
    const struct
    {
        unsigned uStatus;
        QvResult res;
    } aCases[] = {{100, resFE_FAIL}, {101, resS_OK},    {180, resS_OK},
                  {200, resS_OK},    {302, resFE_FAIL}, {486, resFE_FAIL}};
    for (const auto& c : aCases)
    {
        IPrivateSipContext* pUac = NewContext({&CLSID_CSipUserAgentSvc});
        ISipUserAgentSvc* pUacUa = Query<ISipUserAgentSvc>(pUac, IID_ISipUserAgentSvc);
        // The Call-ID differs from the one the new agent generated, which shows below that
        // establishing adopts the Call-ID of the packet.
        CSipPacket* pResponse = Parse(ResponseText(c.uStatus, "cid-x", Str(pUacUa->GetLocalTag()), "peer", "1 INVITE"));
        EXPECT_EQ(c.res, pUacUa->Establish(*pResponse, ISipUserAgentSvc::eRECEIVED)) << c.uStatus;
        if (c.res == resS_OK)
        {
            EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, pUacUa->GetState());
            EXPECT_EQ("cid-x", Str(pUacUa->GetCallId().GetTokenForm().m_tok1));
            // A received response leaves the remote number alone.
            EXPECT_EQ(0xFFFFFFFFull, pUacUa->GetRemoteSequenceNumber64bits());
            EXPECT_EQ(resS_OK, pUacUa->TerminateUsage());
        }
        pResponse->Release();
        pUacUa->ReleaseIfRef();
        pUac->ReleaseIfRef();
    }
    // A sent request never establishes; a packet without CSeq neither.
    CSipPacket* pSent = new CSipPacket(CString("INVITE"), nullptr, nullptr);
    EXPECT_EQ(resFE_FAIL, m_pUa->Establish(*pSent, ISipUserAgentSvc::eSENT));
    pSent->Release();
    // Written out by hand, because the helper texts include a CSeq header.
    CSipPacket* pNoCSeq = Parse("INFO sip:a@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\n"
                                "From: <sip:b@h>;tag=1\nTo: <sip:a@h>\nCall-ID: c\nContent-Length: 0\n\n");
    EXPECT_EQ(resFE_FAIL, m_pUa->Establish(*pNoCSeq, ISipUserAgentSvc::eRECEIVED));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("because CSeq header is missing"));
    pNoCSeq->Release();
}

// URI headers of a target: a locally supplied target brings only harmless ones, a target taken
// from a received Contact brings none.
TEST_F(UserAgentSvcTest, TargetUriHeadersNeverOverrideDialogHeaders)
{
    // Both targets carry headers in their URI, with %3C and %3E encoding the angle brackets. The
    // local target may contribute its Subject, but Route, Call-ID, Contact and From are dropped.
    // The target from a remote Contact contributes nothing, not even the Subject.
    const struct
    {
        const char* pszTarget;
        ISipUserAgentSvc::ETargetHeaderOption eOption;
        bool bSubject;
    } aCases[] = {
        {"sip:b@h?Route=%3Csip:x%3E&Call-ID=y&Subject=hi&Contact=%3Csip:evil%3E&From=%3Csip:z%3E",
         ISipUserAgentSvc::eREPLACE_TARGET_HEADERS, true},
        {"sip:b@h?Route=%3Csip:x%3E&Call-ID=y&Subject=hi&CSeq=1%20INFO&Via=SIP/2.0/UDP%20x",
         ISipUserAgentSvc::eREMOTE_CONTACT_TARGET, false},
    };
    for (const auto& c : aCases)
    {
        SetTarget(c.pszTarget, c.eOption);
        // Set again per case because building a request uses a number up, so both cases expect "7
        // MESSAGE".
        m_pUa->SetLocalSequenceNumber(7);
        // The application's own Contact must survive next to the one in the target URI. The packet
        // takes over the list and the header inserted into it.
        CHeaderList* pExtra = new CHeaderList();
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("uri.invalid"), 0, CString(), CSipUri::eUNSECURE, CString());
        pExtra->Insert(pContact, CHeaderList::eINSERT_AFTER, false);
        CSipPacket* pRequest = new CSipPacket(CString("MESSAGE"), pExtra, nullptr);
        ASSERT_EQ(resS_OK, m_pUa->CreateBasicRequest(*pRequest));
        const std::string str = Text(*pRequest);
        EXPECT_EQ("MESSAGE sip:b@h SIP/2.0", StartLine(*pRequest)) << c.pszTarget;
        EXPECT_EQ("<none>", Header(*pRequest, eHDR_ROUTE)) << str;
        EXPECT_EQ(Str(m_pUa->GetCallId().GetTokenForm().m_tok1), Header(*pRequest, eHDR_CALL_ID));
        EXPECT_EQ("7 MESSAGE", Header(*pRequest, eHDR_CSEQ));
        EXPECT_EQ("<sip:uri.invalid>", Header(*pRequest, eHDR_CONTACT));
        EXPECT_EQ(std::string::npos, str.find("evil"));
        EXPECT_EQ(std::string::npos, str.find("sip:z"));
        EXPECT_EQ(std::string::npos, str.find("SIP/2.0/UDP x"));
        EXPECT_EQ(c.bSubject, str.find("Subject: hi") != std::string::npos) << str;
        pRequest->Release();
    }
}

TEST_F(UserAgentSvcTest, KeepingTargetHeadersNeedsASipTarget)
{
    SetTarget("sip:b@h?Subject=old", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    IUri* pTel = nullptr;
    const char* pc = "tel:+15551234";
    ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pTel)));
    // Keeping the old headers requires a SIP URI to hold them, which a tel URI cannot be. The
    // refusal leaves the previous SIP target in place, while the replacing option accepts the tel
    // URI.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUa->SetCurrentTarget(pTel, ISipUserAgentSvc::eKEEP_TARGET_HEADERS));
    EXPECT_EQ(IUri::eSIP, m_pUa->GetCurrentTarget()->GetUriType());
    EXPECT_EQ(resS_OK, m_pUa->SetCurrentTarget(pTel, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
    EXPECT_EQ(IUri::eTEL, m_pUa->GetCurrentTarget()->GetUriType());
    delete pTel;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUa->SetCurrentTarget(nullptr, ISipUserAgentSvc::eKEEP_TARGET_HEADERS));

    // Puts a SIP target with a header back in place of the tel URI before the keeping option is
    // tried again.
    SetTarget("sip:b@h?Subject=old", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    // Keeping merges the two: the URI becomes sip:c@h, Subject remains from the old target and
    // Priority is added from the new one.
    SetTarget("sip:c@h?Priority=urgent", ISipUserAgentSvc::eKEEP_TARGET_HEADERS);
    const std::string str = Build("MESSAGE");
    EXPECT_NE(std::string::npos, str.find("Subject: old")) << str;
    EXPECT_NE(std::string::npos, str.find("Priority: urgent")) << str;
    EXPECT_EQ("MESSAGE sip:c@h SIP/2.0", str.substr(0, str.find("\r\n")));
}

TEST_F(UserAgentSvcTest, TagsAndDescriptorParameters)
{
    // An empty tag removes the tag parameter altogether, so the parameter list becomes null and
    // the From header is written without ";tag=".
    m_pUa->SetLocalTag(CString(""));
    EXPECT_TRUE(m_pUa->GetLocalTag().IsEmpty());
    EXPECT_EQ(nullptr, m_pUa->GetLocalDescriptorParameters());
    SetTarget("sip:b@h", ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    const std::string str = Build("OPTIONS");
    EXPECT_EQ(std::string::npos, str.find(";tag=")) << str;
    m_pUa->SetRemoteTag(CString("r1"));
    EXPECT_EQ("r1", Str(m_pUa->GetRemoteTag()));

    CGenParamList* pBad = new CGenParamList();
    // The parameter is of the SIP URI kind, which does not belong in a header's parameter list.
    // The list is refused as a whole, the remote tag stays, and the caller still owns the list and
    // deletes it.
    pBad->Append(new CGenericParam(CGenericParam::eCS_SIPURI_PARAM, CString("lr"), CString()));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUa->SetRemoteDescriptorParameters(pBad));
    EXPECT_EQ("r1", Str(m_pUa->GetRemoteTag()));
    delete pBad;
}

// Contacts chosen for a packet by its local address and transport, and how the configured one
// is written into the packet's Contact.
TEST_F(UserAgentSvcTest, CurrentContactFollowsLocalAddressAndTransport)
{
    // Makes a Contact for user "u" at the host, with a transport parameter in the URI if one is
    // given.
    auto contact = [](const char* pszHost, const char* pszTransport) {
        CSipHeader* p = new CSipHeader(eHDR_CONTACT);
        p->GetInternalNameAddr().SetSipUri(CString(pszHost), 0, CString("u"), CSipUri::eUNSECURE, CString());
        if (pszTransport != nullptr)
        {
            CGenParamList* pParams = new CGenParamList();
            pParams->Append(
                new CGenericParam(CGenericParam::eCS_SIPURI_PARAM, CString("transport"), CString(pszTransport)));
            p->GetInternalNameAddr().InternalGetSipUri()->SetParamList(pParams);
        }
        return p;
    };
    // The service does not validate before it has a local contact.
    EXPECT_EQ(resFE_INVALID_STATE, m_pUa->Validate());
    CSipHeader* pChain = contact("1.2.3.4", "tcp");
    // The two headers are chained into one and added in a single call. The service splits the
    // chain into two entries.
    pChain->AppendNextHeader(contact("5.6.7.8", nullptr), false);
    ASSERT_EQ(resS_OK, m_pUa->AddLocalContact(pChain));
    EXPECT_EQ(2u, m_pUa->GetLocalContactVector().size());

    // The first case finds a contact with the packet's local address. The other two match no host
    // and fall back to the first contact. The packet's lr parameter stays, while its transport=udp
    // is dropped and the chosen contact's transport, if it has one, is written instead.
    const struct
    {
        const char* pszLocal;
        ESipTransport eTransport;
        const char* pszFirstHost;
        const char* pszContact;  // the packet's old transport goes, the configured one comes in
    } aCases[] = {{"5.6.7.8", eUDP, "5.6.7.8", "<sip:u@5.6.7.8;lr>"},
                  {"9.9.9.9", eTCP, "1.2.3.4", "<sip:u@1.2.3.4;lr;transport=tcp>"},
                  {"::1", eUDP, "1.2.3.4", "<sip:u@1.2.3.4;lr;transport=tcp>"}};
    for (const auto& c : aCases)
    {
        // Each case starts from the configured order.
        std::vector<CSipHeader*>& rvecContacts = m_pUa->GetLocalContactVector();
        // UpdateCurrentContact() moves its choice to the front of the vector. The swap restores
        // the configured order, without which the fallback cases would start from the previous
        // winner.
        if (rvecContacts[0]->GetInternalNameAddr().InternalGetSipUri()->GetHostPort().GetHost() != "1.2.3.4")
        {
            std::swap(rvecContacts[0], rvecContacts[1]);
        }
        CSipPacket* pPacket =
            Parse("INFO sip:b@h SIP/2.0\nContact: <sip:x@old;transport=udp;lr>\nContent-Length: 0\n\n", c.pszLocal,
                  c.eTransport);
        ASSERT_EQ(resS_OK, m_pUa->UpdateCurrentContact(*pPacket));
        EXPECT_EQ(c.pszFirstHost,
                  Str(m_pUa->GetLocalContact().GetInternalNameAddr().InternalGetSipUri()->GetHostPort().GetHost()))
            << c.pszLocal;
        EXPECT_EQ(c.pszContact, Header(*pPacket, eHDR_CONTACT));
        pPacket->Release();
    }
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("no Contact found; using first Contact."));
}

// Two contacts share port 5070, one with the numeric local address and one with a name. The named
// one is chosen although it was added second.
TEST_F(UserAgentSvcTest, CurrentContactPrefersHostNameOfTheLocalAddressAndCopiesConfiguredParts)
{
    CSipHeader* pAddress = new CSipHeader(eHDR_CONTACT);
    pAddress->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), 5070, CString("a"), CSipUri::eUNSECURE, CString());
    CSipHeader* pNamed = new CSipHeader(eHDR_CONTACT);
    pNamed->GetInternalNameAddr().SetSipUri(CString("alice.example.com"), 5070, CString("u"), CSipUri::eUNSECURE,
                                            CString("Alice"));
    // The password is there to prove that it does not reach the packet, whereas the expires
    // parameter set next has to appear in the result.
    pNamed->GetInternalNameAddr().InternalGetSipUri()->SetPassword("secret");
    EXPECT_EQ(resS_OK, pNamed->SetParam("expires", CString("60")));
    ASSERT_EQ(resS_OK, m_pUa->AddLocalContact(pAddress));
    ASSERT_EQ(resS_OK, m_pUa->AddLocalContact(pNamed));
    CSipPacket* pPacket = Parse("INFO sip:b@h SIP/2.0\nContact: <sip:x@old;transport=udp;lr>\nContent-Length: 0\n\n");
    ASSERT_EQ(resS_OK, m_pUa->UpdateCurrentContact(*pPacket));
    const std::string strContact = Header(*pPacket, eHDR_CONTACT);
    // Display name, user, host, port and expires come from the configured contact. Of the packet's
    // old Contact just the lr parameter is left.
    EXPECT_EQ("Alice <sip:u@alice.example.com:5070;lr>;expires=60", strContact);
    EXPECT_EQ(std::string::npos, Text(*pPacket).find("secret"));
    pPacket->Release();
}

// Usage counting and matcher registration, step by step.
TEST_F(UserAgentSvcTest, UsagesRegisterOnceAndClearingStopsRegistration)
{
    // Counts the matchers registered under our current Call-ID. GetDialogMatchers() adds a
    // reference to each one it returns, so they are released before counting.
    auto registered = [this]() {
        std::vector<ISipDialogMatcher*> vec;
        m_matchers.GetDialogMatchers(m_pUa->GetCallId().GetTokenForm().m_tok1, vec);
        for (ISipDialogMatcher* p : vec)
        {
            p->ReleaseIfRef();
        }
        return vec.size();
    };
    EstablishFromReceivedInvite(1);
    EXPECT_EQ(1u, registered());
    // The INVITE above counts as the first usage. "refer" makes two, the first "terminate" leaves
    // one and the second ends the dialog and unregisters it; a further one is an error. Clearing
    // unregisters but does not end the usage, so the state stays pending until it is terminated.
    // From then on new usages are counted but not registered, which the two "skipped" results
    // report.
    const struct
    {
        const char* pszStep;
        QvResult res;
        ISipUserAgentSvc::EState eState;
        size_t uRegistered;
    } aSteps[] = {
        {"refer", resS_OK, ISipUserAgentSvc::eDIALOG_ESTABLISHED, 1},
        {"terminate", resS_OK, ISipUserAgentSvc::eDIALOG_ESTABLISHED, 1},
        {"terminate", resS_OK, ISipUserAgentSvc::eNO_DIALOG, 0},
        {"terminate", resFE_INVALID_STATE, ISipUserAgentSvc::eNO_DIALOG, 0},
        {"refer", resS_OK, ISipUserAgentSvc::eDIALOG_PENDING, 1},
        {"clear", resSW_SIPUA_CLEARED_ACTIVE_DIALOG, ISipUserAgentSvc::eDIALOG_PENDING, 0},
        {"terminate", resSW_SIPUA_UNREGISTRATION_SKIPPED, ISipUserAgentSvc::eNO_DIALOG, 0},
        {"refer", resSW_SIPUA_REGISTRATION_SKIPPED, ISipUserAgentSvc::eDIALOG_PENDING, 0},
        {"clear", resSW_SIPUA_CLEARED_ACTIVE_DIALOG, ISipUserAgentSvc::eDIALOG_PENDING, 0},
        {"terminate", resSW_SIPUA_UNREGISTRATION_SKIPPED, ISipUserAgentSvc::eNO_DIALOG, 0},
    };
    for (const auto& s : aSteps)
    {
        const std::string strStep = s.pszStep;
        QvResult res = resFE_FAIL;
        if (strStep == "refer")
        {
            res = m_pUa->EstablishForSentRequest();
        }
        else if (strStep == "terminate")
        {
            res = m_pUa->TerminateUsage();
        }
        else
        {
            // Any step other than the two names above means "clear".
            res = m_pImpl->ClearCoreSvc();
        }
        EXPECT_EQ(s.res, res) << strStep;
        EXPECT_EQ(s.eState, m_pUa->GetState()) << strStep;
        EXPECT_EQ(s.uRegistered, registered()) << strStep;
    }
}

// After the last usage ends, just the remote tag is emptied. Local tag, Call-ID and remote number
// remain readable.
TEST_F(UserAgentSvcTest, EndingTheLastUsageEmptiesTheRemoteTagButKeepsTheRest)
{
    EstablishFromReceivedInvite(4);
    const std::string strLocalTag = Str(m_pUa->GetLocalTag());
    EXPECT_EQ("rt", Str(m_pUa->GetRemoteTag()));
    EXPECT_EQ(4u, m_pUa->GetRemoteSequenceNumber());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
    EXPECT_TRUE(m_pUa->GetRemoteTag().IsEmpty());
    EXPECT_EQ(strLocalTag, Str(m_pUa->GetLocalTag()));
    EXPECT_EQ("cid-1", Str(m_pUa->GetCallId().GetTokenForm().m_tok1));
    EXPECT_EQ(4u, m_pUa->GetRemoteSequenceNumber());
}

TEST_F(UserAgentSvcTest, CallIdChangeMovesTheRegistration)
{
    EXPECT_EQ(resS_OK, m_pUa->EstablishForSentRequest());
    CSipHeader callId(eHDR_CALL_ID);
    callId.GetTokenForm().m_tok1 = "moved";
    // Changing the Call-ID of a registered dialog must move its entry, because the list is
    // searched by Call-ID. The dialog is then found under "moved".
    EXPECT_EQ(resS_OK, m_pUa->SetCallId(callId));
    std::vector<ISipDialogMatcher*> vec;
    m_matchers.GetDialogMatchers(CToken(CToken::eCS_SIP_HEADER, "moved"), vec);
    ASSERT_EQ(1u, vec.size());
    vec[0]->ReleaseIfRef();
    CSipHeader notCallId(eHDR_TO);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUa->SetCallId(notCallId));
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
    // The list is completely empty, so no entry was left behind under the old Call-ID.
    EXPECT_TRUE(m_matchers.IsEmpty());
}

// Matching of received packets against a dialog in each state.
TEST_F(UserAgentSvcTest, PendingDialogAcceptsAnyRemoteTagEstablishedOnlyItsOwn)
{
    ASSERT_EQ(resS_OK, m_pUa->EstablishForSentRequest());
    const std::string strCallId = Str(m_pUa->GetCallId().GetTokenForm().m_tok1);
    const std::string strLocal = Str(m_pUa->GetLocalTag());
    // The two flags give the expected match before and after the remote tag is known. Call-ID and
    // local tag must fit in both phases. While pending, any remote tag or none is accepted; once
    // established, only "p1" is. The Call-ID ending in "X" has the same length as ours but differs
    // in its last character, since a generated one contains lower-case hex digits.
    const struct
    {
        std::string strCallId, strLocalTag, strRemoteTag;
        bool bPending, bEstablished;
    } aCases[] = {
        {strCallId, strLocal, "p1", true, true}, {strCallId, strLocal, "p2", true, false},
        {strCallId, strLocal, "", true, false},  {strCallId, "other", "p1", false, false},
        {"other", strLocal, "p1", false, false}, {strCallId.substr(0, 15) + "X", strLocal, "p1", false, false},
    };
    for (int nPhase = 0; nPhase < 2; ++nPhase)
    {
        if (nPhase == 1)
        {
            // The 180 fixes the remote tag to "p1" and turns the pending dialog into an
            // established one for the second phase.
            CSipPacket* p180 = Parse(ResponseText(180, strCallId, strLocal, "p1", "1 INVITE"));
            ASSERT_EQ(resS_OK, m_pUa->CompleteDialogData(*p180));
            p180->Release();
            ASSERT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState());
        }
        for (const auto& c : aCases)
        {
            CSipPacket* p = Parse(ResponseText(200, c.strCallId, c.strLocalTag, c.strRemoteTag, "1 INVITE"));
            EXPECT_EQ(nPhase == 0 ? c.bPending : c.bEstablished, m_pImpl->MatchDialog(*p, ISipUserAgentSvc::eRECEIVED))
                << nPhase << " " << c.strCallId << " " << c.strLocalTag << " " << c.strRemoteTag;
            p->Release();
        }
    }
    // An established dialog whose peer sent no tag never takes a tagged packet.
    m_pUa->SetRemoteTag(CString());
    CSipPacket* pTagged = Parse(ResponseText(200, strCallId, strLocal, "p9", "1 INVITE"));
    // An empty stored tag is compared like any other. It does not work as a wildcard, as it would
    // in the pending state.
    EXPECT_FALSE(m_pImpl->MatchDialog(*pTagged, ISipUserAgentSvc::eRECEIVED));
    pTagged->Release();
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

// Remote number 5: which requests reach the context and which are answered here.
TEST_F(UserAgentSvcTest, OldSequenceNumbersAreAnsweredAndNeverReachServices)
{
    EstablishFromReceivedInvite(5);
    g_vecHandled.clear();
    g_record.Reset();
    // The rows run in order against the same dialog. 6 is above 5, so it is handled and becomes
    // the remote number; repeating it is refused. CANCEL is answered 481, an ACK with the older
    // number 5 passes without lowering the 6, and BYE 2 is out of order.
    const struct
    {
        const char* pszMethod;
        unsigned uCSeq;
        bool bHandled;
        const char* pszAnswer;
        unsigned long long uRemote;
    } aCases[] = {
        {"INFO", 6, true, nullptr, 6},
        {"INFO", 6, false, "SIP/2.0 500 CSeq Number Out of order", 6},
        {"CANCEL", 6, false, "SIP/2.0 481 Call Leg/Transaction Does Not Exist", 6},
        {"ACK", 5, true, nullptr, 6},
        {"BYE", 2, false, "SIP/2.0 500 CSeq Number Out of order", 6},
    };
    for (const auto& c : aCases)
    {
        g_vecHandled.clear();
        g_record.Reset();
        // The result is also a success when the request is refused, because answering it here
        // counts as having dealt with it.
        EXPECT_EQ(resS_OK, Receive(c.pszMethod, c.uCSeq)) << c.pszMethod << " " << c.uCSeq;
        EXPECT_EQ(c.bHandled ? 1u : 0u, g_vecHandled.size()) << c.pszMethod << " " << c.uCSeq;
        if (c.pszAnswer != nullptr)
        {
            ASSERT_EQ(1u, g_record.vecSent.size());
            EXPECT_EQ(c.pszAnswer, StartLine(*g_record.vecSent[0]));
            // The answer repeats the refused request's CSeq, so the peer can match the two.
            EXPECT_EQ(std::to_string(c.uCSeq) + " " + c.pszMethod, Header(*g_record.vecSent[0], eHDR_CSEQ));
        }
        else
        {
            EXPECT_TRUE(g_record.vecSent.empty());
        }
        EXPECT_EQ(c.uRemote, m_pUa->GetRemoteSequenceNumber64bits());
        // The object that sends the automatic answer must be gone as soon as the packet has been
        // processed.
        EXPECT_EQ(0u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount());
    }
    m_pUa->AcceptOutOfOrderRemoteRequests(true);
    g_vecHandled.clear();
    EXPECT_EQ(resS_OK, Receive("INFO", 3));
    EXPECT_EQ(1u, g_vecHandled.size());
    // With the check switched off, the older request is handled and the remote number follows it
    // down from 6 to 3.
    EXPECT_EQ(3u, m_pUa->GetRemoteSequenceNumber());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

// A pending dialog has no remote number to compare with, so 9, a lower 3 and a repeated 3 all
// reach the services. None of them is stored, and the remote number still reads as unset.
TEST_F(UserAgentSvcTest, RequestsOfAPendingDialogAreNotScreened)
{
    ASSERT_EQ(resS_OK, m_pUa->EstablishForSentRequest());
    const struct
    {
        unsigned uCSeq;
    } aCases[] = {{9}, {3}, {3}};
    for (const auto& c : aCases)
    {
        SRequest r;
        // Call-ID and To tag come from the service because no INVITE of the peer has replaced the
        // generated values here.
        r.strCallId = Str(m_pUa->GetCallId().GetTokenForm().m_tok1);
        r.strToTag = Str(m_pUa->GetLocalTag());
        r.uCSeq = c.uCSeq;
        CSipPacket* p = Parse(RequestText(r));
        EXPECT_EQ(resS_OK, m_matchers.OnPacketReceived(*p));
        p->Release();
    }
    EXPECT_EQ(3u, g_vecHandled.size());
    EXPECT_EQ(0xFFFFFFFFull, m_pUa->GetRemoteSequenceNumber64bits());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

TEST_F(UserAgentSvcTest, ForkedDialogsOfOneCallIdAreOfferedInRegistrationOrder)
{
    // Two dialogs (two forks answered with tags f1 and f2) share our Call-ID and local tag.
    IPrivateSipContext* pSecond = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CRecordingSvc});
    IPrivateSipUserAgentSvc* pSecondUa = Query<IPrivateSipUserAgentSvc>(pSecond, IID_IPrivateSipUserAgentSvc);
    const std::string strCallId = Str(m_pUa->GetCallId().GetTokenForm().m_tok1);
    const std::string strLocal = Str(m_pUa->GetLocalTag());
    // Both identifiers are copied before Establish(), which registers the dialog under the Call-ID
    // it has at that moment.
    pSecondUa->SetCallId(m_pUa->GetCallId());
    pSecondUa->SetLocalTag(m_pUa->GetLocalTag());
    const char* apszTags[] = {"f1", "f2"};
    IPrivateSipUserAgentSvc* apUa[] = {m_pUa, pSecondUa};
    // The loop registers our own dialog first and the second one after it, the order checked
    // below.
    for (int i = 0; i < 2; ++i)
    {
        CSipPacket* p200 = Parse(ResponseText(200, strCallId, strLocal, apszTags[i], "1 INVITE"));
        ASSERT_EQ(resS_OK, apUa[i]->Establish(*p200, ISipUserAgentSvc::eRECEIVED));
        p200->Release();
    }
    std::vector<ISipDialogMatcher*> vec;
    m_matchers.GetDialogMatchers(m_pUa->GetCallId().GetTokenForm().m_tok1, vec);
    ASSERT_EQ(2u, vec.size());
    // The cast makes the pointer comparable with the list entry, as both then point to the same
    // base of the object.
    EXPECT_EQ(static_cast<ISipDialogMatcher*>(m_pImpl), vec[0]);
    for (ISipDialogMatcher* p : vec)
    {
        p->ReleaseIfRef();
    }
    // The second fork's BYE passes the first dialog by and reaches the second.
    SRequest r;
    r.strMethod = "BYE";
    r.strCallId = strCallId;
    // The request comes from the peer, so its tag "f2" goes into From and ours into To, the
    // reverse of the responses above.
    r.strFromTag = "f2";
    r.strToTag = strLocal;
    r.uCSeq = 2;
    CSipPacket* pBye = Parse(RequestText(r));
    g_vecHandled.clear();
    EXPECT_EQ(resS_OK, m_matchers.OnPacketReceived(*pBye));
    EXPECT_EQ(1u, g_vecHandled.size());
    // The number 2 was stored in the second dialog, and the first still has none, so the BYE was
    // not processed by the wrong fork.
    EXPECT_EQ(2u, pSecondUa->GetRemoteSequenceNumber());
    EXPECT_EQ(0xFFFFFFFFull, m_pUa->GetRemoteSequenceNumber64bits());
    pBye->Release();
    CSipPacket* pStray = Parse(ResponseText(200, strCallId, strLocal, "f3", "1 INVITE"));
    // The tag "f3" belongs to neither dialog. Matching Call-ID and local tag are not enough, and
    // the list reports that it found no dialog.
    EXPECT_EQ(resSW_SIPCORE_NO_DIALOG, m_matchers.OnPacketReceived(*pStray));
    pStray->Release();
    EXPECT_EQ(resS_OK, pSecondUa->TerminateUsage());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
    pSecondUa->ReleaseIfRef();
    pSecond->ReleaseIfRef();
}
