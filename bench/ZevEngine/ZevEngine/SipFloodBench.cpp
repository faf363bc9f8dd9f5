// An OPTIONS flood into the whole engine: the facade registered at Kamailio on 127.0.0.1 takes
// 10,000 OPTIONS from one UDP source spread over 10 s, then 20,000 more over 10 s (the flood tool
// sends the unanswered ones again for 5 s after each run, as a client would). Meanwhile another
// source sends a probe OPTIONS every 250 ms and times its answer. Counters: answers 200 and 503
// and requests never answered; the live heap (mallinfo2) before, at its peak and once the flood's
// transactions have run out their timers; the live transactions at the peak and the heap each one
// held then; the probe's median and worst latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FacadeBenchSupport.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "support/SipOptionsFlood.h"
#include "support/SipUdpPeer.h"

namespace
{
using facade_bench::CFacade;

unsigned LiveTransactions()
{
    CSipTransactionMgr* pMgr = CSipCoreConfig::ms_pTransactionMgr;
    return pMgr != nullptr ? pMgr->GetTransactionCount() : 0;
}

// One OPTIONS at a time from a source of its own, each answer timed.
class CProbe
{
public:
    // Milliseconds to the final answer, or a negative value when none came within 5 s.
    double Once(uint16_t uTarget)
    {
        const std::string strN = std::to_string(++m_uNext);
        const std::string str = "OPTIONS sip:alice@127.0.0.1:" + std::to_string(uTarget) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_peer.GetPort()) +
                                ";branch=z9hG4bK-probe" + strN +
                                "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p" + strN +
                                "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: probe-" + strN +
                                "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        m_peer.SetRemotePort(uTarget);
        const auto tStart = std::chrono::steady_clock::now();
        m_peer.Send(str);
        const std::string strCallId = "Call-ID: probe-" + strN + "\r\n";
        const std::string strAnswer = m_peer.ReceiveMatching(
            [&](const std::string& r) {
                return test_support::CSipUdpPeer::StatusCode(r) >= 200 && r.find(strCallId) != std::string::npos;
            },
            5000);
        return strAnswer.empty()
                   ? -1
                   : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
    }

private:
    test_support::CSipUdpPeer m_peer;
    unsigned m_uNext = 0;
};

void BM_OptionsFloodIntoTheEngine(benchmark::State& state)
{
    std::string strDir;
    if (!facade_bench::StartWireBench(state, "sipflood", strDir))
    {
        return;
    }
    const uint16_t uRtp = test_support::FreeUdpRange(20);
    facade_bench::CRegisteredFacade facade;
    const std::string strProblem = facade.Start(strDir, test_support::FreePort(SOCK_DGRAM), uRtp, uRtp + 18);
    if (!strProblem.empty())
    {
        state.SkipWithError(strProblem.c_str());
        return;
    }
    const uint16_t uTarget = facade.GetLocalPort();
    const size_t uBefore = test_support::HeapInUse();
    test_support::CSipOptionsFlood flood;
    std::vector<double> vecdProbeMs;
    unsigned uProbesLost = 0;
    size_t uPeakHeap = 0;
    unsigned uPeakLive = 0;
    size_t uHeapAtPeakLive = 0;
    for (auto _ : state)
    {
        std::atomic<bool> bFlooding{true};
        std::thread sampler([&] {
            CProbe probe;
            auto tNextProbe = std::chrono::steady_clock::now();
            while (bFlooding)
            {
                const size_t uHeap = test_support::HeapInUse();
                const unsigned uLive = LiveTransactions();
                uPeakHeap = std::max(uPeakHeap, uHeap);
                if (uLive > uPeakLive)
                {
                    uPeakLive = uLive;
                    uHeapAtPeakLive = uHeap;
                }
                if (std::chrono::steady_clock::now() >= tNextProbe)
                {
                    const double dMs = probe.Once(uTarget);
                    if (dMs < 0)
                    {
                        ++uProbesLost;
                    }
                    else
                    {
                        vecdProbeMs.push_back(dMs);
                    }
                    tNextProbe = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (const unsigned uCount : {10000u, 20000u})
        {
            flood.Run(uTarget, uCount, 10000, 5000);
            facade.Drain();
        }
        bFlooding = false;
        sampler.join();
    }
    // The flood's transactions end at timer J, 32 s after their answer.
    facade_bench::WaitFor(
        [&] {
            facade.Drain();
            return LiveTransactions() == 0;
        },
        45000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t uAfter = test_support::HeapInUse();
    std::sort(vecdProbeMs.begin(), vecdProbeMs.end());
    state.counters["answered_200"] = flood.Count(200);
    state.counters["refused_503"] = flood.Count(503);
    state.counters["unanswered"] = flood.Count(0);
    state.counters["heap_before_kb"] = static_cast<double>(uBefore) / 1024;
    state.counters["heap_peak_kb"] = static_cast<double>(uPeakHeap) / 1024;
    state.counters["heap_after_kb"] = static_cast<double>(uAfter) / 1024;
    state.counters["peak_live_transactions"] = uPeakLive;
    state.counters["bytes_per_live_transaction"] =
        uPeakLive != 0 && uHeapAtPeakLive > uBefore ? static_cast<double>(uHeapAtPeakLive - uBefore) / uPeakLive : 0;
    state.counters["probe_median_ms"] = vecdProbeMs.empty() ? -1 : vecdProbeMs[vecdProbeMs.size() / 2];
    state.counters["probe_worst_ms"] = vecdProbeMs.empty() ? -1 : vecdProbeMs.back();
    state.counters["probes_unanswered"] = uProbesLost;
    facade.Stop();
    system(("rm -rf " + strDir).c_str());
}
}  // namespace

BENCHMARK(BM_OptionsFloodIntoTheEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
