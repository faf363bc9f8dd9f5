// Shared by the call tests: the settings tests' support, with the call side's trace nodes and
// the client engine's packages the calls create their components from.
#pragma once

#include "Sce/Startup/CSceUaSspInitializer.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "support/CountedVoiceEngines.h"
#include "ZevEngine/Config/ConfigTestSupport.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

namespace call_test
{
using namespace config_test;

class CCallEnvironment : public CConfigEnvironment
{
public:
    void SetUp() override
    {
        CConfigEnvironment::SetUp();
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        // Calls run the real voice engine on a simulated sound device paced by the platform clock.
        SetDavuEntryPoints(&CountedRealEntryPoints());
        platform::CAudioComponent::Install(
            platform::CSimulatedAudioDevice::Create(16000.0, 160, platform::CSimulatedAudioDevice::eMODE_PACED));
        QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZevClientManager, "CZevClientManager");
        QvTraceRegisterNode(&g_stZevEngine, &g_stZevEngineCZezuzSceBase, "CZezuzSceBase");
        QvTraceRegisterNode(&g_stZevClient, &g_stZevCall, "ZevCall");
        QvTraceRegisterNode(&g_stZevClient, &ms_stZevSipEngine, "ZevSipEngine");
        QvTraceRegisterNode(&ms_stZevSipEngine, &g_stZevSipEngineCZezuzSipCall, "CZezuzSipCall");
        QvTraceEnableNode("/Q7KZevClient", true);
    }
    void TearDown() override
    {
        platform::CAudioComponent::Install(nullptr);
        SetDavuEntryPoints(nullptr);
        CSceUaSspInitializer::Finalize();
        CConfigEnvironment::TearDown();
    }

private:
    STraceNode ms_stZevSipEngine;
};
}  // namespace call_test
