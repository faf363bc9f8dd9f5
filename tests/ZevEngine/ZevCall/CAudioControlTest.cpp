// The call audio control over the real media engine (with the stand-in voice engine) on its own
// servicing thread: the account's audio settings reaching the endpoint per network type, routing
// and mute, the media events of the calls and of the audio session, and the engine's release.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "support/CountedVoiceEngines.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "support/AssertRecorder.h"
#include "support/EventQueue.h"

namespace
{
using namespace call_test;
typedef CDarwinCoreAudioSessionHandler CHandler;
typedef CZezuzAccountSettings::SCodecDescriptor SCodec;

// Stands for the facade: records what it is told, from any thread.
class CFacadeRecorder : public ICallAudioControlMgr, public test_support::CEventQueue
{
public:
    void EvVolumeChanged(unsigned int uVolume) override { Add("volume " + std::to_string(uVolume)); }
    void EvAudioRoutingChanged(EAudioRouting eRouting) override { Add("routing " + std::to_string(eRouting)); }
    void EvAudioAccessoryConnected(EAudioRouting) override { Add("accessory connected"); }
    void EvAudioAccessoryDisconnected(EAudioRouting) override { Add("accessory disconnected"); }
    void EvMediaEstablishmentInProgress(bool bOtherAudioPlaying) override
    {
        Add(std::string("media in progress ") + (bOtherAudioPlaying ? "1" : "0"));
    }
    void EvAllMediaStreamsTerminated() override { Add("all media terminated"); }
    void EvNoAudioInputDevice() override { Add("no audio input device"); }
};

class CAudioControlTest : public ::testing::Test
{
protected:
    // The media engine's classes stay registered for the suite, as in the program, which starts
    // and stops the engine many times within one start-up of its packages.
    static void SetUpTestSuite() { ASSERT_EQ(resS_OK, CMteiInitializer::Initialize()); }
    static void TearDownTestSuite() { CMteiInitializer::Finalize(); }

    void SetUp() override
    {
        CHandler::Instance()->Reset();
        const CString strDir(m_dir.Path().c_str());
        ASSERT_EQ(resS_OK, m_settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml",
                                                         strDir + "TraceSettings.xml", CString(""), CString(""), true));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, m_pThread->Activate("Zurezade Thread", 0, CThread::eNORMAL));
        m_pControl = new CAudioControl();
    }
    void TearDown() override
    {
        m_spConfig.Reset(nullptr);
        if (m_pControl != nullptr)
        {
            m_pControl->Finalize();
            m_pControl->Release();
        }
        if (m_pAccount != nullptr)
        {
            m_pAccount->Release();
        }
        if (m_pThread != nullptr)
        {
            m_pThread->ReleaseIfRef();
        }
        CHandler::Instance()->Reset();
    }

    // An enabled account: Wi-Fi G.729 then G.711 a-law, packet data G.722 only.
    void AddAccount(CZezuzAccountSettings::EEventTransport eDtmf = CZezuzAccountSettings::eRTP_NTE)
    {
        m_pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, m_pAccount);
        m_pAccount->Enable(true, false);
        CVector<SCodec> vecWifi;
        vecWifi.Append({CZezuzAccountSettings::eG729, true, 0});
        vecWifi.Append({CZezuzAccountSettings::eG711A, true, 0});
        m_pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, vecWifi);
        CVector<SCodec> vecPacketData;
        vecPacketData.Append({CZezuzAccountSettings::eG722, true, 0});
        m_pAccount->SetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecPacketData);
        m_pAccount->EnableG729CodecVad(true);
        m_pAccount->SetDtmfTransportMethod(eDtmf);
        m_pAccount->SetDtmfNtePayloadNumber(118);
        m_settings.UpdateActiveAccount();
        ASSERT_NE(nullptr, m_settings.GetActiveAccount());
    }
    void Start()
    {
        ASSERT_EQ(resS_OK, m_pControl->Initialize(m_pThread, &m_facade, &m_settings, nullptr));
        Sync();
        CSharedPtr<IEndpoint> spEndpoint = CAudioControl::GetEndpoint();
        ASSERT_NE(nullptr, spEndpoint.Get());
        ASSERT_EQ(resS_OK, spEndpoint->QueryIf(&IID_IEndpointAudioConfig, m_spConfig.Receive()));
    }
    // Everything posted so far has run (the ring-tone message does nothing and is waited for).
    void Sync() { ASSERT_EQ(resS_OK, m_pControl->PostMessage(true, CAudioControl::eMSG_MUTE_RINGTONE, nullptr)); }

    // "PCMU- G729+2v" style: each encoding of interest, enabled with its priority (v: VAD on).
    std::string Encodings()
    {
        static const std::pair<EMediaEncoding, const char*> s_aENCODINGS[] = {
            {eME_PCMU, "PCMU"}, {eME_PCMA, "PCMA"}, {eME_G729, "G729"}, {eME_ILBC, "iLBC"}, {eME_G722, "G722"}};
        std::string str;
        for (const auto& r : s_aENCODINGS)
        {
            str += str.empty() ? "" : " ";
            str += r.second;
            if (!m_spConfig->IsEncodingEnabled(r.first))
            {
                str += "-";
                continue;
            }
            unsigned uPriority = 0;
            m_spConfig->GetEncodingPriority(r.first, &uPriority);
            str += "+" + std::to_string(uPriority);
            if (r.first == eME_G729 && m_spConfig->IsEncoderVadEnabled(eME_G729))
            {
                str += "v";
            }
        }
        return str;
    }
    uint32_t NteTransport()
    {
        IEndpointAudioConfig::EEventTransport e = IEndpointAudioConfig::eET_SIP_INFO;
        EXPECT_EQ(resS_OK, m_spConfig->GetNteTransportMethod(&e));
        return e;
    }

    CTempDir m_dir;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pAccount = nullptr;
    IActivationService* m_pThread = nullptr;
    CAudioControl* m_pControl = nullptr;
    CFacadeRecorder m_facade;
    CSharedPtr<IEndpointAudioConfig> m_spConfig;
};

TEST_F(CAudioControlTest, TheAccountsCodecListOfTheNetworkReachesTheEndpoint)
{
    ASSERT_NO_FATAL_FAILURE(AddAccount());
    ASSERT_NO_FATAL_FAILURE(Start());
    // Network type 0 before any network is known: the Wi-Fi list, first entry highest.
    EXPECT_EQ("PCMU- PCMA+1 G729+2v iLBC- G722-", Encodings());

    struct SStep
    {
        EAPType eNetwork;
        const char* pszEncodings;
    };
    const SStep aSTEPS[] = {
        {2, "PCMU- PCMA- G729- iLBC- G722+1"},    // packet data
        {0, "PCMU- PCMA- G729- iLBC- G722+1"},    // 0 keeps the last network
        {1, "PCMU- PCMA+1 G729+2v iLBC- G722-"},  // Wi-Fi
    };
    for (const SStep& r : aSTEPS)
    {
        m_pControl->UpdateMediaConfigurationA(r.eNetwork);
        Sync();
        EXPECT_EQ(r.pszEncodings, Encodings()) << "network " << r.eNetwork;
    }
    m_pControl->EvChangedSipNetwork(2);
    Sync();
    EXPECT_EQ(2, m_pControl->GetNetworkType());
    EXPECT_EQ("PCMU- PCMA- G729- iLBC- G722+1", Encodings());

    // The G.729 VAD follows the account.
    m_pAccount->EnableG729CodecVad(false);
    m_pControl->UpdateMediaConfigurationA(1);
    Sync();
    EXPECT_EQ("PCMU- PCMA+1 G729+2 iLBC- G722-", Encodings());
}

TEST_F(CAudioControlTest, AnAccountsILBCIsIgnoredWithATrace)
{
    ASSERT_NO_FATAL_FAILURE(AddAccount());
    CVector<SCodec> vecWifi;
    vecWifi.Append({CZezuzAccountSettings::eILBC, true, 0});
    vecWifi.Append({CZezuzAccountSettings::eG729, true, 0});
    m_pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, vecWifi);
    m_pAccount->SetIlbcPreferredMode(IEndpointAudioConfig::eILBC_MODE_20);
    CTraceLines::Instance().Clear();
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ("PCMU- PCMA- G729+1v iLBC- G722-", Encodings());
    EXPECT_EQ(IEndpointAudioConfig::eILBC_MODE_30, m_spConfig->GetIlbcPreferredMode());
    EXPECT_TRUE(CTraceLines::Instance().Contains(
        "::ApplyCodecs-iLBC is not supported: the account's iLBC setting is ignored."));
}

TEST_F(CAudioControlTest, TheDtmfMethodAndPayloadTypeReachTheEndpoint)
{
    ASSERT_NO_FATAL_FAILURE(AddAccount());
    ASSERT_NO_FATAL_FAILURE(Start());
    unsigned uPayloadType = 0;
    EXPECT_EQ(resS_OK, m_spConfig->GetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, &uPayloadType));
    EXPECT_EQ(118u, uPayloadType);

    struct SCase
    {
        CZezuzAccountSettings::EEventTransport eMethod;
        uint32_t uEndpointMethods;
    };
    const SCase aCASES[] = {
        {CZezuzAccountSettings::eRTP_INBAND, IEndpointAudioConfig::eET_INBAND},
        {CZezuzAccountSettings::eRTP_NTE, IEndpointAudioConfig::eET_RTP},
        // SIP INFO: the call sends the keys itself, the media engine neither in band nor as events.
        {CZezuzAccountSettings::eSIP_INFO, 0},
    };
    for (const SCase& r : aCASES)
    {
        // Whatever was on before.
        m_spConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_INBAND, true);
        m_spConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, true);
        m_pAccount->SetDtmfTransportMethod(r.eMethod);
        m_pAccount->SetDtmfNtePayloadNumber(96 + r.eMethod);
        m_pControl->UpdateMediaConfigurationA(0);
        Sync();
        EXPECT_EQ(r.uEndpointMethods, NteTransport()) << "method " << r.eMethod;
        EXPECT_EQ(resS_OK, m_spConfig->GetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, &uPayloadType));
        EXPECT_EQ(96u + r.eMethod, uPayloadType);
    }
}

TEST_F(CAudioControlTest, TheVoiceQualitySettingsReachTheEndpoint)
{
    ASSERT_NO_FATAL_FAILURE(AddAccount());
    m_settings.EnableEchoCancellation(true);
    m_settings.EnableAutomaticMicGainControl(true);
    m_settings.SetNoiseSuppressionMode(IEndpointAudioConfig::eNS_HIGH);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(m_spConfig->IsEcanEnabled());
    EXPECT_TRUE(m_spConfig->IsAgcEnabled());
    EXPECT_EQ(IEndpointAudioConfig::eNS_HIGH, m_spConfig->GetNoiseSuppressionMode());

    m_settings.EnableEchoCancellation(false);
    m_settings.EnableAutomaticMicGainControl(false);
    m_settings.SetNoiseSuppressionMode(IEndpointAudioConfig::eNS_OFF);
    m_pControl->UpdateMediaConfigurationA(0);
    Sync();
    EXPECT_FALSE(m_spConfig->IsEcanEnabled());
    EXPECT_FALSE(m_spConfig->IsAgcEnabled());
    EXPECT_EQ(IEndpointAudioConfig::eNS_OFF, m_spConfig->GetNoiseSuppressionMode());
}

TEST_F(CAudioControlTest, WithoutAnEnabledAccountTheEndpointKeepsItsDefaults)
{
    CTraceLines::Instance().Clear();
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string strDefaults = Encodings();
    const uint32_t uMethods = NteTransport();
    m_pControl->UpdateMediaConfigurationA(2);
    Sync();
    EXPECT_EQ(strDefaults, Encodings());
    EXPECT_EQ(uMethods, NteTransport());
    EXPECT_EQ(0, m_pControl->GetNetworkType());
    EXPECT_TRUE(CTraceLines::Instance().Contains(
        "::InternalUpdateMediaConfigurationA-Default codec configuration will be used."));
}

TEST_F(CAudioControlTest, InitializeChecksItsArgumentsAndFinalizeNeedsInitialize)
{
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pControl->Initialize(nullptr, &m_facade, &m_settings, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pControl->Initialize(m_pThread, nullptr, &m_settings, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pControl->Initialize(m_pThread, &m_facade, nullptr, nullptr));
    EXPECT_EQ(nullptr, CAudioControl::GetEndpoint().Get());
    EXPECT_EQ(resFE_INVALID_STATE, m_pControl->Finalize());
}

TEST_F(CAudioControlTest, FinalizeAndReleaseFreeTheEngineAndALateUpdateIsHarmless)
{
    ASSERT_NO_FATAL_FAILURE(AddAccount());
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_NE(0, LiveVoiceEngines());
    m_spConfig.Reset(nullptr);
    test_support::CAssertRecorder asserts;
    EXPECT_EQ(resS_OK, m_pControl->Finalize());
    EXPECT_EQ(nullptr, CAudioControl::GetEndpoint().Get());
    EXPECT_EQ(0, LiveVoiceEngines()) << "the voice engine is deleted with the media engine";
    // A settings save right after the engine stopped finds nothing to configure.
    m_pControl->UpdateMediaConfigurationA(1);
    m_pControl->MuteMicrophoneA(true);
    Sync();
    EXPECT_TRUE(asserts.Expressions().empty());
    m_pControl->Release();
    m_pControl = nullptr;
}

TEST_F(CAudioControlTest, RoutingFollowsTheUserAndLeavesAnAccessoryAlone)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    CHandler* pHandler = CHandler::Instance();
    struct SCase
    {
        CHandler::EDCASAudioRoutes eBefore;
        ICallAudioControlMgr::EAudioRouting eRouting;
        CHandler::EDCASAudioRoutes eAfter;
    };
    const SCase aCASES[] = {
        {CHandler::eDCAS_ROUTE_RECEIVER, ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER,
         CHandler::eDCAS_ROUTE_SPEAKER},
        {CHandler::eDCAS_ROUTE_SPEAKER, ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER, CHandler::eDCAS_ROUTE_RECEIVER},
        {CHandler::eDCAS_ROUTE_OTHER, ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER, CHandler::eDCAS_ROUTE_OTHER},
        {CHandler::eDCAS_ROUTE_OTHER, ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER, CHandler::eDCAS_ROUTE_SPEAKER},
    };
    for (const SCase& r : aCASES)
    {
        pHandler->SetAudioRoute(r.eBefore);
        EXPECT_EQ(resS_OK, m_pControl->SetAudioRoutingA(r.eRouting));
        EXPECT_EQ(r.eAfter, pHandler->GetAudioRoute()) << r.eBefore << " -> " << r.eRouting;
        EXPECT_EQ(r.eRouting == ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER, m_pControl->IsLoudspeaker());
    }
    // The facade's own routing message acts the same way on the control's thread.
    pHandler->SetAudioRoute(CHandler::eDCAS_ROUTE_RECEIVER);
    ASSERT_EQ(resS_OK,
              EventDrivenPosting::Post(*m_pControl, true, CAudioControl::eMSG_SET_AUDIO_ROUTING,
                                       static_cast<int32_t>(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER)));
    EXPECT_EQ(CHandler::eDCAS_ROUTE_SPEAKER, pHandler->GetAudioRoute());
    EXPECT_TRUE(m_facade.Take().empty());
}

TEST_F(CAudioControlTest, RouteChangesAreReportedAndTheLoudspeakerIsKept)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    CHandler* pHandler = CHandler::Instance();
    struct SCase
    {
        bool bLoudspeaker;
        int nReason;
        CHandler::EDCASAudioRoutes eNew;
        const char* pszReported;
        CHandler::EDCASAudioRoutes eRouteAfter;
    };
    const SCase aCASES[] = {
        // A headset plugged in while on the loudspeaker: the loudspeaker is taken back.
        {true, 1, CHandler::eDCAS_ROUTE_OTHER, "routing 1", CHandler::eDCAS_ROUTE_SPEAKER},
        {true, 2, CHandler::eDCAS_ROUTE_RECEIVER, "routing 1", CHandler::eDCAS_ROUTE_SPEAKER},
        {true, 3, CHandler::eDCAS_ROUTE_SPEAKER, "routing 2", CHandler::eDCAS_ROUTE_SPEAKER},
        // Other reasons are only reported.
        {true, 7, CHandler::eDCAS_ROUTE_RECEIVER, "routing 1", CHandler::eDCAS_ROUTE_RECEIVER},
        {false, 1, CHandler::eDCAS_ROUTE_OTHER, "routing 1", CHandler::eDCAS_ROUTE_OTHER},
        {false, 3, CHandler::eDCAS_ROUTE_SPEAKER, "routing 2", CHandler::eDCAS_ROUTE_SPEAKER},
    };
    for (const SCase& r : aCASES)
    {
        EXPECT_EQ(resS_OK,
                  m_pControl->SetAudioRoutingA(r.bLoudspeaker ? ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER
                                                              : ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER));
        pHandler->ReportRouteChange(r.nReason, pHandler->GetAudioRoute(), r.eNew);
        EXPECT_EQ(std::vector<std::string>{r.pszReported}, m_facade.Take()) << "reason " << r.nReason;
        EXPECT_EQ(r.eRouteAfter, pHandler->GetAudioRoute()) << "reason " << r.nReason;
        pHandler->SetAudioRoute(CHandler::eDCAS_ROUTE_RECEIVER);
    }
}

TEST_F(CAudioControlTest, TheEndOfAllCallsReturnsToTheReceiverAndUnmutes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    QvTraceEnableNode("/Mtei", true);
    CTraceLines::Instance().Clear();
    EXPECT_EQ(resS_OK, m_pControl->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER));
    m_pControl->MuteMicrophoneA(true);
    Sync();
    EXPECT_TRUE(m_pControl->IsMicrophoneMuted());
    EXPECT_TRUE(CTraceLines::Instance().Contains("::MuteMicrophone(1)")) << "the endpoint mutes";
    m_pControl->EvAllMediaStreamsTerminated();
    Sync();
    EXPECT_FALSE(m_pControl->IsLoudspeaker());
    EXPECT_FALSE(m_pControl->IsMicrophoneMuted());
    EXPECT_TRUE(CTraceLines::Instance().Contains("::MuteMicrophone(0)")) << "the endpoint unmutes";
    QvTraceDisableNode("/Mtei", true);
    EXPECT_EQ(CHandler::eDCAS_ROUTE_RECEIVER, CHandler::Instance()->GetAudioRoute());
    // The call manager's path reports nothing to the facade; the audio session's does.
    EXPECT_TRUE(m_facade.Take().empty());

    struct SCase
    {
        bool bApplicationActive;
        CHandler::EDCASCategories eCategory;
    };
    const SCase aCASES[] = {{true, CHandler::eDCAS_CATEGORY_AMBIENT_SOUND},
                            {false, CHandler::eDCAS_CATEGORY_MEDIA_PLAYBACK}};
    for (const SCase& r : aCASES)
    {
        CHandler::Instance()->SetAudioSessionCategory(CHandler::eDCAS_CATEGORY_PLAY_AND_RECORD);
        CHandler::Instance()->SetApplicationActive(r.bApplicationActive);
        CHandler::Instance()->AllMediaStreamsTerminated();
        EXPECT_EQ(r.eCategory, CHandler::Instance()->GetAudioSessionCategory());
        EXPECT_EQ(std::vector<std::string>{"all media terminated"}, m_facade.Take());
    }
}

TEST_F(CAudioControlTest, MediaSetUpPreparesTheAudioSessionAndReachesTheFacade)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    CHandler* pHandler = CHandler::Instance();
    pHandler->SetOtherAudioPlaying(true);
    m_pControl->EvMediaEstablishmentInProgress(1, 1, true);
    EXPECT_EQ(std::vector<std::string>{"media in progress 1"}, m_facade.Take());
    EXPECT_EQ(CHandler::eDCAS_CATEGORY_PLAY_AND_RECORD, pHandler->GetAudioSessionCategory());

    // A second call's media says nothing to the facade.
    m_pControl->EvMediaEstablishmentInProgress(1, 2, true);
    Sync();
    EXPECT_TRUE(m_facade.Take().empty());

    // In the background: no play-and-record, but the loudspeaker rings through.
    pHandler->SetAudioSessionCategory(CHandler::eDCAS_CATEGORY_AMBIENT_SOUND);
    pHandler->SetApplicationActive(false);
    pHandler->SetOtherAudioPlaying(false);
    m_pControl->EvMediaEstablishmentInProgress(1, 0, true);
    EXPECT_EQ(std::vector<std::string>{"media in progress 0"}, m_facade.Take());
    EXPECT_EQ(CHandler::eDCAS_CATEGORY_AMBIENT_SOUND, pHandler->GetAudioSessionCategory());
    EXPECT_EQ(CHandler::eDCAS_ROUTE_SPEAKER, pHandler->GetAudioRoute());
    Sync();
}

TEST_F(CAudioControlTest, MediaEventsOfTheCallsSetTheReceiverRouting)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    struct SCase
    {
        bool bEstablished;
        ICallAudioControl::ENetworkMode eMode;
        unsigned uCallCount;
        bool bFlag;
        bool bLoudspeakerAfter;
        const char* pszAssertion;
    };
    const SCase aCASES[] = {
        {false, 1, 1, false, false, nullptr},
        {false, 1, 1, true, true, nullptr},
        {false, 1, 2, false, true, nullptr},
        {true, 1, 1, true, false, nullptr},
        {true, 1, 1, false, true, nullptr},
        {true, 1, 2, true, true, nullptr},
        // A cellular call's media is not the engine's.
        {true, 2, 1, true, true, "false"},
        {true, 0, 1, true, false, "nMediaNetworkMode != CZezuzDualModeCall::eUNKNOWN"},
    };
    for (const SCase& r : aCASES)
    {
        test_support::CAssertRecorder asserts;
        EXPECT_EQ(resS_OK, m_pControl->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER));
        if (r.bEstablished)
        {
            m_pControl->EvMediaEstablished(r.eMode, r.uCallCount, r.bFlag);
        }
        else
        {
            m_pControl->EvMediaEstablishmentInProgress(r.eMode, r.uCallCount, r.bFlag);
        }
        Sync();
        EXPECT_EQ(r.bLoudspeakerAfter, m_pControl->IsLoudspeaker())
            << r.bEstablished << " mode " << r.eMode << " count " << r.uCallCount << " flag " << r.bFlag;
        const std::vector<std::string> vecAsserts = asserts.Expressions();
        EXPECT_EQ(r.pszAssertion != nullptr ? 1u : 0u, vecAsserts.size());
        if (r.pszAssertion != nullptr && !vecAsserts.empty())
        {
            EXPECT_EQ(r.pszAssertion, vecAsserts.back());
        }
    }
    m_facade.Take();
}

TEST_F(CAudioControlTest, VolumeMessagesReachTheEndpointAndTheFacade)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(resS_OK, EventDrivenPosting::Post(*m_pControl, true, CAudioControl::eMSG_SET_VOLUME, uint32_t{7}));
    EXPECT_EQ(std::vector<std::string>{"volume 7"}, m_facade.Take());
    unsigned uVolume = 0;
    ASSERT_EQ(resS_OK, EventDrivenPosting::Post(*m_pControl, true, CAudioControl::eMSG_GET_VOLUME, &uVolume));
    EXPECT_EQ(7u, uVolume);
    CSharedPtr<IEndpointAudioControl> spControl;
    ASSERT_EQ(resS_OK, CAudioControl::GetEndpoint()->QueryIf(&IID_IEndpointAudioControl, spControl.Receive()));
    unsigned uMax = 12345;
    ASSERT_EQ(resS_OK, EventDrivenPosting::Post(*m_pControl, true, CAudioControl::eMSG_GET_MAX_VOLUME, &uMax));
    EXPECT_EQ(spControl->GetMaxVolume(), uMax);
}

// The endpoint reports a call's missing microphone to the audio session; the facade hears of it
// while the input still counts as present, so that calls go on connecting.
TEST_F(CAudioControlTest, ACaptureDeviceProblemReachesTheFacadeAndRefusesNoCall)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    CHandler::Instance()->CaptureDeviceProblem();
    EXPECT_EQ(std::vector<std::string>{"no audio input device"}, m_facade.Take());
    EXPECT_TRUE(m_pControl->IsAudioInputAvailable());
    m_spConfig.Reset(nullptr);
    ASSERT_EQ(resS_OK, m_pControl->Finalize());
    CHandler::Instance()->CaptureDeviceProblem();
    EXPECT_TRUE(m_facade.Take().empty()) << "no longer observed";
}

TEST_F(CAudioControlTest, TheAudioInputComesFromTheAudioSession)
{
    EXPECT_TRUE(m_pControl->IsAudioInputAvailable());
    CHandler::Instance()->ReportAudioInputAvailable(false);
    EXPECT_FALSE(m_pControl->IsAudioInputAvailable());
}
}  // namespace
