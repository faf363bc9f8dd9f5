// Test support: the standard output of a shell command.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace test_support
{
// The command's standard output, "" when it cannot be started; its exit status in *pnStatus
// (-1 when it did not start).
inline std::string CommandOutput(const std::string& rstrCommand, int* pnStatus = nullptr)
{
    std::string strOut;
    FILE* pPipe = popen(rstrCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        if (pnStatus != nullptr)
        {
            *pnStatus = -1;
        }
        return strOut;
    }
    char ac[4096];
    size_t uRead = 0;
    while ((uRead = fread(ac, 1, sizeof(ac), pPipe)) > 0)
    {
        strOut.append(ac, uRead);
    }
    const int nStatus = pclose(pPipe);
    if (pnStatus != nullptr)
    {
        *pnStatus = nStatus;
    }
    return strOut;
}

// The same for a command that must start and succeed: a test failure otherwise.
inline std::string CheckedCommandOutput(const std::string& rstrCommand)
{
    int nStatus = -1;
    std::string strOut = CommandOutput(rstrCommand, &nStatus);
    EXPECT_EQ(0, nStatus) << rstrCommand;
    return strOut;
}
// This test binary run again with only the tests of the filter, disabled ones included, in a
// process of its own: what they leave behind (threads, a heap a flood has grown) cannot reach the
// tests after them. Its output; the exit status in *pnStatus.
inline std::string OwnTestsOutput(const std::string& rstrFilter, int* pnStatus)
{
    char szSelf[4096] = "";
    if (readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1) <= 0)
    {
        *pnStatus = -1;
        return std::string();
    }
    return CommandOutput("'" + std::string(szSelf) + "' --gtest_also_run_disabled_tests '--gtest_filter=" + rstrFilter +
                             "' 2>&1",
                         pnStatus);
}
}  // namespace test_support
