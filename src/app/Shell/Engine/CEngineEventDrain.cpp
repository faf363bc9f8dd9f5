/*
 * Takes the engine's event records off the facade one by one and turns them into what the user
 * sees and hears: tones, call screens, registration messages, desktop notices, missed calls and
 * the mailbox count. Drain pulls a record, Dispatch reads its signal number, and
 * engine_events::Deliver decodes the rest and calls the matching Ev method. The handlers share
 * state that outlives an event: the handle of the call with ringback, the registration state, the
 * open call notice and the log entries waiting for a name. The contactsBuilt signal enters from
 * the side, to rename the notice and replay those entries. A handler may end the facade, so it is
 * asked for again after it could have gone.
 */
#include "app/Shell/Engine/CEngineEventDrain.h"

#include "app/Shell/Engine/CEngineBridge.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/IZezuzSipCallMgr.h"
#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Contacts/Contact.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/Engine/CEngineHistory.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Engine/EngineText.h"
#include "app/Shell/LocalizedText.h"
#include "app/Shell/QVLog.h"
#include "app/Shell/ShellText.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/IDesktopNotifier.h"
#include "platform/ui/IMusicPlayer.h"
#include "platform/ui/ITelephony.h"

namespace
{
using engine_text::FromCString;
using engine_text::ToCString;
using shell_text::Text;

// Access-point termination reasons after which the alert on screen stays.
bool KeepsAlertOnDisconnect(uint32_t uReason)
{
    switch (static_cast<int32_t>(uReason))
    {
    case eDISCONNECT_REGISTRATION_FAILED:
    case eDISCONNECT_NO_LOCAL_ADDRESS:
    case eDISCONNECT_INTERFACE_FAILED:
    case eDISCONNECT_REQUESTED: return true;
    default: return false;
    }
}

// A mask, not a value to compare with: an entry type of 0x05 counts as missed because 0x05 & 0x04
// is 4, while 0x03 gives 0 and does not.
const uint32_t g_uMISSED_CALL_BIT = 0x04;
}  // namespace

// Keeps references to its collaborators, so they must outlive this object; the destructor still
// calls the manager's connection and the dialog.
CEngineEventDrain::CEngineEventDrain(IEngineBridgeHost& rHost, platform::ui::IDesktopNotifier& rNotifier,
                                     CKavelovumoManager& rManager, CNotificationDialog& rDialog,
                                     CEngineCommands& rCommands, CEngineHistory& rHistory)
    : m_rHost(rHost),
      m_rNotifier(rNotifier),
      m_rManager(rManager),
      m_rDialog(rDialog),
      m_rCommands(rCommands),
      m_rHistory(rHistory)
{
    // The entries are swapped into a local vector before the replay, because EvNewLogEntry may put
    // one back into m_vecUnnamedEntries, and growing a vector while looping over it would
    // invalidate the loop.
    m_contactsBuilt = QObject::connect(&m_rManager, &CKavelovumoManager::contactsBuilt, [this] {
        RenameCallNotice();
        std::vector<engine_events::SNewLogEntry> vecEntries;
        vecEntries.swap(m_vecUnnamedEntries);
        for (engine_events::SNewLogEntry& rEntry : vecEntries)
        {
            EvNewLogEntry(rEntry);
        }
    });
}

// The connection is cut first because its lambda holds this. The dialog's messages are withdrawn
// next, since they name this object as the receiver of their button clicks.
CEngineEventDrain::~CEngineEventDrain()
{
    QObject::disconnect(m_contactsBuilt);
    m_rDialog.withdrawNotifications(this);
    delete m_pWaitDialog;
}

// Takes over the dialog and closes the one held before. Passing the dialog already held leaves it
// open, and passing null just closes the current one.
void CEngineEventDrain::SetWaitDialog(CWaitDialog* pDialog)
{
    if (m_pWaitDialog != nullptr && m_pWaitDialog != pDialog)
    {
        m_pWaitDialog->dismissAndRelease();
    }
    m_pWaitDialog = pDialog;
}

// ---------------------------------------------------------------------------------------------
// Drain and dispatch

void CEngineEventDrain::Drain()
{
    // Runs until the facade has no more events; without a facade the loop body is never entered.
    // The pointer is fetched again after each record because the loop's next step calls
    // GetNextEvent on it.
    CZevClientManager* pFacade = m_rHost.Facade();
    for (CMarshaler* pRecord = pFacade != nullptr ? pFacade->GetNextEvent() : nullptr; pRecord != nullptr;
         pRecord = pFacade->GetNextEvent())
    {
        Dispatch(pRecord);
        // A handler may have ended the facade (the orderly stop): take nothing more from it.
        pFacade = m_rHost.Facade();
        if (pFacade == nullptr)
        {
            break;
        }
    }
}

// Owns the record from here on: both the rejected and the delivered path give it back to the pool,
// so neither a handler nor the caller may keep it.
void CEngineEventDrain::Dispatch(CMarshaler* pRecord)
{
    if (pRecord == nullptr)
    {
        return;
    }
    uint32_t uId = CZevClientManager::eSIGNAL_COUNT;
    // The range check comes before the cast below, so a number above uMAX_SIGNAL never becomes an
    // ESignalID or reaches Deliver.
    if (QV_FAILED(pRecord->Extract(&uId, sizeof(uId))) || uId > uMAX_SIGNAL)
    {
        // Unknown: deleted unread beyond its number.
        CPool<CMarshaler>::Delete(pRecord);
        return;
    }
    const auto eSignal = static_cast<CZevClientManager::ESignalID>(uId);
    QVLog("iKaveloVumoAppDelegate::InternalEvApplicationEvent-Event=%s",
          CZevClientManager::GetSignalEventName(eSignal));
    // Whatever the event is about, a known one ends the wait. The pointer is cleared before
    // Deliver, so a wait dialog set while the event is being handled stays open.
    if (m_pWaitDialog != nullptr)
    {
        m_pWaitDialog->dismissAndRelease();
        m_pWaitDialog = nullptr;
    }
    engine_events::Deliver(eSignal, *pRecord, *this);
    CPool<CMarshaler>::Delete(pRecord);
    // Counts delivered events; null records and those with an unknown number have returned before
    // this.
    ++m_uHandled;
}

// ---------------------------------------------------------------------------------------------
// Engine events

IRingtoneHandler& CEngineEventDrain::Tones()
{
    // The tone handler is used without a null check, so the screens must have pTones set before
    // the first tone or call event is drained.
    return *m_rManager.Screens().pTones;
}

// Ringback ends before the manager shows the call as established. EvCallEstablished reports to the
// same manager method, so that method can hear of one call from both events.
void CEngineEventDrain::EvCallAnswered(const engine_events::SCallPeer& rEv)
{
    StopRingbackFor(rEv.pCall);
    m_rManager.callEstablished(rEv.pCall);
}

void CEngineEventDrain::EvCallFailed(const engine_events::SCallFailed& rEv)
{
    StopRingbackFor(rEv.pCall);
    // A missing reason phrase is an empty text.
    m_rManager.callFailed(rEv.pCall, rEv.nStatusCode,
                          rEv.pReason != nullptr ? FromCString(rEv.pReason.get()) : QStringLiteral(""));
}

// One call at a time owns the ringback, by its handle. Example: call A reports progress without
// early media, so A is stored and ringback starts; A then reports early media and the tone stops;
// a later report without early media finds the handle still set and starts nothing. A second call
// B ringing meanwhile leaves both the handle and the tone alone.
void CEngineEventDrain::EvCallProgress(const engine_events::SCallProgress& rEv)
{
    if (m_opqRingingCallId == nullptr && !rEv.bEarlyMedia)
    {
        m_opqRingingCallId = rEv.pCall;
        Tones().startRingbackTone();
    }
    else if (m_opqRingingCallId == rEv.pCall && rEv.bEarlyMedia)
    {
        // The far end plays its own tones; the handle stays so that ringback never restarts.
        Tones().stopRingbackTone();
    }
    m_rManager.callRinging(rEv.pCall);
}

void CEngineEventDrain::EvCallEstablished(const engine_events::SCallPeer& rEv)
{
    m_rManager.callEstablished(rEv.pCall);
}

// The manager handles the end of the call before the remaining calls are counted. The account is
// unregistered when that count is 0, the application is inactive and background running is not
// allowed; with another call still up, the registration stays.
void CEngineEventDrain::EvCallTerminated(const engine_events::SCallTerminated& rEv)
{
    CKavelovumoManager& rManager = m_rManager;
    rManager.callTerminated(rEv.pCall, rEv.nReason);
    StopRingbackFor(rEv.pCall);
    CZevClientManager* pFacade = m_rHost.Facade();
    if (!m_rHistory.IsBackgroundAllowed() && rManager.Screens().pCallScreen->getCallsCount() == 0 &&
        !IsApplicationActive() && pFacade != nullptr)
    {
        pFacade->Unregister();
    }
}

// The host hears the status first, because the handling after it can end in StopUnattended.
void CEngineEventDrain::EvRegistrationStatus(const engine_events::SRegistrationStatus& rEv)
{
    m_rHost.RegistrationReported(rEv.uStatus);
    OnRegistrationStatus(rEv.uStatus);
}

void CEngineEventDrain::EvEngineInitialized()
{
    m_rHost.EngineInitialized();
}

void CEngineEventDrain::EvEngineFinalized(const engine_events::SEngineFinalized&)
{
    m_rHost.EngineFinalized();
}

// The order matters: the key click ends, the route and the audio session are set, and the ringtone
// starts last, so that it begins with those settings in place. A route of type OTHER is left as it
// is, and the loudspeaker is not forced.
void CEngineEventDrain::EvRingtoneStart()
{
    m_rCommands.StopKeyClick();
    CZevClientManager* pFacade = m_rHost.Facade();
    CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
    if (pFacade != nullptr && pAudio->GetAudioRoute() != CDarwinCoreAudioSessionHandler::eDCAS_ROUTE_OTHER)
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER));
    }
    if (!IsApplicationActive())
    {
        pAudio->EnableMixWithOthers(true);
        pAudio->EnableOtherAudioShouldDuck(true);
    }
    Tones().startRingtone();
}

// Undoes the start with the tone first and the route after it, so the ringtone is told to stop
// before the audio moves to the receiver. The notice closes here too, because its Answer and
// Decline make no sense once the ringing is over.
void CEngineEventDrain::EvRingtoneStop()
{
    Tones().stopRingtone();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER));
    }
    if (!IsApplicationActive())
    {
        // Just the ducking is switched off; mixing with other audio stays enabled after the
        // ringing.
        CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
        pAudio->EnableOtherAudioShouldDuck(false);
        pAudio->EnableMixWithOthers(true);
    }
    CloseCallNotice();
}

void CEngineEventDrain::EvCallWaitingToneStart()
{
    Tones().startCallWaitingTone();
}

// A call that arrives during another gets its notice from EvIncomingCall as well, so the end of
// the waiting tone has to close it just as the end of the ringtone does.
void CEngineEventDrain::EvCallWaitingToneStop()
{
    Tones().stopCallWaitingTone();
    CloseCallNotice();
}

// While the state is pending, OnRegistrationStatus explains a rejection to the user in detail, and
// the next success counts as a new registration.
void CEngineEventDrain::EvAccessPointConnected(const engine_events::SAccessPointConnected&)
{
    m_eRegistrationState = eREG_PENDING;
}

// Leaving the registered state here is what lets the next successful registration be announced
// through registered() again; OnRegistrationStatus skips that while the state is already
// eREG_REGISTERED.
void CEngineEventDrain::EvAccessPointDisconnected(const engine_events::SAccessPointDisconnected& rEv)
{
    m_eRegistrationState = eREG_NO_NETWORK;
    m_rManager.disconnected();
    // Messages stay on screen when the reason explains them, or when the host reports a
    // reachability of 0.
    if (!KeepsAlertOnDisconnect(rEv.uReason) && m_rHost.HostReachability() != 0)
    {
        // Only our registration messages: an alert another screen asked for stays until answered.
        m_rDialog.withdrawNotifications(this);
        m_rHost.UpdateNetworkStatus();
    }
}

// A missing number leaves the shown peer unchanged, rather than replacing it with an empty text.
void CEngineEventDrain::EvRemotePartyUpdate(const engine_events::SRemotePartyUpdate& rEv)
{
    if (rEv.pNumber != nullptr)
    {
        m_rManager.changeCallPeerInfoForCall(rEv.pCall, FromCString(rEv.pNumber.get()));
    }
}

void CEngineEventDrain::EvMediaEstablishment(const engine_events::SMediaEstablishment& rEv)
{
    if (!rEv.bInProgress)
    {
        return;
    }
    m_bRestartMusic = true;
    if (!IsApplicationActive() && m_pMusic != nullptr)
    {
        m_pMusic->Pause();
    }
}

void CEngineEventDrain::EvAllMediaStreamsTerminated()
{
    if (m_bRestartMusic && m_pMusic != nullptr)
    {
        m_pMusic->Play();
    }
}

void CEngineEventDrain::EvNoAudioInputDevice()
{
    m_rDialog.showOneButtonNotification(Text("ErrorNoAudioInputDevice"), Text("ErrorNoAudioInputDeviceDetails"));
}

// The last argument tells the manager which side reports: false here for the transferee, true in
// EvTransferorTransferResult. Ringback ends here on failure alone; after other results it runs on
// until the call is answered, fails, ends or sends early media.
void CEngineEventDrain::EvTransfereeTransfer(const engine_events::STransferResult& rEv)
{
    m_rManager.callTransferResults(rEv.pCall, static_cast<int32_t>(rEv.uResult), false);
    if (rEv.uResult == eTRANSFER_RESULT_FAILED)
    {
        StopRingbackFor(rEv.pCall);
    }
}

void CEngineEventDrain::EvTransferorTransferResult(const engine_events::STransferResult& rEv)
{
    m_rManager.callTransferResults(rEv.pCall, static_cast<int32_t>(rEv.uResult), true);
}

// Events of other calls leave the tone running. The null test keeps a null call from matching the
// empty handle. Clearing the handle is what allows the next outgoing call to start ringback.
void CEngineEventDrain::StopRingbackFor(void* pCall)
{
    if (m_opqRingingCallId != nullptr && m_opqRingingCallId == pCall)
    {
        Tones().stopRingbackTone();
        m_opqRingingCallId = nullptr;
    }
}

// Refuses the call as busy or hands it to the manager and opens its notice. A refused call returns
// before either, so it leaves no trace on the call screen and does not overwrite the notice of a
// call already ringing.
void CEngineEventDrain::EvIncomingCall(const engine_events::SIncomingCall& rEv)
{
    m_rCommands.StopKeyClick();
    CKavelovumoManager& rManager = m_rManager;
    // Three things make the user busy: a GSM call, a first call that is still calling out, and an
    // audio session under interruption.
    if (m_rCommands.SystemHasGsmCalls() || rManager.callController()->isFirstCallCalling() ||
        CDarwinCoreAudioSessionHandler::Instance()->IsInterrupted())
    {
        m_rCommands.Decline(rEv.pCall, eCALL_TERMINATED_BUSY);
        return;
    }
    const QString strNumber = FromCString(rEv.pNumber.get());
    const QString strName = FromCString(rEv.pDisplayName.get());
    // Asked before the search: an index swapped in after it is announced to contactsBuilt.
    const bool bContactsBuilt = rManager.Screens().pContacts->IsBuilt();
    // The manager must take the call before the active call's display name is read below, since a
    // null name there is what marks the notice as plain.
    rManager.incomingCall(rEv.pCall, strNumber, strName);
    // There is one slot, so a newer call replaces the data of an earlier one. The raw number and
    // name are kept beside the caller text so that RenameCallNotice can repeat the search later.
    m_stCallNotice = SCallNotice{rEv.pCall, strNumber, strName, CallerOf(strNumber, strName), !bContactsBuilt};
    // Without a call on the screen (a third one, which the engine admits not) it only rings.
    m_stCallNotice.bPlain = rManager.getActiveCallDisplayName().isNull();
    PresentCallNotice();
}

// Picks the text for the caller in order of preference: the first contact with the number, the
// name the call brought, the user part of a SIP address, and at last the number as it came.
QString CEngineEventDrain::CallerOf(const QString& rstrNumber, const QString& rstrName)
{
    const std::vector<SContact> vecContacts = m_rManager.stripNumberAndSearchContactsWithNumber(rstrNumber, false);
    if (!vecContacts.empty())
    {
        return vecContacts[0].strName;
    }
    if (!rstrName.isEmpty())
    {
        return rstrName;
    }
    // A number that came as a SIP address ("sip:5551234@host") is shown as the number.
    const bool bSip = rstrNumber.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive) ||
                      rstrNumber.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive);
    const qsizetype nColon = rstrNumber.indexOf(QLatin1Char(':'));
    const qsizetype nAt = rstrNumber.indexOf(QLatin1Char('@'));
    // Without an "@" nAt is -1, which is less than nColon, so an address such as "sip:host" is
    // returned whole.
    if (!bSip || nAt < nColon)
    {
        return rstrNumber;
    }
    // For "sip:5551234@host" nColon is 3 and nAt is 11, so 7 characters from position 4 give
    // "5551234". The section call drops parameters inside the user part: "5551234;x=1" also
    // becomes "5551234".
    const QString strUser = rstrNumber.mid(nColon + 1, nAt - nColon - 1).section(QLatin1Char(';'), 0, 0);
    // An empty user part, as in "sip:@host", or one that is itself a SIP address falls back to the
    // full text, so the notice does not lose the caller.
    return !strUser.isEmpty() && !CEngineHistory::isSipUri(strUser) ? strUser : rstrNumber;
}

// Builds the notice from m_stCallNotice, which must be filled first. The call handle is copied
// into the callback, so a click still acts on the call it was shown for after the slot has been
// reset or given to another call.
void CEngineEventDrain::PresentCallNotice()
{
    // The name is the caller's own text: it fills the format, never is one; the notifier escapes
    // it for the desktop.
    const std::string strBody = !m_stCallNotice.bPlain
                                    ? FormatLocalized("CallWindow2ndCallFrom", {m_stCallNotice.strCaller.toStdString()})
                                    : platform::ui::LocalizedString("CallWindowRinging");
    // The notice leads to the call: its own click shows the call screen, Answer answers and shows
    // it, Decline declines. It is withdrawn when the ringing stops (answered or ended).
    m_rNotifier.PresentCall(
        "Kavelo-vumo", strBody, platform::ui::LocalizedString("CallWindowAccept"),
        platform::ui::LocalizedString("CallWindowDeclineButton"),
        [this, pCall = m_stCallNotice.pCall](const std::string& rstrAction) { NoticeChosen(pCall, rstrAction); });
}

// Runs on each contactsBuilt signal. A call that rang as "5551234" gets its notice shown again
// under the contact's name once the search finds one.
void CEngineEventDrain::RenameCallNotice()
{
    // Only a call that rang before the index was built, while its notice is open, once.
    if (m_stCallNotice.pCall == nullptr || !m_stCallNotice.bAwaitingContacts ||
        !m_rManager.Screens().pContacts->IsBuilt())
    {
        return;
    }
    // Cleared before the names are compared, so the one attempt is used up even when the search
    // brings nothing new.
    m_stCallNotice.bAwaitingContacts = false;
    const QString strCaller = CallerOf(m_stCallNotice.strNumber, m_stCallNotice.strName);
    if (strCaller == m_stCallNotice.strCaller || m_stCallNotice.bPlain)
    {
        return;
    }
    m_stCallNotice.strCaller = strCaller;
    // Replaced, as the call screen renames the call: one notice of the call stays open.
    m_rNotifier.CancelAll();
    PresentCallNotice();
}

// The slot is reset together with the notice; otherwise a later contactsBuilt could bring back the
// notice of a call that no longer rings.
void CEngineEventDrain::CloseCallNotice()
{
    m_rNotifier.CancelAll();
    m_stCallNotice = SCallNotice();
}

// Handles the click on a notice: "decline" ends the call and returns, "answer" accepts it and
// shows it, and any other action just shows it. The handle test keeps a click on an old notice
// from clearing the slot of a newer call.
void CEngineEventDrain::NoticeChosen(void* pCall, const std::string& rstrAction)
{
    CKavelovumoManager& rManager = m_rManager;
    // Chosen, the notice is gone: never shown again renamed.
    if (m_stCallNotice.pCall == pCall)
    {
        m_stCallNotice = SCallNotice();
    }
    if (rstrAction == "decline")
    {
        // As the call screen's Decline does.
        if (ICallScreen* pScreen = rManager.callController())
        {
            // The screen shows the call as ending before the manager is told to decline it.
            pScreen->changeCallStatus(ICallScreen::eENDING, pCall);
        }
        rManager.evDeclineButtonPressed(pCall);
        return;
    }
    if (rstrAction == "answer")
    {
        rManager.evAcceptButtonPressed(pCall);
    }
    rManager.showCallController();
    m_rHost.BringWindowUp();
}

// Sorts the status in three steps: the switch finishes the states that are not failures, the
// manager may then turn a failure away, and what remains picks a message. Which failures are shown
// depends on the registration state and on whether a reset is under way.
void CEngineEventDrain::OnRegistrationStatus(uint32_t uStatus)
{
    CKavelovumoManager& rManager = m_rManager;
    IDialPad* pDialPad = rManager.Screens().pDialPad;
    switch (uStatus)
    {
    // The state and the screens are brought up to date before ExitWhenUnattended, which may stop
    // the engine.
    case eREGISTRATION_LOST:
    case eREGISTRATION_UNREGISTERED:
        m_eRegistrationState = eREG_NOT_REGISTERED;
        rManager.unregistered();
        pDialPad->setIsRegistering(false);
        ExitWhenUnattended();
        return;
    case eREGISTRATION_REGISTERING: pDialPad->setIsRegistering(true); return;
    case eREGISTRATION_REGISTERED:
        // registrationSuccess() stands first and so runs for every registered status; the block
        // runs just on the change to registered. A periodic refresh finds the state already
        // eREG_REGISTERED and announces nothing.
        if (rManager.registrationSuccess() && m_eRegistrationState != eREG_REGISTERED)
        {
            m_eRegistrationState = eREG_REGISTERED;
            m_rDialog.withdrawNotifications(this);
            // A success arms the error messages again: a failure after it is shown even if the
            // user dismissed an earlier one.
            m_bUserDismissedRegistrationError = false;
            rManager.registered();
            pDialPad->setIsRegistering(false);
        }
        return;
    default: break;
    }
    // The range test comes first, so a status beyond the known ones returns without the manager
    // hearing of it. A false from registrationFailed ends the handling with no message.
    if (uStatus > eREGISTRATION_UNREGISTERED || !rManager.registrationFailed(static_cast<int32_t>(uStatus)))
    {
        return;
    }
    const bool bWrongCredentials =
        uStatus == eREGISTRATION_REJECTED_AUTH || uStatus == eREGISTRATION_REJECTED_FORBIDDEN;
    // These first three causes are reported in any registration state. Other failures get a
    // message while the state is pending or a reset is running; a rejected refresh of a standing
    // registration falls through silently.
    if (uStatus == eREGISTRATION_INTERFACE_FAILED)
    {
        showRegistrationErrorMessage(
            Text("RegisterListenFailedTitle"),
            QString::fromStdString(FormatLocalized("RegisterListenFailedText", {"Kavelo-vumo"})));
    }
    else if (uStatus == eREGISTRATION_CONNECTION_REFUSED)
    {
        showRegistrationErrorMessage(Text("ServerConnectionRefusedTitle"), Text("ServerConnectionRefusedText"));
    }
    else if (uStatus == eREGISTRATION_FAILED)
    {
        showServerUnreachableMessage();
    }
    else if (m_eRegistrationState == eREG_PENDING)
    {
        if (uStatus == eREGISTRATION_REJECTED_INTERVAL)
        {
            showRegistrationErrorMessage(Text("Registration failed"), Text("Register423"));
        }
        else if (bWrongCredentials)
        {
            showRegistrationErrorMessage(Text("RegisterWrongUsernameOrPasswordTitle"),
                                         Text("RegisterWrongUsernameOrPasswordText"));
        }
        else
        {
            showRegistrationErrorMessage(Text("Registration failed"), Text("Registration failed explanation"));
        }
    }
    else if (m_bResetingRegistration)
    {
        // A reset that fails outside the pending state gets one message: the flag is cleared
        // below, so further failures of this kind stay quiet.
        if (bWrongCredentials)
        {
            showRegistrationErrorMessage(Text("RegisterWrongUsernameOrPasswordTitle"),
                                         Text("RegisterWrongUsernameOrPasswordText"));
        }
        else
        {
            showRegistrationErrorMessage(Text("Registration failed"), Text("Registration failed explanation"));
        }
        m_bResetingRegistration = false;
    }
    // Reached by shown and silent failures alike, so the dial pad does not stay in its registering
    // state after either.
    pDialPad->setIsRegistering(false);
    ExitWhenUnattended();
}

// Finds how long the registrar granted the registration, from the most specific source to the
// least: the expires parameter of our own Contact, the Expires header, the account's configured
// timer. The first that gives a value wins.
void CEngineEventDrain::EvRegisterResponse(const engine_events::SRegisterResponse& rEv)
{
    const CSipPacket* pResponse = rEv.pResponse.get();
    if (pResponse == nullptr || pResponse->GetStatusLine() == nullptr)
    {
        return;
    }
    const unsigned uCode = pResponse->GetStatusLine()->GetStatusCode();
    // Integer division groups the codes: 200 and 202 both give 2 and end a running reset, while
    // 401 gives 4 and leaves it on. The expiry below is read from a 200 alone.
    if (uCode / 100 == 2 && m_bResetingRegistration)
    {
        m_bResetingRegistration = false;
    }
    if (uCode != 200)
    {
        return;
    }
    CZevClientManager* pFacade = m_rHost.Facade();
    const uint16_t uLocalPort = m_rHost.LocalSipPort();
    QvResult res = resS_OK;
    // A response may list the contacts of other devices on the same account, so the port is
    // compared with our local SIP port to find ours. A wildcard contact has no address and is
    // skipped.
    for (const CSipHeader* pContact = pResponse->GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF); pContact != nullptr;
         pContact = pContact->InternalGetNextHeader(0))
    {
        const CSipUri* pUri = pContact->IsWildcard() ? nullptr : pContact->GetInternalNameAddr().InternalGetSipUri();
        if (pUri == nullptr || pUri->GetHostPort().GetPort() != uLocalPort)
        {
            continue;
        }
        QvResult resParam = resS_OK;
        const CToken* pExpires = pContact->GetParam("expires", &resParam);
        // A missing parameter and text that is no number both give 0, which moves the search on to
        // the next contact; "3600" gives 3600. The upper bound keeps a larger value from being cut
        // when it is stored in 32 bits.
        const unsigned long ulValue = pExpires != nullptr ? strtoul(pExpires->CStr(), nullptr, 10) : 0;
        if (ulValue != 0 && ulValue <= 0xFFFFFFFFul)
        {
            m_uRegisterExpirationTimeResponse = static_cast<uint32_t>(ulValue);
            return;
        }
    }
    res = resS_OK;
    const CSipHeader* pExpires = pResponse->GetHeaderList().Get(eHDR_EXPIRES, &res, 0xFFFF);
    if (pExpires != nullptr)
    {
        m_uRegisterExpirationTimeResponse =
            static_cast<uint32_t>(strtoul(pExpires->GetTokenForm().m_tok1.CStr(), nullptr, 10));
        return;
    }
    // Last resort, the timer the account is configured with. If the facade, the settings or the
    // account is missing, the previous value stays.
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    if (pAccount != nullptr)
    {
        m_uRegisterExpirationTimeResponse = pAccount->GetRegistrationTimerS();
    }
}

// Names the entry, lets it be stored and then reports a missed call. The event is taken by
// non-const reference because an entry that must wait for the contacts is moved out of it.
void CEngineEventDrain::EvNewLogEntry(engine_events::SNewLogEntry& rEv)
{
    if (rEv.pHandler == nullptr)
    {
        return;
    }
    CKavelovumoManager& rManager = m_rManager;
    ISessionLogEntryHandler::SLogEvent* pEntry = rEv.pHandler->GetLogEntry();
    // Without an entry the type is 0, so neither of the missed-call steps below runs.
    const uint32_t uType = pEntry != nullptr ? pEntry->uType : 0;
    // Named from the contact its number belongs to, never from the name another call showed.
    if (pEntry != nullptr && pEntry->strName.GetSize() == 0)
    {
        // Asked before the search: an index swapped in after it is announced to contactsBuilt.
        const bool bContactsBuilt = rManager.Screens().pContacts->IsBuilt();
        const std::vector<SContact> vecContacts =
            rManager.stripNumberAndSearchContactsWithNumber(QString::fromUtf8(pEntry->strNumber.CStr()), false);
        if (!vecContacts.empty())
        {
            pEntry->strName = ToCString(vecContacts[0].strName);
        }
        else if (!bContactsBuilt)
        {
            // The handler moves along with the event, so the entry is not stored and no missed
            // call is announced until contactsBuilt replays it. When the index is ready and still
            // has no match, the entry goes on without a name.
            m_vecUnnamedEntries.push_back(std::move(rEv));
            return;
        }
    }
    // What is needed later is copied out here, because pEntry comes from the handler and must not
    // be read after the handler is released below. An entry without a name is announced by its
    // number.
    const bool bRefused = pEntry != nullptr && pEntry->uExtra == g_uNO_AUDIO_FORMAT_REFUSAL;
    const std::string strCaller = pEntry == nullptr
                                      ? std::string()
                                      : (pEntry->strName.GetSize() != 0 ? pEntry->strName : pEntry->strNumber).CStr();
    // Stored with the name before Recents hears of it.
    rEv.pHandler.reset();
    if ((uType & g_uMISSED_CALL_BIT) != 0 && bRefused)
    {
        // The call never rang: the notice is all that tells the user someone called, and why.
        m_rNotifier.PresentNow(platform::ui::LocalizedString("NoAudioFormatTitle"),
                               FormatLocalized(KV_TEXT_KEY("NoAudioFormatCallText"), {strCaller}));
    }
    // Tested again on its own, since a refused call also counts as missed: it gets the notice
    // above and its place in Recents and the badge.
    if ((uType & g_uMISSED_CALL_BIT) != 0)
    {
        rManager.Screens().pRecents->newMissedCall();
        m_rHistory.updateApplicationBadge();
    }
}

// Takes the counts from the first summary line and ignores further ones. A line with 2 new and 8
// old messages reports 2 and 8; no line but messages waiting reports -1 and 0; no line and none
// waiting reports 0 and 0, which clears the count.
void CEngineEventDrain::EvMailboxStatus(const engine_events::SMailboxStatus& rEv)
{
    const CMessageSummary* pSummary = rEv.pSummary.get();
    if (pSummary == nullptr)
    {
        return;
    }
    int32_t nNew = 0;
    int32_t nOld = 0;
    const CVList<CMessageSummary::SSummaryLine>& rLines = pSummary->GetSummaryLines();
    if (rLines.GetSize() != 0)
    {
        nNew = static_cast<int32_t>(rLines.GetAt(0)->m_uNewMessages);
        nOld = static_cast<int32_t>(rLines.GetAt(0)->m_uOldMessages);
    }
    else if (pSummary->GetMessagesWaiting())
    {
        // Messages wait, their number unknown.
        nNew = -1;
    }
    m_rManager.setNumberOfNewMessages(nNew, nOld);
    m_rHistory.updateApplicationBadge();
}

bool CEngineEventDrain::IsApplicationActive() const
{
    return CDarwinCoreAudioSessionHandler::Instance()->IsApplicationActive();
}

// Stops the engine when nobody is at the application and it may not run in the background. The
// stop can end the facade, so callers make this their last step.
void CEngineEventDrain::ExitWhenUnattended()
{
    if (!m_rHistory.IsBackgroundAllowed() && !IsApplicationActive())
    {
        m_rHost.StopUnattended();
    }
}

// ---------------------------------------------------------------------------------------------
// Registration messages

void CEngineEventDrain::showServerUnreachableMessage()
{
    // The warning can be switched off in the settings; when there are none to ask, it is shown.
    // Passing this object routes the answer to clickedButtonAtIndex and lets withdrawNotifications
    // find the message.
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    if (pSettings != nullptr && !pSettings->IsServerUnreachableWarningEnabled())
    {
        return;
    }
    m_rDialog.showTwoButtonNotificationWithSecondButton(Text("ServerUnreachableTitle"), Text("ServerUnreachableText"),
                                                        Text("DismissForever"), this);
}

// Stays silent once the user has dismissed an error, so repeated attempts do not raise the same
// message again. The server-unreachable warning does not look at this flag and follows its own
// setting.
void CEngineEventDrain::showRegistrationErrorMessage(const QString& rstrTitle, const QString& rstrMessage)
{
    if (!m_bUserDismissedRegistrationError)
    {
        m_rDialog.showOneButtonNotification(rstrTitle, rstrMessage, this);
    }
}

// Receives the answers to both kinds of message shown above. Button 0 silences the error messages
// for now, in memory; button 1, the second button of the unreachable warning, turns that warning
// off for good; any other index changes nothing.
void CEngineEventDrain::clickedButtonAtIndex(int nIndex)
{
    if (nIndex == 0)
    {
        // Until the user resets the registration.
        m_bUserDismissedRegistrationError = true;
        return;
    }
    if (nIndex != 1)
    {
        return;
    }
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    if (pSettings != nullptr)
    {
        // Saved at once, so the choice does not depend on a later save.
        pSettings->EnableServerUnreachableWarning(false);
        pSettings->SaveSettings();
    }
}
