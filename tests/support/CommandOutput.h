// Test support: the standard output of a shell command.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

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
}  // namespace test_support
