// Cost of finding the transaction of a received response among many live ones: 10,000 client
// INVITE transactions wait on a transaction thread pumped by this thread (their sends never
// answered), and pre-parsed responses are offered to the manager as the transport would.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "../../support/FrameworkModules.h"

namespace
{
// Stands in for the network: commands are accepted and dropped, except that SendA records whom to
// answer later and ShutdownA reports success from within the call.
class CSilentTransport : public ISipTransportMgr
{
public:
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override { return resS_OK; }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resS_OK; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    // Answered at the end, so every transaction stays in its first state.
    void SendA(const CSipPacket&, ISipTransportUser* pUser, void* pOpaque) override
    {
        // A send without a user has nobody waiting for its result, so nothing is recorded.
        if (pUser != nullptr)
        {
            m_vecResults.push_back({pUser, pOpaque});
        }
    }
    void ShutdownA(ISipTransportUser& rUser, void* pOpaque) override { rUser.EvCommandResult(0, pOpaque); }
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    // Sends still owed an answer, in the order made. Entries are never erased; AnswerAndPumpUntil
    // walks the vector with an index. The user pointers are raw, so each user has to live until
    // its answer is given.
    std::vector<std::pair<ISipTransportUser*, void*>> m_vecResults;
};

// Turns the completion of ShutdownA into a flag that a pumping loop can test. The result code is
// ignored.
class CDoneUser : public ISipTransportUser
{
public:
    void EvCommandResult(int, void*) override { m_bDone = true; }
    bool m_bDone = false;
};

// One AppendRawData call is enough because the texts from Message are complete and have no body.
// The peer address and transport are filled in by hand, as no socket delivered the packet. The
// caller owns the returned reference.
CSipPacket* Parse(const std::string& rText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    pPacket->AppendRawData(pc, rText.c_str() + rText.size());
    pPacket->CommitRawDataList(nullptr);
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    pPacket->SetTransport(eUDP);
    return pPacket;
}

// Everything that identifies a transaction is derived from u, so a request and a response built
// with the same number belong together: u = 7 gives branch z9hG4bK-7 in both. SIP matches a
// response by its top Via branch and CSeq method, which is why the 180 is also built with
// "INVITE".
std::string Message(const std::string& rstrStart, unsigned u, const char* pszMethod)
{
    const std::string strN = std::to_string(u);
    return rstrStart + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-" + strN +
           "\r\nFrom: <sip:a@127.0.0.1>;tag=f" + strN + "\r\nTo: <sip:b@127.0.0.1>;tag=t" + strN + "\r\nCall-ID: c" +
           strN + "\r\nCSeq: 1 " + pszMethod + "\r\nContent-Length: 0\r\n\r\n";
}

// Runs a fixed number of turns and ignores bLast, so it suits draining work but not waiting for an
// end. The reference obtained through QueryIf is given back before returning.
void Pump(IEComUnknown* pThread, unsigned uTurns)
{
    IActivationService* pActivation = nullptr;
    pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    for (unsigned i = 0; i < uTurns; ++i)
    {
        bool bLast = false;
        pActivation->Activate(static_cast<uint64_t>(0), &bLast);
    }
    pActivation->ReleaseIfRef();
}

// Answers every send made so far and pumps one turn, until fnFinished says so. Timer A still fires
// retransmissions until a transaction's release has begun, and a transaction goes only once its
// every send has been answered, so no fixed count of turns is enough.
template <typename Finished>
void AnswerAndPumpUntil(IActivationService* pActivation, CSilentTransport& rTransport, size_t& ruAnswered,
                        Finished fnFinished)
{
    bool bLast = false;
    while (!fnFinished(bLast))
    {
        // The size is read again on each pass because answering one send may cause another to be
        // recorded.
        while (ruAnswered < rTransport.m_vecResults.size())
        {
            // Copied, not referenced: the callback may reach SendA, whose push_back can reallocate
            // the vector. The index is advanced before the call, so no entry is answered twice.
            const auto stResult = rTransport.m_vecResults[ruAnswered++];
            stResult.first->EvCommandResult(0, stResult.second);
        }
        pActivation->Activate(static_cast<uint64_t>(0), &bLast);
    }
}

void BM_ResponseMatching(benchmark::State& state)
{
    const unsigned uLive = static_cast<unsigned>(state.range(0));
    const bool bStray = state.range(1) != 0;
    // Every call of this function builds the modules afresh and takes them down at its end, since
    // the library may call it repeatedly. The finalizers below undo the steps from here to the
    // transaction classes in reverse order.
    bench_framework::InitializeBaseModules();
    RegisterSipStackTraceNodes();
    RegisterSipTransactionTraceNodes();
    InitializeCServicingThread();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    CSipPacket::InitializeCSipPacket();
    CSipTransaction::InitializeCSipTransaction();
    CSipServerInviteTransaction::InitializeCSipServerInviteTransaction();
    IEComUnknown* pThread = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pThread));
    Pump(pThread, 1);
    g_pTransactionThread = pThread;
    CSilentTransport transport;
    CSipTransactionMgr* pMgr = new CSipTransactionMgr();
    pMgr->Initialize(transport);
    for (unsigned u = 0; u < uLive; ++u)
    {
        CSipPacket* pInvite = Parse(Message("INVITE sip:b@127.0.0.1 SIP/2.0", u, "INVITE"));
        void* pHandle = nullptr;
        pMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pInvite, nullptr, nullptr, pHandle, nullptr);
        pInvite->Release();
    }
    Pump(pThread, 10);
    std::vector<CSipPacket*> vecpResponses;
    for (unsigned u = 0; u < 1024; ++u)
    {
        // Matching responses are scattered over the live transactions: with 10,000 of them u = 0,
        // 1, 2 picks 0, 7919, 5838. As 7919 shares no factor with 10,000, the 1,024 picks are
        // distinct. Stray ones use 10,000 to 11,023, numbers for which no transaction was created.
        const unsigned uIndex = bStray ? uLive + u : (u * 7919u) % uLive;
        vecpResponses.push_back(Parse(Message("SIP/2.0 180 Ringing", uIndex, "INVITE")));
    }
    unsigned uNext = 0;
    int64_t nTaken = 0;
    for (auto _ : state)
    {
        // The mask wraps the index after 1,024 responses, which works because that count is a
        // power of two. A return of 0 is what the "taken" counter counts.
        const int n = pMgr->EvPacketReceived(*vecpResponses[uNext++ & 1023u], false);
        nTaken += n == 0 ? 1 : 0;
        // After each full round the work left on the thread is drained with the clock stopped, so
        // it neither piles up nor counts as matching time.
        if ((uNext & 1023u) == 0)
        {
            state.PauseTiming();
            Pump(pThread, 2048);
            state.ResumeTiming();
        }
    }
    state.counters["taken"] = static_cast<double>(nTaken) / static_cast<double>(state.iterations());
    Pump(pThread, 4096);
    for (CSipPacket* p : vecpResponses)
    {
        p->Release();
    }
    CDoneUser done;
    pMgr->ShutdownA(done, nullptr);
    // This reference is taken before pThread is released, because the thread must still be pumped
    // afterwards.
    IActivationService* pActivation = nullptr;
    pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    // Shared by both waiting loops, so the second continues with the first send not yet answered.
    size_t uAnswered = 0;
    AnswerAndPumpUntil(pActivation, transport, uAnswered, [&done](bool) { return done.m_bDone; });
    pMgr->Release();
    // The thread is held by pActivation alone once the manager and every transaction have gone.
    g_pTransactionThread = nullptr;
    pThread->ReleaseIfRef();
    // Goes on answering and pumping until Activate reports the last turn; only then are the
    // modules finalized.
    AnswerAndPumpUntil(pActivation, transport, uAnswered, [](bool bLast) { return bLast; });
    pActivation->ReleaseIfRef();
    CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
    CSipTransaction::FinalizeCSipTransaction();
    CSipPacket::FinalizeCSipPacket();
    FinalizeCHeaderDefinition();
    FinalizeCServicingThread();
    UnregisterSipTransactionTraceNodes();
    UnregisterSipStackTraceNodes();
    FinalizeCSocketAddr();
    FinalizeCMarshaler();
    FinalizeECom();
    FinalizeCTimer();
    FinalizeCString();
    FinalizeCThread();
    FinalizeQvTrace();
    FinalizeQvAssert();
}
}  // namespace

// Arguments: live transactions, 1 for responses that match none.
BENCHMARK(BM_ResponseMatching)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);
