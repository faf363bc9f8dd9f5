// Test support: plays the phone engine towards the client engine. It runs the engine core's
// initializer, gives the engine a "SCE Core Thread" of its own, runs test steps there (as the
// phone engine calls the engine), listens on 127.0.0.1, and records the shutdown's end.
// Recording users and request handlers with scripted replies stand for the engine's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceCore/ISceShutdownMgr.h"
#include "Sce/SceCore/ISceUser.h"
#include "Sce/Startup/CSceCoreComponentsInitializer.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "support/LoopbackPort.h"
#include "support/WaitUntil.h"

namespace sce_test
{
// Runs test steps on the engine's core thread and waits for them.
class CCoreRunner : public CEventDriven
{
public:
    void Run(const std::function<void()>& rfn)
    {
        m_fn = rfn;
        PostMessage(true, 1, nullptr);
        m_fn = nullptr;
    }
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        if (uMessage == 1)
        {
            m_fn();
            return;
        }
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
    }
    void Stop() { Release(); }

private:
    std::function<void()> m_fn;
};

class CShutdownRecorder : public ISceShutdownMgr
{
public:
    void EvOnShutdownCompleted(void* pOpaque) override
    {
        m_pOpaque = pOpaque;
        ++m_uCompleted;
    }
    std::atomic<unsigned> m_uCompleted{0};
    void* m_pOpaque = nullptr;
};

// The listening results of the stack.
class CListenUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket&) override {}
    void EvShutdownCompleted() override {}
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    std::vector<int> m_vecResults;
};

// A user with a scripted answer: result, refusal code, and whether it hands over a configuration.
class CScriptedUser : public ISceUser
{
public:
    QvResult CanHandleRequest(const CSipPacket& rRequest, uint16_t& ruResponse, IEComUnknown*& rpUserConfig) override
    {
        m_vecSeen.push_back(std::string(rRequest.GetRequestLine()->GetMethodToken().CStr()));
        ruResponse = m_uResponse;
        if (m_pConfig != nullptr)
        {
            m_pConfig->AddIfRef();
            rpUserConfig = m_pConfig;
        }
        return m_res;
    }
    QvResult m_res = resFE_FAIL;
    uint16_t m_uResponse = 0;
    IEComUnknown* m_pConfig = nullptr;
    std::vector<std::string> m_vecSeen;
};

// A request handler with a scripted result that logs its name into a shared list.
class CRecordingHandler : public CEComUnknown, public ISceRequestHandler
{
public:
    CRecordingHandler(const char* pszName, QvResult res, std::vector<std::string>& rvecLog)
        : CEComUnknown(nullptr), m_strName(pszName), m_res(res), m_rvecLog(rvecLog)
    {
    }
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
        {
            *ppInterface = static_cast<ISceRequestHandler*>(this);
            NonDelegatingAddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) override
    {
        m_rvecLog.push_back(m_strName + " " + rRequest.GetRequestLine()->GetMethodToken().CStr() +
                            (pUserConfig != nullptr ? " with config" : ""));
        return m_res;
    }

    std::string m_strName;
    QvResult m_res;
    std::vector<std::string>& m_rvecLog;
};

class CSceEngineHarness
{
public:
    // Initializes the engine core, its core thread and the engine's thread settings.
    void SetUp()
    {
        ASSERT_EQ(resS_OK, CSceCoreComponentsInitializer::Initialize());
        // The services the user list attaches, until the stack's initializer registers them:
        // each registered here (and finalised at the end) only when it is not yet.
        struct SService
        {
            QvResult (*pfnInitialize)();
            void (*pfnFinalize)();
        };
        for (const SService& r :
             {SService{&CSipUserAgentSvc::InitializeCSipUserAgentSvc, &CSipUserAgentSvc::FinalizeCSipUserAgentSvc},
              SService{&CSipGenericSvc::InitializeCSipGenericSvc, &CSipGenericSvc::FinalizeCSipGenericSvc},
              SService{&CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc,
                       &CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc},
              SService{&CSipServerLocationSvc::InitializeCSipServerLocationSvc,
                       &CSipServerLocationSvc::FinalizeCSipServerLocationSvc}})
        {
            if (QV_SUCCEEDED(r.pfnInitialize()))
            {
                m_vecpfnFinalize.push_back(r.pfnFinalize);
            }
        }
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, m_pThread->Activate("SCE Core Thread", 0, CThread::eNORMAL));
        m_pRunner = new CCoreRunner;
        ASSERT_EQ(resS_OK, m_pRunner->Activate(m_pThread));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
        QvResult res = resFE_FAIL;
        Run([&] { res = m_pConfig->SetSceThread(m_pThread); });
        ASSERT_EQ(resS_OK, res);
    }

    void TearDown()
    {
        if (m_pConfig != nullptr && IsStarted())
        {
            Shutdown();
        }
        if (m_pConfig != nullptr)
        {
            Run([&] { m_pConfig->ReleaseIfRef(); });
            m_pConfig = nullptr;
        }
        if (m_pRunner != nullptr)
        {
            m_pRunner->Stop();
            m_pRunner = nullptr;
        }
        // The framework's finalisation waits for the core thread, which ends with its last reference.
        if (m_pThread != nullptr)
        {
            m_pThread->ReleaseIfRef();
            m_pThread = nullptr;
        }
        for (auto it = m_vecpfnFinalize.rbegin(); it != m_vecpfnFinalize.rend(); ++it)
        {
            (*it)();
        }
        m_vecpfnFinalize.clear();
        CSceCoreComponentsInitializer::Finalize();
    }

    void Run(const std::function<void()>& rfn) { m_pRunner->Run(rfn); }

    // The phone engine hands the engine its thread at every start: the stack's shutdown lets
    // its threads go.
    QvResult Startup()
    {
        QvResult res = resS_OK;
        Run([&] {
            if (g_pCoreThread == nullptr)
            {
                res = m_pConfig->SetSceThread(m_pThread);
            }
            if (res == resS_OK)
            {
                res = m_pConfig->Startup();
            }
        });
        return res;
    }

    static bool IsStarted() { return (CSceCoreConfig::GetState() & CSceCoreConfig::eSTATE_STARTED) != 0; }

    // ShutdownA and the wait for its end; false when it did not end in time.
    bool Shutdown()
    {
        const unsigned uBefore = m_shutdown.m_uCompleted;
        QvResult res = resFE_FAIL;
        Run([&] { res = m_pConfig->ShutdownA(&m_shutdown, this); });
        if (res != resS_OK)
        {
            return false;
        }
        return WaitUntil([&] { return m_shutdown.m_uCompleted > uBefore; });
    }

    // Listens on UDP 127.0.0.1 at a free port of the started stack; 0 on failure.
    uint16_t ListenUdp()
    {
        uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
        QvResult res = resFE_FAIL;
        Run([&] {
            ISipCoreConfig* pStack = nullptr;
            CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, reinterpret_cast<void**>(&pStack));
            void* opqAddress = nullptr;
            res = pStack->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress);
            m_opqLocalAddress = opqAddress;
            void* opqListen = nullptr;
            if (res == resS_OK)
            {
                res = pStack->ListenA(opqAddress, uPort, eUDP, &m_listen, nullptr, opqListen);
            }
            pStack->ReleaseIfRef();
        });
        if (res != resS_OK || !WaitUntil([&] {
                bool bDone = false;
                Run([&] { bDone = !m_listen.m_vecResults.empty(); });
                return bDone;
            }))
        {
            return 0;
        }
        int nResult = -1;
        Run([&] {
            nResult = m_listen.m_vecResults.back();
            m_listen.m_vecResults.clear();
        });
        return nResult == 0 ? uPort : 0;
    }

    template <typename F>
    static bool WaitUntil(F&& fnCondition, int nSeconds = 30)
    {
        return test_support::WaitUntil(std::forward<F>(fnCondition), nSeconds);
    }

    IActivationService* m_pThread = nullptr;
    CCoreRunner* m_pRunner = nullptr;
    ISceCoreConfig* m_pConfig = nullptr;
    CShutdownRecorder m_shutdown;
    CListenUser m_listen;
    void* m_opqLocalAddress = nullptr;  // the last one ListenUdp added
    std::vector<void (*)()> m_vecpfnFinalize;
};
}  // namespace sce_test
