// A full call log loaded and rewritten; engine events raised on two threads and
// drained with GetNextEvent.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/ZevCall/CSessionLog.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"

namespace
{
// Times two engine parts apart from any call: CSessionLog reading back a file filled to its record
// limit, and events travelling through CZevClientManager from EvCalled to GetNextEvent. Both
// benchmarks call Start first and skip themselves when it returns false. Each then works in its
// own folder from NewDir and removes it at the end.
bool Start()
{
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    return s_bStarted;
}

std::string NewDir()
{
    char szTemplate[] = "/tmp/kv-bench-engine.XXXXXX";
    return std::string(mkdtemp(szTemplate)) + "/";
}

// The log is filled and saved once, untimed. Argument 0 then times loading alone, argument 1
// loading followed by a save.
void BM_CallLogLoadFull(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("framework");
        return;
    }
    std::string strDir = NewDir();
    std::string strPath = strDir + "Call.log";
    {
        CSessionLog log;
        log.Initialize(strPath.c_str());
        for (unsigned i = 0; i < CSessionLog::uMAX_RECORDS; ++i)
        {
            ISessionLogEntryHandler::SLogEvent* p = new ISessionLogEntryHandler::SLogEvent;
            p->uType = 0x21;
            p->strNumber = "+41441234567";
            p->strName = "Some Caller";
            p->uYear = 2026;
            p->uMonth = 3;
            p->uDay = 5;
            // The duration is the one field that differs between the records.
            p->uDuration = i;
            log.UpdateCompleted(p);
        }
        log.SaveDatabase();
    }
    const bool bSave = state.range(0) != 0;
    for (auto _ : state)
    {
        CSessionLog log;
        // The count check keeps a partly loaded log from passing as a fast run. The save is
        // reached only after a complete load, and only when bSave is set.
        if (QV_FAILED(log.Initialize(strPath.c_str())) || log.GetRecordCount() != CSessionLog::uMAX_RECORDS ||
            (bSave && QV_FAILED(log.SaveDatabase())))
        {
            state.SkipWithError("call log");
            break;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
}
BENCHMARK(BM_CallLogLoadFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Initialize takes an event sink, but the benchmark polls GetNextEvent, so the wake-up has nothing
// to do.
class CDrainSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

void BM_EventsToGetNextEvent(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("framework");
        return;
    }
    std::string strDir = NewDir();
    CDrainSink sink;
    CZevClientManager* pFacade = new CZevClientManager();
    pFacade->Initialize("bench", false, strDir.c_str(), &sink);
    const unsigned uBatch = 1000;
    for (auto _ : state)
    {
        for (unsigned i = 0; i < uBatch; ++i)
        {
            pFacade->EvCalled(nullptr, "sip:alice@example.org", "Alice", eGSM_CALL);
        }
        unsigned uTaken = 0;
        while (uTaken < uBatch)
        {
            CMarshaler* p = pFacade->GetNextEvent();
            // Null means nothing is queued at this moment, not that the batch is done. The loop
            // retries without sleeping, so no sleep enters the time, and it ends only once uBatch
            // records have been taken.
            if (p == nullptr)
            {
                continue;
            }
            CZevClientManager::DiscardRecord(p);
            ++uTaken;
        }
    }
    // Counts events: 5 iterations give 5000 items.
    state.SetItemsProcessed(state.iterations() * uBatch);
    // Finalize runs while the sink is still alive and before the folder given to Initialize is
    // removed.
    pFacade->Finalize();
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
}
BENCHMARK(BM_EventsToGetNextEvent)->Unit(benchmark::kMillisecond);
}  // namespace
