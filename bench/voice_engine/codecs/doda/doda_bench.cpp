// One 10 ms block coded and decoded per iteration, 20 ms packets. Goals: VO711 <= 10 us,
// ZPCMWB <= 25 us. "allocs" counts heap blocks per iteration (0 expected).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"

namespace
{
constexpr int kBlocks = 50;

// Speech-like input: two tones with a slow loudness swing.
std::vector<int16_t> Signal(int iBlock)
{
    std::vector<int16_t> vec(static_cast<size_t>(kBlocks * iBlock));
    for (size_t u = 0; u < vec.size(); ++u)
    {
        const double dLoud = 0.3 + 0.7 * std::fabs(std::sin(0.002 * double(u)));
        vec[u] = static_cast<int16_t>(dLoud * (7000 * std::sin(0.07 * double(u)) + 2500 * std::sin(0.9 * double(u))));
    }
    return vec;
}

void BM_Vo711EncodeDecode10ms(benchmark::State& rState)
{
    const std::vector<int16_t> vecIn = Signal(80);
    VO711_DAVU_inst_t* pEnc = nullptr;
    VO711_DAVU_inst_t* pDec = nullptr;
    VO711U_DAVU_create(&pEnc);
    VO711U_DAVU_create(&pDec);
    VO711U_DAVU_InitEncoder(pEnc, 0, 160);
    VO711U_DAVU_Init_Decoder(pDec);
    uint8_t auPayload[doda::kMaxEncodedPayload];
    int16_t asOut[320];
    int iBlock = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        int16_t sLength = 0;
        int16_t sType = 0;
        VO711U_DAVU_Encoder(pEnc, &vecIn[static_cast<size_t>(80 * iBlock)], auPayload, &sLength);
        if (sLength > 0)
        {
            benchmark::DoNotOptimize(VO711U_DAVU_Decoder(pDec, auPayload, sLength, asOut, &sType));
        }
        benchmark::ClobberMemory();
        iBlock = (iBlock + 1) % kBlocks;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    VO711U_DAVU_free(pEnc);
    VO711U_DAVU_free(pDec);
}
BENCHMARK(BM_Vo711EncodeDecode10ms);

void BM_ZpcmwbEncodeDecode10ms(benchmark::State& rState)
{
    const std::vector<int16_t> vecIn = Signal(160);
    ZPCMWB_DAVU_inst_t* pEnc = nullptr;
    ZPCMWB_DAVU_inst_t* pDec = nullptr;
    ZPCMWB_DAVU_create(&pEnc);
    ZPCMWB_DAVU_create(&pDec);
    ZPCMWB_DAVU_InitEncoder(pEnc, 320);
    ZPCMWB_DAVU_Init_Decoder(pDec);
    uint8_t auPayload[doda::kMaxPayload];
    int16_t asOut[640];
    int iBlock = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        int16_t sLength = 0;
        int16_t sType = 0;
        ZPCMWB_DAVU_Encoder(pEnc, &vecIn[static_cast<size_t>(160 * iBlock)], auPayload, &sLength);
        if (sLength > 0)
        {
            benchmark::DoNotOptimize(ZPCMWB_DAVU_Decoder(pDec, auPayload, sLength, asOut, &sType));
        }
        benchmark::ClobberMemory();
        iBlock = (iBlock + 1) % kBlocks;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    ZPCMWB_DAVU_free(pEnc);
    ZPCMWB_DAVU_free(pDec);
}
BENCHMARK(BM_ZpcmwbEncodeDecode10ms);
}  // namespace
