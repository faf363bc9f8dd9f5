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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "Sce/Startup/CMspInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"

namespace
{
typedef CZevClientManager CFacade;

bool Start()
{
    static const bool s_bStarted =
        QV_SUCCEEDED(CFrameworkInitializer::Initialize()) && QV_SUCCEEDED(CSceUaSspInitializer::Initialize()) &&
        QV_SUCCEEDED(CMspInitializer::Initialize()) && QV_SUCCEEDED(CMteiInitializer::Initialize()) &&
        QV_SUCCEEDED(CKeepAliveAsyncSocket::InitializeCKeepAliveAsyncSocket());
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    return s_bStarted;
}

class CSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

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

template <typename F>
bool WaitFor(F&& fn, int nMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!fn())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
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
    if (system("command -v sipp > /dev/null 2>&1") != 0 || !CKamailioRegistrar::Installed())
    {
        state.SkipWithError("sipp or kamailio is not installed");
        return;
    }
    if (!Start())
    {
        state.SkipWithError("modules");
        return;
    }
    char szTemplate[] = "/tmp/kv-bench-calls.XXXXXX";
    const std::string strDir = std::string(mkdtemp(szTemplate)) + "/";

    // SIPp's built-in server answers every call.
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strSippDir = strDir + "sipp";
    mkdir(strSippDir.c_str(), 0700);
    const pid_t nSipp = fork();
    if (nSipp == 0)
    {
        if (chdir(strSippDir.c_str()) != 0 || freopen("sipp.out", "w", stdout) == nullptr ||
            freopen("sipp.out", "a", stderr) == nullptr)
        {
            _exit(126);
        }
        const std::string strPort = std::to_string(uSippPort);
        execlp("sipp", "sipp", "-sn", "uas", "-t", "u1", "-i", "127.0.0.1", "-p", strPort.c_str(), "-nostdin",
               "-trace_screen", "-max_socket", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitFor([&] { return test_support::UdpPortTaken(uSippPort); }, 10000);

    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    kamailio.SetRealm("127.0.0.1");
    kamailio.EnableControl();
    kamailio.SetRelayPort(uSippPort);
    kamailio.Start(strDir + "kamailio", port.GetPort(), 2);
    WaitFor([&] { return access((strDir + "kamailio/ctl").c_str(), F_OK) == 0; }, 10000);

    CSink sink;
    CZevClientManager* pFacade = new CZevClientManager();
    pFacade->Initialize("Kavelo-vumo/bench", false, strDir.c_str(), &sink);
    CZezuzAccountSettings* pAccount = pFacade->GetSettings()->AddAndCommitAccount();
    pAccount->SetUsername("alice");
    pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(port.GetPort());
    const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
    pAccount->SetLocalSipPortRangeStart(uLocal);
    pAccount->SetLocalSipPortRangeEnd(uLocal);
    pAccount->SetRtpPorts(20000, 40000);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    pAccount->Release();

    unsigned uRegistered = 0;
    unsigned uFailed = 0;
    unsigned uEnded = 0;
    unsigned uInFlight = 0;
    uint32_t uFailCode = 0;
    bool bFinalized = false;
    auto Drain = [&] {
        for (CMarshaler* p = pFacade->GetNextEvent(); p != nullptr; p = pFacade->GetNextEvent())
        {
            uint32_t uId = 0;
            p->Extract(&uId, sizeof(uId));
            void* pCall = nullptr;
            uint32_t uFirst = 0;
            bool bFirstNumber = true;
            const CFacade::EParameter* pe = CFacade::GetSignalParameters(static_cast<CFacade::ESignalID>(uId));
            for (; pe != nullptr && *pe != CFacade::ePARAM_END; ++pe)
            {
                if (*pe == CFacade::ePARAM_U32)
                {
                    uint32_t u = 0;
                    p->Extract(&u, sizeof(u));
                    uFirst = bFirstNumber ? u : uFirst;
                    bFirstNumber = false;
                    continue;
                }
                if (*pe == CFacade::ePARAM_BOOL)
                {
                    uint8_t u = 0;
                    p->Extract(&u, sizeof(u));
                    continue;
                }
                void* pv = nullptr;
                p->Extract(&pv, sizeof(pv));
                if (*pe == CFacade::ePARAM_HANDLE)
                {
                    pCall = pv;
                }
                else if (*pe == CFacade::ePARAM_TEXT)
                {
                    delete static_cast<CString*>(pv);
                }
                else if (*pe == CFacade::ePARAM_PACKET && pv != nullptr)
                {
                    static_cast<const CSipPacket*>(pv)->Release();
                }
                else if (*pe == CFacade::ePARAM_LOG && pv != nullptr)
                {
                    static_cast<const ISessionLogEntryHandler*>(pv)->UpdateComplete();
                }
            }
            p->ReleaseSegments();
            CPool<CMarshaler>::Delete(p);
            switch (uId)
            {
            case CFacade::eREGISTRATION_STATUS: uRegistered += uFirst == 2 ? 1 : 0; break;
            case CFacade::eZUREZADE_ENGINE_FINALIZED: bFinalized = true; break;
            case CFacade::eCALL_ANSWERED: pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL); break;
            case CFacade::eCALL_TERMINATED:
                ++uEnded;
                --uInFlight;
                break;
            case CFacade::eCALL_FAILED:
                uFailCode = uFailCode == 0 ? uFirst : uFailCode;
                ++uFailed;
                --uInFlight;
                break;
            default: break;
            }
        }
    };

    long lRssBefore = 0;
    double dHeapBeforeKb = 0;
    unsigned uPoolBefore = 0;
    if (QV_FAILED(pFacade->StartEngine(nullptr)))
    {
        state.SkipWithError("engine");
    }
    else
    {
        pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        if (!WaitFor(
                [&] {
                    Drain();
                    return uRegistered != 0;
                },
                10000))
        {
            state.SkipWithError("not registered");
        }
        lRssBefore = ResidentKb();
        dHeapBeforeKb = HeapInUseKb();
        uPoolBefore = CMtei::ms_pMtei->GetOutstandingRtpPacketCount();
    }
    const unsigned uCalls = static_cast<unsigned>(state.range(0));
    const std::string strTarget = "sip:5550100@127.0.0.1:" + std::to_string(uSippPort);
    unsigned uTotal = 0;
    for (auto _ : state)
    {
        if (uRegistered == 0)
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
                pFacade->MakeCall(strTarget.c_str(), "", pCall, false, false, false);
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

    pFacade->StopEngineA();
    WaitFor(
        [&] {
            Drain();
            return bFinalized;
        },
        10000);
    pFacade->Finalize();
    kamailio.Stop();
    kill(nSipp, SIGUSR1);
    int nStatus = 0;
    if (!WaitFor([&] { return waitpid(nSipp, &nStatus, WNOHANG) == nSipp; }, 5000))
    {
        kill(nSipp, SIGKILL);
        waitpid(nSipp, &nStatus, 0);
    }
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
