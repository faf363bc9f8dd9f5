// The Recents tab switching lists over a call log of 2,000 records: the filter applied to the log
// and the rows on screen read back, as one switch of the category control costs it. Goal: under
// 2 ms per switch on one core.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/ZevCall/CSessionLog.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/FakeManagerDelegate.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
constexpr unsigned uRECORDS = 2000;
constexpr int nROWS_ON_SCREEN = 12;
// Indexed by list number, 0 to 2. The same values serve as the filter and as the type of the
// records made below; they share bit 0x20 and differ in the low bits 1, 2 and 4.
const unsigned g_auMASKS[] = {0x21, 0x22, 0x24};

// The history of the manager delegate over a real call log, newest first.
class CLogDelegate : public shell_test::CFakeManagerDelegate
{
public:
    explicit CLogDelegate(CSessionLog& rLog) : m_rLog(rLog) {}
    // The index is not checked: n must be 0, 1 or 2.
    void applyHistoryFilter(int n) override { m_rLog.ApplyFilter(g_auMASKS[n]); }
    unsigned getHistoryViewSize() override { return m_rLog.GetViewSize(); }
    QString getHistoryEventPeer(unsigned u) override
    {
        const ISessionLogEntryHandler::SLogEvent* p = At(u);
        // A record without a name shows its number; a row past the end gives an empty string.
        return p == nullptr ? QString()
                            : QString::fromUtf8((p->strName.GetSize() != 0 ? p->strName : p->strNumber).CStr());
    }
    QString getHistoryEventDate(unsigned u) override
    {
        const ISessionLogEntryHandler::SLogEvent* p = At(u);
        return p == nullptr ? QString() : QString::asprintf("%04u/%02u/%02u", p->uYear, p->uMonth, p->uDay);
    }
    QString getHistoryEventTime(unsigned u) override
    {
        const ISessionLogEntryHandler::SLogEvent* p = At(u);
        return p == nullptr ? QString() : QString::asprintf("%02u:%02u:%02u", p->uHour, p->uMinute, p->uSecond);
    }

private:
    // Turns a row counted from the newest into the log's own index, counted from the oldest. With
    // 5 records in view, row 0 reads event 4 and row 4 reads event 0. Row 5, or any row of an
    // empty view, gives null before the subtraction could wrap. The size is read on each call
    // because a filter changes it.
    ISessionLogEntryHandler::SLogEvent* At(unsigned u)
    {
        const unsigned uSize = m_rLog.GetViewSize();
        return u < uSize ? m_rLog.GetEvent(uSize - u - 1) : nullptr;
    }
    // Held by reference, so the log must outlive the delegate.
    CSessionLog& m_rLog;
};

void BM_RecentsFilterSwitch(benchmark::State& state)
{
    if (QV_FAILED(CFrameworkInitializer::Initialize()))
    {
        state.SkipWithError("framework");
        return;
    }
    QvTraceSetNewOutputHandler(nullptr);
    CSettingsFiles::SetDurable(false);
    char szTemplate[] = "/tmp/kv-bench-recents.XXXXXX";
    const std::string strDir = mkdtemp(szTemplate);
    // The defaults file goes into the temporary folder, so the run leaves no settings behind.
    platform::ui::CUserDefaults::Standard().Open(strDir + "/UserDefaults.txt");
    {
        // This inner scope destroys the screen, the delegate and the log before their folder is
        // removed.
        CSessionLog log;
        log.Initialize((strDir + "/Call.log").c_str());
        for (unsigned i = 0; i < uRECORDS; ++i)
        {
            ISessionLogEntryHandler::SLogEvent* p = new ISessionLogEntryHandler::SLogEvent;
            // Types rotate, so the 2,000 records split into 667, 667 and 666.
            p->uType = g_auMASKS[i % 3];
            p->strNumber = "+41441234567";
            // Every second record has no name, so both branches of getHistoryEventPeer are run.
            p->strName = i % 2 == 0 ? "Some Caller" : "";
            p->uYear = 2026;
            p->uMonth = 12;
            p->uDay = 14;
            p->uHour = static_cast<uint16_t>(i % 24);
            log.UpdateCompleted(p);
        }
        CLogDelegate delegate(log);
        // Set before the screen is built, so the screen finds this log behind the manager from the
        // start.
        CKavelovumoManager::instance().setDelegate(&delegate);
        // A delegate set: the switches never touch the missed count or the defaults file.
        struct CSink : IHistoryControllerDelegate
        {
            void EvNumberSelected(const QString&) override {}
        } sink;
        CRecentsScreen screen(SRecentsEnvironment(), &sink);
        int nList = 0;
        for (auto _ : state)
        {
            // Goes 1, 2, 0, 1 and so on, so no pass selects the list already chosen by the pass
            // before.
            nList = (nList + 1) % 3;
            screen.selectCategory(nList);
            // Three strings for each of 12 rows, 36 reads per switch, each of which looks its
            // record up again through At.
            for (int nRow = 0; nRow < nROWS_ON_SCREEN; ++nRow)
            {
                benchmark::DoNotOptimize(screen.peerAt(nRow));
                benchmark::DoNotOptimize(screen.dateAt(nRow));
                benchmark::DoNotOptimize(screen.timeAt(nRow));
            }
        }
        // The manager is a singleton that outlives this scope, so the pointer to the local
        // delegate is cleared first.
        CKavelovumoManager::instance().setDelegate(nullptr);
    }
    // With an error code passed, a failed removal is ignored instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
}
BENCHMARK(BM_RecentsFilterSwitch)->Unit(benchmark::kMicrosecond);
}  // namespace
