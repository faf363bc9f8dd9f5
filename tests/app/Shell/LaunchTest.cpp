// The delegate's launch in a process of its own on the framework's test clock: a memory warning
// kept from the last run holds the launch on its message until it is dismissed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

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
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CUserDefaults.h"
#include "support/LoopbackPort.h"
#include "support/SipUdpPeer.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"

namespace
{
const char* const g_pszALONE = "KV_LAUNCH_TEST_ALONE";
const char* const g_pszMEMORY_KEY = "applicationDidReceiveMemoryWarningInBackground";

// The framework and the engine are set up once per process: each test runs in a process of its
// own. True when this is that process.
bool RunAlone(const char* pszTest)
{
    if (getenv(g_pszALONE) != nullptr)
    {
        return true;
    }
    char acSelf[4096];
    const ssize_t nLength = readlink("/proc/self/exe", acSelf, sizeof(acSelf) - 1);
    if (nLength <= 0)
    {
        ADD_FAILURE() << "no path to the test program";
        return false;
    }
    acSelf[nLength] = '\0';
    const std::string strOutput = test_support::CommandOutput(std::string(g_pszALONE) + "=1 '" + acSelf +
                                                              "' --gtest_filter=" + pszTest + " 2>&1");
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    return false;
}

// A registrar on 127.0.0.1 that answers every REGISTER 200 from a thread of its own.
class CAnsweringRegistrar
{
public:
    CAnsweringRegistrar()
        : m_thread([this] {
              m_peer.SetRemotePort(m_uLocal);
              while (!m_bStop)
              {
                  const std::string strRegister = m_peer.ReceiveRequest("REGISTER", 50);
                  if (!strRegister.empty())
                  {
                      m_peer.Reply(strRegister, 200, "OK",
                                   "Contact: " + test_support::CSipUdpPeer::Header(strRegister, "Contact", "m") +
                                       ";expires=3600\r\n");
                  }
              }
          })
    {
    }
    ~CAnsweringRegistrar()
    {
        m_bStop = true;
        m_thread.join();
    }
    // Used by the thread only, but for its port.
    test_support::CSipUdpPeer m_peer;
    uint16_t m_uLocal = test_support::FreePort(SOCK_DGRAM);

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// An account registering with the registrar.
void WriteSettings(const std::string& rstrFolder, CAnsweringRegistrar& rRegistrar)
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
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(rRegistrar.m_peer.GetPort());
    pAccount->SetLocalSipPortRangeStart(rRegistrar.m_uLocal);
    pAccount->SetLocalSipPortRangeEnd(rRegistrar.m_uLocal);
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

void Serve()
{
    for (int i = 0; i < 30; ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The orderly stop; its waits (some on this thread) see the test clock moved by another thread.
int Stop(QCoreApplication& rApp, CAppDelegate& rDelegate, CTestClock& rClock)
{
    std::atomic<bool> bStopped(false);
    std::thread ticker([&] {
        while (!bStopped)
        {
            rClock.AdvanceMs(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    CAppDelegate::AskStop();
    const int nExit = rApp.exec();
    rDelegate.Terminate();
    bStopped = true;
    ticker.join();
    return nExit;
}
}  // namespace

TEST(ShellLaunch, AMemoryWarningOfTheLastRunHoldsTheLaunchOnItsMessageUntilDismissed)
{
    if (!RunAlone("ShellLaunch.AMemoryWarningOfTheLastRunHoldsTheLaunchOnItsMessageUntilDismissed"))
    {
        return;
    }
    shell_test::CTempFolder folder;
    CAnsweringRegistrar registrar;
    ASSERT_NO_FATAL_FAILURE(WriteSettings(folder.Path(), registrar));
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    rDefaults.Open(folder.Path() + "/UserDefaults.txt");
    rDefaults.SetBool(g_pszMEMORY_KEY, true);
    ASSERT_TRUE(rDefaults.Synchronize());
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
        ASSERT_TRUE(ServeUntil([&] { return delegate.IsMemoryWarningShown(); }));
        // The flag is spent at once; nothing goes on while the message shows.
        rDefaults.Open(folder.Path() + "/UserDefaults.txt");
        EXPECT_FALSE(rDefaults.GetBool(g_pszMEMORY_KEY, true));
        clock.AdvanceMs(60000);
        Serve();
        EXPECT_EQ(nullptr, delegate.Facade());
        EXPECT_FALSE(delegate.IsAppInitialized());
        delegate.dismissMemoryWarning();
        EXPECT_FALSE(delegate.IsMemoryWarningShown());
        EXPECT_TRUE(ServeUntil([&] { return delegate.IsAppInitialized(); }));
        EXPECT_NE(nullptr, delegate.Facade());
        nExit = Stop(app, delegate, clock);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    EXPECT_EQ(0, nExit);
}
