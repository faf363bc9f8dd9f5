// Desktop notices against a private dbus-daemon with a fake notification server.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "UiTestSupport.h"
#include "platform/ui/CDBusDesktopNotifier.h"
#include "platform/ui/CFakeDesktopNotifier.h"

namespace
{
std::string ReadAll(const std::string& rstrPath)
{
    std::ifstream in(rstrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private session bus and the fake server on it, for the whole of one test binary: Qt keeps the
// session bus connection it made first.
class CPrivateBus
{
public:
    static CPrivateBus& Get()
    {
        static CPrivateBus s_bus;
        return s_bus;
    }
    bool Ready() const { return m_bReady; }
    std::string Log() const { return ReadAll(m_strLog); }
    ~CPrivateBus()
    {
        if (m_nServer > 0)
        {
            kill(m_nServer, SIGTERM);
            waitpid(m_nServer, nullptr, 0);
        }
        if (m_nDaemon > 0)
        {
            kill(m_nDaemon, SIGTERM);
            waitpid(m_nDaemon, nullptr, 0);
        }
        system(("rm -rf " + m_strDir).c_str());
    }

private:
    CPrivateBus()
    {
        if (system("command -v dbus-daemon > /dev/null 2>&1") != 0 ||
            system("/usr/bin/python3 -c 'import dbus, gi' > /dev/null 2>&1") != 0)
        {
            return;
        }
        char szDir[] = "/tmp/kv-bus-XXXXXX";
        m_strDir = mkdtemp(szDir);
        m_strLog = m_strDir + "/server.log";
        const std::string strAddress = "unix:path=" + m_strDir + "/bus";
        m_nDaemon = fork();
        if (m_nDaemon == 0)
        {
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog",
                   ("--address=" + strAddress).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", strAddress.c_str(), 1);
        for (int i = 0; i < 200 && access((m_strDir + "/bus").c_str(), F_OK) != 0; ++i)
        {
            usleep(10000);
        }
        m_nServer = fork();
        if (m_nServer == 0)
        {
            execl("/usr/bin/python3", "python3", KV_TEST_SOURCE_DIR "/fake_notification_server.py", m_strLog.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && Log().find("ready") == std::string::npos; ++i)
        {
            usleep(10000);
        }
        m_bReady = Log().find("ready") != std::string::npos;
    }
    std::string m_strDir;
    std::string m_strLog;
    pid_t m_nDaemon = 0;
    pid_t m_nServer = 0;
    bool m_bReady = false;
};
}  // namespace

TEST(CDBusDesktopNotifier, OneNoticeArrivesEscapedAndCancelAllClosesIt)
{
    CPrivateBus& rBus = CPrivateBus::Get();
    if (!rBus.Ready())
    {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    ui_test::App();
    platform::ui::CDBusDesktopNotifier notifier;
    ASSERT_TRUE(notifier.PresentNow("Incoming call", "<b>&</b> calls"));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, 5)) << rBus.Log();
    const std::string strLog = rBus.Log();
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t u = strLog.find("Notify "); u != std::string::npos; u = strLog.find("Notify ", u + 1))
        {
            ++n;
        }
        return n;
    }());
    EXPECT_NE(std::string::npos, strLog.find("Notify Kavelo-vumo|Incoming call|&lt;b&gt;&amp;&lt;/b&gt; calls|1"))
        << strLog;
    notifier.CancelAll();
    EXPECT_TRUE(ui_test::SpinUntil([&] { return rBus.Log().find("Close 1") != std::string::npos; }, 5)) << rBus.Log();
    EXPECT_EQ(0u, notifier.OpenCount());
}

TEST(CDBusDesktopNotifier, WithoutABusNothingIsShownAndNothingWaits)
{
    if (getenv("KV_NO_BUS_CHILD") == nullptr)
    {
        // Again in a fresh process: Qt keeps the first session bus it connected to.
        char szSelf[4096] = "";
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        const std::string strCommand =
            "KV_NO_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavelo-vumo-bus " + std::string(szSelf) +
            " --gtest_filter=CDBusDesktopNotifier.WithoutABusNothingIsShownAndNothingWaits > /dev/null 2>&1";
        EXPECT_EQ(0, system(strCommand.c_str()));
        return;
    }
    ui_test::App();
    platform::ui::CDBusDesktopNotifier notifier;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(notifier.PresentNow("t", "b"));
    notifier.CancelAll();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    EXPECT_EQ(0u, notifier.PendingCount());
}

TEST(CFakeDesktopNotifier, KeepsTheEscapedNotices)
{
    platform::ui::CFakeDesktopNotifier fake;
    fake.PresentNow("t", "'a' \"b\"");
    ASSERT_EQ(1u, fake.m_vecNotices.size());
    EXPECT_EQ("&apos;a&apos; &quot;b&quot;", fake.m_vecNotices[0].strBody);
    fake.CancelAll();
    EXPECT_FALSE(fake.m_vecNotices[0].bOpen);
}
