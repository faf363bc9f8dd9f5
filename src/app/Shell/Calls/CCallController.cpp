/*
 * Holds the state of the call screen for up to two calls, the first in slot 0 and the second in
 * slot 1, with m_uCurrentCall naming the current one. Calls enter through callWithCallId or
 * connectingToVoicemailWithCallId and move on through changeCallStatus; when the last one ends,
 * the screen shrinks and is dismissed after a delay. Handlers change plain members and then emit
 * changed, so that the view reads rows, buttons and labels again. The tick timer and the delayed
 * steps run on the main run loop with a raw pointer to this object.
 */
#include "app/Shell/Calls/CCallController.h"

#include <QVariantMap>
#include <string>

#include "Framework/Kernel/CTimer.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/LocalizedText.h"
#include "app/Shell/QVLog.h"
#include "app/Shell/ShellText.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;
using platform::ui::CUiTimer;

namespace
{
const char* const g_pszUNKNOWN_PERSON = "UnknownPerson269x269.png";

using shell_text::Text;

QString PictureOrUnknown(const QString& rstrPicture)
{
    return rstrPicture.isEmpty() ? QString::fromLatin1(g_pszUNKNOWN_PERSON) : rstrPicture;
}

// A call not yet ringing or not yet answered: ours is calling out, the caller's is coming in.
QString CallingText(bool bIncoming)
{
    return Text(bIncoming ? "CallWindowIncomingCall" : "CallWindowCalling");
}

// The buttons' first titles and images, by tag.
const CCallController::SButton g_astFIRST_BUTTONS[6] = {
    {"CallWindowFunctionMute", "FeatureMute.png", false, false},
    {"CallWindowFunctionKeypad", "FeatureKeypad.png", false, false},
    {"CallWindowFunctionSpeaker", "FeatureSpeaker.png", false, false},
    {"CallWindowFunction2ndCall", "FeatureAddCall.png", false, false},
    {"CallWindowFunctionHold", "FeatureHold.png", false, false},
    {"CallWindowFunctionTransfer", "FeatureTransfer.png", false, false},
};
}  // namespace

CCallController::CCallController(CKavelovumoManager& rManager, QObject* pParent)
    : QObject(pParent), m_rManager(rManager)
{
    for (int i = 0; i < 6; ++i)
    {
        m_astButtons[i] = g_astFIRST_BUTTONS[i];
    }
    // Presented is worked out from the manager's modal screen, so a change there has to be
    // announced as a change here.
    connect(&m_rManager, &CKavelovumoManager::modalScreenChanged, this, &CCallController::changed);
}

bool CCallController::Presented() const
{
    return m_rManager.ModalScreen() == CKavelovumoManager::eMODAL_CALL;
}

// The timer and the delayed calls hold a raw pointer to this object and would fire into freed
// memory if they were left pending.
CCallController::~CCallController()
{
    StopTimer();
    CRunLoop::Main().CancelAllPerforms(this);
}

IKavelovumoManagerDelegate* CCallController::Delegate() const
{
    return m_rManager.delegate();
}

// Gives -1 for a call in neither slot. There is no test for null here, so callers rule out a null
// call themselves.
int CCallController::SlotOf(void* pCall) const
{
    if (m_astCalls[0].opqCallId == pCall)
    {
        return 0;
    }
    if (m_astCalls[1].opqCallId == pCall)
    {
        return 1;
    }
    return -1;
}

void CCallController::ClearSlot(unsigned uSlot)
{
    m_astCalls[uSlot] = SCallInfo();
}

// ---------------------------------------------------------------------------------------------
// Buttons and labels

const CCallController::SButton* CCallController::getFunctionButton(int nTag) const
{
    // Tags count from 1 and the array from 0: tag 5, the hold key, is m_astButtons[4]. A tag
    // outside 1 to 6 gives null here and is ignored by the setters.
    return nTag >= 1 && nTag <= 6 ? &m_astButtons[nTag - 1] : nullptr;
}

void CCallController::setFunctionButtonState(int nTag, bool bEnabled, bool bSelected)
{
    if (nTag >= 1 && nTag <= 6)
    {
        m_astButtons[nTag - 1].bEnabled = bEnabled;
        m_astButtons[nTag - 1].bSelected = bSelected;
    }
}

// Besides title and image this sets the selected state to the held state of the current call,
// whatever the tag. A caller that wants another selected state has to set it afterwards.
void CCallController::modifyCallFunctionButton(int nTag, const char* pszTitleKey, const char* pszImage)
{
    if (nTag >= 1 && nTag <= 6)
    {
        SButton& rButton = m_astButtons[nTag - 1];
        rButton.bSelected = m_astCalls[m_uCurrentCall].bIsHeld;
        rButton.pszTitleKey = pszTitleKey;
        rButton.pszImage = pszImage;
    }
}

// The title goes first, because modifyCallFunctionButton would overwrite the selected state given
// here.
void CCallController::SetButton(int nTag, const char* pszTitleKey, const char* pszImage, bool bEnabled, bool bSelected)
{
    modifyCallFunctionButton(nTag, pszTitleKey, pszImage);
    setFunctionButtonState(nTag, bEnabled, bSelected);
}

// Slot 0's text is kept for both the one-call view and the first row, so either view can be shown
// without copying; slot 1 appears just as the second row.
void CCallController::SetLabels(unsigned uSlot, const QString& rstrText)
{
    if (uSlot == 0)
    {
        m_strOneCallStatus = rstrText;
        m_astrRowStatus[0] = rstrText;
    }
    else
    {
        m_astrRowStatus[1] = rstrText;
    }
}

// Gives two rows even when fewer calls exist; m_bTwoCallsVisible is the separate mark for the
// two-call view. For the icon, held comes before the direction of the call.
QVariantList CCallController::Rows() const
{
    QVariantList lst;
    for (unsigned u = 0; u < 2; ++u)
    {
        const SCallInfo& rCall = m_astCalls[u];
        QVariantMap map;
        map[QStringLiteral("contact")] = m_astrRowContact[u];
        map[QStringLiteral("status")] = m_astrRowStatus[u];
        map[QStringLiteral("picture")] = m_astrRowPicture[u];
        map[QStringLiteral("icon")] = rCall.bIsHeld       ? QStringLiteral("CallStatusHeld.png")
                                      : rCall.bIsIncoming ? QStringLiteral("CallStatusActiveIncoming.png")
                                                          : QStringLiteral("CallStatusActiveOutgoing.png");
        map[QStringLiteral("opacity")] = rCall.bIsHeld ? 0.5 : 1.0;
        lst.append(map);
    }
    return lst;
}

QVariantList CCallController::FunctionButtons() const
{
    QVariantList lst;
    for (const SButton& rButton : m_astButtons)
    {
        QVariantMap map;
        map[QStringLiteral("title")] = Text(rButton.pszTitleKey);
        map[QStringLiteral("key")] = QString::fromLatin1(rButton.pszTitleKey);
        map[QStringLiteral("image")] = QString::fromLatin1(rButton.pszImage);
        map[QStringLiteral("enabled")] = rButton.bEnabled;
        map[QStringLiteral("selected")] = rButton.bSelected;
        lst.append(map);
    }
    return lst;
}

// Exactly one of the two footers is visible after this.
void CCallController::ShowFooters(bool bIncoming)
{
    m_bIncomingFooterVisible = bIncoming;
    m_bEndFooterVisible = !bIncoming;
}

// ---------------------------------------------------------------------------------------------
// Calls entering the screen

void CCallController::callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture,
                                     bool bIncoming)
{
    QVLog("[CallController(%p)::callWithCallId:%p withContact:%s isIncoming:%i]", static_cast<void*>(this), pCall,
          rstrContact.toUtf8().constData(), bIncoming ? 1 : 0);
    if (m_uCallsCount >= 2)
    {
        // Never announced: with two calls the engine admits no third one.
        return;
    }
    // Raised before the call is placed: a count of 1 puts it in slot 0, a count of 2 in slot 1.
    ++m_uCallsCount;
    if (m_uCallsCount == 1)
    {
        m_uCurrentCall = 0;
        SCallInfo& rCall = m_astCalls[0];
        rCall.opqCallId = pCall;
        rCall.eStatus = eCALLING;
        rCall.bIsIncoming = bIncoming;
        rCall.strContact = CHelpers::updateUriForDisplay(rstrContact);
        rCall.strPicture = PictureOrUnknown(rstrPicture);
        // During the fade-out the set-up waits for its end.
        if (!m_bIsClosingView)
        {
            // When this is skipped, fadeOutAnimationDidStop finds the raised count and sets up the
            // view instead of dismissing the screen.
            setupOneCallView(bIncoming);
        }
        emit changed();
        return;
    }
    m_bTwoCallsVisible = true;
    // The first row takes over what the one-call view showed, status text included, so the first
    // call looks unchanged when the second row appears.
    m_astrRowContact[0] = m_astCalls[m_uCurrentCall].strContact;
    m_astrRowPicture[0] = m_astCalls[m_uCurrentCall].strPicture;
    m_astrRowStatus[0] = m_strOneCallStatus;
    SCallInfo& rSecond = m_astCalls[1];
    rSecond.opqCallId = pCall;
    rSecond.eStatus = eCALLING;
    rSecond.bIsIncoming = bIncoming;
    rSecond.strContact = rstrContact;
    rSecond.strPicture = PictureOrUnknown(rstrPicture);
    m_astrRowContact[1] = rSecond.strContact;
    m_astrRowPicture[1] = rSecond.strPicture;
    m_astrRowStatus[1] = CallingText(bIncoming);
    m_strLargePicture = rSecond.strPicture;
    if (bIncoming)
    {
        CloseDialler();
        // The first call stays the current one while the sheet is open: m_uCurrentCall is left
        // alone until the user has chosen between declining, holding the first call and ending it.
        OpenSheet(
            eSHEET_INCOMING_2ND,
            QString::fromStdString(FormatLocalized("CallWindow2ndCallFrom", {rSecond.strContact.toStdString()})),
            {Text("CallWindowDeclineButton"), Text("CallWindowHoldAndAccept"), Text("CallWindowTerminateAndAccept")});
        m_bProximity = false;
    }
    else
    {
        // Our own second call becomes the current one at once. This comes before the button
        // change, which reads the held state of the current call.
        m_uCurrentCall = 1;
        modifyCallFunctionButton(5, "CallWindowFunctionSwap", "FeatureSwap.png");
        for (int nTag = 4; nTag <= 6; ++nTag)
        {
            // Tags 4 to 6 stay off while the new call is being set up; Established enables all
            // six.
            setFunctionButtonState(nTag, false, false);
        }
        m_bProximity = true;
    }
    emit changed();
}

void CCallController::setupOneCallView(bool bIncoming)
{
    const SCallInfo& rCall = m_astCalls[m_uCurrentCall];
    m_bTwoCallsVisible = false;
    m_strOneCallContact = rCall.strContact;
    m_strOneCallPicture = rCall.strPicture;
    // The text follows the call's own direction. The bIncoming argument decides on the footer, the
    // function buttons and proximity, and fadeOutAnimationDidStop passes true for it.
    m_strOneCallStatus = CallingText(rCall.bIsIncoming);
    m_astrRowStatus[0] = m_strOneCallStatus;
    for (int nTag = 1; nTag <= 6; ++nTag)
    {
        // Tags 1 to 3 are enabled from the start; 4 to 6 wait for Established.
        setFunctionButtonState(nTag, nTag <= 3, false);
    }
    m_bKeypadVisible = false;
    m_bFunctionButtonsVisible = !bIncoming;
    ShowFooters(bIncoming);
    if (!bIncoming)
    {
        m_bProximity = true;
    }
    m_bBigEndButtonVisible = true;
}

void CCallController::connectingToVoicemailWithCallId(void* pCall)
{
    QVLog("[CallController(%p)::connectingToVoicemailWithCallId:%p]", static_cast<void*>(this), pCall);
    // Beside an existing call, voicemail is an ordinary outgoing second call, after which the
    // buttons view is flipped. With no call the screen is set up below with the keypad already
    // open, and with two calls nothing happens.
    if (m_uCallsCount == 1)
    {
        callWithCallId(pCall, Text("Voicemail"), QStringLiteral("Voicemail.png"), false);
        flipButtonsView();
        emit changed();
        return;
    }
    if (m_uCallsCount != 0)
    {
        return;
    }
    m_uCallsCount = 1;
    m_uCurrentCall = 0;
    SCallInfo& rCall = m_astCalls[0];
    rCall.opqCallId = pCall;
    rCall.eStatus = eCALLING;
    rCall.bIsIncoming = false;
    rCall.strContact = Text("Voicemail");
    rCall.strPicture = QStringLiteral("Voicemail.png");
    m_bTwoCallsVisible = false;
    m_strOneCallContact = rCall.strContact;
    m_strOneCallPicture = rCall.strPicture;
    SetLabels(0, Text("CallWindowCalling"));
    m_bKeypadVisible = true;
    m_bFunctionButtonsVisible = false;
    for (int nTag = 1; nTag <= 6; ++nTag)
    {
        // Tags 1, 2, 3 and 5 are enabled, 4 and 6 are not.
        setFunctionButtonState(nTag, nTag != 4 && nTag != 6, false);
    }
    m_bProximity = true;
    ShowFooters(false);
    m_bBigEndButtonVisible = false;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Status

void CCallController::changeCallStatus(int nStatus, void* pCall, const QString& rstrText)
{
    // A status for a call in neither slot is logged and dropped, for example one that comes after
    // the call's slot was cleared.
    const int nSlot = SlotOf(pCall);
    if (pCall == nullptr || nSlot < 0)
    {
        QVLog("[CallController(%p)::changeCallStatus-CallID (%p) not found!]", static_cast<void*>(this), pCall);
        return;
    }
    const unsigned uSlot = static_cast<unsigned>(nSlot);
    m_astCalls[uSlot].eStatus = nStatus;
    QString strText;
    if (nStatus == eENDED)
    {
        strText = EndOfCall(uSlot, rstrText);
        // Lowered only after EndOfCall, which takes a count of 1 to mean that the last call ends
        // and 2 that another one stays.
        --m_uCallsCount;
        SetLabels(uSlot, strText);
    }
    else
    {
        strText = StatusText(uSlot, nStatus, rstrText);
        SetLabels(uSlot, strText);
    }
    emit changed();
}

// Not a plain lookup: an established status also runs Established. The default texts stand in for
// a null string only, so an empty but non-null text from the caller is shown as it is.
QString CCallController::StatusText(unsigned uSlot, int nStatus, const QString& rstrText)
{
    const SCallInfo& rCall = m_astCalls[uSlot];
    switch (nStatus)
    {
    case eCALLING: return rstrText.isNull() ? CallingText(rCall.bIsIncoming) : rstrText;
    case eRINGING:
        if (rCall.eTransferStatus == eTRANSFER_TO_NUMBER)
        {
            return Text("CallWindowTransferProgress");
        }
        return rstrText.isNull() ? Text("CallWindowRinging") : rstrText;
    case eESTABLISHED:
        // Has to come before DurationText, since it sets the start time the duration is counted
        // from.
        Established(uSlot);
        return rCall.eTransferStatus == eTRANSFER_SUCCEEDED ? Text("CallWindowTransferSucceeded") : DurationText(uSlot);
    case eENDING:
        if (rCall.eTransferStatus == eTRANSFER_SUCCEEDED)
        {
            return Text("CallWindowTransferSucceeded");
        }
        return rstrText.isNull() ? Text("CallWindowHangupStatus") : rstrText;
    default: return QStringLiteral("");
    }
}

// Can run more than once for the same call, so it keeps what must survive a repeat: the start
// time, the running timer and the keys that are switched on.
void CCallController::Established(unsigned uSlot)
{
    m_bHasActiveCalls = true;
    if (m_astCalls[m_uCurrentCall].bIsIncoming)
    {
        if (!m_bKeypadVisible)
        {
            m_bFunctionButtonsVisible = true;
        }
        else
        {
            flipButtonsView();
        }
    }
    for (int nTag = 1; nTag <= 6; ++nTag)
    {
        const bool bKeep = nTag == 1 || nTag == 3 || nTag == 5;
        // Mute, speaker and hold keep their selected state; keypad, second call and transfer are
        // reset to unselected.
        setFunctionButtonState(nTag, true, bKeep && m_astButtons[nTag - 1].bSelected);
    }
    ShowFooters(false);
    if (m_uCallsCount == 2)
    {
        // Saved because modifyCallFunctionButton replaces the selected state with the held state
        // of the current call.
        const bool b5 = m_astButtons[4].bSelected;
        const bool b4 = m_astButtons[3].bSelected;
        modifyCallFunctionButton(5, "CallWindowFunctionSwap", "FeatureSwap.png");
        modifyCallFunctionButton(4, "CallWindowFunctionMerge", "FeatureMerge.png");
        // The titles change; the selected states are those set just above.
        m_astButtons[4].bSelected = b5;
        m_astButtons[3].bSelected = b4;
    }
    SCallInfo& rCall = m_astCalls[uSlot];
    // A repeated established status keeps the first start time, so the duration does not jump back
    // to zero.
    if (!rCall.bHasStartTime)
    {
        rCall.bHasStartTime = true;
        rCall.uStartTimeMs = CTimer::GetSystemUpTimeMs();
    }
    // One repeating timer serves both calls, and a second call finds it running. StopTimer sets
    // the pointer to null, which lets a later call start a new one.
    if (m_pCallTimer == nullptr)
    {
        m_pCallTimer = CRunLoop::Main().ScheduleTimer(dTICK_S, true, &TimerFired, this);
    }
}

// After 125,400 ms there are 125 whole seconds, passed to the text as "2" and "05". Minutes do not
// roll over into hours: 3,600 s gives "60" and "00". Without a start time, or with one not yet
// past, the result is "0" and "00".
QString CCallController::DurationText(unsigned uSlot) const
{
    const SCallInfo& rCall = m_astCalls[uSlot];
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    const uint64_t uSeconds =
        rCall.bHasStartTime && uNow > rCall.uStartTimeMs ? (uNow - rCall.uStartTimeMs) / 1000u : 0u;
    char szSeconds[8];
    snprintf(szSeconds, sizeof(szSeconds), "%02u", static_cast<unsigned>(uSeconds % 60u));
    return QString::fromStdString(FormatLocalized("CallWindowActive", {std::to_string(uSeconds / 60u), szSeconds}));
}

// Works on the count as it was before the end, so the caller lowers it afterwards. The result is
// the text for the labels of the slot that ended: after slot 0 ends beside a second call, that is
// the text of the call moved into it.
QString CCallController::EndOfCall(unsigned uSlot, const QString& rstrText)
{
    QString strText;
    if (m_uCallsCount == 1)
    {
        m_bHasActiveCalls = false;
    }
    // Read before the slot is cleared or overwritten below, which would lose the transfer status.
    if (m_astCalls[uSlot].eTransferStatus == eTRANSFER_SUCCEEDED)
    {
        strText = Text("CallWindowTransferSucceeded");
    }
    else
    {
        strText = rstrText.isNull() ? Text("CallWindowHangupStatus") : rstrText;
    }
    if (m_uCallsCount == 1)
    {
        StopTimer();
        StartClosing();
        ClearSlot(0);
        // Also cancels a delayed transfer reset still aimed at this slot, which could otherwise
        // strike the next call to use it.
        resetTransferStatusForCall(0);
        return strText;
    }
    if (uSlot == 0)
    {
        // The remaining call moves down, and its text is taken from the second row because the
        // rows themselves are not moved.
        MoveSecondToFirst();
        strText = m_astrRowStatus[1];
        if (m_eSheet == eSHEET_INCOMING_2ND)
        {
            // The sheet asked what to do with the first call in favour of the second. With the
            // first one gone the question is void, and a call still coming in gets the incoming
            // footer instead.
            CloseSheet();
        }
        if (m_astCalls[0].bIsIncoming && m_astCalls[0].eStatus == eCALLING)
        {
            ShowFooters(true);
        }
    }
    else if (m_astCalls[1].bIsIncoming)
    {
        // The incoming second call went away, so the first call keeps the text its row already
        // shows.
        strText = m_astrRowStatus[0];
        if (m_eSheet == eSHEET_INCOMING_2ND)
        {
            CloseSheet();
        }
    }
    // Slot 1 is the free one in both cases: its call ended, or was copied to slot 0.
    ClearSlot(1);
    resetTransferStatusForCall(1);
    m_uCurrentCall = 0;
    const SCallInfo& rFirst = m_astCalls[0];
    const bool bEstablished = rFirst.eStatus == eESTABLISHED;
    m_strOneCallContact = rFirst.strContact;
    m_strOneCallPicture = rFirst.strPicture;
    // Swap and merge make sense with two calls only, so both keys get their one-call titles back.
    // They are enabled when the remaining call is established, and hold shows whether it is held.
    SetButton(5, "CallWindowFunctionHold", "FeatureHold.png", bEstablished, rFirst.bIsHeld);
    SetButton(4, "CallWindowFunction2ndCall", "FeatureAddCall.png", bEstablished, false);
    setFunctionButtonState(6, bEstablished, false);
    m_bTwoCallsVisible = false;
    m_bLocal3wayConferenceActive = false;
    // The text of the call left goes to slot 0's labels.
    m_strOneCallStatus = strText;
    m_astrRowStatus[0] = strText;
    return strText;
}

void CCallController::MoveSecondToFirst()
{
    const SCallInfo& rSecond = m_astCalls[1];
    SCallInfo& rFirst = m_astCalls[0];
    rFirst = rSecond;
}

// The time left over from the animation is split in half: with a total of 2 s and an animation of
// 1 s, shrinking would start at 0.5 s and the end step would run at 1.5 s. Until then
// m_bIsClosingView makes callWithCallId put off its set-up.
void CCallController::StartClosing()
{
    m_bIsClosingView = true;
    const double dDelay = (dDISAPPEAR_S - dDISAPPEAR_ANIMATION_S) * 0.5;
    CRunLoop::Main().PerformAfterDelay(&ShrinkAfterDelay, this, nullptr, dDelay);
    CRunLoop::Main().PerformAfterDelay(&FadeOutDidStopAfterDelay, this, nullptr, dDelay + dDISAPPEAR_ANIMATION_S);
}

void CCallController::ShrinkAfterDelay(void* pTarget, void*)
{
    CCallController* pThis = static_cast<CCallController*>(pTarget);
    pThis->m_dClosingScale = 0.001;
    emit pThis->changed();
}

void CCallController::FadeOutDidStopAfterDelay(void* pTarget, void*)
{
    static_cast<CCallController*>(pTarget)->fadeOutAnimationDidStop();
}

void CCallController::fadeOutAnimationDidStop()
{
    QVLog("[CallController(%p)::fadeOutAnimationDidStop]", static_cast<void*>(this));
    if (m_uCallsCount == 0)
    {
        // Cleared only now, so the picture of the ended call stays visible while the screen
        // shrinks.
        m_strOneCallPicture = QString();
    }
    m_bIsClosingView = false;
    m_dClosingScale = 1.0;
    if (m_uCallsCount != 0)
    {
        // A call arrived while the screen shrank: the screen stays for it.
        setupOneCallView(true);
    }
    else
    {
        dismissCallDialog();
    }
    emit changed();
}

void CCallController::dismissCallDialog()
{
    m_rManager.dismissModalView();
}

// Covers a screen that appears after its call has already ended, when no further status would
// close it.
void CCallController::viewDidAppear()
{
    if (m_uCallsCount == 0)
    {
        CRunLoop::Main().PerformAfterDelay(&DismissCallViewAfterDelay, this, nullptr, dDISAPPEAR_S);
    }
}

void CCallController::DismissCallViewAfterDelay(void* pTarget, void*)
{
    CCallController* pThis = static_cast<CCallController*>(pTarget);
    // Counted again, because a call may have come in during the delay.
    if (pThis->m_uCallsCount == 0)
    {
        pThis->dismissCallDialog();
    }
}

void CCallController::viewDidDisappear()
{
    m_bProximity = false;
    emit changed();
}

void CCallController::StopTimer()
{
    if (m_pCallTimer != nullptr)
    {
        CRunLoop::Main().Invalidate(m_pCallTimer);
        m_pCallTimer = nullptr;
    }
}

void CCallController::TimerFired(CUiTimer*, void* pContext)
{
    static_cast<CCallController*>(pContext)->callTimerTick();
}

void CCallController::callTimerTick()
{
    // The second bound keeps the index within the two slots whatever the count says.
    for (unsigned u = 0; u < m_uCallsCount && u < 2; ++u)
    {
        const SCallInfo& rCall = m_astCalls[u];
        if (!rCall.bHasStartTime)
        {
            break;
        }
        // While a transfer status is set, its text stays on the label. Once that status is back to
        // eTRANSFER_NONE, the next tick writes the duration again.
        if (rCall.eStatus == eESTABLISHED && rCall.eTransferStatus == eTRANSFER_NONE)
        {
            SetLabels(u, DurationText(u));
        }
    }
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Transfer status and the far party

void CCallController::changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor)
{
    QVLog("[CallController(%p)::changeCallTransferStatus:%i forCall:%p isCallTransferor:%i]", static_cast<void*>(this),
          nStatus, pCall, bTransferor ? 1 : 0);
    const int nSlot = pCall != nullptr ? SlotOf(pCall) : -1;
    if (nSlot < 0)
    {
        return;
    }
    const unsigned uSlot = static_cast<unsigned>(nSlot);
    if (nStatus == eTRANSFER_TO_OTHER || nStatus == eTRANSFER_TO_NUMBER)
    {
        // An attended transfer joins the two calls, so both slots are marked; a transfer to a
        // number clears both marks.
        m_astCalls[0].bIsPerformingAttendedTransfer = nStatus == eTRANSFER_TO_OTHER;
        m_astCalls[1].bIsPerformingAttendedTransfer = nStatus == eTRANSFER_TO_OTHER;
    }
    SCallInfo& rCall = m_astCalls[uSlot];
    rCall.eTransferStatus = nStatus;
    if (rCall.bIsPerformingAttendedTransfer)
    {
        // The other slot (1 for 0, 0 for 1) gets the same status, so that the tick does not write
        // a duration over its transfer text.
        m_astCalls[1 - uSlot].eTransferStatus = nStatus;
    }
    QString strText;
    bool bText = true;
    if (nStatus == eTRANSFER_FAILED || nStatus == eTRANSFER_SUCCEEDED)
    {
        // The outcome stays readable for dTRANSFER_RESET_S before the status goes back to
        // eTRANSFER_NONE. The slot's address is passed along so that resetTransferStatusForCall
        // can cancel this very call.
        CRunLoop::Main().PerformAfterDelay(&ResetTransferAfterDelay, this, &m_astCalls[uSlot], dTRANSFER_RESET_S);
        strText = Text(nStatus == eTRANSFER_FAILED ? "CallWindowTransferFailed" : "CallWindowTransferSucceeded");
        if (nStatus == eTRANSFER_FAILED)
        {
            // The call is ours again, and the tick writes a duration only for an established one.
            rCall.eStatus = eESTABLISHED;
        }
        // The hold key shows the current call as it now is: a call handed over is no longer ours
        // to hold or resume; one whose transfer failed is back, held or not.
        if (uSlot == m_uCurrentCall)
        {
            const bool bOurs = nStatus == eTRANSFER_FAILED;
            setFunctionButtonState(5, bOurs, bOurs && rCall.bIsHeld);
        }
    }
    else if (nStatus == eTRANSFER_TO_NUMBER || nStatus == eTRANSFER_TO_OTHER)
    {
        strText = Text("CallWindowTransferProgress");
    }
    else
    {
        // A reset to eTRANSFER_NONE writes no text itself; the label keeps the outcome until
        // something else sets it.
        bText = false;
    }
    if (bText)
    {
        if (rCall.bIsPerformingAttendedTransfer)
        {
            m_strOneCallStatus = strText;
            m_astrRowStatus[0] = strText;
            m_astrRowStatus[1] = strText;
        }
        else
        {
            SetLabels(uSlot, strText);
        }
    }
    emit changed();
}

void CCallController::ResetTransferAfterDelay(void* pTarget, void* pObject)
{
    CCallController* pThis = static_cast<CCallController*>(pTarget);
    // The address serves just to tell the slots apart and is not read through.
    pThis->resetTransferStatusForCall(static_cast<SCallInfo*>(pObject) == &pThis->m_astCalls[0] ? 0u : 1u);
}

// Cancels the pending delayed reset first, so it cannot run a second time. Just a finished
// transfer, failed or succeeded, is reset; one in progress keeps its status. The call below
// schedules nothing for eTRANSFER_NONE, so the two methods do not keep calling each other.
void CCallController::resetTransferStatusForCall(unsigned uSlot)
{
    CRunLoop::Main().CancelPerforms(&ResetTransferAfterDelay, this, &m_astCalls[uSlot]);
    const SCallInfo& rCall = m_astCalls[uSlot];
    if (rCall.eTransferStatus == eTRANSFER_FAILED || rCall.eTransferStatus == eTRANSFER_SUCCEEDED)
    {
        changeCallTransferStatus(eTRANSFER_NONE, rCall.opqCallId, false);
    }
}

void CCallController::changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString& rstrPicture)
{
    const int nSlot = pCall != nullptr ? SlotOf(pCall) : -1;
    if (nSlot < 0)
    {
        // Neither slot's call: nothing on the screen belongs to it.
        QVLog("[CallController(%p)::changeCallPeerInfoForCall-CallID (%p) not found!]", static_cast<void*>(this),
              pCall);
        return;
    }
    const unsigned uSlot = static_cast<unsigned>(nSlot);
    SCallInfo& rCall = m_astCalls[uSlot];
    rCall.strContact = rstrContact;
    rCall.strPicture = PictureOrUnknown(rstrPicture);
    m_strOneCallContact = rstrContact;
    // The picture flips over twice before showing the new one.
    CRunLoop::Main().CancelPerforms(&PeerPictureAfterDelay, this, &m_astCalls[uSlot]);
    // A newer change replaces the pending one, so several in quick succession end in one picture
    // update. The row's picture changes at once, the large one only after the two flips.
    CRunLoop::Main().PerformAfterDelay(&PeerPictureAfterDelay, this, &m_astCalls[uSlot], 2 * dFLIP_S);
    m_astrRowContact[uSlot] = rstrContact;
    m_astrRowPicture[uSlot] = rCall.strPicture;
    emit changed();
    emit pictureFlipStarted();
}

void CCallController::PeerPictureAfterDelay(void* pTarget, void* pObject)
{
    CCallController* pThis = static_cast<CCallController*>(pTarget);
    // Read when the delay is over, so it is the slot's latest picture. The pointer stays valid
    // because the slots are members and the destructor cancels the call.
    const QString& rstrPicture = static_cast<SCallInfo*>(pObject)->strPicture;
    if (pThis->m_uCallsCount == 2)
    {
        pThis->m_strLargePicture = rstrPicture;
    }
    else
    {
        pThis->m_strOneCallPicture = rstrPicture;
    }
    emit pThis->changed();
}

QString CCallController::getActiveCallDisplayName() const
{
    if (m_uCallsCount == 0)
    {
        return QString();
    }
    // Names the call that entered last: a count of 1 gives slot 0 and 2 gives slot 1. The mask
    // keeps the index within the two slots.
    return m_astCalls[(m_uCallsCount - 1) & 1].strContact;
}

// True just for a sole outgoing call that has not yet reached ringing; any later status makes it
// false.
bool CCallController::isFirstCallCalling() const
{
    return m_uCallsCount == 1 && !m_astCalls[0].bIsIncoming && m_astCalls[0].eStatus == eCALLING;
}
