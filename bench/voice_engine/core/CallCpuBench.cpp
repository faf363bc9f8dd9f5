// The processor time of a call as the program runs one: an engine on the simulated device paced
// in real time (16 kHz, 10 ms cycles), its microphone a near talker that also hears the
// loudspeaker through a room (60 ms away, RT60 150 ms, the echo as loud as played), noise
// suppression on as the program's settings have it, one channel on its own UDP sockets on
// 127.0.0.1 to a far talker (a thread of the benchmark) that sends read speech every 20 ms and
// drops what comes back. Measured over the whole process after two seconds of settling, less the
// far talker's own thread: "cpu_percent" of one core, with echo control off and with the echo
// control the endpoint asks for its calls (the mobile echo control), for PCMU and G722 (goal: the
// mobile echo control's call at most 7 % on the 8-core machine). "cores" says how many the
// machine has; "wakeups_per_s" counts the threads' voluntary context switches, and "t:<thread>"
// each named thread's share of a core. Beside them
// speexdsp's echo canceller (128 ms filter) with its preprocessor's suppression, as a call
// without echo control would add it: run afterwards on the loudspeaker and microphone samples
// of the echo-off call (the room applied to them again), "speexdsp_percent" of a core, and
// "call_percent" the echo-off call plus that.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

#include "Rtp/MteiDavu/CallEchoControl.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CSimulatedRoom.h"
#include "support/RawAudio.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"

namespace
{
constexpr double kDEVICE_HZ = 16000.0;
constexpr uint32_t kDEVICE_FRAMES = 160;
constexpr double kROOM_DELAY_MS = 60.0;
constexpr double kROOM_RT60_MS = 150.0;
constexpr int kPACKET_MS = 20;
constexpr int kSETTLE_S = 2;

struct SCallCodec
{
    const char* szName;
    int nPt;
    int nRate;
};
constexpr SCallCodec kPCMU = {"PCMU", 0, 8000};
constexpr SCallCodec kG722 = {"G722", 9, 16000};

// Seconds of processor time of a clock (a process's, or a thread's named by its id).
double CpuSeconds(clockid_t clock)
{
    struct timespec ts = {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The processor clock of one thread of this process, by its kernel id.
clockid_t ThreadClock(pid_t nTid)
{
    return clockid_t((~unsigned(nTid) << 3) | 6u);
}

// Each thread of the process: its name, processor seconds and voluntary switches so far.
struct SThreadUse
{
    std::string strName;
    double dCpuS = 0.0;
    long long nSwitches = 0;
};

std::map<pid_t, SThreadUse> ThreadUses()
{
    std::map<pid_t, SThreadUse> mapUses;
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
    {
        return mapUses;
    }
    while (const dirent* pEntry = readdir(pDir))
    {
        const pid_t nTid = pid_t(atoi(pEntry->d_name));
        if (nTid <= 0)
        {
            continue;
        }
        const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
        SThreadUse stUse;
        std::getline(std::ifstream(strTask + "/comm"), stUse.strName);
        stUse.dCpuS = CpuSeconds(ThreadClock(nTid));
        std::ifstream status(strTask + "/status");
        for (std::string strLine; std::getline(status, strLine);)
        {
            if (strLine.rfind("voluntary_ctxt_switches:", 0) == 0)
            {
                stUse.nSwitches = atoll(strLine.c_str() + 24);
            }
        }
        mapUses[nTid] = stUse;
    }
    closedir(pDir);
    return mapUses;
}

std::vector<int16_t> Speech(const char* szFile)
{
    return bench_audio::ReadRaw(std::string(KV_TEST_DATA) + szFile);
}

// The far talker's packets, made beforehand: read speech coded in 20 ms packets.
std::vector<std::vector<uint8_t>> FarPayloads(const SCallCodec& rCodec)
{
    const std::vector<int16_t> vecWide = Speech("/codecs/zudilc/espeak16k.raw");
    std::vector<std::vector<uint8_t>> vecPayloads;
    const size_t uWide = size_t(kDEVICE_HZ) * kPACKET_MS / 1000;
    G722_DAVU_state_t stG722 = {};
    G722_DAVU_encoderinit(&stG722);
    for (size_t uAt = 0; uAt + uWide <= vecWide.size(); uAt += uWide)
    {
        std::vector<uint8_t> vecPayload;
        if (rCodec.nRate == 8000)
        {
            // Every other sample of the pair's mean: the narrowband far end needs no better.
            std::vector<int16_t> vecNarrow(uWide / 2);
            for (size_t i = 0; i < vecNarrow.size(); ++i)
            {
                vecNarrow[i] = int16_t((vecWide[uAt + 2 * i] + vecWide[uAt + 2 * i + 1]) / 2);
            }
            vecPayload.resize(vecNarrow.size());
            G711_DAVU_encodeM(vecNarrow.data(), int16_t(vecNarrow.size()), vecPayload.data());
        }
        else
        {
            vecPayload.resize(uWide / 2);
            G722_DAVU_encode(&stG722, &vecWide[uAt], int16_t(uWide), vecPayload.data());
        }
        vecPayloads.push_back(std::move(vecPayload));
    }
    return vecPayloads;
}

// The far end: a UDP socket on 127.0.0.1 whose thread sends a packet of the far talker every
// 20 ms of the monotonic clock and reads and drops what the engine sends.
class CFarTalker
{
public:
    explicit CFarTalker(const SCallCodec& rCodec) : m_codec(rCodec), m_vecPayloads(FarPayloads(rCodec))
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(stAddr);
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
        m_uPort = ntohs(stAddr.sin_port);
    }
    ~CFarTalker()
    {
        m_bStop.store(true);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        close(m_nSocket);
    }
    CFarTalker(const CFarTalker&) = delete;
    CFarTalker& operator=(const CFarTalker&) = delete;

    int Port() const { return m_uPort; }
    void Start(int nEnginePort)
    {
        m_thread = std::thread([this, nEnginePort] { Run(nEnginePort); });
        while (m_nTid.load() == 0)
        {
            std::this_thread::yield();
        }
    }
    double CpuS() const { return CpuSeconds(ThreadClock(m_nTid.load())); }
    pid_t Tid() const { return m_nTid.load(); }

private:
    void Run(int nEnginePort)
    {
        pthread_setname_np(pthread_self(), "far-talker");
        m_nTid.store(gettid());
        sockaddr_in stTo = {};
        stTo.sin_family = AF_INET;
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stTo.sin_port = htons(uint16_t(nEnginePort));
        struct timespec tsNext = {};
        clock_gettime(CLOCK_MONOTONIC, &tsNext);
        uint16_t uSeq = 1;
        uint32_t uTimestamp = 0;
        size_t uPacket = 0;
        uint8_t auPacket[12 + 320];
        uint8_t auDrop[1500];
        while (!m_bStop.load())
        {
            const std::vector<uint8_t>& rvecPayload = m_vecPayloads[uPacket++ % m_vecPayloads.size()];
            auPacket[0] = 0x80;
            auPacket[1] = uint8_t(m_codec.nPt);
            auPacket[2] = uint8_t(uSeq >> 8);
            auPacket[3] = uint8_t(uSeq);
            for (int i = 0; i < 4; ++i)
            {
                auPacket[4 + i] = uint8_t(uTimestamp >> (24 - 8 * i));
                auPacket[8 + i] = uint8_t(0x5eed1234u >> (24 - 8 * i));
            }
            std::copy(rvecPayload.begin(), rvecPayload.end(), auPacket + 12);
            sendto(m_nSocket, auPacket, 12 + rvecPayload.size(), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
            ++uSeq;
            // G722's RTP clock runs at 8000 a second like PCMU's.
            uTimestamp += 8000 * kPACKET_MS / 1000;
            tsNext.tv_nsec += kPACKET_MS * 1000000L;
            if (tsNext.tv_nsec >= 1000000000L)
            {
                tsNext.tv_nsec -= 1000000000L;
                ++tsNext.tv_sec;
            }
            for (;;)
            {
                struct timespec tsNow = {};
                clock_gettime(CLOCK_MONOTONIC, &tsNow);
                const long long nLeftMs =
                    (tsNext.tv_sec - tsNow.tv_sec) * 1000LL + (tsNext.tv_nsec - tsNow.tv_nsec) / 1000000LL;
                if (nLeftMs <= 0)
                {
                    break;
                }
                pollfd stPoll = {m_nSocket, POLLIN, 0};
                if (poll(&stPoll, 1, int(nLeftMs)) > 0)
                {
                    while (recv(m_nSocket, auDrop, sizeof(auDrop), MSG_DONTWAIT) > 0)
                    {
                    }
                }
            }
        }
    }

    SCallCodec m_codec;
    std::vector<std::vector<uint8_t>> m_vecPayloads;
    int m_nSocket = -1;
    int m_uPort = 0;
    std::thread m_thread;
    std::atomic<pid_t> m_nTid{0};
    std::atomic<bool> m_bStop{false};
};

// An engine with one channel on its own sockets, as the program configures its calls' front end.
class CCallEngine
{
public:
    CCallEngine() : m_pHandle(ZAVUVodizUveriz::Create()), m_pBase(DORIVEBase::DORIVE_GetInterface(m_pHandle)) {}
    ~CCallEngine()
    {
        m_pBase->DORIVE_Release();
        ZAVUVodizUveriz::Delete(m_pHandle, true);
    }
    CCallEngine(const CCallEngine&) = delete;
    CCallEngine& operator=(const CCallEngine&) = delete;

    // False when the call cannot start.
    bool Start(const SCallCodec& rCodec, bool bEchoControl, int nFarPort, int& rnPort)
    {
        if (m_pBase->DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault) != 0)
        {
            return false;
        }
        m_nChannel = m_pBase->DORIVE_CreateChannel();
        DORIVEVQE* pVqe = DORIVEVQE::GetInterface(m_pHandle);
        pVqe->DORIVE_SetECStatus(bEchoControl, kCALL_ECHO_CONTROL.eMode, kCALL_ECHO_CONTROL.eAesMode,
                                 kCALL_ECHO_CONTROL.nAesAttenuation);
        pVqe->DORIVE_SetNSStatus(true, kNsModerateSuppression);
        pVqe->DORIVE_SetAGCStatus(false, kAgcStandaloneDigital);
        pVqe->Release();
        DORIVECodec* pCodec = DORIVECodec::GetInterface(m_pHandle);
        DAVU_CodecInst stCodec = {rCodec.nPt, "", rCodec.nRate, rCodec.nRate * kPACKET_MS / 1000, 1, 64000};
        snprintf(stCodec.plname, sizeof(stCodec.plname), "%s", rCodec.szName);
        const bool bCodec = pCodec->DORIVE_SetSendCodec(m_nChannel, stCodec) == 0;
        pCodec->Release();
        for (rnPort = 30000; rnPort < 30100; rnPort += 2)
        {
            if (m_pBase->DORIVE_SetLocalReceiver(m_nChannel, rnPort, -1, "127.0.0.1", nullptr) == 0)
            {
                break;
            }
        }
        return bCodec && m_nChannel >= 0 && rnPort < 30100 &&
               m_pBase->DORIVE_SetSendDestination(m_nChannel, nFarPort, "127.0.0.1", -1, -1) == 0 &&
               m_pBase->DORIVE_StartListen(m_nChannel) == 0 && m_pBase->DORIVE_StartPlayout(m_nChannel) == 0 &&
               m_pBase->DORIVE_StartSend(m_nChannel) == 0;
    }
    void Stop()
    {
        m_pBase->DORIVE_StopSend(m_nChannel);
        m_pBase->DORIVE_StopPlayout(m_nChannel);
        m_pBase->DORIVE_StopListen(m_nChannel);
        m_pBase->DORIVE_Terminate();
    }

private:
    ZAVUVodizUveriz* m_pHandle;
    DORIVEBase* m_pBase;
    int m_nChannel = -1;
};

void SleepS(int nSeconds)
{
    const struct timespec ts = {nSeconds, 0};
    nanosleep(&ts, nullptr);
}

#ifdef KV_HAVE_SPEEXDSP
// speexdsp's share of a core on the call's loudspeaker samples and its near talker, the room
// applied again as the device applied it: mic = talker + room(loudspeaker so far), per 10 ms.
double SpeexdspPercent(const std::vector<int16_t>& rvecLoudspeaker, const std::vector<int16_t>& rvecTalker)
{
    const int nBlock = int(kDEVICE_FRAMES);
    int nRate = int(kDEVICE_HZ);
    platform::CSimulatedRoom room(kDEVICE_HZ, kROOM_DELAY_MS, kROOM_RT60_MS, 0.0);
    SpeexEchoState* pEcho = speex_echo_state_init(nBlock, nRate * 128 / 1000);
    speex_echo_ctl(pEcho, SPEEX_ECHO_SET_SAMPLING_RATE, &nRate);
    SpeexPreprocessState* pPre = speex_preprocess_state_init(nBlock, nRate);
    speex_preprocess_ctl(pPre, SPEEX_PREPROCESS_SET_ECHO_STATE, pEcho);
    std::vector<int16_t> vecMic(static_cast<size_t>(nBlock));
    std::vector<int16_t> vecOut(static_cast<size_t>(nBlock));
    double dCpuS = 0.0;
    size_t uBlocks = 0;
    for (size_t uAt = 0; uAt + size_t(nBlock) <= rvecLoudspeaker.size(); uAt += size_t(nBlock), ++uBlocks)
    {
        for (size_t i = 0; i < vecMic.size(); ++i)
        {
            vecMic[i] = rvecTalker[(uAt + i) % rvecTalker.size()];
        }
        room.AddEcho(vecMic.data(), vecMic.size());
        room.Play(&rvecLoudspeaker[uAt], vecMic.size());
        const double dStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        speex_echo_cancellation(pEcho, vecMic.data(), &rvecLoudspeaker[uAt], vecOut.data());
        speex_preprocess_run(pPre, vecOut.data());
        dCpuS += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - dStart;
        benchmark::DoNotOptimize(vecOut.data());
    }
    speex_preprocess_state_destroy(pPre);
    speex_echo_state_destroy(pEcho);
    return uBlocks == 0 ? 0.0 : 100.0 * dCpuS / (double(uBlocks) * 0.01);
}
#endif

// Each named thread's share of a core between two readings, far talker left out.
void ThreadCounters(benchmark::State& rState, const std::map<pid_t, SThreadUse>& rBefore,
                    const std::map<pid_t, SThreadUse>& rAfter, pid_t nFarTid, double dSeconds)
{
    std::map<std::string, double> mapPercent;
    long long nSwitches = 0;
    for (const auto& [nTid, stAfter] : rAfter)
    {
        if (nTid == nFarTid)
        {
            continue;
        }
        const auto it = rBefore.find(nTid);
        const double dCpuS = stAfter.dCpuS - (it != rBefore.end() ? it->second.dCpuS : 0.0);
        nSwitches += stAfter.nSwitches - (it != rBefore.end() ? it->second.nSwitches : 0);
        mapPercent[stAfter.strName] += 100.0 * dCpuS / dSeconds;
    }
    for (const auto& [strName, dPercent] : mapPercent)
    {
        if (dPercent >= 0.05)
        {
            rState.counters["t:" + strName] = dPercent;
        }
    }
    rState.counters["wakeups_per_s"] = double(nSwitches) / dSeconds;
}

void BM_CallCpuOnSimulatedDevice(benchmark::State& rState, SCallCodec stCodec, bool bEchoControl)
{
    const int nSeconds = int(rState.range(0));
    const std::vector<int16_t> vecTalker = Speech("/codecs/speech16k.raw");
    for (auto _ : rState)
    {
        auto pDevice = platform::CSimulatedAudioDevice::Create(kDEVICE_HZ, kDEVICE_FRAMES,
                                                               platform::CSimulatedAudioDevice::eMODE_PACED);
        pDevice->SetInputSamples(vecTalker, true);
        pDevice->SetRoomEcho(kROOM_DELAY_MS, kROOM_RT60_MS, 0.0);
        pDevice->SetOutputDiscard();
        platform::CAudioComponent::Install(pDevice);
        CFarTalker far(stCodec);
        {
            CCallEngine engine;
            int nPort = 0;
            if (!engine.Start(stCodec, bEchoControl, far.Port(), nPort))
            {
                rState.SkipWithError("the call did not start");
                break;
            }
            far.Start(nPort);
            SleepS(kSETTLE_S);
            if (!bEchoControl)
            {
                // The loudspeaker from here on, for the yardstick.
                pDevice->SetOutputBuffer();
            }
            const std::map<pid_t, SThreadUse> mapBefore = ThreadUses();
            const double dProcessBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const double dFarBefore = far.CpuS();
            const auto tStart = std::chrono::steady_clock::now();
            SleepS(nSeconds);
            const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
            const double dProcessS = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - dProcessBefore;
            const double dFarS = far.CpuS() - dFarBefore;
            ThreadCounters(rState, mapBefore, ThreadUses(), far.Tid(), dSeconds);
            const double dPercent = 100.0 * (dProcessS - dFarS) / dSeconds;
            rState.counters["cpu_percent"] = dPercent;
            rState.counters["cores"] = double(std::thread::hardware_concurrency());
            rState.counters["underruns"] = double(pDevice->LateCycles());
            engine.Stop();
#ifdef KV_HAVE_SPEEXDSP
            if (!bEchoControl)
            {
                const double dSpeex = SpeexdspPercent(pDevice->TakeOutput(), vecTalker);
                rState.counters["speexdsp_percent"] = dSpeex;
                rState.counters["call_percent"] = dPercent + dSpeex;
            }
#endif
        }
        platform::CAudioComponent::Install(nullptr);
    }
}
BENCHMARK_CAPTURE(BM_CallCpuOnSimulatedDevice, pcmu_echo_off, kPCMU, false)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CallCpuOnSimulatedDevice, pcmu_mobile_echo_control, kPCMU, true)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CallCpuOnSimulatedDevice, g722_echo_off, kG722, false)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CallCpuOnSimulatedDevice, g722_mobile_echo_control, kG722, true)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
}  // namespace
