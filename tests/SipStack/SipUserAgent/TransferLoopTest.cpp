// Two of our user agents in one dialog, the transferor's REFER sender against the transferee's
// REFER recipient: every packet one sends is written out, read back and handed to the other, as
// the wire would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/CSipTransferSvc07.h"
#include "SubscriberTestSupport.h"

using namespace ua_test;

namespace
{
// Counts on across all tests of the process and is never reset, so each added Via gets a branch of
// its own: z9hG4bK-loop1, then z9hG4bK-loop2. SIP matches requests to transactions by the branch,
// so a repeated one could pass for a retransmission.
unsigned g_uBranch = 0;

// The packet as written, read back as received (a Via added to requests that have none), its
// body as the transport hands it over.
CSipPacket* Reparse(const CSipPacket& rSent)
{
    std::string strText = Text(rSent);
    // The head keeps the blank line that ends the headers (hence the 4 characters of two CRLFs);
    // what follows is the body, which goes in separately as the payload.
    const size_t uBlank = strText.find("\r\n\r\n");
    std::string strHead = strText.substr(0, uBlank + 4);
    const std::string strBody = uBlank == std::string::npos ? std::string() : strText.substr(uBlank + 4);
    // Both the long and the compact name are looked for, each with the CRLF before it so that only
    // the start of a header line matches. The new Via goes right after the first CRLF, which makes
    // it the first header below the request line. Responses are left as they are.
    if (rSent.IsRequest() && strHead.find("\r\nVia:") == std::string::npos &&
        strHead.find("\r\nv:") == std::string::npos)
    {
        strHead.insert(strHead.find("\r\n") + 2,
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-loop" + std::to_string(++g_uBranch) + "\r\n");
    }
    CSipPacket* p = new CSipPacket();
    const char* pc = strHead.c_str();
    // EXPECT is used since the fatal ASSERT macros need a function returning void. A packet that
    // fails to parse is therefore still returned, with the text in the failure message.
    EXPECT_TRUE(QV_SUCCEEDED(p->AppendRawData(pc, strHead.c_str() + strHead.size()))) << strHead;
    EXPECT_TRUE(QV_SUCCEEDED(p->CommitRawDataList(nullptr))) << strHead;
    if (!strBody.empty())
    {
        p->SetPayload(new CBlob(reinterpret_cast<const unsigned char*>(strBody.data()),
                                static_cast<unsigned>(strBody.size()), static_cast<unsigned>(strBody.size()), nullptr));
    }
    p->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    p->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    p->SetTransport(eUDP);
    return p;
}

// The transferor's side.
class CReferrerMgr : public ISipReferrerMgr
{
public:
    void EvReferProgress(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    // Logs the opaque value as a number and then the status code: a null opaque and a 202 give "A
    // EvReferSuccess 0 202".
    void EvReferSuccess(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        vecEvents.push_back("A EvReferSuccess " + std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " +
                            std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvReferFailure(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        vecEvents.push_back("A EvReferFailure");
    }
    void EvSubscribeProgress(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvSubscribeSuccess(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvIntervalTooSmall(ISipReferrerSvc*, ISipClientEventControl*, unsigned int, void*, const CSipPacket&) override
    {
    }
    void EvSubscribeFailure(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    // Logs opaque value, state and status code in that order, so "A EvReferStatus 0 2 200" is
    // opaque 0, state 2, status 200. The 200 sent at the end answers the NOTIFY from within the
    // callback; Deliver picks it up as the answer and B's EvSuccess comes from it.
    void EvReferStatus(ISipReferrerSvc*, ISipServerEventControl* pCtrl, void* opq, EState eState,
                       const CSipStatusLine& rStatus, const CHeaderList*, const CSipPacket&) override
    {
        vecEvents.push_back("A EvReferStatus " + std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " +
                            std::to_string(static_cast<int>(eState)) + " " + std::to_string(rStatus.GetStatusCode()));
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidNotify(ISipReferrerSvc*, void*, const CSipPacket&, QvResult) override
    {
        vecEvents.push_back("A EvInvalidNotify");
    }
    void EvExpiring(ISipReferrerSvc*, void*) override {}
    void EvExpired(ISipReferrerSvc*, void*) override { vecEvents.push_back("A EvExpired"); }
    // The one list for both sides: CRefereeMgr writes here too through its pvecEvents, so the
    // order of events between A and B can be compared.
    std::vector<std::string> vecEvents;
};

// The transferee's side: accepts the REFER with 202.
class CRefereeMgr : public ISipRefereeMgr
{
public:
    void EvReferred(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void* opq, const CNameAddr&,
                    const CSipPacket&) override
    {
        // Kept because the referee service wants this value back in SendReferralStatus and
        // SendFinalReferralStatus. A later REFER overwrites it.
        opqRefer = opq;
        pvecEvents->push_back("B EvReferred");
        pCtrl->SendResponse(202, nullptr, nullptr, nullptr);
    }
    void EvRefreshed(ISipRefereeSvc*, ISipServerEventControl*, void*, unsigned int, const CSipPacket&) override {}
    void EvTerminated(ISipRefereeSvc*, ISipServerEventControl*, void*, const CSipPacket&) override {}
    void EvInvalidRequest(ISipRefereeSvc*, void*, const CSipPacket&, QvResult) override
    {
        pvecEvents->push_back("B EvInvalidRequest");
    }
    void EvProgress(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvSuccess(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        pvecEvents->push_back("B EvSuccess");
    }
    void EvFailure(ISipRefereeSvc*, ISipClientEventControl*, void*, const CSipPacket&) override
    {
        pvecEvents->push_back("B EvFailure");
    }
    void EvExpired(ISipRefereeSvc*, void*) override {}
    void* opqRefer = nullptr;
    // Not owned. It has to be set before the first event arrives, as the callbacks use it
    // unchecked.
    std::vector<std::string>* pvecEvents = nullptr;
};
}  // namespace

// Holds both ends of one dialog in one process. A and B each have their own context but send into
// the same g_record, so a test must deliver or inspect a packet before the next one is sent. The
// services beside the user agents come from two virtual methods, which lets a derived fixture run
// the same dialog and the same Deliver with other services.
class TransferLoopTest : public CCoreThreadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CCoreThreadFixture::SetUp());
        // The services are initialized from the subscriber and notifier up to the transfer
        // service, and TearDown finalizes them in the opposite order.
        ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc());
        ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc());
        ASSERT_EQ(resS_OK, CSipReferrerSvc::InitializeCSipReferrerSvc());
        ASSERT_EQ(resS_OK, CSipRefereeSvc::InitializeCSipRefereeSvc());
        ASSERT_EQ(resS_OK, CSipTransferSvc07::InitializeCSipTransferSvc07());
        m_pA = NewContext({&CLSID_CSipUserAgentSvc, ServiceOfA()});
        m_pB = NewContext({&CLSID_CSipUserAgentSvc, ServiceOfB()});
        m_pUaA = Query<IPrivateSipUserAgentSvc>(m_pA, IID_IPrivateSipUserAgentSvc);
        m_pUaB = Query<IPrivateSipUserAgentSvc>(m_pB, IID_IPrivateSipUserAgentSvc);
        m_pReferrer = Query<ISipReferrerSvc>(m_pA, IID_ISipReferrerSvc);
        m_pReferee = Query<ISipRefereeSvc>(m_pB, IID_ISipRefereeSvc);
        ASSERT_TRUE(m_pUaA != nullptr && m_pUaB != nullptr);
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUaA, "sip:bob@127.0.0.1:5070"));
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUaB, "sip:alice@127.0.0.1:5060"));
        // Joins B's events to A's list; the tests compare the two sides as one sequence.
        m_mgrB.pvecEvents = &m_mgrA.vecEvents;
        // Either pointer may be null when a derived fixture puts other services into the contexts,
        // so the managers are set only if both are there.
        if (m_pReferrer != nullptr && m_pReferee != nullptr)
        {
            ASSERT_EQ(resS_OK, m_pReferrer->SetManager(&m_mgrA));
            ASSERT_EQ(resS_OK, m_pReferee->SetManager(&m_mgrB));
        }
        // One dialog: A called B, B answered 200 with the tag "btag".
        const std::string strCallId = Str(m_pUaA->GetCallId().GetTokenForm().m_tok1);
        // One 200 sets up both ends. It carries A's Call-ID and local tag and the tag "btag"; A
        // takes it as received and B as sent, so each side's local tag is the other's remote tag
        // and requests of either match the dialog of the other.
        CSipPacket* p200 = Parse(ResponseText(200, strCallId, Str(m_pUaA->GetLocalTag()), "btag", "1 INVITE"));
        ASSERT_EQ(resS_OK, m_pUaA->Establish(*p200, ISipUserAgentSvc::eRECEIVED));
        ASSERT_EQ(resS_OK, m_pUaB->Establish(*p200, ISipUserAgentSvc::eSENT));
        p200->Release();
        ASSERT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUaB->GetState());
        // The next request of A goes out with this very number: the first REFER has the CSeq "102
        // REFER", and the NOTIFYs for it carry "refer;id=102".
        m_pUaA->SetLocalSequenceNumber(102);
    }
    void TearDown() override
    {
        // Whatever the test still holds goes first: transactions, then service pointers, then the
        // contexts, and only then are the service classes finalized.
        for (ISipClientTransaction* p : m_vecpTransactions)
        {
            p->ReleaseIfRef();
        }
        if (m_pReferrer != nullptr)
        {
            m_pReferrer->ReleaseIfRef();
        }
        if (m_pReferee != nullptr)
        {
            m_pReferee->ReleaseIfRef();
        }
        m_pUaA->ReleaseIfRef();
        m_pUaB->ReleaseIfRef();
        m_pA->Clear();
        m_pB->Clear();
        m_pA->ReleaseIfRef();
        m_pB->ReleaseIfRef();
        CSipTransferSvc07::FinalizeCSipTransferSvc07();
        CSipRefereeSvc::FinalizeCSipRefereeSvc();
        CSipReferrerSvc::FinalizeCSipReferrerSvc();
        CSipNotifierSvc::FinalizeCSipNotifierSvc();
        CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
        CCoreThreadFixture::TearDown();
    }
    // The service each side has beside its user agent.
    virtual const SEComGuid* ServiceOfA() const { return &CLSID_CSipReferrerSvc; }
    virtual const SEComGuid* ServiceOfB() const { return &CLSID_CSipRefereeSvc; }
    // The last packet sent, taken over by the test.
    CSipPacket* TakeLastSent()
    {
        EXPECT_FALSE(g_record.vecSent.empty());
        // The expectation above does not end the function, so the empty record is handled here and
        // back() is not reached. Callers test for null.
        if (g_record.vecSent.empty())
        {
            return nullptr;
        }
        CSipPacket* p = g_record.vecSent.back();
        // The test's own reference lets the packet be used after g_record.Reset(). The caller
        // releases it.
        p->AddRef();
        return p;
    }
    // A request of one side delivered to the other's context; the answer goes back to the
    // sender's transaction.
    void Deliver(IPrivateSipContext* pTo, ISipClientTransaction* pFrom)
    {
        CSipPacket* pSent = TakeLastSent();
        ASSERT_NE(nullptr, pSent);
        CSipPacket* pReceived = Reparse(*pSent);
        pSent->Release();
        // The record is emptied before the packet is handed over, so what TakeLastSent finds next
        // was sent by the recipient. Without this, a recipient that stayed silent would have its
        // request taken for the answer.
        g_record.Reset();
        pTo->OnPacketReceived(*pReceived);
        pReceived->Release();
        // This relies on the recipient answering before OnPacketReceived returns, which the
        // managers do by calling SendResponse inside their callbacks. If several packets went out,
        // the last one counts as the answer.
        CSipPacket* pAnswer = TakeLastSent();
        ASSERT_NE(nullptr, pAnswer);
        m_vecAnswers.push_back(StartLine(*pAnswer));
        CSipPacket* pBack = Reparse(*pAnswer);
        pAnswer->Release();
        // pFake is borrowed from pFrom, so the sender's transaction must still be held here; the
        // tests keep theirs in m_vecpTransactions until TearDown.
        CFakeReqCtx* pFake = FakeOf(pFrom);
        ASSERT_NE(nullptr, pFake);
        // Runs the sender's half: its manager hears of the answer here, after the recipient's
        // manager has seen the request.
        pFake->ProcessEvents(*pBack);
        pBack->Release();
    }

    IPrivateSipContext* m_pA = nullptr;
    IPrivateSipContext* m_pB = nullptr;
    IPrivateSipUserAgentSvc* m_pUaA = nullptr;
    IPrivateSipUserAgentSvc* m_pUaB = nullptr;
    ISipReferrerSvc* m_pReferrer = nullptr;
    ISipRefereeSvc* m_pReferee = nullptr;
    // Each entry stands for one reference the test owns, released in TearDown. A transaction must
    // be stored before its variable is used for the next call, or its reference is lost.
    std::vector<ISipClientTransaction*> m_vecpTransactions;
    // The start line of each answer, in the order of the Deliver calls.
    std::vector<std::string> m_vecAnswers;
    CReferrerMgr m_mgrA;
    CRefereeMgr m_mgrB;
};

TEST_F(TransferLoopTest, ReferAcceptedThenTryingThenFinalOk)
{
    // Empties the record so that back() below is the REFER.
    g_record.Reset();
    CNameAddr carol;
    carol.SetSipUri(CString("127.0.0.1"), 5080, CString("carol"), CSipUri::eUNSECURE, CString());
    void* opqRefer = nullptr;
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pReferrer->Refer(carol, nullptr, nullptr, nullptr, opqRefer, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    const std::string strCSeq = Header(*g_record.vecSent.back(), eHDR_CSEQ);
    EXPECT_EQ("102 REFER", strCSeq);
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, pTransaction));

    CSipStatusLine trying;
    trying.Set(100, CString("Trying"));
    g_record.Reset();
    // The report goes to the subscription named by the value EvReferred stored, so the REFER must
    // have been delivered first. The call also overwrites pTransaction, whose old value is already
    // in m_vecpTransactions.
    ASSERT_EQ(resS_OK, m_pReferee->SendReferralStatus(m_mgrB.opqRefer, ISipNotifierSvc::ePENDING, 60, trying, nullptr,
                                                      nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    EXPECT_EQ("refer;id=102", Header(*g_record.vecSent.back(), eHDR_EVENT)) << "the id is the REFER's CSeq";
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pA, pTransaction));

    CSipStatusLine ok;
    ok.Set(200, CString("OK"));
    g_record.Reset();
    // The final status ends the subscription: the reason passed here shows up in the
    // Subscription-State checked below.
    ASSERT_EQ(resS_OK, m_pReferee->SendFinalReferralStatus(m_mgrB.opqRefer, ISipNotifierSvc::eNORESOURCE, 0, ok,
                                                           nullptr, nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    EXPECT_EQ("terminated;reason=noresource", Header(*g_record.vecSent.back(), eHDR_SUBSCRIPTION_STATE));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pA, pTransaction));

    // B's 202 to the REFER, then A's 200 to each of the two NOTIFYs.
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0 202 Accepted", "SIP/2.0 200 OK", "SIP/2.0 200 OK"}), m_vecAnswers);
    // Each Deliver adds a pair: the recipient's event first, then the sender's event for the
    // answer. The pairs are the REFER, the report with state 0 and status 100, and the final one
    // with state 2 and status 200.
    EXPECT_EQ((std::vector<std::string>{"B EvReferred", "A EvReferSuccess 0 202", "A EvReferStatus 0 0 100",
                                        "B EvSuccess", "A EvReferStatus 0 2 200", "B EvSuccess"}),
              m_mgrA.vecEvents);
}

namespace
{
// The call on either side of a transfer.
class CTransferMgr : public ISipTransferMgr07
{
public:
    // The name goes in front of every event, which tells the two calls apart in their shared list:
    // "A EvReferSuccess 202" against "B EvNotifySuccess".
    explicit CTransferMgr(const char* pszName) : strName(pszName) {}
    void EvReferProgress(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvReferSuccess(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket& r) override
    {
        Add("EvReferSuccess " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvReferFailure(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket& r) override
    {
        Add("EvReferFailure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvProgressReport(ISipTransferSvc07*, ISipServerEventControl* pCtrl, ISipReferrerMgr::EState eState,
                          const CSipStatusLine& rStatus, const CHeaderList*, const CSipPacket&) override
    {
        Add("EvProgressReport " + std::to_string(static_cast<int>(eState)) + " " +
            std::to_string(rStatus.GetStatusCode()));
        // Answers the NOTIFY with 200 inside the callback, as Deliver needs; the other side's
        // EvNotifySuccess follows from it.
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvFinalReport(ISipTransferSvc07*, ISipServerEventControl* pCtrl, const CSipStatusLine& rStatus,
                       const CHeaderList*, const CSipPacket&) override
    {
        Add("EvFinalReport " + std::to_string(rStatus.GetStatusCode()));
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvReportingExpired(ISipTransferSvc07*) override { Add("EvReportingExpired"); }
    void EvTransferred(ISipTransferSvc07*, ISipServerEventControl* pCtrl, const CNameAddr& rReferTo,
                       const CSipPacket&) override
    {
        CSipHeader header(eHDR_REFER_TO);
        header.GetInternalNameAddr() = rReferTo;
        CBlob blob;
        header.Serialize(blob);
        strReferTo = std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        Add("EvTransferred");
        pCtrl->SendResponse(uAnswer, nullptr, nullptr, nullptr);
    }
    void EvNotifyProgress(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvNotifySuccess(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) override
    {
        Add("EvNotifySuccess");
    }
    void EvNotifyFailure(ISipTransferSvc07*, ISipClientEventControl*, const CSipPacket&) override
    {
        Add("EvNotifyFailure");
    }
    void EvFinalStatusRequired(ISipTransferSvc07*, const CSipPacket*) override { Add("EvFinalStatusRequired"); }
    void EvInvalidRequest(ISipTransferSvc07*, void*, const CSipPacket&, QvResult nReason) override
    {
        // Eight hexadecimal digits and the terminator fit well within 16 characters. The fixed
        // width gives each result code one spelling, such as "EvInvalidRequest 8002C403".
        char sz[16];
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nReason));
        Add(std::string("EvInvalidRequest ") + sz);
    }

    // pvecEvents must be set before any callback runs; TransferSvcTest::SetUp does that for both
    // calls.
    void Add(const std::string& rstr) { pvecEvents->push_back(strName + " " + rstr); }
    std::string strName;
    unsigned uAnswer = 202;
    std::string strReferTo;
    std::vector<std::string>* pvecEvents = nullptr;
};
}  // namespace

// Puts the transfer service on both sides in place of the separate referrer and referee. The base
// SetUp asks ServiceOfA and ServiceOfB for the services; as it runs after construction, the
// overrides here are the ones called.
class TransferSvcTest : public TransferLoopTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TransferLoopTest::SetUp());
        m_pTransferA = Query<ISipTransferSvc07>(m_pA, IID_ISipTransferSvc07);
        m_pTransferB = Query<ISipTransferSvc07>(m_pB, IID_ISipTransferSvc07);
        ASSERT_TRUE(m_pTransferA != nullptr && m_pTransferB != nullptr);
        // Both calls write to one list, so events of A and B stay in the order they happened.
        m_callA.pvecEvents = &m_vecEvents;
        m_callB.pvecEvents = &m_vecEvents;
        ASSERT_EQ(resS_OK, m_pTransferA->SetManager(&m_callA));
        ASSERT_EQ(resS_OK, m_pTransferB->SetManager(&m_callB));
    }
    void TearDown() override
    {
        // These references go before the base class clears the contexts and finalizes the service
        // classes.
        m_pTransferA->ReleaseIfRef();
        m_pTransferB->ReleaseIfRef();
        TransferLoopTest::TearDown();
    }
    const SEComGuid* ServiceOfA() const override { return &CLSID_CSipTransferSvc07; }
    const SEComGuid* ServiceOfB() const override { return &CLSID_CSipTransferSvc07; }
    // Starts a transfer from A and returns the result instead of asserting it, so that tests can
    // also expect a refusal. The URI itself must parse even then, which means that a refusal comes
    // from the service. The record is emptied first: afterwards vecSent holds only what this call
    // sent.
    QvResult Transfer(const char* pszUri)
    {
        IUri* pUri = nullptr;
        const char* pc = pszUri;
        EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        CNameAddr target;
        target.SetUri(pUri, CString());
        g_record.Reset();
        ISipClientTransaction* pTransaction = nullptr;
        const QvResult res = m_pTransferA->Transfer(nullptr, target, nullptr, nullptr, pTransaction);
        // A call that yields no transaction adds nothing, so the last entry of m_vecpTransactions
        // still belongs to the last request that produced one.
        if (pTransaction != nullptr)
        {
            m_vecpTransactions.push_back(pTransaction);
        }
        return res;
    }

    ISipTransferSvc07* m_pTransferA = nullptr;
    ISipTransferSvc07* m_pTransferB = nullptr;
    std::vector<std::string> m_vecEvents;
    CTransferMgr m_callA{"A"};
    CTransferMgr m_callB{"B"};
};

TEST_F(TransferSvcTest, BlindTransferBothWays)
{
    ASSERT_EQ(resS_OK, Transfer("sip:carol@127.0.0.1:5080"));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, m_vecpTransactions[0]));
    // B has accepted, but no final report has come, so A is still the transferor and its service
    // refuses a second transfer.
    EXPECT_EQ(resFE_INVALID_STATE, Transfer("sip:dave@127.0.0.1")) << "one transfer at a time";
    EXPECT_EQ("<sip:carol@127.0.0.1:5080>", m_callB.strReferTo);
    ISipClientTransaction* pTransaction = nullptr;
    g_record.Reset();
    ASSERT_EQ(resS_OK, m_pTransferB->ReportPending(nullptr, 0, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    // ReportPending is given no status line: the service writes the "100 Trying" body itself, as a
    // status line with its CRLF.
    EXPECT_EQ("SIP/2.0 100 Trying\r\n",
              std::string(
                  reinterpret_cast<const char*>(g_record.vecSent.back()->GetSipMessageBody()->GetContent()->GetData()),
                  g_record.vecSent.back()->GetSipMessageBody()->GetContent()->GetSize()));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pA, pTransaction));
    CSipStatusLine ok;
    ok.Set(200, CString("OK"));
    g_record.Reset();
    // Sends the last NOTIFY. Delivering it brings A's 200 back to B, after which B has no transfer
    // left to report on.
    ASSERT_EQ(resS_OK, m_pTransferB->ReportFinalStatus(nullptr, ok, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    EXPECT_EQ("terminated;reason=noresource", Header(*g_record.vecSent.back(), eHDR_SUBSCRIPTION_STATE));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pA, pTransaction));
    EXPECT_EQ(resFE_INVALID_STATE, m_pTransferB->ReportProgress(nullptr, 0, ok, nullptr, pTransaction))
        << "the transferee's role ended with the final report";
    // Three pairs, one for each Deliver. The transfer refused in between and the late
    // ReportProgress leave no event.
    EXPECT_EQ((std::vector<std::string>{"B EvTransferred", "A EvReferSuccess 202", "A EvProgressReport 0 100",
                                        "B EvNotifySuccess", "A EvFinalReport 200", "B EvNotifySuccess"}),
              m_vecEvents);
    EXPECT_EQ(resS_OK, Transfer("sip:dave@127.0.0.1")) << "the 2xx to the final report ended the transferor's role";
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, m_vecpTransactions.back()));
    ASSERT_GE(m_vecEvents.size(), 2u);
    // Deliver adds two events, B's EvTransferred and then A's event for the answer, so B's is the
    // last but one. The size check before it keeps the index from wrapping below zero.
    EXPECT_EQ("B EvTransferred", m_vecEvents[m_vecEvents.size() - 2]) << "and the transferee takes a new REFER";
}

// The transferee accepts and reports progress but never ends: after the refer package's minute
// the transferor is told the reports expired, and its next transfer may go.
TEST_F(TransferSvcTest, ATransferWithoutAFinalReportExpiresAndAnotherMayFollow)
{
    // Taken before the REFER goes out, as the start of the minute measured below.
    const uint64_t uSent = Now();
    ASSERT_EQ(resS_OK, Transfer("sip:carol@127.0.0.1:5080"));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, m_vecpTransactions[0]));
    ISipClientTransaction* pTransaction = nullptr;
    g_record.Reset();
    ASSERT_EQ(resS_OK, m_pTransferB->ReportPending(nullptr, 0, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pA, pTransaction));
    // Picks A's events out of the shared list by the prefix "A ". The list is captured by
    // reference, so each call sees the events up to that moment.
    const auto eventsOfA = [&] {
        std::vector<std::string> vec;
        for (const std::string& r : m_vecEvents)
        {
            if (r.compare(0, 2, "A ") == 0)
            {
                vec.push_back(r);
            }
        }
        return vec;
    };
    EXPECT_EQ((std::vector<std::string>{"A EvReferSuccess 202", "A EvProgressReport 0 100"}), eventsOfA());
    // Brings the clock to uSent + 59999, one millisecond short of the minute, whatever time has
    // passed since uSent. If none has, the step is the full 59999.
    Advance(uSent + 59999 - Now());
    EXPECT_EQ(resFE_INVALID_STATE, Transfer("sip:dave@127.0.0.1")) << "the first transfer still runs";
    EXPECT_EQ(2u, eventsOfA().size());
    // The last millisecond makes it 60000 since the REFER, and the expiry is reported now and not
    // before.
    Advance(1);
    EXPECT_EQ((std::vector<std::string>{"A EvReferSuccess 202", "A EvProgressReport 0 100", "A EvReportingExpired"}),
              eventsOfA());
    ASSERT_EQ(resS_OK, Transfer("sip:dave@127.0.0.1"));
    // The transferee, which never ended its own report, refuses it.
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, m_vecpTransactions.back()));
    // The expiry freed only A. For B the first transfer is still open, so the new REFER gets 491.
    EXPECT_EQ("SIP/2.0 491 Request Pending", m_vecAnswers.back());
}

TEST_F(TransferSvcTest, TargetsAndSecondRefersAreRefused)
{
    // The URI parses, but its method parameter names something other than INVITE; the same target
    // with method=INVITE is accepted below. The refusal comes before anything is sent.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, Transfer("sip:carol@127.0.0.1;method=BYE"));
    EXPECT_TRUE(g_record.vecSent.empty()) << "nothing sent";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, Transfer("tel:+15551234"));
    ASSERT_EQ(resS_OK, Transfer("sip:carol@127.0.0.1;method=INVITE"));
    // B accepts the first REFER; until its final report a second REFER from the peer is 491.
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, m_vecpTransactions.back()));
    // Leaves the list empty, so each case can compare the whole of it with its one expected event.
    m_vecEvents.clear();
    // Refer-To values the transferee refuses, each as a fresh REFER of A's dialog.
    const struct
    {
        const char* pszReferTo;
        const char* pszAnswer;
        const char* pszEvent;
    } aCases[] = {
        {"<sip:dave@127.0.0.1>", "SIP/2.0 491 Request Pending", "B EvInvalidRequest 8002C403"},
    };
    for (const auto& c : aCases)
    {
        // The REFER is built by hand because A's own service would refuse a second transfer while
        // the first one runs. Call-ID, A's tag and "btag" place it in the established dialog.
        SRequest r;
        r.strMethod = "REFER";
        r.strCallId = Str(m_pUaA->GetCallId().GetTokenForm().m_tok1);
        r.strFromTag = Str(m_pUaA->GetLocalTag());
        r.strToTag = "btag";
        // Higher than the 102 of A's first REFER, as SIP wants the CSeq to rise within a dialog.
        r.uCSeq = 200;
        r.strExtra = std::string("Refer-To: ") + c.pszReferTo + "\n";
        CSipPacket* p = Parse(RequestText(r));
        g_record.Reset();
        m_pB->OnPacketReceived(*p);
        p->Release();
        ASSERT_FALSE(g_record.vecSent.empty()) << c.pszReferTo;
        EXPECT_EQ(c.pszAnswer, StartLine(*g_record.vecSent.back())) << c.pszReferTo;
        // Exactly one event: B's manager hears of the refused request but gets no EvTransferred.
        // It only logs here, so the 491 is sent by the service and not by the manager.
        EXPECT_EQ(std::vector<std::string>{c.pszEvent}, m_vecEvents) << c.pszReferTo;
        m_vecEvents.clear();
    }
}

// A's service refuses a tel target before sending, so the REFER is built by hand to reach B's
// check. With no transfer open, B gets as far as the URI scheme and answers 488; during a running
// one the answer would be the 491 of the test above.
TEST_F(TransferSvcTest, TelTargetIsAnswered488WhenNoTransferIsRunning)
{
    SRequest r;
    r.strMethod = "REFER";
    r.strCallId = Str(m_pUaA->GetCallId().GetTokenForm().m_tok1);
    r.strFromTag = Str(m_pUaA->GetLocalTag());
    r.strToTag = "btag";
    // Above any CSeq A has used so far in the dialog.
    r.uCSeq = 300;
    r.strExtra = "Refer-To: <tel:+15551234>\n";
    CSipPacket* p = Parse(RequestText(r));
    g_record.Reset();
    m_pB->OnPacketReceived(*p);
    p->Release();
    ASSERT_FALSE(g_record.vecSent.empty());
    EXPECT_EQ("SIP/2.0 488 Unsupported Refer-To URI Scheme", StartLine(*g_record.vecSent.back()));
    EXPECT_EQ(std::vector<std::string>{"B EvInvalidRequest 8002C40A"}, m_vecEvents);
}

TEST_F(TransferSvcTest, AttendedReferToCarriesTheReplacesOfTheOtherDialog)
{
    // The other dialog is B's own one with A: its Call-ID, remote tag and local tag name it.
    g_record.Reset();
    ISipClientTransaction* pTransaction = nullptr;
    // This overload takes a user agent instead of an address and builds the Refer-To from that
    // agent's dialog.
    ASSERT_EQ(resS_OK, m_pTransferA->Transfer(nullptr, m_pUaB, nullptr, nullptr, pTransaction, true));
    m_vecpTransactions.push_back(pTransaction);
    const std::string strCallId = Str(m_pUaB->GetCallId().GetTokenForm().m_tok1);
    // Escapes compare without regard to the case of their hexadecimal digits.
    auto lower = [](std::string str) {
        for (char& c : str)
        {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        return str;
    };
    // %3B is an escaped semicolon and %3D an escaped equals sign, so the header reads
    // Call-ID;to-tag=...;from-tag=... once unescaped. The tags are seen from B: its remote tag,
    // which is A's, is the to-tag, and its local tag "btag" is the from-tag.
    EXPECT_EQ(lower("<sip:alice@127.0.0.1?Replaces=" + strCallId + "%3Bto-tag%3D" + Str(m_pUaB->GetRemoteTag()) +
                    "%3Bfrom-tag%3D" + Str(m_pUaB->GetLocalTag()) + ">"),
              lower(Header(*g_record.vecSent.back(), eHDR_REFER_TO)));
    ASSERT_NO_FATAL_FAILURE(Deliver(m_pB, pTransaction));
    EXPECT_NE(std::string::npos, lower(m_callB.strReferTo).find("?replaces=" + lower(strCallId)))
        << "the transferee keeps the Replaces: " << m_callB.strReferTo;
    // The cast gives the null a type, which selects the overload taking a user agent. The first
    // transfer is still open here, yet the result is the invalid argument and not the invalid
    // state, so the argument is checked first.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pTransferA->Transfer(nullptr, static_cast<const ISipUserAgentSvc*>(nullptr),
                                                             nullptr, nullptr, pTransaction, true));
}
