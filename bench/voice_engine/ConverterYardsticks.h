// Benchmark support for rate converters: a common face for ours and the yardsticks (speexdsp's
// resampler, libsamplerate's SRC_SINC_FASTEST; each only when its package was found), fed 10 ms
// blocks of 16-bit samples, and the SINAD of a tone through a converter.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif
#ifdef KV_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace bench_converters
{
// One converter instance fed 10 ms blocks; returns the samples it wrote.
class IConverter
{
public:
    virtual ~IConverter() = default;
    virtual size_t Process(const int16_t* psIn, int iCount, int16_t* psOut, int iRoom) = 0;
};

#ifdef KV_HAVE_SPEEXDSP
class Speex : public IConverter
{
public:
    Speex(int iRateIn, int iRateOut, int iQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT)
    {
        int iError = 0;
        m_p = speex_resampler_init(1, spx_uint32_t(iRateIn), spx_uint32_t(iRateOut), iQuality, &iError);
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

constexpr double kToneAmplitude = 0.45 * 32768;  // room for the fast decimator's gain of 2

// SINAD of one tone: 0.5 s through a fresh converter in 10 ms blocks, the first 0.1 s of output
// left to settle, the tone (with DC) fitted by least squares at its known frequency.
inline double Sinad(IConverter& rConverter, int iRateIn, int iRateOut, double dFreq)
{
    const int iBlock = iRateIn / 100;
    std::vector<int16_t> vecIn(iBlock), vecOut(4800), vecAll;
    for (int b = 0; b < 50; ++b)
    {
        for (int i = 0; i < iBlock; ++i)
        {
            vecIn[i] = int16_t(lround(kToneAmplitude * sin(2 * M_PI * dFreq * (b * iBlock + i) / iRateIn)));
        }
        const size_t uOut = rConverter.Process(vecIn.data(), iBlock, vecOut.data(), int(vecOut.size()));
        vecAll.insert(vecAll.end(), vecOut.begin(), vecOut.begin() + uOut);
    }
    const size_t uSkip = size_t(iRateOut / 10);
    double aGram[3][3] = {}, aRhs[3] = {};
    for (size_t n = uSkip; n < vecAll.size(); ++n)
    {
        const double dPhase = 2 * M_PI * dFreq * double(n) / iRateOut;
        const double aRow[3] = {1.0, cos(dPhase), sin(dPhase)};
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
        const double dPhase = 2 * M_PI * dFreq * double(n) / iRateOut;
        const double dSine = aCoef[1] * cos(dPhase) + aCoef[2] * sin(dPhase);
        dSignal += dSine * dSine;
        dResidual += (vecAll[n] - aCoef[0] - dSine) * (vecAll[n] - aCoef[0] - dSine);
    }
    return 10 * log10(dSignal / std::max(dResidual, 1e-9));
}

// Speech-band noise with a few tones, 1 s, cut in 10 ms blocks.
inline std::vector<int16_t> TimingInput(int iRate)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> vec(iRate);
    for (int i = 0; i < iRate; ++i)
    {
        const double d = 6000 * sin(2 * M_PI * 440.0 * i / iRate) + 3000 * sin(2 * M_PI * 2100.0 * i / iRate);
        vec[i] = int16_t(lround(std::max(-32000.0, std::min(32000.0, d + noise(rng)))));
    }
    return vec;
}
}  // namespace bench_converters
