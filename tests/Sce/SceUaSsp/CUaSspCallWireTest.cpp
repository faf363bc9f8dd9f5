// Calls against SIPp on 127.0.0.1: an outgoing call to "-sn uas" (offer, session timer, 180,
// 200, ACK, BYE), an incoming call from "-sn uac" (one 180, 200 with the answer, the peer's BYE),
// the ways an incoming INVITE is refused, and the shutdown's waits cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CallTestSupport.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"

namespace
{
using call_test::CCallTest;
using call_test::CMediaSide;
using call_test::CSceEngineHarness;
using call_test::NameAddr;

class CUaSspCallWire : public CCallTest
{
protected:
    void SetUp() override
    {
        if (!call_test::HaveSipp())
        {
            GTEST_SKIP() << "sipp is not installed";
        }
        CCallTest::SetUp();
        // A tree whose calls have no session signalling yet answers every transfer "not
        // implemented" instead of refusing it in this state: nothing to run against SIPp then.
        QvResult res = resS_OK;
        m_engine.Run([&] {
            IUaSspCall* pProbe = m_recorder.NewCall(m_pUserConfig, false);
            res = pProbe != nullptr ? pProbe->Transfer(NameAddr("sip:probe@127.0.0.1")) : resS_OK;
            m_recorder.ReleaseAll();
            m_recorder.Clear();
        });
        if (res == resFE_NOT_IMPLEMENTED)
        {
            GTEST_SKIP() << "the call's session signalling is not built in this tree";
        }
    }

    // Starts an outgoing call to SIPp's address.
    IUaSspCall* CallSipp()
    {
        IUaSspCall* pCall = nullptr;
        m_engine.Run([&] {
            pCall = m_recorder.NewCall(m_pUserConfig);
            ASSERT_NE(nullptr, pCall);
            EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(SippUri("service")), nullptr));
        });
        return pCall;
    }
    std::string Uac(const std::string& rstrArgs) const
    {
        return rstrArgs + " -m 1 127.0.0.1:" + std::to_string(m_uPort);
    }
    // On the engine thread: sets the account's flow up again from 127.0.0.2 (as after a change of
    // network).
    void MoveTheFlow()
    {
        const CSharedPtr<ISceUserSecurityConfig> spSecurity =
            QueryShared<ISceUserSecurityConfig>(m_pUserConfig, IID_ISceUserSecurityConfig);
        ASSERT_TRUE(spSecurity);
        const CSocketAddr moved("127.0.0.2", m_uPort);
        spSecurity->SetPersistentConnectionLocalAddress(&moved);
    }
    // The same, then the call is asked for a session refresh.
    void MoveTheFlowAndRefresh(IUaSspCall* pCall)
    {
        MoveTheFlow();
        static_cast<CUaSspCall*>(pCall)->EvSessionMustRefresh(nullptr);
    }
    static bool Logged(const test_support::CEngineSessionStandIn& rEngine, const char* pszCall)
    {
        return std::find(rEngine.m_vecCalls.begin(), rEngine.m_vecCalls.end(), pszCall) != rEngine.m_vecCalls.end();
    }
};

TEST_F(CUaSspCallWire, AnOutgoingCallOffersTheProxysSdpWithSessionTimersAndEndsWithABye)
{
    ASSERT_TRUE(StartSipp("-sn uas -m 1", "uas"));
    const uint16_t uSippMedia = SippMediaPort();
    IUaSspCall* pCall = CallSipp();
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvProgress(180)")) << m_recorder.Joined();
    m_engine.Run([&] {
        const CMediaSide* pMedia = m_recorder.MediaOf(pCall);
        ASSERT_NE(nullptr, pMedia);
        EXPECT_EQ(uSippMedia, pMedia->m_engine.m_rtpRemote.GetPort());
        EXPECT_EQ(eMTM_SENDRECV, pMedia->m_engine.m_eMode);
        EXPECT_EQ(eME_PCMU, pMedia->m_engine.m_eEncoding) << "payload type 0";
        // Dialled at its address with no proxy between: the answer came from the peer's host.
        EXPECT_TRUE(pMedia->m_engine.m_rtpRemoteSignalling.IsEqualAddress(CSocketAddr("127.0.0.1", 0)))
            << pMedia->m_engine.m_rtpRemoteSignalling.GetAddress(false).CStr();
        pCall->TerminateCall();
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;

    const std::string strInvite = SippMessage("INVITE ");
    EXPECT_NE(std::string::npos, strInvite.find("m=audio 41000 RTP/AVP 0")) << strInvite;
    EXPECT_NE(std::string::npos, strInvite.find("Session-Expires: 1800")) << strInvite;
    EXPECT_NE(std::string::npos, strInvite.find("Min-SE: 90")) << strInvite;
    const size_t uSupported = strInvite.find("Supported: ");
    ASSERT_NE(std::string::npos, uSupported) << strInvite;
    const std::string strSupported = strInvite.substr(uSupported, strInvite.find('\n', uSupported) - uSupported);
    for (const char* pszTag : {"100rel", "timer", "replaces"})
    {
        EXPECT_NE(std::string::npos, strSupported.find(pszTag)) << strSupported;
    }
    EXPECT_FALSE(SippMessage("ACK ").empty());
    EXPECT_FALSE(SippMessage("BYE ").empty());
    m_engine.Run([&] {
        const CMediaSide* pMedia = m_recorder.MediaOf(pCall);
        EXPECT_FALSE(pMedia->m_engine.m_bBound) << "the stand-in is released";
        EXPECT_TRUE(Logged(pMedia->m_engine, "UnbindFromMediaEngine"));
    });
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1)"));
}

TEST_F(CUaSspCallWire, AnIncomingCallRingsOnceAnswersWithTheProxysAnswerAndEndsOnThePeersBye)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->CallUserNotified());
        EXPECT_EQ(0x80000002u, pCall->CallUserNotified()) << "one 180 only";
    };
    ASSERT_TRUE(StartSipp(Uac("-sn uac"), "uac"));
    ASSERT_TRUE(m_recorder.WaitFor("EvCalled")) << m_recorder.Joined();
    m_engine.Run([&] {
        ASSERT_EQ(1u, m_recorder.CallCount());
        EXPECT_EQ(resS_OK, m_recorder.Call(0)->AcceptCall());
        EXPECT_EQ(0x80000002u, m_recorder.Call(0)->RejectCall(486, nullptr, 0)) << "answered already";
    });
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_EQ("EvNewCallObject", m_recorder.Events().front());
    EXPECT_EQ(1u, m_recorder.Count("EvCalled"));
    EXPECT_EQ(1u, SippMessageCount("SIP/2.0 180")) << SippMessages();
    const std::string str200 = SippMessage("SIP/2.0 200");
    EXPECT_NE(std::string::npos, str200.find("m=audio 41000 RTP/AVP 0")) << str200;
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1000)"));
}

// A response names the callee's host to the media only when it comes from the host of the
// callee's Contact (straight from the callee); relayed from elsewhere, or naming no Contact (a
// registrar dialled at its address passing a callee's answers on), it names none: the
// registrar's host is not the callee's.
TEST_F(CUaSspCallWire, AnOutgoingCallTellsTheMediaThePeersHostOnlyFromAnAnswerOfItsContactsHost)
{
    struct SCase
    {
        const char* m_pszLine180;      // in the 180
        const char* m_pszContactHost;  // of the 200
        bool m_bNamed;
    } const astCases[] = {
        {"X-Case: no Contact", "127.0.0.1", true},
        {"Contact: <sip:127.0.0.1:5999>", "127.0.0.1", true},
        {"X-Case: no Contact", "127.0.0.2", false},
        {"Contact: <sip:127.0.0.2:5999>", "127.0.0.2", false},
    };
    int nCase = 0;
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(std::string(rCase.m_pszLine180) + ", then " + rCase.m_pszContactHost);
        m_engine.Run([&] { m_recorder.Clear(); });
        ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-answer-contact.xml -key line180 '" +
                                  std::string(rCase.m_pszLine180) + "' -key contacthost " + rCase.m_pszContactHost +
                                  " -m 1",
                              "contact" + std::to_string(nCase++)));
        IUaSspCall* pCall = CallSipp();
        ASSERT_NE(nullptr, pCall);
        ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
        m_engine.Run([&] {
            const CMediaSide* pMedia = m_recorder.MediaOf(pCall);
            ASSERT_NE(nullptr, pMedia);
            const CSocketAddr& rHost = pMedia->m_engine.m_rtpRemoteSignalling;
            if (rCase.m_bNamed)
            {
                EXPECT_TRUE(rHost.IsEqualAddress(CSocketAddr("127.0.0.1", 0))) << rHost.GetAddress(false).CStr();
            }
            else
            {
                EXPECT_FALSE(rHost.IsValidAddress()) << rHost.GetAddress(false).CStr();
            }
            // The BYE goes to the Contact, which may answer nothing: the call is let go.
            pCall->TerminateCall();
            pCall->Abort(false);
        });
        EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(0)")) << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    }
}

// Where a caller's media may come from besides the address it announces (10.1.2.3, private): the
// host its INVITE came from when it came straight (its own Via alone), the received address a
// proxy wrote in the caller's own Via (the bottom one), and nothing from a proxy's Via alone.
TEST_F(CUaSspCallWire, AnIncomingCallTellsTheMediaThePeersHostAsItsSignallingShowsIt)
{
    struct SCase
    {
        const char* m_pszBelow;     // a header line below the sender's Via
        const char* m_pszExpected;  // the signalling host the media hears of; "" for none
    } const astCases[] = {
        {"X-Case: direct", "127.0.0.1"},
        {"Via: SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK-peer;received=203.0.113.5;rport=40000", "203.0.113.5"},
        {"Via: SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK-peer;rport", ""},
    };
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    int nCase = 0;
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszBelow);
        m_engine.Run([&] {
            m_recorder.ReleaseAll();
            m_recorder.Clear();
        });
        ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/call-uac-via-below.xml -key below '" +
                                  std::string(rCase.m_pszBelow) + "'"),
                              "viabelow" + std::to_string(nCase++)));
        ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
        m_engine.Run([&] {
            ASSERT_EQ(1u, m_recorder.CallCount());
            const CMediaSide* pMedia = m_recorder.MediaOf(m_recorder.Call(0));
            ASSERT_NE(nullptr, pMedia);
            EXPECT_EQ(CSocketAddr("10.1.2.3", 0).GetAddress(false), pMedia->m_engine.m_rtpRemote.GetAddress(false));
            const CSocketAddr& rHost = pMedia->m_engine.m_rtpRemoteSignalling;
            if (*rCase.m_pszExpected == '\0')
            {
                EXPECT_FALSE(rHost.IsValidAddress()) << rHost.GetAddress(false).CStr();
            }
            else
            {
                EXPECT_TRUE(rHost.IsEqualAddress(CSocketAddr(rCase.m_pszExpected, 0)))
                    << rHost.GetAddress(false).CStr();
            }
        });
    }
}

// Each way an incoming INVITE is refused: the response on the wire and the reason reported.
TEST_F(CUaSspCallWire, RefusedIncomingCallsAnswerWithTheirStatusAndReason)
{
    struct SCase
    {
        const char* pszName;
        std::string strRuri;  // empty: the account's address
        const char* pszExtra;
        IUaSspCallConfig::ERel1xxConfig eRel1xx;
        std::function<void(IUaSspCall*)> fnOnCalled;
        const char* pszStatus;
        const char* pszHeader;  // must appear in the final response; null: none checked
        const char* pszEnd;
    };
    const std::string strAccount = "sip:alice@127.0.0.1:" + std::to_string(m_uPort);
    const SCase astCases[] = {
        {"reject", "", "Subject: call", IUaSspCallConfig::eREL1XX_SUPPORTED,
         [](IUaSspCall* p) { EXPECT_EQ(resS_OK, p->RejectCall(486, nullptr, 30)); }, "SIP/2.0 486", "Retry-After: 30",
         "EvTerminated(3)"},
        {"forward", "", "Subject: call", IUaSspCallConfig::eREL1XX_SUPPORTED,
         [](IUaSspCall* p) { EXPECT_EQ(resS_OK, p->ForwardCall(NameAddr("sip:carol@127.0.0.1"))); }, "SIP/2.0 302",
         "sip:carol@127.0.0.1", "EvTerminated(2)"},
        {"hang up while ringing", "", "Subject: call", IUaSspCallConfig::eREL1XX_SUPPORTED,
         [](IUaSspCall* p) {
             EXPECT_EQ(resS_OK, p->CallUserNotified());
             p->TerminateCall();
         },
         "SIP/2.0 487", nullptr, "EvTerminated(1)"},
        {"tel target", "tel:+15551234", "Subject: call", IUaSspCallConfig::eREL1XX_SUPPORTED, nullptr, "SIP/2.0 416",
         nullptr, "EvTerminated(3005)"},
        {"Expires 0", "", "Expires: 0", IUaSspCallConfig::eREL1XX_SUPPORTED, nullptr, "SIP/2.0 487", nullptr,
         "EvTerminated(3005)"},
        {"100rel required", "", "Subject: call", IUaSspCallConfig::eREL1XX_REQUIRED, nullptr, "SIP/2.0 421",
         "Require: 100rel", "EvTerminated(3001)"},
    };
    for (const SCase& rCase : astCases)
    {
        m_engine.Run([&] {
            m_pCallConfig->SetReliable1xxConfig(rCase.eRel1xx);
            m_recorder.Clear();
        });
        m_recorder.m_fnOnCalled = rCase.fnOnCalled;
        const std::string strRuri = rCase.strRuri.empty() ? strAccount : rCase.strRuri;
        ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/call-uac-invite-final.xml -key ruri '" + strRuri +
                                  "' -key extra '" + rCase.pszExtra + "'"),
                              "final"))
            << rCase.pszName;
        EXPECT_TRUE(m_recorder.WaitFor(rCase.pszEnd)) << rCase.pszName << ": " << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << rCase.pszName << ": see " << m_strSippDir;
        const std::string strFinal = SippMessage(rCase.pszStatus);
        EXPECT_FALSE(strFinal.empty()) << rCase.pszName << ": " << SippMessages();
        if (rCase.pszHeader != nullptr)
        {
            EXPECT_NE(std::string::npos, strFinal.find(rCase.pszHeader)) << rCase.pszName << ": " << strFinal;
        }
        EXPECT_EQ(1u, m_recorder.Count(rCase.pszEnd)) << rCase.pszName << ": " << m_recorder.Joined();
    }
}

TEST_F(CUaSspCallWire, APeersCancelIsAnswered487AndEndsTheCallAsCancelled)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->CallUserNotified()); };
    ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/session-uac-cancel.xml"), "cancel"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1002)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_FALSE(SippMessage("SIP/2.0 487").empty()) << SippMessages();
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1002)"));
}

// What reaches no dialog of ours is answered 481 (403 for a REFER naming another dialog with
// Target-Dialog) and never becomes a call: an INVITE with a To tag would otherwise ring.
TEST_F(CUaSspCallWire, RequestsNamingNoDialogOfOursAreAnswered481AndMakeNoCall)
{
    ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/uac-stray-refer-reinvite.xml"), "stray"));
    EXPECT_TRUE(SippPassed()) << SippMessages();
    EXPECT_EQ(0u, m_recorder.Count("EvNewCallObject")) << m_recorder.Joined();
}

// The shutdown waits for the INVITE's final response after a CANCEL, for the ACK of our 2xx and
// for the answer to our BYE; whatever cuts a wait short, the call reports one end and frees all.
TEST_F(CUaSspCallWire, AHangUpWhileRingingWaitsForTheCancelledInvitesFinalResponseOrAnAbort)
{
    for (bool bAbort : {false, true})
    {
        m_engine.Run([&] { m_recorder.Clear(); });
        ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-ring-cancel.xml -m 1", "ringcancel"));
        IUaSspCall* pCall = CallSipp();
        ASSERT_TRUE(m_recorder.WaitFor("EvProgress(180)")) << m_recorder.Joined();
        m_engine.Run([&] {
            pCall->TerminateCall();
            EXPECT_EQ(0u, m_recorder.Count("EvTerminated(1)")) << "waits for the INVITE's final response";
            if (bAbort)
            {
                pCall->Abort(true);
                pCall->Abort(true);
            }
        });
        const std::string strEnd = bAbort ? "EvTerminated(0)" : "EvTerminated(1)";
        EXPECT_TRUE(m_recorder.WaitFor(strEnd)) << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
        EXPECT_FALSE(SippMessage("CANCEL ").empty());
        // The 487 after an Abort resumes nothing.
        m_engine.Run([] {});
        EXPECT_EQ(1u, m_recorder.Count(strEnd)) << m_recorder.Joined();
        EXPECT_EQ(0u, m_recorder.Count(bAbort ? "EvTerminated(1)" : "EvTerminated(0)")) << m_recorder.Joined();
    }
}

TEST_F(CUaSspCallWire, AnAbortWhileTheByeAwaitsItsAnswerEndsTheCallOnce)
{
    ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-answer.xml -m 1", "uasbye"));
    IUaSspCall* pCall = CallSipp();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    m_engine.Run([&] {
        pCall->TerminateCall();
        EXPECT_EQ(0u, m_recorder.Count("EvTerminated(1)")) << "waits for the BYE's answer";
        pCall->Abort(false);
    });
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    m_engine.Run([] {});
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(0)")) << m_recorder.Joined();
    EXPECT_EQ(0u, m_recorder.Count("EvTerminated(1)")) << m_recorder.Joined();
}

TEST_F(CUaSspCallWire, AHangUpWhileOur200AwaitsItsAckWaitsAndThePeersByeEndsIt)
{
    // The peer never acknowledges and hangs up 2.5 s later: the hang-up waits for an ACK that
    // never comes, and the BYE ends the wait.
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
        pCall->TerminateCall();
    };
    ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/session-uac-no-ack.xml"), "noack"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1)", 15)) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_TRUE(SippMessage("BYE ").empty() || SippMessageCount("BYE ") == 1) << "only the peer's BYE";
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(1)")) << m_recorder.Joined();
}

TEST_F(CUaSspCallWire, AnOptionsInsideACallIsAnsweredWithoutTheUser)
{
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->AcceptCall()); };
    ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/call-uac-options-in-call.xml"), "optionsincall"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_EQ(1u, m_recorder.Count("EvCalled")) << "the OPTIONS is not offered: " << m_recorder.Joined();
}

// Hang-ups and aborts thrown at calls at random moments of their life (ringing, answered, in a
// wait of the shutdown): every call reports its end exactly once and nothing is left behind.
TEST_F(CUaSspCallWire, HangUpsAndAbortsAtRandomMomentsEndEachCallOnce)
{
    constexpr unsigned uCALLS = 12;
    ASSERT_TRUE(StartSipp("-sn uas -m " + std::to_string(uCALLS), "random", 4));
    std::vector<IUaSspCall*> vecpCalls;
    for (unsigned u = 0; u < uCALLS; ++u)
    {
        vecpCalls.push_back(CallSipp());
    }
    unsigned uSeed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()) + 1;
    for (unsigned uTurn = 0; uTurn < 60; ++uTurn)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(rand_r(&uSeed) % 6));
        IUaSspCall* pCall = vecpCalls[rand_r(&uSeed) % uCALLS];
        const unsigned uAction = rand_r(&uSeed) % 4;
        m_engine.Run([&] {
            if (uAction == 0)
            {
                pCall->Abort(true);
            }
            else if (uAction == 1)
            {
                pCall->Abort(false);
            }
            else
            {
                pCall->TerminateCall();
            }
        });
    }
    m_engine.Run([&] {
        for (IUaSspCall* pCall : vecpCalls)
        {
            pCall->Abort(true);
        }
    });
    m_engine.Run([] {});
    for (IUaSspCall* pCall : vecpCalls)
    {
        EXPECT_EQ(1u, m_recorder.TerminatedCount(pCall)) << m_recorder.Joined();
    }
    SippPassed(10);  // SIPp's verdict does not matter: calls are given up under its feet.
    DiscardSippFolder();
}

TEST_F(CUaSspCallWire, ARedirectedCallReportsThe302WithItsContactThenCallsTheNewTarget)
{
    ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-redirect.xml -m 1", "redirect"));
    IUaSspCall* pCall = CallSipp();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    m_engine.Run([&] { pCall->TerminateCall(); });
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    const std::vector<std::string> vecEvents = m_recorder.Events();
    const auto it302 = std::find(vecEvents.begin(), vecEvents.end(), "EvProgress(302,contact)");
    ASSERT_NE(vecEvents.end(), it302) << m_recorder.Joined();
    EXPECT_LT(it302 - vecEvents.begin(),
              std::find(vecEvents.begin(), vecEvents.end(), "EvAnswered") - vecEvents.begin());
}

// The account's call options shape the INVITE: no session timer below 90 s, no 100rel and PRACK
// when reliable provisional responses are off, no UPDATE when it is off.
TEST_F(CUaSspCallWire, TheAccountsCallOptionsShapeTheInvite)
{
    m_engine.Run([&] {
        m_pCallConfig->SetSessionExpiration(89);
        m_pCallConfig->SetReliable1xxConfig(IUaSspCallConfig::eREL1XX_DISABLED);
        m_pCallConfig->SetUpdateConfig(IUaSspCallConfig::eUPDATE_DISABLED);
    });
    ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-answer.xml -m 1", "calloptions"));
    IUaSspCall* pCall = CallSipp();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    m_engine.Run([&] { pCall->TerminateCall(); });
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;

    const std::string strInvite = SippMessage("INVITE ");
    ASSERT_FALSE(strInvite.empty());
    EXPECT_EQ(std::string::npos, strInvite.find("Session-Expires")) << strInvite;
    EXPECT_EQ(std::string::npos, strInvite.find("Min-SE")) << strInvite;
    EXPECT_EQ(std::string::npos, strInvite.find("100rel")) << strInvite;
    const size_t uAllow = strInvite.find("Allow: ");
    ASSERT_NE(std::string::npos, uAllow) << strInvite;
    const std::string strAllow = strInvite.substr(uAllow, strInvite.find('\n', uAllow) - uAllow);
    EXPECT_NE(std::string::npos, strAllow.find("INVITE")) << strAllow;
    EXPECT_EQ(std::string::npos, strAllow.find("PRACK")) << strAllow;
    EXPECT_EQ(std::string::npos, strAllow.find("UPDATE")) << strAllow;
}

// A session refresh of an established call: an UPDATE without a body when the peer allows UPDATE
// and the account prefers it, a re-INVITE with a new offer when the account asks for re-INVITEs.
TEST_F(CUaSspCallWire, ASessionRefreshIsAnEmptyUpdateOrAReInviteWithANewOffer)
{
    struct SCase
    {
        IUaSspCallConfig::ESessionRefreshConfig eMethod;
        const char* pszScenario;
        const char* pszRequest;
    };
    const SCase astCases[] = {
        {IUaSspCallConfig::eREFRESH_PREFER_UPDATE, "call-uas-refresh-update.xml", "UPDATE "},
        {IUaSspCallConfig::eREFRESH_REINVITE, "call-uas-refresh-reinvite.xml", "INVITE "},
    };
    for (const SCase& rCase : astCases)
    {
        m_engine.Run([&] {
            m_pCallConfig->SetSessionRefreshMethod(rCase.eMethod);
            m_recorder.Clear();
        });
        ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/" + std::string(rCase.pszScenario) + " -m 1", "refresh"));
        IUaSspCall* pCall = CallSipp();
        ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
        // The session timer says it is time to refresh.
        m_engine.Run([&] { static_cast<CUaSspCall*>(pCall)->EvSessionMustRefresh(nullptr); });
        const bool bRefreshed = CSceEngineHarness::WaitUntil([&] {
            return SippMessageCount(rCase.pszRequest) >=
                   (rCase.eMethod == IUaSspCallConfig::eREFRESH_REINVITE ? 2u : 1u);
        });
        EXPECT_TRUE(bRefreshed) << rCase.pszScenario;
        CSceEngineHarness::WaitUntil([&] { return SippMessageCount("SIP/2.0 200") >= 2; });
        m_engine.Run([&] { pCall->TerminateCall(); });
        EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << rCase.pszScenario << ": " << m_recorder.Joined();
        EXPECT_TRUE(SippPassed()) << rCase.pszScenario << ": see " << m_strSippDir;
        const std::string strRefresh =
            SippMessage(rCase.pszRequest, rCase.eMethod == IUaSspCallConfig::eREFRESH_REINVITE ? 1 : 0);
        if (rCase.eMethod == IUaSspCallConfig::eREFRESH_REINVITE)
        {
            EXPECT_NE(std::string::npos, strRefresh.find("m=audio ")) << "a new offer: " << strRefresh;
        }
        else
        {
            EXPECT_EQ(std::string::npos, strRefresh.find("v=0")) << "no body: " << strRefresh;
            EXPECT_NE(std::string::npos, strRefresh.find("Supported:")) << strRefresh;
        }
    }
}

// The Contact line of a message SIPp logged.
std::string ContactOf(const std::string& rstrMessage)
{
    const size_t uStart = rstrMessage.find("\nContact:");
    const size_t uEnd = uStart != std::string::npos ? rstrMessage.find('\n', uStart + 1) : std::string::npos;
    std::string strLine = uEnd != std::string::npos ? rstrMessage.substr(uStart + 1, uEnd - uStart - 1) : "";
    if (!strLine.empty() && strLine.back() == '\r')
    {
        strLine.pop_back();
    }
    return strLine;
}

// The message's Contact line with the flow's address 127.0.0.1 replaced by 127.0.0.2.
std::string MovedContact(const std::string& rstrMessage, uint16_t uPort)
{
    std::string strContact = ContactOf(rstrMessage);
    const std::string strFormer = "127.0.0.1:" + std::to_string(uPort);
    const size_t uFormer = strContact.find(strFormer);
    if (uFormer == std::string::npos)
    {
        return "no " + strFormer + " in " + strContact;
    }
    return strContact.replace(uFormer, strFormer.size(), "127.0.0.2:" + std::to_string(uPort));
}

// The account's flow to the network is set up again from another of this host's addresses
// (127.0.0.2, as after a change of network) during a call: the call's next re-INVITE names the new
// address in its Contact and its o= and c= lines, and the call's RTP is bound there with the peer's
// address, codec and direction applied again, so media leaves from it.
TEST_F(CUaSspCallWire, AReInviteAfterTheFlowMovedOffersMediaOnTheFlowsNewAddress)
{
    m_engine.Run([&] { m_pCallConfig->SetSessionRefreshMethod(IUaSspCallConfig::eREFRESH_REINVITE); });
    ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-refresh-reinvite.xml -m 1", "moved"));
    IUaSspCall* pCall = CallSipp();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    test_support::CEngineSessionStandIn* pEngine = nullptr;
    CSocketAddr peerRtp;
    m_engine.Run([&] {
        pEngine = &m_recorder.MediaOf(pCall)->m_engine;
        peerRtp = pEngine->m_rtpRemote;
        pEngine->TakeCalls();
        MoveTheFlowAndRefresh(pCall);
    });
    ASSERT_TRUE(peerRtp.IsValidAddress());
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return SippMessageCount("INVITE ") >= 2; }));
    CSceEngineHarness::WaitUntil([&] { return SippMessageCount("SIP/2.0 200") >= 2; });
    std::string strRtpLocal;
    bool bSameRemote = false;
    std::vector<std::string> vecMove;
    m_engine.Run([&] {
        strRtpLocal = pEngine->m_rtpLocal.GetAddress(false).CStr();
        bSameRemote = pEngine->m_rtpRemote == peerRtp;
        vecMove = pEngine->TakeCalls();
        pCall->TerminateCall();
    });
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    const std::string strReInvite = SippMessage("INVITE ", 1);
    // o= and c= name the new address, nothing names the former one.
    const size_t uOrigin = strReInvite.find("o=");
    ASSERT_NE(std::string::npos, uOrigin) << strReInvite;
    EXPECT_EQ(strReInvite.find(" IN IP4 127.0.0.2", uOrigin), strReInvite.find(" IN IP4 ", uOrigin)) << strReInvite;
    EXPECT_NE(std::string::npos, strReInvite.find("c=IN IP4 127.0.0.2")) << strReInvite;
    EXPECT_EQ(std::string::npos, strReInvite.find("IN IP4 127.0.0.1")) << strReInvite;
    // The re-INVITE refreshes this UA's target: its Contact names the flow's new address and keeps
    // the rest of the INVITE's Contact.
    EXPECT_EQ(MovedContact(SippMessage("INVITE ", 0), m_uPort), ContactOf(strReInvite));
    EXPECT_EQ("127.0.0.2", strRtpLocal);
    EXPECT_TRUE(bSameRemote);
    const auto itBind = std::find(vecMove.begin(), vecMove.end(), "BindRtp");
    ASSERT_NE(vecMove.end(), itBind);
    EXPECT_NE(vecMove.end(), std::find(itBind, vecMove.end(), "SetRtpRemoteAddress"));
    EXPECT_NE(vecMove.end(), std::find(itBind, vecMove.end(), "SetMode(4,0)"));
}

// A session refresh by UPDATE after the account's flow moved to 127.0.0.2 refreshes this UA's
// target too: its Contact names the new address and keeps the rest of the INVITE's Contact.
TEST_F(CUaSspCallWire, AnUpdateRefreshAfterTheFlowMovedNamesTheFlowsNewAddressInItsContact)
{
    m_engine.Run([&] { m_pCallConfig->SetSessionRefreshMethod(IUaSspCallConfig::eREFRESH_PREFER_UPDATE); });
    ASSERT_TRUE(StartSipp("-sf " KV_TEST_DATA "/sip/sipp/call-uas-refresh-update.xml -m 1", "moved-update"));
    IUaSspCall* pCall = CallSipp();
    ASSERT_TRUE(m_recorder.WaitFor("EvAnswered")) << m_recorder.Joined();
    m_engine.Run([&] { MoveTheFlowAndRefresh(pCall); });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return SippMessageCount("UPDATE ") >= 1; }));
    CSceEngineHarness::WaitUntil([&] { return SippMessageCount("SIP/2.0 200") >= 2; });
    m_engine.Run([&] { pCall->TerminateCall(); });
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(1)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_EQ(MovedContact(SippMessage("INVITE ", 0), m_uPort), ContactOf(SippMessage("UPDATE ", 0)));
}

// The account's flow moves to 127.0.0.2 once the call is answered; the peer's re-INVITE then gets
// a 200 whose Contact names the new address, as our own re-INVITE or UPDATE would, and keeps the
// rest of the first 200's Contact.
TEST_F(CUaSspCallWire, The200ToAReInviteAfterTheFlowMovedNamesTheFlowsNewAddressInItsContact)
{
    m_recorder.m_fnOnCalled = [this](IUaSspCall* pCall) {
        EXPECT_EQ(resS_OK, pCall->AcceptCall());
        MoveTheFlow();
    };
    ASSERT_TRUE(StartSipp(Uac("-sf " KV_TEST_DATA "/sip/sipp/call-uac-reinvite-then-bye.xml"), "moved-reinvited"));
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(1000)")) << m_recorder.Joined();
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    const std::string strFirst = SippMessage("SIP/2.0 200", 0);
    EXPECT_NE(std::string::npos, ContactOf(strFirst).find("127.0.0.1:")) << strFirst;
    EXPECT_EQ(MovedContact(strFirst, m_uPort), ContactOf(SippMessage("SIP/2.0 200", 1))) << SippMessages();
}
}  // namespace
