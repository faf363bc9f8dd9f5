// The Dial tab's set-up without an engine: the manager finds the dial pad and the index while the
// address book is open and the stand-ins after it closes; the action key shows the Contacts tab
// with at most one card under the new one; a new card becomes a person or goes to an existing one;
// a person's card is edited in its file (not when it changed there meanwhile, which the card
// says); the dial pad names a number as soon as its person is written; leaving the last card
// returns to the tab it came from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QVariantMap>
#include <fstream>
#include <memory>
#include <string>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "ShellTestSupport.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "base/mainloop/CMainLoop.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"

namespace
{
std::string Replaced(std::string str, const std::string& rstrFrom, const std::string& rstrTo)
{
    const size_t uAt = str.find(rstrFrom);
    return uAt == std::string::npos ? "missing " + rstrFrom : str.replace(uAt, rstrFrom.size(), rstrTo);
}

class DialTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strFolder = m_temp.Path() + "/contacts";
        mkdir(m_strFolder.c_str(), 0700);
        std::ofstream(m_strFolder + "/ann.vcf")
            << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:+1 555 0100\r\n"
               "IMPP:sip:ann@example.org\r\nEND:VCARD\r\n";
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        CDialTab::SHost stHost;
        stHost.fnRegistrationState = [] { return 3; };
        stHost.fnShowContacts = [this] {
            ++m_nContactsShown;
            m_nSelectedTab = 1;
        };
        stHost.fnSelectedTab = [this] { return m_nSelectedTab; };
        stHost.fnSelectTab = [this](int nTab) { m_nSelectedTab = nTab; };
        m_pTab = std::make_unique<CDialTab>(std::move(stHost));
    }
    void TearDown() override
    {
        m_pTab.reset();
        Manager().Reset();
        Manager().setDelegate(nullptr);
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // The action key with the number typed.
    void Add(const char* pszNumber)
    {
        m_pTab->DialPad()->setPhoneLabel(QString::fromUtf8(pszNumber));
        m_pTab->DialPad()->buttonPressedAction();
    }

    shell_test::CTempFolder m_temp;
    std::string m_strFolder;
    shell_test::CFakeManagerDelegate m_delegate;
    std::unique_ptr<CDialTab> m_pTab;
    int m_nContactsShown = 0;
    int m_nSelectedTab = 0;
};

TEST_F(DialTab, TheManagerFindsTheDialPadAndTheIndexOnlyWhileTheAddressBookIsOpen)
{
    EXPECT_NE(Manager().Screens().pDialPad, m_pTab->DialPad());
    // Nothing to add to before the address book is open.
    Add("15550100");
    EXPECT_EQ(0, m_nContactsShown);
    m_pTab->OpenAddressBook(m_strFolder);
    EXPECT_EQ(Manager().Screens().pDialPad, m_pTab->DialPad());
    EXPECT_EQ(Manager().Screens().pContacts, m_pTab->Contacts());
    ASSERT_EQ(1u, Manager().searchContactsWithNumber(QStringLiteral("ann@example.org"), false).size());
    m_pTab->DialPad()->setPhoneLabel(QStringLiteral("+15550100"));
    EXPECT_EQ(QStringLiteral("Ann Example"), m_pTab->DialPad()->ContactLabel());
    m_pTab->Close();
    EXPECT_NE(Manager().Screens().pDialPad, m_pTab->DialPad());
    EXPECT_TRUE(Manager().searchContactsWithNumber(QStringLiteral("ann@example.org"), false).empty());
}

TEST_F(DialTab, TheActionKeyShowsContactsWithAtMostOneCardUnderTheNewOne)
{
    m_pTab->OpenAddressBook(m_strFolder);
    Add("15550100");
    Add("+15559999");
    Add("bob@example.org");
    EXPECT_EQ(3, m_nContactsShown);
    ASSERT_EQ(2u, m_pTab->CardStack().size());
    EXPECT_FALSE(m_pTab->CardStack()[0].bUnknownPerson);
    EXPECT_TRUE(m_pTab->CardStack()[1].bUnknownPerson);
    const QVariantList lstCards = m_pTab->Cards();
    ASSERT_EQ(2, lstCards.size());
    const QVariantMap mapTop = lstCards[1].toMap();
    EXPECT_TRUE(mapTop.value(QStringLiteral("unknown")).toBool());
    const QVariantMap mapValue = mapTop.value(QStringLiteral("values")).toList().value(0).toMap();
    EXPECT_EQ(QStringLiteral("bob@example.org"), mapValue.value(QStringLiteral("value")).toString());
    EXPECT_EQ(QStringLiteral("SIP-URI"), mapValue.value(QStringLiteral("label")).toString());
    EXPECT_TRUE(mapValue.value(QStringLiteral("sipUri")).toBool());
    m_pTab->leaveCard();
    m_pTab->leaveCard();
    m_pTab->leaveCard();
    EXPECT_TRUE(m_pTab->CardStack().empty());
}

TEST_F(DialTab, ANewCardBecomesAPersonWhoseValueDialsWithItsName)
{
    m_pTab->OpenAddressBook(m_strFolder);
    Add("+15551234");
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    EXPECT_TRUE(m_pTab->createNewPerson(QStringLiteral("Zed"), QString()));
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    EXPECT_FALSE(m_pTab->CardStack()[0].bUnknownPerson);
    EXPECT_EQ(QStringLiteral("Zed"), m_pTab->CardStack()[0].strName);
    // A known person's card makes no second person.
    EXPECT_FALSE(m_pTab->createNewPerson(QStringLiteral("Again"), QString()));
    m_pTab->tapValue(0);
    EXPECT_EQ(std::vector<std::string>{"Dial +15551234"}, m_delegate.vecCalls);
    EXPECT_EQ(QStringLiteral("Zed"), Manager().compositeName());
    // No value there: nothing dials.
    m_pTab->tapValue(5);
    m_pTab->tapValue(-1);
    EXPECT_EQ(1u, m_delegate.vecCalls.size());
}
TEST_F(DialTab, ANewCardsValueGoesToAnExistingPersonWhoseEditedCardDialsItsNewNumber)
{
    m_pTab->OpenAddressBook(m_strFolder);
    const std::string strBefore = shell_test::ReadWholeFile(m_strFolder + "/ann.vcf");
    ASSERT_EQ(1, m_pTab->People()->rowCount());
    const int nAnn = m_pTab->People()->RecordIdAt(0);
    m_nSelectedTab = 0;
    Add("+15551234");
    EXPECT_EQ(1, m_nSelectedTab);
    // A person's card instead of the new one: no new person for it.
    EXPECT_FALSE(m_pTab->saveCard(QStringLiteral("x"), QString(), {}));
    EXPECT_FALSE(m_pTab->addToExistingPerson(nAnn + 1));
    EXPECT_EQ(strBefore, shell_test::ReadWholeFile(m_strFolder + "/ann.vcf"));
    ASSERT_TRUE(m_pTab->addToExistingPerson(nAnn));
    std::string strExpected = strBefore;
    strExpected.insert(strExpected.find("END:VCARD"), "TEL;TYPE=main:+15551234\r\n");
    EXPECT_EQ(strExpected, shell_test::ReadWholeFile(m_strFolder + "/ann.vcf"));
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    const SCardPage stAnn = m_pTab->CardStack()[0];
    EXPECT_FALSE(stAnn.bUnknownPerson);
    ASSERT_EQ(3u, stAnn.vecValues.size());

    // The card as an editor gives it back, the first number changed.
    QVariantList lstValues = m_pTab->Cards().at(0).toMap().value(QStringLiteral("values")).toList();
    QVariantMap mapFirst = lstValues[0].toMap();
    mapFirst[QStringLiteral("value")] = QStringLiteral("+1 555 0199");
    lstValues[0] = mapFirst;
    ASSERT_TRUE(m_pTab->saveCard(QStringLiteral("Ann"), QStringLiteral("Edited"), lstValues));
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    EXPECT_EQ(QStringLiteral("Ann Edited"), m_pTab->CardStack()[0].strName);
    m_pTab->tapValue(0);
    EXPECT_EQ(std::vector<std::string>{"Dial +1 555 0199"}, m_delegate.vecCalls);
    EXPECT_EQ(QStringLiteral("Ann Edited"), Manager().compositeName());

    // Rewritten by another program meanwhile: nothing is written, the card says so and shows the
    // file as it is now.
    const std::string strOther = Replaced(shell_test::ReadWholeFile(m_strFolder + "/ann.vcf"), "END:VCARD",
                                          "TEL;TYPE=work:+1 555 0300\r\nEND:VCARD");
    std::ofstream(m_strFolder + "/ann.vcf", std::ios::binary | std::ios::trunc) << strOther;
    lstValues = m_pTab->Cards().at(0).toMap().value(QStringLiteral("values")).toList();
    ASSERT_TRUE(m_pTab->saveCard(QStringLiteral("Ann"), QStringLiteral("Changed"), lstValues)) << "the editor is done";
    EXPECT_EQ(strOther, shell_test::ReadWholeFile(m_strFolder + "/ann.vcf"));
    const QVariantMap mapCard = m_pTab->Cards().at(0).toMap();
    EXPECT_EQ(QString::fromStdString(platform::ui::LocalizedString("ContactChanged")),
              mapCard.value(QStringLiteral("message")).toString());
    EXPECT_EQ(4, mapCard.value(QStringLiteral("values")).toList().size());

    // The last card left: back to the tab the card was opened from.
    m_pTab->leaveCard();
    EXPECT_TRUE(m_pTab->CardStack().empty());
    EXPECT_EQ(0, m_nSelectedTab);
}

// The number typed stays; the name under it and the cards follow the folder: at once after a card
// written here, after the index's delay for one written by another program.
TEST_F(DialTab, TheDialPadsNameFollowsTheAddressBook)
{
    CTestClock clock{10000};
    platform::CMainLoop::Main().AttachCurrentThread();
    // The rebuild thread's news reach the tab through the application's event queue.
    static int s_nArgc = 1;
    static char s_szName[] = "test_app_Shell";
    static char* s_apszArgv[] = {s_szName, nullptr};
    std::unique_ptr<QCoreApplication> pApp;
    if (QCoreApplication::instance() == nullptr)
    {
        pApp = std::make_unique<QCoreApplication>(s_nArgc, s_apszArgv);
    }
    m_pTab->OpenAddressBook(m_strFolder);
    m_pTab->DialPad()->setPhoneLabel(QStringLiteral("+15551234"));
    EXPECT_TRUE(m_pTab->DialPad()->ContactLabel().isEmpty());
    m_pTab->DialPad()->buttonPressedAction();
    ASSERT_TRUE(m_pTab->createNewPerson(QStringLiteral("Zed"), QStringLiteral("Young")));
    EXPECT_EQ(QStringLiteral("Zed Young"), m_pTab->DialPad()->ContactLabel());
    EXPECT_EQ(QStringLiteral("+15551234"), m_pTab->DialPad()->PhoneText());

    m_pTab->DialPad()->setPhoneLabel(QStringLiteral("+15557777"));
    std::ofstream(m_strFolder + "/later.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Later Person\r\nTEL:+1 555 7777\r\nEND:VCARD\r\n";
    // Real inotify and a real rebuild thread, the index's delay on the test clock.
    bool bNamed = false;
    for (int nSpin = 0; nSpin < 500 && !bNamed; ++nSpin)
    {
        platform::CMainLoop::Main().RunOnce(20);
        clock.AdvanceMs(100);
        platform::ui::CRunLoop::Main().RunDue();
        QCoreApplication::processEvents();
        bNamed = m_pTab->DialPad()->ContactLabel() == QStringLiteral("Later Person");
    }
    EXPECT_TRUE(bNamed);
    EXPECT_EQ(3, m_pTab->People()->rowCount());
    m_pTab->Close();
}
}  // namespace
