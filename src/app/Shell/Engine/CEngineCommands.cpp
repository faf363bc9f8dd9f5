/*
 * Carries the user's call, audio and registration requests to the engine. Commands that need the
 * facade ask the host for it at each call, because it is null until a launch step creates it;
 * without one, nothing reaches the engine, and only dialling reports a failed call. Starting with
 * sign-in data fills the account, saves the settings, starts the engine and then sets up
 * reachability. Dialling and transferring first stop a key click that may still be playing.
 */
#include "app/Shell/Engine/CEngineCommands.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CHostPort.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CEngineHistory.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Engine/EngineText.h"
#include "app/Shell/QVLog.h"
#include "app/Shell/ShellText.h"
#include "platform/ui/ITelephony.h"

namespace
{
using engine_text::ToCString;
using shell_text::Text;

// Writes the sign-in data into the account. A registrar that does not parse leaves the account's
// address and port as they were, and an empty voicemail number leaves the earlier one.
void FillAccount(CZezuzAccountSettings& rAccount, const QString& rstrUser, const QString& rstrPassword,
                 const QString& rstrRegistrar, const QString& rstrVoicemail)
{
    rAccount.SetAccountName("Kavelo-vumo", true);
    rAccount.SetUsername(rstrUser.toUtf8().constData());
    // The password goes to the account only: never to the interface log, a trace or an alert.
    rAccount.SetPassword(rstrPassword.toUtf8().constData());
    // The byte array needs a name of its own: pcPos points into it during parsing and would dangle
    // with a temporary.
    const QByteArray registrar = rstrRegistrar.toUtf8();
    CHostPort hostPort;
    const char* pcPos = registrar.constData();
    if (QV_SUCCEEDED(hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pcPos)))
    {
        rAccount.SetRegistrarAddress(hostPort.GetHost().CStr());
        // Port 0 counts as none given and keeps the account's port; a parsed 5070 replaces it.
        if (hostPort.GetPort() != 0)
        {
            rAccount.SetRegistrarPort(hostPort.GetPort());
        }
    }
    if (!rstrVoicemail.isEmpty())
    {
        rAccount.SetVoicemailNumber(rstrVoicemail.toUtf8().constData());
    }
}

}  // namespace

CEngineCommands::CEngineCommands(IEngineBridgeHost& rHost, platform::ui::ITelephony& rTelephony,
                                 CKavelovumoManager& rManager, CNotificationDialog& rDialog, CEngineHistory& rHistory)
    : m_rHost(rHost), m_rTelephony(rTelephony), m_rManager(rManager), m_rDialog(rDialog), m_rHistory(rHistory)
{
}

// Starts a call and hands its id back through ppCall, which must not be null. The id stays null on
// each path that makes no call, so the caller can test it. The checks for a system call and for an
// audio format come first and end with an alert, before the engine is touched.
void CEngineCommands::Dial(const QString& rstrNumber, const QString& rstrName, void** ppCall)
{
    *ppCall = nullptr;
    if (SystemHasGsmCalls())
    {
        m_rDialog.showOneButtonNotification(Text("GsmCallActiveTitle"), Text("GsmCallActiveText"));
        return;
    }
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Each step passes null on, so without a facade or an active account the format check is
    // skipped and the attempt itself decides the outcome.
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    // An offer without an audio format is refused by every peer: the user learns why here, and
    // nothing is sent.
    if (pAccount != nullptr && !pAccount->OffersAnAudioFormat())
    {
        m_rDialog.showOneButtonNotification(Text(KV_TEXT_KEY("NoAudioFormatTitle")),
                                            Text(KV_TEXT_KEY("NoAudioFormatText")));
        return;
    }
    StopKeyClick();
    void* pCall = nullptr;
    // A missing facade becomes a failure code and takes the same path as a refused call. The id
    // goes into a local first, so whatever a failed attempt leaves there does not reach the
    // caller.
    const QvResult res = pFacade != nullptr
                             ? pFacade->MakeCall(ToCString(rstrNumber), ToCString(rstrName), pCall, false, true, false)
                             : resFE_FAIL;
    if (QV_FAILED(res))
    {
        m_rManager.callFailed(nullptr, 0, QStringLiteral(""));
        return;
    }
    *ppCall = pCall;
}

void CEngineCommands::CallVoiceMail(void** ppCall)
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
    // Going through Dial applies its system call and audio format checks to voicemail too.
    Dial(QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()), Text("Voicemail"), ppCall);
}

void CEngineCommands::TransferCall(void* pCall, const QString& rstrNumber)
{
    StopKeyClick();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // The number is validated and transformed here, unlike in Dial, which sends it as given.
        pFacade->TransferCall(pCall, ToCString(m_rHistory.validateAndTransformNumber(rstrNumber)));
    }
}

void CEngineCommands::TransferCall(void* pCall, void* pOtherCall)
{
    StopKeyClick();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->TransferCall(pCall, pOtherCall);
    }
}

void CEngineCommands::Accept(void* pCall)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->AnswerCall(pCall);
    }
}

void CEngineCommands::Decline(void* pCall, int32_t nReason)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // The number is cast without a range check, so callers must pass a value of
        // ECallTerminatedReason.
        pFacade->TerminateCall(pCall, static_cast<ECallTerminatedReason>(nReason));
    }
}

void CEngineCommands::SetLoudSpeaker(bool bOn)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        // Best effort: without audio control (engine stopped) there is no route to change.
        static_cast<void>(pFacade->SetAudioRoutingA(bOn ? ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER
                                                        : ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER));
    }
}

void CEngineCommands::MuteMicrophone(bool bMute)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->MuteMicrophoneA(bMute);
    }
}

void CEngineCommands::SetHoldState(bool bHold, void* pCall)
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

void CEngineCommands::SendDTMF(const QString& rstrDigits, void* pCall)
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->SendDTMF(pCall, ToCString(rstrDigits));
    }
}

void CEngineCommands::PlaySound(int nSound)
{
    // Without key clicks the request is only logged.
    if (m_pKeyClicks != nullptr)
    {
        m_pKeyClicks->playSound(nSound);
        return;
    }
    QVLog("[iKaveloVumoAppDelegate playSound:%d]", nSound);
}

void CEngineCommands::StopKeyClick()
{
    if (m_pKeyClicks != nullptr)
    {
        m_pKeyClicks->stopDtmfPlayback();
    }
}

void CEngineCommands::StartEngineAndSetupReachability()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    if (pFacade != nullptr)
    {
        pFacade->StartEngine(nullptr);
    }
    // Reachability is set up even when there is no facade to start.
    m_rHost.SetupReachability();
}

void CEngineCommands::StartEngine(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                                  const QString& rstrVoicemail)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Without settings there is nowhere to keep an account, so neither the engine nor reachability
    // is started.
    if (pSettings == nullptr)
    {
        return;
    }
    CZezuzAccountSettings* pAccount = pSettings->GetActiveAccount();
    QvAssert(pAccount == nullptr);
    // A new account comes with a reference of ours; the settings keep their own.
    CSharedPtr<CZezuzAccountSettings> spAdded;
    if (pAccount == nullptr)
    {
        // The smart pointer takes over the returned reference, so the early return below and the
        // reset further down both release it correctly. Null means no account was added, and the
        // start is given up.
        spAdded = AdoptShared(pSettings->AddAndCommitAccount());
        if (spAdded == nullptr)
        {
            return;
        }
        spAdded->Enable(true, true);
        pAccount = spAdded.Get();
    }
    FillAccount(*pAccount, rstrUser, rstrPassword, rstrRegistrar, rstrVoicemail);
    // Our reference ends once the account is filled; from here only the settings hold a new
    // account, and pAccount is not used again.
    spAdded.Reset(nullptr);
    // Saving comes before the start, so the settings are stored even if the engine then fails to
    // come up.
    pSettings->SaveZurezadeSettings();
    StartEngineAndSetupReachability();
}

void CEngineCommands::RefreshRegistration()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->RefreshRegistration();
    }
    // This stands outside the condition because it looks up the facade itself and does nothing
    // without one.
    UpdateMediaConfiguration();
}

void CEngineCommands::ResetRegistration()
{
    // Unlike a refresh, a reset sets up reachability again, and does so before the engine
    // registers anew.
    m_rHost.SetupReachability();
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->ResetRegistration();
    }
    UpdateMediaConfiguration();
}

void CEngineCommands::UpdateMediaConfiguration()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->UpdateMediaConfigurationA();
    }
}

void CEngineCommands::Logout()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // The sign-out must stay the first operand: with the null test in front, a missing facade
    // would skip it. The engine unregisters only when the manager's sign-out returns true.
    if (m_rManager.signout() && pFacade != nullptr)
    {
        pFacade->Unregister();
    }
}

bool CEngineCommands::SystemHasGsmCalls()
{
    // Asked afresh each time rather than remembered, so Dial sees the state at the moment of the
    // call.
    return m_rTelephony.HasCurrentCalls();
}
