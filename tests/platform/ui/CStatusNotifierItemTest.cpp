// The tray icon against a private dbus-daemon with a fake tray watcher, and without a bus.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <string>

#include "PrivateBus.h"
#include "UiTestSupport.h"
#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CStatusNotifierItem.h"

namespace
{
// The last properties line the watcher logged for the item after the position, with its
// position; empty when none has the status.
std::string PropsLine(const std::string& rstrLog, const std::string& rstrService, const std::string& rstrStatus,
                      size_t uFrom = 0)
{
    // The bar after the status makes the whole field match, and the search starts at uFrom, so a
    // caller that wants only new lines passes the log's size from before its change.
    const std::string strHead = "Props " + rstrService + "|" + rstrStatus + "|";
    const size_t uAt = rstrLog.find(strHead, uFrom);
    // If the line's newline is not written yet, the length runs past the end and substr cuts it to
    // what the log holds.
    return uAt == std::string::npos ? std::string() : rstrLog.substr(uAt, rstrLog.find('\n', uAt) - uAt);
}

// A switch of the fake tray, reached through the fake's other name (the watcher's may be gone).
void SetFake(const char* pszMethod, bool bOn)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kavelo.Test"), QString::fromLatin1(pszMethod));
    message << bOn;
    // The call does not wait and its reply is dropped, so callers watch the log or the item for
    // the effect.
    QDBusConnection::sessionBus().asyncCall(message);
}

// Fields count from 0 and may be empty: in "Props x|Active|Kavelo-vumo||48x48|", field 2 is
// "Kavelo-vumo", field 3 is empty and field 4 is "48x48". An index past the last field starts
// over, because npos + 1 is 0: field 2 of "a|b" gives "a".
std::string Field(const std::string& rstrLine, int nIndex)
{
    size_t uStart = 0;
    for (int i = 0; i < nIndex; ++i)
    {
        uStart = rstrLine.find('|', uStart) + 1;
    }
    return rstrLine.substr(uStart, rstrLine.find('|', uStart) - uStart);
}
}  // namespace

TEST(CStatusNotifierItem, RegistersCarriesTheBadgeAndShowsTheHiddenWindowOnActivate)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    if (!rBus.Ready())
    {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    ui_test::App();
    // The badge is set through a static call and not on an item, so a count left by another test
    // would otherwise show in the plain state.
    platform::ui::CApplicationBadge::Set(0);
    QWindow window;
    ASSERT_FALSE(window.isVisible());
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(0x1f, 0x8a, 0x4c));
    int nQuits = 0;
    platform::ui::CStatusNotifierItem item(icon, &window, [&] { ++nQuits; });
    const std::string strService = item.ServiceName();
    ASSERT_EQ(0u, strService.find("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"));

    // The wait runs Qt's loop, through which the bus replies reach the item; a plain sleep would
    // not let the registration finish.
    ASSERT_TRUE(ui_test::SpinUntil([&] { return item.IsShown(); }, 5)) << rBus.Log();
    EXPECT_NE(std::string::npos, rBus.Log().find("Item " + strService + "\n"));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return !PropsLine(rBus.Log(), strService, "Active").empty(); }, 5))
        << rBus.Log();
    // Kept as the baseline: the badged icon must differ from it in field 5, and the line after the
    // badge is cleared must equal it whole.
    const std::string strPlain = PropsLine(rBus.Log(), strService, "Active");
    EXPECT_EQ("Kavelo-vumo", Field(strPlain, 2));
    EXPECT_EQ("", Field(strPlain, 3));
    EXPECT_EQ("48x48", Field(strPlain, 4));

    // The badge: the count in the tool tip, drawn on the icon, and the item asks for attention.
    size_t uMark = rBus.Log().size();
    platform::ui::CApplicationBadge::Set(3);
    ASSERT_TRUE(
        ui_test::SpinUntil([&] { return !PropsLine(rBus.Log(), strService, "NeedsAttention", uMark).empty(); }, 5))
        << rBus.Log();
    const std::string strBadged = PropsLine(rBus.Log(), strService, "NeedsAttention", uMark);
    EXPECT_NE(std::string::npos, Field(strBadged, 3).find('3')) << strBadged;
    EXPECT_EQ("48x48", Field(strBadged, 4));
    EXPECT_NE(Field(strPlain, 5), Field(strBadged, 5)) << "the count is not drawn on the icon";

    // Without a new mark the search would find the "Active" line from the registration and pass
    // before the item had reacted.
    uMark = rBus.Log().size();
    platform::ui::CApplicationBadge::Set(0);
    ASSERT_TRUE(ui_test::SpinUntil([&] { return !PropsLine(rBus.Log(), strService, "Active", uMark).empty(); }, 5))
        << rBus.Log();
    EXPECT_EQ(strPlain, PropsLine(rBus.Log(), strService, "Active", uMark));

    // The desktop's click on the icon.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kavelo.Test"), QStringLiteral("ActivateItems"));
    // The window has not been shown so far in this test, so its becoming visible is the effect of
    // this call.
    QDBusConnection::sessionBus().asyncCall(activate);
    EXPECT_TRUE(ui_test::SpinUntil([&] { return window.isVisible(); }, 5)) << rBus.Log();
    EXPECT_TRUE(ui_test::SpinUntil([&] { return rBus.Log().find("Activated " + strService) != std::string::npos; }, 5))
        << rBus.Log();

    // The menu: show the window, quit.
    ASSERT_TRUE(ui_test::SpinUntil([&] { return rBus.Log().find("Menu " + strService + "|") != std::string::npos; }, 5))
        << rBus.Log();
    // One copy serves both searches, since Log() reads the file anew each time and the fake may
    // still be writing to it.
    const std::string strLog = rBus.Log();
    const size_t uMenu = strLog.find("Menu " + strService + "|");
    const std::string strMenu = strLog.substr(uMenu, strLog.find('\n', uMenu) - uMenu);
    // Each menu entry is logged as label=id, such as "Quit=2", so two equals signs mean two
    // entries.
    EXPECT_EQ(2, std::count(strMenu.begin(), strMenu.end(), '=')) << strMenu;
    EXPECT_NE(std::string::npos, strMenu.find("Quit=2")) << strMenu;
    // Hidden again, so that the next wait can succeed only through the menu.
    window.hide();
    QDBusMessage show = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                       QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("org.kavelo.Test"), QStringLiteral("ClickMenu"));
    // The label is taken from the logged menu: the text before the equals sign in the first entry,
    // as "Quit" would come from "Quit=2".
    show << QString::fromStdString(Field(strMenu, 1).substr(0, Field(strMenu, 1).find('=')));
    QDBusConnection::sessionBus().asyncCall(show);
    EXPECT_TRUE(ui_test::SpinUntil([&] { return window.isVisible(); }, 5)) << rBus.Log();
    // Showing the window must not run the quit callback.
    EXPECT_EQ(0, nQuits);
    QDBusMessage quit = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                       QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("org.kavelo.Test"), QStringLiteral("ClickMenu"));
    quit << QStringLiteral("Quit");
    QDBusConnection::sessionBus().asyncCall(quit);
    EXPECT_TRUE(ui_test::SpinUntil([&] { return nQuits == 1; }, 5)) << rBus.Log();
}

TEST(CStatusNotifierItem, WithoutATrayNothingWaitsAndATrayThatComesLaterGetsTheItem)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    if (!rBus.Ready())
    {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    ui_test::App();
    // The next tests find the tray there, whatever happens here.
    struct STrayBack
    {
        // A destructor does this because a failed ASSERT returns from the test at once. Being
        // declared before the item, it runs after the item is destroyed.
        ~STrayBack()
        {
            SetFake("SetHostPresent", true);
            SetFake("SetWatcherPresent", true);
        }
    } trayBack;
    // The log covers the whole test binary, so only text after this point counts for "Watcher
    // gone".
    const size_t uStart = rBus.Log().size();
    SetFake("SetWatcherPresent", false);
    ASSERT_TRUE(ui_test::SpinUntil([&] { return rBus.Log().find("Watcher gone", uStart) != std::string::npos; }, 5))
        << rBus.Log();

    QWindow window;
    const auto tStart = std::chrono::steady_clock::now();
    // A null image and no quit callback must be accepted, and the constructor must return without
    // waiting for a watcher.
    platform::ui::CStatusNotifierItem item(QImage(), &window);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    // Expected to time out: the loop runs for a full second to show that the item stays
    // unregistered.
    EXPECT_FALSE(ui_test::SpinUntil([&] { return item.IsRegistered(); }, 1));
    EXPECT_EQ(std::string::npos, rBus.Log().find("Item " + item.ServiceName() + "\n"));

    // A watcher that no tray reads takes the item but shows nothing.
    SetFake("SetHostPresent", false);
    // The host is switched off before the watcher returns; in the other order the item could find
    // a tray and count as shown.
    SetFake("SetWatcherPresent", true);
    // The same item registers itself once the watcher appears; nothing here creates it again.
    EXPECT_TRUE(ui_test::SpinUntil([&] { return item.IsRegistered(); }, 5)) << rBus.Log();
    EXPECT_NE(std::string::npos, rBus.Log().find("Item " + item.ServiceName() + "\n")) << rBus.Log();
    EXPECT_FALSE(ui_test::SpinUntil([&] { return item.IsShown(); }, 1));
}

TEST(CStatusNotifierItem, WithoutABusThereIsNoTrayAndNothingWaits)
{
    // The variable splits the test in two: the parent starts its own binary again and returns, and
    // the child, which has the variable set, skips this block and runs the checks below.
    if (getenv("KV_NO_BUS_CHILD") == nullptr)
    {
        // Again in a fresh process: Qt keeps the first session bus it connected to.
        char szSelf[4096] = "";
        // readlink writes no terminator; the zeroed buffer and the size less one provide it.
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        // The filter runs this one test in the child, with a bus address where nothing listens.
        const std::string strCommand =
            "KV_NO_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavelo-vumo-bus " + std::string(szSelf) +
            " --gtest_filter=CStatusNotifierItem.WithoutABusThereIsNoTrayAndNothingWaits > /dev/null 2>&1";
        // The child's output is discarded, so its failures arrive here only as a non-zero exit
        // status.
        EXPECT_EQ(0, system(strCommand.c_str()));
        return;
    }
    ui_test::App();
    QWindow window;
    // The clock is read again after the inner block, so the limit covers the item's construction,
    // a badge change and its destruction.
    const auto tStart = std::chrono::steady_clock::now();
    {
        platform::ui::CStatusNotifierItem item(QImage(), &window);
        platform::ui::CApplicationBadge::Set(2);
        EXPECT_FALSE(item.IsRegistered());
        EXPECT_EQ("", item.ServiceName());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    EXPECT_FALSE(window.isVisible());
}
