// The one alert of the interface and the wait dialog, with no display: which alert is on screen
// in which application state, which waits, and whom a tapped button is told.
#include <gtest/gtest.h>

#include <string>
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

TEST_F(NotificationDialog, AnAlertOnScreenStaysUntilAnsweredAndTheNextWaitsItsTurn)
{
    CRecordingDelegate first;
    CRecordingDelegate second;
    Dialog().showTwoButtonNotification("First", "One", "A", "B", &first);
    Dialog().showTwoButtonNotification("Second", "Two", "C", "D", &second);
    // Asked again while waiting, or while on screen: still once each.
    Dialog().showTwoButtonNotification("Second", "Two", "C", "D", &second);
    Dialog().showTwoButtonNotification("First", "One", "A", "B", &first);
    EXPECT_EQ(QStringLiteral("First"), Dialog().Title());
    EXPECT_EQ(1u, Dialog().WaitingCount());
    // Asked for while the application is inactive: dropped, and the one on screen stays.
    CApplicationState::Set(CApplicationState::eINACTIVE);
    Dialog().showOneButtonNotification("Suppressed", "Three");
    EXPECT_EQ(QStringLiteral("First"), Dialog().Title());
    EXPECT_EQ(1u, Dialog().WaitingCount());
    CApplicationState::Set(CApplicationState::eACTIVE);

    Dialog().clickButton(1);
    EXPECT_EQ(std::vector<int>{1}, first.m_vecIndices);
    EXPECT_TRUE(second.m_vecIndices.empty());
    ASSERT_TRUE(Dialog().IsNotificationVisible());
    EXPECT_EQ(QStringLiteral("Second"), Dialog().Title());
    EXPECT_EQ(QStringLiteral("D"), Dialog().SecondButton());
    Dialog().clickButton(0);
    EXPECT_EQ(std::vector<int>{0}, second.m_vecIndices);
    EXPECT_EQ(std::vector<int>{1}, first.m_vecIndices);
    EXPECT_FALSE(Dialog().IsNotificationVisible());
    EXPECT_TRUE(Dialog().Title().isEmpty());
}

TEST_F(NotificationDialog, WhatGoesUntoldAndWhatComesUpNext)
{
    CRecordingDelegate registration;
    CRecordingDelegate other;
    // Withdrawn: the delegate's alerts on screen and waiting; the other's comes up.
    Dialog().showOneButtonNotification("Unreachable", "1", &registration);
    Dialog().showOneButtonNotification("Support mail", "2", &other);
    Dialog().showOneButtonNotification("Refused", "3", &registration);
    Dialog().withdrawNotifications(&registration);
    EXPECT_EQ(QStringLiteral("Support mail"), Dialog().Title());
    EXPECT_EQ(0u, Dialog().WaitingCount());
    // Withdrawn while only waiting: the one on screen stays.
    Dialog().showOneButtonNotification("Unreachable", "1", &registration);
    Dialog().withdrawNotifications(&registration);
    EXPECT_EQ(QStringLiteral("Support mail"), Dialog().Title());
    EXPECT_EQ(0u, Dialog().WaitingCount());

    // A waiting alert whose turn comes in a state that no longer allows it is dropped.
    Dialog().showOneButtonNotification("Active only", "4");
    Dialog().showOneButtonNotification("In any state", "5", nullptr, true);
    CApplicationState::Set(CApplicationState::eINACTIVE);
    Dialog().alertViewCancel();
    EXPECT_EQ(QStringLiteral("In any state"), Dialog().Title());
    CApplicationState::Set(CApplicationState::eACTIVE);

    // Cleared for a call: everything goes, nobody is told.
    Dialog().showOneButtonNotification("Waiting", "6", &other);
    Dialog().dismissCurrentNotification();
    EXPECT_FALSE(Dialog().IsNotificationVisible());
    EXPECT_EQ(0u, Dialog().WaitingCount());
    EXPECT_TRUE(registration.m_vecIndices.empty());
    EXPECT_TRUE(other.m_vecIndices.empty());
}

namespace
{
// Answers its alert with another one, as a disclaimer leads to the next step.
class CAskingAgain : public INotificationDialogDelegate
{
public:
    void clickedButtonAtIndex(int) override
    {
        CNotificationDialog::instance().showOneButtonNotification("Next step", "");
    }
};
}  // namespace

TEST_F(NotificationDialog, AnAlertAskedInAnswerComesBeforeThoseWaiting)
{
    CAskingAgain asking;
    Dialog().showOneButtonNotification("Disclaimer", "", &asking);
    Dialog().showOneButtonNotification("Waiting", "");
    Dialog().clickButton(0);
    EXPECT_EQ(QStringLiteral("Next step"), Dialog().Title());
    Dialog().clickButton(0);
    EXPECT_EQ(QStringLiteral("Waiting"), Dialog().Title());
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

// A flood of alerts never grows the queue past a few, and an alert whose texts are already on
// screen or waiting is not asked again, whoever asks it.
TEST_F(NotificationDialog, TheQueueHoldsAFewAlertsOneOfEachKind)
{
    CRecordingDelegate first;
    CRecordingDelegate second;
    Dialog().showOneButtonNotification("Unreachable", "1", &first);
    Dialog().showOneButtonNotification("Unreachable", "1", &second);
    Dialog().showOneButtonNotification("Refused", "2", &first);
    Dialog().showOneButtonNotification("Refused", "2", &second);
    EXPECT_EQ(1u, Dialog().WaitingCount());
    for (int i = 0; i < 100; ++i)
    {
        Dialog().showOneButtonNotification("Flood", QString::number(i));
    }
    EXPECT_EQ(CNotificationDialog::uMAX_WAITING, Dialog().WaitingCount());
    // The first ones asked are those kept.
    Dialog().clickButton(0);
    EXPECT_EQ(QStringLiteral("Refused"), Dialog().Title());
    Dialog().clickButton(0);
    EXPECT_EQ(QStringLiteral("0"), Dialog().Message());
    EXPECT_EQ(std::vector<int>({0, 0}), first.m_vecIndices);
    EXPECT_TRUE(second.m_vecIndices.empty());
}

// A question holds its own answer: each is told its own button once, also when a later question
// was asked while it waited; one dropped unanswered is never told.
TEST_F(NotificationDialog, AQuestionsAnswerIsItsOwnAndGoesWithIt)
{
    std::vector<std::string> vecAnswers;
    for (const char* pszName : {"one", "two", "three"})
    {
        const std::string strName = pszName;
        Dialog().askQuestion(QString::fromStdString(strName), "", "No", "Yes", [&vecAnswers, strName](int nIndex) {
            vecAnswers.push_back(strName + std::to_string(nIndex));
        });
    }
    EXPECT_EQ(2u, Dialog().WaitingCount());
    Dialog().clickButton(1);
    Dialog().enter();
    Dialog().dismissCurrentNotification();
    EXPECT_EQ((std::vector<std::string>{"one1", "two0"}), vecAnswers);
    EXPECT_FALSE(Dialog().IsNotificationVisible());
}
