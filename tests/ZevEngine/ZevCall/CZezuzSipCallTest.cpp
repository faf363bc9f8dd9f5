// The SIP call against SIPp on 127.0.0.1: placing, answering, ending, forks, hold and resume,
// OPTIONS and media set-up failures.
#include <fstream>
#include <iterator>
#include <string>

#include "CZezuzSipCallTestSupport.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"

namespace sipcall_test
{
namespace
{
// Runs calls from the phone to a SIPp process and checks them from both ends: the owner's recorded
// events on one side, SIPp's scenario result and message log on the other. A typical test starts
// SIPp, places the call, waits for EvAnswered, acts on the call through m_engine.Run, and then
// waits for SIPp and EvTerminated. SIPp has to start first, because the target address contains
// its port. Where the owner gets no event, as for hold and DTMF, the trace lines are counted
// instead.
class CSipCallTest : public sipcall_test::CSipCallTest
{
protected:
    // The owner's events without the media proxy's hold and resume reports.
    std::string Significant() const
    {
        std::string str;
        for (const std::string& rstr : m_owner.Events())
        {
            if (rstr != "EvReInvited")
            {
                // Every event is followed by a space, the last one too, so the expected strings in
                // the tests end in a space.
                str += rstr + " ";
            }
        }
        return str;
    }
    // Trace lines holding the text.
    static size_t Traced(const std::string& rstrText)
    {
        size_t uCount = 0;
        for (const std::string& rstr : test_support::CTraceLines::Instance().Lines())
        {
            // Counts lines and not occurrences: a line holding the text twice adds 1.
            uCount += rstr.find(rstrText) != std::string::npos ? 1 : 0;
        }
        return uCount;
    }
    static bool WaitTraced(const std::string& rstrText, size_t uCount)
    {
        // The count runs from the last Clear of the shared trace, so a test that waits for a
        // number of lines clears the trace before placing its call.
        return CSceEngineHarness::WaitUntil([&] { return Traced(rstrText) >= uCount; });
    }
    // Places a call to SIPp running the scenario and waits for the answer.
    CZezuzSipCall* PlaceAnswered(const std::string& rstrScenario, const std::string& rstrName)
    {
        // ASSERT macros cannot be used in a function that returns a value, so failures are added
        // by hand and null is returned. The caller has to check for null and stop.
        if (!StartSipp("-sf " + Scenario(rstrScenario) + " -m 1", rstrName))
        {
            ADD_FAILURE() << "SIPp did not start";
            return nullptr;
        }
        CZezuzSipCall* pCall = Place(SippUri());
        if (pCall == nullptr || !m_owner.WaitFor("EvAnswered"))
        {
            ADD_FAILURE() << m_owner.Joined();
            return nullptr;
        }
        return pCall;
    }
};

TEST_F(CSipCallTest, PlacedCallReportsAnswerAndMediaThenEndsWithBye)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("call-uas-answer.xml") + " -m 1", "answer"));
    CZezuzSipCall* pCall = Place(SippUri());
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    // The call is driven on the engine core thread. The reference captures are valid because Run
    // comes back only after the lambda has finished.
    m_engine.Run([&] { EXPECT_EQ(resS_OK, pCall->Terminate()); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    // The exact text also proves that nothing was reported twice and that no EvFailed came in
    // between.
    EXPECT_EQ("EvProgress(180) EvAnswered EvMediaDirectionUpdate(4) EvTerminated ", Significant());
}

TEST_F(CSipCallTest, EndingNowHangsUpWithoutWaitingForTheByesAnswer)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The callee takes the BYE and never answers it (resends would go on for 32 s).
    std::ifstream in(Scenario("zevcall-uas-answer-ignore-bye.xml"));
    std::string strScenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The mark is 9 characters long and its replacement does not contain it, so the loop ends once
    // the last mark is gone.
    for (size_t u = strScenario.find("@hold_ms@"); u != std::string::npos; u = strScenario.find("@hold_ms@"))
    {
        strScenario.replace(u, 9, "1000");
    }
    const std::string strPath = m_dir.Path() + "/ignore-bye.xml";
    // The unnamed stream is closed at the end of this statement, so the scenario is completely
    // written before SIPp opens it.
    std::ofstream(strPath) << strScenario;
    ASSERT_TRUE(StartSipp("-sf " + strPath + " -m 1", "ignore-bye"));
    CZezuzSipCall* pCall = Place(SippUri());
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    // The count below is read without waiting: EvTerminated must be recorded by the time EndNow
    // returns. A WaitFor would also accept a report that came later.
    m_engine.Run([&] { pCall->EndNow(); });
    // Reported from inside, before any answer could come.
    EXPECT_EQ(1u, m_owner.Count("EvTerminated")) << m_owner.Joined();
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    // Sent all the same; the stack goes on resending it.
    EXPECT_NE(0u, SippMessageCount("BYE ")) << SippMessages();
}

TEST_F(CSipCallTest, ProgressIsReportedOnceWithoutAndOnceWithEarlyMedia)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CZezuzSipCall* pCall = PlaceAnswered("sipcall-uas-early-media.xml", "early-media");
    ASSERT_NE(nullptr, pCall);
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    // The 183 with early media is a second progress event and does not replace the 180; the answer
    // is still reported once.
    EXPECT_EQ("EvProgress(180) EvProgress(183,early) EvAnswered EvMediaDirectionUpdate(4) EvTerminated ",
              Significant());
}

TEST_F(CSipCallTest, SipsTargetAsksForSecureSignallingBeforeTheInvite)
{
    CSharedPtr<ISceUserSecurityConfig> spSecurity;
    m_engine.Run([&] { m_pUserConfig->QueryIf(&IID_ISceUserSecurityConfig, spSecurity.Receive()); });
    ASSERT_TRUE(spSecurity);
    m_engine.Run([&] {
        // Starts from the other policy, so that finding eSIGSEC_POLICY_1 afterwards can only be
        // the work of Invite.
        spSecurity->SetSignalingSecurityPolicy(ISceUserSecurityConfig::eSIGSEC_POLICY_0);
        CZezuzSipCall* pCall = m_owner.NewOutgoing(m_pUserConfig);
        // Nothing answers there: only the policy set on the way matters.
        CNameAddr target = NameAddr("sips:bob@127.0.0.1:" + std::to_string(test_support::FreePort(SOCK_STREAM)));
        pCall->Invite(target);
        EXPECT_EQ(ISceUserSecurityConfig::eSIGSEC_POLICY_1, spSecurity->GetSignalingSecurityPolicy());
        // Invite may have stopped before there was a stack call; if there is one, it is aborted
        // here because nobody will ever answer it.
        if (pCall->GetUaSspCall() != nullptr)
        {
            pCall->GetUaSspCall()->Abort(true);
        }
    });
    // The reference is dropped on the core thread, where it was taken, and before TearDown
    // releases the user configuration.
    m_engine.Run([&] { spSecurity.Reset(nullptr); });
}

TEST_F(CSipCallTest, FirstForkedAnswerWinsAndTheLaterForkGetsBye)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("sipcall-uas-forked.xml") + " -m 1", "forked"));
    ASSERT_NE(nullptr, Place(SippUri()));
    // SIPp requires the later fork's BYE, then ends the first one itself.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    // A single EvAnswered for two answering forks: the owner hears nothing of the later one.
    EXPECT_EQ("EvProgress(180) EvAnswered EvMediaDirectionUpdate(4) EvTerminated ", Significant());
}

TEST_F(CSipCallTest, HoldOffersSendonlyAndResumeSendrecv)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    test_support::CTraceLines::Instance().Clear();
    CZezuzSipCall* pCall = PlaceAnswered("sipcall-uas-hold.xml", "hold");
    ASSERT_NE(nullptr, pCall);
    QvResult res = resFE_FAIL;
    m_engine.Run([&] { res = pCall->Hold(); });
    EXPECT_EQ(resS_OK, res);
    // The hold must have gone through before the resume starts. The next wait asks for 2 lines,
    // because the hold's line already satisfies a count of 1.
    ASSERT_TRUE(WaitTraced("::EvMediaOperationSucceeded", 1));
    m_engine.Run([&] { res = pCall->Resume(); });
    EXPECT_EQ(resS_OK, res);
    ASSERT_TRUE(WaitTraced("::EvMediaOperationSucceeded", 2));
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_EQ(0u, Traced("::EvMediaOperationFailed"));
}

TEST_F(CSipCallTest, DtmfOverSipInfoSendsOneRequestPerKey)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    test_support::CTraceLines::Instance().Clear();
    CZezuzSipCall* pCall = PlaceAnswered("sipcall-uas-dtmf-info.xml", "dtmf-info");
    ASSERT_NE(nullptr, pCall);
    m_engine.Run([&] {
        // Six keys go out in total: three from "12#", one from "+" and two from "5x5", whose x is
        // skipped with a trace line while the 5 after it is still sent.
        pCall->SendDtmf(IEndpointAudioConfig::eET_SIP_INFO, CString("12#"));
        pCall->SendDtmf(IEndpointAudioConfig::eET_SIP_INFO, CString("+"));
        pCall->SendDtmf(IEndpointAudioConfig::eET_SIP_INFO, CString("5x5"));
        // Nothing is sent for an empty text or a method the call does not know.
        pCall->SendDtmf(IEndpointAudioConfig::eET_SIP_INFO, CString(""));
        pCall->SendDtmf(static_cast<IEndpointAudioConfig::EEventTransport>(8), CString("9"));
    });
    EXPECT_EQ(1u, Traced("::SendDtmf-Unsupported DTMF x"));
    // SIPp requires exactly the six INFOs before the BYE.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return SippMessageCount("SIP/2.0 200 OK") >= 7; }))
        << SippMessages();
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    const std::string strLog = SippMessages();
    // Signal=A belongs to the "+", the one key here that is not sent under its own character.
    for (const char* psz : {"Signal=1\r\nDuration=160\r\n", "Signal=2\r\nDuration=160\r\n",
                            "Signal=#\r\nDuration=160\r\n", "Signal=A\r\nDuration=160\r\n"})
    {
        EXPECT_NE(std::string::npos, strLog.find(psz)) << psz;
    }
}
}  // namespace
}  // namespace sipcall_test
