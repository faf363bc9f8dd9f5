// Out-of-dialog OPTIONS from SIPp: each one gets a call object of its own through the call
// handler; a tel target and an unreadable body are answered by the call, a plain one is offered to
// the user, whose rejection carries the account's Contact. With the handler answering OPTIONS from
// the capabilities, the same answers come without the user, a media session or a call object.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "support/SipUdpPeer.h"

namespace
{
using call_test::CCallTest;

std::atomic<unsigned> g_uCallsMade{0};

QvResult CreateCountedCall(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    ++g_uCallsMade;
    return CUaSspCall::CreateInstance(pOuter, ppCreated);
}

class CUaSspCallOptionsWire : public CCallTest
{
protected:
    // The user answers as the phone engine does: a media session without media of its own.
    void AnswerAsTheEngine()
    {
        m_recorder.m_bAttachMspToNewCalls = false;
        m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) {
            IMspSession* pSession = nullptr;
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession,
                                                  reinterpret_cast<void**>(&pSession)));
            EXPECT_EQ(resS_OK, pCall->SetMspSession(pSession));
            pSession->ReleaseIfRef();
        };
    }

    void AnswerFromCapabilities(bool bEnable)
    {
        m_engine.Run([&] {
            IUaSspCallHandler* pHandler = nullptr;
            ASSERT_EQ(resS_OK, m_engine.m_pConfig->GetHandlerInterface(&IID_IUaSspCallHandler,
                                                                       reinterpret_cast<void**>(&pHandler)));
            pHandler->SetOptionsAnsweredFromCapabilities(bEnable);
            pHandler->ReleaseIfRef();
        });
    }
};

TEST_F(CUaSspCallOptionsWire, TelTargetIs416UnreadableBodyIs415AndTheUsersRejectionCarriesTheContact)
{
    if (!call_test::HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_recorder.m_bAttachMspToNewCalls = false;
    m_recorder.m_fnOnCalled = [](IUaSspCall* pCall) { EXPECT_EQ(resS_OK, pCall->RejectCall(486, nullptr, 0)); };
    ASSERT_TRUE(StartSipp(
        "-sf " KV_TEST_DATA "/sip/sipp/call-uac-options.xml -m 1 127.0.0.1:" + std::to_string(m_uPort), "options"));
    EXPECT_TRUE(SippPassed()) << "see " << m_strSippDir;
    EXPECT_TRUE(m_recorder.WaitFor("EvTerminated(3)"));
    EXPECT_EQ(3u, m_recorder.Count("EvNewCallObject")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvCalled(OPTIONS)")) << m_recorder.Joined();
    EXPECT_EQ(2u, m_recorder.Count("EvTerminated(3005)")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvTerminated(3)")) << m_recorder.Joined();
}

// An OPTIONS from its own dialog to the account, with a Request-URI and extra lines of its own.
std::string Options(const test_support::CSipUdpPeer& rPeer, uint16_t uTo, const std::string& rstrUri,
                    const std::string& rstrTag, const std::string& rstrExtra = "Content-Length: 0\r\n\r\n")
{
    const std::string strFrom = "sip:bob@127.0.0.1:" + std::to_string(rPeer.GetPort());
    return "OPTIONS " + rstrUri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(rPeer.GetPort()) +
           ";branch=z9hG4bK-" + rstrTag + "\r\nMax-Forwards: 70\r\nFrom: <" + strFrom + ">;tag=" + rstrTag +
           "\r\nTo: <sip:alice@127.0.0.1:" + std::to_string(uTo) + ">\r\nCall-ID: options-" + rstrTag +
           "\r\nCSeq: 1 OPTIONS\r\nContact: <" + strFrom + ">\r\n" + rstrExtra;
}

std::string FinalAnswer(test_support::CSipUdpPeer& rPeer, const std::string& rstrTag)
{
    return rPeer.ReceiveMatching(
        [&](const std::string& r) {
            return test_support::CSipUdpPeer::StatusCode(r) >= 200 &&
                   r.find("Call-ID: options-" + rstrTag + "\r\n") != std::string::npos;
        },
        15000);
}

TEST_F(CUaSspCallOptionsWire, AnsweredFromTheCapabilitiesAsTheUserWithAMediaSessionAnswersWithoutEither)
{
    AnswerAsTheEngine();
    test_support::CSipUdpPeer peer;
    peer.SetRemotePort(m_uPort);
    const std::string strAlice = "sip:alice@127.0.0.1:" + std::to_string(m_uPort);
    // Offered to the user, who attaches a media session: the call answers 200.
    peer.Send(Options(peer, m_uPort, strAlice, "user"));
    const std::string strByUser = FinalAnswer(peer, "user");
    ASSERT_EQ(200, test_support::CSipUdpPeer::StatusCode(strByUser)) << strByUser;
    ASSERT_TRUE(m_recorder.WaitFor("EvTerminated(4)")) << m_recorder.Joined();

    AnswerFromCapabilities(true);
    // Every call object made from here on is counted.
    const auto fnRegisterCall = [&](PFNEComCreateInstance pfnCreate) {
        m_engine.Run([&] {
            UnregisterECom(&CLSID_CUaSspCall);
            EXPECT_EQ(resS_OK, RegisterECom(&CLSID_CUaSspCall, pfnCreate));
        });
    };
    g_uCallsMade = 0;
    fnRegisterCall(&CreateCountedCall);
    peer.Send(Options(peer, m_uPort, strAlice, "caps"));
    const std::string strFromCaps = FinalAnswer(peer, "caps");
    ASSERT_EQ(200, test_support::CSipUdpPeer::StatusCode(strFromCaps)) << strFromCaps;
    for (const char* pszHeader : {"Accept", "Allow", "Allow-Events", "Supported", "Contact", "Content-Type"})
    {
        EXPECT_EQ(test_support::CSipUdpPeer::Headers(strByUser, pszHeader),
                  test_support::CSipUdpPeer::Headers(strFromCaps, pszHeader))
            << pszHeader << "\n"
            << strByUser << "\n"
            << strFromCaps;
    }
    for (const char* pszHeader : {"Accept", "Allow", "Supported", "Contact"})
    {
        EXPECT_FALSE(test_support::CSipUdpPeer::Header(strFromCaps, pszHeader).empty()) << pszHeader << strFromCaps;
    }
    EXPECT_EQ(test_support::CSipUdpPeer::Body(strByUser), test_support::CSipUdpPeer::Body(strFromCaps));

    // The checks of the call hold as before, in its order, with its capability headers.
    struct SCase
    {
        const char* pszTag;
        std::string strUri;
        std::string strExtra;
        int nStatus;
        const char* pszExtraHeader;
        const char* pszExtraValue;
    };
    const std::vector<SCase> vecCases = {
        {"tel", "tel:+15551234", "Content-Length: 0\r\n\r\n", 416, nullptr, nullptr},
        {"body", strAlice, "Content-Type: multipart/mixed\r\nContent-Length: 16\r\n\r\nno boundary here", 415,
         "Accept-Encoding", "identity"},
        {"require", strAlice,
         "Require: no-such-extension\r\nContent-Type: multipart/mixed\r\nContent-Length: 16\r\n\r\nno boundary "
         "here",
         420, "Unsupported", "no-such-extension"},
        {"tel-require", "tel:+15551234", "Require: no-such-extension\r\nContent-Length: 0\r\n\r\n", 416, nullptr,
         nullptr},
    };
    for (const SCase& rCase : vecCases)
    {
        peer.Send(Options(peer, m_uPort, rCase.strUri, rCase.pszTag, rCase.strExtra));
        const std::string str = FinalAnswer(peer, rCase.pszTag);
        EXPECT_EQ(rCase.nStatus, test_support::CSipUdpPeer::StatusCode(str)) << str;
        for (const char* pszHeader : {"Accept", "Allow", "Allow-Events", "Supported"})
        {
            EXPECT_EQ(test_support::CSipUdpPeer::Headers(strFromCaps, pszHeader),
                      test_support::CSipUdpPeer::Headers(str, pszHeader))
                << rCase.pszTag << " " << pszHeader << "\n"
                << str;
        }
        if (rCase.pszExtraHeader != nullptr)
        {
            EXPECT_EQ(rCase.pszExtraValue, test_support::CSipUdpPeer::Header(str, rCase.pszExtraHeader)) << str;
        }
    }
    EXPECT_EQ(0u, g_uCallsMade.load()) << "an OPTIONS answered from the capabilities made a call object";
    fnRegisterCall(&CUaSspCall::CreateInstance);
    // Only the first reached the user.
    EXPECT_EQ(1u, m_recorder.Count("EvNewCallObject")) << m_recorder.Joined();
    EXPECT_EQ(1u, m_recorder.Count("EvCalled(OPTIONS)")) << m_recorder.Joined();
}

// Whatever makes the Contact, a GRUU, privacy with a temporary GRUU or a configured Contact, the
// answer from the capabilities names the one the user's answer names, with the same capabilities.
// Privacy holds only for requests through the account's proxy (here the peer's address): one
// from elsewhere is redirected alike by both.
TEST_F(CUaSspCallOptionsWire, AnsweredFromTheCapabilitiesTheContactIsTheUsersUnderGruuPrivacyOrAForcedOne)
{
    AnswerAsTheEngine();
    const auto newGruu = [](const char* pszUser, bool bPublic) {
        CSipUri* pUri = new CSipUri();
        pUri->Set(CString("kavelo.test"), 0, CString(pszUser), CSipUri::eUNSECURE);
        if (bPublic)
        {
            pUri->GetParam("gr", CSipUri::eCREATE_IF_NOT_FOUND);
        }
        return pUri;
    };
    using EPrivacy = ISceUserIdentityConfig::EPrivacyMode;
    struct SCase
    {
        const char* pszName;
        bool bPublicGruu;
        bool bTempGruu;
        EPrivacy ePrivacy;
        bool bForced;
        // The peer's address is the account's proxy.
        bool bThroughTheProxy;
        int nStatus;
        // A part of the Contact that shows the configuration took.
        const char* pszContactHas;
    };
    const SCase aCases[] = {
        {"public-gruu", true, false, EPrivacy::ePRIVACY_DISABLED, false, false, 200, "<sip:alice@kavelo.test;gr>"},
        {"private-gruu", true, true, EPrivacy::ePRIVACY_ANONYMOUS, false, true, 200, "<sip:tgruu.7hs@kavelo.test>"},
        {"private-header-gruu", true, true, EPrivacy::ePRIVACY_HEADER_ID, false, true, 200,
         "<sip:tgruu.7hs@kavelo.test>"},
        {"private-no-gruu", false, false, EPrivacy::ePRIVACY_ANONYMOUS, false, true, 200, "@127.0.0.1:"},
        {"private-elsewhere", true, true, EPrivacy::ePRIVACY_HEADER_ID, false, false, 302,
         "<sip:tgruu.7hs@kavelo.test>"},
        {"forced", false, false, EPrivacy::ePRIVACY_DISABLED, true, false, 200, "<sip:forced@192.0.2.7:5070"},
        {"forced-private", false, false, EPrivacy::ePRIVACY_ANONYMOUS, true, true, 200, "<sip:forced@192.0.2.7:5070"},
    };
    test_support::CSipUdpPeer peer;
    peer.SetRemotePort(m_uPort);
    const std::string strAlice = "sip:alice@127.0.0.1:" + std::to_string(m_uPort);
    size_t uOfferedToTheUser = 0;
    for (const SCase& rCase : aCases)
    {
        m_engine.Run([&] {
            ISceGruuConfig* pGruu = nullptr;
            ISceUserIdentityConfig* pIdentity = nullptr;
            m_pUserConfig->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu));
            m_pUserConfig->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pIdentity));
            ASSERT_NE(nullptr, pGruu);
            ASSERT_NE(nullptr, pIdentity);
            pGruu->InvalidateAllGruus();
            // A GRUU is announced only with an instance.
            m_pUserConfig->SetInstanceId(rCase.bPublicGruu ? CString("<urn:uuid:00000000-0000-1000-8000-000a95a0e128>")
                                                           : CString());
            pGruu->SetPublicGruu(rCase.bPublicGruu ? newGruu("alice", true) : nullptr);
            if (rCase.bTempGruu)
            {
                EXPECT_EQ(resS_OK, pGruu->AddTempGruu(newGruu("tgruu.7hs", false)));
            }
            pIdentity->SetPrivacyMode(rCase.ePrivacy);
            CSipHeader* pForced = nullptr;
            if (rCase.bForced)
            {
                pForced = new CSipHeader(eHDR_CONTACT);
                pForced->GetInternalNameAddr().SetSipUri(CString("192.0.2.7"), 5070, CString("forced"),
                                                         CSipUri::eUNSECURE, CString());
            }
            EXPECT_EQ(resS_OK, m_pUserConfig->SetForcedContact(pForced));
            CSipHeader* pRoute = nullptr;
            if (rCase.bThroughTheProxy)
            {
                pRoute = new CSipHeader(eHDR_ROUTE);
                pRoute->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), peer.GetPort(), CString(),
                                                        CSipUri::eUNSECURE, CString());
            }
            EXPECT_EQ(resS_OK, m_pUserConfig->SetPreLoadedRoute(pRoute));
            pIdentity->ReleaseIfRef();
            pGruu->ReleaseIfRef();
        });
        std::string astrAnswers[2];
        for (bool bFromCapabilities : {false, true})
        {
            AnswerFromCapabilities(bFromCapabilities);
            const std::string strTag = std::string(rCase.pszName) + (bFromCapabilities ? "-caps" : "-user");
            peer.Send(Options(peer, m_uPort, strAlice, strTag));
            std::string& rstrAnswer = astrAnswers[bFromCapabilities ? 1 : 0];
            rstrAnswer = FinalAnswer(peer, strTag);
            EXPECT_EQ(rCase.nStatus, test_support::CSipUdpPeer::StatusCode(rstrAnswer)) << strTag << "\n" << rstrAnswer;
            EXPECT_NE(std::string::npos,
                      test_support::CSipUdpPeer::Header(rstrAnswer, "Contact").find(rCase.pszContactHas))
                << strTag << "\n"
                << rstrAnswer;
        }
        uOfferedToTheUser += rCase.nStatus == 200 ? 1 : 0;
        for (const char* pszHeader : {"Contact", "Accept", "Allow", "Allow-Events", "Supported", "Privacy"})
        {
            EXPECT_EQ(test_support::CSipUdpPeer::Headers(astrAnswers[0], pszHeader),
                      test_support::CSipUdpPeer::Headers(astrAnswers[1], pszHeader))
                << rCase.pszName << " " << pszHeader << "\n"
                << astrAnswers[0] << "\n"
                << astrAnswers[1];
        }
    }
    EXPECT_EQ(uOfferedToTheUser, m_recorder.Count("EvCalled(OPTIONS)")) << m_recorder.Joined();
}
}  // namespace
