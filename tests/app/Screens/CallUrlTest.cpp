// URLs the program is opened with: which reach the dial pad, with what text, and which get the
// unhandled-URL message; nothing is ever dialled.
#include <gtest/gtest.h>

#include "ScreensTestSupport.h"
#include "app/Screens/CUrlHandler.h"
#include "app/Screens/CallUrl.h"
#include "platform/ui/CLocalizedStrings.h"

// Checks URL handling in two stages: first the decoder alone, from URL text to an optional number,
// then the handler that uses the dial pad, the tab callback and the notification dialog. The
// fixture records the effects on each of these, so a test can show both what happened and what did
// not.
TEST(CallUrl, TheSpecifierIsDecodedAsUtf8OrRefused)
{
    struct SCase
    {
        std::string strUrl;
        const char* pszNumber;  // null: refused
    };
    // Accepted text is what follows the colon with its percent escapes decoded, so %2B becomes a
    // plus and %C3%AB the two UTF-8 bytes of one letter. Refused are empty text, control
    // characters, malformed escapes, invalid UTF-8 and text one character over the limit.
    const SCase astCases[] = {
        {"sip:%2B123", "+123"},
        {"tel:+41-22-555", "+41-22-555"},
        {"sip:alice@example.org", "alice@example.org"},
        {"sips:zo%C3%AB@example.org", "zo\xC3\xAB@example.org"},
        {"sip:", nullptr},
        {"sip:%00", nullptr},
        {"sip:12%0A3", nullptr},
        {"sip:1\t2", nullptr},
        {"sip:%C2%85", nullptr},  // C1 control
        {"sip:%FF", nullptr},
        {"sip:%C3", nullptr},        // cut sequence
        {"sip:%ED%A0%80", nullptr},  // surrogate
        {"sip:%2", nullptr},
        {"sip:%zz", nullptr},
        {"sip:" + std::string(callurl::nMAX_DIAL_TEXT + 1, '1'), nullptr},
        {"no-colon", nullptr},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.strUrl);
        const std::optional<QString> number = callurl::DecodeSpecifier(rst.strUrl);
        ASSERT_EQ(rst.pszNumber != nullptr, number.has_value());
        if (number)
        {
            EXPECT_EQ(rst.pszNumber, number->toStdString());
        }
    }
    // The field's length counts characters, not bytes.
    EXPECT_TRUE(callurl::DecodeSpecifier("sip:" + std::string(callurl::nMAX_DIAL_TEXT, '1')).has_value());
    // Each round adds six URL characters that decode to two bytes but one character, so the text
    // is exactly at the limit only when decoded characters are counted.
    std::string strWide = "sip:";
    for (int i = 0; i < callurl::nMAX_DIAL_TEXT; ++i)
    {
        strWide += "%C3%AB";
    }
    EXPECT_TRUE(callurl::DecodeSpecifier(strWide).has_value());
}

namespace
{
class UrlHandler : public screens_test::CScreensTest
{
protected:
    void SetUp() override
    {
        CScreensTest::SetUp();
        // Drops anything recorded during set-up, so the tests compare only their own calls.
        m_screens.Take();
    }
    // The callback uses a counter declared after the handler, so it must not run before the
    // fixture is fully built.
    CUrlHandler m_handler{[this] { ++m_uDialTabSelected; }};
    unsigned m_uDialTabSelected = 0;
};
}  // namespace

TEST_F(UrlHandler, ADiallingUrlFillsTheDialPadAndNothingIsDialled)
{
    EXPECT_TRUE(m_handler.handleOpenUrlHelper("sip:%2B123", false));
    EXPECT_EQ(1u, m_uDialTabSelected);
    // Comparing the whole list also shows that the label was set just once.
    EXPECT_EQ(std::vector<std::string>{"setPhoneLabel +123"}, m_screens.Take());
    EXPECT_TRUE(m_delegate.vecCalls.empty());
    EXPECT_FALSE(CNotificationDialog::instance().IsNotificationVisible());
}

TEST_F(UrlHandler, OtherUrlsGetTheUnhandledMessage)
{
    const char* apszUrls[] = {"kavelo-vumo:settings", "https://example.org/", "sip:%00", "sip:%FF"};
    // The fake delegate knows sip and sips only; an action URL is not one of them.
    for (const char* pszUrl : apszUrls)
    {
        SCOPED_TRACE(pszUrl);
        // Without this, a message left by the previous URL would satisfy the visibility check
        // below.
        CNotificationDialog::instance().dismissCurrentNotification();
        EXPECT_FALSE(m_handler.handleOpenUrlHelper(pszUrl, false));
        EXPECT_TRUE(m_screens.Take().empty());
        EXPECT_EQ(0u, m_uDialTabSelected);
        ASSERT_TRUE(CNotificationDialog::instance().IsNotificationVisible());
        EXPECT_EQ(platform::ui::LocalizedString("UrlUnhandledTitle"),
                  CNotificationDialog::instance().Title().toStdString());
        const std::string strMessage = CNotificationDialog::instance().Message().toStdString();
        EXPECT_EQ(std::string::npos, strMessage.find('\0'));
    }
    // The dialog still holds the message of the last URL in the array, so sip:%FF must stay last.
    EXPECT_NE(std::string::npos, CNotificationDialog::instance().Message().toStdString().find("sip:\xEF\xBF\xBD"))
        << "an invalid byte shows as a replacement character";
}
