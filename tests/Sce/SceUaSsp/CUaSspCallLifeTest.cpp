// The call object's life without a peer: refused configurations and starts, the causes that end
// a call, one EvTerminated whatever happens afterwards, and what becomes of the proxy.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "CallTestSupport.h"

namespace
{
using call_test::CCallTest;
using call_test::NameAddr;

// Adds a way to start a call without a peer and two probes, one for the call's SIP context and one
// for what its media engine was told.
class CUaSspCallLife : public CCallTest
{
protected:
    // A started outgoing call towards a port nobody answers on.
    IUaSspCall* StartedCall()
    {
        IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
        EXPECT_NE(nullptr, pCall);
        if (pCall != nullptr)
        {
            // The port was free a moment ago, so the INVITE meets no SIP peer and no answer
            // changes the call's state during the test.
            const std::string strTarget = "sip:nobody@127.0.0.1:" + std::to_string(test_support::FreePort(SOCK_DGRAM));
            EXPECT_EQ(resS_OK, pCall->MakeCall(NameAddr(strTarget), nullptr));
        }
        return pCall;
    }
    // Goes through the call's extension control and gives back both references at once, so probing
    // does not prolong the context's life. A call without the control counts as having no context.
    static bool HasContext(IUaSspCall* pCall)
    {
        ISceBasicExtensionControl* pControl = nullptr;
        pCall->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        ISipContext* pContext = nullptr;
        if (pControl != nullptr)
        {
            pControl->GetSipContext(&pContext);
            pControl->ReleaseIfRef();
        }
        if (pContext != nullptr)
        {
            pContext->ReleaseIfRef();
            return true;
        }
        return false;
    }
    static bool Logged(const test_support::CEngineSessionStandIn& rEngine, const char* pszCall)
    {
        return std::find(rEngine.m_vecCalls.begin(), rEngine.m_vecCalls.end(), pszCall) != rEngine.m_vecCalls.end();
    }
};

TEST_F(CUaSspCallLife, RefusesANullManagerAConfigurationWithoutAnAccountAndAStartWithoutProxyOrTarget)
{
    m_engine.Run([&] {
        // Created without a configuration, so that the first refusals below meet a call that has
        // no account.
        IUaSspCall* pCall = m_recorder.NewCall(nullptr, false);
        ASSERT_NE(nullptr, pCall);
        EXPECT_EQ(0x80000003u, pCall->SetManager(nullptr));
        EXPECT_EQ(0x80000003u, pCall->SetConfiguration(nullptr));
        EXPECT_EQ(0x80000003u, pCall->SetConfiguration(pCall)) << "not a user configuration";
        EXPECT_EQ(0x80000002u, pCall->MakeCall(NameAddr("sip:bob@127.0.0.1"), nullptr)) << "no account";
        EXPECT_EQ(resS_OK, pCall->SetConfiguration(m_pUserConfig));
        ISceUserConfig* pConfig = nullptr;
        pCall->GetConfiguration(pConfig);
        EXPECT_EQ(m_pUserConfig, pConfig);
        // GetConfiguration handed out a reference of its own.
        pConfig->ReleaseIfRef();

        EXPECT_EQ(0x80000002u, pCall->MakeCall(NameAddr("sip:bob@127.0.0.1"), nullptr)) << "no proxy";
        EXPECT_FALSE(HasContext(pCall)) << "a refused start creates no context";
        // The proxy is still missing here, yet the code differs from the one above: the empty
        // address is refused before the call's state is looked at.
        EXPECT_EQ(0x80000003u, pCall->MakeCall(CNameAddr(), nullptr)) << "no URI";
        EXPECT_EQ(0x80000003u, pCall->GetMspSession(nullptr));
        EXPECT_FALSE(pCall->IsInEarlyDialog());
        EXPECT_FALSE(pCall->IsTerminating());
        EXPECT_EQ(0x80000002u, pCall->RejectCall(486, nullptr, 0)) << "nothing to reject";
        // The state is the same as for the 486 above, but 399 is below the failure codes, which
        // start at 400, and is refused as an argument first.
        EXPECT_EQ(0x80000003u, pCall->RejectCall(399, nullptr, 0));
        EXPECT_EQ(0x80000002u, pCall->AcceptCall());
        EXPECT_EQ(0x80000002u, pCall->CallUserNotified());
        EXPECT_EQ(0x80000003u, pCall->ForwardCall(CNameAddr()));
    });
}

TEST_F(CUaSspCallLife, AStartedCallHasItsContextAndCannotStartTwice)
{
    m_engine.Run([&] {
        IUaSspCall* pCall = StartedCall();
        ASSERT_NE(nullptr, pCall);
        EXPECT_TRUE(HasContext(pCall));
        // The address is valid and account and proxy are present, so the earlier start is the only
        // thing left to refuse.
        EXPECT_EQ(0x80000002u, pCall->MakeCall(NameAddr("sip:bob@127.0.0.1"), nullptr));
        IEComUnknown* pMsp = nullptr;
        EXPECT_EQ(resS_OK, pCall->GetMspSession(&pMsp));
        EXPECT_NE(nullptr, pMsp);
        if (pMsp != nullptr)
        {
            pMsp->ReleaseIfRef();
        }
    });
}

// Every cause that ends a call reports its reason once; later causes change nothing (the call is
// not started, so that no step waits for the network).
TEST_F(CUaSspCallLife, EachCauseEndsTheCallWithItsReasonReportedOnce)
{
    // One way to end a call, with the number expected inside EvTerminated(...); the name only
    // labels failures.
    struct SCase
    {
        const char* pszName;
        std::function<void(IUaSspCall*, ISceUserConfig*)> fnEnd;
        int nReason;
    };
    const SCase astCases[] = {
        {"Abort", [](IUaSspCall* p, ISceUserConfig*) { p->Abort(true); }, 0},
        {"session expired",
         [](IUaSspCall* p, ISceUserConfig*) { static_cast<CUaSspCall*>(p)->EvSessionExpired(nullptr); }, 3003},
        {"media failure", [](IUaSspCall* p, ISceUserConfig*) { static_cast<CUaSspCall*>(p)->EvTerminalFailure(); },
         3007},
        {"registration rejected",
         [](IUaSspCall*, ISceUserConfig* pUser) {
             // This cause does not touch the call directly: the event is published on the account,
             // and the call has to hear of it from there.
             ISceUserEventControl* pEvents = nullptr;
             pUser->QueryIf(&IID_ISceUserEventControl, reinterpret_cast<void**>(&pEvents));
             ASSERT_NE(nullptr, pEvents);
             pEvents->PublishUserEvent(ISceUserEventMgr::eREGISTRATION_REJECTED, nullptr, nullptr);
             pEvents->ReleaseIfRef();
         },
         2000},
        {"internal", [](IUaSspCall* p, ISceUserConfig*) { p->InternalTerminateCall(IUaSspCallMgr::eREASON_REPLACED); },
         1001},
    };
    for (const SCase& rCase : astCases)
    {
        m_engine.Run([&] {
            IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig);
            ASSERT_NE(nullptr, pCall);
            // An ASSERT that fails inside fnEnd leaves only that function; the check on the next
            // line then shows that the call was not ended.
            rCase.fnEnd(pCall, m_pUserConfig);
            EXPECT_TRUE(pCall->IsTerminating()) << rCase.pszName;
            // Whatever comes next, the first reason stands and nothing is reported again.
            pCall->TerminateCall();
            // A second internal end is refused with a code, whereas TerminateCall and Abort return
            // nothing to check; their silence is proved by the event counts below.
            EXPECT_EQ(0x80000002u, pCall->InternalTerminateCall(IUaSspCallMgr::eREASON_PROTOCOL_ERROR));
            pCall->Abort(true);
            EXPECT_FALSE(HasContext(pCall)) << rCase.pszName;
            m_recorder.ReleaseAll();
        });
        const std::string strExpected = "EvTerminated(" + std::to_string(rCase.nReason) + ")";
        EXPECT_EQ(1u, m_recorder.Count(strExpected)) << rCase.pszName << ": " << m_recorder.Joined();
        // The count above looks only at the expected reason; this total also rules out a second
        // EvTerminated with another reason or any other event.
        EXPECT_EQ(1u, m_recorder.Events().size()) << rCase.pszName << ": " << m_recorder.Joined();
        // The recorder serves all the cases, so its events are dropped before the next one counts
        // from zero.
        m_engine.Run([&] { m_recorder.Clear(); });
    }
}

TEST_F(CUaSspCallLife, TheShutdownTerminatesTheProxyUnlessAbortedWithoutIt)
{
    for (bool bTerminateMsp : {true, false})
    {
        m_engine.Run([&] {
            IUaSspCall* pCall = StartedCall();
            ASSERT_NE(nullptr, pCall);
            // Fetched before the abort, because afterwards the call may have let its proxy go; it
            // is read only until ReleaseAll.
            call_test::CMediaSide* pMedia = m_recorder.MediaOf(pCall);
            ASSERT_NE(nullptr, pMedia);
            pCall->Abort(bTerminateMsp);
            // With true, either a logged unbind or an engine that is no longer bound will do. With
            // false both must be absent: no unbind logged and the engine still bound.
            EXPECT_EQ(bTerminateMsp, Logged(pMedia->m_engine, "UnbindFromMediaEngine") || !pMedia->m_engine.m_bBound)
                << bTerminateMsp;
            IEComUnknown* pMsp = nullptr;
            // The abort without the proxy leaves it attached, so here the call still hands out a
            // reference, which has to be released.
            pCall->GetMspSession(&pMsp);
            EXPECT_EQ(bTerminateMsp, pMsp == nullptr) << "the terminated proxy is let go";
            if (pMsp != nullptr)
            {
                pMsp->ReleaseIfRef();
            }
            m_recorder.ReleaseAll();
        });
        // Both rounds end with reason 0: the flag decides the proxy's fate, not what is reported.
        EXPECT_EQ(1u, m_recorder.Count("EvTerminated(0)")) << m_recorder.Joined();
        m_engine.Run([&] { m_recorder.Clear(); });
    }
}
}  // namespace
