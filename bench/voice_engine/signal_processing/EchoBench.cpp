// Echo control of the front end beside speexdsp's echo canceller (128 ms filter) with its
// preprocessor's residual-echo suppression, on the same synthetic room recordings made by the
// tests' script (a male far voice through a room with a 100 ms direct path, RT60 150 and 300 ms, a
// female near voice from 3 to 7 s, noise at -55 dBFS), at 8 and 16 kHz.
//
// The recordings are paced as a sound card paces the front end: every 10 ms a far block goes to
// the loudspeaker buffer, which reports 100 ms of sound waiting, and the capture block recorded
// over the previous 10 ms comes in. speexdsp takes each far block when it is played, 100 ms after
// it was handed over, as an application feeding it does; "speexdsp_undelayed" takes it when it is
// handed over, so that its filter spends 100 ms on the delay.
//
// Quality rows run once and report counters: "erle_dB" the echo energy removed in far-only
// segments after 1.5 s (the mobile echo control and the suppressor in the front end, reported
// delay 100 ms), "dt_loss_dB" the near voice's energy loss over its frames in double talk,
// "dt_voice_loss_dB" the loss of the near voice itself over those frames (residual echo and noise
// not counted). Each output is compared with its input as late as that canceller delays the near
// signal ("late_samples"). Speed
// rows time one 10 ms far and capture block with heap blocks counted per block. Goals: ERLE at
// least speexdsp's, double-talk loss at most speexdsp's + 3 dB, at least as fast as speexdsp and at
// most 2 % of real time on one core (200 us per 10 ms), 0 allocs.
//
// The suppressor runs in the front end's default configuration (echo mode 0, no partial
// attenuation): it swaps the microphone for comfort noise while the far end at the delay is strong
// unless the microphone's peak over the last 100 ms is 12 dB above the far end's, so with this
// room's echo as loud as the far voice most of the near voice in double talk is lost. speexdsp's
// preprocessor also removes up to 15 dB of the background noise by default, which its ERLE includes.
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
#include <string>
#include <vector>

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

namespace
{
using Samples = std::vector<int16_t>;

enum class Impl
{
    Mobile,
    Suppressor,
    Speexdsp,
    SpeexdspUndelayed
};

// Sound waiting in the loudspeaker buffer: the room's direct path.
constexpr uint16_t kReportedMs = 100;

using bench_audio::BestDelay;
using bench_audio::ReadRaw;

struct Scene
{
    Samples vecFar, vecMic, vecEcho, vecNear;
};

// One room made by the tests' script in a private temporary folder.
Scene MakeScene(int iRate, int iRt60)
{
    Scene scene;
    char acDir[] = "/tmp/rez_echo_bench_XXXXXX";
    if (mkdtemp(acDir) == nullptr)
    {
        return scene;
    }
    const std::string strDir = acDir, strRate = iRate == 8000 ? "8k" : "16k";
    const std::string strCommand = "/usr/bin/python3 " KV_REZ_TEST_SOURCE "/make_echo.py " + strDir + " " +
                                   std::to_string(iRate) + " " KV_TEST_DATA "/rez/voice_male_" + strRate +
                                   ".raw " KV_TEST_DATA "/rez/voice_female_" + strRate + ".raw 100 " +
                                   std::to_string(iRt60) + " double 68";
    if (system(strCommand.c_str()) != 0)
    {
        fprintf(stderr, "make_echo.py failed\n");
    }
    for (const char* pszName : {"far", "mic", "echo", "near"})
    {
        const std::string strPath = strDir + "/" + pszName + ".raw";
        Samples vec = ReadRaw(strPath);
        unlink(strPath.c_str());
        (std::string(pszName) == "far"    ? scene.vecFar
         : std::string(pszName) == "mic"  ? scene.vecMic
         : std::string(pszName) == "echo" ? scene.vecEcho
                                          : scene.vecNear) = std::move(vec);
    }
    rmdir(strDir.c_str());
    return scene;
}

double Db(double d)
{
    return 10 * std::log10(std::max(d, 1e-9));
}

// Sum over one frame of a[i] b[i + late].
double FrameProduct(const Samples& rvecA, const Samples& rvecB, size_t uAt, size_t uN, size_t uLate)
{
    double d = 0;
    for (size_t i = uAt; i < uAt + uN && i < rvecA.size() && i + uLate < rvecB.size(); ++i)
    {
        d += double(rvecA[i]) * rvecB[i + uLate];
    }
    return d;
}

double FrameEnergy(const Samples& rvec, size_t uAt, size_t uN)
{
    double d = 0;
    for (size_t i = uAt; i < uAt + uN && i < rvec.size(); ++i)
    {
        d += double(rvec[i]) * rvec[i];
    }
    return d;
}

// One canceller of either kind behind a 10 ms block step.
class Canceller
{
public:
    Canceller(Impl impl, int iRate) : m_impl(impl), m_uN(size_t(iRate / 100))
    {
        if (impl == Impl::Mobile || impl == Impl::Suppressor)
        {
            VEROVAV_Create(&m_p, 16000, (500u << 16) | 100u, 255u << 16, 0xffff, 0);
            VEROVAV_Init(m_p, iRate, 48000);
            VEROVAV_SetEcMode(m_p, 1, impl == Impl::Mobile ? 3 : 2);
        }
#ifdef KV_HAVE_SPEEXDSP
        else
        {
            m_pEcho = speex_echo_state_init(int(m_uN), iRate * 128 / 1000);
            speex_echo_ctl(m_pEcho, SPEEX_ECHO_SET_SAMPLING_RATE, &iRate);
            m_pPre = speex_preprocess_state_init(int(m_uN), iRate);
            speex_preprocess_ctl(m_pPre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_pEcho);
            m_vecOut.resize(m_uN);
        }
#endif
    }
    ~Canceller()
    {
        if (m_p != nullptr)
        {
            VEROVAV_Free(m_p);
        }
#ifdef KV_HAVE_SPEEXDSP
        if (m_pEcho != nullptr)
        {
            speex_preprocess_state_destroy(m_pPre);
            speex_echo_state_destroy(m_pEcho);
        }
#endif
    }
    bool IsFrontEnd() const
    {
        return m_p != nullptr;
    }
    // The front end's two sides.
    void Render(const int16_t* psFar)
    {
        VEROVAV_ProcessRender(m_p, psFar, uint16_t(m_uN));
    }
    void Capture(int16_t* psBlock)
    {
        uint16_t uLevel = 128;
        uint8_t uVad = 1;
        VEROVAV_ProcessCapture(m_p, psBlock, uint16_t(m_uN), kReportedMs, 0, &uLevel, &uVad);
    }
    // One far block and one capture block, the capture block in place.
    void Step(const int16_t* psFar, int16_t* psBlock)
    {
        if (m_p != nullptr)
        {
            Render(psFar);
            Capture(psBlock);
            return;
        }
#ifdef KV_HAVE_SPEEXDSP
        speex_echo_cancellation(m_pEcho, psBlock, psFar, m_vecOut.data());
        speex_preprocess_run(m_pPre, m_vecOut.data());
        std::copy(m_vecOut.begin(), m_vecOut.end(), psBlock);
#endif
    }

private:
    Impl m_impl;
    size_t m_uN;
    VEROVAV_inst* m_p = nullptr;
#ifdef KV_HAVE_SPEEXDSP
    SpeexEchoState* m_pEcho = nullptr;
    SpeexPreprocessState* m_pPre = nullptr;
    Samples m_vecOut;
#endif
};

// The microphone signal through a fresh canceller, paced as the header says.
Samples Run(Impl impl, int iRate, const Samples& rvecFar, const Samples& rvecMic)
{
    const size_t uN = size_t(iRate / 100);
    Samples vecOut = rvecMic;
    Canceller canceller(impl, iRate);
    if (canceller.IsFrontEnd())
    {
        // A capture block comes in only once it has been recorded: after the next far block.
        const Samples vecSilence(uN, 0);
        for (size_t i = 0; i <= vecOut.size(); i += uN)
        {
            canceller.Render(i + uN <= rvecFar.size() ? rvecFar.data() + i : vecSilence.data());
            if (i >= uN)
            {
                canceller.Capture(vecOut.data() + i - uN);
            }
        }
        return vecOut;
    }
    const size_t uPlayout = impl == Impl::Speexdsp ? size_t(iRate) * kReportedMs / 1000 : 0;
    Samples vecPlayed(rvecFar.size(), 0);
    std::copy(rvecFar.begin(), rvecFar.end() - long(uPlayout), vecPlayed.begin() + long(uPlayout));
    for (size_t i = 0; i + uN <= vecOut.size(); i += uN)
    {
        canceller.Step(vecPlayed.data() + i, vecOut.data() + i);
    }
    return vecOut;
}

void BM_EchoQuality(benchmark::State& rState, Impl impl, int iRate, int iRt60)
{
    const Scene scene = MakeScene(iRate, iRt60);
    const size_t uN = size_t(iRate / 100);
    Samples vecOut;
    for (auto _ : rState)
    {
        vecOut = Run(impl, iRate, scene.vecFar, scene.vecMic);
    }
    // How late the canceller puts out the near signal, found with a silent far end.
    const size_t uLate = BestDelay(scene.vecNear, Run(impl, iRate, Samples(scene.vecFar.size(), 0), scene.vecNear));
    // Echo frames within 35 dB of the loudest echo frame, near frames likewise.
    double dEchoMax = 0, dNearMax = 0;
    for (size_t i = 0; i + uN <= vecOut.size(); i += uN)
    {
        dEchoMax = std::max(dEchoMax, FrameEnergy(scene.vecEcho, i, uN));
        dNearMax = std::max(dNearMax, FrameEnergy(scene.vecNear, i, uN));
    }
    double dMic = 0, dResidual = 0, dNear = 0, dNearOut = 0, dNearKept = 0;
    for (size_t i = 0; i + uN <= vecOut.size(); i += uN)
    {
        const double dS = double(i) / iRate;
        const bool bFarOnly = (dS >= 1.5 && dS < 3.0) || dS >= 7.3;
        if (bFarOnly && FrameEnergy(scene.vecEcho, i, uN) >= dEchoMax * 3.16e-4)
        {
            dMic += FrameEnergy(scene.vecMic, i, uN);
            dResidual += FrameEnergy(vecOut, i + uLate, uN);
        }
        if (dS >= 3.0 && dS < 7.0 && FrameEnergy(scene.vecNear, i, uN) >= dNearMax * 3.16e-4)
        {
            dNear += FrameEnergy(scene.vecNear, i, uN);
            dNearOut += FrameEnergy(vecOut, i + uLate, uN);
            dNearKept += FrameProduct(scene.vecNear, vecOut, i, uN, uLate);
        }
    }
    rState.counters["erle_dB"] = Db(dMic) - Db(dResidual);
    rState.counters["dt_loss_dB"] = Db(dNear) - Db(dNearOut);
    // The same frames by the near voice the output still holds (its projection on the near
    // voice), which residual echo and comfort noise do not make up for.
    rState.counters["dt_voice_loss_dB"] = Db(dNear) - Db(dNearKept * dNearKept / std::max(dNear, 1e-9));
    rState.counters["late_samples"] = double(uLate);
}

void BM_EchoSpeed(benchmark::State& rState, Impl impl, int iRate)
{
    const Scene scene = MakeScene(iRate, 150);
    const size_t uN = size_t(iRate / 100);
    Canceller canceller(impl, iRate);
    Samples vecBlock(uN);
    size_t uAt = 0;
    // Past startup and the first adaptation before timing.
    for (size_t i = 0; i < 300; ++i, uAt += uN)
    {
        std::copy(scene.vecMic.begin() + long(uAt), scene.vecMic.begin() + long(uAt + uN), vecBlock.begin());
        canceller.Step(scene.vecFar.data() + uAt, vecBlock.data());
    }
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        std::copy(scene.vecMic.begin() + long(uAt), scene.vecMic.begin() + long(uAt + uN), vecBlock.begin());
        canceller.Step(scene.vecFar.data() + uAt, vecBlock.data());
        benchmark::ClobberMemory();
        uAt = uAt + 2 * uN <= scene.vecMic.size() ? uAt + uN : 0;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore), benchmark::Counter::kAvgIterations);
}

const bool g_bRegistered = [] {
    std::vector<std::pair<Impl, const char*>> vecImpls = {{Impl::Mobile, "ours_mobile"},
                                                          {Impl::Suppressor, "ours_suppressor"}};
#ifdef KV_HAVE_SPEEXDSP
    vecImpls.push_back({Impl::Speexdsp, "speexdsp"});
    vecImpls.push_back({Impl::SpeexdspUndelayed, "speexdsp_undelayed"});
#endif
    for (int iRate : {8000, 16000})
    {
        for (int iRt60 : {150, 300})
        {
            for (const auto& rImpl : vecImpls)
            {
                const std::string strName = "BM_EchoQuality/" + std::to_string(iRate / 1000) + "k_rt" +
                                            std::to_string(iRt60) + "/" + rImpl.second;
                benchmark::RegisterBenchmark(strName.c_str(), BM_EchoQuality, rImpl.first, iRate, iRt60)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        for (const auto& rImpl : vecImpls)
        {
            if (rImpl.first == Impl::SpeexdspUndelayed)
            {
                continue;  // the same work as "speexdsp"
            }
            const std::string strName = "BM_EchoSpeed/" + std::to_string(iRate / 1000) + "k/" + rImpl.second;
            benchmark::RegisterBenchmark(strName.c_str(), BM_EchoSpeed, rImpl.first, iRate)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();
}  // namespace
