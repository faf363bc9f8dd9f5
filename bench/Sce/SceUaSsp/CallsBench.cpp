// Outgoing calls through the whole client engine against SIPp's built-in server on 127.0.0.1:
// each call object gets a real media session proxy over an engine stand-in, places its INVITE,
// hangs up as soon as it is answered (180, 200, ACK, BYE) and is released at EvTerminated, when
// the next call starts; a fixed number of calls is kept under way. The engine runs on its own
// "SCE Core Thread" with the stack's transport thread, as in the phone.
// Counters: calls per second, calls ended otherwise than by our hang-up, SIPp's verdict, call
// objects and request contexts left, and the resident memory grown over the batch (kB).
#include <sys/socket.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/Startup/CMspInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/MspEngineStandIn.h"
#include "support/MspOfferedMedia.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);)
    {
        if (strLine.rfind("VmRSS:", 0) == 0)
        {
            return strtol(strLine.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

CNameAddr Target(uint16_t uPort, const char* pszUser = "service")
{
    CNameAddr addr;
    const std::string strUri = std::string("sip:") + pszUser + "@127.0.0.1:" + std::to_string(uPort);
    const char* pc = strUri.c_str();
    IUri* pUri = nullptr;
    if (QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)))
    {
        addr.SetUri(pUri, CString());
    }
    return addr;
}

// One call's proxy with its audio stream on an engine stand-in; accepts every offer.
class CMedia : public IMspSessionMgr
{
public:
    CMedia()
    {
        m_engine.m_bWithSrtp = false;
        CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession, reinterpret_cast<void**>(&m_pSession));
        if (m_pSession != nullptr)
        {
            static_cast<CMspSession*>(m_pSession)->SetLocalAddress(CSocketAddr("127.0.0.1", 0));
            m_pSession->SetMspSessionManager(this);
            m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_AUDIO, &m_pMedia);
            if (m_pMedia != nullptr)
            {
                m_pMedia->SetMediaEngineSession(&m_engine);
            }
        }
    }
    ~CMedia() override
    {
        if (m_pMedia != nullptr)
        {
            m_pMedia->ReleaseIfRef();
        }
        if (m_pSession != nullptr)
        {
            m_pSession->SetMspSessionManager(nullptr);
            m_pSession->ReleaseIfRef();
        }
    }
    void EvMediaStatusUpdate(IMspSession* pSession, CVector<IMspMedia*>* pvec) override
    {
        test_support::AcceptOfferedMedia(pSession, pvec);
    }
    void EvAnswerReady(IMspSession*, CVector<IMspMedia*>*) override {}
    void EvMediaResourceReservationComplete(IMspSession*) override {}

    test_support::CEngineSessionStandIn m_engine;
    IMspSession* m_pSession = nullptr;
    IMspMedia* m_pMedia = nullptr;
};

// The phone engine's call manager: hangs up every answered call, starts the next call when one
// ends, until the wanted number has been started. Runs on the engine core thread.
class CCaller : public IUaSspCallMgr
{
public:
    bool StartCall()
    {
        IUaSspCall* pCall = nullptr;
        if (QV_FAILED(
                CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, reinterpret_cast<void**>(&pCall))))
        {
            return false;
        }
        auto media = std::make_unique<CMedia>();
        pCall->SetManager(this);
        pCall->SetConfiguration(m_pUserConfig);
        pCall->SetMspSession(media->m_pSession);
        m_mapCalls[pCall] = std::move(media);
        ++m_uStarted;
        if (QV_FAILED(pCall->MakeCall(m_target, nullptr)))
        {
            ++m_uRefused;
            pCall->Abort(true);
            return false;
        }
        return true;
    }

    void EvCalled(IUaSspCall*, const CNameAddr&, const CNameAddr&, IEComUnknown*) override {}
    void EvProgress(IUaSspCall*, uint16_t, const CString&, const CNameAddr*) override {}
    void EvForkedCall(IUaSspCall*, IUaSspCall*) override {}
    void EvAnswered(IUaSspCall* pCall) override { pCall->TerminateCall(); }
    void EvFailed(IUaSspCall*, uint16_t, const CString&, unsigned int) override { ++m_uFailed; }
    void EvTerminated(IUaSspCall* pCall, ETerminationReason eReason) override
    {
        if (eReason == eREASON_LOCAL_TERMINATED)
        {
            ++m_uEnded;
        }
        else
        {
            ++m_uOtherEnds;
        }
        // The call keeps itself alive until its shutdown is over.
        auto it = m_mapCalls.find(pCall);
        if (it != m_mapCalls.end())
        {
            m_mapCalls.erase(it);
            pCall->ReleaseIfRef();
        }
        if (m_uStarted < m_uWanted)
        {
            StartCall();
        }
        m_uDone = m_uEnded + m_uOtherEnds;
    }
    void EvTransfereeTransferRequested(IUaSspCall*, const CNameAddr&) override {}
    void EvTransfereeTransferResult(IUaSspCall*, ETransferReport) override {}
    void EvTransferorTransferResult(IUaSspCall*, ETransferReport) override {}

    IEComUnknown* m_pUserConfig = nullptr;
    CNameAddr m_target;
    unsigned m_uWanted = 0;
    unsigned m_uStarted = 0;
    unsigned m_uEnded = 0;
    unsigned m_uOtherEnds = 0;
    unsigned m_uFailed = 0;
    unsigned m_uRefused = 0;
    std::atomic<unsigned> m_uDone{0};
    std::unordered_map<IUaSspCall*, std::unique_ptr<CMedia>> m_mapCalls;
};

void BM_OutgoingCallsToSippServer(benchmark::State& rState)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        rState.SkipWithError("sipp is not installed");
        return;
    }
    const unsigned uCalls = static_cast<unsigned>(rState.range(0));
    const unsigned uConcurrent = static_cast<unsigned>(rState.range(1));
    CSceUaSspInitializer::Initialize();
    CMspInitializer::Initialize();
    CSceEngineHarness engine;
    engine.SetUp();
    engine.Startup();
    const uint16_t uPort = engine.ListenUdp();
    ISceUserConfig* pUserConfig = nullptr;
    engine.Run([&] {
        CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&pUserConfig));
        if (pUserConfig != nullptr)
        {
            pUserConfig->SetUserAddress(Target(uPort, "bench"));
        }
    });

    for (auto _ : rState)
    {
        // A tree whose calls cannot place an INVITE ends every call at once: nothing to measure.
        bool bSignalling = true;
        engine.Run([&] {
            IUaSspCall* pProbe = nullptr;
            CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, reinterpret_cast<void**>(&pProbe));
            bSignalling = pProbe != nullptr && pProbe->Transfer(Target(5060)) != resFE_NOT_IMPLEMENTED;
            if (pProbe != nullptr)
            {
                pProbe->ReleaseIfRef();
            }
        });
        if (!bSignalling)
        {
            rState.SkipWithError("the call's session signalling is not built in this tree");
            break;
        }
        const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
        const std::string strDir = "/tmp/kv-bench-calls-" + std::to_string(getpid()) + "-" + std::to_string(uCalls);
        const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                       " && sipp -sn uas -t u1 -i 127.0.0.1 -p " + std::to_string(uSippPort) + " -mp " +
                                       std::to_string(test_support::FreeSippMediaPort()) + " -m " +
                                       std::to_string(uCalls) + " -nostdin -timeout 120 -trace_err > sipp.out 2>&1";
        int nStatus = -1;
        std::atomic<bool> bSippDone{false};
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bSippDone = true;
        });
        CSceEngineHarness::WaitUntil([&] { return bSippDone.load() || test_support::UdpPortTaken(uSippPort); });

        CCaller caller;
        caller.m_pUserConfig = pUserConfig;
        caller.m_target = Target(uSippPort);
        caller.m_uWanted = uCalls;
        const long lRssBefore = ResidentKb();
        const auto tStart = std::chrono::steady_clock::now();
        engine.Run([&] {
            for (unsigned u = 0; u < uConcurrent && u < uCalls; ++u)
            {
                caller.StartCall();
            }
        });
        CSceEngineHarness::WaitUntil([&] { return caller.m_uDone.load() >= uCalls; }, 300);
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        const long lRssAfter = ResidentKb();
        CSceEngineHarness::WaitUntil([&] { return bSippDone.load(); }, 30);
        peer.join();

        rState.SetIterationTime(dSeconds);
        rState.counters["calls_per_s"] = static_cast<double>(caller.m_uEnded) / dSeconds;
        rState.counters["calls_ended"] = caller.m_uEnded;
        rState.counters["other_ends"] = caller.m_uOtherEnds;
        rState.counters["failed"] = caller.m_uFailed;
        rState.counters["sipp_ok"] = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? 1 : 0;
        rState.counters["rss_growth_kb"] = static_cast<double>(lRssAfter - lRssBefore);
        unsigned uLeft = 0;
        engine.Run([&] {
            uLeft = static_cast<unsigned>(caller.m_mapCalls.size());
            caller.m_uWanted = 0;
            std::vector<IUaSspCall*> vecLeft;
            for (auto& rEntry : caller.m_mapCalls)
            {
                vecLeft.push_back(rEntry.first);
            }
            for (IUaSspCall* pCall : vecLeft)
            {
                pCall->Abort(true);
            }
        });
        rState.counters["calls_left"] = uLeft;
        rState.counters["request_contexts_left"] = CSipRequestContext::ms_uReqCtxCount.load();
        if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        {
            system(("rm -rf " + strDir).c_str());
        }
        else
        {
            rState.SetLabel("SIPp's log kept in " + strDir);
        }
    }

    engine.Run([&] {
        if (pUserConfig != nullptr)
        {
            pUserConfig->ReleaseIfRef();
        }
    });
    engine.TearDown();
    CMspInitializer::Finalize();
    CSceUaSspInitializer::Finalize();
}
}  // namespace

// Batches of 4000 calls with 20 under way, three times in one process: the counters are the
// last batch's, once pools and lingering transactions have reached their size (memory is flat
// when rss_growth_kb stays near 0).
BENCHMARK(BM_OutgoingCallsToSippServer)->Args({4000, 20})->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
