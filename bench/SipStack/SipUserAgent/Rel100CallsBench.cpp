// Incoming calls with reliable provisional responses through the whole stack against a SIPp
// client on 127.0.0.1: each new INVITE gets a SIP context with the user-agent, session, 100rel,
// session-timer, statistics and output-controlling services. The manager answers a reliable 183
// and a 200 that waits for the PRACK, answers the PRACK 200, hears the ACK and answers the BYE;
// ended calls are cleared and released by the loop.
// The core, transaction and transport threads are one servicing thread, pumped by this one.
// Counters: calls answered, PRACKs acknowledged, SIPp's verdict and failed calls, the median and
// 99th percentile of SIPp's set-up time (-trace_rtt, INVITE to 200), packets the
// output control saw, requests the statistics counted, request contexts and session
// transactions left afterwards.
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
#include "SipStack/SipCoreSvc/CSipCoreOutputControllingSvc.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"
#include "SipStack/SipCoreSvc/ISipCoreOutputControllingSvc.h"
#include "SipStack/SipCoreSvc/ISipStatisticsInfo.h"
#include "SipStack/SipCoreSvc/ISipStatisticsSvc.h"
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"

#include "../SipTransactionBenchSupport.h"
#include "SippCallsSupport.h"

using namespace sipp_bench;

namespace
{
// Answers every call with a reliable 183 and a 200 held until the PRACK is answered, every PRACK
// and BYE 200; a call is over with its BYE or its ACK time-out. Lets every packet out at once.
class CAnsweringMgr : public ISipSessionMgr,
                      public ISipReliableProvisionalResponseMgr,
                      public ISipSessionTimerMgr,
                      public ISipCoreOutputControllingMgr
{
public:
    // Both responses are handed over at once through the same control. With the reliable control
    // the service holds back the 200 until the PRACK is answered, so no state has to be kept here
    // between the two.
    void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        ISipReliableProvisionalResponseSvc* pRel = nullptr;
        pSvc->QueryIf(&IID_ISipReliableProvisionalResponseSvc, reinterpret_cast<void**>(&pRel));
        ISipServerEventControl* pReliable = nullptr;
        if (pRel == nullptr || QV_FAILED(pRel->MakeReliableServerEventControl(pCtrl, pReliable)))
        {
            // Without a reliable control the call is still answered, through the plain one. The
            // added reference makes both paths alike: whichever control pReliable names, exactly
            // one reference is released at the end.
            ++m_uNotReliable;
            pReliable = pCtrl;
            pReliable->AddIfRef();
        }
        if (pRel != nullptr)
        {
            pRel->ReleaseIfRef();
        }
        // The order matters: the 200 is a final response, after which no provisional one may
        // follow.
        pReliable->SendResponse(183, nullptr, nullptr, nullptr);
        pReliable->SendResponse(200, nullptr, nullptr, nullptr);
        pReliable->ReleaseIfRef();
    }
    // ISipReliableProvisionalResponseMgr
    void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                                    const CSipPacket&) override
    {
        // Concerns reliable responses to requests sent from this side, so it is simply passed on.
        pCtrl->CallNextClientEvent();
    }
    // The control belongs to the PRACK and not to the INVITE. Answering the PRACK 200 is what lets
    // the held 200 to the INVITE go out.
    void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc*, ISipServerEventControl* pCtrl,
                                const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
        ++m_uPracked;
    }
    void EvInvalidPrack(ISipReliableProvisionalResponseSvc*, void*, const CSipPacket&, int) override { ++m_uBadPracks; }
    void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc*, void*) override { ++m_uRelTimeouts; }
    void EvPrackProgress(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvPrackSuccess(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvPrackFailure(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    // ISipSessionTimerMgr
    void EvSessionIntervalTooShortSent(ISipSessionTimerSvc*, void*, const CSipPacket&) override {}
    void EvSessionIntervalTooShortRecv(ISipSessionTimerSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSessionMustRefresh(ISipSessionTimerSvc*) override {}
    void EvSessionExpired(ISipSessionTimerSvc*) override {}
    // ISipCoreOutputControllingMgr
    void EvUpdatePacket(ISipCoreOutputControllingSvc*, void*, void*, CSipPacket&,
                        EUpdatingSynchronization& reSynchronization, int& rnResult) override
    {
        // Both output values are set for each packet: handled synchronously and with result 0, the
        // packet goes out without waiting for a later answer from the manager.
        reSynchronization = eSYNCHRONOUS;
        rnResult = 0;
        ++m_uControlled;
    }
    void EvReInvited(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    // An ACK completes the set-up but does not end the call, which goes on until its BYE.
    void EvAcknowledged(ISipSessionSvc*, void*, const CSipPacket&) override {}
    // The BYE is answered first, then the session is only noted as ended. Its context is still
    // busy delivering this event, so clearing it here would pull it away from under its own call;
    // the benchmark's loop does that later.
    void EvTerminated(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
        ++m_uAnswered;
        m_vecpEnded.push_back(pSvc);
    }
    // 487 is the status SIP gives to an INVITE that was cancelled before its final response.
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
    // The 200 went out but no ACK came, so no BYE can be counted on. The call is put on the ended
    // list here, or its context would stay alive, and it is counted apart from the answered ones.
    void EvInviteSuccessResponseTimeout(ISipSessionSvc* pSvc, void*, const CSipPacket&) override
    {
        ++m_uTimedOut;
        m_vecpEnded.push_back(pSvc);
    }

    // Plain pointers, with no reference added here. They stay valid because the creation reference
    // of each call's context is kept until the loop has dealt with the ended call.
    std::vector<ISipSessionSvc*> m_vecpEnded;
    uint64_t m_uNotReliable = 0;
    uint64_t m_uPracked = 0;
    uint64_t m_uBadPracks = 0;
    uint64_t m_uRelTimeouts = 0;
    uint64_t m_uControlled = 0;
    // Raised at the BYE and not when the 200 is sent, so "calls_answered" stands for calls that
    // ran through to their end.
    uint64_t m_uAnswered = 0;
    uint64_t m_uRefused = 0;
    uint64_t m_uTimedOut = 0;
};

// The stack's entity and the client engine in one: a packet no transaction took goes to its
// dialog; a new INVITE gets a new call context.
class CCallEntity : public ISipTransportObserver
{
public:
    // Decides where a packet belongs, and just one kind leads to a new call: an INVITE that
    // neither a transaction nor a known dialog has taken. A BYE within a call is taken by the
    // dialog list, while a stray ACK or response is dropped.
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        // The order of the tests counts. A packet already handled must not be offered to the
        // dialogs as well, and the request line may be read only once the packet is known to be a
        // request.
        if (bHandled || m_list.OnPacketReceived(rPacket) == resS_OK || !rPacket.IsRequest() ||
            rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
        {
            return 0;
        }
        // The helper is given the manager and the four further services this benchmark wants on
        // each call's context.
        IPrivateSipContext* pContext =
            sipp_bench::NewCallContext(m_uPort, m_pMgr,
                                       {&CLSID_CSipReliableProvisionalResponseSvc, &CLSID_CSipSessionTimerSvc,
                                        &CLSID_CSipStatisticsSvc, &CLSID_CSipCoreOutputControllingSvc});
        // Each service is fetched, told its manager and released again; the context keeps it
        // alive. All of this must precede handing over the INVITE below, since the events it
        // raises need their managers in place.
        ISipReliableProvisionalResponseSvc* pRel = nullptr;
        pContext->QueryIf(&IID_ISipReliableProvisionalResponseSvc, reinterpret_cast<void**>(&pRel));
        pRel->SetManager(m_pMgr);
        pRel->ReleaseIfRef();
        ISipSessionTimerSvc* pTimer = nullptr;
        pContext->QueryIf(&IID_ISipSessionTimerSvc, reinterpret_cast<void**>(&pTimer));
        pTimer->SetManager(m_pMgr);
        pTimer->ReleaseIfRef();
        ISipStatisticsSvc* pStatistics = nullptr;
        pContext->QueryIf(&IID_ISipStatisticsSvc, reinterpret_cast<void**>(&pStatistics));
        // All calls share one statistics container, so the numbers read at the end are totals over
        // the whole run.
        pStatistics->SetTransactionStatistics(m_pStatistics);
        pStatistics->ReleaseIfRef();
        ISipCoreOutputControllingSvc* pOutput = nullptr;
        pContext->QueryIf(&IID_ISipCoreOutputControllingSvc, reinterpret_cast<void**>(&pOutput));
        pOutput->SetManager(m_pMgr);
        pOutput->ReleaseIfRef();
        // The entity's creation reference goes when the call has ended.
        pContext->OnPacketReceived(rPacket);
        // Counts contexts that are still to be released. The benchmark's final wait runs until it
        // is back at zero.
        ++m_uLive;
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}

    // Serves as the default dialog matcher list during the run, so the dialogs of the calls are
    // found here when later packets arrive.
    CSipDialogMatcherList m_list;
    // This pointer, the statistics and the port are set from outside and not owned. They must be
    // in place before the entity is added as an observer, because the first INVITE uses them.
    CAnsweringMgr* m_pMgr = nullptr;
    ISipTransactionStatistics* m_pStatistics = nullptr;
    uint16_t m_uPort = 0;
    unsigned m_uLive = 0;
};
}  // namespace

namespace
{
void BM_Incoming100relCallsFromSippClient(benchmark::State& rState)
{
    // Comes before any initialization, so the return leaves nothing to undo.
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
    CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc();
    CSipSessionTimerSvc::InitializeCSipSessionTimerSvc();
    CSipStatisticsContainer::InitializeCSipStatisticsContainer();
    CSipStatisticsSvc::InitializeCSipStatisticsSvc();
    CSipCoreOutputControllingSvc::InitializeCSipCoreOutputControllingSvc();
    // Two interfaces of the same container: the calls write through ISipTransactionStatistics, and
    // the counters below are read through ISipStatisticsInfo. Each holds its own reference,
    // released at the end.
    ISipStatisticsInfo* pInfo = nullptr;
    CreateEComInstance(&CLSID_CSipStatisticsContainer, nullptr, &IID_ISipStatisticsInfo,
                       reinterpret_cast<void**>(&pInfo));
    ISipTransactionStatistics* pStatistics = nullptr;
    pInfo->QueryIf(&IID_ISipTransactionStatistics, reinterpret_cast<void**>(&pStatistics));

    SUaStack stack;
    stack.Start();
    IEComUnknown* const pThread = stack.pThread;
    CSipTransportMgr* const pTransport = stack.pTransport;
    const uint16_t uPort = stack.uPort;
    CAnsweringMgr mgr;
    CCallEntity entity;
    entity.m_pMgr = &mgr;
    entity.m_uPort = uPort;
    entity.m_pStatistics = pStatistics;
    // EvPacketReceived searches the entity's list. If the default pointed to another one, a PRACK
    // or BYE would find no dialog and be dropped.
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &entity.m_list;
    pTransport->AddObserverA(&entity, ISipTransportObserver::eNORMAL_PRIORITY);

    const unsigned uCalls = static_cast<unsigned>(rState.range(0));
    const unsigned uRate = static_cast<unsigned>(rState.range(1));
    // The process id keeps simultaneous runs apart, and the directory is emptied first so that no
    // trace file of an earlier run is read for the percentiles.
    const std::string strDir = "/tmp/kv-sipp-100rel-bench-" + std::to_string(getpid());
    system(("rm -rf " + strDir + " && mkdir -p " + strDir).c_str());
    for (auto _ : rState)
    {
        // The change of directory makes SIPp write its trace files where PercentileFromRttFile
        // looks for them. SIPp takes the rate with -r and the number of calls with -m, and gives
        // up by itself after 300 seconds, which also bounds the loop below.
        const std::string strCommand =
            "cd " + strDir + " && sipp -sf " KV_TEST_DATA "/sip/sipp/rel-uac-call.xml -t u1 -i 127.0.0.1 -p " +
            std::to_string(FreePort(SOCK_DGRAM)) + " -r " + std::to_string(uRate) + " -m " + std::to_string(uCalls) +
            " -trace_rtt -nostdin -timeout 300 -timeout_error 127.0.0.1:" + std::to_string(uPort) + " > sipp.out 2>&1";
        // Only the flag needs to be atomic. The status is written before it by the other thread
        // and read only after the join.
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        // The system call blocks until SIPp has ended, so it gets a thread of its own while this
        // one keeps the stack running.
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bDone = true;
        });
        const auto tStart = std::chrono::steady_clock::now();
        while (!bDone)
        {
            // Calls noted as ended during the last pump are dealt with here, outside their own
            // callbacks.
            EndCalls(mgr, entity);
            Pump(pThread);
        }
        peer.join();
        // The last calls' transactions and contexts end.
        const auto tWait = std::chrono::steady_clock::now();
        // The last calls can end after SIPp has gone. Waiting is limited to 40 seconds, so that
        // anything left over appears in the counters and does not hang the run.
        while ((entity.m_uLive != 0 || CSipRequestContext::ms_uReqCtxCount != 0) &&
               std::chrono::steady_clock::now() - tWait < std::chrono::seconds(40))
        {
            EndCalls(mgr, entity);
            Pump(pThread);
        }
        // Measures from the start of SIPp to its end, up to tWait; the clean-up wait after it is
        // left out.
        const double dSeconds = std::chrono::duration<double>(tWait - tStart).count();
        rState.SetIterationTime(dSeconds);
        rState.counters["calls_answered"] = static_cast<double>(mgr.m_uAnswered);
        rState.counters["refused"] = static_cast<double>(mgr.m_uRefused);
        rState.counters["not_reliable"] = static_cast<double>(mgr.m_uNotReliable);
        rState.counters["pracks_acknowledged"] = static_cast<double>(mgr.m_uPracked);
        rState.counters["bad_pracks"] = static_cast<double>(mgr.m_uBadPracks);
        rState.counters["reliable_timeouts"] = static_cast<double>(mgr.m_uRelTimeouts);
        rState.counters["packets_controlled"] = static_cast<double>(mgr.m_uControlled);
        rState.counters["invites_counted"] = pInfo->GetNumRequestsRx(eSIP_METHOD_INVITE);
        rState.counters["pracks_counted"] = pInfo->GetNumRequestsRx(eSIP_METHOD_PRACK);
        rState.counters["ack_timeouts"] = static_cast<double>(mgr.m_uTimedOut);
        // Derived from the BYEs seen on this side, not from SIPp's own figures: 11990 answered out
        // of 12000 gives 10. The min keeps the unsigned subtraction from wrapping if more calls
        // were answered than asked for.
        rState.counters["sipp_failed_calls"] =
            static_cast<double>(uCalls - std::min<uint64_t>(uCalls, mgr.m_uAnswered));
        rState.counters["sipp_ok"] = SippSucceeded(nStatus) ? 1 : 0;
        rState.counters["setup_p50_ms"] = PercentileFromRttFile(strDir, 0.50);
        rState.counters["setup_p99_ms"] = PercentileFromRttFile(strDir, 0.99);
        // This and the next two counters should be zero after a sound run; a remainder points to a
        // call, request context or session transaction that did not end.
        rState.counters["calls_left"] = entity.m_uLive;
        rState.counters["request_contexts_left"] = CSipRequestContext::ms_uReqCtxCount.load();
        rState.counters["session_transactions_left"] = CSipSessionTransaction::GetInstanceCount();
    }
    // The entity is a local object, so the transport must drop it before the function returns, and
    // while the transport itself still runs.
    pTransport->RemoveObserverA(&entity);
    stack.Stop();
    // Released only after the stack has stopped, when no more packets come in to be counted.
    pStatistics->ReleaseIfRef();
    pInfo->ReleaseIfRef();
}
}  // namespace

// 12000 calls at 200 per second take at least about 60 seconds. The manager's counters live
// outside the measured loop and would add up over several iterations, which is why there is only
// one.
BENCHMARK(BM_Incoming100relCallsFromSippClient)
    ->Args({12000, 200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
