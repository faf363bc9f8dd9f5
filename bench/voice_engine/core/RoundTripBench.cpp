// The round trip of a call as an RTP echo measures it: one engine on a stepped 16 kHz card
// whose channel's packets come straight back to it (as an RTP echo returns them), a 30 ms tone
// burst on the microphone after two seconds of silence, and the time until the loudspeaker plays
// it at half its level. "rtt_ms" is that time, with echo control off, the mobile echo control
// and the echo suppressor, for PCMU and G722 (goal: echo control on within one 10 ms block of
// off; G722 no slower than PCMU). The card reports 20 ms of sound waiting to be played. The
// "jitter" rows hold each packet back by 0 to 30 ms (the same seeded draw for every codec), as a
// network does, so that the jitter buffer has to keep a margin (goal: G722 no slower than PCMU).
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchEngine.h"
#include "base/clock/PlatformClock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"

namespace
{
using bench_engine::CBenchEngine;
using bench_engine::CDirectTransport;

constexpr int kRATE = 16000;
constexpr int kBLOCK = kRATE / 100;
constexpr int kBURST_BLOCK = 200;
constexpr int kBURST_BLOCKS = 3;
constexpr int kLISTEN_BLOCKS = 50;
constexpr int kAMPLITUDE = 8000;

enum class EEcho
{
    Off,
    Mobile,
    Suppressor
};

struct SCodec
{
    const char* szName;
    int nPt;
    int nRate;
};

// The engine's own packets back to it, each held back by a seeded draw of 0 to nMaxMs on the
// test clock; Deliver hands over those that are due.
class CJitterTransport : public DAVU_transport
{
public:
    CJitterTransport(DORIVEBaseImpl& rPeer, int nMaxMs, uint32_t uSeed)
        : m_rPeer(rPeer), m_nMaxMs(nMaxMs), m_uSeed(uSeed)
    {
    }
    int SendPacket(int, const void* pData, int nLength) override
    {
        m_uSeed = m_uSeed * 1103515245u + 12345u;
        const uint64_t uDelay = m_nMaxMs > 0 ? (m_uSeed >> 16) % static_cast<uint32_t>(m_nMaxMs + 1) : 0;
        const char* p = static_cast<const char*>(pData);
        m_vecHeld.push_back({platform::ClockNowMs() + uDelay, std::string(p, p + nLength)});
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    void Deliver()
    {
        const uint64_t uNow = platform::ClockNowMs();
        for (size_t i = 0; i < m_vecHeld.size();)
        {
            if (m_vecHeld[i].uDueMs <= uNow)
            {
                m_rPeer.RTPProcess(0, m_vecHeld[i].strPacket.data(), static_cast<int>(m_vecHeld[i].strPacket.size()));
                m_vecHeld.erase(m_vecHeld.begin() + static_cast<long>(i));
            }
            else
            {
                ++i;
            }
        }
    }

private:
    struct SHeld
    {
        uint64_t uDueMs;
        std::string strPacket;
    };
    DORIVEBaseImpl& m_rPeer;
    int m_nMaxMs;
    uint32_t m_uSeed;
    std::vector<SHeld> m_vecHeld;
};

// Milliseconds from the burst's first microphone sample to its first loudspeaker sample at half
// its level; -1 when it never came back.
double RoundTripMs(const SCodec& codec, EEcho eEcho, int nJitterMs, uint32_t uSeed)
{
    platform::InstallTestClock(1000);
    double dMs = -1;
    {
        CBenchEngine engine(kRATE);
        DORIVEBaseImpl& rCore = engine.Core();
        rCore.DORIVE_CreateChannel();
        // The engine's own packets come back to it, as from an RTP echo.
        CJitterTransport echo(rCore, nJitterMs, uSeed);
        rCore.SetExternalTransport(0, &echo);
        rCore.CaptureSide()->SetCoder(0, codec.szName, codec.nPt, codec.nRate, codec.nRate / 50, 64000);
        DORIVEVQE* pVqe = DORIVEVQE::GetInterface(engine.Handle());
        if (eEcho == EEcho::Mobile)
        {
            pVqe->DORIVE_SetECStatus(true, kEcAecm, kAesDefault, 0);
        }
        else if (eEcho == EEcho::Suppressor)
        {
            pVqe->DORIVE_SetECStatus(true, kEcAes, kAesAttenuate, 28);
        }
        pVqe->Release();
        rCore.DORIVE_StartListen(0);
        rCore.DORIVE_StartPlayout(0);
        rCore.DORIVE_StartSend(0);
        std::vector<short> vecMic(kBLOCK);
        for (int b = 0; b < kBURST_BLOCK + kLISTEN_BLOCKS && dMs < 0; ++b)
        {
            for (int i = 0; i < kBLOCK; ++i)
            {
                const bool bBurst = b >= kBURST_BLOCK && b < kBURST_BLOCK + kBURST_BLOCKS;
                vecMic[i] =
                    bBurst ? static_cast<short>(kAMPLITUDE * sin(2 * M_PI * 1000.0 * (b * kBLOCK + i) / kRATE)) : 0;
            }
            engine.Capture(vecMic.data(), 20);
            echo.Deliver();
            const short* psOut = engine.Playout();
            for (int i = 0; i < kBLOCK && b >= kBURST_BLOCK; ++i)
            {
                if (abs(psOut[i]) > kAMPLITUDE / 2)
                {
                    dMs = ((b - kBURST_BLOCK) * kBLOCK + i) * 1000.0 / kRATE;
                    break;
                }
            }
            // Packets arrive at any millisecond, not only between the card's blocks.
            for (int k = 0; k < 10; ++k)
            {
                platform::AdvanceTestClockMs(1);
                echo.Deliver();
            }
        }
        rCore.DORIVE_StopSend(0);
        rCore.DORIVE_StopPlayout(0);
        rCore.DORIVE_StopListen(0);
        rCore.DORIVE_DeleteChannel(0);
    }
    platform::UninstallTestClock();
    return dMs;
}

// With jitter, the mean over several draws: one draw puts the burst anywhere in the margin.
void BM_RoundTrip(benchmark::State& rState, SCodec codec, EEcho eEcho, int nJitterMs)
{
    const uint32_t uDraws = nJitterMs > 0 ? 8 : 1;
    double dMs = -1;
    for (auto _ : rState)
    {
        double dSum = 0;
        for (uint32_t u = 1; u <= uDraws && dSum >= 0; ++u)
        {
            const double dOne = RoundTripMs(codec, eEcho, nJitterMs, u);
            dSum = dOne < 0 ? -1 : dSum + dOne;
        }
        dMs = dSum < 0 ? -1 : dSum / uDraws;
    }
    if (dMs < 0)
    {
        rState.SkipWithError("the burst did not come back");
    }
    rState.counters["rtt_ms"] = dMs;
}

const SCodec kPCMU{"PCMU", 0, 8000};
const SCodec kG722{"G722", 9, 16000};
BENCHMARK_CAPTURE(BM_RoundTrip, pcmu_echo_off, kPCMU, EEcho::Off, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pcmu_mobile_echo_control, kPCMU, EEcho::Mobile, 0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pcmu_echo_suppressor, kPCMU, EEcho::Suppressor, 0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, g722_echo_off, kG722, EEcho::Off, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, g722_mobile_echo_control, kG722, EEcho::Mobile, 0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, g722_echo_suppressor, kG722, EEcho::Suppressor, 0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pcmu_jitter, kPCMU, EEcho::Mobile, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTrip, g722_jitter, kG722, EEcho::Mobile, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
