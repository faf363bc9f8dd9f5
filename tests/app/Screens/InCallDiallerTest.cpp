// The in-call dialler: its tab order and opening tab from the settings, and every pick going to
// the call screen instead of being dialled.
#include <gtest/gtest.h>

#include "ScreensTestSupport.h"
#include "app/Screens/CInCallDialler.h"
#include "app/Shell/Tabs/CTabBarModel.h"

namespace
{
using screens_test::CRecordingCallScreen;

using InCallDialler = screens_test::CScreensTest;
}  // namespace

// Each row of the table builds a new chooser from a list of tab ids and a startup tab, then reads
// back the four tabs by position, the history-first flag and the selected index. Contacts and the
// dial pad are expected at positions 1 and 2 in all five rows; recents and speed dial trade
// positions 0 and 3, so the list of ids is not copied to the tabs place by place.
TEST_F(InCallDialler, TheTabOrderAndTheOpeningTabFollowTheSettings)
{
    using E = CInCallDialler;
    struct SCase
    {
        const char* pszWhat;
        QVector<int> vecIds;
        int nStartup;
        CInCallDialler::ETab aeTabs[4];
        // An index into aeTabs, not a tab id: startup 0 is expected to open position 2, the dial
        // pad, and startup 1 position 1, the contacts.
        int nOpening;
    };
    // Taken from the tab bar's own constant, so the default rows follow it if that order is
    // changed.
    const QVector<int> vecDefault(std::begin(CTabBarModel::g_anTAB_ORDER), std::end(CTabBarModel::g_anTAB_ORDER));
    const SCase astCases[] = {
        {"default order", vecDefault, 0, {E::eRECENTS, E::eCONTACTS, E::eDIAL_PAD, E::eSPEED_DIAL}, 2},
        {"speed dial first", {6, 0, 2, 1, 3}, 0, {E::eSPEED_DIAL, E::eCONTACTS, E::eDIAL_PAD, E::eRECENTS}, 2},
        {"three items", {0, 1, 2}, 0, {E::eSPEED_DIAL, E::eCONTACTS, E::eDIAL_PAD, E::eRECENTS}, 2},
        {"startup on contacts", vecDefault, 1, {E::eRECENTS, E::eCONTACTS, E::eDIAL_PAD, E::eSPEED_DIAL}, 1},
        {"startup on the dial pad", vecDefault, 2, {E::eRECENTS, E::eCONTACTS, E::eDIAL_PAD, E::eSPEED_DIAL}, 2},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszWhat);
        CRecordingCallScreen call;
        CInCallDialler dialler(call, rst.vecIds, rst.nStartup, SRecentsEnvironment());
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(rst.aeTabs[i], dialler.TabAt(i)) << i;
        }
        // Derived from the row's first tab instead of a column of its own: true for the three rows
        // in default order, false for the other two.
        EXPECT_EQ(rst.aeTabs[0] == E::eRECENTS, dialler.IsHistoryFirst());
        EXPECT_EQ(rst.nOpening, dialler.SelectedIndex());
    }
}

TEST_F(InCallDialler, EveryTabHandsItsNumberToTheCallScreenAndNothingIsDialled)
{
    // Set before the chooser is built, so that recents has a row to pick when it asks the
    // delegate.
    m_delegate.vecRows = {{1, "2001", "Ann"}};
    CRecordingCallScreen call;
    const QVector<int> vecDefault(std::begin(CTabBarModel::g_anTAB_ORDER), std::end(CTabBarModel::g_anTAB_ORDER));
    CInCallDialler dialler(call, vecDefault, 0, SRecentsEnvironment());
    dialler.selectTab(0);
    dialler.Recents()->selectCategory(1);
    dialler.Recents()->selectRow(0);
    dialler.numberDialled(QStringLiteral("123"));
    dialler.speedDialSelected(QStringLiteral("sip:bob@example.org"));
    SContact stTel;
    stTel.strNumberOrUri = QStringLiteral("+41791234567");
    dialler.contactValueSelected(stTel);
    // An empty contact hands nothing over: seven picks are made from here back to the row and on
    // to the close button, yet six entries are expected, with "voicemail" directly after the
    // contact's number.
    dialler.contactValueSelected(SContact());
    dialler.voicemailSpeedDialSelected();
    dialler.closeButtonClick();
    const std::vector<std::string> vecExpected = {"number 2001",         "number 123", "number sip:bob@example.org",
                                                  "number +41791234567", "voicemail",  "cancel"};
    EXPECT_EQ(vecExpected, call.vec);
    // The delegate's log may hold other requests, so it is searched for "Dial" rather than
    // expected to be empty.
    for (const std::string& rstr : m_delegate.vecCalls)
    {
        EXPECT_EQ(std::string::npos, rstr.find("Dial")) << rstr;
    }
}

TEST_F(InCallDialler, TheDialPadTabPlaysEachDigitKeepsHiddenCodesAndHandsTheNumberOver)
{
    CRecordingCallScreen call;
    CInCallDialler dialler(call, {0, 1, 2, 3}, 0, SRecentsEnvironment());
    dialler.SetDialPad(screens_test::UnregisteredDialPad());
    CDialPadModel* pPad = dialler.DialPad();
    ASSERT_NE(nullptr, pPad);
    EXPECT_TRUE(pPad->CallKeyGreen());

    // A key makes two calls, down and then pressed, but the log must show one tone for it: seven
    // keys give seven entries.
    for (QChar c : QStringLiteral("**64091"))
    {
        pPad->buttonPressedDownDigit(c);
        pPad->buttonPressedDigit(c);
    }
    EXPECT_EQ(QStringLiteral("**64091"), pPad->PhoneText()) << "no hidden code here";
    // Each digit's own tone: * is 9, 0 is 10, 1 to 9 are 0 to 8.
    const std::vector<std::string> vecTones = {"playSound 9",  "playSound 9", "playSound 5", "playSound 3",
                                               "playSound 10", "playSound 8", "playSound 0"};
    EXPECT_EQ(vecTones, m_delegate.vecCalls);
    // Emptied so that the check after the call key sees what that key alone caused: one sound and
    // no dialling.
    m_delegate.vecCalls.clear();

    pPad->buttonPressedGreen();
    EXPECT_EQ(std::vector<std::string>{"number **64091"}, call.vec);
    EXPECT_EQ(QString(), pPad->PhoneText());
    EXPECT_EQ(std::vector<std::string>{"playSound 12"}, m_delegate.vecCalls) << "nothing dialled";
}
