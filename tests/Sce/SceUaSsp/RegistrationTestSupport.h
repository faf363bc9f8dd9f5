// Shared fixture of the registration tests: the started engine on its core thread with a UDP
// listener on 127.0.0.1, a test clock, SIPp registrars on free ports, one account (user
// configuration with its registration part) and a registration component with a recording
// manager.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AssertRecorder.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistration.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationMgr.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "support/SceEngineHarness.h"

namespace reg_test
{
using sce_test::CSceEngineHarness;
using EStatus = IUaSspRegistrationMgr::EStatus;

// The engine set up, started and listening on UDP 127.0.0.1 (ruPort). KV_TRACE=/Sce (a trace
// path) shows that subtree on standard output while debugging.
inline void StartEngineOnUdp(CSceEngineHarness& rEngine, uint16_t& ruPort)
{
    ASSERT_NO_FATAL_FAILURE(rEngine.SetUp());
    if (const char* pszPath = getenv("KV_TRACE"))
    {
        QvTraceAddOutputHandler(&QvTraceToStdout);
        QvTraceEnableNode(pszPath, true);
    }
    ASSERT_EQ(resS_OK, rEngine.Startup());
    ruPort = rEngine.ListenUdp();
    ASSERT_NE(0u, ruPort);
}

// Whether the UDP port on 127.0.0.1 is held by a process this test started (a child or a child's
// child, as SIPp under the shell is): a port found free may be taken by another program before
// SIPp binds it, and SIPp then ends at once while the port still looks taken.
inline bool UdpPortHeldByOurChild(uint16_t uPort)
{
    FILE* pPipe = popen(("ss -Hlunp 'sport = :" + std::to_string(uPort) + "' 2>/dev/null").c_str(), "r");
    if (pPipe == nullptr)
    {
        return false;
    }
    std::string strOut;
    char acBuffer[512];
    while (fgets(acBuffer, sizeof(acBuffer), pPipe) != nullptr)
    {
        strOut += acBuffer;
    }
    pclose(pPipe);
    for (size_t uPos = strOut.find("pid="); uPos != std::string::npos; uPos = strOut.find("pid=", uPos + 4))
    {
        long nPid = strtol(strOut.c_str() + uPos + 4, nullptr, 10);
        for (unsigned uLevel = 0; uLevel < 3 && nPid > 1; ++uLevel)
        {
            std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
            std::string strStat;
            std::getline(stat, strStat);
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const size_t uEnd = strStat.rfind(')');
            if (uEnd == std::string::npos || uEnd + 4 >= strStat.size())
            {
                break;
            }
            nPid = strtol(strStat.c_str() + uEnd + 4, nullptr, 10);
            if (nPid == static_cast<long>(getpid()))
            {
                return true;
            }
        }
    }
    return false;
}

// Every status in arrival order; read from the test thread.
class CStatusRecorder : public IUaSspRegistrationMgr
{
public:
    void EvRegistrationStatus(IUaSspRegistration*, EStatus eStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.push_back(eStatus);
    }
    void EvInternalSubscriberCreated(IUaSspRegistration*, ISceSubscriber*) override { ++m_uSubscribersCreated; }
    std::atomic<unsigned> m_uSubscribersCreated{0};
    std::vector<EStatus> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStatuses;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.clear();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStatuses.size();
    }

private:
    std::mutex m_mutex;
    std::vector<EStatus> m_vecStatuses;
};

// One SIPp registrar on a free port of 127.0.0.1.
struct SSipp
{
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    int m_nStatus = -1;
    uint16_t m_uPort = 0;
    std::string m_strDir;

    ~SSipp()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
};

class CRegistrationTest : public ::testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    void SetUp() override
    {
        if (system("command -v sipp >/dev/null 2>&1") != 0)
        {
            m_bNoSipp = true;
        }
        // Installed before any thread waits, so that every timer of the engine runs on it.
        m_pClock = std::make_unique<CTestClock>(1000000);
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_NO_FATAL_FAILURE(StartEngineOnUdp(m_engine, m_uLocalPort));
        m_assertWatch.Start();
    }

    void TearDown() override
    {
        m_engine.Run([&] {
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->ReleaseIfRef();
                m_pRegistration = nullptr;
            }
            if (m_pUser != nullptr)
            {
                m_pUser->ReleaseIfRef();
                m_pUser = nullptr;
            }
        });
        // Transactions end on their timers: move the clock until every request context is gone.
        for (unsigned u = 0; u < 400 && CSipRequestContext::ms_uReqCtxCount.load() != 0; ++u)
        {
            m_pClock->AdvanceMs(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
        m_vecpSipp.clear();
        m_engine.TearDown();
        CSceUaSspInitializer::Finalize();
        m_pClock.reset();
        m_assertWatch.Check();
    }

    // A fresh engine and recorder for the next case of a table.
    void Restart()
    {
        TearDown();
        m_recorder.Reset();
        SetUp();
    }

    // Starts SIPp with a scenario and the values of its placeholders; the registrar's port, 0 when it did not bind.
    SSipp& StartSipp(const char* pszScenario, const std::map<std::string, std::string>& rmapKeys)
    {
        m_vecpSipp.push_back(std::make_unique<SSipp>());
        SSipp& rSipp = *m_vecpSipp.back();
        std::ifstream in(std::string(KV_TEST_DATA) + "/sip/sipp/" + pszScenario + ".xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string strScenario = text.str();
        for (const auto& rKey : rmapKeys)
        {
            const std::string strPlaceholder = "@" + rKey.first + "@";
            for (size_t uPos = strScenario.find(strPlaceholder); uPos != std::string::npos;
                 uPos = strScenario.find(strPlaceholder, uPos + rKey.second.size()))
            {
                strScenario.replace(uPos, strPlaceholder.size(), rKey.second);
            }
        }
        // Another port when someone else took the one found free before SIPp could bind it.
        for (unsigned uTry = 0; uTry < 5 && rSipp.m_uPort == 0; ++uTry)
        {
            if (rSipp.m_thread.joinable())
            {
                rSipp.m_thread.join();
                system(("rm -rf " + rSipp.m_strDir).c_str());
            }
            rSipp.m_bDone = false;
            const uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
            rSipp.m_strDir = std::string(::testing::TempDir()) + "/sipp-reg-" + std::to_string(getpid()) + "-" +
                             std::to_string(uPort);
            // The scenario with its @name@ placeholders filled in, in the peer's own folder.
            system(("mkdir -p " + rSipp.m_strDir).c_str());
            std::ofstream(rSipp.m_strDir + "/scenario.xml") << strScenario;
            const std::string strCommand = "cd " + rSipp.m_strDir + " && sipp -sf scenario.xml -t u1 -i 127.0.0.1 -p " +
                                           std::to_string(uPort) +
                                           " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
            SSipp* pSipp = &rSipp;
            rSipp.m_thread = std::thread([pSipp, strCommand] {
                pSipp->m_nStatus = system(strCommand.c_str());
                pSipp->m_bDone = true;
            });
            if (CSceEngineHarness::WaitUntil([&] { return rSipp.m_bDone.load() || UdpPortHeldByOurChild(uPort); }) &&
                !rSipp.m_bDone)
            {
                rSipp.m_uPort = uPort;
            }
        }
        return rSipp;
    }

    // SIPp ended on its own and passed its scenario.
    static void ExpectPassed(SSipp& rSipp)
    {
        EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return rSipp.m_bDone.load(); }, 30));
        if (rSipp.m_thread.joinable())
        {
            rSipp.m_thread.join();
        }
        const bool bPassed = WIFEXITED(rSipp.m_nStatus) && WEXITSTATUS(rSipp.m_nStatus) == 0;
        EXPECT_TRUE(bPassed) << "see " << rSipp.m_strDir;
        if (bPassed)
        {
            system(("rm -rf " + rSipp.m_strDir).c_str());
        }
    }

    // The account alice@kavelo.test (password s3cret) with its registrars, then the registration
    // component configured for it. Returns SetConfiguration's result.
    QvResult NewAccount(const std::vector<uint16_t>& rvecPorts, unsigned uRetryDelay,
                        ISceUserConfig::EServiceRouteTreatment eTreatment = ISceUserConfig::eSERVICE_ROUTE_DEFAULT,
                        const std::function<void(ISceUserConfig*)>& rfnPrepare = nullptr)
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            // What the call and message-waiting packages announce in a full engine.
            for (ESipMethodType eMethod : {eSIPMETHODTYPE_INVITE, eSIPMETHODTYPE_ACK, eSIPMETHODTYPE_BYE,
                                           eSIPMETHODTYPE_CANCEL, eSIPMETHODTYPE_NOTIFY})
            {
                m_engine.m_pConfig->RegisterSupportedMethod(eMethod);
            }
            m_engine.m_pConfig->RegisterSupportedEvent(eSIPEVENTTYPE_MESSAGE_SUMMARY);
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                                  reinterpret_cast<void**>(&m_pUser)));
            CNameAddr address;
            address.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            m_pUser->SetUserAddress(address);
            m_pUser->SetInstanceId(CString("urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6"));
            m_pUser->SetServiceRouteTreatment(eTreatment);
            ISceUserAuthentication* pAuth = nullptr;
            ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&pAuth)));
            pAuth->AddCredentials(CString("kavelo.test"), CString("alice"), CString("s3cret"), CString("ALL"));
            pAuth->ReleaseIfRef();
            IUaSspRegistrationConfig* pConfig = nullptr;
            ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pConfig)));
            for (uint16_t uPort : rvecPorts)
            {
                pConfig->AddRegistrar(new CHostPort(CString("127.0.0.1"), uPort));
            }
            pConfig->SetRegistrationRetryDelay(uRetryDelay);
            pConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_OFF);
            pConfig->ReleaseIfRef();
            if (rfnPrepare)
            {
                rfnPrepare(m_pUser);
            }
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspRegistration, nullptr, &IID_IUaSspRegistration,
                                                  reinterpret_cast<void**>(&m_pRegistration)));
            EXPECT_EQ(resS_OK, m_pRegistration->SetManager(&m_recorder));
            res = m_pRegistration->SetConfiguration(m_pUser);
        });
        return res;
    }

    QvResult Register()
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] { res = m_pRegistration->Register(); });
        return res;
    }

    // Waits (real time) until n statuses arrived.
    bool WaitForStatuses(size_t uCount)
    {
        return CSceEngineHarness::WaitUntil([&] { return m_recorder.Count() >= uCount; }, 15);
    }

    // Lets a moment of real time pass, for what must not happen.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    // After the clock moved: a timer of the core thread due by now fires before a run posted
    // there, so on return what it reports has been reported.
    void FenceCoreThread()
    {
        m_engine.Run([] {});
    }

    std::unique_ptr<CTestClock> m_pClock;
    CSceEngineHarness m_engine;
    uint16_t m_uLocalPort = 0;
    bool m_bNoSipp = false;
    std::vector<std::unique_ptr<SSipp>> m_vecpSipp;
    ISceUserConfig* m_pUser = nullptr;
    IUaSspRegistration* m_pRegistration = nullptr;
    CStatusRecorder m_recorder;
};

inline std::vector<EStatus> Statuses(std::initializer_list<EStatus> list)
{
    return std::vector<EStatus>(list);
}
}  // namespace reg_test
