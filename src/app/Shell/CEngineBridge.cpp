/*
 * Joins the engine's facade to the screens, in both directions. Events come in as records: Drain
 * takes them from the facade, Dispatch reads the signal number, and the matching Ev handler
 * updates the manager, tones, notices and registration state. Commands go out through the
 * Z3wManager methods, which fetch the facade from the host on each call, since it is null once the
 * engine has been stopped. The handlers share the ringing call's handle and the registration
 * flags, which decide when ringback stops and which failures raise an alert.
 */
#include "app/Shell/CEngineBridge.h"

#include "app/Shell/CCallController.h"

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
#include "app/Shell/CKeyClicks.h"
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
using shell_text::Text;

// A null pointer gives a null QString, which isNull() tells apart from an empty text.
QString FromCString(const CString* pText)
{
    return pText != nullptr ? QString::fromUtf8(pText->CStr()) : QString();
}

CString ToCString(const QString& rstr)
{
    return CString(rstr.toUtf8().constData());
}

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

const int g_nTAB_RECENTS = 0;
const uint32_t g_uMISSED_CALL_BIT = 0x04;
// Indexed by the filter number. The third mask, 0x24, contains the missed-call bit 0x04, and the
// last, 0x27, is the union of the other three.
const int g_anHISTORY_MASKS[] = {0x21, 0x22, 0x24, 0x27};
}  // namespace

CEngineBridge::CEngineBridge(IEngineBridgeHost& rHost, platform::ui::ITelephony& rTelephony,
                             platform::ui::IDesktopNotifier& rNotifier)
    : m_rHost(rHost), m_rTelephony(rTelephony), m_rNotifier(rNotifier)
{
}

CEngineBridge::~CEngineBridge()
{
    // The bridge owns the dialog set last, so one that no event has taken down yet ends here.
    delete m_pWaitDialog;
}

void CEngineBridge::SetWaitDialog(CWaitDialog* pDialog)
{
    // Setting the same dialog again must not release it, or the member would keep a pointer to a
    // dialog already gone.
    if (m_pWaitDialog != nullptr && m_pWaitDialog != pDialog)
    {
        m_pWaitDialog->dismissAndRelease();
    }
    m_pWaitDialog = pDialog;
}

// ---------------------------------------------------------------------------------------------
// Drain and dispatch

void CEngineBridge::Drain()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // Each record taken passes to Dispatch, which deletes it. A missing facade or an empty queue
    // ends the loop before its first pass.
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

void CEngineBridge::Dispatch(CMarshaler* pRecord)
{
    if (pRecord == nullptr)
    {
        return;
    }
    // Starts out of the range of real signals, so a failed read never leaves a number that looks
    // like one.
    uint32_t uId = CZevClientManager::eSIGNAL_COUNT;
    // Checked before the cast below, so the switch to an enumerator happens only for numbers up to
    // uMAX_SIGNAL. A rejected record leaves the wait dialog up and is not counted as handled.
    if (QV_FAILED(pRecord->Extract(&uId, sizeof(uId))) || uId > uMAX_SIGNAL)
    {
        // Unknown: deleted unread beyond its number.
        CPool<CMarshaler>::Delete(pRecord);
        return;
    }
    const auto eSignal = static_cast<CZevClientManager::ESignalID>(uId);
    QVLog("iKaveloVumoAppDelegate::InternalEvApplicationEvent-Event=%s",
          CZevClientManager::GetSignalEventName(eSignal));
    // The first known signal, whichever it is, takes the wait dialog down. The member is cleared
    // so that neither SetWaitDialog nor the destructor touches the released dialog again.
    if (m_pWaitDialog != nullptr)
    {
        m_pWaitDialog->dismissAndRelease();
        m_pWaitDialog = nullptr;
    }
    // The handler runs inside this call and may use what the record carries, so the record is
    // deleted only afterwards.
    engine_events::Deliver(eSignal, *pRecord, *this);
    CPool<CMarshaler>::Delete(pRecord);
    ++m_uHandled;
}

// ---------------------------------------------------------------------------------------------
// Engine events

namespace
{
CKavelovumoManager& Manager()
{
    return CKavelovumoManager::instance();
}

IRingtoneHandler& Tones()
{
    // Precondition: the screens' tone handler is set before an event that rings or stops ringing
    // is delivered.
    return *Manager().Screens().pTones;
}
}  // namespace

void CEngineBridge::EvCallAnswered(const engine_events::SCallPeer& rEv)
{
    // Ringback ends before the manager shows the call as established, so that the tone does not
    // run on into the conversation.
    StopRingbackFor(rEv.pCall);
    Manager().callEstablished(rEv.pCall);
}

void CEngineBridge::EvCallFailed(const engine_events::SCallFailed& rEv)
{
    StopRingbackFor(rEv.pCall);
    // A missing reason phrase is an empty text.
    Manager().callFailed(rEv.pCall, rEv.nStatusCode,
                         rEv.pReason != nullptr ? FromCString(rEv.pReason.get()) : QStringLiteral(""));
}

void CEngineBridge::EvCallProgress(const engine_events::SCallProgress& rEv)
{
    // The handle remembers which call ringback was started for. Call A without early media starts
    // the tone; A with early media silences it but keeps the handle, so a further report without
    // early media starts nothing. Progress of a second call B meanwhile changes no tone, as the
    // handle is A's.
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
    Manager().callRinging(rEv.pCall);
}

void CEngineBridge::EvCallEstablished(const engine_events::SCallPeer& rEv)
{
    // Ringback is not touched here; EvCallAnswered stops it.
    Manager().callEstablished(rEv.pCall);
}

void CEngineBridge::EvCallTerminated(const engine_events::SCallTerminated& rEv)
{
    CKavelovumoManager& rManager = Manager();
    // The manager hears first, so that the number of calls read below is taken after it has dealt
    // with the ended one.
    rManager.callTerminated(rEv.pCall, rEv.nReason);
    StopRingbackFor(rEv.pCall);
    CZevClientManager* pFacade = m_rHost.Facade();
    // With background running not allowed, the registration is kept only for the calls still going
    // on. Once the last one ends while the application is inactive, it is given up.
    if (!IsBackgroundAllowed() && rManager.Screens().pCallScreen->getCallsCount() == 0 && !IsApplicationActive() &&
        pFacade != nullptr)
    {
        pFacade->Unregister();
    }
}

void CEngineBridge::EvRegistrationStatus(const engine_events::SRegistrationStatus& rEv)
{
    // The host gets each status as it came, before the filtering in OnRegistrationStatus, which
    // ignores some of them.
    m_rHost.RegistrationReported(rEv.uStatus);
    OnRegistrationStatus(rEv.uStatus);
}

void CEngineBridge::EvEngineInitialized()
{
    m_rHost.EngineInitialized();
}

void CEngineBridge::EvEngineFinalized(const engine_events::SEngineFinalized&)
{
    m_rHost.EngineFinalized();
}

void CEngineBridge::EvRingtoneStart()
{
    StopKeyClick();
    CZevClientManager* pFacade = m_rHost.Facade();
    CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
    // The loudspeaker is chosen so the ringing is heard away from the ear, but a route of the kind
    // "other" is left alone. EvRingtoneStop goes back to the receiver.
    if (pFacade != nullptr && pAudio->GetAudioRoute() != CDarwinCoreAudioSessionHandler::eDCAS_ROUTE_OTHER)
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER));
    }
    // In the background another program may be playing: its sound is mixed in and lowered, not cut
    // off, while the ringtone sounds. This is set before the tone starts.
    if (!IsApplicationActive())
    {
        pAudio->EnableMixWithOthers(true);
        pAudio->EnableOtherAudioShouldDuck(true);
    }
    Tones().startRingtone();
}

void CEngineBridge::EvRingtoneStop()
{
    Tones().stopRingtone();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER));
    }
    // Lowering the others ends with the ringing, while mixing stays on, so their sound continues
    // at its own level.
    if (!IsApplicationActive())
    {
        CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
        pAudio->EnableOtherAudioShouldDuck(false);
        pAudio->EnableMixWithOthers(true);
    }
    m_rNotifier.CancelAll();
}

void CEngineBridge::EvCallWaitingToneStart()
{
    Tones().startCallWaitingTone();
}

void CEngineBridge::EvCallWaitingToneStop()
{
    Tones().stopCallWaitingTone();
    // A call that arrives during another one may be announced by this tone instead of the
    // ringtone, so its notice has to be withdrawn here too.
    m_rNotifier.CancelAll();
}

void CEngineBridge::EvAccessPointConnected(const engine_events::SAccessPointConnected&)
{
    // Pending means that no registration has succeeded since this connection. OnRegistrationStatus
    // raises alerts for rejections in this state which it would otherwise keep quiet.
    m_eRegistrationState = eREG_PENDING;
}

void CEngineBridge::EvAccessPointDisconnected(const engine_events::SAccessPointDisconnected& rEv)
{
    m_eRegistrationState = eREG_NO_NETWORK;
    Manager().disconnected();
    // An alert that explains the disconnection must stay readable. Otherwise, with the host still
    // reachable, the old alert is out of date and the network status is worked out anew.
    if (!KeepsAlertOnDisconnect(rEv.uReason) && m_rHost.HostReachability() != 0)
    {
        CNotificationDialog::instance().dismissCurrentNotification();
        m_rHost.UpdateNetworkStatus();
    }
}

void CEngineBridge::EvRemotePartyUpdate(const engine_events::SRemotePartyUpdate& rEv)
{
    // Without a number the peer shown so far stays.
    if (rEv.pNumber != nullptr)
    {
        Manager().changeCallPeerInfoForCall(rEv.pCall, FromCString(rEv.pNumber.get()));
    }
}

void CEngineBridge::EvMediaEstablishment(const engine_events::SMediaEstablishment& rEv)
{
    if (!rEv.bInProgress)
    {
        return;
    }
    // EvAllMediaStreamsTerminated looks at this flag, so music is not started by an end of streams
    // that no start of media came before.
    m_bRestartMusic = true;
    if (!IsApplicationActive() && m_pMusic != nullptr)
    {
        m_pMusic->Pause();
    }
}

void CEngineBridge::EvAllMediaStreamsTerminated()
{
    if (m_bRestartMusic && m_pMusic != nullptr)
    {
        m_pMusic->Play();
    }
}

void CEngineBridge::EvNoAudioInputDevice()
{
    CNotificationDialog::instance().showOneButtonNotification(Text("ErrorNoAudioInputDevice"),
                                                              Text("ErrorNoAudioInputDeviceDetails"));
}

void CEngineBridge::EvTransfereeTransfer(const engine_events::STransferResult& rEv)
{
    Manager().callTransferResults(rEv.pCall, static_cast<int32_t>(rEv.uResult), false);
    // The failed transfer's target will not answer, so a ringback still sounding for this call has
    // to end.
    if (rEv.uResult == eTRANSFER_RESULT_FAILED)
    {
        StopRingbackFor(rEv.pCall);
    }
}

void CEngineBridge::EvTransferorTransferResult(const engine_events::STransferResult& rEv)
{
    Manager().callTransferResults(rEv.pCall, static_cast<int32_t>(rEv.uResult), true);
}

void CEngineBridge::StopRingbackFor(void* pCall)
{
    // The null test matters because a failure can come without a call: a null pCall would
    // otherwise match an empty handle. The end of another call leaves the tone alone, and clearing
    // the handle lets the next outgoing call start ringback again.
    if (m_opqRingingCallId != nullptr && m_opqRingingCallId == pCall)
    {
        Tones().stopRingbackTone();
        m_opqRingingCallId = nullptr;
    }
}

void CEngineBridge::EvIncomingCall(const engine_events::SIncomingCall& rEv)
{
    StopKeyClick();
    CKavelovumoManager& rManager = Manager();
    // A call on the phone network, an outgoing call still being set up or an interrupted audio
    // session makes the line busy. The call is declined before the manager hears of it, so no
    // screen and no notice appear.
    if (systemHasGsmCalls() || rManager.callController()->isFirstCallCalling() ||
        CDarwinCoreAudioSessionHandler::Instance()->IsInterrupted())
    {
        Z3wManagerDecline(rEv.pCall, eCALL_TERMINATED_BUSY);
        return;
    }
    rManager.incomingCall(rEv.pCall, FromCString(rEv.pNumber.get()), FromCString(rEv.pDisplayName.get()));
    // Null, not merely empty, selects the plain ringing text: an active call with an empty name
    // still gets the text for a second call.
    const QString strActive = rManager.getActiveCallDisplayName();
    // The name is the caller's own text: it fills the format, never is one; the notifier escapes
    // it for the desktop.
    const std::string strBody = !strActive.isNull()
                                    ? FormatLocalized("CallWindow2ndCallFrom", {strActive.toStdString()})
                                    : platform::ui::LocalizedString("CallWindowRinging");
    // The notice leads to the call: its own click shows the call screen, Answer answers and shows
    // it, Decline declines. It is withdrawn when the ringing stops (answered or ended).
    m_rNotifier.PresentCall(
        "Kavelo-vumo", strBody, platform::ui::LocalizedString("CallWindowAccept"),
        platform::ui::LocalizedString("CallWindowDeclineButton"),
        [this, pCall = rEv.pCall](const std::string& rstrAction) { NoticeChosen(pCall, rstrAction); });
}

// Runs when the user acts on the notice, long after the event is gone, hence the handle kept by
// value in the callback. "decline" returns early and leaves the window where it is. "answer"
// accepts and goes on to show the call screen, and any other action, such as a click on the notice
// itself, only shows it.
void CEngineBridge::NoticeChosen(void* pCall, const std::string& rstrAction)
{
    CKavelovumoManager& rManager = Manager();
    if (rstrAction == "decline")
    {
        // As the call screen's Decline does.
        if (ICallScreen* pScreen = rManager.callController())
        {
            pScreen->changeCallStatus(CCallController::eENDING, pCall);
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

void CEngineBridge::OnRegistrationStatus(uint32_t uStatus)
{
    CKavelovumoManager& rManager = Manager();
    IDialPad* pDialPad = rManager.Screens().pDialPad;
    // Lost, registering and registered are settled inside the switch. What falls out of it is a
    // failure or an unknown number, sorted out below.
    switch (uStatus)
    {
    case eREGISTRATION_LOST:
    case eREGISTRATION_UNREGISTERED:
        m_eRegistrationState = eREG_NOT_REGISTERED;
        rManager.unregistered();
        pDialPad->setIsRegistering(false);
        ExitWhenUnattended();
        return;
    case eREGISTRATION_REGISTERING: pDialPad->setIsRegistering(true); return;
    case eREGISTRATION_REGISTERED:
        // The manager is asked on every success because its call stands first. The rest runs only
        // on the change to registered, so a periodic refresh does not dismiss an alert that has
        // nothing to do with it.
        if (rManager.registrationSuccess() && m_eRegistrationState != eREG_REGISTERED)
        {
            m_eRegistrationState = eREG_REGISTERED;
            CNotificationDialog::instance().dismissCurrentNotification();
            // After a success a later failure is news again, even if the user dismissed the
            // earlier one.
            m_bUserDismissedRegistrationError = false;
            rManager.registered();
            pDialPad->setIsRegistering(false);
        }
        return;
    default: break;
    }
    // Numbers beyond the last known status are dropped before the manager sees them, and the
    // manager can refuse a failure by returning false. In both cases no alert is raised.
    if (uStatus > eREGISTRATION_UNREGISTERED || !rManager.registrationFailed(static_cast<int32_t>(uStatus)))
    {
        return;
    }
    const bool bWrongCredentials =
        uStatus == eREGISTRATION_REJECTED_AUTH || uStatus == eREGISTRATION_REJECTED_FORBIDDEN;
    // This failure, a refused connection and an unreachable server are reported whatever the
    // registration state is, as they concern the connection and not the account.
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
        // No registration has succeeded since the access point connected, so the user has to learn
        // why. After a success the state has moved on, and a rejected refresh is silent unless the
        // user has asked for a reset, which the next branch handles.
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
        // Outside the pending state a reset by the user still deserves an answer, but only one:
        // the flag is cleared after the alert, so later rejections are silent.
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
    // Reached whether or not an alert was shown, so the dial pad stops showing an attempt that has
    // failed.
    pDialPad->setIsRegistering(false);
    ExitWhenUnattended();
}

void CEngineBridge::EvRegisterResponse(const engine_events::SRegisterResponse& rEv)
{
    const CSipPacket* pResponse = rEv.pResponse.get();
    if (pResponse == nullptr || pResponse->GetStatusLine() == nullptr)
    {
        return;
    }
    const unsigned uCode = pResponse->GetStatusLine()->GetStatusCode();
    // Any 2xx answer ends the reset, as integer division makes 200 and 202 both 2. Only a 200 goes
    // on to the expiry time below.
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
    // A registrar's answer lists all contacts bound to the account, other devices' too. Ours is
    // recognised by the local SIP port: with 5060 as our port, a contact at 5062 is passed over
    // and one at 5060 with expires=300 gives 300.
    for (const CSipHeader* pContact = pResponse->GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF); pContact != nullptr;
         pContact = pContact->InternalGetNextHeader(0))
    {
        // A wildcard contact holds no address to compare.
        const CSipUri* pUri = pContact->IsWildcard() ? nullptr : pContact->GetInternalNameAddr().InternalGetSipUri();
        if (pUri == nullptr || pUri->GetHostPort().GetPort() != uLocalPort)
        {
            continue;
        }
        QvResult resParam = resS_OK;
        const CToken* pExpires = pContact->GetParam("expires", &resParam);
        // A missing parameter or one that does not start with a number gives 0, which counts as no
        // answer, and the search goes on with the next contact.
        const unsigned long ulValue = pExpires != nullptr ? strtoul(pExpires->CStr(), nullptr, 10) : 0;
        // The upper bound matters where unsigned long has 64 bits: without it the cast would cut a
        // larger value down to an unrelated one.
        if (ulValue != 0 && ulValue <= 0xFFFFFFFFul)
        {
            m_uRegisterExpirationTimeResponse = static_cast<uint32_t>(ulValue);
            return;
        }
    }
    // Second choice: the Expires header applies to contacts that carry no time of their own.
    // Searched only when no contact of ours gave a usable value.
    res = resS_OK;
    const CSipHeader* pExpires = pResponse->GetHeaderList().Get(eHDR_EXPIRES, &res, 0xFFFF);
    if (pExpires != nullptr)
    {
        m_uRegisterExpirationTimeResponse =
            static_cast<uint32_t>(strtoul(pExpires->GetTokenForm().m_tok1.CStr(), nullptr, 10));
        return;
    }
    // Last choice: the registrar named no time, so the one set in the account is taken. Without an
    // active account the earlier value stays.
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    if (pAccount != nullptr)
    {
        m_uRegisterExpirationTimeResponse = pAccount->GetRegistrationTimerS();
    }
}

void CEngineBridge::EvNewLogEntry(engine_events::SNewLogEntry& rEv)
{
    if (rEv.pHandler == nullptr)
    {
        return;
    }
    CKavelovumoManager& rManager = Manager();
    ISessionLogEntryHandler::SLogEvent* pEntry = rEv.pHandler->GetLogEntry();
    // Copied out now, because the entry must not be read once the handler has been released below.
    const uint32_t uType = pEntry != nullptr ? pEntry->uType : 0;
    // Only an empty name is filled in, so a name the engine already knows is never overwritten.
    if (pEntry != nullptr && pEntry->strName.GetSize() == 0 && !rManager.compositeName().isNull())
    {
        pEntry->strName = ToCString(rManager.compositeName());
    }
    // Stored with the name before Recents hears of it.
    rEv.pHandler.reset();
    // A type can have several bits set, so the missed-call bit is tested alone. The badge is
    // updated after Recents has counted the call, since it reads that count.
    if ((uType & g_uMISSED_CALL_BIT) != 0)
    {
        rManager.Screens().pRecents->newMissedCall();
        updateApplicationBadge();
    }
}

void CEngineBridge::EvMailboxStatus(const engine_events::SMailboxStatus& rEv)
{
    const CMessageSummary* pSummary = rEv.pSummary.get();
    if (pSummary == nullptr)
    {
        return;
    }
    int32_t nNew = 0;
    int32_t nOld = 0;
    const CVList<CMessageSummary::SSummaryLine>& rLines = pSummary->GetSummaryLines();
    // Only the first summary line is counted. A line with 2 new and 5 old messages gives 2 and 5;
    // no line but the waiting flag gives -1 and 0; neither gives 0 and 0.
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
    Manager().setNumberOfNewMessages(nNew, nOld);
    updateApplicationBadge();
}

bool CEngineBridge::IsBackgroundAllowed()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Without settings the answer is yes, so that a missing facade never leads to unregistering or
    // stopping the application.
    return pSettings == nullptr || pSettings->GetBackgroundAllowed();
}

bool CEngineBridge::IsApplicationActive() const
{
    return CDarwinCoreAudioSessionHandler::Instance()->IsApplicationActive();
}

void CEngineBridge::ExitWhenUnattended()
{
    // Both must hold: the user does not allow background running, and the application is not in
    // front. The host decides how to stop.
    if (!IsBackgroundAllowed() && !IsApplicationActive())
    {
        m_rHost.StopUnattended();
    }
}

// ---------------------------------------------------------------------------------------------
// Reachability and registration messages

bool CEngineBridge::NetworkReport(int nOld, int nNew, bool bPacketDataAllowed, int& rnState, int& rnType, int& rnStored)
{
    // The networks are 0 for none, 1 for Wi-Fi and 2 for cellular. The state tells what became of
    // the network named by the type: 0 there, 1 being left, 2 gone. From 2 to 1 gives type
    // cellular, state 1, stored 1; from 1 to 0 gives type Wi-Fi, state 2, stored 0.
    const int nWIFI = 1;
    const int nCELLULAR = 2;
    rnStored = nNew;
    rnState = -1;
    if (nOld == 2)
    {
        rnType = nCELLULAR;
        if (nNew == 2)
        {
            // Cellular that may not carry data counts as no network: it is reported as gone and
            // stored as 0 instead of 2.
            rnState = bPacketDataAllowed ? 0 : 2;
            rnStored = bPacketDataAllowed ? 2 : 0;
        }
        else
        {
            // To Wi-Fi: leaving cellular data; to nothing: it is gone.
            rnState = nNew == 1 ? 1 : 2;
        }
    }
    else if (nOld == 1)
    {
        // The type is the network being left, so a change from Wi-Fi to cellular reports Wi-Fi as
        // gone, not cellular as found.
        rnType = nWIFI;
        rnState = nNew == 1 ? 0 : 2;
    }
    else if (nNew == 2)
    {
        rnType = nCELLULAR;
        // Nothing was there before, so cellular without permission for data changes nothing and
        // makes no report.
        rnState = bPacketDataAllowed ? 0 : -1;
    }
    else if (nNew == 1)
    {
        rnType = nWIFI;
        rnState = 0;
    }
    // False tells the caller that there is nothing to report. From none to none the type is not
    // written at all, so it must not be read then.
    return rnState >= 0;
}

void CEngineBridge::updateNetworkStatus()
{
    m_rHost.UpdateNetworkStatus();
}

void CEngineBridge::showServerUnreachableMessage()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Without settings the warning is shown, since nobody can have turned it off.
    if (pSettings != nullptr && !pSettings->IsServerUnreachableWarningEnabled())
    {
        return;
    }
    // The second button comes back to clickedButtonAtIndex as index 1, which turns this warning
    // off for good.
    CNotificationDialog::instance().showTwoButtonNotificationWithSecondButton(
        Text("ServerUnreachableTitle"), Text("ServerUnreachableText"), Text("DismissForever"), this);
}

void CEngineBridge::showRegistrationErrorMessage(const QString& rstrTitle, const QString& rstrMessage)
{
    // The dismissal silences these messages only; the unreachable-server warning follows its own
    // setting.
    if (!m_bUserDismissedRegistrationError)
    {
        CNotificationDialog::instance().showOneButtonNotification(rstrTitle, rstrMessage, this);
    }
}

void CEngineBridge::clickedButtonAtIndex(int nIndex)
{
    // Both kinds of alert name this object as their listener, and the index alone arrives. Index 0
    // is the plain dismissal on either of them; index 1 exists only on the unreachable-server
    // warning.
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
        pSettings->EnableServerUnreachableWarning(false);
        // Saved at once, so that the choice outlives this run.
        pSettings->SaveSettings();
    }
}

// ---------------------------------------------------------------------------------------------
// Engine commands

void CEngineBridge::Dial(const QString& rstrNumber, const QString& rstrName, void** ppCall)
{
    *ppCall = nullptr;
    // Checked before anything else: a call on the phone network gets an alert of its own, and the
    // manager is not told of a failed call. The caller finds a null handle.
    if (systemHasGsmCalls())
    {
        CNotificationDialog::instance().showOneButtonNotification(Text("GsmCallActiveTitle"),
                                                                  Text("GsmCallActiveText"));
        return;
    }
    StopKeyClick();
    CZevClientManager* pFacade = m_rHost.Facade();
    // A local handle, so that the caller's stays null unless the engine has accepted the call.
    void* pCall = nullptr;
    const QvResult res = pFacade != nullptr
                             ? pFacade->MakeCall(ToCString(rstrNumber), ToCString(rstrName), pCall, false, true, false)
                             : resFE_FAIL;
    if (QV_FAILED(res))
    {
        // There is no handle and no SIP status yet, hence null, 0 and an empty reason. A missing
        // facade takes the same path as a refusal by the engine.
        CKavelovumoManager::instance().callFailed(nullptr, 0, QStringLiteral(""));
        return;
    }
    *ppCall = pCall;
}

void CEngineBridge::Z3wManagerDial(const QString& rstrNumber, const QString& rstrName, void** ppCall)
{
    Dial(rstrNumber, rstrName, ppCall);
}

void CEngineBridge::Z3wManagerCallVoiceMail(void** ppCall)
{
    *ppCall = nullptr;
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    // Without an account there is no voicemail number to call.
    if (pAccount == nullptr)
    {
        return;
    }
    // Goes through Dial, so the check for phone-network calls and the failure report apply here as
    // well.
    Dial(QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()), Text("Voicemail"), ppCall);
}

void CEngineBridge::Z3wManagerTransferCallWithId(void* pCall, const QString& rstrNumber)
{
    StopKeyClick();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // The target is put into its dialable form here, while Dial passes its number on
        // unchanged.
        pFacade->TransferCall(pCall, ToCString(validateAndTransformNumber(rstrNumber)));
    }
}

void CEngineBridge::Z3wManagerTransferCallWithId(void* pCall, void* pOtherCall)
{
    StopKeyClick();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // Here the target is a call already in progress, so there is no number to transform.
        pFacade->TransferCall(pCall, pOtherCall);
    }
}

void CEngineBridge::Z3wManagerAccept(void* pCall)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->AnswerCall(pCall);
    }
}

void CEngineBridge::Z3wManagerDecline(void* pCall)
{
    Z3wManagerDecline(pCall, 4);
}

// Hanging up, declining and turning away a call as busy all end here; they differ only in the
// reason.
void CEngineBridge::Z3wManagerDecline(void* pCall, int32_t nReason)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->TerminateCall(pCall, static_cast<ECallTerminatedReason>(nReason));
    }
}

void CEngineBridge::Z3wManagerHangup(void* pCall)
{
    Z3wManagerDecline(pCall, eCALL_TERMINATED_NORMAL);
}

void CEngineBridge::Z3wManagerSetLoudSpeaker(bool bOn)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(bOn ? ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER
                                                        : ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER));
    }
}

void CEngineBridge::Z3wManagerMuteMicrophone(bool bMute)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->MuteMicrophoneA(bMute);
    }
}

void CEngineBridge::Z3wManagerSetHoldState(bool bHold, void* pCall)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    if (pFacade == nullptr)
    {
        return;
    }
    if (bHold)
    {
        pFacade->Hold(pCall);
    }
    else
    {
        pFacade->Resume(pCall);
    }
}

void CEngineBridge::Z3wManagerSendDTMF(const QString& rstrDigits, void* pCall)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->SendDTMF(pCall, ToCString(rstrDigits));
    }
}

// The manager reports each failed call here after its alert; nothing more is done with the code.
void CEngineBridge::Z3wManagerCallFailedWithCode(int32_t)
{
}

void CEngineBridge::startEngineAndSetupReachability()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    if (pFacade != nullptr)
    {
        // The engine is started before reachability is set up. The latter runs even without a
        // facade.
        pFacade->StartEngine(nullptr);
    }
    setupReachability();
}

void CEngineBridge::setupReachability()
{
    m_rHost.SetupReachability();
}

namespace
{
void FillAccount(CZezuzAccountSettings& rAccount, const QString& rstrUser, const QString& rstrPassword,
                 const QString& rstrRegistrar, const QString& rstrVoicemail)
{
    rAccount.SetAccountName("Kavelo-vumo", true);
    rAccount.SetUsername(rstrUser.toUtf8().constData());
    // The password goes to the account only: never to the interface log, a trace or an alert.
    rAccount.SetPassword(rstrPassword.toUtf8().constData());
    // Held in a variable because the parser works on a pointer into these bytes, which must live
    // until it is done.
    const QByteArray registrar = rstrRegistrar.toUtf8();
    CHostPort hostPort;
    const char* pcPos = registrar.constData();
    // A registrar that cannot be parsed leaves the account's address and port as they are.
    // "host:5070" sets both, while "host" alone sets the address and keeps the account's port.
    if (QV_SUCCEEDED(hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pcPos)))
    {
        rAccount.SetRegistrarAddress(hostPort.GetHost().CStr());
        if (hostPort.GetPort() != 0)
        {
            rAccount.SetRegistrarPort(hostPort.GetPort());
        }
    }
    // An empty voicemail number means none was given and does not erase the one in the account.
    if (!rstrVoicemail.isEmpty())
    {
        rAccount.SetVoicemailNumber(rstrVoicemail.toUtf8().constData());
    }
}
}  // namespace

void CEngineBridge::Z3wStartEngine(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                                   const QString& rstrVoicemail, const QString&, bool)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    if (pSettings == nullptr)
    {
        return;
    }
    CZezuzAccountSettings* pAccount = pSettings->GetActiveAccount();
    // Meant for the first set-up, when no account exists. Where the assertion lets execution go
    // on, the existing account is filled in instead of a second one being added.
    QvAssert(pAccount == nullptr);
    // A new account comes with a reference of ours; the settings keep their own.
    CZezuzAccountSettings* pAdded = nullptr;
    if (pAccount == nullptr)
    {
        pAdded = pSettings->AddAndCommitAccount();
        if (pAdded == nullptr)
        {
            return;
        }
        pAdded->Enable(true, true);
        pAccount = pAdded;
    }
    FillAccount(*pAccount, rstrUser, rstrPassword, rstrRegistrar, rstrVoicemail);
    // Released only after the last use through pAccount, which is the same object. An account that
    // already existed brought no reference of ours and must not be released.
    if (pAdded != nullptr)
    {
        pAdded->Release();
    }
    // The account is complete and saved before the engine starts with it.
    pSettings->SaveZurezadeSettings();
    startEngineAndSetupReachability();
}

void CEngineBridge::refreshRegistration()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->RefreshRegistration();
    }
    // Codec or other media settings may have changed as well, so they are passed on with the
    // refresh, also when there was no registration to refresh.
    updateMediaConfiguration();
}

void CEngineBridge::resetRegistration()
{
    // Both flags are set before the engine is asked, so that the answer already finds them: a
    // failure may be shown again, and one is shown even outside the pending state.
    m_bUserDismissedRegistrationError = false;
    m_bResetingRegistration = true;
    setupReachability();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->ResetRegistration();
    }
    updateMediaConfiguration();
}

void CEngineBridge::updateMediaConfiguration()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->UpdateMediaConfigurationA();
    }
}

void CEngineBridge::logout()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // The manager signs out first, with or without a facade. If it returns false, the registration
    // stays.
    if (CKavelovumoManager::instance().signout() && pFacade != nullptr)
    {
        pFacade->Unregister();
    }
}

bool CEngineBridge::systemHasGsmCalls()
{
    return m_rTelephony.HasCurrentCalls();
}

bool CEngineBridge::isAppInactive()
{
    return !IsApplicationActive();
}

int CEngineBridge::selectedTabId()
{
    return m_rHost.SelectedTabId();
}

// ---------------------------------------------------------------------------------------------
// Numbers, history, schemes

QString CEngineBridge::validateAndTransformNumber(const QString& rstrNumber)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // The returned text is ours to delete. Null means no facade or no result, and the number is
    // then used as it was given.
    CString* pResult =
        pFacade != nullptr ? pFacade->ValidateAndTransformPhoneNumber(ToCString(rstrNumber), false) : nullptr;
    const QString str = pResult != nullptr ? FromCString(pResult) : rstrNumber;
    // The text has been copied above, and deleting a null pointer does nothing.
    delete pResult;
    return str;
}

bool CEngineBridge::isSipUri(const QString& rstrText)
{
    return CZevClientManager::IsSipUri(ToCString(rstrText));
}

unsigned CEngineBridge::getHistoryViewSize()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    return pFacade != nullptr ? pFacade->GetCallLog().GetViewSize() : 0;
}

namespace
{
// Index 0 is the newest entry of the view.
ISessionLogEntryHandler::SLogEvent* HistoryEntry(CZevClientManager* pFacade, unsigned uIndex)
{
    if (pFacade == nullptr)
    {
        return nullptr;
    }
    // The log counts from the oldest entry, the screen from the newest. With 5 entries, index 0
    // reads entry 4 and index 4 reads entry 0. Index 5 gives null, and that test also keeps the
    // unsigned subtraction from wrapping around.
    const unsigned uSize = pFacade->GetCallLog().GetViewSize();
    return uIndex < uSize ? pFacade->GetCallLog().GetEvent(uSize - uIndex - 1) : nullptr;
}
}  // namespace

QString CEngineBridge::getHistoryEventTime(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    // An index outside the view gives a null text, here and in the other getters. The parts are
    // padded with zeros, as in 07:05:09.
    return p != nullptr ? QString::asprintf("%02u:%02u:%02u", p->uHour, p->uMinute, p->uSecond) : QString();
}

QString CEngineBridge::getHistoryEventDate(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    return p != nullptr ? QString::asprintf("%04u/%02u/%02u", p->uYear, p->uMonth, p->uDay) : QString();
}

QString CEngineBridge::getHistoryEventPhoneNumber(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    return p != nullptr ? FromCString(&p->strNumber) : QString();
}

QString CEngineBridge::getHistoryEventPeer(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    if (p == nullptr)
    {
        return QString();
    }
    // An entry without a name shows its number, so a row has a caption whenever either is known.
    return FromCString(p->strName.GetSize() != 0 ? &p->strName : &p->strNumber);
}

void CEngineBridge::applyHistoryFilter(int nFilter)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // Numbers 0 to 3 pick a mask; any other leaves the view as it is. A new filter changes which
    // entries the view holds, so sizes and indexes read before it no longer apply.
    if (pFacade != nullptr && nFilter >= 0 && nFilter < static_cast<int>(std::size(g_anHISTORY_MASKS)))
    {
        pFacade->GetCallLog().ApplyFilter(static_cast<unsigned>(g_anHISTORY_MASKS[nFilter]));
    }
}

void CEngineBridge::clearHistory()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->GetCallLog().EraseAll();
    }
}

QString CEngineBridge::isSupportedScheme(const QString& rstrUrl)
{
    // The type of the URL's scheme as the bundle declares it, null for one it does not know. The
    // two tests below compare this text, so they are both false for an unknown scheme.
    const std::string strType = platform::ui::CBundle::UrlTypeOf(rstrUrl.toStdString());
    return strType.empty() ? QString() : QString::fromStdString(strType);
}

bool CEngineBridge::isSupportedSipScheme(const QString& rstrUrl)
{
    return isSupportedScheme(rstrUrl) == QLatin1String("CallUris");
}

bool CEngineBridge::isSupportedActionScheme(const QString& rstrUrl)
{
    return isSupportedScheme(rstrUrl) == QLatin1String("Action");
}

int CEngineBridge::ApplicationBadgeCount()
{
    const CKavelovumoManager& rManager = CKavelovumoManager::instance();
    const IRecentsScreen* pRecents = rManager.Screens().pRecents;
    const unsigned uMissed = pRecents != nullptr ? pRecents->getMissedCallsCount() : 0;
    // -1 says messages wait without their number: nothing to add.
    const int nNew = rManager.numberNewMsg() > 0 ? rManager.numberNewMsg() : 0;
    // The missed calls are capped at what is left below INT32_MAX, so the sum cannot overflow. 3
    // missed calls and 2 new messages give 5; with -1 messages the result is 3.
    return static_cast<int>(std::min<unsigned>(uMissed, INT32_MAX - nNew)) + nNew;
}

void CEngineBridge::updateApplicationBadge()
{
    QVLog("[iKaveloVumoAppDelegate updateApplicationBadge]");
    // Counted afresh each time from the missed calls and the messages, so the badge cannot drift
    // from them. Callers must change those counts first.
    platform::ui::CApplicationBadge::Set(ApplicationBadgeCount());
}

void CEngineBridge::playSound(int nSound)
{
    // Without a click player the request is only logged.
    if (m_pKeyClicks != nullptr)
    {
        m_pKeyClicks->playSound(nSound);
        return;
    }
    QVLog("[iKaveloVumoAppDelegate playSound:%d]", nSound);
}

void CEngineBridge::StopKeyClick()
{
    if (m_pKeyClicks != nullptr)
    {
        // Called before ringing, dialling and transferring, so that a key tone still playing does
        // not run into the sound of the call.
        m_pKeyClicks->stopDtmfPlayback();
    }
}

// Until the ringtone screens come: written to the interface log.

void CEngineBridge::selectRingtone(const QString& rstrName)
{
    QVLog("[iKaveloVumoAppDelegate selectRingtone:%s]", rstrName.toUtf8().constData());
    // Tested for null here, unlike in Tones(), so a ringtone can be chosen before the tone handler
    // exists; the choice is then only logged.
    if (IRingtoneHandler* pTones = CKavelovumoManager::instance().Screens().pTones)
    {
        pTones->selectRingtone(rstrName.toStdString());
    }
}
