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
// BM_LargeInviteFlood, BM_VeryLargeInviteFlood, BM_FastOptionsFlood, BM_LongFastOptionsFlood,
// BM_FastInviteFlood, BM_LearntToTagInviteFlood: INVITEs of 30 KB (150 Vias) at 200 a second and
// of 60 KB (300 Vias) at 100 a second, OPTIONS at 3,000 a second for 20 s and for 120 s, INVITEs at
// 3,000 a second for 10 s (these naming dialogs that do not exist), each from 64 addresses, and
// INVITEs at 800 a second from 8 addresses naming the To tag the phone gave a caller before, while
// SIPp calls the account through Kamailio every 2 s and each call is answered as it rings. The
// process's heap is kept as the program keeps it. Counters: the calls placed, those that rang and
// those answered, the datagrams the kernel dropped on the phone's socket and the packets dropped
// on the way to the core thread, the flood's answers, the datagrams that came after the flood's last and how long after it the last
// came, the CPU per request and the cores it took (the backlog's work and the flood tool's sending
// included), the same for the engine's own threads less what they take idle, the resident memory
// before, at its peak, 10 s and 60 s after the flood, and how far above before the peak and the 60 s
// figure are. KV_BENCH_RSS_TRACE set prints the resident memory and the heap every 5 s.
//
// BM_CallsThroughASteadyFlood: 500 OPTIONS a second from 8 addresses for 60 s while SIPp calls the
// account through Kamailio every 2 s (its built-in client: 200 acknowledged, hung up after 0.5 s);
// each call is answered as it rings. Counters: calls placed and answered, whether SIPp saw every
// call succeed, and the flood's answers.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <errno.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FacadeBenchSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Kernel/ProcessHeap.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "support/SipOptionsFlood.h"
#include "support/SipUdpPeer.h"

namespace
{
using facade_bench::CFacade;

// The heap as the program keeps it.
const bool g_bHeapAsTheProgram = [] {
    ConfigureProcessHeap();
    return true;
}();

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

// CPU time so far of the engine's own threads (those the engine named), microseconds: the flood
// tool's threads and this one carry the program's name and are left out.
double EngineCpuUs()
{
    double dTicks = 0;
    if (DIR* pDir = opendir("/proc/self/task"))
    {
        while (const dirent* pEntry = readdir(pDir))
        {
            std::ifstream in(std::string("/proc/self/task/") + pEntry->d_name + "/stat");
            const std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t uOpen = strStat.find('(');
            const size_t uClose = strStat.rfind(')');
            if (uOpen == std::string::npos || uClose == std::string::npos ||
                strStat.compare(uOpen + 1, uClose - uOpen - 1, program_invocation_short_name, 0, 15) == 0)
            {
                continue;
            }
            // After the name: state, then fields 4 to 13, then utime and stime.
            std::istringstream fields(strStat.substr(uClose + 2));
            std::string strField;
            for (int i = 0; i < 11 && fields >> strField; ++i)
            {
            }
            double dUser = 0;
            double dSystem = 0;
            fields >> dUser >> dSystem;
            dTicks += dUser + dSystem;
        }
        closedir(pDir);
    }
    return dTicks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Datagrams the kernel dropped so far on the UDP socket bound to uPort, its receive buffer full.
unsigned long SocketDrops(uint16_t uPort)
{
    std::ifstream in("/proc/net/udp");
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine))
    {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream fields(strLine);
        std::string strSlot;
        std::string strLocal;
        fields >> strSlot >> strLocal;
        const size_t uColon = strLocal.find(':');
        if (uColon == std::string::npos || std::stoul(strLocal.substr(uColon + 1), nullptr, 16) != uPort)
        {
            continue;
        }
        std::string strField;
        unsigned long ulDrops = 0;
        for (int i = 0; i < 10 && fields >> strField; ++i)
        {
        }
        fields >> ulDrops;
        return ulDrops;
    }
    return 0;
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

// SIPp calling the account through Kamailio every 2 s, uCalls calls; its process. Its global
// timeout leaves the last call placed 90 s to end.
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
                                                    std::to_string(uCalls * 2 + 90)});
}

struct SCallsFlood
{
    const char* pszName;
    test_support::CSipOptionsFlood::ERequest eRequest;
    unsigned uExtraVias;
    unsigned uPerSecond;
    unsigned uSeconds;
    unsigned uAddresses;
    // INVITEs naming the To tag the phone gave a caller who called once before.
    bool bLearntToTag;
};

// The To tag the phone gave a caller, from the caller's ACK in SIPp's message log in rstrDir;
// empty when none.
std::string LearntToTag(const std::string& rstrDir)
{
    std::string strLog;
    if (DIR* pDir = opendir(rstrDir.c_str()))
    {
        while (const dirent* pEntry = readdir(pDir))
        {
            const std::string strName = pEntry->d_name;
            if (strName.size() > 13 && strName.compare(strName.size() - 13, 13, "_messages.log") == 0)
            {
                std::ifstream in(rstrDir + "/" + strName);
                strLog.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        closedir(pDir);
    }
    const size_t uAck = strLog.find("ACK sip:");
    const size_t uTo = uAck == std::string::npos ? uAck : strLog.find("\nTo:", uAck);
    const size_t uTag = uTo == std::string::npos ? uTo : strLog.find("tag=", uTo);
    if (uTag == std::string::npos)
    {
        return std::string();
    }
    const size_t uEnd = strLog.find_first_of(";\r\n", uTag + 4);
    return strLog.substr(uTag + 4, uEnd - uTag - 4);
}

// A flood from addresses of its own while SIPp calls through the registrar every 2 s, each call
// answered as it rings; the resident memory sampled every 100 ms from the flood's start to 60 s
// after its last datagram, and the CPU from its start to 10 s after that (the backlog's work
// included, and the flood tool's own sending).
void RunFloodWithCalls(benchmark::State& state, const SCallsFlood& rFlood)
{
    const unsigned uSpreadMs = rFlood.uSeconds * 1000;
    const unsigned uCalls = rFlood.uSeconds / 2;
    std::string strDir;
    facade_bench::CRegisteredFacade facade;
    if (!StartFacade(state, rFlood.pszName, facade, strDir))
    {
        return;
    }
    const uint16_t uTarget = facade.GetLocalPort();
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(rFlood.uAddresses));
    flood.SetRequest(rFlood.eRequest);
    flood.SetExtraVias(rFlood.uExtraVias);
    flood.SetListenAfter(10000);
    const unsigned uCount = rFlood.uPerSecond * rFlood.uSeconds;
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
    unsigned uRang = 0;
    if (rFlood.bLearntToTag)
    {
        // A caller who called once, and was answered and hung up, knows the phone's To tag.
        const std::string strLearnt = strDir + "learnt";
        const pid_t nSipp = facade_bench::RunSipp(
            strLearnt, {"127.0.0.1:" + std::to_string(facade.GetRegistrarPort()), "-sn", "uac", "-s", "alice", "-t",
                        "u1", "-i", "127.0.0.1", "-p", std::to_string(test_support::FreePort(SOCK_DGRAM)), "-m", "1",
                        "-d", "200", "-nostdin", "-trace_msg", "-timeout", "30"});
        int nStatus = -1;
        facade_bench::WaitFor(
            [&] {
                drainAnswering(uAnswered);
                return nSipp <= 0 || waitpid(nSipp, &nStatus, WNOHANG) == nSipp;
            },
            30000);
        const std::string strTag = LearntToTag(strLearnt);
        if (strTag.empty())
        {
            state.SkipWithError("no To tag learnt");
            facade.Stop();
            return;
        }
        flood.SetToTag(strTag);
        uAnswered = 0;
    }
    // A call that rang reached the phone; one answered but not established lost its answer or ACK.
    const auto drainCalls = [&] {
        facade.Drain([&](const facade_bench::SEvent& rEvent) {
            if (rEvent.m_uId == CFacade::eNEW_ENTERPRISE_CALL)
            {
                ++uRang;
                facade->AnswerCall(rEvent.m_pCall);
            }
            uAnswered += rEvent.m_uId == CFacade::eCALL_ESTABLISHED ? 1 : 0;
        });
    };
    const unsigned long ulSocketDropsBefore = SocketDrops(uTarget);
    const unsigned uEntityDropsBefore =
        CSipCoreConfig::ms_pEntity != nullptr ? CSipCoreConfig::ms_pEntity->GetDroppedCount() : 0;
    int nSippStatus = -1;
    const size_t uRssBefore = test_support::ResidentBytes();
    const size_t uHeapBefore = test_support::HeapInUse();
    std::atomic<size_t> uRssPeak{uRssBefore};
    std::atomic<bool> bSampling{true};
    std::thread sampler([&] {
        unsigned uTick = 0;
        while (bSampling)
        {
            const size_t uRss = test_support::ResidentBytes();
            uRssPeak = std::max(uRssPeak.load(), uRss);
            if (getenv("KV_BENCH_RSS_TRACE") != nullptr && ++uTick % 50 == 0)
            {
                fprintf(stderr, "rss %.1f MB heap %.1f MB live %u kept %u posts %u\n", uRss / 1048576.0,
                        test_support::HeapInUse() / 1048576.0, LiveTransactions(), KeptAnswers(),
                        CPool<CMarshaler>::GetAllocatedCount());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The engine's own CPU while nothing floods it, to take off the flood's.
    const double dIdleBefore = EngineCpuUs();
    facade_bench::WaitFor(
        [&] {
            drainCalls();
            return false;
        },
        3000);
    const double dIdleUsPerS = (EngineCpuUs() - dIdleBefore) / 3;
    double dCpuUs = 0;
    double dEngineUs = 0;
    double dWindowS = 0;
    for (auto _ : state)
    {
        std::atomic<bool> bFlooding{true};
        const double dCpuBefore = CpuUs();
        const double dEngineBefore = EngineCpuUs();
        const auto tStart = std::chrono::steady_clock::now();
        std::thread flooding([&] {
            flood.Run(uTarget, uCount, uSpreadMs, 0);
            bFlooding = false;
        });
        const pid_t nSipp = StartCalls(facade, strDir, uCalls);
        bool bSippDone = nSipp <= 0;
        facade_bench::WaitFor(
            [&] {
                drainCalls();
                bSippDone = bSippDone || waitpid(nSipp, &nSippStatus, WNOHANG) == nSipp;
                const auto tEnded = flood.SendingEnded();
                return bSippDone && tEnded != std::chrono::steady_clock::time_point::max() &&
                       std::chrono::steady_clock::now() >= tEnded + std::chrono::seconds(10);
            },
            static_cast<int>(uSpreadMs) + 100000);
        dCpuUs = CpuUs() - dCpuBefore;
        dEngineUs = EngineCpuUs() - dEngineBefore;
        dWindowS = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        if (!bSippDone)
        {
            facade_bench::StopSipp(nSipp);
        }
        flooding.join();
    }
    // Counted from the flood's last datagram.
    const auto tEnd = flood.SendingEnded();
    const auto sampleAt = [&](unsigned uSeconds, size_t& ruHeap, size_t& ruRss) {
        facade_bench::WaitFor(
            [&] {
                drainCalls();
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
    bSampling = false;
    sampler.join();
    // What is still resident once the heap's free pages are handed back now: the part of the 60 s
    // figure that a later trim would have given back.
    ReturnFreedMemory();
    const size_t uRssTrimmed = test_support::ResidentBytes();
    const auto mb = [](size_t u) { return static_cast<double>(u) / (1024 * 1024); };
    const auto mbAbove = [](size_t uAfter, size_t uBefore) {
        return (static_cast<double>(uAfter) - static_cast<double>(uBefore)) / (1024 * 1024);
    };
    state.counters["calls_placed"] = uCalls;
    state.counters["calls_rang"] = uRang;
    state.counters["calls_answered"] = uAnswered;
    state.counters["sipp_all_succeeded"] = WIFEXITED(nSippStatus) && WEXITSTATUS(nSippStatus) == 0 ? 1 : 0;
    state.counters["socket_drops"] = static_cast<double>(SocketDrops(uTarget) - ulSocketDropsBefore);
    state.counters["queue_drops"] =
        (CSipCoreConfig::ms_pEntity != nullptr ? CSipCoreConfig::ms_pEntity->GetDroppedCount() : 0) -
        uEntityDropsBefore;
    state.counters["requests_sent"] = uCount;
    state.counters["answered_200"] = flood.Count(200);
    state.counters["answered_481"] = flood.Count(481);
    state.counters["refused_503"] = flood.Count(503);
    state.counters["unanswered"] = flood.Count(0);
    state.counters["refused_all"] = TransactionMgr() != nullptr ? TransactionMgr()->GetRefusedCount() : 0;
    state.counters["datagrams_after_flood"] = flood.DatagramsAfterSending();
    state.counters["answers_outlast_flood_ms"] = flood.LastDatagramAfterSendingMs();
    state.counters["cpu_ms_per_request"] = dCpuUs / 1000 / uCount;
    // The engine's threads only, less what they take idle: what the flood cost the program.
    const double dEngineFloodUs = std::max(0.0, dEngineUs - dIdleUsPerS * dWindowS);
    state.counters["engine_cpu_ms_per_request"] = dEngineFloodUs / 1000 / uCount;
    state.counters["engine_cores_during_flood"] = dEngineFloodUs / 1e6 / rFlood.uSeconds;
    state.counters["engine_idle_cores"] = dIdleUsPerS / 1e6;
    state.counters["heap_before_mb"] = mb(uHeapBefore);
    state.counters["heap_60s_after_mb"] = mb(uHeap60s);
    state.counters["rss_before_mb"] = mb(uRssBefore);
    state.counters["rss_peak_mb"] = mb(uRssPeak);
    state.counters["rss_10s_after_mb"] = mb(uRss10s);
    state.counters["rss_60s_after_mb"] = mb(uRss60s);
    state.counters["rss_peak_above_mb"] = mbAbove(uRssPeak, uRssBefore);
    state.counters["rss_60s_above_mb"] = mbAbove(uRss60s, uRssBefore);
    state.counters["rss_60s_trimmed_above_mb"] = mbAbove(uRssTrimmed, uRssBefore);
    state.counters["heap_60s_above_mb"] = mbAbove(uHeap60s, uHeapBefore);
    state.counters["heap_trims"] = TransactionMgr() != nullptr ? TransactionMgr()->GetTrimCount() : 0;
    state.counters["marshalers_kept"] = CPool<CMarshaler>::GetCapacity();
    facade.Stop();
    system(("rm -rf " + strDir).c_str());
}

void BM_LargeInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(
        state, {"sipfloodlarge", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 150, 200, 20, 64, false});
}

void BM_VeryLargeInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(
        state, {"sipfloodverylarge", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 300, 100, 20, 64, false});
}

void BM_FastOptionsFlood(benchmark::State& state)
{
    RunFloodWithCalls(state, {"sipfloodfastoptions", test_support::CSipOptionsFlood::eOPTIONS, 0, 3000, 20, 64, false});
}

void BM_LongFastOptionsFlood(benchmark::State& state)
{
    RunFloodWithCalls(state,
                      {"sipfloodlongoptions", test_support::CSipOptionsFlood::eOPTIONS, 0, 3000, 120, 64, false});
}

void BM_FastInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(
        state, {"sipfloodfastinvite", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 0, 3000, 10, 64, false});
}

void BM_LearntToTagInviteFlood(benchmark::State& state)
{
    RunFloodWithCalls(state,
                      {"sipfloodlearnt", test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG, 0, 800, 20, 8, true});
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
BENCHMARK(BM_VeryLargeInviteFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastOptionsFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongFastOptionsFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastInviteFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LearntToTagInviteFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
