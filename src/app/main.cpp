// kavelo-vumo: the soft-phone program. With a display it opens its window over the engine; without
// one (neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM set, or --headless) it runs the same
// launch with no window: it starts the engine from the settings in its private folder, registers
// the active account, follows the reachability of the account's server host and, on Quit, SIGINT
// or SIGTERM, unregisters and stops.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <memory>
#include <string>

#include "Framework/Kernel/ProcessHeap.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Models/QmlModels.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Screens/CProgramScreens.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Process/CSignalWatch.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Process/CCommandLineCalls.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CCursorBlinkTimeout.h"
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

bool HasDisplay(bool bHeadless)
{
    if (bHeadless)
    {
        return false;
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

// The options of the command line, and the answer to those that end the program at once: the
// exit status then, else -1.
int AnswerOptions(int argc, char** argv, CCommandLineCalls::SOptions& rstOptions)
{
    std::string strError;
    if (!CCommandLineCalls::Parse(argc, argv, rstOptions, strError))
    {
        fprintf(stderr, "kavelo-vumo: %s\n", strError.c_str());
        return 2;
    }
    if (rstOptions.bHelp)
    {
        fputs(CCommandLineCalls::Usage(), stdout);
        return 0;
    }
    if (rstOptions.bVersion)
    {
        printf("kavelo-vumo %s\n", platform::ui::CBundle::Version());
        return 0;
    }
    return -1;
}

// The main window over the models the screens bind to; null when it could not be made (a QML
// module missing from the machine), the engine having printed why.
QWindow* LoadWindow(QQmlApplicationEngine& rEngine, const SQmlModels& rstModels)
{
    ProvideModels(rstModels);
    rEngine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return qobject_cast<QWindow*>(rEngine.rootObjects().value(0));
}
}  // namespace

int main(int argc, char** argv)
{
    ConfigureProcessHeap();
    // Only the signal thread takes SIGINT and SIGTERM: every thread started later inherits the mask.
    CSignalWatch::BlockSignals();

    // Help, the version, no window, and a simulated sound device, a dial and answering for runs
    // with nobody at the machine.
    CCommandLineCalls::SOptions stCallOptions;
    const int nAnswered = AnswerOptions(argc, argv, stCallOptions);
    if (nAnswered >= 0)
    {
        return nAnswered;
    }
    std::string strOptionError;

    std::string strFolder = CSettingsFiles::DefaultDirectory(nullptr).CStr();
    while (strFolder.size() > 1 && strFolder.back() == '/')
    {
        strFolder.pop_back();
    }
    MakeFolder(strFolder);
    SetTracePath(strFolder.c_str());

    const bool bWindow = HasDisplay(stCallOptions.bHeadless);
    std::unique_ptr<QCoreApplication> pApp(bWindow ? new QGuiApplication(argc, argv)
                                                   : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("kavelo-vumo"));
    // The program already running takes the URL, or the start without one; this one ends.
    const std::string strUrl = UrlArgument(argc, argv);
    switch (CUrlHandover::SendToRunning(CUrlHandover::SocketPath(), strUrl))
    {
    case CUrlHandover::eTAKEN: return 0;
    case CUrlHandover::eNOT_TAKEN:
        fprintf(stderr, "kavelo-vumo: the program already running did not take the link; try again\n");
        return 1;
    case CUrlHandover::eNOT_RUNNING: break;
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
        std::unique_ptr<platform::ui::CCursorBlinkTimeout> pBlinkTimeout;
        if (bWindow)
        {
            pBlinkTimeout = std::make_unique<platform::ui::CCursorBlinkTimeout>();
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
            pEngine = std::make_unique<QQmlApplicationEngine>();
            SQmlModels stModels;
            stModels.pDelegate = &delegate;
            stModels.pTabBar = delegate.TabBar();
            stModels.pDialTab = delegate.DialTab();
            stModels.pCallController = delegate.CallController();
            stModels.pAccountWizard = &accountWizard;
            stModels.pSettingsScreens = &settingsScreens;
            stModels.pProgramScreens = &screens;
            QWindow* pWindow = LoadWindow(*pEngine, stModels);
            if (pWindow == nullptr)
            {
                fprintf(stderr, "kavelo-vumo: the window could not be made (see the QML errors above)\n");
                return 1;
            }
            // Told once the launch has read the trace switches.
            QObject::connect(&delegate, &CAppDelegate::launchEnded, pWindow, [pWindow] {
                QVLog("[main] window %dx%d %s", pWindow->width(), pWindow->height(),
                      pWindow->isVisible() ? "shown" : "hidden");
            });
            // A call notice chosen: the window up, as the tray icon's click brings it.
            QObject::connect(&delegate, &CAppDelegate::windowWanted, pWindow,
                             [pWindow] { platform::ui::CStatusNotifierItem::BringUp(*pWindow); });
            const QImage icon(QStringLiteral(":/bundle/AppIcon.png"));
            QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/bundle/AppIcon.png")));
            pTray = std::make_unique<platform::ui::CStatusNotifierItem>(icon, pWindow, [] { CAppDelegate::AskStop(); });
        }
        // A signal stops the program even when the window's thread is stuck.
        CSignalWatch signalWatch([] { CAppDelegate::AskStop(); });
        commandLineCalls.Follow(delegate, bWindow);
        // The launch's steps hold the window's thread: they start once the splash is on screen, so
        // that the window's first frame is the splash rather than black (a window never drawn
        // starts them a moment later all the same).
        auto pLaunched = std::make_shared<bool>(false);
        const auto fnLaunch = [&delegate, pLaunched](const char* pszAfter) {
            if (!*pLaunched)
            {
                *pLaunched = true;
                QVLog("[main] launch %s", pszAfter);
                delegate.DidFinishLaunching();
            }
        };
        if (auto* pQuickWindow =
                qobject_cast<QQuickWindow*>(pEngine != nullptr ? pEngine->rootObjects().value(0) : nullptr))
        {
            QObject::connect(
                pQuickWindow, &QQuickWindow::frameSwapped, &delegate, [fnLaunch] { fnLaunch("after the first frame"); },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            QTimer::singleShot(1000, &delegate, [fnLaunch] { fnLaunch("with no frame drawn after 1 s"); });
        }
        else
        {
            fnLaunch("with no window");
        }
        pApp->exec();
        signalWatch.LoopEnded();
        nExit = delegate.ExitCode();
        pTray.reset();
        pEngine.reset();
        delegate.Terminate();
    }
    return nExit;
}
