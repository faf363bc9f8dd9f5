// The interface's manager with recording screens and a recording delegate, no display: what a
// dial, an incoming call, a failed call, message counts and the network state show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "platform/ui/CLocalizedStrings.h"
#include "support/RecordingScreens.h"

namespace
{
// Drives the program's one call manager through dials, incoming calls, failures, message counts,
// network states and key presses, then compares the text its collaborators recorded. The delegate
// below and the recording screens log the manager's calls to them as strings in order; a test
// takes such a log, which empties it, and compares it whole, so an extra, missing or reordered
// entry fails. The manager and the notification dialog are single instances shared by the tests,
// so the fixture resets and rewires them before a test and detaches them after it. The call handle
// is just an address that the delegate hands out and the logs print.
class CRecordingManagerDelegate : public IKavelovumoManagerDelegate
{
public:
    QString isSupportedScheme(const QString& rstrUrl) override
    {
        return rstrUrl.startsWith(QLatin1String("sip:")) ? QStringLiteral("SIP") : QString();
    }
    bool isSupportedSipScheme(const QString& rstrUrl) override { return rstrUrl.startsWith(QLatin1String("sip:")); }
    bool isSupportedActionScheme(const QString&) override { return false; }
    void updateApplicationBadge() override { Add("updateApplicationBadge"); }
    bool isSipUri(const QString& rstrText) override { return rstrText.contains(QLatin1Char('@')); }
    // Hands the number back unchanged, so any difference between a dialled text and the recorded
    // number comes from the manager itself.
    QString validateAndTransformNumber(const QString& rstrNumber) override { return rstrNumber; }
    void playSound(int nSound) override { Add("playSound " + std::to_string(nSound)); }
    void selectRingtone(const QString&) override {}
    void clearHistory() override {}
    QString getHistoryEventTime(unsigned) override { return QString(); }
    QString getHistoryEventDate(unsigned) override { return QString(); }
    QString getHistoryEventPhoneNumber(unsigned) override { return QString(); }
    QString getHistoryEventPeer(unsigned) override { return QString(); }
    unsigned getHistoryViewSize() override { return 0; }
    void applyHistoryFilter(int) override {}
    void Z3wManagerSendDTMF(const QString& rstrDigits, void*) override { Add("SendDTMF " + rstrDigits.toStdString()); }
    void Z3wManagerSetHoldState(bool, void*) override {}
    void Z3wManagerMuteMicrophone(bool bMute) override { Add("Mute " + std::to_string(bMute)); }
    void Z3wManagerSetLoudSpeaker(bool bOn) override { Add("LoudSpeaker " + std::to_string(bOn)); }
    void Z3wManagerDecline(void*, int32_t nReason) override { Add("Decline " + std::to_string(nReason)); }
    void Z3wManagerDecline(void*) override { Add("Decline"); }
    void Z3wManagerAccept(void*) override { Add("Accept"); }
    void Z3wManagerHangup(void*) override { Add("Hangup"); }
    void Z3wManagerCallVoiceMail(void** ppCall) override
    {
        Add("CallVoiceMail");
        *ppCall = m_pNextCall;
    }
    void Z3wManagerTransferCallWithId(void*, void*) override {}
    void Z3wManagerTransferCallWithId(void*, const QString&) override {}
    void Z3wManagerCallFailedWithCode(int32_t nCode) override { Add("CallFailedWithCode " + std::to_string(nCode)); }
    // Stands in for the engine's dialling: the handle written to ppCall is m_pNextCall, so a test
    // decides beforehand whether the dial succeeds. A null name is recorded as "null", which keeps
    // it apart from an empty one.
    void Z3wManagerDial(const QString& rstrNumber, const QString& rstrName, void** ppCall) override
    {
        Add("Dial " + rstrNumber.toStdString() + " name=" + (rstrName.isNull() ? "null" : rstrName.toStdString()));
        *ppCall = m_pNextCall;
    }
    void updateNetworkStatus() override {}
    bool systemHasGsmCalls() override { return false; }
    bool isAppInactive() override { return false; }
    void setupReachability() override {}
    void logout() override {}
    void refreshRegistration() override {}
    void resetRegistration() override {}
    void updateMediaConfiguration() override {}
    void startEngineAndSetupReachability() override {}
    void Z3wStartEngine(const QString&, const QString&, const QString&, const QString&, const QString&, bool) override
    {
    }
    int selectedTabId() override { return m_nSelectedTab; }

    // Swapping with a fresh vector returns the log and leaves it empty, so the next comparison
    // sees just the calls made since this one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(m_vecCalls);
        return vec;
    }
    // While this is null a dial yields no handle, which the manager must treat as refused.
    void* m_pNextCall = nullptr;
    int m_nSelectedTab = 2;

private:
    void Add(const std::string& rstr) { m_vecCalls.push_back(rstr); }
    std::vector<std::string> m_vecCalls;
};

class KavelovumoManager : public ::testing::Test
{
protected:
    // Order matters here: the settings are initialized before the tab bar is built from them, and
    // the shared manager is reset before it receives this test's delegate, tab bar and screens.
    void SetUp() override
    {
        // The file names below are appended directly to this path, so it has to end with a slash.
        const std::string strDir = m_folder.Path() + "/";
        const CString str(strDir.c_str());
        // A fatal failure here leaves SetUp at once and GoogleTest then skips the test's body,
        // though TearDown still runs.
        ASSERT_EQ(resS_OK,
                  m_settings.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                                CString("kavelophone.enc"), str + "Application_Settings.enc", true));
        m_tabBar.Build(&m_settings);
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        Manager().setTabBarController(&m_tabBar);
        Manager().SetScreens(m_screens.All());
        // An alert left open by an earlier test would hold back the next one, as alerts wait for
        // the one showing to be answered.
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    // The manager outlives the fixture, whose delegate and tab bar are destroyed right after this,
    // so its pointers to them are set to null here.
    void TearDown() override
    {
        Manager().Reset();
        Manager().setDelegate(nullptr);
        Manager().setTabBarController(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Expected texts are looked up by key, so the tests follow the string table rather than a
    // fixed wording.
    static std::string Text(const char* pszKey) { return platform::ui::LocalizedString(pszKey); }

    shell_test::CTempFolder m_folder;
    CZezuzSettings m_settings;
    CTabBarModel m_tabBar;
    test_support::CRecordingScreens m_screens;
    CRecordingManagerDelegate m_delegate;
    int m_nCall = 0;
    // The address of a member serves as an opaque, non-null call handle. It can differ from run to
    // run, so the tests build their expected strings from it instead of writing a number.
    void* Call() { return &m_nCall; }
};

typedef std::vector<std::string> VS;
}  // namespace

TEST_F(KavelovumoManager, MessageCountsSetTheVoicemailBadgeAndTheDialPad)
{
    struct SCase
    {
        int nNew;
        int nOld;
        int nSelectedTab;
        const char* pszBadge;  // null: no badge
        VS vecScreens;
    };
    // A positive count of new messages is the badge itself, -1 gives "*" and 0 removes it; the old
    // count does not affect it, as 2 new and 8 old give "2". In the last case tab 3, the one
    // carrying the badge, is selected, so its label is updated too, before the dial pad.
    const SCase astCases[] = {
        {2, 8, 2, "2", {"setNumberMessages 2"}},
        {-1, 0, 2, "*", {"setNumberMessages -1"}},
        {0, 0, 2, nullptr, {"setNumberMessages 0"}},
        {5, 1, 3, "5", {"voicemail.updateMessagesLabel 5 1", "setNumberMessages 5"}},
    };
    for (const SCase& rst : astCases)
    {
        m_delegate.m_nSelectedTab = rst.nSelectedTab;
        Manager().setNumberOfNewMessages(rst.nNew, rst.nOld);
        const QString strBadge = m_tabBar.badgeValue(3);
        // The null case is checked with isNull because QString compares a null string equal to an
        // empty one, so a plain comparison would accept an empty badge.
        if (rst.pszBadge == nullptr)
        {
            EXPECT_TRUE(strBadge.isNull()) << rst.nNew;
        }
        else
        {
            EXPECT_EQ(QString::fromLatin1(rst.pszBadge), strBadge) << rst.nNew;
        }
        EXPECT_EQ(rst.vecScreens, m_screens.Take()) << rst.nNew;
        EXPECT_EQ(rst.nNew, Manager().numberNewMsg());
        EXPECT_EQ(rst.nOld, Manager().numberOldMsg());
    }
}

TEST_F(KavelovumoManager, AFailedCallShowsTheTextsOfItsCodeOrTheReasonWithTheCode)
{
    struct SCase
    {
        int nCode;
        QString strReason;
        std::string strTitle;
        std::string strMessage;
        // The code passed on to the delegate, which can differ from the one received: 503 and 484
        // are both reported as 404, while 488 and 599 go through unchanged.
        int nReported;
    };
    const SCase astCases[] = {
        {503, QStringLiteral("Service Unavailable"), Text("Title404"), Text("404"), 404},
        {484, QStringLiteral("Address Incomplete"), Text("Title404"), Text("404"), 404},
        // The far end's media and ours have no codec in common.
        {488, QStringLiteral("Incompatible media"), Text("Title488"), Text("488"), 488},
        {599, QStringLiteral("Strange"), Text("Call failed"), "Strange (599)", 599},
        // A missing reason is an empty text, never "(null)".
        {599, QString(), Text("Call failed"), " (599)", 599},
    };
    for (const SCase& rst : astCases)
    {
        Manager().callFailed(Call(), rst.nCode, rst.strReason);
        EXPECT_TRUE(CNotificationDialog::instance().IsNotificationVisible());
        EXPECT_EQ(rst.strTitle, CNotificationDialog::instance().Title().toStdString());
        EXPECT_EQ(rst.strMessage, CNotificationDialog::instance().Message().toStdString());
        // Answered, as the next alert waits for it.
        CNotificationDialog::instance().clickButton(0);
        // With a handle, the call's screen gets status 4 for that very call; the handle is printed
        // in decimal, as the recording does.
        EXPECT_EQ(VS{"changeCallStatus 4 " + std::to_string(reinterpret_cast<uintptr_t>(Call()))}, m_screens.Take());
        EXPECT_EQ(VS{"CallFailedWithCode " + std::to_string(rst.nReported)}, m_delegate.Take());
    }
    // Without a handle (the engine refused to dial) the alert, the report, and the number dialled
    // back on the dial pad to try again.
    Manager().setLastDialedNumber(QStringLiteral("200"));
    // No handle means no call screen to update, so changeCallStatus must be absent and the last
    // dialled number goes back to the dial pad instead.
    Manager().callFailed(nullptr, 0, QString());
    EXPECT_EQ(VS{"setPhoneLabel 200"}, m_screens.Take());
    EXPECT_EQ(VS{"CallFailedWithCode 0"}, m_delegate.Take());
}

TEST_F(KavelovumoManager, DiallingPresentsTheCallScreenOnlyWithAHandle)
{
    const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(Call()));
    // Refused by the delegate: nothing on screen, the number kept for a redial.
    Manager().dial(QStringLiteral("sip:alice@127.0.0.1"));
    // The "sip:" prefix is gone before the delegate sees the address, and with no matching contact
    // the name is null rather than empty.
    EXPECT_EQ(VS{"Dial alice@127.0.0.1 name=null"}, m_delegate.Take());
    EXPECT_TRUE(m_screens.Take().empty());
    EXPECT_EQ(CKavelovumoManager::eMODAL_NONE, Manager().ModalScreen());

    m_delegate.m_pNextCall = Call();
    // The contact's number equals the one dialled next, so the manager finds "Bob" and passes that
    // name to the delegate, the call screen and compositeName.
    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Bob"), QString(), QStringLiteral("200"), {}});
    Manager().dial(QStringLiteral("200"));
    EXPECT_EQ(VS{"Dial 200 name=Bob"}, m_delegate.Take());
    // The closing 0 marks an outgoing call; the incoming calls in the next test end with 1.
    EXPECT_EQ(VS{"callWithCallId " + strCall + " Bob  0"}, m_screens.Take());
    EXPECT_EQ(CKavelovumoManager::eMODAL_CALL, Manager().ModalScreen());
    EXPECT_EQ(QStringLiteral("Bob"), Manager().compositeName());

    // An empty text redials the last number.
    Manager().dial(QString());
    // The redial goes through the contact lookup again: the kept number 200 yields the name Bob
    // once more.
    EXPECT_EQ(VS{"Dial 200 name=Bob"}, m_delegate.Take());
}

TEST_F(KavelovumoManager, AnIncomingCallShowsTheContactElseTheNameElseTheNumber)
{
    const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(Call()));
    // The alert and the composite name are planted beforehand so that the checks below can show
    // the incoming call clearing both.
    CNotificationDialog::instance().showOneButtonNotification(QStringLiteral("Old"), QStringLiteral("alert"));
    Manager().setCompositeName(QStringLiteral("earlier"));
    Manager().incomingCall(Call(), QStringLiteral("300"), QStringLiteral("Carol <b>"));
    // The first call clears what the screens had open and the alert.
    EXPECT_EQ(
        (VS{"dismissClearHistory", "dismissPersonEditionController", "callWithCallId " + strCall + " Carol <b>  1"}),
        m_screens.Take());
    EXPECT_FALSE(CNotificationDialog::instance().IsNotificationVisible());
    EXPECT_TRUE(Manager().compositeName().isNull());
    EXPECT_EQ(CKavelovumoManager::eMODAL_CALL, Manager().ModalScreen());

    // The screens now report a call under way, so the next incoming call must not dismiss
    // anything: the log holds callWithCallId alone.
    m_screens.m_uCalls = 1;
    Manager().incomingCall(Call(), QStringLiteral("301"), QString());
    EXPECT_EQ(VS{"callWithCallId " + strCall + " 301  1"}, m_screens.Take());
    m_screens.m_vecContacts.push_back(SContact{QStringLiteral("Dave"), QString(), QStringLiteral("302"), {}});
    // The contact found for 302 wins over the name that came with the call, so "Dave" is shown and
    // not "Name".
    Manager().incomingCall(Call(), QStringLiteral("302"), QStringLiteral("Name"));
    EXPECT_EQ(VS{"callWithCallId " + strCall + " Dave  1"}, m_screens.Take());
}

TEST_F(KavelovumoManager, TheNetworkStateEnablesTheVoicemailTabOnlyWhenRegistered)
{
    struct SCase
    {
        void (CKavelovumoManager::*pfn)();
        bool bEnabled;
        int nStatus;
    };
    // Registered comes first so that the tab is enabled and connected, the next state, has to
    // disable it again; a connection without registration is not enough.
    const SCase astCases[] = {
        {&CKavelovumoManager::registered, true, 4},
        {&CKavelovumoManager::connected, false, 3},
        {&CKavelovumoManager::unregistered, false, 2},
        {&CKavelovumoManager::disconnected, false, 1},
    };
    for (const SCase& rst : astCases)
    {
        (Manager().*rst.pfn)();
        EXPECT_EQ(rst.bEnabled, m_tabBar.isItemEnabled(3)) << rst.nStatus;
        const std::string strStatus = std::to_string(rst.nStatus);
        // The status is expected twice under the same name, before and after the about screen's.
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((VS{"setNetworkStatus " + strStatus, "about.SetNetworkStatus " + strStatus,
                      "setNetworkStatus " + strStatus}),
                  m_screens.Take());
    }
}

TEST_F(KavelovumoManager, KeysPlayTheirSoundAndTheHeavyAsteriskIsSentAsAStar)
{
    struct SCase
    {
        QString strDigits;
        VS vecCalls;
    };
    // Sounds are numbered by key position, not by digit: 1 to 9 give 0 to 8, the asterisk 9, 0
    // gives 10 and # gives 11. The character U+2731 is sent as a plain "*", and "A" has no sound
    // but is still sent.
    const SCase astCases[] = {
        {QStringLiteral("1"), {"playSound 0", "SendDTMF 1"}},    {QStringLiteral("9"), {"playSound 8", "SendDTMF 9"}},
        {QStringLiteral("0"), {"playSound 10", "SendDTMF 0"}},   {QStringLiteral("#"), {"playSound 11", "SendDTMF #"}},
        {QString(QChar(0x2731)), {"playSound 9", "SendDTMF *"}}, {QStringLiteral("A"), {"SendDTMF A"}},
    };
    for (const SCase& rst : astCases)
    {
        Manager().evSendDTMF(rst.strDigits, Call());
        EXPECT_EQ(rst.vecCalls, m_delegate.Take());
    }
}
