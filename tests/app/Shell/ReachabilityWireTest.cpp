// The delegate launched in a network namespace of its own, on the framework's test clock: a server
// no route reaches is told five seconds after the reachability set-up, not before; the link to a
// reachable one going down tells the engine that the network is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Framework/Kernel/CTestClock.h"
#include "DelegateRunSupport.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "support/OwnNetworkNamespace.h"
#include "support/WaitUntil.h"

namespace
{
// An enabled account whose registrar is at a TEST-NET address: only a route of the test's own
// reaches it, over an interface that carries nothing off the machine.
void WriteDefaultSettings(const std::string& rstrFolder)
{
    CZezuzSettings settings;
    const CString strDir((rstrFolder + "/").c_str());
    ASSERT_EQ(resS_OK,
              settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                          CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
    CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
    ASSERT_NE(nullptr, pAccount);
    pAccount->SetUsername("alice");
    pAccount->SetPassword("secret");
    pAccount->SetRegistrarAddress("192.0.2.1");
    // Nobody listens there, the engine itself included.
    pAccount->SetRegistrarPort(9);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    pAccount->Release();
    ASSERT_EQ(resS_OK, settings.SaveSettings());
}

// Runs the test again in a namespace of its own (after rstrSetup there); false when it cannot.
bool RunInside(const char* pszTest, const std::string& rstrSetup = std::string())
{
    int nStatus = 0;
    std::string strOutput;
    if (!test_support::RunInOwnNetworkNamespace(pszTest, nStatus, strOutput, rstrSetup))
    {
        return false;
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    return true;
}

}  // namespace

TEST(ShellReachability, AnUnreachableServerIsToldFiveSecondsAfterTheSetUp)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        if (!RunInside("ShellReachability.AnUnreachableServerIsToldFiveSecondsAfterTheSetUp"))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        return;
    }
    shell_test::CTempFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteDefaultSettings(folder.Path()));
    CTestClock clock(1000);
    static char szName[] = "test_app_Shell";
    char* apszArgv[] = {szName, nullptr};
    int nArgc = 1;
    QCoreApplication app(nArgc, apszArgv);
    int nExit = -1;
    {
        platform::ui::CQtMainLoopHost host;
        CAppDelegate::SOptions stOptions;
        stOptions.strFolder = folder.Path();
        stOptions.strContactsFolder = folder.Path() + "/contacts";
        CAppDelegate delegate(stOptions);
        delegate.DidFinishLaunching();
        ASSERT_TRUE(shell_test::ServeUntil([&] { return delegate.IsAppInitialized(); }));
        CNotificationDialog& rDialog = CNotificationDialog::instance();
        EXPECT_FALSE(rDialog.IsNotificationVisible()) << rDialog.Title().toStdString();
        clock.AdvanceMs(4900);
        // Anything due now has run when the events are served for a while.
        for (int i = 0; i < 30; ++i)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_FALSE(rDialog.IsNotificationVisible()) << rDialog.Title().toStdString();
        clock.AdvanceMs(100);
        EXPECT_TRUE(shell_test::ServeUntil([&] { return rDialog.IsNotificationVisible(); }));
        EXPECT_EQ(platform::ui::LocalizedString("ServerUnreachableTitle"), rDialog.Title().toStdString());

        nExit = shell_test::StopDelegate(app, delegate, clock);
        rDialog.dismissCurrentNotification();
    }
    EXPECT_EQ(0, nExit);
}

TEST(ShellReachability, TheServersLinkGoingDownTellsTheEngineTheNetworkIsGone)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        if (!RunInside("ShellReachability.TheServersLinkGoingDownTellsTheEngineTheNetworkIsGone",
                       "ip route add default dev lo"))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        return;
    }
    shell_test::CTempFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteDefaultSettings(folder.Path()));
    CTestClock clock(1000);
    static char szName[] = "test_app_Shell";
    char* apszArgv[] = {szName, nullptr};
    int nArgc = 1;
    QCoreApplication app(nArgc, apszArgv);
    int nExit = -1;
    {
        platform::ui::CQtMainLoopHost host;
        CAppDelegate::SOptions stOptions;
        stOptions.strFolder = folder.Path();
        stOptions.strContactsFolder = folder.Path() + "/contacts";
        CAppDelegate delegate(stOptions);
        delegate.DidFinishLaunching();
        // Reached over the only link: the engine has network access.
        ASSERT_TRUE(shell_test::ServeUntil([&] {
            return delegate.IsAppInitialized() && delegate.NetworkStatus() == 1 &&
                   delegate.RegistrationState() != CEngineBridge::eREG_NO_NETWORK;
        })) << delegate.NetworkStatus()
            << " " << delegate.RegistrationState();
        ASSERT_EQ(0, system("ip link set lo down"));
        EXPECT_TRUE(shell_test::ServeUntil([&] {
            return delegate.NetworkStatus() == 0 && delegate.RegistrationState() == CEngineBridge::eREG_NO_NETWORK;
        })) << delegate.NetworkStatus()
            << " " << delegate.RegistrationState();
        nExit = shell_test::StopDelegate(app, delegate, clock);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    EXPECT_EQ(0, nExit);
}
