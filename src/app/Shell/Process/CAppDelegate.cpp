#include "app/Shell/Process/CAppDelegate.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <fstream>
#include <utility>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHostPort.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Sounds/CEngineKeyClickChannel.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/CLegacyPreferences.h"
#include "app/Shell/Process/CLifeCycle.h"
#include "app/Shell/Process/CProgramLifeCycle.h"
#include "app/Shell/Sounds/CProgramTones.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "app/Shell/QVLog.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "base/mainloop/CMainLoop.h"
#include "platform/reachability/CNetlinkReachability.h"
#include "platform/reachability/CReachability.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CDBusDesktopNotifier.h"
#include "platform/ui/CMprisMusicPlayer.h"
#include "platform/ui/ITelephony.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CUserDefaults.h"

CAppDelegate* CAppDelegate::ms_pInstance = nullptr;

namespace
{
using platform::ui::CRunLoop;

// Beyond the engine's 4.5 s stop guard, the rest of the 5 s a stop may take.
const uint64_t uLATE_ENGINE_END_MS = 300;

// How long after watching a server starts its host must have been judged reachable.
const double g_dSERVER_UNREACHABLE_CHECK_S = 5.0;

const char* const g_pszMEMORY_WARNING_KEY = "applicationDidReceiveMemoryWarningInBackground";

// Errors and warnings also go to standard error; everything goes to the engine's trace file.
void TraceToFileAndStderr(EQvTraceLevel eLevel, unsigned uId, const char* pszLine, int nLength)
{
    ZevTraceHandler(eLevel, uId, pszLine, nLength);
    if ((eLevel & (eTRACE_LEVEL1 | eTRACE_LEVEL2)) != 0 && pszLine != nullptr)
    {
        fprintf(stderr, "kavelo-vumo: %s\n", pszLine);
    }
}

// Without screens, a failed registration is told on standard error.
void ReportRegistrationFailure(uint32_t uStatus)
{
    static const char* const s_apszFAILURES[] = {
        "the registrar refused the credentials",
        "the registrar forbids the account",
        "the account's address or settings cannot register",
        "the registrar refused the registration interval",
        "the registrar did not answer",
        "the registrar is out of service",
        "the registration could not be set up",
        "the network interface could not be set up",
        "the connection to the registrar was refused",
    };
    if (uStatus >= eREGISTRATION_REJECTED_AUTH && uStatus <= eREGISTRATION_CONNECTION_REFUSED)
    {
        fprintf(stderr, "kavelo-vumo: registration failed (%u): %s\n", uStatus,
                s_apszFAILURES[uStatus - eREGISTRATION_REJECTED_AUTH]);
    }
}

int SystemMajorVersion()
{
    struct utsname stName;
    return uname(&stName) == 0 ? atoi(stName.release) : 0;
}

template <void (CAppDelegate::*pfnStep)()>
void Step(void* pTarget, void*)
{
    (static_cast<CAppDelegate*>(pTarget)->*pfnStep)();
}

platform::CMainLoopSource* gs_pStopSource = nullptr;
platform::CMainLoopSource* gs_pReachabilitySource = nullptr;
}  // namespace

// The engine's event sink: engine threads call it; it touches nothing of the interface.
class CUiEvent : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override
    {
        CAppDelegate* pDelegate = m_pDelegate;
        if (pDelegate == nullptr)
        {
            return;
        }
        QVLog("CUiEvent::EvApplicationSpecificEvent-[m_piKaveloVumoAppDelegate(%p) EvApplicationEvent]",
              static_cast<void*>(pDelegate));
        pDelegate->EvApplicationEvent();
    }
    CAppDelegate* m_pDelegate = nullptr;
};

class CHostObserver : public platform::IReachabilityObserver
{
public:
    void EvReachabilityChanged(const char*, platform::EReachabilityStatus) override
    {
        if (gs_pReachabilitySource != nullptr)
        {
            platform::CMainLoop::Main().SignalSource(*gs_pReachabilitySource);
        }
    }
};

// Without a display there is no desktop to show notices: none is shown and no bus is opened.
class CNoDesktopNotifier : public platform::ui::IDesktopNotifier
{
public:
    bool PresentNow(const std::string&, const std::string&) override { return false; }
    void CancelAll() override {}
};

// What the bridge asks of the delegate; owns the bridge and the desktop's stand-ins it uses.
class CBridgeHost : public IEngineBridgeHost
{
public:
    explicit CBridgeHost(CAppDelegate& rDelegate)
        : m_rDelegate(rDelegate),
          m_pNotifier(rDelegate.m_stOptions.bWindow
                          ? std::unique_ptr<platform::ui::IDesktopNotifier>(new platform::ui::CDBusDesktopNotifier())
                          : std::unique_ptr<platform::ui::IDesktopNotifier>(new CNoDesktopNotifier())),
          m_bridge(*this, m_telephony, *m_pNotifier)
    {
    }
    CEngineBridge& Bridge() { return m_bridge; }

    CZevClientManager* Facade() override { return m_rDelegate.m_pClientManager; }
    void EngineInitialized() override { m_rDelegate.launchApplicationStepFinalSteps(); }
    void EngineFinalized() override { m_rDelegate.m_bEngineFinalized = true; }
    void RegistrationReported(uint32_t uStatus) override
    {
        if (!m_rDelegate.m_stOptions.bWindow)
        {
            ReportRegistrationFailure(uStatus);
        }
    }
    void StopUnattended() override
    {
        // Through the orderly stop: the engine ends and the settings are saved before the exit.
        m_rDelegate.m_nExit = 0;
        CAppDelegate::AskStop();
    }
    int HostReachability() override
    {
        return m_rDelegate.m_pHostNameReachability != nullptr
                   ? static_cast<int>(m_rDelegate.m_pHostNameReachability->GetStatus())
                   : 0;
    }
    void UpdateNetworkStatus() override { m_rDelegate.UpdateNetworkStatus(); }
    void SetupReachability() override { m_rDelegate.SetupReachability(); }
    uint16_t LocalSipPort() override
    {
        const CSipNetworkController* pNetwork =
            m_rDelegate.m_pClientManager != nullptr ? m_rDelegate.m_pClientManager->GetNetworkController() : nullptr;
        return pNetwork != nullptr ? pNetwork->GetLocalSipPort() : 0;
    }
    int SelectedTabId() override { return m_rDelegate.m_tabBar.tabIdAt(m_rDelegate.m_nSelectedIndex); }
    void BringWindowUp() override { emit m_rDelegate.windowWanted(); }

private:
    CAppDelegate& m_rDelegate;
    platform::ui::CNoTelephony m_telephony;
    std::unique_ptr<platform::ui::IDesktopNotifier> m_pNotifier;
    CEngineBridge m_bridge;
};

CEngineBridge* CAppDelegate::Bridge() const
{
    return m_pBridgeHost != nullptr ? &m_pBridgeHost->Bridge() : nullptr;
}

int CAppDelegate::RegistrationState() const
{
    return m_pBridgeHost != nullptr ? m_pBridgeHost->Bridge().RegistrationState() : 0;
}

CAppDelegate::CAppDelegate(const SOptions& rstOptions, QObject* pParent) : QObject(pParent), m_stOptions(rstOptions)
{
    ms_pInstance = this;
    m_pUiEvent = std::make_unique<CUiEvent>();
    CDialTab::SHost stDialHost;
    stDialHost.fnRegistrationState = [this] { return RegistrationState(); };
    stDialHost.fnShowContacts = [this] { SetSelectedIndex(m_tabBar.getIndexOfTabBarItem(1)); };
    stDialHost.fnSelectedTab = [this] { return SelectedIndex(); };
    stDialHost.fnSelectTab = [this](int nIndex) { SetSelectedIndex(nIndex); };
    m_pDialTab = std::make_unique<CDialTab>(std::move(stDialHost));
    // Voicemail moved off the bar: the dial pad carries its badge.
    connect(&m_tabBar, &CTabBarModel::vmBadgeShownChanged, this,
            [this] { m_pDialTab->DialPad()->shouldDisplayVmBadge(m_tabBar.IsVmBadgeShown()); });
    m_pCallController = std::make_unique<CCallController>(CKavelovumoManager::instance());
    m_pMusic = std::make_unique<platform::ui::CMprisMusicPlayer>();
    SScreens stCallScreen;
    stCallScreen.pCallScreen = m_pCallController.get();
    CKavelovumoManager::instance().SetScreens(stCallScreen);
    // A stop asked as soon as the program runs (a signal during the launch) is not lost.
    if (gs_pStopSource == nullptr)
    {
        gs_pStopSource = new platform::CMainLoopSource(&CAppDelegate::PerformStop, this);
        gs_pReachabilitySource = new platform::CMainLoopSource(&CAppDelegate::PerformReachability, this);
        platform::CMainLoop::Main().AddSource(*gs_pStopSource);
        platform::CMainLoop::Main().AddSource(*gs_pReachabilitySource);
    }
}

CAppDelegate::~CAppDelegate()
{
    Terminate();
    if (gs_pStopSource != nullptr)
    {
        platform::CMainLoop::Main().RemoveSource(*gs_pStopSource);
        delete gs_pStopSource;
        gs_pStopSource = nullptr;
    }
    if (gs_pReachabilitySource != nullptr)
    {
        platform::CMainLoop::Main().RemoveSource(*gs_pReachabilitySource);
        delete gs_pReachabilitySource;
        gs_pReachabilitySource = nullptr;
    }
    CRunLoop::Main().CancelAllPerforms(this);
    // The manager outlives the screens this delegate owns.
    if (CKavelovumoManager::instance().callController() == m_pCallController.get())
    {
        CKavelovumoManager::instance().Reset();
    }
    ms_pInstance = nullptr;
}

QString CAppDelegate::Version() const
{
    return QString::fromLatin1(platform::ui::CBundle::Version());
}

std::string CAppDelegate::UserAgent()
{
    char szAgent[128];
    snprintf(szAgent, sizeof(szAgent), "%s/%s", "Kavelo-vumo",
             platform::ui::CBundle::InfoValue("CFBundleVersion").c_str());
    return szAgent;
}

int CAppDelegate::StartingViewFor(int32_t nStartupScreen)
{
    return nStartupScreen == 1 ? 1 : 2;
}

void CAppDelegate::SetSelectedIndex(int nIndex)
{
    if (nIndex != m_nSelectedIndex)
    {
        m_nSelectedIndex = nIndex;
        emit selectedIndexChanged();
    }
}

void CAppDelegate::ShowStatusAndSchedule(const char* pszStatus, void (*pfnStep)(void*, void*))
{
    m_strStatus = QString::fromLatin1(pszStatus);
    emit statusTextChanged();
    QVLog("iKaveloVumoAppDelegate::launch-Status: %s", pszStatus);
    CRunLoop::Main().PerformAfterDelay(pfnStep, this, nullptr, 0);
}

void CAppDelegate::DidFinishLaunching()
{
    QVLogHoldEarly();
    QVLog("[iKaveloVumoAppDelegate(%p):didFinishLaunchingWithOptions]", static_cast<void*>(this));
    CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
    pAudio->Initialize();
    pAudio->SetAudioSessionCategory(CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_AMBIENT_SOUND);
    m_nIOSVersion = SystemMajorVersion();
    ShowStatusAndSchedule("Initializing Framework...", &Step<&CAppDelegate::launchApplicationStepFramework>);
    CRunLoop::Main().PerformAfterDelay(&Step<&CAppDelegate::BatteryLevelDidChange>, this, nullptr, 15.0);
}

void CAppDelegate::launchApplicationStepFramework()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepFramework]", static_cast<void*>(this));
    m_networkStatus = 0;
    m_eStartingView = 2;
    QvResult res = CQ7KZevClientInitializer::Initialize(m_nIOSVersion);
    m_resFramework = res;
    m_bFrameworkInitialized = true;
    QvAssert(((int32_t)res >= 0));
    if (QV_SUCCEEDED(res))
    {
        QvTraceSetNewOutputHandler(&TraceToFileAndStderr);
        // What the settings store finds wrong with the stored documents and the account is told
        // on standard error.
        QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzSettings", false);
        QvTraceEnableNode("/Q7KZevClient/ZevEngine/CZezuzAccountSettings", false);
    }
    ShowStatusAndSchedule("Initializing Sound Files...", &Step<&CAppDelegate::launchApplicationStepSoundFiles>);
}

void CAppDelegate::launchApplicationStepSoundFiles()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepSoundFiles]", static_cast<void*>(this));
    const std::string strFolder = CProgramTones::SoundsFolder();
    std::vector<std::string> vecPaths;
    for (const char* pszName : CKeyClicks::s_apszSOUNDS)
    {
        vecPaths.push_back(strFolder + "/" + pszName + ".wav");
    }
    platform::ui::CMprisMusicPlayer* pMusic = m_pMusic.get();
    m_pKeyClicks = std::make_unique<CKeyClicks>(std::move(vecPaths), [pMusic] { return pMusic->IsPlaying(); });
    ShowStatusAndSchedule("Initializing User Interface...", &Step<&CAppDelegate::launchApplicationStepGui>);
}

void CAppDelegate::launchApplicationStepGui()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepGui]", static_cast<void*>(this));
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    if (rDefaults.Path().empty())
    {
        rDefaults.Open(m_stOptions.strFolder + "/UserDefaults.txt");
    }
    if (rDefaults.GetBool(g_pszMEMORY_WARNING_KEY))
    {
        rDefaults.SetBool(g_pszMEMORY_WARNING_KEY, false);
        rDefaults.Synchronize();
        if (m_stOptions.bWindow)
        {
            // The launch waits for the user's button.
            m_bMemoryWarning = true;
            emit memoryWarningShownChanged();
            return;
        }
        fprintf(stderr, "kavelo-vumo: %s\n",
                platform::ui::LocalizedString("ApplicationClosedDueToMemoryWarningText").c_str());
    }
    ShowStatusAndSchedule("Initializing SIP Engine...", &Step<&CAppDelegate::launchApplicationStepInitEngine>);
}

void CAppDelegate::dismissMemoryWarning()
{
    if (!m_bMemoryWarning)
    {
        return;
    }
    m_bMemoryWarning = false;
    emit memoryWarningShownChanged();
    ShowStatusAndSchedule("Initializing SIP Engine...", &Step<&CAppDelegate::launchApplicationStepInitEngine>);
}

void CAppDelegate::launchApplicationStepInitEngine()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepInitEngine]", static_cast<void*>(this));
    m_pUiEvent->m_pDelegate = this;
    m_pBridgeHost = std::make_unique<CBridgeHost>(*this);
    m_pBridgeHost->Bridge().SetMusicPlayer(m_pMusic.get());
    m_pBridgeHost->Bridge().SetKeyClicks(m_pKeyClicks.get());
    m_pLifeCycle = std::make_unique<CProgramLifeCycle>(*this);
    m_pTones = std::make_unique<CProgramTones>(
        [this] { return LifeCycle() != nullptr && LifeCycle()->LifeCycle().canRunBackgroundSockets(); });
    SScreens stTones;
    stTones.pTones = &m_pTones->Handler();
    CKavelovumoManager::instance().SetScreens(stTones);
    CKavelovumoManager::instance().setDelegate(&m_pBridgeHost->Bridge());
    CKavelovumoManager::instance().setTabBarController(&m_tabBar);
    const std::string strUserAgent = UserAgent();
    m_pClientManager = new CZevClientManager();
    QvResult res = m_pClientManager->Initialize(strUserAgent.c_str(), m_nIOSVersion > 3, m_stOptions.strFolder.c_str(),
                                                m_pUiEvent.get());
    // The interface's own trace node follows the trace settings from here on; what it logged
    // before reaches the trace now.
    m_pClientManager->SynchronizeNodeSettings();
    QVLogFlushEarly();
    if (QV_FAILED(res))
    {
        fprintf(stderr, "kavelo-vumo: the settings in %s/ could not be used (0x%08X)\n", m_stOptions.strFolder.c_str(),
                res);
        Quit(1);
        return;
    }
    // Read on the index's own thread: the launch goes on to register without waiting for the files.
    m_pDialTab->OpenAddressBook(m_stOptions.strContactsFolder.empty() ? platform::CAddressBookFolder::DefaultFolder()
                                                                      : m_stOptions.strContactsFolder,
                                true);
    m_pSessionLog = &m_pClientManager->GetCallLog();
    CZezuzSettings* pSettings = m_pClientManager->GetSettings();
    m_tabBar.Build(pSettings);
    m_eStartingView = StartingViewFor(pSettings != nullptr ? pSettings->GetStartupScreen() : 0);
    emit startingViewChanged();
    SetSelectedIndex(m_tabBar.getIndexOfTabBarItem(m_eStartingView));
    QVLog("iKaveloVumoAppDelegate::launchApplicationStepInitEngine-starting view %d at index %d", m_eStartingView,
          m_nSelectedIndex);
    ShowStatusAndSchedule("Applying updates...", &Step<&CAppDelegate::launchApplicationStepApplyUpdatePatches>);
}

void CAppDelegate::launchApplicationStepApplyUpdatePatches()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepApplyUpdatePatches]", static_cast<void*>(this));
    if (CZezuzSettings* pSettings = m_pClientManager->GetSettings())
    {
        CLegacyPreferences::Apply(*pSettings, platform::ui::CUserDefaults::Standard());
    }
    ShowStatusAndSchedule("Starting SIP Engine...", &Step<&CAppDelegate::launchApplicationStepStartEngine>);
}

void CAppDelegate::launchApplicationStepStartEngine()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepStartEngine]", static_cast<void*>(this));
    m_bSplash = false;
    emit splashVisibleChanged();
    CZezuzSettings* pSettings = m_pClientManager->GetSettings();
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    if (pAccount != nullptr && pAccount->IsEnabled() && pAccount->GetUsername().GetSize() != 0 &&
        pAccount->GetRegistrarAddress().GetSize() != 0)
    {
        StartEngineAndSetupReachability();
    }
    else
    {
        ShowConfigurationWizard();
    }
    emit launchEnded();
}

void CAppDelegate::ShowConfigurationWizard()
{
    QVLog("[KavelovumoManager showConfigurationWizard]");
    if (!m_stOptions.bWindow)
    {
        fprintf(stderr, "kavelo-vumo: no enabled account with a user name and a registrar in %s/ZurezadeSettings.xml\n",
                m_stOptions.strFolder.c_str());
        Quit(2);
        return;
    }
    m_bWizard = true;
    emit wizardVisibleChanged();
    // The account screens close it through the manager once an account is made.
    CKavelovumoManager& rManager = CKavelovumoManager::instance();
    rManager.showConfigurationWizard();
    connect(&rManager, &CKavelovumoManager::modalScreenChanged, this, [this, &rManager] {
        if (m_bWizard && rManager.ModalScreen() != CKavelovumoManager::eMODAL_WIZARD)
        {
            m_bWizard = false;
            emit wizardVisibleChanged();
        }
    });
}

void CAppDelegate::StartEngineAndSetupReachability()
{
    QVLog("[iKaveloVumoAppDelegate(%p):startEngineAndSetupReachability]", static_cast<void*>(this));
    QvResult res = m_pClientManager->StartEngine(nullptr);
    if (QV_FAILED(res))
    {
        fprintf(stderr, "kavelo-vumo: the engine could not start (0x%08X \"%s\")\n", res, QvResultGetMsgStr(res));
        m_nExit = 1;
        m_bStopping = true;
        m_bEngineStarted = true;
        m_pClientManager->StopEngineA();
        return;
    }
    MarkEngineStarted();
    SetupReachability();
}

void CAppDelegate::MarkEngineStarted()
{
    m_bEngineStarted = true;
    // The stack's trace nodes exist once the engine runs: the trace settings reach them too.
    m_pClientManager->SynchronizeNodeSettings();
    // Without the judge the engine never hears of a network and never registers.
    m_pJudge = std::make_unique<platform::CNetlinkReachability>();
    m_pJudge->Start();
}

void CAppDelegate::SetupReachability()
{
    QVLog("[iKaveloVumoAppDelegate(%p):setupReachability]", static_cast<void*>(this));
    // The engine the account screens start (the wizard's first account) comes here without
    // passing the launch's start.
    if (m_pJudge == nullptr && !m_bEngineStarted && m_pClientManager != nullptr)
    {
        MarkEngineStarted();
    }
    CZezuzSettings* pSettings = m_pClientManager != nullptr ? m_pClientManager->GetSettings() : nullptr;
    CZezuzAccountSettings* pAccount = pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
    // Without an account there is no server to watch: the old observer stays.
    if (pAccount == nullptr || m_pJudge == nullptr)
    {
        return;
    }
    // The proxy's host when one is used, else the registrar's; only the host is watched.
    CString strServer = pAccount->IsProxyEnabled() && pAccount->GetProxyAddress().GetSize() != 0
                            ? pAccount->GetProxyAddress()
                            : pAccount->GetRegistrarAddress();
    CHostPort hostPort;
    const char* pcPos = strServer.CStr();
    const std::string strHost = QV_SUCCEEDED(hostPort.Parse(CStringHelper::eLWS_NOT_ALLOWED, pcPos))
                                    ? hostPort.GetHost().CStr()
                                    : strServer.CStr();
    CRunLoop::Main().PerformAfterDelay(&CAppDelegate::CheckServerUnreachable, this, nullptr,
                                       g_dSERVER_UNREACHABLE_CHECK_S);
    if (m_pHostNameReachability != nullptr)
    {
        m_pHostNameReachability->Stop();
        m_pHostNameReachability.reset();
    }
    if (m_pObserver == nullptr)
    {
        m_pObserver = std::make_unique<CHostObserver>();
    }
    m_pHostNameReachability = std::make_unique<platform::CReachability>(*m_pJudge, strHost.c_str(), m_pObserver.get());
    m_pHostNameReachability->Start();
    UpdateNetworkStatus();
    m_nSetupReachability = static_cast<int>(m_pHostNameReachability->GetStatus());
}

void CAppDelegate::CheckServerUnreachable(void* pTarget, void*)
{
    CAppDelegate* pThis = static_cast<CAppDelegate*>(pTarget);
    if (pThis->m_networkStatus == 0 && pThis->Bridge() != nullptr)
    {
        pThis->Bridge()->showServerUnreachableMessage();
    }
}

void CAppDelegate::launchApplicationStepFinalSteps()
{
    QVLog("[iKaveloVumoAppDelegate(%p):launchApplicationStepFinalSteps]", static_cast<void*>(this));
    ReleaseKeyClickChannel();
    m_pKeyClickChannel = CEngineKeyClickChannel::CreateOnMediaEngine();
    if (m_pKeyClickChannel != nullptr && m_pKeyClicks != nullptr)
    {
        QVLog("[iKaveloVumoAppDelegate(%p):key clicks on channel %d]", static_cast<void*>(this),
              m_pKeyClickChannel->Channel());
        m_pKeyClicks->SetEngine(m_pKeyClickChannel.get(), m_pKeyClickChannel->Channel());
    }
    m_bAppInitialized = true;
    emit appInitializedChanged();
}

void CAppDelegate::EvApplicationEvent()
{
    QVLog("[iKaveloVumoAppDelegate(%p):EvApplicationEvent]", static_cast<void*>(this));
    CRunLoop::Main().PerformOnMainThread(&Step<&CAppDelegate::InternalEvApplicationEvent>, this, nullptr);
    QVLog("[iKaveloVumoAppDelegate(%p):EvApplicationEventExit]", static_cast<void*>(this));
}

void CAppDelegate::InternalEvApplicationEvent()
{
    QVLog("[iKaveloVumoAppDelegate(%p):InternalEvApplicationEvent]", static_cast<void*>(this));
    if (m_pBridgeHost != nullptr)
    {
        m_pBridgeHost->Bridge().Drain();
    }
    QVLog("[iKaveloVumoAppDelegate(%p):InternalEvApplicationEventExit]", static_cast<void*>(this));
    if (m_bEngineFinalized && m_bStopping)
    {
        Quit(m_nExit);
    }
}

void CAppDelegate::AskStop()
{
    if (gs_pStopSource != nullptr)
    {
        platform::CMainLoop::Main().SignalSource(*gs_pStopSource);
    }
}

void CAppDelegate::PerformStop(void* pContext)
{
    static_cast<CAppDelegate*>(pContext)->Stop();
}

void CAppDelegate::Stop()
{
    if (m_bStopping)
    {
        return;
    }
    m_bStopping = true;
    QVLog("[iKaveloVumoAppDelegate::applicationWillTerminate]");
    CRunLoop::Main().CancelAllPerforms(this);
    // The goodbyes are asked for first, the calls' BYE here and the un-REGISTER as the engine's
    // stop begins, before what may hold this thread: the key clicks' channel waits for the sound
    // card, the engine's stop for its threads.
    CKavelovumoManager::instance().terminateAllCalls();
    ReleaseKeyClickChannel();
    if (m_pClientManager != nullptr && m_bEngineStarted)
    {
        // The engine's end (its finalised signal, or its guard) ends the loop.
        m_pClientManager->StopEngineA();
    }
    else
    {
        Quit(m_nExit);
    }
    QVLog("[iKaveloVumoAppDelegate::applicationWillTerminateExit]");
}

void CAppDelegate::Quit(int nExit)
{
    m_nExit = nExit;
    m_bQuitting = true;
    m_bStopping = true;
    CRunLoop::Main().CancelAllPerforms(this);
    QCoreApplication::exit(nExit);
}

void CAppDelegate::PerformReachability(void* pContext)
{
    CAppDelegate* pThis = static_cast<CAppDelegate*>(pContext);
    QVLog("iKaveloVumoAppDelegate::reachabilityChanged");
    // A new watcher's first report only repeats what SetupReachability has already handed over.
    // Handed over again, it would start the network anew: late on a slow machine, after a refused
    // registration has ended it, it would send the refused credentials a second time.
    const int nSetup = std::exchange(pThis->m_nSetupReachability, -1);
    if (nSetup >= 0 && pThis->m_pHostNameReachability != nullptr &&
        static_cast<int>(pThis->m_pHostNameReachability->GetStatus()) == nSetup)
    {
        return;
    }
    pThis->UpdateNetworkStatus();
}

// The engine's report for a change of the server host's reachability (0 none, 1 Wi-Fi or wired,
// 2 cellular data).
void CAppDelegate::UpdateNetworkStatus()
{
    // A stopping engine that loses its network on the way down must not be handed it back: it
    // would register again after its un-REGISTER and hold the stop.
    if (m_bStopping || m_pHostNameReachability == nullptr || m_pClientManager == nullptr)
    {
        return;
    }
    const int nNew = static_cast<int>(m_pHostNameReachability->GetStatus());
    const int nOld = m_networkStatus >= 0 && m_networkStatus <= 2 ? m_networkStatus : 0;
    IIPhoneReachabilityMgr* pMgr = m_pClientManager->GetIIPhoneReachabilityMgr();
    if (pMgr == nullptr)
    {
        m_networkStatus = nNew;
        return;
    }
    QVLog("iKaveloVumoAppDelegate::updateNetworkStatus Old State: %i New State: %i", nOld, nNew);
    CZezuzSettings* pSettings = m_pClientManager->GetSettings();
    // The preference is read only where the table names it.
    const bool bPacketData =
        (nNew == 2 && nOld != 1) && pSettings != nullptr && pSettings->GetGprsConnectionPreference() == 1;
    int nState = 0;
    int nType = 0;
    int nStored = nNew;
    if (CEngineBridge::NetworkReport(nOld, nNew, bPacketData, nState, nType, nStored))
    {
        pMgr->EvUpdateConnectionStateA(static_cast<EAPConnectionState>(nState), static_cast<EAPType>(nType));
    }
    m_networkStatus = nStored;
}

// The battery's level and state from the first battery the kernel lists.
void CAppDelegate::BatteryLevelDidChange()
{
    std::string strStatus = "Unknown";
    double dLevel = -1.0;
    DIR* pDir = opendir("/sys/class/power_supply");
    for (dirent* pEntry = pDir != nullptr ? readdir(pDir) : nullptr; pEntry != nullptr; pEntry = readdir(pDir))
    {
        const std::string strBase = std::string("/sys/class/power_supply/") + pEntry->d_name;
        std::ifstream type(strBase + "/type");
        std::string strType;
        if (!(type >> strType) || strType != "Battery")
        {
            continue;
        }
        std::ifstream capacity(strBase + "/capacity");
        int nPercent = -1;
        if (capacity >> nPercent)
        {
            dLevel = nPercent / 100.0;
        }
        std::ifstream status(strBase + "/status");
        status >> strStatus;
        break;
    }
    if (pDir != nullptr)
    {
        closedir(pDir);
    }
    STraceNode* pNode = QvTraceFindNode("/Q7KZevClient/Battery");
    if (pNode != nullptr)
    {
        QvTrace4(0, pNode, "\n%s\nState: %s\nBattery level: %f",
                 QDateTime::currentDateTime().toString().toUtf8().constData(),
                 strStatus == "Discharging" ? "Unplugged" : "Plugged", dLevel);
    }
}

void CAppDelegate::ReleaseKeyClickChannel()
{
    if (m_pKeyClicks != nullptr)
    {
        m_pKeyClicks->stopDtmfPlayback();
        m_pKeyClicks->SetEngine(nullptr, -1);
    }
    m_pKeyClickChannel.reset();
}

void CAppDelegate::Terminate()
{
    if (m_bTerminated)
    {
        return;
    }
    m_bTerminated = true;
    ReleaseKeyClickChannel();
    QVLogFlushEarly();
    // Nothing serves the main loop any more: an audio-session operation still to come (the media
    // of a call that outlived the engine) runs on its caller's thread.
    CDarwinCoreAudioSessionHandler::Instance()->Finalize();
    if (m_pHostNameReachability != nullptr)
    {
        m_pHostNameReachability->Stop();
        m_pHostNameReachability.reset();
    }
    if (m_pJudge != nullptr)
    {
        m_pJudge->Stop();
        m_pJudge.reset();
    }
    // No change of the address book reaches the index any more, and no rebuild runs on.
    m_pDialTab->Close();
    CKavelovumoManager::instance().setDelegate(nullptr);
    CKavelovumoManager::instance().setTabBarController(nullptr);
    if (m_pClientManager != nullptr)
    {
        // A stop the engine's guard cut short may still be ending on the engine's threads: nothing
        // may be freed under them. What is left of the time a stop may take is given to it, then
        // the process leaves as it is.
        if (!m_pClientManager->WaitForEngineEnd(uLATE_ENGINE_END_MS))
        {
            fprintf(stderr, "kavelo-vumo: the engine did not end in time; leaving without cleaning up\n");
            fflush(nullptr);
            _exit(m_nExit);
        }
        m_pUiEvent->m_pDelegate = nullptr;
        m_pClientManager->Finalize();
        m_pClientManager = nullptr;
    }
    if (m_bFrameworkInitialized)
    {
        if (QV_SUCCEEDED(m_resFramework))
        {
            QvTraceSetNewOutputHandler(&ZevTraceHandler);
        }
        CQ7KZevClientInitializer::Finalize();
    }
}
