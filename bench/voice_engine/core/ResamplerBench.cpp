// The resampler object as the engine uses it (one 10 ms block per push, 16 kHz to 48 kHz and back)
// beside speexdsp's resampler at quality 3 and libsamplerate (SRC_SINC_FASTEST) on the same input.
// Rows: time per 10 ms block; "allocs" heap blocks per block (ours must take none); "S<x>" the
// SINAD in dB of a tone at x times the lower rate's Nyquist frequency. Goals: ours at least as
// fast as speexdsp, and no S column below the yardsticks'.
#include <benchmark/benchmark.h>

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../ConverterYardsticks.h"
#include "support/HeapCount.h"
#include "voice_engine/core/audio/DAVU_resampler.h"

namespace
{
using bench_converters::IConverter;

class Ours : public IConverter
{
public:
    Ours(int iRateIn, int iRateOut) { m_resampler.reset(iRateIn, iRateOut, kResamplerSynchronous); }
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int iRoom) override
    {
        int nLen = 0;
        return m_resampler.push(psIn, iCount, psOut, iRoom, nLen) == 0 ? size_t(nLen) : 0;
    }

private:
    DAVU_resampler m_resampler;
};

enum class Impl
{
    Ours,
    Speexdsp3,
    Libsamplerate
};

std::unique_ptr<IConverter> Make(Impl impl, int iRateIn, int iRateOut)
{
    switch (impl)
    {
#ifdef KV_HAVE_SPEEXDSP
    case Impl::Speexdsp3: return std::make_unique<bench_converters::Speex>(iRateIn, iRateOut, 3);
#endif
#ifdef KV_HAVE_SAMPLERATE
    case Impl::Libsamplerate: return std::make_unique<bench_converters::Src>(iRateIn, iRateOut);
#endif
    default: return std::make_unique<Ours>(iRateIn, iRateOut);
    }
}

const double kToneFractions[] = {0.05, 0.2, 0.4, 0.6, 0.7, 0.8};

void BM_Resample(benchmark::State& rState, Impl impl, int iRateIn, int iRateOut)
{
    const int iBlock = iRateIn / 100;
    const std::vector<int16_t> vecIn = bench_converters::TimingInput(iRateIn);
    std::vector<int16_t> vecOut(4800);
    std::unique_ptr<IConverter> p = Make(impl, iRateIn, iRateOut);
    size_t uAt = 0;
    const unsigned long long uAllocationsBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(p->Process(vecIn.data() + uAt, iBlock, vecOut.data(), int(vecOut.size())));
        benchmark::ClobberMemory();
        uAt = uAt + 2 * size_t(iBlock) <= vecIn.size() ? uAt + size_t(iBlock) : 0;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uAllocationsBefore), benchmark::Counter::kAvgIterations);
    const double dNyquist = std::min(iRateIn, iRateOut) / 2.0;
    for (double dFraction : kToneFractions)
    {
        char acName[16];
        snprintf(acName, sizeof(acName), "S%.2f", dFraction);
        std::unique_ptr<IConverter> pFresh = Make(impl, iRateIn, iRateOut);
        rState.counters[acName] = bench_converters::Sinad(*pFresh, iRateIn, iRateOut, dFraction * dNyquist);
    }
}

const bool g_bRegistered = [] {
    for (const auto& rRates : {std::pair<int, int>{16000, 48000}, std::pair<int, int>{48000, 16000}})
    {
        const std::string strRates = std::to_string(rRates.first / 1000) + "_" + std::to_string(rRates.second / 1000);
        benchmark::RegisterBenchmark(("BM_Resample/" + strRates + "/ours").c_str(), BM_Resample, Impl::Ours,
                                     rRates.first, rRates.second);
#ifdef KV_HAVE_SPEEXDSP
        benchmark::RegisterBenchmark(("BM_Resample/" + strRates + "/speexdsp_q3").c_str(), BM_Resample, Impl::Speexdsp3,
                                     rRates.first, rRates.second);
#endif
#ifdef KV_HAVE_SAMPLERATE
        benchmark::RegisterBenchmark(("BM_Resample/" + strRates + "/libsamplerate").c_str(), BM_Resample,
                                     Impl::Libsamplerate, rRates.first, rRates.second);
#endif
    }
    return true;
}();
}  // namespace
