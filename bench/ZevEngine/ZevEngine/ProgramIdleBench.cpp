// kavelo-vumo registered at Kamailio and left alone: the processor time it takes, read from
// /proc/<pid>/stat (user and system ticks) over the idle seconds, as a share of one core, and
// the threads that woke most (their voluntary context switches from /proc/<pid>/task/*/status).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/TextFileScan.h"
#include "ProgramBenchSupport.h"

namespace
{
using bench_support::Wakes;
using test_support::CpuTicks;
using test_support::ReadWholeFile;

// The account is written before the fork, so the program finds its settings at start. The figures
// are differences between two readings around one sleep, so what the program used while starting
// and registering is left out of them.
void BM_RegisteredProgramIdle(benchmark::State& rState)
{
    const int nIdleS = static_cast<int>(rState.range(0));
    // A static local runs the start once per process, even if the benchmark library calls this
    // function again.
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    QvTraceSetNewOutputHandler(nullptr);
    if (!s_bStarted || !CKamailioRegistrar::Installed())
    {
        rState.SkipWithError("the framework or kamailio is missing");
        return;
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char szTemplate[] = "/tmp/kv-bench-idle.XXXXXX";
    const std::string strRoot = mkdtemp(szTemplate);
    const std::string strFolder = strRoot + "/kavelo-vumo/";
    mkdir(strFolder.c_str(), 0700);
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.SetRealm("127.0.0.1");
    kamailio.Start(strRoot + "/kamailio", port.GetPort(), 1);
    if (!bench_support::WriteProgramAccount(strFolder, "idle", port.GetPort(), 0, nullptr))
    {
        rState.SkipWithError("settings");
        return;
    }
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        // Set in the child only, so the benchmark's own environment stays as it was. The folder
        // read below for traces lies under this same root.
        setenv("XDG_CONFIG_HOME", strRoot.c_str(), 1);
        setenv("XDG_DATA_HOME", strRoot.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", strRoot.c_str(), 1);
        freopen("/dev/null", "w", stderr);
        execl(KV_PROGRAM, "kavelo-vumo", "--headless", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers the child copied from the benchmark.
        _exit(127);
    }
    const auto tStart = std::chrono::steady_clock::now();
    // The trace is polled every 100 ms and the wait ends at the first 200 or after 30 s.
    while (ReadWholeFile(strFolder + "Kavelo-vumo_SipTraces.txt").find("SIP/2.0 200 OK") == std::string::npos &&
           std::chrono::steady_clock::now() - tStart < std::chrono::seconds(30))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // What the start left to settle has settled.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double dTicksPerS = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto _ : rState)
    {
        const long long nBefore = CpuTicks(nPid);
        const std::map<std::string, long long> mapBefore = Wakes(nPid);
        std::this_thread::sleep_for(std::chrono::seconds(nIdleS));
        const long long nAfter = CpuTicks(nPid);
        const std::map<std::string, long long> mapAfter = Wakes(nPid);
        // Ticks become seconds, then a share of the idle time: with 100 ticks a second, 30 ticks
        // over 60 s are 0.3 s of work, or 0.5 %.
        rState.counters["cpu_percent_of_a_core"] = 100.0 * static_cast<double>(nAfter - nBefore) / dTicksPerS / nIdleS;
        bench_support::AddThreadCounters(rState, mapBefore, mapAfter, nIdleS);
    }
    kill(nPid, SIGTERM);
    // The program is reaped before Kamailio stops, so what it sends while closing still finds a
    // registrar.
    waitpid(nPid, nullptr, 0);
    kamailio.Stop();
    // KV_BENCH_KEEP set to anything, even an empty value, keeps the folder and its traces.
    if (getenv("KV_BENCH_KEEP") == nullptr && system(("rm -rf " + strRoot).c_str()) != 0)
    {
        rState.counters["cleanup_failed"] = 1;
    }
}
}  // namespace

// 60 idle seconds, registered.
BENCHMARK(BM_RegisteredProgramIdle)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
