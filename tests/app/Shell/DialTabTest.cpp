// The Dial tab's set-up without an engine: the manager finds the dial pad and the index while the
// address book is open and the stand-ins after it closes; the action key shows the Contacts tab
// with at most one card under the new one; a new card becomes a person or goes to an existing one;
// a person's card is edited in its file; leaving the last card returns to the tab it came from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QVariantMap>
#include <fstream>
#include <memory>
#include <string>

#include "FakeManagerDelegate.h"
#include "ShellTestSupport.h"
#include "app/Shell/CContactDatabase.h"
#include "app/Shell/CDialPadModel.h"
#include "app/Shell/CDialTab.h"
#include "app/Shell/CKavelovumoManager.h"
#include "platform/addressbook/CAddressBookFolder.h"

namespace
{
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
    EXPECT_TRUE(m_pTab->createNewPerson(QStringLiteral("Zed")));
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    EXPECT_FALSE(m_pTab->CardStack()[0].bUnknownPerson);
    EXPECT_EQ(QStringLiteral("Zed"), m_pTab->CardStack()[0].strName);
    // A known person's card makes no second person.
    EXPECT_FALSE(m_pTab->createNewPerson(QStringLiteral("Again")));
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
    const QVariantList lstPeople = m_pTab->People();
    ASSERT_EQ(1, lstPeople.size());
    const int nAnn = lstPeople[0].toMap().value(QStringLiteral("recordId")).toInt();
    m_nSelectedTab = 0;
    Add("+15551234");
    EXPECT_EQ(1, m_nSelectedTab);
    // A person's card instead of the new one: no new person for it.
    EXPECT_FALSE(m_pTab->saveCard(QStringLiteral("x"), {}));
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
    ASSERT_TRUE(m_pTab->saveCard(QStringLiteral("Ann Edited"), lstValues));
    ASSERT_EQ(1u, m_pTab->CardStack().size());
    EXPECT_EQ(QStringLiteral("Ann Edited"), m_pTab->CardStack()[0].strName);
    m_pTab->tapValue(0);
    EXPECT_EQ(std::vector<std::string>{"Dial +1 555 0199"}, m_delegate.vecCalls);
    EXPECT_EQ(QStringLiteral("Ann Edited"), Manager().compositeName());

    // The last card left: back to the tab the card was opened from.
    m_pTab->leaveCard();
    EXPECT_TRUE(m_pTab->CardStack().empty());
    EXPECT_EQ(0, m_nSelectedTab);
}
}  // namespace
