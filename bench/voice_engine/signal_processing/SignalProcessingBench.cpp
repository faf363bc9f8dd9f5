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

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif
#ifdef KV_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

// ---- Counting heap blocks of the C allocator ----
namespace
{
unsigned long long g_uAllocations = 0;
}

unsigned long long FrontEndBenchAllocations()
{
    return g_uAllocations;
}

extern "C"
{
    void* __real_malloc(size_t uSize);
    void* __real_calloc(size_t uCount, size_t uSize);
    void* __real_realloc(void* p, size_t uSize);

    void* __wrap_malloc(size_t uSize)
    {
        ++g_uAllocations;
        return __real_malloc(uSize);
    }
    void* __wrap_calloc(size_t uCount, size_t uSize)
    {
        ++g_uAllocations;
        return __real_calloc(uCount, uSize);
    }
    void* __wrap_realloc(void* p, size_t uSize)
    {
        ++g_uAllocations;
        return __real_realloc(p, uSize);
    }
}

namespace
{
// ---- FFT ----
std::vector<int16_t> RandomComplex(int iPoints)
{
    std::mt19937 rng(1);
    std::vector<int16_t> vec(2 * iPoints);
    for (auto& s : vec)
    {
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
        memcpy(vecWork.data(), vecIn.data(), vecIn.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(bInverse ? SPLIBFIX_DAVU_cifft(vecWork.data(), int16_t(iOrder), 1)
                                          : SPLIBFIX_DAVU_cfft(vecWork.data(), int16_t(iOrder), 1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_Fft, Forward, false)->Arg(7)->Arg(8);
BENCHMARK_CAPTURE(BM_Fft, Inverse, true)->Arg(7)->Arg(8);

// ---- Converters ----
// One converter instance fed 10 ms blocks; returns the samples it wrote.
class IConverter
{
public:
    virtual ~IConverter() = default;
    virtual size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int iRoom) = 0;
};

class OurConverter : public IConverter
{
public:
    using Block = std::function<size_t(const int16_t*, int, int16_t*, int32_t*, int32_t*)>;
    OurConverter(Block block, size_t uStateWords, size_t uScratchWords)
        : m_block(std::move(block)), m_vecState(uStateWords, 0), m_vecScratch(uScratchWords)
    {
    }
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
    explicit StreamTo16(int iRateKHz) { DAVU_ResamplerTo16_init(&m_state, int16_t(iRateKHz)); }
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int) override
    {
        int32_t iOut = 0;
        DAVU_ResamplerTo16(&m_state, psIn, int16_t(iCount), psOut, &iOut);
        return size_t(iOut);
    }

private:
    DAVU_ResamplerTo16_state m_state;
};

#ifdef KV_HAVE_SPEEXDSP
class Speex : public IConverter
{
public:
    Speex(int iRateIn, int iRateOut)
    {
        int iError = 0;
        m_p = speex_resampler_init(1, spx_uint32_t(iRateIn), spx_uint32_t(iRateOut), SPEEX_RESAMPLER_QUALITY_DEFAULT,
                                   &iError);
    }
    ~Speex() override { speex_resampler_destroy(m_p); }
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int iRoom) override
    {
        spx_uint32_t uIn = spx_uint32_t(iCount), uOut = spx_uint32_t(iRoom);
        speex_resampler_process_int(m_p, 0, psIn, &uIn, psOut, &uOut);
        return uOut;
    }

private:
    SpeexResamplerState* m_p = nullptr;
};
#endif

#ifdef KV_HAVE_SAMPLERATE
class Src : public IConverter
{
public:
    Src(int iRateIn, int iRateOut) : m_dRatio(double(iRateOut) / iRateIn), m_vecIn(4800), m_vecOut(4800)
    {
        int iError = 0;
        m_p = src_new(SRC_SINC_FASTEST, 1, &iError);
    }
    ~Src() override { src_delete(m_p); }
    // 16-bit in and out like the others: the conversions to and from float are part of the cost.
    size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int iRoom) override
    {
        src_short_to_float_array(psIn, m_vecIn.data(), iCount);
        SRC_DATA data{};
        data.data_in = m_vecIn.data();
        data.data_out = m_vecOut.data();
        data.input_frames = iCount;
        data.output_frames = iRoom;
        data.src_ratio = m_dRatio;
        src_process(m_p, &data);
        src_float_to_short_array(m_vecOut.data(), psOut, int(data.output_frames_gen));
        return size_t(data.output_frames_gen);
    }

private:
    SRC_STATE* m_p = nullptr;
    double m_dRatio;
    std::vector<float> m_vecIn, m_vecOut;
};
#endif

struct ConverterKind
{
    std::string strName;
    int iRateIn, iRateOut;
    std::function<std::unique_ptr<IConverter>()> makeOurs;
};

template <void (*Resample)(const int16_t*, int16_t*, int32_t*, int32_t*), void (*Reset)(int32_t*)>
std::function<std::unique_ptr<IConverter>()> Block10ms(int iOut, size_t uState, size_t uScratch)
{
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
    switch (impl)
    {
#ifdef KV_HAVE_SPEEXDSP
    case Impl::Speexdsp: return std::make_unique<Speex>(rKind.iRateIn, rKind.iRateOut);
#endif
#ifdef KV_HAVE_SAMPLERATE
    case Impl::Libsamplerate: return std::make_unique<Src>(rKind.iRateIn, rKind.iRateOut);
#endif
    default: return rKind.makeOurs();
    }
}

constexpr double kToneAmplitude = 0.45 * 32768;  // room for the fast decimator's gain of 2
const double kToneFractions[] = {0.05, 0.2, 0.4, 0.6, 0.7, 0.8};

// SINAD of one tone: 0.5 s through a fresh converter in 10 ms blocks, the first 0.1 s of output
// left to settle, the tone (with DC) fitted by least squares at its known frequency.
double Sinad(const ConverterKind& rKind, Impl impl, double dFreq)
{
    std::unique_ptr<IConverter> p = Make(rKind, impl);
    const int iBlock = rKind.iRateIn / 100;
    std::vector<int16_t> vecIn(iBlock), vecOut(4800), vecAll;
    for (int b = 0; b < 50; ++b)
    {
        for (int i = 0; i < iBlock; ++i)
        {
            vecIn[i] =
                int16_t(std::lround(kToneAmplitude * std::sin(2 * M_PI * dFreq * (b * iBlock + i) / rKind.iRateIn)));
        }
        const size_t uOut = p->Process(vecIn.data(), iBlock, vecOut.data(), int(vecOut.size()));
        vecAll.insert(vecAll.end(), vecOut.begin(), vecOut.begin() + uOut);
    }
    const size_t uSkip = size_t(rKind.iRateOut / 10);
    double aGram[3][3] = {}, aRhs[3] = {};
    for (size_t n = uSkip; n < vecAll.size(); ++n)
    {
        const double dPhase = 2 * M_PI * dFreq * double(n) / rKind.iRateOut;
        const double aRow[3] = {1.0, std::cos(dPhase), std::sin(dPhase)};
        for (int i = 0; i < 3; ++i)
        {
            aRhs[i] += aRow[i] * vecAll[n];
            for (int j = 0; j < 3; ++j)
            {
                aGram[i][j] += aRow[i] * aRow[j];
            }
        }
    }
    // Cramer's rule for the 3x3 normal equations.
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    double aCoef[3];
    for (int c = 0; c < 3; ++c)
    {
        double aM[3][3];
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
            {
                aM[i][j] = j == c ? aRhs[i] : aGram[i][j];
            }
        }
        aCoef[c] = det(aM) / det(aGram);
    }
    double dSignal = 0, dResidual = 0;
    for (size_t n = uSkip; n < vecAll.size(); ++n)
    {
        const double dPhase = 2 * M_PI * dFreq * double(n) / rKind.iRateOut;
        const double dSine = aCoef[1] * std::cos(dPhase) + aCoef[2] * std::sin(dPhase);
        dSignal += dSine * dSine;
        dResidual += (vecAll[n] - aCoef[0] - dSine) * (vecAll[n] - aCoef[0] - dSine);
    }
    return 10 * std::log10(dSignal / std::max(dResidual, 1e-9));
}

// Speech-band noise with a few tones, 1 s, cut in 10 ms blocks.
std::vector<int16_t> TimingInput(int iRate)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> vec(iRate);
    for (int i = 0; i < iRate; ++i)
    {
        const double d = 6000 * std::sin(2 * M_PI * 440.0 * i / iRate) + 3000 * std::sin(2 * M_PI * 2100.0 * i / iRate);
        vec[i] = int16_t(std::lround(std::max(-32000.0, std::min(32000.0, d + noise(rng)))));
    }
    return vec;
}

void BM_Convert(benchmark::State& rState, const ConverterKind* pKind, Impl impl)
{
    const int iBlock = pKind->iRateIn / 100;
    const std::vector<int16_t> vecIn = TimingInput(pKind->iRateIn);
    std::vector<int16_t> vecOut(4800);
    std::unique_ptr<IConverter> p = Make(*pKind, impl);
    size_t uAt = 0;
    const unsigned long long uAllocationsBefore = g_uAllocations;
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(p->Process(vecIn.data() + uAt, iBlock, vecOut.data(), int(vecOut.size())));
        benchmark::ClobberMemory();
        uAt = uAt + 2 * iBlock <= vecIn.size() ? uAt + iBlock : 0;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(g_uAllocations - uAllocationsBefore), benchmark::Counter::kAvgIterations);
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
