// Fixture of the media engine's common part: the framework, the client engine's per-user
// configuration classes and the audio configuration classes, with trace lines recorded.
#pragma once

#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiCommon/CAudioUserConfig.h"
#include "Rtp/MteiCommon/CEndpointAudioConfigEmergency.h"
#include "Rtp/MteiCommon/CMteiCommonInitializer.h"
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"
#include "support/TraceLines.h"

namespace mtei_test
{
class MteiCommonFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        ASSERT_EQ(resS_OK, CSceCoreConfigStandIn::Initialize());
        // The engine's package registers "Mtei"; this package only hangs "Common" under it.
        ASSERT_TRUE(QvTraceRegisterNode(&g_stTraceRoot, &g_stMtei, "Mtei"));
        ASSERT_EQ(resS_OK, CMteiCommonInitializer::Initialize());
        QvTraceEnableNode("/Mtei", true);
        test_support::CTraceLines::Instance().Clear();
    }
    void TearDown() override
    {
        CMteiCommonInitializer::Finalize();
        QvTraceUnregisterNode(&g_stTraceRoot, &g_stMtei);
        CSceCoreConfigStandIn::Finalize();
        QvTraceSetNewOutputHandler(nullptr);
        CFrameworkInitializer::Finalize();
    }

    template <class I>
    static I* Create(const SEComGuid& rClsid, const SEComGuid& rIid)
    {
        I* p = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&rClsid, nullptr, &rIid, reinterpret_cast<void**>(&p)));
        return p;
    }
};
}  // namespace mtei_test
