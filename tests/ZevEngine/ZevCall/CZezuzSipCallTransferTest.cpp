// Transfers of the SIP call against SIPp on 127.0.0.1: a blind transfer whose target is busy,
// and a far-end REFER to a foreign domain that the phone declines.
#include "CZezuzSipCallTestSupport.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

namespace sipcall_test
{
namespace
{
// Plays transfers and call replacement with one or two SIPp processes as the other parties. The
// phone takes each role in turn: it asks for a transfer, is itself transferred by a REFER, and
// receives an INVITE with Replaces. The helpers cover the steps these tests share: waiting for an
// event by its beginning, answering a listed call, and building the Replaces value from a live
// dialog. Results are read from the owner's events, while the SIPp scenarios check the messages. A
// call must have been reported by EvCalled before it is answered by index.
class CSipCallTransfer : public CSipCallTest
{
protected:
    bool WaitForEventStarting(const std::string& rstrPrefix)
    {
        return CSceEngineHarness::WaitUntil([&] {
            for (const std::string& rstr : m_owner.Events())
            {
                if (rstr.rfind(rstrPrefix, 0) == 0)
                {
                    return true;
                }
            }
            return false;
        });
    }
    // A second SIPp sending an INVITE with this Replaces to our port.
    bool StartReplacing(CSecondSipp& rSipp, const std::string& rstrReplaces, const std::string& rstrName)
    {
        // The value contains semicolons, which a shell would take as the end of the command, hence
        // the single quotes. SIPp puts it wherever the scenario uses the key "replaces".
        return rSipp.Start("-sf " + Scenario("call-uac-replacing.xml") + " -m 1 -key replaces '" + rstrReplaces +
                               "' 127.0.0.1:" + std::to_string(m_uPort),
                           rstrName);
    }
    // The Replaces value naming the first call's dialog, seen from its peer; empty on failure.
    std::string ReplacesOfFirstCall()
    {
        std::string strReplaces;
        // The tags may not both be there right after the answer, so the dialog is looked at again
        // until they are or the wait runs out.
        CSceEngineHarness::WaitUntil([&] {
            m_engine.Run([&] {
                ISipUserAgentSvc* pUa = nullptr;
                IUaSspCall* pCall = m_owner.CallCount() != 0 ? m_owner.Call(0)->GetUaSspCall() : nullptr;
                if (pCall != nullptr && QV_SUCCEEDED(pCall->GetUserAgentSvc(pUa)) && pUa != nullptr)
                {
                    // With one tag missing the value would name no complete dialog; the string
                    // stays empty and the next round tries again.
                    if (!pUa->GetLocalTag().IsEmpty() && !pUa->GetRemoteTag().IsEmpty())
                    {
                        // Replaces is written from the view of the one receiving it, so our local
                        // tag is the to-tag. With call id c1, local tag a and remote tag b the
                        // value is "c1;to-tag=a;from-tag=b".
                        strReplaces = std::string(pUa->GetCallId().GetTokenForm().m_tok1.CStr()) +
                                      ";to-tag=" + pUa->GetLocalTag().CStr() +
                                      ";from-tag=" + pUa->GetRemoteTag().CStr();
                    }
                    // Each round gets a reference of its own from GetUserAgentSvc and has to give
                    // it back.
                    pUa->ReleaseIfRef();
                }
            });
            return !strReplaces.empty();
        });
        return strReplaces;
    }
    // Answers the listed call at the index (from the test thread).
    void AnswerCall(size_t uIndex)
    {
        QvResult res = resFE_FAIL;
        // The call must already be listed, because Call gives null for an index past the end. The
        // tests wait for EvCalled first.
        m_engine.Run([&] { res = m_owner.Call(uIndex)->Answer(); });
        EXPECT_EQ(resS_OK, res);
    }
};

TEST_F(CSipCallTransfer, BlindTransferFailingWithSipfrag486ReportsTheStatus)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("sipcall-uas-refer-486.xml") + " -m 1", "refer-486"));
    CZezuzSipCall* pCall = Place(SippUri());
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    QvResult res = resFE_FAIL;
    // Both requests are made in one run on the core thread, so no answer from SIPp can be handled
    // between them and the first is certain to be still under way when the second is refused.
    m_engine.Run([&] {
        CNameAddr target = NameAddr("sip:carol@example.com");
        res = pCall->Transfer(target);
        // A second blind transfer while the first runs is ignored.
        CNameAddr other = NameAddr("sip:dave@example.com");
        EXPECT_NE(resS_OK, pCall->Transfer(other));
    });
    EXPECT_EQ(resS_OK, res);
    // The status is the one from the NOTIFY body, the busy target's 486, and not the answer to the
    // REFER itself.
    ASSERT_TRUE(m_owner.WaitFor("EvTransferorTransferResult(2,486)")) << m_owner.Joined();
    // The call stays up: the user ends it.
    EXPECT_EQ(0u, m_owner.Count("EvTerminated"));
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, FarEndReferToAForeignDomainIsDeclined)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // SIPp REFERs to sip:carol@127.0.0.1, which is neither registrar nor proxy here.
    m_settings.GetActiveAccount()->SetRegistrarAddress("registrar.example.com");
    // Leaves only this test's lines in the shared trace, so the line about the declined request
    // cannot come from an earlier one.
    test_support::CTraceLines::Instance().Clear();
    ASSERT_TRUE(StartSippCaller("call-uac-refer-declined.xml", "refer-declined"));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] {
        for (const std::string& rstr : m_owner.Events())
        {
            if (rstr.rfind("EvCalled(", 0) == 0)
            {
                return true;
            }
        }
        return false;
    })) << m_owner.Joined();
    QvResult res = resFE_FAIL;
    m_engine.Run([&] { res = m_owner.Call(0)->Answer(); });
    EXPECT_EQ(resS_OK, res);
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    // A declined REFER is not reported to the owner at all, not even as a failed transfer, and the
    // count below shows that no second call was made for it.
    EXPECT_EQ(std::string::npos, m_owner.Joined().find("EvTransfereeTransferResult")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.CallCount());
    EXPECT_TRUE(
        test_support::CTraceLines::Instance().Contains("::EvTransfereeTransferRequested-Declined (answered: 1)"));
}

TEST_F(CSipCallTransfer, FarEndReferToTheRegistrarsDomainPlacesTheNewCallAndSwapsItIn)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // carol answers the new call; bob (127.0.0.1, the registrar here) transfers to her.
    CSecondSipp carol;
    // Without a 180 no progress NOTIFY is pending when the final one goes out.
    ASSERT_TRUE(carol.Start("-sf " + Scenario("sipcall-uas-answer-at-once.xml") + " -m 1", "carol"));
    // carol is started first because bob's scenario needs her port for the address in its REFER;
    // it is passed in under the key carol_port.
    ASSERT_TRUE(
        StartSippCaller("sipcall-uac-refer.xml", "transferor", "-key carol_port " + std::to_string(carol.Port())));
    ASSERT_TRUE(WaitForEventStarting("EvCalled(bob@127.0.0.1)")) << m_owner.Joined();
    AnswerCall(0);
    // The owner sees 0 once in this test and in the busy one, so 0 is not an outcome. Here 3
    // follows for the transfer that worked; the busy target gives 2.
    ASSERT_TRUE(m_owner.WaitFor("EvTransfereeTransferResult(3)")) << m_owner.Joined();
    // bob's dialog is ended by the phone; the same SIP call now holds carol's.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_EQ(1u, m_owner.Count("EvTransfereeTransferResult(0)")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.Count("EvRemotePartyUpdate(carol@127.0.0.1)")) << m_owner.Joined();
    // bob's dialog has ended by now, but the user's call goes on, so its end must not be reported
    // to the owner.
    EXPECT_EQ(0u, m_owner.Count("EvTerminated")) << m_owner.Joined();
    // Index 0 is still the call bob made, but ending it now sends the BYE to carol, which her
    // scenario is waiting for.
    m_engine.Run([&] { EXPECT_EQ(resS_OK, m_owner.Call(0)->Terminate()); });
    EXPECT_TRUE(carol.Passed()) << carol.Dir();
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, FarEndReferWhoseNewCallFailsKeepsTheCall)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CSecondSipp carol;
    ASSERT_TRUE(carol.Start("-sf " + Scenario("sipcall-uas-busy.xml") + " -m 1", "carol-busy"));
    ASSERT_TRUE(StartSippCaller("sipcall-uac-refer-busy.xml", "transferor-busy",
                                "-key carol_port " + std::to_string(carol.Port())));
    ASSERT_TRUE(WaitForEventStarting("EvCalled(bob@127.0.0.1)")) << m_owner.Joined();
    AnswerCall(0);
    // The new call's failure ends the transfer and not the call. EvTerminated comes later, when
    // bob hangs up.
    ASSERT_TRUE(m_owner.WaitFor("EvTransfereeTransferResult(2)")) << m_owner.Joined();
    // bob's call went on: he hangs it up himself.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(carol.Passed()) << carol.Dir();
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.Count("EvTransfereeTransferResult(0)")) << m_owner.Joined();
    // The remote party changes only when the new call is swapped in, so carol must never have been
    // shown.
    EXPECT_EQ(0u, m_owner.Count("EvRemotePartyUpdate(carol@127.0.0.1)")) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, AttendedTransferSucceedsAndEndsBothCalls)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("call-uas-attended-referee.xml") + " -m 1", "referee"));
    CSecondSipp target;
    ASSERT_TRUE(target.Start("-sf " + Scenario("call-uas-answer.xml") + " -m 1", "attended-target"));
    CZezuzSipCall* pFirst = Place(SippUri());
    ASSERT_NE(nullptr, pFirst);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    CZezuzSipCall* pSecond = Place("sip:carol@127.0.0.1:" + std::to_string(target.Port()));
    ASSERT_NE(nullptr, pSecond);
    // WaitFor("EvAnswered") would be satisfied at once by the first call's event, so the second
    // answer is awaited by count.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_owner.Count("EvAnswered") == 2; })) << m_owner.Joined();
    QvResult res = resFE_FAIL;
    // Given another call instead of an address, Transfer connects the two far ends with each
    // other. Both calls have to be answered by then.
    m_engine.Run([&] { res = pFirst->Transfer(pSecond); });
    EXPECT_EQ(resS_OK, res);
    ASSERT_TRUE(m_owner.WaitFor("EvTransferorTransferResult(3,200)")) << m_owner.Joined();
    // Both dialogs get their BYE.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(target.Passed()) << target.Dir();
    // Each of the two calls reports its own end, so a single EvTerminated would mean that one was
    // left standing.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_owner.Count("EvTerminated") == 2; })) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, ReplacesFromTheReplacedPeerTakesOverTheAnsweredCall)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // What the call manager does: the call holding the replaced dialog takes the new one over.
    m_owner.m_fnOnReplaces = [this](IUaSspCall* pReplaced, const CNameAddr& rFrom, const CNameAddr& rTo) {
        // The new call was listed when its INVITE came in, before EvReplaces, so it is the last
        // entry.
        CZezuzSipCall* pNew = m_owner.Call(m_owner.CallCount() - 1);
        // Leaves out the last entry, the new call itself. Written as u + 1 < count and not as u <
        // count - 1, which would wrap round for an empty list.
        for (size_t u = 0; u + 1 < m_owner.CallCount(); ++u)
        {
            // The stack names the replaced dialog by its stack call, so the SIP call holding it is
            // found by comparing pointers.
            if (m_owner.Call(u)->GetUaSspCall() == pReplaced)
            {
                EXPECT_EQ(resS_OK, m_owner.Call(u)->ReplaceCall(pNew->GetUaSspCall(), rFrom, rTo));
            }
        }
    };
    ASSERT_TRUE(StartSippCaller("call-uac-replaced.xml", "replaced"));
    ASSERT_TRUE(WaitForEventStarting("EvCalled(bob@127.0.0.1)")) << m_owner.Joined();
    AnswerCall(0);
    // Read after the answer, because the value needs the tags of both sides.
    const std::string strReplaces = ReplacesOfFirstCall();
    ASSERT_FALSE(strReplaces.empty());
    CSecondSipp replacing;
    ASSERT_TRUE(StartReplacing(replacing, strReplaces, "replacing"));
    // The replaced dialog gets its BYE; the new one is answered at once and hung up by its caller.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(replacing.Passed()) << replacing.Dir();
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.Count("EvReplaces(bob@127.0.0.1)")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.Count("EvRemotePartyUpdate(bob@127.0.0.1)")) << m_owner.Joined();
    // Just the first INVITE rang. The replacing one came as EvReplaces, so the user does not see a
    // second incoming call.
    EXPECT_EQ(1u, m_owner.Count("EvCalled(bob@127.0.0.1)")) << m_owner.Joined();
    // Two dialogs ended but one call did: the end of the replaced dialog is not reported, only
    // that of the one which took its place.
    EXPECT_EQ(1u, m_owner.Count("EvTerminated")) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, ReplacesFromAnotherPartyRingsAsANewCall)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // Set before the first SIPp starts, so that both incoming calls ring, carol's and later bob's.
    m_owner.m_fnOnCalled = [](CZezuzSipCall* pCall) { EXPECT_EQ(resS_OK, pCall->Ring()); };
    ASSERT_TRUE(StartSippCaller("sipcall-uac-call.xml", "replaced-carol"));
    ASSERT_TRUE(WaitForEventStarting("EvCalled(carol@127.0.0.1)")) << m_owner.Joined();
    AnswerCall(0);
    const std::string strReplaces = ReplacesOfFirstCall();
    ASSERT_FALSE(strReplaces.empty());
    // bob names carol's dialog.
    CSecondSipp replacing;
    ASSERT_TRUE(StartReplacing(replacing, strReplaces, "replacing-bob"));
    // bob's From does not match carol, the peer of the dialog he names, so his INVITE is treated
    // as an ordinary call and EvReplaces stays away.
    ASSERT_TRUE(WaitForEventStarting("EvCalled(bob@127.0.0.1)")) << m_owner.Joined();
    EXPECT_EQ(0u, m_owner.Count("EvReplaces(bob@127.0.0.1)")) << m_owner.Joined();
    // Even answered, bob's call leaves carol's alone; bob hangs up his own.
    AnswerCall(1);
    EXPECT_TRUE(replacing.Passed()) << replacing.Dir();
    // This first EvTerminated is bob's, who hung up. The check that follows needs it, to show that
    // carol's call is still answered after his has gone.
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    bool bAnswered = false;
    m_engine.Run([&] { bAnswered = m_owner.Call(0)->IsAnswered(); });
    EXPECT_TRUE(bAnswered);
    m_engine.Run([&] { m_owner.Call(0)->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    // carol's end is the second EvTerminated; waiting for the name alone would be satisfied by
    // bob's.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_owner.Count("EvTerminated") == 2; })) << m_owner.Joined();
}
}  // namespace
}  // namespace sipcall_test
