// Fixture of the media engine: the engine package over the recording voice engine and the RTP
// stack with the recording test transport, the client engine's per-user configuration classes,
// and a started engine with its endpoint. Helpers drive audio sessions in the proxy's order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "Rtp/RtpTestDoubles.h"
#include "support/RecordingVoiceEngine.h"
#include "support/TraceLines.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

namespace mtei_test
{
using ::CRecordingVoiceEngine;
typedef IMspMediaEngineSession::SMediaConfig SMediaConfig;

// Transports made for the sessions, newest last.
inline std::vector<rtp_test::CTestTransport*>& Transports()
{
    static std::vector<rtp_test::CTestTransport*> s_vec;
    return s_vec;
}

inline QvResult CreateRecordedTransport(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    const QvResult res = rtp_test::CTestTransport::CreateInstance(pOuter, ppCreated);
    Transports().push_back(static_cast<rtp_test::CTestTransport*>(*ppCreated));
    return res;
}

inline CDarwinCoreAudioSessionHandler* Dcas()
{
    return CDarwinCoreAudioSessionHandler::GetInstance();
}

class MteiDavuFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        ASSERT_EQ(resS_OK, CSceCoreConfigStandIn::Initialize());
        Dcas()->Reset();
        Dcas()->SetAudioSessionCategory(CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_PLAY_AND_RECORD);
        ASSERT_EQ(resS_OK, CMteiInitializer::Initialize());
        SetDavuEntryPoints(&CRecordingVoiceEngine::EntryPoints());
        // Sessions get the recording transport in place of the UDP one (the stack registers it
        // again at its next start), unless the test runs over the wire.
        if (m_bRecordedTransport)
        {
            UnregisterECom(&CLSID_CRtpTransportSyncUdpSocket);
            m_bOwnTransport = QV_SUCCEEDED(RegisterECom(&CLSID_CRtpTransportSyncUdpSocket, &CreateRecordedTransport));
            ASSERT_TRUE(m_bOwnTransport);
        }
        Transports().clear();
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMtei, reinterpret_cast<void**>(&m_pMtei)));
        ASSERT_EQ(resS_OK, m_pMtei->QueryIf(&IID_IMteiCommon, reinterpret_cast<void**>(&m_pCommon)));
        ASSERT_EQ(resS_OK, m_pMtei->Initialize());
        ASSERT_EQ(resS_OK, m_pMtei->Startup(nullptr));
        IEComUnknown* pEndpoint = nullptr;
        ASSERT_EQ(resS_OK, m_pMtei->GetEndpoint(0, &pEndpoint));
        ASSERT_EQ(resS_OK, pEndpoint->QueryIf(&IID_IEndpoint, reinterpret_cast<void**>(&m_pEndpoint)));
        ASSERT_EQ(resS_OK, pEndpoint->QueryIf(&IID_IEndpointAudioControl, reinterpret_cast<void**>(&m_pAudioControl)));
        ASSERT_EQ(resS_OK, pEndpoint->QueryIf(&IID_IEndpointAudioConfig, reinterpret_cast<void**>(&m_pConfig)));
        pEndpoint->ReleaseIfRef();
        QvTraceEnableNode("/Mtei", true);
        m_pEngine = CRecordingVoiceEngine::Current();
        ASSERT_NE(nullptr, m_pEngine);
        test_support::CTraceLines::Instance().Clear();
    }

    void TearDown() override
    {
        // The proxy's order: unbound (inactive) before the last release.
        for (IMspMediaEngineSession* pSession : m_vecSessions)
        {
            pSession->UnbindFromMediaEngine();
            pSession->ReleaseIfRef();
        }
        m_vecSessions.clear();
        // A mode re-application still running on "RTP internal thread" holds its session a
        // little longer; the engine is deleted only once the sessions gave their interfaces back.
        if (m_pEngine != nullptr)
        {
            EXPECT_TRUE(WaitFor([&] { return m_pEngine->CountRefs() <= 4; }));
        }
        if (m_pConfig != nullptr)
        {
            m_pConfig->ReleaseIfRef();
        }
        if (m_pAudioControl != nullptr)
        {
            m_pAudioControl->ReleaseIfRef();
        }
        if (m_pEndpoint != nullptr)
        {
            m_pEndpoint->ReleaseIfRef();
        }
        if (m_pMtei != nullptr)
        {
            m_pMtei->Shutdown();
            m_pMtei->Finalize();
            m_pCommon->ReleaseIfRef();
            m_pMtei->ReleaseIfRef();
        }
        if (m_bOwnTransport)
        {
            UnregisterECom(&CLSID_CRtpTransportSyncUdpSocket);
        }
        CMteiInitializer::Finalize();
        SetDavuEntryPoints(nullptr);
        CSceCoreConfigStandIn::Finalize();
        Dcas()->Reset();
        QvTraceSetNewOutputHandler(nullptr);
        CFrameworkInitializer::Finalize();
    }

    // A session the fixture releases.
    IMspMediaEngineSession* NewSession()
    {
        IMspMediaEngineSession* pSession = nullptr;
        EXPECT_EQ(resS_OK, m_pEndpoint->CreateMediaSession(&pSession, eMC_AUDIO));
        if (pSession != nullptr)
        {
            m_vecSessions.push_back(pSession);
        }
        return pSession;
    }

    static int Channel(IMspMediaEngineSession* pSession)
    {
        IPrivateAudioSession* pPrivate = nullptr;
        pSession->QueryIf(&IID_IPrivateAudioSession, reinterpret_cast<void**>(&pPrivate));
        const int n = pPrivate->GetDavuChannelId();
        pPrivate->ReleaseIfRef();
        return n;
    }

    // Bound, addressed and configured as the proxy does before SetMode.
    void Prepare(IMspMediaEngineSession* pSession, std::vector<SMediaConfig> vecConfigs)
    {
        ASSERT_EQ(resS_OK, pSession->BindToMediaEngine(nullptr, false));
        CSocketAddr effective;
        ASSERT_EQ(resS_OK, pSession->BindRtp(CSocketAddr("127.0.0.1", 0), &effective, nullptr));
        ASSERT_EQ(resS_OK, pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", 40002)));
        CVector<SMediaConfig> vec;
        for (const SMediaConfig& r : vecConfigs)
        {
            vec.Append(r);
        }
        ASSERT_EQ(resS_OK, pSession->SetMediaConfiguration(vec));
    }

    static SMediaConfig Nte(unsigned char uPayloadType, std::vector<uint8_t> vecEvents)
    {
        SMediaConfig st(eME_TELEPHONE_EVENT, 20, uPayloadType, uPayloadType);
        st.m_stNte.m_uNbEvents = static_cast<uint32_t>(vecEvents.size());
        for (size_t i = 0; i < vecEvents.size(); ++i)
        {
            st.m_stNte.m_auEvents[i] = vecEvents[i];
        }
        return st;
    }

    // Waits (bounded) for work posted to "RTP internal thread".
    static bool WaitFor(const std::function<bool()>& fnDone)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fnDone())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // What the transport sent, read inside the media path.
    std::vector<rtp_test::Bytes> SentRtp(rtp_test::CTestTransport* pTransport)
    {
        m_pCommon->LockMediaPath();
        std::vector<rtp_test::Bytes> vec = pTransport->m_vecSentRtp;
        m_pCommon->UnlockMediaPath();
        return vec;
    }
    std::vector<rtp_test::Bytes> SentRtcp(rtp_test::CTestTransport* pTransport)
    {
        m_pCommon->LockMediaPath();
        std::vector<rtp_test::Bytes> vec = pTransport->m_vecSentRtcp;
        m_pCommon->UnlockMediaPath();
        return vec;
    }
    void Inject(rtp_test::CTestTransport* pTransport, const rtp_test::Bytes& vec)
    {
        m_pCommon->LockMediaPath();
        pTransport->InjectRtp(vec);
        m_pCommon->UnlockMediaPath();
    }

    IMtei* m_pMtei = nullptr;
    IMteiCommon* m_pCommon = nullptr;
    IEndpoint* m_pEndpoint = nullptr;
    IEndpointAudioControl* m_pAudioControl = nullptr;
    IEndpointAudioConfig* m_pConfig = nullptr;
    CRecordingVoiceEngine* m_pEngine = nullptr;
    std::vector<IMspMediaEngineSession*> m_vecSessions;
    // Cleared by a fixture whose sessions send over UDP on 127.0.0.1.
    bool m_bRecordedTransport = true;
    bool m_bOwnTransport = false;
};
}  // namespace mtei_test
