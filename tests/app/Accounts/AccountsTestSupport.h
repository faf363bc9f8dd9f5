// Helpers shared by the account and settings screen tests.
#pragma once

#include <stdio.h>

#include <string>

namespace accounts_test
{
// The standard output of the shell command.
inline std::string Shell(const std::string& strCommand)
{
    std::string strOut;
    if (FILE* pPipe = popen(strCommand.c_str(), "r"))
    {
        char acBuffer[256];
        size_t uRead = 0;
        while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
        {
            strOut.append(acBuffer, uRead);
        }
        pclose(pPipe);
    }
    return strOut;
}
}  // namespace accounts_test
