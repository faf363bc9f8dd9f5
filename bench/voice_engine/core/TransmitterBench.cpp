// The audio transmitter's doSend per 10 ms block, sending to a module that keeps nothing: PCMU
// with the VAD and comfort noise (goal at most 50 us), and G.729 and G.722 beside their codec's
// own encode of the same blocks (goal within 5 %). "allocs" counts heap blocks per block (goal 0).
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/audio/RTPtransmitter.h"
#include "voice_engine/core/codec/codecManager.h"

namespace
{
class CNullSender : public DAVURtpAudioSender
{
public:
    int32_t RegisterSendPayload(const char*, int8_t, uint32_t, uint8_t, uint32_t) override { return 0; }
    int32_t DeRegisterSendPayload(int8_t) override { return 0; }
    int32_t SetAudioPacketSize(uint16_t) override { return 0; }
    int32_t SendOutgoingData(DAVUFrameType, int8_t, uint32_t, const uint8_t* payload, uint32_t size,
                             const DAVURTPFragmentationHeader*) override
    {
        benchmark::DoNotOptimize(payload);
        benchmark::DoNotOptimize(size);
        return 0;
    }
    bool SendTelephoneEventActive(int8_t& event) const override
    {
        event = -1;
        return false;
    }
};

// One second of a tone, half of it loud and half quiet, so the VAD and DTX both work.
std::vector<short> Signal(int nFs)
{
    std::vector<short> vec(nFs);
    for (int i = 0; i < nFs; ++i)
    {
        const double dAmplitude = (i / (nFs / 4)) % 2 == 0 ? 6000 : 0;
        vec[i] = static_cast<short>(dAmplitude * sin(2 * M_PI * 440.0 * i / nFs));
    }
    return vec;
}

struct SCodec
{
    const char* szName;
    int nPt;
    int nFs;
    int nPacket;
    bool bVad;
};

void BM_DoSend(benchmark::State& rState, SCodec codec)
{
    const std::vector<short> vecSignal = Signal(codec.nFs);
    const int nBlock = codec.nFs / 100;
    CNullSender sender;
    codecManager manager(1);
    RTPtransmitter transmitter(1, 0);
    transmitter.initTransmitter(&sender, nullptr, &manager);
    transmitter.setCoder(codec.szName, codec.nPt, codec.nFs, codec.nPacket, 0);
    transmitter.setCNpayload(13, static_cast<short>(codec.nFs));
    transmitter.SetUseVAD(codec.bVad ? 1 : 0);
    size_t uAt = 0;
    const unsigned long long uAllocationsBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(transmitter.doSend(&vecSignal[uAt], nBlock, nullptr));
        uAt = uAt + 2 * nBlock <= vecSignal.size() ? uAt + nBlock : 0;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uAllocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_G729Encode(benchmark::State& rState)
{
    const std::vector<short> vecSignal = Signal(8000);
    G729EncInst* pEncoder = nullptr;
    G729FIX_DAVU_create_enc(&pEncoder);
    G729FIX_DAVU_encoderinit(pEncoder, 0);
    uint8_t aOut[10];
    size_t uAt = 0;
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(G729FIX_DAVU_encode(pEncoder, &vecSignal[uAt], 80, aOut));
        uAt = uAt + 160 <= vecSignal.size() ? uAt + 80 : 0;
    }
    G729FIX_DAVU_free_enc(pEncoder);
}

// Per 10 ms block: one 20 ms encode every other block.
void BM_G722Encode(benchmark::State& rState)
{
    const std::vector<short> vecSignal = Signal(16000);
    G722_DAVU_state_t state{};
    G722_DAVU_encoderinit(&state);
    uint8_t aOut[160];
    size_t uAt = 0;
    bool bOdd = false;
    for (auto _ : rState)
    {
        if (bOdd)
        {
            benchmark::DoNotOptimize(G722_DAVU_encode(&state, &vecSignal[uAt], 320, aOut));
            uAt = uAt + 640 <= vecSignal.size() ? uAt + 320 : 0;
        }
        bOdd = !bOdd;
    }
}

const bool g_bRegistered = [] {
    benchmark::RegisterBenchmark("BM_DoSend/pcmu_vad_cng", BM_DoSend, SCodec{"pcmu", 0, 8000, 160, true});
    benchmark::RegisterBenchmark("BM_DoSend/g729", BM_DoSend, SCodec{"g729", 18, 8000, 160, false});
    benchmark::RegisterBenchmark("BM_Codec/g729_encode_10ms", BM_G729Encode);
    benchmark::RegisterBenchmark("BM_DoSend/g722", BM_DoSend, SCodec{"g722", 9, 16000, 320, false});
    benchmark::RegisterBenchmark("BM_Codec/g722_encode_per_10ms", BM_G722Encode);
    return true;
}();
}  // namespace
