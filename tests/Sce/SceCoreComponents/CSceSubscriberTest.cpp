// The subscriber against a scripted notifier on 127.0.0.1, on the test clock: retries after
// failures and lost NOTIFYs, refresh timing, the reasons of terminating NOTIFYs, the answers to
// bad NOTIFYs, and watcher-information and resource-list NOTIFYs parsed on the way.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceCoreComponents/CSceSubscriber.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "Framework/Xml/CXmlElement.h"
#include "support/RunOutTransactions.h"
#include "support/SceEngineHarness.h"
#include "support/SipUdpPeer.h"
#include "support/TestFiles.h"

namespace
{
using sce_test::CSceEngineHarness;
using test_support::CSipUdpPeer;

// Records what the subscriber reports (on the core thread) for the test's thread.
class CRecordingMgr : public ISceSubscriberMgr
{
public:
    // Chooses what EvResourceStateUpdate does with the NOTIFY it is given: answer at once with one
    // of three responses, or leave it open for the test.
    enum EAnswer
    {
        eANSWER_200,
        eANSWER_HOLD,  // keeps the NOTIFY unanswered
        eANSWER_488,
        eANSWER_500_RETRY_AFTER
    };

    void EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus eStatus) override
    {
        // Statuses are added on the core thread and read on the test's, so the lock covers the
        // vector on both sides.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.push_back(eStatus);
    }
    void EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl, const CSipMessageBody& rBody) override
    {
        // A body without content of its own is logged with a marker, so that a multipart that was
        // not taken apart can still be recognised in the log.
        const CBlob* pContent = rBody.GetContent();
        // Logged before the answer goes out: once the peer holds the response, the line is already
        // there for the test to read.
        Log("body " + (pContent != nullptr
                           ? std::string(reinterpret_cast<const char*>(pContent->GetData()), pContent->GetSize())
                           : std::string("<multipart>")));
        switch (m_eAnswer)
        {
        case eANSWER_200: pCtrl->SendResponse(200, nullptr, nullptr, nullptr); break;
        case eANSWER_488: pCtrl->SendResponse(488, nullptr, nullptr, nullptr); break;
        case eANSWER_500_RETRY_AFTER:
        {
            // The header list goes to SendResponse and is not released here. It carries a
            // Retry-After of 10 s, which is what makes the subscriber keep the subscription in
            // spite of the 500.
            CHeaderList* pHeaders = new CHeaderList();
            CSipHeader* pRetryAfter = new CSipHeader(eHDR_RETRY_AFTER);
            pRetryAfter->GetTokenForm().m_tok1 = "10";
            pHeaders->Insert(pRetryAfter, CHeaderList::eINSERT_AFTER, false);
            pCtrl->SendResponse(500, nullptr, pHeaders, nullptr);
            break;
        }
        // The test answers later through m_pHeld, from the core thread. Until then the subscriber
        // treats this NOTIFY as pending.
        case eANSWER_HOLD: m_pHeld = pCtrl; break;
        }
    }
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo& rstInfo, bool bFirst) override
    {
        // "first" marks the watcher that opens a document, so the log shows where a new report
        // starts.
        Log(std::string("watcher ") + rstInfo.m_pszId + (bFirst ? " first" : ""));
    }
    void EvWatcherInfoUpdateDone() override { Log("watchers done"); }
    void EvResourceListUpdate(const char* pszUri, CVector<CXmlElement*>&, bool bFull) override
    {
        Log(std::string("list ") + pszUri + (bFull ? " full" : " partial"));
    }
    void EvResourceListUpdateDone() override { Log("lists done"); }
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo* pstInfo) override
    {
        std::string strLine = std::string("resource ") + pstInfo->m_pszResourceUri;
        // One word is added per instance, so a resource without instances ends after its URI. That
        // is how the log tells "no instance" from an instance without a body (" nobody").
        for (unsigned int i = 0; i < pstInfo->m_vecpInstances.GetSize(); ++i)
        {
            strLine += pstInfo->m_vecpInstances[i]->m_pBody != nullptr ? " body" : " nobody";
        }
        Log(strLine);
    }

    // Returns a copy made under the lock, which the caller can walk through while the core thread
    // goes on recording.
    std::vector<ESubscriptionStatus> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStatuses;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines;
    }
    // Empties the records but leaves m_eAnswer and m_pHeld as they are, so a test that loops keeps
    // its chosen answer.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.clear();
        m_vecLines.clear();
    }
    // Takes no lock itself: Statuses() does, and a std::mutex must not be locked twice by the same
    // thread. The loop runs over the copy.
    bool HasStatus(ESubscriptionStatus eStatus)
    {
        for (ESubscriptionStatus e : Statuses())
        {
            if (e == eStatus)
            {
                return true;
            }
        }
        return false;
    }

    // Set by the test before it sends the NOTIFY the answer is meant for.
    EAnswer m_eAnswer = eANSWER_200;
    ISipServerEventControl* m_pHeld = nullptr;

private:
    void Log(const std::string& rstrLine)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.push_back(rstrLine);
    }
    std::mutex m_mutex;
    std::vector<ESubscriptionStatus> m_vecStatuses;
    std::vector<std::string> m_vecLines;
};

// Each test drives three parties: the subscriber on the core thread, m_peer as the notifier over
// real UDP, and the clock, which moves only when the test advances it. Delays of minutes or a day
// thus pass at once, while packets and state changes are awaited in real time. Calls to the
// subscriber go through m_engine.Run.
class CSceSubscriberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Created before the engine starts, because the engine's timers are to run on this clock
        // from the beginning.
        m_pClock.reset(new CTestClock(1000));
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, m_engine.Startup());
        // The peer has to know the engine's port for the NOTIFYs it sends on its own; 0 stands for
        // a listen that failed.
        const uint16_t uPort = m_engine.ListenUdp();
        ASSERT_NE(0, uPort);
        m_peer.SetRemotePort(uPort);
        // The result is carried out of the lambda and checked after it, because an ASSERT inside
        // would leave the lambda and not SetUp().
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&m_pUser));
            CNameAddr address;
            address.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            m_pUser->SetUserAddress(address);
            res = CreateEComInstance(&CLSID_CSceSubscriber, nullptr, &IID_ISceSubscriber,
                                     reinterpret_cast<void**>(&m_pSubscriber));
            // Each step runs only if the one before it succeeded, so res keeps the first failure.
            if (res == resS_OK)
            {
                res = m_pSubscriber->SetManager(&m_mgr);
            }
            if (res == resS_OK)
            {
                res = m_pSubscriber->SetConfiguration(m_pUser);
            }
        });
        ASSERT_EQ(resS_OK, res);
    }
    void TearDown() override
    {
        // Done on the core thread, and the subscriber goes before the user configuration it was
        // set up with.
        m_engine.Run([&] {
            if (m_pSubscriber != nullptr)
            {
                m_pSubscriber->ReleaseIfRef();
            }
            if (m_pUser != nullptr)
            {
                m_pUser->ReleaseIfRef();
            }
        });
        // The stack's shutdown waits for its transactions, whose timers run on the test clock.
        test_support::RunOutTransactions(*m_pClock);
        m_engine.TearDown();
        // The clock goes last, after the engine that reads it.
        m_pClock.reset();
    }

    // bUdpOnly false: the resource without a transport, so that the stack fails over to TCP too.
    QvResult Subscribe(unsigned int uPeriodS, ESipEventType eEvent = eSIPEVENTTYPE_MESSAGE_SUMMARY,
                       bool bWatcherInfo = false, bool bUdpOnly = true)
    {
        // A failure to begin with, so that res shows success only when the call itself reported
        // it.
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            // A new address for every call. It is not released here because the subscriber takes
            // it, also when it refuses the subscription.
            CNameAddr* pResource = new CNameAddr();
            const std::string strUri =
                "<sip:resource@127.0.0.1:" + std::to_string(m_peer.GetPort()) + (bUdpOnly ? ";transport=udp>" : ">");
            const char* pcPos = strUri.c_str();
            pResource->Parse(pcPos, CNameAddr::eANGLE_BRACKETS_REQUIRED);
            // For watcher information the caller passes the watched package;
            // eSIPEVENTTYPE_PRESENCE leaves as "presence.winfo" in the Event header.
            res = bWatcherInfo
                      ? m_pSubscriber->SubscribeWatcherInfo(pResource, nullptr, eEvent, uPeriodS, nullptr, nullptr)
                      : m_pSubscriber->Subscribe(pResource, nullptr, eEvent, uPeriodS, nullptr, nullptr, nullptr);
        });
        return res;
    }
    QvResult OnCoreRefresh()
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] { res = m_pSubscriber->Refresh(nullptr, nullptr); });
        return res;
    }
    ISceSubscriberMgr::ESubscriptionStatus Status()
    {
        ISceSubscriberMgr::ESubscriptionStatus e = ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
        m_engine.Run([&] { e = m_pSubscriber->GetSubscriptionState(); });
        return e;
    }
    // Polls the subscriber's own state, not the statuses the manager recorded. The two can differ:
    // after a user event the state is terminated while the manager was told a status of its own.
    bool WaitForStatus(ISceSubscriberMgr::ESubscriptionStatus eStatus)
    {
        return CSceEngineHarness::WaitUntil([&] { return Status() == eStatus; }, 5);
    }
    // True once the subscriber has taken a response with that code (the last packet it received).
    bool WaitForResponse(int nCode)
    {
        return CSceEngineHarness::WaitUntil(
            [&] {
                bool bTaken = false;
                m_engine.Run([&] {
                    ISceBasicExtensionControl* pControl = nullptr;
                    // QueryIf hands out a reference, which is given back at the end of the lambda
                    // whatever the packet turned out to be.
                    m_pSubscriber->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
                    const CSipPacket* pPacket = nullptr;
                    pControl->GetLastReceivedPacket(pPacket);
                    // The last packet may be a request such as a NOTIFY, which has no status line,
                    // so that is checked before the code is read.
                    bTaken = pPacket != nullptr && pPacket->GetStatusLine() != nullptr &&
                             pPacket->GetStatusLine()->GetStatusCode() == nCode;
                    if (pPacket != nullptr)
                    {
                        // The packet comes with a reference too, but only when there was one to
                        // hand out.
                        pPacket->Release();
                    }
                    pControl->ReleaseIfRef();
                });
                return bTaken;
            },
            5);
    }
    // An accepted subscription whose first NOTIFY said "active".
    CSipUdpPeer::SDialog Activate(unsigned int uPeriodS, const std::string& rstrExpires = "3600")
    {
        // These checks are EXPECTs because an ASSERT returns without a value and so does not
        // compile in a function that returns the dialog.
        EXPECT_EQ(resS_OK, Subscribe(uPeriodS));
        const std::string strSubscribe = m_peer.ReceiveRequest("SUBSCRIBE");
        // The period asked for and the one granted are separate: the notifier grants rstrExpires
        // in the 200 and repeats it in the NOTIFY.
        CSipUdpPeer::SDialog stDialog = m_peer.Accept(strSubscribe, 200, rstrExpires);
        m_peer.Notify(stDialog, "active;expires=" + rstrExpires);
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        // The 200 to the NOTIFY can reach the peer before the test sees the new state, so the
        // dialog is returned only once the state has changed.
        EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED));
        return stDialog;
    }

    std::unique_ptr<CTestClock> m_pClock;
    CSceEngineHarness m_engine;
    CSipUdpPeer m_peer;
    CRecordingMgr m_mgr;
    ISceUserConfig* m_pUser = nullptr;
    ISceSubscriber* m_pSubscriber = nullptr;
};

// The threshold is a third of the period, kept between 2 and 60 s. 1 / 3 gives 0 and is raised to
// 2, 8 / 3 gives 2, 9 / 3 gives 3, 179 / 3 gives 59, and from 180 on it stays at 60.
TEST_F(CSceSubscriberTest, ExpiringThresholdsFollowThePeriod)
{
    const unsigned int auPeriods[] = {1, 8, 9, 179, 180, 3600};
    const unsigned int auThresholds[] = {2, 2, 3, 59, 60, 60};
    for (unsigned int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(auThresholds[i], CSceSubscriber::GetExpiringThreshold(auPeriods[i])) << auPeriods[i];
    }
}

TEST_F(CSceSubscriberTest, A503WithRetryAfterResubscribesOnANewDialogAndA486Fails)
{
    // The only server answers 503: the stack tries it over TCP as well (refused), then the
    // subscriber gets the server's 503 with its Retry-After.
    ASSERT_EQ(resS_OK, Subscribe(3600, eSIPEVENTTYPE_MESSAGE_SUMMARY, false, false));
    const std::string strFirst = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strFirst.empty());
    // The last argument is the compact name of the header ("o" for Event, "i" for Call-ID, "l" for
    // Content-Length), so the check holds whichever form is on the wire.
    EXPECT_EQ("message-summary", CSipUdpPeer::Header(strFirst, "Event", "o"));
    EXPECT_EQ("3600", CSipUdpPeer::Header(strFirst, "Expires"));
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, Status());
    m_peer.Reply(strFirst, 503, "Service Unavailable", "Retry-After: 30\r\n");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY));

    // One millisecond short of the 30 s in Retry-After; the single step further on completes it
    // and has to bring the SUBSCRIBE.
    m_pClock->AdvanceMs(29999);
    // The silence is observed in real time, since a packet sent too early would still need a
    // moment to arrive. 300 ms bounds that wait.
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 300).empty()) << "not before 30 s";
    m_pClock->AdvanceMs(1);
    const std::string strSecond = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSecond.empty()) << Status() << " " << ::testing::PrintToString(m_mgr.Statuses());
    EXPECT_NE(CSipUdpPeer::Header(strFirst, "Call-ID", "i"), CSipUdpPeer::Header(strSecond, "Call-ID", "i"))
        << "a new dialog";
    // This failure brings no Retry-After, and the subscriber gives up at once instead of waiting
    // for another try.
    m_peer.Reply(strSecond, 486, "Busy Here");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
    // The complete history is compared, so an additional or repeated report would fail as well.
    EXPECT_EQ((std::vector<ISceSubscriberMgr::ESubscriptionStatus>{
                  ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY,
                  ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, ISceSubscriberMgr::eSUBSCRIPTION_FAILED}),
              m_mgr.Statuses());
    // Failure is an end state that leaves the same object, with its manager and configuration,
    // ready for another subscription.
    EXPECT_EQ(resS_OK, Subscribe(3600)) << "a failed subscription lets a new one start";
}
}  // namespace

namespace
{
// Two timers follow each other here. The 200 alone leaves the subscriber subscribing; after 64 s
// without a NOTIFY it goes to waiting, and after a further 60 s, its retry delay when nothing else
// was set, it subscribes anew.
TEST_F(CSceSubscriberTest, A200WithoutNotifyFallsBackAt64SecondsAndRetriesAfterTheRetryDelay)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    const std::string strFirst = m_peer.ReceiveRequest("SUBSCRIBE");
    m_peer.Accept(strFirst);
    // The subscriber must have taken the 200 before the clock moves. Advanced earlier, the time
    // would pass before the wait for the NOTIFY had begun, and the 64 s would no longer end where
    // the test looks.
    ASSERT_TRUE(WaitForResponse(200));
    m_pClock->AdvanceMs(63999);
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, Status());
    m_pClock->AdvanceMs(1);
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY));
    m_pClock->AdvanceMs(59999);
    const std::string strEarly = m_peer.ReceiveRequest("SUBSCRIBE", 300);
    EXPECT_TRUE(strEarly.empty()) << "the retry waits 60 s\n" << strFirst << "\n" << strEarly;
    m_pClock->AdvanceMs(1);
    const std::string strSecond = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSecond.empty());
    // The accepted dialog is given up: the retry carries a different Call-ID instead of continuing
    // the first one.
    EXPECT_NE(CSipUdpPeer::Header(strFirst, "Call-ID", "i"), CSipUdpPeer::Header(strSecond, "Call-ID", "i"));
}

TEST_F(CSceSubscriberTest, AnActiveSubscriptionIsRefreshedTheThresholdBeforeItExpires)
{
    // Granted 180 s with a threshold of 60 s, the refresh is due at 180 - 60 = 120 s, that is
    // after 119999 + 1 ms.
    CSipUdpPeer::SDialog stDialog = Activate(180, "180");
    m_pClock->AdvanceMs(119999);
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 300).empty()) << "60 s before the end, not earlier";
    m_pClock->AdvanceMs(1);
    const std::string strRefresh = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strRefresh.empty());
    EXPECT_EQ(stDialog.m_strCallId, CSipUdpPeer::Header(strRefresh, "Call-ID", "i")) << "in the dialog";
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_REFRESHING));
    // The answer and the NOTIFY both renew the 180 s. The same stDialog is used for the NOTIFY so
    // that it continues the numbering of the first.
    m_peer.Reply(strRefresh, 200, "OK", "Expires: 180\r\n");
    m_peer.Notify(stDialog, "active;expires=180");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED));
}

// One subscriber goes through all seven cases. Each has to end in the failed state, because the
// Activate() of the next case can start only when no subscription is left.
TEST_F(CSceSubscriberTest, TheReasonOfATerminatingNotifyDecidesTheRetry)
{
    // With timeout and deactivated the retry comes after 2 s. Probation follows its Retry-After,
    // 120 s here. Giveup and a missing reason fall back on the 60 s retry delay, while rejected
    // and noresource allow no retry.
    const struct
    {
        const char* m_pszState;
        const char* m_pszExtraHeaders;
        uint64_t m_uRetryMs;  // 0: the subscription fails
    } astCASES[] = {
        {"terminated;reason=timeout", "", 2000},
        {"terminated;reason=deactivated", "", 2000},
        {"terminated;reason=probation", "Retry-After: 120\r\n", 120000},
        {"terminated;reason=giveup", "", 60000},
        {"terminated", "", 60000},
        {"terminated;reason=rejected", "", 0},
        {"terminated;reason=noresource", "", 0},
    };
    for (const auto& rstCase : astCASES)
    {
        SCOPED_TRACE(rstCase.m_pszState);
        m_mgr.Clear();
        CSipUdpPeer::SDialog stDialog = Activate(3600);
        m_peer.Notify(stDialog, rstCase.m_pszState, "", "", rstCase.m_pszExtraHeaders);
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        // Handled before the subtraction below: m_uRetryMs is unsigned, and 0 - 1 would become an
        // enormous clock step.
        if (rstCase.m_uRetryMs == 0)
        {
            EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
            continue;
        }
        ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY));
        m_pClock->AdvanceMs(rstCase.m_uRetryMs - 1);
        EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 200).empty());
        m_pClock->AdvanceMs(1);
        const std::string strRetry = m_peer.ReceiveRequest("SUBSCRIBE");
        ASSERT_FALSE(strRetry.empty());
        // The notifier ended the dialog, so the retry has to open another one with its own
        // Call-ID.
        EXPECT_NE(stDialog.m_strCallId, CSipUdpPeer::Header(strRetry, "Call-ID", "i"));
        // Ends the retried subscription for good, with no further timer, and so clears the way for
        // the next case.
        m_peer.Reply(strRetry, 403, "Forbidden");
        ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
    }
}

// The order matters: the steps up to the 500 leave the subscription active and can share one
// dialog, whereas the invalid state at the end finishes it.
TEST_F(CSceSubscriberTest, BadNotifiesAreAnsweredAndLeaveTheSubscriptionAsItWas)
{
    CSipUdpPeer::SDialog stDialog = Activate(3600);

    // A copy of the dialog with another event id. Call-ID and tags still match, so the id alone
    // makes the subscriber answer 481.
    CSipUdpPeer::SDialog stOther = stDialog;
    stOther.m_strEvent = "message-summary;id=other";
    m_peer.Notify(stOther, "active");
    // The NOTIFY sent on the copy used up a sequence number. It is carried back, or the next one
    // in this dialog would repeat it.
    stDialog.m_uCSeq = stOther.m_uCSeq;
    EXPECT_EQ(481, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY"))) << "no such subscription";
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED, Status());

    m_peer.Notify(stDialog, "ACTIVE;expires=3600");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY"))) << "the state in any case";

    m_mgr.m_eAnswer = CRecordingMgr::eANSWER_HOLD;
    // On a message-summary subscription a watcher-information body is not parsed but handed over
    // as it is, which is why the log shows "body <first/>".
    m_peer.Notify(stDialog, "active", "application/watcherinfo+xml", "<first/>");
    // The second NOTIFY may leave only when the first is certainly held; otherwise the two could
    // arrive before anything was pending.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_mgr.Lines().size() == 1; }, 2)) << m_peer.Receive(100);
    m_peer.Notify(stDialog, "active", "application/watcherinfo+xml", "<second/>");
    const std::string strSecond = m_peer.ReceiveResponse("NOTIFY");
    EXPECT_EQ(491, CSipUdpPeer::StatusCode(strSecond)) << "one NOTIFY at a time";
    // The refused NOTIFY was answered by the subscriber itself and did not reach the manager.
    EXPECT_EQ(std::vector<std::string>{"body <first/>"}, m_mgr.Lines());
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED, Status());
    QvResult res = resFE_FAIL;
    // Sent from the core thread like the immediate answers. The 491 in between has not affected
    // the first NOTIFY, which still gets its own 200.
    m_engine.Run([&] { res = m_mgr.m_pHeld->SendResponse(200, nullptr, nullptr, nullptr); });
    EXPECT_EQ(resS_OK, res);
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY"))) << "the first, answered late";
    m_engine.Run([&] { res = m_mgr.m_pHeld->SendResponse(200, nullptr, nullptr, nullptr); });
    EXPECT_EQ(resFE_INVALID_STATE, res) << "nothing left to answer";

    // A 500 alone would end the subscription; the Retry-After that goes with it says the notifier
    // may try again later, so the state stays active.
    m_mgr.m_eAnswer = CRecordingMgr::eANSWER_500_RETRY_AFTER;
    m_peer.Notify(stDialog, "active", "application/watcherinfo+xml", "<third/>");
    EXPECT_EQ(500, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED, Status()) << "a failure with Retry-After keeps it";

    // The subscriber rejects an unknown state on its own with 400 and no Retry-After, and by that
    // its own answer ends the subscription.
    m_peer.Notify(stDialog, "foo");
    const std::string strInvalid = m_peer.ReceiveResponse("NOTIFY");
    EXPECT_EQ(400, CSipUdpPeer::StatusCode(strInvalid));
    EXPECT_EQ("Invalid Subscription-State Header", CSipUdpPeer::ReasonPhrase(strInvalid));
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED)) << "a failure without Retry-After ends it";
}

TEST_F(CSceSubscriberTest, WatcherInfoFullThenPartialWithAGapRefreshesOnceAndANewSubscriptionStartsAtVersion0)
{
    const std::string strFull = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3858-watcherinfo.xml");
    const std::string strPartial =
        test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3858-watcherinfo-partial.xml");
    // Both rounds use the same subscriber and the same documents. The second passes only if a new
    // subscription forgets the last version of the previous one, so that the full document is
    // again taken as a start.
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        SCOPED_TRACE(nRound);
        m_mgr.Clear();
        ASSERT_EQ(resS_OK, Subscribe(3600, eSIPEVENTTYPE_PRESENCE, true));
        const std::string strSubscribe = m_peer.ReceiveRequest("SUBSCRIBE");
        EXPECT_EQ("presence.winfo", CSipUdpPeer::Header(strSubscribe, "Event", "o"));
        CSipUdpPeer::SDialog stDialog = m_peer.Accept(strSubscribe);
        m_peer.Notify(stDialog, "active;expires=3600", "application/watcherinfo+xml", strFull);
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        // The version of this document does not follow directly on that of the full one. Its
        // watcher is still reported and the NOTIFY still answered 200; the gap leads to a refresh
        // besides.
        m_peer.Notify(stDialog, "active;expires=3600", "application/watcherinfo+xml", strPartial);
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        const std::string strRefresh = m_peer.ReceiveRequest("SUBSCRIBE");
        ASSERT_FALSE(strRefresh.empty()) << "the gap asks for the full state " << Status()
                                         << ::testing::PrintToString(m_mgr.Lines())
                                         << ::testing::PrintToString(m_mgr.Statuses());
        EXPECT_EQ(stDialog.m_strCallId, CSipUdpPeer::Header(strRefresh, "Call-ID", "i"));
        // The automatic refresh stays in the dialog and carries no body.
        EXPECT_EQ("0", CSipUdpPeer::Header(strRefresh, "Content-Length", "l"));
        m_peer.Reply(strRefresh, 200, "OK", "Expires: 3600\r\n");
        // The full document gives two watchers and the partial one a single watcher, each closed
        // by its own "watchers done".
        EXPECT_EQ((std::vector<std::string>{"watcher 8ajksjda7s first", "watcher hh8juja87s997-ass7", "watchers done",
                                            "watcher hh8juja87s997-ass7", "watchers done"}),
                  m_mgr.Lines());
        // The gap was noticed once, and the answered refresh must not set off another.
        EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 200).empty()) << "one refresh";

        m_engine.Run([&] { m_pSubscriber->Unsubscribe(); });
        const std::string strEnd = m_peer.ReceiveRequest("SUBSCRIBE");
        EXPECT_EQ("0", CSipUdpPeer::Header(strEnd, "Expires"));
        m_peer.Reply(strEnd, 200, "OK", "Expires: 0\r\n");
        // The notifier confirms the end with a last NOTIFY. Since the subscriber had unsubscribed,
        // the timeout reason leads to no retry here, unlike in an active subscription.
        m_peer.Notify(stDialog, "terminated;reason=timeout");
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        // An ASSERT, because the next round could not subscribe while this subscription was still
        // ending.
        ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED));
    }
}

TEST_F(CSceSubscriberTest, AResourceListNotifyIsReportedPerResourceAndAnUnquotedTypeIsNotOne)
{
    const std::string strFile =
        test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc4662-rlmi-multipart.txt");
    // The first line of the data file is the Content-Type value and everything behind the line
    // break is the body. Both pieces leave the line break itself out.
    const size_t uLineEnd = strFile.find('\n');
    const std::string strType = strFile.substr(0, uLineEnd);
    const std::string strBody = strFile.substr(uLineEnd + 1);
    // The stack takes 1024-byte bodies unless told otherwise.
    QvResult res = resFE_FAIL;
    m_engine.Run([&] {
        // Raised before the subscription starts, so that the multipart body fits when the NOTIFY
        // arrives.
        ISipCoreConfig* pStack = nullptr;
        CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, reinterpret_cast<void**>(&pStack));
        res = pStack->SetMaxPayloadSize(8192);
        pStack->ReleaseIfRef();
        // The presence documents inside are the application's to accept.
        ISceBasicExtensionControl* pControl = nullptr;
        m_pSubscriber->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        // Added with |= so that the payload types the subscriber accepts already stay in place.
        pControl->GetSceSipCapabilities()->m_uPayloads |= eSIPMEDIATYPE_APPLICATION_PIDF_XML;
        pControl->ReleaseIfRef();
    });
    ASSERT_EQ(resS_OK, res);
    ASSERT_EQ(resS_OK, Subscribe(3600, eSIPEVENTTYPE_PRESENCE));
    CSipUdpPeer::SDialog stDialog = m_peer.Accept(m_peer.ReceiveRequest("SUBSCRIBE"));
    m_peer.Notify(stDialog, "active;expires=3600", strType, strBody);
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    // The list comes first, then its resources, then the closing line. Bob and Dave have one
    // instance with a body each; the other two have no instance, so their lines end after the URI.
    EXPECT_EQ(
        (std::vector<std::string>{"list sip:adam-friends@pres.vancouver.example.com full",
                                  "resource sip:bob@vancouver.example.com body",
                                  "resource sip:dave@vancouver.example.com body", "resource sip:ed@dallas.example.net",
                                  "resource sip:adam-friends@stockholm.example.org", "lists done"}),
        m_mgr.Lines());

    m_mgr.Clear();
    std::string strUnquoted = strType;
    // 22 is the length of the quoted text: 20 characters for application/rlmi+xml and 2 for the
    // quotes. Only the quotes disappear, and the body sent afterwards is the same as before.
    strUnquoted.replace(strUnquoted.find("\"application/rlmi+xml\""), 22, "application/rlmi+xml");
    m_peer.Notify(stDialog, "active;expires=3600", strUnquoted, strBody);
    // A "/" is not a token character: the unquoted parameter leaves no usable Content-Type.
    EXPECT_EQ(415, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    EXPECT_TRUE(m_mgr.Lines().empty()) << "not a resource list";
}

TEST_F(CSceSubscriberTest, ARejectedRegistrationEndsTheSubscriptionWithTheUserEventStatus)
{
    CSipUdpPeer::SDialog stDialog = Activate(3600);
    // The event is published on the user configuration, not on the subscriber. The subscriber
    // learns of it through the configuration it was given and unsubscribes by itself.
    m_engine.Run([&] {
        ISceUserEventControl* pControl = nullptr;
        m_pUser->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&pControl));
        pControl->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, m_pUser, nullptr);
        pControl->ReleaseIfRef();
    });
    const std::string strEnd = m_peer.ReceiveRequest("SUBSCRIBE");
    EXPECT_EQ("0", CSipUdpPeer::Header(strEnd, "Expires"));
    // Here the last NOTIFY is sent before the answer to the SUBSCRIBE, the reverse of the order in
    // the watcher-information test.
    m_peer.Notify(stDialog, "terminated");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
    m_peer.Reply(strEnd, 200, "OK", "Expires: 0\r\n");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED));
    // The manager gets the user-event status in place of the ordinary one, though the subscriber's
    // state reads terminated. An application that waits for the ordinary status alone would not
    // notice this end.
    EXPECT_TRUE(m_mgr.HasStatus(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED_BY_USER_EVENT));
    EXPECT_FALSE(m_mgr.HasStatus(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED));
    QvResult res = resS_OK;
    m_engine.Run([&] { res = m_pSubscriber->Abort(); });
    EXPECT_EQ(resFE_INVALID_STATE, res) << "already terminated";
}
}  // namespace

namespace
{
// 4294967295 s, the largest 32-bit number, is cut to 86400 s. The retry is therefore due after
// 86399999 + 1 ms.
TEST_F(CSceSubscriberTest, ARetryAfterBeyondADayWaitsOneDay)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    m_peer.Reply(m_peer.ReceiveRequest("SUBSCRIBE"), 503, "Service Unavailable", "Retry-After: 4294967295\r\n");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY));
    m_pClock->AdvanceMs(86399999);
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 300).empty());
    m_pClock->AdvanceMs(1);
    EXPECT_FALSE(m_peer.ReceiveRequest("SUBSCRIBE").empty());
}

TEST_F(CSceSubscriberTest, RequestsAskedForWhileOneIsOutstandingWaitForItsAnswer)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    const std::string strSubscribe = m_peer.ReceiveRequest("SUBSCRIBE");
    // Being buffered is reported as pending and not as an error; the request leaves once the
    // outstanding one is answered.
    EXPECT_EQ(resSW_ASYNC_PENDING, OnCoreRefresh()) << "buffered behind the SUBSCRIBE";
    EXPECT_EQ(resSW_ASYNC_PENDING, OnCoreRefresh()) << "buffered again";
    // Nothing may leave before the first SUBSCRIBE is answered, even though two refreshes have
    // been asked for.
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 200).empty());
    CSipUdpPeer::SDialog stDialog = m_peer.Accept(strSubscribe);
    // Two requests were buffered but one refresh results: the next SUBSCRIBE after this one is
    // already the unsubscription.
    const std::string strRefresh = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strRefresh.empty()) << "the refresh leaves with the answer";
    EXPECT_EQ(stDialog.m_strCallId, CSipUdpPeer::Header(strRefresh, "Call-ID", "i"));

    QvResult res = resFE_FAIL;
    // Asked for while the refresh is unanswered, so it waits in turn. Once it is buffered, further
    // refreshes are refused because they would come after the end.
    m_engine.Run([&] { res = m_pSubscriber->Unsubscribe(); });
    EXPECT_EQ(resS_OK, res) << "buffered behind the refresh";
    EXPECT_EQ(resFE_INVALID_STATE, OnCoreRefresh()) << "an unsubscription is buffered";
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 200).empty());
    m_peer.Reply(strRefresh, 200, "OK", "Expires: 3600\r\n");
    const std::string strEnd = m_peer.ReceiveRequest("SUBSCRIBE");
    EXPECT_EQ("0", CSipUdpPeer::Header(strEnd, "Expires"));
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_UNSUBSCRIBING));
    // No NOTIFY is needed after a failed unsubscription: the notifier knows no such dialog, so the
    // subscriber goes straight to terminated.
    m_peer.Reply(strEnd, 481, "Call/Transaction Does Not Exist");
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED)) << "a failure ends the unsubscription";
}

// A terminating NOTIFY is not turned away with 491 as an ordinary second one is. The pending
// NOTIFY is closed with 487 first, then the new one gets its 200.
TEST_F(CSceSubscriberTest, ATerminatingNotifyAnswersThePendingOne487First)
{
    CSipUdpPeer::SDialog stDialog = Activate(3600);
    m_mgr.m_eAnswer = CRecordingMgr::eANSWER_HOLD;
    m_peer.Notify(stDialog, "active", "application/watcherinfo+xml", "<held/>");
    // The first NOTIFY must be in the manager's hands before the next is sent, or there would be
    // nothing pending to close.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_mgr.Lines().size() == 1; }));
    m_peer.Notify(stDialog, "terminated;reason=rejected");
    const std::string strFirst = m_peer.ReceiveResponse("NOTIFY");
    const std::string strSecond = m_peer.ReceiveResponse("NOTIFY");
    // Activate() has already used one NOTIFY of the dialog, so the held one is number 3 and the
    // terminating one number 4. The CSeq shows which of them each response belongs to.
    EXPECT_EQ("3 NOTIFY", CSipUdpPeer::Header(strFirst, "CSeq"));
    EXPECT_EQ(487, CSipUdpPeer::StatusCode(strFirst));
    EXPECT_EQ("4 NOTIFY", CSipUdpPeer::Header(strSecond, "CSeq"));
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(strSecond));
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
    EXPECT_TRUE(m_peer.ReceiveResponse("NOTIFY", 200).empty()) << "no NOTIFY answered twice";
}

TEST_F(CSceSubscriberTest, ASubscriptionThatCannotStartFailsAndFreesItsResources)
{
    // A sips resource under a security policy without TLS: the user agent cannot be configured.
    QvResult res = resS_OK;
    m_engine.Run([&] {
        CNameAddr* pResource = new CNameAddr();
        // eSECURE makes this a sips address. The Subscribe() helper builds plain sip addresses, so
        // the call is made directly here.
        pResource->SetSipUri(CString("127.0.0.1"), m_peer.GetPort(), CString("resource"), CSipUri::eSECURE, CString());
        res = m_pSubscriber->Subscribe(pResource, nullptr, eSIPEVENTTYPE_MESSAGE_SUMMARY, 3600, nullptr, nullptr,
                                       nullptr);
    });
    // Whether sips is refused depends on the security policy in force; where it is accepted there
    // is no failed start to look at.
    if (res == resS_OK)
    {
        GTEST_SKIP() << "the user's security policy takes sips here";
    }
    // The failure is told twice, by the return value and by the status to the manager, and it
    // comes before any SUBSCRIBE is sent.
    EXPECT_EQ(resFE_FAIL, res);
    EXPECT_EQ(std::vector<ISceSubscriberMgr::ESubscriptionStatus>{ISceSubscriberMgr::eSUBSCRIPTION_FAILED},
              m_mgr.Statuses());
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_FAILED, Status());
    EXPECT_EQ(resS_OK, Subscribe(3600)) << "nothing of the failed start is left in the way";
    EXPECT_FALSE(m_peer.ReceiveRequest("SUBSCRIBE").empty());
}
}  // namespace

namespace
{
// The empty type leaves the header out while the body is still sent. The subscriber answers 415
// itself, and as that answer has no Retry-After the subscription fails, just as with the invalid
// state above.
TEST_F(CSceSubscriberTest, ABodyWithoutContentTypeIsAnswered415AndEndsTheSubscription)
{
    CSipUdpPeer::SDialog stDialog = Activate(3600);
    m_peer.Notify(stDialog, "active;expires=3600", "", "Messages-Waiting: yes\r\n");
    const std::string strResponse = m_peer.ReceiveResponse("NOTIFY");
    EXPECT_EQ(415, CSipUdpPeer::StatusCode(strResponse));
    // The response names the encoding that is accepted, so the notifier can tell what would be
    // taken.
    EXPECT_EQ("identity", CSipUdpPeer::Header(strResponse, "Accept-Encoding")) << strResponse;
    EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
}
}  // namespace

namespace
{
TEST_F(CSceSubscriberTest, CallsInTheWrongStateOrWithoutArgumentsAreRefusedAndFreeWhatTheyTook)
{
    // No subscription exists yet in this block, so the refusals of Refresh() and Unsubscribe()
    // come from the state, while those of the subscribe calls come from their arguments.
    m_engine.Run([&] {
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSubscriber->SetManager(nullptr));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSubscriber->SetConfiguration(nullptr));
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->SetConfiguration(m_pUser)) << "already set";
        ISceUserConfig* pConfig = nullptr;
        // Gives back the configuration set in SetUp() together with a reference, which is released
        // below.
        m_pSubscriber->GetConfiguration(pConfig);
        EXPECT_EQ(m_pUser, pConfig);
        if (pConfig != nullptr)
        {
            pConfig->ReleaseIfRef();
        }
        m_pSubscriber->SetSubscriptionRetryDelay(90);
        EXPECT_EQ(90u, m_pSubscriber->GetSubscriptionRetryDelay());

        // ASan's leak check sees any argument a refused call keeps.
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  m_pSubscriber->Subscribe(new CNameAddr(), nullptr, eSIPEVENTTYPE_MESSAGE_SUMMARY, 3600,
                                           new CSceCallerPreferences(), nullptr, new CSipMessageBody()))
            << "a resource without URI";
        // This resource is valid, which leaves the period as the reason for the refusal.
        CNameAddr* pResource = new CNameAddr();
        pResource->SetSipUri(CString("127.0.0.1"), 5060, CString("r"), CSipUri::eUNSECURE, CString());
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  m_pSubscriber->SubscribeWatcherInfo(pResource, nullptr, eSIPEVENTTYPE_PRESENCE, 0, nullptr,
                                                      new CSipMessageBody()))
            << "a period of 0";
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->Refresh(nullptr, new CSipMessageBody())) << "nothing to refresh";
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->Unsubscribe()) << "no subscription";
    });
    ASSERT_EQ(resS_OK, Subscribe(3600));
    // Now a SUBSCRIBE is outstanding: neither the parsing switch nor a second subscription is
    // accepted, and both calls leave the running one alone.
    m_engine.Run([&] {
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->EnableNotificationParsing(false));
        CNameAddr* pResource = new CNameAddr();
        pResource->SetSipUri(CString("127.0.0.1"), 5060, CString("r"), CSipUri::eUNSECURE, CString());
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->Subscribe(pResource, nullptr, eSIPEVENTTYPE_MESSAGE_SUMMARY, 3600,
                                                                nullptr, nullptr, nullptr))
            << "one subscription at a time";
        // Abort() ends the subscription at once without waiting for the notifier, so the very next
        // call already finds nothing to abort and the parsing switch is free again.
        EXPECT_EQ(resS_OK, m_pSubscriber->Abort());
        EXPECT_EQ(resFE_INVALID_STATE, m_pSubscriber->Abort());
        EXPECT_EQ(resS_OK, m_pSubscriber->EnableNotificationParsing(false)) << "the subscription is gone";
    });
}
}  // namespace
