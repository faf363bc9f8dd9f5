// Cost per attribute line of a received body parsed, validated and written, for bodies of 1,000,
// 10,000 and 40,000 lines of each shape: equal "per_line" figures down a shape mean linear cost.
// The "OneMegabyte" rows take a body of each shape grown to 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Sdp/SdpParser/CSdpPacket.h"
#include "support/SdpLargeBodies.h"

namespace
{
using sdp_test::ELargeBody;

constexpr size_t uONE_MEGABYTE = 1u << 20;

// Lines of a body of that shape that make about one megabyte.
unsigned LinesForOneMegabyte(ELargeBody eShape)
{
    const unsigned uSample = 1000;
    const size_t uHead = sdp_test::LargeBody(eShape, 0).size();
    const size_t uPerLine = (sdp_test::LargeBody(eShape, uSample).size() - uHead) / uSample;
    return static_cast<unsigned>(uONE_MEGABYTE / uPerLine);
}

void ParseValidateWrite(benchmark::State& rState, ELargeBody eShape, unsigned uLines)
{
    const std::string strBody = sdp_test::LargeBody(eShape, uLines);
    for (auto _ : rState)
    {
        CSdpPacket packet;
        int nResult = 0;
        packet.Parse(reinterpret_cast<const unsigned char*>(strBody.data()), strBody.size(), nResult);
        if (nResult != 0 || !packet.Validate())
        {
            rState.SkipWithError("the body must parse and validate");
            break;
        }
        CBlob blob;
        packet.Serialize(blob);
        benchmark::DoNotOptimize(blob.GetSize());
    }
    rState.counters["lines"] = static_cast<double>(uLines);
    rState.counters["kB"] = static_cast<double>(strBody.size()) / 1024.0;
    rState.counters["per_line"] = benchmark::Counter(static_cast<double>(rState.iterations()) * uLines,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseValidateWrite(benchmark::State& rState)
{
    const sdp_test::SLargeBodyShape& rShape = sdp_test::g_astLARGE_BODY_SHAPES[rState.range(0)];
    rState.SetLabel(rShape.pszName);
    ParseValidateWrite(rState, rShape.eShape, static_cast<unsigned>(rState.range(1)));
}

void BM_OneMegabyte(benchmark::State& rState)
{
    const sdp_test::SLargeBodyShape& rShape = sdp_test::g_astLARGE_BODY_SHAPES[rState.range(0)];
    rState.SetLabel(rShape.pszName);
    ParseValidateWrite(rState, rShape.eShape, LinesForOneMegabyte(rShape.eShape));
}

void Shapes(benchmark::internal::Benchmark* pBenchmark, bool bSizes)
{
    for (size_t u = 0; u < std::size(sdp_test::g_astLARGE_BODY_SHAPES); ++u)
    {
        if (!bSizes)
        {
            pBenchmark->Args({static_cast<int64_t>(u), 0});
            continue;
        }
        for (int64_t nLines : {1000, 10000, 40000})
        {
            pBenchmark->Args({static_cast<int64_t>(u), nLines});
        }
    }
}

BENCHMARK(BM_ParseValidateWrite)
    ->ArgNames({"shape", "lines"})
    ->Apply([](benchmark::internal::Benchmark* p) { Shapes(p, true); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMegabyte)
    ->ArgNames({"shape", "_"})
    ->Apply([](benchmark::internal::Benchmark* p) { Shapes(p, false); })
    ->Unit(benchmark::kMillisecond);
}  // namespace
