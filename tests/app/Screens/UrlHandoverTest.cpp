// A second start hands its URL to the running program over the user's socket: the launch URL
// waits for the end of the launch, later URLs are passed on at once, an over-long line is dropped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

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
}  // namespace

TEST(UrlHandover, URLsReachTheRunningProgramOneLineEach)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    const std::string strSocket = folder.Path() + "/kavelo-vumo.socket";
    std::vector<std::pair<std::string, bool>> vecOpened;
    CUrlHandover handover([&](const std::string& rstr, bool bAtLaunch) { vecOpened.emplace_back(rstr, bAtLaunch); });
    EXPECT_FALSE(CUrlHandover::SendToRunning(strSocket, "sip:1")) << "nobody listens yet";
    ASSERT_TRUE(handover.Listen(strSocket));
    struct stat st = {};
    ASSERT_EQ(0, stat(strSocket.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077) << "only the user reaches the socket";

    handover.SetLaunchUrl("sip:%2B123");
    ASSERT_TRUE(CUrlHandover::SendToRunning(strSocket, "sip:dropped"));
    ASSERT_TRUE(Pump([&] { return handover.LinesReceived() == 1; }));
    EXPECT_TRUE(vecOpened.empty()) << "nothing before the launch has ended";
    handover.LaunchEnded();
    ASSERT_EQ(1u, vecOpened.size());
    EXPECT_EQ(std::make_pair(std::string("sip:%2B123"), true), vecOpened[0]);

    ASSERT_TRUE(CUrlHandover::SendToRunning(strSocket, "tel:+41"));
    ASSERT_TRUE(Pump([&] { return vecOpened.size() == 2; }));
    EXPECT_EQ(std::make_pair(std::string("tel:+41"), false), vecOpened[1]);

    EXPECT_FALSE(CUrlHandover::SendToRunning(strSocket, std::string(CUrlHandover::uMAX_LINE, 'x')));
    EXPECT_FALSE(CUrlHandover::SendToRunning(strSocket, "sip:1\nsip:2"));
    ASSERT_TRUE(CUrlHandover::SendToRunning(strSocket, "sip:last"));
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
