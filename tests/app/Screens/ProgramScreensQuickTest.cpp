// The program's screens as the program wires them, offscreen: the Recents detail button opens the
// caller's card on the Contacts tab, the Help tab shows the page of a local HTTPS server, and a
// trace file is read only while the wait dialog is on screen.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>

#include "Framework/Kernel/CTestClock.h"
#include "QuickPage.h"
#include "support/TextFileScan.h"
#include "app/Provision/ProvisionTestSupport.h"
#include "app/Screens/CProgramScreens.h"
#include "app/Screens/SpeedDialStore.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
using screens_test::CQuickPage;

// Fixture that runs the program's screens over a real application delegate in a temporary folder,
// with the recording delegate logging the manager's calls. A test writes its contact files, calls
// ReadContactsNow() if it needs them indexed, then Screens(), and only then loads QML, which
// reaches the models through m_page. Taps and typing go through the page; results are read from
// the items, the models, the log or the files on disk.
class ProgramScreensPages : public screens_test::CScreensTest
{
protected:
    // The contacts folder has to exist before the address book is opened on it, and the delegate
    // has to exist before the page's models can point at its dial tab. The program's screens are
    // left out here because tests first prepare files, rows or an endpoint.
    void SetUp() override
    {
        CScreensTest::SetUp();
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        std::filesystem::create_directories(m_folder.Path() + "/contacts");
        CAppDelegate::SOptions stOptions;
        stOptions.strFolder = m_folder.Path();
        m_pDelegate = std::make_unique<CAppDelegate>(stOptions);
        m_pDelegate->TabBar()->Build(nullptr);
        m_pDelegate->DialTab()->OpenAddressBook(m_folder.Path() + "/contacts");
        m_page.Models().pDialTab = m_pDelegate->DialTab();
    }
    void TearDown() override
    {
        // The page goes before the models it binds to.
        m_pPage.reset();
        // The screens were built over *m_pDelegate, so they are destroyed while it is still alive.
        m_pScreens.reset();
        m_pDelegate->DialTab()->Close();
        m_pDelegate.reset();
        // The state is shared by the whole process, so it is put back for the next test, whatever
        // this one set.
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        CScreensTest::TearDown();
    }
    // Builds the screens and publishes them to the page's models, so it has to run before a Load()
    // whose QML names ProgramScreens. The returned reference is good until the next call or
    // TearDown, as both destroy the object. The endpoint matters to the help test alone; the
    // others take the default.
    CProgramScreens& Screens(const SProvisioningEndpoint& rHelpEndpoint = {})
    {
        m_pScreens = std::make_unique<CProgramScreens>(*m_pDelegate, rHelpEndpoint);
        // The screens' manager calls reach the recording delegate's call log.
        Manager().setDelegate(&m_delegate);
        m_page.Models().pProgramScreens = m_pScreens.get();
        return *m_pScreens;
    }
    std::string Text(const char* pszName) const { return m_pPage->Property(pszName, "text").toString().toStdString(); }
    // Returns the file as it is on disk, so that a test can compare a card byte for byte.
    std::string Contacts(const char* pszFile) const
    {
        return test_support::ReadWholeFile(m_folder.Path() + "/contacts/" + pszFile);
    }
    // Replaces the whole file. Binary mode keeps the CRLF line ends as given, and the temporary
    // stream is closed at the end of the statement, so the text is complete on disk when this
    // returns.
    void PutContact(const char* pszFile, const std::string& rstrText) const
    {
        std::ofstream(m_folder.Path() + "/contacts/" + pszFile, std::ios::binary) << rstrText;
    }
    // The contact files written by the test read into the index at once; the reopened folder takes
    // the manager's screens back to their stand-ins, the call screen is given back.
    void ReadContactsNow()
    {
        m_pDelegate->DialTab()->OpenAddressBook(m_folder.Path() + "/contacts");
        // This has to follow the reopening: a call screen set before it would be lost again. The
        // other members of SScreens keep their defaults.
        SScreens stScreens;
        stScreens.pCallScreen = m_pDelegate->CallController();
        Manager().SetScreens(stScreens);
    }
    bool Type(const char* pszName, const char* pszText) { return m_pPage->Type(pszName, pszText); }
    // The index's delay after a change of the folder, passed on the test clock.
    static void AdvanceIndexClock(CTestClock& rClock)
    {
        // One call is one step of 100 ms, followed by whatever has fallen due. Tests call it from
        // inside a SpinUntil() predicate, so the steps add up (ten polls make one second) and no
        // test needs to know the length of the delay, while real file events still arrive between
        // polls.
        rClock.AdvanceMs(100);
        platform::ui::CRunLoop::Main().RunDue();
    }

    std::unique_ptr<CQuickPage> m_pPage = std::make_unique<CQuickPage>();
    // An alias for the object m_pPage owns; it must not be used once TearDown has reset the
    // pointer.
    CQuickPage& m_page = *m_pPage;
    std::unique_ptr<CAppDelegate> m_pDelegate;
    std::unique_ptr<CProgramScreens> m_pScreens;
};
}  // namespace

// Follows the detail button from the recents list to a card and back, for a phone number with a
// name and then for a SIP address without one. The tab change is read from the delegate, since the
// loaded page has no tab bar.
TEST_F(ProgramScreensPages, TheRecentsDetailButtonOpensTheCallersCardOnTheContactsTab)
{
    // The list shows these rows the other way round: index 0 on screen is the address and index 1
    // the named number, which is why recentsDetail1 is tapped for the named caller.
    m_delegate.vecRows = {{0, "+15550199", "Ann Example"}, {0, "bob@example.org", nullptr}};
    Screens();
    // Positions are looked up by item id, 0 for Recents and 1 for Contacts, so the test does not
    // depend on the order of the tabs.
    const int nRecentsTab = m_pDelegate->TabBar()->getIndexOfTabBarItem(0);
    m_pDelegate->SetSelectedIndex(nRecentsTab);
    // The cards lie over the recents list and are visible only while the card stack holds
    // something, so one page can show both sides of the switch.
    ASSERT_TRUE(m_page.Load("RecentsScreen { anchors.fill: parent; recents: ProgramScreens.recents }\n"
                            "  ContactCards { anchors.fill: parent; visible: DialTab.cards.length > 0 }"));
    ASSERT_EQ("bob@example.org", Text("recentsPeer0"));
    ASSERT_TRUE(m_page.Tap("recentsDetail1"));
    EXPECT_EQ(m_pDelegate->TabBar()->getIndexOfTabBarItem(1), m_pDelegate->SelectedIndex())
        << "the Contacts tab holds the card";
    ASSERT_NE(nullptr, m_page.Find("contactCard"));
    EXPECT_EQ("Ann Example", Text("cardName")) << "the row's peer is the proposed name";
    EXPECT_NE(nullptr, m_page.Find("cardCreate")) << "a new card: the number is no contact's yet";
    m_page.Snap("recents_add_contact");

    // Left, then the SIP address of the other row: a card of its own holding the address.
    ASSERT_TRUE(m_page.Tap("cardBack"));
    ASSERT_EQ(nullptr, m_page.Find("contactCard"));
    EXPECT_EQ(nRecentsTab, m_pDelegate->SelectedIndex()) << "the card returns to Recents";
    ASSERT_TRUE(m_page.Tap("recentsDetail0"));
    // One card, not two: the first was taken off the stack by Back, not covered by this one.
    ASSERT_EQ(1u, m_pDelegate->DialTab()->CardStack().size());
    const SCardPage& rCard = m_pDelegate->DialTab()->CardStack().back();
    ASSERT_EQ(1u, rCard.vecValues.size());
    EXPECT_EQ("bob@example.org", rCard.vecValues[0].strValue.toStdString());
    // The value's kind follows from its form: a SIP address is stored as a URL value, not as a
    // phone number.
    EXPECT_EQ(contactcard::EValue::eURL, rCard.vecValues[0].eKind);
}

TEST_F(ProgramScreensPages, HelpShowsThePageOfTheHelpHostOverVerifiedHttps)
{
    provision_test::CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    // The page is served in two languages, as the path asked for depends on the language the
    // program runs in; the wait below therefore accepts either text.
    server.SetRoutes("{\"/en/kavelo-vumo-help\": {\"body\": \"<p>Help from the web</p>\"},"
                     " \"/fr/kavelo-vumo-help\": {\"body\": \"<p>Aide du web</p>\"}}");
    // No settings yet: the endpoint's own host; the port and trust anchor are the test server's.
    SProvisioningEndpoint stEndpoint;
    stEndpoint.strHost = "127.0.0.1";
    stEndpoint.uPort = server.Port();
    // The server's certificate comes from the test's own authority, so the connection can be
    // verified only with this file as the trust anchor.
    stEndpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
    Screens(stEndpoint);
    ASSERT_TRUE(m_page.Load("HelpScreen { anchors.fill: parent; help: ProgramScreens.help }"));
    // The page arrives while the event loop runs, so the text is polled. If the wait runs out, the
    // message shows what the screen held instead.
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        return Text("helpText").find("from the web") != std::string::npos ||
               Text("helpText").find("Aide du web") != std::string::npos;
    })) << Text("helpText");
    m_page.Snap("help_web_page");
    const std::vector<provision_test::SRequest> vecRequests = server.Requests();
    // Loading the screen once costs exactly one request.
    ASSERT_EQ(1u, vecRequests.size());
    EXPECT_EQ("", vecRequests[0].strAuthorization) << "no credential goes to the help host";
}

// The support mail's outcome: while the mail program has the message, the wait dialog says it is
// being handed over; with no mail program, or one that fails (at once or after seconds), the alert
// names the saved message and the address to send it to; a mail program that takes it leaves the
// user with it and says nothing.
TEST_F(ProgramScreensPages, TheSupportMailNamesTheSavedMessageWhenNoMailProgramTakesIt)
{
    // PATH is narrowed to a folder that holds only what the loop below puts there, so a mail
    // program installed on the machine can neither be started nor change the outcome.
    const std::string strBin = m_folder.Path() + "/bin";
    std::filesystem::create_directories(strBin);
    const char* pszPath = getenv("PATH");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string strOldPath = pszPath != nullptr ? pszPath : "";
    setenv("PATH", strBin.c_str(), 1);
    Screens();
    ASSERT_TRUE(m_page.Load("HelpScreen { anchors.fill: parent; help: ProgramScreens.help }"));
    const std::string strArgs = m_folder.Path() + "/xdg-email-args";
    const std::string strGate = m_folder.Path() + "/gate";
    struct SCase
    {
        const char* pszScript;  // null: no mail program
        bool bAlert;
        bool bGated;  // the mail program waits for the gate before it ends
    };
    // The rows share one page, so each has to end with no dialog open. The gate file is written by
    // the third row alone and the arguments file by the fourth row's script alone, so finding
    // either cannot be a leftover of an earlier row. The script names /bin/sleep in full because
    // PATH no longer leads to it.
    for (const SCase& rst : {SCase{nullptr, true, false}, SCase{"exit 3", true, false},
                             SCase{"while [ ! -e '%GATE%' ]; do /bin/sleep 0.05; done; exit 3", true, true},
                             SCase{"printf '%s\\n' \"$@\" > '%ARGS%'", false, false}})
    {
        SCOPED_TRACE(rst.pszScript ? rst.pszScript : "none");
        // Takes away the script of the row before; with no file there, as in the first row, this
        // does nothing.
        std::filesystem::remove(strBin + "/xdg-email");
        if (rst.pszScript != nullptr)
        {
            std::string strScript = rst.pszScript;
            for (const auto& [pszMark, rstrValue] : {std::pair<const char*, const std::string&>{"%ARGS%", strArgs},
                                                     std::pair<const char*, const std::string&>{"%GATE%", strGate}})
            {
                // Puts the real path in place of the first occurrence of a mark. A script without
                // the mark, such as "exit 3", stays as it is.
                const size_t uAt = strScript.find(pszMark);
                if (uAt != std::string::npos)
                {
                    strScript.replace(uAt, strlen(pszMark), rstrValue);
                }
            }
            // The stream is closed within this statement, before the file is made executable and
            // run; a new file has no execute permission of its own.
            std::ofstream(strBin + "/xdg-email") << "#!/bin/sh\n" << strScript << "\n";
            std::filesystem::permissions(strBin + "/xdg-email", std::filesystem::perms::owner_all);
        }
        ASSERT_TRUE(m_page.Tap("helpContactSupport"));
        // The support button first raises an alert, and its button 1 goes on to the mail program.
        ASSERT_TRUE(m_page.Tap("alertButton1"));
        if (rst.bGated)
        {
            // The script loops until the gate file exists, which holds the handover open for as
            // long as the test looks at it. The 300 ms spin shows that the dialog stays up and no
            // alert comes early.
            ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("waitDialog") != nullptr; }));
            EXPECT_EQ(platform::ui::LocalizedString("HelpEmailHandingOver"), Text("waitMessage"));
            screens_test::Spin(300);
            EXPECT_NE(nullptr, m_page.Find("waitDialog")) << "still handing over";
            EXPECT_EQ(nullptr, m_page.Find("alert"));
            m_page.Snap("support_mail_handing_over");
            // Lets the script leave its loop and end with 3, so this row goes on into the same
            // alert check as a mail program that fails at once.
            std::ofstream(strGate) << "";
        }
        if (rst.bAlert)
        {
            ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("alert") != nullptr; }));
            EXPECT_EQ(nullptr, m_page.Find("waitDialog"));
            EXPECT_EQ(platform::ui::LocalizedString("Contact Support"), Text("alertTitle"));
            const std::string strMessage = Text("alertMessage");
            const size_t uAt = strMessage.find(m_folder.Path() + "/outbox/support-");
            ASSERT_NE(std::string::npos, uAt) << strMessage;
            // Cuts the file's path out of the message: it begins at uAt and runs through ".eml",
            // whose four characters are added. With the path at 20 and ".eml" at 60 the length is
            // 60 + 4 - 20 = 44.
            const std::string strFile = strMessage.substr(uAt, strMessage.find(".eml", uAt) + 4 - uAt);
            EXPECT_TRUE(std::filesystem::exists(strFile)) << strFile;
            EXPECT_NE(std::string::npos, strMessage.find("support@kavelo-vumo.example")) << strMessage;
            m_page.Snap("support_mail_failed");
            // Closes the alert, so that the next row's wait cannot be met by this one.
            ASSERT_TRUE(m_page.Tap("alertButton0"));
        }
        else
        {
            // The arguments file proves that the script ran; then the dialog has to go. The spin
            // after that gives a late alert time to appear before its absence is checked.
            ASSERT_TRUE(screens_test::SpinUntil([&] { return std::filesystem::exists(strArgs); }));
            ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("waitDialog") == nullptr; }));
            screens_test::Spin(300);
            EXPECT_EQ(nullptr, m_page.Find("alert"));
            // The script wrote down its arguments, and the saved message's path has to be among
            // them.
            EXPECT_NE(std::string::npos, test_support::ReadWholeFile(strArgs).find("/outbox/support-"));
        }
    }
    // The environment belongs to the whole process, so later tests need the former PATH.
    setenv("PATH", strOldPath.c_str(), 1);
}

// Checks the order of a trace read: wait dialog up, dialog drawn, file read, dialog gone. Each
// reload is told apart by new text in the file, so old text on screen means that it has not been
// read again.
TEST_F(ProgramScreensPages, ATraceFileIsReadWhileTheWaitDialogIsOnScreen)
{
    Screens();
    // Both files are written before the page loads, because loading it already reads the current
    // trace.
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT) << "REGISTER sip:example.org SIP/2.0\n";
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP) << "last run\n";
    ASSERT_TRUE(m_page.Load("SipTraceScreen { anchors.fill: parent; traces: ProgramScreens.sipTraces }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !CNotificationDialog::instance().IsWaitVisible(); }));
    EXPECT_EQ("REGISTER sip:example.org SIP/2.0\n", Text("sipTracesText"));

    // The backup: the dialog is up first, drawn, and the file is read behind it.
    ASSERT_TRUE(m_page.Tap("sipTracesSegment1"));
    // The read may be finished by the time the tap returns, so the dialog is checked only if it is
    // still up. The strict check is the direct reload further down.
    if (CNotificationDialog::instance().IsWaitVisible())
    {
        EXPECT_NE(nullptr, m_page.Find("waitDialog"));
        EXPECT_EQ(platform::ui::LocalizedString("LoadingTraces"), Text("waitMessage"));
        m_page.Snap("trace_wait_dialog");
    }
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !CNotificationDialog::instance().IsWaitVisible(); }));
    EXPECT_EQ("last run\n", Text("sipTracesText"));
    EXPECT_EQ(nullptr, m_page.Find("waitDialog"));

    // Asked for directly, nothing is read before the screen has drawn the dialog.
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP) << "rewritten\n";
    // Called without running the event loop, so the moment between asking and drawing can be seen:
    // the dialog is already visible while the text is still the old one. The waits that follow let
    // the page draw and the read finish.
    m_pScreens->SipTraces()->reloadAction();
    EXPECT_TRUE(CNotificationDialog::instance().IsWaitVisible());
    EXPECT_EQ("last run\n", m_pScreens->SipTraces()->Text().toStdString());
    ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("waitDialog") != nullptr; }));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !CNotificationDialog::instance().IsWaitVisible(); }));
    EXPECT_EQ("rewritten\n", Text("sipTracesText"));

    // Not active: no dialog, so no file is read until the next reload.
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eBACKGROUND);
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP) << "later\n";
    m_pScreens->SipTraces()->reloadAction();
    // Leaves time for a read to happen, so that the unchanged text means something; the file
    // already says "later".
    screens_test::Spin(200);
    EXPECT_FALSE(CNotificationDialog::instance().IsWaitVisible());
    EXPECT_EQ("rewritten\n", m_pScreens->SipTraces()->Text().toStdString());
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
}

TEST_F(ProgramScreensPages, TheContactsTabSaysWhichFolderItsPeopleComeFrom)
{
    std::ofstream(m_folder.Path() + "/contacts/ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:+1 555 0100\r\nEND:VCARD\r\n";
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return Text("contactsPerson0") == "Ann Example"; }));
    const std::string strHint = Text("contactsSourceHint");
    // The hint names the folder itself, so the user can find the files behind the list.
    EXPECT_NE(std::string::npos, strHint.find(m_folder.Path() + "/contacts")) << strHint;
    m_page.Snap("contacts_source_hint");

    // No address book open: the hint still says what the contacts are.
    m_pDelegate->DialTab()->Close();
    // Closing the book does not count on the screen to refresh itself; the list is loaded again
    // here. TearDown closes the same book a second time, so Close() has to bear being repeated.
    m_pScreens->Contacts()->loadPeople();
    EXPECT_EQ(platform::ui::LocalizedString("ContactsSourceUnknown"), Text("contactsSourceHint"));
}

namespace
{
// A card with lines the card never shows: an edit keeps them byte for byte.
const char* const pszANN =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:5f2c0e1a-0000-4000-8000-00000000a11c\r\n"
    "N:Example;Ann;;;\r\nFN:Ann Example\r\nEMAIL;TYPE=work:ann@example.org\r\n"
    "TEL;TYPE=cell:+1 555 0100\r\nX-UNKNOWN;X-PARAM=1:kept as it is\r\n"
    "TEL;TYPE=home:+1 555 0101\r\n"
    "PHOTO:data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGO4wCQNRAwQCgAczgO1dKthNwAAAABJRU5ErkJggg=="
    "\r\n"
    "END:VCARD\r\n";

// Replaces the first occurrence and leaves the rest of the text alone. If pszFrom is missing it
// returns "no " and that text, which can equal no card, so a wrong expectation fails and names the
// part that was not found. Calls can be chained, as the lost card stays lost in the next step.
std::string Replaced(std::string str, const char* pszFrom, const char* pszTo)
{
    const size_t uAt = str.find(pszFrom);
    return uAt == std::string::npos ? "no " + std::string(pszFrom) : str.replace(uAt, strlen(pszFrom), pszTo);
}
}  // namespace

// Takes the list from four cards through searches, a card added on disk and the removal of all
// files, without loading the page again.
TEST_F(ProgramScreensPages, TheContactsListIsInNameOrderSearchableAndLive)
{
    // The clock and the loop host come before the contacts are read, so that the index's delay
    // runs on the test clock from the start.
    CTestClock clock{10000};
    platform::ui::CQtMainLoopHost host;
    // File order is not name order; a card without a name is listed by its number.
    PutContact("1.vcf",
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Young;Zed;;;\r\nFN:Zed Young\r\nTEL:555 0901\r\nEND:VCARD\r\n");
    PutContact("2.vcf",
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Baker;Amy;;;\r\nFN:Amy Baker\r\nTEL:555 0902\r\nEND:VCARD\r\n");
    PutContact("3.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL:555 0903\r\nEND:VCARD\r\n");
    PutContact("4.vcf", pszANN);
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    // With a fourth row present all four cards are listed, and the order can be compared.
    ASSERT_FALSE(Text("contactsPerson3").empty());
    EXPECT_EQ("555 0903", Text("contactsPerson0"));
    EXPECT_EQ("Amy Baker", Text("contactsPerson1"));
    EXPECT_EQ("Ann Example", Text("contactsPerson2"));
    EXPECT_EQ("Zed Young", Text("contactsPerson3"));

    // The search keeps names and numbers that hold the text, in any case.
    struct SCase
    {
        const char* pszQuery;
        std::vector<std::string> vecShown;
    };
    // "baker" finds a name in another case, "0101" a contact's second number. "555 09" finds the
    // three numbers ending in 0901, 0902 and 0903, but not the card with 555 0100 and 555 0101;
    // its results come in name order too.
    const SCase astCases[] = {{"baker", {"Amy Baker"}},
                              {"0101", {"Ann Example"}},
                              {"555 09", {"555 0903", "Amy Baker", "Zed Young"}},
                              {"nobody", {}}};
    for (const SCase& rCase : astCases)
    {
        ASSERT_TRUE(Type("contactsSearch", rCase.pszQuery));
        screens_test::Spin(50);
        EXPECT_EQ(rCase.vecShown, m_page.Texts("contactsPerson")) << rCase.pszQuery;
        // Checked in both directions: the empty message is there when nothing matches and absent
        // when something does.
        EXPECT_EQ(rCase.vecShown.empty(), m_page.Find("contactsEmpty") != nullptr) << rCase.pszQuery;
    }
    // With a search left in the field the card written next could be filtered out.
    ASSERT_TRUE(Type("contactsSearch", ""));

    // A card written while the list is on screen shows up in its place, once the index read it
    // (its delay on the test clock).
    PutContact("5.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Carter;Bea;;;\r\nFN:Bea Carter\r\nEND:VCARD\r\n");
    // Position 3 also settles which name counts. By the name as shown, the number is 0, Amy 1, Ann
    // 2 and Bea 3; by family name, Carter would come before Example and stand at 2.
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        AdvanceIndexClock(clock);
        return Text("contactsPerson3") == "Bea Carter";
    }));
    m_page.Snap("contacts_sorted");

    // No contacts: the list says so and how to add one.
    for (const char* pszFile : {"1.vcf", "2.vcf", "3.vcf", "4.vcf", "5.vcf"})
    {
        std::filesystem::remove(m_folder.Path() + "/contacts/" + pszFile);
    }
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        AdvanceIndexClock(clock);
        return m_page.Find("contactsEmpty") != nullptr;
    }));
    EXPECT_EQ(platform::ui::LocalizedString("ContactsEmpty"), Text("contactsEmpty"));
}

// Takes one card through a cancelled edit, a saved edit, a cancelled deletion and a confirmed one,
// with the file compared at each stage.
TEST_F(ProgramScreensPages, AContactsCardIsEditedInItsFileAndDeletedAfterAConfirmation)
{
    CTestClock clock{10000};
    platform::ui::CQtMainLoopHost host;
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    ASSERT_TRUE(m_page.Tap("contactsPerson0"));
    ASSERT_EQ("Ann Example", Text("contactsCardName"));
    EXPECT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("contactsPhotoImage") != nullptr; }))
        << "the card's photo";

    // Edit, change the number, Cancel: the file stays as it was.
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(Type("contactsEditValue0", "+1 555 0199"));
    m_page.Snap("contacts_card_editing");
    // While the editor is open, Back means Cancel: it leaves the editor and stays on the card,
    // which IsCardShown() confirms below.
    ASSERT_TRUE(m_page.Tap("contactsBack"));
    EXPECT_EQ(pszANN, Contacts("ann.vcf"));
    EXPECT_EQ("+1 555 0100", Text("contactsValueText0")) << "the card shows the values again";
    EXPECT_TRUE(m_pScreens->Contacts()->IsCardShown());

    // Edit the name and the number, remove the home number, add a SIP address, Done.
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    EXPECT_EQ("Ann", Text("contactsGivenField"));
    EXPECT_EQ("Example", Text("contactsFamilyField"));
    ASSERT_TRUE(Type("contactsFamilyField", "Edited"));
    ASSERT_TRUE(Type("contactsEditValue0", "+1 555 0199"));
    // Value 1 is the home number. With it gone only the mobile number at 0 is left, so the address
    // added next becomes value 1 and is typed into that field.
    ASSERT_TRUE(m_page.Tap("contactsEditRemove1"));
    ASSERT_TRUE(m_page.Tap("contactsAddAddress"));
    ASSERT_TRUE(Type("contactsEditValue1", "sip:ann@example.org"));
    ASSERT_TRUE(m_page.Tap("contactsDone"));
    // The expected file is the original with four replacements, so lines the editor does not
    // touch, such as the X-UNKNOWN line and the photo, have to survive unchanged. The FN line
    // follows the edited N line, and the address becomes a new IMPP line just before the end.
    std::string strExpected =
        Replaced(pszANN, "N:Example;Ann;;;\r\nFN:Ann Example", "N:Edited;Ann;;;\r\nFN:Ann Edited");
    strExpected = Replaced(strExpected, "TEL;TYPE=cell:+1 555 0100", "TEL;TYPE=cell:+1 555 0199");
    strExpected = Replaced(strExpected, "TEL;TYPE=home:+1 555 0101\r\n", "");
    strExpected = Replaced(strExpected, "END:VCARD", "IMPP:sip:ann@example.org\r\nEND:VCARD");
    EXPECT_EQ(strExpected, Contacts("ann.vcf"));
    EXPECT_EQ("Ann Edited", Text("contactsCardName"));
    EXPECT_EQ("+1 555 0199", Text("contactsValueText0"));
    EXPECT_EQ(nullptr, m_page.Find("contactsDone")) << "the card left its editor";

    // The index follows the file through its watch, the rebuild's delay on the test clock: the new
    // number is the new name's.
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        clock.AdvanceMs(100);
        platform::ui::CRunLoop::Main().RunDue();
        const std::vector<SContact> vec = Manager().searchContactsWithNumber(QStringLiteral("+15550199"), false);
        return !vec.empty() && vec[0].strName == QStringLiteral("Ann Edited");
    }));

    // Delete: asked first; Cancel keeps the person, Delete removes the file.
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    ASSERT_TRUE(m_page.Tap("contactsDeleteCancel"));
    EXPECT_EQ(strExpected, Contacts("ann.vcf"));
    // Cancel closed just the question and left the editor open, so Delete can be tapped again
    // without another Edit.
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    m_page.Snap("contacts_delete_confirmation");
    ASSERT_TRUE(m_page.Tap("contactsDeleteConfirm"));
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() + "/contacts/ann.vcf"));
    EXPECT_FALSE(m_pScreens->Contacts()->IsCardShown());
    // It was the only contact, so the list now shows its empty message.
    EXPECT_NE(nullptr, m_page.Find("contactsEmpty"));
}

// Another program rewrote the card while it was open: Done writes nothing of the older card, says
// so, and shows the card as its file has it now; Delete refuses alike.
TEST_F(ProgramScreensPages, ACardChangedInItsFileMeanwhileIsNotOverwrittenAndShownAgain)
{
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    ASSERT_TRUE(m_page.Tap("contactsPerson0"));
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(Type("contactsEditValue0", "+1 555 0199"));
    // The outside change comes after the editor was opened and adds a third number, so the card
    // being edited no longer matches its file.
    const std::string strSynced = Replaced(pszANN, "END:VCARD", "TEL;TYPE=work:+1 555 0102\r\nEND:VCARD");
    PutContact("ann.vcf", strSynced);
    ASSERT_TRUE(m_page.Tap("contactsDone"));
    EXPECT_EQ(strSynced, Contacts("ann.vcf"));
    EXPECT_EQ(platform::ui::LocalizedString("ContactChanged"), Text("contactsMessage"));
    EXPECT_EQ(nullptr, m_page.Find("contactsDone")) << "the card is shown again";
    // The number typed in the editor is dropped and value 0 is the file's again. The values count
    // in file order: mobile 0, home 1 and the number added from outside 2.
    EXPECT_EQ("+1 555 0100", Text("contactsValueText0"));
    EXPECT_EQ("+1 555 0102", Text("contactsValueText2"));
    m_page.Snap("contacts_changed_meanwhile");

    // This change is in a line the card does not display. It still has to stop the deletion, so
    // comparing the visible values would not be enough.
    const std::string strAgain = Replaced(strSynced, "X-UNKNOWN;X-PARAM=1", "X-UNKNOWN;X-PARAM=2");
    PutContact("ann.vcf", strAgain);
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(m_page.Tap("contactsDelete"));
    ASSERT_TRUE(m_page.Tap("contactsDeleteConfirm"));
    EXPECT_EQ(strAgain, Contacts("ann.vcf"));
    EXPECT_EQ(platform::ui::LocalizedString("ContactChanged"), Text("contactsMessage"));
    EXPECT_TRUE(m_pScreens->Contacts()->IsCardShown());
}

// Starts from a new card for an unknown number and adds that number to an existing person, once
// given up and once carried out.
TEST_F(ProgramScreensPages, ANumberIsAddedToAnExistingContactChosenFromThePeopleList)
{
    PutContact("ann.vcf", pszANN);
    PutContact("bob.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\nTEL:555 0200\r\nEND:VCARD\r\n");
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactCards { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    // The dial tab is asked directly. No contact has this number, so a new card opens under the
    // proposed name; the short spin lets the page build it.
    m_pDelegate->DialTab()->AddContact(QStringLiteral("+15550777"), QStringLiteral("Caller"));
    screens_test::Spin(50);
    ASSERT_TRUE(m_page.Tap("cardAddToExisting"));
    // In the order of the names shown.
    ASSERT_EQ("Ann Example", Text("existingPerson0"));
    ASSERT_EQ("Bob", Text("existingPerson1"));
    m_page.Snap("add_to_existing");

    // Left without a choice: the new card is as it was and nothing was written.
    ASSERT_TRUE(m_page.Tap("existingBack"));
    EXPECT_EQ("Caller", Text("cardName"));
    EXPECT_NE(nullptr, m_page.Find("cardCreate"));
    EXPECT_EQ(pszANN, Contacts("ann.vcf"));

    // Chosen: exactly one line more in that person's file, and that person's card instead.
    ASSERT_TRUE(m_page.Tap("cardAddToExisting"));
    // The search narrows the list to one person, who is then at index 0.
    ASSERT_TRUE(Type("existingSearch", "ann"));
    ASSERT_TRUE(m_page.Tap("existingPerson0"));
    // The number becomes a TEL line of type "main" placed just before the end of the card; the
    // rest of the file stays the same.
    EXPECT_EQ(Replaced(pszANN, "END:VCARD", "TEL;TYPE=main:+15550777\r\nEND:VCARD"), Contacts("ann.vcf"));
    EXPECT_EQ("Ann Example", Text("cardName"));
    EXPECT_EQ(nullptr, m_page.Find("cardCreate"));
    // Index 2, behind the mobile number at 0 and the home number at 1.
    EXPECT_EQ("+15550777", Text("cardValueText2"));
    ASSERT_EQ(1u, m_pDelegate->DialTab()->CardStack().size()) << "the person's card replaced the new one";
}

// Edits a card opened through the dial tab and then dials from it, which shows that the card uses
// the saved values and not those it was opened with.
TEST_F(ProgramScreensPages, AnEditedCardOfTheDialPadsAddKeyDialsItsNewNumberWithItsNewName)
{
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactCards { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    // The number belongs to the contact's mobile line, spaces aside, so the person's own card
    // opens instead of a new one.
    m_pDelegate->DialTab()->AddContact(QStringLiteral("+15550100"));
    screens_test::Spin(50);
    ASSERT_EQ("Ann Example", Text("cardName"));
    ASSERT_TRUE(m_page.Tap("cardEdit"));
    ASSERT_TRUE(Type("cardFamilyField", "Edited"));
    // Typed as a person types: the field takes the keys once tapped.
    ASSERT_TRUE(m_page.Tap("cardEditValue1"));
    QQuickWindow* pWindow = m_page.Find("cardEditValue1")->window();
    // Ctrl+A and Backspace empty the field first; otherwise the keys would add to the old number.
    QTest::keyClick(pWindow, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pWindow, Qt::Key_Backspace);
    for (const char c : std::string("555 0111"))
    {
        QTest::keyClick(pWindow, c);
    }
    screens_test::Spin(50);
    ASSERT_EQ("555 0111", Text("cardEditValue1"));
    // A tapped value in the editor is edited, not dialled.
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("cardEditValue0"));
    EXPECT_TRUE(m_delegate.vecCalls.empty());
    ASSERT_TRUE(m_page.Tap("cardDone"));
    std::string strExpected =
        Replaced(pszANN, "N:Example;Ann;;;\r\nFN:Ann Example", "N:Edited;Ann;;;\r\nFN:Ann Edited");
    // Only the digits of the home line change; its type stays, and the mobile line is as before.
    EXPECT_EQ(Replaced(strExpected, "TEL;TYPE=home:+1 555 0101", "TEL;TYPE=home:555 0111"), Contacts("ann.vcf"));
    EXPECT_EQ("Ann Edited", Text("cardName"));
    // The editor is closed now, so the same kind of tap dials. The log was emptied before Done,
    // and an exact match shows one call to the new number and nothing else.
    ASSERT_TRUE(m_page.Tap("cardValue1"));
    EXPECT_EQ(std::vector<std::string>{"Dial 555 0111"}, m_delegate.vecCalls);
}

// Drives the call screen through the manager with two calls: one from a contact with a photo, one
// from a number without a contact.
TEST_F(ProgramScreensPages, TheCallScreenShowsTheCallersPhotoOrTheUnknownPersonAndEachRowsStatus)
{
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    m_page.Models().pCallController = m_pDelegate->CallController();
    ASSERT_TRUE(m_page.Load("CallScreen { anchors.fill: parent }"));
    // The addresses of these two integers identify the calls; their values play no part. They are
    // locals, so both calls are ended before the test returns.
    int nAnn = 0;
    int nStranger = 0;
    Manager().incomingCall(&nAnn, QStringLiteral("+15550100"), QString());
    ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("oneCallPicturePhoto") != nullptr; }))
        << "the photo of the contact's card";
    EXPECT_EQ(nullptr, m_page.Find("oneCallPictureUnknown"));
    // Coming in, not calling out.
    const std::string strIncoming = platform::ui::LocalizedString("CallWindowIncomingCall");
    EXPECT_EQ(strIncoming, Text("oneCallStatus"));
    // Were the two texts equal, the status check above could not tell an incoming call from an
    // outgoing one.
    EXPECT_NE(platform::ui::LocalizedString("CallWindowCalling"), strIncoming);
    m_page.Snap("call_screen_photo");

    // A second call from a number no contact has: two rows, each with its picture and status.
    Manager().callEstablished(&nAnn);
    Manager().incomingCall(&nStranger, QStringLiteral("+15550999"), QString());
    ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("rowPicture1Unknown") != nullptr; }));
    EXPECT_NE(nullptr, m_page.Find("rowPicture0Photo"));
    EXPECT_NE(nullptr, m_page.Find("largePictureUnknown")) << "the large picture is the new call's";
    EXPECT_EQ(strIncoming, Text("rowStatus1"));
    EXPECT_EQ("incoming", m_page.Property("rowStatusIcon1", "kind").toString().toStdString());
    // The first call is established by now, yet its icon still says "incoming": the icon tells the
    // direction of the call, not its progress.
    EXPECT_EQ("incoming", m_page.Property("rowStatusIcon0", "kind").toString().toStdString());
    m_page.Snap("call_screen_two_pictures");
    Manager().callTerminated(&nStranger, 0);
    Manager().callTerminated(&nAnn, 0);
}

// Opens a filled key in edit mode, refills it from the person's card and then removes that value
// from the card, reading the stored key after each step.
TEST_F(ProgramScreensPages, AFilledSpeedDialKeyBeingEditedOpensItsPersonsCard)
{
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    const std::string strFolder = m_pDelegate->SettingsFolder().toStdString();
    // The store counts keys from 0 and the page's names from 1, so index 3 here is speedDialKey4
    // and speedDialName4. It is saved before the page loads.
    ASSERT_TRUE(speeddial::Save(
        strFolder, 3,
        {QStringLiteral("+1 555 0100"), QStringLiteral("Ann Example"), QStringLiteral("mobile"), QImage()}));
    ASSERT_TRUE(m_page.Load("SpeedDialScreen { anchors.fill: parent; speedDial: ProgramScreens.speedDial }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return Text("speedDialName4") == "Ann Example"; }));
    // Edit mode has to be on first; it is what makes a tap on a filled key open the card.
    ASSERT_TRUE(m_page.Tap("speedDialEdit"));
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_NE(nullptr, m_page.Find("speedDialCard")) << "the person's card, not the picker";
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker"));
    EXPECT_EQ("Ann Example", Text("speedDialCardName"));
    m_page.Snap("speed_dial_card");

    // A tapped value refills the key.
    ASSERT_TRUE(m_page.Tap("speedDialCardValue1"));
    EXPECT_EQ(nullptr, m_page.Find("speedDialCard"));
    // Read back from the folder, so the check covers what was stored and not just what the page
    // shows.
    std::optional<speeddial::SEntry> entry = speeddial::Load(strFolder, 3);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ("+1 555 0101", entry->strNumber.toStdString());

    // The value removed on the card, then back: the key is emptied.
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_TRUE(m_page.Tap("speedDialCardEdit"));
    // Value 1 is the number the key has just taken, so its removal leaves the key with a number
    // the card no longer has. Done writes the contact's file; the key is checked after Back.
    ASSERT_TRUE(m_page.Tap("speedDialCardEditRemove1"));
    ASSERT_TRUE(m_page.Tap("speedDialCardDone"));
    EXPECT_EQ(std::string::npos, Contacts("ann.vcf").find("0101"));
    ASSERT_TRUE(m_page.Tap("speedDialCardBack"));
    EXPECT_EQ(nullptr, m_page.Find("speedDialCard"));
    EXPECT_FALSE(speeddial::Load(strFolder, 3).has_value());
    EXPECT_EQ(platform::ui::LocalizedString("SettingsCallManagementSpeedUndefined"), Text("speedDialName4"));
}

// Opens the chooser during an established call, looks through its people, opens a caller's card
// from recents and taps a value there, which has to become a transfer and not a new call.
TEST_F(ProgramScreensPages, TheInCallChoosersRecentsDetailOpensTheCallersCardWhoseValueIsTheTarget)
{
    PutContact("ann.vcf", pszANN);
    PutContact("bob.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\nTEL:555 0200\r\nEND:VCARD\r\n");
    ReadContactsNow();
    m_delegate.vecRows = {{0, "+15550100", "Ann Example"}};
    Screens();
    CCallController& rCallScreen = *m_pDelegate->CallController();
    m_page.Models().pCallController = &rCallScreen;
    ASSERT_TRUE(m_page.Load("CallScreen { anchors.fill: parent }"));
    int nCall = 0;
    // The chooser is reached from a running call, so one is set up directly on the call screen,
    // with the address of nCall as its identity.
    rCallScreen.callWithCallId(&nCall, QStringLiteral("Bob"), QString(), false);
    rCallScreen.changeCallStatus(CCallController::eESTABLISHED, &nCall);
    screens_test::Spin(50);
    ASSERT_TRUE(m_page.Tap("functionButton6"));
    ASSERT_NE(nullptr, m_pScreens->InCallDialler());
    // The taps on inCallTab0 and inCallTab1 below rely on recents being first.
    ASSERT_EQ(CInCallDialler::eRECENTS, m_pScreens->InCallDialler()->TabAt(0));

    // The chooser's people: in name order, searched by name or number.
    ASSERT_TRUE(m_page.Tap("inCallTab1"));
    EXPECT_EQ("Ann Example", Text("inCallPerson0"));
    EXPECT_EQ("Bob", Text("inCallPerson1"));
    // The name gives the person and then the value: 1_0 is the second person's first number.
    // Searching "0101" leaves the first person, whose second number, 0_1, is the match.
    ASSERT_NE(nullptr, m_page.Find("inCallValue1_0"));
    ASSERT_TRUE(Type("inCallSearch", "0101"));
    screens_test::Spin(50);
    EXPECT_EQ(nullptr, m_page.Find("inCallValue1_0"));
    EXPECT_NE(nullptr, m_page.Find("inCallValue0_1"));
    ASSERT_TRUE(Type("inCallSearch", "nobody"));
    screens_test::Spin(50);
    EXPECT_NE(nullptr, m_page.Find("inCallPeopleEmpty"));
    ASSERT_TRUE(m_page.Tap("inCallTab0"));
    ASSERT_NE(nullptr, m_page.Find("recentsClear"));
    EXPECT_FALSE(m_page.Property("recentsClear", "enabled").toBool()) << "no clearing during a call";

    // The detail button: the caller's card inside the chooser; Back returns to the list.
    ASSERT_TRUE(m_page.Tap("recentsDetail0"));
    ASSERT_NE(nullptr, m_page.Find("inCallCard"));
    EXPECT_EQ("Ann Example", Text("inCallCardName"));
    // The card inside the chooser offers no editing.
    EXPECT_EQ(nullptr, m_page.Find("inCallCardEdit"));
    m_page.Snap("in_call_recents_card");
    ASSERT_TRUE(m_page.Tap("inCallCardBack"));
    EXPECT_EQ(nullptr, m_page.Find("inCallCard"));
    ASSERT_NE(nullptr, m_page.Find("recentsRow0"));

    // A value tapped on the card is the transfer target.
    ASSERT_TRUE(m_page.Tap("recentsDetail0"));
    // Emptied so that the first entry is the one the tap causes. Others may follow, so the rest
    // are only searched for "Dial".
    m_delegate.vecCalls.clear();
    ASSERT_TRUE(m_page.Tap("inCallCardValue1"));
    ASSERT_FALSE(m_delegate.vecCalls.empty());
    EXPECT_EQ("Transfer +1 555 0101", m_delegate.vecCalls[0]);
    for (const std::string& rstr : m_delegate.vecCalls)
    {
        EXPECT_EQ(std::string::npos, rstr.find("Dial")) << rstr;
    }
    // The chooser closes once a target has been picked.
    EXPECT_EQ(nullptr, m_page.Find("inCallDialler"));
    // Ends the call while nCall, whose address identifies it, still exists.
    rCallScreen.changeCallStatus(CCallController::eENDED, &nCall);
}

// Walks back by keyboard through three places: the Contacts tab's card, a known contact's card and
// a new card with the people list over it. One key press leaves one level.
TEST_F(ProgramScreensPages, EscLeavesTheEditorThenTheCardAsBackDoes)
{
    PutContact("ann.vcf", pszANN);
    ReadContactsNow();
    Screens();
    ASSERT_TRUE(m_page.Load("ContactCards { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    ASSERT_NE(nullptr, m_page.Find("contactsScreen"));
    QQuickWindow* pWindow = m_page.Find("contactsScreen")->window();
    // Sends a key to the page's window and gives the page 50 ms to react before the next check.
    const auto press = [&](Qt::Key eKey, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(pWindow, eKey, modifiers);
        screens_test::Spin(50);
    };

    // The Contacts tab's card: Esc leaves the editor (nothing written), then the card.
    ASSERT_TRUE(m_page.Tap("contactsPerson0"));
    ASSERT_TRUE(m_page.Tap("contactsEdit"));
    ASSERT_TRUE(Type("contactsEditValue0", "1"));
    press(Qt::Key_Escape);
    EXPECT_EQ(nullptr, m_page.Find("contactsDone"));
    EXPECT_TRUE(m_pScreens->Contacts()->IsCardShown());
    EXPECT_EQ(pszANN, Contacts("ann.vcf"));
    // Alt+Left does the same as Esc. The editor is already closed, so this press leaves the card.
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_FALSE(m_pScreens->Contacts()->IsCardShown());
    EXPECT_NE(nullptr, m_page.Find("contactsPerson0"));

    // The dial pad's card and the new card: Esc takes each off.
    m_pDelegate->DialTab()->AddContact(QStringLiteral("+15550100"));
    screens_test::Spin(50);
    ASSERT_NE(nullptr, m_page.Find("cardEdit"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(m_pDelegate->DialTab()->CardStack().empty());
    m_pDelegate->DialTab()->AddContact(QStringLiteral("+15550777"));
    screens_test::Spin(50);
    ASSERT_TRUE(m_page.Tap("cardAddToExisting"));
    // The list lies over the new card, so the first Esc takes away the list alone and the second
    // one the card.
    press(Qt::Key_Escape);
    EXPECT_NE(nullptr, m_page.Find("cardCreate")) << "the people list left, the new card kept";
    press(Qt::Key_Escape);
    EXPECT_TRUE(m_pDelegate->DialTab()->CardStack().empty());
}
