// What the user does on the call screen: the function buttons, the keypad, accept, decline and
// end, touches on the call rows, the choice sheets and the in-call dialler's answers.
#include <string>

#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/LocalizedText.h"
#include "app/Shell/QVLog.h"
#include "app/Shell/ShellText.h"

namespace
{
using shell_text::Text;
}  // namespace

// With a GSM call active the press only brings up a notice: no state changes and the manager hears
// nothing. Otherwise the press is carried out first and then reported to the manager, so the
// manager receives the state that results from it.
void CCallController::functionButtonPressed(int nTag)
{
    QVLog("[CallController(%p)::functionButtonPressed:%i]", static_cast<void*>(this), nTag);
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    if (pDelegate != nullptr && pDelegate->systemHasGsmCalls())
    {
        CNotificationDialog::instance().showOneButtonNotification(Text("GsmCallActiveTitle"),
                                                                  Text("GsmCallActiveFeatureButtonText"));
        return;
    }
    // Slots are 0 and 1, so subtracting from 1 gives the other one.
    const unsigned uOther = 1 - m_uCurrentCall;
    switch (nTag)
    {
    case 1:
    // Tags run from 1 while the array starts at 0. These two buttons are plain toggles here; their
    // effect is left to the manager, which gets the new selected state below.
    case 3: m_astButtons[nTag - 1].bSelected = !m_astButtons[nTag - 1].bSelected; break;
    case 2: flipButtonsView(); break;
    case 4:
        if (m_uCallsCount == 2)
        {
            mergeOrSplitCalls(!m_bLocal3wayConferenceActive);
        }
        else
        {
            // Before a second call is dialled, an established call is put on hold, while one still
            // being set up is declined or hung up by holdAllCalls.
            holdAllCalls();
            OpenDialler();
        }
        break;
    case 5:
        if (m_uCallsCount < 2)
        {
            SCallInfo& rCall = m_astCalls[m_uCurrentCall];
            SetHold(m_uCurrentCall, !rCall.bIsHeld);
            // rCall is a reference, so this reads the value SetHold has just stored: a talking
            // call becomes held and the button shows selected.
            setFunctionButtonState(5, true, rCall.bIsHeld);
        }
        else if (m_bLocal3wayConferenceActive)
        {
            SetHold(0, !m_astCalls[0].bIsHeld);
            SetHold(1, !m_astCalls[1].bIsHeld);
            setFunctionButtonState(5, true, m_astCalls[0].bIsHeld);
        }
        else if (m_astCalls[m_uCurrentCall].bIsHeld && m_astCalls[uOther].bIsHeld)
        {
            // With both calls held, swapCalls would invert both flags and resume both. Only the
            // current call is resumed, and the button gets back the Swap face that holdAllCalls
            // had replaced.
            SetHold(m_uCurrentCall, false);
            SetButton(5, "CallWindowFunctionSwap", "FeatureSwap.png", true, false);
        }
        else
        {
            swapCalls();
        }
        break;
    case 6: transferCall(); break;
    default: break;
    }
    const SButton* pButton = getFunctionButton(nTag);
    // The current slot is read after the switch, so a swap reports the call swapped to, not the
    // one left. A tag outside 1 to 6 has no button and is reported as not selected.
    m_rManager.evFunctionButtonPressed(nTag, pButton != nullptr && pButton->bSelected,
                                       m_astCalls[m_uCurrentCall].opqCallId);
    emit changed();
}

// The flag is stored even without a delegate; the engine command is sent only with one. The old
// state isn't compared, so a repeated value sends the command again. It doesn't emit changed,
// which is left to the callers.
void CCallController::SetHold(unsigned uSlot, bool bHold)
{
    m_astCalls[uSlot].bIsHeld = bHold;
    if (Delegate() != nullptr)
    {
        Delegate()->Z3wManagerSetHoldState(bHold, m_astCalls[uSlot].opqCallId);
    }
}

void CCallController::flipButtonsView()
{
    // The screen turns the two views over in two flips of dFLIP_S each.
    m_bKeypadVisible = !m_bKeypadVisible;
    // Both flags derive from the keypad flag just flipped, so the keypad never shows together with
    // the function buttons or the big end button.
    m_bFunctionButtonsVisible = !m_bKeypadVisible;
    m_bBigEndButtonVisible = !m_bKeypadVisible;
    emit changed();
}

// Digits go to the current call only, and only once it is established; earlier presses are dropped
// silently.
void CCallController::dtmfButtonPressed(const QString& rstrTitle)
{
    const SCallInfo& rCall = m_astCalls[m_uCurrentCall];
    if (m_uCallsCount == 0 || rCall.eStatus != eESTABLISHED)
    {
        return;
    }
    m_rManager.evSendDTMF(rstrTitle, rCall.opqCallId);
}

// Inverts the hold flag of both calls, so it gives one talking and one held call only if exactly
// one was held before. With call 0 talking and call 1 held, 0 is held first, then the current slot
// becomes 1 and that call is resumed. The footers follow: a call still ringing in needs the
// incoming ones while it is current.
void CCallController::swapCalls()
{
    SCallInfo& rCurrent = m_astCalls[m_uCurrentCall];
    SetHold(m_uCurrentCall, !rCurrent.bIsHeld);
    if (rCurrent.bIsIncoming && rCurrent.eStatus == eCALLING)
    {
        ShowFooters(false);
    }
    m_uCurrentCall = 1 - m_uCurrentCall;
    SCallInfo& rNew = m_astCalls[m_uCurrentCall];
    if (rNew.bIsIncoming && rNew.eStatus == eCALLING)
    {
        ShowFooters(true);
    }
    SetHold(m_uCurrentCall, !rNew.bIsHeld);
    m_strLargePicture = rNew.strPicture;
}

// Merging resumes both calls and turns button 5 into Hold and button 4 into Split. Splitting keeps
// the current call talking and holds the other, so the caller must set m_uCurrentCall beforehand,
// as touchEnded does.
void CCallController::mergeOrSplitCalls(bool bMerge)
{
    m_bLocal3wayConferenceActive = bMerge;
    if (bMerge)
    {
        SetButton(5, "CallWindowFunctionHold", "FeatureHold.png", true, false);
        SetButton(4, "CallWindowFunctionSplit", "FeatureSplit.png", true, false);
        SetHold(0, false);
        SetHold(1, false);
    }
    else
    {
        SetButton(5, "CallWindowFunctionSwap", "FeatureSwap.png", true, false);
        SetButton(4, "CallWindowFunctionMerge", "FeatureMerge.png", true, false);
        // The other call is held before the current one is resumed.
        SetHold(1 - m_uCurrentCall, true);
        SetHold(m_uCurrentCall, false);
    }
}

void CCallController::touchEnded(int nRow)
{
    if (m_uCallsCount != 2 || m_astCalls[0].eStatus != eESTABLISHED || m_astCalls[1].eStatus != eESTABLISHED ||
        (nRow != 0 && nRow != 1))
    {
        // Outside both rows nothing is chosen, so nothing changes.
        return;
    }
    const unsigned uRow = static_cast<unsigned>(nRow);
    if (m_bLocal3wayConferenceActive)
    {
        // Touching a row of a conference splits it, and the touched call is the one that stays
        // active.
        m_uCurrentCall = uRow;
        mergeOrSplitCalls(false);
    }
    else if (m_astCalls[0].bIsHeld && m_astCalls[1].bIsHeld)
    {
        // swapCalls below inverts both: the touched call ends up resumed, the other held.
        m_astCalls[1 - uRow].bIsHeld = false;
        // For a touch on row 0, flag 1 was cleared and 1 is made current; swapCalls then holds 1,
        // moves to 0 and resumes it. The flag is written directly rather than through SetHold, so
        // the engine gets no command for this passing state.
        m_uCurrentCall = 1 - uRow;
        SetButton(5, "CallWindowFunctionSwap", "FeatureSwap.png", true, false);
        swapCalls();
    }
    else if (uRow != m_uCurrentCall)
    {
        swapCalls();
    }
    emit changed();
}

void CCallController::transferCall()
{
    // This must come before OpenSheet, because holdAllCalls closes whatever sheet is open.
    holdAllCalls();
    if (m_uCallsCount == 2)
    {
        const unsigned uOther = 1 - m_uCurrentCall;
        if (m_bLocal3wayConferenceActive)
        {
            // The order of the buttons is a contract with sheetButtonClicked, which acts on the
            // index alone: 0 cancels, 1 connects the two calls, 2 opens the dialler for another
            // target.
            OpenSheet(eSHEET_TRANSFER, Text("CallWindowTransferConferenceTitle"),
                      {Text("Cancel"), Text("CallWindowTransferConferenceTogether"), Text("CallWindowTransferOther")});
        }
        else
        {
            // The texts count calls from 1: with slot 0 current, the title names call 1 and its
            // contact, and the button offers call 2.
            const std::string strTitle =
                FormatLocalized("CallWindowTransferTitle", {std::to_string(m_uCurrentCall + 1),
                                                            m_astCalls[m_uCurrentCall].strContact.toStdString()});
            const std::string strTogether = FormatLocalized("CallWindowTransferTogether", {std::to_string(uOther + 1)});
            OpenSheet(eSHEET_TRANSFER, QString::fromStdString(strTitle),
                      {Text("Cancel"), QString::fromStdString(strTogether), Text("CallWindowTransferOther")});
        }
        // Proximity monitoring is off while the sheet is up; cancelling it in sheetButtonClicked
        // turns it on again.
        m_bProximity = false;
        return;
    }
    // This flag makes EvDialSelectedNumber treat the chosen number as a transfer target instead of
    // dialling it.
    m_bIsTransferring = true;
    OpenDialler();
}

void CCallController::OpenSheet(ESheet eSheet, const QString& rstrTitle, const QStringList& rlstButtons)
{
    m_eSheet = eSheet;
    m_strSheetTitle = rstrTitle;
    m_lstSheetButtons = rlstButtons;
}

void CCallController::CloseSheet()
{
    m_eSheet = eSHEET_NONE;
    m_strSheetTitle = QString();
    m_lstSheetButtons.clear();
}

void CCallController::sheetButtonClicked(int nIndex)
{
    // The kind of sheet is kept before CloseSheet resets it, since the meaning of the index
    // depends on it. Closing first also lets a branch change the screen without its result being
    // cleared afterwards.
    const ESheet eSheet = m_eSheet;
    CloseSheet();
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    const unsigned uOther = 1 - m_uCurrentCall;
    if (eSheet == eSHEET_INCOMING_2ND)
    {
        IncomingSecondCallChoice(nIndex);
    }
    else if (eSheet == eSHEET_TRANSFER || eSheet == eSHEET_END_CONFERENCE)
    {
        if (nIndex == 0)
        {
            m_bProximity = true;
        }
        else if (nIndex == 1 && eSheet == eSHEET_TRANSFER)
        {
            pDelegate->Z3wManagerTransferCallWithId(m_astCalls[m_uCurrentCall].opqCallId, m_astCalls[uOther].opqCallId);
            changeCallTransferStatus(eTRANSFER_TO_OTHER, m_astCalls[m_uCurrentCall].opqCallId, true);
        }
        else if (nIndex == 2 && eSheet == eSHEET_TRANSFER)
        {
            m_bIsTransferring = true;
            OpenDialler();
        }
        else if (nIndex == 1)
        {
            // The second button of the end-conference sheet ends both calls, each marked as ending
            // before the manager is told.
            for (unsigned u = 0; u < 2; ++u)
            {
                void* pCall = m_astCalls[u].opqCallId;
                changeCallStatus(eENDING, pCall);
                m_rManager.evEndCallButtonPressed(pCall);
            }
        }
        else if (nIndex == 2)
        {
            // The third button of the end-conference sheet transfers the current call to the other
            // one instead of hanging up.
            pDelegate->Z3wManagerTransferCallWithId(m_astCalls[m_uCurrentCall].opqCallId, m_astCalls[uOther].opqCallId);
        }
    }
    emit changed();
}

// The incoming call is taken to be in slot 1. Index 0 declines it, 1 holds the current call and
// accepts it, and 2 accepts it and hangs up the call in slot 0.
void CCallController::IncomingSecondCallChoice(int nIndex)
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    m_bProximity = true;
    switch (nIndex)
    {
    case 0:
        m_strLargePicture = m_astCalls[m_uCurrentCall].strPicture;
        pDelegate->Z3wManagerDecline(m_astCalls[1].opqCallId);
        changeCallStatus(eENDING, m_astCalls[1].opqCallId, Text("CallWindowDeclineStatus"));
        break;
    case 1:
        // The hold has to come before the current slot changes, or it would fall on the new call.
        SetHold(m_uCurrentCall, true);
        m_uCurrentCall = 1;
        pDelegate->Z3wManagerAccept(m_astCalls[1].opqCallId);
        m_strLargePicture = m_astCalls[1].strPicture;
        break;
    case 2:
        m_strLargePicture = m_astCalls[1].strPicture;
        pDelegate->Z3wManagerAccept(m_astCalls[1].opqCallId);
        pDelegate->Z3wManagerHangup(m_astCalls[0].opqCallId);
        m_uCurrentCall = 1;
        break;
    default: break;
    }
}

void CCallController::endCallButtonPressed()
{
    if (m_uCallsCount == 0)
    {
        m_rManager.evEndCallButtonPressed(nullptr);
        return;
    }
    if (!m_bLocal3wayConferenceActive)
    {
        // The id is read once, so the status change and the manager's event name the same call
        // even if the former changes the slots.
        void* pCall = m_astCalls[m_uCurrentCall].opqCallId;
        changeCallStatus(eENDING, pCall);
        m_rManager.evEndCallButtonPressed(pCall);
        return;
    }
    // Ending a conference is ambiguous, so nothing is ended yet; sheetButtonClicked carries out
    // the choice.
    m_bProximity = false;
    OpenSheet(eSHEET_END_CONFERENCE, Text("CallWindowEndCallConferenceTitle"),
              {Text("Cancel"), Text("CallWindowEndCallConferenceTerminateBothCall"),
               Text("CallWindowTransferConferenceTogether")});
    emit changed();
}

void CCallController::acceptButtonPressed()
{
    // The call's status isn't changed here; the press is only passed on, with null when there is
    // no call.
    m_rManager.evAcceptButtonPressed(m_uCallsCount != 0 ? m_astCalls[m_uCurrentCall].opqCallId : nullptr);
    m_bProximity = true;
    emit changed();
}

void CCallController::declineButtonPressed()
{
    void* pCall = m_uCallsCount != 0 ? m_astCalls[m_uCurrentCall].opqCallId : nullptr;
    changeCallStatus(eENDING, pCall);
    m_rManager.evDeclineButtonPressed(pCall);
}

// ---------------------------------------------------------------------------------------------
// Operations of other parts of the program

void CCallController::holdAllCalls()
{
    QVLog("[CallController(%p)::holdAllCalls]", static_cast<void*>(this));
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    // Only established calls can be held, so an unanswered incoming call is declined and an
    // outgoing one hung up. Without a delegate no call is touched, but the button and sheet below
    // still change.
    for (unsigned u = 0; u < m_uCallsCount && u < 2 && pDelegate != nullptr; ++u)
    {
        SCallInfo& rCall = m_astCalls[u];
        if (rCall.eStatus == eESTABLISHED)
        {
            if (!rCall.bIsHeld)
            {
                SetHold(u, true);
            }
        }
        else if (rCall.bIsIncoming)
        {
            pDelegate->Z3wManagerDecline(rCall.opqCallId);
        }
        else
        {
            pDelegate->Z3wManagerHangup(rCall.opqCallId);
        }
    }
    if (m_uCallsCount == 2)
    {
        // With both calls held there is no talking call to swap, so button 5 turns into Hold until
        // one of them is resumed from the button or by touching a row.
        modifyCallFunctionButton(5, "CallWindowFunctionHold", "FeatureHold.png");
    }
    setFunctionButtonState(5, true, true);
    CloseSheet();
    emit changed();
}

void CCallController::resumeCall(void* pCall)
{
    // A null or unknown id, or a slot beyond the current count, is ignored: with one call, slot 1
    // doesn't qualify.
    const int nSlot = pCall != nullptr ? SlotOf(pCall) : -1;
    if (nSlot < 0 || static_cast<unsigned>(nSlot) >= m_uCallsCount)
    {
        return;
    }
    SetHold(static_cast<unsigned>(nSlot), false);
    emit changed();
}

void CCallController::terminateAllCalls()
{
    // Only the hang-up commands are sent; this loop clears no slot and leaves the count alone.
    for (unsigned u = 0; u < m_uCallsCount && u < 2 && Delegate() != nullptr; ++u)
    {
        Delegate()->Z3wManagerHangup(m_astCalls[u].opqCallId);
    }
}

// ---------------------------------------------------------------------------------------------
// The in-call dialler

void CCallController::OpenDialler()
{
    m_bDiallerVisible = true;
}

void CCallController::CloseDialler()
{
    m_bDiallerVisible = false;
}

void CCallController::EvDialSelectedNumber(const QString& rstrNumber)
{
    CloseDialler();
    if (!m_bIsTransferring)
    {
        // The closed dialler is announced before the manager starts dialling, so the screen is up
        // to date if dialling reports back at once.
        emit changed();
        m_rManager.dial(rstrNumber);
        return;
    }
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    void* pCurrent = m_astCalls[m_uCurrentCall].opqCallId;
    pDelegate->Z3wManagerTransferCallWithId(pCurrent, rstrNumber);
    if (m_bLocal3wayConferenceActive)
    {
        // In a conference both calls are transferred to the same number, the current one first.
        pDelegate->Z3wManagerTransferCallWithId(m_astCalls[1 - m_uCurrentCall].opqCallId, rstrNumber);
    }
    m_bIsTransferring = false;
    changeCallTransferStatus(eTRANSFER_TO_NUMBER, pCurrent, true);
}

void CCallController::EvDialVoicemail()
{
    CloseDialler();
    // Calling the voicemail ends the transfer mode: no later number is taken as a target.
    m_bIsTransferring = false;
    emit changed();
    m_rManager.callVoiceMail();
}

void CCallController::EvCancelSecondCall()
{
    // Leaving transfer mode here keeps a number picked later from being taken as a transfer
    // target. Calls held when the dialler opened stay held; button 5 resumes them.
    m_bIsTransferring = false;
    CloseDialler();
    setFunctionButtonState(4, true, false);
    m_bProximity = true;
    emit changed();
}

void CCallController::SetInCallDialler(QObject* pDialler)
{
    // Setting the same pointer again emits nothing.
    if (pDialler != m_pInCallDialler)
    {
        m_pInCallDialler = pDialler;
        emit inCallDiallerChanged();
    }
}
