// Test and bench support: the processor time a process or one of its threads has used, read
// from /proc.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

#include <sstream>
#include <string>

#include "support/TextFileScan.h"

namespace test_support
{
// User and system ticks of a process or a thread, from its stat file.
inline long long CpuTicksOf(const std::string& rstrStatPath)
{
    const std::string strStat = ReadWholeFile(rstrStatPath);
    // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const size_t uAfter = strStat.rfind(')');
    if (uAfter == std::string::npos)
    {
        return -1;
    }
    std::istringstream in(strStat.substr(uAfter + 2));
    std::string strField;
    long long nUser = 0;
    long long nSystem = 0;
    for (int i = 3; i <= 15 && in >> strField; ++i)
    {
        if (i == 14)
        {
            nUser = atoll(strField.c_str());
        }
        else if (i == 15)
        {
            nSystem = atoll(strField.c_str());
        }
    }
    return nUser + nSystem;
}

inline long long CpuTicks(pid_t nPid)
{
    return CpuTicksOf("/proc/" + std::to_string(nPid) + "/stat");
}

}  // namespace test_support
