// Accounts registered per second through the whole engine against one SIPp registrar on
// 127.0.0.1 that challenges every REGISTER (digest, qop auth) and checks the answer with its own
// verifyauth: per iteration a batch of accounts (user configuration, registration component)
// is created and registered at once on the engine core thread; the iteration ends when every
// one reported eREG_REGISTERED or eREG_FAILED, then the batch is terminated and released.
// Counters: accounts per second (wall time) and failures, which must stay 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistration.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationMgr.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "support/LoopbackPort.h"
#include "support/SceEngineHarness.h"

namespace
{
// An engine with a UDP listener and an external SIPp process are started, then batches of accounts
// are registered and timed. Engine objects are handled inside pRunner->Run, on the core thread,
// while the benchmark thread polls atomics that the callbacks set. CCounter adds up results over
// all batches, so each batch waits for the total to grow by its own size. Start-up problems are
// kept in flags and reported in the loop, so the clean-up after it still runs.
constexpr unsigned uBATCH = 250;
// SIPp is told the total in advance, 250 * 8 = 2000 calls, so the benchmark has to run exactly
// this many iterations. With fewer, SIPp would sit waiting until its time-out.
constexpr unsigned uITERATIONS = 8;

class CListenUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket&) override {}
    void EvShutdownCompleted() override {}
    // The result is stored before the flag, so a thread that sees m_bDone set also reads the final
    // result.
    void EvCommandResult(int nResult, void*) override
    {
        m_nResult = nResult;
        m_bDone = true;
    }
    std::atomic<bool> m_bDone{false};
    // Starts at a value other than 0, because 0 is what the start-up check takes as success.
    std::atomic<int> m_nResult{-1};
};

class CCounter : public IUaSspRegistrationMgr
{
public:
    // A rejected registration counts as failed; other states are ignored, since they do not settle
    // an account's outcome.
    void EvRegistrationStatus(IUaSspRegistration*, EStatus eStatus) override
    {
        if (eStatus == eREG_REGISTERED)
        {
            ++m_uRegistered;
        }
        else if (eStatus == eREG_FAILED || eStatus == eREG_REJECTED)
        {
            ++m_uFailed;
        }
    }
    void EvInternalSubscriberCreated(IUaSspRegistration*, ISceSubscriber*) override {}
    std::atomic<unsigned> m_uRegistered{0};
    std::atomic<unsigned> m_uFailed{0};
};

class CShutdown : public ISceShutdownMgr
{
public:
    void EvOnShutdownCompleted(void*) override { m_bDone = true; }
    std::atomic<bool> m_bDone{false};
};

// The condition is tested before the clock, so one that already holds returns true at once. The
// polling step can add some 200 microseconds to a timed batch.
template <typename F>
bool WaitUntil(F&& fnCondition, int nSeconds)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fnCondition())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_AccountsRegisteredWithDigest(benchmark::State& rState)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        rState.SkipWithError("sipp is not installed");
        return;
    }
    if (QV_FAILED(CSceUaSspInitializer::Initialize()))
    {
        rState.SkipWithError("the engine did not initialize");
        return;
    }
    QvTraceSetNewOutputHandler(nullptr);
    IActivationService* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService, reinterpret_cast<void**>(&pThread));
    pThread->Activate("SCE Core Thread", 0, CThread::eNORMAL);
    sce_test::CCoreRunner* pRunner = new sce_test::CCoreRunner;
    pRunner->Activate(pThread);
    ISceCoreConfig* pCore = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pCore));
    // Starts as a failure and is overwritten by each step. Every later step runs only if the one
    // before it succeeded.
    QvResult res = resFE_FAIL;
    pRunner->Run([&] {
        res = pCore->SetSceThread(pThread);
        if (QV_SUCCEEDED(res))
        {
            res = pCore->Startup();
        }
    });
    CListenUser listen;
    const uint16_t uLocalPort = test_support::FreePort(SOCK_DGRAM);
    if (res == resS_OK)
    {
        pRunner->Run([&] {
            ISipCoreConfig* pStack = nullptr;
            CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, reinterpret_cast<void**>(&pStack));
            void* opqAddress = nullptr;
            void* opqListen = nullptr;
            res = pStack->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress);
            if (res == resS_OK)
            {
                // ListenA reports its outcome later through EvCommandResult, so the listener
                // object must outlive this block.
                res = pStack->ListenA(opqAddress, uLocalPort, eUDP, &listen, nullptr, opqListen);
            }
            pStack->ReleaseIfRef();
        });
    }
    // The conditions are evaluated in order: after a failed start-up there is no ten-second wait
    // for a result that cannot come.
    const bool bListening =
        res == resS_OK && WaitUntil([&] { return listen.m_bDone.load(); }, 10) && listen.m_nResult == 0;

    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strDir = "/tmp/kv-bench-reg-" + std::to_string(getpid());
    // The directory name holds the process id, which keeps the logs of parallel runs apart. SIPp's
    // own time-out of 120 seconds bounds the join further down.
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA
                                   "/sip/sipp/ua-uas-register-verifyauth.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uSippPort) + " -m " + std::to_string(uBATCH * uITERATIONS) +
                                   " -buff_size 4194304 -nostdin -timeout 120 -timeout_error > sipp.out 2>&1";
    std::atomic<bool> bSippDone{false};
    int nSippStatus = -1;
    // system() blocks until SIPp exits, so it needs a thread of its own. The exit status is a
    // plain int and is read only after the join.
    std::thread peer([&] {
        nSippStatus = system(strCommand.c_str());
        bSippDone = true;
    });
    // The wait also ends when SIPp exits early, for instance on a bad scenario; the last test
    // tells that case from a port that is really in use.
    const bool bSippUp =
        WaitUntil([&] { return bSippDone.load() || test_support::UdpPortTaken(uSippPort); }, 10) && !bSippDone;

    CCounter counter;
    unsigned uTotal = 0;
    for (auto _ : rState)
    {
        if (!bListening || !bSippUp)
        {
            rState.SkipWithError("the engine or SIPp did not start");
            break;
        }
        std::vector<ISceUserConfig*> vecpUsers(uBATCH, nullptr);
        std::vector<IUaSspRegistration*> vecpRegistrations(uBATCH, nullptr);
        // The counters are never reset. If 250 accounts are settled before the second batch, that
        // batch waits until the sum reaches 500.
        const unsigned uBefore = counter.m_uRegistered + counter.m_uFailed;
        pRunner->Run([&] {
            for (unsigned u = 0; u < uBATCH; ++u)
            {
                CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                   reinterpret_cast<void**>(&vecpUsers[u]));
                CNameAddr address;
                // Every account uses the same address and credentials; what differs is the
                // configuration and registration object of each.
                address.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
                vecpUsers[u]->SetUserAddress(address);
                ISceUserAuthentication* pAuth = nullptr;
                vecpUsers[u]->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&pAuth));
                pAuth->AddCredentials(CString("kavelo.test"), CString("alice"), CString("s3cret"), CString("ALL"));
                // Each interface obtained through QueryIf is released after use. The pointer in
                // vecpUsers keeps the configuration alive until the batch is cleaned up.
                pAuth->ReleaseIfRef();
                IUaSspRegistrationConfig* pConfig = nullptr;
                vecpUsers[u]->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pConfig));
                // Requests go to SIPp's port on the loopback address, not to the domain in the
                // account's address.
                pConfig->AddRegistrar(new CHostPort(CString("127.0.0.1"), uSippPort));
                pConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_OFF);
                pConfig->ReleaseIfRef();
                CreateEComInstance(&CLSID_CUaSspRegistration, nullptr, &IID_IUaSspRegistration,
                                   reinterpret_cast<void**>(&vecpRegistrations[u]));
                // The manager and the configuration must be in place before Register, which starts
                // the work that reports to them.
                vecpRegistrations[u]->SetManager(&counter);
                vecpRegistrations[u]->SetConfiguration(vecpUsers[u]);
                vecpRegistrations[u]->Register();
            }
        });
        // The return value is not needed: accounts that reported nothing within 60 seconds show up
        // in the failures counter, because uTotal includes them.
        WaitUntil([&] { return counter.m_uRegistered + counter.m_uFailed >= uBefore + uBATCH; }, 60);
        uTotal += uBATCH;
        // Terminating and releasing the batch is kept out of the measured time.
        rState.PauseTiming();
        pRunner->Run([&] {
            for (unsigned u = 0; u < uBATCH; ++u)
            {
                vecpRegistrations[u]->SetManager(&counter);
                vecpRegistrations[u]->Terminate(false);
                vecpRegistrations[u]->ReleaseIfRef();
                vecpUsers[u]->ReleaseIfRef();
            }
        });
        rState.ResumeTiming();
    }
    // The total is divided by the measured time: 2000 accounts in 4 seconds give 500.
    rState.counters["accounts/s"] = benchmark::Counter(uTotal, benchmark::Counter::kIsRate);
    // Silent accounts are added to the reported failures. With 2000 started, 1990 registered and 6
    // failed, this is 6 + (2000 - 1990 - 6) = 10.
    rState.counters["failures"] =
        static_cast<double>(counter.m_uFailed.load() + (uTotal - counter.m_uRegistered - counter.m_uFailed.load()));

    // SIPp ends on its own: after its last call, or at its time-out.
    peer.join();
    // The counter appears only when SIPp was killed or returned an error, and then its directory
    // is kept for inspection.
    if (!WIFEXITED(nSippStatus) || WEXITSTATUS(nSippStatus) != 0)
    {
        rState.counters["sipp_failed"] = 1;
    }
    else
    {
        system(("rm -rf " + strDir).c_str());
    }
    // Shutdown finishes asynchronously, so this object has to stay in scope until the flag is set
    // or the wait runs out.
    CShutdown shutdown;
    pRunner->Run([&] { pCore->ShutdownA(&shutdown, nullptr); });
    WaitUntil([&] { return shutdown.m_bDone.load(); }, 20);
    // The core configuration is released on the core thread, which needs the runner. Only then do
    // the runner and, after it, its thread go.
    pRunner->Run([&] { pCore->ReleaseIfRef(); });
    pRunner->Release();
    pThread->ReleaseIfRef();
    CSceUaSspInitializer::Finalize();
}
// The work happens on other threads and in SIPp's process, so wall time is used and not the CPU
// time of the waiting benchmark thread.
BENCHMARK(BM_AccountsRegisteredWithDigest)->Iterations(uITERATIONS)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
