// Incoming requests to the SIP call from SIPp on 127.0.0.1: a call rung and answered, DTMF as
// RTP telephone events seen by tshark, OPTIONS and a call whose media cannot be set up.
#include <signal.h>

#include <set>

#include "CZezuzSipCallTestSupport.h"
#include "support/AssertRecorder.h"

namespace sipcall_test
{
namespace
{
class CSipCallIncoming : public CSipCallTest
{
protected:
    static std::string DumpTraces(const std::string& rstrText)
    {
        std::string str;
        for (const std::string& rstr : test_support::CTraceLines::Instance().Lines())
        {
            if (rstr.find(rstrText) != std::string::npos)
            {
                str += rstr + "\n";
            }
        }
        return str;
    }
    void SetUp() override
    {
        CSipCallTest::SetUp();
        // The phone rings at every call; the user answers once the offer is taken.
        m_owner.m_fnOnCalled = [](CZezuzSipCall* pCall) { EXPECT_EQ(resS_OK, pCall->Ring()); };
    }
    // Waits for the ring of the first call and answers it; null on failure.
    CZezuzSipCall* AnswerFirstCall()
    {
        if (!m_owner.WaitFor("EvCalled(carol@127.0.0.1)"))
        {
            ADD_FAILURE() << m_owner.Joined();
            return nullptr;
        }
        CZezuzSipCall* pCall = nullptr;
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            pCall = m_owner.Call(0);
            res = pCall != nullptr ? pCall->Answer() : resFE_FAIL;
        });
        EXPECT_EQ(resS_OK, res);
        return pCall;
    }
};

TEST_F(CSipCallIncoming, CallRingsAndIsAnsweredThenEndedByUs)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSippCaller("sipcall-uac-call.xml", "incoming"));
    CZezuzSipCall* pCall = AnswerFirstCall();
    ASSERT_NE(nullptr, pCall);
    EXPECT_TRUE(pCall->IsAnswered());
    m_engine.Run([&] { EXPECT_EQ(resS_OK, pCall->Terminate()); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_FALSE(pCall->IsAnswered());
    const std::vector<std::string> vecEvents = m_owner.Events();
    ASSERT_GE(vecEvents.size(), 3u);
    EXPECT_EQ("EvNewCallObject", vecEvents[0]);
    EXPECT_EQ("EvCalled(carol@127.0.0.1)", vecEvents[1]);
    EXPECT_EQ("EvMediaDirectionUpdate(4)", vecEvents[2]);
}

TEST_F(CSipCallIncoming, OptionsIsAnsweredWithTheMediaCapabilitiesAndItsObjectGoes)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    test_support::CTraceLines::Instance().Clear();
    ASSERT_TRUE(StartSippCaller("sipcall-uac-options-sdp.xml", "options"));
    EXPECT_TRUE(SippPassed()) << m_strSippDir << DumpTraces("Call(");
    EXPECT_EQ(1u, m_owner.Count("EvNewCallObject(OPTIONS)")) << m_owner.Joined();
    // The object without owner deletes itself (LeakSanitizer would report it otherwise).
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([] {
        return test_support::CTraceLines::Instance().Contains("::EvTerminated-Releasing SIP call instance for reason");
    })) << DumpTraces("CUaSspCall");
}

TEST_F(CSipCallIncoming, CallWhoseMediaCannotBeSetUpIsAnswered486)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    test_support::CAssertRecorder asserts;
    // Without the media engine no media-engine session can be made.
    m_pAudio->Finalize();
    const std::string strUri = "sip:alice@127.0.0.1:" + std::to_string(m_uPort);
    ASSERT_TRUE(StartSipp("-sf " + Scenario("call-uac-invite-final.xml") + " -m 1 -key ruri " + strUri +
                              " -key extra 'Subject: media' 127.0.0.1:" + std::to_string(m_uPort),
                          "media-failure"));
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_EQ(1u, SippMessageCount("SIP/2.0 486")) << SippMessages();
    EXPECT_EQ(0u, m_owner.Count("EvCalled(carol@127.0.0.1)"));
    EXPECT_TRUE(asserts.Saw("m_spEndpoint.Get() != __null"));
}

// The RTP telephone events tshark sees towards the port, as "payload type:event" texts.
std::set<std::string> CapturedEvents(const std::string& rstrFile, uint16_t uPort)
{
    std::set<std::string> set;
    const std::string strCommand = "tshark -r " + rstrFile + " -d udp.port==" + std::to_string(uPort) +
                                   ",rtp -o rtpevent.event_payload_type_value:101 -Y rtpevent -T fields -e rtp.p_type "
                                   "-e rtpevent.event_id 2>/dev/null";
    FILE* pFile = popen(strCommand.c_str(), "r");
    if (pFile == nullptr)
    {
        return set;
    }
    char ac[256];
    while (fgets(ac, sizeof(ac), pFile) != nullptr)
    {
        std::string str(ac);
        while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        {
            str.pop_back();
        }
        const size_t uTab = str.find('\t');
        if (uTab != std::string::npos)
        {
            set.insert(str.substr(0, uTab) + ":" + str.substr(uTab + 1));
        }
    }
    pclose(pFile);
    return set;
}

TEST_F(CSipCallIncoming, DtmfOverRtpEventsUsesTheNegotiatedPayloadType)
{
    if (!HaveTool("sipp") || !HaveTool("tshark"))
    {
        GTEST_SKIP() << "sipp or tshark is not installed";
    }
    // The account's DTMF method (RTP events by default) reaches the endpoint.
    m_pAudio->UpdateMediaConfigurationA(1);
    CSharedPtr<IEndpointAudioConfig> spConfig;
    ASSERT_EQ(resS_OK, CAudioControl::GetEndpoint()->QueryIf(&IID_IEndpointAudioConfig, spConfig.Receive()));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] {
        IEndpointAudioConfig::EEventTransport e = IEndpointAudioConfig::eET_INBAND;
        spConfig->GetNteTransportMethod(&e);
        return (e & IEndpointAudioConfig::eET_RTP) != 0;
    }));
    QvTraceEnableNode("/Mtei", true);
    // The call outlives tshark's start and up to 15 s of capture: SIPp must not give up first.
    ASSERT_TRUE(StartSippCaller("sipcall-uac-call.xml", "dtmf-rtp", "", 60));
    CZezuzSipCall* pCall = AnswerFirstCall();
    ASSERT_NE(nullptr, pCall);
    // The proxy hands the negotiated media (telephone-event among them) to the engine session.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([] {
        return test_support::CTraceLines::Instance().Contains("::SetMode(4");
    })) << DumpTraces("CAudioSessionDavu");
    const std::string strCapture = m_dir / "dtmf.pcapng";
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0)
    {
        const std::string strFilter = "udp dst port " + std::to_string(m_uSippMediaPort);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("tshark", "tshark", "-q", "-i", "lo", "-f", strFilter.c_str(), "-w", strCapture.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // tshark writes its file header once it captures; on a loaded machine it starts slowly.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return access(strCapture.c_str(), F_OK) == 0; }, 60));
    m_engine.Run([&] { pCall->SendDtmf(IEndpointAudioConfig::eET_RTP, CString("12#+")); });
    // "+" goes as event 12.
    const std::set<std::string> setWanted = {"101:1", "101:2", "101:11", "101:12"};
    std::set<std::string> setSeen;
    CSceEngineHarness::WaitUntil(
        [&] {
            setSeen = CapturedEvents(strCapture, m_uSippMediaPort);
            return setSeen == setWanted;
        },
        15);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    setSeen = CapturedEvents(strCapture, m_uSippMediaPort);
    std::string strSeen;
    for (const std::string& rstr : setSeen)
    {
        strSeen += rstr + " ";
    }
    EXPECT_EQ(setWanted, setSeen) << strSeen << DumpTraces("CAudioSessionDavu::SendDtmf");
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
}
}  // namespace
}  // namespace sipcall_test
