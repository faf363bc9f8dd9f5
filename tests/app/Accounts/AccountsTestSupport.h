// Helpers shared by the account and settings screen tests.
#pragma once

#include <stdio.h>

#include <string>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Provision/CProviderDownloader.h"
#include "support/CommandOutput.h"

namespace accounts_test
{
// The standard output of the shell command.
inline std::string Shell(const std::string& strCommand)
{
    return test_support::CommandOutput(strCommand);
}

// The provider list is asked of this machine only, where nothing listens: a stored list stays.
inline SProvisioningEndpoint UnansweredProvisioning(CZezuzSettings& rSettings)
{
    rSettings.SetProvisioningHost(CString("127.0.0.1"));
    CProviderDownloader::ResetLastListDownload();
    SProvisioningEndpoint endpoint;
    endpoint.strHost = "127.0.0.1";
    endpoint.uPort = 9;
    return endpoint;
}

// Appends an account named and with the user name pszName, registering at 127.0.0.1; unsaved.
inline void AddAccount(CZezuzSettings& rSettings, const char* pszName, bool bEnabled)
{
    CZezuzAccountSettings* pCopy = rSettings.AddTempAccount(nullptr);
    pCopy->SetAccountName(pszName, false);
    pCopy->SetUsername(pszName);
    pCopy->SetRegistrarAddress("127.0.0.1");
    pCopy->Enable(bEnabled, false);
    rSettings.CommitTempAccount(pCopy);
}
}  // namespace accounts_test
