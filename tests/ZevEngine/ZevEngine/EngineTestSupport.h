// Shared by the engine tests: the settings tests' support, with the engine's trace nodes and the
// client engine's packages the engine parts create their components from.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "support/CountedVoiceEngines.h"
#include "Sce/Startup/CMspInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "ZevEngine/Config/ConfigTestSupport.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

namespace engine_test
{
using namespace config_test;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scenario of tests/data/sip/sipp with its @key@ placeholders filled in.
inline std::string SippScenario(const char* pszScenario, const std::map<std::string, std::string>& rmapKeys)
{
    std::string strScenario = ReadFile(std::string(KV_TEST_DATA) + "/sip/sipp/" + pszScenario + ".xml");
    for (const auto& rKey : rmapKeys)
    {
        const std::string strPlaceholder = "@" + rKey.first + "@";
        for (size_t u = strScenario.find(strPlaceholder); u != std::string::npos;
             u = strScenario.find(strPlaceholder, u + rKey.second.size()))
        {
            strScenario.replace(u, strPlaceholder.size(), rKey.second);
        }
    }
    return strScenario;
}

// One event of the engine's queue as a test reads it: its id, its call, its texts, numbers and
// flags in order.
struct SFacadeEvent
{
    uint32_t uId = 0;
    void* pCall = nullptr;
    std::vector<std::string> vecTexts;
    std::vector<uint32_t> vecNumbers;
    std::vector<bool> vecFlags;
};

// Reads a record GetNextEvent handed over, frees what it carries (texts, packets, log entries,
// summaries) and the record itself.
inline SFacadeEvent TakeFacadeEvent(CMarshaler* p)
{
    typedef CZevClientManager F;
    SFacadeEvent st;
    p->Extract(&st.uId, sizeof(st.uId));
    for (const F::EParameter* pe = F::GetSignalParameters(static_cast<F::ESignalID>(st.uId));
         pe != nullptr && *pe != F::ePARAM_END; ++pe)
    {
        if (*pe == F::ePARAM_U32)
        {
            uint32_t u = 0;
            p->Extract(&u, sizeof(u));
            st.vecNumbers.push_back(u);
            continue;
        }
        if (*pe == F::ePARAM_BOOL)
        {
            uint8_t u = 0;
            p->Extract(&u, sizeof(u));
            st.vecFlags.push_back(u != 0);
            continue;
        }
        void* pv = nullptr;
        p->Extract(&pv, sizeof(pv));
        switch (*pe)
        {
        case F::ePARAM_HANDLE: st.pCall = pv; break;
        case F::ePARAM_TEXT:
            st.vecTexts.push_back(pv != nullptr ? static_cast<CString*>(pv)->CStr() : "(null)");
            delete static_cast<CString*>(pv);
            break;
        case F::ePARAM_PACKET:
            if (pv != nullptr)
            {
                static_cast<const CSipPacket*>(pv)->Release();
            }
            break;
        case F::ePARAM_LOG:
            if (pv != nullptr)
            {
                static_cast<const ISessionLogEntryHandler*>(pv)->UpdateComplete();
            }
            break;
        case F::ePARAM_SUMMARY: delete static_cast<CMessageSummary*>(pv); break;
        default: break;
        }
    }
    p->ReleaseSegments();
    CPool<CMarshaler>::Delete(p);
    return st;
}

// A stop the facade's guard cut short goes on in the SIP stack, which still calls into the client
// engine until its own shutdown ends (a transaction's timeout, its once-a-second check for request
// contexts); the facade goes once that end has come through. Nothing the engine uses may be freed
// before. False when the facade is still there after nMs.
inline bool WaitForFacadeGone(int nMs = 40000)
{
    return WaitFor([] { return CZevClientManager::Instance() == nullptr; }, nMs);
}

// The simulated sound device every call of this binary runs on.
inline std::shared_ptr<platform::CSimulatedAudioDevice>& SoundDevice()
{
    static std::shared_ptr<platform::CSimulatedAudioDevice> s_pDevice;
    return s_pDevice;
}

// An interface that ignores every engine event.
class CNullSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

class CEngineEnvironment : public CConfigEnvironment
{
public:
    void SetUp() override
    {
        CConfigEnvironment::SetUp();
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
        ASSERT_EQ(resS_OK, CMteiInitializer::Initialize());
        // Calls run the real voice engine on a simulated sound device; it stays silent (stepped by
        // nobody) unless a test has it paced by the platform clock.
        SetDavuEntryPoints(&CountedRealEntryPoints());
        SoundDevice() = platform::CSimulatedAudioDevice::Create(16000.0, 160);
        platform::CAudioComponent::Install(SoundDevice());
        ASSERT_EQ(resS_OK, CKeepAliveAsyncSocket::InitializeCKeepAliveAsyncSocket());
        QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZevClientManager, "CZevClientManager");
        QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSceController, "CZezuzSceController");
        QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSceBase, "CZezuzSceBase");
        QvTraceRegisterNode(&g_stZevClient, &ms_stZevNetwork, "ZevNetwork");
        QvTraceRegisterNode(&ms_stZevNetwork, &g_stZevNetworkCSipNetworkController, "CSipNetworkController");
        QvTraceRegisterNode(&ms_stZevNetwork, &g_stZevNetworkCKeepAlive, "CKeepAlive");
        QvTraceRegisterNode(&g_stZevClient, &ms_stZevAccessPoint, "ZevAccessPoint");
        QvTraceRegisterNode(&ms_stZevAccessPoint, &g_stZevAccessPointCAccessPointManager, "CAccessPointManager");
        QvTraceRegisterNode(&g_stZevClient, &g_stZevCall, "ZevCall");
        QvTraceRegisterNode(&g_stZevClient, &ms_stZevSipEngine, "ZevSipEngine");
        QvTraceRegisterNode(&ms_stZevSipEngine, &g_stZevSipEngineCZezuzSipCall, "CZezuzSipCall");
        QvTraceEnableNode("/Q7KZevClient", true);
    }
    void TearDown() override
    {
        // An engine still ending keeps everything it reaches: left as it is, like a program that
        // leaves without cleaning up.
        if (!WaitForFacadeGone())
        {
            ADD_FAILURE() << "the engine did not end; its stack still runs";
            return;
        }
        CKeepAliveAsyncSocket::FinalizeCKeepAliveAsyncSocket();
        CMteiInitializer::Finalize();
        platform::CAudioComponent::Install(nullptr);
        SoundDevice().reset();
        SetDavuEntryPoints(nullptr);
        CMspInitializer::Finalize();
        CSceUaSspInitializer::Finalize();
        CConfigEnvironment::TearDown();
    }

private:
    STraceNode ms_stZevNetwork;
    STraceNode ms_stZevAccessPoint;
    STraceNode ms_stZevSipEngine;
};
}  // namespace engine_test
