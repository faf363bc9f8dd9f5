// Settings for a kavelo-vumo process started by a benchmark: one enabled account registering at
// a registrar on 127.0.0.1 from a free local port.
#pragma once

#include <stdint.h>

#include <string>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"

namespace bench_support
{
// Writes the folder's settings; uTimerS 0 keeps the default registration time, a null trace node
// adds none. False when the settings cannot be written.
inline bool WriteProgramAccount(const std::string& rFolder, const std::string& rstrUser, uint16_t uRegistrarPort,
                                uint32_t uTimerS, const char* pszTraceNode)
{
    CZezuzSettings settings;
    const CString strDir(rFolder.c_str());
    if (QV_FAILED(settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true)))
    {
        return false;
    }
    CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
    if (pAccount == nullptr)
    {
        return false;
    }
    const uint16_t uLocalPort = test_support::FreePort(SOCK_DGRAM);
    pAccount->SetUsername(rstrUser.c_str());
    pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(uRegistrarPort);
    if (uTimerS != 0)
    {
        pAccount->SetRegistrationTimer(uTimerS);
    }
    pAccount->SetLocalSipPortRangeStart(uLocalPort);
    pAccount->SetLocalSipPortRangeEnd(uLocalPort);
    pAccount->Enable(true, true);
    pAccount->Release();
    if (pszTraceNode != nullptr)
    {
        const CString strNode(pszTraceNode);
        if (QV_FAILED(settings.AddTraceNode(strNode, true)) && QV_FAILED(settings.SetTraceNodeState(strNode, true)))
        {
            return false;
        }
    }
    return QV_SUCCEEDED(settings.SaveSettings());
}
}  // namespace bench_support
