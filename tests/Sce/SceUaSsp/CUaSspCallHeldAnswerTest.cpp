// SDP the proxy hands the call for an incoming INVITE, against SIPp: which response carries it
// and when. A scripted proxy stands in for the media session proxy so that each test chooses
// the SDP and the message type itself.
#include <gtest/gtest.h>

#include <cstring>

#include "CallTestSupport.h"
#include "support/TraceLines.h"

namespace
{
using call_test::CCallTest;
using sce_test::CSceEngineHarness;

using call_test::g_strScenarios;

// Records what the call tells it; sends nothing by itself.
class CScriptedProxy : public IMspOfferAnswerSession
{
public:
    QvResult QueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_IMspOfferAnswerSession) || IsEqualSEComGuid(pIid, &IID_IEComUnknown))
        {
            *ppInterface = static_cast<IMspOfferAnswerSession*>(this);
            AddIfRef();
            return resS_OK;
        }
        return resFE_FAIL;
    }
    unsigned AddIfRef() override { return ++m_uRefs; }
    unsigned ReleaseIfRef() override { return --m_uRefs; }

    void SetMspOfferAnswerSessionManager(IMspOfferAnswerSessionMgr* pMgr) override { m_pMgr = pMgr; }
    void SetUserAgentMode(EUserAgentMode) override {}
    void GetSipCapabilities(unsigned int& ruSupported, unsigned int& ruRequired) override
    {
        ruSupported = 0;
        ruRequired = 0;
    }
    void SetPeerSipCapabilities(unsigned int, unsigned int) override {}
    void PrepareOffer() override { Log("PrepareOffer"); }
    void CancelOffer() override { Log("CancelOffer"); }
    void GlareError(unsigned int) override { Log("GlareError"); }
    void HandleSdp(const CBlob* pSession, const CBlob* pEarly, ESdpType eSession, ESdpType eEarly) override
    {
        Log("HandleSdp(" + std::string(pSession != nullptr ? "s" : "-") + (pEarly != nullptr ? "e" : "-") + "," +
            std::to_string(static_cast<int>(eSession)) + "," + std::to_string(static_cast<int>(eEarly)) + ")");
    }
    void RemoteUserNotified() override {}
    void RemoteUserAccepted() override {}
    void LocalUserAccepted() override { Log("LocalUserAccepted"); }
    void Fork(IMspOfferAnswerSession** pp) override { *pp = nullptr; }
    void ResetNegotiation() override {}
    void PreTerminateSession() override {}
    void TerminateSession() override { Log("TerminateSession"); }

    static CBlob* Sdp(const char* pszName)
    {
        const std::string str = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=") + pszName +
                                "\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
        CBlob* pBlob = new CBlob();
        pBlob->Append(reinterpret_cast<const unsigned char*>(str.data()), static_cast<unsigned>(str.size()));
        return pBlob;
    }

    IMspOfferAnswerSessionMgr* m_pMgr = nullptr;
    std::vector<std::string> m_vecLog;
    unsigned m_uRefs = 1;

private:
    void Log(const std::string& rstr) { m_vecLog.push_back(rstr); }
};

class CUaSspCallHeldAnswer : public CCallTest
{
protected:
    void SetUp() override
    {
        CCallTest::SetUp();
        if (!call_test::HaveSipp())
        {
            GTEST_SKIP() << "sipp is not installed";
        }
        m_recorder.m_bAttachMspToNewCalls = false;
    }
    void TearDown() override
    {
        CCallTest::TearDown();
        EXPECT_EQ(1u, m_proxy.m_uRefs) << "the call let its proxy go";
    }
    bool RunUac(const char* pszScenario, const char* pszName)
    {
        return StartSipp("-sf " + g_strScenarios + pszScenario + " -m 1 127.0.0.1:" + std::to_string(m_uPort), pszName);
    }
    IMspOfferAnswerSessionMgr* Mgr(IUaSspCall* pCall) { return static_cast<CUaSspCall*>(pCall); }

    CScriptedProxy m_proxy;
};

// On an unreliable INVITE each 183 answer goes out at once and a copy waits for the 200; a later
// 183 replaces that copy and still carries its SDP; the 180 the user asks for is empty and the
// 200 carries the last answer.
TEST_F(CUaSspCallHeldAnswer, UnreliableProvisionalAnswersGoOutAndTheLastOneIsKeptForThe200)
{
    m_recorder.m_fnOnCalled = [this](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->SetMspSession(&m_proxy));
        ASSERT_EQ(1u, m_proxy.m_vecLog.size());
        EXPECT_EQ("HandleSdp(s-,2,0)", m_proxy.m_vecLog[0]) << "the INVITE's offer";
        IMspOfferAnswerSessionMgr* pMgr = Mgr(pCall);
        EXPECT_EQ(resS_OK,
                  pMgr->EvNewSdpToSend(CScriptedProxy::Sdp("first"), nullptr, IMspOfferAnswerSessionMgr::eMSG_183, 0));
        EXPECT_EQ(resS_OK,
                  pMgr->EvNewSdpToSend(CScriptedProxy::Sdp("second"), nullptr, IMspOfferAnswerSessionMgr::eMSG_183, 0));
        EXPECT_EQ(static_cast<QvResult>(0x80000002u),
                  pMgr->EvNewSdpToSend(nullptr, CScriptedProxy::Sdp("early"), IMspOfferAnswerSessionMgr::eMSG_183, 0))
            << "no early session on an unreliable INVITE";
        EXPECT_EQ(resS_OK, pCall->CallUserNotified());
        EXPECT_EQ(static_cast<QvResult>(0x80000002u), pCall->CallUserNotified()) << "one 180";
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
    };
    ASSERT_TRUE(RunUac("call-uac-held-answers.xml", "held"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
}

// An answer held for the 180 with an early-session offer beside it: accepting without ringing
// sends the 200 with the session part only.
TEST_F(CUaSspCallHeldAnswer, AcceptingWithoutRingingDropsTheEarlySessionPartFromThe200)
{
    m_recorder.m_fnOnCalled = [this](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->SetMspSession(&m_proxy));
        IMspOfferAnswerSessionMgr* pMgr = Mgr(pCall);
        EXPECT_EQ(resS_OK, pMgr->EvNewSdpToSend(CScriptedProxy::Sdp("session"), CScriptedProxy::Sdp("early"),
                                                IMspOfferAnswerSessionMgr::eMSG_180, 0))
            << "held until the user is alerted";
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
    };
    ASSERT_TRUE(RunUac("call-uac-early-session.xml", "early"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
}

// A re-INVITE offer that crosses the offer the proxy prepares for our session refresh is held;
// when the proxy's offer comes it is dropped (CancelOffer), the held offer goes to the proxy and
// its answer goes in the 200.
TEST_F(CUaSspCallHeldAnswer, ARemoteOfferCrossingOurRefreshWinsOverTheProxysOffer)
{
    IUaSspCall* pAnswered = nullptr;
    m_engine.Run([&] { m_pCallConfig->SetSessionRefreshMethod(IUaSspCallConfig::eREFRESH_REINVITE); });
    m_recorder.m_fnOnCalled = [&](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->SetMspSession(&m_proxy));
        EXPECT_EQ(resS_OK, Mgr(pCall)->EvNewSdpToSend(CScriptedProxy::Sdp("answer1"), nullptr,
                                                      IMspOfferAnswerSessionMgr::eMSG_NEXT, 0));
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
        // The session timer asks for a refresh: the proxy is asked for an offer.
        static_cast<CUaSspCall*>(pCall)->EvSessionMustRefresh(nullptr);
        EXPECT_EQ("PrepareOffer", m_proxy.m_vecLog.back());
        pAnswered = pCall;
    };
    test_support::CTraceLines::Instance().Clear();
    QvTraceSetNewOutputHandler(test_support::CTraceLines::Handler);
    QvTraceEnableNode("/Sce/UaSsp/Call", false);
    ASSERT_TRUE(RunUac("call-uac-reinvite-answer.xml", "crossing"));
    const bool bHeld = CSceEngineHarness::WaitUntil(
        [] { return test_support::CTraceLines::Instance().Contains("internal glaring; payload will get processed"); });
    QvTraceDisableNode("/Sce/UaSsp/Call", false);
    QvTraceSetNewOutputHandler(QvTraceToStdout);
    ASSERT_TRUE(bHeld);
    m_engine.Run([&] {
        ASSERT_NE(nullptr, pAnswered);
        const size_t uBefore = m_proxy.m_vecLog.size();
        EXPECT_EQ(resS_OK, Mgr(pAnswered)->EvNewSdpToSend(CScriptedProxy::Sdp("dropped"), nullptr,
                                                          IMspOfferAnswerSessionMgr::eMSG_NEXT, 0));
        ASSERT_EQ(uBefore + 2, m_proxy.m_vecLog.size());
        EXPECT_EQ("CancelOffer", m_proxy.m_vecLog[uBefore]);
        EXPECT_EQ("HandleSdp(s-,2,0)", m_proxy.m_vecLog[uBefore + 1]);
        EXPECT_EQ(resS_OK, Mgr(pAnswered)->EvNewSdpToSend(CScriptedProxy::Sdp("answer2"), nullptr,
                                                          IMspOfferAnswerSessionMgr::eMSG_NEXT, 0));
    });
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
}

// The proxy refuses the INVITE's offer: the INVITE is answered with its status (488 when the
// status is not a failure) and a Warning with the reason's code and text, and the call ends once.
TEST_F(CUaSspCallHeldAnswer, ARefusedOfferIsAnsweredWithItsStatusAndAWarning)
{
    struct SCase
    {
        IMspOfferAnswerSessionMgr::ENegotiationFailureReason eReason;
        unsigned short uStatus;
        const char* pszStatusLine;
        const char* pszWarning;
    };
    const SCase astCases[] = {
        {IMspOfferAnswerSessionMgr::eREASON_MISCELLANEOUS, 700, "SIP/2.0 488", "\"Miscellaneous warning\""},
        {IMspOfferAnswerSessionMgr::eREASON_MEDIA_TYPE_NOT_AVAILABLE, 606, "SIP/2.0 606",
         "\"Media type not available\""},
    };
    for (const SCase& rCase : astCases)
    {
        m_recorder.m_fnOnCalled = [&](IUaSspCall* pCall) {
            EXPECT_EQ(resS_OK, pCall->SetMspSession(&m_proxy));
            static_cast<CUaSspCall*>(pCall)->EvNegotiationFailure(rCase.eReason, rCase.uStatus);
        };
        ASSERT_TRUE(RunUac("call-uac-refused.xml", "refused")) << rCase.pszStatusLine;
        ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(3000)")) << m_recorder.Joined();
        ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return SippDone(); }));
        const std::string strMessages = SippMessages();
        const size_t uStatus = strMessages.find(rCase.pszStatusLine);
        ASSERT_NE(std::string::npos, uStatus) << strMessages;
        const size_t uWarning = strMessages.find("Warning: ", uStatus);
        ASSERT_NE(std::string::npos, uWarning) << strMessages;
        const std::string strWarning = strMessages.substr(uWarning, strMessages.find('\n', uWarning) - uWarning);
        EXPECT_NE(std::string::npos, strWarning.find(rCase.pszWarning)) << strWarning;
        EXPECT_NE(std::string::npos, strWarning.find(" 127.0.0.1:" + std::to_string(m_uPort) + " ")) << strWarning;
        EXPECT_TRUE(SippPassed()) << strMessages;
        EXPECT_EQ(1u, m_recorder.Count("EvTerminated(3000)")) << m_recorder.Joined();
        m_engine.Run([&] {
            m_recorder.ReleaseAll();
            m_recorder.Clear();
        });
        m_proxy.m_vecLog.clear();
    }
}
}  // namespace
