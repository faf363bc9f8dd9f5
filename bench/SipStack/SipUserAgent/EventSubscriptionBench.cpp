// Cost of the notifier's expiry scan over many subscriptions (the scan runs at every accepted
// SUBSCRIBE, every 2xx to a NOTIFY and every timer firing) and of finding the subscription of
// a received NOTIFY among many in the subscriber.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "../../support/FrameworkModules.h"

namespace
{
// Two benchmarks each time a single call on a SIP context filled with many "presence"
// subscriptions: the notifier's expiry check and the subscriber's test of whether a NOTIFY is its
// own. Both take the same path: Start brings up the modules, the servicing thread and the default
// dialog matcher list, NewContext builds a context with the service under test, the timed loop
// runs, and Stop undoes Start. The manager classes fill the services' callback interfaces with
// empty bodies, except for a count of expiries that shows whether a scan met a due subscription.
// Each benchmark does its work in an inner block, so its context and manager are gone before Stop
// takes the modules down.
class CNotifierMgr : public ISipNotifierMgr
{
public:
    void EvSubscribed(ISipNotifierSvc*, ISipServerEventControl*, const CString&, const CString&, unsigned int,
                      const CSipPacket&) override
    {
    }
    void EvFetched(ISipNotifierSvc*, ISipServerEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
    }
    void EvRefreshed(ISipNotifierSvc*, ISipServerEventControl*, const CString&, const CString&, unsigned int,
                     const CSipPacket&) override
    {
    }
    void EvTerminated(ISipNotifierSvc*, ISipServerEventControl*, const CString&, const CString&,
                      const CSipPacket&) override
    {
    }
    void EvInvalidSubscribe(ISipNotifierSvc*, void*, const CSipPacket&, QvResult) override {}
    void EvProgress(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                    const CSipPacket&) override
    {
    }
    void EvSuccess(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
    }
    void EvFailure(ISipNotifierSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
    }
    // A scan that expires something does more than walk the list, so BM_NotifierExpiryScan turns a
    // count other than zero into an error instead of reporting its time.
    void EvExpired(ISipNotifierSvc*, const CString&, const CString&) override { ++uExpired; }
    unsigned uExpired = 0;
};

// The lookup benchmark only asks whether the subscriber owns the NOTIFY and does not hand it over
// for processing. The outcome is read from the return value, so nothing has to be recorded here.
class CSubscriberMgr : public ISipSubscriberMgr
{
public:
    void EvProgress(ISipSubscriberSvc*, ISipClientEventControl*, const CString&, const CString&,
                    const CSipPacket&) override
    {
    }
    void EvSuccess(ISipSubscriberSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
    }
    void EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl*, unsigned int, const CString&, const CString&,
                            const CSipPacket&) override
    {
    }
    void EvFailure(ISipSubscriberSvc*, ISipClientEventControl*, const CString&, const CString&,
                   const CSipPacket&) override
    {
    }
    void EvNotified(ISipSubscriberSvc*, ISipServerEventControl*, const CString&, const CString&,
                    const CSipPacket&) override
    {
    }
    void EvTerminated(ISipSubscriberSvc*, ISipServerEventControl*, const CString&, const CString&,
                      const CSipPacket&) override
    {
    }
    void EvInvalidNotify(ISipSubscriberSvc*, void*, const CSipPacket&, QvResult) override {}
    void EvExpiring(ISipSubscriberSvc*, const CString&, const CString&) override {}
    void EvExpired(ISipSubscriberSvc*, const CString&, const CString&) override {}
};

// Holds the reference created in Start and released in Stop; g_pCoreThread is set to the same
// pointer without a further reference being taken here.
IEComUnknown* g_pThread = nullptr;
CSipDialogMatcherList* g_pMatchers = nullptr;

// Modules are initialized from the base upwards, with the SIP classes last, and Stop finalizes
// them in the opposite order. A module added here needs its counterpart at the mirrored place in
// Stop.
void Start()
{
    bench_framework::InitializeBaseModules();
    InitializeCServicingThread();
    InitializeCUuidGeneratorTarvoFw();
    InitializeCCrypto();
    InitializeCSecurePrngTarvoFw();
    InitializeCSecureSeedTarvoFw();
    InitializeCHeaderDefinition();
    CSipPacket::InitializeCSipPacket();
    CSipContext::InitializeCSipContext();
    CSipUserAgentSvc::InitializeCSipUserAgentSvc();
    CSipNotifierSvc::InitializeCSipNotifierSvc();
    CSipSubscriberSvc::InitializeCSipSubscriberSvc();
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&g_pThread));
    // This thread runs the core thread's work.
    IActivationService* pActivation = nullptr;
    g_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation));
    bool bLast = false;
    pActivation->Activate(static_cast<uint64_t>(0), &bLast);
    pActivation->ReleaseIfRef();
    g_pCoreThread = g_pThread;
    g_pMatchers = new CSipDialogMatcherList();
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = g_pMatchers;
}

void Stop()
{
    // The global pointer is cleared before the list is deleted, so nothing can reach a deleted
    // list through it.
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
    delete g_pMatchers;
    g_pCoreThread = nullptr;
    g_pThread->ReleaseIfRef();
    // Releasing the reference need not end the instance at once, and the modules below must not be
    // finalized under a living thread. The wait has no time limit, so whoever else took a
    // reference must have given it back by now.
    while (CServicingThread::GetInstanceCount() != 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
    CSipNotifierSvc::FinalizeCSipNotifierSvc();
    CSipUserAgentSvc::FinalizeCSipUserAgentSvc();
    CSipContext::FinalizeCSipContext();
    CSipPacket::FinalizeCSipPacket();
    FinalizeCHeaderDefinition();
    FinalizeCSecureSeedTarvoFw();
    FinalizeCSecurePrngTarvoFw();
    FinalizeCCrypto();
    FinalizeCUuidGeneratorTarvoFw();
    FinalizeCServicingThread();
    FinalizeCSocketAddr();
    FinalizeCMarshaler();
    FinalizeECom();
    FinalizeCTimer();
    FinalizeCString();
    FinalizeCThread();
    FinalizeQvTrace();
    FinalizeQvAssert();
}

// The caller owns the returned reference and ends it with Clear followed by ReleaseIfRef. The
// user-agent service is attached first, then the service to be measured.
IPrivateSipContext* NewContext(const SEComGuid& rService)
{
    IPrivateSipContext* pContext = nullptr;
    CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
    pContext->AttachService(&CLSID_CSipUserAgentSvc);
    pContext->AttachService(&rService);
    return pContext;
}
}  // namespace

// One scan over the given number of active subscriptions, none due.
static void BM_NotifierExpiryScan(benchmark::State& state)
{
    Start();
    {
        IPrivateSipContext* pContext = NewContext(CLSID_CSipNotifierSvc);
        ISipNotifierSvc* pSvc = nullptr;
        pContext->QueryIf(&IID_ISipNotifierSvc, reinterpret_cast<void**>(&pSvc));
        // The service is given the address of this local object, so the context has to be cleared
        // before the block ends.
        CNotifierMgr mgr;
        pSvc->SetManager(&mgr);
        pSvc->AddEvent(CString("presence"), 3600);
        const unsigned uCount = static_cast<unsigned>(state.range(0));
        for (unsigned u = 0; u < uCount; ++u)
        {
            // The index serves as the id, which keeps the subscriptions distinct. Expirations run
            // from 3600 (u = 0) to 4599 (u = 999) and start again at 3600 for u = 1000, so 10000
            // subscriptions share 1000 values, ten each, and the earliest is an hour away.
            pSvc->CreateSubscription(CString("presence"), CString(std::to_string(u).c_str()), 3600 + u % 1000,
                                     ISipNotifierSvc::eIMPLICIT);
        }
        // VerifyExpiration is called on the concrete class. The cast holds because this context
        // got its notifier through CLSID_CSipNotifierSvc.
        CSipNotifierSvc* pImpl = static_cast<CSipNotifierSvc*>(pSvc);
        for (auto _ : state)
        {
            pImpl->VerifyExpiration();
        }
        if (mgr.uExpired != 0)
        {
            state.SkipWithError("a subscription expired during the run");
        }
        pSvc->ReleaseIfRef();
        pContext->Clear();
        pContext->ReleaseIfRef();
    }
    Stop();
}
BENCHMARK(BM_NotifierExpiryScan)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Finding the subscription of a received NOTIFY (the last created of the given number), as the
// SIP context asks the subscriber before handing it the NOTIFY.
static void BM_SubscriberNotifyLookup(benchmark::State& state)
{
    Start();
    {
        IPrivateSipContext* pContext = NewContext(CLSID_CSipSubscriberSvc);
        ISipSubscriberSvc* pSvc = nullptr;
        pContext->QueryIf(&IID_ISipSubscriberSvc, reinterpret_cast<void**>(&pSvc));
        CSubscriberMgr mgr;
        pSvc->SetManager(&mgr);
        pSvc->AddEvent(CString("presence"), 3600);
        const unsigned uCount = static_cast<unsigned>(state.range(0));
        for (unsigned u = 0; u < uCount; ++u)
        {
            // Only the id differs between these subscriptions, so the search has to compare ids to
            // find the right one.
            pSvc->CreateSubscription(CString("presence"), CString(std::to_string(u).c_str()), 3600,
                                     ISipSubscriberSvc::eIMPLICIT, nullptr);
        }
        // The id is that of the last subscription created: with 1000 of them the text reads
        // "id=999". The empty line at the end closes the headers, and the zero Content-Length says
        // that no body follows.
        const std::string strNotify = "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch="
                                      "z9hG4bK-1\r\nFrom: <sip:bob@127.0.0.1>;tag=rt\r\nTo: <sip:alice@127.0.0.1>;tag="
                                      "lt\r\nCall-ID: c\r\nCSeq: 1 NOTIFY\r\nEvent: presence;id=" +
                                      std::to_string(uCount - 1) +
                                      "\r\nSubscription-State: active\r\nContent-Length: 0\r\n\r\n";
        CSipPacket* pNotify = new CSipPacket();
        const char* pc = strNotify.c_str();
        // The end pointer is computed from the string and not from pc, so it stays right even if
        // the call moves pc. The packet is built once, outside the measured loop.
        pNotify->AppendRawData(pc, strNotify.c_str() + strNotify.size());
        pNotify->CommitRawDataList(nullptr);
        // The context's owner question, put to the subscriber itself.
        ISipCoreSvc* pCore = static_cast<CSipSubscriberSvc*>(pSvc);
        // A miss would mean timing a failed search. Misses are therefore counted in the loop and
        // reported once after it.
        unsigned uMissed = 0;
        for (auto _ : state)
        {
            if (pCore->GetOwnerConfidenceLevel(*pNotify) != ISipCoreSvc::eEXPECTED)
            {
                ++uMissed;
            }
        }
        if (uMissed != 0)
        {
            state.SkipWithError("the NOTIFY missed its subscription");
        }
        // The packet is reference counted, hence Release and not delete.
        pNotify->Release();
        pSvc->ReleaseIfRef();
        pContext->Clear();
        pContext->ReleaseIfRef();
    }
    Stop();
}
BENCHMARK(BM_SubscriberNotifyLookup)->Arg(1000)->Unit(benchmark::kMicrosecond);
