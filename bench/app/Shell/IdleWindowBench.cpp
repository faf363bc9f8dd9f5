// The program's window left alone on the Dial tab, registered at Kamailio on 127.0.0.1 and shown
// on an X server in memory (Xvfb), drawn in software as on a machine without a graphics driver:
// the frames it draws and the CPU it takes over 30 s. Goal: at most 2 frames a second (the
// number field's cursor blinking) and at most 0.5 % of a core.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/ProcessTicks.h"
#include "support/TextFileScan.h"
#include "support/Xvfb.h"

#ifndef KV_PROGRAM
#define KV_PROGRAM ""
#endif

namespace
{
using test_support::CountOccurrences;
using test_support::CpuTicks;
using test_support::CXvfb;
using test_support::ReadWholeFile;

constexpr int nMEASURED_S = 30;

bool WaitFor(const std::function<bool()>& rfnCondition, int nSeconds)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < tEnd)
    {
        if (rfnCondition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A child process killed and reaped with the object.
struct SChild
{
    pid_t nPid = -1;
    ~SChild()
    {
        if (nPid > 0)
        {
            kill(nPid, SIGKILL);
            waitpid(nPid, nullptr, 0);
        }
    }
};

// The program's first start writes its default documents and, finding no account, ends; the
// account is then written into them by hand, as the README shows.
bool WriteSettings(const std::string& rstrDir, const std::string& rstrFolder, uint16_t uRegistrarPort)
{
    const std::string strEnv =
        "XDG_CONFIG_HOME='" + rstrDir + "' XDG_DATA_HOME='" + rstrDir + "' XDG_RUNTIME_DIR='" + rstrDir + "' ";
    if (system((strEnv + KV_PROGRAM " --headless > /dev/null 2>&1").c_str()) == -1)
    {
        return false;
    }
    const std::string strSettings = rstrFolder + "ZurezadeSettings.xml";
    std::string strText = ReadWholeFile(strSettings);
    // The empty list, however the writer spelt it.
    size_t uAccounts = strText.find("<Accounts/>");
    size_t uLength = strlen("<Accounts/>");
    if (uAccounts == std::string::npos)
    {
        uAccounts = strText.find("<Accounts></Accounts>");
        uLength = strlen("<Accounts></Accounts>");
    }
    if (uAccounts == std::string::npos)
    {
        return false;
    }
    const std::string strLocal = std::to_string(test_support::FreePort(SOCK_DGRAM));
    strText.replace(uAccounts, uLength,
                    "<Accounts><Account><Enabled>1</Enabled><Username>alice</Username><Password>" +
                        std::string(CKamailioRegistrar::ms_pszPassword) +
                        "</Password><Registrar><Address>127.0.0.1</Address><Port>" + std::to_string(uRegistrarPort) +
                        "</Port><RegistrationTimerS>60</RegistrationTimerS></Registrar><LocalSipPortRangeStart>" +
                        strLocal + "</LocalSipPortRangeStart><LocalSipPortRangeEnd>" + strLocal +
                        "</LocalSipPortRangeEnd></Account></Accounts>");
    std::ofstream(strSettings, std::ios::trunc) << strText;
    return true;
}

void BM_IdleWindow(benchmark::State& rState)
{
    if (std::string(KV_PROGRAM).empty() || !CKamailioRegistrar::Installed() || !CXvfb::Installed())
    {
        rState.SkipWithError("the program, Kamailio or Xvfb is missing");
        return;
    }
    char szDir[] = "/tmp/kv-idle-window-XXXXXX";
    const std::string strDir = mkdtemp(szDir);
    const std::string strFolder = strDir + "/kavelo-vumo/";
    mkdir(strFolder.c_str(), 0700);
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.SetRealm("127.0.0.1");
    kamailio.EnableRegisterLog();
    CXvfb xvfb;
    SChild program;
    if (!xvfb.Start(360, 640) || !kamailio.Start(strDir + "/kamailio", port.GetPort()) ||
        !WriteSettings(strDir, strFolder, port.GetPort()))
    {
        rState.SkipWithError("Xvfb, Kamailio or the settings did not come up");
        system(("rm -rf " + strDir).c_str());
        return;
    }
    const std::string strErr = strDir + "/stderr.txt";
    program.nPid = fork();
    if (program.nPid == 0)
    {
        setenv("XDG_CONFIG_HOME", strDir.c_str(), 1);
        setenv("XDG_DATA_HOME", strDir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", strDir.c_str(), 1);
        setenv("DISPLAY", xvfb.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        // One line on standard error per frame drawn.
        setenv("QSG_RENDER_TIMING", "1", 1);
        setenv("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop.debug=true", 1);
        setenv("QT_FORCE_STDERR_LOGGING", "1", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + strDir + "/no-bus").c_str(), 1);
        freopen(strErr.c_str(), "w", stderr);
        execl(KV_PROGRAM, "kavelo-vumo", static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool bRegistered = WaitFor(
        [&] { return ReadWholeFile(strDir + "/kamailio/kamailio.log").find("alice") != std::string::npos; }, 60);
    // Whatever the launch drew has settled.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double dFramesPerS = 0;
    double dCpuPercent = 0;
    for (auto _ : rState)
    {
        const size_t uFramesBefore = CountOccurrences(ReadWholeFile(strErr), "Frame rendered");
        const long long nTicksBefore = CpuTicks(program.nPid);
        const auto tStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(nMEASURED_S));
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        const size_t uFrames = CountOccurrences(ReadWholeFile(strErr), "Frame rendered") - uFramesBefore;
        const long long nTicks = CpuTicks(program.nPid) - nTicksBefore;
        rState.SetIterationTime(dSeconds);
        dFramesPerS = static_cast<double>(uFrames) / dSeconds;
        dCpuPercent = 100.0 * static_cast<double>(nTicks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / dSeconds;
    }
    rState.counters["frames_per_s"] = dFramesPerS;
    rState.counters["cpu_percent"] = dCpuPercent;
    rState.counters["registered"] = bRegistered ? 1 : 0;
    // Frames since the start, the launch's included: none means no frame was ever reported.
    rState.counters["frames_all"] = static_cast<double>(CountOccurrences(ReadWholeFile(strErr), "Frame rendered"));
    kill(program.nPid, SIGTERM);
    waitpid(program.nPid, nullptr, 0);
    program.nPid = -1;
    system(("rm -rf " + strDir).c_str());
}
}  // namespace

BENCHMARK(BM_IdleWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
