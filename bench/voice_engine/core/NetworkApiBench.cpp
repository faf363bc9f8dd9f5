// The host's packet entry: DORIVE_ReceivedRTPPacket of a 172-byte PCMU packet (20 ms) into a
// playing channel, the channel mixed for playout between packets as the sound card would.
// Counters: "median_us" and "p99_us" of the entry alone, "allocs" heap blocks per packet
// (goals: at most 5 µs, 20 µs and 0). A second row times one Init and Terminate pair (goal: at
// most 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock/PlatformClock.h"
#include "support/AcceptingSndCard.h"
#include "support/HeapCount.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVUSndCardStream.h"
#include "voice_engine/platform/DAVU_transport.h"

namespace
{
// Plays the part of a host that feeds one engine channel through the network interface while a
// test clock, moved only by the benchmark, stands in for real time. Each round sends one 20 ms
// packet and then mixes two 10 ms blocks, so input and playout stay in step. Only the packet call
// lies inside the stopwatch and the heap count. The second row keeps one handle and starts and
// ends its engine repeatedly.
constexpr int kRATE = 16000;

using CBenchCard = test_support::CAcceptingSndCard;

// Reports the full length as sent, so the engine sees a success for what is dropped.
class CDropTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override { return nLength; }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
};

DORIVEBaseImpl& CoreOf(ZAVUVodizUveriz* pHandle)
{
    DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
    // The interface is given back at once, yet the callers go on using the reference, up to the
    // Delete of the handle and not after it.
    pBase->DORIVE_Release();
    return *static_cast<DORIVEBaseImpl*>(pBase);
}

void BM_ReceivedRTPPacket(benchmark::State& rState)
{
    // Installed before the engine exists and removed after it is deleted; the inner block keeps
    // the whole engine life within the test clock.
    platform::InstallTestClock(1000);
    {
        CDropTransport transport;
        ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
        DORIVEBaseImpl& rCore = CoreOf(pHandle);
        rCore.SetSndCardFactory([](DAVUSndCardStreamObserver*) { return new CBenchCard(); });
        rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
        const int nChannel = rCore.DORIVE_CreateChannel();
        DORIVENetwork* pNet = DORIVENetwork::GetInterface(pHandle);
        pNet->DORIVE_SetExternalTransport(nChannel, true, &transport);
        rCore.DORIVE_StartListen(nChannel);
        rCore.DORIVE_StartPlayout(nChannel);
        // 0x80 is RTP version 2 without padding, extension or contributing sources; the zero byte
        // is payload type 0, PCMU, with the marker clear.
        unsigned char aPacket[172] = {0x80, 0x00};
        for (int i = 12; i < 172; ++i)
        {
            // The payload follows the 12-byte header and cycles through 32 values: byte 12 is
            // 0x8C, byte 31 is 0x9F and byte 32 is 0x80 again.
            aPacket[i] = static_cast<unsigned char>(0x80 + (i % 32));
        }
        // Part of the SSRC, which stays the same so that the packets form one stream.
        aPacket[8] = 0x11;
        aPacket[9] = 0x22;
        short aOut[2 * 960] = {};
        uint16_t uSeq = 0;
        uint32_t uTs = 0;
        auto feed = [&]() {
            // Sequence number and timestamp advance as for consecutive 20 ms packets at 8 kHz and
            // are written high byte first: sequence 258 becomes 0x01, 0x02. This happens before
            // the stopwatch starts.
            ++uSeq;
            uTs += 160;
            aPacket[2] = static_cast<unsigned char>(uSeq >> 8);
            aPacket[3] = static_cast<unsigned char>(uSeq);
            aPacket[4] = static_cast<unsigned char>(uTs >> 24);
            aPacket[5] = static_cast<unsigned char>(uTs >> 16);
            aPacket[6] = static_cast<unsigned char>(uTs >> 8);
            aPacket[7] = static_cast<unsigned char>(uTs);
            const auto start = std::chrono::steady_clock::now();
            pNet->DORIVE_ReceivedRTPPacket(nChannel, aPacket, sizeof(aPacket));
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        };
        auto play = [&]() {
            for (int i = 0; i < 2; ++i)
            {
                int nSamples = 0;
                rCore.NeedMorePlayData(aOut, &nSamples, kRATE, false, 0);
                platform::AdvanceTestClockMs(10);
            }
        };
        // Two seconds of call on the test clock, so that start-up work is over before measuring.
        for (int i = 0; i < 100; ++i)
        {
            feed();
            play();
        }
        std::vector<double> vecUs;
        // Room for 1048576 results, far above the 20000 iterations, and the check in the loop
        // keeps the vector from growing.
        vecUs.reserve(1 << 20);
        unsigned long long uAllocs = 0;
        for (auto _ : rState)
        {
            const unsigned long long uBefore = bench_heap::Blocks();
            const double dUs = feed();
            uAllocs += bench_heap::Blocks() - uBefore;
            if (vecUs.size() < vecUs.capacity())
            {
                vecUs.push_back(dUs);
            }
            play();
        }
        std::sort(vecUs.begin(), vecUs.end());
        if (!vecUs.empty())
        {
            // With 20000 sorted values these are indexes 10000 and 19800.
            rState.counters["median_us"] = vecUs[vecUs.size() / 2];
            rState.counters["p99_us"] = vecUs[vecUs.size() * 99 / 100];
        }
        rState.counters["allocs"] = benchmark::Counter(double(uAllocs), benchmark::Counter::kAvgIterations);
        pNet->Release();
        // The engine goes before the transport it was given, which lives until the end of this
        // block.
        ZAVUVodizUveriz::Delete(pHandle, true);
    }
    platform::UninstallTestClock();
}
// The framework's own time also covers the mixing in each round, so the figures for the entry are
// the counters.
BENCHMARK(BM_ReceivedRTPPacket)->Iterations(20000);

void BM_InitAndTerminate(benchmark::State& rState)
{
    ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
    DORIVEBaseImpl& rCore = CoreOf(pHandle);
    rCore.SetSndCardFactory([](DAVUSndCardStreamObserver*) { return new CBenchCard(); });
    for (auto _ : rState)
    {
        rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
        rCore.DORIVE_Terminate();
    }
    ZAVUVodizUveriz::Delete(pHandle, true);
}
BENCHMARK(BM_InitAndTerminate)->Unit(benchmark::kMillisecond)->Iterations(20);
}  // namespace
