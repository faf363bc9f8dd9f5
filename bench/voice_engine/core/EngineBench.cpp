// The engine's audio road per 10 ms block, two engines back to back on sound cards stepped by the
// benchmark (and the test clock): each engine captures and sends a block, takes in its peer's
// packets and mixes a block for playout. "rt_percent" is one engine's share of the 10 ms
// (goals: one PCMU call on a 16 kHz card at most 2 %, six channels in conference at most 10 %);
// "allocs" counts heap blocks per block once the call runs (goal 0). A last row runs one engine on
// the simulated device for a minute in real time, paced by the device's own thread, channel 0
// sending to channel 1 of the same engine, which plays: "overflows" input callbacks that found the
// capture pool full, "underruns" device cycles run late (goals 0 and 0).
#include <benchmark/benchmark.h>

#include <math.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <time.h>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/clock/PlatformClock.h"
#include "BenchEngine.h"
#include "support/HeapCount.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

namespace
{
constexpr int kRATE = 16000;
constexpr int kBLOCK = kRATE / 100;

using bench_engine::CBenchEngine;
using bench_engine::CDirectTransport;

std::vector<short> Tone()
{
    std::vector<short> vec(kRATE);
    for (int i = 0; i < kRATE; ++i)
    {
        vec[i] = static_cast<short>(6000 * sin(2 * M_PI * 440.0 * i / kRATE));
    }
    return vec;
}

// Two engines with nChannels channels each, channel k of one sending to channel k of the other.
void BM_EnginesBackToBack(benchmark::State& rState, int nChannels)
{
    platform::InstallTestClock(1000);
    {
        // The engines send their last RTCP as they end: the transports outlive them.
        std::vector<std::unique_ptr<CDirectTransport>> vecTransports;
        CBenchEngine a;
        CBenchEngine b;
        for (int ch = 0; ch < nChannels; ++ch)
        {
            for (CBenchEngine* pEngine : {&a, &b})
            {
                CBenchEngine* pPeer = pEngine == &a ? &b : &a;
                pEngine->Core().DORIVE_CreateChannel();
                vecTransports.push_back(std::make_unique<CDirectTransport>(pPeer->Core(), ch));
                pEngine->Core().SetExternalTransport(ch, vecTransports.back().get());
                pEngine->Core().DORIVE_StartListen(ch);
                pEngine->Core().DORIVE_StartPlayout(ch);
                if (nChannels > 1)
                {
                    pEngine->Core().PlayoutMixer()->AddChannel(ch, true);
                }
            }
        }
        for (int ch = 0; ch < nChannels; ++ch)
        {
            a.Core().DORIVE_StartSend(ch);
            b.Core().DORIVE_StartSend(ch);
        }
        std::vector<short> vecTone = Tone();
        size_t uAt = 0;
        // The call settles for a second before it is measured.
        for (int i = 0; i < 100; ++i)
        {
            a.Block(&vecTone[uAt]);
            b.Block(&vecTone[uAt]);
            uAt = (uAt + kBLOCK) % vecTone.size();
            platform::AdvanceTestClockMs(10);
        }
        const unsigned long long uBefore = bench_heap::Blocks();
        const auto start = std::chrono::steady_clock::now();
        unsigned long long uClockBlocks = 0;
        for (auto _ : rState)
        {
            a.Block(&vecTone[uAt]);
            b.Block(&vecTone[uAt]);
            uAt = (uAt + kBLOCK) % vecTone.size();
            // The test clock's own bookkeeping is not the engine's.
            const unsigned long long uClockBefore = bench_heap::Blocks();
            platform::AdvanceTestClockMs(10);
            uClockBlocks += bench_heap::Blocks() - uClockBefore;
        }
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rState.counters["allocs"] = benchmark::Counter(double(bench_heap::Blocks() - uBefore - uClockBlocks),
                                                       benchmark::Counter::kAvgIterations);
        // Per iteration both engines ran one block: one engine's time against 10 ms.
        rState.counters["rt_percent"] = dSeconds / static_cast<double>(rState.iterations()) / 2.0 / 0.01 * 100.0;
    }
    platform::UninstallTestClock();
}
BENCHMARK_CAPTURE(BM_EnginesBackToBack, pcmu_call_16k, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EnginesBackToBack, conference_of_six_16k, 6)->Unit(benchmark::kMicrosecond);

void BM_EnginePacedMinute(benchmark::State& rState)
{
    const int nSeconds = static_cast<int>(rState.range(0));
    for (auto _ : rState)
    {
        auto pDevice =
            platform::CSimulatedAudioDevice::Create(kRATE, kBLOCK, platform::CSimulatedAudioDevice::eMODE_PACED);
        pDevice->SetInputTone(1000.0, 8000.0);
        pDevice->SetOutputDiscard();
        platform::CAudioComponent::Install(pDevice);
        uint32_t uOverflows = 0;
        {
            std::vector<std::unique_ptr<CDirectTransport>> vecTransports;
            ZAVUVodizUveriz* pHandle = nullptr;
            DORIVEBaseImpl& rCore = bench_engine::LoopedEngine(pHandle, vecTransports);
            if (rCore.DORIVE_StartPlayout(1) != 0 || rCore.DORIVE_StartSend(0) != 0)
            {
                rState.SkipWithError("the call did not start");
            }
            pDevice->ResetCallbackTimes();
            const struct timespec ts = {nSeconds, 0};
            nanosleep(&ts, nullptr);
            uOverflows = static_cast<DAVUIPhoneSndCardStream*>(rCore.SoundCard())->RecordingOverflows();
            ZAVUVodizUveriz::Delete(pHandle, true);
        }
        rState.counters["overflows"] = double(uOverflows);
        rState.counters["underruns"] = double(pDevice->LateCycles());
        rState.counters["cb_p99_us"] = pDevice->CallbackPercentileUs(0.99);
        rState.counters["render_blocks"] = double(pDevice->RenderCallbacks());
        rState.counters["expected_blocks"] = double(nSeconds * 100);
        platform::CAudioComponent::Install(nullptr);
    }
}
BENCHMARK(BM_EnginePacedMinute)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}  // namespace
