// Adding callers to the address book folder: a known number opens its card with numbers and
// addresses only, any other a new card with a main number or a SIP address; new cards (with N and
// FN) and added values read back alike; taps dial through the owner; cancelling leaves the stack;
// a write that cannot be made says why and changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContactsTestSupport.h"
#include "app/Contacts/CAddContactManager.h"
#include "app/Contacts/CContactIndex.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/addressbook/CMemoryAddressBook.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
using contacts_test::Fixture;
using contacts_test::IsSipScheme;

// Plays the screen's part for the manager: cards are pushed on and popped off a plain vector whose
// last entry is the top, and calls are kept as text, so a test can compare both afterwards.
class CRecordingOwner : public IAddContactManagerDelegate
{
public:
    void callSelectedContact(int nRecordId, const contactcard::SCardValue& rstValue) override
    {
        // Record and value are joined into one string, so a single comparison checks both: record
        // 7 with sip:a@b becomes "7 sip:a@b".
        vecCalls.push_back(std::to_string(nRecordId) + " " + rstValue.strValue.toStdString());
    }
    bool isViewAnimated() override { return false; }
    void pushCard(const SCardPage& rstPage, bool) override { vecStack.push_back(rstPage); }
    void popCard(bool) override
    {
        // pop_back on an empty vector is undefined behaviour, so a pop without a card is ignored
        // and shows up only in the stack's size.
        if (!vecStack.empty())
        {
            vecStack.pop_back();
        }
    }
    std::vector<SContact> searchContacts(const QString& rstrNumber) override
    {
        // Lookups go to the real index, so pIndex must be set before the manager is given a
        // number.
        return pIndex->searchWithNumberOrUri(rstrNumber, false);
    }
    CContactIndex* pIndex = nullptr;
    std::vector<SCardPage> vecStack;
    std::vector<std::string> vecCalls;
};

class AddContact : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The card is put in the folder before the index is built over it, so the index starts
        // with one known person.
        m_temp.Put("alice.vcf", Fixture("alice-4.0.vcf"));
        m_pIndex = std::make_unique<CContactIndex>(m_folder, &IsSipScheme);
        m_owner.pIndex = m_pIndex.get();
    }
    contacts_test::CTempFolder m_temp;
    // Members are built in the order of declaration and destroyed in reverse: the folder needs
    // m_temp's path, and the index, which refers to the folder, has to go before it.
    platform::CAddressBookFolder m_folder{m_temp.Path()};
    std::unique_ptr<CContactIndex> m_pIndex;
    CRecordingOwner m_owner;
    CContactIndex& Index() { return *m_pIndex; }
};

TEST(CAddContactManagerRules, PhoneNumbersAreDigitsStarHashAndALeadingPlus)
{
    // The empty string passes since it holds no wrong character. "1+2" fails because its plus is
    // not in front, "++1" because only one plus may lead, and "12 34" because spaces are not
    // skipped.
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
}

TEST_F(AddContact, AKnownNumberOpensItsCardWithNumbersAndAddressesOnly)
{
    CAddContactManager manager(m_owner, Index());
    // The number is given with spaces and without a proposed name, so the name checked below can
    // only come from the card that was found.
    manager.addContactFromNumber(QStringLiteral("+1 555 123 4567"), QString());
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    const SCardPage& rPage = m_owner.vecStack[0];
    EXPECT_FALSE(rPage.bUnknownPerson);
    EXPECT_EQ(rPage.strName, QStringLiteral("Alice Example"));
    // Two numbers, then IMPP and URL; no e-mail, no photo.
    ASSERT_EQ(rPage.vecValues.size(), 4u);
    // Values keep a fixed order: the numbers at 0 and 1, the IMPP address at 2 and the URL at 3.
    // The tap below relies on 2 being the SIP address.
    EXPECT_EQ(rPage.vecValues[0].strLabel, QStringLiteral("mobile"));
    EXPECT_EQ(rPage.vecValues[2].eKind, contactcard::EValue::eURL);
    // A tap dials through the owner.
    manager.shouldPerformDefaultAction(rPage, 2);
    // Comparing the whole vector also proves that the tap made exactly one call.
    EXPECT_EQ(m_owner.vecCalls, std::vector<std::string>{std::to_string(rPage.nRecordId) + " sip:alice@example.org"});
}

// A new card holds the value as other address books read it, is named by N and FN (by the value
// without a name), and is found at once.
TEST_F(AddContact, OtherValuesOpenANewCardThatBecomesAPersonAndReadsBackAlike)
{
    // "+15551234" is a phone number and becomes a TEL line. "1+2" is none, so it is stored as
    // sip:1+2, and without a name FN falls back to the value as typed. A given name alone leaves
    // the family part of N empty, as in "N:;Bob;;;".
    const struct
    {
        const char* pszValue;
        const char* pszGiven;
        const char* pszFamily;
        const char* pszLabel;
        bool bSip;
        const char* pszName;
        const char* pszLines;
        const char* pszReadBack;
        const char* pszQuery;
    } astCases[] = {
        {"+15551234", "Pro", "Posed", "main", false, "Pro Posed",
         "N:Posed;Pro;;;\r\nFN:Pro Posed\r\nTEL;TYPE=main:+15551234\r\n", "+15551234", "15551234"},
        {"1+2", "", "", "SIP-URI", true, "1+2", "N:;;;;\r\nFN:1+2\r\nIMPP:sip:1+2\r\n", "sip:1+2", "sip:1+2"},
        {"bob@example.org", "Bob", "", "SIP-URI", true, "Bob", "N:;Bob;;;\r\nFN:Bob\r\nIMPP:sip:bob@example.org\r\n",
         "sip:bob@example.org", "bob@example.org"},
    };
    for (const auto& rst : astCases)
    {
        // The folder and index are shared by all rows, so cards of earlier rows stay; only the
        // stack starts empty. Each query must therefore match its own card and no other.
        m_owner.vecStack.clear();
        CAddContactManager manager(m_owner, Index());
        // The proposed name is split at the space into given and family name. It is only a
        // proposal: the names passed to createNewPerson below are the ones that end up on the
        // card.
        manager.addContactFromNumber(QString::fromUtf8(rst.pszValue), QStringLiteral("Proposed Name"));
        ASSERT_EQ(m_owner.vecStack.size(), 1u) << rst.pszValue;
        // A copy, not a reference: createNewPerson changes the stack, which would leave a
        // reference into the vector pointing at a removed page.
        const SCardPage stUnknown = m_owner.vecStack[0];
        EXPECT_TRUE(stUnknown.bUnknownPerson);
        EXPECT_EQ(QStringLiteral("Proposed"), stUnknown.stNameFields.strGiven);
        EXPECT_EQ(QStringLiteral("Name"), stUnknown.stNameFields.strFamily);
        ASSERT_EQ(stUnknown.vecValues.size(), 1u);
        EXPECT_EQ(stUnknown.vecValues[0].strLabel.toStdString(), rst.pszLabel);
        EXPECT_EQ(stUnknown.vecValues[0].eKind == contactcard::EValue::eURL, rst.bSip);
        // Cancelling leaves the stack alone.
        manager.unknownPersonCancelled();
        ASSERT_EQ(m_owner.vecStack.size(), 1u);
        // An empty answer means success; otherwise it is the text that says why the write failed.
        ASSERT_EQ(QString(), manager.createNewPerson(stUnknown, QString::fromUtf8(rst.pszGiven),
                                                     QString::fromUtf8(rst.pszFamily)));
        // Still one page, now a known person: the new card's page has given way to the person's
        // instead of staying beneath it.
        ASSERT_EQ(m_owner.vecStack.size(), 1u);
        const SCardPage& rPerson = m_owner.vecStack[0];
        EXPECT_FALSE(rPerson.bUnknownPerson);
        EXPECT_EQ(rPerson.strName.toStdString(), rst.pszName);
        // The file is read straight from disk, so this checks the bytes written and not the
        // index's picture of them. Searching for the run of lines leaves room for the card's other
        // lines, yet fixes their order and line ends.
        const std::string strText = test_support::ReadWholeFile(rPerson.stLoaded.strFile);
        EXPECT_NE(std::string::npos, strText.find(rst.pszLines)) << strText;
        ASSERT_EQ(rPerson.vecValues.size(), 1u);
        EXPECT_EQ(rPerson.vecValues[0].strValue.toStdString(), rst.pszReadBack);
        EXPECT_EQ(rPerson.vecValues[0].eKind == contactcard::EValue::eURL, rst.bSip);
        // The query may differ from the stored value: the first row leaves out the plus, the third
        // the sip: scheme.
        const auto vecFound = Index().searchWithNumberOrUri(QString::fromUtf8(rst.pszQuery), false);
        ASSERT_EQ(vecFound.size(), 1u) << rst.pszQuery;
        EXPECT_EQ(vecFound[0].nRecordId, rPerson.nRecordId);
    }
}

TEST_F(AddContact, AddingToAPersonChangesOnlyTheAddedLine)
{
    const auto vecCards = Index().Cards();
    ASSERT_EQ(vecCards.size(), 1u);
    // Read before anything is added, since the expected text is built from these bytes.
    const std::string strBefore = test_support::ReadWholeFile(vecCards[0].strFile);
    CAddContactManager manager(m_owner, Index());
    manager.addContactFromNumber(QStringLiteral("bob@example.org"), QString());
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    ASSERT_EQ(QString(), manager.addToExistingPerson(m_owner.vecStack[0], vecCards[0].nRecordId));
    std::string strExpected = strBefore;
    // uEndLine is used as an offset into the old text. Putting the one new line there and
    // comparing whole files catches any other line that was reordered, refolded or rewritten.
    strExpected.insert(vecCards[0].stCard.uEndLine, "IMPP:sip:bob@example.org\r\n");
    EXPECT_EQ(test_support::ReadWholeFile(vecCards[0].strFile), strExpected);
    ASSERT_EQ(m_owner.vecStack.size(), 1u);
    EXPECT_EQ(m_owner.vecStack[0].nRecordId, vecCards[0].nRecordId);
    // The four values the card showed before plus the added address.
    EXPECT_EQ(m_owner.vecStack[0].vecValues.size(), 5u);
}

// A book that refuses writes, a person changed since the index read it: the answer says why and
// the stack stays with the new card.
TEST(AddContactFailures, AWriteThatCannotBeMadeSaysWhyAndLeavesTheNewCard)
{
    // A book in memory takes the folder's place here because its writes can be made to fail on
    // demand.
    platform::CMemoryAddressBook book;
    ASSERT_TRUE(book.Add(Fixture("alice-4.0.vcf")));
    CContactIndex index(book, &IsSipScheme);
    CRecordingOwner owner;
    owner.pIndex = &index;
    CAddContactManager manager(owner, index);
    manager.addContactFromNumber(QStringLiteral("+15559999"), QString());
    ASSERT_EQ(1u, owner.vecStack.size());
    // Copied so that both attempts below start from the same page, whatever happens to the stack.
    const SCardPage stUnknown = owner.vecStack[0];
    book.FailWrites(true);
    EXPECT_EQ(QString::fromStdString(platform::ui::LocalizedString("ContactWriteFailed")),
              manager.createNewPerson(stUnknown, QStringLiteral("Zed"), QString()));
    // Adding to a person has to report the same reason as making a new one; the record is the one
    // card the book holds.
    EXPECT_EQ(QString::fromStdString(platform::ui::LocalizedString("ContactWriteFailed")),
              manager.addToExistingPerson(stUnknown, index.Cards().at(0).nRecordId));
    book.FailWrites(false);
    // Writes work again, so this refusal comes from the 1001 characters of the given name. Only a
    // non-empty answer is asked for, not a particular text.
    EXPECT_FALSE(manager.createNewPerson(stUnknown, QString(QStringLiteral("x")).repeated(1001), QString()).isEmpty());
    // One card, as at the start: none of the three refused attempts left a new one behind.
    EXPECT_EQ(1u, book.Snapshot().size());
    ASSERT_EQ(1u, owner.vecStack.size());
    // The page on the stack is still the unknown person's, so the user's entry is not lost and can
    // be tried again.
    EXPECT_TRUE(owner.vecStack[0].bUnknownPerson);
}
}  // namespace
