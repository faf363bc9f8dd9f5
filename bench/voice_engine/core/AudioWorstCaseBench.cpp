// The audio callback's worst case, not its median: one engine on the paced simulated device at
// 16 kHz carries a call (channel 0 sending to channel 1, which plays) with echo control, noise
// suppression and gain control on, a looping key click played locally, the whole playout and the
// microphone recorded to files, while an API thread starts and stops the click and changes
// settings 100 times a second and two threads keep two other cores busy. "cb_max_us" and
// "cb_p999_us" are the callback's longest and 99.9th percentile times (goals 2000 and 300),
// "late_cycles" device cycles run late (goal 0), "audio_allocs" and "audio_file_calls" heap blocks
// and file calls inside audio callbacks (goals 0 and 0). 60 s; KV_WORST_CASE_SECONDS shortens it.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchEngine.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "support/HeapCount.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"

namespace
{
using bench_engine::CDirectTransport;
constexpr int kRATE = 16000;
constexpr int kBLOCK = kRATE / 100;

void Put(std::string& str, uint32_t uValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
    {
        str.push_back(static_cast<char>((uValue >> (8 * i)) & 0xFF));
    }
}

// A 60 ms click as a 16 kHz mono WAV file.
bool WriteClick(const std::string& strPath)
{
    const int nSamples = 16 * 60;
    std::string str = "RIFF";
    Put(str, 36 + 2 * nSamples, 4);
    str += "WAVEfmt ";
    Put(str, 16, 4);
    Put(str, 1, 2);
    Put(str, 1, 2);
    Put(str, kRATE, 4);
    Put(str, 2 * kRATE, 4);
    Put(str, 2, 2);
    Put(str, 16, 2);
    str += "data";
    Put(str, 2 * nSamples, 4);
    for (int i = 0; i < nSamples; ++i)
    {
        Put(str, static_cast<uint16_t>(static_cast<int16_t>(9000 * sin(i * 0.7) * (nSamples - i) / nSamples)), 2);
    }
    FILE* pFile = fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
    {
        return false;
    }
    const bool bWritten = fwrite(str.data(), 1, str.size(), pFile) == str.size();
    return fclose(pFile) == 0 && bWritten;
}

// Keeps one core busy until told to stop.
void Spin(const std::atomic<bool>& rStop)
{
    volatile unsigned long long uSink = 0;
    while (!rStop.load(std::memory_order_relaxed))
    {
        uSink = uSink + 1;
    }
}

void SleepMs(long lMs)
{
    const struct timespec ts = {lMs / 1000, (lMs % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// What the API thread does 100 times a second: the click stopped and started again, and a
// setting changed, in turn.
void ApiTurn(DORIVEBaseImpl& rCore, const std::string& strClick, int nTurn)
{
    DORIVEFile& rFile = *dynamic_cast<DORIVEFile*>(&rCore);
    DORIVEVQE& rVqe = *dynamic_cast<DORIVEVQE*>(&rCore);
    DORIVEVolumeControl& rVolume = *dynamic_cast<DORIVEVolumeControl*>(&rCore);
    rFile.DORIVE_StopPlayingFileLocally(1);
    rFile.DORIVE_StartPlayingFileLocally(1, strClick.c_str(), true, kFileFormatWavFile, 0.3f, 0, 0);
    switch (nTurn % 3)
    {
    case 0: rFile.DORIVE_ScaleLocalFilePlayout(1, nTurn % 2 == 0 ? 0.3f : 0.4f); break;
    case 1: rVolume.DORIVE_SetSpeakerVolume(nTurn % 2 == 0 ? 200 : 180); break;
    default: rVqe.DORIVE_SetNSStatus(true, nTurn % 2 == 0 ? kNsDefault : kNsConference); break;
    }
}

void BM_AudioCallbackWorstCase(benchmark::State& rState)
{
    const char* pszSeconds = getenv("KV_WORST_CASE_SECONDS");
    const int nSeconds = pszSeconds != nullptr && atoi(pszSeconds) > 0 ? atoi(pszSeconds) : 60;
    char szDir[] = "/tmp/kv_worst_case_XXXXXX";
    if (mkdtemp(szDir) == nullptr || !WriteClick(std::string(szDir) + "/click.wav"))
    {
        rState.SkipWithError("no room for the files");
        return;
    }
    const std::string strDir = szDir;
    bench_heap::SetAudioThreadProbe(&platform::CAudioCallbackScope::Inside);
    for (auto _ : rState)
    {
        auto pDevice =
            platform::CSimulatedAudioDevice::Create(kRATE, kBLOCK, platform::CSimulatedAudioDevice::eMODE_PACED);
        pDevice->SetInputTone(1000.0, 8000.0);
        pDevice->SetOutputDiscard();
        platform::CAudioComponent::Install(pDevice);
        std::vector<std::unique_ptr<CDirectTransport>> vecTransports;
        ZAVUVodizUveriz* pHandle = nullptr;
        DORIVEBaseImpl& rCore = bench_engine::LoopedEngine(pHandle, vecTransports);
        DORIVEVQE& rVqe = *dynamic_cast<DORIVEVQE*>(&rCore);
        DORIVEFile& rFile = *dynamic_cast<DORIVEFile*>(&rCore);
        const bool bStarted =
            rCore.DORIVE_StartPlayout(1) == 0 && rCore.DORIVE_StartSend(0) == 0 &&
            rVqe.DORIVE_SetECStatus(true, kEcAecm, kAesDefault, 0) == 0 &&
            rVqe.DORIVE_SetNSStatus(true, kNsDefault) == 0 && rVqe.DORIVE_SetAGCStatus(true, kAgcDefault) == 0 &&
            rFile.DORIVE_StartRecordingPlayout(-1, (strDir + "/playout.pcm").c_str(), nullptr, -1) == 0 &&
            rFile.DORIVE_StartRecordingMicrophone((strDir + "/mic.pcm").c_str(), nullptr, -1) == 0;
        if (!bStarted)
        {
            rState.SkipWithError("the call did not start");
        }
        std::atomic<bool> bStop{false};
        std::thread load1(Spin, std::cref(bStop));
        std::thread load2(Spin, std::cref(bStop));
        // A second for the call to settle, then the measured run.
        SleepMs(1000);
        pDevice->ResetCallbackTimes();
        const uint64_t uLateBefore = pDevice->LateCycles();
        const unsigned long long uAllocsBefore = bench_heap::AudioThreadBlocks();
        const uint64_t uFileCallsBefore = platform::CAudioCallbackScope::FileCalls();
        const std::string strClick = strDir + "/click.wav";
        // On a 10 ms grid, so a slow turn does not stretch the run.
        struct timespec stNext = {};
        clock_gettime(CLOCK_MONOTONIC, &stNext);
        for (int nTurn = 0; nTurn < nSeconds * 100; ++nTurn)
        {
            ApiTurn(rCore, strClick, nTurn);
            stNext.tv_nsec += 10000000L;
            if (stNext.tv_nsec >= 1000000000L)
            {
                stNext.tv_nsec -= 1000000000L;
                ++stNext.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stNext, nullptr);
        }
        rState.counters["cb_max_us"] = pDevice->LongestCallbackUs();
        rState.counters["cb_p999_us"] = pDevice->CallbackPercentileUs(0.999);
        rState.counters["cb_p99_us"] = pDevice->CallbackPercentileUs(0.99);
        rState.counters["late_cycles"] = double(pDevice->LateCycles() - uLateBefore);
        rState.counters["audio_allocs"] = double(bench_heap::AudioThreadBlocks() - uAllocsBefore);
        rState.counters["audio_file_calls"] = double(platform::CAudioCallbackScope::FileCalls() - uFileCallsBefore);
        rState.counters["render_blocks"] = double(pDevice->RenderCallbacks());
        rState.counters["seconds"] = nSeconds;
        bStop.store(true);
        load1.join();
        load2.join();
        rFile.DORIVE_StopRecordingMicrophone();
        rFile.DORIVE_StopRecordingPlayout(-1);
        ZAVUVodizUveriz::Delete(pHandle, true);
        platform::CAudioComponent::Install(nullptr);
    }
    bench_heap::SetAudioThreadProbe(nullptr);
    const std::string strRemove = "rm -rf " + strDir;
    if (system(strRemove.c_str()) != 0)
    {
        rState.SkipWithError("the files were not removed");
    }
}
BENCHMARK(BM_AudioCallbackWorstCase)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}  // namespace
