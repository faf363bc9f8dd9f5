/*
 * Copies one provider's details out of the provider list into a map of strings, then applies that
 * map to an account through its setters. The copy step asks for a fixed set of element names and
 * records those the list returns, so absence from the map later decides what is left alone. Many
 * values are skipped when absent, while the registrar, the DTMF method and the send/receive option
 * are written regardless.
 */
#include "app/Accounts/ProviderAccount.h"

#include <stdio.h>
#include <strings.h>

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Provision/CPreconfiguredProviders.h"

namespace
{
// An element missing from these two tables is not copied, so a later Get finds nothing: a new
// setting needs its name here as well as a write below.
const char* const apszTOP_LEVEL[] = {"Name",
                                     "Icon",
                                     "HomePage",
                                     "SipTransport",
                                     "ForceSipScheme",
                                     "RegistrationTimerS",
                                     "UseRport",
                                     "VoicemailNumber",
                                     "DtmfTransportMethod",
                                     "ForceSendrecv",
                                     "DialPlusAs",
                                     "DialPrefixToAppend",
                                     "DialPrefixToRemove"};
// Parent and child element; the map key joins them with a slash, as in "Registrar/Port".
const char* const apszNESTED[][2] = {
    {"Registrar", "Address"}, {"Registrar", "Port"},          {"Proxy", "Address"},
    {"Proxy", "Port"},        {"Proxy", "SendThroughDomain"}, {"Codecs", "Wifi"},
    {"Codecs", "PacketData"}, {"Codecs", "IlbcMode"},         {"Codecs", "G729CodecVad"}};

// Keeps the order ProviderCodecList gives. When the text yields no codec, the group is still set,
// to an empty vector.
void SetCodecGroup(CZezuzAccountSettings& rAccount, CZezuzAccountSettings::ECodecGroup eGroup, const char* pszText)
{
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecCodecs;
    for (unsigned uCodec : ProviderCodecList(pszText))
    {
        vecCodecs.Append(CZezuzAccountSettings::SCodecDescriptor{uCodec, false, 1});
    }
    rAccount.SetCodecs(eGroup, vecCodecs);
}
}  // namespace

// The pointer belongs to the map's string and ends with the entry or a change of that value. An
// element present with empty text gives "" and not null, a difference WriteProviderAccount depends
// on.
const char* SProviderEntry::Get(const char* pszPath) const
{
    auto it = mapValues.find(pszPath);
    return it != mapValues.end() ? it->second.c_str() : nullptr;
}

std::string SProviderEntry::Text(const char* pszPath) const
{
    const char* pszValue = Get(pszPath);
    return pszValue != nullptr ? pszValue : "";
}

SProviderEntry CopyProviderEntry(const CPreconfiguredProviders& rList, unsigned uCountry, unsigned uProvider)
{
    SProviderEntry entry;
    for (const char* pszName : apszTOP_LEVEL)
    {
        // Null means the element is absent and gets no key; an empty text is still stored.
        if (const char* pszValue = rList.GetProviderDetail(uCountry, uProvider, pszName))
        {
            entry.mapValues[pszName] = pszValue;
        }
    }
    for (const auto& rapszPath : apszNESTED)
    {
        if (const char* pszValue = rList.GetProviderDetail(uCountry, uProvider, rapszPath[0], rapszPath[1]))
        {
            entry.mapValues[std::string(rapszPath[0]) + "/" + rapszPath[1]] = pszValue;
        }
    }
    return entry;
}

void WriteProviderAccount(CZezuzAccountSettings& rAccount, const SProviderEntry& rEntry, const std::string& strName,
                          const std::string& strUser, const std::string& strPassword)
{
    // Written without a presence test: an absent address sets empty text.
    rAccount.SetRegistrarAddress(rEntry.Text("Registrar/Address").c_str());
    rAccount.SetRegistrarPort(static_cast<uint16_t>(ProviderNumber(rEntry.Get("Registrar/Port"))));
    // The proxy address decides for the whole block: without it, a port or domain flag in the
    // entry is ignored and the account's proxy settings stay as they were.
    if (const char* pszProxy = rEntry.Get("Proxy/Address"))
    {
        rAccount.EnableProxy(true);
        rAccount.SetProxyAddress(pszProxy);
        rAccount.SetProxyPort(static_cast<uint16_t>(ProviderNumber(rEntry.Get("Proxy/Port"))));
        rAccount.EnableProxySendThroughDomain(ProviderFlag(rEntry.Get("Proxy/SendThroughDomain")) != 0);
    }
    rAccount.SetAccountName(strName.c_str(), true);
    rAccount.SetUsername(strUser.c_str());
    rAccount.SetPassword(strPassword.c_str());
    if (const char* psz = rEntry.Get("SipTransport"))
    {
        rAccount.SetSipTransport(static_cast<CZezuzAccountSettings::ESipTransport>(ProviderNumber(psz)));
    }
    if (const char* psz = rEntry.Get("ForceSipScheme"))
    {
        rAccount.ForceSipScheme(ProviderFlag(psz) != 0);
    }
    if (const char* psz = rEntry.Get("RegistrationTimerS"))
    {
        rAccount.SetRegistrationTimer(ProviderNumber(psz));
    }
    if (const char* psz = rEntry.Get("UseRport"))
    {
        rAccount.EnableRport(ProviderFlag(psz) != 0);
    }
    if (const char* psz = rEntry.Get("VoicemailNumber"))
    {
        rAccount.SetVoicemailNumber(psz);
    }
    unsigned uDtmf = ProviderNumber(rEntry.Get("DtmfTransportMethod"));
    // A number of 0 is replaced by method 2, so the entry cannot select 0; any other number is
    // passed on as it is.
    rAccount.SetDtmfTransportMethod(static_cast<CZezuzAccountSettings::EEventTransport>(uDtmf != 0 ? uDtmf : 2));
    if (const char* psz = rEntry.Get("Codecs/Wifi"))
    {
        SetCodecGroup(rAccount, CZezuzAccountSettings::eWIFI, psz);
    }
    if (const char* psz = rEntry.Get("Codecs/PacketData"))
    {
        SetCodecGroup(rAccount, CZezuzAccountSettings::ePACKET_DATA, psz);
    }
    if (const char* psz = rEntry.Get("Codecs/IlbcMode"))
    {
        rAccount.SetIlbcPreferredMode(static_cast<CZezuzAccountSettings::EIlbcMode>(ProviderNumber(psz)));
    }
    if (const char* psz = rEntry.Get("Codecs/G729CodecVad"))
    {
        rAccount.EnableG729CodecVad(ProviderFlag(psz) != 0);
    }
    // Also written without a presence test, so it replaces whatever the account held.
    rAccount.ForceSendrecvOnLocalResume(ProviderFlag(rEntry.Get("ForceSendrecv")) != 0);
    if (const char* psz = rEntry.Get("DialPlusAs"))
    {
        // A text of just two quote characters is how the list spells an explicit empty value,
        // stored as empty text; an absent element leaves the setting alone.
        rAccount.SetDialPlusAs(strcasecmp(psz, "\"\"") == 0 ? "" : psz);
    }
    if (const char* psz = rEntry.Get("DialPrefixToAppend"))
    {
        // The list's element name says append, but the value goes to the prepend setting.
        rAccount.SetDialPrefixToPrepend(psz);
    }
    if (const char* psz = rEntry.Get("DialPrefixToRemove"))
    {
        rAccount.SetDialPrefixToRemove(psz);
    }
}
