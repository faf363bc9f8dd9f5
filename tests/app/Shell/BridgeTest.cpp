// The engine's signal records dispatched to the manager, the tones, the alerts and recording
// screens, with no display and no engine: registration messages, the ringback rule, incoming
// calls refused or told, message counts, the registration lifetime and records it must not read.
// The bridge and its parts work on a manager and an alert of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeManagerDelegate.h"
#include "OwnManager.h"
#include "Framework/Cap/CMarshaler.h"
#include "platform/ui/IMusicPlayer.h"
#include "Framework/Cap/CPool.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/ITelephony.h"
#include "support/RecordingKeyClickEngine.h"
#include "support/RecordingScreens.h"

namespace
{
// Short for the list of screen calls a test expects. It is compared whole with what Take returns,
// so an extra, absent or reordered call fails the test; Take also empties the record, so each
// comparison covers just the calls since the one before.
typedef std::vector<std::string> VS;

// What the bridge asks of the program around it. The methods that matter to the tests count their
// calls or return a public field, so a test can set the field first and read the counter after a
// dispatch.
class CTestHost : public IEngineBridgeHost
{
public:
    // With no facade no call can be placed: a dial leaves its handle null and ends in a failure
    // alert, which several tests below rely on.
    CZevClientManager* Facade() override { return nullptr; }
    void EngineInitialized() override { ++m_nInitialized; }
    void EngineFinalized() override {}
    void RegistrationReported(uint32_t) override {}
    void StopUnattended() override { ++m_nStops; }
    int HostReachability() override { return m_nReachability; }
    void UpdateNetworkStatus() override { ++m_nNetworkUpdates; }
    void SetupReachability() override {}
    uint16_t LocalSipPort() override { return m_uPort; }
    int SelectedTabId() override { return 2; }
    void BringWindowUp() override { ++m_nWindowUps; }

    int m_nInitialized = 0;
    int m_nWindowUps = 0;
    int m_nStops = 0;
    int m_nReachability = 1;
    int m_nNetworkUpdates = 0;
    uint16_t m_uPort = 5070;
};

// A record as the facade queues it: the id, then each value by its kind.
class CRecord
{
public:
    // The id must go in first, as four bytes, and the values after it in the order the signal's
    // reader takes them out. Nothing in the record names a value's kind, so a wrong width or order
    // here would shift what is read after it.
    explicit CRecord(uint32_t uId) : m_pRecord(CPool<CMarshaler>::New()) { m_pRecord->Insert(&uId, sizeof(uId)); }
    CRecord& Pointer(const void* p)
    {
        // Copies the bytes of the pointer itself, not of what it points to, so the object has to
        // be still alive when the record is dispatched.
        m_pRecord->Insert(&p, sizeof(p));
        return *this;
    }
    // A text travels as a pointer to a CString made with new, which the tests do not delete. Null
    // goes in as a null pointer rather than as an empty text; the failed call without a reason
    // depends on that difference.
    CRecord& Text(const char* psz) { return Pointer(psz != nullptr ? new CString(psz) : nullptr); }
    CRecord& U32(uint32_t u)
    {
        m_pRecord->Insert(&u, sizeof(u));
        return *this;
    }
    CRecord& Flag(bool b)
    {
        // Widened to one byte of 0 or 1 first, so that the size put into the record does not hang
        // on the compiler's size of bool.
        const uint8_t u = b ? 1 : 0;
        m_pRecord->Insert(&u, sizeof(u));
        return *this;
    }
    // Hands the record on without clearing the pointer, and the class has no destructor. Dispatch
    // each CRecord once and do not add to it afterwards; that is why the tests make a new one for
    // each signal.
    CMarshaler* Take() { return m_pRecord; }

private:
    CMarshaler* m_pRecord;
};

// Builds a packet from header text alone, committing it with no data list. The packet is made with
// new and travels on as a pointer in a record, without a delete in the test.
CSipPacket* ParsePacket(const std::string& rstrText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rstrText.c_str();
    const char* const pcEnd = pc + rstrText.size();
    pPacket->AppendHeaderBlock(pc, pcEnd);
    pPacket->CommitRawDataList(nullptr);
    return pPacket;
}

// A log entry as the engine hands it over. It has to be made with new, since completing it deletes
// it; what was stored is therefore kept in a vector of the test's, which must outlive the handler.
class CLogHandler : public ISessionLogEntryHandler
{
public:
    explicit CLogHandler(std::vector<std::string>& rvecStored) : m_rvecStored(rvecStored) {}
    // The method is const but the entry behind it is mutable, so a contact's name can be written
    // into the entry before UpdateComplete records it.
    SLogEvent* GetLogEntry() const override { return &m_entry; }
    QvResult UpdateComplete() const override
    {
        // The type is written in decimal: an entry of type 0x21 named Bob is stored as "33 Bob",
        // and one without a name as "33 " with the space kept.
        m_rvecStored.push_back(std::to_string(m_entry.uType) + " " + m_entry.strName.CStr());
        // The test's pointer dangles from here on. The vector is not affected, as the handler
        // holds only a reference to it.
        delete this;
        return resS_OK;
    }
    mutable SLogEvent m_entry;

private:
    std::vector<std::string>& m_rvecStored;
};

class EngineBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application state and the audio session are shared by the whole process, and some
        // tests leave or set them inactive, so each test starts by putting them back.
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(true);
        // Closes the loop: the bridge drives this manager with the engine's signals, and what the
        // manager asks of its delegate comes back to the same bridge.
        Manager().setDelegate(&m_bridge);
        Manager().SetScreens(m_screens.All());
        // The program's own alert and manager are singletons that earlier tests may have used, so
        // their present values are kept for TearDown to compare with, not assumed to be zero.
        m_uProgramAlerts = CNotificationDialog::instance().ShownCount();
        m_nProgramModal = CKavelovumoManager::instance().ModalScreen();
    }
    void TearDown() override
    {
        // Everything went to the bridge's own manager and alert; the program's saw nothing.
        EXPECT_EQ(m_uProgramAlerts, CNotificationDialog::instance().ShownCount());
        EXPECT_EQ(m_nProgramModal, CKavelovumoManager::instance().ModalScreen());
    }
    CKavelovumoManager& Manager() { return m_manager; }
    const CNotificationDialog& Dialog() const { return m_dialog; }
    CNotificationDialog& Dialog() { return m_dialog; }
    static std::string Text(const char* pszKey) { return platform::ui::LocalizedString(pszKey); }
    // Title and message of the alert in front, joined by a bar, or an empty text when none is
    // visible. One comparison thus checks both the wording and whether an alert is there at all.
    std::string Shown() const
    {
        return Dialog().IsNotificationVisible()
                   ? Dialog().Title().toStdString() + "|" + Dialog().Message().toStdString()
                   : "";
    }
    void Send(CRecord& rRecord) { m_bridge.Dispatch(rRecord.Take()); }
    void Status(uint32_t u)
    {
        CRecord r(CZevClientManager::eREGISTRATION_STATUS);
        Send(r.U32(u));
    }
    // Tells the bridge that network access has come. The next registration failure then counts as
    // the first one and may show its message, which is why tests call this before Status.
    void Connected()
    {
        CRecord r(CZevClientManager::eAP_CONNECTED);
        Send(r.U32(1));
    }
    // The call's handle as a decimal number, the form in which the recording screens write it into
    // their lines.
    std::string CallText() const { return std::to_string(reinterpret_cast<uintptr_t>(&m_nCall)); }

    // The order of these members matters: the manager is built on the alert, and the bridge on the
    // host, telephony, notifier, manager and alert, so each must be declared before the member
    // that takes a reference to it.
    shell_test::CTestDialog m_dialog;
    shell_test::CTestManager m_manager{m_dialog};
    unsigned m_uProgramAlerts = 0;
    int m_nProgramModal = CKavelovumoManager::eMODAL_NONE;
    CTestHost m_host;
    platform::ui::CFakeTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    CEngineBridge m_bridge{m_host, m_telephony, m_notifier, m_manager, m_dialog};
    test_support::CRecordingScreens m_screens;
    // Only the address is used, as the handle of a call. The bridge hands it around without
    // needing a real call behind it.
    int m_nCall = 0;
};
}  // namespace

TEST_F(EngineBridge, TheFirstRegistrationFailureAfterNetworkAccessShowsItsMessage)
{
    const std::string strWrong =
        Text("RegisterWrongUsernameOrPasswordTitle") + "|" + Text("RegisterWrongUsernameOrPasswordText");
    const std::string strFailed = Text("Registration failed") + "|" + Text("Registration failed explanation");
    struct SCase
    {
        uint32_t uStatus;
        std::string strShown;
    };
    // Statuses 3 and 4 share one message, and 5, 8 and 9 share the general one. Status 6 has the
    // general title with a text of its own.
    const SCase astCases[] = {
        {3, strWrong},
        {4, strWrong},
        {6, Text("Registration failed") + "|" + Text("Register423")},
        {5, strFailed},
        {8, strFailed},
        {9, strFailed},
        {7, Text("ServerUnreachableTitle") + "|" + Text("ServerUnreachableText")},
        {10, Text("RegisterListenFailedTitle") + "|No network port"},
        {11, Text("ServerConnectionRefusedTitle") + "|" + Text("ServerConnectionRefusedText")},
    };
    for (const SCase& rst : astCases)
    {
        // The alert of the row before is taken away and network access reported anew, so that
        // every row is a first failure; without that only the first row would show its message.
        Dialog().dismissCurrentNotification();
        Connected();
        Status(rst.uStatus);
        // Title and message are compared separately for this status, the message against its
        // literal wording with the program's name in it.
        if (rst.uStatus == 10)
        {
            EXPECT_EQ(Text("RegisterListenFailedTitle"), Dialog().Title().toStdString());
            EXPECT_EQ("Kavelo-vumo could not open its SIP port.", Dialog().Message().toStdString());
        }
        else
        {
            EXPECT_EQ(rst.strShown, Shown()) << rst.uStatus;
        }
        // The unreachable server's message has the button that silences it for good.
        EXPECT_EQ(rst.uStatus == 7 ? Text("DismissForever") : std::string(), Dialog().SecondButton().toStdString());
        // Whatever the message, each failure must also tell the screens once that registering is
        // over.
        EXPECT_EQ((VS{"setIsRegistering 0"}), m_screens.Take()) << rst.uStatus;
    }
}

// A success ends the time in which a failure speaks up. After it a failure only changes the state,
// until the flag of a reset by the user lets one more message through.
TEST_F(EngineBridge, LaterFailuresShowNothingUnlessTheUserResetTheRegistration)
{
    Connected();
    Status(2);
    EXPECT_EQ(CEngineBridge::eREG_REGISTERED, m_bridge.RegistrationState());
    Status(0);
    EXPECT_EQ(CEngineBridge::eREG_NOT_REGISTERED, m_bridge.RegistrationState());
    // Status 3 would show the wrong password message right after network access. Here the account
    // was registered before, so both failures stay silent.
    Status(3);
    Status(8);
    EXPECT_EQ("", Shown());
    m_bridge.setBResetingRegistration(true);
    Status(3);
    EXPECT_EQ(Text("RegisterWrongUsernameOrPasswordTitle"), Dialog().Title().toStdString());
    // The message uses the flag up, so the test has to set it again before the next failure can be
    // shown.
    EXPECT_FALSE(m_bridge.bResetingRegistration());
    Dialog().dismissCurrentNotification();
    m_bridge.setBResetingRegistration(true);
    // After a reset, status 6 gives the general explanation and not the Register423 text it has as
    // the first failure after network access.
    Status(6);
    EXPECT_EQ(Text("Registration failed") + "|" + Text("Registration failed explanation"), Shown());
}

TEST_F(EngineBridge, TheFirstButtonSilencesRegistrationMessagesUntilAReset)
{
    Connected();
    Status(3);
    ASSERT_TRUE(Dialog().IsNotificationVisible());
    // Button 0 is the first button. Pressing it both closes the alert and sets the silence that
    // the next lines test.
    Dialog().clickButton(0);
    EXPECT_TRUE(m_bridge.UserDismissedRegistrationError());
    // New network access alone does not lift the silence: status 4 would otherwise show its
    // message here.
    Connected();
    Status(4);
    EXPECT_EQ("", Shown());
    // Does two things at once: it forgets that the user dismissed the message and marks a reset as
    // under way. The next failure is therefore shown without another Connected.
    m_bridge.resetRegistration();
    EXPECT_FALSE(m_bridge.UserDismissedRegistrationError());
    EXPECT_TRUE(m_bridge.bResetingRegistration());
    Status(4);
    EXPECT_EQ(Text("RegisterWrongUsernameOrPasswordTitle"), Dialog().Title().toStdString());
    // A success clears the silence too, and the alert on screen goes.
    Dialog().clickButton(0);
    Connected();
    Status(2);
    EXPECT_FALSE(m_bridge.UserDismissedRegistrationError());
    EXPECT_EQ("", Shown());
}

TEST_F(EngineBridge, LosingTheRegistrationUnattendedEndsThroughTheOrderlyStopOnlyWhenNotActive)
{
    // While the application is active, losing the registration does not stop the process, whether
    // the status is a plain 0 or a failure such as 8.
    Status(0);
    Status(8);
    EXPECT_EQ(0, m_host.m_nStops);
    // Without a facade the background is allowed: the process stays, also when not active.
    CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(false);
    Status(12);
    EXPECT_EQ(0, m_host.m_nStops);
}

TEST_F(EngineBridge, RingbackStartsOnProgressAndEarlyMediaStopsItForGood)
{
    void* pCall = &m_nCall;
    // The last value says whether the other side already sends sound of its own, and it alone
    // decides here between starting and stopping the ringback tone.
    const auto Progress = [&](bool bEarly) {
        CRecord r(CZevClientManager::eCALL_PROGRESS);
        Send(r.Pointer(pCall).Text("peer").U32(0).Flag(bEarly));
    };
    Progress(false);
    EXPECT_EQ((VS{"startRingbackTone", "changeCallStatus 1 " + CallText()}), m_screens.Take());
    EXPECT_EQ(pCall, m_bridge.RingingCallId());
    // Early media ends the tone, but the call has not been answered: its status stays 1 and it is
    // still the ringing call.
    Progress(true);
    EXPECT_EQ((VS{"stopRingbackTone", "changeCallStatus 1 " + CallText()}), m_screens.Take());
    EXPECT_EQ(pCall, m_bridge.RingingCallId());
    // A later progress signal without early media must not start the tone again over what the
    // other side plays.
    Progress(false);
    EXPECT_EQ((VS{"changeCallStatus 1 " + CallText()}), m_screens.Take());
    CRecord answered(CZevClientManager::eCALL_ANSWERED);
    // Answering stops the tone even though early media had stopped it already, and only now is
    // there no ringing call any more.
    Send(answered.Pointer(pCall).Text("peer"));
    EXPECT_EQ((VS{"stopRingbackTone", "changeCallStatus 2 " + CallText()}), m_screens.Take());
    EXPECT_EQ(nullptr, m_bridge.RingingCallId());
}

// A key plays its click; dialling, a transfer and a ringing call end the click at once.
TEST_F(EngineBridge, KeysPlayTheirClickAndCallCommandsAndRingingEndIt)
{
    test_support::CRecordingKeyClickEngine engine;
    engine.mapLengthMs = {{"/s/DTMF5.wav", 120}};
    std::vector<std::string> vecPaths;
    // One path for each sound in the order of the class's own table, as playSound picks a sound by
    // its index there: index 4 is DTMF5.wav.
    for (const char* psz : CKeyClicks::s_apszSOUNDS)
    {
        vecPaths.push_back(std::string("/s/") + psz + ".wav");
    }
    CKeyClicks clicks(vecPaths, [] { return false; });
    // The clicks get channel 3, which is the ch3 looked for in the engine's recorded calls.
    clicks.SetEngine(&engine, 3);
    m_bridge.SetKeyClicks(&clicks);
    // Counts the stops on the clicks' channel among the calls recorded since the last Take, and
    // empties the record while doing so.
    const auto Stops = [&engine] {
        int nStops = 0;
        for (const std::string& rstr : engine.Take())
        {
            nStops += rstr.find("StopPlayout ch3") != std::string::npos ? 1 : 0;
        }
        return nStops;
    };
    // The four ways a click is cut short: a dial, a transfer to a number, a transfer to another
    // call, and the start of the ringtone. Each runs against a click started for it alone.
    const std::function<void()> afnEnds[] = {
        [this] {
            void* pCall = nullptr;
            m_bridge.Z3wManagerDial(QStringLiteral("123"), QStringLiteral(""), &pCall);
        },
        [this] { m_bridge.Z3wManagerTransferCallWithId(&m_nCall, QStringLiteral("123")); },
        [this] { m_bridge.Z3wManagerTransferCallWithId(&m_nCall, &m_nCall); },
        [this] {
            CRecord r(CZevClientManager::eRINGTONE_START);
            Send(r);
        },
    };
    for (const std::function<void()>& rfnEnd : afnEnds)
    {
        m_bridge.playSound(4);
        EXPECT_TRUE(clicks.IsPlaying());
        // The first word of the recorded line is cut off before comparing, so the test does not
        // depend on what stands before the first space.
        EXPECT_EQ("StartPlayingFileLocally /s/DTMF5.wav loop=0 format=1 volume=0.075 ch3",
                  engine.vecCalls.back().substr(engine.vecCalls.back().find(' ') + 1));
        // Drops the start from the record, so that Stops counts only what the command under test
        // caused, which must be exactly one stop.
        engine.Take();
        rfnEnd();
        EXPECT_FALSE(clicks.IsPlaying());
        EXPECT_EQ(1, Stops());
    }
    // The clicks are a local of this test while the bridge belongs to the fixture, so the bridge
    // must let go of the pointer before they are destroyed.
    m_bridge.SetKeyClicks(nullptr);
    // The dial among the endings failed for want of a facade and put an alert up; it and the
    // recorded screen calls are cleared away.
    Dialog().dismissCurrentNotification();
    m_screens.Take();
}

TEST_F(EngineBridge, AFailedCallWithoutAReasonShowsAnEmptyTextNotNull)
{
    CRecord r(CZevClientManager::eCALL_FAILED);
    // With no reason the text in front of the code is empty, so the message is a space and the
    // code in brackets: " (599)".
    Send(r.Pointer(&m_nCall).Text("peer").U32(599).Text(nullptr));
    EXPECT_EQ(Text("Call failed") + "| (599)", Shown());
    // The first alert has to go before the second failure, since an alert may wait behind the one
    // already shown.
    Dialog().clickButton(0);
    CRecord r503(CZevClientManager::eCALL_FAILED);
    // Status 503 has wording of its own, the same as 404's, so the engine's reason and the number
    // do not appear.
    Send(r503.Pointer(&m_nCall).Text("peer").U32(503).Text("Service Unavailable"));
    EXPECT_EQ(Text("Title404") + "|" + Text("404"), Shown());
}

TEST_F(EngineBridge, AnIncomingCallIsRefusedWhileBusyElseToldOnceWithTheNameAsPlainText)
{
    // The name holds markup characters and the placeholder %@ of the localized texts. Neither may
    // be taken for formatting on the way to the screen or the notice.
    const auto Incoming = [&] {
        CRecord r(CZevClientManager::eNEW_ENTERPRISE_CALL);
        Send(r.Pointer(&m_nCall).Text("100").Text("<b>Eve</b> & %@").U32(0));
    };
    // Three separate reasons to be busy follow: a first call still calling, a call of the system's
    // telephony, and an interrupted audio session. Each is undone before the next is set, so each
    // must refuse the call by itself.
    m_screens.m_bFirstCallCalling = true;
    Incoming();
    m_screens.m_bFirstCallCalling = false;
    m_telephony.Raise(platform::ui::ITelephony::eINCOMING);
    Incoming();
    m_telephony.Raise(platform::ui::ITelephony::eDISCONNECTED);
    CDarwinCoreAudioSessionHandler::Instance()->ReportInterruption(true);
    Incoming();
    CDarwinCoreAudioSessionHandler::Instance()->ReportInterruption(false);
    EXPECT_TRUE(m_screens.Take().empty());
    EXPECT_TRUE(m_notifier.m_vecNotices.empty());

    m_screens.m_strActiveName = QStringLiteral("<b>Eve</b> & %@");
    Incoming();
    // The call screen gets the name exactly as it came. The notice's body is read as markup, so
    // there < becomes &lt; and & becomes &amp;, while %@ stays.
    EXPECT_EQ((VS{"dismissClearHistory", "dismissPersonEditionController",
                  "callWithCallId " + CallText() + " <b>Eve</b> & %@  1"}),
              m_screens.Take());
    ASSERT_EQ(1u, m_notifier.m_vecNotices.size());
    EXPECT_EQ("Call from &lt;b&gt;Eve&lt;/b&gt; &amp; %@", m_notifier.m_vecNotices[0].strBody);
    // The ringtone's end takes the notice away.
    CRecord stop(CZevClientManager::eRINGTONE_STOP);
    Send(stop);
    EXPECT_FALSE(m_notifier.m_vecNotices[0].bOpen);
}

// The incoming call's notice leads to it: its own click brings the window up on the call, Answer
// answers that call and brings it up too, Decline declines it and leaves the window where it is.
TEST_F(EngineBridge, TheCallNoticeBringsTheCallUpAndAnswersOrDeclinesIt)
{
    class CChoices : public shell_test::CFakeManagerDelegate
    {
    public:
        void Z3wManagerAccept(void* pCall) override { vec.push_back({"accept", pCall}); }
        void Z3wManagerDecline(void* pCall) override { vec.push_back({"decline", pCall}); }
        // Both forms of declining are recorded alike, so the test holds whichever one the notice's
        // action goes through.
        void Z3wManagerDecline(void* pCall, int32_t) override { vec.push_back({"decline", pCall}); }
        std::vector<std::pair<std::string, void*>> vec;
    };
    CRecord r(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(r.Pointer(&m_nCall).Text("100").Text("Eve").U32(0));
    ASSERT_EQ(1u, m_notifier.m_vecNotices.size());
    // A copy of the action, so the calls below do not depend on the notice's entry in the vector
    // staying where it is.
    const platform::ui::IDesktopNotifier::FnCallAction fnAction = m_notifier.m_vecNotices[0].fnAction;
    ASSERT_TRUE(fnAction);
    CChoices choices;
    // The manager passes answering and declining on to its delegate. With this one in place of the
    // bridge, the choice is recorded rather than carried out.
    Manager().setDelegate(&choices);
    // A click on the notice itself brings the window up but makes no choice about the call, so the
    // record must still be empty.
    fnAction("default");
    EXPECT_EQ(1, m_host.m_nWindowUps);
    EXPECT_TRUE(choices.vec.empty());
    fnAction("answer");
    EXPECT_EQ(2, m_host.m_nWindowUps);
    fnAction("decline");
    EXPECT_EQ(2, m_host.m_nWindowUps);
    void* const pCall = &m_nCall;
    EXPECT_EQ((std::vector<std::pair<std::string, void*>>{{"accept", pCall}, {"decline", pCall}}), choices.vec);
    // The recording delegate is a local, while the manager lives on into TearDown, so the bridge
    // is put back before the local goes.
    Manager().setDelegate(&m_bridge);
}

TEST_F(EngineBridge, MessageSummariesSetTheVoicemailCounts)
{
    struct SCase
    {
        const char* pszBody;
        int nNew;
        int nOld;
    };
    // "2/8" means 2 new and 8 old messages. When messages are waiting but no count is given, the
    // new count is -1, which keeps "some, number unknown" apart from 0. The second row also shows
    // that the 8 of the first is overwritten.
    const SCase astCases[] = {
        {"Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n", 2, 8},
        {"Messages-Waiting: yes\r\n", -1, 0},
        {"Messages-Waiting: no\r\n", 0, 0},
    };
    for (const SCase& rst : astCases)
    {
        CMessageSummary* pSummary = new CMessageSummary();
        const char* pc = rst.pszBody;
        // The result code is negative on failure once it is read as signed, so anything from 0 up
        // means that the body was understood.
        ASSERT_GE(static_cast<int32_t>(pSummary->Parse(pc)), 0) << rst.pszBody;
        CRecord r(CZevClientManager::eMWI_NOTIFY_RECEIVED);
        Send(r.Pointer(pSummary));
        EXPECT_EQ(rst.nNew, Manager().numberNewMsg()) << rst.pszBody;
        EXPECT_EQ(rst.nOld, Manager().numberOldMsg()) << rst.pszBody;
        // The screens are told the new count only, and once for each summary, also when it is -1.
        EXPECT_EQ((VS{"setNumberMessages " + std::to_string(rst.nNew)}), m_screens.Take());
    }
}

TEST_F(EngineBridge, TheRegistrationLifetimeComesFromOurContactElseExpiresElseStays)
{
    struct SCase
    {
        std::string strHeaders;
        uint32_t uExpected;
    };
    // The rows run in order on one bridge. In the first, the Contact at port 5071 is passed over
    // for ours at 5070, giving 3600. In the second no Contact is ours, so Expires gives 1800. In
    // the third ours says 0, which does not count as a lifetime, and Expires gives 900. The last
    // row needs that 900 to be there still.
    const SCase astCases[] = {
        {"Contact: <sip:u@127.0.0.1:5071>;expires=60\r\nContact: <sip:u@127.0.0.1:5070>;expires=3600\r\n", 3600},
        {"Contact: <sip:u@127.0.0.1:5071>;expires=60\r\nExpires: 1800\r\n", 1800},
        {"Contact: <sip:u@127.0.0.1:5070>;expires=0\r\nExpires: 900\r\n", 900},
        // Neither, and no account: the last value stays.
        {"Contact: <sip:u@127.0.0.1:5071>;expires=60\r\n", 900},
    };
    for (const SCase& rst : astCases)
    {
        // A complete answer to a REGISTER; only the headers put in before Content-Length differ
        // from row to row.
        CSipPacket* pPacket = ParsePacket(
            "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\nFrom: <sip:u@127.0.0.1>;tag=1\r\n"
            "To: <sip:u@127.0.0.1>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\n" +
            rst.strHeaders + "Content-Length: 0\r\n\r\n");
        CRecord r(CZevClientManager::eREGISTER_RESPONSE_RECEIVED);
        Send(r.Pointer(pPacket));
        EXPECT_EQ(rst.uExpected, m_bridge.RegisterExpirationTimeResponse()) << rst.strHeaders;
    }
}

// A log entry without a name takes its contact's, found by its number as an incoming call's is
// (a SIP address by its user part too), never the name another call of the session showed.
TEST_F(EngineBridge, NewLogEntriesAreNamedFromTheirNumbersContactAndAMissedCallReachesRecents)
{
    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Ann"), QString(), QStringLiteral("201"), {}});
    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Bob"), QString(), QStringLiteral("200"), {}});
    struct SCase
    {
        uint32_t uType;
        const char* pszNumber;
        const char* pszName;  // the engine's, empty for none
        std::string strStored;
    };
    // 0x21, 0x22 and 0x24 are stored as 33, 34 and 36. The second row finds Ann by the 201 in the
    // address, the third has no contact and keeps an empty name, and the last keeps the engine's
    // name Carol although the number is Bob's.
    const SCase astCases[] = {
        {0x21, "200", "", "33 Bob"},
        {0x22, "sip:201@example.org", "", "34 Ann"},
        {0x21, "300", "", "33 "},
        {0x24, "200", "Carol", "36 Carol"},
    };
    for (const SCase& rCase : astCases)
    {
        // The name the call screen showed last is another call's.
        Manager().setCompositeName(QStringLiteral("Other Call"));
        // New for each row, so the comparison below also proves that an entry is completed exactly
        // once.
        std::vector<std::string> vecStored;
        CLogHandler* pEntry = new CLogHandler(vecStored);
        pEntry->m_entry.uType = rCase.uType;
        pEntry->m_entry.strNumber = rCase.pszNumber;
        pEntry->m_entry.strName = rCase.pszName;
        CRecord r(CZevClientManager::eNEW_LOG_ENTRY);
        Send(r.Pointer(pEntry));
        EXPECT_EQ(VS{rCase.strStored}, vecStored) << rCase.pszNumber;
    }
    // Taken once after all four rows: only the 0x24 entry is a missed call, so the others must not
    // have reported anything to Recents.
    EXPECT_EQ((VS{"newMissedCall"}), m_screens.Take());
}

// A call refused before it rang because the account has no audio format switched on: its missed
// entry reaches Recents like any other, and a notice names the caller and says why.
TEST_F(EngineBridge, ACallRefusedForNoAudioFormatIsMissedAndTheNoticeSaysWhy)
{
    std::vector<std::string> vecStored;
    CLogHandler* pEntry = new CLogHandler(vecStored);
    pEntry->m_entry.uType = 0x24;
    pEntry->m_entry.strNumber = "sip:bob@example.org";
    pEntry->m_entry.strName = "Bob";
    // This value alone sets the entry apart from an ordinary missed call; the second half of the
    // test leaves it out and gets no notice.
    pEntry->m_entry.uExtra = g_uNO_AUDIO_FORMAT_REFUSAL;
    CRecord log(CZevClientManager::eNEW_LOG_ENTRY);
    Send(log.Pointer(pEntry));
    EXPECT_EQ(VS{"36 Bob"}, vecStored);
    EXPECT_EQ((VS{"newMissedCall"}), m_screens.Take());
    ASSERT_EQ(1u, m_notifier.m_vecNotices.size());
    EXPECT_EQ(Text("NoAudioFormatTitle"), m_notifier.m_vecNotices[0].strTitle);
    std::string strBody = Text("NoAudioFormatCallText");
    // The name is put in first and the whole text escaped after that, so a name with markup
    // characters would be escaped with the rest. Escaping only the template would let such a name
    // through.
    EXPECT_EQ(platform::ui::EscapeNotificationBody(strBody.replace(strBody.find("%@"), 2, "Bob")),
              m_notifier.m_vecNotices[0].strBody);

    // A missed call that rang tells nothing more.
    CLogHandler* pRang = new CLogHandler(vecStored);
    pRang->m_entry.uType = 0x24;
    pRang->m_entry.strNumber = "300";
    CRecord rang(CZevClientManager::eNEW_LOG_ENTRY);
    Send(rang.Pointer(pRang));
    // Still the one notice from before: the second missed call added none.
    EXPECT_EQ(1u, m_notifier.m_vecNotices.size());
}

// A call that rings while the first contact index is still being built is shown by what the
// engine gave; once the index is in, the ringing screen names it, and its Recents entry is stored
// with the contact's name (only then, so Recents never lists it nameless). A call of the same
// handle that ended meanwhile is not renamed.
TEST_F(EngineBridge, ACallThatRangBeforeTheContactsWereReadIsNamedOnceTheyAre)
{
    m_screens.m_bContactsBuilt = false;
    m_screens.m_strActiveName = QStringLiteral("Dave");
    CRecord incoming(CZevClientManager::eNEW_ENTERPRISE_CALL);
    // There is neither a name from the engine nor an index to look in, so the call screen shows
    // the number 302 in the name's place.
    Send(incoming.Pointer(&m_nCall).Text("302").Text("").U32(0));
    EXPECT_EQ((VS{"dismissClearHistory", "dismissPersonEditionController", "callWithCallId " + CallText() + " 302  1"}),
              m_screens.Take());
    // Only its address is used, as the handle of a second call. That call ends before the index is
    // in.
    int nEnded = 0;
    CRecord other(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(other.Pointer(&nEnded).Text("303").Text("").U32(0));
    Manager().callTerminated(&nEnded, 0);
    m_screens.Take();

    std::vector<std::string> vecStored;
    CLogHandler* pEntry = new CLogHandler(vecStored);
    pEntry->m_entry.uType = 0x24;
    pEntry->m_entry.strNumber = "302";
    CRecord log(CZevClientManager::eNEW_LOG_ENTRY);
    Send(log.Pointer(pEntry));
    // The entry is held back and not completed: it must stay alive until the index is in, as its
    // name is still to be filled in.
    EXPECT_TRUE(vecStored.empty());
    EXPECT_TRUE(m_screens.Take().empty()) << "Recents hears of it once it is stored";

    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Dave"), QString(), QStringLiteral("302"), {}});
    // The ended call's number has a contact too. If ended calls were not forgotten, a second
    // changeCallPeerInfo with Erin would turn up below.
    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Erin"), QString(), QStringLiteral("303"), {}});
    m_screens.m_bContactsBuilt = true;
    Manager().contactsChanged();
    // The ringing screen is renamed first, then Recents hears of the entry, which by then has been
    // stored with its name and has deleted itself.
    EXPECT_EQ((VS{"changeCallPeerInfo " + CallText() + " Dave", "newMissedCall"}), m_screens.Take());
    EXPECT_EQ(VS{"36 Dave"}, vecStored);
    // Later swaps of the index have nothing left to name.
    Manager().contactsChanged();
    EXPECT_TRUE(m_screens.Take().empty());
}

// The desktop notice of a call that rang while the first contact index was being built shows its
// number (not the SIP address it came as); once the index is in, the notice is replaced by one
// that names the caller as the ringing screen does, and leads to the same call. A call whose
// ringing stopped meanwhile, or one the index does not know, gets no notice again.
TEST_F(EngineBridge, TheNoticeOfACallThatRangBeforeTheContactsWereReadNamesTheCallerOnceTheyAre)
{
    m_screens.m_bContactsBuilt = false;
    m_screens.m_strActiveName = QStringLiteral("sip:5551234@127.0.0.1");
    CRecord incoming(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(incoming.Pointer(&m_nCall).Text("sip:5551234@127.0.0.1").Text("").U32(0));
    ASSERT_EQ(1u, m_notifier.m_vecNotices.size());
    EXPECT_EQ("Call from 5551234", m_notifier.m_vecNotices[0].strBody);

    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Bob Caller"), QString(), QStringLiteral("5551234"), {}});
    m_screens.m_bContactsBuilt = true;
    Manager().contactsChanged();
    // The notifier keeps closed notices in its list. A replacement therefore shows as a second
    // entry, with the first one closed and the new one open.
    ASSERT_EQ(2u, m_notifier.m_vecNotices.size());
    EXPECT_FALSE(m_notifier.m_vecNotices[0].bOpen);
    EXPECT_TRUE(m_notifier.m_vecNotices[1].bOpen);
    EXPECT_EQ("Call from Bob Caller", m_notifier.m_vecNotices[1].strBody);
    class CChoices : public shell_test::CFakeManagerDelegate
    {
    public:
        void Z3wManagerAccept(void* pCall) override { vecAccepted.push_back(pCall); }
        std::vector<void*> vecAccepted;
    };
    CChoices choices;
    Manager().setDelegate(&choices);
    ASSERT_TRUE(m_notifier.m_vecNotices[1].fnAction);
    // Answering from the replacement must still reach the call that rang, so the handle has to be
    // carried over from the first notice.
    m_notifier.m_vecNotices[1].fnAction("answer");
    Manager().setDelegate(&m_bridge);
    EXPECT_EQ(std::vector<void*>{&m_nCall}, choices.vecAccepted);
    // Later swaps of the index leave it as it is.
    Manager().contactsChanged();
    EXPECT_EQ(2u, m_notifier.m_vecNotices.size());

    // Rang and stopped before the index came: nothing to rename.
    CRecord stop(CZevClientManager::eRINGTONE_STOP);
    Send(stop);
    // Emptied so that the entries checked below are those of the next two calls alone.
    m_notifier.m_vecNotices.clear();
    m_screens.m_bContactsBuilt = false;
    int nOther = 0;
    CRecord other(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(other.Pointer(&nOther).Text("sip:5551234@127.0.0.1").Text("").U32(0));
    // The ringing stops before the index comes. Its number does have a contact, so only the stop
    // keeps this call from getting a second notice.
    CRecord otherStop(CZevClientManager::eRINGTONE_STOP);
    Send(otherStop);
    // Still ringing when the index came, but no contact of it: the notice stays as it was.
    int nUnknown = 0;
    CRecord unknown(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(unknown.Pointer(&nUnknown).Text("sip:5550000@127.0.0.1").Text("").U32(0));
    m_screens.m_bContactsBuilt = true;
    Manager().contactsChanged();
    // Two notices for two calls, with no replacement for either: the first closed by its stop, the
    // second still open with the bare number.
    ASSERT_EQ(2u, m_notifier.m_vecNotices.size());
    EXPECT_FALSE(m_notifier.m_vecNotices[0].bOpen);
    EXPECT_TRUE(m_notifier.m_vecNotices[1].bOpen);
    EXPECT_EQ("Call from 5550000", m_notifier.m_vecNotices[1].strBody);
}

TEST_F(EngineBridge, UnknownRecordsAreDeletedUnreadAndEverySignalClosesTheWaitDialog)
{
    // Shown on the test's own alert and then handed to the bridge, which closes it when a signal
    // it knows comes in.
    CWaitDialog* pWait = new CWaitDialog(QStringLiteral("Wait"), QStringLiteral("Working"), Dialog());
    pWait->show();
    m_bridge.SetWaitDialog(pWait);
    ASSERT_TRUE(Dialog().IsWaitVisible());
    // An id that the bridge has no case for. Such a record leaves the wait dialog open and is not
    // counted as handled.
    CRecord unknown(60);
    // Whatever follows the number is not read (a pointer here would be freed if it were).
    Send(unknown.U32(0xFFFFFFFF).U32(0xFFFFFFFF));
    EXPECT_TRUE(Dialog().IsWaitVisible());
    EXPECT_EQ(0u, m_bridge.HandledCount());
    // A signal that asks for nothing on the screens here still closes the wait dialog, since
    // closing it goes with handling any known signal.
    CRecord dtmf(CZevClientManager::eCONNECTION_DTMF_SENT);
    Send(dtmf);
    EXPECT_FALSE(Dialog().IsWaitVisible());
    CRecord initialized(CZevClientManager::eZUREZADE_ENGINE_INITIALIZED);
    Send(initialized);
    EXPECT_EQ(1, m_host.m_nInitialized);
}

// Disconnecting keeps the registration's message for the reasons that say so; disconnecting
// otherwise or registering withdraws it, never another screen's alert.
TEST_F(EngineBridge, DisconnectingOrRegisteringWithdrawsOnlyTheRegistrationsMessage)
{
    const std::string strUnreachable = Text("ServerUnreachableTitle") + "|" + Text("ServerUnreachableText");
    // Reason 0 is the one here that withdraws the message and has the host update its network
    // status. The other four keep the message and leave the host alone. The registration state
    // becomes the same for all five.
    for (uint32_t uReason : {0u, 3u, 7u, 12u, 13u})
    {
        Connected();
        Status(7);
        ASSERT_EQ(strUnreachable, Shown());
        // Another screen's alert waits behind it, and is never withdrawn with it.
        Dialog().showOneButtonNotification(QStringLiteral("T"), QStringLiteral("M"));
        // The counter runs on through the loop, so each round compares with its value just before
        // the signal.
        const int nUpdates = m_host.m_nNetworkUpdates;
        CRecord r(CZevClientManager::eAP_DISCONNECTED);
        Send(r.U32(uReason));
        const bool bKept = uReason != 0;
        // When the registration's message is withdrawn, the alert waiting behind it moves to the
        // front; when it is kept, the waiting one stays hidden.
        EXPECT_EQ(bKept ? strUnreachable : "T|M", Shown()) << uReason;
        EXPECT_EQ(nUpdates + (bKept ? 0 : 1), m_host.m_nNetworkUpdates) << uReason;
        EXPECT_EQ(CEngineBridge::eREG_NO_NETWORK, m_bridge.RegistrationState());
        Dialog().dismissCurrentNotification();
        m_screens.Take();
    }
    Connected();
    Status(7);
    Dialog().showOneButtonNotification(QStringLiteral("T"), QStringLiteral("M"));
    // Registering successfully withdraws the message as a disconnect with reason 0 does, and again
    // leaves the other alert.
    Status(2);
    EXPECT_EQ("T|M", Shown());
}

// Needs no fixture, because NetworkReport is static and works from its arguments alone.
TEST(EngineBridgeNetwork, ReportsEachChangeOfTheHostsStatusAsTheTableSays)
{
    struct SRow
    {
        int nOld, nNew;
        bool bPacketData;
        bool bReport;
        int nState, nType, nStored;
    };
    // In the reported rows the type is the old status unless that is 0, then the new one: 2 to 1
    // reports type 2, 0 to 1 reports type 1. The stored value is the new status, except that 2 to
    // 2 without packet data stores 0. From 0 to 2 without packet data nothing is reported, yet 2
    // is stored.
    const SRow astRows[] = {
        {2, 2, true, true, 0, 2, 2},  {2, 2, false, true, 2, 2, 0}, {2, 1, false, true, 1, 2, 1},
        {2, 0, true, true, 2, 2, 0},  {1, 2, false, true, 2, 1, 2}, {1, 1, true, true, 0, 1, 1},
        {1, 0, true, true, 2, 1, 0},  {0, 2, true, true, 0, 2, 2},  {0, 2, false, false, 0, 0, 2},
        {0, 1, false, true, 0, 1, 1}, {0, 0, true, false, 0, 0, 0},
    };
    for (const SRow& r : astRows)
    {
        // -7 is in no row, so a state or stored value that the function failed to write would show
        // up as a mismatch.
        int nState = -7, nType = 0, nStored = -7;
        const bool bReport = CEngineBridge::NetworkReport(r.nOld, r.nNew, r.bPacketData, nState, nType, nStored);
        EXPECT_EQ(r.bReport, bReport) << r.nOld << r.nNew << r.bPacketData;
        // State and type mean something only with a report. The stored value is checked in every
        // row, as it has to be written even when nothing is reported.
        if (r.bReport)
        {
            EXPECT_EQ(r.nState, nState) << r.nOld << r.nNew << r.bPacketData;
            EXPECT_EQ(r.nType, nType) << r.nOld << r.nNew << r.bPacketData;
        }
        EXPECT_EQ(r.nStored, nStored) << r.nOld << r.nNew << r.bPacketData;
    }
}

namespace
{
class CRecordingMusic : public platform::ui::IMusicPlayer
{
public:
    // Stays false throughout, and the test expects the pause and the play all the same.
    bool IsPlaying() override { return false; }
    void Pause() override { vecCalls.push_back("Pause"); }
    void Play() override { vecCalls.push_back("Play"); }
    std::vector<std::string> vecCalls;
};
}  // namespace

TEST_F(EngineBridge, MusicIsPausedWhenACallsMediaStartsOutOfFrontAndPlayedWhenItEnds)
{
    CRecordingMusic music;
    m_bridge.SetMusicPlayer(&music);
    CRecord rNoMedia(CZevClientManager::eMEDIA_ESTABLISHEMENT_IN_PROGRESS);
    // No media starts and the application is in front, so there is nothing to pause. The end of
    // the streams that follows must not start music that was not paused.
    Send(rNoMedia.Flag(false));
    CRecord rEnded(CZevClientManager::eALL_MEDIA_STREAMS_TERMINATED);
    Send(rEnded);
    EXPECT_TRUE(music.vecCalls.empty());
    // With the application out of front and media starting, the music is paused, and the end of
    // the streams plays it again, in that order.
    CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(false);
    CRecord rMedia(CZevClientManager::eMEDIA_ESTABLISHEMENT_IN_PROGRESS);
    Send(rMedia.Flag(true));
    CRecord rEndedAgain(CZevClientManager::eALL_MEDIA_STREAMS_TERMINATED);
    Send(rEndedAgain);
    EXPECT_EQ(music.vecCalls, (std::vector<std::string>{"Pause", "Play"}));
    CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(true);
    // The player is a local of this test, so the bridge must drop its pointer before the player is
    // destroyed.
    m_bridge.SetMusicPlayer(nullptr);
}

TEST_F(EngineBridge, TheRingtoneChosenInTheSettingsIsStoredByTheRingtoneHandler)
{
    // Declared before the handler, because the storing function holds a reference to it.
    std::vector<std::string> vecStored;
    SRingtoneEnvironment st;
    st.vecBundledRingtones = {"Default", "Owl"};
    st.fnStoreRingtone = [&](const std::string& rstr) { vecStored.push_back(rstr); };
    CRingtoneHandler handler(std::move(st));
    SScreens stScreens;
    // Only the tones are given; the other screens stay unset, as this replaces the whole set from
    // SetUp.
    stScreens.pTones = &handler;
    Manager().SetScreens(stScreens);
    // What the settings' chooser calls on a tap.
    Manager().delegate()->selectRingtone(QStringLiteral("Owl"));
    // A name that is not among the bundled ringtones is not stored as it came. Default is stored
    // in its place, so a path cannot get into the setting.
    Manager().delegate()->selectRingtone(QStringLiteral("../Owl"));
    EXPECT_EQ((std::vector<std::string>{"Owl", "Default"}), vecStored);
}

namespace
{
// The bridge's three parts made on their own over a manager and an alert of the test's.
class EngineParts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(true);
        // A fake delegate stands where the bridge would, so nothing the manager asks for comes
        // back to the parts under test.
        m_manager.setDelegate(&m_delegate);
        m_manager.SetScreens(m_screens.All());
        m_uProgramAlerts = CNotificationDialog::instance().ShownCount();
        m_nProgramModal = CKavelovumoManager::instance().ModalScreen();
    }
    void TearDown() override
    {
        EXPECT_EQ(m_uProgramAlerts, CNotificationDialog::instance().ShownCount());
        EXPECT_EQ(m_nProgramModal, CKavelovumoManager::instance().ModalScreen());
    }
    static std::string Text(const char* pszKey) { return platform::ui::LocalizedString(pszKey); }
    std::string Shown() const
    {
        return m_dialog.IsNotificationVisible()
                   ? m_dialog.Title().toStdString() + "|" + m_dialog.Message().toStdString()
                   : "";
    }
    // Goes straight to the drain, the part that reads the records, with no bridge in between.
    void Send(CRecord& rRecord) { m_drain.Dispatch(rRecord.Take()); }
    std::string CallText() const { return std::to_string(reinterpret_cast<uintptr_t>(&m_nCall)); }

    shell_test::CTestDialog m_dialog;
    shell_test::CTestManager m_manager{m_dialog};
    shell_test::CFakeManagerDelegate m_delegate;
    unsigned m_uProgramAlerts = 0;
    int m_nProgramModal = CKavelovumoManager::eMODAL_NONE;
    CTestHost m_host;
    platform::ui::CFakeTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    // The parts build on one another: the commands take the history, and the drain takes both.
    // They have to be declared in this order.
    CEngineHistory m_history{m_host, m_manager};
    CEngineCommands m_commands{m_host, m_telephony, m_manager, m_dialog, m_history};
    CEngineEventDrain m_drain{m_host, m_notifier, m_manager, m_dialog, m_commands, m_history};
    test_support::CRecordingScreens m_screens;
    int m_nCall = 0;
};
}  // namespace

// An incoming call takes the alert away and shows the call screen; each later event of the call
// changes its status there; its failure is told on the given alert.
TEST_F(EngineParts, ACallsEventsReachTheGivenManagerAndItsFailureTheGivenDialog)
{
    m_dialog.showOneButtonNotification(QStringLiteral("Old"), QStringLiteral("alert"));
    CRecord incoming(CZevClientManager::eNEW_ENTERPRISE_CALL);
    Send(incoming.Pointer(&m_nCall).Text("100").Text("Eve").U32(0));
    EXPECT_EQ("", Shown());
    EXPECT_EQ(CKavelovumoManager::eMODAL_CALL, m_manager.ModalScreen());
    EXPECT_EQ((VS{"dismissClearHistory", "dismissPersonEditionController", "callWithCallId " + CallText() + " Eve  1"}),
              m_screens.Take());
    // The screens now report one call, as they would with the call screen up, while the call goes
    // through its next events.
    m_screens.m_uCalls = 1;
    CRecord established(CZevClientManager::eCALL_ESTABLISHED);
    Send(established.Pointer(&m_nCall).Text("100"));
    // An established call gets status 2, the same that an answered one gets.
    EXPECT_EQ((VS{"changeCallStatus 2 " + CallText()}), m_screens.Take());
    CRecord failed(CZevClientManager::eCALL_FAILED);
    // 404 has its own title and text, so the engine's "Not Found" is not shown. The call's status
    // becomes 4.
    Send(failed.Pointer(&m_nCall).Text("100").U32(404).Text("Not Found"));
    EXPECT_EQ(Text("Title404") + "|" + Text("404"), Shown());
    EXPECT_EQ((VS{"changeCallStatus 4 " + CallText()}), m_screens.Take());
    // No call is left when the termination arrives. The call screen is given status 4 again and
    // the dial pad is told as well.
    m_screens.m_uCalls = 0;
    CRecord terminated(CZevClientManager::eCALL_TERMINATED);
    Send(terminated.Pointer(&m_nCall).Text("100").U32(0));
    EXPECT_EQ((VS{"changeCallStatus 4 " + CallText(), "dialPad.callTerminated"}), m_screens.Take());
}

// The registration's failure is told on the given alert, whose first button silences the drain's
// later ones.
TEST_F(EngineParts, ARegistrationFailureAlertsOnTheGivenDialogWhichAnswersTheDrain)
{
    CRecord connected(CZevClientManager::eAP_CONNECTED);
    Send(connected.U32(1));
    CRecord rejected(CZevClientManager::eREGISTRATION_STATUS);
    Send(rejected.U32(3));
    EXPECT_EQ(Text("RegisterWrongUsernameOrPasswordTitle") + "|" + Text("RegisterWrongUsernameOrPasswordText"),
              Shown());
    m_dialog.clickButton(0);
    // The button was pressed on the alert, yet the drain knows of it: the alert it was given calls
    // back into it.
    EXPECT_TRUE(m_drain.UserDismissedRegistrationError());
}

// A dial refused while the system has a call, and one the engine cannot place, alert on the given
// dialog.
TEST_F(EngineParts, CommandsThatMustAlertAlertOnTheGivenDialog)
{
    // Starts as a real handle and not as null, so that finding null afterwards proves the refused
    // dial cleared it.
    void* pCall = &m_nCall;
    m_telephony.Raise(platform::ui::ITelephony::eINCOMING);
    m_commands.Dial(QStringLiteral("123"), QStringLiteral("Bob"), &pCall);
    EXPECT_EQ(nullptr, pCall);
    EXPECT_EQ(Text("GsmCallActiveTitle") + "|" + Text("GsmCallActiveText"), Shown());
    // The system's call has to be over, or the second dial would be refused for the same reason
    // and never get as far as the engine.
    m_telephony.Raise(platform::ui::ITelephony::eDISCONNECTED);
    m_dialog.dismissCurrentNotification();
    // No facade: the engine places nothing.
    m_commands.Dial(QStringLiteral("123"), QStringLiteral("Bob"), &pCall);
    EXPECT_EQ(nullptr, pCall);
    // With no reason and no status from an engine, the message is the empty text followed by the
    // code 0 in brackets.
    EXPECT_EQ(Text("Call failed") + "| (0)", Shown());
}

// The badge counts the given manager's new messages, which the drain set from the summary.
TEST_F(EngineParts, TheBadgeCountsTheGivenManagersNewMessages)
{
    CMessageSummary* pSummary = new CMessageSummary();
    const char* pc = "Messages-Waiting: yes\r\nVoice-Message: 3/1\r\n";
    ASSERT_GE(static_cast<int32_t>(pSummary->Parse(pc)), 0);
    CRecord r(CZevClientManager::eMWI_NOTIFY_RECEIVED);
    Send(r.Pointer(pSummary));
    EXPECT_EQ(3, m_manager.numberNewMsg());
    // Of the summary's 3 new and 1 old messages the badge counts the new ones only. It is both
    // computed from the given manager and already set by the dispatch.
    EXPECT_EQ(3, CEngineHistory::ApplicationBadgeCount(m_manager));
    EXPECT_EQ(3, platform::ui::CApplicationBadge::Get());
    // The program's own manager must not have taken the count.
    EXPECT_EQ(0, CKavelovumoManager::instance().numberNewMsg());
    // The badge is shared by the whole process, so it is cleared for the tests that follow.
    platform::ui::CApplicationBadge::Set(0);
}
