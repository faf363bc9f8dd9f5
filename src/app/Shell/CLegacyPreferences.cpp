/*
 * Moves the settings of an older preference store into the engine's settings, then clears the old
 * entries. Apply drives it: it creates and fills an account when the old login is complete and no
 * account is active, carries over the application-wide options, saves, and only then removes the
 * old keys. The helpers Integer and Bool hide whether a value was stored as text or typed, and
 * DtmfMethodOf maps the old DTMF numbers to the engine's transports. Apart from the three login
 * values, an absent key leaves the engine's own value alone.
 */
#include "app/Shell/CLegacyPreferences.h"

#include <stdlib.h>
#include <strings.h>

#include <string>

#include "Framework/Basic/CSharedPtr.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "platform/ui/CUserDefaults.h"

// Apply removes exactly these keys, so a key read elsewhere in the migration must also be listed
// here or it stays in the defaults. voice_preferred_codec is listed only to be removed; its value
// is not read.
const char* const CLegacyPreferences::g_apszKEYS[16] = {"account_name_preference",
                                                        "account_password_preference",
                                                        "server_address_preference",
                                                        "server_port_preference",
                                                        "proxy_address_preference",
                                                        "force_proxy",
                                                        "expire_timer",
                                                        "via_rport",
                                                        "account_display_name",
                                                        "account_vm_no",
                                                        "dtmf_method",
                                                        "voice_preferred_codec",
                                                        "allow_3G",
                                                        "starting_screen",
                                                        "agc_enabled",
                                                        "voice_ecan"};

namespace
{
using platform::ui::CUserDefaults;

// The old versions wrote numbers and switches as texts as well as typed values; a text reads as
// its leading number, or as a switch when it says YES or true.
long long Integer(const CUserDefaults& rDefaults, const char* pszKey)
{
    // Text wins when present: "5060" gives 5060, and text without leading digits gives 0. An empty
    // text falls through to the typed value, as does a missing key, which ends as 0.
    if (rDefaults.Has(pszKey) && !rDefaults.GetString(pszKey).empty())
    {
        return strtoll(rDefaults.GetString(pszKey).c_str(), nullptr, 10);
    }
    return rDefaults.GetInteger(pszKey, 0);
}

bool Bool(const CUserDefaults& rDefaults, const char* pszKey)
{
    const std::string str = rDefaults.GetString(pszKey);
    if (!str.empty())
    {
        // Only the first letter decides for words, so "YES" and "true" are on while "NO" has no
        // leading number, parses as 0 and is off. Digits go by value: "1" is on, "0" is off.
        const char c = str[0];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || strtoll(str.c_str(), nullptr, 10) != 0;
    }
    return rDefaults.GetBool(pszKey, false);
}

void MigrateAccount(CZezuzAccountSettings& rAccount, const CUserDefaults& rDefaults)
{
    rAccount.Enable(true, true);
    rAccount.SetUsername(rDefaults.GetString("account_name_preference").c_str());
    rAccount.SetPassword(rDefaults.GetString("account_password_preference").c_str());
    rAccount.SetRegistrarAddress(rDefaults.GetString("server_address_preference").c_str());
    // The Has check matters because Integer returns 0 for a missing key, which would overwrite the
    // port the new account starts with.
    if (rDefaults.Has("server_port_preference"))
    {
        rAccount.SetRegistrarPort(static_cast<uint16_t>(Integer(rDefaults, "server_port_preference")));
    }
    // force_proxy counts only together with a proxy address; without one it is ignored here, yet
    // still removed by Apply.
    const std::string strProxy = rDefaults.GetString("proxy_address_preference");
    if (!strProxy.empty())
    {
        rAccount.EnableProxy(true);
        rAccount.SetProxyAddress(strProxy.c_str());
        if (rDefaults.Has("force_proxy"))
        {
            rAccount.EnableProxySendThroughDomain(Bool(rDefaults, "force_proxy"));
        }
    }
    if (rDefaults.Has("expire_timer"))
    {
        rAccount.SetRegistrationTimer(static_cast<uint32_t>(Integer(rDefaults, "expire_timer")));
    }
    if (rDefaults.Has("via_rport"))
    {
        rAccount.EnableRport(Bool(rDefaults, "via_rport"));
    }
    if (rDefaults.Has("account_display_name"))
    {
        rAccount.SetDisplayName(rDefaults.GetString("account_display_name").c_str());
    }
    if (rDefaults.Has("account_vm_no"))
    {
        rAccount.SetVoicemailNumber(rDefaults.GetString("account_vm_no").c_str());
    }
    if (rDefaults.Has("dtmf_method"))
    {
        rAccount.SetDtmfTransportMethod(static_cast<CZezuzAccountSettings::EEventTransport>(
            CLegacyPreferences::DtmfMethodOf(Integer(rDefaults, "dtmf_method"))));
    }
    // The old codec choice has no counterpart; the Wi-Fi list is written back whole.
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecEnabled;
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecDisabled;
    rAccount.GetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled, vecDisabled);
    rAccount.SetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled);
}
}  // namespace

int CLegacyPreferences::DtmfMethodOf(long long nLegacy)
{
    // 1 maps to RTP_NTE and 2 to in-band; everything else, including 0 from unreadable text,
    // becomes SIP INFO.
    if (nLegacy == 1)
    {
        return CZezuzAccountSettings::eRTP_NTE;
    }
    return nLegacy == 2 ? CZezuzAccountSettings::eRTP_INBAND : CZezuzAccountSettings::eSIP_INFO;
}

void CLegacyPreferences::Apply(CZezuzSettings& rSettings, CUserDefaults& rDefaults)
{
    // All three login values are needed, and an account that is already active is not overwritten.
    // The options below are carried over even when no account is created.
    if (!rDefaults.GetString("server_address_preference").empty() &&
        !rDefaults.GetString("account_name_preference").empty() &&
        !rDefaults.GetString("account_password_preference").empty() && rSettings.GetActiveAccount() == nullptr)
    {
        // The new view comes with a reference of ours.
        if (const CSharedPtr<CZezuzAccountSettings> spAccount = AdoptShared(rSettings.AddAndCommitAccount()))
        {
            MigrateAccount(*spAccount, rDefaults);
        }
    }
    if (rDefaults.Has("allow_3G"))
    {
        rSettings.SetGprsConnectionPreference(Bool(rDefaults, "allow_3G") ? 1 : 0);
    }
    if (rDefaults.Has("starting_screen"))
    {
        rSettings.SetStartupScreen(static_cast<CZezuzSettings::EStartupScreen>(Integer(rDefaults, "starting_screen")));
    }
    if (rDefaults.Has("agc_enabled"))
    {
        rSettings.EnableAutomaticMicGainControl(Bool(rDefaults, "agc_enabled"));
    }
    if (rDefaults.Has("voice_ecan"))
    {
        rSettings.EnableEchoCancellation(Bool(rDefaults, "voice_ecan"));
    }
    // This limit does not depend on any old key, so it is enforced on each call.
    if (rSettings.GetGreyListingMaxDurationS() != uGREYLISTING_MAX_S)
    {
        rSettings.SetGreyListingMaxDurationS(uGREYLISTING_MAX_S);
    }
    // Saving comes before the removal, so an interruption between the two does not lose the old
    // values.
    rSettings.SaveSettings();
    bool bRemoved = false;
    for (const char* pszKey : g_apszKEYS)
    {
        // Has must be asked before Remove, or it could no longer tell that the key existed. Once
        // one key is found the remaining checks are skipped, but each key is still removed.
        bRemoved = bRemoved || rDefaults.Has(pszKey);
        rDefaults.Remove(pszKey);
    }
    // The old password must not outlive the move in the defaults file.
    if (bRemoved)
    {
        rDefaults.Synchronize();
    }
}
