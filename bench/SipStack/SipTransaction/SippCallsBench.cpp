// A minimal UAS and a minimal UAC on the transaction manager over the real UDP transport carry
// SIPp's built-in client and server (INVITE, 200, ACK, BYE, 200) at 200 calls per second for
// 60 s. The transport and the transactions share one thread, pumped by this one. Counters: SIPp's
// verdict, calls completed on our side, local failures, transactions still alive at the end
// (their Timers H, J and K still run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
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
// User of the server transactions. It needs no events to run a call and keeps only the number of
// responses that failed, reported as local_failures when SIPp is the caller.
class CSilentUser : public ISipTransactionUser
{
public:
    void EvRequestProgress(const CSipPacket&, void*) override {}
    void EvRequestSuccess(const CSipPacket&, void*) override {}
    void EvRequestFailed(const CSipPacket&, void*, int) override {}
    void EvRequestCancelled(const CSipPacket&, void*) override {}
    void EvResponseSuccess(void*) override {}
    void EvResponseFailed(void*, int) override { ++m_uFailed; }
    void EvServerTransactionTerminated(void*) override {}
    unsigned m_uFailed = 0;
};

// Behind the transaction manager: every new INVITE and BYE gets a server transaction answered
// 200 at once; the ACK of the 200 is the dialog's and is dropped here.
class CUas : public ISipTransportObserver
{
public:
    // Returns 0 on every path. Packets already handled by an earlier observer, and responses, are
    // passed over, so the same observer can stay registered when our side is the caller.
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        if (bHandled || !rPacket.IsRequest())
        {
            return 0;
        }
        const ESipMethod eMethod = rPacket.GetRequestLine()->GetMethod();
        // An ACK is never answered in SIP. It is the only method singled out, so any other new
        // request would get a 200 too.
        if (eMethod == eSIP_METHOD_ACK)
        {
            return 0;
        }
        void* pHandle = nullptr;
        // On failure the request stays unanswered and uncounted, and the caller has to notice by
        // its own timers.
        if (QV_FAILED(m_pMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rPacket,
                                                &m_user, nullptr, pHandle, nullptr)))
        {
            return 0;
        }
        CSipPacket* pOk =
            new CSipPacket(rPacket, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
        // The response goes through the transaction named by pHandle, not straight to the
        // transport. The reference made by new is dropped right after.
        m_pMgr->SendResponse(*pOk, pHandle);
        pOk->Release();
        // Only INVITEs are counted, so the figure means calls and can be compared with the number
        // SIPp was told to make; the BYE of the same call adds 0.
        m_uAnswered += eMethod == eSIP_METHOD_INVITE ? 1 : 0;
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}
    // Must be set before the object is registered as an observer, because EvPacketReceived uses it
    // without a test.
    CSipTransactionMgr* m_pMgr = nullptr;
    CSilentUser m_user;
    uint64_t m_uAnswered = 0;
};

// Our side as the caller: one INVITE client transaction per call, the 200's ACK sent straight
// to the transport (it belongs to the dialog), then a BYE client transaction.
class CUac : public ISipTransactionUser
{
public:
    // The Call-ID and From tag depend on uCall alone, which ties the INVITE, ACK and BYE of a call
    // into one dialog. Branch and CSeq come from the caller: call 7 uses z9hG4bK-i7 with 1,
    // z9hG4bK-a7 with 1 and z9hG4bK-b7 with 2. The ACK of a 200 repeats the INVITE's number but
    // needs a branch of its own.
    std::string Request(const char* pszMethod, unsigned uCall, unsigned uCSeq, const std::string& rstrBranch,
                        const std::string& rstrTo) const
    {
        const std::string strN = std::to_string(uCall);
        return std::string(pszMethod) + " sip:service@127.0.0.1:" + std::to_string(m_uPeerPort) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_uLocalPort) + ";branch=" + rstrBranch +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:bench@127.0.0.1>;tag=f" + strN + "\r\nTo: " + rstrTo +
               "\r\nCall-ID: bench-" + strN + "@127.0.0.1\r\nCSeq: " + std::to_string(uCSeq) + " " + pszMethod +
               "\r\nContact: <sip:bench@127.0.0.1:" + std::to_string(m_uLocalPort) + ">\r\nContent-Length: 0\r\n\r\n";
    }
    CSipPacket* Packet(const std::string& rText) const
    {
        CSipPacket* pPacket = new CSipPacket();
        const char* pc = rText.c_str();
        pPacket->AppendRawData(pc, rText.c_str() + rText.size());
        pPacket->CommitRawDataList(nullptr);
        // SendA and CreateTransaction take no addresses, so the packet itself has to say where it
        // goes, from where and over what.
        pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", m_uPeerPort));
        pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", m_uLocalPort));
        pPacket->SetTransport(eUDP);
        return pPacket;
    }
    // Starts a call and keeps nothing about it, not even the handle. The rest is driven by
    // EvRequestSuccess, which recovers the call number from the response.
    void Call(unsigned uCall)
    {
        CSipPacket* pInvite =
            Packet(Request("INVITE", uCall, 1, "z9hG4bK-i" + std::to_string(uCall), "<sip:service@127.0.0.1>"));
        void* pHandle = nullptr;
        m_pMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pInvite, this, nullptr, pHandle, nullptr);
        pInvite->Release();
    }
    static unsigned CallOf(const CSipPacket& rResponse)
    {
        QvResult res = resS_OK;
        const CSipHeader* pCallId = rResponse.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
        return pCallId != nullptr ? static_cast<unsigned>(atoi(pCallId->GetTokenForm().m_tok1.CStr() + 6)) : 0;
    }
    // Returns the To header as the peer sent it, including the tag it added. ACK and BYE must
    // repeat that tag to belong to the dialog, so Request places this text after its own "To: ".
    static std::string ToOf(const CSipPacket& rResponse)
    {
        QvResult res = resS_OK;
        const CSipHeader* pTo = rResponse.GetHeaderList().Get(eHDR_TO, &res, 1);
        CBlob blob;
        if (pTo != nullptr)
        {
            pTo->Serialize(blob);
        }
        // Built from pointer and size, so the blob needs no terminating zero. An empty blob gives
        // an empty string.
        return blob.GetSize() != 0 ? std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()) : "";
    }
    void EvRequestProgress(const CSipPacket&, void*) override {}
    // Serves both client transactions of a call and tells them apart by the CSeq method. Success
    // of the INVITE leads to the ACK and then the BYE; success of the BYE ends the call and counts
    // it as completed.
    void EvRequestSuccess(const CSipPacket& rResponse, void*) override
    {
        QvResult res = resS_OK;
        const CSipHeader* pCSeq = rResponse.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
        const unsigned uCall = CallOf(rResponse);
        if (pCSeq != nullptr && pCSeq->GetTokenForm().m_tok2 == "BYE")
        {
            ++m_uCompleted;
            return;
        }
        const std::string strTo = ToOf(rResponse);
        CSipPacket* pAck = Packet(Request("ACK", uCall, 1, "z9hG4bK-a" + std::to_string(uCall), strTo));
        // Sent before the BYE is created, so the peer sees the call confirmed before it is ended.
        // With no user given, no result of this send is reported back.
        m_pTransport->SendA(*pAck, nullptr, nullptr);
        pAck->Release();
        CSipPacket* pBye = Packet(Request("BYE", uCall, 2, "z9hG4bK-b" + std::to_string(uCall), strTo));
        void* pHandle = nullptr;
        m_pMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pBye, this, nullptr, pHandle, nullptr);
        pBye->Release();
    }
    // Counts a failed INVITE or BYE alike. After a failed INVITE nothing more is sent for that
    // call.
    void EvRequestFailed(const CSipPacket&, void*, int) override { ++m_uFailed; }
    void EvRequestCancelled(const CSipPacket&, void*) override {}
    void EvResponseSuccess(void*) override {}
    void EvResponseFailed(void*, int) override {}
    void EvServerTransactionTerminated(void*) override {}

    CSipTransactionMgr* m_pMgr = nullptr;
    ISipTransportMgr* m_pTransport = nullptr;
    uint16_t m_uPeerPort = 0;
    uint16_t m_uLocalPort = 0;
    uint64_t m_uCompleted = 0;
    uint64_t m_uFailed = 0;
};

void BM_SippCallsOverTransactions(benchmark::State& rState)
{
    // Tested before any module is initialized, so leaving here needs no teardown.
    if (SkippedWithoutSipp(rState))
    {
        return;
    }
    InitializeTransportModules();
    CSipTransaction::InitializeCSipTransaction();
    CSipServerInviteTransaction::InitializeCSipServerInviteTransaction();

    IEComUnknown* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
    Pump(pThread);
    // Transport and transactions get the same thread, so one Pump call serves both. These globals
    // hold no reference of their own and are cleared before pThread is released.
    g_pTransportThread = pThread;
    g_pTransactionThread = pThread;
    g_pPrincipalBuffer = new CBlob(65536, nullptr);
    CSipTransportMgr* pTransport = new CSipTransportMgr();
    pTransport->Initialize();
    CSipTransactionMgr* pMgr = new CSipTransactionMgr();
    pMgr->Initialize(*pTransport);
    CUas uas;
    uas.m_pMgr = pMgr;
    // The manager is placed ahead of the UAS, so packets that belong to an existing transaction
    // arrive there with bHandled already set and are not answered a second time.
    pTransport->AddObserverA(pMgr, ISipTransportObserver::eHIGH_PRIORITY);
    pTransport->AddObserverA(&uas, ISipTransportObserver::eNORMAL_PRIORITY);
    const uint16_t uPort = ListenUdpOnFreePort(*pTransport, pThread);
    const unsigned uRate = static_cast<unsigned>(rState.range(0));
    const unsigned uSeconds = static_cast<unsigned>(rState.range(1));
    const bool bUac = rState.range(2) != 0;
    CUac uac;
    uac.m_pMgr = pMgr;
    uac.m_pTransport = pTransport;
    // Our requests name the listening port in Via and Contact, so that responses and requests from
    // the peer come back to the socket being pumped.
    uac.m_uLocalPort = uPort;
    // The totals in uas and uac are not reset here and call numbers, hence branches, start again
    // at 1 in each pass. The figures therefore rely on the registration with Iterations(1).
    for (auto _ : rState)
    {
        const unsigned uCalls = uRate * uSeconds;
        const uint16_t uSippPort = FreePort(SOCK_DGRAM);
        // SIPp takes the role opposite to ours, and gets a rate only when it places the calls. In
        // both roles -m makes it exit after uCalls calls, 1,000 for 200 per second over 5 s, which
        // is what ends the loop below. The timeout leaves 60 s beyond the nominal length.
        const std::string strCommand =
            (bUac ? "sipp -sn uas -t u1 -i 127.0.0.1 -p " + std::to_string(uSippPort)
                  : "sipp -sn uac -t u1 127.0.0.1:" + std::to_string(uPort) + " -i 127.0.0.1 -p " +
                        std::to_string(uSippPort) + " -r " + std::to_string(uRate)) +
            " -m " + std::to_string(uCalls) + " -nostdin -timeout " + std::to_string(uSeconds + 60) +
            " -timeout_error -trace_err -error_file /tmp/kv-sipp-bench-errors.log > /tmp/kv-sipp-bench.out 2>&1";
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        // system blocks until SIPp exits, so it runs on a thread of its own while this one keeps
        // pumping. nStatus can be a plain int because it is read only after join; bDone is polled
        // meanwhile and has to be atomic.
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bDone = true;
        });
        if (bUac)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sipp starts listening
        }
        const auto tStart = std::chrono::steady_clock::now();
        uac.m_uPeerPort = uSippPort;
        unsigned uSent = 0;
        while (!bDone)
        {
            // Each call has a due time counted from tStart, so a late call does not delay those
            // after it: at 200 per second the call sent when uSent is 3 is due at 15,000 us. The
            // ull matters, as 1,000,000 times 12,000 calls exceeds 32 bits. At most one call
            // starts per pass, with a Pump in between.
            if (bUac && uSent < uCalls &&
                std::chrono::steady_clock::now() >= tStart + std::chrono::microseconds(1000000ull * uSent / uRate))
            {
                uac.Call(++uSent);
            }
            Pump(pThread);
        }
        peer.join();
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        // The registration uses manual time, so this value is what the library reports. It runs
        // from tStart, after the wait for SIPp to listen, until SIPp has exited.
        rState.SetIterationTime(dSeconds);
        rState.counters["sipp_failed"] = SippSucceeded(nStatus) ? 0 : 1;
        rState.counters["calls_answered"] = static_cast<double>(bUac ? uac.m_uCompleted : uas.m_uAnswered);
        rState.counters["local_failures"] = static_cast<double>(bUac ? uac.m_uFailed : uas.m_user.m_uFailed);
        // Read before the shutdown below, which would otherwise empty the manager first.
        rState.counters["live_transactions"] = static_cast<double>(pMgr->GetTransactionCount());
    }
    // Has to come before the lines that follow: the buffer, the globals and the thread are given
    // up only after the manager and transport have been shut down.
    ShutdownTransactionsAndTransport(pThread, pMgr, pTransport);
    delete g_pPrincipalBuffer;
    g_pPrincipalBuffer = nullptr;
    g_pTransportThread = nullptr;
    g_pTransactionThread = nullptr;
    pThread->ReleaseIfRef();
}
// Arguments: calls per second, seconds, 0 when SIPp calls us (we answer), 1 when we call SIPp.
BENCHMARK(BM_SippCallsOverTransactions)
    ->Args({200, 5, 0})
    ->Args({200, 5, 1})
    ->Args({200, 60, 0})
    ->Args({200, 60, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
}  // namespace
