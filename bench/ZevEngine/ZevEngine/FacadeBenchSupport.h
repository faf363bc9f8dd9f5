// Shared by the benchmarks that run calls through the facade: the modules the engine needs, an
// interface sink that ignores its wake-ups, a polling wait, the draining of the facade's events
// (each one's numbers, handle and owned parameters read and released), SIPp (its built-in server
// or a scenario) as the called party, the facade registered at a Kamailio of its own, and the
// start of a benchmark that needs SIPp and Kamailio.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

namespace facade_bench
{
typedef CZevClientManager CFacade;

inline bool StartModules()
{
    static const bool s_bStarted =
        QV_SUCCEEDED(CFrameworkInitializer::Initialize()) && QV_SUCCEEDED(CSceUaSspInitializer::Initialize()) &&
        QV_SUCCEEDED(CMspInitializer::Initialize()) && QV_SUCCEEDED(CMteiInitializer::Initialize()) &&
        QV_SUCCEEDED(CKeepAliveAsyncSocket::InitializeCKeepAliveAsyncSocket());
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    return s_bStarted;
}

// For a benchmark against SIPp and Kamailio on this host: skips it unless both are installed and
// the modules start, else makes it a temporary directory, /tmp/kv-bench-<name>.XXXXXX/ in rstrDir.
inline bool StartWireBench(benchmark::State& state, const char* pszName, std::string& rstrDir)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0 || !CKamailioRegistrar::Installed())
    {
        state.SkipWithError("sipp or kamailio is not installed");
        return false;
    }
    if (!StartModules())
    {
        state.SkipWithError("modules");
        return false;
    }
    std::string strTemplate = std::string("/tmp/kv-bench-") + pszName + ".XXXXXX";
    if (mkdtemp(strTemplate.data()) == nullptr)
    {
        state.SkipWithError("mkdtemp");
        return false;
    }
    rstrDir = strTemplate + "/";
    return true;
}

class CSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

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

// One event as the benchmarks look at it: its signal, its call handle and its first number.
struct SEvent
{
    uint32_t m_uId;
    void* m_pCall;
    uint32_t m_uFirst;
};

// Hands every queued event to fnEvent(const SEvent&), releasing what each one owns.
template <typename F>
void DrainEvents(CFacade* pFacade, F&& fnEvent)
{
    for (CMarshaler* p = pFacade->GetNextEvent(); p != nullptr; p = pFacade->GetNextEvent())
    {
        SEvent stEvent = {0, nullptr, 0};
        p->Extract(&stEvent.m_uId, sizeof(stEvent.m_uId));
        bool bFirstNumber = true;
        const CFacade::EParameter* pe = CFacade::GetSignalParameters(static_cast<CFacade::ESignalID>(stEvent.m_uId));
        for (; pe != nullptr && *pe != CFacade::ePARAM_END; ++pe)
        {
            if (*pe == CFacade::ePARAM_U32)
            {
                uint32_t u = 0;
                p->Extract(&u, sizeof(u));
                stEvent.m_uFirst = bFirstNumber ? u : stEvent.m_uFirst;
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
                stEvent.m_pCall = pv;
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
        fnEvent(stEvent);
    }
}

// SIPp with the arguments, run in the folder (its output and screen there); its process id, or -1.
inline pid_t RunSipp(const std::string& rstrDir, std::vector<std::string> vecArgs)
{
    mkdir(rstrDir.c_str(), 0700);
    vecArgs.insert(vecArgs.begin(), "sipp");
    std::vector<char*> vecArgv;
    for (std::string& rstr : vecArgs)
    {
        vecArgv.push_back(rstr.data());
    }
    vecArgv.push_back(nullptr);
    const pid_t nSipp = fork();
    if (nSipp == 0)
    {
        if (chdir(rstrDir.c_str()) != 0 || freopen("sipp.out", "w", stdout) == nullptr ||
            freopen("sipp.out", "a", stderr) == nullptr)
        {
            _exit(126);
        }
        execvp("sipp", vecArgv.data());
        _exit(127);
    }
    return nSipp;
}

// SIPp on 127.0.0.1:uPort with the arguments (its scenario among them), run in the folder (its
// output and screen there). Its process id once it listens, or -1.
inline pid_t StartSipp(const std::string& rstrDir, uint16_t uPort, const std::vector<std::string>& rvecArguments)
{
    std::vector<std::string> vecArgs = {"-t",       "u1",           "-i", "127.0.0.1", "-p", std::to_string(uPort),
                                        "-nostdin", "-trace_screen"};
    vecArgs.insert(vecArgs.end(), rvecArguments.begin(), rvecArguments.end());
    const pid_t nSipp = RunSipp(rstrDir, vecArgs);
    if (nSipp < 0 || !WaitFor([&] { return test_support::UdpPortTaken(uPort); }, 10000))
    {
        return -1;
    }
    return nSipp;
}

// SIPp's built-in server, which answers every call, with the extra arguments.
inline pid_t StartSippUas(const std::string& rstrDir, uint16_t uPort, std::vector<std::string> vecExtra)
{
    vecExtra.insert(vecExtra.begin(), {"-sn", "uas"});
    return StartSipp(rstrDir, uPort, vecExtra);
}

// Ends SIPp: SIGUSR1 has it write its last screen; SIGKILL after 5 s.
inline void StopSipp(pid_t nSipp)
{
    if (nSipp <= 0)
    {
        return;
    }
    kill(nSipp, SIGUSR1);
    if (!WaitFor([&] { return waitpid(nSipp, nullptr, WNOHANG) == nSipp; }, 5000))
    {
        kill(nSipp, SIGKILL);
        waitpid(nSipp, nullptr, 0);
    }
}

// The facade with one account ("alice", MWI off) registered at a Kamailio of its own in the
// folder's "kamailio", which relays every other request to 127.0.0.1:uRelayPort.
class CRegisteredFacade
{
public:
    CRegisteredFacade() = default;
    CRegisteredFacade(const CRegisteredFacade&) = delete;
    CRegisteredFacade& operator=(const CRegisteredFacade&) = delete;
    ~CRegisteredFacade() { Stop(); }

    // Empty once registered, else what went wrong.
    std::string Start(const std::string& rstrDir, uint16_t uRelayPort, uint16_t uRtpFirst, uint16_t uRtpLast)
    {
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.EnableControl();
        m_kamailio.SetRelayPort(uRelayPort);
        if (!m_kamailio.Start(rstrDir + "kamailio", m_port.GetPort(), 2) ||
            !WaitFor([&] { return access((rstrDir + "kamailio/ctl").c_str(), F_OK) == 0; }, 10000))
        {
            return "kamailio";
        }
        m_pFacade = new CFacade();
        m_pFacade->Initialize("Kavelo-vumo/bench", false, rstrDir.c_str(), &m_sink);
        CZezuzAccountSettings* pAccount = m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
        m_uLocalPort = uLocal;
        pAccount->SetLocalSipPortRangeStart(uLocal);
        pAccount->SetLocalSipPortRangeEnd(uLocal);
        pAccount->SetRtpPorts(uRtpFirst, uRtpLast);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        if (QV_FAILED(m_pFacade->StartEngine(nullptr)))
        {
            return "engine";
        }
        m_bEngineStarted = true;
        m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        return WaitFor(
                   [&] {
                       Drain();
                       return m_bRegistered;
                   },
                   10000)
                   ? std::string()
                   : std::string("not registered");
    }

    // Hands each event to fnEvent after noting the registration and the engine's end.
    template <typename F>
    void Drain(F&& fnEvent)
    {
        DrainEvents(m_pFacade, [&](const SEvent& rEvent) {
            m_bRegistered = m_bRegistered || (rEvent.m_uId == CFacade::eREGISTRATION_STATUS && rEvent.m_uFirst == 2);
            m_bFinalized = m_bFinalized || rEvent.m_uId == CFacade::eZUREZADE_ENGINE_FINALIZED;
            fnEvent(rEvent);
        });
    }
    void Drain()
    {
        Drain([](const SEvent&) {});
    }

    // Stops the engine, waits for its end, then stops Kamailio.
    void Stop()
    {
        if (m_pFacade != nullptr)
        {
            if (m_bEngineStarted)
            {
                m_pFacade->StopEngineA();
                WaitFor(
                    [&] {
                        Drain();
                        return m_bFinalized;
                    },
                    10000);
            }
            m_pFacade->Finalize();
            m_pFacade = nullptr;
        }
        m_kamailio.Stop();
    }

    CFacade* operator->() const { return m_pFacade; }
    CFacade* Get() const { return m_pFacade; }
    // The engine's SIP port, and Kamailio's.
    uint16_t GetLocalPort() const { return m_uLocalPort; }
    uint16_t GetRegistrarPort() const { return m_port.GetPort(); }

private:
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CSink m_sink;
    CFacade* m_pFacade = nullptr;
    uint16_t m_uLocalPort = 0;
    bool m_bEngineStarted = false;
    bool m_bRegistered = false;
    bool m_bFinalized = false;
};
}  // namespace facade_bench
