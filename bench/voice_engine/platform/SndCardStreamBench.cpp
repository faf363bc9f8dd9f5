// The sound-card stream for a minute in real time on the simulated device, paced by its own thread
// with 10 ms callbacks, playing a tone and capturing one. Rows per rate: "overflows" input
// callbacks that found the capture pool full, "underruns" device cycles that ran late (the pacing
// thread woke a whole cycle or more after its time: on a busy host this counts the scheduler, not
// the stream, which hands every render callback its blocks at once), "cb_p99_us" and "cb_max_us"
// the callback time (the engine's work included), "rec_blocks"/"play_blocks" the 10 ms blocks
// handed each way against "expected_blocks", "most_pooled" the most samples the pool held when
// looked at. Goals: no overflow, no underrun, p99 at most 200 us.
#include <benchmark/benchmark.h>

#include <math.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

namespace
{
// Stands in for the engine: a sine out, and the captured blocks counted.
class CToneEngine : public DAVUSndCardStreamObserver
{
public:
    int NeedMorePlayData(short* audio, int* samples, int fs, bool, int) override
    {
        const int nCount = fs / 100;
        const double dStep = 2 * M_PI * 1000.0 / fs;
        for (int i = 0; i < nCount; ++i)
        {
            audio[i] = short(lrint(8000.0 * sin(m_dPhase)));
            m_dPhase = fmod(m_dPhase + dStep, 2 * M_PI);
        }
        *samples = nCount;
        m_uPlayBlocks.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int RecordedDataIsAvailable(short* audio, unsigned int*, int samples, int, unsigned int, int, int, int*) override
    {
        // A little work on each sample, as a level meter would do.
        int nPeak = 0;
        for (int i = 0; i < samples; ++i)
        {
            nPeak = std::max(nPeak, abs(int(audio[i])));
        }
        benchmark::DoNotOptimize(nPeak);
        m_uRecBlocks.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int ProblemIsReported(int) override
    {
        m_uProblems.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    double m_dPhase = 0.0;
    std::atomic<uint64_t> m_uPlayBlocks{0};
    std::atomic<uint64_t> m_uRecBlocks{0};
    std::atomic<uint64_t> m_uProblems{0};
};

constexpr int kSECONDS = 60;

void BM_SndCardStreamPacedMinute(benchmark::State& rState)
{
    const int nRate = int(rState.range(0));
    for (auto _ : rState)
    {
        auto pDevice = platform::CSimulatedAudioDevice::Create(nRate, uint32_t(nRate / 100),
                                                               platform::CSimulatedAudioDevice::eMODE_PACED);
        pDevice->SetInputTone(600.0, 8000.0);
        pDevice->SetOutputDiscard();
        platform::CAudioComponent::Install(pDevice);
        CToneEngine engine;
        int nMostPooled = 0;
        uint32_t uOverflows = 0;
        {
            DAVUIPhoneSndCardStream stream(&engine);
            if (stream.Initialize() != 0 || stream.InitPlayback() != 0 || stream.StartPlayback() != 0 ||
                stream.InitRecording() != 0 || stream.StartRecording() != 0)
            {
                rState.SkipWithError("the stream did not start");
                break;
            }
            pDevice->ResetCallbackTimes();
            for (int nMs = 0; nMs < kSECONDS * 1000; nMs += 50)
            {
                const struct timespec ts = {0, 50 * 1000 * 1000};
                nanosleep(&ts, nullptr);
                nMostPooled = std::max(nMostPooled, stream.RecSamplesBuffered());
            }
            uOverflows = stream.RecordingOverflows();
            stream.StopRecording();
            stream.StopPlayback();
            stream.ShutDown();
        }
        rState.counters["overflows"] = double(uOverflows);
        rState.counters["underruns"] = double(pDevice->LateCycles());
        rState.counters["cb_p99_us"] = pDevice->CallbackPercentileUs(0.99);
        rState.counters["cb_max_us"] = pDevice->LongestCallbackUs();
        rState.counters["timed_cycles"] = double(pDevice->TimedCycles());
        rState.counters["rec_blocks"] = double(engine.m_uRecBlocks.load());
        rState.counters["play_blocks"] = double(engine.m_uPlayBlocks.load());
        rState.counters["expected_blocks"] = double(kSECONDS * 100);
        rState.counters["most_pooled"] = double(nMostPooled);
        rState.counters["problems"] = double(engine.m_uProblems.load());
        platform::CAudioComponent::Install(nullptr);
    }
}
BENCHMARK(BM_SndCardStreamPacedMinute)->Arg(16000)->Arg(48000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}  // namespace
