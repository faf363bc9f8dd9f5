// Calls set up and torn down through the whole engine: the facade registered at Kamailio on
// 127.0.0.1 places each call (MakeCall) to a SIP URI of `sipp -sn uas`, which answers 180 and
// 200 (SIPp is called directly: it answers every request of a call to the address its INVITE
// came from, so behind a proxy that does not record-route, its 200 to our BYE would go to the
// proxy and be dropped there, and each ended call would hold its media until the BYE times out);
// the engine acknowledges, the benchmark hangs up (TerminateCall) once the answer is seen and the
// BYE is answered. Two calls are kept in flight (the call manager's limit) and the account has a
// wide RTP port range. Counters: calls per second, failed calls on the engine's side and on
// SIPp's, the process's resident memory and live heap (all arenas) before and after, read once
// the ended calls' transactions have run out their timers (the heap still keeps the call
// history's records, about 0.2 KB a call; the resident size also keeps what the allocator's
// per-thread arenas took at the peak of lingering transactions), and the RTP packets out of the
// media engine's pool before and after.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FacadeBenchSupport.h"

namespace
{
using facade_bench::CFacade;

long ResidentKb()
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine))
    {
        if (strLine.rfind("VmRSS:", 0) == 0)
        {
            return std::stol(strLine.substr(6));
        }
    }
    return 0;
}

// Bytes the allocator has handed out, over every arena: mallinfo2 reads only the main one, while
// the engine's threads allocate in arenas of their own.
double HeapInUseKb()
{
    char* pszXml = nullptr;
    size_t uLength = 0;
    FILE* pFile = open_memstream(&pszXml, &uLength);
    if (pFile == nullptr)
    {
        return 0;
    }
    malloc_info(0, pFile);
    fclose(pFile);
    const std::string strXml(pszXml, uLength);
    free(pszXml);
    // The totals over all arenas come last.
    auto Size = [&](const char* pszElement) -> double {
        size_t u = strXml.rfind(pszElement);
        u = u == std::string::npos ? u : strXml.find("size=\"", u);
        return u == std::string::npos ? 0.0 : std::atof(strXml.c_str() + u + 6);
    };
    const double dInUse = Size("<system type=\"current\"") - Size("<total type=\"fast\"") -
                          Size("<total type=\"rest\"") + Size("<total type=\"mmap\"");
    return dInUse / 1024.0;
}

// The counts SIPp's last screen gives for its calls.
unsigned SippFailed(const std::string& rstrScreen)
{
    const size_t u = rstrScreen.rfind("Failed call");
    if (u == std::string::npos)
    {
        return 0;
    }
    std::istringstream in(rstrScreen.substr(u));
    std::string strWord;
    in >> strWord >> strWord;  // "Failed" "call"
    std::string strPeriodic;
    unsigned uCumulated = 0;
    in >> strWord >> strPeriodic;
    // "| <periodic> | <cumulated>"
    std::string strBar;
    in >> strBar >> uCumulated;
    return uCumulated;
}

void BM_CallSetupAndTeardown(benchmark::State& state)
{
    std::string strDir;
    if (!facade_bench::StartWireBench(state, "calls", strDir))
    {
        return;
    }

    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strSippDir = strDir + "sipp";
    const pid_t nSipp = facade_bench::StartSippUas(strSippDir, uSippPort, {"-max_socket", "1000"});
    facade_bench::CRegisteredFacade facade;
    const std::string strProblem = facade.Start(strDir, uSippPort, 20000, 40000);

    unsigned uFailed = 0;
    unsigned uEnded = 0;
    unsigned uInFlight = 0;
    uint32_t uFailCode = 0;
    auto Drain = [&] {
        facade.Drain([&](const facade_bench::SEvent& rEvent) {
            switch (rEvent.m_uId)
            {
            case CFacade::eCALL_ANSWERED: facade->TerminateCall(rEvent.m_pCall, eCALL_TERMINATED_NORMAL); break;
            case CFacade::eCALL_TERMINATED:
                ++uEnded;
                --uInFlight;
                break;
            case CFacade::eCALL_FAILED:
                uFailCode = uFailCode == 0 ? rEvent.m_uFirst : uFailCode;
                ++uFailed;
                --uInFlight;
                break;
            default: break;
            }
        });
    };

    long lRssBefore = 0;
    double dHeapBeforeKb = 0;
    unsigned uPoolBefore = 0;
    if (!strProblem.empty())
    {
        state.SkipWithError(strProblem.c_str());
    }
    else
    {
        lRssBefore = ResidentKb();
        dHeapBeforeKb = HeapInUseKb();
        uPoolBefore = CMtei::ms_pMtei->GetOutstandingRtpPacketCount();
    }
    const unsigned uCalls = static_cast<unsigned>(state.range(0));
    const std::string strTarget = "sip:5550100@127.0.0.1:" + std::to_string(uSippPort);
    unsigned uTotal = 0;
    for (auto _ : state)
    {
        if (!strProblem.empty())
        {
            break;
        }
        unsigned uPlaced = 0;
        const unsigned uEndedBefore = uEnded + uFailed;
        while (uEnded + uFailed - uEndedBefore < uCalls)
        {
            while (uInFlight < 2 && uPlaced < uCalls)
            {
                void* pCall = nullptr;
                facade->MakeCall(strTarget.c_str(), "", pCall, false, false, false);
                ++uPlaced;
                ++uInFlight;
            }
            Drain();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        uTotal += uCalls;
    }
    // Only calls answered and hung up count; failed placements are counted apart.
    state.counters["calls_per_s"] = benchmark::Counter(uEnded, benchmark::Counter::kIsRate);
    state.counters["placed"] = uTotal;
    state.counters["failed_engine"] = uFailed;
    if (uFailCode != 0)
    {
        // The first failure's code tells what went wrong.
        state.counters["first_failure_code"] = uFailCode;
    }
    // The ended calls' BYE transactions linger for T4 (5 s) after their answer: let them go
    // before the memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    Drain();
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - lRssBefore);
    state.counters["heap_growth_kb"] = HeapInUseKb() - dHeapBeforeKb;
    state.counters["rtp_pool_before"] = uPoolBefore;
    state.counters["rtp_pool_after"] = CMtei::ms_pMtei->GetOutstandingRtpPacketCount();

    facade.Stop();
    facade_bench::StopSipp(nSipp);
    std::string strScreen;
    {
        system(("cat " + strSippDir + "/*_screen.log > " + strSippDir + "/screen.txt 2>/dev/null").c_str());
        std::ifstream in(strSippDir + "/screen.txt");
        std::stringstream text;
        text << in.rdbuf();
        strScreen = text.str();
    }
    state.counters["failed_sipp"] = SippFailed(strScreen);
    system(("rm -rf " + strDir).c_str());
}
BENCHMARK(BM_CallSetupAndTeardown)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
