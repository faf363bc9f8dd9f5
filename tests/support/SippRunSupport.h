// Test support: one SIPp scenario run on a thread of its own, from a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace sce_sipp_test
{
// Runs pszScenario (one call, UDP on 127.0.0.1:uPort) on rPeer from rstrDir, which it names; sets
// rnStatus to SIPp's exit status and then rbDone when it ends.
inline void StartSippThread(const char* pszScenario, uint16_t uPort, std::string& rstrDir, std::thread& rPeer,
                            int& rnStatus, std::atomic<bool>& rbDone)
{
    rstrDir = std::string(::testing::TempDir()) + "/sipp-sce-" + pszScenario + "-" + std::to_string(getpid());
    const std::string strCommand = "mkdir -p " + rstrDir + " && cd " + rstrDir + " && sipp -sf " KV_TEST_DATA +
                                   std::string("/sip/sipp/") + pszScenario + ".xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
    rPeer = std::thread([&rnStatus, &rbDone, strCommand] {
        rnStatus = system(strCommand.c_str());
        rbDone = true;
    });
}
}  // namespace sce_sipp_test
