// The voice engine's RTP send path as the capture thread runs it: SendOutgoingData of a 160-byte
// PCMU frame through the sender core and the audio sender to a transport that only counts, plain
// and with RFC 2198 redundancy (the previous frame carried along). Each case prints the time and
// the heap blocks per packet.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"

// ---- Counting every heap block ----
namespace
{
thread_local unsigned long long t_uAllocations = 0;

void CountAllocation()
{
    ++t_uAllocations;
}
}  // namespace

extern "C"
{
    void* __real_malloc(size_t uSize);
    void* __real_calloc(size_t uCount, size_t uSize);
    void* __real_realloc(void* p, size_t uSize);
    void __real_free(void* p);

    void* __wrap_malloc(size_t uSize)
    {
        CountAllocation();
        return __real_malloc(uSize);
    }
    void* __wrap_calloc(size_t uCount, size_t uSize)
    {
        CountAllocation();
        return __real_calloc(uCount, uSize);
    }
    void* __wrap_realloc(void* p, size_t uSize)
    {
        CountAllocation();
        return __real_realloc(p, uSize);
    }
    void __wrap_free(void* p)
    {
        __real_free(p);
    }
}

void* operator new(size_t uSize)
{
    CountAllocation();
    void* p = __real_malloc(uSize != 0 ? uSize : 1);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t uSize)
{
    return operator new(uSize);
}
void* operator new(size_t uSize, const std::nothrow_t&) noexcept
{
    CountAllocation();
    return __real_malloc(uSize != 0 ? uSize : 1);
}
void* operator new[](size_t uSize, const std::nothrow_t&) noexcept
{
    return operator new(uSize, std::nothrow);
}
void operator delete(void* p) noexcept
{
    __real_free(p);
}
void operator delete[](void* p) noexcept
{
    __real_free(p);
}
void operator delete(void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    __real_free(p);
}

namespace
{
constexpr int8_t kPCMU = 0;
constexpr int8_t kRED = 127;
constexpr uint32_t kFrameBytes = 160;

// Takes every packet and keeps only the count and the bytes.
class CNullTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        ++m_uPackets;
        m_uBytes += static_cast<unsigned long long>(nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int) override { return 0; }

    unsigned long long m_uPackets = 0;
    unsigned long long m_uBytes = 0;
};

void SendFrames(benchmark::State& rState, bool bRedundancy)
{
    CNullTransport transport;
    RTPSender sender(1, true);
    sender.RegisterSendTransport(&transport);
    sender.RegisterPayload("PCMU", kPCMU, 8000, 1, 64000);
    sender.SetSendingStatus(true);
    if (bRedundancy)
    {
        sender.SetRED(kRED);
    }
    // The current frame, then the previous one.
    std::vector<uint8_t> vecFrames(2 * kFrameBytes, 0xD5);
    const uint32_t auOffsets[2] = {0, kFrameBytes};
    const uint32_t auLengths[2] = {kFrameBytes, kFrameBytes};
    const DAVURTPFragmentationHeader stFragmentation = {2, auOffsets, auLengths};
    const DAVURTPFragmentationHeader* pFragmentation = bRedundancy ? &stFragmentation : nullptr;
    const uint32_t uSize = bRedundancy ? 2 * kFrameBytes : kFrameBytes;
    uint32_t uTimestamp = 0;
    // The first frame carries the marker and so no redundancy: sent before the measurement.
    sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrames.data(), uSize, pFragmentation, nullptr);
    const unsigned long long uBefore = t_uAllocations;
    int64_t nFailures = 0;
    for (auto _ : rState)
    {
        uTimestamp += kFrameBytes;
        nFailures += sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrames.data(), uSize,
                                             pFragmentation, nullptr) != 0;
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(t_uAllocations - uBefore) / dIterations;
    rState.counters["failed"] = static_cast<double>(nFailures);
    rState.counters["bytes/packet"] =
        static_cast<double>(transport.m_uBytes) / static_cast<double>(transport.m_uPackets);
    rState.SetItemsProcessed(rState.iterations());
}

void BM_SendOutgoingDataPcmu(benchmark::State& rState)
{
    SendFrames(rState, false);
}
BENCHMARK(BM_SendOutgoingDataPcmu)->Unit(benchmark::kNanosecond);

void BM_SendOutgoingDataPcmuWithRed(benchmark::State& rState)
{
    SendFrames(rState, true);
}
BENCHMARK(BM_SendOutgoingDataPcmuWithRed)->Unit(benchmark::kNanosecond);
}  // namespace
