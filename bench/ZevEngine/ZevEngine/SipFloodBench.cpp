// OPTIONS floods into the whole engine, registered at Kamailio on 127.0.0.1, from loopback
// addresses of their own (127.0.1.x); the flood tool sends the unanswered ones again after each
// run, as a client would.
//
// BM_OptionsFloodIntoTheEngine: 20,000 OPTIONS from 50 addresses spread over 10 s. Meanwhile a
// probe sends an OPTIONS every 250 ms from the proxy's address (127.0.0.1, where the registration
// went; a port of its own) and times its answer. Counters: answers 200 and 503 and requests never
// answered, refusals (503 and dropped); the live heap before, at its peak and once the flood's
// transactions and kept answers have run out (Timer J, 32 s after the answer); the live
// transactions and kept answers at the peak and the heap each one held then; the probe's median and
// worst latency.
//
// BM_InviteFloodWithUnknownTags: 20,000 INVITEs naming dialogs that do not exist (each refused
// 481, never acknowledged) from 64 addresses over 10 s, with the same probe and counters. Both
// also give the heap, the live transactions and the kept answers 10 s after the flood.
// BM_StrayAckFlood: 90,000 ACKs matching nothing from 8 addresses over 2 s; cpu_us_per_request is
// the process's CPU per ACK, the flood tool's sending included.
//
// BM_LargeInviteFlood, BM_FastOptionsFlood, BM_FastInviteFlood: INVITEs of 30 KB (150 Vias) at
// 200 a second, OPTIONS at 3,000 a second and INVITEs at 3,000 a second (the INVITEs naming dialogs
// that do not exist), each from 64 addresses for 10 s, while SIPp calls the account through
// Kamailio every 2 s and each call is answered as it rings. Counters: the calls placed and
// answered, the flood's answers, the datagrams answered per request sent, the heap and the
// resident memory before, 10 s and 60 s after the flood, and how far above before each is at 60 s.
//
// BM_CallsThroughASteadyFlood: 500 OPTIONS a second from 8 addresses for 60 s while SIPp calls the
// account through Kamailio every 2 s (its built-in client: 200 acknowledged, hung up after 0.5 s);
// each call is answered as it rings. Counters: calls placed and answered, whether SIPp saw every
// call succeed, and the flood's answers.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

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

CSipTransactionMgr* TransactionMgr()
{
    return CSipCoreConfig::ms_pTransactionMgr;
}

// Live transactions, and answers kept for retransmissions.
unsigned LiveTransactions()
{
    return TransactionMgr() != nullptr ? TransactionMgr()->GetTransactionCount() : 0;
}

unsigned KeptAnswers()
{
    return TransactionMgr() != nullptr ? TransactionMgr()->GetAnswerCount() : 0;
}

// One OPTIONS at a time from 127.0.0.1, each answer timed.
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
        if (test_support::CSipUdpPeer::StatusCode(strAnswer) != 200)
        {
            return -1;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
    }

private:
    test_support::CSipUdpPeer m_peer;
    unsigned m_uNext = 0;
};

// The facade registered at a Kamailio of its own, for a benchmark named pszName; false (the
// benchmark skipped) when it cannot start.
bool StartFacade(benchmark::State& state, const char* pszName, facade_bench::CRegisteredFacade& rFacade,
                 std::string& rstrDir)
{
    if (!facade_bench::StartWireBench(state, pszName, rstrDir))
    {
        return false;
    }
    const uint16_t uRtp = test_support::FreeUdpRange(20);
    const std::string strProblem = rFacade.Start(rstrDir, test_support::FreePort(SOCK_DGRAM), uRtp, uRtp + 18);
    if (!strProblem.empty())
    {
        state.SkipWithError(strProblem.c_str());
        return false;
    }
    return true;
}

// Process CPU time so far, microseconds.
double CpuUs()
{
    rusage st = {};
    getrusage(RUSAGE_SELF, &st);
    return static_cast<double>(st.ru_utime.tv_sec + st.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(st.ru_utime.tv_usec + st.ru_stime.tv_usec);
}

struct SFlood
{
    const char* pszName;
    test_support::CSipOptionsFlood::ERequest eRequest;
    unsigned uAddresses;
    unsigned uCount;
    unsigned uSpreadMs;
    unsigned uDrainMs;
};

// A flood from addresses of its own while the proxy's address probes, with the heap and the CPU
// it cost (the flood tool's own sending included).
void RunFlood(benchmark::State& state, const SFlood& rFlood)
{
    std::string strDir;
    facade_bench::CRegisteredFacade facade;
    if (!StartFacade(state, rFlood.pszName, facade, strDir))
    {
        return;
    }
    const uint16_t uTarget = facade.GetLocalPort();
    const size_t uBefore = test_support::HeapInUse();
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(rFlood.uAddresses));
    flood.SetRequest(rFlood.eRequest);
    std::vector<double> vecdProbeMs;
    unsigned uProbesLost = 0;
    size_t uPeakHeap = 0;
    unsigned uPeakLive = 0;
    size_t uHeapAtPeakLive = 0;
    double dCpuUs = 0;
    for (auto _ : state)
    {
        std::atomic<bool> bFlooding{true};
        std::thread sampler([&] {
            CProbe probe;
            auto tNextProbe = std::chrono::steady_clock::now();
            while (bFlooding)
            {
                const size_t uHeap = test_support::HeapInUse();
                const unsigned uLive = LiveTransactions() + KeptAnswers();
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
        const double dCpuBefore = CpuUs();
        flood.Run(uTarget, rFlood.uCount, rFlood.uSpreadMs, rFlood.uDrainMs);
        dCpuUs = CpuUs() - dCpuBefore;
        facade.Drain();
        bFlooding = false;
        sampler.join();
    }
    // Ten seconds after the flood's end, then once its transactions and kept answers ran out (32 s
    // after each answer).
    facade_bench::WaitFor(
        [&] {
            facade.Drain();
            return false;
        },
        10000);
    const size_t uAfter10s = test_support::HeapInUse();
    const unsigned uLiveAfter10s = LiveTransactions();
    const unsigned uKeptAfter10s = KeptAnswers();
    facade_bench::WaitFor(
        [&] {
            facade.Drain();
            return LiveTransactions() == 0 && KeptAnswers() == 0;
        },
        45000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t uAfter = test_support::HeapInUse();
    std::sort(vecdProbeMs.begin(), vecdProbeMs.end());
    state.counters["answered_200"] = flood.Count(200);
    state.counters["answered_481"] = flood.Count(481);
    state.counters["refused_503"] = flood.Count(503);
    state.counters["unanswered"] = flood.Count(0);
    state.counters["refused_all"] = TransactionMgr() != nullptr ? TransactionMgr()->GetRefusedCount() : 0;
    state.counters["heap_before_kb"] = static_cast<double>(uBefore) / 1024;
    state.counters["heap_peak_kb"] = static_cast<double>(uPeakHeap) / 1024;
    state.counters["heap_10s_after_kb"] = static_cast<double>(uAfter10s) / 1024;
    state.counters["heap_after_kb"] = static_cast<double>(uAfter) / 1024;
    state.counters["live_10s_after"] = uLiveAfter10s;
    state.counters["kept_10s_after"] = uKeptAfter10s;
    state.counters["peak_live_and_kept"] = uPeakLive;
    state.counters["bytes_per_live_or_kept"] =
        uPeakLive != 0 && uHeapAtPeakLive > uBefore ? static_cast<double>(uHeapAtPeakLive - uBefore) / uPeakLive : 0;
    state.counters["cpu_us_per_request"] = rFlood.uCount != 0 ? dCpuUs / rFlood.uCount : 0;
    state.counters["probe_median_ms"] = vecdProbeMs.empty() ? -1 : vecdProbeMs[vecdProbeMs.size() / 2];
    state.counters["probe_worst_ms"] = vecdProbeMs.empty() ? -1 : vecdProbeMs.back();
    state.counters["probes_unanswered"] = uProbesLost;
    facade.Stop();
    system(("rm -rf " + strDir).c_str());
}

void BM_OptionsFloodIntoTheEngine(benchmark::State& state)
{
    RunFlood(state, {"sipflood", test_support::CSipOptionsFlood::eOPTIONS, 50, 20000, 10000, 5000});
}

// INVITEs naming dialogs that do not exist (each refused 481, never acknowledged).
void BM_InviteFloodWithUnknownTags(benchmark::State& state)
{
    RunFlood(state, {"sipfloodinvite", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 64, 20000, 10000, 2000});
}

// ACKs matching no transaction, 45,000 a second for 2 s: no answer is due, each costs a lookup.
void BM_StrayAckFlood(benchmark::State& state)
{
    RunFlood(state, {"sipfloodack", test_support::CSipOptionsFlood::eSTRAY_ACK, 8, 90000, 2000, 0});
}

// SIPp calling the account through Kamailio every 2 s, uCalls calls; its process.
pid_t StartCalls(const facade_bench::CRegisteredFacade& rFacade, const std::string& rstrDir, unsigned uCalls)
{
    return facade_bench::RunSipp(rstrDir + "sipp", {"127.0.0.1:" + std::to_string(rFacade.GetRegistrarPort()),
                                                    "-sn",
                                                    "uac",
                                                    "-s",
                                                    "alice",
                                                    "-t",
                                                    "u1",
                                                    "-i",
                                                    "127.0.0.1",
                                                    "-p",
                                                    std::to_string(test_support::FreePort(SOCK_DGRAM)),
                                                    "-m",
                                                    std::to_string(uCalls),
                                                    "-r",
                                                    "1",
                                                    "-rp",
                                                    "2000",
                                                    "-d",
                                                    "500",
                                                    "-nostdin",
                                                    "-trace_screen",
                                                    "-timeout",
                                                    "90"});
}

struct SCallsFlood
{
    const char* pszName;
    test_support::CSipOptionsFlood::ERequest eRequest;
    unsigned uExtraVias;
    unsigned uPerSecond;
};

// A flood of 10 s from 64 addresses of its own while calls come through the registrar, then the
// heap and the resident memory at 10 s and 60 s after it.
void RunFloodWithCalls(benchmark::State& state, const SCallsFlood& rFlood)
{
    constexpr unsigned uSPREAD_MS = 10000;
    constexpr unsigned uCALLS = 5;
    std::string strDir;
    facade_bench::CRegisteredFacade facade;
    if (!StartFacade(state, rFlood.pszName, facade, strDir))
    {
        return;
    }
    const uint16_t uTarget = facade.GetLocalPort();
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(64));
    flood.SetRequest(rFlood.eRequest);
    flood.SetExtraVias(rFlood.uExtraVias);
    const unsigned uCount = rFlood.uPerSecond * uSPREAD_MS / 1000;
    const auto drainAnswering = [&](unsigned& ruAnswered) {
        facade.Drain([&](const facade_bench::SEvent& rEvent) {
            if (rEvent.m_uId == CFacade::eNEW_ENTERPRISE_CALL)
            {
                facade->AnswerCall(rEvent.m_pCall);
            }
            ruAnswered += rEvent.m_uId == CFacade::eCALL_ESTABLISHED ? 1 : 0;
        });
    };
    unsigned uAnswered = 0;
    int nSippStatus = -1;
    size_t uHeapBefore = 0;
    size_t uRssBefore = 0;
    double dCpuUs = 0;
    for (auto _ : state)
    {
        uHeapBefore = test_support::HeapInUse();
        uRssBefore = test_support::ResidentBytes();
        std::atomic<bool> bFlooding{true};
        const double dCpuBefore = CpuUs();
        std::thread flooding([&] {
            flood.Run(uTarget, uCount, uSPREAD_MS, 0);
            bFlooding = false;
        });
        const pid_t nSipp = StartCalls(facade, strDir, uCALLS);
        bool bSippDone = nSipp <= 0;
        facade_bench::WaitFor(
            [&] {
                drainAnswering(uAnswered);
                bSippDone = bSippDone || waitpid(nSipp, &nSippStatus, WNOHANG) == nSipp;
                return bSippDone && !bFlooding;
            },
            100000);
        if (!bSippDone)
        {
            facade_bench::StopSipp(nSipp);
        }
        flooding.join();
        dCpuUs = CpuUs() - dCpuBefore;
    }
    // Counted from the flood's end.
    const auto tEnd = std::chrono::steady_clock::now();
    const auto sampleAt = [&](unsigned uSeconds, size_t& ruHeap, size_t& ruRss) {
        facade_bench::WaitFor(
            [&] {
                drainAnswering(uAnswered);
                return std::chrono::steady_clock::now() >= tEnd + std::chrono::seconds(uSeconds);
            },
            (uSeconds + 5) * 1000);
        ruHeap = test_support::HeapInUse();
        ruRss = test_support::ResidentBytes();
    };
    size_t uHeap10s = 0;
    size_t uRss10s = 0;
    size_t uHeap60s = 0;
    size_t uRss60s = 0;
    sampleAt(10, uHeap10s, uRss10s);
    sampleAt(60, uHeap60s, uRss60s);
    const auto kb = [](size_t u) { return static_cast<double>(u) / 1024; };
    const auto mbAbove = [](size_t uAfter, size_t uBefore) {
        return (static_cast<double>(uAfter) - static_cast<double>(uBefore)) / (1024 * 1024);
    };
    state.counters["calls_placed"] = uCALLS;
    state.counters["calls_answered"] = uAnswered;
    state.counters["sipp_all_succeeded"] = WIFEXITED(nSippStatus) && WEXITSTATUS(nSippStatus) == 0 ? 1 : 0;
    state.counters["requests_sent"] = uCount;
    state.counters["answered_200"] = flood.Count(200);
    state.counters["answered_481"] = flood.Count(481);
    state.counters["refused_503"] = flood.Count(503);
    state.counters["unanswered"] = flood.Count(0);
    state.counters["refused_all"] = TransactionMgr() != nullptr ? TransactionMgr()->GetRefusedCount() : 0;
    state.counters["cpu_us_per_request"] = dCpuUs / uCount;
    state.counters["heap_before_kb"] = kb(uHeapBefore);
    state.counters["heap_10s_after_kb"] = kb(uHeap10s);
    state.counters["heap_60s_after_kb"] = kb(uHeap60s);
    state.counters["rss_before_kb"] = kb(uRssBefore);
    state.counters["rss_10s_after_kb"] = kb(uRss10s);
    state.counters["rss_60s_after_kb"] = kb(uRss60s);
    state.counters["heap_trims"] = TransactionMgr() != nullptr ? TransactionMgr()->GetTrimCount() : 0;
    state.counters["heap_60s_above_mb"] = mbAbove(uHeap60s, uHeapBefore);
    state.counters["rss_60s_above_mb"] = mbAbove(uRss60s, uRssBefore);
    facade.Stop();
    system(("rm -rf " + strDir).c_str());
}

void BM_LargeInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(state, {"sipfloodlarge", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 150, 200});
}

void BM_FastOptionsFlood(benchmark::State& state)
{
    RunFloodWithCalls(state, {"sipfloodfastoptions", test_support::CSipOptionsFlood::eOPTIONS, 0, 3000});
}

void BM_FastInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(state, {"sipfloodfastinvite", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 0, 3000});
}

void BM_CallsThroughASteadyFlood(benchmark::State& state)
{
    std::string strDir;
    facade_bench::CRegisteredFacade facade;
    if (!StartFacade(state, "sipfloodcalls", facade, strDir))
    {
        return;
    }
    constexpr unsigned uCALLS = 30;
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(8));
    unsigned uAnswered = 0;
    int nSippStatus = -1;
    for (auto _ : state)
    {
        std::thread flooding([&] { flood.Run(facade.GetLocalPort(), 30000, 60000, 2000); });
        const pid_t nSipp = StartCalls(facade, strDir, uCALLS);
        const bool bEnded = facade_bench::WaitFor(
            [&] {
                facade.Drain([&](const facade_bench::SEvent& rEvent) {
                    if (rEvent.m_uId == CFacade::eNEW_ENTERPRISE_CALL)
                    {
                        facade->AnswerCall(rEvent.m_pCall);
                    }
                    uAnswered += rEvent.m_uId == CFacade::eCALL_ESTABLISHED ? 1 : 0;
                });
                return nSipp <= 0 || waitpid(nSipp, &nSippStatus, WNOHANG) == nSipp;
            },
            100000);
        if (!bEnded)
        {
            facade_bench::StopSipp(nSipp);
        }
        flooding.join();
    }
    state.counters["calls_placed"] = uCALLS;
    state.counters["calls_answered"] = uAnswered;
    state.counters["sipp_all_succeeded"] = WIFEXITED(nSippStatus) && WEXITSTATUS(nSippStatus) == 0 ? 1 : 0;
    state.counters["flood_answered_200"] = flood.Count(200);
    state.counters["flood_refused_503"] = flood.Count(503);
    state.counters["flood_unanswered"] = flood.Count(0);
    facade.Stop();
    system(("rm -rf " + strDir).c_str());
}
}  // namespace

BENCHMARK(BM_OptionsFloodIntoTheEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InviteFloodWithUnknownTags)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StrayAckFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallsThroughASteadyFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeInviteFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastOptionsFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastInviteFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
