// The voice-quality front end beside speexdsp's preprocessor on the same files: noise
// attenuation in speech pauses and speech-segment loss (white, pink and brown noise with hum at
// 5, 10 and 20 dB SNR over two synthetic voices at 8 and 16 kHz), VAD frame accuracy against the
// clean speech's energy labels (clean and at 10 dB SNR, with the LibriVox readings), the gain
// controls' spread of output level over speech at -40, -30 and -20 dBFS, and the speed of the
// capture chain per 10 ms at 16 kHz (high-pass, noise suppression policy 2, gain control mode 4)
// against speexdsp's denoise + AGC, with heap blocks counted per block. Beside those, the
// denoisers alone on clean speech and a steady tone at 8 and 16 kHz (ours in the engine's default
// mode, policy 1), with their time per 10 ms block.
//
// Quality rows run once and report counters: "atten_dB" the pause-noise attenuation and
// "speech_dB" the speech-segment energy change (0 is best), ours at policy 2 (the engine's) and
// policy 1; "acc_pct" VAD accuracy; "spread_dB" the gain control's output level range over the
// three input levels. Goals: attenuation at least speexdsp's (default -15 dB) with no greater
// speech loss, VAD accuracy at least speexdsp's, level spread no larger, the chain at least as
// fast as denoise + AGC and at most 2 % of real time on one core (200 us per 10 ms), 0 allocs.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/signal_processing/rez/gain_control.h"
#include "voice_engine/signal_processing/rez/noise_suppression.h"
#include "voice_engine/signal_processing/rez/vad.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/signal_processing/rez/vqe_highpass.h"

namespace
{
using Samples = std::vector<int16_t>;

using bench_audio::BestDelay;
using bench_audio::ReadRaw;

struct Speech
{
    std::string strName;
    int iRate;
    std::string strPath;
};

const std::vector<Speech>& Voices()
{
    static const std::vector<Speech> s_vec = {
        {"voice_male_16k", 16000, KV_TEST_DATA "/rez/voice_male_16k.raw"},
        {"voice_male_8k", 8000, KV_TEST_DATA "/rez/voice_male_8k.raw"},
        {"voice_female_16k", 16000, KV_TEST_DATA "/rez/voice_female_16k.raw"},
        {"voice_female_8k", 8000, KV_TEST_DATA "/rez/voice_female_8k.raw"},
    };
    return s_vec;
}

const std::vector<Speech>& AllSpeech()
{
    static const std::vector<Speech> s_vec = [] {
        std::vector<Speech> vec = Voices();
        vec.push_back({"speech16k", 16000, KV_TEST_DATA "/codecs/speech16k.raw"});
        vec.push_back({"speech8k", 8000, KV_TEST_DATA "/codecs/speech8k.raw"});
        return vec;
    }();
    return s_vec;
}

// The noisy mixes, made once by the tests' mixing script in a private temporary folder.
class Mixes
{
public:
    Mixes()
    {
        char acDir[] = "/tmp/rez_bench_XXXXXX";
        if (mkdtemp(acDir) == nullptr)
        {
            return;
        }
        m_strDir = acDir;
        std::string strCommand = "/usr/bin/python3 " KV_REZ_TEST_SOURCE "/make_noisy.py " + m_strDir;
        for (const Speech& r : AllSpeech())
        {
            strCommand.append(" ").append(std::to_string(r.iRate)).append(" ").append(r.strPath);
        }
        if (system(strCommand.c_str()) != 0)
        {
            fprintf(stderr, "make_noisy.py failed\n");
        }
    }
    ~Mixes()
    {
        if (DIR* pDir = opendir(m_strDir.c_str()))
        {
            while (dirent* pEntry = readdir(pDir))
            {
                if (pEntry->d_name[0] != '.')
                {
                    unlink((m_strDir + "/" + pEntry->d_name).c_str());
                }
            }
            closedir(pDir);
            rmdir(m_strDir.c_str());
        }
    }
    Samples Get(const Speech& r, const std::string& rstrNoise, int iSnr) const
    {
        return ReadRaw(m_strDir + "/" + r.strName + "_" + rstrNoise + "_" + std::to_string(iSnr) + ".raw");
    }

private:
    std::string m_strDir;
};

const Mixes& TheMixes()
{
    static const Mixes s_mixes;
    return s_mixes;
}

double Db(double d)
{
    return 10 * std::log10(std::max(d, 1e-9));
}

std::vector<double> FrameEnergies(const Samples& rvec, size_t uFrame, size_t uDelay = 0)
{
    std::vector<double> vec;
    for (size_t i = uDelay; i + uFrame <= rvec.size(); i += uFrame)
    {
        double d = 0;
        for (size_t j = 0; j < uFrame; ++j)
        {
            d += double(rvec[i + j]) * rvec[i + j];
        }
        vec.push_back(d);
    }
    return vec;
}

// The tests' labels: 10 ms frames within 35 dB of the loudest, gaps under 100 ms bridged.
std::vector<int> Labels(const Samples& rvecClean, int iRate, int iFrameMs)
{
    const std::vector<double> vecEnergy = FrameEnergies(rvecClean, size_t(iRate / 100));
    const double dMax = *std::max_element(vecEnergy.begin(), vecEnergy.end());
    std::vector<int> vec10(vecEnergy.size());
    for (size_t i = 0; i < vecEnergy.size(); ++i)
    {
        vec10[i] = vecEnergy[i] >= dMax * std::pow(10.0, -3.5) ? 1 : 0;
    }
    size_t uLast = SIZE_MAX;
    for (size_t i = 0; i < vec10.size(); ++i)
    {
        if (vec10[i] == 1)
        {
            if (uLast != SIZE_MAX && i - uLast > 1 && i - uLast <= 10)
            {
                std::fill(vec10.begin() + long(uLast), vec10.begin() + long(i), 1);
            }
            uLast = i;
        }
    }
    const size_t uPer = size_t(iFrameMs / 10);
    std::vector<int> vec;
    for (size_t i = 0; i + uPer <= vec10.size(); i += uPer)
    {
        int n = 0;
        for (size_t j = 0; j < uPer; ++j)
        {
            n += vec10[i + j];
        }
        vec.push_back(2 * n >= int(uPer) ? 1 : 0);
    }
    return vec;
}

Samples HighPassed(const Samples& rvec, int iRate)
{
    VqeHighPass hp;
    VQEFIX_DAVU_hp_init(&hp, iRate);
    Samples vec = rvec;
    VQEFIX_DAVU_hpInputOutput(&hp, vec.data(), int16_t(vec.size()));
    return vec;
}

enum class Impl
{
    Ours,
    OursPolicy1,
    Speexdsp
};

// ---- Noise suppression ----
// Ours at a policy (2 is the engine's mode 3); output delayed by 48 or 96 samples.
Samples OursSuppressed(const Samples& rvec, int iRate, int iPolicy, size_t* puDelay)
{
    NSFIX_DAVU_inst* p = nullptr;
    NSFIX_DAVU_create(&p);
    NSFIX_DAVU_init(p, iRate);
    NSFIX_DAVU_setpolicy(p, iPolicy, 0);
    const size_t uBlock = size_t(iRate / 100);
    Samples vec(rvec.size() / uBlock * uBlock);
    for (size_t i = 0; i < vec.size(); i += uBlock)
    {
        NSFIX_DAVU(p, rvec.data() + i, vec.data() + i);
    }
    NSFIX_DAVU_free(p);
    *puDelay = iRate == 8000 ? 48 : 96;
    return vec;
}

#ifdef KV_HAVE_SPEEXDSP
// speexdsp's preprocessor on 10 ms frames with the given features on (defaults otherwise);
// returns the output and, through pvecVad, its VAD decisions.
Samples SpeexRun(const Samples& rvec, int iRate, int iFrameMs, bool bDenoise, bool bAgc, bool bVad,
                 std::vector<int>* pvecVad = nullptr)
{
    const int iFrame = iRate / 1000 * iFrameMs;
    SpeexPreprocessState* p = speex_preprocess_state_init(iFrame, iRate);
    int iOn = bDenoise ? 1 : 0;
    speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_DENOISE, &iOn);
    iOn = bAgc ? 1 : 0;
    speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_AGC, &iOn);
    if (bVad)
    {
        // speexdsp warns on stderr that its VAD is a stopgap each time it is switched.
        iOn = 1;
        speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_VAD, &iOn);
    }
    Samples vec(rvec.size() / size_t(iFrame) * size_t(iFrame));
    std::copy(rvec.begin(), rvec.begin() + long(vec.size()), vec.begin());
    for (size_t i = 0; i < vec.size(); i += size_t(iFrame))
    {
        const int iVad = speex_preprocess_run(p, vec.data() + i);
        if (pvecVad != nullptr)
        {
            pvecVad->push_back(iVad);
        }
    }
    speex_preprocess_state_destroy(p);
    return vec;
}
#endif

// A pause frame at least 50 ms from speech.
bool InPause(const std::vector<int>& rvecLabels, size_t uFrame)
{
    for (size_t f = uFrame < 5 ? 0 : uFrame - 5; f <= uFrame + 5 && f < rvecLabels.size(); ++f)
    {
        if (rvecLabels[f] == 1)
        {
            return false;
        }
    }
    return true;
}

void BM_NoiseSuppression(benchmark::State& rState, Impl impl, const char* pszNoise, int iSnr)
{
    double dPauseIn = 0, dPauseOut = 0, dSpeechRef = 0, dSpeechOut = 0;
    for (auto _ : rState)
    {
        for (const Speech& rSpeech : Voices())
        {
            const Samples vecClean = HighPassed(ReadRaw(rSpeech.strPath), rSpeech.iRate);
            const Samples vecIn = HighPassed(TheMixes().Get(rSpeech, pszNoise, iSnr), rSpeech.iRate);
            size_t uDelay = 0;
            Samples vecOut;
            if (impl != Impl::Speexdsp)
            {
                vecOut = OursSuppressed(vecIn, rSpeech.iRate, impl == Impl::Ours ? 2 : 1, &uDelay);
            }
#ifdef KV_HAVE_SPEEXDSP
            else
            {
                vecOut = SpeexRun(vecIn, rSpeech.iRate, 10, true, false, false);
                uDelay = BestDelay(vecClean, vecOut);
            }
#endif
            const size_t uFrame = size_t(rSpeech.iRate / 100);
            const std::vector<int> vecLabels = Labels(vecClean, rSpeech.iRate, 10);
            const std::vector<double> vecEIn = FrameEnergies(vecIn, uFrame), vecERef = FrameEnergies(vecClean, uFrame);
            const std::vector<double> vecEOut = FrameEnergies(vecOut, uFrame, uDelay);
            // Both have had 2 s to learn the noise.
            for (size_t f = 200; f < vecEOut.size() && f < vecLabels.size(); ++f)
            {
                if (vecLabels[f] == 1)
                {
                    dSpeechRef += vecERef[f];
                    dSpeechOut += vecEOut[f];
                }
                else if (InPause(vecLabels, f))
                {
                    dPauseIn += vecEIn[f];
                    dPauseOut += vecEOut[f];
                }
            }
        }
    }
    rState.counters["atten_dB"] = Db(dPauseIn) - Db(dPauseOut);
    rState.counters["speech_dB"] = Db(dSpeechOut) - Db(dSpeechRef);
}

// ---- Noise suppression on clean wideband and narrowband speech and a steady tone ----
// What the default mode (policy 1) costs where there is no noise to remove, beside speexdsp's
// denoiser: "speech_dB" the active-level change and "segsnr_dB" the segmental SNR over the
// speech after the first 2 s, "lsd_dB" and "lsd_hi_dB" the log-spectral distance (20 ms Hann
// frames, bins within 50 dB of the frame's peak) from 50 Hz to 4 kHz and from 4 to 7 kHz, and
// "tone_dB" the loss of a steady 1 kHz tone at -20 dBFS after 3 s (positive is a loss).
Samples Denoised(const Samples& rvec, int iRate, Impl impl, size_t* puDelay)
{
#ifdef KV_HAVE_SPEEXDSP
    if (impl == Impl::Speexdsp)
    {
        Samples vec = SpeexRun(rvec, iRate, 10, true, false, false);
        *puDelay = BestDelay(rvec, vec);
        return vec;
    }
#endif
    return OursSuppressed(rvec, iRate, impl == Impl::Ours ? 2 : 1, puDelay);
}

// Power spectrum of the 2 * uHop samples at psX under a Hann window, by a plain DFT.
std::vector<double> PowerSpectrum(const int16_t* psX, size_t uHop)
{
    const size_t uN = 2 * uHop;
    std::vector<double> vec(uHop + 1);
    for (size_t k = 0; k <= uHop; ++k)
    {
        double dRe = 0, dIm = 0;
        for (size_t i = 0; i < uN; ++i)
        {
            const double dW = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(uN));
            const double dPhase = 2 * M_PI * double(k * i % uN) / double(uN);
            dRe += dW * psX[i] * std::cos(dPhase);
            dIm -= dW * psX[i] * std::sin(dPhase);
        }
        vec[k] = dRe * dRe + dIm * dIm;
    }
    return vec;
}

struct CleanFigures
{
    double dSpeechRef = 0, dSpeechOut = 0, dSegSnr = 0, dLsd = 0, dLsdHigh = 0;
    size_t uFrames = 0;
};

// Adds the active frames (after 2 s) of one file to the figures; vecOut is uDelay samples late.
void AddClean(const Samples& rvecIn, const Samples& rvecOut, size_t uDelay, int iRate, CleanFigures& rFig)
{
    const size_t uHop = size_t(iRate / 100);
    const std::vector<int> vecLabels = Labels(rvecIn, iRate, 10);
    for (size_t f = 200; f + 1 < vecLabels.size() && (f + 2) * uHop + uDelay <= rvecOut.size(); ++f)
    {
        if (vecLabels[f] != 1)
        {
            continue;
        }
        double dRef = 0, dOut = 0, dErr = 0;
        for (size_t i = f * uHop; i < (f + 1) * uHop; ++i)
        {
            const double dX = rvecIn[i], dY = rvecOut[i + uDelay];
            dRef += dX * dX;
            dOut += dY * dY;
            dErr += (dX - dY) * (dX - dY);
        }
        rFig.dSpeechRef += dRef;
        rFig.dSpeechOut += dOut;
        rFig.dSegSnr += std::min(35.0, std::max(-10.0, Db(dRef) - Db(dErr)));
        const std::vector<double> vecX = PowerSpectrum(&rvecIn[f * uHop], uHop);
        const std::vector<double> vecY = PowerSpectrum(&rvecOut[f * uHop + uDelay], uHop);
        const auto lsd = [&](double dLowHz, double dHighHz) {
            const size_t uLow = size_t(dLowHz / 50), uHigh = std::min(size_t(dHighHz / 50), uHop);
            if (uLow >= uHigh)
            {
                return 0.0;
            }
            const double dFloor = *std::max_element(vecX.begin() + long(uLow), vecX.begin() + long(uHigh)) * 1e-5;
            double dSum = 0;
            for (size_t k = uLow; k < uHigh; ++k)
            {
                const double dD = Db(vecX[k] + dFloor) - Db(vecY[k] + dFloor);
                dSum += dD * dD;
            }
            return std::sqrt(dSum / double(uHigh - uLow));
        };
        rFig.dLsd += lsd(50, 4000);
        rFig.dLsdHigh += lsd(4000, 7000);
        ++rFig.uFrames;
    }
}

double ToneLossDb(int iRate, Impl impl)
{
    Samples vecTone(size_t(5 * iRate));
    for (size_t i = 0; i < vecTone.size(); ++i)
    {
        vecTone[i] = int16_t(std::lround(3277 * std::sin(2 * M_PI * 1000 * double(i) / iRate)));
    }
    size_t uDelay = 0;
    const Samples vecOut = Denoised(vecTone, iRate, impl, &uDelay);
    const size_t uFrom = size_t(3 * iRate), uTo = vecOut.size() - uDelay;
    double dIn = 0, dOut = 0;
    for (size_t i = uFrom; i < uTo; ++i)
    {
        dIn += double(vecTone[i]) * vecTone[i];
        dOut += double(vecOut[i + uDelay]) * vecOut[i + uDelay];
    }
    return Db(dIn) - Db(dOut);
}

void BM_NoiseSuppressionClean(benchmark::State& rState, Impl impl, int iRate)
{
    CleanFigures fig;
    for (auto _ : rState)
    {
        for (const Speech& rSpeech : Voices())
        {
            if (rSpeech.iRate == iRate)
            {
                const Samples vecIn = HighPassed(ReadRaw(rSpeech.strPath), iRate);
                size_t uDelay = 0;
                const Samples vecOut = Denoised(vecIn, iRate, impl, &uDelay);
                AddClean(vecIn, vecOut, uDelay, iRate, fig);
            }
        }
    }
    const double dFrames = double(std::max<size_t>(fig.uFrames, 1));
    rState.counters["speech_dB"] = Db(fig.dSpeechOut) - Db(fig.dSpeechRef);
    rState.counters["segsnr_dB"] = fig.dSegSnr / dFrames;
    rState.counters["lsd_dB"] = fig.dLsd / dFrames;
    if (iRate == 16000)
    {
        rState.counters["lsd_hi_dB"] = fig.dLsdHigh / dFrames;
    }
    rState.counters["tone_dB"] = ToneLossDb(iRate, impl);
}

// Time per 10 ms block of the denoiser alone on clean speech.
void BM_NoiseSuppressionBlock(benchmark::State& rState, Impl impl, int iRate)
{
    const Samples vecIn = ReadRaw(Voices()[iRate == 16000 ? 0 : 1].strPath);
    const size_t uBlock = size_t(iRate / 100);
    Samples vecBlock(uBlock);
    size_t uAt = 0;
    NSFIX_DAVU_inst* p = nullptr;
#ifdef KV_HAVE_SPEEXDSP
    SpeexPreprocessState* pSpeex = nullptr;
    if (impl == Impl::Speexdsp)
    {
        pSpeex = speex_preprocess_state_init(int(uBlock), iRate);
        int iOn = 1;
        speex_preprocess_ctl(pSpeex, SPEEX_PREPROCESS_SET_DENOISE, &iOn);
    }
#endif
    if (impl != Impl::Speexdsp)
    {
        NSFIX_DAVU_create(&p);
        NSFIX_DAVU_init(p, iRate);
        NSFIX_DAVU_setpolicy(p, 1, 0);
    }
    for (auto _ : rState)
    {
        std::copy(vecIn.begin() + long(uAt), vecIn.begin() + long(uAt + uBlock), vecBlock.begin());
        if (p != nullptr)
        {
            benchmark::DoNotOptimize(NSFIX_DAVU(p, vecBlock.data(), vecBlock.data()));
        }
#ifdef KV_HAVE_SPEEXDSP
        else
        {
            benchmark::DoNotOptimize(speex_preprocess_run(pSpeex, vecBlock.data()));
        }
#endif
        benchmark::ClobberMemory();
        uAt = uAt + 2 * uBlock <= vecIn.size() ? uAt + uBlock : 0;
    }
    NSFIX_DAVU_free(p);
#ifdef KV_HAVE_SPEEXDSP
    if (pSpeex != nullptr)
    {
        speex_preprocess_state_destroy(pSpeex);
    }
#endif
}

// ---- VAD ----
void BM_Vad(benchmark::State& rState, Impl impl, int iFrameMs, const char* pszNoise)
{
    size_t uRight = 0, uAll = 0;
    for (auto _ : rState)
    {
        for (const Speech& rSpeech : AllSpeech())
        {
            const Samples vecClean = ReadRaw(rSpeech.strPath);
            const Samples vecIn = std::string(pszNoise) == "clean" ? vecClean : TheMixes().Get(rSpeech, pszNoise, 10);
            const std::vector<int> vecLabels = Labels(vecClean, rSpeech.iRate, iFrameMs);
            std::vector<int> vecGot;
            const size_t uFrame = size_t(rSpeech.iRate / 1000 * iFrameMs);
            if (impl == Impl::Ours)
            {
                VADFIX_DAVU_inst* p = nullptr;
                VADFIX_DAVU_create(&p);
                VADFIX_DAVU_init(p);
                for (size_t i = 0; i + uFrame <= vecIn.size(); i += uFrame)
                {
                    vecGot.push_back(VADFIX_DAVU(p, int16_t(rSpeech.iRate), vecIn.data() + i, int16_t(uFrame)));
                }
                VADFIX_DAVU_free(p);
            }
#ifdef KV_HAVE_SPEEXDSP
            else
            {
                SpeexRun(vecIn, rSpeech.iRate, iFrameMs, true, false, true, &vecGot);
            }
#endif
            for (size_t f = 0; f < vecGot.size() && f < vecLabels.size(); ++f)
            {
                uRight += vecGot[f] == vecLabels[f] ? 1 : 0;
                ++uAll;
            }
        }
    }
    rState.counters["acc_pct"] = 100.0 * double(uRight) / double(std::max<size_t>(uAll, 1));
}

// ---- Gain control ----
Samples Scaled(const Samples& rvec, double dGain)
{
    Samples vec(rvec.size());
    for (size_t i = 0; i < vec.size(); ++i)
    {
        vec[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, rvec[i] * dGain))));
    }
    return vec;
}

double ActiveDb(const Samples& rvec, const std::vector<int>& rvecLabels, size_t uFrame, size_t uFirstFrame)
{
    const std::vector<double> vecE = FrameEnergies(rvec, uFrame);
    double d = 0;
    size_t n = 0;
    for (size_t f = uFirstFrame; f < vecE.size(); ++f)
    {
        if (rvecLabels[(f - uFirstFrame) % rvecLabels.size()] == 1)
        {
            d += vecE[f];
            ++n;
        }
    }
    return Db(d / double(std::max<size_t>(n, 1)) / double(uFrame));
}

// Speech looped for 30 s at an active level of -40, -30 and -20 dBFS: the range of the output's
// active level in the last pass (dB), the largest over the files.
void BM_GainControlSpread(benchmark::State& rState, Impl impl)
{
    double dWorst = 0;
    for (auto _ : rState)
    {
        for (const Speech& rSpeech : AllSpeech())
        {
            const Samples vecClean = ReadRaw(rSpeech.strPath);
            const size_t uFrame = size_t(rSpeech.iRate / 100);
            const std::vector<int> vecLabels = Labels(vecClean, rSpeech.iRate, 10);
            const double dLevel = ActiveDb(vecClean, vecLabels, uFrame, 0) - Db(32768.0 * 32768.0);
            double dLow = 1e9, dHigh = -1e9;
            for (double dTarget : {-40.0, -30.0, -20.0})
            {
                const Samples vecOnce = Scaled(vecClean, std::pow(10.0, (dTarget - dLevel) / 20));
                Samples vecIn;
                while (vecIn.size() < size_t(30 * rSpeech.iRate))
                {
                    vecIn.insert(vecIn.end(), vecOnce.begin(), vecOnce.begin() + long(vecLabels.size() * uFrame));
                }
                Samples vecOut;
                if (impl == Impl::Ours)
                {
                    AGCFIX_DAVU_inst* p = AGCFIX_DAVU_create();
                    AGCFIX_DAVU_init(p, 0, 255, 4);
                    vecOut.resize(vecIn.size());
                    for (size_t i = 0; i + uFrame <= vecIn.size(); i += uFrame)
                    {
                        int32_t iLevel = 0;
                        uint8_t uSat = 0;
                        AGCFIX_DAVU_process(p, vecIn.data() + i, nullptr, int16_t(uFrame), vecOut.data() + i, nullptr,
                                            0, &iLevel, int16_t(rSpeech.iRate), 0, &uSat);
                    }
                    AGCFIX_DAVU_free(p);
                }
#ifdef KV_HAVE_SPEEXDSP
                else
                {
                    vecOut = SpeexRun(vecIn, rSpeech.iRate, 10, false, true, false);
                }
#endif
                const size_t uLastPass = vecIn.size() / uFrame - vecLabels.size();
                const double dOut = ActiveDb(vecOut, vecLabels, uFrame, uLastPass);
                dLow = std::min(dLow, dOut);
                dHigh = std::max(dHigh, dOut);
            }
            dWorst = std::max(dWorst, dHigh - dLow);
        }
    }
    rState.counters["spread_dB"] = dWorst;
}

// ---- Speed of the capture chain, 10 ms at 16 kHz ----
Samples TimingInput()
{
    static const Samples s_vec = TheMixes().Get(Voices()[0], "pink", 10);
    return s_vec;
}

void BM_CaptureChain(benchmark::State& rState, Impl impl)
{
    const Samples vecIn = TimingInput();
    Samples vecBlock(160);
    size_t uAt = 0;
    VEROVAV_inst* p = nullptr;
#ifdef KV_HAVE_SPEEXDSP
    SpeexPreprocessState* pSpeex = nullptr;
#endif
    if (impl == Impl::Ours)
    {
        VEROVAV_Create(&p, 16000, (500u << 16) | 100u, 255u << 16, 0xffff, 0);
        VEROVAV_Init(p, 16000, 48000);
        VEROVAV_SetNcMode(p, 1, 3);
        VEROVAV_SetAgcMode(p, 1, 4);
    }
#ifdef KV_HAVE_SPEEXDSP
    else
    {
        pSpeex = speex_preprocess_state_init(160, 16000);
        int iOn = 1;
        speex_preprocess_ctl(pSpeex, SPEEX_PREPROCESS_SET_DENOISE, &iOn);
        speex_preprocess_ctl(pSpeex, SPEEX_PREPROCESS_SET_AGC, &iOn);
    }
#endif
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        std::copy(vecIn.begin() + long(uAt), vecIn.begin() + long(uAt + 160), vecBlock.begin());
        if (p != nullptr)
        {
            uint16_t uLevel = 255;
            uint8_t uVad = 1;
            benchmark::DoNotOptimize(VEROVAV_ProcessCapture(p, vecBlock.data(), 160, 40, 0, &uLevel, &uVad));
        }
#ifdef KV_HAVE_SPEEXDSP
        else
        {
            benchmark::DoNotOptimize(speex_preprocess_run(pSpeex, vecBlock.data()));
        }
#endif
        benchmark::ClobberMemory();
        uAt = uAt + 320 <= vecIn.size() ? uAt + 160 : 0;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
    if (p != nullptr)
    {
        VEROVAV_Free(p);
    }
#ifdef KV_HAVE_SPEEXDSP
    if (pSpeex != nullptr)
    {
        speex_preprocess_state_destroy(pSpeex);
    }
#endif
}

const bool g_bRegistered = [] {
    std::vector<std::pair<Impl, const char*>> vecImpls = {{Impl::Ours, "ours"}};
#ifdef KV_HAVE_SPEEXDSP
    vecImpls.push_back({Impl::Speexdsp, "speexdsp"});
#endif
    for (const char* pszNoise : {"white", "pink", "brown"})
    {
        for (int iSnr : {5, 10, 20})
        {
            std::vector<std::pair<Impl, const char*>> vecRows = vecImpls;
            vecRows.insert(vecRows.begin() + 1, {Impl::OursPolicy1, "ours_policy1"});
            for (const auto& rImpl : vecRows)
            {
                const std::string strName =
                    std::string("BM_NoiseSuppression/") + pszNoise + "_" + std::to_string(iSnr) + "dB/" + rImpl.second;
                benchmark::RegisterBenchmark(strName.c_str(), BM_NoiseSuppression, rImpl.first, pszNoise, iSnr)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (int iRate : {8000, 16000})
    {
        const std::string strRate = iRate == 8000 ? "8k" : "16k";
        std::vector<std::pair<Impl, const char*>> vecRows = vecImpls;
        vecRows[0] = {Impl::OursPolicy1, "ours_policy1"};
        for (const auto& rImpl : vecRows)
        {
            benchmark::RegisterBenchmark(("BM_NoiseSuppressionClean/" + strRate + "/" + rImpl.second).c_str(),
                                         BM_NoiseSuppressionClean, rImpl.first, iRate)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_NoiseSuppressionBlock/" + strRate + "/" + rImpl.second).c_str(),
                                         BM_NoiseSuppressionBlock, rImpl.first, iRate)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (int iFrameMs : {10, 20})
    {
        for (const char* pszNoise : {"clean", "white", "pink", "brown"})
        {
            for (const auto& rImpl : vecImpls)
            {
                const std::string strName =
                    std::string("BM_Vad/") + std::to_string(iFrameMs) + "ms_" + pszNoise + "/" + rImpl.second;
                benchmark::RegisterBenchmark(strName.c_str(), BM_Vad, rImpl.first, iFrameMs, pszNoise)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (const auto& rImpl : vecImpls)
    {
        benchmark::RegisterBenchmark((std::string("BM_GainControlSpread/") + rImpl.second).c_str(),
                                     BM_GainControlSpread, rImpl.first)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& rImpl : vecImpls)
    {
        benchmark::RegisterBenchmark((std::string("BM_CaptureChain16k/") + rImpl.second).c_str(), BM_CaptureChain,
                                     rImpl.first)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();
}  // namespace
