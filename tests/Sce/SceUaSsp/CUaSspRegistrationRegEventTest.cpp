// A registration that watches itself through the "reg" event package, against a scripted
// registrar and notifier on 127.0.0.1 and on the test clock: the SUBSCRIBE after the first
// success, and what the RFC 3680 example document, with this device's contact in the states and
// events the registrar may give it, makes of the registration.
#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "support/SipUdpPeer.h"

namespace
{
using namespace reg_test;
using test_support::CSipUdpPeer;
using M = IUaSspRegistrationMgr;

// Copies the whole file through the stream buffer, so blanks and line ends reach the NOTIFY body
// as they are on disk. A file that cannot be opened gives an empty string and no failure here; the
// replacements made on it later then find nothing either.
std::string ReadTestFile(const char* pszName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/sip/" + pszName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces from left to right and resumes the search behind the inserted text, so a replacement
// that contains the searched text is not matched again: "a" to "aa" turns "aba" into "aabaa" and
// stops. rstrFrom must not be empty, since an empty string matches everywhere and the loop would
// not end. A text that does not occur leaves rstrText unchanged, without a report.
void ReplaceAll(std::string& rstrText, const std::string& rstrFrom, const std::string& rstrTo)
{
    for (size_t uPos = rstrText.find(rstrFrom); uPos != std::string::npos;
         uPos = rstrText.find(rstrFrom, uPos + rstrTo.size()))
    {
        rstrText.replace(uPos, rstrFrom.size(), rstrTo);
    }
}

// Records the user events published for the account.
class CUserEventRecorder : public ISceUserEventMgr
{
public:
    // Keeps just the event and its order; the other two arguments are ignored. The lock allows the
    // event to be recorded on one thread while the test reads the list on another.
    void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown*, void*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.push_back(eEvent);
    }
    // Returns a copy made under the lock, so the caller compares a snapshot that a later event
    // cannot change.
    std::vector<EUserEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }

private:
    std::mutex m_mutex;
    std::vector<EUserEvent> m_vecEvents;
};

// Fixture that plays registrar and notifier with one UDP peer. RegisterMonitored() brings the
// account to the registered and subscribed state and fills m_strContact, m_strSubscribe and
// m_dialog; Document() and NotifyDocument() build on these, so they come after it. The tests then
// watch two outlets: the statuses in m_recorder and the requests that arrive at the peer.
class CUaSspRegistrationRegEventTest : public CRegistrationTest
{
protected:
    // The base goes first because m_uLocalPort is read below; a fatal failure there ends this
    // method too, before a peer exists.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CRegistrationTest::SetUp());
        m_pPeer = std::make_unique<CSipUdpPeer>();
        // Reset here as well as at the declaration: should SetUp run again on the same fixture
        // object, TearDown must not remove a recorder that the new account never received.
        m_bEventMgrAdded = false;
        m_pPeer->SetRemotePort(m_uLocalPort);
        // The registrar and the notifier are one peer; the address of record names it.
        m_strAor = "sip:alice@127.0.0.1:" + std::to_string(m_pPeer->GetPort()) + ";transport=udp";
    }

    // Undoes things in the reverse direction before the base does its part: the account was given
    // a pointer to m_events, a member of this fixture, so the recorder is taken off first and the
    // registration terminated next. Either pointer may be null, when a test stopped early or
    // released the component itself.
    void TearDown() override
    {
        m_engine.Run([&] {
            if (m_pUser != nullptr && m_bEventMgrAdded)
            {
                ISceUserEventControl* pControl = nullptr;
                m_pUser->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&pControl));
                pControl->RemoveUserEventMgr(&m_events);
                pControl->ReleaseIfRef();
            }
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->Terminate(false);
            }
        });
        CRegistrationTest::TearDown();
    }

    // Registered at the peer (3600 s granted) with monitoring on, the SUBSCRIBE for "reg" accepted.
    void RegisterMonitored()
    {
        // A fatal assertion in a helper only returns from that helper. The wrapper makes it end
        // this method as well, so that no empty SUBSCRIBE is answered.
        ASSERT_NO_FATAL_FAILURE(RegisterMonitoredUntilSubscribe());
        // The dialog made by this answer is the one in which each later NOTIFY of the test is
        // sent.
        m_dialog = m_pPeer->Accept(m_strSubscribe, 200, "1800");
    }

    // The same up to the SUBSCRIBE, which is left unanswered.
    void RegisterMonitoredUntilSubscribe()
    {
        ASSERT_EQ(
            resS_OK,
            NewAccount({m_pPeer->GetPort()}, 0, ISceUserConfig::eSERVICE_ROUTE_DEFAULT, [&](ISceUserConfig* pUser) {
                CNameAddr address;
                // The angle brackets keep ";transport=udp" a parameter of the URI. Without them
                // SIP reads it as a parameter of the header, and the address of record would lose
                // it.
                const std::string strAor = "<" + m_strAor + ">";
                const char* pcPos = strAor.c_str();
                ASSERT_EQ(resS_OK, address.Parse(pcPos, CNameAddr::eANGLE_BRACKETS_REQUIRED));
                pUser->SetUserAddress(address);
                IUaSspRegistrationConfig* pConfig = nullptr;
                pUser->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pConfig));
                // Monitoring is chosen while the account is being configured, ahead of Register().
                // The 1800 s set next are what the tests expect to find in the Expires header of
                // the SUBSCRIBE.
                pConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_REG_EVENT);
                pConfig->SetRegistrationStateSubscriptionDuration(1800);
                pConfig->ReleaseIfRef();
                ISceUserEventControl* pControl = nullptr;
                pUser->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&pControl));
                // Remembers whether the recorder was really added, because TearDown removes it
                // only then.
                m_bEventMgrAdded = pControl->AddUserEventMgr(&m_events) == resS_OK;
                pControl->ReleaseIfRef();
            }));
        ASSERT_EQ(resS_OK, Register());
        const std::string strRegister = m_pPeer->ReceiveRequest("REGISTER");
        ASSERT_FALSE(strRegister.empty());
        // The user part of the contact is generated, so the test cannot know it beforehand and
        // takes it off the REGISTER. The 200 lists it back with its expiration, and Document()
        // later writes it into the reg-info so that the document speaks about this device. "m" is
        // the compact name of the header.
        m_strContact = CSipUdpPeer::AddressOf(CSipUdpPeer::Header(strRegister, "Contact", "m"));
        m_pPeer->Reply(strRegister, 200, "OK", "Contact: <" + m_strContact + ">;expires=3600\r\n");
        // Statuses arrive asynchronously; comparing the list without this wait could see it half
        // filled.
        ASSERT_TRUE(WaitForStatuses(2));
        EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED}), m_recorder.Statuses());

        m_strSubscribe = m_pPeer->ReceiveRequest("SUBSCRIBE");
        ASSERT_FALSE(m_strSubscribe.empty()) << "no SUBSCRIBE after the REGISTER succeeded";
    }

    // Whether the registration holds a subscriber now.
    bool HasSubscriber()
    {
        QvResult res = resS_OK;
        m_engine.Run([&] {
            void* pInterface = nullptr;
            // Asks for IID_IEComUnknown because that interface is granted whenever a subscriber
            // exists. A request for ISceSubscriber is refused with resFE_INVALID_ARGUMENT, which
            // would say nothing about the subscriber's presence.
            res = m_pRegistration->QuerySubscriber(&IID_IEComUnknown, &pInterface);
            if (pInterface != nullptr)
            {
                // The query hands out a reference. It is given back at once, or the probe itself
                // would keep alive the subscriber whose end the tests wait for.
                static_cast<IEComUnknown*>(pInterface)->ReleaseIfRef();
            }
        });
        // Only resFE_INVALID_STATE means that there is no subscriber; another error still counts
        // as having one.
        return res != resFE_INVALID_STATE;
    }

    // RFC 3680's example document about this account, its first contact being this device's.
    std::string Document(const std::string& rstrState, const std::string& rstrEvent,
                         const std::string& rstrExtraAttributes = std::string(), const char* pszAor = nullptr)
    {
        std::string strDocument = ReadTestFile("rfc3680-reginfo.xml");
        // pszAor lets a test send a document about somebody else while the contact in it stays
        // this device's. Null stands for the account's own address of record.
        ReplaceAll(strDocument, "sip:user@example.com", pszAor != nullptr ? std::string(pszAor) : m_strAor);
        ReplaceAll(strDocument, "sip:user@pc887.example.com", m_strContact);
        // Rewrites the one contact with id 76 and leaves the others as in the example. With
        // "active", "shortened" and expires="60" the result is id="76" state="active"
        // event="shortened" expires="60". The search text must match the file to the character,
        // otherwise the contact stays active and registered.
        ReplaceAll(strDocument, "id=\"76\" state=\"active\" event=\"registered\"",
                   "id=\"76\" state=\"" + rstrState + "\" event=\"" + rstrEvent + "\" " + rstrExtraAttributes);
        return strDocument;
    }

    // A NOTIFY of the subscription with the document; its answer's status code.
    int NotifyDocument(const std::string& rstrDocument)
    {
        // Needs the dialog from RegisterMonitored(). A 200 only says that the NOTIFY was answered:
        // documents that are ignored get it too, so a test must look at statuses and requests to
        // learn what the document did.
        m_pPeer->Notify(m_dialog, "active;expires=1800", "application/reginfo+xml", rstrDocument);
        return CSipUdpPeer::StatusCode(m_pPeer->ReceiveResponse("NOTIFY"));
    }

    std::unique_ptr<CSipUdpPeer> m_pPeer;
    // Written without angle brackets, since it serves as the expected Request-URI of the SUBSCRIBE
    // and as the address of record in the document.
    std::string m_strAor;
    std::string m_strContact;
    // The first SUBSCRIBE, kept whole so that its Call-ID can be compared with that of a later
    // one: equal means the same dialog, different means a new subscription.
    std::string m_strSubscribe;
    // Filled by RegisterMonitored() alone; after RegisterMonitoredUntilSubscribe() there is no
    // accepted dialog to notify in.
    CSipUdpPeer::SDialog m_dialog;
    CUserEventRecorder m_events;
    bool m_bEventMgrAdded = false;
};

// Checks the SUBSCRIBE header by header, then sends a document that confirms what the registration
// already believes. That nothing happens is shown from both sides: no third status and no further
// REGISTER.
TEST_F(CUaSspRegistrationRegEventTest, SubscribesToItsOwnRegistrationOnceRegisteredAndKeepsStillOnAnActiveContact)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    EXPECT_EQ("reg", CSipUdpPeer::Header(m_strSubscribe, "Event", "o"));
    EXPECT_EQ("1800", CSipUdpPeer::Header(m_strSubscribe, "Expires"));
    // Position 0 means that the message starts with this request line, so the Request-URI is the
    // address of record with its port and transport parameter.
    EXPECT_EQ(0u, m_strSubscribe.find("SUBSCRIBE " + m_strAor + " SIP/2.0")) << m_strSubscribe;
    EXPECT_NE(std::string::npos, CSipUdpPeer::Header(m_strSubscribe, "Accept").find("application/reginfo+xml"))
        << m_strSubscribe;
    EXPECT_EQ(1u, m_recorder.m_uSubscribersCreated.load());

    // The example as written: this device active and registered; another contact expired.
    EXPECT_EQ(200, NotifyDocument(Document("active", "registered")));
    // A count that must not grow proves something only after the engine has had time to act on the
    // document.
    Settle();
    EXPECT_EQ(2u, m_recorder.Count());
    EXPECT_TRUE(m_pPeer->ReceiveRequest("REGISTER", 200).empty());

    // The subscriber is reachable through the registration, but not as itself.
    m_engine.Run([&] {
        void* pInterface = nullptr;
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pRegistration->QuerySubscriber(&IID_ISceSubscriber, &pInterface));
        EXPECT_EQ(resS_OK, m_pRegistration->QuerySubscriber(&IID_IEComUnknown, &pInterface));
        static_cast<IEComUnknown*>(pInterface)->ReleaseIfRef();
    });
}

// Follows a rejection to its end: the status and the user event come first, then the subscription
// is closed on the wire, and only after that is the subscriber gone and the component unusable for
// another Register().
TEST_F(CUaSspRegistrationRegEventTest, RejectedContactPublishesTheUserEventAndEndsTheRegistration)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    EXPECT_EQ(200, NotifyDocument(Document("terminated", "rejected")));
    ASSERT_TRUE(WaitForStatuses(3));
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REJECTED}), m_recorder.Statuses());
    EXPECT_EQ(std::vector<ISceUserEventMgr::EUserEvent>{ISceUserEventMgr::eREGISTRATION_REJECTED}, m_events.Events());

    // The subscriber ends its subscription on the user event.
    const std::string strUnsubscribe = m_pPeer->ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strUnsubscribe.empty());
    EXPECT_EQ("0", CSipUdpPeer::Header(strUnsubscribe, "Expires"));
    // The last NOTIFY goes out ahead of the 200 to the SUBSCRIBE with Expires 0, so the engine has
    // to take it while that request is still unanswered.
    m_pPeer->Notify(m_dialog, "terminated;reason=rejected");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_pPeer->ReceiveResponse("NOTIFY")));
    m_pPeer->Reply(strUnsubscribe, 200, "OK", "Expires: 0\r\n");

    // Then the registration is over: the subscriber is gone, no refresh, a new Register is refused.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return !HasSubscriber(); }, 5));
    m_engine.Run([&] { EXPECT_EQ(resFE_INVALID_STATE, m_pRegistration->Register()); });
    // Moves past the whole 3600 s that were granted. A refresh timer left over from the
    // registration would be due in that span and show up as a REGISTER or a fourth status.
    m_pClock->AdvanceMs(3600 * 1000);
    EXPECT_TRUE(m_pPeer->ReceiveRequest("REGISTER", 300).empty());
    EXPECT_EQ(3u, m_recorder.Count());
}

// Terminated contacts whose event asks for a new REGISTER, at once or after a failover.
TEST_F(CUaSspRegistrationRegEventTest, TerminatedContactRegistersAgainByItsEvent)
{
    struct SCase
    {
        const char* m_pszEvent;
        // Further attributes for the contact element, passed on to Document(); empty for none.
        const char* m_pszExtra;
    };
    static const SCase s_astCases[] = {
        {"expired", ""},   {"deactivated", ""}, {"unregistered", ""}, {"probation", "retry-after=\"120\""},
        {"refreshed", ""},  // not an event that ends a contact: handled as deactivated
    };
    // Iterates by reference, because the end of the loop compares the address of the element with
    // that of the last one in the array.
    for (const SCase& rstCase : s_astCases)
    {
        SCOPED_TRACE(rstCase.m_pszEvent);
        ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
        EXPECT_EQ(200, NotifyDocument(Document("terminated", rstCase.m_pszEvent, rstCase.m_pszExtra)));
        if (std::string(rstCase.m_pszEvent) == "probation")
        {
            // The only registrar again: after the first retry back-off.
            ASSERT_TRUE(WaitForStatuses(3));
            EXPECT_EQ(M::eREG_UNREGISTERED, m_recorder.Statuses().back());
            EXPECT_TRUE(m_pPeer->ReceiveRequest("REGISTER", 200).empty());
            m_pClock->AdvanceMs(1000);
        }
        const std::string strRegister = m_pPeer->ReceiveRequest("REGISTER");
        EXPECT_FALSE(strRegister.empty());
        ASSERT_TRUE(WaitForStatuses(3));
        EXPECT_EQ(M::eREG_REGISTERING, m_recorder.Statuses().back());
        EXPECT_TRUE(m_events.Events().empty());
        // Each event needs an account that is registered afresh, as the one just used is left with
        // an unanswered REGISTER. After the last case, index 4 of 5, TearDown does the cleaning up
        // instead.
        if (&rstCase != &s_astCases[std::size(s_astCases) - 1])
        {
            Restart();
        }
    }
}

TEST_F(CUaSspRegistrationRegEventTest, ShortenedContactRefreshesWithinHalfTheNewExpiration)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    EXPECT_EQ(200, NotifyDocument(Document("active", "shortened", "expires=\"60\"")));
    // The new expiration is 60 s and half of it is 30 s, hence 30000 ms. The wait makes sure that
    // the refresh timer is already set; moving the test clock earlier would use up the time before
    // the timer exists.
    ASSERT_TRUE(m_pClock->WaitForTimerDue(m_pClock->GetMs() + 30000));
    // The shortening itself is not reported: the next status comes when the refresh starts.
    EXPECT_EQ(2u, m_recorder.Count());
    m_pClock->AdvanceMs(30000);
    EXPECT_FALSE(m_pPeer->ReceiveRequest("REGISTER").empty()) << "no refresh within 30 s of the shortening";
    ASSERT_TRUE(WaitForStatuses(3));
    EXPECT_EQ(M::eREG_REFRESHING, m_recorder.Statuses().back());
}

TEST_F(CUaSspRegistrationRegEventTest, DocumentAboutAnotherAddressOfRecordChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    // The two documents carry versions 0 and 1, so the second cannot be dropped as stale. What
    // makes them ineffective is then their address of record: one differs in the user, the other
    // in the host. Both reject this device's contact, which would end the registration if it
    // counted.
    unsigned uVersion = 0;
    for (const char* pszAor : {"sip:bob@127.0.0.1", "sip:alice@example.com"})
    {
        std::string strDocument = Document("terminated", "rejected", "", pszAor);
        ReplaceAll(strDocument, "version=\"0\"", "version=\"" + std::to_string(uVersion++) + "\"");
        EXPECT_EQ(200, NotifyDocument(strDocument));
    }
    // Nor does a document that is not reg-info.
    EXPECT_EQ(200, NotifyDocument("<reginfo"));
    Settle();
    EXPECT_EQ(2u, m_recorder.Count());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_TRUE(m_pPeer->ReceiveRequest("REGISTER", 200).empty());
}

// Walks through the version rule with 0, 2, 1 and 3. 2 is not the successor of 0, so an update is
// missing and the full state is asked for; 1 is older than 2 and ignored; 3 follows 2 directly and
// is applied without another SUBSCRIBE.
TEST_F(CUaSspRegistrationRegEventTest, MissedPartialUpdateAsksForTheFullStateAndStaleDocumentsAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    EXPECT_EQ(200, NotifyDocument(Document("active", "registered")));  // version 0, full

    // Version 2 partial: 1 was missed, so the subscription is refreshed in its dialog.
    std::string strPartial = Document("active", "refreshed");
    ReplaceAll(strPartial, "version=\"0\" state=\"full\"", "version=\"2\" state=\"partial\"");
    EXPECT_EQ(200, NotifyDocument(strPartial));
    const std::string strRefresh = m_pPeer->ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strRefresh.empty()) << "no refresh after a missed update";
    // The same Call-ID shows a refresh inside the existing subscription and not a second one.
    EXPECT_EQ(CSipUdpPeer::Header(m_strSubscribe, "Call-ID", "i"), CSipUdpPeer::Header(strRefresh, "Call-ID", "i"));
    EXPECT_EQ("1800", CSipUdpPeer::Header(strRefresh, "Expires"));
    m_pPeer->Reply(strRefresh, 200, "OK", "Expires: 1800\r\n");

    // Version 1 arriving late says nothing any more, even a rejection; version 3 partial is next.
    std::string strLate = Document("terminated", "rejected");
    ReplaceAll(strLate, "version=\"0\" state=\"full\"", "version=\"1\" state=\"partial\"");
    EXPECT_EQ(200, NotifyDocument(strLate));
    std::string strNext = Document("terminated", "deactivated");
    ReplaceAll(strNext, "version=\"0\" state=\"full\"", "version=\"3\" state=\"partial\"");
    EXPECT_EQ(200, NotifyDocument(strNext));
    EXPECT_FALSE(m_pPeer->ReceiveRequest("REGISTER").empty());
    ASSERT_TRUE(WaitForStatuses(3));
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REGISTERING}), m_recorder.Statuses());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_TRUE(m_pPeer->ReceiveRequest("SUBSCRIBE", 200).empty()) << "no gap, no refresh";
}

TEST_F(CUaSspRegistrationRegEventTest, RefusedSubscriptionStartsAgainWithTheNextSuccessfulRegister)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitoredUntilSubscribe());
    m_pPeer->Reply(m_strSubscribe, 403, "Forbidden");
    // The release is awaited before the clock moves, so that the next successful REGISTER finds
    // the registration without a subscriber.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return !HasSubscriber(); }, 5))
        << "the failed subscriber is released";
    EXPECT_EQ(2u, m_recorder.Count()) << "the registration itself goes on";

    // The refresh 600 s before the expiry succeeds: a new subscription, in a new dialog.
    m_pClock->AdvanceMs(3000 * 1000);
    const std::string strRefresh = m_pPeer->ReceiveRequest("REGISTER");
    ASSERT_FALSE(strRefresh.empty());
    m_pPeer->Reply(strRefresh, 200, "OK", "Contact: <" + m_strContact + ">;expires=3600\r\n");
    const std::string strSubscribe = m_pPeer->ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSubscribe.empty());
    EXPECT_EQ("reg", CSipUdpPeer::Header(strSubscribe, "Event", "o"));
    EXPECT_NE(CSipUdpPeer::Header(m_strSubscribe, "Call-ID", "i"), CSipUdpPeer::Header(strSubscribe, "Call-ID", "i"));
    EXPECT_TRUE(HasSubscriber());
    // One for the refused subscription and one for its successor.
    EXPECT_EQ(2u, m_recorder.m_uSubscribersCreated.load());
}

TEST_F(CUaSspRegistrationRegEventTest, UnregisteringEndsTheSubscriptionAndFreesIt)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_pRegistration->Unregister()); });
    const std::string strRemove = m_pPeer->ReceiveRequest("REGISTER");
    ASSERT_FALSE(strRemove.empty());
    // The answer lists no Contact, which in SIP means that no binding is left at the registrar.
    m_pPeer->Reply(strRemove, 200, "OK");
    ASSERT_TRUE(WaitForStatuses(3));
    EXPECT_EQ(M::eREG_TERMINATED, m_recorder.Statuses().back());

    const std::string strUnsubscribe = m_pPeer->ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strUnsubscribe.empty());
    EXPECT_EQ("0", CSipUdpPeer::Header(strUnsubscribe, "Expires"));
    // The subscriber is freed only after the closing exchange: the final NOTIFY is answered, and
    // the SUBSCRIBE with Expires 0 gets its 200.
    m_pPeer->Notify(m_dialog, "terminated;reason=timeout");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_pPeer->ReceiveResponse("NOTIFY")));
    m_pPeer->Reply(strUnsubscribe, 200, "OK", "Expires: 0\r\n");
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return !HasSubscriber(); }, 5));

    // Released by the application, the component goes: nothing holds it for the subscription.
    m_engine.Run([&] {
        // Gives up the test's own reference inside the engine's context. The pointer is cleared so
        // that TearDown does not call Terminate() on a component that was let go.
        m_pRegistration->ReleaseIfRef();
        m_pRegistration = nullptr;
    });
}

TEST_F(CUaSspRegistrationRegEventTest, MultipartBodiesAreSearchedForTheReginfoPart)
{
    ASSERT_NO_FATAL_FAILURE(RegisterMonitored());
    // One complete part that may be skipped, since its handling is optional. It ends without a
    // closing delimiter, so the test can append either "--b1--" or another part.
    const std::string strText = "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: render;handling=optional"
                                "\r\n\r\nhello\r\n";

    // Without a reg-info part: answered, ignored.
    m_pPeer->Notify(m_dialog, "active;expires=1800", "multipart/mixed;boundary=b1", strText + "--b1--\r\n");
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_pPeer->ReceiveResponse("NOTIFY")));

    // The reg-info part among others is read: this device deactivated, so it registers again.
    const std::string strMixed = strText + "--b1\r\nContent-Type: application/reginfo+xml\r\n\r\n" +
                                 Document("terminated", "deactivated") + "\r\n--b1--\r\n";
    m_pPeer->Notify(m_dialog, "active;expires=1800", "multipart/mixed;boundary=b1", strMixed);
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_pPeer->ReceiveResponse("NOTIFY")));
    EXPECT_FALSE(m_pPeer->ReceiveRequest("REGISTER").empty());
    ASSERT_TRUE(WaitForStatuses(3));
    EXPECT_EQ(M::eREG_REGISTERING, m_recorder.Statuses().back());

    // A part that must be understood and is not: 415 naming the encoding taken (which ends the
    // subscription).
    const std::string strRequired = "--b1\r\nContent-Type: application/x-unknown\r\nContent-Disposition: "
                                    "render;handling=required\r\n\r\nzzz\r\n--b1--\r\n";
    m_pPeer->Notify(m_dialog, "active;expires=1800", "multipart/mixed;boundary=b1", strRequired);
    const std::string strRefused = m_pPeer->ReceiveResponse("NOTIFY");
    EXPECT_EQ(415, CSipUdpPeer::StatusCode(strRefused));
    EXPECT_EQ("identity", CSipUdpPeer::Header(strRefused, "Accept-Encoding")) << strRefused;
    // The refused body must leave the registration alone: the count stays at the three statuses
    // that were there before it.
    Settle();
    EXPECT_EQ(3u, m_recorder.Count());
}
}  // namespace
