// The call screen's model with the real manager and a recording delegate, on the test clock: the
// status texts and the duration, the closing after the last call, transfers, the far party, and
// what the buttons, touches, sheets and the in-call dialler's answers ask of the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"
#include "support/RecordingScreens.h"

namespace
{
// Only the addresses of these two integers matter. They stand in as call handles that are non-null
// and differ from each other, and no test reads the integers.
int g_nA = 0;
int g_nB = 0;
void* const A = &g_nA;
void* const B = &g_nB;

// Turns a handle into a readable word for the recorded strings. A null handle gives "null" and a
// foreign one "?", so a request made with the wrong handle fails with a text that shows what was
// passed.
std::string Name(void* p)
{
    return p == A ? "A" : p == B ? "B" : p == nullptr ? "null" : "?";
}

// Each recording override appends one line to vecCalls, which the base class provides, so a test
// can compare both the requests and their order. The "playSound" lines expected in the keypad test
// are not written by this class; they reach the same list through the base.
class CRecordingCallDelegate : public shell_test::CFakeManagerDelegate
{
public:
    void Z3wManagerSendDTMF(const QString& rstr, void* p) override
    {
        Add("DTMF " + rstr.toStdString() + " " + Name(p));
    }
    void Z3wManagerSetHoldState(bool bHold, void* p) override
    {
        Add(std::string(bHold ? "Hold " : "Resume ") + Name(p));
    }
    // std::to_string has no overload for bool, so the flag is promoted to an integer and reads
    // "Mute 1" or "Mute 0".
    void Z3wManagerMuteMicrophone(bool bMute) override { Add("Mute " + std::to_string(bMute)); }
    void Z3wManagerDecline(void* p) override { Add("Decline " + Name(p)); }
    void Z3wManagerAccept(void* p) override { Add("Accept " + Name(p)); }
    void Z3wManagerHangup(void* p) override { Add("Hangup " + Name(p)); }
    void Z3wManagerTransferCallWithId(void* p, void* pOther) override
    {
        Add("Transfer " + Name(p) + " " + Name(pOther));
    }
    // Uses the same leading word as the overload for two handles. The last word tells them apart:
    // "Transfer B A" goes to another call, "Transfer A 200" to a number.
    void Z3wManagerTransferCallWithId(void* p, const QString& rstr) override
    {
        Add("Transfer " + Name(p) + " " + rstr.toStdString());
    }
    // Plays the engine's part by handing back pNextCall as the handle of the new call. A test must
    // therefore set pNextCall before it dials, or the new call gets a null handle. The second
    // string is not recorded.
    void Z3wManagerDial(const QString& rstrNumber, const QString&, void** ppCall) override
    {
        Add("Dial " + rstrNumber.toStdString());
        *ppCall = pNextCall;
    }
    // Hands back a null handle, so a voicemail request is recorded but yields no call that later
    // statuses could refer to.
    void Z3wManagerCallVoiceMail(void** ppCall) override
    {
        Add("CallVoiceMail");
        *ppCall = nullptr;
    }
    // Answers from the flag without recording the question, so a test can still demand an empty
    // record after the screen has asked.
    bool systemHasGsmCalls() override { return bGsm; }
    // Swapping with an empty vector returns the record and clears it in one step. Each comparison
    // therefore sees just what was asked since the previous Take, and a test drops the requests of
    // its preparation by ignoring the result.
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(vecCalls);
        return vec;
    }
    // Stays set until a test changes it, so two dials in a row would return the same handle.
    void* pNextCall = nullptr;
    bool bGsm = false;

private:
    void Add(const std::string& rstr) { vecCalls.push_back(rstr); }
};

typedef std::vector<std::string> VS;

// Looks up the expected text by its key, so most checks depend on which text is chosen and not on
// its wording.
std::string T(const char* pszKey)
{
    return platform::ui::LocalizedString(pszKey);
}

// googletest builds a new fixture for each test, so the screen, clock and delegate start fresh.
// The manager and the notification dialog are single instances that outlive the tests, which is
// why both SetUp and TearDown clean them.
class CallScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        SScreens st = m_screens.All();
        // The recording screens fill the other places, but the call screen is the real controller
        // under test. The manager then shows and closes the same object that the test drives.
        st.pCallScreen = &m_screen;
        Manager().SetScreens(st);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    void TearDown() override
    {
        Manager().Reset();
        // The manager outlives the fixture, whose delegate is destroyed soon after this. Without
        // the null it would keep a pointer to a dead object.
        Manager().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Moves the clock in steps of a millisecond, running what falls due.
    void Advance(uint64_t uMs)
    {
        // One large jump would run a timer late, with the clock already at the end, and whatever
        // it schedules next would start from the wrong time. With single steps, work due at
        // exactly uMs has run on return, so pairs such as 299 and then 1 pin a limit to the
        // millisecond.
        for (uint64_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }
    std::string OneStatus() const { return m_screen.OneCallStatus().toStdString(); }
    std::string Row(unsigned u) const { return m_screen.RowStatus(u).toStdString(); }
    std::string Title(int nTag) const { return m_screen.getFunctionButton(nTag)->pszTitleKey; }
    // As the tests use the tags, 1 mutes, 2 opens the keypad, 4 adds a second call or merges two,
    // 5 holds or swaps, and 6 transfers.
    bool Selected(int nTag) const { return m_screen.getFunctionButton(nTag)->bSelected; }
    // The raw call statuses in these tests are 0 for calling, 1 for ringing, 2 for established, 3
    // for a call ended or declined here but not yet reported as over, and 4 for one that the
    // engine reports as ended.
    void Established(void* p) { m_screen.changeCallStatus(2, p); }
    // Two established calls, A on hold, B current (added with the add-call button).
    void TwoCalls()
    {
        m_screen.callWithCallId(A, QStringLiteral("alice"), QString(), false);
        Established(A);
        m_screen.functionButtonPressed(4);
        // Must be set before the number is chosen, because the dial request reads it at once. The
        // button press above has already put A on hold.
        m_delegate.pNextCall = B;
        m_screen.EvDialSelectedNumber(QStringLiteral("200"));
        Established(B);
        // Drops "Hold A" and "Dial 200", so tests start with an empty record.
        m_delegate.Take();
    }

    // Members are built in this order and destroyed in reverse, so the clock, the delegate and the
    // other screens exist for the whole life of the controller below.
    CTestClock m_clock{100000};
    CRecordingCallDelegate m_delegate;
    test_support::CRecordingScreens m_screens;
    CCallController m_screen{CKavelovumoManager::instance()};
};
}  // namespace

TEST_F(CallScreen, OneCallShowsCallingRingingThenTheDurationEveryHalfSecond)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    EXPECT_EQ(OneStatus(), T("CallWindowCalling"));
    EXPECT_EQ(m_screen.OneCallContact(), QStringLiteral("bob"));
    // No picture was given, so the placeholder is shown.
    EXPECT_EQ(m_screen.OneCallPicture(), QStringLiteral("UnknownPerson269x269.png"));
    EXPECT_TRUE(m_screen.isFirstCallCalling());
    EXPECT_TRUE(m_screen.EndFooterVisible());
    EXPECT_FALSE(m_screen.IncomingFooterVisible());
    m_screen.changeCallStatus(1, A);
    EXPECT_EQ(OneStatus(), T("CallWindowRinging"));
    // The far end rings: nothing here is incoming.
    EXPECT_EQ(OneStatus(), "Ringing…");
    // The given text is not used for an established call.
    m_screen.changeCallStatus(2, A, QStringLiteral("given"));
    EXPECT_EQ(OneStatus(), FormatLocalized("CallWindowActive", {"0", "00"}));
    EXPECT_TRUE(m_screen.hasActiveCalls());
    for (int nTag = 1; nTag <= 6; ++nTag)
    {
        EXPECT_TRUE(m_screen.getFunctionButton(nTag)->bEnabled) << nTag;
    }
    // With a tick every 500 ms the last one before this point is at 124,500 ms, which shows 124
    // whole seconds, or 2:04. The next millisecond brings the tick at 125,000 ms and 2:05.
    Advance(124999);
    EXPECT_EQ(OneStatus(), FormatLocalized("CallWindowActive", {"2", "04"}));
    Advance(1);
    EXPECT_EQ(OneStatus(), FormatLocalized("CallWindowActive", {"2", "05"}));
    EXPECT_EQ(OneStatus(), "2:05");
}

TEST_F(CallScreen, AStatusForAnUnknownHandleIsIgnored)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    m_screen.changeCallStatus(2, B);
    EXPECT_EQ(m_screen.Call(0).eStatus, 0);
    EXPECT_EQ(OneStatus(), T("CallWindowCalling"));
    m_screen.changeCallTransferStatus(2, B, true);
    // 4 is the transfer status of a call with no transfer going on. The failure reported for B
    // must not reach A, although A is the one call on the screen.
    EXPECT_EQ(m_screen.Call(0).eTransferStatus, 4);
}

TEST_F(CallScreen, TheLastCallEndingShrinksTheScreenAfter300msAndClosesItAt700ms)
{
    Manager().showCallController();
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    Established(A);
    m_screen.changeCallStatus(4, A);
    // The slot is freed at once, as the count of 0 below shows, yet the label keeps the hang-up
    // text while the screen closes.
    EXPECT_EQ(OneStatus(), T("CallWindowHangupStatus"));
    EXPECT_FALSE(m_screen.hasActiveCalls());
    EXPECT_FALSE(m_screen.IsTimerRunning());
    EXPECT_EQ(m_screen.getCallsCount(), 0u);
    EXPECT_TRUE(m_screen.IsClosingView());
    Advance(299);
    EXPECT_EQ(m_screen.ClosingScale(), 1.0);
    Advance(1);
    EXPECT_EQ(m_screen.ClosingScale(), 0.001);
    Advance(399);
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_CALL);
    Advance(1);
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_NONE);
    // The scale and the flag go back to their resting values, so the next call finds the screen at
    // full size.
    EXPECT_FALSE(m_screen.IsClosingView());
    EXPECT_EQ(m_screen.ClosingScale(), 1.0);
}

TEST_F(CallScreen, ACallArrivingWhileTheScreenShrinksIsSetUpAsIncomingAndTheScreenStays)
{
    Manager().showCallController();
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    m_screen.changeCallStatus(4, A);
    // Falls between the shrinking at 300 ms and the closing at 700 ms, when the old call is gone
    // but the screen is still shown.
    Advance(500);
    m_screen.callWithCallId(B, QStringLiteral("carol"), QString(), true);
    // The set-up waits for the end of the shrinking.
    EXPECT_FALSE(m_screen.IncomingFooterVisible());
    // Reaches 700 ms, where the screen would have closed. The waiting call is set up there
    // instead, and the call screen stays the modal one.
    Advance(200);
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_CALL);
    EXPECT_TRUE(m_screen.IncomingFooterVisible());
    EXPECT_FALSE(m_screen.EndFooterVisible());
    EXPECT_EQ(m_screen.OneCallContact(), QStringLiteral("carol"));
    EXPECT_EQ(OneStatus(), T("CallWindowIncomingCall"));
}

TEST_F(CallScreen, AScreenThatAppearsWithoutCallsClosesOneSecondLater)
{
    Manager().showCallController();
    // No call was ever added, so no ending call can start the 700 ms closing. The separate wait of
    // 1000 ms closes the screen.
    m_screen.viewDidAppear();
    Advance(999);
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_CALL);
    Advance(1);
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_NONE);
}

TEST_F(CallScreen, TransferTextsFollowTheTransferStatus)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    m_screen.changeCallTransferStatus(0, A, false);
    m_screen.changeCallStatus(1, A, QStringLiteral("given"));
    // While a transfer is in progress its text wins over both the ringing status and the text
    // given with it.
    EXPECT_EQ(OneStatus(), T("CallWindowTransferProgress"));
    Established(A);
    m_screen.changeCallTransferStatus(1, A, true);
    m_screen.changeCallStatus(1, A);
    m_screen.changeCallTransferStatus(2, A, true);
    EXPECT_EQ(OneStatus(), T("CallWindowTransferFailed"));
    // The last status reported was 1, but the failed transfer makes the call count as established
    // again.
    EXPECT_EQ(m_screen.Call(0).eStatus, 2);
    Advance(4999);
    EXPECT_EQ(OneStatus(), T("CallWindowTransferFailed"));
    // The reset at 5.0 s, then the next tick shows the duration again.
    Advance(501);
    EXPECT_EQ(m_screen.Call(0).eTransferStatus, 4);
    // 4999 + 501 = 5500 ms have passed since the call was established, so the label shows 5 whole
    // seconds. The reset at 5 s does not restart the duration.
    EXPECT_EQ(OneStatus(), FormatLocalized("CallWindowActive", {"0", "05"}));
}

// A blind transfer holds the call; once it is handed over the hold key is no longer lit, nor
// pressable, while "Transferred" shows; a transfer that fails leaves the call held, the key lit.
TEST_F(CallScreen, AfterATransferTheHoldKeyFollowsTheCall)
{
    // Transfer status 3 means handed over and 2 means failed. Both rounds use the same screen, so
    // each must leave it empty for the next.
    for (const int nOutcome : {3, 2})
    {
        SCOPED_TRACE(nOutcome);
        m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
        Established(A);
        m_screen.functionButtonPressed(6);
        // The hold is sent, and the key lit, when the transfer button is pressed, before a number
        // has been chosen.
        EXPECT_TRUE(Selected(5));
        m_screen.EvDialSelectedNumber(QStringLiteral("200"));
        EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "Transfer A 200"}));
        m_screen.changeCallTransferStatus(nOutcome, A, true);
        if (nOutcome == 3)
        {
            EXPECT_EQ(OneStatus(), T("CallWindowTransferSucceeded"));
            EXPECT_FALSE(Selected(5));
            EXPECT_FALSE(m_screen.getFunctionButton(5)->bEnabled);
            m_screen.changeCallStatus(4, A);
            EXPECT_FALSE(Selected(5));
        }
        else
        {
            EXPECT_EQ(OneStatus(), T("CallWindowTransferFailed"));
            EXPECT_TRUE(Selected(5));
            EXPECT_TRUE(m_screen.getFunctionButton(5)->bEnabled);
            m_screen.changeCallStatus(4, A);
        }
        // Long enough for both the 700 ms closing and the 5 s reset of a failed transfer, so no
        // timer of this round runs into the next.
        Advance(7000);
        m_delegate.Take();
    }
}

TEST_F(CallScreen, APeerChangeShowsTheNewPartyAfterTwoFlipsAndIgnoresUnknownHandles)
{
    TwoCalls();
    m_screen.changeCallPeerInfoForCall(B, QStringLiteral("dave"), QStringLiteral("dave.png"));
    EXPECT_EQ(m_screen.RowContact(1), QStringLiteral("dave"));
    EXPECT_EQ(m_screen.RowPicture(1), QStringLiteral("dave.png"));
    // The row changes at once, but the large picture changes only when the flips are over, at 1000
    // ms.
    Advance(999);
    EXPECT_NE(m_screen.LargePicture(), QStringLiteral("dave.png"));
    Advance(1);
    EXPECT_EQ(m_screen.LargePicture(), QStringLiteral("dave.png"));
    // A handle in neither slot changes nothing, not even the second slot.
    m_screen.changeCallPeerInfoForCall(&m_delegate, QStringLiteral("eve"), QString());
    EXPECT_EQ(m_screen.Call(1).strContact, QStringLiteral("dave"));
    EXPECT_EQ(m_screen.Call(0).strContact, QStringLiteral("alice"));
}

TEST_F(CallScreen, TheFirstOfTwoCallsEndingLeavesTheSecondAsTheOneCall)
{
    TwoCalls();
    m_screen.changeCallStatus(4, A);
    EXPECT_EQ(m_screen.getCallsCount(), 1u);
    // B moves from slot 1 to slot 0. A slot number does not identify a call for its whole life;
    // the handle does.
    EXPECT_EQ(m_screen.Call(0).opqCallId, B);
    // A dialled call has its number as the contact, since no peer information has arrived for it.
    EXPECT_EQ(m_screen.OneCallContact(), QStringLiteral("200"));
    EXPECT_FALSE(m_screen.TwoCallsVisible());
    EXPECT_EQ(Title(5), "CallWindowFunctionHold");
    EXPECT_EQ(Title(4), "CallWindowFunction2ndCall");
    EXPECT_TRUE(m_screen.hasActiveCalls());
    EXPECT_TRUE(m_screen.IsTimerRunning());
    EXPECT_FALSE(m_screen.IsClosingView());
}

TEST_F(CallScreen, HoldTwiceHoldsThenResumesTheCall)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    Established(A);
    m_screen.functionButtonPressed(5);
    // The key changes with the press itself. The delegate just records the request and no answer
    // from the engine is played back.
    EXPECT_TRUE(Selected(5));
    m_screen.functionButtonPressed(5);
    EXPECT_FALSE(Selected(5));
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "Resume A"}));
    m_screen.functionButtonPressed(1);
    EXPECT_EQ(m_delegate.Take(), (VS{"Mute 1"}));
}

TEST_F(CallScreen, AddCallHoldsTheFirstAndTheNumberDialledBecomesTheCurrentSecondCall)
{
    m_screen.callWithCallId(A, QStringLiteral("alice"), QString(), false);
    Established(A);
    m_screen.functionButtonPressed(4);
    EXPECT_TRUE(m_screen.DiallerVisible());
    EXPECT_TRUE(Selected(5));
    m_delegate.pNextCall = B;
    m_screen.EvDialSelectedNumber(QStringLiteral("200"));
    // A is held when the button is pressed, so the hold comes before the dial even though the
    // number is chosen later.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "Dial 200"}));
    EXPECT_FALSE(m_screen.DiallerVisible());
    EXPECT_TRUE(m_screen.TwoCallsVisible());
    EXPECT_EQ(m_screen.CurrentCall(), 1u);
    EXPECT_EQ(Row(1), T("CallWindowCalling"));
    EXPECT_EQ(Title(5), "CallWindowFunctionSwap");
    // Two slots are taken and B is still calling, so the key can neither add a call nor merge. The
    // merge tests establish B first.
    EXPECT_FALSE(m_screen.getFunctionButton(4)->bEnabled);
}

TEST_F(CallScreen, SwapMergeAndATouchOnTheSecondRowGiveHoldsAndResumesInOrder)
{
    TwoCalls();
    m_screen.functionButtonPressed(5);
    // The current call is held before the other is resumed.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold B", "Resume A"}));
    EXPECT_EQ(m_screen.CurrentCall(), 0u);
    m_screen.functionButtonPressed(4);
    // Merging resumes both calls in slot order, including A, which the swap had already resumed.
    EXPECT_EQ(m_delegate.Take(), (VS{"Resume A", "Resume B"}));
    EXPECT_TRUE(m_screen.IsConference());
    EXPECT_EQ(Title(4), "CallWindowFunctionSplit");
    EXPECT_EQ(Title(5), "CallWindowFunctionHold");
    m_screen.touchEnded(1);
    // Touching a row of a conference splits it: the other call is held and the touched one
    // resumed, though B was not on hold.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "Resume B"}));
    EXPECT_EQ(m_screen.CurrentCall(), 1u);
    EXPECT_FALSE(m_screen.IsConference());
}

TEST_F(CallScreen, ATouchOutsideBothRowsDoesNothing)
{
    TwoCalls();
    m_screen.holdAllCalls();
    m_delegate.Take();
    // -1 stands for a touch that hit neither row.
    m_screen.touchEnded(-1);
    EXPECT_TRUE(m_delegate.Take().empty());
    EXPECT_TRUE(m_screen.Call(0).bIsHeld);
    EXPECT_TRUE(m_screen.Call(1).bIsHeld);
    // On a row of two held calls: the touched call is resumed, the other stays held.
    m_screen.touchEnded(0);
    // The hold for B is sent although B is already held, so the requests are the same as for a
    // touch on a running pair.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold B", "Resume A"}));
    EXPECT_EQ(m_screen.CurrentCall(), 0u);
}

TEST_F(CallScreen, TransferSheetButtonOneTransfersToTheOtherCallAndEveryLabelShowsProgress)
{
    TwoCalls();
    m_screen.functionButtonPressed(6);
    EXPECT_EQ(m_screen.Sheet(), CCallController::eSHEET_TRANSFER);
    // The title counts calls from one: the current call in slot 1 appears as "2", followed by its
    // contact "200".
    EXPECT_EQ(m_screen.SheetTitle().toStdString(), FormatLocalized("CallWindowTransferTitle", {"2", "200"}));
    m_screen.sheetButtonClicked(1);
    // The current call is held and then transferred to the other one. A needs no request, as it
    // has been on hold since B was added.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold B", "Transfer B A"}));
    EXPECT_EQ(m_screen.Sheet(), CCallController::eSHEET_NONE);
    EXPECT_EQ(OneStatus(), T("CallWindowTransferProgress"));
    EXPECT_EQ(Row(0), T("CallWindowTransferProgress"));
    EXPECT_EQ(Row(1), T("CallWindowTransferProgress"));
    EXPECT_TRUE(m_screen.Call(0).bIsPerformingAttendedTransfer);
    EXPECT_TRUE(m_screen.Call(1).bIsPerformingAttendedTransfer);
}

TEST_F(CallScreen, OneCallTransferredToANumberFromTheDialler)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    Established(A);
    m_screen.functionButtonPressed(6);
    EXPECT_TRUE(m_screen.IsTransferring());
    EXPECT_TRUE(m_screen.DiallerVisible());
    // The same event that dials a second call after the add-call button becomes a transfer here,
    // because the transfer mode is on. It ends that mode as well.
    m_screen.EvDialSelectedNumber(QStringLiteral("300"));
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "Transfer A 300"}));
    EXPECT_FALSE(m_screen.IsTransferring());
    EXPECT_EQ(OneStatus(), T("CallWindowTransferProgress"));
}

TEST_F(CallScreen, AVoicemailChoiceWhileTransferringEndsTheTransferMode)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    Established(A);
    m_screen.functionButtonPressed(6);
    m_screen.EvDialVoicemail();
    EXPECT_FALSE(m_screen.IsTransferring());
    // Voicemail is called instead of a transfer, and the hold made by the transfer button is not
    // undone: no "Resume A" follows.
    EXPECT_EQ(m_delegate.Take(), (VS{"Hold A", "CallVoiceMail"}));
}

TEST_F(CallScreen, TheIncomingSecondCallSheetDeclinesHoldsAndAcceptsOrEndsAndAccepts)
{
    struct SCase
    {
        int nButton;
        VS vecExpected;
        unsigned uCurrent;
    };
    // Button 0 declines the new call and keeps A current, 1 holds A and accepts, and 2 accepts B
    // before hanging up A. The order within each list is part of the check.
    const SCase astCases[] = {
        {0, {"Decline B"}, 0},
        {1, {"Hold A", "Accept B"}, 1},
        {2, {"Accept B", "Hangup A"}, 1},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.nButton);
        m_screen.callWithCallId(A, QStringLiteral("alice"), QString(), false);
        Established(A);
        m_screen.callWithCallId(B, QStringLiteral("bob"), QString(), true);
        EXPECT_EQ(m_screen.Sheet(), CCallController::eSHEET_INCOMING_2ND);
        EXPECT_EQ(m_screen.SheetTitle().toStdString(), FormatLocalized("CallWindow2ndCallFrom", {"bob"}));
        m_delegate.Take();
        m_screen.sheetButtonClicked(rst.nButton);
        EXPECT_EQ(m_delegate.Take(), rst.vecExpected);
        EXPECT_EQ(m_screen.CurrentCall(), rst.uCurrent);
        if (rst.nButton == 0)
        {
            // The decline shows at once as status 3, and the row stays until the engine reports
            // status 4.
            EXPECT_EQ(m_screen.Call(1).eStatus, 3);
            EXPECT_EQ(Row(1), T("CallWindowDeclineStatus"));
        }
        m_screen.changeCallStatus(4, B);
        m_screen.changeCallStatus(4, A);
        Advance(700);
        // Stops the test when calls are left over, since the next round relies on an empty screen
        // and would otherwise fail in misleading ways.
        ASSERT_EQ(m_screen.getCallsCount(), 0u);
    }
}

TEST_F(CallScreen, EndingAConferenceWithSheetButtonOneEndsBothCallsFirstSlotFirst)
{
    TwoCalls();
    m_screen.functionButtonPressed(4);
    m_delegate.Take();
    m_screen.endCallButtonPressed();
    EXPECT_EQ(m_screen.Sheet(), CCallController::eSHEET_END_CONFERENCE);
    // Ending a conference asks first. Nothing goes to the engine until a button of the sheet is
    // chosen.
    EXPECT_TRUE(m_delegate.Take().empty());
    m_screen.sheetButtonClicked(1);
    EXPECT_EQ(m_delegate.Take(), (VS{"Hangup A", "Hangup B"}));
    EXPECT_EQ(m_screen.Call(0).eStatus, 3);
    EXPECT_EQ(m_screen.Call(1).eStatus, 3);
}

TEST_F(CallScreen, DuringACellularCallTheFunctionButtonsOnlyAlert)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    Established(A);
    // Set after the call is established, so the cellular call is the one thing that keeps the
    // buttons from working.
    m_delegate.bGsm = true;
    for (int nTag = 1; nTag <= 6; ++nTag)
    {
        m_screen.functionButtonPressed(nTag);
    }
    EXPECT_TRUE(m_delegate.Take().empty());
    EXPECT_FALSE(m_screen.KeypadVisible());
    EXPECT_FALSE(Selected(1));
    EXPECT_EQ(CNotificationDialog::instance().Title().toStdString(), T("GsmCallActiveTitle"));
}

TEST_F(CallScreen, KeypadKeysSendNothingBeforeTheCallIsEstablishedThenTheirDigit)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), false);
    m_screen.functionButtonPressed(2);
    EXPECT_TRUE(m_screen.KeypadVisible());
    EXPECT_FALSE(m_screen.BigEndButtonVisible());
    m_screen.dtmfButtonPressed(QStringLiteral("5"));
    m_screen.changeCallStatus(1, A);
    m_screen.dtmfButtonPressed(QStringLiteral("5"));
    // In status 0 and in status 1 a key gives neither a tone nor its sound.
    EXPECT_TRUE(m_delegate.Take().empty());
    Established(A);
    m_screen.dtmfButtonPressed(QStringLiteral("5"));
    m_screen.dtmfButtonPressed(QString(QChar(0x2731)));
    // The sound of a key comes before its tone. The star key is labelled with the heavy asterisk
    // U+2731, which is sent as a plain "*".
    EXPECT_EQ(m_delegate.Take(), (VS{"playSound 4", "DTMF 5 A", "playSound 9", "DTMF * A"}));
}

TEST_F(CallScreen, AnIncomingCallIsAcceptedOrDeclinedFromItsFooter)
{
    m_screen.callWithCallId(A, QStringLiteral("bob"), QString(), true);
    EXPECT_TRUE(m_screen.IncomingFooterVisible());
    EXPECT_FALSE(m_screen.FunctionButtonsVisible());
    EXPECT_FALSE(m_screen.isFirstCallCalling());
    m_screen.acceptButtonPressed();
    Established(A);
    EXPECT_TRUE(m_screen.FunctionButtonsVisible());
    EXPECT_TRUE(m_screen.EndFooterVisible());
    m_screen.endCallButtonPressed();
    EXPECT_EQ(m_delegate.Take(), (VS{"Accept A", "Hangup A"}));
    // The text changes on the press, before the engine has reported the end.
    EXPECT_EQ(OneStatus(), T("CallWindowHangupStatus"));
    m_screen.changeCallStatus(4, A);
    // Arrives while the screen is closing after the first call, so its set-up waits for the 700 ms
    // below. Only then is the decline button pressed, and it must act on B, not on the ended A.
    m_screen.callWithCallId(B, QStringLiteral("carol"), QString(), true);
    Advance(700);
    m_screen.declineButtonPressed();
    EXPECT_EQ(m_delegate.Take(), (VS{"Decline B"}));
}
