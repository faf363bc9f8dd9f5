// Call transfer against SIPp: the call as transferee of a REFER (202, NOTIFYs, a new call to the
// target with only the Replaces of the Refer-To) and as transferor of an attended transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CallTestSupport.h"
#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallReplaces.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "support/RunOutTransactions.h"
#include "support/SipUdpPeer.h"

namespace
{
using call_test::CCallTest;
using call_test::NameAddr;
using sce_test::CSceEngineHarness;

using call_test::g_strScenarios;

// A second SIPp beside the fixture's one, for the party a transfer involves.
using CSecondSipp = test_support::CSippProcess;

class CUaSspCallTransfer : public CCallTest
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

    // Waits until the first call has both tags and gives the Replaces value naming its dialog.
    bool WaitForReplacesOfFirstCall(std::string& rstrReplaces)
    {
        return CSceEngineHarness::WaitUntil([&] {
            m_engine.Run([&] {
                ISipUserAgentSvc* pUa = nullptr;
                if (m_recorder.CallCount() == 1 && QV_SUCCEEDED(m_recorder.Call(0)->GetUserAgentSvc(pUa)) &&
                    pUa != nullptr)
                {
                    if (!pUa->GetLocalTag().IsEmpty() && !pUa->GetRemoteTag().IsEmpty())
                    {
                        rstrReplaces = std::string(pUa->GetCallId().GetTokenForm().m_tok1.CStr()) +
                                       ";to-tag=" + pUa->GetLocalTag().CStr() +
                                       ";from-tag=" + pUa->GetRemoteTag().CStr();
                    }
                    pUa->ReleaseIfRef();
                }
            });
            return !rstrReplaces.empty();
        });
    }
    // A second SIPp sending an INVITE with this Replaces to our port.
    bool StartReplacing(CSecondSipp& rSipp, const std::string& rstrReplaces, const std::string& rstrName)
    {
        return rSipp.Start("-sf " + g_strScenarios + "call-uac-replacing.xml -m 1 -key replaces '" + rstrReplaces +
                               "' 127.0.0.1:" + std::to_string(m_uPort),
                           "call2-" + rstrName);
    }
};

// The REFER is accepted 202 and reported with a NOTIFY 100 Trying; the phone engine places the
// new call, whose INVITE carries the Replaces of the Refer-To and nothing else of its headers; its
// 200 goes back in the final NOTIFY.
TEST_F(CUaSspCallTransfer, TheTransfereeCallsTheTargetWithOnlyTheReplacesAndReportsTheOutcome)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    CSecondSipp carol;
    ASSERT_TRUE(carol.Start("-sf " + g_strScenarios + "call-uas-replaces-only.xml -m 1", "carol"));
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uac-refer.xml -m 1 -key carol_port " +
                              std::to_string(carol.Port()) + " 127.0.0.1:" + std::to_string(m_uPort),
                          "transferor"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTransfereeTransferRequested")) << m_recorder.Joined() << SippMessages();
    m_engine.Run([&] {
        IUaSspCall* pOriginal = m_recorder.Call(0);
        ASSERT_NE(nullptr, pOriginal);
        IUaSspCall* pNew = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pNew);
        EXPECT_EQ(resS_OK, pOriginal->AcceptTransfer(pNew));
        EXPECT_EQ(0x80000002u, pOriginal->AcceptTransfer(pNew)) << "the transfer was accepted already";
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvTransfereeTransferResult(5)")) << m_recorder.Joined();
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    m_engine.Run([&] { m_recorder.Call(1)->TerminateCall(); });
    EXPECT_TRUE(carol.Passed()) << carol.Messages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTransfereeTransferResult(5)")) << m_recorder.Joined();
}
}  // namespace

namespace
{
// The REFER of an attended transfer names the other call's dialog in an embedded Replaces; the
// final NOTIFY's 200 reports the transfer as succeeded.
TEST_F(CUaSspCallTransfer, AnAttendedTransferRefersWithTheOtherDialogsReplaces)
{
    CSecondSipp target;
    ASSERT_TRUE(target.Start("-sf " + g_strScenarios + "call-uas-answer.xml -m 1", "target"));
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uas-attended-referee.xml -m 1", "referee"));
    m_engine.Run([&] {
        IUaSspCall* pToTarget = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pToTarget);
        EXPECT_EQ(resS_OK,
                  pToTarget->MakeCall(NameAddr("sip:target@127.0.0.1:" + std::to_string(target.Port())), nullptr));
        IUaSspCall* pToReferee = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pToReferee);
        EXPECT_EQ(resS_OK, pToReferee->MakeCall(NameAddr(SippUri("referee")), nullptr));
    });
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Count("EvAnswered") == 2; }))
        << m_recorder.Joined();
    m_engine.Run([&] {
        IUaSspCall* pToTarget = m_recorder.Call(0);
        IUaSspCall* pToReferee = m_recorder.Call(1);
        EXPECT_EQ(0x80000003u, pToReferee->Transfer(static_cast<IUaSspCall*>(nullptr)));
        EXPECT_EQ(resS_OK, pToReferee->Transfer(pToTarget));
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvTransferorTransferResult(5)")) << m_recorder.Joined() << SippMessages();
    EXPECT_EQ(1u, m_recorder.Count("EvTransferorTransferResult(1)")) << "202: " << m_recorder.Joined();
    m_engine.Run([&] {
        m_recorder.Call(0)->TerminateCall();
        m_recorder.Call(1)->TerminateCall();
    });
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(target.Passed()) << target.Messages();
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.Count("EvTerminated(1)") == 2; }))
        << m_recorder.Joined();
}

// Only sip and sips targets can be called: a REFER to a tel URI is refused and the call goes on.
TEST_F(CUaSspCallTransfer, AReferToATelUriIsRefusedAndTheCallGoesOn)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uac-refer-tel.xml -m 1 127.0.0.1:" + std::to_string(m_uPort),
                          "refer-tel"));
    ASSERT_TRUE(SippPassed()) << SippMessages();
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvTransfereeTransferRequested")) << m_recorder.Joined();
}

// An INVITE with Replaces naming an established call: accepting it ends the replaced call with
// eREASON_REPLACED (a BYE to its peer) and the new call goes on.
TEST_F(CUaSspCallTransfer, AcceptingAReplacingInviteEndsTheReplacedCall)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uac-replaced.xml -m 1 127.0.0.1:" + std::to_string(m_uPort),
                          "replaced"));
    std::string strReplaces;
    ASSERT_TRUE(WaitForReplacesOfFirstCall(strReplaces)) << m_recorder.Joined();
    CSecondSipp replacing;
    ASSERT_TRUE(StartReplacing(replacing, strReplaces, "replacing"));
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(replacing.Passed()) << replacing.Messages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1001)")) << m_recorder.Joined();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_EQ(2u, m_recorder.Count("EvCalled")) << m_recorder.Joined();
}

// A replacing INVITE the phone engine does not trust rings as a call of its own: answering it
// leaves the named dialog up until it is hung up on its own.
TEST_F(CUaSspCallTransfer, AnIgnoredReplacesLeavesTheNamedCallUpWhenTheNewOneIsAnswered)
{
    m_recorder.m_fnOnCalled = [this](IUaSspCall* pCall) {
        if (m_recorder.CallCount() == 2)
        {
            IPrivateUaSspCallReplaces* pReplaces = nullptr;
            ASSERT_EQ(resS_OK, pCall->QueryIf(&IID_IPrivateUaSspCallReplaces, reinterpret_cast<void**>(&pReplaces)));
            pReplaces->IgnoreReplacedCall();
            pReplaces->ReleaseIfRef();
        }
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
    };
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uac-replaced.xml -m 1 127.0.0.1:" + std::to_string(m_uPort),
                          "ignored-replaced"));
    std::string strReplaces;
    ASSERT_TRUE(WaitForReplacesOfFirstCall(strReplaces)) << m_recorder.Joined();
    CSecondSipp replacing;
    ASSERT_TRUE(StartReplacing(replacing, strReplaces, "ignored-replacing"));
    EXPECT_TRUE(replacing.Passed()) << replacing.Messages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    m_engine.Run([] {});
    EXPECT_EQ(0u, m_recorder.Count("EvTerminated(1001)")) << m_recorder.Joined();
    // The first call is still up: hanging it up is what sends its BYE.
    m_engine.Run([&] { m_recorder.Call(0)->TerminateCall(); });
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
}

// The transferee hangs up while the new call still rings: the final NOTIFY (183) goes out and is
// answered before the BYE, and the outcome is reported as unknown.
TEST_F(CUaSspCallTransfer, HangingUpBeforeTheTransfersOutcomeSendsAFinalNotifyBeforeTheBye)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    CSecondSipp carol;
    ASSERT_TRUE(carol.Start("-sf " + g_strScenarios + "uas-silent.xml -m 1", "carol-silent"));
    ASSERT_TRUE(StartSipp("-sf " + g_strScenarios + "call-uac-refer-hangup.xml -m 1 -key carol_port " +
                              std::to_string(carol.Port()) + " 127.0.0.1:" + std::to_string(m_uPort),
                          "transferor-hangup"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTransfereeTransferRequested")) << m_recorder.Joined();
    m_engine.Run([&] {
        IUaSspCall* pNew = m_recorder.NewCall(m_pUserConfig);
        ASSERT_NE(nullptr, pNew);
        EXPECT_EQ(resS_OK, m_recorder.Call(0)->AcceptTransfer(pNew));
        // Hung up while the new call has no answer yet.
        m_recorder.Call(0)->TerminateCall();
    });
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTransfereeTransferResult(4)")) << m_recorder.Joined();
    m_engine.Run([&] { m_recorder.Call(1)->Abort(true); });
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(0)")) << m_recorder.Joined();
    EXPECT_TRUE(carol.Passed()) << carol.Messages();
}

// A declined transfer ends the implicit subscription with a NOTIFY 603 and reports no result.
TEST_F(CUaSspCallTransfer, ADeclinedTransferIsReportedWithAFinalNotify603)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    ASSERT_TRUE(StartSipp(
        "-sf " + g_strScenarios + "call-uac-refer-declined.xml -m 1 127.0.0.1:" + std::to_string(m_uPort), "declined"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTransfereeTransferRequested")) << m_recorder.Joined();
    m_engine.Run([&] {
        IUaSspCall* pCall = m_recorder.Call(0);
        EXPECT_EQ(resS_OK, pCall->DeclineTransfer());
        EXPECT_EQ(0x80000002u, pCall->DeclineTransfer()) << "declined already";
        EXPECT_EQ(0x80000002u, pCall->AcceptTransfer(pCall)) << "nothing left to accept";
        EXPECT_EQ(0x80000003u, pCall->AcceptTransfer(nullptr));
    });
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvTransfereeTransferResult(4)") +
                      m_recorder.Count("EvTransfereeTransferResult(5)") +
                      m_recorder.Count("EvTransfereeTransferResult(6)"))
        << m_recorder.Joined();
}

// Only an answered call is moved: a REFER in the early dialog is refused 403 with no
// subscription and no NOTIFY, reaches nobody, and the caller's CANCEL then ends the call at once.
TEST_F(CUaSspCallTransfer, AReferBeforeTheAnswerIsRefused403WithoutNotifyAndTheCancelEndsTheCall)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->CallUserNotified()); };
    ASSERT_TRUE(
        StartSipp("-sf " + g_strScenarios + "call-uac-ring-refer-cancel.xml -m 1 127.0.0.1:" + std::to_string(m_uPort),
                  "ring-refer"));
    EXPECT_TRUE(SippPassed()) << SippMessages();
    // Nothing is left to wait for (a NOTIFY's answer would hold the call for 32 s).
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1002)", 3)) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvTransfereeTransferRequested")) << m_recorder.Joined();
    EXPECT_EQ(0u, SippMessageCount("NOTIFY ")) << SippMessages();
}
}  // namespace

namespace
{
using test_support::CSipUdpPeer;

// A transferor scripted message by message against the engine on a test clock: it calls,
// REFERs, and leaves the NOTIFYs unanswered as long as the test wants.
class CUaSspCallTransferee : public CCallTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_clock.IsInstalled());
        CCallTest::SetUp();
        m_peer.SetRemotePort(m_uPort);
        m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    }
    void TearDown() override
    {
        // Whatever is still unanswered runs out before the engine stops.
        test_support::RunOutTransactions(m_clock);
        CCallTest::TearDown();
    }

    std::string Peer() const { return "sip:bob@127.0.0.1:" + std::to_string(m_peer.GetPort()); }
    std::string Request(const std::string& rstrMethod, const std::string& rstrUri, unsigned uCSeq,
                        const std::string& rstrHeaders, const std::string& rstrBody = std::string())
    {
        return rstrMethod + " " + rstrUri +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_peer.GetPort()) + ";branch=z9hG4bK-bob" +
               std::to_string(++m_uBranch) + "\r\nMax-Forwards: 70\r\nFrom: <" + Peer() +
               ">;tag=bob1\r\nTo: <sip:alice@127.0.0.1:" + std::to_string(m_uPort) + ">" + m_strToTag +
               "\r\nCall-ID: transferee@127.0.0.1\r\nCSeq: " + std::to_string(uCSeq) + " " + rstrMethod +
               "\r\nContact: <" + Peer() + ">\r\n" + rstrHeaders +
               "Content-Length: " + std::to_string(rstrBody.size()) + "\r\n\r\n" + rstrBody;
    }
    // Calls alice, has the call answered and REFERs it to a foreign host: the 202 and the NOTIFY
    // "100 Trying" come, which stays unanswered; the transfer is then declined.
    void CallReferAndDecline()
    {
        const std::string strSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                   "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        m_peer.Send(Request("INVITE", "sip:alice@127.0.0.1:" + std::to_string(m_uPort), 1,
                            "Content-Type: application/sdp\r\n", strSdp));
        std::string str200 = m_peer.ReceiveResponse("INVITE");
        while (CSipUdpPeer::StatusCode(str200) > 0 && CSipUdpPeer::StatusCode(str200) < 200)
        {
            str200 = m_peer.ReceiveResponse("INVITE");
        }
        ASSERT_EQ(200, CSipUdpPeer::StatusCode(str200)) << m_recorder.Joined();
        const std::string strTo = CSipUdpPeer::Header(str200, "To", "t");
        m_strToTag = strTo.substr(strTo.find(">") + 1);
        m_strContact = CSipUdpPeer::AddressOf(CSipUdpPeer::Header(str200, "Contact", "m"));
        m_peer.Send(Request("ACK", m_strContact, 1, ""));
        m_peer.Send(Request("REFER", m_strContact, 2,
                            "Refer-To: <sip:mallory@elsewhere.example>\r\nReferred-By: <" + Peer() + ">\r\n"));
        ASSERT_EQ(202, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("REFER")));
        m_strTrying = m_peer.ReceiveRequest("NOTIFY");
        ASSERT_NE(std::string::npos, m_strTrying.find("SIP/2.0 100 Trying")) << m_strTrying;
        ASSERT_TRUE(m_recorder.WaitFor("EvTransfereeTransferRequested")) << m_recorder.Joined();
        m_engine.Run([&] { EXPECT_EQ(resS_OK, m_recorder.Call(0)->DeclineTransfer()); });
    }
    // The next NOTIFY that ends the subscription (retransmissions of others are passed over).
    std::string FinalNotify(int nTimeoutMs = 2000)
    {
        return m_peer.ReceiveMatching(
            [](const std::string& r) {
                return r.compare(0, 7, "NOTIFY ") == 0 &&
                       CSipUdpPeer::Header(r, "Subscription-State").compare(0, 10, "terminated") == 0;
            },
            nTimeoutMs);
    }

    CTestClock m_clock{1000};
    CSipUdpPeer m_peer;
    std::string m_strToTag;
    std::string m_strContact;
    std::string m_strTrying;
    unsigned m_uBranch = 0;
};

// The transferor hangs up while its NOTIFYs are unanswered: the call ends at once, and the
// refusal goes out as the final NOTIFY once the unanswered one has timed out.
TEST_F(CUaSspCallTransferee, APeerHangingUpEndsTheCallAtOnceAndItsRefusalFollows)
{
    ASSERT_NO_FATAL_FAILURE(CallReferAndDecline());
    m_peer.Send(Request("BYE", m_strContact, 3, ""));
    EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("BYE")));
    // Nothing waits for the peer: the clock stands still.
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1000)", 3)) << m_recorder.Joined();
    EXPECT_EQ("", FinalNotify(200));
    std::string strFinal;
    for (int n = 0; n < 40 && strFinal.empty(); ++n)
    {
        m_clock.AdvanceMs(1000);
        strFinal = FinalNotify(20);
    }
    ASSERT_FALSE(strFinal.empty()) << "no final NOTIFY after 40 s";
    EXPECT_NE(std::string::npos, strFinal.find("SIP/2.0 603")) << strFinal;
    m_peer.Reply(strFinal, 200, "OK");
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1000)")) << m_recorder.Joined();
}

// Hung up here while the NOTIFY is unanswered: the refusal stands as the final NOTIFY (not an
// unknown outcome), and the BYE waits for its answer.
TEST_F(CUaSspCallTransferee, HangingUpWhileANotifyIsUnansweredSendsTheRefusalBeforeTheBye)
{
    ASSERT_NO_FATAL_FAILURE(CallReferAndDecline());
    m_engine.Run([&] { m_recorder.Call(0)->TerminateCall(); });
    EXPECT_EQ("", m_peer.ReceiveRequest("BYE", 200));
    m_peer.Reply(m_strTrying, 200, "OK");
    const std::string strFinal = FinalNotify();
    EXPECT_NE(std::string::npos, strFinal.find("SIP/2.0 603")) << strFinal;
    EXPECT_EQ("", m_peer.ReceiveRequest("BYE", 200));
    m_peer.Reply(strFinal, 200, "OK");
    const std::string strBye = m_peer.ReceiveRequest("BYE");
    ASSERT_FALSE(strBye.empty());
    m_peer.Reply(strBye, 200, "OK");
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)", 3)) << m_recorder.Joined();
}
}  // namespace
