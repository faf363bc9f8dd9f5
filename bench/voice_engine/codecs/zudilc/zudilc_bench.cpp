// One 10 ms block of 16 kHz speech coded and decoded per iteration, 20 ms packets. Goal:
// ZUDILC <= 25 us, and no slower than libopus at 16 kHz, 40 kbit/s, complexity 0 on the same
// input. "allocs" counts heap blocks per iteration (0 expected).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/codecs/zudilc/zudilc_interface.h"

#ifdef KV_HAVE_OPUS
#include "support/OpusYardstick.h"
#endif

namespace
{
// The project's reading at 16 kHz, or a speech-like signal when the file is not there.
const std::vector<int16_t>& Speech()
{
    static const std::vector<int16_t> s_vec = [] {
        std::vector<int16_t> vec = bench_audio::ReadRaw(KV_BENCH_SPEECH);
        if (vec.size() < 16000)
        {
            vec.resize(16000);
            for (size_t u = 0; u < vec.size(); ++u)
            {
                const double dLoud = 0.3 + 0.7 * std::fabs(std::sin(0.001 * double(u)));
                vec[u] = static_cast<int16_t>(dLoud *
                                              (7000 * std::sin(0.07 * double(u)) + 2500 * std::sin(0.9 * double(u))));
            }
        }
        vec.resize(vec.size() / 320 * 320);
        return vec;
    }();
    return s_vec;
}

void BM_ZudilcEncodeDecode10ms(benchmark::State& rState)
{
    const std::vector<int16_t>& rIn = Speech();
    ZUDILC_DAVU_inst_t* pEnc = nullptr;
    ZUDILC_DAVU_inst_t* pDec = nullptr;
    ZUDILCFIX_DAVU_Create(&pEnc);
    ZUDILCFIX_DAVU_Create(&pDec);
    ZUDILCFIX_DAVU_InitCodec(pEnc, 320);
    ZUDILCFIX_DAVU_InitDecoder(pDec);
    uint8_t auPayload[zudilc::kMaxPayload];
    int16_t asOut[zudilc::kMaxOutput];
    size_t uAt = 0;
    size_t uBytes = 0;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        const int16_t sLength = ZUDILCFIX_DAVU_Encode(pEnc, &rIn[uAt], auPayload);
        if (sLength > 0)
        {
            int16_t sType = 0;
            uBytes += static_cast<size_t>(sLength);
            benchmark::DoNotOptimize(ZUDILCFIX_DAVU_Decode(pDec, auPayload, sLength, asOut, &sType));
        }
        benchmark::ClobberMemory();
        uAt = (uAt + 160) % rIn.size();
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    rState.counters["kbit/s"] = benchmark::Counter(double(uBytes) * 8 / 10, benchmark::Counter::kAvgIterations);
    ZUDILCFIX_DAVU_Free(pEnc);
    ZUDILCFIX_DAVU_Free(pDec);
}
BENCHMARK(BM_ZudilcEncodeDecode10ms);

#ifdef KV_HAVE_OPUS
// libopus on the same speech.
void BM_OpusEncodeDecode10ms(benchmark::State& rState)
{
    bench_support::OpusEncodeDecode20msFrames(rState, Speech(), 40000, 0);
}
BENCHMARK(BM_OpusEncodeDecode10ms);
#endif
}  // namespace
