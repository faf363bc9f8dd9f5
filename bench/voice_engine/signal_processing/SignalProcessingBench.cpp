// The signal library's FFT and every rate converter, the converters side by side with speexdsp's
// resampler (default quality) and libsamplerate (SRC_SINC_FASTEST) on the same input. The
// voice-quality front end's rows are in FrontEndBench.cpp.
//
// Converter rows: time per 10 ms of input; "allocs" heap blocks per 10 ms (the library must take
// none); "S<x>" the SINAD in dB of a tone at x times the usable Nyquist frequency (the lower of
// the two rates' halves): the known sine fitted by least squares to the settled output, against
// everything else. Goals: ours at least as fast as speexdsp, and no S column below speexdsp's.
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../ConverterYardsticks.h"
#include "support/HeapCount.h"
#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
// ---- FFT ----
std::vector<int16_t> RandomComplex(int iPoints)
{
    // A fixed seed gives both directions and repeated runs the same data, so their times can be
    // compared.
    std::mt19937 rng(1);
    std::vector<int16_t> vec(2 * iPoints);
    for (auto& s : vec)
    {
        // The cast keeps the low 16 bits of each draw, so values spread over the full int16_t
        // range. Two values make one complex point.
        s = int16_t(rng());
    }
    return vec;
}

void BM_Fft(benchmark::State& rState, bool bInverse)
{
    const int iOrder = int(rState.range(0));
    const std::vector<int16_t> vecIn = RandomComplex(1 << iOrder);
    std::vector<int16_t> vecWork(vecIn.size());
    for (auto _ : rState)
    {
        // The transform works in place, so the input is copied back before each pass. Otherwise a
        // pass would start from the previous result. The copy is part of the measured time.
        memcpy(vecWork.data(), vecIn.data(), vecIn.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(bInverse ? SPLIBFIX_DAVU_cifft(vecWork.data(), int16_t(iOrder), 1)
                                          : SPLIBFIX_DAVU_cfft(vecWork.data(), int16_t(iOrder), 1));
        benchmark::ClobberMemory();
    }
}
// The argument is the order, the base-2 logarithm of the length: 7 gives 128 points (256 values)
// and 8 gives 256 points.
BENCHMARK_CAPTURE(BM_Fft, Forward, false)->Arg(7)->Arg(8);
BENCHMARK_CAPTURE(BM_Fft, Inverse, true)->Arg(7)->Arg(8);

// ---- Converters ----
using bench_converters::IConverter;

// Adapts a stateless block function to IConverter. The state buffer lives as long as the object
// and carries the filter history from one block to the next, so one object must serve a single
// continuous stream.
class OurConverter : public IConverter
{
public:
    using Block = std::function<size_t(const int16_t*, int, int16_t*, int32_t*, int32_t*)>;
    // Both buffers are sized here, which keeps their allocation out of the counted loop. The state
    // starts as zeros, meaning silence before the first sample.
    OurConverter(Block block, size_t uStateWords, size_t uScratchWords)
        : m_block(std::move(block)), m_vecState(uStateWords, 0), m_vecScratch(uScratchWords)
    {
    }
    // The unnamed last argument is the room in psOut. It is not checked, so the caller must
    // provide enough for a whole converted block.
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int) override
    {
        return m_block(psIn, iCount, psOut, m_vecState.data(), m_vecScratch.data());
    }

private:
    Block m_block;
    std::vector<int32_t> m_vecState, m_vecScratch;
};

class StreamTo16 : public IConverter
{
public:
    // The rate is in whole kHz, so 11 stands for 11000 Hz and 44 for 44000 Hz.
    explicit StreamTo16(int iRateKHz) { DAVU_ResamplerTo16_init(&m_state, int16_t(iRateKHz)); }
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int) override
    {
        // The converter reports through iOut how many samples it wrote, so the count is not worked
        // out from the rates here.
        int32_t iOut = 0;
        DAVU_ResamplerTo16(&m_state, psIn, int16_t(iCount), psOut, &iOut);
        return size_t(iOut);
    }

private:
    DAVU_ResamplerTo16_state m_state;
};

// makeOurs builds a new converter at each call, so the timing run and the tone measurements never
// share filter state.
struct ConverterKind
{
    std::string strName;
    int iRateIn, iRateOut;
    std::function<std::unique_ptr<IConverter>()> makeOurs;
};

// The input count is ignored because these functions work on a fixed 10 ms block. The caller must
// pass exactly iRateIn / 100 samples, for example 220 at 22000 Hz, and iOut must be the matching
// output count.
template <void (*Resample)(const int16_t*, int16_t*, int32_t*, int32_t*), void (*Reset)(int32_t*)>
std::function<std::unique_ptr<IConverter>()> Block10ms(int iOut, size_t uState, size_t uScratch)
{
    // Captures are by value because the factory is kept in the table long after this call has
    // returned.
    return [=] {
        auto p = std::make_unique<OurConverter>(
            [=](const int16_t* psIn, int, int16_t* psOut, int32_t* piState, int32_t* piScratch) {
                Resample(psIn, psOut, piState, piScratch);
                return size_t(iOut);
            },
            uState, uScratch);
        return std::unique_ptr<IConverter>(std::move(p));
    };
}

// bFast matters only when bDown is set. The three variants get the same buffer sizes, though only
// the fast one is handed the scratch. A 10 ms block goes from 160 to 80 samples downwards and from
// 80 to 160 upwards.
std::function<std::unique_ptr<IConverter>()> HalfBand(bool bDown, bool bFast)
{
    return [=] {
        return std::unique_ptr<IConverter>(std::make_unique<OurConverter>(
            [=](const int16_t* psIn, int iCount, int16_t* psOut, int32_t* piState, int32_t* piScratch) {
                if (!bDown)
                {
                    SPLIBFIX_DAVU_upsampling2(psIn, int16_t(iCount), psOut, piState);
                    return size_t(2 * iCount);
                }
                if (bFast)
                {
                    DAVU_downsampling2_fast(psIn, int16_t(iCount), psOut, piScratch, piState);
                }
                else
                {
                    SPLIBFIX_DAVU_downsampling2(psIn, int16_t(iCount), psOut, piState);
                }
                return size_t(iCount / 2);
            },
            8, 480));
    };
}

const std::vector<ConverterKind>& Kinds()
{
    // Registered benchmarks keep pointers to these elements, so the vector must outlive them and
    // never change after it is built.
    static const std::vector<ConverterKind> s_vec = [] {
        std::vector<ConverterKind> vec = {
            {"22_16_10ms", 22000, 16000,
             Block10ms<DAVU_resample_22_16_10ms, DAVU_reset_22_16>(160, DAVU_STATE_22_16, DAVU_SCRATCH_22_16)},
            {"16_22_10ms", 16000, 22000,
             Block10ms<DAVU_resample_16_22_10ms, DAVU_reset_16_22>(220, DAVU_STATE_16_22, DAVU_SCRATCH_16_22)},
            {"22_8_10ms", 22000, 8000,
             Block10ms<DAVU_resample_22_8_10ms, DAVU_reset_22_8>(80, DAVU_STATE_22_8, DAVU_SCRATCH_22_8)},
            {"8_22_10ms", 8000, 22000,
             Block10ms<DAVU_resample_8_22_10ms, DAVU_reset_8_22>(220, DAVU_STATE_8_22, DAVU_SCRATCH_8_22)},
            {"48_16_10ms", 48000, 16000,
             Block10ms<DAVU_resample_48_16_10ms, DAVU_reset_48_16>(160, DAVU_STATE_48_16, DAVU_SCRATCH_48_16)},
            {"16_48_10ms", 16000, 48000,
             Block10ms<DAVU_resample_16_48_10ms, DAVU_reset_16_48>(480, DAVU_STATE_16_48, DAVU_SCRATCH_16_48)},
            {"halfband_down", 16000, 8000, HalfBand(true, false)},
            {"halfband_up", 8000, 16000, HalfBand(false, false)},
            {"halfband_down_fast", 16000, 8000, HalfBand(true, true)},
        };
        for (int iRate : {8, 11, 12, 22, 24, 32, 44, 48})
        {
            vec.push_back({"to16_from" + std::to_string(iRate), iRate * 1000, 16000,
                           [iRate] { return std::unique_ptr<IConverter>(std::make_unique<StreamTo16>(iRate)); }});
        }
        return vec;
    }();
    return s_vec;
}

enum class Impl
{
    Ours,
    Speexdsp,
    Libsamplerate
};

std::unique_ptr<IConverter> Make(const ConverterKind& rKind, Impl impl)
{
    // A yardstick whose library is not built in would fall through to our converter. The
    // registration below uses the same guards, so such a row is never created.
    switch (impl)
    {
#ifdef KV_HAVE_SPEEXDSP
    case Impl::Speexdsp: return std::make_unique<bench_converters::Speex>(rKind.iRateIn, rKind.iRateOut);
#endif
#ifdef KV_HAVE_SAMPLERATE
    case Impl::Libsamplerate: return std::make_unique<bench_converters::Src>(rKind.iRateIn, rKind.iRateOut);
#endif
    default: return rKind.makeOurs();
    }
}

// For 48000 to 16000 Hz the usable Nyquist frequency is 8000 Hz, so the tones run from 400 to 6400
// Hz.
const double kToneFractions[] = {0.05, 0.2, 0.4, 0.6, 0.7, 0.8};

double Sinad(const ConverterKind& rKind, Impl impl, double dFreq)
{
    // A new converter for each tone keeps the tail of an earlier signal out of the measurement.
    std::unique_ptr<IConverter> p = Make(rKind, impl);
    return bench_converters::Sinad(*p, rKind.iRateIn, rKind.iRateOut, dFreq);
}

void BM_Convert(benchmark::State& rState, const ConverterKind* pKind, Impl impl)
{
    const int iBlock = pKind->iRateIn / 100;
    const std::vector<int16_t> vecIn = bench_converters::TimingInput(pKind->iRateIn);
    // The longest 10 ms output in the table is 480 samples, at 48000 Hz, so this leaves ample
    // room.
    std::vector<int16_t> vecOut(4800);
    std::unique_ptr<IConverter> p = Make(*pKind, impl);
    size_t uAt = 0;
    // Read after the buffers and the converter exist, so only blocks taken from here on are
    // counted.
    const unsigned long long uAllocationsBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(p->Process(vecIn.data() + uAt, iBlock, vecOut.data(), int(vecOut.size())));
        benchmark::ClobberMemory();
        // Moves on only if another whole block fits, else starts again. With 500 samples and
        // blocks of 160 the offsets go 0, 160, 320, 0, and the last 20 samples are not used.
        uAt = uAt + 2 * iBlock <= vecIn.size() ? uAt + iBlock : 0;
    }
    // kAvgIterations divides by the iteration count, giving blocks per 10 ms. The count must be
    // read before the tone measurements, which allocate converters of their own.
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uAllocationsBefore), benchmark::Counter::kAvgIterations);
    const double dNyquist = std::min(pKind->iRateIn, pKind->iRateOut) / 2.0;
    for (double dFraction : kToneFractions)
    {
        char acName[16];
        snprintf(acName, sizeof(acName), "S%.2f", dFraction);
        rState.counters[acName] = Sinad(*pKind, impl, dFraction * dNyquist);
    }
}

// Every converter, each followed by its yardsticks.
const bool g_bRegistered = [] {
    // Runs during static initialisation, before main. Kinds() builds its table on first use, so it
    // is ready here whatever the initialisation order.
    for (const ConverterKind& rKind : Kinds())
    {
        benchmark::RegisterBenchmark(("BM_Convert/" + rKind.strName + "/ours").c_str(), BM_Convert, &rKind, Impl::Ours);
#ifdef KV_HAVE_SPEEXDSP
        benchmark::RegisterBenchmark(("BM_Convert/" + rKind.strName + "/speexdsp").c_str(), BM_Convert, &rKind,
                                     Impl::Speexdsp);
#endif
#ifdef KV_HAVE_SAMPLERATE
        benchmark::RegisterBenchmark(("BM_Convert/" + rKind.strName + "/libsamplerate").c_str(), BM_Convert, &rKind,
                                     Impl::Libsamplerate);
#endif
    }
    return true;
}();
}  // namespace
