/*
 * Stands between the engine's events, the user's actions and the screens: events become changes on
 * the screens, and buttons and dialling become calls on the delegate. A call is known by an opaque
 * handle, which is kept only while it waits for a contact name or is the last one dialled, and is
 * dropped when the call ends. One modal state says which screen lies on top, and a chain of
 * one-shot timers puts the call screen back while calls exist. The screens are used without null
 * tests, so their pointers must stay set.
 */
#include "app/Shell/Engine/CKavelovumoManager.h"

#include <algorithm>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CIdleTimer.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;
using platform::ui::CUiTimer;

namespace
{
// The returned bytes are a temporary that lives to the end of the full expression, so constData()
// may be passed to a log call but not kept in a pointer.
QByteArray Utf8(const QString& rstr)
{
    return rstr.toUtf8();
}

// A contact's photo travels as a data: address of up to a megabyte: the log names its size only.
QByteArray PictureForLog(const QString& rstrPicture)
{
    return rstrPicture.startsWith(QLatin1String("data:"))
               ? QByteArray("data:(") + QByteArray::number(rstrPicture.size()) + " characters)"
               : rstrPicture.toUtf8();
}

// Tab ids the manager addresses.
const int g_nTAB_VOICEMAIL = 3;
}  // namespace

CKavelovumoManager& CKavelovumoManager::instance()
{
    // Made on first use under the language's own guard; lives for the whole process.
    static CKavelovumoManager* const s_pInstance = new CKavelovumoManager(CNotificationDialog::instance());
    return *s_pInstance;
}

CKavelovumoManager::CKavelovumoManager(CNotificationDialog& rDialog) : m_rDialog(rDialog)
{
}

CKavelovumoManager::~CKavelovumoManager()
{
    // Each pending timer carries this object as its raw context, so none may outlive it.
    DropPatchTimers();
}

void CKavelovumoManager::SetScreens(const SScreens& rst)
{
    // A null member keeps the screen already set, so screens can be registered one at a time in
    // separate calls and a pointer is never cleared here.
    m_stScreens.pCallScreen = rst.pCallScreen != nullptr ? rst.pCallScreen : m_stScreens.pCallScreen;
    m_stScreens.pDialPad = rst.pDialPad != nullptr ? rst.pDialPad : m_stScreens.pDialPad;
    m_stScreens.pRecents = rst.pRecents != nullptr ? rst.pRecents : m_stScreens.pRecents;
    m_stScreens.pVoicemail = rst.pVoicemail != nullptr ? rst.pVoicemail : m_stScreens.pVoicemail;
    m_stScreens.pAbout = rst.pAbout != nullptr ? rst.pAbout : m_stScreens.pAbout;
    m_stScreens.pContacts = rst.pContacts != nullptr ? rst.pContacts : m_stScreens.pContacts;
    m_stScreens.pTones = rst.pTones != nullptr ? rst.pTones : m_stScreens.pTones;
}

void CKavelovumoManager::DropPatchTimers()
{
    for (CUiTimer* pTimer : m_vecPatchTimers)
    {
        CRunLoop::Main().Invalidate(pTimer);
    }
    m_vecPatchTimers.clear();
}

void CKavelovumoManager::Reset()
{
    // Timers go first so that none left from before acts on the cleared state. The screens then
    // fall back to the placeholders, which keeps their pointers usable.
    DropPatchTimers();
    m_stScreens = m_placeholders.All();
    // A null string, not just an empty one: dial tests isNull to learn that no number was ever
    // dialled.
    m_strLastDialedNumber = QString();
    m_strCompositeName = QString();
    m_nNumberNewMsg = 0;
    m_nNumberOldMsg = 0;
    m_uPresentCallControllerCount = 0;
    m_vecUnnamedCalls.clear();
    m_pDialledCall = nullptr;
    SetModal(eMODAL_NONE);
}

bool CKavelovumoManager::applicationShouldExit() const
{
    CZevClientManager* pFacade = CZevClientManager::Instance();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Without an engine or settings the answer is no, so only an explicit setting makes the
    // application exit.
    return pSettings != nullptr && !pSettings->GetBackgroundAllowed();
}

// ---------------------------------------------------------------------------------------------
// Forwarders

void CKavelovumoManager::loudSpeakerButtonPressed(bool bOn)
{
    // The delegate is called without a null test, here and in the other forwarders, so it must be
    // set before the user can press anything.
    m_pDelegate->Z3wManagerSetLoudSpeaker(bOn);
}

void CKavelovumoManager::muteButtonPressed(bool bMute)
{
    m_pDelegate->Z3wManagerMuteMicrophone(bMute);
}

void CKavelovumoManager::webRegistrationCompleted(const QString& rstrUser, const QString& rstrPassword,
                                                  const QString& rstrRegistrar, const QString& rstrVoicemail,
                                                  const QString& rstrDisplayName, bool bEncrypted)
{
    m_pDelegate->Z3wStartEngine(rstrUser, rstrPassword, rstrRegistrar, rstrVoicemail, rstrDisplayName, bEncrypted);
}

QString CKavelovumoManager::getActiveCallDisplayName() const
{
    return m_stScreens.pCallScreen->getActiveCallDisplayName();
}

void CKavelovumoManager::resumeCall(void* pCall)
{
    m_stScreens.pCallScreen->resumeCall(pCall);
}

void CKavelovumoManager::holdAllCalls()
{
    m_stScreens.pCallScreen->holdAllCalls();
}

void CKavelovumoManager::terminateAllCalls()
{
    m_stScreens.pCallScreen->terminateAllCalls();
}

std::vector<SContact> CKavelovumoManager::searchContactsWithNumber(const QString& rstrNumber, bool bPartial)
{
    return m_stScreens.pContacts->searchWithNumberOrUri(rstrNumber, bPartial);
}

std::vector<SContact> CKavelovumoManager::stripNumberAndSearchContactsWithNumber(const QString& rstrNumber,
                                                                                 bool bPartial)
{
    std::vector<SContact> vec = searchContactsWithNumber(rstrNumber, bPartial);
    if (!vec.empty())
    {
        return vec;
    }
    if (!m_pDelegate->isSipUri(rstrNumber))
    {
        return vec;
    }
    const int nAt = static_cast<int>(rstrNumber.indexOf(QLatin1Char('@')));
    if (nAt < 0)
    {
        return searchContactsWithNumber(rstrNumber, bPartial);
    }
    QString strUser = rstrNumber.left(nAt);
    const int nColon = static_cast<int>(strUser.indexOf(QLatin1Char(':')));
    if (nColon >= 0)
    {
        strUser = strUser.mid(nColon + 1);
    }
    // A user part that is itself an address is not searched, and the result is empty.
    if (m_pDelegate->isSipUri(strUser))
    {
        return std::vector<SContact>();
    }
    return searchContactsWithNumber(strUser, bPartial);
}

void CKavelovumoManager::SetModal(EModal eModal)
{
    // The signal goes out only on a real change, and after the state is stored, so a listener
    // reads the new value. The patch timer can therefore ask for the call screen repeatedly
    // without disturbing one that is already up.
    if (eModal != m_eModal)
    {
        m_eModal = eModal;
        emit modalScreenChanged();
    }
}

void CKavelovumoManager::showConfigurationWizard()
{
    QVLog("[KavelovumoManager showConfigurationWizard]");
    SetModal(eMODAL_WIZARD);
}

void CKavelovumoManager::showTraceDialog()
{
    SetModal(eMODAL_TRACE);
}

void CKavelovumoManager::dismissModalView()
{
    SetModal(eMODAL_NONE);
}

void CKavelovumoManager::callRinging(void* pCall)
{
    m_stScreens.pCallScreen->changeCallStatus(ICallScreen::eRINGING, pCall);
}

void CKavelovumoManager::callTransferResults(void* pCall, int32_t nResult, bool bTransferor)
{
    m_stScreens.pCallScreen->changeCallTransferStatus(nResult, pCall, bTransferor);
}

// ---------------------------------------------------------------------------------------------
// Call screen callbacks

void CKavelovumoManager::evDeclineButtonPressed(void* pCall)
{
    // A null handle means there is no call to act on, so the button merely closes the modal
    // screen. Accepting and hanging up follow the same rule.
    if (pCall == nullptr)
    {
        dismissModalView();
        return;
    }
    m_pDelegate->Z3wManagerDecline(pCall);
}

void CKavelovumoManager::evAcceptButtonPressed(void* pCall)
{
    if (pCall == nullptr)
    {
        dismissModalView();
        return;
    }
    m_pDelegate->Z3wManagerAccept(pCall);
}

void CKavelovumoManager::evEndCallButtonPressed(void* pCall)
{
    if (pCall == nullptr)
    {
        dismissModalView();
        return;
    }
    m_pDelegate->Z3wManagerHangup(pCall);
}

void CKavelovumoManager::evFunctionButtonPressed(int nFunction, bool bState, void*)
{
    // Only mute and speaker are handled here; another function number is ignored, and the call
    // handle is unused because neither action is tied to one call.
    if (nFunction == eFUNCTION_MUTE)
    {
        muteButtonPressed(bState);
    }
    else if (nFunction == eFUNCTION_SPEAKER)
    {
        loudSpeakerButtonPressed(bState);
    }
}

void CKavelovumoManager::evSendDTMF(const QString& rstrDigits, void* pCall)
{
    static const QChar s_cHEAVY_ASTERISK(0x2731);
    QString strDigits = rstrDigits;
    // Only the first character picks a key click, though the whole string is sent. "1" to "9" give
    // sounds 0 to 8, the asterisk 9, "0" 10 and "#" 11. An empty string yields a null character,
    // which matches none of them and plays nothing.
    const QChar c = strDigits.isEmpty() ? QChar() : strDigits.at(0);
    int nSound = -1;
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
    {
        nSound = c.unicode() - '1';
    }
    else if (c == QLatin1Char('*') || c == s_cHEAVY_ASTERISK)
    {
        nSound = 9;
    }
    else if (c == QLatin1Char('0'))
    {
        nSound = 10;
    }
    else if (c == QLatin1Char('#'))
    {
        nSound = 11;
    }
    if (nSound >= 0)
    {
        m_pDelegate->playSound(nSound);
    }
    // The heavy asterisk is a display character; each one in the string becomes a plain "*" before
    // the digits go to the engine.
    strDigits.replace(s_cHEAVY_ASTERISK, QLatin1Char('*'));
    m_pDelegate->Z3wManagerSendDTMF(strDigits, pCall);
}

// ---------------------------------------------------------------------------------------------
// Events

void CKavelovumoManager::incomingCall(void* pCall, const QString& rstrNumber, const QString& rstrName)
{
    QVLog("[KavelovumoManager(%p)::incomingCall:%p fromNumber:%s name:%s]", static_cast<void*>(this), pCall,
          Utf8(rstrNumber).constData(), Utf8(rstrName).constData());
    // Only the first call clears the way, closing dialogs and editors that would compete with the
    // call screen. With a call already present these steps, and the reset of the composite name,
    // are skipped.
    if (m_stScreens.pCallScreen->getCallsCount() == 0)
    {
        setCompositeName(QString());
        m_stScreens.pRecents->dismissClearHistory();
        m_stScreens.pRecents->dismissPersonEditionController();
        m_rDialog.dismissCurrentNotification();
    }
    // Asked before the search: an index swapped in after it is announced to contactsChanged.
    const bool bContactsBuilt = m_stScreens.pContacts->IsBuilt();
    const std::vector<SContact> vecContacts = stripNumberAndSearchContactsWithNumber(rstrNumber, false);
    QString strText = rstrNumber;
    QString strPicture;
    // A contact's name wins over the name the call came with, and that wins over the bare number.
    // Only a contact supplies a picture.
    if (!vecContacts.empty())
    {
        strText = vecContacts[0].strName;
        strPicture = vecContacts[0].PhotoAddress();
    }
    else if (!rstrName.isEmpty())
    {
        strText = rstrName;
    }
    // The call is remembered only if the search could have missed for want of an index;
    // contactsChanged then looks its number up again. When the index was ready, no match is final.
    if (vecContacts.empty() && !bContactsBuilt)
    {
        m_vecUnnamedCalls.push_back({pCall, rstrNumber});
    }
    m_stScreens.pCallScreen->callWithCallId(pCall, strText, strPicture, true);
    showCallController();
}

void CKavelovumoManager::ForgetUnnamedCall(void* pCall)
{
    // Its handle may come back for another call.
    std::erase_if(m_vecUnnamedCalls, [pCall](const SUnnamedCall& rstCall) { return rstCall.pCall == pCall; });
}

void CKavelovumoManager::contactsChanged()
{
    // Taken first: the screen a rename reaches may call back in here.
    std::vector<SUnnamedCall> vecCalls;
    vecCalls.swap(m_vecUnnamedCalls);
    for (const SUnnamedCall& rstCall : vecCalls)
    {
        const std::vector<SContact> vecContacts = stripNumberAndSearchContactsWithNumber(rstCall.strNumber, false);
        // A call that still matches no contact keeps the text incomingCall gave it. None is queued
        // again.
        if (!vecContacts.empty())
        {
            m_stScreens.pCallScreen->changeCallPeerInfoForCall(rstCall.pCall, vecContacts[0].strName,
                                                               vecContacts[0].PhotoAddress());
        }
    }
    // Sent after the waiting calls are renamed, and also when no call was waiting.
    emit contactsBuilt();
}

void CKavelovumoManager::callEstablished(void* pCall)
{
    QVLog("[KavelovumoManager::callEstablished:%p]", pCall);
    // Keeps the device from going idle during a call; callTerminated lifts this once no call is
    // left.
    platform::ui::CIdleTimer::SetDisabled(true);
    m_stScreens.pCallScreen->changeCallStatus(ICallScreen::eESTABLISHED, pCall);
}

void CKavelovumoManager::callFailed(void* pCall, int32_t nCode, const QString& rstrReason)
{
    ForgetUnnamedCall(pCall);
    // The number the user typed is there to try again (null: placing it failed at once).
    if (pCall == nullptr || pCall == m_pDialledCall)
    {
        m_pDialledCall = nullptr;
        m_stScreens.pDialPad->setPhoneLabel(m_strLastDialedNumber);
    }
    // Both codes are treated as 404 from here on, in the title, the message and the code the
    // delegate receives.
    if (nCode == 503 || nCode == 484)
    {
        nCode = 404;
    }
    const std::string strTitleKey = "Title" + std::to_string(nCode);
    std::string strTitle = platform::ui::LocalizedString(strTitleKey.c_str());
    // A lookup that returns its own key means there is no such text. For code 486 the keys are
    // "Title486" and "486"; without texts, and with the reason "Busy Here", the dialog says "Call
    // failed" in the user's language and "Busy Here (486)".
    if (strTitle == strTitleKey)
    {
        strTitle = platform::ui::LocalizedString("Call failed");
    }
    const std::string strMessageKey = std::to_string(nCode);
    std::string strMessage = platform::ui::LocalizedString(strMessageKey.c_str());
    if (strMessage == strMessageKey)
    {
        strMessage = Utf8(rstrReason).toStdString() + " (" + strMessageKey + ")";
    }
    m_rDialog.showOneButtonNotification(QString::fromStdString(strTitle), QString::fromStdString(strMessage));
    // A call that failed while being placed has no handle, so there is nothing on the call screen
    // to end.
    if (pCall != nullptr)
    {
        m_stScreens.pCallScreen->changeCallStatus(ICallScreen::eENDED, pCall);
    }
    m_pDelegate->Z3wManagerCallFailedWithCode(nCode);
}

void CKavelovumoManager::callTerminated(void* pCall, int32_t nReason)
{
    QVLog("[KavelovumoManager(%p)::callTerminated:%p Reason:%i]", static_cast<void*>(this), pCall, nReason);
    ForgetUnnamedCall(pCall);
    // The dialled handle is dropped with its call; if kept, a later call given the same handle
    // could be taken for the dialled one in callFailed.
    m_pDialledCall = pCall == m_pDialledCall ? nullptr : m_pDialledCall;
    m_stScreens.pCallScreen->changeCallStatus(ICallScreen::eENDED, pCall);
    // The count is read after the screen has been told of the end, and the idle timer stays
    // disabled while another call remains.
    if (m_stScreens.pCallScreen->getCallsCount() == 0)
    {
        platform::ui::CIdleTimer::SetDisabled(false);
    }
    m_stScreens.pDialPad->callTerminated();
}

void CKavelovumoManager::changeCallPeerInfoForCall(void* pCall, const QString& rstrNumber)
{
    const std::vector<SContact> vecContacts = searchContactsWithNumber(rstrNumber, false);
    // Without a matching contact the number serves as the name and the picture is cleared, so
    // nothing of the previous peer stays on the screen.
    m_stScreens.pCallScreen->changeCallPeerInfoForCall(pCall, vecContacts.empty() ? rstrNumber : vecContacts[0].strName,
                                                       vecContacts.empty() ? QString() : vecContacts[0].PhotoAddress());
}

void CKavelovumoManager::setNumberOfNewMessages(int32_t nNew, int32_t nOld)
{
    m_nNumberNewMsg = nNew;
    m_nNumberOldMsg = nOld;
    // The label is refreshed only while its tab is selected, whereas the counts are stored each
    // time and stay available through the manager.
    if (m_pDelegate->selectedTabId() == g_nTAB_VOICEMAIL)
    {
        m_stScreens.pVoicemail->updateMessagesLabelWithNewMessages(nNew, nOld);
    }
    // 3 new messages give "3", none gives a null text, and a negative count, meaning messages of
    // unknown number, gives "*".
    const QString strBadge = nNew > 0    ? QString::number(static_cast<unsigned>(nNew))
                             : nNew == 0 ? QString()
                                         : QStringLiteral("*");
    if (m_pTabBar != nullptr)
    {
        m_pTabBar->setBadgeValue(g_nTAB_VOICEMAIL, strBadge);
    }
    m_stScreens.pDialPad->setNumberMessages(nNew);
}

void CKavelovumoManager::setNetworkStatusHelper(int nStatus)
{
    m_stScreens.pDialPad->setNetworkStatus(nStatus);
    m_stScreens.pAbout->SetNetworkStatus(nStatus);
    m_stScreens.pVoicemail->setNetworkStatus(nStatus);
}

void CKavelovumoManager::SetVoicemailTab(bool bEnabled, int nStatus)
{
    // The tab bar is optional, but the screens learn the status either way. Of the four states
    // only registered enables the voicemail tab; statuses 1 to 3 disable it.
    if (m_pTabBar != nullptr)
    {
        m_pTabBar->setItemEnabled(g_nTAB_VOICEMAIL, bEnabled);
    }
    setNetworkStatusHelper(nStatus);
}

void CKavelovumoManager::disconnected()
{
    SetVoicemailTab(false, 1);
}

void CKavelovumoManager::unregistered()
{
    SetVoicemailTab(false, 2);
}

void CKavelovumoManager::connected()
{
    SetVoicemailTab(false, 3);
}

void CKavelovumoManager::registered()
{
    SetVoicemailTab(true, 4);
}

// ---------------------------------------------------------------------------------------------
// Dialling

bool CKavelovumoManager::dial(const QString& rstrText)
{
    QString strText = rstrText;
    // Dialling with an empty field repeats the last number; false comes back only if there is
    // none.
    if (strText.isEmpty() && !m_strLastDialedNumber.isEmpty())
    {
        strText = m_strLastDialedNumber;
    }
    if (strText.isEmpty())
    {
        return false;
    }
    // The contact gives the call its name and picture only; the text dialled stays what the user
    // entered.
    const std::vector<SContact> vecContacts = searchContactsWithNumber(strText, false);
    return dial(strText, vecContacts.empty() ? QString() : vecContacts[0].PhotoAddress(),
                vecContacts.empty() ? QString() : vecContacts[0].strName, m_pDelegate->isSipUri(strText));
}

bool CKavelovumoManager::dial(const QString& rstrText, const QString& rstrPicture, const QString& rstrName,
                              bool bIsSipUri)
{
    QVLog("[KavelovumoManager(%p)::dial:%s image:%s name:%s isSipUri:%i]", static_cast<void*>(this),
          Utf8(rstrText).constData(), PictureForLog(rstrPicture).constData(), Utf8(rstrName).constData(),
          bIsSipUri ? 1 : 0);
    QString strText = rstrText;
    if (m_pDelegate->isSupportedSipScheme(strText))
    {
        // The URL's resource specifier: everything after its scheme.
        strText = strText.mid(strText.indexOf(QLatin1Char(':')) + 1);
    }
    // Text left empty keeps the previous number, which is then the one dialled. From here on the
    // stored number is used and not the argument.
    if (!strText.isEmpty())
    {
        setLastDialedNumber(strText);
    }
    if (m_strLastDialedNumber.isNull())
    {
        return false;
    }
    CZezuzAccountSettings* pAccount = CHelpers::ActiveAccount();
    if (pAccount != nullptr)
    {
        // The number is held in a local so that the pointer from CStr() stays valid during the
        // comparison.
        const CString strVoicemail = pAccount->GetVoicemailNumber();
        // The account's own voicemail number is routed to callVoiceMail, so typing it does the
        // same as the voicemail button. An account without such a number skips this.
        if (strVoicemail.GetSize() != 0 && m_strLastDialedNumber == QString::fromUtf8(strVoicemail.CStr()))
        {
            callVoiceMail();
            return true;
        }
    }
    QVLog("[KavelovumoManager(%p)::dial] dialing %s", static_cast<void*>(this),
          Utf8(m_strLastDialedNumber).constData());
    // Set before the dial request, which passes the name on. A null name makes the call screen
    // show the number instead.
    setCompositeName(rstrName);
    void* pCall = nullptr;
    m_pDelegate->Z3wManagerDial(m_strLastDialedNumber, m_strCompositeName, &pCall);
    // Without a handle there is no call, so neither the call screen nor the dialled handle
    // changes.
    if (pCall == nullptr)
    {
        return false;
    }
    // Lets callFailed recognise this call and put its number back on the dial pad for another try.
    m_pDialledCall = pCall;
    m_stScreens.pCallScreen->callWithCallId(
        pCall, m_strCompositeName.isNull() ? m_strLastDialedNumber : m_strCompositeName, rstrPicture, false);
    showCallController();
    return true;
}

void CKavelovumoManager::callVoiceMail()
{
    QVLog("[KavelovumoManager(%p)::callVoiceMail]", static_cast<void*>(this));
    void* pCall = nullptr;
    m_pDelegate->Z3wManagerCallVoiceMail(&pCall);
    if (pCall == nullptr)
    {
        return;
    }
    CZezuzAccountSettings* pAccount = CHelpers::ActiveAccount();
    if (pAccount != nullptr)
    {
        // The voicemail number becomes the last dialled one, so dialling with an empty field
        // afterwards matches it in dial and comes back here.
        setLastDialedNumber(QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()));
    }
    m_stScreens.pCallScreen->connectingToVoicemailWithCallId(pCall);
    showCallController();
}

void CKavelovumoManager::showCallController()
{
    SetModal(eMODAL_CALL);
    // Each new call restarts the count, giving the call screen a full set of checks.
    m_uPresentCallControllerCount = 0;
    SchedulePatchTimer();
}

void CKavelovumoManager::SchedulePatchTimer()
{
    // The timer fires once, and each check schedules the next. The pointer is kept so that
    // DropPatchTimers can cancel it; several can be pending, since each call shown starts its own
    // chain.
    CUiTimer* pTimer =
        CRunLoop::Main().ScheduleTimer(dCALL_SCREEN_PATCH_S, false, &ShowControllerPatchTimerCallback, this);
    if (pTimer != nullptr)
    {
        m_vecPatchTimers.push_back(pTimer);
    }
}

void CKavelovumoManager::ShowControllerPatchTimerCallback(CUiTimer* pTimer, void* pContext)
{
    auto* pManager = static_cast<CKavelovumoManager*>(pContext);
    std::vector<CUiTimer*>& rvec = pManager->m_vecPatchTimers;
    // The fired timer is taken off the list before the check runs, because the check may add the
    // next one, and DropPatchTimers must only find timers still pending.
    rvec.erase(std::remove(rvec.begin(), rvec.end(), pTimer), rvec.end());
    pManager->showControllerPatchTimerCallback();
}

void CKavelovumoManager::showControllerPatchTimerCallback()
{
    // With no call left the chain ends here, so the call screen is not brought back after the last
    // call.
    if (m_stScreens.pCallScreen->getCallsCount() == 0)
    {
        m_uPresentCallControllerCount = 0;
        return;
    }
    if (m_eModal != eMODAL_NONE)
    {
        // While calls exist, the only modal screen expected here is the call screen itself.
        QvAssert(m_eModal == eMODAL_CALL);
    }
    // Brings the call screen back if it was closed in the meantime; if it is still up, SetModal
    // does nothing.
    SetModal(eMODAL_CALL);
    ++m_uPresentCallControllerCount;
    // The count is raised before the test, so one chain runs once more than the limit: with a
    // limit of 3, checks 1 to 3 schedule another and check 4 is the last. Overlapping chains share
    // the count.
    if (m_uPresentCallControllerCount <= uMAX_PRESENTATIONS)
    {
        SchedulePatchTimer();
    }
}
