// Latency of an engine packet from SendPacket (capture thread) to the session's transport step
// on "RTP internal thread", while the stack's 10 ms processing takes the media-path lock.
// Until the UDP transport is in the stack, the last step is the recording test transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#define KV_DEFINE_STAND_IN_VOICE_ENGINE
#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiContract/CSceCoreConfig.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "Rtp/RtpTestDoubles.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "support/StandInVoiceEngine.h"

namespace
{
rtp_test::CTestTransport* gs_pTransport = nullptr;

QvResult CreateTransport(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    const QvResult res = rtp_test::CTestTransport::CreateInstance(pOuter, ppCreated);
    gs_pTransport = static_cast<rtp_test::CTestTransport*>(*ppCreated);
    return res;
}

void BM_SendPacketToTransport(benchmark::State& state)
{
    CFrameworkInitializer::Initialize();
    QvTraceSetNewOutputHandler(nullptr);
    CSceCoreConfig::Initialize();
    CDarwinCoreAudioSessionHandler::GetInstance()->Reset();
    CMteiInitializer::Initialize();
    const bool bOwnTransport = QV_SUCCEEDED(RegisterECom(&CLSID_CRtpTransportSyncUdpSocket, &CreateTransport));
    IMtei* pMtei = nullptr;
    CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMtei, reinterpret_cast<void**>(&pMtei));
    IMteiCommon* pCommon = nullptr;
    pMtei->QueryIf(&IID_IMteiCommon, reinterpret_cast<void**>(&pCommon));
    pMtei->Initialize();
    pMtei->Startup(nullptr);
    IEComUnknown* pEndpointUnknown = nullptr;
    pMtei->GetEndpoint(0, &pEndpointUnknown);
    IEndpoint* pEndpoint = nullptr;
    pEndpointUnknown->QueryIf(&IID_IEndpoint, reinterpret_cast<void**>(&pEndpoint));
    IMspMediaEngineSession* pSession = nullptr;
    pEndpoint->CreateMediaSession(&pSession, eMC_AUDIO);
    pSession->BindToMediaEngine(nullptr, false);
    pSession->BindRtp(CSocketAddr("127.0.0.1", 0), nullptr, nullptr);
    pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", 40002));
    CVector<IMspMediaEngineSession::SMediaConfig> vecConfig;
    vecConfig.Append(IMspMediaEngineSession::SMediaConfig(eME_PCMU, 20, 0, 0));
    pSession->SetMediaConfiguration(vecConfig);
    pSession->SetMode(eMTM_SENDRECV, eME_PCMU);
    DAVU_transport* pTransport = dynamic_cast<DAVU_transport*>(pSession);

    std::vector<uint8_t> vecPacket(172, 0x55);
    vecPacket[0] = 0x80;
    std::vector<double> vecSamples;
    vecSamples.reserve(1 << 16);
    for (auto _ : state)
    {
        pCommon->LockMediaPath();
        const size_t uBefore = gs_pTransport->m_vecSentRtp.size();
        if (uBefore > 4096)
        {
            gs_pTransport->m_vecSentRtp.clear();
        }
        const size_t uStart = gs_pTransport->m_vecSentRtp.size();
        pCommon->UnlockMediaPath();
        const auto start = std::chrono::steady_clock::now();
        pTransport->SendPacket(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
        size_t uNow = uStart;
        while (uNow == uStart)
        {
            std::this_thread::yield();
            pCommon->LockMediaPath();
            uNow = gs_pTransport->m_vecSentRtp.size();
            pCommon->UnlockMediaPath();
        }
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(dSeconds);
        vecSamples.push_back(dSeconds * 1e6);
    }
    std::sort(vecSamples.begin(), vecSamples.end());
    if (!vecSamples.empty())
    {
        state.counters["median_us"] = vecSamples[vecSamples.size() / 2];
        state.counters["p99_us"] = vecSamples[vecSamples.size() * 99 / 100];
    }

    pSession->UnbindFromMediaEngine();
    pSession->ReleaseIfRef();
    pEndpoint->ReleaseIfRef();
    pEndpointUnknown->ReleaseIfRef();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pMtei->Shutdown();
    pMtei->Finalize();
    pCommon->ReleaseIfRef();
    pMtei->ReleaseIfRef();
    if (bOwnTransport)
    {
        UnregisterECom(&CLSID_CRtpTransportSyncUdpSocket);
    }
    CMteiInitializer::Finalize();
    CSceCoreConfig::Finalize();
    CFrameworkInitializer::Finalize();
}
BENCHMARK(BM_SendPacketToTransport)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
}  // namespace
