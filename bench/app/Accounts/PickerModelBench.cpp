// A provider list at the size limit (about 400 providers) loaded from disk into the picker's
// rows: the cost of opening the picker and of each reload after a stored image. Goal: under 5 ms
// on one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "Framework/Startup/CFrameworkInitializer.h"
#include "app/Accounts/CProviderPickerModel.h"
#include "app/Provision/CPreconfiguredProviders.h"

namespace
{
// Grows a well-formed list country by country, ten providers in each, then pads it with spaces to
// exactly uMAX_LIST_BYTES.
std::string LargestList()
{
    std::string strList = "<Providers><Version>1</Version>";
    unsigned uProvider = 0;
    // The size is tested only between countries, so the text can pass 60,000 characters by up to
    // one country, about 1 kB.
    for (unsigned uCountry = 0; strList.size() < 60000; ++uCountry)
    {
        strList += "<Country><Name>Country " + std::to_string(uCountry) + "</Name><Flag>c" + std::to_string(uCountry) +
                   ".png</Flag>";
        for (unsigned u = 0; u < 10; ++u, ++uProvider)
        {
            strList += "<Provider><Name>P" + std::to_string(uProvider) + "</Name><Icon>p" + std::to_string(uProvider) +
                       ".png</Icon><HomePage>https://p.example/</HomePage></Provider>";
        }
        strList += "</Country>";
    }
    strList += "</Providers>";
    // The closing tag is 12 characters long, so the spaces land just before it and the root
    // element still ends the file. The limit must not be below the size reached here, or the
    // unsigned subtraction wraps.
    strList.insert(strList.size() - 12, std::string(CPreconfiguredProviders::uMAX_LIST_BYTES - strList.size(), ' '));
    return strList;
}

void BM_PickerModelFromLargestList(benchmark::State& rState)
{
    // Static because the library may enter this function several times, while Qt allows one
    // application object and keeps referring to argc and argv.
    static int s_nArgc = 1;
    static char s_szName[] = "bench";
    static char* s_apszArgv[] = {s_szName, nullptr};
    static QCoreApplication s_app(s_nArgc, s_apszArgv);
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    if (!s_bStarted)
    {
        rState.SkipWithError("framework");
        return;
    }
    char szTemplate[] = "/tmp/kv-bench-picker-XXXXXX";
    std::string strFolder = mkdtemp(szTemplate);
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the first Load.
    std::ofstream(strFolder + "/Providers.xml") << LargestList();
    SProvisioningEndpoint endpoint;
    endpoint.strHost = "127.0.0.1";
    endpoint.uPort = 9;
    for (auto _ : rState)
    {
        // A new model for each pass, so no rows carry over; its construction and destruction are
        // timed too.
        CProviderPickerModel picker(strFolder, endpoint, nullptr, SAccountFormActions());
        picker.Load();
        benchmark::DoNotOptimize(picker.rowCount());
    }
    std::filesystem::remove_all(strFolder);
}
BENCHMARK(BM_PickerModelFromLargestList)->Unit(benchmark::kMillisecond);
}  // namespace
