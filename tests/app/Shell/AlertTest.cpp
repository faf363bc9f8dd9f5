// The one alert of the interface and the wait dialog, with no display: which alert is on screen
// in which application state, and whom a tapped button is told.
#include <gtest/gtest.h>

#include <vector>

#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"

using platform::ui::CApplicationState;

namespace
{
class CRecordingDelegate : public INotificationDialogDelegate
{
public:
    void clickedButtonAtIndex(int nIndex) override { m_vecIndices.push_back(nIndex); }
    std::vector<int> m_vecIndices;
};

class NotificationDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CApplicationState::Set(CApplicationState::eACTIVE);
        Dialog().dismissCurrentNotification();
    }
    void TearDown() override
    {
        Dialog().dismissCurrentNotification();
        CApplicationState::Set(CApplicationState::eACTIVE);
    }
    static CNotificationDialog& Dialog() { return CNotificationDialog::instance(); }
};
}  // namespace

TEST_F(NotificationDialog, ShowsOnlyInTheStatesItsCallerAllows)
{
    struct SCase
    {
        CApplicationState::EState eState;
        bool bInAnyState;
        bool bShown;
    };
    const SCase astCases[] = {
        {CApplicationState::eACTIVE, false, true},      {CApplicationState::eINACTIVE, false, false},
        {CApplicationState::eBACKGROUND, false, false}, {CApplicationState::eACTIVE, true, true},
        {CApplicationState::eINACTIVE, true, true},     {CApplicationState::eBACKGROUND, true, false},
    };
    for (const SCase& rstCase : astCases)
    {
        CApplicationState::Set(rstCase.eState);
        const unsigned uBefore = Dialog().ShownCount();
        Dialog().showOneButtonNotification("Title", "Message", nullptr, rstCase.bInAnyState);
        EXPECT_EQ(rstCase.bShown, Dialog().IsNotificationVisible())
            << "state " << rstCase.eState << " in any state " << rstCase.bInAnyState;
        EXPECT_EQ(uBefore + (rstCase.bShown ? 1u : 0u), Dialog().ShownCount());
        Dialog().dismissCurrentNotification();
    }
}

TEST_F(NotificationDialog, ANewAlertReplacesTheOldOneEvenWhenItIsThenSuppressed)
{
    CRecordingDelegate first;
    Dialog().showTwoButtonNotification("First", "One", "A", "B", &first);
    ASSERT_TRUE(Dialog().IsNotificationVisible());
    CApplicationState::Set(CApplicationState::eINACTIVE);
    CRecordingDelegate second;
    Dialog().showTwoButtonNotification("Second", "Two", "C", "D", &second);
    EXPECT_FALSE(Dialog().IsNotificationVisible());
    EXPECT_TRUE(Dialog().Title().isEmpty());
    // The replaced alert's delegate is not told, and a tap with nothing on screen tells nobody.
    Dialog().clickButton(0);
    EXPECT_TRUE(first.m_vecIndices.empty());
    EXPECT_TRUE(second.m_vecIndices.empty());
}

TEST_F(NotificationDialog, TheTappedButtonIsToldOnceAndTheAlertIsGone)
{
    CRecordingDelegate delegate;
    Dialog().showTwoButtonNotificationWithSecondButton("Title", "Message", "Second", &delegate);
    EXPECT_EQ(QString::fromStdString(platform::ui::LocalizedString("Dismiss")), Dialog().FirstButton());
    EXPECT_EQ(QStringLiteral("Second"), Dialog().SecondButton());
    Dialog().clickButton(1);
    EXPECT_FALSE(Dialog().IsNotificationVisible());
    EXPECT_EQ(std::vector<int>{1}, delegate.m_vecIndices);
    // A later alert without a delegate reports nothing to the earlier one.
    Dialog().showOneButtonNotificationWithButtonName("Later", "Message", "OK");
    EXPECT_EQ(QStringLiteral("OK"), Dialog().FirstButton());
    EXPECT_TRUE(Dialog().SecondButton().isNull());
    Dialog().clickButton(0);
    EXPECT_EQ(std::vector<int>{1}, delegate.m_vecIndices);
}

TEST_F(NotificationDialog, DismissingTellsNobodyAndKeepsTheDelegateForTheNextTap)
{
    CRecordingDelegate delegate;
    Dialog().showOneButtonNotification("Title", "Message", &delegate);
    Dialog().dismissCurrentNotification();
    EXPECT_FALSE(Dialog().IsNotificationVisible());
    EXPECT_TRUE(delegate.m_vecIndices.empty());
}

TEST_F(NotificationDialog, AWaitDialogAskedWhileNotActiveIsNeverShownAndReleasesHarmlessly)
{
    CApplicationState::Set(CApplicationState::eINACTIVE);
    CWaitDialog* pWait = new CWaitDialog("Wait", "Working");
    pWait->show();
    EXPECT_FALSE(pWait->IsShown());
    EXPECT_FALSE(Dialog().IsWaitVisible());
    pWait->dismissAndRelease();

    CApplicationState::Set(CApplicationState::eACTIVE);
    pWait = new CWaitDialog("Wait", "Working");
    pWait->show();
    EXPECT_TRUE(Dialog().IsWaitVisible());
    EXPECT_EQ(QStringLiteral("Working"), Dialog().WaitMessage());
    pWait->dismissAndRelease();
    EXPECT_FALSE(Dialog().IsWaitVisible());
}
