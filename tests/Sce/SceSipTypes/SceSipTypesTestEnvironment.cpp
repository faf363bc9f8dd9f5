// The framework, the message model's tables, the engine's run-time type tables and trace nodes
// for every test of the package, trace output off.
#include <gtest/gtest.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Sce/SceSipTypes/SceSipTypesTrace.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
// The test framework runs SetUp once before the first test and TearDown once after the last, so
// the tests share these tables. A test that changes one has to restore it.
class CSceSipTypesEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // Each assertion ends SetUp at the first failure, so later steps don't run on a base that
        // failed to start.
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
        QvTraceSetNewOutputHandler(nullptr);
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        SceSipTypesRegisterTraceNodes();
        ASSERT_EQ(resS_OK, InitializeSipOptionTags());
        ASSERT_EQ(resS_OK, InitializeSipFeatureTags());
        ASSERT_EQ(resS_OK, InitializeSipRequestDispositionDirectives());
        ASSERT_EQ(resS_OK, InitializeSipMethodTypes());
        ASSERT_EQ(resS_OK, InitializeSipMediaTypes());
        ASSERT_EQ(resS_OK, InitializeSipEventTypes());
    }
    void TearDown() override
    {
        // The order is the reverse of SetUp, so the framework is the last thing to go.
        FinalizeSipEventTypes();
        FinalizeSipMediaTypes();
        FinalizeSipMethodTypes();
        FinalizeSipRequestDispositionDirectives();
        FinalizeSipFeatureTags();
        FinalizeSipOptionTags();
        SceSipTypesUnregisterTraceNodes();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        CFrameworkInitializer::Finalize(nullptr);
    }
};

// The variable exists for its initialiser, which registers the environment before main runs.
// Google Test takes ownership of the object and deletes it, so nothing here may do so.
const testing::Environment* const gs_pEnvironment = testing::AddGlobalTestEnvironment(new CSceSipTypesEnvironment);
}  // namespace
