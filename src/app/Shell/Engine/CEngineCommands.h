// The engine commands the manager asks for: dial, answer, decline, hang up, hold, transfer,
// tones, the account's start and the registration's refresh, reset and end. Each goes to the
// facade the host holds; without one (before the launch, after the stop) it does nothing.
// Main thread only.
#pragma once

#include <stdint.h>

#include <QString>

class CEngineHistory;
class CKavelovumoManager;
class CKeyClicks;
class CNotificationDialog;
class IEngineBridgeHost;

namespace platform
{
namespace ui
{
class ITelephony;
}  // namespace ui
}  // namespace platform

class CEngineCommands
{
public:
    // The reason the engine is given when the user declines a call.
    static constexpr int32_t nDECLINED_BY_USER = 4;

    CEngineCommands(IEngineBridgeHost& rHost, platform::ui::ITelephony& rTelephony, CKavelovumoManager& rManager,
                    CNotificationDialog& rDialog, CEngineHistory& rHistory);
    CEngineCommands(const CEngineCommands&) = delete;
    CEngineCommands& operator=(const CEngineCommands&) = delete;

    // The key clicks of the dial pad and the keypad; null plays none.
    void SetKeyClicks(CKeyClicks* pKeyClicks) { m_pKeyClicks = pKeyClicks; }

    // *ppCall: the new call, null when none was placed (a GSM call runs, the engine refused).
    void Dial(const QString& rstrNumber, const QString& rstrName, void** ppCall);
    void CallVoiceMail(void** ppCall);
    void TransferCall(void* pCall, const QString& rstrNumber);
    void TransferCall(void* pCall, void* pOtherCall);
    void Accept(void* pCall);
    void Decline(void* pCall, int32_t nReason);
    void SetLoudSpeaker(bool bOn);
    void MuteMicrophone(bool bMute);
    void SetHoldState(bool bHold, void* pCall);
    void SendDTMF(const QString& rstrDigits, void* pCall);
    void PlaySound(int nSound);
    // An unfinished key click ends before a call's audio starts.
    void StopKeyClick();

    void StartEngineAndSetupReachability();
    void StartEngine(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                     const QString& rstrVoicemail);
    void RefreshRegistration();
    void ResetRegistration();
    void UpdateMediaConfiguration();
    void Logout();
    bool SystemHasGsmCalls();

private:
    IEngineBridgeHost& m_rHost;
    platform::ui::ITelephony& m_rTelephony;
    CKavelovumoManager& m_rManager;
    CNotificationDialog& m_rDialog;
    CEngineHistory& m_rHistory;
    CKeyClicks* m_pKeyClicks = nullptr;
};
