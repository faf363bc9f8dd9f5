// The Help tab's page checked and laid out as the tab shows it (rich text at the tab's width), for
// the pages that once froze the window and for the costliest page the bounds still take as rich
// text. Goal: each under 250 ms on one core.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QGuiApplication>
#include <QTextDocument>
#include <memory>
#include <string>

#include "app/Screens/HelpPages.h"
#include "app/Screens/HelpText.h"

namespace
{
using help_pages::Repeated;

// Fonts need the application of a screen; none is drawn.
void App()
{
    static std::unique_ptr<QGuiApplication> s_pApp;
    if (QCoreApplication::instance() == nullptr)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int s_nArgc = 1;
        static char s_szName[] = "bench_app_Screens";
        static char* s_apszArgv[] = {s_szName, nullptr};
        s_pApp = std::make_unique<QGuiApplication>(s_nArgc, s_apszArgv);
    }
}

const std::string& Page(int nCase)
{
    static const std::string s_astrPages[] = {
        help_pages::NestedTables(),
        help_pages::StrayClosingTags(),
        help_pages::WideRow(),
        // Within every bound: three tables deep, nearly as many cells as are kept in narrow
        // columns, nearly as much text in them as is kept.
        Repeated("<table><tr><td>", 2) + "<table>" +
            Repeated("<tr>" + Repeated("<td>" + Repeated("ab ", 8), 19), (HelpText::nMAX_CELLS - 10) / 20),
        // The largest page that stays rich text: paragraphs up to the size limit.
        Repeated("<p>" + std::string(40, 'w') + " " + std::string(40, 'w'), 3000),
        // The largest page fetched, nested too deep for rich text: shown as plain text.
        Repeated("<div>", HelpText::nMAX_DEPTH + 1) +
            Repeated("<p>" + std::string(40, 'w') + " " + std::string(40, 'w'), 3050),
    };
    return s_astrPages[nCase];
}

void BM_HelpPageLayout(benchmark::State& rState)
{
    App();
    const QString strPage = QString::fromStdString(Page(static_cast<int>(rState.range(0))));
    bool bRich = false;
    for (auto _ : rState)
    {
        const SHelpText st = HelpText::Bounded(strPage);
        QTextDocument document;
        if (st.bRich)
        {
            document.setHtml(st.strText);
        }
        else
        {
            document.setPlainText(st.strText);
        }
        document.setTextWidth(376);
        benchmark::DoNotOptimize(document.size());
        bRich = st.bRich;
    }
    rState.counters["rich"] = bRich ? 1 : 0;
    rState.counters["kB"] = static_cast<double>(strPage.size()) / 1000;
}
}  // namespace

// 0: 22 nested tables; 1: 200 tables with a stray closing tag each; 2: one row of 60,000 cells
// three tables deep; 3: the costliest tables kept as rich text; 4: 252 kB of paragraphs; 5: the
// same size as plain text (a page may hold at most 256 kB).
BENCHMARK(BM_HelpPageLayout)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
