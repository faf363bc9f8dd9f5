// Adding callers to the address book folder: a known number opens its card with numbers and
// addresses only, any other a new card with a main number or a "SIP-URI" address; new cards and
// added values read back alike; taps dial through the owner; cancelling leaves the stack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeManagerDelegate.h"
#include "ShellTestSupport.h"
#include "app/Shell/CAddContactManager.h"
#include "app/Shell/CContactDatabase.h"
#include "app/Shell/CKavelovumoManager.h"
#include "platform/addressbook/CAddressBookFolder.h"

namespace
{
// Stands in for the owner of the card pages: pushes and pops work on a plain vector, so a test
// reads the open pages from vecStack and the dialled values from vecCalls.
class CRecordingOwner : public IAddContactManagerDelegate
{
public:
    void callSelectedContact(int nRecordId, const SCardValue& rstValue) override
    {
        // One entry is the record id, a space and the value, for example "7 +15551234".
        vecCalls.push_back(std::to_string(nRecordId) + " " + rstValue.strValue.toStdString());
    }
    bool isViewAnimated() override { return false; }
    void pushCard(const SCardPage& rstPage, bool) override { vecStack.push_back(rstPage); }
    void popCard(bool) override
    {
        if (!vecStack.empty())
        {
            vecStack.pop_back();
        }
    }
    std::vector<SCardPage> vecStack;
    std::vector<std::string> vecCalls;
};

class AddContact : public ::testing::Test
{
protected:
    // The manager is one shared instance, so what an earlier test left is reset before this
    // fixture's delegate and index go in. The folder holds a single card, Alice's, at the start of
    // each test.
    void SetUp() override
    {
        m_strFolder = m_temp.Path() + "/contacts";
        m_pFolder = std::make_unique<platform::CAddressBookFolder>(m_strFolder);
        mkdir(m_strFolder.c_str(), 0700);
        const std::string strAlice = shell_test::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/alice-4.0.vcf");
        ASSERT_FALSE(m_pFolder->AddCard(strAlice).empty());
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        Rebuild();
    }
    void TearDown() override
    {
        Manager().Reset();
        // The manager outlives the fixture, so the pointer to the fixture's delegate is taken out
        // before that delegate is destroyed.
        Manager().setDelegate(nullptr);
    }
    // Makes a new index over the folder and hands its raw pointer to the manager. Replacing
    // m_pIndex destroys the old index, so SetScreens has to follow before the manager is asked for
    // contacts again.
    void Rebuild()
    {
        m_pIndex = std::make_unique<CContactDatabase>(
            *m_pFolder, [this](const QString& rstr) { return m_delegate.isSupportedSipScheme(rstr); });
        SScreens st;
        st.pContacts = m_pIndex.get();
        Manager().SetScreens(st);
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }

    // Members are destroyed in reverse order: the index goes before the folder it refers to, and
    // the temporary folder goes last.
    shell_test::CTempFolder m_temp;
    std::string m_strFolder;
    shell_test::CFakeManagerDelegate m_delegate;
    std::unique_ptr<platform::CAddressBookFolder> m_pFolder;
    std::unique_ptr<CContactDatabase> m_pIndex;
    CRecordingOwner m_owner;
};

// An empty text passes as a number, and a plus counts only as the first character. The same rule
// picks the line that is written: TEL for a number, URL with SIP-URI for the rest, so "1+2"
// becomes an address.
TEST(CAddContactManagerRules, PhoneNumbersAreDigitsStarHashAndALeadingPlus)
{
    const struct
    {
        const char* psz;
        bool bPhone;
    } astCases[] = {
        {"+15551234", true},        {"*31#", true}, {"", true}, {"1+2", false}, {"++1", false}, {"12 34", false},
        {"bob@example.org", false}, {"12a", false}};
    for (const auto& rst : astCases)
    {
        EXPECT_EQ(CAddContactManager::isPhoneNumber(QString::fromUtf8(rst.psz)), rst.bPhone) << rst.psz;
    }
    EXPECT_EQ(CAddContactManager::ValueLine(QStringLiteral("+15551234")), "TEL;TYPE=main:+15551234");
    EXPECT_EQ(CAddContactManager::ValueLine(QStringLiteral("1+2")), "URL;TYPE=SIP-URI:1+2");
}

TEST_F(AddContact, AKnownNumberOpensItsCardWithNumbersAndAddressesOnly)
{
    CAddContactManager manager(m_owner, *m_pFolder);
    // The spaces would fail isPhoneNumber, yet Alice's card is found, so the lookup does not
    // depend on that rule.
    manager.addContactFromNumber(QStringLiteral("+1 555 123 4567"), QString());
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    // A reference into the owner's vector, valid only until a page is pushed or popped.
    const SCardPage& rPage = m_owner.vecStack[0];
    EXPECT_FALSE(rPage.bUnknownPerson);
    EXPECT_EQ(rPage.strName, QStringLiteral("Alice Example"));
    // Two numbers, then IMPP and URL; no note, no photo.
    ASSERT_EQ(rPage.vecValues.size(), 4u);
    EXPECT_EQ(rPage.vecValues[0].strLabel, QStringLiteral("mobile"));
    EXPECT_TRUE(rPage.vecValues[2].bIsSipUri);
    // A tap dials through the owner.
    manager.shouldPerformDefaultAction(rPage, 2);
    EXPECT_EQ(m_owner.vecCalls, std::vector<std::string>{std::to_string(rPage.nRecordId) + " sip:alice@example.org"});
}

TEST_F(AddContact, OtherValuesOpenANewCardThatBecomesAPersonAndReadsBackAlike)
{
    const struct
    {
        const char* pszValue;
        const char* pszLabel;
        bool bSip;
        const char* pszQuery;
    } astCases[] = {{"+15551234", "main", false, "15551234"},
                    {"1+2", "SIP-URI", true, nullptr},
                    {"bob@example.org", "SIP-URI", true, nullptr}};
    for (const auto& rst : astCases)
    {
        m_owner.vecStack.clear();
        CAddContactManager manager(m_owner, *m_pFolder);
        manager.addContactFromNumber(QString::fromUtf8(rst.pszValue), QStringLiteral("Proposed"));
        ASSERT_EQ(m_owner.vecStack.size(), 1u) << rst.pszValue;
        // Copied, because createNewPerson changes the stack and a reference into it would not
        // survive.
        const SCardPage stUnknown = m_owner.vecStack[0];
        EXPECT_TRUE(stUnknown.bUnknownPerson);
        ASSERT_EQ(stUnknown.vecValues.size(), 1u);
        EXPECT_EQ(stUnknown.vecValues[0].strLabel.toStdString(), rst.pszLabel);
        EXPECT_EQ(stUnknown.vecValues[0].bIsSipUri, rst.bSip);
        // Cancelling leaves the stack alone.
        manager.unknownPersonCancelled();
        ASSERT_EQ(m_owner.vecStack.size(), 1u);
        ASSERT_TRUE(manager.createNewPerson(stUnknown, QString()));
        // Still one page: the person's card has taken the place of the unknown one.
        ASSERT_EQ(m_owner.vecStack.size(), 1u);
        const SCardPage& rPerson = m_owner.vecStack[0];
        EXPECT_FALSE(rPerson.bUnknownPerson);
        EXPECT_EQ(rPerson.strName, QStringLiteral("Proposed"));
        ASSERT_EQ(rPerson.vecValues.size(), 1u);
        EXPECT_EQ(rPerson.vecValues[0].strValue.toStdString(), rst.pszValue);
        EXPECT_EQ(rPerson.vecValues[0].bIsSipUri, rst.bSip);
        if (rst.pszQuery != nullptr)
        {
            // The index was built before this card existed, so it is made anew. The query
            // "15551234" then finds "+15551234" without its plus.
            Rebuild();
            const auto vecFound = Manager().searchContactsWithNumber(QString::fromUtf8(rst.pszQuery), false);
            ASSERT_EQ(vecFound.size(), 1u);
            EXPECT_EQ(vecFound[0].nRecordId, rPerson.nRecordId);
        }
    }
}

TEST_F(AddContact, AddingToAPersonChangesOnlyTheAddedLine)
{
    // Taken before the change, so that uEndLine is an offset into strBefore.
    const auto vecCards = m_pFolder->Snapshot();
    ASSERT_EQ(vecCards.size(), 1u);
    const std::string strBefore = shell_test::ReadWholeFile(vecCards[0].strFile);
    CAddContactManager manager(m_owner, *m_pFolder);
    manager.addContactFromNumber(QStringLiteral("bob@example.org"), QString());
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    ASSERT_TRUE(manager.addToExistingPerson(m_owner.vecStack[0], vecCards[0].nRecordId));
    std::string strExpected = strBefore;
    // The expected file is the old text with one line inserted at that offset; everything before
    // and after must stay byte for byte, line ends included.
    strExpected.insert(vecCards[0].stCard.uEndLine, "URL;TYPE=SIP-URI:bob@example.org\r\n");
    EXPECT_EQ(shell_test::ReadWholeFile(vecCards[0].strFile), strExpected);
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    EXPECT_EQ(m_owner.vecStack[0].nRecordId, vecCards[0].nRecordId);
    EXPECT_EQ(m_owner.vecStack[0].vecValues.size(), 5u);
}
}  // namespace
