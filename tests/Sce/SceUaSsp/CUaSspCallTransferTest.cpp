// Call transfer against SIPp: the call as transferee of a REFER (202, NOTIFYs, a new call to the
// target with only the Replaces of the Refer-To) and as transferor of an attended transfer.
#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallReplaces.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

namespace
{
using call_test::CCallTest;
using call_test::NameAddr;
using sce_test::CSceEngineHarness;

const std::string g_strScenarios = KV_TEST_DATA "/sip/sipp/";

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
