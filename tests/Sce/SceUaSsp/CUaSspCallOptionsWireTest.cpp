// Out-of-dialog OPTIONS from SIPp: each one gets a call object of its own through the call
// handler; a tel target and an unreadable body are answered by the call, a plain one is offered to
// the user, whose rejection carries the account's Contact.
#include <gtest/gtest.h>

#include "CallTestSupport.h"

namespace
{
using call_test::CCallTest;

class CUaSspCallOptionsWire : public CCallTest
{};

TEST_F(CUaSspCallOptionsWire, TelTargetIs416UnreadableBodyIs415AndTheUsersRejectionCarriesTheContact)
{
    if (!call_test::HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_recorder.m_bAttachMspToNewCalls = false;
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0)); };
    ASSERT_TRUE(StartSipp(
        "-sf " KV_TEST_DATA "/sip/sipp/call-uac-options.xml -m 1 127.0.0.1:" + std::to_string(m_uPort), "options"));
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(3)"));
    EXPECT_EQ(3u, m_recorder.Count("EvNewCallObject")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvCalled(OPTIONS)")) << m_recorder.Joined();
    EXPECT_EQ(2u, m_recorder.Count("EvTerminated(3005)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(3)")) << m_recorder.Joined();
}
}  // namespace
