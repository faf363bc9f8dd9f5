// From an engine event to its handling on the interface's main thread: the facade queues the
// record on its servicing thread, the sink asks the main thread to drain, and Qt's loop (serving
// the main loop through its wake descriptor) runs the drain, which takes and frees the record.
// Timed per event, from the raise to the drain's take; median and 99th percentile in µs.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CRunLoop.h"

namespace
{
CZevClientManager* g_pFacade = nullptr;
std::atomic<unsigned> g_uDrained(0);

void Drain(void*, void*)
{
    for (CMarshaler* p = g_pFacade->GetNextEvent(); p != nullptr; p = g_pFacade->GetNextEvent())
    {
        CZevClientManager::DiscardRecord(p);
        g_uDrained.fetch_add(1, std::memory_order_release);
    }
}

class CSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override
    {
        platform::ui::CRunLoop::Main().PerformOnMainThread(&Drain, this, nullptr);
    }
};

void BM_EngineRecordToGuiThreadPerform(benchmark::State& state)
{
    static int s_nArgc = 1;
    static char s_szName[] = "bench";
    static char* s_apszArgv[] = {s_szName, nullptr};
    static QCoreApplication s_app(s_nArgc, s_apszArgv);
    char szDir[] = "/tmp/kv-bench-shell-XXXXXX";
    const std::string strDir = mkdtemp(szDir);
    SetTracePath(strDir.c_str());
    if (QV_FAILED(CQ7KZevClientInitializer::Initialize(0)))
    {
        state.SkipWithError("the engine's packages did not start");
        return;
    }
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    platform::ui::CQtMainLoopHost host;
    CSink sink;
    g_pFacade = new CZevClientManager();
    g_pFacade->Initialize("Kavelo-vumo/bench", false, strDir.c_str(), &sink);

    std::vector<double> vecSamples;
    vecSamples.reserve(100000);
    unsigned uVolume = 0;
    for (auto _ : state)
    {
        const unsigned uBefore = g_uDrained.load(std::memory_order_acquire);
        const auto tStart = std::chrono::steady_clock::now();
        g_pFacade->EvVolumeChanged(++uVolume);
        while (g_uDrained.load(std::memory_order_acquire) == uBefore)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
        }
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        state.SetIterationTime(dSeconds);
        vecSamples.push_back(dSeconds * 1e6);
    }
    if (!vecSamples.empty())
    {
        std::sort(vecSamples.begin(), vecSamples.end());
        state.counters["median_us"] = vecSamples[vecSamples.size() / 2];
        state.counters["p99_us"] = vecSamples[vecSamples.size() * 99 / 100];
        state.counters["max_us"] = vecSamples.back();
    }
    g_pFacade->Finalize();
    g_pFacade = nullptr;
    CQ7KZevClientInitializer::Finalize();
    system(("rm -rf " + strDir).c_str());
}
BENCHMARK(BM_EngineRecordToGuiThreadPerform)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
}  // namespace
