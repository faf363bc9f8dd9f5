/*
 * Exercises the receiving side of REFER together with the NOTIFY requests that report the
 * referral's progress. A REFER enters through the context, and the service either refuses it
 * itself or hands it to the manager, whose answer accepts or declines it. The opaque given with an
 * accepted REFER is the handle for later status calls, each of which sends a NOTIFY captured in
 * g_record. AnswerNotify completes the newest transaction, and the manager records the outcome. A
 * dialog has to be confirmed first, because a REFER outside one is refused.
 */
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SubscriberTestSupport.h"

using namespace ua_test;

namespace
{
// Writes the address through a Refer-To header, so the result holds the whole name-addr, including
// any headers embedded in its URI.
std::string NameAddrText(const CNameAddr& rAddr)
{
    CSipHeader header(eHDR_REFER_TO);
    header.GetInternalNameAddr() = rAddr;
    CBlob blob;
    header.Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// The body may be held as a parsed message body or only as raw payload, so both places are tried.
// Missing content gives an empty string and not a crash on a null pointer.
std::string BodyText(const CSipPacket& rPacket)
{
    const CSipMessageBody* pBody = rPacket.GetSipMessageBody();
    const CBlob* pContent = pBody != nullptr ? pBody->GetContent() : rPacket.GetPayload();
    return pContent == nullptr || pContent->GetData() == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(pContent->GetData()), pContent->GetSize());
}

// Answers requests from inside the callback, so by the time a received REFER has been processed
// its response is already in g_record. Events are recorded by name and in order.
class CRecordingRefereeMgr : public ISipRefereeMgr
{
public:
    void EvReferred(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void* opq, const CNameAddr& rReferTo,
                    const CSipPacket&) override
    {
        // Kept because the tests need it to name this referral when they send its status.
        opqLast = opq;
        strReferTo = NameAddrText(rReferTo);
        vecEvents.push_back("EvReferred");
        pCtrl->SendResponse(uAnswer, nullptr, nullptr, nullptr);
    }
    void EvRefreshed(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void*, unsigned int, const CSipPacket&) override
    {
        vecEvents.push_back("EvRefreshed");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void*, const CSipPacket&) override
    {
        vecEvents.push_back("EvTerminated");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    // No event control comes with this callback, so the manager cannot answer. The 481 and 400
    // seen in the tests are sent by the service itself.
    void EvInvalidRequest(ISipRefereeSvc*, void*, const CSipPacket&, QvResult nReason) override
    {
        vecEvents.push_back("EvInvalidRequest " + Hex(nReason));
    }
    void EvProgress(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        vecEvents.push_back("EvProgress");
    }
    void EvSuccess(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        vecEvents.push_back("EvSuccess");
    }
    void EvFailure(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        vecEvents.push_back("EvFailure");
    }
    void EvExpired(ISipRefereeSvc*, void*) override { vecEvents.push_back("EvExpired"); }

    // The status given to the next REFER. Tests change it to decline one.
    unsigned uAnswer = 202;
    void* opqLast = nullptr;
    std::string strReferTo;
    std::vector<std::string> vecEvents;
};
}  // namespace

class RefereeTest : public CCoreThreadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CCoreThreadFixture::SetUp());
        // The notifier class is set up before the referee class and finalized after it, so it is
        // available for as long as the referee is.
        ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc());
        ASSERT_EQ(resS_OK, CSipRefereeSvc::InitializeCSipRefereeSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipRefereeSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pSvc = Query<ISipRefereeSvc>(m_pContext, IID_ISipRefereeSvc);
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUa, nullptr));
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void TearDown() override
    {
        // The transactions handed out by the status calls belong to the test, which releases them
        // before the service and context go away.
        for (ISipClientTransaction* p : m_vecpTransactions)
        {
            p->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        CSipRefereeSvc::FinalizeCSipRefereeSvc();
        CSipNotifierSvc::FinalizeCSipNotifierSvc();
        CCoreThreadFixture::TearDown();
    }
    // The dialog a 200 to a received INVITE confirms.
    void ConfirmDialog()
    {
        SRequest r;
        r.strMethod = "INVITE";
        CSipPacket* pInvite = Parse(RequestText(r));
        CSipPacket* pOk =
            new CSipPacket(*pInvite, 200, nullptr, CSipPacket::eCOPY_RECORD_ROUTE, nullptr, nullptr, true);
        // The 200 is passed as sent, since this side plays the callee. Establishing it is what
        // gives the user agent the confirmed dialog and the local tag that later requests must
        // carry.
        ASSERT_EQ(resS_OK, m_pUa->Establish(*pOk, ISipUserAgentSvc::eSENT));
        ASSERT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState());
        pOk->Release();
        pInvite->Release();
    }
    std::string Refer(const std::string& rstrReferTo, unsigned uCSeq)
    {
        g_record.Reset();
        SRequest r;
        r.strMethod = "REFER";
        r.uCSeq = uCSeq;
        // The local tag places the request in the user agent's own dialog once ConfirmDialog has
        // run.
        r.strToTag = Str(m_pUa->GetLocalTag());
        // An empty argument leaves the Refer-To header out altogether, which is how the test
        // obtains a malformed REFER.
        r.strExtra = rstrReferTo.empty() ? "" : "Refer-To: " + rstrReferTo + "\n";
        CSipPacket* p = Parse(RequestText(r));
        m_pContext->OnPacketReceived(*p);
        p->Release();
        return g_record.vecSent.empty() ? "<none>" : StartLine(*g_record.vecSent.back());
    }
    // Answers the newest transaction, so the test must push it onto m_vecpTransactions beforehand.
    // The response goes straight to that transaction's fake context, so the fixed CSeq serves
    // every NOTIFY.
    void AnswerNotify(unsigned uStatus)
    {
        ASSERT_FALSE(m_vecpTransactions.empty());
        CFakeReqCtx* pFake = FakeOf(m_vecpTransactions.back());
        ASSERT_NE(nullptr, pFake);
        CSipPacket* p = Parse(ResponseText(uStatus, "cid-1", Str(m_pUa->GetLocalTag()), "rt", "1 NOTIFY"));
        pFake->ProcessEvents(*p);
        p->Release();
    }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipRefereeSvc* m_pSvc = nullptr;
    std::vector<ISipClientTransaction*> m_vecpTransactions;
    CRecordingRefereeMgr m_mgr;
};

TEST_F(RefereeTest, AcceptedReferIsReportedWithSipfragNotifiesUntilTheFinalOne)
{
    ConfirmDialog();
    EXPECT_EQ("SIP/2.0 202 Accepted", Refer("<sip:carol@127.0.0.1:5080>", 102));
    ASSERT_NE(nullptr, m_mgr.opqLast);
    CSipStatusLine trying;
    trying.Set(100, CString("Trying"));
    // Drops the response to the REFER, so the NOTIFY is the only packet counted below.
    g_record.Reset();
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->SendReferralStatus(m_mgr.opqLast, ISipNotifierSvc::ePENDING, 60, trying, nullptr,
                                                  nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    ASSERT_EQ(1u, g_record.vecSent.size());
    // Refers to a packet held by g_record, so it is read only before the next Reset.
    const CSipPacket& rNotify = *g_record.vecSent[0];
    EXPECT_EQ("NOTIFY sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(rNotify));
    EXPECT_EQ("refer;id=102", Header(rNotify, eHDR_EVENT)) << "the id is the REFER's CSeq";
    EXPECT_EQ("pending;expires=60", Header(rNotify, eHDR_SUBSCRIPTION_STATE));
    ASSERT_NE(nullptr, rNotify.GetSipMessageBody());
    const CSipHeader* pType = rNotify.GetSipMessageBody()->GetContentType();
    ASSERT_NE(nullptr, pType);
    EXPECT_EQ("message/sipfrag", Str(pType->GetTokenForm().m_tok1) + "/" + Str(pType->GetTokenForm().m_tok2));
    // The sipfrag body is just the status line given by the caller, closed with a line end.
    EXPECT_EQ("SIP/2.0 100 Trying\r\n", BodyText(rNotify));
    AnswerNotify(200);
    CSipStatusLine ok;
    ok.Set(200, CString("OK"));
    g_record.Reset();
    // The final call ends the subscription, so the state carries a reason and no remaining time.
    ASSERT_EQ(resS_OK, m_pSvc->SendFinalReferralStatus(m_mgr.opqLast, ISipNotifierSvc::eNORESOURCE, 0, ok, nullptr,
                                                       nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("terminated;reason=noresource", Header(*g_record.vecSent[0], eHDR_SUBSCRIPTION_STATE));
    EXPECT_EQ("SIP/2.0 200 OK\r\n", BodyText(*g_record.vecSent[0]));
    AnswerNotify(200);
    // One EvSuccess for each of the two answered NOTIFY requests, after the single report of the
    // REFER.
    EXPECT_EQ((std::vector<std::string>{"EvReferred", "EvSuccess", "EvSuccess"}), m_mgr.vecEvents);
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState()) << "the INVITE's usage remains";
}

TEST_F(RefereeTest, FirstReferWithoutIdWhenConfiguredSo)
{
    ConfirmDialog();
    // Set before the REFER arrives. The Event header is then a bare "refer", and the CSeq of 7
    // does not appear in it as an id.
    m_pSvc->ConfigureNotifyIdParameterUsage(ISipRefereeSvc::eID_PARAM_ABSENT_FOR_FIRST_REFER);
    EXPECT_EQ("SIP/2.0 202 Accepted", Refer("<sip:carol@127.0.0.1:5080>", 7));
    CSipStatusLine trying;
    trying.Set(100, CString("Trying"));
    g_record.Reset();
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->SendReferralStatus(m_mgr.opqLast, ISipNotifierSvc::eACTIVE, 0, trying, nullptr, nullptr,
                                                  nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    EXPECT_EQ("refer", Header(*g_record.vecSent[0], eHDR_EVENT));
    // The status call passed 0 as the duration, and the header shows the 60 s of the subscription
    // instead.
    EXPECT_EQ("active;expires=60", Header(*g_record.vecSent[0], eHDR_SUBSCRIPTION_STATE));
    AnswerNotify(200);
}

// The implicit subscription of an accepted REFER lasts the package's minute, not for ever: a
// transfer whose outcome never comes is still ended (the manager sends the final NOTIFY).
TEST_F(RefereeTest, AnAcceptedRefersSubscriptionRunsOutAfterTheRefersMinute)
{
    ConfirmDialog();
    EXPECT_EQ("SIP/2.0 202 Accepted", Refer("<sip:carol@127.0.0.1:5080>", 5));
    CSipStatusLine trying;
    trying.Set(100, CString("Trying"));
    g_record.Reset();
    ISipClientTransaction* pTransaction = nullptr;
    // The 0 asks for no particular duration, so the subscription keeps the 60 s it got when the
    // REFER was accepted.
    ASSERT_EQ(resS_OK, m_pSvc->SendReferralStatus(m_mgr.opqLast, ISipNotifierSvc::ePENDING, 0, trying, nullptr, nullptr,
                                                  nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("pending;expires=60", Header(*g_record.vecSent[0], eHDR_SUBSCRIPTION_STATE));
    AnswerNotify(200);
    // Removes the reports of the REFER and the answered NOTIFY, leaving only what the clock brings
    // about.
    m_mgr.vecEvents.clear();
    // 59999 ms is one short of the 60 s, so the expiry must come with the single millisecond added
    // next and not before.
    Advance(59999);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    Advance(1);
    EXPECT_EQ(std::vector<std::string>{"EvExpired"}, m_mgr.vecEvents);
    // The final NOTIFY still goes out after the expiry.
    CSipStatusLine ended;
    // A provisional status serves as the last word here, since the outcome of the transfer never
    // became known. The opaque is still accepted after EvExpired.
    ended.Set(183, CString("Session Progress"));
    g_record.Reset();
    ASSERT_EQ(resS_OK, m_pSvc->SendFinalReferralStatus(m_mgr.opqLast, ISipNotifierSvc::eNORESOURCE, 0, ended, nullptr,
                                                       nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("terminated;reason=noresource", Header(*g_record.vecSent[0], eHDR_SUBSCRIPTION_STATE));
    AnswerNotify(200);
}

TEST_F(RefereeTest, RefusalsAndTheReferToItKeeps)
{
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", Refer("<sip:carol@127.0.0.1>", 1))
        << "no confirmed dialog";
    // The reason code tells the manager why the service refused. It differs between the missing
    // dialog here and the missing Refer-To below.
    EXPECT_EQ(std::vector<std::string>{"EvInvalidRequest 8002C402"}, m_mgr.vecEvents);
    ConfirmDialog();
    m_mgr.vecEvents.clear();
    EXPECT_EQ("SIP/2.0 400 Bad Request", Refer("", 2));
    EXPECT_EQ(std::vector<std::string>{"EvInvalidRequest 8002C407"}, m_mgr.vecEvents);
    m_mgr.vecEvents.clear();
    // Now the manager declines. The REFER itself is valid, so the manager still sees its Refer-To
    // before answering.
    m_mgr.uAnswer = 603;
    EXPECT_EQ("SIP/2.0 603 Decline",
              Refer("<sip:carol@127.0.0.1?Route=%3Csip:evil.example.com%3E&Replaces=cid%3Bto-tag%3D1%3Bfrom-tag%3D2"
                    "&From=mallory&Call-ID=x>",
                    3));
    // Escapes such as %3B and %3b mean the same, so the comparison ignores the case in which the
    // URI was written out again.
    std::string strLower = m_mgr.strReferTo;
    for (char& c : strLower)
    {
        // The cast to unsigned char is required, because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Of the headers embedded in the URI, Replaces survives, while Route, From and Call-ID must be
    // gone before the manager sees the address.
    EXPECT_NE(std::string::npos, strLower.find("replaces=cid%3bto-tag%3d1%3bfrom-tag%3d2")) << m_mgr.strReferTo;
    EXPECT_EQ(std::string::npos, m_mgr.strReferTo.find("Route")) << m_mgr.strReferTo;
    // Searches the original text and not the lowered copy, where "from" would also match the
    // from-tag inside Replaces.
    EXPECT_EQ(std::string::npos, m_mgr.strReferTo.find("From")) << m_mgr.strReferTo;
    EXPECT_EQ(std::string::npos, m_mgr.strReferTo.find("Call-ID")) << m_mgr.strReferTo;
    CSipStatusLine ok;
    ok.Set(200, CString("OK"));
    ISipClientTransaction* pTransaction = nullptr;
    // The 603 ended the referral, so its opaque no longer names anything and the status call is
    // refused as a bad argument.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SendReferralStatus(m_mgr.opqLast, ISipNotifierSvc::eACTIVE, 0, ok,
                                                                 nullptr, nullptr, new CHeaderList(), pTransaction))
        << "a declined REFER is forgotten";
}
