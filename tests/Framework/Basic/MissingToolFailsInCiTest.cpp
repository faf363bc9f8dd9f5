// Every test binary links tests/support/MissingToolFailsInCi.cpp: this one shows what it does to a
// test that skips because a tool is missing, by running such a test in a child process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/CommandOutput.h"

namespace
{
// Run in a child process by the tests below.
TEST(MissingToolChild, SkipsBecauseAToolIsMissing)
{
    if (getenv("KV_MISSING_TOOL_CHILD") == nullptr)
    {
        GTEST_SKIP() << "runs only as the child of MissingToolFailsInCi";
    }
    GTEST_SKIP() << "frobnicator is not installed";
}

struct SChildRun
{
    int nExit;
    std::string strOutput;
};

SChildRun RunChild(const char* pszCi)
{
    std::string strCommand = "KV_MISSING_TOOL_CHILD=1 ";
    strCommand += pszCi != nullptr ? std::string("CI=") + pszCi : std::string("env -u CI");
    strCommand +=
        " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=MissingToolChild.SkipsBecauseAToolIsMissing 2>&1";
    int nStatus = -1;
    std::string strOutput = test_support::CommandOutput(strCommand, &nStatus);
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, strOutput};
}

TEST(MissingToolFailsInCi, ASkipForAMissingToolFailsUnderCiAndNamesTheTest)
{
    const SChildRun run = RunChild("true");
    EXPECT_NE(0, run.nExit) << run.strOutput;
    EXPECT_NE(std::string::npos, run.strOutput.find("MissingToolChild.SkipsBecauseAToolIsMissing skipped under CI"))
        << run.strOutput;
    EXPECT_NE(std::string::npos, run.strOutput.find("frobnicator is not installed")) << run.strOutput;
}

TEST(MissingToolFailsInCi, WithoutCiTheSkipStaysASkip)
{
    for (const char* pszCi : {static_cast<const char*>(nullptr), "", "0", "false"})
    {
        const SChildRun run = RunChild(pszCi);
        EXPECT_EQ(0, run.nExit) << (pszCi != nullptr ? pszCi : "(unset)") << "\n" << run.strOutput;
        EXPECT_NE(std::string::npos, run.strOutput.find("[  SKIPPED ] 1 test")) << run.strOutput;
    }
}
}  // namespace
