// Settings documents: a full load and save of a store with 20 accounts, secrets sealed, and of a
// document whose root carries 100,000 attributes, without the syncs (the disk's own speed is not
// what is measured).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"

namespace
{
// Times CZezuzSettings reading its XML documents from a temporary folder and writing them back.
// Each benchmark calls Prepare for a started framework and a new folder, then puts
// ZurezadeSettings.xml there before the timed loop, either through a store of its own or as raw
// text. Every iteration then builds a new store, fills it through Load and saves it to the same
// folder, which is removed after the loop.
QvResult Load(CZezuzSettings& rStore, const std::string& rDir)
{
    return rStore.InitializeSettings(CString(rDir.c_str()), CString((rDir + "ZurezadeSettings.xml").c_str()),
                                     CString((rDir + "TraceSettings.xml").c_str()), CString(""), CString(""), true);
}

// The framework started (once) without traces or syncs and a new folder; false, the benchmark
// skipped, when the framework does not start.
bool Prepare(benchmark::State& state, std::string& rstrDir)
{
    // A function-local static runs its initializer once, so both benchmarks, and repeated calls of
    // either, share one start and its result, a failure included.
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    if (!s_bStarted)
    {
        state.SkipWithError("framework");
        return false;
    }
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    // mkdtemp overwrites the six X's in place, so this must be a writable array. The slash added
    // to the result is needed because Load appends file names directly.
    char szTemplate[] = "/tmp/kv-bench-settings.XXXXXX";
    rstrDir = std::string(mkdtemp(szTemplate)) + "/";
    return true;
}

void BM_LoadAndSaveTwentyAccounts(benchmark::State& state)
{
    std::string strDir;
    if (!Prepare(state, strDir))
    {
        return;
    }
    {
        // The seeding store lives in a block of its own, so it is destroyed before the timing
        // starts.
        CZezuzSettings store;
        Load(store, strDir);
        for (int i = 0; i < 20; ++i)
        {
            CZezuzAccountSettings* pAccount = store.AddAndCommitAccount();
            pAccount->SetPassword(("password-" + std::to_string(i)).c_str());
            pAccount->SetUsername(("user" + std::to_string(i)).c_str());
            pAccount->Release();
        }
        store.SaveSettings();
    }
    for (auto _ : state)
    {
        CZezuzSettings store;
        // Stricter than the attribute benchmark: any result other than resS_OK, even another
        // success code, ends the run.
        if (Load(store, strDir) != resS_OK || QV_FAILED(store.SaveZurezadeSettings()))
        {
            state.SkipWithError("load or save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
}
BENCHMARK(BM_LoadAndSaveTwentyAccounts)->Unit(benchmark::kMillisecond);

void BM_LoadAndSaveManyAttributes(benchmark::State& state)
{
    std::string strDir;
    if (!Prepare(state, strDir))
    {
        return;
    }
    std::string strRoot = "<Kavelo-vumoSettings version=\"8\"";
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        // The index keeps the names distinct, as XML requires within one element: i = 2 appends
        // a2="2".
        strRoot += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first Load.
    std::ofstream(strDir + "ZurezadeSettings.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   << strRoot << "></Kavelo-vumoSettings>\n";
    for (auto _ : state)
    {
        CZezuzSettings store;
        if (QV_FAILED(Load(store, strDir)) || QV_FAILED(store.SaveZurezadeSettings()))
        {
            state.SkipWithError("load or save failed");
            break;
        }
    }
    // Items are attributes here, not documents: 3 iterations at 10000 count as 30000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
}
BENCHMARK(BM_LoadAndSaveManyAttributes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}  // namespace
