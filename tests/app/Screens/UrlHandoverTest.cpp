// A second start hands its URL to the running program over the user's socket: the launch URL
// waits for the end of the launch, later URLs are passed on at once, an over-long line is dropped;
// the second start knows whether its URL was taken, and keeps trying while the program is busy.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <future>

#include "app/Screens/CUrlHandover.h"
#include "ScreensTestSupport.h"
#include "app/Shell/ShellTestSupport.h"
#include "support/WaitUntil.h"

namespace
{
bool Pump(const std::function<bool()>& rfn)
{
    return test_support::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return rfn();
    });
}

// A connection that sends nothing, as a stuck or hostile client holds it.
int ConnectIdle(const std::string& rstrSocket)
{
    const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un stAddress{};
    stAddress.sun_family = AF_UNIX;
    strncpy(stAddress.sun_path, rstrSocket.c_str(), sizeof(stAddress.sun_path) - 1);
    if (connect(nFd, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) != 0)
    {
        close(nFd);
        return -1;
    }
    return nFd;
}

// A second start's hand-over, on a thread of its own while this one turns the running program's loop.
CUrlHandover::EHandover Send(const std::string& rstrSocket, const std::string& rstrUrl,
                             int nMs = CUrlHandover::nHANDOVER_MS)
{
    std::future<CUrlHandover::EHandover> result =
        std::async(std::launch::async, [&] { return CUrlHandover::SendToRunning(rstrSocket, rstrUrl, nMs); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return result.get();
}

// True when the program closed its end of the connection.
bool ClosedByPeer(int nFd)
{
    char c = 0;
    return recv(nFd, &c, 1, MSG_DONTWAIT) == 0;
}
}  // namespace

TEST(UrlHandover, URLsReachTheRunningProgramOneLineEach)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    std::vector<std::pair<std::string, bool>> vecOpened;
    CUrlHandover handover([&](const std::string& rstr, bool bAtLaunch) { vecOpened.emplace_back(rstr, bAtLaunch); });
    EXPECT_EQ(CUrlHandover::eNOT_RUNNING, Send(strSocket, "sip:1")) << "nobody listens yet";
    ASSERT_TRUE(handover.Listen(strSocket));
    struct stat st = {};
    ASSERT_EQ(0, stat(strSocket.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077) << "only the user reaches the socket";

    handover.SetLaunchUrl("sip:%2B123");
    EXPECT_EQ(CUrlHandover::eNOT_TAKEN, Send(strSocket, "sip:dropped")) << "a launch URL waits: told, not lost";
    EXPECT_EQ(1u, handover.LinesReceived());
    EXPECT_TRUE(vecOpened.empty()) << "nothing before the launch has ended";
    handover.LaunchEnded();
    ASSERT_EQ(1u, vecOpened.size());
    EXPECT_EQ(std::make_pair(std::string("sip:%2B123"), true), vecOpened[0]);

    ASSERT_EQ(CUrlHandover::eTAKEN, Send(strSocket, "tel:+41"));
    ASSERT_TRUE(Pump([&] { return vecOpened.size() == 2; }));
    EXPECT_EQ(std::make_pair(std::string("tel:+41"), false), vecOpened[1]);

    EXPECT_EQ(CUrlHandover::eNOT_TAKEN, Send(strSocket, std::string(CUrlHandover::uMAX_LINE, 'x')));
    EXPECT_EQ(CUrlHandover::eNOT_TAKEN, Send(strSocket, "sip:1\nsip:2"));
    ASSERT_EQ(CUrlHandover::eTAKEN, Send(strSocket, "sip:last"));
    ASSERT_TRUE(Pump([&] { return vecOpened.size() == 3; }));
    EXPECT_EQ("sip:last", vecOpened[2].first);
}

TEST(UrlHandover, AStaleSocketIsReplacedAndNoRuntimeFolderMeansNoSocket)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    {
        CUrlHandover crashed(nullptr);
        ASSERT_TRUE(crashed.Listen(strSocket));
    }
    // A file left at the path (as after a crash) does not keep the next program from listening.
    FILE* pFile = fopen(strSocket.c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    fclose(pFile);
    CUrlHandover handover(nullptr);
    EXPECT_TRUE(handover.Listen(strSocket));

    const char* pszOld = getenv("XDG_RUNTIME_DIR");
    const std::string strOld = pszOld != nullptr ? pszOld : "";
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ("", CUrlHandover::SocketPath());
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ("/run/user/1000/kavelo-vumo.socket", CUrlHandover::SocketPath());
    if (pszOld != nullptr)
    {
        setenv("XDG_RUNTIME_DIR", strOld.c_str(), 1);
    }
    else
    {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// Idle connections cost the running program a descriptor each: beyond the cap they are closed at
// once, and those held are closed when no line comes in time; a URL still gets through after.
TEST(UrlHandover, IdleConnectionsAreCappedAndClosedInTime)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    std::vector<std::string> vecOpened;
    CUrlHandover handover([&](const std::string& rstr, bool) { vecOpened.push_back(rstr); });
    handover.SetIdleLimitMs(60 * 60 * 1000);
    ASSERT_TRUE(handover.Listen(strSocket));
    handover.LaunchEnded();

    constexpr int nIDLE = 4 * CUrlHandover::uMAX_CONNECTIONS;
    std::vector<int> vecFds;
    const auto Connect = [&](int nCount) {
        for (int i = 0; i < nCount; ++i)
        {
            vecFds.push_back(ConnectIdle(strSocket));
            ASSERT_NE(-1, vecFds.back());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    const auto Closed = [&] { return std::count_if(vecFds.begin(), vecFds.end(), ClosedByPeer); };
    ASSERT_NO_FATAL_FAILURE(Connect(nIDLE));
    EXPECT_TRUE(Pump([&] {
        return Closed() == nIDLE - CUrlHandover::uMAX_CONNECTIONS &&
               handover.HeldConnections() == CUrlHandover::uMAX_CONNECTIONS;
    })) << Closed();
    // Those the clients close are no longer held.
    for (int nFd : vecFds)
    {
        close(nFd);
    }
    vecFds.clear();
    EXPECT_TRUE(Pump([&] { return handover.HeldConnections() == 0; })) << handover.HeldConnections();

    // Held ones that stay silent go once idle too long.
    handover.SetIdleLimitMs(50);
    ASSERT_NO_FATAL_FAILURE(Connect(3));
    EXPECT_TRUE(Pump([&] { return Closed() == 3 && handover.HeldConnections() == 0; })) << Closed();
    for (int nFd : vecFds)
    {
        close(nFd);
    }
    ASSERT_EQ(CUrlHandover::eTAKEN, Send(strSocket, "sip:after"));
    ASSERT_TRUE(Pump([&] { return vecOpened.size() == 1; }));
    EXPECT_EQ("sip:after", vecOpened[0]);
}

// A second start without a URL ends at once, its start told to the running program, whose socket
// stays its own; a second listener on the path of a running program is refused.
TEST(UrlHandover, AStartWithoutAURLEndsAndLeavesTheRunningProgramItsSocket)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    std::vector<std::string> vecOpened;
    CUrlHandover running([&](const std::string& rstr, bool) { vecOpened.push_back(rstr); });
    ASSERT_TRUE(running.Listen(strSocket));
    running.LaunchEnded();
    CUrlHandover intruder(nullptr);
    EXPECT_FALSE(intruder.Listen(strSocket));

    QProcess second;
    second.setProcessEnvironment(screens_test::SecondProgramEnvironment(folder.Path()));
    second.start(QStringLiteral(KV_PROGRAM), {QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForStarted(60000));
    // The running program's loop turns while the second one waits for its answer.
    ASSERT_TRUE(Pump([&] { return second.state() == QProcess::NotRunning; }))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(0, second.exitCode()) << second.readAllStandardError().toStdString();
    EXPECT_EQ(1u, running.LinesReceived());
    EXPECT_TRUE(vecOpened.empty());
    ASSERT_EQ(CUrlHandover::eTAKEN, Send(strSocket, "sip:still"));
    ASSERT_TRUE(Pump([&] { return vecOpened.size() == 1; }));
}

// A second start while a flood of connections holds every slot of the running program: it tries
// again while they are held and, when none frees in time, fails saying so instead of losing its
// URL in silence; once the flood's connections go, its URL gets through.
TEST(UrlHandover, ASecondStartDuringAConnectionFloodIsDeliveredOrFails)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    std::vector<std::string> vecOpened;
    CUrlHandover handover([&](const std::string& rstr, bool) { vecOpened.push_back(rstr); });
    handover.SetIdleLimitMs(60 * 60 * 1000);
    ASSERT_TRUE(handover.Listen(strSocket));
    handover.LaunchEnded();
    std::vector<int> vecFds;
    for (int i = 0; i < 2 * CUrlHandover::uMAX_CONNECTIONS; ++i)
    {
        vecFds.push_back(ConnectIdle(strSocket));
        ASSERT_NE(-1, vecFds.back());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(Pump([&] { return handover.HeldConnections() == CUrlHandover::uMAX_CONNECTIONS; }));

    EXPECT_EQ(CUrlHandover::eNOT_TAKEN, Send(strSocket, "sip:flooded", 600));
    EXPECT_TRUE(vecOpened.empty());

    std::thread flood([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int nFd : vecFds)
        {
            close(nFd);
        }
    });
    EXPECT_EQ(CUrlHandover::eTAKEN, Send(strSocket, "sip:through"));
    flood.join();
    EXPECT_EQ(std::vector<std::string>{"sip:through"}, vecOpened);
}
