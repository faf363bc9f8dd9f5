// The sound player on the simulated device paced in real time with 5 ms cycles. "PlayToFirstSample"
// times play() of a prepared player until the unit's render callback first carries the sound's
// samples: "median_ms" and "p90_ms" (goal: median at most 10 ms). "Ringing" loops a ring for 2 s of
// wall time: "cpu_percent" is the process's CPU time over that time, the pacing device's own thread
// included (goal: at most 1 % of one core).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/audioplayer/CUnitAudioPlayer.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CWavFile.h"

namespace
{
class CNoEnds : public IAudioPlayerDelegate
{
public:
    void audioPlayerDidFinishPlaying(IAudioPlayer*, bool) override {}
};

// A 1 s ring at 16 kHz in a private folder.
std::string MakeRing()
{
    char sz[] = "/tmp/kv-player-bench-XXXXXX";
    const char* psz = mkdtemp(sz);
    const std::string strDir = psz != nullptr ? psz : "/tmp";
    std::vector<int16_t> vec(16000);
    for (size_t u = 0; u < vec.size(); ++u)
    {
        vec[u] = static_cast<int16_t>((u * 97) % 16000 - 8000);
    }
    platform::CWavWriter writer;
    writer.Open(strDir + "/Ring.wav", 16000);
    writer.Append(vec.data(), vec.size());
    writer.Close();
    return strDir;
}

double CpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void PlayToFirstSample(benchmark::State& state)
{
    const std::string strDir = MakeRing();
    auto pDevice = platform::CSimulatedAudioDevice::Create(16000.0, 80, platform::CSimulatedAudioDevice::eMODE_PACED);
    platform::CAudioComponent::Install(pDevice);
    CNoEnds ends;
    std::unique_ptr<platform::CUnitAudioPlayer> pPlayer =
        platform::CUnitAudioPlayer::Create(strDir + "/Ring.wav", &ends);
    pPlayer->prepareToPlay();
    std::vector<double> vecMs;
    for (auto _ : state)
    {
        const uint64_t uBefore = pPlayer->SoundCycles();
        const auto tStart = std::chrono::steady_clock::now();
        pPlayer->play();
        while (pPlayer->SoundCycles() == uBefore)
        {
            std::this_thread::yield();
        }
        const auto tEnd = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(tEnd - tStart).count());
        vecMs.push_back(std::chrono::duration<double, std::milli>(tEnd - tStart).count());
        pPlayer->stop();
        pPlayer->setCurrentTime(0);
    }
    std::sort(vecMs.begin(), vecMs.end());
    if (!vecMs.empty())
    {
        state.counters["median_ms"] = vecMs[vecMs.size() / 2];
        state.counters["p90_ms"] = vecMs[vecMs.size() * 9 / 10];
    }
    pPlayer.reset();
    platform::CAudioComponent::Install(nullptr);
    system(("rm -rf " + strDir).c_str());
}
BENCHMARK(PlayToFirstSample)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void Ringing(benchmark::State& state)
{
    const std::string strDir = MakeRing();
    auto pDevice = platform::CSimulatedAudioDevice::Create(16000.0, 160, platform::CSimulatedAudioDevice::eMODE_PACED);
    platform::CAudioComponent::Install(pDevice);
    CNoEnds ends;
    std::unique_ptr<platform::CUnitAudioPlayer> pPlayer =
        platform::CUnitAudioPlayer::Create(strDir + "/Ring.wav", &ends);
    pPlayer->setNumberOfLoops(-1);
    pPlayer->prepareToPlay();
    for (auto _ : state)
    {
        const double dCpu = CpuSeconds();
        const auto tStart = std::chrono::steady_clock::now();
        pPlayer->play();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        pPlayer->stop();
        const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - dCpu) / dWall;
    }
    pPlayer.reset();
    platform::CAudioComponent::Install(nullptr);
    system(("rm -rf " + strDir).c_str());
}
BENCHMARK(Ringing)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
