#include "SipStack/SipUserAgent/CSipReplacesSvc.h"

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

using namespace session_test;

namespace
{
using Strings = std::vector<std::string>;

class CReplacesMgr : public ISipReplacesMgr
{
public:
    void EvReplaces(ISipReplacesSvc*, ISipUserAgentSvc* pDialog, bool bEarlyOnly, const CSipPacket&, void*& rOpaque,
                    const SSipReplacesFacts& rFacts) override
    {
        m_vecEvents.push_back(
            std::string("EvReplaces") + (bEarlyOnly ? " early-only" : "") + (rFacts.bEarly ? " early" : " confirmed") +
            (rFacts.bAuthenticatedConnection ? " authenticated" : "") + " from " +
            rFacts.peerAddr.GetAddress(false).CStr() + ":" + std::to_string(rFacts.peerAddr.GetPort()));
        m_pDialog = pDialog;
        rOpaque = &m_vecEvents;
    }
    void EvInvalidReplaces(ISipReplacesSvc*, void*, const CSipPacket&, int nResult) override
    {
        char sz[32];
        snprintf(sz, sizeof(sz), "EvInvalidReplaces %08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(sz);
    }
    Strings m_vecEvents;
    ISipUserAgentSvc* m_pDialog = nullptr;
};

// A request of the peer on an existing dialog or, with no To tag, a new one.
std::string PeerRequestOwnBranch(const std::string& rstrMethod, unsigned uCSeq, const std::string& rstrToTag,
                                 const std::string& rstrCallId = "cid-1", const std::string& rstrFromTag = "rt",
                                 const std::string& rstrExtra = "")
{
    ua_test::SRequest r;
    r.strMethod = rstrMethod;
    r.uCSeq = uCSeq;
    r.strToTag = rstrToTag;
    r.strCallId = rstrCallId;
    r.strFromTag = rstrFromTag;
    r.strExtra = rstrExtra;
    std::string str = ua_test::RequestText(r);
    // Each new request its own transaction.
    const size_t u = str.find("branch=z9hG4bK-");
    return str.insert(u + 15, rstrCallId + rstrFromTag);
}
}  // namespace

// Dialogs on the real request contexts and transactions; a second context, with the Replaces
// service, receives the INVITE that names one of them.
class ReplacesTest : public CSessionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CSessionFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipReplacesSvc::InitializeCSipReplacesSvc());
        m_pCall = &NewReplacingCall();
    }
    void TearDown() override
    {
        CSessionFixture::TearDown();
        CSipReplacesSvc::FinalizeCSipReplacesSvc();
    }
    // A call context with the Replaces service after the session service.
    SCall& NewReplacingCall()
    {
        SCall& r = NewCall();
        EXPECT_EQ(resS_OK, r.pContext->AttachService(&CLSID_CSipReplacesSvc));
        ISipReplacesSvc* pReplaces = Query<ISipReplacesSvc>(r.pContext, IID_ISipReplacesSvc);
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pReplaces->SetManager(nullptr));
        EXPECT_EQ(resS_OK, pReplaces->SetManager(&m_replacesMgr));
        pReplaces->ReleaseIfRef();
        return r;
    }
    // The peer calls us on the first context; we answer as given.
    std::string Established(const std::vector<unsigned>& rvecuAnswer = {200})
    {
        m_mgr.m_vecuAnswerInvite = rvecuAnswer;
        Receive(PeerRequestOwnBranch("INVITE", 1, ""), m_pCall->pContext);
        const CSipPacket* p = m_pTransport->Last("SIP/2.0 " + std::to_string(rvecuAnswer.back()));
        const std::string strTag = p != nullptr ? TagOf(Header(*p, eHDR_TO)) : std::string();
        if (rvecuAnswer.back() >= 200)
        {
            Receive(PeerRequestOwnBranch("ACK", 1, strTag));
        }
        m_mgr.m_vecuAnswerInvite.clear();
        return strTag;
    }
    // A new INVITE of a third party with the Replaces value given, to a new context.
    std::string ReplacingInvite(const std::string& rstrReplaces, const std::string& rstrMore = "")
    {
        SCall& r = NewReplacingCall();
        m_mgr.m_vecEvents.clear();
        // A Call-ID of its own for each: never a retransmission of the one before.
        Receive(PeerRequestOwnBranch("INVITE", 1, "", "cid-r" + std::to_string(++m_uInvites), "ct",
                                     "Replaces: " + rstrReplaces + "\n" + rstrMore),
                r.pContext);
        const CSipPacket* p = m_pTransport->m_vecSent.empty() ? nullptr : m_pTransport->m_vecSent.back().pPacket;
        return p != nullptr ? StartLine(*p) : std::string();
    }

    SCall* m_pCall = nullptr;
    unsigned m_uInvites = 0;
    CReplacesMgr m_replacesMgr;
};

// A Replaces naming a confirmed dialog by its Call-ID, our tag as to-tag and theirs as from-tag
// reaches the manager with the dialog and the facts needed for consent; the INVITE is left to
// the manager.
TEST_F(ReplacesTest, ValidReplacesReachesManagerWithDialogAndFacts)
{
    const std::string strTag = Established();
    ASSERT_FALSE(strTag.empty());
    ReplacingInvite("cid-1;to-tag=" + strTag + ";from-tag=rt");
    EXPECT_EQ(Strings{"EvReplaces confirmed from 127.0.0.1:5070"}, m_replacesMgr.m_vecEvents);
    EXPECT_EQ(static_cast<ISipUserAgentSvc*>(m_pCall->pUa), m_replacesMgr.m_pDialog);
    EXPECT_EQ(Strings{"EvInvited INVITE sip:alice@127.0.0.1 SIP/2.0"}, Events()) << "the session still offers it";
    EXPECT_EQ(nullptr, m_pTransport->Last("SIP/2.0 4")) << "the service answers nothing";
    EXPECT_EQ(nullptr, m_pTransport->Last("SIP/2.0 5"));
}

// Every fault of the header, or a dialog it does not name, is answered here and reported.
TEST_F(ReplacesTest, WrongReplacesAnsweredAndReported)
{
    const std::string strTag = Established();
    struct SCase
    {
        const char* pszName;
        std::string strReplaces;
        std::string strMore;
        const char* pszAnswer;
        const char* pszEvent;
    };
    const SCase aCases[] = {
        {"swapped tags", "cid-1;to-tag=rt;from-tag=" + strTag, "", "SIP/2.0 481", "EvInvalidReplaces 80000001"},
        {"no from-tag", "cid-1;to-tag=" + strTag, "", "SIP/2.0 400", "EvInvalidReplaces 80000003"},
        {"no to-tag", "cid-1;from-tag=rt", "", "SIP/2.0 400", "EvInvalidReplaces 80000003"},
        {"other Call-ID", "cid-9;to-tag=" + strTag + ";from-tag=rt", "", "SIP/2.0 481", "EvInvalidReplaces 80000001"},
        {"early-only on a confirmed dialog", "cid-1;to-tag=" + strTag + ";from-tag=rt;early-only", "", "SIP/2.0 486",
         "EvInvalidReplaces 8002C410"},
    };
    for (const SCase& c : aCases)
    {
        m_replacesMgr.m_vecEvents.clear();
        EXPECT_EQ(c.pszAnswer, ReplacingInvite(c.strReplaces, c.strMore).substr(0, 11)) << c.pszName;
        EXPECT_EQ(Strings{c.pszEvent}, m_replacesMgr.m_vecEvents) << c.pszName;
    }
}

// RFC 3891: an early dialog the peer started cannot be replaced (481); one we started can, and
// is reported early.
TEST_F(ReplacesTest, EarlyDialogReplacedOnlyWhenStartedHere)
{
    const std::string strTag = Established({180});
    ASSERT_FALSE(strTag.empty());
    EXPECT_EQ("SIP/2.0 481", ReplacingInvite("cid-1;to-tag=" + strTag + ";from-tag=rt").substr(0, 11));
    EXPECT_EQ(Strings{"EvInvalidReplaces 80000001"}, m_replacesMgr.m_vecEvents);

    // Our own call, ringing.
    SCall& ours = NewReplacingCall();
    SetTarget(ours, "sip:bob@127.0.0.1:5070");
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, ours.pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    Pump();
    const CSipPacket* pInvite = m_pTransport->Last("INVITE");
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 180, "b1"));
    const std::string strOurTag = TagOf(Header(*pInvite, eHDR_FROM));
    const std::string strCallId = Header(*pInvite, eHDR_CALL_ID);
    m_replacesMgr.m_vecEvents.clear();
    ReplacingInvite(strCallId + ";to-tag=" + strOurTag + ";from-tag=b1;early-only");
    EXPECT_EQ(Strings{"EvReplaces early-only early from 127.0.0.1:5070"}, m_replacesMgr.m_vecEvents);
}

// A dialog whose context has no Replaces service cannot be vouched for, so is not replaced.
TEST_F(ReplacesTest, DialogWithoutReplacesServiceIsNotReplaced)
{
    m_pCall = &NewCall();
    const std::string strTag = Established();
    EXPECT_EQ("SIP/2.0 481", ReplacingInvite("cid-1;to-tag=" + strTag + ";from-tag=rt").substr(0, 11));
    EXPECT_EQ(Strings{"EvInvalidReplaces 80000001"}, m_replacesMgr.m_vecEvents);
}

// Without a manager the INVITE is answered 500 and nothing is reported.
TEST_F(ReplacesTest, WithoutManagerAnswered500)
{
    const std::string strTag = Established();
    SCall& r = NewCall();
    ASSERT_EQ(resS_OK, r.pContext->AttachService(&CLSID_CSipReplacesSvc));
    Receive(PeerRequestOwnBranch("INVITE", 1, "", "cid-2", "ct", "Replaces: cid-1;to-tag=" + strTag + ";from-tag=rt\n"),
            r.pContext);
    EXPECT_EQ("SIP/2.0 500 Internal Server Error", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_TRUE(m_replacesMgr.m_vecEvents.empty());
}

// "replaces" is advertised in our INVITEs and our 2xx to INVITE and OPTIONS, once, and in no
// other packet.
TEST_F(ReplacesTest, SupportedCarriesReplacesWhereItApplies)
{
    SCall& r = NewReplacingCall();
    ISipCoreSvc* pCore = nullptr;
    {
        ISipReplacesSvc* p = Query<ISipReplacesSvc>(r.pContext, IID_ISipReplacesSvc);
        pCore = static_cast<CSipReplacesSvc*>(p);
        p->ReleaseIfRef();
    }
    ua_test::CFakeReqCtx* pReqCtx = new ua_test::CFakeReqCtx(nullptr);
    struct SCase
    {
        std::string strPacket;
        const char* pszSupported;
    };
    const std::string strResponse = "\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\nFrom: <sip:b@h>;tag=1\nTo: "
                                    "<sip:a@h>;tag=2\nCall-ID: c\nCSeq: 1 ";
    const SCase aCases[] = {
        {"INVITE sip:b@h SIP/2.0" + strResponse + "INVITE\n", "replaces"},
        {"INVITE sip:b@h SIP/2.0" + strResponse + "INVITE\nSupported: timer, REPLACES\n", "timer, REPLACES"},
        {"INVITE sip:b@h SIP/2.0" + strResponse + "INVITE\nSupported: 100rel\n", "100rel, replaces"},
        {"SIP/2.0 200 OK" + strResponse + "INVITE\n", "replaces"},
        {"SIP/2.0 200 OK" + strResponse + "OPTIONS\n", "replaces"},
        {"SIP/2.0 200 OK" + strResponse + "BYE\n", "<none>"},
        {"SIP/2.0 180 Ringing" + strResponse + "INVITE\n", "<none>"},
        {"SIP/2.0 486 Busy" + strResponse + "INVITE\n", "<none>"},
        {"OPTIONS sip:b@h SIP/2.0" + strResponse + "OPTIONS\n", "<none>"},
    };
    for (const SCase& c : aCases)
    {
        CSipPacket* p = ua_test::Parse(c.strPacket + "Content-Length: 0\n\n");
        ISipReqCtxCoreSvc* pSvc = pCore->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eTO_SEND);
        ASSERT_NE(nullptr, pSvc);
        EXPECT_EQ(resS_OK, pSvc->UpdatePacket(*pReqCtx, *p));
        EXPECT_EQ(c.pszSupported, ua_test::AllValues(*p, eHDR_SUPPORTED)) << c.strPacket;
        p->Release();
    }
    pReqCtx->NonDelegatingReleaseIfRef();
}
