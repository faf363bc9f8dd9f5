// kavelo-vumo: the soft-phone program. With a display it opens its window over the engine; without
// one (neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM set, or --headless) it runs the same
// launch with no window: it starts the engine from the settings in its private folder, registers
// the active account, follows the reachability of the account's server host and, on Quit, SIGINT
// or SIGTERM, unregisters and stops.
#include <malloc.h>
#include <stdio.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QWindow>
#include <memory>
#include <string>
#include <thread>

#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Models/QmlModels.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Screens/CProgramScreens.h"
#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CDialPadModel.h"
#include "app/Shell/CDialTab.h"
#include "app/Shell/CCallController.h"
#include "app/Shell/CCommandLineCalls.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CStatusNotifierItem.h"

namespace
{
void MakeFolder(const std::string& rstrPath)
{
    for (size_t u = 1; u <= rstrPath.size(); ++u)
    {
        if (u == rstrPath.size() || rstrPath[u] == '/')
        {
            mkdir(rstrPath.substr(0, u).c_str(), 0700);
        }
    }
}

bool HasDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--headless") == 0)
        {
            return false;
        }
    }
    auto Set = [](const char* pszName) {
        const char* psz = getenv(pszName);
        return psz != nullptr && psz[0] != '\0';
    };
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

// The URL the program was started with (the desktop's handler for sip:, sips: and tel:); empty
// for none.
std::string UrlArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] != '-')
        {
            return argv[i];
        }
    }
    return std::string();
}
}  // namespace

int main(int argc, char** argv)
{
    // A large received message (hundreds of list values) frees more than the allocator's default
    // 128 KB at the top of the heap; handing it back to the system and faulting it in again for
    // the next one costs far more than the parse. Keep up to 4 MB of it.
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // Only the signal thread takes SIGINT and SIGTERM: every thread started later inherits the mask.
    sigset_t stSignals;
    sigemptyset(&stSignals);
    sigaddset(&stSignals, SIGINT);
    sigaddset(&stSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stSignals, nullptr);

    std::string strFolder = CSettingsFiles::DefaultDirectory(nullptr).CStr();
    while (strFolder.size() > 1 && strFolder.back() == '/')
    {
        strFolder.pop_back();
    }
    MakeFolder(strFolder);
    SetTracePath(strFolder.c_str());

    const bool bWindow = HasDisplay(argc, argv);
    // A simulated sound device, a dial and answering, for runs with nobody at the machine.
    CCommandLineCalls::SOptions stCallOptions;
    std::string strOptionError;
    if (!CCommandLineCalls::Parse(argc, argv, stCallOptions, strOptionError))
    {
        fprintf(stderr, "kavelo-vumo: %s\n", strOptionError.c_str());
        return 2;
    }
    std::unique_ptr<QCoreApplication> pApp(bWindow ? new QGuiApplication(argc, argv)
                                                   : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("kavelo-vumo"));
    // The program already running takes the URL; this one ends.
    const std::string strUrl = UrlArgument(argc, argv);
    if (!strUrl.empty() && CUrlHandover::SendToRunning(CUrlHandover::SocketPath(), strUrl))
    {
        return 0;
    }
    int nExit = 0;
    CCommandLineCalls commandLineCalls(stCallOptions);
    if (!commandLineCalls.InstallSoundDevice(strOptionError))
    {
        fprintf(stderr, "kavelo-vumo: %s\n", strOptionError.c_str());
        return 2;
    }
    {
        platform::ui::CQtMainLoopHost host;
        CAppDelegate::SOptions stOptions;
        stOptions.strFolder = strFolder;
        stOptions.bWindow = bWindow;
        CAppDelegate delegate(stOptions);
        // The list and its images live beside the settings.
        CAccountWizard accountWizard(strFolder, SProvisioningEndpoint());
        CSettingsScreens settingsScreens;
        CProgramScreens screens(delegate);
        screens.Listen(strUrl);
        std::unique_ptr<QQmlApplicationEngine> pEngine;
        std::unique_ptr<platform::ui::CStatusNotifierItem> pTray;
        if (bWindow)
        {
            QGuiApplication::setQuitOnLastWindowClosed(false);
            // Closed with a tray icon, the window hides there and the program runs in the background;
            // without one, closing it quits.
            QObject::connect(static_cast<QGuiApplication*>(pApp.get()), &QGuiApplication::lastWindowClosed, [&pTray] {
                if (pTray != nullptr && pTray->IsShown())
                {
                    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eBACKGROUND);
                    return;
                }
                CAppDelegate::AskStop();
            });
            // Without a window the application stays active; a window hidden in the tray is the background.
            QObject::connect(static_cast<QGuiApplication*>(pApp.get()), &QGuiApplication::applicationStateChanged,
                             [](Qt::ApplicationState eState) {
                                 using platform::ui::CApplicationState;
                                 const QWindowList lstWindows = QGuiApplication::topLevelWindows();
                                 const bool bShown = std::any_of(lstWindows.begin(), lstWindows.end(),
                                                                 [](QWindow* p) { return p->isVisible(); });
                                 CApplicationState::Set(eState == Qt::ApplicationActive ? CApplicationState::eACTIVE
                                                        : eState == Qt::ApplicationInactive && bShown
                                                            ? CApplicationState::eINACTIVE
                                                            : CApplicationState::eBACKGROUND);
                             });
            SQmlModels stModels;
            stModels.pDelegate = &delegate;
            stModels.pTabBar = delegate.TabBar();
            stModels.pDialTab = delegate.DialTab();
            stModels.pDialPad = delegate.DialTab()->DialPad();
            stModels.pCallController = delegate.CallController();
            stModels.pAccountWizard = &accountWizard;
            stModels.pSettingsScreens = &settingsScreens;
            stModels.pProgramScreens = &screens;
            ProvideModels(stModels);
            pEngine = std::make_unique<QQmlApplicationEngine>();
            pEngine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
            const QImage icon(QStringLiteral(":/bundle/AppIcon.png"));
            QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/bundle/AppIcon.png")));
            pTray = std::make_unique<platform::ui::CStatusNotifierItem>(
                icon, qobject_cast<QWindow*>(pEngine->rootObjects().value(0)), [] { CAppDelegate::AskStop(); });
        }
        std::atomic<bool> bSignalled(false);
        std::thread signalThread([stSignals, &bSignalled] {
            int nSignal = 0;
            while (sigwait(&stSignals, &nSignal) == 0)
            {
                if (nSignal == SIGINT || nSignal == SIGTERM)
                {
                    bSignalled = true;
                    CAppDelegate::AskStop();
                    return;
                }
            }
        });
        commandLineCalls.Follow(delegate, bWindow);
        delegate.DidFinishLaunching();
        pApp->exec();
        nExit = delegate.ExitCode();
        pTray.reset();
        pEngine.reset();
        delegate.Terminate();
        // The signal thread ends with the signal it waits for.
        if (!bSignalled)
        {
            pthread_kill(signalThread.native_handle(), SIGTERM);
        }
        signalThread.join();
    }
    return nExit;
}
