/*
 * Drives the notifier service through a real SIP context and checks what it sends, what it reports
 * and when subscriptions run out. SUBSCRIBE text enters at the context, the recording manager
 * notes the event and answers it, and the resulting packets are read back from g_record. In the
 * other direction, Notify and Terminate send a NOTIFY whose client transaction the fixture keeps,
 * so that a final response can be played into it. Time moves through Advance, so expiries are
 * exact to the millisecond. Some tests create subscriptions directly and need no SIP traffic.
 */
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SubscriberTestSupport.h"

using namespace ua_test;

namespace
{
// Records what it hears; accepts SUBSCRIBEs with m_uAnswer and, when set, its own Expires.
class CRecordingNotifierMgr : public ISipNotifierMgr
{
public:
    // The note holds package, id and duration in seconds, such as "EvSubscribed presence/4 3600";
    // with no id it ends at the slash before the duration. It is stored before answering, so
    // anything the answer sets off is recorded after it.
    void EvSubscribed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                      unsigned int uExpiresS, const CSipPacket&) override
    {
        vecEvents.push_back("EvSubscribed " + Str(e) + "/" + Str(i) + " " + std::to_string(uExpiresS));
        Answer(pCtrl);
    }
    void EvFetched(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                   const CSipPacket&) override
    {
        vecEvents.push_back("EvFetched " + Str(e) + "/" + Str(i));
        Answer(pCtrl);
    }
    void EvRefreshed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                     unsigned int uExpiresS, const CSipPacket&) override
    {
        vecEvents.push_back("EvRefreshed " + Str(e) + "/" + Str(i) + " " + std::to_string(uExpiresS));
        Answer(pCtrl);
    }
    void EvTerminated(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                      const CSipPacket&) override
    {
        vecEvents.push_back("EvTerminated " + Str(e) + "/" + Str(i));
        Answer(pCtrl);
    }
    // No answer is sent from here: the service has already chosen the 489 or 423 itself, and the
    // manager only learns the reason.
    void EvInvalidSubscribe(ISipNotifierSvc*, void*, const CSipPacket&, QvResult nResult) override
    {
        // Eight hex digits and the terminator fit easily in 16 bytes. The cast to unsigned matches
        // %X and gives failure codes in the form the tests compare, such as 8002C405.
        char sz[16];
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        vecEvents.push_back(std::string("EvInvalidSubscribe ") + sz);
    }
    void EvProgress(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                    const CSipPacket&) override
    {
        vecEvents.push_back("EvProgress");
    }
    void EvSuccess(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
        vecEvents.push_back("EvSuccess");
    }
    void EvFailure(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
        vecEvents.push_back("EvFailure");
    }
    // Comes from the timer rather than from a packet, so there is no event control to answer.
    void EvExpired(ISipNotifierSvc*, const CString& e, const CString& i) override
    {
        vecEvents.push_back("EvExpired " + Str(e) + "/" + Str(i));
    }

    // With strGrant empty the header list stays null, and the service supplies Expires on its own:
    // a SUBSCRIBE for 7200 is answered with 7200.
    void Answer(ISipServerEventControl* pCtrl)
    {
        CHeaderList* pHeaders = nullptr;
        if (!strGrant.empty())
        {
            pHeaders = new CHeaderList();
            CSipHeader* pExpires = new CSipHeader(eHDR_EXPIRES);
            pExpires->GetTokenForm().m_tok1 = strGrant.c_str();
            pHeaders->Insert(pExpires, CHeaderList::eINSERT_AFTER, false);
        }
        pCtrl->SendResponse(uAnswer, nullptr, pHeaders, nullptr);
    }

    unsigned uAnswer = 200;
    std::string strGrant;
    std::vector<std::string> vecEvents;
};

const CString g_strPresence("presence");
}  // namespace

// Holds one context with a user agent service and a notifier service, with the "presence" package
// registered. The concrete service pointer gives the tests the expiry time and timer delay.
class NotifierTest : public CCoreThreadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CCoreThreadFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipNotifierSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pSvc = Query<ISipNotifierSvc>(m_pContext, IID_ISipNotifierSvc);
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSvc);
        // Valid because the context was asked for CLSID_CSipNotifierSvc, whose implementation is
        // this class.
        m_pImpl = static_cast<CSipNotifierSvc*>(m_pSvc);
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUa, nullptr));
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
        // 3600 is the duration in seconds used when a SUBSCRIBE has no Expires header. It is not
        // an upper limit, as 7200 is granted too.
        ASSERT_EQ(resS_OK, m_pSvc->AddEvent(g_strPresence, 3600));
    }
    // Gives back what the tests gathered in reverse: transactions, then the two queried
    // interfaces, then the context, and the service's static set-up last.
    void TearDown() override
    {
        for (ISipClientTransaction* p : m_vecpTransactions)
        {
            p->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        CSipNotifierSvc::FinalizeCSipNotifierSvc();
        CCoreThreadFixture::TearDown();
    }
    // A SUBSCRIBE through the SIP context; gives what was answered, headers included.
    const CSipPacket* Subscribe(const std::string& rstrHeaders, unsigned uCSeq = 1, const std::string& rstrToTag = "")
    {
        // Clearing the record first makes the last packet sent the answer to this request. Use the
        // returned packet before the next Subscribe or Notify, since both reset the record.
        g_record.Reset();
        SRequest r;
        r.strMethod = "SUBSCRIBE";
        // The Call-ID is fixed and AnswerNotify uses the same one. An empty To tag makes the
        // request an initial one; to reach the existing dialog, pass the user agent's local tag
        // and a higher CSeq.
        r.strCallId = "sub-1";
        r.uCSeq = uCSeq;
        r.strToTag = rstrToTag;
        r.strExtra = rstrHeaders;
        CSipPacket* p = Parse(RequestText(r));
        m_pContext->OnPacketReceived(*p);
        p->Release();
        return g_record.vecSent.empty() ? nullptr : g_record.vecSent.back();
    }
    // A duration of 0 asks for the time remaining. The record is reset first, so after a refused
    // call an empty vecSent proves that nothing was sent. The transaction is kept for AnswerNotify
    // and released in TearDown.
    QvResult Notify(unsigned uExpiresS, ISipNotifierSvc::EState eState = ISipNotifierSvc::eACTIVE)
    {
        g_record.Reset();
        ISipClientTransaction* pTransaction = nullptr;
        const QvResult res = m_pSvc->Notify(g_strPresence, CString(), eState, uExpiresS, nullptr, nullptr, nullptr,
                                            nullptr, pTransaction);
        if (pTransaction != nullptr)
        {
            m_vecpTransactions.push_back(pTransaction);
        }
        return res;
    }
    // The final response to the last NOTIFY sent.
    void AnswerNotify(unsigned uStatus)
    {
        ASSERT_FALSE(m_vecpTransactions.empty());
        // The response goes straight into the request context behind the transaction, without
        // passing through the SIP context. That is why the CSeq can stay "1 NOTIFY" for later
        // NOTIFYs as well.
        CFakeReqCtx* pFake = FakeOf(m_vecpTransactions.back());
        ASSERT_NE(nullptr, pFake);
        CSipPacket* p = Parse(ResponseText(uStatus, "sub-1", Str(m_pUa->GetLocalTag()), "rt", "1 NOTIFY"));
        pFake->ProcessEvents(*p);
        p->Release();
    }
    std::string LastSentState()
    {
        return g_record.vecSent.empty() ? "<none>" : Header(*g_record.vecSent.back(), eHDR_SUBSCRIPTION_STATE);
    }
    // An absolute time on the test clock, in milliseconds, to compare with Now() plus a duration.
    // It is 0 once the subscription has been terminated.
    uint64_t Expiry(const char* pszEvent = "presence", const char* pszId = "")
    {
        return m_pImpl->GetExpirationMs(CString(pszEvent), CString(pszId));
    }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipNotifierSvc* m_pSvc = nullptr;
    CSipNotifierSvc* m_pImpl = nullptr;
    std::vector<ISipClientTransaction*> m_vecpTransactions;
    CRecordingNotifierMgr m_mgr;
};

TEST_F(NotifierTest, UnknownPackageGets489WithOneAllowEventsPerPackageInTokenOrder)
{
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("message-summary"), 3600));
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("dialog"), 3600));
    // A refused duplicate must also leave the list alone: "dialog" appears once in the
    // Allow-Events values below.
    EXPECT_EQ(resFE_DUPLICATE, m_pSvc->AddEvent(CString("dialog"), 10));
    // A missing Event header is treated like an unknown package.
    for (const char* pszHeaders : {"Event: reg\nExpires: 60\n", "Expires: 60\n"})
    {
        m_mgr.vecEvents.clear();
        const CSipPacket* pAnswer = Subscribe(pszHeaders);
        ASSERT_NE(nullptr, pAnswer) << pszHeaders;
        EXPECT_EQ("SIP/2.0 489 Bad Event", StartLine(*pAnswer));
        EXPECT_EQ("dialog, message-summary, presence", AllValues(*pAnswer, eHDR_ALLOW_EVENTS));
        QvResult res = resS_OK;
        const CSipHeader* pAllow = pAnswer->GetHeaderList().Get(eHDR_ALLOW_EVENTS, &res, 0xFFFF);
        ASSERT_NE(nullptr, pAllow);
        // Counts the headers chained after the first, so three packages give 2.
        EXPECT_EQ(2u, pAllow->GetNbNextHeaders()) << "one header per package";
        EXPECT_EQ(std::vector<std::string>{"EvInvalidSubscribe 8002C405"}, m_mgr.vecEvents);
    }
}

// A duration below the package minimum is refused with 423, but 0 is a fetch even though it is
// below 60. An unreadable value such as "abc" is also a fetch, a missing one takes the package's
// 3600, and exactly 60 passes. Since the manager declines with 480, each case starts without a
// dialog and can reuse CSeq 1.
TEST_F(NotifierTest, DurationsAreClassifiedBeforeTheManagerHearsOfThem)
{
    ASSERT_EQ(resS_OK, m_pSvc->SetMinimumExpiration(g_strPresence, 60));
    // The minimum belongs to a package, so one that was not added is refused.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetMinimumExpiration(CString("reg"), 60));
    m_mgr.uAnswer = 480;  // nothing gets created
    const struct
    {
        const char* pszHeaders;
        const char* pszAnswer;
        const char* pszEvent;
    } aCases[] = {
        {"Event: presence\nExpires: 30\n", "SIP/2.0 423 Interval Too Brief", "EvInvalidSubscribe 8002C408"},
        {"Event: presence\nExpires: 0\n", "SIP/2.0 480 Temporarily not available", "EvFetched presence/"},
        {"Event: presence\nExpires: abc\n", "SIP/2.0 480 Temporarily not available", "EvFetched presence/"},
        {"Event: presence;id=4\n", "SIP/2.0 480 Temporarily not available", "EvSubscribed presence/4 3600"},
        {"Event: presence\nExpires: 60\n", "SIP/2.0 480 Temporarily not available", "EvSubscribed presence/ 60"},
    };
    for (const auto& c : aCases)
    {
        m_mgr.vecEvents.clear();
        const CSipPacket* pAnswer = Subscribe(c.pszHeaders);
        ASSERT_NE(nullptr, pAnswer) << c.pszHeaders;
        EXPECT_EQ(c.pszAnswer, StartLine(*pAnswer)) << c.pszHeaders;
        EXPECT_EQ(std::vector<std::string>{c.pszEvent}, m_mgr.vecEvents) << c.pszHeaders;
    }
    const CSipPacket* pAnswer = Subscribe("Event: presence\nExpires: 30\n");
    // Min-Expires gives the package's minimum, not the 30 that was asked for.
    EXPECT_EQ("60", Header(*pAnswer, eHDR_MIN_EXPIRES));
}

TEST_F(NotifierTest, AcceptedSubscribeMakesTheDialogAndNotifiesCarryTheRemainingTime)
{
    const CSipPacket* pAnswer = Subscribe("Event: presence\nExpires: 7200\n");
    ASSERT_NE(nullptr, pAnswer);
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(*pAnswer));
    EXPECT_EQ("7200", Header(*pAnswer, eHDR_EXPIRES));
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", Header(*pAnswer, eHDR_CONTACT));
    EXPECT_EQ(Now() + 7200000u, Expiry());
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState());
    // After 700 ms, 7199300 ms remain, and the NOTIFY carries whole seconds rounded down: 7199.
    Advance(700);
    ASSERT_EQ(resS_OK, Notify(0));
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("NOTIFY sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(*g_record.vecSent[0]));
    EXPECT_EQ("active;expires=7199", LastSentState());
    EXPECT_EQ("presence", Header(*g_record.vecSent[0], eHDR_EVENT));
    EXPECT_EQ(resFE_FAIL, Notify(60)) << "one NOTIFY at a time";
    EXPECT_TRUE(g_record.vecSent.empty());
    AnswerNotify(200);
    EXPECT_EQ("EvSuccess", m_mgr.vecEvents.back());
    // The new expiry counts from now, 700 ms after the start, so it falls at 7199700 ms, 300 ms
    // before the one first granted.
    EXPECT_EQ(Now() + 7199000u, Expiry()) << "the 2xx applies the NOTIFY's expires";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, Notify(7200)) << "beyond the remaining time";
    EXPECT_TRUE(g_record.vecSent.empty());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, Notify(10, static_cast<ISipNotifierSvc::EState>(2)));
    EXPECT_TRUE(g_record.vecSent.empty());
    // A shorter duration is allowed, and its 2xx brings the expiry forward from 7199 to 600
    // seconds. The two advances below then check both sides of that limit: silence at 599999 ms,
    // the report 1 ms later.
    ASSERT_EQ(resS_OK, Notify(600, ISipNotifierSvc::ePENDING));
    EXPECT_EQ("pending;expires=600", LastSentState());
    AnswerNotify(200);
    m_mgr.vecEvents.clear();
    Advance(599999);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    Advance(1);
    EXPECT_EQ(std::vector<std::string>{"EvExpired presence/"}, m_mgr.vecEvents);
    // The package is known but its subscription has run out, hence a state error rather than an
    // argument error. A refresh inside the old dialog gets 481 for the same reason.
    EXPECT_EQ(resFE_INVALID_STATE, Notify(0));
    pAnswer = Subscribe("Event: presence\nExpires: 60\n", 2, Str(m_pUa->GetLocalTag()));
    ASSERT_NE(nullptr, pAnswer);
    EXPECT_EQ("SIP/2.0 481 Subscription Does Not Exist", StartLine(*pAnswer));
}

TEST_F(NotifierTest, TerminateCarriesReasonAndRetryAfterAndEndsAtIts2xx)
{
    ASSERT_NE(nullptr, Subscribe("Event: presence\nExpires: 60\n"));
    const struct
    {
        ISipNotifierSvc::EReason eReason;
        unsigned uRetryAfter;
        const char* pszState;
    } aCases[] = {{ISipNotifierSvc::eNO_REASON, 0, "terminated"},
                  {ISipNotifierSvc::eTIMEOUT, 30, "terminated;reason=timeout;retry-after=30"},
                  {ISipNotifierSvc::eNORESOURCE, 0, "terminated;reason=noresource"}};
    // Each NOTIFY is answered with 500, which leaves the subscription in place for the next case
    // to terminate again. A retry-after of 0 and eNO_REASON add no parameter to the header.
    for (const auto& c : aCases)
    {
        g_record.Reset();
        ISipClientTransaction* pTransaction = nullptr;
        ASSERT_EQ(resS_OK, m_pSvc->Terminate(g_strPresence, CString(), c.eReason, c.uRetryAfter, nullptr, nullptr,
                                             nullptr, nullptr, pTransaction));
        m_vecpTransactions.push_back(pTransaction);
        EXPECT_EQ(c.pszState, LastSentState());
        AnswerNotify(500);
        EXPECT_NE(0u, Expiry()) << "a failed NOTIFY changes nothing";
    }
    g_record.Reset();
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->Terminate(g_strPresence, CString(), ISipNotifierSvc::eNO_REASON, 0, nullptr, nullptr,
                                         nullptr, nullptr, pTransaction));
    m_vecpTransactions.push_back(pTransaction);
    AnswerNotify(200);
    EXPECT_EQ(0u, Expiry());
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState()) << "the dialog usage ended";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->Terminate(CString("reg"), CString(), ISipNotifierSvc::eNO_REASON, 0,
                                                        nullptr, nullptr, nullptr, nullptr, pTransaction));
}

TEST_F(NotifierTest, UnsubscribeEndsWithoutExpiryReport)
{
    ASSERT_NE(nullptr, Subscribe("Event: presence\nExpires: 60\n"));
    m_mgr.vecEvents.clear();
    // With the local tag this reaches the existing subscription, so Expires 0 ends it and is
    // reported as EvTerminated, not as a fetch.
    const CSipPacket* pAnswer = Subscribe("Event: presence\nExpires: 0\n", 2, Str(m_pUa->GetLocalTag()));
    ASSERT_NE(nullptr, pAnswer);
    EXPECT_EQ("0", Header(*pAnswer, eHDR_EXPIRES));
    EXPECT_EQ(0u, Expiry());
    // Passes the original 60 second expiry, which would add an EvExpired if the timer had kept the
    // ended subscription.
    Advance(60000);
    EXPECT_EQ(std::vector<std::string>{"EvTerminated presence/"}, m_mgr.vecEvents);
}

TEST_F(NotifierTest, OneTimerServesEveryExpiryInOrder)
{
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("a"), 100, ISipNotifierSvc::eIMPLICIT));
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("b"), 50, ISipNotifierSvc::eEXPLICIT));
    // With eNO_EXPIRATION the duration of 1 has no effect: "c" is still listed after 100 seconds.
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("c"), 1, ISipNotifierSvc::eNO_EXPIRATION));
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->CreateSubscription(g_strPresence, CString("a"), 10, ISipNotifierSvc::eIMPLICIT));
    // The timer follows the nearest expiry, that of "b", although "a" was created first. When "b"
    // has gone it is set again for what "a" has left, 100 - 50 = 50 seconds.
    EXPECT_EQ(50000u, m_pImpl->GetTimerDelayMs());
    Advance(50000);
    EXPECT_EQ(std::vector<std::string>{"EvExpired presence/b"}, m_mgr.vecEvents);
    EXPECT_EQ(50000u, m_pImpl->GetTimerDelayMs());
    Advance(50000);
    EXPECT_EQ((std::vector<std::string>{"EvExpired presence/b", "EvExpired presence/a"}), m_mgr.vecEvents);
    std::vector<ISipNotifierSvc::SSubscriptionInfo> vecInfo;
    m_pSvc->GetCurrentSubscriptions(vecInfo);
    ASSERT_EQ(1u, vecInfo.size()) << "only the one without expiry is left";
    EXPECT_EQ("c", Str(vecInfo[0].m_strId));
}

TEST_F(NotifierTest, ExtendingAnImplicitSubscriptionTakesEffectAtOnce)
{
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("i"), 10, ISipNotifierSvc::eIMPLICIT));
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("e"), 10, ISipNotifierSvc::eEXPLICIT));
    // Only the implicit kind can be extended: an explicit one gives a state error, an unknown id
    // an argument error.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->ExtendImplicitSubscription(g_strPresence, CString("e"), 20));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->ExtendImplicitSubscription(g_strPresence, CString("x"), 20));
    Advance(10000);
    EXPECT_EQ(2u, m_mgr.vecEvents.size());
    EXPECT_EQ(0u, m_pImpl->GetTimerDelayMs()) << "nothing left to time";
    m_mgr.vecEvents.clear();
    // An implicit subscription that has already expired can still be extended. The 20 seconds
    // count from now, and the timer, idle at 0 until here, starts again.
    ASSERT_EQ(resS_OK, m_pSvc->ExtendImplicitSubscription(g_strPresence, CString("i"), 20));
    EXPECT_EQ(20000u, m_pImpl->GetTimerDelayMs());
    Advance(20000);
    EXPECT_EQ(std::vector<std::string>{"EvExpired presence/i"}, m_mgr.vecEvents);
}

TEST_F(NotifierTest, DurationsAreSixtyFourBitMilliseconds)
{
    // 4294968 seconds are 4294968000 ms, 704 more than 32 bits can hold. A 32-bit value would wrap
    // to 704 ms, and the 1000 ms advance below would then report an expiry.
    ASSERT_EQ(resS_OK, m_pSvc->CreateSubscription(g_strPresence, CString("long"), 4294968, ISipNotifierSvc::eIMPLICIT));
    EXPECT_EQ(Now() + 4294968000ull, Expiry("presence", "long"));
    EXPECT_EQ(4294968000ull, m_pImpl->GetTimerDelayMs());
    Advance(1000);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
}
