// Offer/answer of calls against SIPp: what the call answers to bodies it cannot use, and that
// such bodies leave the call and its media as they were.
#include <gtest/gtest.h>

#include <algorithm>

#include "CallTestSupport.h"

namespace
{
using call_test::CCallTest;
using call_test::NameAddr;

const std::string g_strScenarios = KV_TEST_DATA "/sip/sipp/";

class CUaSspCallNegotiation : public CCallTest
{
protected:
    void SetUp() override
    {
        CCallTest::SetUp();
        if (!call_test::HaveSipp())
        {
            GTEST_SKIP() << "sipp is not installed";
        }
    }
    // The phone engine answers every incoming call at once.
    void AnswerIncomingCalls()
    {
        m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    }
    bool RunUac(const char* pszScenario, const char* pszName)
    {
        return StartSipp("-sf " + g_strScenarios + pszScenario + " -m 1 127.0.0.1:" + std::to_string(m_uPort),
                         pszName);
    }
    // What the engine stand-in of the only call was told, read on the core thread.
    std::vector<std::string> EngineCalls()
    {
        std::vector<std::string> vec;
        m_engine.Run([&] {
            call_test::CMediaSide* pMedia = m_recorder.MediaOf(m_recorder.Call(0));
            if (pMedia != nullptr)
            {
                vec = pMedia->m_engine.m_vecCalls;
            }
        });
        return vec;
    }
    uint16_t EngineRemotePort()
    {
        uint16_t uPort = 0;
        m_engine.Run([&] {
            call_test::CMediaSide* pMedia = m_recorder.MediaOf(m_recorder.Call(0));
            if (pMedia != nullptr)
            {
                uPort = pMedia->m_engine.m_rtpRemote.GetPort();
            }
        });
        return uPort;
    }
};

TEST_F(CUaSspCallNegotiation, MalformedSdpInAnInviteIsRefused488WithAWarningAndEndsTheCallOnce)
{
    AnswerIncomingCalls();
    ASSERT_TRUE(RunUac("call-uac-bad-sdp.xml", "bad-sdp"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(3000)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(3000)")) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvCalled")) << "the call ended before it was offered: " << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_EQ(vecEngine.end(), std::find(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"))
        << "nothing of the bad body reached the media engine";
}

TEST_F(CUaSspCallNegotiation, AnUnreadableBodyIsRefused415WithAcceptEncodingIdentity)
{
    AnswerIncomingCalls();
    ASSERT_TRUE(RunUac("call-uac-gzip-body.xml", "gzip"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(3005)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Events().size() - m_recorder.Count("EvNewCallObject")) << m_recorder.Joined();
}

// A bad re-INVITE is refused alone: the call and its media stay, the next re-INVITE moves the
// media, an UPDATE without SDP is a plain refresh and the peer's BYE ends the call.
TEST_F(CUaSspCallNegotiation, ABadReInviteIsRefusedWhileCallAndMediaStayAndTheNextOneSucceeds)
{
    AnswerIncomingCalls();
    ASSERT_TRUE(RunUac("call-uac-reinvite.xml", "reinvite"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvTerminated(3000)")) << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_LE(2, std::count(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"))
        << "the second re-INVITE reached the media engine";
}
}  // namespace
