/*
 * Drives the digest client authentication service through whole request and response exchanges and
 * checks the credentials it puts on the wire. First the hash function and the qop parser are
 * checked alone against fixed tables. The fixture tests then repeat one cycle: NewRequest joins
 * the service to a fresh request context, Send pushes a request through it, and Receive feeds back
 * a challenge that CAuthMgr records and may answer. The outcome shows in the headers of the
 * following request, so nonces, counts and credentials have to survive in the service while
 * request contexts come and go. The peer in g_wire is shared by Send and Receive, and changing it
 * simulates failover.
 */
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/QvDigest.h"
#include "SipStack/SipUserAgent/SipDigestChallenge.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "PolicyTestSupport.h"

using namespace policy_test;

namespace
{
// Expected values computed with Python's hashlib (see tests/data/sip_digest/README).
struct SVector
{
    const char* pszName;
    // H(A1) is given directly, so a row tests the response formula alone. In the md5-sess row it
    // is already the session hash, not the user's hash.
    const char* pszHashA1;
    const char* pszNonce;
    // Zero goes with an empty qop and cnonce, the older form of the response in which no count
    // takes part.
    unsigned uNc;
    const char* pszCnonce;
    const char* pszQop;
    // Empty in the rspauth row: the hash a server returns to prove itself is computed like a
    // request's, but with nothing in the place of the method.
    const char* pszMethod;
    const char* pszUri;
    const char* pszBody;  // null: none
    const char* pszExpected;
};

const SVector gs_astVECTORS[] = {
    // RFC 2617 section 3.5: Mufasa, "Circle Of Life", realm testrealm@host.com.
    {"rfc2617", "939e7578ed9e3c518a452acee763bce9", "dcd98b7102dd2f0e8b11d0f600bfb0c093", 1, "0a4f113b", "auth", "GET",
     "/dir/index.html", nullptr, "6629fae49393a05397450978507c4ef1"},
    {"auth-int", "f6a3d3cbe20bd1a67fbb7729f12c135d", "abc123", 2, "f00dcafe", "auth-int", "INVITE",
     "sip:bob@kavelo.test", "v=0\r\n", "7eff8580f8166021ed08e8bc2dcbef13"},
    {"auth-int-no-body", "f6a3d3cbe20bd1a67fbb7729f12c135d", "abc123", 1, "f00dcafe", "auth-int", "REGISTER",
     "sip:kavelo.test", nullptr, "ca9d95269f1450ef41d59a1e478a1092"},
    {"no-qop", "f6a3d3cbe20bd1a67fbb7729f12c135d", "xyz", 0, "", "", "REGISTER", "sip:kavelo.test", nullptr,
     "52602d283448e9d9ce1c7eb6d2a264ad"},
    {"md5-sess", "911ebc0e34eda06f0cc547c5e2e79ac2", "n0nce", 1, "c0ffee", "auth", "REGISTER", "sip:kavelo.test",
     nullptr, "3592674d90b564c10a491083ed63d823"},
    {"rspauth", "f6a3d3cbe20bd1a67fbb7729f12c135d", "abc123", 1, "f00dcafe", "auth", "", "sip:kavelo.test", nullptr,
     "863945aa2c01169e00bac74ec333513c"},
};

TEST(CalculateDigestResponse, MatchesRfc2617AndHashlibRows)
{
    for (const SVector& v : gs_astVECTORS)
    {
        // The blob exists for each row, but its address is passed only when the row has text. A
        // null body pointer is therefore a case of its own, which auth-int must also accept.
        CBlob body;
        if (v.pszBody != nullptr)
        {
            body.Append(v.pszBody);
        }
        CString str;
        // A failed ASSERT leaves the test at that row, because str would hold no result worth
        // comparing. The streamed name tells which row it was.
        ASSERT_EQ(resS_OK, CalculateDigestResponse(v.pszHashA1, v.pszNonce, v.uNc, v.pszCnonce, v.pszQop, v.pszMethod,
                                                   v.pszUri, v.pszBody != nullptr ? &body : nullptr, str))
            << v.pszName;
        EXPECT_EQ(v.pszExpected, Str(str)) << v.pszName;
    }
    // The user's H(A1) of the RFC example, and the MD5-sess session H(A1) of the row above.
    CString strHa1;
    ASSERT_EQ(resS_OK, QvGetMd5HashA1("Mufasa", "testrealm@host.com", "Circle Of Life", strHa1));
    EXPECT_EQ("939e7578ed9e3c518a452acee763bce9", Str(strHa1));
    // MD5-sess applies the same helper a second time: the user's hash takes the place of the user
    // name, the nonce that of the realm and the cnonce that of the password. The nonce and cnonce
    // are those of the md5-sess row, so the result must equal that row's H(A1).
    ASSERT_EQ(resS_OK, QvGetMd5HashA1("f6a3d3cbe20bd1a67fbb7729f12c135d", "n0nce", "c0ffee", strHa1));
    EXPECT_EQ("911ebc0e34eda06f0cc547c5e2e79ac2", Str(strHa1));
}

// An unknown but well-formed token is skipped, so "x, auth" still finds auth. A malformed one ends
// the parse and keeps what was found before it: "auth-int;,auth" gives auth-int alone, and
// ",,auth" gives nothing because the first element is empty. Case and blanks around the commas do
// not matter.
TEST(ParseQopList, StopsAtTheFirstBadToken)
{
    struct SCase
    {
        const char* pszText;
        bool bAuth;
        bool bAuthInt;
    };
    const SCase astCases[] = {
        {"auth", true, false},           {"auth-int", false, true},
        {"auth, auth-int", true, true},  {"AUTH ,\tauth-int", true, true},
        {"x, auth", true, false},        {"\"x\" , auth", false, false},
        {"auth-int;,auth", false, true}, {"", false, false},
        {",,auth", false, false},
    };
    for (const SCase& c : astCases)
    {
        // Both flags are cleared for each row, so a token found in an earlier row cannot make a
        // later one pass.
        bool bAuth = false;
        bool bAuthInt = false;
        // The text goes in as a begin and end pointer, the end being the terminating null, which
        // is not part of the list.
        ParseQopList(c.pszText, c.pszText + strlen(c.pszText), bAuth, bAuthInt);
        EXPECT_EQ(c.bAuth, bAuth) << c.pszText;
        EXPECT_EQ(c.bAuthInt, bAuthInt) << c.pszText;
    }
}

// Plays the manager: records each event, and answers a credentials request when told to.
class CAuthMgr : public ISipDigestClientAuthMgr
{
public:
    // The event is recorded whether or not it is answered. Credentials are offered just for
    // challenges of strRealm, so a challenge of another realm shows up as "required" with no new
    // entry in vecResults.
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl*, const CSipPacket&) override
    {
        vecEvents.push_back("required");
        if (bAnswer)
        {
            // The challenges are read back from the service, since the event itself does not say
            // which realm is asking.
            const CVector<ISipDigestClientAuthSvc::SChallengeData*>& rv = pSvc->GetChallenges();
            for (unsigned i = 0; i < rv.GetSize(); ++i)
            {
                if (rv[i]->m_strRealm == strRealm)
                {
                    vecResults.push_back(pSvc->Authenticate(strRealm, strUser, strHashA1));
                }
            }
        }
    }
    void EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vecEvents.push_back("exist");
    }
    void EvInvalidCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl*, const CString& rstrRealm,
                              const CSipPacket&) override
    {
        vecEvents.push_back("invalid " + Str(rstrRealm));
        // As the engine's account does: the same stored credentials are offered again.
        if (bReoffer)
        {
            // Authenticate is called from inside the event, as in EvCredentialsRequired, but for
            // the realm the event names. Its result is kept because a refusal here is what ends
            // the request.
            vecResults.push_back(pSvc->Authenticate(rstrRealm, strUser, strHashA1));
        }
    }
    void EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vecEvents.push_back("loop");
    }
    // Folds the whole list of result codes into one event string, each as eight hex digits after a
    // blank, for example "invalid response 80000001". Tests can then compare codes and event order
    // in one go.
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl*, CList<int>& rlst,
                                      const CSipPacket&) override
    {
        std::string str = "invalid response";
        for (unsigned i = 0; i < rlst.GetSize(); ++i)
        {
            char sz[16];
            // A blank, eight digits and the terminator need 10 of the 16 characters. The cast
            // gives %x the unsigned argument it requires.
            snprintf(sz, sizeof(sz), " %08x", static_cast<unsigned>(rlst[i]));
            str += sz;
        }
        vecEvents.push_back(str);
    }
    // Joins the events with commas in order of arrival and forgets them, so each call reports just
    // what happened since the one before: "required" then "exist" reads "required,exist". An empty
    // string means that no event came. vecResults is left alone.
    std::string Take()
    {
        std::string str;
        for (const std::string& s : vecEvents)
        {
            str += (str.empty() ? "" : ",") + s;
        }
        vecEvents.clear();
        return str;
    }

    // Turned off by tests that call Authenticate themselves and need its result for a service that
    // holds no credentials yet.
    bool bAnswer = true;
    // Offers the refused credentials again from within EvInvalidCredentials.
    bool bReoffer = false;
    CString strRealm = "kavelo.test";
    CString strUser = "alice";
    CString strHashA1 = "f6a3d3cbe20bd1a67fbb7729f12c135d";  // alice:kavelo.test:s3cret
    std::vector<std::string> vecEvents;
    // One entry per Authenticate call made by the manager, kept for the whole test. Tests index it
    // by the number of calls so far.
    std::vector<QvResult> vecResults;
};

// Builds the response that carries a challenge: 407 selects the proxy header, other codes the WWW
// one. With empty parameters no Digest header is written and only rstrExtra remains. The CSeq
// stays "1 REGISTER" even in tests that send an INVITE, as Receive hands the response straight to
// the current request context.
std::string Challenge(unsigned uCode, const std::string& rstrParams, const std::string& rstrExtra = "")
{
    const char* pszName = uCode == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
    return ResponseText(uCode, "cid-1", "lt", "rt", "1 REGISTER",
                        rstrParams.empty() ? rstrExtra
                                           : std::string(pszName) + ": Digest " + rstrParams + "\n" + rstrExtra);
}
}  // namespace

// The service and its manager last for the whole test, while m_pCtx is replaced for each request.
// What a later request knows of an earlier challenge must therefore come from the service.
class DigestAuthTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp returns from that function alone. This wrapper
        // makes the failure stop the derived one too.
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipDigestClientAuthSvc});
        m_pSvc = Query<ISipDigestClientAuthSvc>(m_pContext, IID_ISipDigestClientAuthSvc);
        ASSERT_NE(nullptr, m_pSvc);
        // The context answers ISipCoreSvc for none of its services in particular.
        m_pCore = static_cast<CSipDigestClientAuthSvc*>(m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
        // This setting belongs to the class, not to the instance, so it outlives a fixture. It is
        // put back here because the qop test changes it.
        CSipDigestClientAuthSvc::SetClientAuthUnknownQopBehavior(ISipDigestClientAuthSvc::eIGNORE_CHALLENGE);
    }
    void TearDown() override
    {
        // The request context goes first since it holds the joined service entry. The service, the
        // SIP context and the class itself follow, so nothing is finalized while the fixture still
        // holds a reference to it.
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc();
        CPolicyFixture::TearDown();
    }

    // A new request context for one request, with the service joined as the stack would.
    void NewRequest()
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pCtx = new CPolicyReqCtx();
        // This request serves just to ask the service for its per-request part. The request that
        // goes out is built later in Send.
        CSipPacket* p = Parse(RequestText({}));
        ISipReqCtxCoreSvc* pJoin = m_pCore->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eTO_SEND);
        p->Release();
        ASSERT_NE(nullptr, pJoin);
        // As the SIP context does, the joined entry holds a request-context reference.
        pJoin->AddRcsRef();
        m_pCtx->GetCoreSvcVector().push_back(pJoin);
    }

    // Sends a request of the method through the current context; returns the packet as sent.
    const CSipPacket& Send(const std::string& rstrMethod = "REGISTER", const std::string& rstrExtra = "",
                           const std::string& rstrBody = "")
    {
        // Requests differ in nothing but method, extra headers and body: branch, tags, Call-ID and
        // CSeq are constant. A credentials header that the test did not pass in must thus come
        // from the service.
        std::string strText = rstrMethod +
                              " sip:kavelo.test SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\n"
                              "From: <sip:alice@kavelo.test>;tag=lt\nTo: <sip:alice@kavelo.test>\nCall-ID: cid-1\n"
                              "CSeq: 1 " +
                              rstrMethod + "\n" + rstrExtra;
        if (!rstrBody.empty())
        {
            strText += "Content-Type: application/sdp\nContent-Length: " + std::to_string(rstrBody.size()) + "\n\n";
        }
        else
        {
            strText += "Content-Length: 0\n\n";
        }
        CSipPacket* p = Parse(strText);
        if (!rstrBody.empty())
        {
            // The body is attached as a payload object rather than written after the blank line of
            // the text, while the Content-Length above already states its size.
            CBlob* pBody = new CBlob();
            pBody->Append(rstrBody.c_str());
            p->SetPayload(pBody);
        }
        EXPECT_EQ(resS_OK, m_pCtx->UpdatePacket(*p));
        EXPECT_EQ(resS_OK, m_pCtx->SendPacketThroughTransaction(*p));
        p->Release();
        // What the caller gets is the packet the wire recorded, not the one parsed here, which has
        // just been released.
        return g_wire.Last();
    }

    // A default argument is evaluated at each call, so the response comes from whatever
    // g_wire.peer is at that moment. Tests that move the peer need not pass it, and tests that
    // fake a sender pass their own address or transport.
    void Receive(const std::string& rstrText, const CSocketAddr& rFrom = g_wire.peer, ESipTransport e = eUDP)
    {
        CSipPacket* p = Response(rstrText, rFrom, e);
        m_pCtx->ProcessEvents(*p);
        p->Release();
    }

    // The response of the header the last request carried, recomputed from its own parameters.
    static std::string Recompute(const CSipPacket& rSent, ESipHeaderType eType, const char* pszHashA1,
                                 const std::string& rstrBody = "")
    {
        CBlob body;
        body.Append(rstrBody.c_str());
        std::string strNc = Param(rSent, eType, "nc");
        // The count is written in hex, so "0000000a" reads as 10. A header without nc gives 0, as
        // in the no-qop row of the vector table.
        const unsigned uNc = strNc == "<none>" ? 0 : static_cast<unsigned>(std::stoul(strNc, nullptr, 16));
        std::string strQop = Param(rSent, eType, "qop");
        std::string strCnonce = Param(rSent, eType, "cnonce");
        CString str;
        EXPECT_EQ(resS_OK, CalculateDigestResponse(pszHashA1, Param(rSent, eType, "nonce").c_str(), uNc,
                                                   strCnonce == "<none>" ? "" : strCnonce.c_str(),
                                                   strQop == "<none>" ? "" : strQop.c_str(),
                                                   rSent.GetRequestLine()->GetMethodToken(),
                                                   Param(rSent, eType, "uri").c_str(), &body, str));
        return Str(str);
    }

    IPrivateSipContext* m_pContext = nullptr;
    ISipDigestClientAuthSvc* m_pSvc = nullptr;
    // Another view of the object behind m_pSvc with no reference of its own, which is why TearDown
    // does not release it.
    ISipCoreSvc* m_pCore = nullptr;
    // Null until the first NewRequest, and owned by the fixture from then on.
    CPolicyReqCtx* m_pCtx = nullptr;
    CAuthMgr m_mgr;
};

// Follows one realm through challenge, success and renewed challenge. The nonce count runs 1, 2 on
// nonce n1 and returns to 1 on n2, because a count belongs to its nonce and not to the
// credentials.
TEST_F(DigestAuthTest, AnswersAChallengeWithCountedNoncesAndHashesThatCheck)
{
    NewRequest();
    EXPECT_EQ("<none>", AllValues(Send(), eHDR_AUTHORIZATION));
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"n1\", qop=\"auth\", opaque=\"op\""));
    EXPECT_EQ("required", m_mgr.Take());
    ASSERT_EQ(1u, m_mgr.vecResults.size());
    EXPECT_EQ(resS_OK, m_mgr.vecResults[0]);

    NewRequest();
    const CSipPacket& r1 = Send();
    EXPECT_EQ("alice", Param(r1, eHDR_AUTHORIZATION, "username"));
    EXPECT_EQ("kavelo.test", Param(r1, eHDR_AUTHORIZATION, "realm"));
    EXPECT_EQ("sip:kavelo.test", Param(r1, eHDR_AUTHORIZATION, "uri"));
    EXPECT_EQ("op", Param(r1, eHDR_AUTHORIZATION, "opaque"));
    EXPECT_EQ("auth", Param(r1, eHDR_AUTHORIZATION, "qop"));
    EXPECT_EQ("00000001", Param(r1, eHDR_AUTHORIZATION, "nc"));
    // The challenge named no algorithm, so the answer must not name one either.
    EXPECT_EQ("<none>", Param(r1, eHDR_AUTHORIZATION, "algorithm"));
    EXPECT_EQ(Recompute(r1, eHDR_AUTHORIZATION, "f6a3d3cbe20bd1a67fbb7729f12c135d"),
              Param(r1, eHDR_AUTHORIZATION, "response"));
    EXPECT_EQ(0u, AllValues(r1, eHDR_AUTHORIZATION).find("Digest username=\"alice\",realm=\"kavelo.test\""))
        << AllValues(r1, eHDR_AUTHORIZATION);
    // The success marks the credentials as accepted. Without it, the challenge with n2 further
    // down would count as a refusal and raise "invalid" instead of "exist".
    Receive(ResponseText(200, "cid-1", "lt", "rt", "2 REGISTER"));
    EXPECT_EQ("", m_mgr.Take());

    NewRequest();
    // The request context is new, so a count of 2 shows that the service keeps it across requests.
    EXPECT_EQ("00000002", Param(Send(), eHDR_AUTHORIZATION, "nc"));
    // A new nonce after a success: credentials still good, the count starts again.
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"n2\", qop=\"auth\""));
    EXPECT_EQ("exist", m_mgr.Take());
    NewRequest();
    const CSipPacket& r3 = Send();
    EXPECT_EQ("00000001", Param(r3, eHDR_AUTHORIZATION, "nc"));
    EXPECT_EQ("n2", Param(r3, eHDR_AUTHORIZATION, "nonce"));
}

// The challenge flow: each row is a challenge answered after the one before it.
TEST_F(DigestAuthTest, ChallengeFlowTable)
{
    struct SRow
    {
        const char* pszWhat;
        unsigned uCode;
        const char* pszParams;
        // An empty string means the challenge is passed over without an event.
        const char* pszExpected;
    };
    // The order of the rows matters, as the service is not reset between them. Nonce "b" is a
    // refusal because the credentials given for "a" went out; "c" is merely stale; the four rows
    // after it are ignored, so "c" is still the nonce in use at the end.
    const SRow astRows[] = {
        {"first challenge", 401, "realm=\"kavelo.test\", nonce=\"a\"", "required"},
        {"refused credentials", 401, "realm=\"kavelo.test\", nonce=\"b\"", "invalid kavelo.test"},
        {"stale nonce", 401, "realm=\"kavelo.test\", nonce=\"c\", stale=TRUE", "exist"},
        {"no realm", 401, "nonce=\"d\"", ""},
        {"no nonce", 401, "realm=\"kavelo.test\"", ""},
        {"SHA-256 alone", 401, "realm=\"kavelo.test\", nonce=\"e\", algorithm=SHA-256", ""},
        {"another scheme", 401, "", ""},
        {"proxy realm", 407, "realm=\"proxy.test\", nonce=\"p\", qop=\"auth\"", "required"},
    };
    m_mgr.bAnswer = true;
    for (const SRow& r : astRows)
    {
        NewRequest();
        Send();
        if (r.pszParams[0] == '\0')
        {
            // Empty parameters select a Basic challenge, a scheme the service must leave alone.
            Receive(ResponseText(401, "cid-1", "lt", "rt", "1 REGISTER", "WWW-Authenticate: Basic realm=\"x\"\n"));
        }
        else
        {
            Receive(Challenge(r.uCode, r.pszParams));
        }
        EXPECT_EQ(r.pszExpected, m_mgr.Take()) << r.pszWhat;
    }
    // The proxy realm had no credentials of the manager's realm: the next request carries only
    // the registrar's header.
    NewRequest();
    const CSipPacket& rSent = Send();
    EXPECT_EQ("c", Param(rSent, eHDR_AUTHORIZATION, "nonce"));
    EXPECT_EQ("<none>", AllValues(rSent, eHDR_PROXY_AUTHORIZATION));
}

// Nine challenges are reported as "required" and the tenth as "loop". The 100 sent before the
// fifth does not restart the count, otherwise the tenth would be the sixth in a row. The 180
// further down does, and the challenge after it is "required" again.
TEST_F(DigestAuthTest, TenthChallengeInARowIsALoopAndAProvisionalRestartsTheCount)
{
    m_mgr.bAnswer = true;
    // A realm of its own each time: no challenge is a verdict on credentials already sent.
    for (int i = 1; i <= 10; ++i)
    {
        NewRequest();
        Send();
        if (i == 5)
        {
            Receive(ResponseText(100, "cid-1", "lt", "", "1 REGISTER"));
        }
        Receive(Challenge(401, "realm=\"r" + std::to_string(i) + "\", nonce=\"n" + std::to_string(i) + "\""));
    }
    EXPECT_EQ("required,required,required,required,required,required,required,required,required,loop", m_mgr.Take());
    NewRequest();
    Send();
    Receive(ResponseText(180, "cid-1", "lt", "rt", "1 REGISTER"));
    Receive(Challenge(401, "realm=\"again\", nonce=\"again\""));
    EXPECT_EQ("required", m_mgr.Take());
    // A threshold of 1 would make the very first challenge a loop, so it is refused, while 2 is
    // accepted.
    EXPECT_EQ(resFE_FAIL, m_pSvc->SetLoopThreshold(1));
    EXPECT_EQ(resS_OK, m_pSvc->SetLoopThreshold(2));
}

TEST_F(DigestAuthTest, QopChoiceFollowsTheOfferAndTheSettings)
{
    struct SRow
    {
        const char* pszQop;
        bool bAuthInt;
        ISipDigestClientAuthSvc::EUnknownQopBehavior eUnknown;
        const char* pszExpectedQop;  // null: challenge ignored
    };
    const SRow astRows[] = {
        {"auth,auth-int", true, ISipDigestClientAuthSvc::eIGNORE_CHALLENGE, "auth-int"},
        {"auth,auth-int", false, ISipDigestClientAuthSvc::eIGNORE_CHALLENGE, "auth"},
        {"auth-int", false, ISipDigestClientAuthSvc::eIGNORE_CHALLENGE, nullptr},
        {"auth-int", false, ISipDigestClientAuthSvc::eANSWER_WITHOUT_QOP, "<none>"},
    };
    for (const SRow& r : astRows)
    {
        // Without the reset, the second challenge for the same realm would be judged as a refusal
        // of the credentials sent in the previous row, not as a first one.
        m_pSvc->Reset();
        m_pSvc->EnableQualityOfProtectionAuthInt(r.bAuthInt);
        CSipDigestClientAuthSvc::SetClientAuthUnknownQopBehavior(r.eUnknown);
        NewRequest();
        Send();
        Receive(Challenge(401, std::string("realm=\"kavelo.test\", nonce=\"q\", qop=\"") + r.pszQop + "\""));
        const std::string strEvents = m_mgr.Take();
        if (r.pszExpectedQop == nullptr)
        {
            // An ignored challenge raises no event and leaves no credentials, so there is no
            // header to check for this row.
            EXPECT_EQ("", strEvents) << r.pszQop;
            continue;
        }
        EXPECT_EQ("required", strEvents) << r.pszQop;
        NewRequest();
        // A request with a body is needed to tell auth-int apart, since its hash covers the body.
        // Recompute gets the same text.
        const CSipPacket& rSent = Send("INVITE", "", "v=0\r\n");
        EXPECT_EQ(r.pszExpectedQop, Param(rSent, eHDR_AUTHORIZATION, "qop")) << r.pszQop;
        EXPECT_EQ(Recompute(rSent, eHDR_AUTHORIZATION, "f6a3d3cbe20bd1a67fbb7729f12c135d", "v=0\r\n"),
                  Param(rSent, eHDR_AUTHORIZATION, "response"))
            << r.pszQop;
        // Answering without qop means the older response form, in which cnonce and nc must be
        // absent as well.
        if (std::string(r.pszExpectedQop) == "<none>")
        {
            EXPECT_EQ("<none>", Param(rSent, eHDR_AUTHORIZATION, "cnonce"));
            EXPECT_EQ("<none>", Param(rSent, eHDR_AUTHORIZATION, "nc"));
        }
    }
}

TEST_F(DigestAuthTest, Md5SessDerivesTheSessionHashPerNonceAndKeepsTheUsersHash)
{
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"s1\", qop=\"auth\", algorithm=MD5-sess"));
    EXPECT_EQ("required", m_mgr.Take());
    // The stored hash must remain the user's. If the session hash replaced it, the one for the
    // next nonce would be derived from the wrong base.
    EXPECT_EQ("f6a3d3cbe20bd1a67fbb7729f12c135d", Str(m_pSvc->GetChallenges()[0]->m_strHashA1));
    // The first pass uses the challenge received above. The second brings nonce s2 as stale, so
    // the service must derive a new session hash without asking the manager again.
    for (const char* pszNonce : {"s1", "s2"})
    {
        if (std::string(pszNonce) == "s2")
        {
            Receive(
                Challenge(401, "realm=\"kavelo.test\", nonce=\"s2\", qop=\"auth\", algorithm=MD5-sess, stale=true"));
            EXPECT_EQ("exist", m_mgr.Take());
        }
        NewRequest();
        const CSipPacket& rSent = Send();
        EXPECT_EQ("MD5-sess", Param(rSent, eHDR_AUTHORIZATION, "algorithm"));
        CString strSession;
        // The expected session hash is rebuilt from the nonce of this pass and the cnonce the
        // service chose, read from the header it sent.
        ASSERT_EQ(resS_OK, QvGetMd5HashA1("f6a3d3cbe20bd1a67fbb7729f12c135d", pszNonce,
                                          Param(rSent, eHDR_AUTHORIZATION, "cnonce").c_str(), strSession));
        EXPECT_EQ(Recompute(rSent, eHDR_AUTHORIZATION, strSession.CStr()), Param(rSent, eHDR_AUTHORIZATION, "response"))
            << pszNonce;
    }
}

// Credentials challenged again are a verdict: wrong, unless the nonce went stale or they were
// accepted before, and then only once in a row.
TEST_F(DigestAuthTest, ChallengesToCredentialsThatWentOutTable)
{
    // One request and the response to it. For codes other than 401 and 407 a plain response is
    // sent and pszParams is not used.
    struct SStep
    {
        unsigned uCode;
        const char* pszParams;  // of the challenge
    };
    const struct
    {
        const char* pszWhat;
        std::vector<SStep> vecSteps;
        const char* pszExpected;
    } astCases[] = {
        {"wrong credentials", {{401, "nonce=\"a\""}, {401, "nonce=\"b\""}}, "required,invalid kavelo.test"},
        {"proxy refuses them", {{407, "nonce=\"a\""}, {407, "nonce=\"b\""}}, "required,invalid kavelo.test"},
        {"stale answered once",
         {{401, "nonce=\"a\""}, {401, "nonce=\"b\", stale=true"}, {401, "nonce=\"c\", stale=true"}},
         "required,exist,invalid kavelo.test"},
        {"stale, then refused",
         {{401, "nonce=\"a\""}, {401, "nonce=\"b\", stale=true"}, {401, "nonce=\"c\""}},
         "required,exist,invalid kavelo.test"},
        {"new nonce after a success, then refused",
         {{401, "nonce=\"a\""}, {200, ""}, {401, "nonce=\"b\""}, {401, "nonce=\"c\""}},
         "required,exist,invalid kavelo.test"},
        {"stale after each success",
         {{401, "nonce=\"a\""},
          {200, ""},
          {401, "nonce=\"b\", stale=true"},
          {200, ""},
          {401, "nonce=\"c\", stale=true"}},
         "required,exist,exist"},
        {"stale again after the request failed otherwise",
         {{401, "nonce=\"a\""}, {401, "nonce=\"b\", stale=true"}, {408, ""}, {401, "nonce=\"c\", stale=true"}},
         "required,exist,exist"},
    };
    for (const auto& r : astCases)
    {
        // Each case starts without challenges or credentials, so its first challenge is always
        // "required" and the manager answers it.
        m_pSvc->Reset();
        for (const SStep& rStep : r.vecSteps)
        {
            NewRequest();
            Send();
            if (rStep.uCode == 401 || rStep.uCode == 407)
            {
                Receive(Challenge(rStep.uCode, std::string("realm=\"kavelo.test\", ") + rStep.pszParams));
            }
            else
            {
                Receive(ResponseText(rStep.uCode, "cid-1", "lt", "rt", "1 REGISTER"));
            }
        }
        // The events of all steps are compared as one string. In "stale after each success" the
        // challenges a, b and c give required, exist, exist, as each 200 lets one more stale nonce
        // pass. Without a 200 between them, the second stale one is a refusal. The 408 case shows
        // that another final failure also ends the row of challenges.
        EXPECT_EQ(r.pszExpected, m_mgr.Take()) << r.pszWhat;
    }
}

TEST_F(DigestAuthTest, RefusedCredentialsAreTakenAgainOnlyForTheNextRequest)
{
    m_mgr.bReoffer = true;
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"a\""));
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"b\""));
    EXPECT_EQ("required,invalid kavelo.test", m_mgr.Take());
    // One result comes from answering the first challenge, the other from offering the same
    // credentials again inside the refusal event.
    ASSERT_EQ(2u, m_mgr.vecResults.size());
    EXPECT_EQ(resS_OK, m_mgr.vecResults[0]);
    // The same again would be refused again: the request ends here.
    EXPECT_EQ(resFE_SIPUA_REFUSED_CREDENTIALS, m_mgr.vecResults[1]);
    // A later request (the next scheduled attempt) carries them on the last nonce.
    NewRequest();
    // The refusal stored nonce "b" although Authenticate failed, so the same credentials go out
    // once more, on the newer nonce.
    EXPECT_EQ("b", Param(Send(), eHDR_AUTHORIZATION, "nonce"));
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"c\""));
    EXPECT_EQ("invalid kavelo.test", m_mgr.Take());
    ASSERT_EQ(3u, m_mgr.vecResults.size());
    EXPECT_EQ(resFE_SIPUA_REFUSED_CREDENTIALS, m_mgr.vecResults[2]);
    // Other credentials are taken at once.
    EXPECT_EQ(resS_OK, m_pSvc->Authenticate("kavelo.test", "alice", "00000000000000000000000000000000"));
    NewRequest();
    EXPECT_EQ("c", Param(Send(), eHDR_AUTHORIZATION, "nonce"));
}

TEST_F(DigestAuthTest, AChallengeFromAPeerTheCredentialsWereWithheldFromIsNoVerdict)
{
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"a\""));
    EXPECT_EQ("required", m_mgr.Take());
    // Failover to another registrar of the same realm: the request leaves without them.
    g_wire.peer = CSocketAddr("127.0.0.3", 5060);
    NewRequest();
    EXPECT_EQ("<none>", AllValues(Send(), eHDR_AUTHORIZATION));
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"o\""));
    // The request carried no credentials, so the new registrar cannot have judged them. They are
    // reported as existing and go to this peer on its own nonce "o" with the next request.
    EXPECT_EQ("exist", m_mgr.Take());
    NewRequest();
    EXPECT_EQ("o", Param(Send(), eHDR_AUTHORIZATION, "nonce"));
}

TEST_F(DigestAuthTest, SameCredentialsTwiceAndUnknownRealmAreRefused)
{
    // The manager stays silent so that the calls below are the first to give credentials to this
    // challenge.
    m_mgr.bAnswer = false;
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""));
    EXPECT_EQ(resFE_FAIL, m_pSvc->Authenticate("other", "alice", "00"));
    EXPECT_EQ(resS_OK, m_pSvc->Authenticate("kavelo.test", "alice", "f6a3d3cbe20bd1a67fbb7729f12c135d"));
    // No request has carried the credentials yet, so offering them again is a duplicate and not a
    // refusal as in the test above.
    EXPECT_EQ(resFE_DUPLICATE, m_pSvc->Authenticate("kavelo.test", "alice", "f6a3d3cbe20bd1a67fbb7729f12c135d"));
}

TEST_F(DigestAuthTest, ChallengeFromAnotherPeerGetsNoCredentials)
{
    NewRequest();
    Send();
    // Same address, other port; other address; other transport.
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""), CSocketAddr("127.0.0.1", 5071));
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""), CSocketAddr("127.0.0.2", 5070));
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""), g_wire.peer, eTCP);
    EXPECT_EQ("", m_mgr.Take());
    // The challenges must not even be stored. Otherwise credentials given later for the realm
    // could go out on a nonce from the wrong sender.
    EXPECT_EQ(0u, m_pSvc->GetChallenges().GetSize());
    NewRequest();
    EXPECT_EQ("<none>", AllValues(Send(), eHDR_AUTHORIZATION));
}

TEST_F(DigestAuthTest, CredentialsStayWithThePeerThatAskedForThem)
{
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""));
    EXPECT_EQ("required", m_mgr.Take());
    NewRequest();
    EXPECT_NE("<none>", AllValues(Send(), eHDR_AUTHORIZATION));
    // A request leaving for another peer (failover, redirection) carries none.
    g_wire.peer = CSocketAddr("127.0.0.3", 5060);
    NewRequest();
    // The application's own Authorization header must pass unchanged and alone: withholding the
    // service's credentials must not touch headers it did not add.
    const CSipPacket& rElsewhere = Send("REGISTER", "Authorization: Digest realm=\"mine\", username=\"app\"\n");
    EXPECT_EQ("Digest realm=\"mine\", username=\"app\"", AllValues(rElsewhere, eHDR_AUTHORIZATION));
}

TEST_F(DigestAuthTest, AckRepeatsTheInviteParameters)
{
    NewRequest();
    Send("INVITE");
    Receive(Challenge(407, "realm=\"kavelo.test\", nonce=\"i\", qop=\"auth\""));
    EXPECT_EQ("required", m_mgr.Take());
    NewRequest();
    // INVITE and ACK go through the same request context, which is what lets the ACK repeat the
    // header. The values are copied into a string before the second Send replaces the last packet
    // on the wire.
    const std::string strInvite = AllValues(Send("INVITE"), eHDR_PROXY_AUTHORIZATION);
    const std::string strAck = AllValues(Send("ACK"), eHDR_PROXY_AUTHORIZATION);
    // The whole header is compared, so nc, cnonce and response must be repeated too: a count
    // raised for the ACK would already fail here.
    EXPECT_EQ(strInvite, strAck);
    EXPECT_EQ("<none>", AllValues(g_wire.Last(), eHDR_AUTHORIZATION));
}

TEST_F(DigestAuthTest, ChecksRspauthOfAuthenticationInfoWithTheRequestsOwnUri)
{
    m_pSvc->EnableResponseAuthentication(true);
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"abc123\", qop=\"auth\""));
    // Discards the "required" of the challenge so that the checks below see nothing but events
    // from Authentication-Info.
    m_mgr.Take();
    NewRequest();
    const CSipPacket& rSent = Send();
    const std::string strCnonce = Param(rSent, eHDR_AUTHORIZATION, "cnonce");
    CString strGood;
    // The method is empty and the count is 1, matching the first request sent on this nonce.
    ASSERT_EQ(resS_OK, CalculateDigestResponse("f6a3d3cbe20bd1a67fbb7729f12c135d", "abc123", 1, strCnonce.c_str(),
                                               "auth", "", "sip:kavelo.test", nullptr, strGood));
    // Ends inside the open quote of rspauth, so each case appends its value and closes the quote.
    const std::string strInfo = "Authentication-Info: qop=auth, cnonce=\"" + strCnonce + "\", nc=00000001, rspauth=\"";
    Receive(ResponseText(200, "cid-1", "lt", "rt", "2 REGISTER", strInfo + Str(strGood) + "\"\n"));
    EXPECT_EQ("", m_mgr.Take());
    Receive(ResponseText(200, "cid-1", "lt", "rt", "2 REGISTER", strInfo + "0000\"\n"));
    EXPECT_EQ("invalid response 80000001", m_mgr.Take());
    // The hash is the right one, but the cnonce is not the one the request carried, and that alone
    // must make the answer invalid.
    Receive(ResponseText(200, "cid-1", "lt", "rt", "2 REGISTER",
                         "Authentication-Info: qop=auth, cnonce=\"other\", nc=00000001, rspauth=\"" + Str(strGood) +
                             "\"\n"));
    EXPECT_EQ("invalid response 80000001", m_mgr.Take());
    Receive(ResponseText(200, "cid-1", "lt", "rt", "2 REGISTER", "Authentication-Info: rspauth=\"x\"\n"));
    EXPECT_EQ("invalid response 8002c40b", m_mgr.Take());
}

TEST_F(DigestAuthTest, NeverTracesTheHashOrTheResponse)
{
    // Drops the lines of the fixture's own setup, so the search covers one full exchange,
    // including the request that carries the computed response.
    test_support::CTraceLines::Instance().Clear();
    NewRequest();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\", qop=\"auth\""));
    NewRequest();
    const std::string strResponse = Param(Send(), eHDR_AUTHORIZATION, "response");
    for (const std::string& rstrLine : test_support::CTraceLines::Instance().Lines())
    {
        EXPECT_EQ(std::string::npos, rstrLine.find("f6a3d3cbe20bd1a67fbb7729f12c135d")) << rstrLine;
        EXPECT_EQ(std::string::npos, rstrLine.find(strResponse)) << rstrLine;
    }
}

TEST_F(DigestAuthTest, WithoutManagerTheNextEventRuns)
{
    NewRequest();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetManager(nullptr));
    // A null manager is refused, so clearing the service is the way to leave it without one. The
    // challenge must then pass without an event or a crash.
    m_pCore->ClearCoreSvc();
    Send();
    Receive(Challenge(401, "realm=\"kavelo.test\", nonce=\"x\""));
    EXPECT_EQ("", m_mgr.Take());
    CEComUnknown* pCreated = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CSipDigestClientAuthSvc::CreateInstance(nullptr, &pCreated));
}
