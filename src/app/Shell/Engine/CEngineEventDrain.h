// Takes each signal record the engine queued, on the main thread and in order, and turns it into
// calls on the manager, the tones, the alerts and the screens; tells the user when the server
// cannot be reached or registration failed; and keeps what the events leave: the registration's
// state, the call ringing back, the registration's lifetime. Main thread only.
#pragma once

#include <stdint.h>

#include <QMetaObject>
#include <QString>
#include <string>
#include <vector>

#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Engine/EngineEvents.h"

class CEngineCommands;
class CEngineHistory;
class CKavelovumoManager;
class CMarshaler;
class IEngineBridgeHost;
class IRingtoneHandler;

namespace platform
{
namespace ui
{
class IDesktopNotifier;
class IMusicPlayer;
}  // namespace ui
}  // namespace platform

struct SEngineRegistration
{
    // 0 no network access, 1 network access up and registration pending, 2 not registered,
    // 3 registered.
    enum ERegistrationState
    {
        eREG_NO_NETWORK = 0,
        eREG_PENDING = 1,
        eREG_NOT_REGISTERED = 2,
        eREG_REGISTERED = 3
    };
    static constexpr unsigned uMAX_SIGNAL = 51;
};

class CEngineEventDrain : public SEngineRegistration,
                          public INotificationDialogDelegate,
                          private engine_events::IEngineEventHandler
{
public:
    // Declining an incoming call, dialling and the key clicks go through rCommands; the badge and
    // the settings through rHistory.
    CEngineEventDrain(IEngineBridgeHost& rHost, platform::ui::IDesktopNotifier& rNotifier, CKavelovumoManager& rManager,
                      CNotificationDialog& rDialog, CEngineCommands& rCommands, CEngineHistory& rHistory);
    ~CEngineEventDrain();
    CEngineEventDrain(const CEngineEventDrain&) = delete;
    CEngineEventDrain& operator=(const CEngineEventDrain&) = delete;

    // Takes every queued record of the facade, in order.
    void Drain();
    // One record: its signal is handled and everything it owns freed, and the record deleted.
    void Dispatch(CMarshaler* pRecord);

    // Registration messages.
    void showServerUnreachableMessage();
    void showRegistrationErrorMessage(const QString& rstrTitle, const QString& rstrMessage);
    void clickedButtonAtIndex(int nIndex) override;
    // The user reset the registration: its alerts show again, and its next result is the reset's.
    void RegistrationReset()
    {
        m_bUserDismissedRegistrationError = false;
        m_bResetingRegistration = true;
    }

    // The desktop's music player, paused for a call that starts while the application is not in
    // front and played again when the call's media ends; null for none.
    void SetMusicPlayer(platform::ui::IMusicPlayer* pMusic) { m_pMusic = pMusic; }
    // The wait dialog of a lengthy operation, closed by the next signal; the drain owns it.
    void SetWaitDialog(CWaitDialog* pDialog);

    int RegistrationState() const { return m_eRegistrationState; }
    void* RingingCallId() const { return m_opqRingingCallId; }
    uint32_t RegisterExpirationTimeResponse() const { return m_uRegisterExpirationTimeResponse; }
    bool UserDismissedRegistrationError() const { return m_bUserDismissedRegistrationError; }
    bool RestartMusic() const { return m_bRestartMusic; }
    bool bResetingRegistration() const { return m_bResetingRegistration; }
    void setBResetingRegistration(bool b) { m_bResetingRegistration = b; }
    // Records handled since the start (a benchmark and a test count them).
    uint64_t HandledCount() const { return m_uHandled; }

private:
    // The engine's events.
    void EvIncomingCall(const engine_events::SIncomingCall& rEv) override;
    // The user chose on the incoming call's notice: "default", "answer" or "decline".
    void NoticeChosen(void* pCall, const std::string& rstrAction);
    void EvCallAnswered(const engine_events::SCallPeer& rEv) override;
    void EvCallFailed(const engine_events::SCallFailed& rEv) override;
    void EvCallProgress(const engine_events::SCallProgress& rEv) override;
    void EvCallEstablished(const engine_events::SCallPeer& rEv) override;
    void EvCallTerminated(const engine_events::SCallTerminated& rEv) override;
    void EvRegistrationStatus(const engine_events::SRegistrationStatus& rEv) override;
    void EvRingtoneStart() override;
    void EvRingtoneStop() override;
    void EvCallWaitingToneStart() override;
    void EvCallWaitingToneStop() override;
    void EvAccessPointConnected(const engine_events::SAccessPointConnected& rEv) override;
    void EvAccessPointDisconnected(const engine_events::SAccessPointDisconnected& rEv) override;
    void EvMailboxStatus(const engine_events::SMailboxStatus& rEv) override;
    void EvNewLogEntry(engine_events::SNewLogEntry& rEv) override;
    void EvRemotePartyUpdate(const engine_events::SRemotePartyUpdate& rEv) override;
    void EvEngineInitialized() override;
    void EvRegisterResponse(const engine_events::SRegisterResponse& rEv) override;
    void EvMediaEstablishment(const engine_events::SMediaEstablishment& rEv) override;
    void EvAllMediaStreamsTerminated() override;
    void EvEngineFinalized(const engine_events::SEngineFinalized& rEv) override;
    void EvNoAudioInputDevice() override;
    void EvTransfereeTransfer(const engine_events::STransferResult& rEv) override;
    void EvTransferorTransferResult(const engine_events::STransferResult& rEv) override;

    // The caller as the call screen names them: the contact, else the name the call came with, else
    // its number (a SIP address's user part that is one) or address.
    QString CallerOf(const QString& rstrNumber, const QString& rstrName);
    void PresentCallNotice();
    // The open notice of a call that rang before the first contact index, named anew from it.
    void RenameCallNotice();
    void CloseCallNotice();
    void OnRegistrationStatus(uint32_t uStatus);
    void StopRingbackFor(void* pCall);
    void ExitWhenUnattended();
    bool IsApplicationActive() const;
    IRingtoneHandler& Tones();

    IEngineBridgeHost& m_rHost;
    platform::ui::IDesktopNotifier& m_rNotifier;
    CKavelovumoManager& m_rManager;
    CNotificationDialog& m_rDialog;
    CEngineCommands& m_rCommands;
    CEngineHistory& m_rHistory;
    platform::ui::IMusicPlayer* m_pMusic = nullptr;
    CWaitDialog* m_pWaitDialog = nullptr;
    int m_eRegistrationState = eREG_NO_NETWORK;
    void* m_opqRingingCallId = nullptr;
    uint32_t m_uRegisterExpirationTimeResponse = 0;
    bool m_bUserDismissedRegistrationError = false;
    bool m_bRestartMusic = false;
    bool m_bResetingRegistration = false;
    uint64_t m_uHandled = 0;
    // Records of calls that came before the first contact index was built, by no name yet: stored
    // once it is, with the name it gives.
    std::vector<engine_events::SNewLogEntry> m_vecUnnamedEntries;
    QMetaObject::Connection m_contactsBuilt;
    // The incoming call whose notice is open (none: pCall null), and what the notice says of it.
    struct SCallNotice
    {
        void* pCall = nullptr;
        QString strNumber;
        QString strName;
        QString strCaller;
        // It rang before the first contact index was built.
        bool bAwaitingContacts = false;
        // It says only that a call rings.
        bool bPlain = false;
    };
    SCallNotice m_stCallNotice;
};
