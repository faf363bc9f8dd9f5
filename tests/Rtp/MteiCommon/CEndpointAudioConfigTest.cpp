/*
 * Checks the audio configuration both as a lone object and as a part reached through a user
 * configuration object. The first fixture creates one configuration per test after the shared
 * start-up and releases it before the shared shutdown. Outcomes are judged by the result code, by
 * reading the value back through a getter and by the trace lines recorded along the way. The tests
 * on user objects query for the interfaces themselves, so they also release each reference they
 * obtain.
 */
#include <algorithm>
#include <functional>
#include <string>

#include "MteiCommonFixture.h"

using mtei_test::MteiCommonFixture;
typedef IEndpointAudioConfig IEAC;

namespace
{
class CEndpointAudioConfigTest : public MteiCommonFixture
{
protected:
    // The base runs first because the object can be created only once the framework and the audio
    // package have started.
    void SetUp() override
    {
        MteiCommonFixture::SetUp();
        m_pConfig = Create<IEAC>(CLSID_CEndpointAudioConfig, IID_IEndpointAudioConfig);
        ASSERT_NE(nullptr, m_pConfig);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed, so the pointer may still be null here.
        // The reference goes back before the base shuts down the package that supplied the object.
        if (m_pConfig != nullptr)
        {
            m_pConfig->ReleaseIfRef();
        }
        MteiCommonFixture::TearDown();
    }

    // Stores the codes in the order given, neither sorting nor rejecting repeats, so that tests
    // can build invalid lists as well. The caller keeps the count within m_auEvents and each code
    // within 8 bits.
    static SNteAttributes Events(std::initializer_list<int> codes)
    {
        SNteAttributes st{};
        for (int n : codes)
        {
            st.m_auEvents[st.m_uNbEvents++] = static_cast<uint8_t>(n);
        }
        return st;
    }

    // Holds the one reference taken in SetUp.
    IEAC* m_pConfig = nullptr;
};

// Encodings expected to be enabled on a fresh configuration. G723 is left out, which is why
// enabling it yields resFE_NOT_IMPLEMENTED in the rules test below.
const EMediaEncoding gs_aeTable[] = {eME_PCMU, eME_PCMA,   eME_G722,   eME_G729,
                                     eME_ILBC, eME_VO711U, eME_VO711A, eME_ZUDI};

TEST_F(CEndpointAudioConfigTest, FreshConfigurationHoldsExactlyTheDefaultTable)
{
    // Walks raw values rather than the table, so encodings outside it are checked for being
    // disabled and for a ptime of 0. Within the table the ptime is 20, except 30 for eME_ZUDI.
    for (uint32_t e = 0; e <= 26; ++e)
    {
        const EMediaEncoding eEnc = static_cast<EMediaEncoding>(e);
        const bool bInTable = std::find(std::begin(gs_aeTable), std::end(gs_aeTable), eEnc) != std::end(gs_aeTable);
        SCOPED_TRACE(e);
        EXPECT_EQ(bInTable, m_pConfig->IsEncodingEnabled(eEnc));
        EXPECT_FALSE(m_pConfig->IsEncoderVadEnabled(eEnc));
        EXPECT_EQ(0, m_pConfig->GetEncodingDscp(eEnc));
        EXPECT_EQ(bInTable ? (eEnc == eME_ZUDI ? 30 : 20) : 0, m_pConfig->GetPreferredIncomingPtime(eEnc));
        // 99 differs from the expected 1, so a getter that reports success without writing its
        // result is caught.
        unsigned uPriority = 99;
        if (bInTable)
        {
            EXPECT_EQ(resS_OK, m_pConfig->GetEncodingPriority(eEnc, &uPriority));
            EXPECT_EQ(1u, uPriority);
        }
    }
    IEAC::EEventTransport eMask;
    ASSERT_EQ(resS_OK, m_pConfig->GetNteTransportMethod(&eMask));
    EXPECT_EQ(IEAC::eET_INBAND, eMask);
    SNteAttributes stEvents{};
    ASSERT_EQ(resS_OK, m_pConfig->GetNteEvents(&stEvents));
    // Sixteen events with 15 in the last slot fit the full list 0 to 15, the one list that the
    // refusal test below sees accepted.
    EXPECT_EQ(16u, stEvents.m_uNbEvents);
    EXPECT_EQ(15, stEvents.m_auEvents[15]);
    IEAC::SJitterBufferParameters stJb{};
    ASSERT_EQ(resS_OK, m_pConfig->GetJitterBufferParameters(IEAC::eJB_MODE_0, &stJb));
    EXPECT_EQ(350u, stJb.m_uParam3);
    EXPECT_EQ(IEAC::eNS_MODERATE, m_pConfig->GetNoiseSuppressionMode());
    EXPECT_TRUE(m_pConfig->IsV152Enabled());
    EXPECT_FALSE(m_pConfig->IsEcanEnabled());
}

// One row of the rules table: a call, the result it must give and the text that identifies it when
// it fails.
struct SCase
{
    const char* pszName;
    std::function<QvResult(IEAC*)> fnCall;
    QvResult resExpected;
};

TEST_F(CEndpointAudioConfigTest, OperationsAcceptAndRefuseAsTheirRulesSay)
{
    // The rows pin limits from both sides: priority 17 passes and 18 fails, while PCMU ptime 30
    // passes and 0, 25 and 40 fail. They also pin the order of checks. G723 with ptime 20 breaks
    // the ptime rule and gives resFE_INVALID_ARGUMENT, whereas 30 satisfies it and only then meets
    // the missing table entry, giving resFE_NOT_IMPLEMENTED.
    const SCase astCases[] = {
        {"G723 is not in the table", [](IEAC* p) { return p->EnableEncoding(eME_G723, true); }, resFE_NOT_IMPLEMENTED},
        {"video is not an audio encoding", [](IEAC* p) { return p->EnableEncoding(eME_H263, true); },
         resFE_INVALID_ARGUMENT},
        {"G723 ptime 30 passes the rule, then is absent",
         [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_G723, 30); }, resFE_NOT_IMPLEMENTED},
        {"G723 ptime 20", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_G723, 20); }, resFE_INVALID_ARGUMENT},
        {"PCMU ptime 25", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_PCMU, 25); }, resFE_INVALID_ARGUMENT},
        {"PCMU ptime 30", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_PCMU, 30); }, resS_OK},
        {"PCMU ptime 0", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_PCMU, 0); }, resFE_INVALID_ARGUMENT},
        {"PCMU ptime 40", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_PCMU, 40); }, resFE_INVALID_ARGUMENT},
        {"iLBC ptime 30 is an invalid encoding", [](IEAC* p) { return p->SetPreferredIncomingPtime(eME_ILBC, 30); },
         resFE_INVALID_ARGUMENT},
        {"PCMA priority 18", [](IEAC* p) { return p->SetEncodingPriority(eME_PCMA, 18); }, resFE_INVALID_ARGUMENT},
        {"PCMA priority 17", [](IEAC* p) { return p->SetEncodingPriority(eME_PCMA, 17); }, resS_OK},
        {"priority out pointer null", [](IEAC* p) { return p->GetEncodingPriority(eME_PCMA, nullptr); },
         resFE_INVALID_ARGUMENT},
        {"PCMA DSCP 64", [](IEAC* p) { return p->SetEncodingDscp(eME_PCMA, 64); }, resFE_INVALID_ARGUMENT},
        {"T.38 DSCP 46", [](IEAC* p) { return p->SetEncodingDscp(eME_T38, 46); }, resS_OK},
        {"CN DSCP", [](IEAC* p) { return p->SetEncodingDscp(eME_CN, 10); }, resFE_INVALID_ARGUMENT},
        {"telephone-event payload type",
         [](IEAC* p) { return p->SetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, 101); }, resS_OK},
        {"CN payload type", [](IEAC* p) { return p->SetEncodingPreferredPayloadType(eME_CN, 13); },
         resFE_INVALID_ARGUMENT},
        {"NLP with echo canceller off", [](IEAC* p) { return p->EnableEcanNlp(true); }, resFE_INVALID_STATE},
        {"jitter buffer mode 3",
         [](IEAC* p) { return p->SetJitterBufferParameters(static_cast<IEAC::EJitterBufferMode>(3), {}); },
         resFE_INVALID_ARGUMENT},
        {"clear channel G722", [](IEAC* p) { return p->SetClearChannelCodecPreferred(eME_G722); },
         resFE_INVALID_ARGUMENT},
        {"clear channel PCMA", [](IEAC* p) { return p->SetClearChannelCodecPreferred(eME_PCMA); }, resS_OK},
        {"G723 rate 2", [](IEAC* p) { return p->SetG723EncoderBitRate(static_cast<IEAC::EG723EncodingBitRate>(2)); },
         resFE_INVALID_ARGUMENT},
        {"T.38 method 3",
         [](IEAC* p) { return p->EnableT38TransportMethod(static_cast<IEAC::EMediaTransport>(3), true); },
         resFE_INVALID_ARGUMENT},
        {"NTE events out", [](IEAC* p) { return p->GetNteEvents(nullptr); }, resFE_INVALID_ARGUMENT},
    };
    // All rows run in order on the same object, so accepted values stay for the checks after the
    // loop. A new row that changes PCMU ptime, the T.38 or PCMA DSCP or the telephone-event
    // payload type can upset them.
    for (const SCase& rCase : astCases)
    {
        EXPECT_EQ(rCase.resExpected, rCase.fnCall(m_pConfig)) << rCase.pszName;
    }
    unsigned uPt = 7;
    ASSERT_EQ(resS_OK, m_pConfig->GetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, &uPt));
    EXPECT_EQ(101u, uPt);
    EXPECT_EQ(46, m_pConfig->GetEncodingDscp(eME_T38));
    EXPECT_EQ(0, m_pConfig->GetEncodingDscp(eME_PCMA)) << "a refused DSCP stores nothing";
    // The accepted 30 is followed in the table by refused attempts at 0 and 40, so reading 30
    // shows that a refusal keeps the earlier value.
    EXPECT_EQ(30, m_pConfig->GetPreferredIncomingPtime(eME_PCMU));
    EXPECT_TRUE(
        test_support::CTraceLines::Instance().Contains("ptime MUST be a multiple of 10 for the selected encoding."));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("ptime MUST be 30 for G723."));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(
        "The 3 encoding is not supported by this implementation of the MTEI"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Ecan must be enabled before enabling NLP."));
}

TEST_F(CEndpointAudioConfigTest, RefusedEventListsLeaveTheStoredListUnchanged)
{
    // Each list breaks one rule: fifteen entries instead of sixteen, the last two swapped, 16 in
    // place of 15, and 14 given twice.
    SNteAttributes stFifteen = Events({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    SNteAttributes stUnordered = Events({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14});
    SNteAttributes stUnsupported = Events({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16});
    SNteAttributes stRepeated = Events({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14});
    for (const SNteAttributes* p : {&stFifteen, &stUnordered, &stUnsupported, &stRepeated})
    {
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->SetNteEvents(*p));
        SNteAttributes stNow{};
        ASSERT_EQ(resS_OK, m_pConfig->GetNteEvents(&stNow));
        // The count exposes a stored fifteen-entry list, and the last two slots expose the others:
        // they would read 15, 14 after the swapped list, 14, 16 after the unsupported one and 14,
        // 14 after the repeated one.
        EXPECT_EQ(16u, stNow.m_uNbEvents);
        EXPECT_EQ(14, stNow.m_auEvents[14]);
        EXPECT_EQ(15, stNow.m_auEvents[15]);
    }
    EXPECT_EQ(resS_OK, m_pConfig->SetNteEvents(Events({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("m_uEventListSize is not supported."));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Parameters are not in ascending order."));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("NTE code 16 is not supported by this platform."));
}

TEST_F(CEndpointAudioConfigTest, TransportMaskAndResetKeepWhatTheyShould)
{
    IEAC::EEventTransport eMask;
    // Methods combine as bits. In-band, the default, is 1 and RTP adds 2, giving 3; taking in-band
    // away leaves 2.
    m_pConfig->EnableNteTransportMethod(IEAC::eET_RTP, true);
    ASSERT_EQ(resS_OK, m_pConfig->GetNteTransportMethod(&eMask));
    EXPECT_EQ(3u, static_cast<unsigned>(eMask));
    m_pConfig->EnableNteTransportMethod(IEAC::eET_INBAND, false);
    ASSERT_EQ(resS_OK, m_pConfig->GetNteTransportMethod(&eMask));
    EXPECT_EQ(2u, static_cast<unsigned>(eMask));

    // The canceller has to be on before NLP can be enabled, as resFE_INVALID_STATE in the rules
    // test shows. The order of these calls therefore matters.
    m_pConfig->EnableEcan(true);
    EXPECT_EQ(resS_OK, m_pConfig->EnableEcanNlp(true));
    m_pConfig->EnableEcan(false);
    EXPECT_TRUE(m_pConfig->IsEcanNlpEnabled()) << "switching the canceller off leaves NLP";
    // From here on, settings move away from their starting values so that the reset has something
    // to undo or to keep.
    m_pConfig->EnableEncoding(eME_G729, false);
    m_pConfig->SetNoiseSuppressionMode(IEAC::eNS_HIGH);
    m_pConfig->EnableV152(false);
    m_pConfig->EnableT38TransportMethod(IEAC::eMT_RTP, true);
    m_pConfig->SetIlbcPreferredMode(IEAC::eILBC_MODE_20);
    m_pConfig->SetRtpBasePort(20000);
    m_pConfig->SetRtpMaxPort(20100);

    // ResetCfg is called on the concrete class. The cast takes no reference, so pImpl must not be
    // released.
    auto* pImpl = dynamic_cast<CEndpointAudioConfig*>(m_pConfig);
    ASSERT_NE(nullptr, pImpl);
    ASSERT_EQ(resS_OK, pImpl->ResetCfg());
    // The reset brings back encodings, NLP and the event transport. Noise suppression, V.152, the
    // T.38 method, the iLBC mode and the RTP ports keep what was set above.
    EXPECT_TRUE(m_pConfig->IsEncodingEnabled(eME_G729));
    EXPECT_FALSE(m_pConfig->IsEcanNlpEnabled());
    ASSERT_EQ(resS_OK, m_pConfig->GetNteTransportMethod(&eMask));
    EXPECT_EQ(IEAC::eET_INBAND, eMask);
    EXPECT_EQ(IEAC::eNS_HIGH, m_pConfig->GetNoiseSuppressionMode());
    EXPECT_FALSE(m_pConfig->IsV152Enabled());
    EXPECT_TRUE(m_pConfig->IsT38TransportMethodEnabled(IEAC::eMT_RTP));
    EXPECT_EQ(IEAC::eILBC_MODE_20, m_pConfig->GetIlbcPreferredMode());
    EXPECT_EQ(20000, m_pConfig->GetRtpBasePort());
    EXPECT_EQ(20100, m_pConfig->GetRtpMaxPort());
}

// Gives the tests on user objects their own suite. They need no ready-made configuration and
// create their objects themselves.
class CAudioUserConfigTest : public MteiCommonFixture
{};

TEST_F(CAudioUserConfigTest, EachUserAndEachEmergencyConfigurationIsIndependent)
{
    IEComUnknown* pUserA = Create<IEComUnknown>(CLSID_CSceUserConfig, IID_IEComUnknown);
    IEComUnknown* pUserB = Create<IEComUnknown>(CLSID_CSceUserConfig, IID_IEComUnknown);
    ASSERT_NE(nullptr, pUserA);
    ASSERT_NE(nullptr, pUserB);
    IEAC* pA = nullptr;
    IEAC* pB = nullptr;
    IEndpointAudioConfigEmergency* pEmergencyA = nullptr;
    // Each successful query hands out a reference of its own, matched by a release at the end of
    // the test.
    ASSERT_EQ(resS_OK, pUserA->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&pA)));
    ASSERT_EQ(resS_OK, pUserB->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&pB)));
    ASSERT_EQ(resS_OK, pA->QueryIf(&IID_IEndpointAudioConfigEmergency, reinterpret_cast<void**>(&pEmergencyA)))
        << "parts reach each other through the user object";

    // PCMU is switched off in A alone. Both user B and A's own emergency part must still report it
    // enabled, so neither may share storage with A's plain configuration.
    ASSERT_EQ(resS_OK, pA->EnableEncoding(eME_PCMU, false));
    EXPECT_FALSE(pA->IsEncodingEnabled(eME_PCMU));
    EXPECT_TRUE(pB->IsEncodingEnabled(eME_PCMU));
    EXPECT_TRUE(pEmergencyA->IsEncodingEnabled(eME_PCMU));
    // The same check in the other direction: 9 set on the emergency part leaves the plain one at
    // its default of 1.
    ASSERT_EQ(resS_OK, pEmergencyA->SetEncodingPriority(eME_PCMA, 9));
    unsigned uPriority = 0;
    ASSERT_EQ(resS_OK, pA->GetEncodingPriority(eME_PCMA, &uPriority));
    EXPECT_EQ(1u, uPriority);

    // The emergency part does not answer the plain configuration's interface itself.
    IEAC* pThroughEmergency = nullptr;
    ASSERT_EQ(resS_OK, pEmergencyA->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&pThroughEmergency)));
    EXPECT_EQ(pA, pThroughEmergency) << "the user's own configuration, not the emergency one";
    // This is a second reference to the object behind pA, so it is released here in addition to
    // the release of pA below.
    pThroughEmergency->ReleaseIfRef();

    // Starting from a non-null value proves that a failed query clears the caller's pointer
    // instead of leaving it untouched.
    void* pNothing = reinterpret_cast<void*>(1);
    EXPECT_TRUE(QV_FAILED(pUserA->QueryIf(&IID_ISceUserConfigRegistry, &pNothing)));
    EXPECT_EQ(nullptr, pNothing);

    pEmergencyA->ReleaseIfRef();
    pA->ReleaseIfRef();
    pB->ReleaseIfRef();
    pUserA->ReleaseIfRef();
    pUserB->ReleaseIfRef();
}

TEST_F(CAudioUserConfigTest, SecondRegistrationIsRefusedWithoutHarm)
{
    ISceUserConfigRegistry* pCore = Create<ISceUserConfigRegistry>(CLSID_CSceCoreConfig, IID_ISceUserConfigRegistry);
    ASSERT_NE(nullptr, pCore);
    // The audio class is already registered by the fixture's start-up, so offering it again counts
    // as a duplicate.
    EXPECT_EQ(resFE_DUPLICATE, pCore->RegisterUserConfigObject(&CLSID_CAudioUserConfig));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pCore->RegisterUserConfigObject(nullptr));
    pCore->ReleaseIfRef();
    // A user object created after both refusals must still receive a working audio part with its
    // defaults.
    IEComUnknown* pUser = Create<IEComUnknown>(CLSID_CSceUserConfig, IID_IEComUnknown);
    IEAC* pConfig = nullptr;
    ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&pConfig)));
    EXPECT_TRUE(pConfig->IsEncodingEnabled(eME_ZUDI));
    pConfig->ReleaseIfRef();
    pUser->ReleaseIfRef();
}

TEST_F(CAudioUserConfigTest, StartsAgainWhileTheClientEngineLives)
{
    // Stops the audio package alone; the core configuration stays up. User objects can still be
    // created then, but they come without an audio part.
    CMteiCommonInitializer::Finalize();
    IEComUnknown* pUser = Create<IEComUnknown>(CLSID_CSceUserConfig, IID_IEComUnknown);
    ASSERT_NE(nullptr, pUser);
    void* pNothing = nullptr;
    EXPECT_TRUE(QV_FAILED(pUser->QueryIf(&IID_IEndpointAudioConfig, &pNothing))) << "stopped: no audio part";
    pUser->ReleaseIfRef();

    // The second start must register the audio class anew. It also restores the started state that
    // the fixture's TearDown expects to finalize.
    ASSERT_EQ(resS_OK, CMteiCommonInitializer::Initialize());
    pUser = Create<IEComUnknown>(CLSID_CSceUserConfig, IID_IEComUnknown);
    ASSERT_NE(nullptr, pUser);
    IEAC* pConfig = nullptr;
    // A non-fatal check, so that the user object is still released below when the query fails.
    EXPECT_EQ(resS_OK, pUser->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&pConfig)));
    if (pConfig != nullptr)
    {
        pConfig->ReleaseIfRef();
    }
    pUser->ReleaseIfRef();
}
}  // namespace
