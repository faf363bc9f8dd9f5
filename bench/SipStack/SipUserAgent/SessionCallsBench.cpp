// Incoming calls through the whole stack against SIPp's built-in client on 127.0.0.1: each new
// INVITE gets a SIP context with the user-agent and session services, whose manager answers 200
// by itself, hears the ACK and answers the BYE; ended calls are cleared and released by the loop.
// The core, transaction and transport threads are one servicing thread, pumped by this one.
// Counters: calls answered, SIPp's verdict and failed calls, the median and 99th percentile of
// SIPp's set-up time (-trace_rtt), request contexts and session transactions left afterwards.
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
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
#include "SipStack/SipTransport/ISipTransportObserver.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"

#include "../SipTransactionBenchSupport.h"
#include "SippCallsSupport.h"

using namespace sipp_bench;

namespace
{
// Answers every call 200 and every BYE 200; a call is over with its BYE or its ACK time-out.
class CAnsweringMgr : public ISipSessionMgr
{
public:
    void EvInvited(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvReInvited(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvAcknowledged(ISipSessionSvc*, void*, const CSipPacket&) override {}
    // The call counts as answered here, at its BYE, so an INVITE that got its 200 but was never
    // torn down is missing from m_uAnswered.
    void EvTerminated(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
        ++m_uAnswered;
        // Only queued: this runs inside a callback of the very session that EndCalls will clear,
        // so the release waits for the benchmark loop, between two pumps.
        m_vecpEnded.push_back(pSvc);
    }
    void EvInviteCancelled(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(487, nullptr, nullptr, nullptr);
    }
    void EvReInviteCancelled(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    void EvInvalidInvite(ISipSessionSvc*, void*, const CSipPacket&, int) override { ++m_uRefused; }
    void EvProgress(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvSuccess(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvFailure(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvTerminationProgress(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvTerminationSuccess(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvTerminationFailure(ISipSessionSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvNewSessionNeededForOriginalInviteResponse(ISipSessionSvc*, ISipClientEventControl*,
                                                     const CSipPacket&) override
    {
    }
    // No ACK came for the 200. There is no request to respond to here, so the session is just
    // queued for release like one ended by a BYE.
    void EvInviteSuccessResponseTimeout(ISipSessionSvc* pSvc, void*, const CSipPacket&) override
    {
        ++m_uTimedOut;
        m_vecpEnded.push_back(pSvc);
    }

    // Borrowed pointers: no reference is taken, and the context's creation reference keeps them
    // valid until EndCalls drops it. A session may be queued twice, by a time-out and a BYE;
    // EndCalls sorts out duplicates within a batch, since a second release would be one too many.
    // Filled and emptied on the pumping thread, so it needs no lock.
    std::vector<ISipSessionSvc*> m_vecpEnded;
    uint64_t m_uAnswered = 0;
    uint64_t m_uRefused = 0;
    uint64_t m_uTimedOut = 0;
};

// The stack's entity and the client engine in one: a packet no transaction took goes to its
// dialog; a new INVITE gets a new call context.
class CCallEntity : public ISipTransportObserver
{
public:
    // The order of the tests matters. A packet a transaction took stops at bHandled, the dialogs
    // are tried next, and the request line is read only once the packet is known to be a request.
    // A stray ACK, BYE or response that matches no dialog is dropped without creating a context.
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        if (bHandled || m_list.OnPacketReceived(rPacket) == resS_OK || !rPacket.IsRequest() ||
            rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
        {
            return 0;
        }
        // The pointer is not stored anywhere here; EndCalls gets the context back from its session
        // through QueryIf.
        IPrivateSipContext* pContext = sipp_bench::NewCallContext(m_uPort, m_pMgr);
        // The entity's creation reference goes when the call has ended.
        pContext->OnPacketReceived(rPacket);
        ++m_uLive;
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}

    // Installed by the benchmark as the default dialog matcher list, so it has to outlive
    // stack.Stop(), which resets that pointer.
    CSipDialogMatcherList m_list;
    CAnsweringMgr* m_pMgr = nullptr;
    uint16_t m_uPort = 0;
    // Contexts created and not yet released: raised once per new INVITE, lowered once per session
    // in EndCalls. The drain loop waits for it to reach zero.
    unsigned m_uLive = 0;
};
}  // namespace

namespace
{
void BM_IncomingCallsFromSippClient(benchmark::State& rState)
{
    // Tested before any module is initialized, so the early return has nothing to undo.
    if (SkippedWithoutSipp(rState))
    {
        return;
    }
    InitializeTransportModules();
    InitializeCUuidGeneratorTarvoFw();
    InitializeCCrypto();
    InitializeCSecurePrngTarvoFw();
    InitializeCSecureSeedTarvoFw();
    CSipTransaction::InitializeCSipTransaction();
    CSipServerInviteTransaction::InitializeCSipServerInviteTransaction();
    CSipRequestContext::InitializeCSipRequestContext();
    CSipContext::InitializeCSipContext();
    CSipUserAgentSvc::InitializeCSipUserAgentSvc();
    CSipSessionSvc::InitializeSessionClasses();

    SUaStack stack;
    stack.Start();
    IEComUnknown* const pThread = stack.pThread;
    CSipTransportMgr* const pTransport = stack.pTransport;
    const uint16_t uPort = stack.uPort;
    CAnsweringMgr mgr;
    CCallEntity entity;
    // The manager and port must be set before the first pump that can deliver an INVITE, because
    // NewCallContext uses both.
    entity.m_pMgr = &mgr;
    entity.m_uPort = uPort;
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &entity.m_list;
    // Normal priority puts the entity behind the transaction manager, which SUaStack::Start adds
    // with high priority; bHandled can then tell whether a transaction took the packet.
    pTransport->AddObserverA(&entity, ISipTransportObserver::eNORMAL_PRIORITY);

    const unsigned uCalls = static_cast<unsigned>(rState.range(0));
    const unsigned uRate = static_cast<unsigned>(rState.range(1));
    // One directory per process, emptied first, because PercentileFromRttFile reads the first
    // *_rtt.csv it finds and must not pick up an older run's.
    const std::string strDir = "/tmp/kv-sipp-session-bench-" + std::to_string(getpid());
    system(("rm -rf " + strDir + " && mkdir -p " + strDir).c_str());
    for (auto _ : rState)
    {
        // SIPp writes its response time file to the working directory, hence the cd. All calls
        // share one UDP socket (-t u1). The 300 second limit ends a stuck run, which would
        // otherwise keep the pump loop going, and -timeout_error makes it count as a failure.
        const std::string strCommand =
            "cd " + strDir + " && sipp -sn uac -t u1 -i 127.0.0.1 -p " + std::to_string(FreePort(SOCK_DGRAM)) + " -r " +
            std::to_string(uRate) + " -m " + std::to_string(uCalls) +
            " -trace_rtt -nostdin -timeout 300 -timeout_error 127.0.0.1:" + std::to_string(uPort) + " > sipp.out 2>&1";
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        // system() blocks until SIPp exits, so it gets its own thread while this one keeps the
        // stack running. nStatus is a plain int, written before bDone is set and read only after
        // the join.
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bDone = true;
        });
        const auto tStart = std::chrono::steady_clock::now();
        while (!bDone)
        {
            // Calls that ended during the previous pump are released here, when no stack callback
            // is running.
            EndCalls(mgr, entity);
            Pump(pThread);
        }
        peer.join();
        // The last calls' transactions and contexts end.
        const auto tWait = std::chrono::steady_clock::now();
        // SIPp can exit while ended calls are still queued and request contexts still live, and
        // these need further pumping to finish. The 40 second cap lets a run with leftovers end
        // and show them in the counters instead of hanging.
        while ((entity.m_uLive != 0 || CSipRequestContext::ms_uReqCtxCount != 0) &&
               std::chrono::steady_clock::now() - tWait < std::chrono::seconds(40))
        {
            EndCalls(mgr, entity);
            Pump(pThread);
        }
        // Measured up to tWait, so the drain above is not part of the reported time.
        const double dSeconds = std::chrono::duration<double>(tWait - tStart).count();
        rState.SetIterationTime(dSeconds);
        rState.counters["calls_answered"] = static_cast<double>(mgr.m_uAnswered);
        rState.counters["refused"] = static_cast<double>(mgr.m_uRefused);
        rState.counters["ack_timeouts"] = static_cast<double>(mgr.m_uTimedOut);
        // Derived from the BYEs answered here. The min keeps the unsigned subtraction from
        // wrapping: of 12000 calls, 11990 answered gives 10, and 12003 answered gives 0.
        rState.counters["sipp_failed_calls"] =
            static_cast<double>(uCalls - std::min<uint64_t>(uCalls, mgr.m_uAnswered));
        rState.counters["sipp_ok"] = SippSucceeded(nStatus) ? 1 : 0;
        // The index into the sorted times is the sample count times the fraction, cut to a whole
        // number: 12000 samples give index 6000 here and 11880 for the 99th percentile. Without
        // samples the counter is -1.
        rState.counters["setup_p50_ms"] = PercentileFromRttFile(strDir, 0.50);
        rState.counters["setup_p99_ms"] = PercentileFromRttFile(strDir, 0.99);
        rState.counters["calls_left"] = entity.m_uLive;
        rState.counters["request_contexts_left"] = CSipRequestContext::ms_uReqCtxCount.load();
        // Not a condition of the drain loop, so this is simply the number of instances at the
        // moment the loop ended.
        rState.counters["session_transactions_left"] = CSipSessionTransaction::GetInstanceCount();
    }
    // The entity is a local object, so it is taken off the transport before Stop() shuts that
    // down.
    pTransport->RemoveObserverA(&entity);
    stack.Stop();
}
}  // namespace

// 12000 calls at 200 per second take at least 60 seconds. One iteration is a whole SIPp run, and
// the manager's counts are not reset between iterations.
BENCHMARK(BM_IncomingCallsFromSippClient)->Args({12000, 200})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
