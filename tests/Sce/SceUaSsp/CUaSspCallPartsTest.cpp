// The call's configuration part, its event information and the call handler's refusals.
#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceUaSsp/CUaSspCallConfig.h"
#include "Sce/SceUaSsp/CUaSspCallHandler.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "Sce/SceUaSsp/IUaSspCallEventInfo.h"
#include "support/SipReceivedText.h"
#include "CallTestSupport.h"

namespace
{
using call_test::CCallRecorder;
using call_test::CCallTest;
using call_test::NameAddr;

// Adds nothing to the fixture: the engine, the configurations and the recorder used below are
// inherited, and the separate name only groups these tests.
class CUaSspCallParts : public CCallTest
{};

// Reads the defaults before writing anything, because the table below overwrites the session
// expiration.
TEST_F(CUaSspCallParts, ANewAccountHasTheCallDefaultsAndShortSessionTimersTurnTheTimerOff)
{
    // An ASSERT inside this lambda leaves only the lambda, not the test body, so the lines after
    // it, releases included, are skipped.
    m_engine.Run([&] {
        EXPECT_EQ(1800u, m_pCallConfig->GetSessionExpiration());
        EXPECT_EQ(IUaSspCallConfig::eREFRESH_PREFER_UPDATE, m_pCallConfig->GetSessionRefreshMethod());
        EXPECT_EQ(IUaSspCallConfig::eREL1XX_SUPPORTED, m_pCallConfig->GetReliable1xxConfig());
        EXPECT_EQ(IUaSspCallConfig::eUPDATE_ENABLED, m_pCallConfig->GetUpdateConfig());

        const struct
        {
            // Value handed to the setter, and the failure message that tells which row broke.
            unsigned int uGiven;
            unsigned int uStored;
        } astCases[] = {{89, 0}, {90, 90}, {0, 0}, {3600, 3600}};
        // All rows write to the same configuration, so their order matters: 89 must replace the
        // default 1800 with 0 instead of leaving it, 90 is the lowest non-zero value here that is
        // kept, and the 0 after it must overwrite that 90.
        for (const auto& rCase : astCases)
        {
            m_pCallConfig->SetSessionExpiration(rCase.uGiven);
            EXPECT_EQ(rCase.uStored, m_pCallConfig->GetSessionExpiration()) << rCase.uGiven;
        }

        // The part answers for its whole user configuration.
        ISceUserConfig* pUser = nullptr;
        EXPECT_EQ(resS_OK, m_pCallConfig->QueryIf(&IID_ISceUserConfig, reinterpret_cast<void**>(&pUser)));
        EXPECT_EQ(m_pUserConfig, pUser);
        // EXPECT_EQ does not stop on failure, so the pointer can still be null here; a successful
        // query hands over a reference that has to be given back.
        if (pUser != nullptr)
        {
            pUser->ReleaseIfRef();
        }
    });
}

TEST_F(CUaSspCallParts, EventInformationHoldsTheReplacedCallUntilClearedAndCopiesTheAlertInfo)
{
    m_engine.Run([&] {
        IUaSspCallEventInfo* pInfo = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspCallEventInfo, nullptr, &IID_IUaSspCallEventInfo,
                                              reinterpret_cast<void**>(&pInfo)));
        EXPECT_EQ(nullptr, pInfo->GetAlertInfo());
        EXPECT_FALSE(pInfo->IsOptionsRequest());
        IUaSspCall* pReplaced = nullptr;
        pInfo->GetReplacedCall(pReplaced);
        EXPECT_EQ(nullptr, pReplaced);

        IUaSspCall* pCall = m_recorder.NewCall(m_pUserConfig, false);
        ASSERT_NE(nullptr, pCall);
        // Adding a reference is the way to read the count: if the call has 1, AddIfRef gives 2 and
        // uBefore becomes 1. The release that follows undoes the probe.
        const unsigned uBefore = pCall->AddIfRef() - 1;
        pCall->ReleaseIfRef();
        pInfo->SetReplacedCall(pCall);
        pInfo->GetReplacedCall(pReplaced);
        EXPECT_EQ(pCall, pReplaced);
        // The getter hands out a reference of its own. Kept, it would make the count compared
        // below one higher than uBefore.
        pReplaced->ReleaseIfRef();
        pInfo->SetReplacedCall(nullptr);
        EXPECT_EQ(uBefore, pCall->AddIfRef() - 1) << "the held call is released";
        pCall->ReleaseIfRef();

        CNameAddr alert = NameAddr("sip:ring@127.0.0.1");
        pInfo->SetAlertInfo(alert);
        // Changing the local after the setter shows that the event information holds its own copy:
        // it must still give sip:ring, not sip:other.
        alert = NameAddr("sip:other@127.0.0.1");
        ASSERT_NE(nullptr, pInfo->GetAlertInfo());
        EXPECT_TRUE(*pInfo->GetAlertInfo() == NameAddr("sip:ring@127.0.0.1"));
        pInfo->SetIsOptionsRequest(true);
        EXPECT_TRUE(pInfo->IsOptionsRequest());
        pInfo->ReleaseIfRef();
    });
}

TEST_F(CUaSspCallParts, TheHandlerTakesNeitherOtherMethodsNorAnythingWithoutAManager)
{
    m_engine.Run([&] {
        ISceRequestHandler* pHandler = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspCallHandler, nullptr, &IID_ISceRequestHandler,
                                              reinterpret_cast<void**>(&pHandler)));
        CSipPacket* pInvite = sip_test::ReceiveHeaderBlock(
            "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK1\r\n"
            "From: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        CSipPacket* pSubscribe = sip_test::ReceiveHeaderBlock(
            "SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK2\r\n"
            "From: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c2\r\nCSeq: 1 SUBSCRIBE\r\n"
            "Event: presence\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        ASSERT_NE(nullptr, pInvite);
        ASSERT_NE(nullptr, pSubscribe);
        // Has to come before SetManager, since this refusal depends on the handler having no
        // manager yet.
        EXPECT_EQ(0x80000004u, pHandler->HandleRequest(*pInvite, m_pUserConfig)) << "no manager";

        IUaSspCallHandler* pCallHandler = nullptr;
        // A second interface of the same handler, with its own reference, so both pointers are
        // released at the end.
        ASSERT_EQ(resS_OK, pHandler->QueryIf(&IID_IUaSspCallHandler, reinterpret_cast<void**>(&pCallHandler)));
        CCallRecorder recorder;
        pCallHandler->SetManager(&recorder);
        EXPECT_EQ(0x80000004u, pHandler->HandleRequest(*pSubscribe, m_pUserConfig));
        // The result code is the same as for the missing manager, so the empty event list is what
        // shows that the method itself was turned away before any call was announced.
        EXPECT_TRUE(recorder.Events().empty()) << "no call object for a SUBSCRIBE";
        recorder.ReleaseAll();
        pCallHandler->ReleaseIfRef();
        pHandler->ReleaseIfRef();
        // Packets are released with Release, not ReleaseIfRef, and only after the handler is done
        // with them.
        pInvite->Release();
        pSubscribe->Release();
    });
}

TEST_F(CUaSspCallParts, AnIncomingCallThatCannotStartIsAnnouncedThenEndsAsNotHandled)
{
    m_engine.Run([&] {
        ISceRequestHandler* pHandler = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CUaSspCallHandler, nullptr, &IID_ISceRequestHandler,
                                              reinterpret_cast<void**>(&pHandler)));
        IUaSspCallHandler* pCallHandler = nullptr;
        ASSERT_EQ(resS_OK, pHandler->QueryIf(&IID_IUaSspCallHandler, reinterpret_cast<void**>(&pCallHandler)));
        CCallRecorder recorder;
        pCallHandler->SetManager(&recorder);
        CSipPacket* pInvite = sip_test::ReceiveHeaderBlock(
            "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK1\r\n"
            "From: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        // No account claimed the request: the call has no configuration to start with.
        EXPECT_EQ(0x80000004u, pHandler->HandleRequest(*pInvite, nullptr));
        // The whole list is compared, so a missing, additional or swapped event fails. The
        // announcement comes first, which gives the manager the call object before it hears of its
        // end.
        const std::vector<std::string> vecExpected = {"EvNewCallObject", "EvTerminated(3006)"};
        // Checked with no wait in between: both events must have arrived by the time HandleRequest
        // returns, although its result is the same refusal code as when no call is created.
        EXPECT_EQ(vecExpected, recorder.Events());
        // The recorder is local to this lambda, so it lets go of its calls before it goes out of
        // scope.
        recorder.ReleaseAll();
        pCallHandler->ReleaseIfRef();
        pHandler->ReleaseIfRef();
        pInvite->Release();
    });
}
}  // namespace
