// The process-wide set-up the message model expects from the SIP stack's start-up.
#include <gtest/gtest.h>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"

namespace
{
class CSipParserEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeCMarshaler();
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
    }
    void TearDown() override
    {
        FinalizeCHeaderDefinition();
        FinalizeCMarshaler();
    }
};

::testing::Environment* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new CSipParserEnvironment);
}  // namespace
