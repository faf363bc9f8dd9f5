// The Voicemail tab's model: the button's colour and whether a press calls, the counts shown.
#include <gtest/gtest.h>

#include "ScreensTestSupport.h"
#include "app/Screens/CVoicemailScreen.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// Screens built here read the voicemail number and the registration state through callbacks, so a
// test steers a live screen by changing two fields and sees a press as an entry in the delegate's
// list.
class Voicemail : public screens_test::CScreensTest
{
protected:
    // The callbacks capture the fixture and not the values, so a change to either field reaches a
    // screen that already exists.
    SVoicemailEnvironment Environment()
    {
        SVoicemailEnvironment st;
        st.fnVoicemailNumber = [this] { return m_strNumber; };
        st.fnRegistrationState = [this] { return m_nRegistrationState; };
        return st;
    }
    // Counts exact matches only, so other calls the delegate records do not matter.
    unsigned VoicemailCalls() const
    {
        unsigned u = 0;
        for (const std::string& rstr : m_delegate.vecCalls)
        {
            u += rstr == "CallVoiceMail" ? 1 : 0;
        }
        return u;
    }
    QString m_strNumber = QStringLiteral("*97");
    int m_nRegistrationState = 3;
};
}  // namespace

TEST_F(Voicemail, TheButtonIsGreenAndCallsOnlyWhenRegisteredWithAVoicemailNumber)
{
    struct SCase
    {
        const char* pszWhat;
        int nStatus;
        int nRegistrationState;
        const char* pszNumber;  // null: no active account
        bool bGreen;
    };
    const SCase astCases[] = {
        {"registered with a number", 4, 3, "*97", true},
        {"registered, empty number", 4, 3, "", false},
        {"no active account", 4, 3, nullptr, false},
        {"connected, not registered", 3, 0, "*97", false},
        {"disconnected", 1, 0, "*97", false},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszWhat);
        // The delegate outlives the rows: without this the call of the first row would still be
        // counted in the second, which expects none.
        m_delegate.vecCalls.clear();
        m_strNumber = rst.pszNumber != nullptr ? QString::fromUtf8(rst.pszNumber) : QString();
        m_nRegistrationState = rst.nRegistrationState;
        SVoicemailEnvironment st = Environment();
        // No active account is tried as a cleared callback, which differs from one that returns an
        // empty text as in the second row.
        if (rst.pszNumber == nullptr)
        {
            st.fnVoicemailNumber = nullptr;
        }
        CVoicemailScreen screen(st);
        screen.setNetworkStatus(rst.nStatus);
        EXPECT_EQ(rst.bGreen, screen.IsButtonGreen());
        EXPECT_EQ(rst.bGreen ? "InCallGreenButtonNormal" : "InCallRedButtonNormal", screen.ButtonImage().toStdString());
        screen.buttonPressedCallVm();
        EXPECT_EQ(rst.bGreen ? 1u : 0u, VoicemailCalls());
    }
}

TEST_F(Voicemail, OnePressOneCallUntilTheScreenAppearsAgain)
{
    CVoicemailScreen screen(Environment());
    screen.setNetworkStatus(4);
    screen.buttonPressedCallVm();
    // Ignored, as the first press has used up this appearance; the two appearance calls below
    // allow the next.
    screen.buttonPressedCallVm();
    EXPECT_EQ(1u, VoicemailCalls());
    screen.viewWillAppear();
    screen.viewDidAppear();
    EXPECT_TRUE(screen.IsButtonGreen()) << "the last status is kept between appearances";
    screen.buttonPressedCallVm();
    EXPECT_EQ(2u, VoicemailCalls());
}

TEST_F(Voicemail, TheReportedCountsShowOnAppearanceOnlyWhileRegistered)
{
    const std::string strNew = platform::ui::LocalizedString("VoicemailNewMsg");
    const std::string strOld = platform::ui::LocalizedString("VoicemailOldMsg");
    CVoicemailScreen screen(Environment());
    Manager().setNumberOfNewMessages(2, 5);
    screen.viewDidAppear();
    EXPECT_EQ(strNew + ": 2", screen.NewMessagesText().toStdString());
    EXPECT_EQ(strOld + ": 5", screen.OldMessagesText().toStdString());

    m_nRegistrationState = 0;
    // The new counts 1 and 6 arrive with the state at 0, so the appearance below keeps the texts 2
    // and 5 from before.
    Manager().setNumberOfNewMessages(1, 6);
    screen.viewDidAppear();
    EXPECT_EQ(strNew + ": 2", screen.NewMessagesText().toStdString()) << "not registered: the last counts stay";
}
