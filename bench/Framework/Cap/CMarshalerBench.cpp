// Cost of packing and unpacking a posted message's arguments through the pooled marshaler.
#include <benchmark/benchmark.h>

#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"

namespace
{
struct SPoolScope
{
    SPoolScope() { InitializeCMarshaler(); }
    ~SPoolScope() { FinalizeCMarshaler(); }
};

// The common message: a few 32-bit values and a pointer, taken from and given back to the pool.
void BM_MarshalerTypicalMessage(benchmark::State& state)
{
    SPoolScope pool;
    int nTarget = 0;
    for (auto _ : state)
    {
        CMarshaler* pMarshaler = CPool<CMarshaler>::New();
        *pMarshaler << 1u << 2u << 3u << static_cast<void*>(&nTarget);
        unsigned uA = 0;
        unsigned uB = 0;
        unsigned uC = 0;
        void* pv = nullptr;
        *pMarshaler >> uA >> uB >> uC >> pv;
        benchmark::DoNotOptimize(pv);
        CPool<CMarshaler>::Delete(pMarshaler);
    }
}
BENCHMARK(BM_MarshalerTypicalMessage);

// A block of bytes in one insertion and one extraction; beyond 60 bytes segments are chained.
void BM_MarshalerBytes(benchmark::State& state)
{
    SPoolScope pool;
    const unsigned uSize = static_cast<unsigned>(state.range(0));
    std::vector<unsigned char> vecIn(uSize, 0x5A);
    std::vector<unsigned char> vecOut(uSize);
    for (auto _ : state)
    {
        CMarshaler* pMarshaler = CPool<CMarshaler>::New();
        pMarshaler->Insert(vecIn.data(), uSize);
        pMarshaler->Extract(vecOut.data(), uSize);
        benchmark::DoNotOptimize(vecOut.data());
        CPool<CMarshaler>::Delete(pMarshaler);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * uSize);
}
BENCHMARK(BM_MarshalerBytes)->Arg(60)->Arg(136)->Arg(1500);
}  // namespace
