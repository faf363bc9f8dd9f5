// A tap on a value of a contact's card: numbers and SIP addresses are called, e-mail and postal
// addresses do nothing.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "ScreensTestSupport.h"
#include "app/Screens/CContactsScreen.h"

using ContactCard = screens_test::CScreensTest;

// Runs the default action for one contact value at a time and compares the complete list of
// delegate calls, so an extra call fails as surely as a missing one.
TEST_F(ContactCard, NumbersAndSipAddressesAreCalledOtherValuesNothing)
{
    struct SCase
    {
        contactcard::EValue eValue;
        const char* pszValue;
        bool bSip;
        const char* pszCall;  // null: none
    };
    // The SIP address is dialled without its sip: prefix, and an empty phone number dials nothing.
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
        // The result is false for called and ignored values alike, so only the recorded calls tell
        // them apart.
        EXPECT_FALSE(CContactsScreen::ShouldPerformDefaultAction(rst.eValue, st));
        EXPECT_EQ(rst.pszCall != nullptr ? std::vector<std::string>{rst.pszCall} : std::vector<std::string>{},
                  m_delegate.vecCalls);
    }
}
