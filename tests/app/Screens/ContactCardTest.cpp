// A tap on a value of a contact's card: numbers and SIP addresses are called, e-mail and postal
// addresses do nothing. People in name order, and what an editor gives back.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "ScreensTestSupport.h"
#include "app/Contacts/ContactCard.h"

using ContactCard = screens_test::CScreensTest;

TEST_F(ContactCard, NumbersAndSipAddressesAreCalledOtherValuesNothing)
{
    struct SCase
    {
        contactcard::EValue eValue;
        const char* pszValue;
        bool bSip;
        const char* pszCall;  // null: none
    };
    const SCase astCases[] = {
        {contactcard::EValue::ePHONE, "+41791234567", false, "Dial +41791234567"},
        {contactcard::EValue::eURL, "sip:bob@example.org", true, "Dial bob@example.org"},
        {contactcard::EValue::eEMAIL, "bob@example.org", false, nullptr},
        {contactcard::EValue::ePOSTAL, "Main Street 1", false, nullptr},
        {contactcard::EValue::ePHONE, "", false, nullptr},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszValue);
        m_delegate.vecCalls.clear();
        SContact st;
        st.strName = QStringLiteral("Bob");
        st.strNumberOrUri = QString::fromUtf8(rst.pszValue);
        st.bIsSipUri = rst.bSip;
        EXPECT_FALSE(contactcard::ShouldPerformDefaultAction(rst.eValue, st));
        EXPECT_EQ(rst.pszCall != nullptr ? std::vector<std::string>{rst.pszCall} : std::vector<std::string>{},
                  m_delegate.vecCalls);
    }
}

// Lists show people by family name, then given name (the formatted name without a structured one),
// a nameless card by its first number; an editor's answer becomes the folder's edit.
TEST_F(ContactCard, PeopleAreInNameOrderAndAnEditorsValuesBecomeTheEdit)
{
    const auto card = [](const char* pszName, const char* pszFamily, const char* pszGiven, const char* pszPhone) {
        platform::SAddressBookCard st;
        st.stCard.strName = pszName;
        st.stCard.strFamilyName = pszFamily;
        st.stCard.strGivenName = pszGiven;
        if (pszPhone != nullptr)
        {
            st.stCard.vecPhones.push_back({pszPhone, "mobile"});
        }
        return st;
    };
    std::vector<platform::SAddressBookCard> vecCards = {
        card("Zed Adams", "Adams", "Zed", nullptr),
        card("amy zimmer", "zimmer", "amy", nullptr),
        card("Bob", "", "", nullptr),
        card("", "", "", "555 0100"),
        card("Ann Adams", "Adams", "Ann", nullptr),
        card("Émile Bernard", "Bernard", "Émile", nullptr),
    };
    contactcard::SortByName(vecCards);
    std::vector<std::string> vecNames;
    for (const platform::SAddressBookCard& r : vecCards)
    {
        vecNames.push_back(contactcard::ShownName(r.stCard).toStdString());
    }
    EXPECT_EQ((std::vector<std::string>{"555 0100", "Ann Adams", "Zed Adams", "Émile Bernard", "Bob", "amy zimmer"}),
              vecNames);

    // Values the editor kept, changed, emptied (removed) and added.
    const QVariantList lstValues = {
        QVariantMap{{"value", " +1 555 0100 "}, {"rawLabel", "home"}, {"url", false}, {"original", 0}},
        QVariantMap{{"value", ""}, {"rawLabel", "work"}, {"url", false}, {"original", 1}},
        QVariantMap{{"value", "sip:a@b.c"}, {"rawLabel", "SIP-URI"}, {"url", true}, {"original", -1}},
    };
    const platform::SCardEdit stEdit = contactcard::EditOf(QStringLiteral(" Ann Adams "), lstValues);
    EXPECT_EQ("Ann Adams", stEdit.strName);
    ASSERT_EQ(2u, stEdit.vecValues.size());
    EXPECT_EQ("+1 555 0100", stEdit.vecValues[0].strValue);
    EXPECT_EQ("home", stEdit.vecValues[0].strLabel);
    EXPECT_EQ(0, stEdit.vecValues[0].nOriginal);
    EXPECT_TRUE(stEdit.vecValues[1].bUrl);
    EXPECT_EQ(-1, stEdit.vecValues[1].nOriginal);
}
