// Between the engine and the screens: the manager's one delegate, which ties three parts
// together: the event drain (CEngineEventDrain), the engine commands (CEngineCommands) and the
// history and settings access (CEngineHistory). What belongs to the launch and the stop (the
// facade, the engine's first signal, the orderly stop) they ask of the host. Main thread only.
#pragma once

#include <stdint.h>

#include <QString>

#include "app/Shell/Engine/CEngineCommands.h"
#include "app/Shell/Engine/CEngineEventDrain.h"
#include "app/Shell/Engine/CEngineHistory.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Engine/EngineEvents.h"

class CMarshaler;
class CZevClientManager;
class CKeyClicks;

namespace platform
{
namespace ui
{
class IDesktopNotifier;
class IMusicPlayer;
class ITelephony;
}  // namespace ui
}  // namespace platform

class IEngineBridgeHost
{
public:
    // Null before the launch step that creates it.
    virtual CZevClientManager* Facade() = 0;
    // The engine reported that it runs, that it ended, a registration status.
    virtual void EngineInitialized() = 0;
    virtual void EngineFinalized() = 0;
    virtual void RegistrationReported(uint32_t uStatus) = 0;
    // The application may not stay in the background: the process ends with 0 through the
    // orderly stop.
    virtual void StopUnattended() = 0;
    // The server host's reachability: 0 none, 1 Wi-Fi or wired, 2 cellular data.
    virtual int HostReachability() = 0;
    virtual void UpdateNetworkStatus() = 0;
    virtual void SetupReachability() = 0;
    // The port the engine's SIP transport listens on; 0 before it runs.
    virtual uint16_t LocalSipPort() = 0;
    // The tab shown now (its id), -1 for none.
    virtual int SelectedTabId() = 0;
    // The window up and in front (from the tray, from under others); nothing without one.
    virtual void BringWindowUp() {}

protected:
    ~IEngineBridgeHost() = default;
};

class CEngineBridge : public SEngineRegistration, public IKavelovumoManagerDelegate
{
public:
    // The manager and the dialog: the program's own unless a test gives others.
    CEngineBridge(IEngineBridgeHost& rHost, platform::ui::ITelephony& rTelephony,
                  platform::ui::IDesktopNotifier& rNotifier,
                  CKavelovumoManager& rManager = CKavelovumoManager::instance(),
                  CNotificationDialog& rDialog = CNotificationDialog::instance());
    CEngineBridge(const CEngineBridge&) = delete;
    CEngineBridge& operator=(const CEngineBridge&) = delete;

    // The event drain's, which the bridge ties to the commands and the history.
    void Drain() { m_drain.Drain(); }
    void Dispatch(CMarshaler* pRecord) { m_drain.Dispatch(pRecord); }

    // The report (state, type) of a change of the host's status from nOld to nNew with the
    // packet-data preference; false for none. rnStored: the status kept afterwards.
    static bool NetworkReport(int nOld, int nNew, bool bPacketDataAllowed, int& rnState, int& rnType, int& rnStored);

    // Registration messages.
    void showServerUnreachableMessage() { m_drain.showServerUnreachableMessage(); }
    void showRegistrationErrorMessage(const QString& rstrTitle, const QString& rstrMessage)
    {
        m_drain.showRegistrationErrorMessage(rstrTitle, rstrMessage);
    }

    void SetMusicPlayer(platform::ui::IMusicPlayer* pMusic) { m_drain.SetMusicPlayer(pMusic); }
    // The key clicks of the dial pad and the keypad; null plays none.
    void SetKeyClicks(CKeyClicks* pKeyClicks) { m_commands.SetKeyClicks(pKeyClicks); }
    void SetWaitDialog(CWaitDialog* pDialog) { m_drain.SetWaitDialog(pDialog); }

    int RegistrationState() const { return m_drain.RegistrationState(); }
    void* RingingCallId() const { return m_drain.RingingCallId(); }
    uint32_t RegisterExpirationTimeResponse() const { return m_drain.RegisterExpirationTimeResponse(); }
    bool UserDismissedRegistrationError() const { return m_drain.UserDismissedRegistrationError(); }
    bool RestartMusic() const { return m_drain.RestartMusic(); }
    bool bResetingRegistration() const { return m_drain.bResetingRegistration(); }
    void setBResetingRegistration(bool b) { m_drain.setBResetingRegistration(b); }
    uint64_t HandledCount() const { return m_drain.HandledCount(); }

    // ---- what the manager asks: history and settings ----
    QString isSupportedScheme(const QString& rstrUrl) override { return CEngineHistory::isSupportedScheme(rstrUrl); }
    bool isSupportedSipScheme(const QString& rstrUrl) override { return CEngineHistory::isSupportedSipScheme(rstrUrl); }
    bool isSupportedActionScheme(const QString& rstrUrl) override
    {
        return CEngineHistory::isSupportedActionScheme(rstrUrl);
    }
    void updateApplicationBadge() override { m_history.updateApplicationBadge(); }
    // Missed calls not yet seen plus new voicemail messages, of the program's manager.
    static int ApplicationBadgeCount() { return CEngineHistory::ApplicationBadgeCount(CKavelovumoManager::instance()); }
    bool isSipUri(const QString& rstrText) override { return CEngineHistory::isSipUri(rstrText); }
    QString validateAndTransformNumber(const QString& rstrNumber) override
    {
        return m_history.validateAndTransformNumber(rstrNumber);
    }
    void selectRingtone(const QString& rstrName) override { m_history.selectRingtone(rstrName); }
    void clearHistory() override { m_history.clearHistory(); }
    QString getHistoryEventTime(unsigned uIndex) override { return m_history.getHistoryEventTime(uIndex); }
    QString getHistoryEventDate(unsigned uIndex) override { return m_history.getHistoryEventDate(uIndex); }
    QString getHistoryEventPhoneNumber(unsigned uIndex) override
    {
        return m_history.getHistoryEventPhoneNumber(uIndex);
    }
    QString getHistoryEventPeer(unsigned uIndex) override { return m_history.getHistoryEventPeer(uIndex); }
    QString getHistoryEventReason(unsigned uIndex) override { return m_history.getHistoryEventReason(uIndex); }
    unsigned getHistoryViewSize() override { return m_history.getHistoryViewSize(); }
    void applyHistoryFilter(int nFilter) override { m_history.applyHistoryFilter(nFilter); }

    // ---- what the manager asks: engine commands ----
    void playSound(int nSound) override { m_commands.PlaySound(nSound); }
    void Z3wManagerSendDTMF(const QString& rstrDigits, void* pCall) override { m_commands.SendDTMF(rstrDigits, pCall); }
    void Z3wManagerSetHoldState(bool bHold, void* pCall) override { m_commands.SetHoldState(bHold, pCall); }
    void Z3wManagerMuteMicrophone(bool bMute) override { m_commands.MuteMicrophone(bMute); }
    void Z3wManagerSetLoudSpeaker(bool bOn) override { m_commands.SetLoudSpeaker(bOn); }
    void Z3wManagerDecline(void* pCall, int32_t nReason) override { m_commands.Decline(pCall, nReason); }
    void Z3wManagerDecline(void* pCall) override { m_commands.Decline(pCall, CEngineCommands::nDECLINED_BY_USER); }
    void Z3wManagerAccept(void* pCall) override { m_commands.Accept(pCall); }
    void Z3wManagerHangup(void* pCall) override;
    void Z3wManagerCallVoiceMail(void** ppCall) override { m_commands.CallVoiceMail(ppCall); }
    void Z3wManagerTransferCallWithId(void* pCall, void* pOtherCall) override
    {
        m_commands.TransferCall(pCall, pOtherCall);
    }
    void Z3wManagerTransferCallWithId(void* pCall, const QString& rstrNumber) override
    {
        m_commands.TransferCall(pCall, rstrNumber);
    }
    // The manager reports each failed call here after its alert; nothing more is done with the code.
    void Z3wManagerCallFailedWithCode(int32_t) override {}
    void Z3wManagerDial(const QString& rstrNumber, const QString& rstrName, void** ppCall) override
    {
        m_commands.Dial(rstrNumber, rstrName, ppCall);
    }
    bool systemHasGsmCalls() override { return m_commands.SystemHasGsmCalls(); }
    void logout() override { m_commands.Logout(); }
    void refreshRegistration() override { m_commands.RefreshRegistration(); }
    void resetRegistration() override;
    void updateMediaConfiguration() override { m_commands.UpdateMediaConfiguration(); }
    void startEngineAndSetupReachability() override { m_commands.StartEngineAndSetupReachability(); }
    void Z3wStartEngine(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                        const QString& rstrVoicemail, const QString&, bool) override
    {
        m_commands.StartEngine(rstrUser, rstrPassword, rstrRegistrar, rstrVoicemail);
    }

    // ---- what the manager asks: the host ----
    void updateNetworkStatus() override;
    bool isAppInactive() override;
    void setupReachability() override;
    int selectedTabId() override;

private:
    IEngineBridgeHost& m_rHost;
    CEngineHistory m_history;
    CEngineCommands m_commands;
    CEngineEventDrain m_drain;
};
