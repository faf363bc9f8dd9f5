// Offer/answer of calls against SIPp: what the call answers to bodies it cannot use, and that
// such bodies leave the call and its media as they were.
#include <gtest/gtest.h>

#include <algorithm>

#include "CallTestSupport.h"
#include "support/TraceLines.h"

namespace
{
using call_test::CCallTest;
using call_test::NameAddr;
using sce_test::CSceEngineHarness;

using call_test::g_strScenarios;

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
        return StartSipp("-sf " + g_strScenarios + pszScenario + " -m 1 127.0.0.1:" + std::to_string(m_uPort), pszName);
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

namespace
{
class CUaSspCallRfc3262 : public CUaSspCallNegotiation
{
protected:
    // An outgoing call to SIPp, placed on the core thread.
    void PlaceCall()
    {
        m_engine.Run([&] {
            IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
            ASSERT_NE(nullptr, pCall);
            EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(SippUri()), nullptr));
        });
    }
};

TEST_F(CUaSspCallRfc3262, OurOfferAnsweredInAReliable183IsPrackedAndTheCallGoesOn)
{
    m_recorder.m_fnOnAnswered = [](IUaSspCall* pCall) { pCall->TerminateCall(); };
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-rel-183.xml -m 1", "rel183"));
    PlaceCall();
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    const std::vector<std::string> vecEvents = m_recorder.Events();
    const auto it183 = std::find(vecEvents.begin(), vecEvents.end(), "EvProgress(183)");
    const auto itAnswered = std::find(vecEvents.begin(), vecEvents.end(), "EvAnswered");
    EXPECT_TRUE(it183 != vecEvents.end() && itAnswered != vecEvents.end() && it183 < itAnswered) << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_NE(vecEngine.end(), std::find(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"))
        << "the answer of the 183 reached the media engine";
}

// An answer that keeps no voice codec of our offer ends the call: the 200 is acknowledged and a
// BYE with a Reason follows, and no media engine is told to send.
TEST_F(CUaSspCallRfc3262, AnAnswerThatCannotBeUsedEndsTheCallWithAByeGivingTheReason)
{
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-unusable-answer.xml -m 1", "unusable"));
    PlaceCall();
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(3000)")) << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_EQ(vecEngine.end(), std::find(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"))
        << "the unusable answer did not reach the media engine";
}

// A failure of this side's own media (here a stream failing) ends the call with a plain BYE: the
// Reason of incompatible media is for the peer's media only.
TEST_F(CUaSspCallRfc3262, AFailureOfOurOwnMediaEndsTheCallWithAByeWithoutAReason)
{
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-answer.xml -m 1", "own-media-failure"));
    PlaceCall();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    m_engine.Run([&] {
        call_test::CMediaSide* pMedia = m_recorder.MediaOf(m_recorder.Call(0));
        ASSERT_NE(nullptr, pMedia);
        static_cast<CMspSession*>(pMedia->m_pSession)->EvTerminalFailure();
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(3007)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << SippMessages();
    const std::string strBye = SippMessage("BYE ");
    ASSERT_FALSE(strBye.empty()) << SippMessages();
    EXPECT_EQ(std::string::npos, strBye.find("Reason:")) << strBye;
}

// Our INVITE goes without an offer and the 200 brings one: it is answered in the ACK. An offer
// with no codec of ours cannot be refused with an error, so its ACK carries an answer refusing
// the stream, and a BYE giving the reason follows; the call is never reported answered.
TEST_F(CUaSspCallRfc3262, AnOfferInThe200ToAnInviteWithoutOneIsAnsweredInTheAckOrRefusedThenByed)
{
    struct SCase
    {
        const char* pszName;
        const char* pszCodec;
        const char* pszRtpmap;
        const char* pszAckMedia;  // in the ACK's answer
        const char* pszEnd;
    };
    const SCase astCases[] = {
        {"acceptable", "0", "PCMU/8000", "m=audio 41000 RTP/AVP 0", "EvTerminated(1)"},
        {"no common codec", "9", "G722/8000", "m=audio 0 RTP/AVP 9", "EvTerminated(3000)"},
    };
    m_recorder.m_bOfferlessCalls = true;
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszName);
        m_engine.Run([&] { m_recorder.Clear(); });
        m_recorder.m_fnOnAnswered = [](IUaSspCall* pCall) { pCall->TerminateCall(); };
        ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-offer-in-200.xml -m 1 -key codec " + rCase.pszCodec +
                                  " -key rtpmap " + rCase.pszRtpmap,
                              "offer-in-200"));
        m_engine.Run([&] {
            IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
            ASSERT_NE(nullptr, pCall);
            EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(SippUri()), nullptr));
        });
        ASSERT_TRUE(m_recorder.WaitFor(rCase.pszEnd)) << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << SippMessages();
        EXPECT_EQ(std::string::npos, SippMessage("INVITE ").find("m=audio")) << "no offer in the INVITE";
        EXPECT_EQ(1u, SippMessageCount("ACK ")) << SippMessages();
        const std::string strAck = SippMessage("ACK ");
        EXPECT_NE(std::string::npos, strAck.find(rCase.pszAckMedia)) << strAck;
        const std::string strBye = SippMessage("BYE ");
        const bool bRefused = std::string(rCase.pszEnd) != "EvTerminated(1)";
        EXPECT_EQ(bRefused, strBye.find("Reason: SIP;cause=488") != std::string::npos) << strBye;
        EXPECT_EQ(bRefused ? 0u : 1u, m_recorder.Count("EvAnswered")) << m_recorder.Joined();
    }
}

TEST_F(CUaSspCallRfc3262, AnInviteWithoutSdpGetsOurOfferInThe200AndTheAckAnswerReachesTheProxy)
{
    AnswerIncomingCalls();
    ASSERT_TRUE(RunUac("call-uac-no-sdp.xml", "nosdp"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_NE(vecEngine.end(), std::find(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"))
        << "the ACK's answer reached the media engine";
    EXPECT_NE(0u, EngineRemotePort());
}

TEST_F(CUaSspCallRfc3262, TwoForkedAnswersGiveTwoCallsBothAckedAndBothHungUp)
{
    // A Python forking proxy: SIPp cannot send two 200s in a row before the first ACK comes.
    const std::string strPortFile = std::string(::testing::TempDir()) + "/fork-port-" + std::to_string(getpid());
    remove(strPortFile.c_str());
    std::atomic<int> nStatus{-1};
    std::thread peer([&] {
        nStatus = system(("/usr/bin/python3 " KV_TEST_DATA "/sip/peers/fork_two_200.py " + strPortFile).c_str());
    });
    uint16_t uPeerPort = 0;
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] {
        FILE* pFile = fopen(strPortFile.c_str(), "r");
        unsigned u = 0;
        if (pFile != nullptr)
        {
            if (fscanf(pFile, "%u", &u) != 1)
            {
                u = 0;
            }
            fclose(pFile);
        }
        uPeerPort = static_cast<uint16_t>(u);
        return uPeerPort != 0;
    }));
    m_engine.Run([&] {
        IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pCall);
        EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr("sip:bob@127.0.0.1:" + std::to_string(uPeerPort)), nullptr));
    });
    EXPECT_TRUE(m_recorder.WaitFor("EvForkedCall")) << m_recorder.Joined();
    // Each call acknowledges its 200 before it reports EvAnswered.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Count("EvAnswered") == 2; }))
        << m_recorder.Joined();
    m_engine.Run([&] {
        EXPECT_EQ(2u, m_recorder.CallCount());
        for (size_t u = 0; u < m_recorder.CallCount(); ++u)
        {
            m_recorder.Call(u)->TerminateCall();
        }
    });
    peer.join();
    remove(strPortFile.c_str());
    EXPECT_EQ(0, nStatus.load()) << "both dialogs acknowledged and hung up";
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Count("EvTerminated(1)") == 2; }))
        << m_recorder.Joined();
}
}  // namespace

namespace
{
class CUaSspCallGlare : public CUaSspCallNegotiation
{
protected:
    void SetUp() override
    {
        CUaSspCallNegotiation::SetUp();
        test_support::CTraceLines::Instance().Clear();
        QvTraceSetNewOutputHandler(test_support::CTraceLines::Handler);
        QvTraceEnableNode("/Sce/UaSsp/Call", false);
    }
    void TearDown() override
    {
        QvTraceDisableNode("/Sce/UaSsp/Call", false);
        QvTraceSetNewOutputHandler(QvTraceToStdout);
        CUaSspCallNegotiation::TearDown();
    }
    // The delay the proxy was told after a 491, -1 when none.
    static int GlareDelay()
    {
        const std::string strMark = "reporting IMspOfferAnswerSession::GlareError(";
        for (const std::string& rstrLine : test_support::CTraceLines::Instance().Lines())
        {
            const size_t uPos = rstrLine.find(strMark);
            if (uPos != std::string::npos)
            {
                return atoi(rstrLine.c_str() + uPos + strMark.size());
            }
        }
        return -1;
    }
    // The proxy of the only call makes an offer of its own (a hold, say).
    void ProxyOffers()
    {
        m_engine.Run([&] {
            call_test::CMediaSide* pMedia = m_recorder.MediaOf(m_recorder.Call(0));
            ASSERT_NE(nullptr, pMedia);
            EXPECT_EQ(resS_OK, pMedia->m_pSession->ForceSessionUpdate());
        });
    }
};

// While our re-INVITE waits, the peer's re-INVITE and UPDATE offers get 491; our re-INVITE
// refused 491 is offered again by the proxy within 0 to 1.99 s (the peer placed the call) and the
// call goes on to the peer's BYE.
TEST_F(CUaSspCallGlare, OffersCrossingOurReInviteGet491AndOurRefusedOfferIsRetried)
{
    AnswerIncomingCalls();
    ASSERT_TRUE(RunUac("call-uac-glare.xml", "glare"));
    ASSERT_TRUE(m_recorder.WaitFor("EvCalled")) << m_recorder.Joined();
    // The ACK of the 200 ends the first exchange.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil(
        [&] { return test_support::CTraceLines::Instance().Contains("::EvAcknowledged("); }));
    ProxyOffers();
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    const int nDelay = GlareDelay();
    EXPECT_TRUE(nDelay >= 0 && nDelay <= 1990 && nDelay % 10 == 0) << nDelay;
    EXPECT_EQ(0u, m_recorder.Count("EvTerminated(3005)")) << m_recorder.Joined();
}

// The side that placed the call waits 2.1 to 3.99 s before offering again.
TEST_F(CUaSspCallGlare, OurReInviteRefused491IsOfferedAgainAfterTheCallIdOwnersDelay)
{
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-glare.xml -m 1", "glare-uas"));
    m_engine.Run([&] {
        IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pCall);
        EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(SippUri()), nullptr));
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    ProxyOffers();
    const auto countSuccess = [] {
        size_t u = 0;
        for (const std::string& rstr : test_support::CTraceLines::Instance().Lines())
        {
            u += rstr.find("::EvSuccess(") != std::string::npos ? 1 : 0;
        }
        return u;
    };
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return countSuccess() == 2; }, 10)) << "the retry was answered";
    m_engine.Run([&] { m_recorder.Call(0)->TerminateCall(); });
    ASSERT_TRUE(SippPassed()) << SippMessages();
    const int nDelay = GlareDelay();
    EXPECT_TRUE(nDelay >= 2100 && nDelay <= 3990 && nDelay % 10 == 0) << nDelay;
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
}

// An UPDATE offer in the early dialog refused 491 is withdrawn; the proxy's next offer goes out in
// a new UPDATE and its answer is taken.
TEST_F(CUaSspCallGlare, AfterA491ToOurUpdateALaterOfferSucceeds)
{
    m_recorder.m_fnOnAnswered = [](IUaSspCall* pCall) { pCall->TerminateCall(); };
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-update-491.xml -m 1", "update-491"));
    m_engine.Run([&] {
        IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pCall);
        EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(SippUri()), nullptr));
    });
    auto& rTraces = test_support::CTraceLines::Instance();
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return rTraces.Contains("::EvPrackSuccess("); }))
        << m_recorder.Joined();
    ProxyOffers();
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return rTraces.Contains("ISipUpdateMgr::EvFailure("); }));
    ProxyOffers();
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return rTraces.Contains("ISipUpdateMgr::EvSuccess("); }));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_FALSE(rTraces.Contains("is not correct for state")) << "the second offer found the negotiation idle";
}

// The proxy's offer made while our 200 waits for its ACK goes out in a re-INVITE once the ACK
// has come.
TEST_F(CUaSspCallGlare, AnOfferWhileOur200AwaitsItsAckWaitsForTheAck)
{
    m_recorder.m_fnOnCalled = [this](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
        call_test::CMediaSide* pMedia = m_recorder.MediaOf(pCall);
        ASSERT_NE(nullptr, pMedia);
        EXPECT_EQ(resS_OK, pMedia->m_pSession->ForceSessionUpdate());
    };
    ASSERT_TRUE(RunUac("call-uac-late-ack.xml", "late-ack"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("offer deferred until the ACK."));
}

// A caller requiring 100rel gets a reliable 180 when the user is alerted; the 200 with the
// proxy's answer waits for the 180's PRACK.
TEST_F(CUaSspCallRfc3262, ACallerRequiring100relGetsAReliable180ThenThe200)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->CallUserNotified());
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
    };
    ASSERT_TRUE(RunUac("call-uac-100rel-required.xml", "100rel-required"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    const std::vector<std::string> vecEngine = EngineCalls();
    EXPECT_NE(vecEngine.end(), std::find(vecEngine.begin(), vecEngine.end(), "SetRtpRemoteAddress"));
}
}  // namespace
