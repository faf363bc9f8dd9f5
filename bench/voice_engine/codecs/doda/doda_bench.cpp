// One 10 ms block coded and decoded per iteration, 20 ms packets. Goals: VO711 <= 10 us,
// ZPCMWB <= 25 us and no slower than libopus at 16 kHz, 64 kbit/s, complexity 0 on the same 16 kHz
// speech. "allocs" counts heap blocks per iteration (0 expected).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"

#ifdef KV_HAVE_OPUS
#include "support/OpusYardstick.h"
#endif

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

// The project's reading at 16 kHz, whole 20 ms packets, or the speech-like signal when the file
// is not there.
const std::vector<int16_t>& Speech16k()
{
    static const std::vector<int16_t> s_vec = [] {
        std::vector<int16_t> vec = bench_audio::ReadRaw(KV_BENCH_SPEECH);
        if (vec.size() < 16000)
        {
            vec = Signal(320);
        }
        vec.resize(vec.size() / 320 * 320);
        return vec;
    }();
    return s_vec;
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
    const std::vector<int16_t>& rIn = Speech16k();
    ZPCMWB_DAVU_inst_t* pEnc = nullptr;
    ZPCMWB_DAVU_inst_t* pDec = nullptr;
    ZPCMWB_DAVU_create(&pEnc);
    ZPCMWB_DAVU_create(&pDec);
    ZPCMWB_DAVU_InitEncoder(pEnc, 320);
    ZPCMWB_DAVU_Init_Decoder(pDec);
    uint8_t auPayload[doda::kMaxPayload];
    int16_t asOut[640];
    size_t uAt = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        int16_t sLength = 0;
        int16_t sType = 0;
        ZPCMWB_DAVU_Encoder(pEnc, &rIn[uAt], auPayload, &sLength);
        if (sLength > 0)
        {
            benchmark::DoNotOptimize(ZPCMWB_DAVU_Decoder(pDec, auPayload, sLength, asOut, &sType));
        }
        benchmark::ClobberMemory();
        uAt = (uAt + 160) % rIn.size();
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    ZPCMWB_DAVU_free(pEnc);
    ZPCMWB_DAVU_free(pDec);
}
BENCHMARK(BM_ZpcmwbEncodeDecode10ms);

#ifdef KV_HAVE_OPUS
// libopus on the same speech.
void BM_Opus64kEncodeDecode10ms(benchmark::State& rState)
{
    bench_support::OpusEncodeDecode20msFrames(rState, Speech16k(), 64000, 0);
}
BENCHMARK(BM_Opus64kEncodeDecode10ms);
#endif
}  // namespace
