// Timer service costs: starting and stopping among many running timers, firing due timers in
// the loop, and a start and stop asked from another thread (posted and waited for).
#include <benchmark/benchmark.h>

#include <atomic>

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

class CCountingTimerMgr : public ITimerServiceMgr
{
public:
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned, void*) override
    {
        if (!bStopped)
        {
            m_uFired.fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::atomic<unsigned> m_uFired{0};
};

CServicingThread* CreateThread()
{
    InitializeOnce();
    IActivationService* pActivation = nullptr;
    CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                       reinterpret_cast<void**>(&pActivation));
    return static_cast<CServicingThread*>(pActivation);
}

// A pumped loop bound to the calling thread, so that timer calls run directly.
CServicingThread* CreatePumpedThread()
{
    CServicingThread* pThread = CreateThread();
    bool bLast = false;
    pThread->Activate(0, &bLast);
    return pThread;
}

const unsigned guRUNNING = 1000;

// Start and stop of one timer while a thousand others run.
void BM_TimerStartStop(benchmark::State& state)
{
    CServicingThread* pThread = CreatePumpedThread();
    CCountingTimerMgr mgr;
    for (unsigned u = 0; u < guRUNNING; ++u)
    {
        pThread->StartTimer(&mgr, u, 3600000 + u, nullptr, ITimerService::ePERIODICITY_ONCE);
    }
    for (auto _ : state)
    {
        pThread->StartTimer(&mgr, guRUNNING, 1800000, nullptr, ITimerService::ePERIODICITY_ONCE);
        pThread->StopTimer(&mgr, guRUNNING);
    }
    state.SetItemsProcessed(state.iterations());
    pThread->StopAllTimers(&mgr);
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}
BENCHMARK(BM_TimerStartStop);

// Due timers fired by the pumped loop, one per turn, with a thousand others still running.
void BM_TimerFire(benchmark::State& state)
{
    CServicingThread* pThread = CreatePumpedThread();
    CCountingTimerMgr mgr;
    for (unsigned u = 0; u < guRUNNING; ++u)
    {
        pThread->StartTimer(&mgr, u, 3600000 + u, nullptr, ITimerService::ePERIODICITY_ONCE);
    }
    const unsigned uBatch = 64;
    bool bLast = false;
    for (auto _ : state)
    {
        const unsigned uBefore = mgr.m_uFired.load(std::memory_order_relaxed);
        for (unsigned u = 0; u < uBatch; ++u)
        {
            pThread->StartTimer(&mgr, guRUNNING + u, 0, nullptr, ITimerService::ePERIODICITY_ONCE);
        }
        while (mgr.m_uFired.load(std::memory_order_relaxed) - uBefore < uBatch)
        {
            pThread->Activate(0, &bLast);
        }
    }
    state.SetItemsProcessed(state.iterations() * uBatch);
    pThread->StopAllTimers(&mgr);
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}
BENCHMARK(BM_TimerFire);

// Start and stop asked from another thread: each is posted to the loop's own thread and waited for.
void BM_TimerStartStopFromAnotherThread(benchmark::State& state)
{
    CServicingThread* pThread = CreateThread();
    pThread->Activate("Bench", 0, CThread::eNORMAL);
    CCountingTimerMgr mgr;
    for (auto _ : state)
    {
        pThread->StartTimer(&mgr, 1, 3600000, nullptr, ITimerService::ePERIODICITY_ONCE);
        pThread->StopTimer(&mgr, 1);
    }
    state.SetItemsProcessed(state.iterations());
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}
BENCHMARK(BM_TimerStartStopFromAnotherThread)->UseRealTime();
}  // namespace
