// The session bus's music players against a private dbus-daemon with a fake MPRIS player.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <string>

#include "PrivateBus.h"
#include "UiTestSupport.h"
#include "platform/ui/CMprisMusicPlayer.h"

namespace
{
void SetPlaying(bool bPlaying)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.kvtest"),
                                                       QStringLiteral("/org/mpris/MediaPlayer2"),
                                                       QStringLiteral("org.kavelo.Test"), QStringLiteral("SetPlaying"));
    call << bPlaying;
    QDBusConnection::sessionBus().call(call);
}

size_t Count(const std::string& rstrLog, const std::string& rstrLine)
{
    size_t n = 0;
    for (size_t u = rstrLog.find(rstrLine); u != std::string::npos; u = rstrLog.find(rstrLine, u + 1))
    {
        ++n;
    }
    return n;
}
}  // namespace

TEST(CMprisMusicPlayer, PausesOnlyAPlayingPlayerAndPlaysAgainOnlyWhatItPaused)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    if (!rBus.Ready())
    {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    ui_test::App();
    // The bus's log is shared by the binary's tests: count only what came after this one started.
    const size_t uStart = rBus.Log().size();
    auto fnLog = [&] { return rBus.Log().substr(uStart); };
    platform::ui::CMprisMusicPlayer music;
    SetPlaying(false);
    EXPECT_FALSE(music.IsPlaying());
    music.Pause();
    music.Play();
    SetPlaying(true);
    EXPECT_TRUE(music.IsPlaying());
    music.Pause();
    ASSERT_TRUE(ui_test::SpinUntil([&] { return Count(fnLog(), "Mpris Pause") == 1; }, 5)) << fnLog();
    EXPECT_FALSE(music.IsPlaying());
    music.Play();
    ASSERT_TRUE(ui_test::SpinUntil([&] { return Count(fnLog(), "Mpris Play") == 1; }, 5)) << fnLog();
    EXPECT_TRUE(music.IsPlaying());
    // What was played again is not ours to play another time.
    music.Play();
    ui_test::SpinUntil([] { return false; }, 1);
    EXPECT_EQ(1u, Count(fnLog(), "Mpris Play")) << fnLog();
    EXPECT_EQ(1u, Count(fnLog(), "Mpris Pause")) << fnLog();
    SetPlaying(false);
}
