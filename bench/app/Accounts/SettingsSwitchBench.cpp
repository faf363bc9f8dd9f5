// A switch of the Settings tab's root toggled into the saved settings document of an installation
// with 20 accounts, with the file syncs off: the write and save the user waits for on each tap.
// Goal: median under 2 ms on one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CMainSettingsModel.h"

namespace
{
void BM_SettingsSwitchToSavedDocument(benchmark::State& rState)
{
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    if (!s_bStarted)
    {
        rState.SkipWithError("framework");
        return;
    }
    CSettingsFiles::SetDurable(false);
    char szTemplate[] = "/tmp/kv-bench-settings-XXXXXX";
    std::string strFolder = mkdtemp(szTemplate);
    {
        CZezuzSettings settings;
        if (!QV_SUCCEEDED(settings.InitializeSettings(
                CString((strFolder + "/").c_str()), CString((strFolder + "/ZurezadeSettings.xml").c_str()),
                CString((strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)))
        {
            rState.SkipWithError("settings");
            return;
        }
        for (int n = 0; n < 20; ++n)
        {
            CZezuzAccountSettings* pCopy = settings.AddTempAccount(nullptr);
            std::string strName = "account" + std::to_string(n);
            pCopy->SetAccountName(strName.c_str(), false);
            pCopy->SetUsername(strName.c_str());
            pCopy->SetRegistrarAddress("sip.example.test");
            // Reading every group writes its defaults, so each account is full size.
            CVector<CZezuzAccountSettings::SCodecDescriptor> vecOn;
            CVector<CZezuzAccountSettings::SCodecDescriptor> vecOff;
            pCopy->GetCodecs(CZezuzAccountSettings::eWIFI, vecOn, vecOff);
            pCopy->GetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecOn, vecOff);
            pCopy->GetUdpWiFiKeepAliveIntervalS();
            pCopy->Enable(n == 0, false);
            settings.CommitTempAccount(pCopy);
        }
        settings.SaveZurezadeSettings();
        SMainSettingsActions actions;
        actions.fnUpdateMediaConfiguration = [] {};
        CMainSettingsModel model(settings, actions);
        bool bOn = false;
        for (auto _ : rState)
        {
            bOn = !bOn;
            model.setSwitch(CMainSettingsModel::eAGC, bOn);
        }
    }
    CSettingsFiles::SetDurable(true);
    std::filesystem::remove_all(strFolder);
}
}  // namespace

BENCHMARK(BM_SettingsSwitchToSavedDocument)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
