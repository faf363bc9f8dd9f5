// A call through the whole engine flooded at its RTP port. The facade, registered at Kamailio on
// 127.0.0.1, calls `sipp -sn uas -rtp_echo`, which sends the call's RTP back; the benchmark hands
// the voice engine's transport a 160-byte frame every 20 ms, as the microphone would (the voice
// engine is the tests' recording one, which sends what it is handed and counts what arrives). Then
// bench/data/rtp_flood.py sends 100,000 RTP-shaped datagrams a second for 10 s at the call's RTP
// port (on the address the call's media uses): from a port of its own (argument 0, a foreign
// address), or forged from SIPp's media port with SSRCs not the call's (argument 1, a raw socket:
// root only). Arguments 2 and 3 flood forged as 1 does, but from before the call's stream starts:
// the microphone (and so SIPp's echo) begins a second into the flood, and the time from SIPp's
// first echoed packet to the first frame reaching the voice engine is reported; with 3 the
// microphone also pauses for half a second mid-flood, and what is lost after it resumes is
// reported. tshark on the loopback interface counts the call's own RTP, the packets between the
// call's port and SIPp's media port, in each second of the flood; the RTP thread's CPU time comes
// from /proc. Counters: the call's RTP sent and echoed per second (least and mean over the flood's
// whole seconds; 50 without loss), the echoed frames a second that reached the voice engine and
// the share of the echoed ones lost on the way in, the RTP thread's CPU in percent of one core,
// the flood's datagrams and seconds, and whether the call lasted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FacadeBenchSupport.h"
#include "support/RecordingVoiceEngine.h"

extern char** environ;

namespace
{
using facade_bench::CFacade;
using facade_bench::WaitFor;

constexpr int nFLOOD_RATE = 100000;
constexpr int nFLOOD_SECONDS = 10;

// An even port on 127.0.0.1 free with the next one: the call's RTP and RTCP.
uint16_t FreeRtpPair()
{
    for (int i = 0; i < 200; ++i)
    {
        const uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
        if (uPort % 2 == 0 && uPort < 65534 && !test_support::UdpPortTaken(static_cast<uint16_t>(uPort + 1)))
        {
            return uPort;
        }
    }
    return 0;
}

// The local IPv4 address a UDP socket of this host has bound the port to (the call's media goes
// out of the interface its signalling uses), dotted; empty when none is.
std::string BoundAddress(uint16_t uPort)
{
    std::ifstream in("/proc/net/udp");
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine))
    {
        unsigned uAddress = 0;
        unsigned uBoundPort = 0;
        if (sscanf(strLine.c_str(), " %*[^:]: %8x:%4x", &uAddress, &uBoundPort) == 2 && uBoundPort == uPort)
        {
            // The table holds the address in the host's byte order of the network-order value.
            char szAddress[INET_ADDRSTRLEN] = {};
            in_addr stAddress = {};
            stAddress.s_addr = uAddress;
            inet_ntop(AF_INET, &stAddress, szAddress, sizeof(szAddress));
            return szAddress;
        }
    }
    return std::string();
}

// CPU time, in clock ticks, of this process's threads named after the RTP thread.
long long RtpThreadTicks()
{
    long long llTicks = 0;
    DIR* pTasks = opendir("/proc/self/task");
    if (pTasks == nullptr)
    {
        return 0;
    }
    for (const dirent* pEntry = readdir(pTasks); pEntry != nullptr; pEntry = readdir(pTasks))
    {
        const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
        std::string strName;
        std::getline(std::ifstream(strTask + "/comm"), strName);
        if (strName.rfind("RTP internal", 0) != 0)
        {
            continue;
        }
        std::string strStat;
        std::getline(std::ifstream(strTask + "/stat"), strStat);
        // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
        const size_t uClose = strStat.rfind(')');
        if (uClose == std::string::npos)
        {
            continue;
        }
        std::istringstream in(strStat.substr(uClose + 2));
        std::string strField;
        for (int nField = 3; nField <= 13; ++nField)
        {
            in >> strField;
        }
        long long llUser = 0;
        long long llSystem = 0;
        in >> llUser >> llSystem;
        llTicks += llUser + llSystem;
    }
    closedir(pTasks);
    return llTicks;
}

// A program with its output and errors going to a file; its process id, or -1.
pid_t Spawn(std::vector<std::string> vecArgs, const std::string& rstrOut)
{
    std::vector<char*> vecArgv;
    for (std::string& rstr : vecArgs)
    {
        vecArgv.push_back(rstr.data());
    }
    vecArgv.push_back(nullptr);
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_addopen(&stActions, 1, rstrOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&stActions, 1, 2);
    pid_t nPid = -1;
    const int nError = posix_spawnp(&nPid, vecArgv[0], &stActions, nullptr, vecArgv.data(), environ);
    posix_spawn_file_actions_destroy(&stActions);
    return nError == 0 ? nPid : -1;
}

int WaitExit(pid_t nPid)
{
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    return nStatus;
}

std::string ReadWhole(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The capture's UDP packets: arrival (s since the epoch), source and destination ports.
struct SPacket
{
    double m_dTime;
    unsigned m_uSource;
    unsigned m_uDestination;
};

// The flood's own datagrams (SSRC 0x7A000xxx) are left out: forged ones carry SIPp's port.
std::vector<SPacket> ReadCapture(const std::string& rstrFile)
{
    std::vector<SPacket> vecPackets;
    const std::string strCommand = "tshark -r " + rstrFile +
                                   " -n -Y '!(udp.payload[8:2] == 7a:00)' -T fields -E separator=' ' "
                                   "-e frame.time_epoch -e udp.srcport -e udp.dstport 2>/dev/null";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return vecPackets;
    }
    SPacket stPacket = {};
    while (fscanf(pPipe, "%lf %u %u", &stPacket.m_dTime, &stPacket.m_uSource, &stPacket.m_uDestination) == 3)
    {
        vecPackets.push_back(stPacket);
    }
    pclose(pPipe);
    return vecPackets;
}

double NowEpoch()
{
    timespec stNow = {};
    clock_gettime(CLOCK_REALTIME, &stNow);
    return static_cast<double>(stNow.tv_sec) + static_cast<double>(stNow.tv_nsec) / 1e9;
}

// The channel the call sends on, or -1.
int SendingChannel()
{
    CRecordingVoiceEngine* pEngine = CRecordingVoiceEngine::Current();
    for (int n = 0; pEngine != nullptr && n < CRecordingVoiceEngine::nCHANNELS; ++n)
    {
        const CRecordingVoiceEngine::SChannel stChannel = pEngine->Channel(n);
        if (stChannel.bSending && stChannel.pTransport != nullptr)
        {
            return n;
        }
    }
    return -1;
}

size_t ReceivedOn(int nChannel)
{
    size_t uCount = 0;
    for (const CRecordingVoiceEngine::SReceivedPacket& rPacket : CRecordingVoiceEngine::Current()->Received())
    {
        uCount += rPacket.nChannel == nChannel ? 1 : 0;
    }
    return uCount;
}

enum EFloodCase
{
    eFOREIGN = 0,
    eFORGED = 1,
    eFORGED_BEFORE_STREAM = 2,
    eFORGED_WITH_PAUSE = 3
};

void BM_CallFloodedAtItsRtpPort(benchmark::State& state)
{
    const EFloodCase eCase = static_cast<EFloodCase>(state.range(0));
    if (system("command -v sipp tshark python3 > /dev/null 2>&1") != 0 || !CKamailioRegistrar::Installed())
    {
        state.SkipWithError("sipp, tshark, python3 or kamailio is not installed");
        return;
    }
    const bool bForgedPeer = eCase != eFOREIGN;
    const bool bLateStream = eCase == eFORGED_BEFORE_STREAM || eCase == eFORGED_WITH_PAUSE;
    if (bForgedPeer && geteuid() != 0)
    {
        state.SkipWithError("forging the peer's address needs a raw socket (root)");
        return;
    }
    if (!facade_bench::StartModules())
    {
        state.SkipWithError("modules");
        return;
    }
    SetDavuEntryPoints(&CRecordingVoiceEngine::EntryPoints());
    char szTemplate[] = "/tmp/kv-bench-flood.XXXXXX";
    const std::string strDir = std::string(mkdtemp(szTemplate)) + "/";
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const uint16_t uSippMedia = FreeRtpPair();
    uint16_t uRtp = FreeRtpPair();
    while (uRtp == uSippMedia)
    {
        uRtp = FreeRtpPair();
    }
    const pid_t nSipp = facade_bench::StartSippUas(
        strDir + "sipp", uSippPort, {"-mi", "127.0.0.1", "-mp", std::to_string(uSippMedia), "-rtp_echo"});
    facade_bench::CRegisteredFacade facade;
    std::string strProblem = facade.Start(strDir, uSippPort, uRtp, static_cast<uint16_t>(uRtp + 1));

    void* pAnswered = nullptr;
    bool bCallEnded = false;
    auto Drain = [&] {
        facade.Drain([&](const facade_bench::SEvent& rEvent) {
            pAnswered = rEvent.m_uId == CFacade::eCALL_ANSWERED ? rEvent.m_pCall : pAnswered;
            bCallEnded =
                bCallEnded || rEvent.m_uId == CFacade::eCALL_TERMINATED || rEvent.m_uId == CFacade::eCALL_FAILED;
        });
    };
    void* pCall = nullptr;
    if (strProblem.empty())
    {
        facade->MakeCall(("sip:5550100@127.0.0.1:" + std::to_string(uSippPort)).c_str(), "", pCall, false, false,
                         false);
        const bool bAnswered = WaitFor(
            [&] {
                Drain();
                return pAnswered != nullptr || bCallEnded;
            },
            10000);
        strProblem = !bAnswered || bCallEnded ? "call not answered" : "";
    }
    const int nChannel =
        strProblem.empty() && WaitFor([] { return SendingChannel() >= 0; }, 5000) ? SendingChannel() : -1;
    if (strProblem.empty() && nChannel < 0)
    {
        strProblem = "no channel sending";
    }
    const std::string strRtpAddress = BoundAddress(uRtp);
    if (strProblem.empty() && strRtpAddress.empty())
    {
        strProblem = "the call's RTP port is not bound";
    }

    // The microphone: a frame every 20 ms for as long as the benchmark runs, while it is on.
    std::atomic<bool> bSpeaking{nChannel >= 0};
    std::atomic<bool> bMicOn{!bLateStream};
    std::thread speaker([&] {
        auto tNext = std::chrono::steady_clock::now();
        while (bSpeaking)
        {
            if (bMicOn)
            {
                CRecordingVoiceEngine::Current()->PushFrame(nChannel, std::vector<uint8_t>(160, 0x55));
            }
            tNext += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(tNext);
        }
    });

    pid_t nCapture = -1;
    const std::string strCapture = strDir + "call.pcapng";
    if (strProblem.empty())
    {
        nCapture =
            Spawn({"tshark", "-i", "lo", "-n", "-q", "-f", "udp port " + std::to_string(uSippMedia), "-w", strCapture},
                  strDir + "tshark.out");
        const bool bCapturing =
            nCapture > 0 &&
            WaitFor([&] { return ReadWhole(strDir + "tshark.out").find("Capturing on") != std::string::npos; }, 15000);
        strProblem = bCapturing ? "" : "tshark does not capture on lo: " + ReadWhole(strDir + "tshark.out");
    }

    double dFloodStart = 0;
    long long llTicks = 0;
    size_t uReceivedBefore = 0;
    unsigned uFloodSent = 0;
    double dFloodFirst = 0;
    double dFloodLast = 0;
    double dMicOn = 0;
    double dHeard = 0;
    double dResumed = 0;
    double dHeardAgain = 0;
    size_t uReceivedAtResume = 0;
    // Turns the microphone on and waits for the first echoed frame to reach the voice engine: the
    // instant it did, or 0.
    auto SpeakUntilHeard = [&](double& rdOn) {
        const size_t uBefore = ReceivedOn(nChannel);
        rdOn = NowEpoch();
        bMicOn = true;
        return WaitFor([&] { return ReceivedOn(nChannel) > uBefore; }, 5000) ? NowEpoch() : 0.0;
    };
    for (auto _ : state)
    {
        if (!strProblem.empty())
        {
            state.SkipWithError(strProblem.c_str());
            break;
        }
        uReceivedBefore = ReceivedOn(nChannel);
        llTicks = RtpThreadTicks();
        dFloodStart = NowEpoch();
        std::vector<std::string> vecFlood = {"python3",
                                             KV_BENCH_DATA "/rtp_flood.py",
                                             strRtpAddress,
                                             std::to_string(uRtp),
                                             std::to_string(nFLOOD_RATE),
                                             std::to_string(nFLOOD_SECONDS)};
        if (bForgedPeer)
        {
            vecFlood.push_back(std::to_string(uSippMedia));
        }
        const pid_t nFlood = Spawn(vecFlood, strDir + "flood.out");
        if (nFlood <= 0)
        {
            strProblem = "python3 did not start";
            state.SkipWithError(strProblem.c_str());
            break;
        }
        if (bLateStream)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            dHeard = SpeakUntilHeard(dMicOn);
        }
        if (eCase == eFORGED_WITH_PAUSE)
        {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            bMicOn = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            uReceivedAtResume = ReceivedOn(nChannel);
            dHeardAgain = SpeakUntilHeard(dResumed);
        }
        if (!WaitFor(
                [&] {
                    Drain();
                    return waitpid(nFlood, nullptr, WNOHANG) == nFlood;
                },
                (nFLOOD_SECONDS + 50) * 1000))
        {
            kill(nFlood, SIGKILL);
            WaitExit(nFlood);
        }
        llTicks = RtpThreadTicks() - llTicks;
        std::istringstream(ReadWhole(strDir + "flood.out")) >> uFloodSent >> dFloodFirst >> dFloodLast;
    }
    const double dSeconds = NowEpoch() - dFloodStart;
    // The seconds the microphone was on: the loss counts only what the echo could have brought.
    const double dMicSeconds = dSeconds - (bLateStream && dMicOn != 0 ? dMicOn - dFloodStart : 0.0) -
                               (eCase == eFORGED_WITH_PAUSE && dResumed != 0 ? 0.5 : 0.0);
    const size_t uReceivedAtEnd = nChannel >= 0 ? ReceivedOn(nChannel) : 0;
    const double dCountedUntil = NowEpoch();
    const size_t uReceived = uReceivedAtEnd - uReceivedBefore;
    bSpeaking = false;
    speaker.join();
    if (nCapture > 0)
    {
        kill(nCapture, SIGINT);
        WaitExit(nCapture);
    }

    if (strProblem.empty())
    {
        // The flood's whole seconds: packets of the call each way.
        const size_t uSeconds = std::max<size_t>(1, static_cast<size_t>(dFloodLast - dFloodFirst));
        std::vector<unsigned> vecSent(uSeconds, 0);
        std::vector<unsigned> vecEchoed(uSeconds, 0);
        double dFirstEcho = 0;
        double dFirstEchoAfterResume = 0;
        unsigned uEchoedAfterResume = 0;
        for (const SPacket& rPacket : ReadCapture(strCapture))
        {
            if (rPacket.m_uSource == uSippMedia && rPacket.m_uDestination == uRtp)
            {
                dFirstEcho = dFirstEcho == 0 && rPacket.m_dTime >= dMicOn ? rPacket.m_dTime : dFirstEcho;
                if (dResumed != 0 && rPacket.m_dTime >= dResumed && rPacket.m_dTime <= dCountedUntil)
                {
                    dFirstEchoAfterResume = dFirstEchoAfterResume == 0 ? rPacket.m_dTime : dFirstEchoAfterResume;
                    ++uEchoedAfterResume;
                }
            }
            const double dAt = rPacket.m_dTime - dFloodFirst;
            if (dAt < 0 || dAt >= static_cast<double>(uSeconds))
            {
                continue;
            }
            const size_t uSecond = static_cast<size_t>(dAt);
            vecSent[uSecond] += rPacket.m_uSource == uRtp && rPacket.m_uDestination == uSippMedia ? 1 : 0;
            vecEchoed[uSecond] += rPacket.m_uSource == uSippMedia && rPacket.m_uDestination == uRtp ? 1 : 0;
        }
        auto Mean = [](const std::vector<unsigned>& rvec) {
            double dSum = 0;
            for (unsigned u : rvec)
            {
                dSum += u;
            }
            return dSum / static_cast<double>(rvec.size());
        };
        state.counters["call_rtp_sent_per_s_min"] = *std::min_element(vecSent.begin(), vecSent.end());
        state.counters["call_rtp_sent_per_s_mean"] = Mean(vecSent);
        state.counters["call_rtp_echoed_per_s_min"] = *std::min_element(vecEchoed.begin(), vecEchoed.end());
        state.counters["call_rtp_echoed_per_s_mean"] = Mean(vecEchoed);
        const double dDelivered = static_cast<double>(uReceived) / dMicSeconds;
        state.counters["echo_frames_to_voice_engine_per_s"] = dDelivered;
        state.counters["call_loss_pct"] = std::max(0.0, 100.0 * (1.0 - dDelivered / std::max(1.0, Mean(vecEchoed))));
        state.counters["rtp_thread_cpu_pct"] =
            100.0 * static_cast<double>(llTicks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / dSeconds;
        state.counters["flood_datagrams"] = uFloodSent;
        state.counters["flood_seconds"] = dFloodLast - dFloodFirst;
        state.counters["call_lasted"] = bCallEnded ? 0 : 1;
        if (bLateStream)
        {
            // -1: never heard.
            state.counters["heard_ms_after_first_packet"] = dHeard != 0 ? 1000.0 * (dHeard - dFirstEcho) : -1;
        }
        if (eCase == eFORGED_WITH_PAUSE)
        {
            state.counters["heard_again_ms_after_pause"] =
                dHeardAgain != 0 ? 1000.0 * (dHeardAgain - dFirstEchoAfterResume) : -1;
            // Frames of the echo after the pause that did not reach the voice engine by the end.
            const double dAfter = static_cast<double>(uReceivedAtEnd - uReceivedAtResume);
            state.counters["loss_after_pause_pct"] =
                std::max(0.0, 100.0 * (1.0 - dAfter / std::max(1.0, static_cast<double>(uEchoedAfterResume))));
        }
    }
    if (pAnswered != nullptr && !bCallEnded)
    {
        facade->TerminateCall(pAnswered, eCALL_TERMINATED_NORMAL);
        WaitFor(
            [&] {
                Drain();
                return bCallEnded;
            },
            5000);
    }
    facade.Stop();
    facade_bench::StopSipp(nSipp);
    SetDavuEntryPoints(nullptr);
    system(("rm -rf " + strDir).c_str());
}
BENCHMARK(BM_CallFloodedAtItsRtpPort)
    ->Arg(eFOREIGN)
    ->Arg(eFORGED)
    ->Arg(eFORGED_BEFORE_STREAM)
    ->Arg(eFORGED_WITH_PAUSE)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
