// Test support: runs one test of the current binary again inside a network namespace of its own
// ("unshare -rn", loopback up), where the test may take addresses off the interfaces. Inside,
// KV_IN_OWN_NETWORK_NAMESPACE is set.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace test_support
{
inline bool InOwnNetworkNamespace()
{
    return getenv("KV_IN_OWN_NETWORK_NAMESPACE") != nullptr;
}

// False when no unprivileged namespace (or no "ip") is available here: the caller skips. Otherwise
// rnStatus is the inner run's exit status and rstrOutput what it printed. rstrSetup: further shell
// commands run inside before the test (interfaces, routes), or empty.
inline bool RunInOwnNetworkNamespace(const std::string& rstrTest, int& rnStatus, std::string& rstrOutput,
                                     const std::string& rstrSetup = std::string())
{
    if (system("unshare -rn true > /dev/null 2>&1") != 0 || system("command -v ip > /dev/null 2>&1") != 0)
    {
        return false;
    }
    char szSelf[4096] = "";
    if (readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1) <= 0)
    {
        return false;
    }
    const std::string strCommand = "KV_IN_OWN_NETWORK_NAMESPACE=1 unshare -rn sh -c 'ip link set lo up && " +
                                   (rstrSetup.empty() ? std::string() : rstrSetup + " && ") + "exec " +
                                   std::string(szSelf) + " --gtest_filter=" + rstrTest + "' 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return false;
    }
    rstrOutput.clear();
    char acBuffer[4096];
    size_t uRead = 0;
    while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
    {
        rstrOutput.append(acBuffer, uRead);
    }
    rnStatus = pclose(pPipe);
    return true;
}
}  // namespace test_support
