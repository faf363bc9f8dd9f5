// Cost of the zUDI payload fields: one 30 ms spectrum coded and decoded, and one received packet
// through the bandwidth estimator with the index for the next sent one. "allocs" counts heap
// blocks per iteration (0 expected).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_params.h"

namespace
{
constexpr int kFrames = 16;

// Speech-like spectra: falling with frequency, a few harmonic peaks, varying loudness.
std::vector<int16_t> Spectra()
{
    std::vector<int16_t> vec(kFrames * 480);
    std::mt19937 rng(9);
    for (int f = 0; f < kFrames; ++f)
    {
        const double dLoud = 40.0 * (1 + f % 4);
        for (int k = 0; k < 240; ++k)
        {
            const double dEnv = dLoud * (1.0 + 4.0 * (k % 24 < 2)) / (1.0 + k / 40.0);
            vec[f * 480 + k] = (int16_t)std::lround(std::normal_distribution<double>(0, dEnv)(rng));
            vec[f * 480 + 240 + k] = (int16_t)std::lround(std::normal_distribution<double>(0, dEnv)(rng));
        }
    }
    return vec;
}

void BM_ZudiSpectrumEncodeDecode(benchmark::State& rState)
{
    const std::vector<int16_t> vecSpec = Spectra();
    zudifix_bitstream_writer w;
    int16_t asRe[240];
    int16_t asIm[240];
    int iFrame = 0;
    int64_t lBytes = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        const int16_t* pFrame = vecSpec.data() + 480 * iFrame;
        const int16_t sAvg = (int16_t)(iFrame * 97 % 1200);
        ZUDIFIX_DAVU_resetWriter(&w);
        benchmark::DoNotOptimize(DAVU_ZUDIFIX_encode_spec(pFrame, pFrame + 240, &w, sAvg));
        const int16_t sLen = ZUDIFIX_DAVU_encTerminate(&w);
        lBytes += sLen;
        // The receiver's zero-padded copy.
        uint16_t auWords[ZUDIFIX_STREAM_WORDS + ZUDIFIX_READER_PAD_WORDS] = {};
        for (int i = 0; i < (sLen + 1) / 2; ++i)
        {
            auWords[i] = w.stream[i];
        }
        zudifix_bitstream_reader r;
        ZUDIFIX_DAVU_resetReader(&r, auWords, (uint16_t)((sLen + 1) / 2 + ZUDIFIX_READER_PAD_WORDS));
        benchmark::DoNotOptimize(DAVU_ZUDIFIX_decode_spec(&r, asRe, asIm, sAvg));
        benchmark::ClobberMemory();
        iFrame = (iFrame + 1) % kFrames;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    rState.counters["bytes"] = benchmark::Counter(double(lBytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ZudiSpectrumEncodeDecode);

void BM_ZudiBweUpdateAndIndex(benchmark::State& rState)
{
    zudifix_bw_estimator bwe;
    DAVU_ZUDIFIX_bweInit(&bwe);
    std::mt19937 rng(4);
    std::vector<uint32_t> vecJitter(1024);
    for (auto& u : vecJitter)
    {
        u = (uint32_t)(rng() % 300);
    }
    uint16_t uSeq = 0;
    uint32_t uSend = 0;
    uint32_t uArrival = 1000;
    size_t i = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        ++uSeq;
        uSend += 960;
        uArrival += 1000 + vecJitter[i++ & 1023];
        benchmark::DoNotOptimize(DAVU_ZUDIFIX_bweUpdate(&bwe, uSeq, 60, uSend, uArrival, 180, (uint16_t)(uSeq % 24)));
        benchmark::DoNotOptimize(DAVU_ZUDIFIX_bweIndex2Send(&bwe));
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ZudiBweUpdateAndIndex);
}  // namespace
