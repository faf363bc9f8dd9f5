// The delegate's launch in a process of its own on the framework's test clock: a memory warning
// kept from the last run holds the launch on its message until it is dismissed; registered over
// TCP at Kamailio, the background re-registers at once and then every expiry - 50 s.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "DelegateRunSupport.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Process/CLifeCycle.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Process/CProgramLifeCycle.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CUserDefaults.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/SipUdpPeer.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"

namespace
{
// Set in the child's environment only. Its presence is what tells the child from the parent; the
// value is not looked at.
const char* const g_pszALONE = "KV_LAUNCH_TEST_ALONE";
const char* const g_pszMEMORY_KEY = "applicationDidReceiveMemoryWarningInBackground";

// The framework and the engine are set up once per process: each test runs in a process of its
// own. True when this is that process.
bool RunAlone(const char* pszTest)
{
    // The child finds the variable and runs the test body. The parent goes on to start that child,
    // so the recursion ends after one level.
    if (getenv(g_pszALONE) != nullptr)
    {
        return true;
    }
    char acSelf[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
    // below.
    const ssize_t nLength = readlink("/proc/self/exe", acSelf, sizeof(acSelf) - 1);
    if (nLength <= 0)
    {
        ADD_FAILURE() << "no path to the test program";
        return false;
    }
    acSelf[nLength] = '\0';
    // The shell sets the variable for this one command, and the quotes keep a path with spaces
    // whole. The filter leaves a single test to run, and joining stderr to stdout puts the child's
    // failures into the parent's message.
    const std::string strOutput = test_support::CommandOutput(std::string(g_pszALONE) + "=1 '" + acSelf +
                                                              "' --gtest_filter=" + pszTest + " 2>&1");
    // The child's summary is checked, not its exit code. A crash, a failure, a skip or a filter
    // that matches nothing all lack this line and fail the parent.
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    // False after a good run too: the body has already run in the child, and the parent must
    // return without running it again.
    return false;
}

// A registrar on 127.0.0.1 that answers every REGISTER 200 from a thread of its own.
class CAnsweringRegistrar
{
public:
    CAnsweringRegistrar()
        : m_thread([this] {
              // Replies go to the port the account is told to use as its local SIP port, so both
              // sides agree on it before the first REGISTER.
              m_peer.SetRemotePort(m_uLocal);
              while (!m_bStop)
              {
                  // The wait is bounded and gives an empty string when no request came, so the
                  // loop gets back to m_bStop and the destructor can finish.
                  const std::string strRegister = m_peer.ReceiveRequest("REGISTER", 50);
                  if (!strRegister.empty())
                  {
                      // The Contact of the request is sent back with an expiry of 3600 s added.
                      // "m" is the compact name of the same SIP header.
                      m_peer.Reply(strRegister, 200, "OK",
                                   "Contact: " + test_support::CSipUdpPeer::Header(strRegister, "Contact", "m") +
                                       ";expires=3600\r\n");
                  }
              }
          })
    {
    }
    // The flag has to be set before the join, or the thread would loop for ever and the join would
    // not return.
    ~CAnsweringRegistrar()
    {
        m_bStop = true;
        m_thread.join();
    }
    // Used by the thread only, but for its port.
    test_support::CSipUdpPeer m_peer;
    // Chosen before the thread starts. WriteSettings gives the same number to the account as its
    // local port.
    uint16_t m_uLocal = test_support::FreePort(SOCK_DGRAM);

private:
    std::atomic<bool> m_bStop{false};
    // Declared last, because members are constructed in this order and the thread uses the peer,
    // the port and the flag as soon as it starts.
    std::thread m_thread;
};

// An account registering with the registrar.
void WriteSettings(const std::string& rstrFolder, CAnsweringRegistrar& rRegistrar)
{
    // A settings object of its own, gone when the function returns. The delegate gets at the
    // account through the documents saved in the folder.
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
    // Start and end of the range are equal, which leaves the engine no port but the one the
    // registrar answers to.
    pAccount->SetLocalSipPortRangeStart(rRegistrar.m_uLocal);
    pAccount->SetLocalSipPortRangeEnd(rRegistrar.m_uLocal);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    // AddAndCommitAccount hands out a reference that is given back here, once the last value is
    // set.
    pAccount->Release();
    ASSERT_EQ(resS_OK, settings.SaveSettings());
}

void Serve()
{
    // processEvents returns as soon as nothing is pending, so 10 ms is the upper bound of a round
    // and not a wait. Thirty rounds let events posted by other events run too.
    for (int i = 0; i < 30; ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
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
    // The flag has to be in the file before the delegate launches, as if an earlier run had left
    // it there.
    rDefaults.Open(folder.Path() + "/UserDefaults.txt");
    rDefaults.SetBool(g_pszMEMORY_KEY, true);
    ASSERT_TRUE(rDefaults.Synchronize());
    CTestClock clock(1000);
    // QCoreApplication keeps references to argc and argv, so both must outlive it. They are
    // declared before it for that reason.
    static char szName[] = "test_app_Shell";
    char* apszArgv[] = {szName, nullptr};
    int nArgc = 1;
    QCoreApplication app(nArgc, apszArgv);
    int nExit = -1;
    {
        // Host and delegate live in this block so that they are destroyed before the application
        // object: first the delegate, then the host.
        platform::ui::CQtMainLoopHost host;
        CAppDelegate::SOptions stOptions;
        stOptions.strFolder = folder.Path();
        stOptions.strContactsFolder = folder.Path() + "/contacts";
        CAppDelegate delegate(stOptions);
        delegate.DidFinishLaunching();
        // DidFinishLaunching returns before the launch is complete. The rest happens while events
        // are served, so the test waits for the state and not for the call.
        ASSERT_TRUE(shell_test::ServeUntil([&] { return delegate.IsMemoryWarningShown(); }));
        // The flag is spent at once; nothing goes on while the message shows.
        rDefaults.Open(folder.Path() + "/UserDefaults.txt");
        // The defaults are opened again to look at what was saved. With true as the default, a
        // missing key would fail too: a false must be stored.
        EXPECT_FALSE(rDefaults.GetBool(g_pszMEMORY_KEY, true));
        // A minute of test time and a round of events show that no timer lets the launch go on by
        // itself.
        clock.AdvanceMs(60000);
        Serve();
        EXPECT_EQ(nullptr, delegate.Facade());
        EXPECT_FALSE(delegate.IsAppInitialized());
        // From here the launch goes on by itself once events are served; the facade, null until
        // now, appears with the initialised app.
        delegate.dismissMemoryWarning();
        EXPECT_FALSE(delegate.IsMemoryWarningShown());
        EXPECT_TRUE(shell_test::ServeUntil([&] { return delegate.IsAppInitialized(); }));
        EXPECT_NE(nullptr, delegate.Facade());
        nExit = shell_test::StopDelegate(app, delegate, clock);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    // nExit starts at -1, so a 0 can only come from StopDelegate.
    EXPECT_EQ(0, nExit);
}

namespace
{
// The authenticated REGISTERs Kamailio has logged, in order.
std::vector<std::string> KamailioRegisters(const std::string& rstrLog)
{
    std::vector<std::string> vstr;
    // The search goes on one character after the last hit, so each logged line is found once, in
    // the order of the log.
    for (size_t u = rstrLog.find("kv-register "); u != std::string::npos; u = rstrLog.find("kv-register ", u + 1))
    {
        // If the last line is still being written, find returns npos. The length is then huge and
        // substr cuts it at the end of the text.
        vstr.push_back(rstrLog.substr(u, rstrLog.find('\n', u) - u));
    }
    return vstr;
}

// The 200s the engine's SIP trace shows it took.
size_t TracedOks(const std::string& rstrFolder)
{
    const std::string strTrace = shell_test::ReadWholeFile(rstrFolder + "/Kavelo-vumo_SipTraces.txt");
    size_t uCount = 0;
    // Counts each 200 in the trace, whatever request it answers. Callers therefore compare it with
    // an earlier count and not with a fixed number.
    for (size_t u = strTrace.find("SIP/2.0 200 OK"); u != std::string::npos; u = strTrace.find("SIP/2.0 200 OK", u + 1))
    {
        ++uCount;
    }
    return uCount;
}

// Events served for about a second of real time: whatever the clock made due has gone out.
void ServeAWhile()
{
    // Real time is needed here: Kamailio and the network do not follow the test clock, which
    // stands still unless the test moves it.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < tEnd)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
}  // namespace

TEST(ShellLaunch, InTheBackgroundOverTcpKamailioGetsARegisterAtOnceThenEvery3550s)
{
    // Checked before RunAlone so that the parent reports the skip. A skip in the child would lack
    // the "PASSED 1 test" line and count as a failure.
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is missing";
    }
    if (!RunAlone("ShellLaunch.InTheBackgroundOverTcpKamailioGetsARegisterAtOnceThenEvery3550s"))
    {
        return;
    }
    shell_test::CTempFolder folder;
    test_support::CLoopbackPort port;
    ASSERT_NE(0, port.GetPort());
    CKamailioRegistrar kamailio;
    kamailio.SetRealm("127.0.0.1");
    // KamailioRegisters finds its lines in this log.
    kamailio.EnableRegisterLog();
    ASSERT_TRUE(kamailio.Start(folder.Path() + "/kamailio", port.GetPort()));
    // Start alone does not show that Kamailio is listening. Without this wait the first REGISTER
    // could meet a closed port.
    ASSERT_TRUE(test_support::WaitUntilPortTaken(port.GetPort(), SOCK_STREAM));
    const std::string strLogPath = folder.Path() + "/kamailio/kamailio.log";
    {
        // The block ends the life of this settings object before the delegate opens the same
        // folder.
        CZezuzSettings settings;
        const CString strDir((folder.Path() + "/").c_str());
        ASSERT_EQ(resS_OK,
                  settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, pAccount);
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(port.GetPort());
        pAccount->SetSipTransport(CZezuzAccountSettings::eTCP);
        // The expiry asked for is what the timing rests on: 3600 - 50 = 3550 s between background
        // registrations.
        pAccount->SetRegistrationTimer(3600);
        // TCP, this switch, the long expiry and both keep-alives off are together what
        // CanRunBackgroundSockets demands; changing one would leave the test without a keep-alive
        // timer.
        pAccount->EnableTcpBatteryOptimization(true);
        // Neither network has the engine's own keep-alive.
        pAccount->EnableWiFiKeepAlive(false);
        pAccount->Enable3GKeepAlive(false);
        const uint16_t uLocal = test_support::FreePort(SOCK_STREAM);
        pAccount->SetLocalSipPortRangeStart(uLocal);
        pAccount->SetLocalSipPortRangeEnd(uLocal);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, settings.SaveSettings());
    }
    platform::ui::CUserDefaults::Standard().Open(folder.Path() + "/UserDefaults.txt");
    // As the program's entry does: the engine's SIP trace goes to the folder.
    SetTracePath(folder.Path().c_str());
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
        // The bridge is null early in the launch, so it is checked before its state is read.
        auto fnRegistered = [&] {
            return delegate.Bridge() != nullptr &&
                   delegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED;
        };
        ASSERT_TRUE(shell_test::ServeUntil([&] { return delegate.IsAppInitialized() && fnRegistered(); }))
            << shell_test::ReadWholeFile(strLogPath);
        EXPECT_EQ(3600u, delegate.Bridge()->RegisterExpirationTimeResponse());
        // The launch may register more than once. Later counts are relative to this one and to
        // uOks.
        const size_t uRegistered = KamailioRegisters(shell_test::ReadWholeFile(strLogPath)).size();
        ASSERT_GE(uRegistered, 1u);
        const size_t uOks = TracedOks(folder.Path());
        ASSERT_GE(uOks, 1u);
        CLifeCycle& rLife = delegate.LifeCycle()->LifeCycle();
        EXPECT_FALSE(rLife.HasKeepAlive());

        // Into the background: one REGISTER at once, and the keep-alive timer of 3550 s.
        const uint64_t uBackgroundMs = clock.GetMs();
        // The change takes effect within the call: the timer is already there in the next line,
        // with no events served.
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eBACKGROUND);
        EXPECT_TRUE(rLife.HasKeepAlive());
        // (3600 - 50) s x 1000 = 3,550,000 ms.
        EXPECT_EQ(3550000u, rLife.KeepAliveIntervalMs());
        // The clock moves on only once the engine has taken the 200, which restarts its refresh.
        EXPECT_TRUE(shell_test::ServeUntil([&] {
            return KamailioRegisters(shell_test::ReadWholeFile(strLogPath)).size() == uRegistered + 1 &&
                   TracedOks(folder.Path()) == uOks + 1 && fnRegistered();
        })) << shell_test::ReadWholeFile(strLogPath);
        // The clock has not moved, so the REGISTER came from entering the background and not from
        // a timer.
        EXPECT_EQ(uBackgroundMs, clock.GetMs());
        ServeAWhile();

        // Each period: nothing until 1 s before its end, then exactly one REGISTER; the engine's own
        // refresh (30 s before the expiry) never comes, each REGISTER resetting its time.
        for (size_t uPeriod = 1; uPeriod <= 2; ++uPeriod)
        {
            // Stops 1 s short of the period. The engine's own refresh would be due 3570 s after
            // the last 200, which is 20 s beyond the period's end.
            clock.AdvanceMs(3549000);
            ServeAWhile();
            // In period 1 the expected count is uRegistered + 1, the one sent on entering the
            // background; in period 2 it has grown by the first period's.
            EXPECT_EQ(uRegistered + uPeriod, KamailioRegisters(shell_test::ReadWholeFile(strLogPath)).size())
                << "period " << uPeriod << "\n"
                << shell_test::ReadWholeFile(strLogPath);
            // The last second makes the timer due. The wait then covers the request in the log,
            // its 200 in the trace and the registered state, so the next period starts from a
            // refreshed registration.
            clock.AdvanceMs(1000);
            EXPECT_EQ(uBackgroundMs + uPeriod * 3550000, clock.GetMs());
            EXPECT_TRUE(shell_test::ServeUntil([&] {
                return KamailioRegisters(shell_test::ReadWholeFile(strLogPath)).size() == uRegistered + uPeriod + 1 &&
                       TracedOks(folder.Path()) == uOks + uPeriod + 1 && fnRegistered();
            })) << "period "
                << uPeriod << "\n"
                << shell_test::ReadWholeFile(strLogPath);
            // Time for a surplus REGISTER to show up in the log before the next count.
            ServeAWhile();
        }
        const std::vector<std::string> vstrRegisters = KamailioRegisters(shell_test::ReadWholeFile(strLogPath));
        // Three more than at the launch: one at once and one for each of two periods.
        ASSERT_EQ(uRegistered + 3, vstrRegisters.size());
        // Begins with the last REGISTER of the foreground. uRegistered is at least 1, asserted
        // above, so the index cannot wrap; with 1 the loop checks 0 to 3.
        for (size_t u = uRegistered - 1; u < vstrRegisters.size(); ++u)
        {
            EXPECT_NE(std::string::npos, vstrRegisters[u].find("proto=tcp")) << vstrRegisters[u];
            // The space after the number keeps a longer one such as 36000 from matching.
            EXPECT_NE(std::string::npos, vstrRegisters[u].find(";expires=3600 ")) << vstrRegisters[u];
        }

        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        EXPECT_FALSE(rLife.HasKeepAlive());
        nExit = shell_test::StopDelegate(app, delegate, clock);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    EXPECT_EQ(0, nExit);
}
