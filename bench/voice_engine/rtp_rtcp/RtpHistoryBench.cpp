// The packet history on the send path and its retransmissions: SendOutgoingData of a 160-byte
// PCMU frame with storing on (the copy into the ring, after the first store has allocated it),
// and a module answering a NACK of 50 stored packets (the NACK budget, the ring search and 50
// resends to a transport that only counts). Each case prints the time and the heap blocks per
// packet or per NACK.
#include <benchmark/benchmark.h>

#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/HeapCount.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"

namespace
{
constexpr int8_t kPCMU = 0;
constexpr uint32_t kFrameBytes = 160;
constexpr uint16_t kHistory = 600;

class CCountingTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        ++m_uPackets;
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int) override { return 0; }
    unsigned long long m_uPackets = 0;
};

void BM_SendOutgoingDataWithHistory(benchmark::State& rState)
{
    CCountingTransport transport;
    RTPSender sender(1, true);
    sender.RegisterSendTransport(&transport);
    sender.RegisterPayload("PCMU", kPCMU, 8000, 1, 64000);
    sender.SetSendingStatus(true);
    sender.SetStorePacketsStatus(true, kHistory);
    const std::vector<uint8_t> vecFrame(kFrameBytes, 0xD5);
    uint32_t uTimestamp = 0;
    // The first store allocates the ring's buffers.
    sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrame.data(), kFrameBytes, nullptr, nullptr);
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        uTimestamp += kFrameBytes;
        sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrame.data(), kFrameBytes, nullptr, nullptr);
    }
    rState.counters["allocs/packet"] =
        static_cast<double>(bench_heap::Blocks() - uBefore) / static_cast<double>(rState.iterations());
}
BENCHMARK(BM_SendOutgoingDataWithHistory)->Unit(benchmark::kNanosecond);

void BM_AnswerNack50(benchmark::State& rState)
{
    // The simulated clock moves past the resend interval between NACKs, so every one is answered.
    CTestClock clock(1000000);
    CCountingTransport transport;
    ModuleRtpRtcpImpl module(1, true);
    module.InitSender();
    module.RegisterSendTransport(&transport);
    module.RegisterSendPayload("PCMU", kPCMU, 8000, 1, 64000);
    module.SetSendingStatus(true);
    module.SetStorePacketsStatus(true, kHistory);
    const std::vector<uint8_t> vecFrame(kFrameBytes, 0xD5);
    for (uint32_t u = 0; u < kHistory; ++u)
    {
        module.SendOutgoingData(kAudioFrameSpeech, kPCMU, kFrameBytes * u, vecFrame.data(), kFrameBytes);
    }
    // Every other packet of the last 100: the search cannot take the direct guess for all.
    std::vector<uint16_t> vecNack;
    const uint16_t uNext = module.SequenceNumber();
    for (uint16_t u = 0; u < 50; ++u)
    {
        vecNack.push_back(static_cast<uint16_t>(uNext - 100 + 2 * u));
    }
    const unsigned long long uSentBefore = transport.m_uPackets;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        clock.AdvanceMs(10);
        module.OnReceivedNACK(static_cast<uint16_t>(vecNack.size()), vecNack.data());
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/NACK"] = static_cast<double>(bench_heap::Blocks() - uBefore) / dIterations;
    rState.counters["resent/NACK"] = static_cast<double>(transport.m_uPackets - uSentBefore) / dIterations;
}
BENCHMARK(BM_AnswerNack50)->Unit(benchmark::kMicrosecond);
}  // namespace
