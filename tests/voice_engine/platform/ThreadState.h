// Test support: whether a thread of this process is blocked (asleep in the kernel), read from
// /proc, so that a test knows a thread has reached a wait that has no deadline to count.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/WaitUntil.h"

namespace ve_test
{
inline long CurrentTid()
{
    return static_cast<long>(syscall(SYS_gettid));
}

inline char ThreadState(long lTid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(lTid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the parenthesised name, which may itself hold blanks.
    const size_t uClose = strStat.rfind(')');
    return uClose != std::string::npos && uClose + 2 < strStat.size() ? strStat[uClose + 2] : '?';
}

inline bool WaitUntilAsleep(long lTid)
{
    return test_support::WaitUntil([lTid] { return ThreadState(lTid) == 'S'; });
}
}  // namespace ve_test
