// Latency of an engine packet from SendPacket (capture thread) to its datagram arriving at a UDP
// socket on 127.0.0.1, through "RTP internal thread" and the stack's UDP transport, while the
// stack's 10 ms processing takes the media-path lock.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "support/RecordingVoiceEngine.h"

namespace
{
// The far end: a UDP socket on 127.0.0.1; its port in *puPort.
int FarEnd(uint16_t* puPort)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stAddress{};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(stAddress);
    bind(nFd, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress));
    getsockname(nFd, reinterpret_cast<sockaddr*>(&stAddress), &uLength);
    *puPort = ntohs(stAddress.sin_port);
    timeval stTimeout{1, 0};
    setsockopt(nFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    return nFd;
}

void BM_SendPacketToDatagram(benchmark::State& state)
{
    CFrameworkInitializer::Initialize();
    QvTraceSetNewOutputHandler(nullptr);
    CSceCoreConfigStandIn::Initialize();
    // The transport's send path alone: no sound device under it.
    SetDavuEntryPoints(&CRecordingVoiceEngine::EntryPoints());
    CDarwinCoreAudioSessionHandler::GetInstance()->Reset();
    CMteiInitializer::Initialize();
    uint16_t uFarPort = 0;
    const int nFarEnd = FarEnd(&uFarPort);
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
    pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", uFarPort));
    CVector<IMspMediaEngineSession::SMediaConfig> vecConfig;
    vecConfig.Append(IMspMediaEngineSession::SMediaConfig(eME_PCMU, 20, 0, 0));
    pSession->SetMediaConfiguration(vecConfig);
    pSession->SetMode(eMTM_SENDRECV, eME_PCMU);
    DAVU_transport* pTransport = dynamic_cast<DAVU_transport*>(pSession);

    std::vector<uint8_t> vecPacket(172, 0x55);
    vecPacket[0] = 0x80;
    std::vector<double> vecSamples;
    vecSamples.reserve(1 << 16);
    std::vector<uint8_t> vecReceived(2048);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        pTransport->SendPacket(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
        if (recv(nFarEnd, vecReceived.data(), vecReceived.size(), 0) <= 0)
        {
            state.SkipWithError("no datagram within a second");
            break;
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
    close(nFarEnd);
    CMteiInitializer::Finalize();
    SetDavuEntryPoints(nullptr);
    CSceCoreConfigStandIn::Finalize();
    CFrameworkInitializer::Finalize();
}
BENCHMARK(BM_SendPacketToDatagram)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
}  // namespace
