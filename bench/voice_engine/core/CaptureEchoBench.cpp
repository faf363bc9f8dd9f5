// The capture chain with echo control, per 10 ms block at 8 kHz (PCMU) and 16 kHz (G722, and PCMU
// on a 16 kHz card as the program's narrowband calls run): two engines back to back on stepped
// cards, the far one capturing a voice, the near one playing it into a simulated room (60 ms away,
// RT60 150 ms, the echo as loud as the near voice) that its microphone hears beside a near voice.
// Timed is the near engine's block: the playout mix, which hands the loudspeaker to the echo stage,
// and the capture chain (front end, encoder, packet), with echo control off, the mobile echo
// control and the echo suppressor. "capture_ns" is the capture chain alone, "allocs" heap blocks
// per block (goal 0). Beside it speexdsp's echo canceller (128 ms filter) with its preprocessor's
// residual-echo suppression on the same loudspeaker and microphone blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#ifdef KV_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

#include "BenchEngine.h"
#include "base/audiounit/CSimulatedRoom.h"
#include "base/clock/PlatformClock.h"
#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/audio/Tx_Demux.h"

namespace
{
using bench_engine::CBenchEngine;
using bench_engine::CDirectTransport;

// The card's playout buffer, as a device reports it: the room's delay.
constexpr int kDELAY_MS = 60;
constexpr int kSETTLE_BLOCKS = 100;

enum class EEcho
{
    Off,
    Mobile,
    Suppressor
};

std::vector<short> Voice(int nRate, bool bBackwards)
{
    const std::string strName = nRate == 8000 ? "/codecs/speech8k.raw" : "/codecs/speech16k.raw";
    std::vector<short> vec = bench_audio::ReadRaw(std::string(KV_TEST_DATA) + strName);
    if (bBackwards)
    {
        std::reverse(vec.begin(), vec.end());
    }
    return vec;
}

// The call: the far engine's voice into the near engine's loudspeaker and room.
class CEchoScene
{
public:
    // The cards at nRate; G722 on a 16 kHz card unless bPcmu asks for PCMU there.
    explicit CEchoScene(int nRate, bool bPcmu = false)
        : m_nRate(nRate),
          m_near(nRate),
          m_far(nRate),
          m_room(nRate, kDELAY_MS, 150.0, 0.0),
          m_vecFarVoice(Voice(nRate, false)),
          m_vecNearVoice(Voice(nRate, true)),
          m_vecMic(size_t(nRate / 100))
    {
        m_pNearToFar = std::make_unique<CDirectTransport>(m_far.Core(), 0);
        m_pFarToNear = std::make_unique<CDirectTransport>(m_near.Core(), 0);
        for (CBenchEngine* pEngine : {&m_near, &m_far})
        {
            DORIVEBaseImpl& rCore = pEngine->Core();
            rCore.DORIVE_CreateChannel();
            rCore.SetExternalTransport(0, pEngine == &m_near ? m_pNearToFar.get() : m_pFarToNear.get());
            if (nRate == 16000 && !bPcmu)
            {
                rCore.CaptureSide()->SetCoder(0, "G722", 9, 16000, 320, 64000);
            }
            rCore.DORIVE_StartListen(0);
            rCore.DORIVE_StartPlayout(0);
            rCore.DORIVE_StartSend(0);
        }
    }

    DORIVEVQE& NearVqe() { return *DORIVEVQE::GetInterface(m_near.Handle()); }
    // The far block captured and sent; the near microphone's block made.
    void Prepare()
    {
        const size_t uBlock = m_vecMic.size();
        m_far.Capture(&m_vecFarVoice[m_uAt]);
        std::copy_n(&m_vecNearVoice[m_uAt], uBlock, m_vecMic.begin());
        m_room.AddEcho(m_vecMic.data(), uBlock);
        m_uAt = (m_uAt + uBlock) % (m_vecFarVoice.size() / uBlock * uBlock);
    }
    // The near engine's playout, into the room.
    const short* NearPlayout()
    {
        const short* psOut = m_near.Playout();
        m_room.Play(psOut, m_vecMic.size());
        return psOut;
    }
    void NearCapture() { m_near.Capture(m_vecMic.data(), kDELAY_MS); }
    // The far engine plays what the near one sent, keeping its jitter buffer drained.
    void FarPlayout() { m_far.Playout(); }
    short* Mic() { return m_vecMic.data(); }

private:
    int m_nRate;
    // The engines send their last RTCP as they end: the transports outlive them.
    std::unique_ptr<CDirectTransport> m_pNearToFar;
    std::unique_ptr<CDirectTransport> m_pFarToNear;
    CBenchEngine m_near;
    CBenchEngine m_far;
    platform::CSimulatedRoom m_room;
    std::vector<short> m_vecFarVoice;
    std::vector<short> m_vecNearVoice;
    std::vector<short> m_vecMic;
    size_t m_uAt = 0;
};

void SetEcho(CEchoScene& rScene, EEcho eEcho)
{
    DORIVEVQE& rVqe = rScene.NearVqe();
    if (eEcho == EEcho::Mobile)
    {
        rVqe.DORIVE_SetECStatus(true, kEcAecm, kAesDefault, 0);
    }
    else if (eEcho == EEcho::Suppressor)
    {
        rVqe.DORIVE_SetECStatus(true, kEcAes, kAesAttenuate, 28);
    }
    rVqe.Release();
}

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point tFrom, Clock::time_point tTo)
{
    return std::chrono::duration<double, std::nano>(tTo - tFrom).count();
}

void BM_CaptureChainWithEcho(benchmark::State& rState, int nRate, EEcho eEcho, bool bPcmu = false)
{
    platform::InstallTestClock(1000);
    {
        CEchoScene scene(nRate, bPcmu);
        SetEcho(scene, eEcho);
        for (int i = 0; i < kSETTLE_BLOCKS; ++i)
        {
            scene.Prepare();
            scene.NearPlayout();
            scene.NearCapture();
            scene.FarPlayout();
            platform::AdvanceTestClockMs(10);
        }
        unsigned long long uAllocs = 0;
        double dCaptureNs = 0;
        for (auto _ : rState)
        {
            scene.Prepare();
            const unsigned long long uBefore = bench_heap::Blocks();
            const Clock::time_point tStart = Clock::now();
            scene.NearPlayout();
            const Clock::time_point tPlayed = Clock::now();
            scene.NearCapture();
            const Clock::time_point tEnd = Clock::now();
            uAllocs += bench_heap::Blocks() - uBefore;
            dCaptureNs += Ns(tPlayed, tEnd);
            rState.SetIterationTime(Ns(tStart, tEnd) / 1e9);
            scene.FarPlayout();
            platform::AdvanceTestClockMs(10);
        }
        const double dIterations = double(rState.iterations());
        rState.counters["capture_ns"] = dCaptureNs / dIterations;
        rState.counters["allocs"] = double(uAllocs) / dIterations;
    }
    platform::UninstallTestClock();
}
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, echo_off_8k, 8000, EEcho::Off)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, mobile_8k, 8000, EEcho::Mobile)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, suppressor_8k, 8000, EEcho::Suppressor)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, echo_off_16k, 16000, EEcho::Off)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, mobile_16k, 16000, EEcho::Mobile)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, suppressor_16k, 16000, EEcho::Suppressor)->UseManualTime();
// The program's narrowband call: PCMU on a 16 kHz card.
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, echo_off_pcmu_16k_card, 16000, EEcho::Off, true)->UseManualTime();
BENCHMARK_CAPTURE(BM_CaptureChainWithEcho, mobile_pcmu_16k_card, 16000, EEcho::Mobile, true)->UseManualTime();

#ifdef KV_HAVE_SPEEXDSP
// speexdsp on the near engine's loudspeaker and microphone blocks of the same call, each
// loudspeaker block taken as it is played.
void BM_SpeexdspEchoCanceller(benchmark::State& rState, int nRate)
{
    platform::InstallTestClock(1000);
    {
        CEchoScene scene(nRate);
        const int nBlock = nRate / 100;
        SpeexEchoState* pEcho = speex_echo_state_init(nBlock, nRate * 128 / 1000);
        speex_echo_ctl(pEcho, SPEEX_ECHO_SET_SAMPLING_RATE, &nRate);
        SpeexPreprocessState* pPre = speex_preprocess_state_init(nBlock, nRate);
        speex_preprocess_ctl(pPre, SPEEX_PREPROCESS_SET_ECHO_STATE, pEcho);
        std::vector<short> vecOut(static_cast<size_t>(nBlock));
        unsigned long long uAllocs = 0;
        for (auto _ : rState)
        {
            scene.Prepare();
            const short* psPlayed = scene.NearPlayout();
            scene.FarPlayout();
            platform::AdvanceTestClockMs(10);
            const unsigned long long uBefore = bench_heap::Blocks();
            const Clock::time_point tStart = Clock::now();
            speex_echo_cancellation(pEcho, scene.Mic(), psPlayed, vecOut.data());
            speex_preprocess_run(pPre, vecOut.data());
            const Clock::time_point tEnd = Clock::now();
            uAllocs += bench_heap::Blocks() - uBefore;
            benchmark::DoNotOptimize(vecOut.data());
            rState.SetIterationTime(Ns(tStart, tEnd) / 1e9);
        }
        rState.counters["allocs"] = double(uAllocs) / double(rState.iterations());
        speex_preprocess_state_destroy(pPre);
        speex_echo_state_destroy(pEcho);
    }
    platform::UninstallTestClock();
}
BENCHMARK_CAPTURE(BM_SpeexdspEchoCanceller, speexdsp_8k, 8000)->UseManualTime();
BENCHMARK_CAPTURE(BM_SpeexdspEchoCanceller, speexdsp_16k, 16000)->UseManualTime();
#endif
}  // namespace
