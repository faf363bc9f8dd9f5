// The program's screens as the program wires them, offscreen: the Recents detail button opens the
// caller's card on the Contacts tab, the Help tab shows the page of a local HTTPS server, and a
// trace file is read only while the wait dialog is on screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QuickPage.h"
#include "app/Provision/ProvisionTestSupport.h"
#include "app/Screens/CProgramScreens.h"
#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CDialTab.h"
#include "app/Shell/CTabBarModel.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "support/TextFileScan.h"

namespace
{
using screens_test::CQuickPage;

class ProgramScreensPages : public screens_test::CScreensTest
{
protected:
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
        m_pScreens.reset();
        m_pDelegate->DialTab()->Close();
        m_pDelegate.reset();
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        CScreensTest::TearDown();
    }
    CProgramScreens& Screens(const SProvisioningEndpoint& rHelpEndpoint = {})
    {
        m_pScreens = std::make_unique<CProgramScreens>(*m_pDelegate, rHelpEndpoint);
        // The screens' manager calls reach the recording delegate's call log.
        Manager().setDelegate(&m_delegate);
        m_page.Models().pProgramScreens = m_pScreens.get();
        return *m_pScreens;
    }
    std::string Text(const char* pszName) const { return m_pPage->Property(pszName, "text").toString().toStdString(); }

    std::unique_ptr<CQuickPage> m_pPage = std::make_unique<CQuickPage>();
    CQuickPage& m_page = *m_pPage;
    std::unique_ptr<CAppDelegate> m_pDelegate;
    std::unique_ptr<CProgramScreens> m_pScreens;
};
}  // namespace

TEST_F(ProgramScreensPages, TheRecentsDetailButtonOpensTheCallersCardOnTheContactsTab)
{
    m_delegate.vecRows = {{0, "+15550199", "Ann Example"}, {0, "bob@example.org", nullptr}};
    Screens();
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
    ASSERT_TRUE(m_page.Tap("recentsDetail0"));
    ASSERT_EQ(1u, m_pDelegate->DialTab()->CardStack().size());
    const SCardPage& rCard = m_pDelegate->DialTab()->CardStack().back();
    ASSERT_EQ(1u, rCard.vecValues.size());
    EXPECT_EQ("bob@example.org", rCard.vecValues[0].strValue.toStdString());
    EXPECT_TRUE(rCard.vecValues[0].bIsSipUri);
}

TEST_F(ProgramScreensPages, HelpShowsThePageOfTheHelpHostOverVerifiedHttps)
{
    provision_test::CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    server.SetRoutes("{\"/en/kavelo-vumo-help\": {\"body\": \"<p>Help from the web</p>\"},"
                     " \"/fr/kavelo-vumo-help\": {\"body\": \"<p>Aide du web</p>\"}}");
    // No settings yet: the endpoint's own host; the port and trust anchor are the test server's.
    SProvisioningEndpoint stEndpoint;
    stEndpoint.strHost = "127.0.0.1";
    stEndpoint.uPort = server.Port();
    stEndpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
    Screens(stEndpoint);
    ASSERT_TRUE(m_page.Load("HelpScreen { anchors.fill: parent; help: ProgramScreens.help }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        return Text("helpText").find("from the web") != std::string::npos ||
               Text("helpText").find("Aide du web") != std::string::npos;
    })) << Text("helpText");
    m_page.Snap("help_web_page");
    const std::vector<provision_test::SRequest> vecRequests = server.Requests();
    ASSERT_EQ(1u, vecRequests.size());
    EXPECT_EQ("", vecRequests[0].strAuthorization) << "no credential goes to the help host";
}

// The support mail's outcome: with no mail program, or one that fails, the alert names the saved
// message; a mail program that takes it leaves the user with it and says nothing.
TEST_F(ProgramScreensPages, TheSupportMailNamesTheSavedMessageWhenNoMailProgramTakesIt)
{
    const std::string strBin = m_folder.Path() + "/bin";
    std::filesystem::create_directories(strBin);
    const char* pszPath = getenv("PATH");
    const std::string strOldPath = pszPath != nullptr ? pszPath : "";
    setenv("PATH", strBin.c_str(), 1);
    Screens();
    ASSERT_TRUE(m_page.Load("HelpScreen { anchors.fill: parent; help: ProgramScreens.help }"));
    const std::string strArgs = m_folder.Path() + "/xdg-email-args";
    struct SCase
    {
        const char* pszScript;  // null: no mail program
        bool bAlert;
    };
    for (const SCase& rst :
         {SCase{nullptr, true}, SCase{"exit 3", true}, SCase{"printf '%s\\n' \"$@\" > '%ARGS%'", false}})
    {
        if (rst.pszScript != nullptr)
        {
            std::string strScript = rst.pszScript;
            const size_t uAt = strScript.find("%ARGS%");
            if (uAt != std::string::npos)
            {
                strScript.replace(uAt, 6, strArgs);
            }
            std::ofstream(strBin + "/xdg-email") << "#!/bin/sh\n" << strScript << "\n";
            std::filesystem::permissions(strBin + "/xdg-email", std::filesystem::perms::owner_all);
        }
        ASSERT_TRUE(m_page.Tap("helpContactSupport"));
        ASSERT_TRUE(m_page.Tap("alertButton1"));
        if (rst.bAlert)
        {
            ASSERT_TRUE(screens_test::SpinUntil([&] { return m_page.Find("alert") != nullptr; }))
                << (rst.pszScript ? rst.pszScript : "none");
            EXPECT_EQ(platform::ui::LocalizedString("Contact Support"), Text("alertTitle"));
            const std::string strMessage = Text("alertMessage");
            const size_t uAt = strMessage.find(m_folder.Path() + "/outbox/support-");
            ASSERT_NE(std::string::npos, uAt) << strMessage;
            const std::string strFile = strMessage.substr(uAt, strMessage.find(".eml", uAt) + 4 - uAt);
            EXPECT_TRUE(std::filesystem::exists(strFile)) << strFile;
            m_page.Snap("support_mail_failed");
            ASSERT_TRUE(m_page.Tap("alertButton0"));
        }
        else
        {
            ASSERT_TRUE(screens_test::SpinUntil([&] { return std::filesystem::exists(strArgs); }));
            screens_test::Spin(300);
            EXPECT_EQ(nullptr, m_page.Find("alert"));
            EXPECT_NE(std::string::npos, test_support::ReadWholeFile(strArgs).find("/outbox/support-"));
        }
    }
    setenv("PATH", strOldPath.c_str(), 1);
}

TEST_F(ProgramScreensPages, ATraceFileIsReadWhileTheWaitDialogIsOnScreen)
{
    Screens();
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT) << "REGISTER sip:example.org SIP/2.0\n";
    std::ofstream(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP) << "last run\n";
    ASSERT_TRUE(m_page.Load("SipTraceScreen { anchors.fill: parent; traces: ProgramScreens.sipTraces }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return !CNotificationDialog::instance().IsWaitVisible(); }));
    EXPECT_EQ("REGISTER sip:example.org SIP/2.0\n", Text("sipTracesText"));

    // The backup: the dialog is up first, drawn, and the file is read behind it.
    ASSERT_TRUE(m_page.Tap("sipTracesSegment1"));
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
    screens_test::Spin(200);
    EXPECT_FALSE(CNotificationDialog::instance().IsWaitVisible());
    EXPECT_EQ("rewritten\n", m_pScreens->SipTraces()->Text().toStdString());
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
}

TEST_F(ProgramScreensPages, TheContactsTabSaysWhichFolderItsPeopleComeFrom)
{
    std::ofstream(m_folder.Path() + "/contacts/ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:+1 555 0100\r\nEND:VCARD\r\n";
    Screens();
    ASSERT_TRUE(m_page.Load("ContactsScreen { anchors.fill: parent; contacts: ProgramScreens.contacts }"));
    ASSERT_TRUE(screens_test::SpinUntil([&] { return Text("contactsPerson0") == "Ann Example"; }));
    const std::string strHint = Text("contactsSourceHint");
    EXPECT_NE(std::string::npos, strHint.find(m_folder.Path() + "/contacts")) << strHint;
    m_page.Snap("contacts_source_hint");

    // No address book open: the hint still says what the contacts are.
    m_pDelegate->DialTab()->Close();
    m_pScreens->Contacts()->loadPeople();
    EXPECT_EQ(platform::ui::LocalizedString("ContactsSourceUnknown"), Text("contactsSourceHint"));
}
