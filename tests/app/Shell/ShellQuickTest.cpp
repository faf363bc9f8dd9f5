// The shell's QML screens under Qt Quick Test, offscreen, over real view models and a settings
// folder of their own; the rendered splash, tab bar and call screens are checked by pngcheck.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>
#include <QtQuickTest>
#include <fstream>

#include "FakeManagerDelegate.h"
#include "QuickProbes.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Models/QmlModels.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/CNotificationDialog.h"
#include "support/QmlWarnings.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "platform/ui/CApplicationState.h"

namespace
{
// The shell's models, as the program provides them, and the test's probes.
class CSetup : public QObject
{
    Q_OBJECT
public:
    CSetup(CAppDelegate& rDelegate, CAccountWizard& rWizard, CProbe* pProbe)
        : m_rDelegate(rDelegate), m_rWizard(rWizard), m_pProbe(pProbe)
    {
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        test_support::FailOnQmlWarnings(pEngine);
        // The dial tab's models only: the settings' and the program screens' tabs show placeholders.
        SQmlModels stModels;
        stModels.pDelegate = &m_rDelegate;
        stModels.pTabBar = m_rDelegate.TabBar();
        stModels.pDialTab = m_rDelegate.DialTab();
        stModels.pCallController = m_rDelegate.CallController();
        stModels.pAccountWizard = &m_rWizard;
        ProvideModels(stModels);
        SQmlShellProbe::Provide(m_pProbe);
        SQmlAlertProbe::Provide(&m_alertProbe);
    }

private:
    CAppDelegate& m_rDelegate;
    CAccountWizard& m_rWizard;
    CProbe* m_pProbe;
    CAlertProbe m_alertProbe;
};
}  // namespace

TEST(ShellScreens, QuickTestsPassAndTheRenderedScreensAreCleanPngs)
{
    shell_test::CTempFolder folder;
    const std::string strDir = folder.Path() + "/";
    CZezuzSettings settings;
    const CString str(strDir.c_str());
    ASSERT_EQ(resS_OK, settings.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                                   CString("kavelophone.enc"), str + "Application_Settings.enc", true));
    // A listener that must never be reached: outside text with markup fetches nothing.
    const int nListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in stAddress{};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(stAddress);
    ASSERT_EQ(0, bind(nListener, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    ASSERT_EQ(0, listen(nListener, 4));
    ASSERT_EQ(0, getsockname(nListener, reinterpret_cast<sockaddr*>(&stAddress), &uLength));

    // Qt Quick Test makes the application itself when there is none; the models need none.
    CAppDelegate::SOptions stOptions;
    stOptions.strFolder = folder.Path();
    CAppDelegate delegate(stOptions);
    CTabBarModel* pTabBar = delegate.TabBar();
    pTabBar->Build(&settings);
    CProbe probe(&settings, nListener, ntohs(stAddress.sin_port), QString::fromStdString(folder.Path()));
    probe.m_pCallController = delegate.CallController();
    QObject::connect(pTabBar, &CTabBarModel::orderStored, [&] { probe.Stored(); });
    // The Dial and Contacts tabs as the program wires them, over an address book folder of their own.
    const std::string strContacts = folder.Path() + "/contacts";
    system(("mkdir -p " + strContacts).c_str());
    std::ofstream(strContacts + "/ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:+1 555 0100\r\nEND:VCARD\r\n";
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(&probe.m_fake);
    CKavelovumoManager::instance().setTabBarController(pTabBar);
    delegate.DialTab()->OpenAddressBook(strContacts);
    // Its picker's list comes from a port where nothing answers.
    SProvisioningEndpoint stEndpoint;
    stEndpoint.strHost = "127.0.0.1";
    stEndpoint.uPort = 9;
    CAccountWizard wizard(folder.Path(), stEndpoint, &settings);
    CSetup setup(delegate, wizard, &probe);

    static char szName[] = "test_app_Shell";
    static char szInput[] = "-input";
    static char szPlatform[] = "-platform";
    static char szOffscreen[] = "offscreen";
    char* apszArgv[] = {szName, szPlatform, szOffscreen, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml"),
                        nullptr};
    EXPECT_EQ(0, quick_test_main_with_setup(5, apszArgv, "Shell", KV_TEST_SOURCE_DIR "/qml", &setup));
    close(nListener);
    delegate.DialTab()->Close();
    CKavelovumoManager::instance().setDelegate(nullptr);
    CKavelovumoManager::instance().setTabBarController(nullptr);

    for (const char* pszPng :
         {"/splash.png", "/tabbar.png", "/dialpad.png", "/onecall.png", "/twocalls.png", "/wizard.png"})
    {
        const std::string strPng = folder.Path() + pszPng;
        if (system("command -v pngcheck > /dev/null 2>&1") == 0)
        {
            EXPECT_EQ(0, system(("pngcheck -q " + strPng).c_str())) << pszPng;
        }
        EXPECT_GT(shell_test::ReadWholeFile(strPng).size(), 1000u) << pszPng;
        // Kept for review when asked.
        if (getenv("KV_SHELL_PNG_DIR") != nullptr)
        {
            system(("cp " + strPng + " " + getenv("KV_SHELL_PNG_DIR")).c_str());
        }
    }
}

#include "ShellQuickTest.moc"
