// The whole transport under a real SIP client: SIPp's built-in client places calls at a steady
// rate on a manager listening on 127.0.0.1; an observer answers every request but ACK with 200.
// The transport thread is pumped by this thread. KV_BENCH_SECONDS sets the run's length (60 by
// default). And the connection service's cost per outgoing packet with 50 open connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"

#include "../SipTransportBenchSupport.h"

using namespace sipp_bench;

namespace
{
// The modules once per program, and a transport thread pumped by the benchmark's thread.
IEComUnknown* TransportThread()
{
    static IEComUnknown* s_pThread = [] {
        InitializeTransportModules();
        IEComUnknown* pThread = nullptr;
        CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
        Pump(pThread);
        g_pTransportThread = pThread;
        g_pPrincipalBuffer = new CBlob(65536, nullptr);
        return pThread;
    }();
    return s_pThread;
}

class CUser : public ISipTransportUser
{
public:
    void EvCommandResult(int nResult, void*) override
    {
        m_nLast = nResult;
        ++m_uCount;
        if (nResult != 0)
        {
            ++m_uFailures;
        }
    }
    int m_nLast = 1;
    uint64_t m_uCount = 0;
    uint64_t m_uFailures = 0;
};

class CEchoObserver : public ISipTransportObserver
{
public:
    int EvPacketReceived(const CSipPacket& rPacket, bool) override
    {
        if (rPacket.IsRequest())
        {
            const CString& rMethod = rPacket.GetRequestLine()->GetMethodToken();
            if (rMethod == "INVITE")
            {
                ++m_uInvites;
            }
            if (!(rMethod == "ACK"))
            {
                CSipPacket* pOk =
                    new CSipPacket(rPacket, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
                m_pMgr->SendA(*pOk, &m_sendUser, nullptr);
                pOk->Release();
            }
        }
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override { ++m_uErrors; }
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}
    ISipTransportMgr* m_pMgr = nullptr;
    CUser m_sendUser;
    uint64_t m_uInvites = 0;
    uint64_t m_uErrors = 0;
};

void BM_EchoResponderCarriesSippCalls(benchmark::State& rState)
{
    if (SkippedWithoutSipp(rState))
    {
        return;
    }
    IEComUnknown* pThread = TransportThread();
    const bool bTcp = rState.range(0) != 0;
    const unsigned uRate = 200;
    const char* pszSeconds = getenv("KV_BENCH_SECONDS");
    const unsigned uSeconds =
        pszSeconds != nullptr && atoi(pszSeconds) > 0 ? static_cast<unsigned>(atoi(pszSeconds)) : 60;
    for (auto _ : rState)
    {
        CSipTransportMgr* pMgr = new CSipTransportMgr();
        pMgr->Initialize();
        CEchoObserver echo;
        echo.m_pMgr = pMgr;
        pMgr->AddObserverA(&echo, ISipTransportObserver::eNORMAL_PRIORITY);
        uint16_t uPort = 0;
        for (int nTry = 0; nTry < 5 && uPort == 0; ++nTry)
        {
            const uint16_t uCandidate = FreePort(bTcp ? SOCK_STREAM : SOCK_DGRAM);
            CUser listenUser;
            pMgr->ListenA(bTcp ? eTCP : eUDP, CSocketAddr("127.0.0.1", uCandidate), &listenUser, nullptr);
            while (listenUser.m_uCount == 0)
            {
                Pump(pThread);
            }
            uPort = listenUser.m_nLast == 0 ? uCandidate : 0;
        }
        const std::string strCommand = std::string("sipp -sn uac -t ") + (bTcp ? "t1" : "u1") +
                                       " 127.0.0.1:" + std::to_string(uPort) + " -i 127.0.0.1 -p " +
                                       std::to_string(FreePort(bTcp ? SOCK_STREAM : SOCK_DGRAM)) + " -r " +
                                       std::to_string(uRate) + " -m " + std::to_string(uRate * uSeconds) +
                                       " -nostdin -timeout " + std::to_string(uSeconds + 60) + " > /dev/null 2>&1";
        const SSippRun run = RunSippPumping(pThread, strCommand);
        const double dSeconds = run.dSeconds;
        rState.SetIterationTime(dSeconds);
        rState.counters["calls_answered"] = static_cast<double>(echo.m_uInvites);
        rState.counters["calls_per_second"] = static_cast<double>(echo.m_uInvites) / dSeconds;
        rState.counters["sipp_failed_calls"] = SippSucceeded(run.nStatus) ? 0 : 1;
        rState.counters["send_failures"] = static_cast<double>(echo.m_sendUser.m_uFailures);
        CUser shutdownUser;
        pMgr->ShutdownA(shutdownUser, nullptr);
        while (shutdownUser.m_uCount == 0)
        {
            Pump(pThread);
        }
        pMgr->ReleaseService();
        for (int i = 0; i < 20; ++i)
        {
            Pump(pThread);
        }
    }
}
BENCHMARK(BM_EchoResponderCarriesSippCalls)
    ->ArgName("tcp")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Stands below the connection service: takes every packet.
class CSinkSvc : public CSipTransportSvc
{
public:
    QvResult SendToNetwork(CSipPacket&, CSipClientSocket* pSocket, ISipTransportUser*, void*) override
    {
        benchmark::DoNotOptimize(pSocket);
        return resS_OK;
    }
    void ReleaseService() override {}
    QvResult SpecificShutdown(ISipTransportUser*, void*) override { return resS_OK; }
};

// 50 managed TCP connections (sockets without network behind them) to distinct peers.
struct SFiftyConnections
{
    explicit SFiftyConnections(IEComUnknown* pThread) : m_pThread(pThread)
    {
        m_pSvc = new CSipConnectionSvc();
        m_pSvc->Initialize(&m_sink, nullptr, m_sink);
        for (unsigned u = 0; u < 50; ++u)
        {
            m_vecPeers.emplace_back("127.0.0.1", static_cast<uint16_t>(5060 + u));
            CSipClientSocket* pSocket = new CSipClientSocket(
                m_sink, eTCP, CSocketAddr("127.0.0.1", static_cast<uint16_t>(40000 + u)), m_vecPeers.back());
            m_vecpSockets.push_back(pSocket);
            m_pSvc->SocketConnected(*pSocket);
        }
    }
    ~SFiftyConnections()
    {
        for (CSipClientSocket* p : m_vecpSockets)
        {
            m_pSvc->SocketClosed(*p, ISipTransportObserver::eCLOSED_LOCALLY);
        }
        m_pSvc->ReleaseService();
        for (int i = 0; i < 5; ++i)
        {
            Pump(m_pThread);
        }
    }
    IEComUnknown* m_pThread;
    CSinkSvc m_sink;
    CSipConnectionSvc* m_pSvc;
    std::vector<CSocketAddr> m_vecPeers;
    std::vector<CSipClientSocket*> m_vecpSockets;
};

void BM_ConnectionLookupAmong50(benchmark::State& rState)
{
    SFiftyConnections connections(TransportThread());
    const CSocketAddr local("0.0.0.0", 0);
    unsigned u = 0;
    for (auto _ : rState)
    {
        CSipClientSocket* pSocket = nullptr;
        connections.m_pSvc->GetClientConnection(local, connections.m_vecPeers[u], eTCP, CString(), false, 0, pSocket);
        benchmark::DoNotOptimize(pSocket);
        u = u == 49 ? 0 : u + 1;
    }
    if (connections.m_pSvc->GetManagedCount() != 50)
    {
        rState.SkipWithError("connections were closed");
    }
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_ConnectionLookupAmong50);

// Lookup, activity (LRU move) and connection management of one outgoing packet.
void BM_SendPathAmong50(benchmark::State& rState)
{
    SFiftyConnections connections(TransportThread());
    CSipPacket* pPacket = new CSipPacket();
    pPacket->SetTransport(eTCP);
    unsigned u = 0;
    for (auto _ : rState)
    {
        pPacket->SetPeerAddr(connections.m_vecPeers[u]);
        benchmark::DoNotOptimize(connections.m_pSvc->SendToNetwork(*pPacket, nullptr, nullptr, nullptr));
        u = u == 49 ? 0 : u + 1;
    }
    pPacket->Release();
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_SendPathAmong50);
}  // namespace
