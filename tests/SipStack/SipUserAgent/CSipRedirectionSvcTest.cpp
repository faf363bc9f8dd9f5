/*
 * Exercises the redirection service, which gathers contacts from 3xx answers and offers them as
 * further targets. Send passes a request through a fresh context that the service may join, and
 * Receive feeds an answer into that same context. The service keeps an ordered list of untried
 * targets, which Untried prints, and reports to the manager when there is something left to try.
 * UseNextContact only points the user agent at a target; it is the next Send to that URI that
 * takes it off the list.
 */
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipParser/CToken.h"
#include "PolicyTestSupport.h"

using namespace policy_test;

namespace
{
class CRedirMgr : public ISipRedirectionMgr
{
public:
    void EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl*, const CSipPacket& r) override
    {
        vec.push_back("redirected " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        if (bUseNext)
        {
            vecResults.push_back(pSvc->UseNextContact());
        }
    }
    // Empties the record as it returns it, so a later empty result means that no redirection was
    // reported since.
    std::string Take()
    {
        std::string str;
        for (const std::string& s : vec)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        vec.clear();
        return str;
    }
    bool bUseNext = false;
    std::vector<std::string> vec;
    std::vector<QvResult> vecResults;
};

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
}  // namespace

TEST(CSipRedirectionSvc, ReadsQValuesOnlyInTheirGrammar)
{
    // ReadQ answers in thousandths, so "0.5" is 500. Text outside the q grammar counts as 1000,
    // the same as no q at all: "0.5000" has four decimals and "1.001" exceeds 1. "0." gives 0,
    // since the grammar lets the digits after the point be absent.
    const struct
    {
        const char* pszQ;
        unsigned short uQ;
    } astRows[] = {{"0.5", 500},     {"0.9", 900},  {"0", 0},       {"0.123", 123}, {"1", 1000}, {"1.000", 1000},
                   {"0.5000", 1000}, {"1.5", 1000}, {"-0.5", 1000}, {"abc", 1000},  {"0.", 0},   {"1.001", 1000}};
    for (const auto& r : astRows)
    {
        const CToken tok(CToken::eCS_SIP_HEADER, CString(r.pszQ));
        EXPECT_EQ(r.uQ, CSipRedirectionSvc::ReadQ(&tok)) << r.pszQ;
    }
    EXPECT_EQ(1000, CSipRedirectionSvc::ReadQ(nullptr));
}

class RedirectionTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipRedirectionSvc::InitializeCSipRedirectionSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipRedirectionSvc});
        m_pSvc = Query<ISipRedirectionSvc>(m_pContext, IID_ISipRedirectionSvc);
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
        // Another view of the object m_pSvc already holds, with no reference of its own to
        // release.
        m_pCore = static_cast<CSipRedirectionSvc*>(m_pSvc);
    }
    void TearDown() override
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pUa->ReleaseIfRef();
        m_pSvc->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        CSipRedirectionSvc::FinalizeCSipRedirectionSvc();
        CPolicyFixture::TearDown();
    }
    // Sends a request to the URI through a new context; false when the service did not join.
    bool Send(const std::string& rstrUri, const std::string& rstrToTag = "")
    {
        if (m_pCtx != nullptr)
        {
            m_pCtx->ReleaseIfRef();
        }
        m_pCtx = new CPolicyReqCtx();
        CSipPacket* p = Parse("INVITE " + rstrUri +
                              " SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\n"
                              "From: <sip:alice@kavelo.test>;tag=lt\nTo: <sip:bob@kavelo.test>" +
                              (rstrToTag.empty() ? "" : ";tag=" + rstrToTag) +
                              "\nCall-ID: cid-1\nCSeq: 1 INVITE\nContent-Length: 0\n\n");
        // Null means that the service takes no part in this request. The context is then left
        // without services, and the two calls below reach none.
        ISipReqCtxCoreSvc* pJoin = m_pCore->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eTO_SEND);
        if (pJoin != nullptr)
        {
            pJoin->AddRcsRef();
            m_pCtx->GetCoreSvcVector().push_back(pJoin);
        }
        EXPECT_EQ(resS_OK, m_pCtx->UpdatePacket(*p));
        EXPECT_EQ(resS_OK, m_pCtx->SendPacketThroughTransaction(*p));
        p->Release();
        return pJoin != nullptr;
    }
    void Receive(unsigned uCode, const std::string& rstrExtra = "")
    {
        // Uses the context of the latest Send, so a Send must come first. The tags, Call-ID and
        // CSeq are the ones Send writes.
        CSipPacket* p =
            Response("SIP/2.0 " + std::to_string(uCode) +
                     " X\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\nFrom: <sip:alice@kavelo.test>;tag=lt\n"
                     "To: <sip:bob@kavelo.test>;tag=rt\nCall-ID: cid-1\nCSeq: 1 INVITE\n" +
                     rstrExtra + "Content-Length: 0\n\n");
        m_pCtx->ProcessEvents(*p);
        p->Release();
    }
    // Lists the service's contacts in the order it would try them, by following the header chain
    // from its first entry.
    std::string Untried()
    {
        std::string str;
        for (const CSipHeader* p = m_pSvc->GetContacts(); p != nullptr; p = p->InternalGetNextHeader(0))
        {
            str += (str.empty() ? "" : " ") + UriText(p->GetInternalNameAddr().GetUri());
        }
        return str;
    }

    IPrivateSipContext* m_pContext = nullptr;
    ISipRedirectionSvc* m_pSvc = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipCoreSvc* m_pCore = nullptr;
    CPolicyReqCtx* m_pCtx = nullptr;
    CRedirMgr m_mgr;
};

TEST_F(RedirectionTest, TriesTargetsByQThenAFailureMovesOnAndA6xxClears)
{
    ASSERT_TRUE(Send("sip:bob@kavelo.test"));
    // The first request's own URI is never taken as a target.
    Receive(302, "Contact: <sip:a@h>;q=0.5, <sip:b@h>, <sip:c@h>;q=0.9, <sip:bob@kavelo.test>\n");
    EXPECT_EQ("redirected 302", m_mgr.Take());
    // The contact without q counts as 1000 and leads, then c with 900 and a with 500. The URI of
    // bob was already used by the first request.
    EXPECT_EQ("sip:b@h sip:c@h sip:a@h", Untried());
    ASSERT_EQ(resS_OK, m_pSvc->UseNextContact());
    EXPECT_EQ("sip:b@h", UriText(m_pUa->GetCurrentTarget()));
    EXPECT_EQ("sip:b@h sip:c@h sip:a@h", Untried()) << "a target stays untried until a request goes to it";
    ASSERT_TRUE(Send("sip:b@h"));
    EXPECT_EQ("sip:c@h sip:a@h", Untried());
    // A failure is reported like a redirection as long as untried targets remain, here c and a.
    Receive(486);
    EXPECT_EQ("redirected 486", m_mgr.Take());
    // A target already tried is not added again.
    Receive(302, "Contact: <sip:b@h>;q=1\n");
    EXPECT_EQ("sip:c@h sip:a@h", Untried());
    m_mgr.Take();
    // The 603 empties the list although two targets were left, and with nothing to offer no event
    // is raised.
    Receive(603);
    EXPECT_EQ("", m_mgr.Take());
    EXPECT_EQ("", Untried());
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->UseNextContact());
}

TEST_F(RedirectionTest, EqualQKeepsReverseOrderAndAnEquivalentTargetMovesOnlyUpOrBehind)
{
    ASSERT_TRUE(Send("sip:bob@kavelo.test"));
    Receive(302, "Contact: <sip:a@h>, <sip:b@h>, <sip:c@h>;q=0.5\n");
    // Both a and b count as 1000, and the later arrival b goes in front of a. That is the reverse
    // order for new targets of equal q.
    EXPECT_EQ("sip:b@h sip:a@h sip:c@h", Untried());
    Receive(302, "Contact: <sip:c@h>;q=0.8\n");
    EXPECT_EQ("sip:b@h sip:a@h sip:c@h", Untried());
    Receive(302, "Contact: <sip:c@h>;q=1\n");
    // A known target raised to q=1 joins behind b and a, unlike a new one, which would go in front
    // of them.
    EXPECT_EQ("sip:b@h sip:a@h sip:c@h", Untried()) << "equal q: behind the others of that q";
    Receive(302, "Contact: <sip:b@h>;q=0.1\n");
    EXPECT_EQ("sip:b@h sip:a@h sip:c@h", Untried()) << "a lower q leaves the entry as it was";
    // The index counts from 0, so 1 removes sip:a@h. Two entries remain, which makes index 2 below
    // the first one out of range.
    EXPECT_EQ(resS_OK, m_pSvc->RemoveContact(1));
    EXPECT_EQ("sip:b@h sip:c@h", Untried());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->RemoveContact(5));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->UseContact(2));
}

TEST_F(RedirectionTest, SipsRequestNeverGoesToAPlainSipTarget)
{
    ASSERT_TRUE(Send("sips:bob@kavelo.test"));
    Receive(302, "Contact: <sip:a@h>, <sips:b@h>;q=0.5, <tel:+123>\n");
    // The plain sip contact would have led with its q of 1000, but it is dropped, as is the tel
    // URI.
    EXPECT_EQ("sips:b@h", Untried());
}

TEST_F(RedirectionTest, KeepsTheTenBestOfFiftyTargets)
{
    ASSERT_TRUE(Send("sip:bob@kavelo.test"));
    std::string strContacts = "Contact: ";
    for (int i = 0; i < 50; ++i)
    {
        // Three padded digits keep q equal to the number in thousandths: 37 is written 0.037. The
        // 50 values all differ, since 27 gives 999 and 28 wraps to 36, so the ten best are
        // unambiguous.
        char sz[64];
        snprintf(sz, sizeof(sz), "%s<sip:t%d@h>;q=0.%03d", i == 0 ? "" : ", ", i, (i * 37) % 1000);
        strContacts += sz;
    }
    Receive(302, strContacts + "\n");
    std::vector<int> vecQ;
    for (int i = 0; i < 50; ++i)
    {
        vecQ.push_back((i * 37) % 1000);
    }
    // Sorting through reverse iterators puts the largest first, so vecQ[9] is the tenth best value
    // and the lowest that may remain.
    std::sort(vecQ.rbegin(), vecQ.rend());
    unsigned uCount = 0;
    unsigned short uLastQ = 1000;
    for (const CSipHeader* p = m_pSvc->GetContacts(); p != nullptr; p = p->InternalGetNextHeader(0), ++uCount)
    {
        QvResult res = resS_OK;
        const unsigned short uQ = CSipRedirectionSvc::ReadQ(p->GetParam("q", &res));
        EXPECT_LE(uQ, uLastQ);
        EXPECT_GE(uQ, vecQ[9]);
        uLastQ = uQ;
    }
    EXPECT_EQ(10u, uCount);
}

TEST_F(RedirectionTest, RequestsInsideADialogAreLeftAlone)
{
    // The To tag makes this a request inside a dialog, which the service does not join even with a
    // manager set.
    EXPECT_FALSE(Send("sip:bob@kavelo.test", "dlg"));
    m_pSvc->SetManager(&m_mgr);
    m_pCore->ClearCoreSvc();
    EXPECT_FALSE(Send("sip:bob@kavelo.test")) << "no manager, no part in requests";
}
