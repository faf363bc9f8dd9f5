// The delegate launched in a network namespace of its own, on the framework's test clock: a server
// no route reaches is told five seconds after the reachability set-up, not before.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Framework/Kernel/CTestClock.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "support/OwnNetworkNamespace.h"
#include "support/WaitUntil.h"

namespace
{
// An enabled account whose registrar (TEST-NET) no route reaches here.
void WriteSettings(const std::string& rstrFolder)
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
    pAccount->SetRegistrarPort(5060);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    pAccount->Release();
    ASSERT_EQ(resS_OK, settings.SaveSettings());
}

// Events served until the condition holds, at most a few seconds of real time.
template <typename F>
bool ServeUntil(F&& fn)
{
    return test_support::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return fn();
    });
}
}  // namespace

TEST(ShellReachability, AnUnreachableServerIsToldFiveSecondsAfterTheSetUp)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        int nStatus = 0;
        std::string strOutput;
        if (!test_support::RunInOwnNetworkNamespace("ShellReachability.*", nStatus, strOutput))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, nStatus) << strOutput;
        EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
        return;
    }
    shell_test::CTempFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteSettings(folder.Path()));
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
        CAppDelegate delegate(stOptions);
        delegate.DidFinishLaunching();
        ASSERT_TRUE(ServeUntil([&] { return delegate.IsAppInitialized(); }));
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
        EXPECT_TRUE(ServeUntil([&] { return rDialog.IsNotificationVisible(); }));
        EXPECT_EQ(platform::ui::LocalizedString("ServerUnreachableTitle"), rDialog.Title().toStdString());

        // The orderly stop; its waits (some on this thread) see the test clock moved by another.
        std::atomic<bool> bStopped(false);
        std::thread ticker([&] {
            while (!bStopped)
            {
                clock.AdvanceMs(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        CAppDelegate::AskStop();
        nExit = app.exec();
        delegate.Terminate();
        bStopped = true;
        ticker.join();
        rDialog.dismissCurrentNotification();
    }
    EXPECT_EQ(0, nExit);
}
