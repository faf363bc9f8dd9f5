// Posted messages per second through a servicing thread running in a thread of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "../../support/FrameworkModules.h"

namespace
{
void InitializeOnce()
{
    static const bool s_bDone = [] {
        bench_framework::InitializeBaseModules();
        InitializeCServicingThread();
        return true;
    }();
    (void)s_bDone;
}

class CCountingMgr : public IMessageServiceMgr
{
public:
    void EvMessageServiceMgrAwaken(bool, unsigned, CMarshaler* pParameters) override
    {
        if (pParameters != nullptr)
        {
            unsigned uValue = 0;
            *pParameters >> uValue;
        }
        m_uCount.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<unsigned> m_uCount{0};
};

CServicingThread* StartThread()
{
    InitializeOnce();
    IActivationService* pActivation = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                       reinterpret_cast<void**>(&pActivation));
    pActivation->Activate("Bench", 0, CThread::eNORMAL);
    return static_cast<CServicingThread*>(pActivation);
}

// Posts without waiting from state.threads() posters, each message carrying a 4-byte value.
void BM_PostWithoutWait(benchmark::State& state)
{
    static CServicingThread* s_pThread = nullptr;
    static CCountingMgr* s_pMgr = nullptr;
    if (state.thread_index() == 0)
    {
        s_pThread = StartThread();
        s_pMgr = new CCountingMgr();
    }
    for (auto _ : state)
    {
        CMarshaler* pMarshaler = CPool<CMarshaler>::New();
        *pMarshaler << 42u;
        s_pThread->PostMessage(s_pMgr, false, 1, pMarshaler);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        // Wait for the loop to drain what was posted, so that the rate counts handled messages.
        s_pThread->PostMessage(s_pMgr, true, 2, nullptr);
        static_cast<IActivationService*>(s_pThread)->ReleaseIfRef();
    }
}
BENCHMARK(BM_PostWithoutWait)->Threads(1)->Threads(4)->UseRealTime();

// Round trip of a post that waits for its handler on another thread.
void BM_PostAndWait(benchmark::State& state)
{
    CServicingThread* pThread = StartThread();
    CCountingMgr mgr;
    for (auto _ : state)
    {
        pThread->PostMessage(&mgr, true, 1, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}
BENCHMARK(BM_PostAndWait)->UseRealTime();
}  // namespace
