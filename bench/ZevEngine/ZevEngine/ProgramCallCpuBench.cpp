// A call's processor time as the user runs kavelo-vumo: the program headless on the simulated
// sound device (16 kHz, paced in real time) with a read voice as its microphone and its
// loudspeaker carried back into it through a small room (--room-echo), registered at Kamailio on
// 127.0.0.1, dialling a SIPp behind it that answers with PCMU and streams another read voice.
// Once the call has run three seconds, the program's user and system time over the seconds
// measured (/proc/<pid>/stat) is "cpu_percent_of_a_core", with the echo control the calls use and
// with echo cancellation off in the settings (goal: at most 7 % with it on, on the 8-core
// machine); "cores" the machine's, and each thread's share and wake-ups beside. The simulated
// room is the test bench's, not the phone's: its convolution runs on the device's audio thread
// (audio-simulated) and counts in the figure.
#include <benchmark/benchmark.h>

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

#include "FacadeBenchSupport.h"
#include "ProgramBenchSupport.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/TextFileScan.h"

namespace
{
using test_support::ReadWholeFile;

constexpr const char* kESTABLISHED = "[KavelovumoManager::callEstablished:";
constexpr int kSETTLE_S = 3;
constexpr int kSTEP_MS = 60000;

// SIPp's scenario answering with PCMU and streaming the far voice (8 kHz mu-law) until the BYE.
bool WriteScenario(const std::string& rstrPath, const std::string& rstrVoice)
{
    std::string str = ReadWholeFile(std::string(KV_TEST_DATA) + "/sip/sipp/zevcall-uas-answer-tone.xml");
    bool bFound = false;
    for (size_t u = str.find("@tone@"); u != std::string::npos; u = str.find("@tone@", u + rstrVoice.size()))
    {
        str.replace(u, 6, rstrVoice);
        bFound = true;
    }
    std::ofstream(rstrPath) << str;
    return bFound;
}

// The near voice at the device's rate and the far one as SIPp streams it, made by sox.
bool WriteVoices(const std::string& rstrDir)
{
    const std::string strData = std::string(KV_TEST_DATA) + "/codecs/";
    return system(("sox -t raw -r 16000 -e signed -b 16 -c 1 " + strData + "speech16k.raw " + rstrDir + "near.wav")
                      .c_str()) == 0 &&
           system(("sox -t raw -r 16000 -e signed -b 16 -c 1 " + strData + "zudilc/espeak16k.raw -r 8000 -e u-law " +
                   rstrDir + "far.wav")
                      .c_str()) == 0;
}

void RemoveFolder(benchmark::State& rState, const std::string& rstrRoot)
{
    if (getenv("KV_BENCH_KEEP") == nullptr && system(("rm -rf " + rstrRoot).c_str()) != 0)
    {
        rState.counters["cleanup_failed"] = 1;
    }
}

pid_t StartProgram(const std::string& rstrRoot, const std::string& rstrMicrophone)
{
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        setenv("XDG_CONFIG_HOME", rstrRoot.c_str(), 1);
        setenv("XDG_DATA_HOME", rstrRoot.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", rstrRoot.c_str(), 1);
        freopen((rstrRoot + "stderr.txt").c_str(), "w", stderr);
        const std::string strMicrophone = "--microphone=" + rstrMicrophone;
        execl(KV_PROGRAM, "kavelo-vumo", "--headless", "--dial=bob", strMicrophone.c_str(), "--room-echo",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return nPid;
}

void BM_ProgramCallCpu(benchmark::State& rState, bool bEchoCancellation)
{
    const int nSeconds = static_cast<int>(rState.range(0));
    std::string strRoot;
    if (system("command -v sox > /dev/null 2>&1") != 0 ||
        !facade_bench::StartWireBench(rState, "program-call", strRoot))
    {
        rState.SkipWithError("sox, sipp or kamailio is missing");
        return;
    }
    const std::string strFolder = strRoot + "kavelo-vumo/";
    mkdir(strFolder.c_str(), 0700);
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const uint16_t uMediaPort = test_support::FreeSippMediaPort();
    if (!WriteVoices(strRoot) || !WriteScenario(strRoot + "answer.xml", strRoot + "far.wav"))
    {
        rState.SkipWithError("the voices or the scenario");
        RemoveFolder(rState, strRoot);
        return;
    }
    const pid_t nSipp = facade_bench::StartSipp(
        strRoot + "sipp", uSippPort,
        {"-sf", strRoot + "answer.xml", "-m", "1", "-mi", "127.0.0.1", "-mp", std::to_string(uMediaPort)});
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.SetRealm("127.0.0.1");
    kamailio.EnableProxy();
    kamailio.SetRelayPort(uSippPort);
    if (nSipp < 0 || !kamailio.Start(strRoot + "kamailio", port.GetPort()) ||
        !bench_support::WriteProgramAccount(strFolder, "alice", port.GetPort(), 60, "/Q7KZevClient/Classes",
                                            bEchoCancellation))
    {
        rState.SkipWithError("sipp, kamailio or the settings");
        facade_bench::StopSipp(nSipp);
        RemoveFolder(rState, strRoot);
        return;
    }
    const pid_t nPid = StartProgram(strRoot, strRoot + "near.wav");
    const bool bCall = facade_bench::WaitFor(
        [&] { return ReadWholeFile(strFolder + "Kavelo-vumo_Traces.txt").find(kESTABLISHED) != std::string::npos; },
        kSTEP_MS);
    std::this_thread::sleep_for(std::chrono::seconds(kSETTLE_S));
    for (auto _ : rState)
    {
        if (!bCall)
        {
            rState.SkipWithError("the call was not established");
            break;
        }
        const long long nBefore = test_support::CpuTicks(nPid);
        const std::map<std::string, long long> mapBefore = bench_support::Wakes(nPid);
        std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
        const long long nAfter = test_support::CpuTicks(nPid);
        const std::map<std::string, long long> mapAfter = bench_support::Wakes(nPid);
        const double dTicksPerS = static_cast<double>(sysconf(_SC_CLK_TCK));
        rState.counters["cpu_percent_of_a_core"] =
            100.0 * static_cast<double>(nAfter - nBefore) / dTicksPerS / nSeconds;
        rState.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
        bench_support::AddThreadCounters(rState, mapBefore, mapAfter, nSeconds);
    }
    kill(nPid, SIGTERM);
    if (!facade_bench::WaitFor([&] { return waitpid(nPid, nullptr, WNOHANG) == nPid; }, kSTEP_MS))
    {
        kill(nPid, SIGKILL);
        waitpid(nPid, nullptr, 0);
    }
    facade_bench::StopSipp(nSipp);
    kamailio.Stop();
    RemoveFolder(rState, strRoot);
}
BENCHMARK_CAPTURE(BM_ProgramCallCpu, echo_control_on, true)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ProgramCallCpu, echo_control_off, false)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
}  // namespace
