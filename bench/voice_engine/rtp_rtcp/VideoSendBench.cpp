// The video send path: one encoded frame through a video sender's SendOutgoingData into a
// transport that drops the packets. Figures: packetised bytes per second on one core, and heap
// blocks taken per packet once the first frame has set the sender up (goal: 0).
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"

namespace
{
class CCountingNullTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        ++m_uPackets;
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    uint64_t m_uPackets = 0;
};

// A 60 kB IDR access unit: SPS, PPS and one slice of bytes with no start code in them.
std::vector<uint8_t> H264Idr()
{
    std::vector<uint8_t> vec = {0, 0, 0, 1,    0x67, 0x42, 0x00, 0x1E, 0xDA, 0x0B, 0x13, 0x90, 0,
                                0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88};
    while (vec.size() < 60000)
    {
        vec.push_back(static_cast<uint8_t>(1 + vec.size() * 7 % 250));
    }
    return vec;
}

// A CIF H.263 picture of 18 GOBs of 1 kB, GOB headers byte-aligned, ones between them.
std::vector<uint8_t> H263Cif()
{
    std::vector<uint8_t> vec(18 * 1000, 0xFF);
    const uint8_t kHeader[] = {0x00, 0x00, 0x81, 0x68, 0x0C, 0x0A, 0x3F};
    std::copy(std::begin(kHeader), std::end(kHeader), vec.begin());
    for (uint8_t gn = 1; gn < 18; ++gn)
    {
        vec[gn * 1000u] = 0;
        vec[gn * 1000u + 1] = 0;
        vec[gn * 1000u + 2] = static_cast<uint8_t>(0x80 | gn << 2);
        vec[gn * 1000u + 3] = 0x33;
    }
    return vec;
}

// A CIF H.263 picture with coded macroblocks and no GOB header: it leaves in mode B packets.
std::vector<uint8_t> H263CifOneGob()
{
    std::ifstream in(KV_BENCH_DATA "/h263_cif_one_gob.263", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SendFrames(benchmark::State& rState, const char* pszName, int8_t iPt, const std::vector<uint8_t>& rvecFrame)
{
    CCountingNullTransport transport;
    RTPSender core(1, false);
    RTPSenderVideo video(1, core);
    core.RegisterSendTransport(&transport);
    core.SetVideoSender(&video);
    core.RegisterPayload(pszName, iPt, 90000, 0, 0);
    video.SetH264PacketizationMode(1);
    core.SetSendingStatus(true);
    uint32_t uTimestamp = 0;
    if (core.SendOutgoingData(kVideoFrameKey, iPt, uTimestamp, rvecFrame.data(),
                              static_cast<uint32_t>(rvecFrame.size()), nullptr, nullptr) != 0)
    {
        rState.SkipWithError("the first frame failed");
        return;
    }
    const uint64_t uPacketsBefore = transport.m_uPackets;
    const unsigned long long uBlocksBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        uTimestamp += 3000;
        benchmark::DoNotOptimize(core.SendOutgoingData(kVideoFrameKey, iPt, uTimestamp, rvecFrame.data(),
                                                       static_cast<uint32_t>(rvecFrame.size()), nullptr, nullptr));
    }
    const double dPackets = static_cast<double>(transport.m_uPackets - uPacketsBefore);
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations() * rvecFrame.size()));
    rState.counters["packets/frame"] = dPackets / static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBlocksBefore) / dPackets;
}

void BM_VideoSendH264Idr60k(benchmark::State& rState)
{
    SendFrames(rState, "H264", 96, H264Idr());
}
void BM_VideoSendH263Cif(benchmark::State& rState)
{
    SendFrames(rState, "H263", 34, H263Cif());
}
void BM_VideoSendH263CifModeB(benchmark::State& rState)
{
    SendFrames(rState, "H263", 34, H263CifOneGob());
}
}  // namespace

BENCHMARK(BM_VideoSendH264Idr60k);
BENCHMARK(BM_VideoSendH263Cif);
BENCHMARK(BM_VideoSendH263CifModeB);
