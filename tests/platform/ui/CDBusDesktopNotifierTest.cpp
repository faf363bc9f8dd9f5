// Desktop notices against a private dbus-daemon with a fake notification server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <vector>
#include <string>

#include "PrivateBus.h"
#include "UiTestSupport.h"
#include "platform/ui/CDBusDesktopNotifier.h"
#include "platform/ui/CFakeDesktopNotifier.h"

// The notices on the private bus with the fake notification server; skipped where dbus-daemon or
// python3-dbus is missing.
class CDBusDesktopNotifier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ui_test::CPrivateBus::Get().Ready())
        {
            GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
        }
        ui_test::App();
        AnswerAsADesktopDoes();
    }
    // The server is shared by the binary's tests: a switch a test turns is turned back, also when
    // an assertion leaves early.
    void TearDown() override
    {
        if (ui_test::CPrivateBus::Get().Ready())
        {
            AnswerAsADesktopDoes();
        }
    }
    static void AnswerAsADesktopDoes();
};

TEST_F(CDBusDesktopNotifier, OneNoticeArrivesEscapedAndCancelAllClosesIt)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    // The bus's log is shared by the binary's tests: read only what came after this one started.
    const size_t uStart = rBus.Log().size();
    auto fnLog = [&] { return rBus.Log().substr(uStart); };
    platform::ui::CDBusDesktopNotifier notifier;
    ASSERT_TRUE(notifier.PresentNow("Incoming call", "<b>&</b> calls"));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, 5)) << fnLog();
    const std::string strLog = fnLog();
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t u = strLog.find("Notify "); u != std::string::npos; u = strLog.find("Notify ", u + 1))
        {
            ++n;
        }
        return n;
    }());
    const std::string strHead = "Notify Kavelo-vumo|Incoming call|&lt;b&gt;&amp;&lt;/b&gt; calls|";
    const size_t uAt = strLog.find(strHead);
    ASSERT_NE(std::string::npos, uAt) << strLog;
    const std::string strId = strLog.substr(uAt + strHead.size(), strLog.find('\n', uAt) - uAt - strHead.size());
    ASSERT_FALSE(strId.empty()) << strLog;
    notifier.CancelAll();
    EXPECT_TRUE(ui_test::SpinUntil([&] { return fnLog().find("Close " + strId + "\n") != std::string::npos; }, 5))
        << fnLog();
    EXPECT_EQ(0u, notifier.OpenCount());
}

namespace
{
void TestCall(const char* pszMethod, const QVariantList& rlstArguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.kavelo.Test"), QString::fromLatin1(pszMethod));
    call.setArguments(rlstArguments);
    QDBusConnection::sessionBus().call(call);
}
}  // namespace

// Buttons offered, Notify answered at once.
void CDBusDesktopNotifier::AnswerAsADesktopDoes()
{
    TestCall("SetActions", {true});
    TestCall("SetNotifyDelay", {QVariant::fromValue(0u)});
}

namespace
{
// The id the server gave the last notice with this body; 0 before it has one.
unsigned NoticeId(const std::string& rstrLog, const std::string& rstrBody)
{
    const std::string strHead = "Notify Kavelo-vumo|Kavelo-vumo|" + rstrBody + "|";
    const size_t uAt = rstrLog.rfind(strHead);
    return uAt == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(rstrLog.substr(uAt + strHead.size())));
}
}  // namespace

// A call notice as the desktop gets it: its own click, Answer and Decline, the desktop entry and
// the call category; a click on one of them reaches the phone once, a click on another notice
// or after the notices were withdrawn reaches nothing.
TEST_F(CDBusDesktopNotifier, ACallNoticeCarriesItsActionsAndHintsAndTellsTheChoiceOnce)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    // The bus's log is shared by the binary's tests: count only what this notifier asks.
    auto fnCapabilitiesAsked = [&] {
        size_t n = 0;
        const std::string strLog = rBus.Log();
        for (size_t u = strLog.find("Capabilities"); u != std::string::npos; u = strLog.find("Capabilities", u + 1))
        {
            ++n;
        }
        return n;
    };
    const size_t uAskedBefore = fnCapabilitiesAsked();
    platform::ui::CDBusDesktopNotifier notifier;
    std::vector<std::string> vecChosen;
    auto fnChosen = [&](const std::string& rstrAction) { vecChosen.push_back(rstrAction); };
    struct SCase
    {
        const char* pszBody;
        const char* pszAction;
    };
    for (const SCase& rst :
         {SCase{"Call from Bob", "answer"}, SCase{"Call from Cy", "default"}, SCase{"Call from Di", "decline"}})
    {
        ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", rst.pszBody, "Answer", "Decline", fnChosen));
        ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, 5)) << rBus.Log();
        const unsigned uId = NoticeId(rBus.Log(), rst.pszBody);
        ASSERT_NE(0u, uId) << rBus.Log();
        const std::string strId = std::to_string(uId);
        EXPECT_NE(std::string::npos,
                  rBus.Log().find("Actions " + strId + "|default=Kavelo-vumo,answer=Answer,decline=Decline\n"))
            << rBus.Log();
        EXPECT_NE(std::string::npos,
                  rBus.Log().find("Hints " + strId + "|category=call.incoming,desktop-entry=kavelo-vumo\n"))
            << rBus.Log();
        TestCall("InvokeAction", {QVariant::fromValue(uId + 100), QStringLiteral("answer")});
        TestCall("InvokeAction", {QVariant::fromValue(uId), QString::fromLatin1(rst.pszAction)});
        ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 0; }, 5)) << rBus.Log();
        // Told after the next notice's id at the latest: the bus keeps the server's order.
        TestCall("InvokeAction", {QVariant::fromValue(uId), QStringLiteral("answer")});
    }
    EXPECT_EQ(1u, fnCapabilitiesAsked() - uAskedBefore) << "asked once";

    ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", "Call from Ed", "Answer", "Decline", fnChosen));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, 5)) << rBus.Log();
    const unsigned uId = NoticeId(rBus.Log(), "Call from Ed");
    notifier.CancelAll();
    EXPECT_TRUE(ui_test::SpinUntil(
        [&] { return rBus.Log().find("Close " + std::to_string(uId) + "\n") != std::string::npos; }, 5));
    TestCall("InvokeAction", {QVariant::fromValue(uId), QStringLiteral("answer")});

    // A server without buttons gets a plain notice, still with its hints.
    TestCall("SetActions", {false});
    platform::ui::CDBusDesktopNotifier plain;
    ASSERT_TRUE(plain.PresentCall("Kavelo-vumo", "Call from Flo", "Answer", "Decline", fnChosen));
    EXPECT_TRUE(ui_test::SpinUntil([&] { return plain.OpenCount() == 1; }, 5)) << rBus.Log();
    TestCall("SetActions", {true});
    const std::string strId = std::to_string(NoticeId(rBus.Log(), "Call from Flo"));
    EXPECT_NE(std::string::npos, rBus.Log().find("Actions " + strId + "|\n")) << rBus.Log();
    EXPECT_NE(std::string::npos, rBus.Log().find("Hints " + strId + "|category=call.incoming")) << rBus.Log();
    // Every click above has been told by now: one choice per notice, none for another notice or a
    // withdrawn one.
    EXPECT_EQ((std::vector<std::string>{"answer", "default", "decline"}), vecChosen);
}

// A busy desktop answers Notify after the bus's usual 2 s: the notice is still the phone's. Its id
// is kept while the call rings and the notice closed once the ringing stops; a notice withdrawn
// before its id came is closed on arrival, and the next call's notice, asked for after that, stays.
TEST_F(CDBusDesktopNotifier, ANoticeAnsweredLateIsKeptWhileTheCallRingsAndClosedOnceItStops)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    constexpr unsigned uLATE_MS = 3000;
    TestCall("SetNotifyDelay", {QVariant::fromValue(uLATE_MS)});
    platform::ui::CDBusDesktopNotifier notifier;
    std::vector<std::string> vecChosen;
    auto fnChosen = [&](const std::string& rstrAction) { vecChosen.push_back(rstrAction); };
    // Bounds for a hang: each answer comes after uLATE_MS.
    constexpr int nWAIT_S = 30;
    auto Closed = [&](unsigned uId) {
        return rBus.Log().find("Close " + std::to_string(uId) + "\n") != std::string::npos;
    };

    // Still ringing when the id comes: kept, its buttons answer; closed once the ringing stops.
    ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", "Call from Lee", "Answer", "Decline", fnChosen));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, nWAIT_S)) << rBus.Log();
    const unsigned uLee = NoticeId(rBus.Log(), "Call from Lee");
    EXPECT_NE(std::string::npos, rBus.Log().find("Answered " + std::to_string(uLee))) << rBus.Log();
    notifier.CancelAll();
    EXPECT_TRUE(ui_test::SpinUntil([&] { return Closed(uLee); }, nWAIT_S)) << rBus.Log();

    // The ringing stops before the id comes, and the next call rings meanwhile.
    ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", "Call from Mo", "Answer", "Decline", fnChosen));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return NoticeId(rBus.Log(), "Call from Mo") != 0; }, nWAIT_S));
    const unsigned uMo = NoticeId(rBus.Log(), "Call from Mo");
    notifier.CancelAll();
    ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", "Call from Ned", "Answer", "Decline", fnChosen));
    EXPECT_TRUE(ui_test::SpinUntil([&] { return notifier.PendingCount() == 0; }, nWAIT_S)) << rBus.Log();
    EXPECT_TRUE(ui_test::SpinUntil([&] { return Closed(uMo); }, nWAIT_S)) << rBus.Log();
    const unsigned uNed = NoticeId(rBus.Log(), "Call from Ned");
    ASSERT_EQ(1u, notifier.OpenCount()) << rBus.Log();
    EXPECT_FALSE(Closed(uNed)) << rBus.Log();
    TestCall("InvokeAction", {QVariant::fromValue(uNed), QStringLiteral("answer")});
    EXPECT_TRUE(ui_test::SpinUntil([&] { return !vecChosen.empty(); }, nWAIT_S));
    EXPECT_EQ(std::vector<std::string>{"answer"}, vecChosen);
}

// Only the notification server may answer a call: the same signal from another connection,
// sent to all or to the phone alone, chooses nothing, and the server's own click still does.
TEST_F(CDBusDesktopNotifier, AnActionFromAnotherConnectionThanTheServerChoosesNothing)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    platform::ui::CDBusDesktopNotifier notifier;
    std::vector<std::string> vecChosen;
    ASSERT_TRUE(notifier.PresentCall("Kavelo-vumo", "Call from Oz", "Answer", "Decline",
                                     [&](const std::string& rstrAction) { vecChosen.push_back(rstrAction); }));
    ASSERT_TRUE(ui_test::SpinUntil([&] { return notifier.OpenCount() == 1; }, 10)) << rBus.Log();
    const unsigned uId = NoticeId(rBus.Log(), "Call from Oz");

    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kv-other"));
    ASSERT_TRUE(other.isConnected());
    ASSERT_NE(other.baseService(), QDBusConnection::sessionBus().baseService());
    const QString strPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString strInterface = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage toAll = QDBusMessage::createSignal(strPath, strInterface, QStringLiteral("ActionInvoked"));
    QDBusMessage toPhone = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(), strPath,
                                                              strInterface, QStringLiteral("ActionInvoked"));
    for (QDBusMessage* pSignal : {&toAll, &toPhone})
    {
        *pSignal << uId << QStringLiteral("decline");
        EXPECT_TRUE(other.send(*pSignal));
    }
    // A round trip through the bus after them: they were routed before the server's click below.
    other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    TestCall("InvokeAction", {QVariant::fromValue(uId), QStringLiteral("answer")});
    EXPECT_TRUE(ui_test::SpinUntil([&] { return !vecChosen.empty(); }, 10));
    EXPECT_EQ(std::vector<std::string>{"answer"}, vecChosen);
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-other"));
}

TEST(CDBusDesktopNotifierWithoutBus, NothingIsShownAndNothingWaits)
{
    if (getenv("KV_NO_BUS_CHILD") == nullptr)
    {
        // Again in a fresh process: Qt keeps the first session bus it connected to.
        char szSelf[4096] = "";
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        const std::string strCommand =
            "KV_NO_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavelo-vumo-bus " + std::string(szSelf) +
            " --gtest_filter=CDBusDesktopNotifierWithoutBus.NothingIsShownAndNothingWaits > /dev/null 2>&1";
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
