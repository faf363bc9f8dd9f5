// Feeds arbitrary bytes as a downloaded provider list: the parse, every query over every country
// and provider the document holds, and the codec-list conversion of every text it answers must
// stay within bounds.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "app/Provision/CPreconfiguredProviders.h"

namespace
{
void AbortOnAssert(void*, const char*, int, const char*, const char*, unsigned)
{
    abort();
}

bool Start()
{
    if (QV_FAILED(CFrameworkInitializer::Initialize()))
    {
        return false;
    }
    QvTraceSetNewOutputHandler(nullptr);
    g_assertFailHandler.pfnHandler = &AbortOnAssert;
    return true;
}

const char* const apszNAMES[] = {"Name",
                                 "Flag",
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
                                 "DialPrefixToRemove",
                                 "Registrar",
                                 "Codecs"};
const char* const apszNESTED[][2] = {
    {"Registrar", "Address"}, {"Registrar", "Port"},          {"Proxy", "Address"},
    {"Proxy", "Port"},        {"Proxy", "SendThroughDomain"}, {"Codecs", "Wifi"},
    {"Codecs", "PacketData"}, {"Codecs", "IlbcMode"},         {"Codecs", "G729CodecVad"}};

size_t g_uSink = 0;

void Use(const char* pszText)
{
    g_uSink +=
        ProviderNumber(pszText) + static_cast<size_t>(ProviderFlag(pszText) != 0) + ProviderCodecList(pszText).size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bStarted = Start();
    if (!s_bStarted)
    {
        return 0;
    }
    CPreconfiguredProviders list(nullptr);
    list.ParseText(reinterpret_cast<const char*>(puData), uSize);
    Use(list.GetVersion());
    // One past the end of each list too: the queries must answer null there.
    unsigned uCountries = list.GetCountryCount();
    for (unsigned uCountry = 0; uCountry <= uCountries; ++uCountry)
    {
        Use(list.GetCountryDetail(uCountry, "Name"));
        Use(list.GetCountryDetail(uCountry, "Flag"));
        unsigned uProviders = list.GetProviderCount(uCountry);
        for (unsigned uProvider = 0; uProvider <= uProviders; ++uProvider)
        {
            for (const char* pszName : apszNAMES)
            {
                Use(list.GetProviderDetail(uCountry, uProvider, pszName));
            }
            for (const auto& rapszPath : apszNESTED)
            {
                Use(list.GetProviderDetail(uCountry, uProvider, rapszPath[0], rapszPath[1]));
            }
        }
    }
    return 0;
}
