// OPTIONS round trips through the whole sending and receiving path (request context, client
// transaction, UDP transport) against SIPp answering 200 on 127.0.0.1. A window of requests is
// kept in flight; each answered context is cleared and released and the next request sent. The
// core, transaction and transport threads are one servicing thread, pumped by this one.
// Counters: round trips per second, answers other than 200, SIPp's verdict.
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"

#include "../SipTransactionBenchSupport.h"

using namespace sipp_bench;

namespace
{
// The owner of every request: one event per response, the answered contexts kept for the loop.
class COwner : public CSipReqCtxCoreSvc
{
public:
    void OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList& rEvents) override
    {
        rEvents.AddEvent(nullptr, this, false);
    }
    void CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rPacket) override
    {
        const CSipStatusLine* pStatus = rPacket.GetStatusLine();
        if (pStatus == nullptr || pStatus->GetClass() == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            return;
        }
        if (pStatus->GetStatusCode() == 200)
        {
            ++m_uAnswered;
        }
        else
        {
            ++m_uFailed;
        }
        m_vecpDone.push_back(&rContext);
    }
    void ClearEvent(ISipRequestContext&, void*) override {}
    QvResult UpdatePacket(ISipRequestContext&, CSipPacket&) override { return resS_OK; }
    unsigned int AddRcsRef() override { return ++m_uRcs; }
    unsigned int ReleaseRcsRef() override { return --m_uRcs; }

    std::vector<ISipRequestContext*> m_vecpDone;
    uint64_t m_uAnswered = 0;
    uint64_t m_uFailed = 0;
    unsigned m_uRcs = 0;
};

CSipPacket* Options(unsigned uN, uint16_t uLocalPort, uint16_t uPeerPort)
{
    const std::string strN = std::to_string(uN);
    const std::string strText = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(uPeerPort) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(uLocalPort) +
                                ";branch=z9hG4bK-o" + strN +
                                "\r\nMax-Forwards: 70\r\nFrom: <sip:bench@127.0.0.1>;tag=f" + strN +
                                "\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: rt-" + strN +
                                "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.c_str();
    pPacket->AppendRawData(pc, strText.c_str() + strText.size());
    pPacket->CommitRawDataList(nullptr);
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPeerPort));
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", uLocalPort));
    pPacket->SetTransport(eUDP);
    return pPacket;
}

void BM_OptionsRoundTripsThroughRequestContexts(benchmark::State& rState)
{
    if (SkippedWithoutSipp(rState))
    {
        return;
    }
    InitializeTransportModules();
    CSipTransaction::InitializeCSipTransaction();
    CSipServerInviteTransaction::InitializeCSipServerInviteTransaction();
    CSipRequestContext::InitializeCSipRequestContext();

    IEComUnknown* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
    Pump(pThread);
    g_pTransportThread = pThread;
    g_pTransactionThread = pThread;
    g_pCoreThread = pThread;
    g_pPrincipalBuffer = new CBlob(65536, nullptr);
    CSipTransportMgr* pTransport = new CSipTransportMgr();
    pTransport->Initialize();
    CSipTransactionMgr* pMgr = new CSipTransactionMgr();
    pMgr->Initialize(*pTransport);
    pTransport->AddObserverA(pMgr, ISipTransportObserver::eHIGH_PRIORITY);
    CSipRequestContext::Initialize(*pMgr, *pTransport);
    const uint16_t uPort = ListenUdpOnFreePort(*pTransport, pThread);

    const unsigned uTotal = static_cast<unsigned>(rState.range(0));
    const unsigned uWindow = static_cast<unsigned>(rState.range(1));
    COwner owner;
    unsigned uNext = 0;
    for (auto _ : rState)
    {
        owner.m_uAnswered = 0;
        owner.m_uFailed = 0;
        const uint16_t uSippPort = FreePort(SOCK_DGRAM);
        const std::string strCommand =
            std::string("sipp -sf " KV_TEST_DATA "/sip/sipp/uas-options.xml -t u1 -i 127.0.0.1 -p ") +
            std::to_string(uSippPort) + " -m " + std::to_string(uTotal) +
            " -nostdin -timeout 120 -timeout_error > /tmp/kv-sipp-core-bench.out 2>&1";
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // SIPp starts listening
        const auto tStart = std::chrono::steady_clock::now();
        unsigned uSent = 0;
        unsigned uInFlight = 0;
        while (!bDone || !owner.m_vecpDone.empty())
        {
            for (ISipRequestContext* pContext : owner.m_vecpDone)
            {
                ISipClientEventControl* pEvents = nullptr;
                pContext->QueryIf(&IID_ISipClientEventControl, reinterpret_cast<void**>(&pEvents));
                pEvents->ClearClientEvents();
                pEvents->ReleaseIfRef();
                pContext->SetOwner(nullptr);
                pContext->ReleaseIfRef();
                --uInFlight;
            }
            owner.m_vecpDone.clear();
            while (uSent < uTotal && uInFlight < uWindow)
            {
                ISipRequestContext* pContext = nullptr;
                CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                   reinterpret_cast<void**>(&pContext));
                pContext->SetOwner(&owner);
                CSipPacket* pOptions = Options(++uNext, uPort, uSippPort);
                if (pContext->UpdatePacket(*pOptions) != resS_OK ||
                    QV_FAILED(pContext->SendPacketThroughTransaction(*pOptions)))
                {
                    ++owner.m_uFailed;
                }
                pOptions->Release();
                ++uSent;
                ++uInFlight;
            }
            Pump(pThread);
        }
        peer.join();
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        rState.SetIterationTime(dSeconds);
        rState.counters["round_trips_per_s"] = static_cast<double>(owner.m_uAnswered) / dSeconds;
        rState.counters["answered"] = static_cast<double>(owner.m_uAnswered);
        rState.counters["failed"] =
            static_cast<double>(owner.m_uFailed + (uSent - owner.m_uAnswered - owner.m_uFailed));
        rState.counters["sipp_failed"] = SippSucceeded(nStatus) ? 0 : 1;
    }
    ShutdownTransactionsAndTransport(pThread, pMgr, pTransport);
    delete g_pPrincipalBuffer;
    g_pPrincipalBuffer = nullptr;
    g_pTransportThread = nullptr;
    g_pTransactionThread = nullptr;
    g_pCoreThread = nullptr;
    pThread->ReleaseIfRef();
}
}  // namespace

BENCHMARK(BM_OptionsRoundTripsThroughRequestContexts)
    ->Args({20000, 32})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
