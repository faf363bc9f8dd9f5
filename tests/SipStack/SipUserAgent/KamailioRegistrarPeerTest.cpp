// The test registrar's processes never outlive what started them: a stop or the end of its owner
// leaves none of Kamailio's, and neither does a test binary that dies by SIGABRT (an abort, a
// sanitizer's report) or SIGKILL while its Kamailio runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace
{
// Names the folder of the child test binary's Kamailio.
const char* const g_pszCHILD_FOLDER = "KV_TEST_KAMAILIO_CHILD_FOLDER";

// Processes started with the folder's configuration: Kamailio and its workers.
unsigned CountKamailioProcesses(const std::string& rstrDir)
{
    const std::string strConfig = rstrDir + "/kamailio.cfg";
    unsigned uCount = 0;
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr)
    {
        return 0;
    }
    for (const dirent* pEntry = readdir(pProc); pEntry != nullptr; pEntry = readdir(pProc))
    {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
        {
            continue;
        }
        // Plain reads: a process ending under us fails the read (ESRCH), which a stream would throw.
        std::string strCommand;
        const int nFile = open((std::string("/proc/") + pEntry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (nFile >= 0)
        {
            char acBuffer[4096];
            for (ssize_t n = read(nFile, acBuffer, sizeof(acBuffer)); n > 0;
                 n = read(nFile, acBuffer, sizeof(acBuffer)))
            {
                strCommand.append(acBuffer, static_cast<size_t>(n));
            }
            close(nFile);
        }
        uCount += strCommand.find(strConfig) != std::string::npos ? 1 : 0;
    }
    closedir(pProc);
    return uCount;
}

// Starts Kamailio with two workers of each kind in the folder and waits until it listens and its
// workers run.
void StartAndWait(CKamailioRegistrar& rKamailio, const std::string& rstrDir, const test_support::CLoopbackPort& rPort)
{
    ASSERT_NE(0, rPort.GetPort());
    ASSERT_TRUE(rKamailio.Start(rstrDir, rPort.GetPort(), 2));
    ASSERT_TRUE(test_support::WaitUntilPortTaken(rPort.GetPort(), SOCK_STREAM)) << "see " << rstrDir;
    ASSERT_TRUE(test_support::WaitUntil([&] { return CountKamailioProcesses(rstrDir) > 1; }));
}

std::string Folder(const std::string& rstrName)
{
    return std::string(::testing::TempDir()) + "/kamailio-" + rstrName + "-" + std::to_string(getpid());
}

class CKamailioRegistrarPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CKamailioRegistrar::Installed())
        {
            GTEST_SKIP() << "kamailio is not installed";
        }
    }
};

TEST_F(CKamailioRegistrarPeer, RunsInAGroupOfItsOwnThatAStopOrItsOwnersEndLeavesEmpty)
{
    for (const bool bStop : {true, false})
    {
        const std::string strDir = Folder(bStop ? "stop" : "owner");
        test_support::CLoopbackPort port;
        {
            CKamailioRegistrar kamailio;
            ASSERT_NO_FATAL_FAILURE(StartAndWait(kamailio, strDir, port));
            const pid_t nGroup = kamailio.Group();
            ASSERT_GT(nGroup, 0);
            EXPECT_EQ(nGroup, getpgid(nGroup));
            EXPECT_NE(getpgrp(), nGroup);
            if (bStop)
            {
                kamailio.Stop();
                EXPECT_EQ(0u, CountKamailioProcesses(strDir)) << "a stop returns once all are gone";
                EXPECT_EQ(-1, kill(-nGroup, 0));
            }
        }
        EXPECT_EQ(0u, CountKamailioProcesses(strDir));
        system(("rm -rf " + strDir).c_str());
    }
}

// Run only as the child of the test below: starts Kamailio in the folder it is given, says so on
// its output and waits to be killed.
TEST(DISABLED_KamailioRegistrarChild, StartsKamailioAndWaitsForItsEnd)
{
    const char* pszDir = getenv(g_pszCHILD_FOLDER);
    if (pszDir == nullptr)
    {
        GTEST_SKIP();
    }
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    ASSERT_NO_FATAL_FAILURE(StartAndWait(kamailio, pszDir, port));
    printf("\nKAMAILIO STARTED\n");
    fflush(stdout);
    sleep(60);
}

// The test binary run as a child with only the test above, its output on a pipe.
class CChildTestBinary
{
public:
    CChildTestBinary() = default;
    CChildTestBinary(const CChildTestBinary&) = delete;
    CChildTestBinary& operator=(const CChildTestBinary&) = delete;
    ~CChildTestBinary()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            Wait();
        }
        if (m_nOut >= 0)
        {
            close(m_nOut);
        }
    }

    bool Start(const std::string& rstrDir)
    {
        char acPath[4096];
        const ssize_t nLength = readlink("/proc/self/exe", acPath, sizeof(acPath) - 1);
        int anOut[2];
        if (nLength <= 0 || pipe2(anOut, O_CLOEXEC) != 0)
        {
            return false;
        }
        acPath[nLength] = '\0';
        std::string strFilter = "--gtest_filter=DISABLED_KamailioRegistrarChild.*";
        std::string strDisabled = "--gtest_also_run_disabled_tests";
        char* apszArgs[] = {acPath, strFilter.data(), strDisabled.data(), nullptr};
        std::vector<std::string> vecEnvironment;
        for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
        {
            vecEnvironment.emplace_back(*ppsz);
        }
        vecEnvironment.push_back(std::string(g_pszCHILD_FOLDER) + "=" + rstrDir);
        std::vector<char*> vecEnvp;
        for (std::string& rstr : vecEnvironment)
        {
            vecEnvp.push_back(rstr.data());
        }
        vecEnvp.push_back(nullptr);
        posix_spawn_file_actions_t stActions;
        posix_spawn_file_actions_init(&stActions);
        posix_spawn_file_actions_adddup2(&stActions, anOut[1], 1);
        const int nError = posix_spawn(&m_nPid, acPath, &stActions, nullptr, apszArgs, vecEnvp.data());
        posix_spawn_file_actions_destroy(&stActions);
        close(anOut[1]);
        m_nOut = anOut[0];
        if (nError != 0)
        {
            m_nPid = -1;
        }
        return nError == 0;
    }

    // Reads the child's output until the line, for at most 20 s.
    bool WaitForLine(const std::string& rstrLine)
    {
        std::string strOutput;
        for (int nTry = 0; nTry < 200 && strOutput.find("\n" + rstrLine + "\n") == std::string::npos; ++nTry)
        {
            pollfd stPoll = {m_nOut, POLLIN, 0};
            if (poll(&stPoll, 1, 100) <= 0)
            {
                continue;
            }
            char acChunk[4096];
            const ssize_t nRead = read(m_nOut, acChunk, sizeof(acChunk));
            if (nRead <= 0)
            {
                break;
            }
            strOutput.append(acChunk, static_cast<size_t>(nRead));
        }
        m_strOutput += strOutput;
        return strOutput.find("\n" + rstrLine + "\n") != std::string::npos;
    }

    // Sends the signal and waits for the child's end: the signal that ended it, or 0.
    int KillWith(int nSignal)
    {
        kill(m_nPid, nSignal);
        const int nStatus = Wait();
        return WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
    }

    const std::string& Output() const { return m_strOutput; }

private:
    int Wait()
    {
        int nStatus = 0;
        while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR)
        {
        }
        m_nPid = -1;
        return nStatus;
    }

    pid_t m_nPid = -1;
    int m_nOut = -1;
    std::string m_strOutput;
};

class CKamailioRegistrarOwnerKilled : public CKamailioRegistrarPeer, public ::testing::WithParamInterface<int>
{};

TEST_P(CKamailioRegistrarOwnerKilled, LeavesNoProcessOfItsKamailio)
{
    const std::string strDir = Folder("killed-" + std::to_string(GetParam()));
    CChildTestBinary child;
    ASSERT_TRUE(child.Start(strDir));
    ASSERT_TRUE(child.WaitForLine("KAMAILIO STARTED")) << child.Output();
    EXPECT_GT(CountKamailioProcesses(strDir), 1u);
    EXPECT_EQ(GetParam(), child.KillWith(GetParam()));
    EXPECT_TRUE(test_support::WaitUntil([&] { return CountKamailioProcesses(strDir) == 0; }, 10))
        << CountKamailioProcesses(strDir) << " left; see " << strDir;
    system(("rm -rf " + strDir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, CKamailioRegistrarOwnerKilled, ::testing::Values(SIGABRT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& rInfo) {
                             return std::string(rInfo.param == SIGABRT ? "Abort" : "Kill");
                         });
}  // namespace
