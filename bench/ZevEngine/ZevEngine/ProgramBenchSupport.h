// Settings for a kavelo-vumo process started by a benchmark: one enabled account registering at
// a registrar on 127.0.0.1 from a free local port; and what each of the process's threads takes of
// the processor, read from /proc.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/ProcessTicks.h"
#include "support/TextFileScan.h"

namespace bench_support
{
// Writes the folder's settings; uTimerS 0 keeps the default registration time, a null trace node
// adds none; echo cancellation as a fresh file has it unless switched off. False when the
// settings cannot be written.
inline bool WriteProgramAccount(const std::string& rFolder, const std::string& rstrUser, uint16_t uRegistrarPort,
                                uint32_t uTimerS, const char* pszTraceNode, bool bEchoCancellation = true)
{
    CZezuzSettings settings;
    const CString strDir(rFolder.c_str());
    if (QV_FAILED(settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true)))
    {
        return false;
    }
    CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
    if (pAccount == nullptr)
    {
        return false;
    }
    const uint16_t uLocalPort = test_support::FreePort(SOCK_DGRAM);
    pAccount->SetUsername(rstrUser.c_str());
    pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(uRegistrarPort);
    if (uTimerS != 0)
    {
        pAccount->SetRegistrationTimer(uTimerS);
    }
    pAccount->SetLocalSipPortRangeStart(uLocalPort);
    pAccount->SetLocalSipPortRangeEnd(uLocalPort);
    pAccount->Enable(true, true);
    pAccount->Release();
    if (pszTraceNode != nullptr)
    {
        const CString strNode(pszTraceNode);
        if (QV_FAILED(settings.AddTraceNode(strNode, true)) && QV_FAILED(settings.SetTraceNodeState(strNode, true)))
        {
            return false;
        }
    }
    if (!bEchoCancellation)
    {
        settings.EnableEchoCancellation(false);
    }
    return QV_SUCCEEDED(settings.SaveSettings());
}

// Voluntary context switches of each thread, by "name/tid"; its ticks under "ticks name/tid".
inline std::map<std::string, long long> Wakes(pid_t nPid)
{
    std::map<std::string, long long> mapWakes;
    const std::string strTasks = "/proc/" + std::to_string(nPid) + "/task";
    DIR* pDir = opendir(strTasks.c_str());
    if (pDir == nullptr)
    {
        return mapWakes;
    }
    while (const dirent* pEntry = readdir(pDir))
    {
        if (pEntry->d_name[0] == '.')
        {
            continue;
        }
        std::istringstream in(test_support::ReadWholeFile(strTasks + "/" + pEntry->d_name + "/status"));
        std::string strLine;
        std::string strName;
        while (std::getline(in, strLine))
        {
            if (strLine.rfind("Name:\t", 0) == 0)
            {
                strName = strLine.substr(6) + "/" + pEntry->d_name;
            }
            else if (strLine.rfind("voluntary_ctxt_switches:\t", 0) == 0)
            {
                mapWakes[strName] = atoll(strLine.c_str() + 25);
            }
        }
        mapWakes["ticks " + strName] = test_support::CpuTicksOf(strTasks + "/" + pEntry->d_name + "/stat");
    }
    closedir(pDir);
    return mapWakes;
}

// Counters of the threads between two readings of Wakes over nSeconds: "cpu_percent name/tid" for
// each that ran, "wakes_per_s name/tid" for each that woke at least once a second.
inline void AddThreadCounters(benchmark::State& rState, const std::map<std::string, long long>& rmapBefore,
                              const std::map<std::string, long long>& rmapAfter, int nSeconds)
{
    const double dTicksPerS = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& r : rmapAfter)
    {
        auto it = rmapBefore.find(r.first);
        const double dPerS = static_cast<double>(r.second - (it != rmapBefore.end() ? it->second : 0)) / nSeconds;
        if (r.first.rfind("ticks ", 0) == 0)
        {
            if (dPerS > 0.0)
            {
                rState.counters["cpu_percent " + r.first.substr(6)] = 100.0 * dPerS / dTicksPerS;
            }
        }
        else if (dPerS >= 1.0)
        {
            rState.counters["wakes_per_s " + r.first] = dPerS;
        }
    }
}
}  // namespace bench_support
