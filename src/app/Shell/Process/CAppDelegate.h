// The application delegate: the staged launch that brings the engine and the interface up one
// step per pass of the main loop while the splash tells which step runs, the drain of the
// engine's events on the main thread, the follow-up of the server's reachability and the orderly
// stop (unregistration first) on Quit, SIGINT or SIGTERM. Runs with a window or without one
// (no display, or --headless): without one there is no tab bar to show and no wizard, and a
// missing account is told on standard error.
#pragma once

#include <stdint.h>

#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "Framework/Basic/Result.h"
#include "app/Shell/Tabs/CTabBarModel.h"

class CSessionLog;
class CZevClientManager;
class CHostObserver;
class CBridgeHost;
class CCallController;
class CProgramLifeCycle;
class CProgramTones;
class CEngineBridge;
class CUiEvent;
class CDialTab;
class CEngineKeyClickChannel;
class CKeyClicks;

namespace platform
{
class CNetlinkReachability;
class CReachability;
namespace ui
{
class CMprisMusicPlayer;
}
}  // namespace platform

class CAppDelegate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ StatusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool splashVisible READ IsSplashVisible NOTIFY splashVisibleChanged)
    Q_PROPERTY(int startingView READ StartingView NOTIFY startingViewChanged)
    Q_PROPERTY(int selectedIndex READ SelectedIndex WRITE SetSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(bool wizardVisible READ IsWizardVisible NOTIFY wizardVisibleChanged)
    Q_PROPERTY(bool appInitialized READ IsAppInitialized NOTIFY appInitializedChanged)
    Q_PROPERTY(bool memoryWarningShown READ IsMemoryWarningShown NOTIFY memoryWarningShownChanged)
    Q_PROPERTY(QString settingsFolder READ SettingsFolder CONSTANT)
    Q_PROPERTY(QString version READ Version CONSTANT)

public:
    struct SOptions
    {
        std::string strFolder;  // the private settings folder, without a trailing "/"
        bool bWindow = true;    // false: no display
        // The address book's folder; empty for the user's own.
        std::string strContactsFolder;
    };

    explicit CAppDelegate(const SOptions& rstOptions, QObject* pParent = nullptr);
    ~CAppDelegate() override;

    // Starts the launch: the steps follow on the main loop.
    void DidFinishLaunching();
    // From any thread: stop as on Quit (the engine unregisters and stops, then the loop ends).
    static void AskStop();
    // After the loop has ended: stops what is left and finalises the engine's packages.
    void Terminate();
    int ExitCode() const { return m_nExit; }
    // Between the engine and the screens; null before the engine's facade exists.
    CEngineBridge* Bridge() const;
    int NetworkStatus() const { return m_networkStatus; }

    CTabBarModel* TabBar() { return &m_tabBar; }
    // The dial pad, the contact index and the cards that add callers.
    CDialTab* DialTab() const { return m_pDialTab.get(); }
    CCallController* CallController() const { return m_pCallController.get(); }
    CZevClientManager* Facade() const { return m_pClientManager; }
    // Null before the engine's launch step.
    CProgramLifeCycle* LifeCycle() const { return m_pLifeCycle.get(); }
    // Null before the sound-files launch step.
    CKeyClicks* KeyClicks() const { return m_pKeyClicks.get(); }
    static CAppDelegate* Instance() { return ms_pInstance; }

    QString StatusText() const { return m_strStatus; }
    bool IsSplashVisible() const { return m_bSplash; }
    int StartingView() const { return m_eStartingView; }
    int SelectedIndex() const { return m_nSelectedIndex; }
    void SetSelectedIndex(int nIndex);
    bool IsWizardVisible() const { return m_bWizard; }
    bool IsAppInitialized() const { return m_bAppInitialized; }
    bool IsMemoryWarningShown() const { return m_bMemoryWarning; }
    QString SettingsFolder() const { return QString::fromStdString(m_stOptions.strFolder); }
    QString Version() const;
    // Kept by the bridge; 0 before it exists.
    int RegistrationState() const;

    // Which tab a stored startup screen selects: 1 Contacts, anything else Dial.
    static int StartingViewFor(int32_t nStartupScreen);
    // "Kavelo-vumo/<version>".
    static std::string UserAgent();

    Q_INVOKABLE void dismissMemoryWarning();
    Q_INVOKABLE void requestQuit() { AskStop(); }

    // Launch steps (main thread); FinalSteps runs on the engine-initialised signal.
    void launchApplicationStepFramework();
    void launchApplicationStepSoundFiles();
    void launchApplicationStepGui();
    void launchApplicationStepInitEngine();
    void launchApplicationStepApplyUpdatePatches();
    void launchApplicationStepStartEngine();
    void launchApplicationStepFinalSteps();
    // Engine thread: the engine queued an event.
    void EvApplicationEvent();
    void InternalEvApplicationEvent();

signals:
    void statusTextChanged();
    void splashVisibleChanged();
    void startingViewChanged();
    void selectedIndexChanged();
    void wizardVisibleChanged();
    void appInitializedChanged();
    void memoryWarningShownChanged();
    void launchEnded();
    // The user chose the call notice: the window comes up from the tray or from under others.
    void windowWanted();

private:
    typedef void (CAppDelegate::*PFNStep)();
    void ShowStatusAndSchedule(const char* pszStatus, void (*pfnStep)(void*, void*));
    void StartEngineAndSetupReachability();
    // The engine runs: its trace nodes take the settings and the network judge starts.
    void MarkEngineStarted();
    void SetupReachability();
    static void CheckServerUnreachable(void* pTarget, void*);
    void ShowConfigurationWizard();
    void Stop();
    // Gives the key clicks' channel back to the engine, which may end only without it.
    void ReleaseKeyClickChannel();
    void Quit(int nExit);
    void UpdateNetworkStatus();
    void BatteryLevelDidChange();
    static void PerformStop(void* pContext);
    static void PerformReachability(void* pContext);

    friend class CHostObserver;
    friend class CBridgeHost;

    SOptions m_stOptions;
    CTabBarModel m_tabBar;
    CZevClientManager* m_pClientManager = nullptr;
    CSessionLog* m_pSessionLog = nullptr;
    std::unique_ptr<CUiEvent> m_pUiEvent;
    std::unique_ptr<platform::CNetlinkReachability> m_pJudge;
    std::unique_ptr<platform::CReachability> m_pHostNameReachability;
    std::unique_ptr<CHostObserver> m_pObserver;
    std::unique_ptr<CBridgeHost> m_pBridgeHost;
    std::unique_ptr<CDialTab> m_pDialTab;
    std::unique_ptr<CCallController> m_pCallController;
    std::unique_ptr<platform::ui::CMprisMusicPlayer> m_pMusic;
    std::unique_ptr<CProgramLifeCycle> m_pLifeCycle;
    std::unique_ptr<CProgramTones> m_pTones;
    std::unique_ptr<CKeyClicks> m_pKeyClicks;
    std::unique_ptr<CEngineKeyClickChannel> m_pKeyClickChannel;
    bool m_bEngineFinalized = false;

    QString m_strStatus;
    bool m_bSplash = true;
    int m_eStartingView = 2;
    int m_nSelectedIndex = 0;
    bool m_bWizard = false;
    bool m_bAppInitialized = false;
    bool m_bMemoryWarning = false;
    int m_nIOSVersion = 0;
    int m_networkStatus = 0;
    // The server host's status that SetupReachability handed to the engine, until its watcher's
    // first report comes (-1 after): that report repeats it.
    int m_nSetupReachability = -1;

    QvResult m_resFramework = 0;
    bool m_bFrameworkInitialized = false;
    bool m_bEngineStarted = false;
    bool m_bStopping = false;
    bool m_bQuitting = false;
    bool m_bTerminated = false;
    int m_nExit = 0;

    static CAppDelegate* ms_pInstance;
};
