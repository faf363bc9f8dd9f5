// The secondary tabs' pages offscreen over their models: Recents (red rows, categories, clearing
// the list shown, calling back), Voicemail (counts and the button), SIP traces (replacement
// characters, Clear on the current file only), Help (the local document, the support disclaimer)
// About (version and status), Speed dial (the key grid, the people picker, deletion) and the
// in-call dialler (every tab hands its pick over, none dials), the application trace screen (node
// switches stored at Close) and the Contacts tab (numbers and SIP addresses call, nothing else
// does); each page is drawn to a PNG in the working folder.
#include <gtest/gtest.h>

#include <fstream>

#include "QuickPage.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "app/Screens/CAboutScreen.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Screens/CContactsScreen.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "app/Screens/CInCallDiallerHost.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Screens/CInCallDialler.h"
#include "app/Screens/CHelpScreen.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Screens/CSpeedDialScreen.h"
#include "app/Screens/CTraceNodeSwitches.h"
#include "app/Screens/CTraceViewers.h"
#include "app/Screens/CVoicemailScreen.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "support/LoopbackPort.h"
#include "support/TextFileScan.h"

#include <QColor>
#include <sys/stat.h>

namespace
{
using screens_test::CQuickPage;
using screens_test::CRecordingCallScreen;

// The application goes at the end, and with it what its fonts hold.
class CApplicationEnd : public ::testing::Environment
{
public:
    // Runs once after the last test of the program, not after each one. The tests share one
    // application object, and deleting a null instance does nothing, so this also holds when no
    // test created one.
    void TearDown() override { delete QCoreApplication::instance(); }
};
// The constant exists for its initializer, which registers the environment before main starts the
// tests. GoogleTest takes ownership of the pointer and deletes it, so nothing here may do so.
const ::testing::Environment* const gs_pApplicationEnd = ::testing::AddGlobalTestEnvironment(new CApplicationEnd);

std::string Localized(const char* pszKey)
{
    // Expected texts go through the same lookup as the screens, so a reworded string changes both
    // sides of a comparison together.
    return platform::ui::LocalizedString(pszKey);
}

class QuickPages : public screens_test::CScreensTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the active state is set after it, so each test
        // starts as if the application were in front.
        CScreensTest::SetUp();
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    }
    // Reads a property of the named item as UTF-8, so results compare directly with literals such
    // as "Zoë Adler". Numbers and booleans would come back in their text form, which is why
    // colours and flags are read through m_page.Property instead.
    std::string Text(const char* pszName, const char* pszProperty = "text") const
    {
        return m_page.Property(pszName, pszProperty).toString().toStdString();
    }

    // A fixture member outlives the local variables of a test body, so the page is still there
    // when the models set on it are destroyed.
    CQuickPage m_page;
};
}  // namespace

// A missed call that never rang says why under its caller; the others say nothing more.
TEST_F(QuickPages, RecentsShowsWhyAMissedCallNeverRang)
{
    // Each row holds the category, the number, the name and, for the second, a reason. The list
    // shows the last row first, so Bob becomes row 0 and Ann row 1.
    m_delegate.vecRows = {{2, "301", "Ann"}, {2, "sip:bob@example.org", "Bob", "Refused: no audio format"}};
    SRecentsEnvironment st;
    st.fnApplicationActive = [] { return true; };
    st.fnModalShown = [] { return false; };
    st.fnRecentsTabSelected = [] { return true; };
    st.fnSetTabBadge = [](const QString&) {};
    CRecentsScreen recents(st);
    recents.viewDidLoad();
    // The category is chosen before the page loads, so the first drawing already shows the missed
    // list.
    recents.selectCategory(CRecentsScreen::eMISSED);
    m_page.SetModel("recentsModel", &recents);
    ASSERT_TRUE(m_page.Load("RecentsScreen { anchors.fill: parent; recents: recentsModel }"));
    EXPECT_EQ("Bob", Text("recentsPeer0"));
    EXPECT_EQ("Refused: no audio format", Text("recentsReason0"));
    EXPECT_EQ("Ann", Text("recentsPeer1"));
    EXPECT_EQ(nullptr, m_page.Find("recentsReason1")) << "no reason line for a call that rang";
    m_page.Snap("recents_refused");
}

// Follows one model through its three lists: the missed list with its badge, the answered list
// with Clear, and the list of segment 0 with a call back. The steps build on each other, since the
// badge falls at the first change of list and the clearing must leave rows for the last part.
TEST_F(QuickPages, RecentsShowsTheUnseenMissedCallsInRedAndClearsOnlyTheListShown)
{
    // Category 0 appears twice, 1 twice and 2 four times. A row without a name is shown by its
    // number. Read from the end, the missed rows are 304, Cy, 302 and Ann, the order expected
    // below.
    m_delegate.vecRows = {{0, "201", nullptr}, {2, "301", "Ann"}, {1, "101", "Bob"}, {2, "302", nullptr},
                          {1, "102", nullptr}, {2, "303", "Cy"},  {0, "202", "Dee"}, {2, "304", nullptr}};
    QString strBadge;
    SRecentsEnvironment st;
    st.fnApplicationActive = [] { return true; };
    st.fnModalShown = [] { return false; };
    st.fnRecentsTabSelected = [] { return true; };
    // The badge text is kept in a variable declared before the model, because the lambda holds a
    // reference to it and the model may call it for as long as it lives.
    st.fnSetTabBadge = [&](const QString& rstr) { strBadge = rstr; };
    CRecentsScreen recents(st);
    recents.viewDidLoad();
    // The rows are already in the delegate, so these calls only announce missed calls as new.
    // Three announcements give the badge "3" and mark the three newest missed rows, 304, Cy and
    // 302; Ann, the fourth, stays black.
    for (int i = 0; i < 3; ++i)
    {
        recents.newMissedCall();
    }
    m_page.SetModel("recentsModel", &recents);
    ASSERT_TRUE(m_page.Load("RecentsScreen { anchors.fill: parent; recents: recentsModel }"));
    EXPECT_EQ("3", strBadge.toStdString());
    EXPECT_EQ(CRecentsScreen::eMISSED, recents.Category()) << "unseen missed calls open the missed list";
    EXPECT_EQ(true, m_page.Property("recentsSegment2", "checked").toBool());
    const std::pair<const char*, bool> aRows[] = {{"304", true}, {"Cy", true}, {"302", true}, {"Ann", false}};
    for (int i = 0; i < 4; ++i)
    {
        const std::string strName = "recentsPeer" + std::to_string(i);
        EXPECT_EQ(aRows[i].first, Text(strName.c_str())) << i;
        EXPECT_EQ(aRows[i].second ? QColor("#d0021b") : QColor("black"),
                  m_page.Property(strName.c_str(), "color").value<QColor>())
            << i;
    }
    m_page.Snap("recents_missed");

    // Changing the list is what empties the badge here: no row was tapped and nothing was cleared
    // before the next checks.
    ASSERT_TRUE(m_page.Tap("recentsSegment1"));
    EXPECT_EQ(CRecentsScreen::eANSWERED, recents.Category());
    EXPECT_TRUE(strBadge.isEmpty()) << "the answered list marks the missed calls as seen";
    // The two answered rows are 101 (Bob) and 102, and the later one comes first.
    EXPECT_EQ("102", Text("recentsPeer0"));
    EXPECT_EQ("Bob", Text("recentsPeer1"));
    EXPECT_EQ(QColor("black"), m_page.Property("recentsPeer0", "color").value<QColor>());
    ASSERT_TRUE(m_page.Tap("recentsClear"));
    EXPECT_TRUE(recents.IsClearConfirmationShown());
    m_page.Snap("recents_clear");
    // Esc and Enter are its Cancel.
    for (const Qt::Key eKey : {Qt::Key_Escape, Qt::Key_Return})
    {
        m_page.Key(eKey);
        EXPECT_FALSE(recents.IsClearConfirmationShown()) << eKey;
        EXPECT_EQ("102", Text("recentsPeer0")) << eKey;
        // Asks again at the end of each pass, so the second key finds a question to cancel and the
        // confirmation is open for the Clear All tap after the loop.
        ASSERT_TRUE(m_page.Tap("recentsClear"));
    }
    ASSERT_TRUE(m_page.Tap("recentsClearAll"));
    EXPECT_FALSE(recents.IsClearConfirmationShown());
    EXPECT_EQ(0, recents.RowCount());
    EXPECT_EQ(nullptr, m_page.Find("recentsRow0"));
    // Counted in the delegate's own rows and not in the model: 8 rows less the 2 answered ones
    // leave 6, so the clearing went through to the store and spared the other two categories.
    EXPECT_EQ(6u, m_delegate.vecRows.size()) << "only the answered calls go";

    ASSERT_TRUE(m_page.Tap("recentsSegment0"));
    EXPECT_EQ("Dee", Text("recentsPeer0"));
    // Earlier taps may have recorded calls, so the record is emptied just before the tap under
    // test. The row shows the name Dee, while the call goes to her number, 202.
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("recentsRow0"));
    EXPECT_EQ(std::vector<std::string>{"Dial 202"}, m_delegate.vecCalls);
}

// The button depends on three things: the voicemail number, the network status and whether it was
// already pressed. The test varies the number and the presses and holds the status at 4.
TEST_F(QuickPages, VoicemailShowsTheCountsAndCallsOnceWithAGreenButton)
{
    // The model asks for the number through a callback that refers to this variable, so emptying
    // it later changes the answer without building a new screen.
    QString strNumber = QStringLiteral("*97");
    SVoicemailEnvironment st;
    st.fnVoicemailNumber = [&] { return strNumber; };
    st.fnRegistrationState = [] { return 3; };
    CVoicemailScreen voicemail(st);
    voicemail.setNetworkStatus(4);
    // The counts arrive through the manager and not through a call on the model. The first
    // argument is shown as the new messages and the second as the old ones.
    Manager().setNumberOfNewMessages(2, 5);
    m_page.SetModel("voicemailModel", &voicemail);
    ASSERT_TRUE(m_page.Load("VoicemailScreen { anchors.fill: parent; voicemail: voicemailModel }"));
    EXPECT_EQ(Localized("VoicemailNewMsg") + ": 2", Text("voicemailNew"));
    EXPECT_EQ(Localized("VoicemailOldMsg") + ": 5", Text("voicemailOld"));
    EXPECT_EQ(QColor("#2ea44f"), m_page.Property("voicemailButtonBackground", "color").value<QColor>());
    m_page.Snap("voicemail_green");

    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("voicemailButton"));
    // Tap reports that the click was delivered, not that the button acted on it. Both taps
    // therefore succeed, and only the recorded calls tell that the second had no effect.
    ASSERT_TRUE(m_page.Tap("voicemailButton"));
    EXPECT_EQ(std::vector<std::string>{"CallVoiceMail"}, m_delegate.vecCalls) << "one press, one call";

    strNumber.clear();
    // Emptying a plain string notifies nobody, so the same status is set once more to make the
    // model look at the number again and turn the button red.
    voicemail.setNetworkStatus(4);
    EXPECT_EQ(QColor("#d0021b"), m_page.Property("voicemailButtonBackground", "color").value<QColor>());
    m_page.Snap("voicemail_red");
    // The button has already been pressed once. Making the tab appear again starts a new visit, so
    // the silence of the next tap can be put down to the empty number and not to the earlier
    // press.
    voicemail.viewWillAppear();
    voicemail.viewDidAppear();
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("voicemailButton"));
    EXPECT_TRUE(m_delegate.vecCalls.empty()) << "no voicemail number: the red button does nothing";
}

// The viewer reads real files from the test's folder, while clearing and sending go out through
// callbacks that the test counts. Segment 0 is the current file and segment 1 the backup.
TEST_F(QuickPages, SipTracesShowOneReplacementAndClearOnlyTheCurrentFile)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the viewer reads them. C3 AB is valid UTF-8 for ë, while FF can never occur in UTF-8;
    // just that one byte must become a replacement character.
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT, std::ios::binary)
        << "INVITE sip:z@example.org SIP/2.0\r\nFrom: \"Zo\xC3\xAB\xFF\" <sip:z@example.org>\r\n";
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP, std::ios::binary) << "old run\n";
    unsigned uClears = 0;
    std::vector<int> vecKinds;
    STraceViewerEnvironment st;
    st.strFolder = m_folder.Path();
    // One mebibyte, far more than the few bytes written above, so the size limit plays no part in
    // what is shown.
    st.fnMaxFileBytes = [] { return size_t(1) << 20; };
    // Does the clearing in place of the engine: it counts the request and truncates the file. The
    // empty text expected after Clear depends on this truncation, because the viewer reads the
    // file again.
    st.fnClearSipTraces = [&] {
        ++uClears;
        std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT, std::ios::trunc);
    };
    st.fnSendToSupport = [&](int nKind) { vecKinds.push_back(nKind); };
    CSipTraceViewer traces(st);
    m_page.SetModel("tracesModel", &traces);
    ASSERT_TRUE(m_page.Load("SipTraceScreen { anchors.fill: parent; traces: tracesModel }"));
    const QString strShown = m_page.Property("sipTracesText", "text").toString();
    // EF BF BD is the UTF-8 form of U+FFFD. The valid ë in front of it must survive, which shows
    // that decoding resumes and fails byte by byte, not for the whole line.
    EXPECT_TRUE(strShown.contains(QString::fromUtf8("\"Zo\xC3\xAB\xEF\xBF\xBD\""))) << strShown.toStdString();
    EXPECT_EQ(1, strShown.count(QChar(0xFFFD)));
    EXPECT_TRUE(m_page.Property("sipTracesClear", "enabled").toBool());
    m_page.Snap("sip_traces");

    ASSERT_TRUE(m_page.Tap("sipTracesSegment1"));
    EXPECT_EQ("old run\n", Text("sipTracesText"));
    EXPECT_FALSE(m_page.Property("sipTracesClear", "enabled").toBool());
    // The click lands on a disabled button and still counts as delivered, so the assertion that
    // matters is the unchanged counter on the next line.
    ASSERT_TRUE(m_page.Tap("sipTracesClear"));
    EXPECT_EQ(0u, uClears) << "the backup is never cleared";

    ASSERT_TRUE(m_page.Tap("sipTracesSegment0"));
    ASSERT_TRUE(m_page.Tap("sipTracesClear"));
    EXPECT_EQ(1u, uClears);
    EXPECT_EQ("", Text("sipTracesText"));
    ASSERT_TRUE(m_page.Tap("sipTracesSend"));
    // The callback's argument tells which traces to send: 1 from this screen, 2 from the
    // application trace screen tested further down.
    EXPECT_EQ(std::vector<int>{1}, vecKinds);
}

// The page must be useful without its server: the local document is there before the fetch ends
// and still there after it fails. The second half checks that a message leaves only after the
// disclaimer is answered.
TEST_F(QuickPages, HelpShowsTheLocalDocumentAndTheDisclaimerChoosesWhatIsSent)
{
    // Held, never listening: the help host refuses and the local document stays.
    test_support::CLoopbackPort port;
    // A zero port would mean that none was reserved, and the fetch would then not be the refused
    // connection this test relies on.
    ASSERT_NE(0, port.GetPort());
    std::vector<int> vecKinds;
    SHelpEnvironment st;
    st.stEndpoint.strHost = "127.0.0.1";
    st.stEndpoint.uPort = port.GetPort();
    // Only the language part of "en-US" selects the document, as the comparison with the "en" text
    // shows.
    st.fnFirstLanguage = [] { return QStringLiteral("en-US"); };
    st.strCompany = QStringLiteral("Kavelo");
    st.fnSendSupportEmail = [&](int nKind) { vecKinds.push_back(nKind); };
    CHelpScreen help(st);
    m_page.SetModel("helpModel", &help);
    ASSERT_TRUE(m_page.Load("HelpScreen { anchors.fill: parent; help: helpModel }"));
    EXPECT_EQ(CHelpScreen::LocalDocument(QStringLiteral("en")).toStdString(), Text("helpText"));
    // Runs the event loop until the refused fetch has been reported. Without the wait, the second
    // comparison could pass while the failure is still on its way.
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !help.IsFetching(); }));
    EXPECT_EQ(CHelpScreen::LocalDocument(QStringLiteral("en")).toStdString(), Text("helpText"));
    m_page.Snap("help");

    struct SCase
    {
        const char* pszButton;
        int nKind;
    };
    // The two buttons do not mean yes and no: the first sends kind 0 and the second kind 1. Each
    // pass opens the disclaimer afresh and empties the record, so each answer is seen alone.
    for (const SCase& rst : {SCase{"alertButton0", 0}, SCase{"alertButton1", 1}})
    {
        vecKinds.clear();
        ASSERT_TRUE(m_page.Tap("helpContactSupport"));
        ASSERT_NE(nullptr, m_page.Find("alert"));
        EXPECT_EQ(Localized("HelpDisclaimerTitle"), Text("alertTitle"));
        // The company from the environment is put into the message, so the text is searched for it
        // instead of being compared with the bare localized string.
        EXPECT_NE(std::string::npos, Text("alertMessage").find("Kavelo")) << Text("alertMessage");
        EXPECT_TRUE(vecKinds.empty()) << "nothing is sent before the answer";
        if (rst.nKind == 0)
        {
            m_page.Snap("help_disclaimer");
        }
        ASSERT_TRUE(m_page.Tap(rst.pszButton));
        EXPECT_EQ(std::vector<int>{rst.nKind}, vecKinds) << rst.pszButton;
        EXPECT_EQ(nullptr, m_page.Find("alert"));
    }
}

// An open alert takes Esc, Alt+Left and Enter from the screen under it: the disclaimer, whose
// buttons both send, goes unanswered on Esc; the screen's Back answers again once it has gone.
TEST_F(QuickPages, EscOnTheSupportDisclaimerClosesItAndLeavesTheHelpScreen)
{
    test_support::CLoopbackPort port;
    std::vector<int> vecKinds;
    SHelpEnvironment st;
    st.stEndpoint.strHost = "127.0.0.1";
    st.stEndpoint.uPort = port.GetPort();
    st.fnFirstLanguage = [] { return QStringLiteral("en-US"); };
    st.strCompany = QStringLiteral("Kavelo");
    st.fnSendSupportEmail = [&](int nKind) { vecKinds.push_back(nKind); };
    CHelpScreen help(st);
    m_page.SetModel("helpModel", &help);
    // The help screen is placed in a navigation stack whose backs property counts each request to
    // go back to More. A key that slips past the alert shows up as a count above 0.
    ASSERT_TRUE(m_page.Load("NavigationStack { id: nav; objectName: \"testStack\"; anchors.fill: parent\n"
                            "    property int backs: 0; underMore: true; shown: true\n"
                            "    onBackToMore: backs += 1\n"
                            "    screen: Component { HelpScreen { help: helpModel } } }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !help.IsFetching(); }));
    // Both keys mean Back to the stack but differ for the alert: Esc closes it unanswered, while
    // Alt+Left leaves it open, so that pass ends it with Enter.
    for (const Qt::Key eKey : {Qt::Key_Escape, Qt::Key_Left})
    {
        ASSERT_TRUE(m_page.Tap("helpContactSupport"));
        ASSERT_NE(nullptr, m_page.Find("alert"));
        m_page.Key(eKey, eKey == Qt::Key_Left ? Qt::AltModifier : Qt::NoModifier);
        EXPECT_EQ(0, m_page.Property("testStack", "backs").toInt()) << eKey;
        // The count alone would miss a stack that dropped the page without the signal, so the help
        // screen itself is looked for too.
        ASSERT_NE(nullptr, m_page.Find("helpScreen")) << eKey;
        if (eKey == Qt::Key_Escape)
        {
            EXPECT_EQ(nullptr, m_page.Find("alert"));
        }
        else
        {
            ASSERT_NE(nullptr, m_page.Find("alert"));
            m_page.Key(Qt::Key_Return);
            EXPECT_EQ(nullptr, m_page.Find("alert"));
        }
    }
    // The record runs over both passes. The single 0 comes from Enter in the second pass, which
    // takes the first button; Esc in the first pass and Alt+Left added nothing.
    EXPECT_EQ(std::vector<int>{0}, vecKinds) << "Esc sends nothing, Enter the first choice";
    // The same key now reaches the stack. This also proves that the zero counts in the loop came
    // from the alert and not from a stack that ignores Esc.
    m_page.Key(Qt::Key_Escape);
    EXPECT_EQ(1, m_page.Property("testStack", "backs").toInt());
}

// The status is copied into the text when the tab appears, not followed live. The version and the
// document, in the language the callback gives, come with the first drawing.
TEST_F(QuickPages, AboutShowsTheVersionAndTheStatusOfItsLastAppearance)
{
    CAboutScreen about(QStringLiteral("1.2.3"), [] { return QStringLiteral("fr"); });
    // Set before the page loads, so the first status line already has a value to show.
    about.SetNetworkStatus(4);
    m_page.SetModel("aboutModel", &about);
    ASSERT_TRUE(m_page.Load("AboutScreen { anchors.fill: parent; about: aboutModel }"));
    EXPECT_EQ("v1.2.3", Text("aboutVersion"));
    EXPECT_EQ(Localized("Status") + ": " + Localized("Registered"), Text("aboutStatus"));
    EXPECT_EQ(CAboutScreen::LocalDocument(QStringLiteral("fr")).toStdString(), Text("aboutText"));
    EXPECT_NE(std::string::npos, Text("aboutText").find("Linux"));
    m_page.Snap("about");

    about.SetNetworkStatus(1);
    EXPECT_EQ(Localized("Status") + ": " + Localized("Registered"), Text("aboutStatus"))
        << "the status changes only when the tab appears again";
    // Two changes have passed since the last appearance, 1 and then 9, and only the latest is
    // looked at. No text belongs to 9, so the line keeps its label and ends after the colon.
    about.SetNetworkStatus(9);
    about.viewWillAppear();
    EXPECT_EQ(Localized("Status") + ": ", Text("aboutStatus"));
}

// Walks one screen through filling, dialling and deleting. The keys are numbered from 0, with
// voicemail on key 0, while stored entries leave voicemail out: key 4 is entry 3 and key 5 is
// entry 4, in the defaults and in the picture's file name alike.
TEST_F(QuickPages, SpeedDialKeysFillFromThePickerDialAndAreDeletedAfterAsking)
{
    // The photo is larger than the picture kept for a key and has other proportions, 120 by 90
    // against 76 by 64, so the size check further down shows that the photo is not stored as it
    // came.
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 30));
    // Bob's number is blank: it fills no key.
    screens_test::CMemoryContacts contacts(
        {screens_test::Card("Zoë Adler", "TEL;TYPE=cell:079 123 45 67\r\n" + screens_test::PhotoLine(photo)),
         screens_test::Card("Bob", "TEL;TYPE=home:   \r\nURL:sip:bob@example.org\r\n")});
    SSpeedDialEnvironment st;
    st.strFolder = m_folder.Path();
    st.fnVoicemailNumber = [] { return QStringLiteral("*97"); };
    // The lambda refers to the contacts above, which must therefore outlive the screen model.
    st.fnContacts = [&] { return contacts.Index(); };
    CSpeedDialScreen speedDial(st);
    m_page.SetModel("speedDialModel", &speedDial);
    ASSERT_TRUE(m_page.Load("SpeedDialScreen { anchors.fill: parent; speedDial: speedDialModel }"));
    EXPECT_EQ(Localized("Voicemail"), Text("speedDialName0"));
    EXPECT_EQ(Localized("SettingsCallManagementSpeedUndefined"), Text("speedDialName4"));
    EXPECT_EQ(nullptr, m_page.Find("speedDialEdit")) << "nothing to edit while every key is empty";

    // On this screen, tapping an empty key opens the picker; the same tap on a filled key dials,
    // as shown further down.
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_NE(nullptr, m_page.Find("peoplePicker"));
    // In name order.
    EXPECT_EQ("Bob", Text("pickerPerson0"));
    EXPECT_EQ("Zoë Adler", Text("pickerPerson1"));
    m_page.Snap("speed_dial_picker");
    // The first number is the person's row and the second the value within the card: 0_0 is Bob's
    // blank number, 0_1 his SIP address and 1_0 Zoë's number.
    ASSERT_TRUE(m_page.Tap("pickerValue0_0"));
    EXPECT_EQ(Localized("SpeedDialInvalid"), Text("alertTitle")) << "an empty number fills nothing";
    ASSERT_TRUE(m_page.Tap("alertButton0"));
    ASSERT_NE(nullptr, m_page.Find("peoplePicker")) << "the picker stays for another choice";
    ASSERT_TRUE(m_page.Tap("pickerValue1_0"));
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker"));
    EXPECT_EQ("Zoë Adler", Text("speedDialName4"));
    EXPECT_EQ(Localized("mobile"), Text("speedDialLabel4"));
    // The number is stored as the card writes it, with its spaces, and is dialled in that form
    // later.
    EXPECT_EQ("079 123 45 67", platform::ui::CUserDefaults::Standard().GetString("speed_dial_entry_3"));
    // Kept in a variable because the path is needed again after the deletion, to see that the file
    // has gone.
    const std::string strImage = speeddial::ImagePath(m_folder.Path(), 3);
    EXPECT_EQ(QSize(76, 64), QImage(QString::fromStdString(strImage)).size());
    // 1 is the Ready state of a Qt Quick image. Loading may finish after the tap returns, so the
    // test waits for it instead of reading the state once.
    ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Property("speedDialImage4", "status").toInt() == 1; }))
        << "the key shows its picture";

    ASSERT_TRUE(m_page.Tap("speedDialKey5"));
    ASSERT_TRUE(m_page.Tap("pickerValue0_1"));
    EXPECT_EQ("sip:bob@example.org", platform::ui::CUserDefaults::Standard().GetString("speed_dial_entry_4"));
    struct stat stFile = {};
    // A result other than 0 from stat means that the file is not there. Bob's card has no photo,
    // so his key must be filled without leaving a picture.
    EXPECT_NE(0, stat(speeddial::ImagePath(m_folder.Path(), 4).c_str(), &stFile)) << "no photo, no file";
    m_page.Snap("speed_dial");

    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_TRUE(m_page.Tap("speedDialKey0"));
    // Key 4 dials the stored number, while key 0 asks for voicemail by a call of its own and never
    // dials *97 as a number.
    EXPECT_EQ((std::vector<std::string>{"Dial 079 123 45 67", "CallVoiceMail"}), m_delegate.vecCalls);

    // Edit can be tapped only now that keys 4 and 5 are filled. Deletion is offered on those two
    // and on neither the voicemail key nor an empty one.
    ASSERT_TRUE(m_page.Tap("speedDialEdit"));
    EXPECT_NE(nullptr, m_page.Find("speedDialDelete4"));
    EXPECT_EQ(nullptr, m_page.Find("speedDialDelete0")) << "the voicemail key is never deleted";
    EXPECT_EQ(nullptr, m_page.Find("speedDialDelete6")) << "an empty key has nothing to delete";
    m_page.Snap("speed_dial_editing");
    ASSERT_TRUE(m_page.Tap("speedDialDelete4"));
    // The first button of the question cancels and the second deletes, so the test answers it both
    // ways on the same key.
    ASSERT_TRUE(m_page.Tap("alertButton0"));
    EXPECT_TRUE(platform::ui::CUserDefaults::Standard().Has("speed_dial_entry_3")) << "Cancel keeps the key";
    ASSERT_TRUE(m_page.Tap("speedDialDelete4"));
    ASSERT_TRUE(m_page.Tap("alertButton1"));
    // An entry is spread over several stored values. One left behind would turn up again under the
    // next person put on this key, so each is checked.
    for (const char* pszPrefix : {"speed_dial_entry_", "speed_dial_label_name_", "speed_dial_contact_field_name_"})
    {
        EXPECT_FALSE(platform::ui::CUserDefaults::Standard().Has(std::string(pszPrefix) + "3")) << pszPrefix;
    }
    EXPECT_NE(0, stat(strImage.c_str(), &stFile)) << "the picture goes with the key";
    EXPECT_EQ(Localized("SettingsCallManagementSpeedUndefined"), Text("speedDialName4"));
    // Key 5 is the last filled key. Its deletion leaves nothing to edit, so the mode ends by
    // itself and the Edit button goes with it.
    ASSERT_TRUE(m_page.Tap("speedDialDelete5"));
    ASSERT_TRUE(m_page.Tap("alertButton1"));
    EXPECT_FALSE(speedDial.IsEditing()) << "the last key gone, editing ends";
    EXPECT_EQ(nullptr, m_page.Find("speedDialEdit"));
}

// Each tab has its own way to choose someone, and all report to the same recording call screen.
// The test makes one pick per tab in turn, then compares the whole record at the end, so the order
// of the taps is part of the expectation.
TEST_F(QuickPages, TheInCallDiallersTabsHandEveryPickToTheCallScreenAndNeverDial)
{
    m_delegate.vecRows = {{0, "201", nullptr}, {0, "202", "Dee"}};
    speeddial::SEntry stEntry;
    stEntry.strNumber = QStringLiteral("sip:carol@example.org");
    stEntry.strName = QStringLiteral("Carol");
    stEntry.strLabel = QStringLiteral("URL");
    // Saved as entry 0, which appears on key 1 because key 0 belongs to voicemail. It must be on
    // disk before the speed dial tab reads the folder.
    ASSERT_TRUE(speeddial::Save(m_folder.Path(), 0, stEntry));
    screens_test::CMemoryContacts contacts(
        {screens_test::Card("Zoë Adler", "TEL;TYPE=cell:+41791234567\r\nURL:sip:zoe@example.org\r\n")});
    SSpeedDialEnvironment stSpeedDial;
    stSpeedDial.strFolder = m_folder.Path();
    stSpeedDial.fnVoicemailNumber = [] { return QStringLiteral("*97"); };
    stSpeedDial.fnContacts = [&] { return contacts.Index(); };

    // Takes the place of the real call screen and writes down each pick. The dialler refers to it,
    // so it is declared first and destroyed last.
    CRecordingCallScreen call;
    // The default tab bar: recent calls first, the dial pad opening.
    CInCallDialler dialler(call, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11}, 0, SRecentsEnvironment());
    // One environment feeds two tabs: its contacts fill the people list and its folder and
    // voicemail number fill the keys.
    dialler.SetSpeedDialAndPeople(stSpeedDial);
    dialler.SetDialPad(SDialPadEnvironment::Program([] { return 0; }));
    m_page.SetModel("diallerModel", &dialler);
    ASSERT_TRUE(m_page.Load("InCallDialler { anchors.fill: parent; dialler: diallerModel }"));
    // The four tabs in the order shown. The list given to the dialler names more entries than
    // these, so position in that list is not a tab's index: recents is 0 and the dial pad 2.
    const char* apszTitles[] = {"TabBarItemRecents", "TabBarItemContacts", "TabBarItemDial", "TabBarItemSpeedDial"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Localized(apszTitles[i]), Text(("inCallTab" + std::to_string(i)).c_str())) << i;
    }
    EXPECT_EQ(2, dialler.SelectedIndex());
    // From here to the end of the test this record is not emptied again, so the closing loop
    // covers the picks from all the tabs.
    m_delegate.vecCalls.clear();

    // The dial pad's keys: each digit plays its tone and is typed; the call key hands the number over.
    for (char c : std::string("0791234567"))
    {
        ASSERT_TRUE(m_page.Tap(("inCall_key" + std::string(1, c)).c_str())) << c;
    }
    EXPECT_EQ("0791234567", Text("inCall_phoneField"));
    // Sound numbers are not digits: the first key typed, 0, plays sound 10, and the last, 7, plays
    // sound 6.
    EXPECT_EQ("playSound 10", m_delegate.vecCalls.front());
    EXPECT_EQ("playSound 6", m_delegate.vecCalls.back());
    m_page.Snap("in_call_dial_pad");
    ASSERT_TRUE(m_page.Tap("inCall_callKey"));
    // The field is emptied once the number has been handed over, so the next number typed would
    // not be appended to this one.
    EXPECT_EQ("", Text("inCall_phoneField"));

    ASSERT_TRUE(m_page.Tap("inCallTab0"));
    // The list is chosen explicitly, because the dialler opened recents with no say from the test.
    // Both rows are of category 0, and Dee, added last, comes first.
    ASSERT_TRUE(m_page.Tap("recentsSegment0"));
    EXPECT_EQ("Dee", Text("recentsPeer0"));
    ASSERT_TRUE(m_page.Tap("recentsRow0"));

    ASSERT_TRUE(m_page.Tap("inCallTab1"));
    // Value 1 of the only card is its SIP address; value 0 would be the phone number.
    ASSERT_TRUE(m_page.Tap("inCallValue0_1"));
    m_page.Snap("in_call_contacts");

    ASSERT_TRUE(m_page.Tap("inCallTab3"));
    EXPECT_EQ("Carol", Text("speedDialName1"));
    EXPECT_EQ(nullptr, m_page.Find("speedDialEdit")) << "nothing is edited here";
    ASSERT_TRUE(m_page.Tap("speedDialKey1"));
    ASSERT_TRUE(m_page.Tap("speedDialKey0"));
    // Key 2 is empty. On the main speed dial screen such a tap opens the picker; here it must do
    // nothing, and it leaves no line in the record below.
    ASSERT_TRUE(m_page.Tap("speedDialKey2"));
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker")) << "the in-call dialler's keys are never edited";
    m_page.Snap("in_call_speed_dial");
    ASSERT_TRUE(m_page.Tap("inCallClose"));

    // One line per pick in the order of the taps. The tap on the empty key is absent, voicemail is
    // reported without a number, and closing counts as a cancel.
    EXPECT_EQ((std::vector<std::string>{"number 0791234567", "number 202", "number sip:zoe@example.org",
                                        "number sip:carol@example.org", "voicemail", "cancel"}),
              call.vec);
    for (const std::string& rstr : m_delegate.vecCalls)
    {
        EXPECT_EQ(std::string::npos, rstr.find("Dial")) << rstr;
        EXPECT_NE("CallVoiceMail", rstr);
    }
}

namespace
{
// The Enabled value stored for the node with that path in a trace settings document; -1 without.
int StoredNodeSwitch(const std::string& rstrDocument, const std::string& rstrPath)
{
    // The path is searched with the brackets around it, so it must be the whole text of an
    // element: a deeper node such as "/A/B" does not match a search for "/A".
    const size_t uPath = rstrDocument.find(">" + rstrPath + "<");
    // Looks backwards from the path for the start of its node. If the path was not found, this
    // search and the next have no useful result, which is why all three positions are tested
    // together before use.
    const size_t uBegin = rstrDocument.rfind("<Node", uPath);
    const size_t uEnd = rstrDocument.find("</Node>", uPath);
    if (uPath == std::string::npos || uBegin == std::string::npos || uEnd == std::string::npos)
    {
        return -1;
    }
    // The cut ends before the closing tag, so the switch of a neighbouring node cannot be taken
    // for this one's.
    const std::string strNode = rstrDocument.substr(uBegin, uEnd - uBegin);
    return strNode.find("<Enabled>1<") != std::string::npos   ? 1
           : strNode.find("<Enabled>0<") != std::string::npos ? 0
                                                              : -1;
}
}  // namespace

// The engine runs for real here, because the node list and the settings document are its own. The
// test first reads the trace files, then changes one node twice and looks into the document before
// and after each Close that matters.
TEST_F(QuickPages, TheApplicationTraceShowsItsFilesAndStoresAnUncheckedNodeOnlyAtClose)
{
    // Declared first, so that it is destroyed after everything in this test that uses the engine.
    screens_test::CEngineFramework framework;
    ASSERT_TRUE(framework.IsInitialized());
    // The engine needs somewhere to report its events; this one ignores them. It must stay alive
    // until the facade has been finalized.
    struct CSink : IUiEvent
    {
        void EvApplicationSpecificEvent() override {}
    } sink;
    CZevClientManager* pFacade = new CZevClientManager();
    // The result is read as a signed number, with negative values meaning failure. The folder
    // passed here is the one where the settings document is looked for further down.
    ASSERT_GE(static_cast<int32_t>(pFacade->Initialize("Kavelo-vumo/test", false, m_folder.Path().c_str(), &sink)), 0);
    pFacade->SynchronizeNodeSettings();
    std::ofstream(m_folder.Path() + "/" + CAppTraceScreen::ms_pszCURRENT, std::ios::binary)
        << "QVLog Zo\xC3\xAB \xFF\n";
    std::ofstream(m_folder.Path() + "/" + CAppTraceScreen::ms_pszBACKUP, std::ios::binary) << "last run\n";
    std::vector<int> vecKinds;
    STraceViewerEnvironment st;
    st.strFolder = m_folder.Path();
    st.fnMaxFileBytes = [] { return size_t(1) << 20; };
    st.fnSendToSupport = [&](int nKind) { vecKinds.push_back(nKind); };
    // The switches ask for the facade through a callback each time instead of being given it once.
    CTraceNodeSwitches nodes([pFacade] { return pFacade; });
    CAppTraceScreen traces(st, nodes);
    unsigned uClosed = 0;
    QObject::connect(&traces, &CAppTraceScreen::closed, [&] { ++uClosed; });
    m_page.SetModel("appTracesModel", &traces);
    ASSERT_TRUE(m_page.Load("AppTraceScreen { anchors.fill: parent; traces: appTracesModel }"));
    const QString strShown = m_page.Property("appTracesText", "text").toString();
    EXPECT_EQ(QString::fromUtf8("QVLog Zo\xC3\xAB \xEF\xBF\xBD\n"), strShown);
    m_page.Snap("app_traces");
    // Segment 0 is the current file, 1 the last run and 2 the list of nodes.
    ASSERT_TRUE(m_page.Tap("appTracesSegment1"));
    EXPECT_EQ("last run\n", Text("appTracesText"));
    ASSERT_TRUE(m_page.Tap("appTracesSend"));
    EXPECT_EQ(std::vector<int>{2}, vecKinds);

    ASSERT_TRUE(m_page.Tap("appTracesSegment2"));
    EXPECT_EQ(nullptr, m_page.Find("appTracesText")) << "the node list replaces the text";
    const char* const pszNode = "/Q7KZevClient/Classes";
    int nRow = -1;
    // The node's row depends on which nodes the engine has, so it is looked up by name. The row
    // stays -1 when the name is missing, and the assertion after the loop then stops the test.
    for (int i = 0; i < traces.NodeCount(); ++i)
    {
        nRow = traces.nodeName(i) == QLatin1String(pszNode) ? i : nRow;
    }
    ASSERT_GE(nRow, 0);
    const std::string strRow = "appTraceNode" + std::to_string(nRow);
    const std::string strCheck = "appTraceNodeCheck" + std::to_string(nRow);
    QQuickItem* pList = m_page.Find("appTraceNodes");
    ASSERT_NE(nullptr, pList);
    // A Qt Quick list creates items only for the rows in or near view, so a row further down could
    // not be found or tapped. Mode 0 brings the row to the top, and the short spin lets the list
    // create it.
    QMetaObject::invokeMethod(pList, "positionViewAtIndex", Q_ARG(int, nRow), Q_ARG(int, 0));
    test_support::Spin(50);
    const std::string strDocument = m_folder.Path() + "/TraceSettings.xml";

    // Checked and stored, then unchecked: the document keeps the check until Close.
    ASSERT_TRUE(m_page.Tap(strRow.c_str()));
    // The tap must turn an unchecked node into a checked one, so the test also relies on the node
    // being off at the start.
    EXPECT_EQ("\u2713", Text(strCheck.c_str()));
    ASSERT_TRUE(m_page.Tap("appTracesClose"));
    EXPECT_EQ(1u, uClosed);
    EXPECT_EQ(1, StoredNodeSwitch(test_support::ReadWholeFile(strDocument), pszNode));
    // The page is not loaded again after Close, so the model is told directly that it appears. The
    // list keeps its position, and the same row and check names still apply.
    traces.viewWillAppear();
    ASSERT_TRUE(m_page.Tap(strRow.c_str()));
    EXPECT_EQ("", Text(strCheck.c_str()));
    m_page.Snap("app_trace_nodes");
    // The row already shows no check while the document still says 1: the change lives in the
    // model until Close writes it.
    EXPECT_EQ(1, StoredNodeSwitch(test_support::ReadWholeFile(strDocument), pszNode)) << "not before Close";
    ASSERT_TRUE(m_page.Tap("appTracesClose"));
    EXPECT_EQ(2u, uClosed);
    EXPECT_EQ(0, StoredNodeSwitch(test_support::ReadWholeFile(strDocument), pszNode));
    // Comes last, while the sink and the framework are still alive.
    pFacade->Finalize();
}

// One card with four kinds of value decides what may be called. The values are tapped in the order
// of the card, and the card has to stay open between them.
TEST_F(QuickPages, TheContactsTabCallsNumbersAndSipAddressesOfACardAndNothingElse)
{
    // Each string is the text of one contact file. Bob has no values, so he only makes sure that
    // the list has a second row.
    screens_test::CMemoryContacts book(
        {screens_test::Card("Bob", ""),
         test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/dora-4.0.vcf")});
    CContactsScreen contacts([&] { return book.Index(); });
    m_page.SetModel("contactsModel", &contacts);
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: contactsModel }"));
    EXPECT_EQ("Dora Example", Text("contactsPerson1"));
    m_page.Snap("contacts");
    ASSERT_TRUE(m_page.Tap("contactsPerson1"));
    EXPECT_EQ("Dora Example", Text("contactsCardName"));
    m_page.Snap("contacts_card");

    // The card: the number, the SIP and web addresses, then the e-mail address.
    struct SCase
    {
        const char* pszValue;
        const char* pszCall;  // null: none
    };
    // A SIP address is dialled without its "sip:" prefix. That leaves the same text as the e-mail
    // address in the last case, which must not be called, so the kind of value decides and not how
    // it looks.
    const SCase astCases[] = {
        {"+41-79-555-0101", "Dial +41-79-555-0101"},
        {"sip:dora@example.org", "Dial dora@example.org"},
        {"https://dora.example.org/", nullptr},
        {"dora@example.org", nullptr},
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(astCases[i].pszValue);
        EXPECT_EQ(astCases[i].pszValue, Text(("contactsValueText" + std::to_string(i)).c_str()));
        m_delegate.vecCalls.clear();
        ASSERT_TRUE(m_page.Tap(("contactsValue" + std::to_string(i)).c_str()));
        // A null expectation becomes an empty record, so a value that must not call fails the test
        // on any recorded call, whatever it is.
        EXPECT_EQ(astCases[i].pszCall != nullptr ? std::vector<std::string>{astCases[i].pszCall}
                                                 : std::vector<std::string>{},
                  m_delegate.vecCalls);
        EXPECT_TRUE(contacts.IsCardShown()) << "the card stays";
    }
    ASSERT_TRUE(m_page.Tap("contactsBack"));
    EXPECT_NE(nullptr, m_page.Find("contactsPerson0"));
}

// The Contacts tab's list shows the names in the order it sorts them by, whatever the cards'
// structured names say, and finds a number by its digits however it is written.
TEST_F(QuickPages, TheContactsListShowsItsNamesInOrderAndFindsNumbersHoweverWritten)
{
    // Sorted by the family names in the N lines, Zed Adams would come before Carla Swiss and Amy
    // Young. The expected order goes by the displayed names instead. Bob has no N line at all.
    screens_test::CMemoryContacts book(
        {screens_test::Card("Zed Adams", "N:Adams;Zed;;;\r\nTEL;TYPE=cell:555 0100\r\n"),
         screens_test::Card("Carla Swiss", "N:Swiss;Carla;;;\r\nTEL;TYPE=cell:+41 79 555 01 01\r\n"),
         screens_test::Card("Amy Young", "N:Young;Amy;;;\r\n"),
         screens_test::Card("Bob", "TEL:0041 44 555 02 02\r\n")});
    CContactsScreen contacts([&] { return book.Index(); });
    m_page.SetModel("contactsModel", &contacts);
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: contactsModel }"));
    EXPECT_EQ((std::vector<std::string>{"Amy Young", "Bob", "Carla Swiss", "Zed Adams"}),
              m_page.Texts("contactsPerson"));
    struct SCase
    {
        const char* pszQuery;
        std::vector<std::string> vecShown;
    };
    // A leading + and 00 count as the same prefix, in the query and in the card alike, and spaces,
    // brackets and dashes are skipped. "555 0" becomes 5550, which occurs inside three numbers,
    // for example in 41795550101; Amy Young has no number and drops out. Letters search the names,
    // without regard to case.
    const SCase astCases[] = {{"0041795550101", {"Carla Swiss"}},
                              {"41795550101", {"Carla Swiss"}},
                              {"+41 (79) 555-01-01", {"Carla Swiss"}},
                              {"+41445550202", {"Bob"}},
                              {"555 0", {"Bob", "Carla Swiss", "Zed Adams"}},
                              {"adams", {"Zed Adams"}}};
    for (const SCase& rCase : astCases)
    {
        ASSERT_TRUE(m_page.Type("contactsSearch", rCase.pszQuery));
        // Gives the list a moment to take up the filtered rows before its texts are read.
        test_support::Spin(20);
        EXPECT_EQ(rCase.vecShown, m_page.Texts("contactsPerson")) << rCase.pszQuery;
    }
    m_page.Snap("contacts_number_search");
}

// A save or a delete that cannot be written (a full disk) says so on the card; the card stays as
// it was, in its file too.
TEST_F(QuickPages, AContactsSaveOrDeleteThatFailsSaysSoOnTheCard)
{
    // The full text is kept, so that each failed change can be checked against the file character
    // for character.
    const std::string strAnn = screens_test::Card("Ann Example", "N:Example;Ann;;;\r\nTEL;TYPE=cell:+1 555 0100\r\n");
    screens_test::CMemoryContacts book({strAnn});
    CContactsScreen contacts([&] { return book.Index(); });
    m_page.SetModel("contactsModel", &contacts);
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: contactsModel }"));
    ASSERT_TRUE(m_page.Tap("contactsPerson0"));
    EXPECT_EQ(nullptr, m_page.Find("contactsMessage")) << "nothing went wrong yet";
    const std::string strFile = book.Index()->Cards().at(0).strFile;
    // Switched on only after the card has been read and opened, so nothing but the coming writes
    // can fail.
    book.Book().FailWrites(true);

    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Type("contactsGivenField", "Anne"));
    ASSERT_TRUE(m_page.Tap("contactsDone"));
    EXPECT_EQ(Localized("ContactWriteFailed"), Text("contactsMessage"));
    EXPECT_NE(nullptr, m_page.Find("contactsDone")) << "the editor stays for another try";
    EXPECT_EQ(strAnn, book.Book().Text(strFile));
    m_page.Snap("contacts_save_failed");
    // Leaves the editor with the failed name unsaved; the card is under it, and Edit opens it
    // again for the delete.
    ASSERT_TRUE(m_page.Tap("contactsBack"));

    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    ASSERT_TRUE(m_page.Tap("contactsDeleteConfirm"));
    // The card is checked as well as the message: closing it would suggest that the delete had
    // worked. The editor also stays open, as the next typing goes into its field without another
    // tap on Edit.
    EXPECT_TRUE(contacts.IsCardShown());
    EXPECT_EQ(Localized("ContactWriteFailed"), Text("contactsMessage"));
    EXPECT_EQ(strAnn, book.Book().Text(strFile));

    // A name too long to write is refused with its bound.
    book.Book().FailWrites(false);
    // 1001 characters are one more than the bound of 1000. Writes work again at this point, so the
    // refusal can come only from the length.
    ASSERT_TRUE(m_page.Type("contactsFamilyField", std::string(1001, 'x').c_str()));
    ASSERT_TRUE(m_page.Tap("contactsDone"));
    EXPECT_NE(std::string::npos, Text("contactsMessage").find("1000")) << Text("contactsMessage");
    EXPECT_EQ(strAnn, book.Book().Text(strFile));
}

// Every card shows by a name (a nameless one by its number, in the list and on its card); the list
// sorts by the names without their titles; the delete question says whether the file goes or the
// card is taken out of a file that keeps others, and the delete does that.
TEST_F(QuickPages, TheContactsTabNamesEveryCardSortsWithoutTitlesAndSaysWhatADeleteDoes)
{
    // Two cards in one string make one file with two people, the case in which deleting a person
    // must not delete the file.
    const std::string strShared = screens_test::Card("Ann Shared", "TEL:+1 555 0101\r\n") +
                                  screens_test::Card("Ben Shared", "TEL:+1 555 0102\r\n");
    screens_test::CMemoryContacts book({screens_test::Card("Dr. Karla Edwards", "N:Edwards;Karla;;Dr.;\r\n"),
                                        screens_test::Card("Lars Lund", "N:Lund;Lars;;;\r\n"), strShared,
                                        "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL: +1 555 0199\r\nEND:VCARD\r\n",
                                        screens_test::Card("Jon Jones", "N:Jones;Jon;;;\r\n")});
    CContactsScreen contacts([&] { return book.Index(); });
    m_page.SetModel("contactsModel", &contacts);
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: contactsModel }"));
    // The nameless card sorts by its number, ahead of the letters. Karla stands between Jon and
    // Lars; counted with her "Dr." she would have come before Jon.
    EXPECT_EQ((std::vector<std::string>{"+1 555 0199", "Ann Shared", "Ben Shared", "Jon Jones", "Dr. Karla Edwards",
                                        "Lars Lund"}),
              m_page.Texts("contactsPerson"));
    EXPECT_EQ("", Text("contactsUnreadHint")) << "every card read";
    ASSERT_TRUE(m_page.Tap("contactsPerson0"));
    EXPECT_EQ("+1 555 0199", Text("contactsCardName"));
    // The file is found through the list's own record for row 0, since the order of the list is
    // not the order in which the files were given.
    const std::string strOwnFile = contacts.People()->Person(contacts.People()->RecordIdAt(0))->strFile;
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    // The text must contain the %@ placeholder: without it, find returns npos and replace throws.
    // Only the part of the path after the last slash is put in, so the user sees a file name and
    // no folder.
    std::string strQuestion = Localized("ContactDeleteFileMsg");
    EXPECT_EQ(strQuestion.replace(strQuestion.find("%@"), 2, strOwnFile.substr(strOwnFile.rfind('/') + 1)),
              Text("contactsDeleteQuestion"));
    ASSERT_TRUE(m_page.Tap("contactsDeleteCancel"));
    // Out of the editor, then off the card.
    ASSERT_TRUE(m_page.Tap("contactsBack"));
    ASSERT_TRUE(m_page.Tap("contactsBack"));

    ASSERT_TRUE(m_page.Tap("contactsPerson1"));
    EXPECT_EQ("Ann Shared", Text("contactsCardName"));
    // The index counts cards in the order of the files: Karla 0, Lars 1, Ann 2. Ann is at row 1 in
    // the sorted list, so the two numbers differ, and the next assertion confirms that this is the
    // shared file.
    const std::string strFile = book.Index()->Cards().at(2).strFile;
    ASSERT_EQ(strShared, book.Book().Text(strFile));
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    strQuestion = Localized("ContactDeleteSharedFileMsg");
    EXPECT_EQ(strQuestion.replace(strQuestion.find("%@"), 2, strFile.substr(strFile.rfind('/') + 1)),
              Text("contactsDeleteQuestion"));
    m_page.Snap("contacts_delete_shared");
    ASSERT_TRUE(m_page.Tap("contactsDeleteConfirm"));
    EXPECT_FALSE(contacts.IsCardShown());
    // What remains must equal Ben's card exactly, so the delete removes Ann's lines and rewrites
    // nothing else.
    EXPECT_EQ(screens_test::Card("Ben Shared", "TEL:+1 555 0102\r\n"), book.Book().Text(strFile));
    // The list has lost just Ann's row, without a new load of the page.
    EXPECT_EQ((std::vector<std::string>{"+1 555 0199", "Ben Shared", "Jon Jones", "Dr. Karla Edwards", "Lars Lund"}),
              m_page.Texts("contactsPerson"));
}

// A folder with a file that does not read: the list says so under the people it could read, and
// names the file, with nothing traced (as the trace settings have it by default).
TEST_F(QuickPages, TheContactsTabNamesTheFilesItCouldNotRead)
{
    // A folder of its own inside the test's folder, so no other file there can be counted as an
    // unread contact.
    const std::string strContacts = m_folder.Path() + "/unread";
    ASSERT_EQ(0, mkdir(strContacts.c_str(), 0700));
    std::ofstream(strContacts + "/ann.vcf", std::ios::binary) << screens_test::Card("Ann Example", "TEL:1\r\n");
    std::ofstream(strContacts + "/broken.vcf", std::ios::binary)
        << test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/broken.vcf");
    // A real folder is used here instead of cards in memory. The index reads from it and the
    // screen from the index, so they are declared in that order and destroyed in reverse.
    platform::CAddressBookFolder folder(strContacts);
    CContactIndex index(folder, [](const QString&) { return false; });
    CContactsScreen contacts([&] { return &index; });
    m_page.SetModel("contactsModel", &contacts);
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: contactsModel }"));
    EXPECT_EQ((std::vector<std::string>{"Ann Example"}), m_page.Texts("contactsPerson"));
    // The text for a single file has a placeholder for its name. With more files another text is
    // used, which also gives their number.
    std::string strHint = Localized("ContactsUnreadOne");
    EXPECT_EQ(strHint.replace(strHint.find("%@"), 2, "broken.vcf"), Text("contactsUnreadHint"));
    m_page.Snap("contacts_unread");

    // A second file of text that holds no card: both named, in the folder's order.
    std::ofstream(strContacts + "/a-note.vcf", std::ios::binary) << "not a card\r\n";
    // The new file is noticed only when the index reads the folder again, and the screen shows it
    // only after taking over the people from the index, so the two calls must come in this order.
    index.ReadNow();
    contacts.loadPeople();
    test_support::Spin(50);
    // Compared with the English sentence itself, so this check needs the English strings. The note
    // counts as one unread contact although it holds no card.
    EXPECT_EQ("2 contacts could not be read, in a-note.vcf, broken.vcf.", Text("contactsUnreadHint"));
}

// Joins the real call screen, the host that creates diallers for it and the page. A dialler exists
// only while it is open: the test follows one through a transfer and a second through an add call
// that is cancelled.
TEST_F(QuickPages, TheCallScreenOpensAFreshInCallDiallerWhosePickIsTheTransferTargetAndNeverDialsItself)
{
    CCallController callScreen(Manager());
    SInCallDiallerSetup stSetup;
    // The host's callbacks refer to this variable, so a new value takes effect at the next opening
    // of the dialler.
    int nStartupScreen = 0;
    stSetup.fnTabIds = [] { return QVector<int>{0, 1, 2, 3, 5}; };
    stSetup.fnStartupScreen = [&] { return nStartupScreen; };
    stSetup.fnSpeedDial = [this] {
        SSpeedDialEnvironment st;
        st.strFolder = m_folder.Path();
        return st;
    };
    // Looks after the dialler on behalf of the call screen. InCallDialler() returns null whenever
    // none is open, which the test uses to see that a closed one has really gone.
    CInCallDiallerHost host(callScreen, stSetup);
    // A page of its own, gone before the models it binds.
    CQuickPage page;
    // The controller goes in before the page loads, because the page's QML names no model of its
    // own.
    page.Models().pCallController = &callScreen;
    ASSERT_TRUE(page.Load("CallScreen { anchors.fill: parent }"));
    // Only the address matters: it is the identity of the call, and both calls below must be given
    // the same one.
    int nCall = 0;
    callScreen.callWithCallId(&nCall, QStringLiteral("Alice"), QString(), false);
    callScreen.changeCallStatus(CCallController::eESTABLISHED, &nCall);
    test_support::Spin(50);
    EXPECT_EQ(nullptr, page.Find("inCallDialler"));
    EXPECT_EQ(nullptr, host.InCallDialler());

    // Transfer: the number typed on the chooser's dial pad is the target; nothing is dialled.
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(page.Tap("functionButton6"));
    ASSERT_NE(nullptr, page.Find("inCallDialler"));
    ASSERT_NE(nullptr, host.InCallDialler());
    EXPECT_EQ(2, host.InCallDialler()->SelectedIndex()) << "opens on the dial pad";
    for (char c : std::string("0791234567"))
    {
        ASSERT_TRUE(page.Tap(("inCall_key" + std::string(1, c)).c_str())) << c;
    }
    page.Snap("call_in_call_dialler");
    // The typed digits have recorded their tones, so the record is emptied to leave only what the
    // call key does.
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(page.Tap("inCall_callKey"));
    // The whole record is compared: the key's own sound and then the transfer. A number dialled in
    // addition would fail here.
    EXPECT_EQ((std::vector<std::string>{"playSound 12", "Transfer 0791234567"}), m_delegate.vecCalls);
    EXPECT_EQ(nullptr, page.Find("inCallDialler")) << "the pick closes the chooser";
    // The page item and the model are checked separately, since either could outlast the other.
    EXPECT_EQ(nullptr, host.InCallDialler());

    // Add call, opened anew on contacts now that the startup screen says so; the close strip cancels.
    nStartupScreen = 1;
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(page.Tap("functionButton4"));
    ASSERT_NE(nullptr, host.InCallDialler());
    EXPECT_EQ(1, host.InCallDialler()->SelectedIndex());
    ASSERT_NE(nullptr, page.Find("inCallList"));
    ASSERT_TRUE(page.Tap("inCallClose"));
    EXPECT_EQ(nullptr, page.Find("inCallDialler"));
    EXPECT_FALSE(callScreen.DiallerVisible());
    // After a cancel the Add call button must be usable again and no longer pressed in, or a
    // second attempt would be blocked.
    const CCallController::SButton* pAdd = callScreen.getFunctionButton(4);
    ASSERT_NE(nullptr, pAdd);
    EXPECT_TRUE(pAdd->bEnabled && !pAdd->bSelected);
    // The record was emptied before Add call was tapped, so this loop covers the cancelled
    // opening; the exact comparison above covers the transfer.
    for (const std::string& rstr : m_delegate.vecCalls)
    {
        EXPECT_EQ(std::string::npos, rstr.find("Dial")) << rstr;
    }
}
