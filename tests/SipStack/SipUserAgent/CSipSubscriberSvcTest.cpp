/*
 * Runs the subscriber service on a context that also carries the user agent service, with request
 * contexts faked so that sent packets land in g_record. A test subscribes, hands responses to the
 * fake request context of the pending transaction, and feeds NOTIFYs in through the SIP context.
 * What the service reports is collected as text by the manager, and what it answers is read back
 * from g_record. Subscribe and Notify both clear g_record first, so anything needed from it must
 * be read before the next of these calls. Expiry is checked by advancing the test clock to one
 * millisecond before the due time and then onto it.
 */
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SubscriberTestSupport.h"

using namespace ua_test;

namespace
{
// Records what it hears; answers NOTIFYs with m_uAnswer.
class CRecordingSubscriberMgr : public ISipSubscriberMgr
{
public:
    // Lines have the form "name event/id"; a subscription without an id leaves the slash at the
    // end, as in "EvSuccess message-summary/".
    void EvProgress(ISipSubscriberSvc*, ISipClientEventControl*, const CString& e, const CString& i,
                    const CSipPacket&) override
    {
        vecEvents.push_back("EvProgress " + Str(e) + "/" + Str(i));
    }
    void EvSuccess(ISipSubscriberSvc*, ISipClientEventControl*, const CString& e, const CString& i,
                   const CSipPacket&) override
    {
        vecEvents.push_back("EvSuccess " + Str(e) + "/" + Str(i));
    }
    void EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl*, unsigned int uMin, const CString& e,
                            const CString& i, const CSipPacket&) override
    {
        vecEvents.push_back("EvIntervalTooSmall " + std::to_string(uMin) + " " + Str(e) + "/" + Str(i));
    }
    void EvFailure(ISipSubscriberSvc*, ISipClientEventControl*, const CString& e, const CString& i,
                   const CSipPacket&) override
    {
        vecEvents.push_back("EvFailure " + Str(e) + "/" + Str(i));
    }
    void EvNotified(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                    const CSipPacket&) override
    {
        vecEvents.push_back("EvNotified " + Str(e) + "/" + Str(i));
        if (fnBeforeAnswer)
        {
            std::function<void()> fn;
            // Emptied before it is called, so the hook cannot run a second time if its own work
            // leads to another NOTIFY being reported.
            fn.swap(fnBeforeAnswer);
            fn();
        }
        // Sent after the hook, so whatever the hook does happens while this NOTIFY's transaction
        // is still open.
        pCtrl->SendResponse(uAnswer, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString& e, const CString& i,
                      const CSipPacket&) override
    {
        vecEvents.push_back("EvTerminated " + Str(e) + "/" + Str(i));
        pCtrl->SendResponse(uAnswer, nullptr, nullptr, nullptr);
    }
    // No event control is passed in, so there is nothing to answer with here: the service has its
    // own answer for these NOTIFYs, and the manager just learns the reason.
    void EvInvalidNotify(ISipSubscriberSvc*, void*, const CSipPacket&, QvResult nResult) override
    {
        char sz[16];
        // The cast makes a failure code print as eight plain hex digits, such as 8002C405, which
        // fit the buffer with room for the terminator.
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        vecEvents.push_back(std::string("EvInvalidNotify ") + sz);
    }
    // This report and EvExpired carry no packet, since they come from the passing of time and not
    // from a message.
    void EvExpiring(ISipSubscriberSvc*, const CString& e, const CString& i) override
    {
        vecEvents.push_back("EvExpiring " + Str(e) + "/" + Str(i));
    }
    void EvExpired(ISipSubscriberSvc*, const CString& e, const CString& i) override
    {
        vecEvents.push_back("EvExpired " + Str(e) + "/" + Str(i));
    }

    unsigned uAnswer = 200;
    // Runs once, while the next NOTIFY is still unanswered.
    std::function<void()> fnBeforeAnswer;
    std::vector<std::string> vecEvents;
};

const CString g_strMwi("message-summary");
}  // namespace

// Holds one context with one registered event and at most one client transaction at a time. Tests
// read dialog state and expiry through the concrete class, since they compare the service's inner
// state with what it reports.
class SubscriberTest : public CCoreThreadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CCoreThreadFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc());
        // The user agent service is attached along with the subscriber service, which sends its
        // requests in that dialog and ends its usage there.
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipSubscriberSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pSvc = Query<ISipSubscriberSvc>(m_pContext, IID_ISipSubscriberSvc);
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSvc);
        m_pImpl = static_cast<CSipSubscriberSvc*>(m_pSvc);
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUa, "sip:bob@127.0.0.1:5070"));
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
        // An event has to be registered before it can be subscribed to; Subscribe refuses unknown
        // ones.
        ASSERT_EQ(resS_OK, m_pSvc->AddEvent(g_strMwi, 1800));
    }
    // References go first, then the context is cleared and released, and the service class is
    // finalized once nothing uses it.
    void TearDown() override
    {
        ReleaseTransaction();
        m_pSvc->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Checked after the context is gone, so an entry still present was left behind by it.
        EXPECT_TRUE(m_matchers.IsEmpty());
        CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
        CCoreThreadFixture::TearDown();
    }
    // May be called with nothing held. Call it before passing m_pTransaction to Subscribe or
    // Terminate, which write a new pointer there and would lose the reference held until then.
    void ReleaseTransaction()
    {
        if (m_pTransaction != nullptr)
        {
            m_pTransaction->ReleaseIfRef();
            m_pTransaction = nullptr;
        }
    }
    // Starts from an empty record, so vecSent[0] is this SUBSCRIBE, and leaves its transaction in
    // m_pTransaction for Respond. An empty pszId means a subscription without an id.
    QvResult Subscribe(unsigned uExpiresS, const char* pszId = "")
    {
        ReleaseTransaction();
        g_record.Reset();
        return m_pSvc->Subscribe(g_strMwi, CString(pszId), uExpiresS, nullptr, nullptr, nullptr, nullptr,
                                 m_pTransaction);
    }
    // Read from the user agent on each use and not stored, so that built packets fit the dialog as
    // it is at that moment.
    std::string CallId() { return Str(m_pUa->GetCallId().GetTokenForm().m_tok1); }
    std::string LocalTag() { return Str(m_pUa->GetLocalTag()); }
    // A response to the pending SUBSCRIBE, given to its request context.
    void Respond(unsigned uStatus, const std::string& rstrExtra = "", const std::string& rstrRemoteTag = "peer")
    {
        // A failure here leaves just this helper; the test itself goes on.
        ASSERT_NE(nullptr, m_pTransaction);
        CFakeReqCtx* pFake = FakeOf(m_pTransaction);
        ASSERT_NE(nullptr, pFake);
        // The CSeq is fixed at 1, which fits the first SUBSCRIBE. Tests that answer an
        // un-SUBSCRIBE build their own response with CSeq 2.
        CSipPacket* p = Parse(ResponseText(uStatus, CallId(), LocalTag(), rstrRemoteTag, "1 SUBSCRIBE", rstrExtra));
        pFake->ProcessEvents(*p);
        p->Release();
    }
    // A NOTIFY through the SIP context; gives the status line of what was answered.
    std::string Notify(const std::string& rstrHeaders, const std::string& rstrFromTag = "peer",
                       std::string strToTag = "<ours>", unsigned uCSeq = 1)
    {
        g_record.Reset();
        SRequest r;
        r.strMethod = "NOTIFY";
        r.strCallId = CallId();
        r.strFromTag = rstrFromTag;
        // "<ours>" stands for the local tag, which is known only at run time. Any other text is
        // used as given, and an empty one tests a NOTIFY without our tag.
        r.strToTag = strToTag == "<ours>" ? LocalTag() : strToTag;
        r.uCSeq = uCSeq;
        r.strExtra = rstrHeaders;
        CSipPacket* p = Parse(RequestText(r));
        m_pContext->OnPacketReceived(*p);
        p->Release();
        return g_record.vecSent.empty() ? "<none>" : StartLine(*g_record.vecSent.back());
    }
    // An absolute clock time in milliseconds, hence the comparisons with Now() plus a span; 0
    // means that no such subscription is running.
    uint64_t Expiry(const char* pszId = "") { return m_pImpl->GetExpirationMs(g_strMwi, CString(pszId)); }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipSubscriberSvc* m_pSvc = nullptr;
    CSipSubscriberSvc* m_pImpl = nullptr;
    ISipClientTransaction* m_pTransaction = nullptr;
    CRecordingSubscriberMgr m_mgr;
};

TEST_F(SubscriberTest, SubscribeBuildsEventAndExpiresAndA2xxNeverGrantsMore)
{
    ASSERT_EQ(resS_OK, Subscribe(3600, "7"));
    ASSERT_EQ(1u, g_record.vecSent.size());
    const CSipPacket& rSent = *g_record.vecSent[0];
    EXPECT_EQ("SUBSCRIBE sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(rSent));
    EXPECT_EQ("message-summary;id=7", Header(rSent, eHDR_EVENT));
    EXPECT_EQ("3600", Header(rSent, eHDR_EXPIRES));
    EXPECT_EQ(CSipSubscriberSvc::eDIALOG_PENDING, m_pImpl->GetDialogState(g_strMwi, CString("7")));
    // A separate pointer, so that the refused call cannot disturb the transaction that Respond
    // needs next.
    ISipClientTransaction* pOther = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->Subscribe(g_strMwi, CString("7"), 60, nullptr, nullptr, nullptr, nullptr, pOther))
        << "already active";
    EXPECT_EQ(nullptr, pOther);
    // The peer grants 7200 s where 3600 s was asked; the smaller value wins, giving 3600 * 1000 =
    // 3600000 ms from now.
    Respond(200, "Expires: 7200\n");
    EXPECT_EQ(Now() + 3600000u, Expiry("7"));
    EXPECT_EQ(CSipSubscriberSvc::eIN_DIALOG, m_pImpl->GetDialogState(g_strMwi, CString("7")));
    EXPECT_EQ(std::vector<std::string>{"EvSuccess message-summary/7"}, m_mgr.vecEvents);

    // A NOTIFY may shorten it to 60 s, never lengthen it.
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary;id=7\nSubscription-State: active;expires=7200\n"));
    EXPECT_EQ(Now() + 3600000u, Expiry("7"));
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary;id=7\nSubscription-State: active;expires=60\n"));
    EXPECT_EQ(Now() + 60000u, Expiry("7"));
    m_mgr.vecEvents.clear();
    // The two steps bracket the shortened expiry: silent at 59,999 ms, reported at 60,000 ms.
    Advance(59999);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    Advance(1);
    EXPECT_EQ(std::vector<std::string>{"EvExpired message-summary/7"}, m_mgr.vecEvents);
    EXPECT_EQ(0u, Expiry("7"));
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState()) << "the usage ended with the subscription";
}

TEST_F(SubscriberTest, ExpiriesAreSixtyFourBitMilliseconds)
{
    // 4294968 s is 4294968000 ms: in 32 bits it would wrap to 704 ms.
    ASSERT_EQ(resS_OK, Subscribe(4294968));
    Respond(200, "Expires: 4294968\n");
    EXPECT_EQ(Now() + 4294968000ull, Expiry());
    // Longer than the 704 ms of a wrapped value, so a 32-bit expiry would already have been
    // reported by now.
    Advance(1000);
    EXPECT_TRUE(m_mgr.vecEvents.size() == 1) << "nothing but the success";
    // After one second 4294968000 - 1000 = 4294967000 ms remain, exactly what this NOTIFY offers,
    // so the expiry stays where it was.
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary\nSubscription-State: active;expires=4294967\n"));
    EXPECT_EQ(Now() + 4294967000ull, Expiry());
}

TEST_F(SubscriberTest, NotifyBeforeThe2xxCompletesTheDialogOnce)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    // The NOTIFY overtakes the response to the SUBSCRIBE. Its From tag becomes the remote tag and
    // completes the dialog, so the 200 that follows with the same tag must not complete it again
    // but still has to be reported as a success.
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary\nSubscription-State: pending\n", "early"));
    EXPECT_EQ(CSipSubscriberSvc::eIN_DIALOG, m_pImpl->GetDialogState(g_strMwi, CString()));
    EXPECT_EQ("early", Str(m_pUa->GetRemoteTag()));
    Respond(200, "Expires: 3600\n", "early");
    EXPECT_EQ("early", Str(m_pUa->GetRemoteTag()));
    EXPECT_EQ((std::vector<std::string>{"EvNotified message-summary/", "EvSuccess message-summary/"}), m_mgr.vecEvents);
}

TEST_F(SubscriberTest, AfterTerminateOnlyTheFinalNotifyIsTakenOrItExpiresAtTheTransactionTimeout)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    Respond(200, "Expires: 3600\n");
    ReleaseTransaction();
    g_record.Reset();
    // Ending a subscription sends another SUBSCRIBE, this time with Expires 0. The subscription
    // then lives on for a while to wait for the peer's last NOTIFY.
    ASSERT_EQ(resS_OK, m_pSvc->Terminate(g_strMwi, CString(), nullptr, nullptr, nullptr, m_pTransaction));
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("0", Header(*g_record.vecSent[0], eHDR_EXPIRES));
    CFakeReqCtx* pFake = FakeOf(m_pTransaction);
    CSipPacket* p = Parse(ResponseText(200, CallId(), LocalTag(), "peer", "2 SUBSCRIBE"));
    pFake->ProcessEvents(*p);
    p->Release();
    m_mgr.vecEvents.clear();
    // The tags fit the dialog, but the state is "active" and not "terminated", so the NOTIFY is
    // refused and kept from the manager.
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist",
              Notify("Event: message-summary\nSubscription-State: active\n", "peer", "<ours>", 2));
    EXPECT_TRUE(m_mgr.vecEvents.empty()) << "not reported";
    // The clock has stood still since Terminate, so this wait is the full transaction timeout less
    // one millisecond. If the final NOTIFY never comes, the subscription ends at that point with
    // EvExpired.
    Advance(CSipTransaction::ms_uTimeoutTimerMs - 1);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    Advance(1);
    EXPECT_EQ(std::vector<std::string>{"EvExpired message-summary/"}, m_mgr.vecEvents);
}

TEST_F(SubscriberTest, FinalNotifyAfterTerminateIsReported)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    // A 200 without Expires still sets up the subscription.
    Respond(200);
    ReleaseTransaction();
    ASSERT_EQ(resS_OK, m_pSvc->Terminate(g_strMwi, CString(), nullptr, nullptr, nullptr, m_pTransaction));
    m_mgr.vecEvents.clear();
    // The final NOTIFY is taken although the un-SUBSCRIBE has had no response yet.
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary\nSubscription-State: terminated;reason=timeout\n"));
    EXPECT_EQ(std::vector<std::string>{"EvTerminated message-summary/"}, m_mgr.vecEvents);
}

// The un-SUBSCRIBE leaves while a NOTIFY is still being handled: answering that NOTIFY must not
// end the dialog, or the terminating NOTIFY finds nothing and gets 481.
TEST_F(SubscriberTest, UnsubscribeDuringAnUnansweredNotifyStillTakesTheTerminatingNotify)
{
    // Both orders of the last two messages run on the same service. The second pass also shows
    // that the first left nothing behind, as its Subscribe uses the same event and id.
    for (const bool bFinalNotifyFirst : {true, false})
    {
        SCOPED_TRACE(bFinalNotifyFirst ? "terminating NOTIFY before the 200" : "200 before the terminating NOTIFY");
        ASSERT_EQ(resS_OK, Subscribe(3600));
        Respond(200, "Expires: 3600\n");
        // The hook writes a new transaction into m_pTransaction, so the old one is let go before
        // it can run.
        ReleaseTransaction();
        // Runs inside EvNotified, so the un-SUBSCRIBE is sent before the NOTIFY gets its 200.
        m_mgr.fnBeforeAnswer = [this] {
            EXPECT_EQ(resS_OK, m_pSvc->Terminate(g_strMwi, CString(), nullptr, nullptr, nullptr, m_pTransaction));
        };
        m_mgr.vecEvents.clear();
        EXPECT_EQ("SIP/2.0 200 OK",
                  Notify("Event: message-summary\nSubscription-State: active\n", "peer", "<ours>", 2));
        ASSERT_NE(nullptr, m_pTransaction) << "the un-SUBSCRIBE left";
        // The 200 to the NOTIFY has gone out by now and the dialog must still stand, since the
        // terminating NOTIFY has to find it.
        EXPECT_EQ(CSipSubscriberSvc::eIN_DIALOG, m_pImpl->GetDialogState(g_strMwi, CString()));
        const auto respondToUnsubscribe = [this] {
            CSipPacket* p = Parse(ResponseText(200, CallId(), LocalTag(), "peer", "2 SUBSCRIBE"));
            FakeOf(m_pTransaction)->ProcessEvents(*p);
            p->Release();
        };
        if (!bFinalNotifyFirst)
        {
            respondToUnsubscribe();
        }
        EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary\nSubscription-State: terminated;reason=timeout\n",
                                           "peer", "<ours>", 3));
        if (bFinalNotifyFirst)
        {
            respondToUnsubscribe();
        }
        // The final NOTIFY and the response to the un-SUBSCRIBE are each reported once, in the
        // order they arrive; neither swallows the other.
        const std::vector<std::string> vecSuccessLast{"EvNotified message-summary/", "EvTerminated message-summary/",
                                                      "EvSuccess message-summary/"};
        const std::vector<std::string> vecSuccessFirst{"EvNotified message-summary/", "EvSuccess message-summary/",
                                                       "EvTerminated message-summary/"};
        EXPECT_EQ(bFinalNotifyFirst ? vecSuccessLast : vecSuccessFirst, m_mgr.vecEvents);
        EXPECT_EQ(CSipSubscriberSvc::eNOT_IN_DIALOG, m_pImpl->GetDialogState(g_strMwi, CString()));
        EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState()) << "the dialog usage ended once";
        EXPECT_EQ(0u, Expiry()) << "over, and free for a new SUBSCRIBE at once";
        // Runs through the whole wait for a final NOTIFY. A timer still armed from Terminate would
        // add an EvExpired as a fourth event.
        Advance(CSipTransaction::ms_uTimeoutTimerMs);
        EXPECT_EQ(3u, m_mgr.vecEvents.size()) << "nothing more: the subscription is over";
        EXPECT_EQ(0u, Expiry());
    }
}

TEST_F(SubscriberTest, IntervalTooSmallLeavesTheSubscriptionFreeForANewSubscribe)
{
    ASSERT_EQ(resS_OK, Subscribe(60));
    // The service reports the minimum and stops there: it drops the subscription and its dialog
    // usage and leaves a new try to the caller.
    Respond(423, "Min-Expires: 1800\n");
    EXPECT_EQ(std::vector<std::string>{"EvIntervalTooSmall 1800 message-summary/"}, m_mgr.vecEvents);
    EXPECT_EQ(0u, Expiry());
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState());
    // Same event and id as before; this would be refused as already active if the 423 had left the
    // subscription in place.
    EXPECT_EQ(resS_OK, Subscribe(1800));
    Respond(423, "Min-Expires: soon\n");
    EXPECT_EQ("EvFailure message-summary/", m_mgr.vecEvents.back()) << "an unreadable Min-Expires is a failure";
}

TEST_F(SubscriberTest, NotifiesOutsideTheSubscriptionsDialogAreRefusedUnreported)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    // Before the dialog is confirmed only the To tag counts.
    EXPECT_EQ("SIP/2.0 481 Subscription does not exist",
              Notify("Event: message-summary\nSubscription-State: active\n", "peer", "not-ours"));
    EXPECT_EQ(CSipSubscriberSvc::eDIALOG_PENDING, m_pImpl->GetDialogState(g_strMwi, CString()))
        << "a foreign NOTIFY completes nothing";
    Respond(200, "Expires: 3600\n");
    m_mgr.vecEvents.clear();
    // Now that the 200 has set the remote tag, both tags must match. The cases are a wrong From
    // tag, a wrong To tag and no To tag at all.
    const struct
    {
        const char* pszFromTag;
        const char* pszToTag;
    } aCases[] = {{"intruder", "<ours>"}, {"peer", "not-ours"}, {"peer", ""}};
    for (const auto& c : aCases)
    {
        // Each NOTIFY offers 10 s, less than what is left, so one taken by mistake would show in
        // the expiry checked below.
        EXPECT_EQ("SIP/2.0 481 Subscription does not exist",
                  Notify("Event: message-summary\nSubscription-State: active;expires=10\n", c.pszFromTag, c.pszToTag))
            << c.pszFromTag << " " << c.pszToTag;
    }
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    EXPECT_EQ(Now() + 3600000u, Expiry()) << "the expiry is untouched";
    // With the right tags a NOTIFY is still accepted, so the refusals did no harm to the dialog.
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: message-summary\nSubscription-State: active\n"));
}

TEST_F(SubscriberTest, InvalidNotifiesAreAnsweredAndReported)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    Respond(200);
    // A missing Event header is treated like an event that was never registered, 489. A registered
    // event with an unknown id gets 481, and a missing or blank Subscription-State gets 400.
    const struct
    {
        const char* pszHeaders;
        const char* pszAnswer;
        const char* pszEvent;
    } aCases[] = {
        {"Subscription-State: active\n", "SIP/2.0 489 Bad Event", "EvInvalidNotify 8002C405"},
        {"Event: presence\nSubscription-State: active\n", "SIP/2.0 489 Bad Event", "EvInvalidNotify 8002C405"},
        {"Event: message-summary;id=9\nSubscription-State: active\n", "SIP/2.0 481 Subscription does not exist",
         "EvInvalidNotify 8002C404"},
        {"Event: message-summary\n", "SIP/2.0 400 Missing Subscription-State Header", "EvInvalidNotify 8002C407"},
        {"Event: message-summary\nSubscription-State: \n", "SIP/2.0 400 Missing Subscription-State Header",
         "EvInvalidNotify 8002C407"},
    };
    for (const auto& c : aCases)
    {
        // Cleared for each case, so the comparison demands exactly one report. The tags are right
        // in all of these, which is why they are reported, unlike NOTIFYs from a foreign dialog.
        m_mgr.vecEvents.clear();
        EXPECT_EQ(c.pszAnswer, Notify(c.pszHeaders)) << c.pszHeaders;
        EXPECT_EQ(std::vector<std::string>{c.pszEvent}, m_mgr.vecEvents) << c.pszHeaders;
    }
}

TEST_F(SubscriberTest, HalfOfTheGrantLowersTheExpiringThreshold)
{
    // The threshold of 60 s is longer than the 30 s granted below. Half of the grant, 15 s, takes
    // its place, so EvExpiring is due 30 - 15 = 15 s after the grant.
    ASSERT_EQ(resS_OK, m_pSvc->SetExpiringThreshold(g_strMwi, 60, ISipSubscriberSvc::eTHRESHOLD_HALF_OF_GRANTED));
    ASSERT_EQ(resS_OK, Subscribe(30));
    Respond(200, "Expires: 30\n");
    m_mgr.vecEvents.clear();
    Advance(14999);
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    Advance(1);
    EXPECT_EQ(std::vector<std::string>{"EvExpiring message-summary/"}, m_mgr.vecEvents);
    // 15,000 ms more reach the full 30 s, where the expiry follows its warning.
    Advance(15000);
    EXPECT_EQ((std::vector<std::string>{"EvExpiring message-summary/", "EvExpired message-summary/"}), m_mgr.vecEvents);
}

TEST_F(SubscriberTest, ASubscribeThatCannotBeSentUndoesItsSubscription)
{
    // No target: the request cannot be built.
    m_pUa->SetCurrentTarget(nullptr, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    // A second context of its own, with a user agent that gets no target. The fixture's TearDown
    // does not know it, so this test releases it at the end.
    IPrivateSipContext* pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipSubscriberSvc});
    IPrivateSipUserAgentSvc* pUa = Query<IPrivateSipUserAgentSvc>(pContext, IID_IPrivateSipUserAgentSvc);
    ISipSubscriberSvc* pSvc = Query<ISipSubscriberSvc>(pContext, IID_ISipSubscriberSvc);
    ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*pUa, nullptr));
    ASSERT_EQ(resS_OK, pSvc->SetManager(&m_mgr));
    ASSERT_EQ(resS_OK, pSvc->AddEvent(g_strMwi, 1800));
    ISipClientTransaction* pTransaction = nullptr;
    // The second round starts from what the first failure left. The expiry, dialog state and user
    // agent state must be back to nothing each time, as an entry kept by a failed call would show
    // there.
    for (int n = 0; n < 2; ++n)
    {
        EXPECT_TRUE(
            QV_FAILED(pSvc->Subscribe(g_strMwi, CString("1"), 60, nullptr, nullptr, nullptr, nullptr, pTransaction)));
        EXPECT_EQ(0u, static_cast<CSipSubscriberSvc*>(pSvc)->GetExpirationMs(g_strMwi, CString("1")));
        EXPECT_EQ(CSipSubscriberSvc::eNOT_IN_DIALOG,
                  static_cast<CSipSubscriberSvc*>(pSvc)->GetDialogState(g_strMwi, CString("1")));
        EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, pUa->GetState());
        // Fetch fails for the same reason and must likewise give up the dialog usage it may have
        // begun.
        EXPECT_TRUE(QV_FAILED(pSvc->Fetch(g_strMwi, CString("1"), nullptr, nullptr, nullptr, nullptr, pTransaction)));
        EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, pUa->GetState()) << "the id is free again at once";
    }
    // As long as the 60 s asked for, so an expiry timer started before the send failed would
    // report to m_mgr, which this second service shares.
    Advance(60000);
    EXPECT_TRUE(m_mgr.vecEvents.empty()) << "no timer was left behind";
    pSvc->ReleaseIfRef();
    pUa->ReleaseIfRef();
    pContext->Clear();
    pContext->ReleaseIfRef();
}

TEST_F(SubscriberTest, RegistrationRulesAndCreationNeedsAnOuterObject)
{
    // A second registration is refused even though its time differs; it does not replace the
    // first.
    EXPECT_EQ(resFE_DUPLICATE, m_pSvc->AddEvent(g_strMwi, 10));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetManager(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->SetExpiringThreshold(CString("presence"), 5, ISipSubscriberSvc::eTHRESHOLD_AS_SET));
    ISipClientTransaction* pNone = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->Subscribe(CString("presence"), CString(), 60, nullptr, nullptr, nullptr, nullptr, pNone));
    CEComUnknown* pCreated = nullptr;
    // Without an outer object the service is not created, and the output pointer stays null.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CSipSubscriberSvc::CreateInstance(nullptr, &pCreated));
    EXPECT_EQ(nullptr, pCreated);
    ISipClientTransaction* pTransaction = nullptr;
    // Refreshing or aborting an id with no subscription is an argument error, not a silent
    // success.
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->Refresh(g_strMwi, CString("none"), 0, nullptr, nullptr, nullptr, pTransaction, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->AbortSubscription(g_strMwi, CString("none")));
}
