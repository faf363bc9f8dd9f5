// Parsing and printing of socket address texts, done for every SIP header and SDP line that
// carries an address.
#include <benchmark/benchmark.h>

#include "Framework/Network/CSocketAddr.h"

namespace
{
void BM_ParseText(benchmark::State& state, const char* pszText)
{
    CSocketAddr addr;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(addr.SetAddress(pszText, 5060));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ParseText, IpV4, "192.168.100.200");
BENCHMARK_CAPTURE(BM_ParseText, IpV6, "2001:db8:85a3::8a2e:370:7334");
BENCHMARK_CAPTURE(BM_ParseText, IpV6Scoped, "fe80::1:2:3%12");

void BM_PrintText(benchmark::State& state, const char* pszText)
{
    const CSocketAddr addr(pszText, 5060);
    char szOut[64];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(addr.GetAddress(sizeof(szOut), szOut, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PrintText, IpV4, "192.168.100.200");
BENCHMARK_CAPTURE(BM_PrintText, IpV6, "2001:db8:85a3::8a2e:370:7334");
}  // namespace
