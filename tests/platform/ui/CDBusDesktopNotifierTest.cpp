// Desktop notices against a private dbus-daemon with a fake notification server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <chrono>
#include <string>

#include "PrivateBus.h"
#include "UiTestSupport.h"
#include "platform/ui/CDBusDesktopNotifier.h"
#include "platform/ui/CFakeDesktopNotifier.h"

TEST(CDBusDesktopNotifier, OneNoticeArrivesEscapedAndCancelAllClosesIt)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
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
