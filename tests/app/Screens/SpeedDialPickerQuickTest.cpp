// The speed-dial picker offscreen as a person meets it: an empty address book says so, Esc closes
// the picker and leaves the page, a person's row picks their only number, and a key's delete
// badge leaves its digit readable; the search field keeps the people whose name or number holds
// the text typed.
#include <gtest/gtest.h>

#include <QRectF>

#include "QuickPage.h"
#include "app/Screens/CSpeedDialScreen.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
using screens_test::CQuickPage;

// Puts the shared screens fixture under a QML page: each test builds contacts, an environment and
// a CSpeedDialScreen, hands the screen to the page as speedDialModel, then taps and types by
// object name. Results are read from two sides, the items found on the page and the entry left in
// the user defaults.
class SpeedDialPicker : public screens_test::CScreensTest
{
protected:
    // The base runs first because it opens the user defaults in this test's own folder, where the
    // picked numbers are looked up at the end.
    void SetUp() override
    {
        CScreensTest::SetUp();
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    }
    // Scene coordinates make items with different parents comparable. A missing item gives an
    // empty rectangle, which intersects nothing, so callers must check isEmpty() before trusting a
    // negative intersects().
    QRectF SceneRect(const char* pszName) const
    {
        QQuickItem* pItem = m_page.Find(pszName);
        return pItem != nullptr ? pItem->mapRectToScene(QRectF(0, 0, pItem->width(), pItem->height())) : QRectF();
    }

    CQuickPage m_page;
};
}  // namespace

TEST_F(SpeedDialPicker, EmptySaysSoEscClosesItAndAPersonsRowPicksTheirNumber)
{
    // Declared before the screen, so it is destroyed after it: fnContacts holds it by reference.
    screens_test::CMemoryContacts contacts;
    SSpeedDialEnvironment st;
    st.strFolder = m_folder.Path();
    st.fnVoicemailNumber = [] { return QStringLiteral("*97"); };
    st.fnContacts = [&] { return contacts.Index(); };
    CSpeedDialScreen speedDial(st);
    m_page.SetModel("speedDialModel", &speedDial);
    // The stack counts its back requests, so an Esc that went past the picker to the page would
    // show as backs above 0.
    ASSERT_TRUE(m_page.Load("NavigationStack { objectName: \"testStack\"; anchors.fill: parent\n"
                            "    property int backs: 0; underMore: true; shown: true\n"
                            "    onBackToMore: backs += 1\n"
                            "    screen: Component { SpeedDialScreen { speedDial: speedDialModel } } }"));

    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_NE(nullptr, m_page.Find("peoplePicker"));
    ASSERT_NE(nullptr, m_page.Find("peoplePickerEmpty"));
    EXPECT_EQ(platform::ui::LocalizedString("SpeedDialNoPeople"),
              m_page.Property("peoplePickerEmpty", "text").toString().toStdString());
    m_page.Snap("speed_dial_picker_empty");
    m_page.Key(Qt::Key_Escape);
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker"));
    ASSERT_NE(nullptr, m_page.Find("speedDialScreen"));
    EXPECT_EQ(0, m_page.Property("testStack", "backs").toInt()) << "the page under the picker stays";

    // Add() makes the index read the book at once, so the next opening of the picker already has
    // Ann.
    contacts.Add(screens_test::Card("Ann", "TEL;TYPE=cell:0791234567\r\n"));
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    EXPECT_EQ(nullptr, m_page.Find("peoplePickerEmpty"));
    ASSERT_TRUE(m_page.Tap("pickerPerson0"));
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker"));
    // Entries count from zero: key 4 is stored as speed_dial_entry_3.
    EXPECT_EQ("0791234567", platform::ui::CUserDefaults::Standard().GetString("speed_dial_entry_3"));

    speedDial.setEditing(true);
    test_support::Spin(50);
    const QRectF badge = SceneRect("speedDialDelete4");
    const QRectF digit = SceneRect("speedDialDigit4");
    ASSERT_FALSE(badge.isEmpty());
    ASSERT_FALSE(digit.isEmpty());
    EXPECT_FALSE(badge.intersects(digit)) << "the delete badge leaves the digit readable";
    m_page.Snap("speed_dial_editing");
}

TEST_F(SpeedDialPicker, TheSearchFieldKeepsThoseWhoseNameOrNumberHoldsTheText)
{
    // The cards are not in display order, so the expected lists also check sorting. The third has
    // no FN and is listed by its number, ahead of the names.
    screens_test::CMemoryContacts contacts(
        {screens_test::Card("Zed Young", "TEL;TYPE=cell:555 0901\r\n"),
         screens_test::Card("Amy Baker", "TEL;TYPE=home:555 0902\r\nTEL;TYPE=work:555 0912\r\n"),
         "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL;TYPE=cell:555 0903\r\nEND:VCARD\r\n"});
    SSpeedDialEnvironment st;
    st.strFolder = m_folder.Path();
    st.fnContacts = [&] { return contacts.Index(); };
    CSpeedDialScreen speedDial(st);
    m_page.SetModel("speedDialModel", &speedDial);
    ASSERT_TRUE(m_page.Load("SpeedDialScreen { anchors.fill: parent; speedDial: speedDialModel }"));
    ASSERT_TRUE(m_page.Tap("speedDialKey4"));
    ASSERT_NE(nullptr, m_page.Find("pickerSearch"));

    struct SCase
    {
        const char* pszQuery;
        std::vector<std::string> vecShown;
    };
    // "YOUNG" matches regardless of case, and "0912" finds Amy by her second number. "nobody" must
    // stay last, since the check after the loop reads the text it leaves on the page.
    const SCase astCases[] = {{"", {"555 0903", "Amy Baker", "Zed Young"}},
                              {"YOUNG", {"Zed Young"}},
                              {"0912", {"Amy Baker"}},
                              {"555 090", {"555 0903", "Amy Baker", "Zed Young"}},
                              {"nobody", {}}};
    for (const SCase& rCase : astCases)
    {
        ASSERT_TRUE(m_page.Type("pickerSearch", rCase.pszQuery));
        test_support::Spin(20);
        EXPECT_EQ(rCase.vecShown, m_page.Texts("pickerPerson")) << rCase.pszQuery;
        EXPECT_EQ(rCase.vecShown.empty(), m_page.Find("peoplePickerEmpty") != nullptr) << rCase.pszQuery;
    }
    // A search without a match has its own text, different from the one for an empty book.
    EXPECT_EQ(platform::ui::LocalizedString("ContactsNoMatch"),
              m_page.Property("peoplePickerEmpty", "text").toString().toStdString());

    // A value of a filtered list is that person's, not the one in the same row unfiltered.
    ASSERT_TRUE(m_page.Type("pickerSearch", "0912"));
    test_support::Spin(20);
    // Only Amy is left, in row 0, so row 1 must have no values.
    EXPECT_EQ(nullptr, m_page.Find("pickerValue1_0"));
    m_page.Snap("speed_dial_picker_search");
    // Row 0, second number: Amy's 555 0912. Unfiltered, row 0 is the nameless card with 555 0903,
    // so a pick resolved against the full list could not store the expected number.
    ASSERT_TRUE(m_page.Tap("pickerValue0_1"));
    EXPECT_EQ(nullptr, m_page.Find("peoplePicker"));
    EXPECT_EQ("555 0912", platform::ui::CUserDefaults::Standard().GetString("speed_dial_entry_3"));
}
